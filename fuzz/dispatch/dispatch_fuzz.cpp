// Dispatch calls on a fixture model's automation wrappers, as a script
// engine makes them: GetIDsOfNames with member, child and property names,
// Invoke with any member number, call kind and arguments (numbers, texts,
// booleans, missing arguments, objects, arrays), the enumerators, and the
// model destroyed while wrappers are still held.  Objects a call answers are
// held and called in turn; every reference is given back at the end.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "automation/comwrapper.h"
#include "equations/krmodeltype.h"
#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/inputreader.h"
#include "fuzz/common/knownlimits.h"
#include "fuzz/common/quietprint.h"
#include "fuzz/dispatch/dispatchcalls.h"
#include "model/krmatrix.h"
#include "model/krparameter.h"
#include "model/krset.h"
#include "foundation/krsetvalue.h"
#include "model/krstandalonecontroller.h"
#include "model/krvariable.h"
#include "platform/automation.h"
#include "platform/bstr.h"
#include "platform/messagebox.h"
#include "platform/safearray.h"

namespace {

using veltfuzz::InputReader;
using veltfuzz::dispatch::kFlags;
using veltfuzz::dispatch::MemberIds;
using veltfuzz::dispatch::Names;

// Plays a script against a small model: the first input byte sets options, then up to 256 steps
// each look up names, invoke a member, use an enumerator, drop an object or destroy the model.
// Held is the shared pool: each calling step picks its target there, and objects that Invoke and
// Enumerate receive go back into it for later steps. A number found by LookUpNames is carried in
// one variable to later Invoke steps. At the end the first byte decides whether the model or the
// objects go first, and in which order the objects are released.
class ScriptedModel : public KR_ModelType {
 public:
  const wchar_t* Script(const wchar_t* name, int index) override {
    static const wchar_t* const kScripts[][2] = {{L"Go", L"Dim x : x = 1"}, {L"Fails", L"Err.Raise 5"}};
    // A null name asks for a script's name by its number, counted from 1: index 2 gives "Fails",
    // while 0 and 3 give null and so end a listing.
    if (name == nullptr) return index >= 1 && index <= 2 ? kScripts[index - 1][0] : nullptr;
    for (const auto& script : kScripts)
      if (std::wstring(name) == script[0]) return script[1];
    return nullptr;
  }
};

class InletPort : public KR_PortType {
 public:
  InletPort() { SetDirection(KR_DirectionInlet); }
};

class RealArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
};

KR_Value IntegerSet(std::initializer_list<int> members) {
  auto* set = new KR_IntSetValue();
  for (const int m : members) *set += m;
  KR_Value v(set, false, 0u);
  v.SetWord(123u << 23);
  return v;
}

// B1 with a variable, parameters of each kind, a set, an array over it with
// one element made, a sub-model with a variable and an inlet port.
struct Model {
  // Members are destroyed in reverse order of declaration, so the controller and the root,
  // declared first, outlive the variables, sets and ports attached below them. Keep that order
  // when adding a member.
  velt::StandaloneController controller;
  ScriptedModel root;
  KR_REALVARIABLE t;
  KR_INTEGERPARAMETER n;
  KR_LOGICALPARAMETER flag;
  KR_STRINGPARAMETER text;
  KR_INTEGERSET index;
  RealArray x;
  ScriptedModel sub;
  KR_REALVARIABLE subT;
  InletPort in;
  KR_REALVARIABLE flow;

  Model() {
    root.SetName("B1", false);
    t.AddProperty(&root, "T", "", KR_DirectionNone, false);
    n.AddProperty(&root, "N", "", KR_DirectionNone, false);
    flag.AddProperty(&root, "FLAG", "", KR_DirectionNone, false);
    text.AddProperty(&root, "TEXT", "", KR_DirectionNone, false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    KR_Value members = IntegerSet({1, 2, 3});
    index.Assign(&members);
    x.AddProperty(&root, "X", "", KR_DirectionNone, false);
    x.SetDim(index);
    // Asks for the element at 2, one of the members 1, 2, 3 assigned to the index set above; the
    // name "X(2)" in Names() refers to it.
    x.Find(2);
    sub.AddProperty(&root, "SUB", "", KR_DirectionNone, false);
    subT.AddProperty(&sub, "T", "", KR_DirectionNone, false);
    in.AddProperty(&root, "IN", "", KR_DirectionInlet, false);
    flow.AddProperty(&in, "F", "", KR_DirectionNone, false);
    root.SetUpdateController(&controller, true);
  }
  // Runs before any member is destroyed, so the root lets go of the controller while both still
  // exist.
  ~Model() { root.SetUpdateController(nullptr, true); }
};

// Widens byte by byte without decoding UTF-8, so a multi-byte character becomes several wide
// characters.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The objects calls answered, each with one reference of ours.
class Held {
 public:
  ~Held() { ReleaseAll(true); }
  void Add(IDispatch* d) { m_objects.push_back(d); }
  // Lends a pointer without adding a reference. An empty pool gives null and reads no input byte.
  IDispatch* Pick(InputReader& in) const {
    return m_objects.empty() ? nullptr : m_objects[in.Byte() % m_objects.size()];
  }
  // Never takes the object at position 0, which is the root wrapper. With four objects held, the
  // position is 1 + byte % 3, that is 1 to 3.
  void Drop(InputReader& in) {
    if (m_objects.size() <= 1) return;
    const size_t at = 1 + in.Byte() % (m_objects.size() - 1);
    m_objects[at]->Release();
    m_objects.erase(m_objects.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Either order leaves the list empty, so the destructor's own call finds nothing left to release
  // after an explicit one.
  void ReleaseAll(bool newestFirst) {
    if (newestFirst) {
      while (!m_objects.empty()) {
        m_objects.back()->Release();
        m_objects.pop_back();
      }
    } else {
      for (IDispatch* d : m_objects) d->Release();
      m_objects.clear();
    }
  }
  // Takes over an object result (an enumerator comes as IUnknown).
  void Keep(VARIANT& v) {
    // QueryInterface adds a reference for the pool, and VariantClear below gives back the
    // variant's own. Once 64 objects are held, a result is just released.
    if (v.vt == VT_UNKNOWN && v.punkVal != nullptr && m_objects.size() < 64) {
      IDispatch* d = nullptr;
      if (v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)) == S_OK && d != nullptr) Add(d);
    }
    if (v.vt == VT_DISPATCH && v.pdispVal != nullptr && m_objects.size() < 64) {
      Add(v.pdispVal);
      // The variant's reference has moved to the pool; marking it empty keeps VariantClear from
      // releasing it.
      v.vt = VT_EMPTY;
    }
    VariantClear(&v);
  }

