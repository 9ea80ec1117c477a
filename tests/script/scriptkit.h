// Fixtures of the script engine tests: a recording site, a recording fake
// object reached through IDispatch, an enumerator that counts its live
// instances, and a harness that runs texts through a fresh engine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/activscript.h"
#include "platform/text.h"
#include "script/engine.h"
#include "script/runtime.h"
#include "script/value.h"

namespace velt::script::testing {

// "I2:5", "BSTR:x", "DISPATCH", ... for one argument.
inline std::wstring Describe(const VARIANT& v) {
  // Matches the exact type tag, so a by-reference or array variant falls to the default and shows
  // its number: VT_ERROR, which is 10, gives "VT:10".
  switch (v.vt) {
    case VT_EMPTY: return L"EMPTY";
    case VT_NULL: return L"NULL";
    case VT_I2: return L"I2:" + std::to_wstring(v.iVal);
    case VT_I4: return L"I4:" + std::to_wstring(v.lVal);
    case VT_R8: return L"R8:" + FormatNumber(v.dblVal);
    case VT_BOOL: return v.boolVal ? L"BOOL:true" : L"BOOL:false";
    case VT_BSTR: return L"BSTR:" + std::wstring(velt::platform::BstrView(v.bstrVal));
    case VT_DISPATCH: return v.pdispVal ? L"DISPATCH" : L"DISPATCH:null";
    default: return L"VT:" + std::to_wstring(v.vt);
  }
}

// Counts references without deleting: the tests own these on the stack.
template <typename Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Starts at 1 for the owner on the stack, so code that balances its AddRef and Release calls
  // leaves it at 1 again. Harness checks this for its own two objects.
  ULONG refs = 1;
};

// IDispatch without type information, for the fakes below.
class DispatchBase : public Counted<IDispatch> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    // COM wants the out pointer null on failure, so it is cleared before this return.
    return E_NOINTERFACE;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
};

// Unlike the other fakes, this one deletes itself at count zero, so it must be created with new.
// Its creator holds the first reference, and the counter behind `live` must outlive it.
class FakeEnum final : public Counted<IEnumVARIANT> {
 public:
  FakeEnum(std::vector<Value> items, int* live, int failAt) : items_(std::move(items)), live_(live), failAt_(failAt) {
    ++*live_;
  }
  ULONG Release() override {
    // Kept in a local because `refs` is gone once the object has deleted itself.
    const ULONG left = --refs;
    if (left == 0) {
      --*live_;
      delete this;
    }
    return left;
  }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
      *out = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    // Tested before the end check, so failAt 2 delivers items 0 and 1 and then fails, and a failAt
    // equal to the item count fails instead of ending. The position does not move, so a repeated
    // call fails again. A failAt of -1 lets the enumeration run to its end.
    if (static_cast<int>(next_) == failAt_) return E_FAIL;
    // Items are handed out singly; any other count gets S_FALSE with nothing fetched, just as the
    // end does.
    if (count != 1 || next_ >= items_.size()) return S_FALSE;
    // VariantCopy clears its target first, so the caller's slot, which may hold garbage, must
    // become a valid empty variant before that.
    VariantInit(out);
    VariantCopy(out, &items_[next_++].var());
    if (fetched) *fetched = 1;
    return S_OK;
  }
  HRESULT Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

 private:
  std::vector<Value> items_;
  size_t next_ = 0;
  int* live_;
  int failAt_;
};

// An object with named members: puts store, gets answer what was stored;
// `behaviour` may answer a member first (S_FALSE from it: not handled).
class FakeObject final : public DispatchBase {
 public:
  struct Call {
    DISPID id;
    WORD flags;
    std::vector<std::wstring> args;  // rgvarg as given: the last argument first
    std::vector<DISPID> named;
    // Whether the caller passed each optional out pointer, not what was written through it.
    bool hadResult, hadExcepInfo, hadArgErr;
  };
  using Behaviour = std::function<HRESULT(DISPID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*)>;

  FakeObject() = default;
  FakeObject(std::initializer_list<std::pair<const wchar_t*, DISPID>> members) {
    // Keys are lower case because GetIDsOfNames lowers the name it looks up. An entry added to
    // `names` directly must be lower case too, or it is never found.
    for (const auto& [name, id] : members) names[Lower(name)] = id;
  }