 private:
  std::vector<IDispatch*> m_objects;
};

// Arguments a call is given; objects among them are borrowed from Held.
class Arguments {
 public:
  // Object arguments are skipped because Held lent them without a reference; releasing them here
  // would take away one the pool still counts on. Strings and arrays belong to the arguments and
  // are freed.
  ~Arguments() {
    for (VARIANT& v : m_args)
      if (v.vt != VT_DISPATCH) VariantClear(&v);
  }
  void Add(InputReader& in, const Held& held) {
    VARIANT v{};
    switch (in.Byte() % 11) {
      case 0: v.vt = VT_EMPTY; break;
      case 1: v.vt = VT_NULL; break;
      case 2: v.vt = VT_I2; v.iVal = in.Raw<int16_t>(); break;
      case 3: v.vt = VT_I4; v.lVal = in.Raw<int32_t>(); break;
      case 4: v.vt = VT_R8; v.dblVal = in.Raw<double>(); break;
      case 5: v.vt = VT_BOOL; v.boolVal = (in.Byte() & 1) ? VARIANT_TRUE : VARIANT_FALSE; break;
      case 6: {
        const std::string text = in.Text();
        // "1:9999" passes, but "1:20000" has a run of five digits and is refused. The text's bytes
        // are used up and the argument still counts, as an empty one.
        if (!veltfuzz::RangeTextWithinBounds(text)) break;  // stays VT_EMPTY
        v.vt = VT_BSTR;
        v.bstrVal = velt::platform::AllocBstrFromUtf8(text);
        break;
      }
      case 7: v.vt = VT_BSTR; v.bstrVal = SysAllocString(in.Pick(Names()).c_str()); break;
      case 8: v.vt = VT_ERROR; v.scode = DISP_E_PARAMNOTFOUND; break;
      case 9: v.vt = VT_DISPATCH; v.pdispVal = held.Pick(in); break;
      case 10: {
        const ULONG count = in.Byte() % 5;
        const bool texts = (in.Byte() & 1) != 0;
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
        for (LONG i = 0; array != nullptr && i < static_cast<LONG>(count); ++i) {
          VARIANT e{};
          if (texts) {
            e.vt = VT_BSTR;
            e.bstrVal = SysAllocString(in.Pick(Names()).c_str());
          } else {
            e.vt = VT_R8;
            e.dblVal = static_cast<double>(in.Raw<int8_t>());
          }
          SafeArrayPutElement(array, &i, &e);
          // SafeArrayPutElement stores a copy, string included, so the local element must be
          // cleared on each pass.
          VariantClear(&e);
        }
        v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
        v.parray = array;
        if (array == nullptr) v.vt = VT_EMPTY;
        break;
      }
    }
    m_args.push_back(v);
  }
  VARIANT* data() { return m_args.empty() ? nullptr : m_args.data(); }
  UINT size() const { return static_cast<UINT>(m_args.size()); }

 private:
  std::vector<VARIANT> m_args;
};

// Both strings must outlive the call, since the name array points into their buffers. A failed
// lookup leaves the last number unchanged for later Invoke steps.
void LookUpNames(InputReader& in, IDispatch& d, DISPID& last) {
  std::wstring first = (in.Byte() & 3) == 0 ? Wide(in.Text()) : in.Pick(Names());
  std::wstring second = in.Pick(Names());
  LPOLESTR names[2] = {first.data(), second.data()};
  DISPID ids[2] = {77, 77};
  const UINT count = 1 + in.Byte() % 2;
  if (d.GetIDsOfNames(IID_NULL, names, count, 0, ids) == S_OK) last = ids[0];
}

// One byte makes several choices. For example 0xC1 takes a listed member number (0xC1 % 4 is 1),
// raw flags (0x80) and no named put argument (0x40). A remainder of 0 or 3 keeps the last number
// found.
void Invoke(InputReader& in, IDispatch& d, Held& held, DISPID last) {
  const uint8_t pick = in.Byte();
  DISPID id = last;
  if (pick % 4 == 1) id = in.Pick(MemberIds());
  if (pick % 4 == 2) id = in.Raw<int32_t>();
  const WORD flags = (pick & 0x80) ? static_cast<WORD>(in.Byte()) : kFlags[in.Byte() % std::size(kFlags)];
  Arguments args;
  const int count = in.Byte() % 5;
  for (int i = 0; i < count; ++i) args.Add(in, held);
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.data(), nullptr, args.size(), 0};
  // Named arguments come first in the argument array, so DISPID_PROPERTYPUT labels args[0] as the
  // value to store. That needs at least one argument.
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && args.size() > 0 && (pick & 0x40) == 0) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  VARIANT result{};
  EXCEPINFO info{};
  UINT argErr = 0;
  // Each low bit passes null for one output. A result not asked for stays VT_EMPTY, so Keep below
  // has nothing to take.
  const uint8_t outs = in.Byte();
  const HRESULT hr = d.Invoke(id, IID_NULL, 0, flags, &params, (outs & 1) ? nullptr : &result,
                              (outs & 2) ? nullptr : &info, (outs & 4) ? nullptr : &argErr);
  // A member that fails with an exception says why.
  if (hr == DISP_E_EXCEPTION && (outs & 2) == 0) {
    VELT_FUZZ_CHECK(info.bstrDescription != nullptr || info.scode != 0 || info.wCode != 0);
  }
  velt::platform::ClearExcepInfo(&info);
  held.Keep(result);
}

void Enumerate(InputReader& in, IDispatch& d, Held& held) {
  IEnumVARIANT* e = nullptr;
  // An object that is no enumerator ends the step before its remaining bytes are read; the next
  // step starts with them.
  if (d.QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)) != S_OK || e == nullptr) return;
  switch (in.Byte() % 4) {
    case 0: {
      VARIANT items[3] = {};
      // Starts above the largest count asked for, which is 3, so a successful Next that leaves the
      // count unwritten fails the check below.
      ULONG fetched = 99;
      const ULONG want = in.Byte() % 4;
      const HRESULT hr = e->Next(want, items, &fetched);
      // S_OK fills all that was asked, S_FALSE fewer; a failure says nothing.
      if (FAILED(hr)) break;
      VELT_FUZZ_CHECK(hr != S_OK || fetched == want);
      VELT_FUZZ_CHECK(fetched <= want);
      for (ULONG i = 0; i < fetched; ++i) held.Keep(items[i]);
      break;
    }
    case 1: e->Skip(in.Byte() % 5); break;
    case 2: e->Reset(); break;
    case 3: {
      IEnumVARIANT* clone = nullptr;
      if (e->Clone(&clone) == S_OK && clone != nullptr) {
        IDispatch* cd = nullptr;
        // The pool gets the reference from this query, and the Release below gives back the one
        // from Clone, so the clone lives on as a pooled object.
        if (clone->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&cd)) == S_OK && cd != nullptr) held.Add(cd);
        clone->Release();
      }
      break;
    }
  }
  e->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltfuzz::DropMessages();
  velt::platform::SetMessageBoxSink([](const velt::platform::MessageBoxRequest&) { return 1; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const uint8_t order = in.Byte();
  auto model = std::make_unique<Model>();
  Held held;
  // The root wrapper takes position 0, which Drop leaves alone, so Pick finds an object in every
  // step.
  held.Add(new KR_COMWrapper(&model->root, (order & 1) != 0));
  DISPID last = 0;
  for (int step = 0; step < 256 && in.More(); ++step) {
    const uint8_t what = in.Byte();
    switch (what % 8) {
      case 0:
      case 1:
        if (IDispatch* d = held.Pick(in)) LookUpNames(in, *d, last);
        break;
      case 2:
      case 3:
      case 4:
        if (IDispatch* d = held.Pick(in)) Invoke(in, *d, held, last);
        break;
      case 5:
        if (IDispatch* d = held.Pick(in)) Enumerate(in, *d, held);
        break;
      case 6: held.Drop(in); break;
      // 0x87 destroys the model and 0x07 does nothing; once the model is gone, a repeat has no
      // effect.
      case 7:
        // The model goes while scripts still hold its objects.
        if ((what & 0x80) != 0) model.reset();
        break;
    }
  }
  // With order 6 the model goes first, then the objects from newest to oldest. Without bit 2, a
  // model still alive outlasts the objects and is destroyed on return.
  if (order & 2) model.reset();
  held.ReleaseAll((order & 4) != 0);
  return 0;
}