  static std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
  }

  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names_, UINT count, LCID, DISPID* ids) override {
    // Records the caller's own spelling, before lowering, so tests can check the case that was
    // sent.
    asked.push_back(names_[0]);
    lookupCounts.push_back(count);
    auto it = names.find(Lower(names_[0]));
    if (it == names.end()) {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = it->second;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argErr) override {
    Call call{id, flags, {}, {}, result != nullptr, info != nullptr, argErr != nullptr};
    // Arguments are kept as text because the array belongs to the caller and may not outlive the
    // call.
    for (UINT i = 0; i < params->cArgs; ++i) call.args.push_back(Describe(params->rgvarg[i]));
    for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
    // Recorded before `behaviour` runs, so calls that it makes fail are listed as well.
    calls.push_back(call);
    if (behaviour) {
      const HRESULT hr = behaviour(id, flags, params, result, info);
      if (hr != S_FALSE) return hr;
    }
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      // The new value of a put comes first in the reversed array. For obj.p(3) = 7, rgvarg[0] is 7
      // and rgvarg[1] is 3; the index is ignored, so a DISPID has one slot whatever the index.
      props[id] = Value::CopyOf(params->rgvarg[0]);
      return S_OK;
    }
    // Gets and method calls both end here, without regard to arguments. A name that resolves but
    // was never stored still gives DISP_E_MEMBERNOTFOUND.
    auto it = props.find(id);
    if (it == props.end()) return DISP_E_MEMBERNOTFOUND;
    if (result) VariantCopy(result, &it->second.var());
    return S_OK;
  }

  std::map<std::wstring, DISPID> names;
  std::map<DISPID, Value> props;
  std::vector<Call> calls;
  std::vector<std::wstring> asked;
  std::vector<UINT> lookupCounts;
  Behaviour behaviour;
};

// A flat copy of one script error, so tests can read it after the engine's error object is gone.
struct Reported {
  SCODE scode = 0;
  std::wstring source, description, lineText;
  DWORDLONG context = 0;
  ULONG line = 0;
  LONG column = 0;
  HRESULT lineTextResult = S_OK;
};

class TestSite final : public Counted<IActiveScriptSite> {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IActiveScriptSite) {
      *out = static_cast<IActiveScriptSite*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetLCID(LCID* lcid) override {
    *lcid = 9;
    return S_OK;
  }
  HRESULT GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
    // Logged before the lookup, so requests for unknown names show up too.
    itemRequests.push_back({name, mask});
    if (info) *info = nullptr;
    auto it = items.find(name);
    if (it == items.end()) return E_INVALIDARG;
    *item = it->second;
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR* v) override {
    *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE s) override {
    states.push_back(s);
    return S_OK;
  }
  HRESULT OnScriptError(IActiveScriptError* error) override {
    Reported r;
    // Zeroed so that the string pointers are null if the call below fills nothing in.
    EXCEPINFO info{};
    error->GetExceptionInfo(&info);
    r.scode = info.scode;
    r.source = velt::platform::BstrView(info.bstrSource);
    r.description = velt::platform::BstrView(info.bstrDescription);
    // Comes after the copies above, since `r` takes its own text from these strings.
    velt::platform::ClearExcepInfo(&info);
    IActiveScriptError64* e64 = nullptr;
    // If the error object lacks this interface, context, line and column stay 0.
    if (SUCCEEDED(error->QueryInterface(IID_IActiveScriptError64, reinterpret_cast<void**>(&e64)))) {
      e64->GetSourcePosition64(&r.context, &r.line, &r.column);
      e64->Release();
    }
    BSTR text = nullptr;
    // The result is kept beside the text, so a test can tell an empty line from a failed request.
    r.lineTextResult = error->GetSourceLineText(&text);
    r.lineText = velt::platform::BstrView(text);
    SysFreeString(text);
    errors.push_back(r);
    return S_OK;
  }
  HRESULT OnEnterScript() override {
    ++entered;
    return S_OK;
  }
  HRESULT OnLeaveScript() override {
    ++left;
    return S_OK;
  }

  // Borrowed pointers: the map takes no reference, so each object must outlive its use by the
  // engine. GetItemInfo adds a reference for its caller.
  std::map<std::wstring, IUnknown*> items;
  std::vector<std::pair<std::wstring, DWORD>> itemRequests;
  std::vector<SCRIPTSTATE> states;
  std::vector<Reported> errors;
  int entered = 0, left = 0;
};

// The item "Out": Out.Echo writes its arguments, blank-separated, as a line.
class EchoObject final : public DispatchBase {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    ids[0] = FakeObject::Lower(names[0]) == L"echo" ? 1 : DISPID_UNKNOWN;
    return ids[0] == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    std::wstring line;
    // Arguments arrive last first, so the walk goes down from the top. With three arguments i is
    // 2, 1, 0 inside the loop, and a blank follows all but index 0: Echo 1, 2, 3 gives "1 2 3".
    for (UINT i = params->cArgs; i-- > 0;) {
      Value v = Value::CopyOf(params->rgvarg[i]);
      line += v.IsNull() ? L"Null" : (v.IsObject() ? L"<object>" : ToText(v));
      if (i) line += L' ';
    }
    // A call without arguments still adds an empty line.
    lines.push_back(line);
    return S_OK;
  }
  std::wstring Joined() const {
    std::wstring out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? L"|" : L"") + lines[i];
    return out;
  }
  std::vector<std::wstring> lines;
};

// One engine with a site and the item "Out", started unless asked not to.
class Harness {
 public:
  explicit Harness(bool start = true) {
    EXPECT_EQ(CreateEngine(nullptr, IID_IActiveScript, reinterpret_cast<void**>(&engine)), S_OK);
    EXPECT_EQ(engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser)), S_OK);
    // Entered before the engine learns of the item, so the site can answer as soon as the engine
    // asks for it.
    site.items[L"Out"] = &out;
    engine->SetScriptSite(&site);
    parser->InitNew();
    engine->AddNamedItem(L"Out", SCRIPTITEM_ISVISIBLE);
    if (start) engine->SetScriptState(SCRIPTSTATE_STARTED);
  }
  // A copy would release the same engine twice, and the engine would still point at the first
  // harness's site.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() {
    // Close comes before the two releases, one for each interface pointer obtained in the
    // constructor. The counts are checked last: a value above 1 means that a reference to the site
    // or to Out was leaked.
    engine->Close();
    parser->Release();
    engine->Release();
    EXPECT_EQ(site.refs, 1u);
    EXPECT_EQ(out.refs, 1u);
  }

  void AddItem(const wchar_t* name, IUnknown* object, DWORD flags) {
    site.items[name] = object;
    engine->AddNamedItem(name, flags);
  }

  HRESULT Parse(const std::wstring& text, ULONG startLine = 0, DWORDLONG cookie = 0) {
    EXCEPINFO info{};
    info.wCode = 0x1234;  // must come back untouched
    const HRESULT hr = parser->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, cookie, startLine, 0, nullptr, &info);
    EXPECT_EQ(info.wCode, 0x1234);
    EXPECT_EQ(info.bstrDescription, nullptr);
    return hr;
  }

  // The output, or "error N" for the first error reported.
  std::wstring Run(const std::wstring& text) {
    // The return value is dropped because the outcome is read from the site. Neither the errors
    // nor the lines are cleared, so a second Run on the same harness also returns earlier output,
    // and the first error stays the reported one.
    Parse(text);
    if (!site.errors.empty()) {
      const uint32_t scode = static_cast<uint32_t>(site.errors[0].scode);
      // Codes of the form 0x800Axxxx are cut to their low 16 bits, so 0x800A000D becomes 13.
      // Others stay whole and signed: 0x80004005 becomes -2147467259.
      const int32_t number = (scode & 0xFFFF0000u) == 0x800A0000u ? static_cast<int32_t>(scode & 0xFFFF) : site.errors[0].scode;
      // Output written before the error is kept: a script that echoes 1 and then fails with 13
      // gives "1|error 13".
      return (out.lines.empty() ? L"" : out.Joined() + L"|") + L"error " + std::to_wstring(number);
    }
    return out.Joined();
  }

  TestSite site;
  EchoObject out;
  IActiveScript* engine = nullptr;
  IActiveScriptParse64* parser = nullptr;
};

// Owns neither text, so both must outlive the row, as string literals do.
struct ScriptCase {
  const wchar_t* script;
  const wchar_t* expected;
};

inline std::string Narrow(const std::wstring& w) { return velt::platform::ToUtf8(w); }

}  // namespace velt::script::testing
