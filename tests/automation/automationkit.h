// Fixtures of the automation tests: a small model tree with a sub-model, an
// inlet port, an array over an integer set and published scripts; calls as a
// script engine makes them; and a VBScript engine reached through the COM
// layer with the model as a named item.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/comwrapper.h"
#include "automation/dispatchsupport.h"
#include "automation/setvaluewrapper.h"
#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "framework/utils/rtovalue.h"
#include "platform/activscript.h"
#include "platform/comruntime.h"
#include "platform/text.h"
#include "tests/model/model_fixtures.h"

namespace velt::automation::testing {

// Supplies the automation tests with models, with calls and with a script host. FixtureModel
// builds a small tree in memory, while LoadedLibraryBlock loads a real library into a block. Call
// collects arguments, invokes one dispatch id and keeps the result and exception for the test to
// read. ScriptRun connects a VBScript engine to a Site, which hands out the named items and
// gathers errors, and to an EchoObject, which gathers output; Run returns both as one string. A
// model passed to ScriptRun must outlive it, since the wrapper points at it.
struct BlockDestroy {
  void operator()(ORXVELTExp* block) const { block->Destroy(); }
};
using BlockPtr = std::unique_ptr<ORXVELTExp, BlockDestroy>;

// Block B1 with the fixture model library (tests/automation/fixtures)
// loaded and counted, as a host leaves it.
inline BlockPtr LoadedLibraryBlock() {
  BlockPtr block(new ORXVELTExp("B1", false, nullptr));
  value_t spec;
  value_set_string(&spec, (std::string("model=") + VELT_AUTOMATION_MODEL_PATH).c_str());
  // A null return means the load succeeded. EXPECT is used because ASSERT cannot stand in a
  // function that returns a value.
  EXPECT_EQ(block->LoadModel(&spec, "B1"), nullptr);
  int nv = 0, ne = 0, nnz = 0;
  orx_status_t status = 0;
  // Called to bring the block to its counted state; the numbers themselves are dropped.
  block->user_dim(nv, ne, nnz, status);
  return block;
}

// A model type that publishes scripts as a model library does.
class ScriptedModelType : public KR_ModelType {
 public:
  std::vector<std::pair<std::wstring, std::wstring>> scripts;  // name, text

  // Serves two queries: with a null name it gives the name of script number index, counted from 1,
  // and with a name it gives that script's text and ignores index. The pointers belong to the
  // scripts vector and hold until it changes.
  const wchar_t* Script(const wchar_t* name, int index) override {
    if (name == nullptr) {
      // With two scripts, 1 and 2 give names while 0 and 3 give null, so a caller can count up
      // until null.
      return index >= 1 && static_cast<size_t>(index) <= scripts.size() ? scripts[index - 1].first.c_str() : nullptr;
    }
    for (const auto& [n, text] : scripts) {
      // Case is ignored, so "GO" finds "Go"; of two equal names the first wins.
      if (velt::EqualFolded(velt::platform::ToUtf8(n).c_str(), velt::platform::ToUtf8(name).c_str())) {
        return text.c_str();
      }
    }
    return nullptr;
  }
};

class InletPort : public KR_PortType {
 public:
  InletPort() { SetDirection(KR_DirectionInlet); }
};

inline KR_Value IntegerSetAt(std::initializer_list<int> members, int level) {
  auto* set = new KR_IntSetValue();
  for (int m : members) *set += m;
  KR_Value v(set, false, 0u);
  // The level goes into the bits from 23 up: 123 becomes 0x3D800000. The cast comes before the
  // shift to keep it unsigned; nine bits are left, so levels run to 511.
  v.SetWord(static_cast<uint32_t>(level) << 23);
  return v;
}

// B1 with T, I = {1, 2, 3}, X(I) with element X(2) made, a sub-model SUB
// and an inlet port IN; B1 publishes the scripts "Go" and "Count".
struct FixtureModel {
  // Members are destroyed in reverse order, so the children go before root, and root before the
  // controller.
  velt::test::RecordingController controller;
  ScriptedModelType root;
  KR_REALVARIABLE t;
  KR_INTEGERSET index;
  velt::test::RealArray x;
  ScriptedModelType sub;
  InletPort in;

  FixtureModel() {
    root.SetName("B1", false);
    t.AddProperty(&root, "T", "", KR_DirectionNone, false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    KR_Value members = IntegerSetAt({1, 2, 3}, 123);
    index.Assign(&members);
    x.AddProperty(&root, "X", "", KR_DirectionNone, false);
    x.SetDim(index);
    // Called for its side effect of making the element; X(1) and X(3) are not asked for.
    x.Find(2);
    sub.AddProperty(&root, "SUB", "", KR_DirectionNone, false);
    in.AddProperty(&root, "IN", "", KR_DirectionInlet, false);
    root.scripts = {{L"Go", L"Out.Echo \"went\""}, {L"Count", L"Out.Echo 1"}};
    // Attached last, so the building steps above run without a controller.
    root.SetUpdateController(&controller, true);
  }
  // Detaches the controller before the members start to go, so root is torn down without it.
  ~FixtureModel() { root.SetUpdateController(nullptr, true); }
};

// One call as an engine makes it: arguments given in script order.
class Call {
 public:
  // Arguments add up and are kept after a run, so one Call can be invoked again with the same
  // ones.
  Call& Int(int n) { return Add(VT_I4, [n](VARIANT& v) { v.lVal = n; }); }
  Call& Real(double x) { return Add(VT_R8, [x](VARIANT& v) { v.dblVal = x; }); }
  Call& Str(const std::string& s) {
    return Add(VT_BSTR, [&s](VARIANT& v) { v.bstrVal = velt::platform::AllocBstrFromUtf8(s); });
  }
  ~Call() {
    // Only m_items owns the arguments. m_reversed holds bitwise copies of them, and clearing those
    // too would free each string twice.
    for (VARIANT& v : m_items) VariantClear(&v);
    velt::platform::ClearExcepInfo(&info);
    VariantClear(&result);
  }

  HRESULT Get(IDispatch& d, DISPID id) { return Run(d, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, false); }
  HRESULT PropertyGet(IDispatch& d, DISPID id) { return Run(d, id, DISPATCH_PROPERTYGET, false); }
  // A put: the last argument given is the value (rgvarg[0], named
  // DISPID_PROPERTYPUT).
  HRESULT Put(IDispatch& d, DISPID id) { return Run(d, id, DISPATCH_PROPERTYPUT, true); }
  HRESULT NoResult(IDispatch& d, DISPID id) { return Run(d, id, DISPATCH_METHOD, false, false); }

  std::string Message() const { return velt::platform::BstrToUtf8(info.bstrDescription); }
  // The result must be a VT_BSTR; its kind is not looked at here.
  std::string Text() const { return velt::platform::BstrToUtf8(result.bstrVal); }
  // The wrapped node of an object result, null for a wrapper of nothing.
  KR_Containable* Node() const {
    // The cast also gives null for an object that is not a wrapper, so null alone does not prove
    // an empty wrapper.
    auto* wrapper = result.vt == VT_DISPATCH ? dynamic_cast<KR_COMWrapper*>(result.pdispVal) : nullptr;
    return wrapper != nullptr ? wrapper->Object() : nullptr;
  }

  VARIANT result{};
  EXCEPINFO info{};
  // A marker, so that a test can see whether the call wrote an argument index.
  UINT argErr = 99;

 private:
  template <typename Fill>
  Call& Add(VARTYPE vt, Fill fill) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    fill(v);
    m_items.push_back(v);
    return *this;
  }
  HRESULT Run(IDispatch& d, DISPID id, WORD flags, bool put, bool wantResult = true) {
    // DISPPARAMS lists arguments last first: Str("LENGTH").Real(2.0) puts 2.0 in rgvarg[0] and the
    // text in rgvarg[1]. This is also what brings a put's value to rgvarg[0].
    m_reversed.assign(m_items.rbegin(), m_items.rend());
    static DISPID named = DISPID_PROPERTYPUT;
    // The named count is 1 only for a put that has a value, since a named argument must exist in
    // rgvarg.
    DISPPARAMS params{m_reversed.empty() ? nullptr : m_reversed.data(), put ? &named : nullptr,
                      static_cast<UINT>(m_reversed.size()), put && !m_reversed.empty() ? 1u : 0u};
    // Frees the result of an earlier run of the same Call before it is overwritten.
    VariantClear(&result);
    VariantInit(&result);
    return d.Invoke(id, IID_NULL, 0, flags, &params, wantResult ? &result : nullptr, &info, &argErr);
  }

  std::vector<VARIANT> m_items;
  std::vector<VARIANT> m_reversed;
};

// Whether `call`, made as a get, was refused with an exception carrying
// `message`.
inline ::testing::AssertionResult RefusedGet(Call& call, IDispatch& d, DISPID id, const std::string& message) {
  const HRESULT hr = call.Get(d, id);
  // The message is compared only after an exception, as other failures need not fill in the
  // description.
  if (hr != DISP_E_EXCEPTION) return ::testing::AssertionFailure() << "returned " << hr;
  if (call.Message() != message) return ::testing::AssertionFailure() << "refused with \"" << call.Message() << '"';
  return ::testing::AssertionSuccess();
}

inline HRESULT IdOf(IDispatch& d, const wchar_t* name, DISPID& id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // An unlikely id, so that a callee that writes nothing is told apart from one that answers -1.
  id = 77777;
  return d.GetIDsOfNames(IID_NULL, names, 1, 0, &id);
}

// The item "Out": Out.Echo writes its arguments, blank-separated.
class EchoObject final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = (riid == IID_IUnknown || riid == IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The counts are fixed because the object is a member of ScriptRun and lives as long as that
  // does; references never delete it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Every name gets id 1 and Invoke ignores the id, so any method called on Out echoes.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return ids[0] = 1, S_OK; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    std::wstring line;
    // Walks from the highest index down, which is script order: for Out.Echo "a", 1 the line is "a
    // 1". With no arguments the loop is skipped and an empty line is recorded.
    for (UINT i = params->cArgs; i-- > 0;) {
      VARIANT text;
      VariantInit(&text);
      // A value with no text form shows as "?" rather than failing the script.
      const HRESULT hr = VariantChangeType(&text, &params->rgvarg[i], 0, VT_BSTR);
      line += SUCCEEDED(hr) ? std::wstring(velt::platform::BstrView(text.bstrVal)) : L"?";
      VariantClear(&text);
      if (i > 0) line += L' ';
    }
    lines.push_back(line);
    return S_OK;
  }
  std::vector<std::wstring> lines;
};

class Site final : public IActiveScriptSite {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = (riid == IID_IUnknown || riid == IID_IActiveScriptSite) ? static_cast<IActiveScriptSite*>(this) : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetLCID(LCID* lcid) override { return *lcid = 9, S_OK; }
  // The lookup is case-sensitive, so names must be added to the engine exactly as keyed in items.
  // The reference added on success is the caller's to release.
  HRESULT GetItemInfo(LPCOLESTR name, DWORD, IUnknown** item, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    const auto it = items.find(name);
    if (it == items.end()) return E_INVALIDARG;
    *item = it->second;
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR* v) override { return *v = nullptr, E_NOTIMPL; }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT OnScriptError(IActiveScriptError* error) override {
    EXCEPINFO info{};
    error->GetExceptionInfo(&info);
    // The scode is signed, so 0x80020009 is reported as -2147352567.
    errors.push_back(std::to_string(info.scode) + " " + velt::platform::BstrToUtf8(info.bstrDescription));
    velt::platform::ClearExcepInfo(&info);
    return S_OK;
  }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }

  std::map<std::wstring, IUnknown*> items;
  std::vector<std::string> errors;
};

// A VBScript engine made through the COM layer, with "Out" and "Model".
class ScriptRun {
 public:
  explicit ScriptRun(KR_Containable& model) : m_model(new KR_COMWrapper(&model, false)) {
    CoInitialize(nullptr);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"VBScript", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                               reinterpret_cast<void**>(&m_engine)),
              S_OK);
    // A second interface of the same engine with its own reference, which is why the destructor
    // releases both.
    m_engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&m_parser));
    // The items are filled in before the engine learns their names, so it can ask the site for
    // them at any time from then on.
    m_site.items[L"Out"] = &out;
    m_site.items[L"Model"] = static_cast<IDispatch*>(m_model);
    m_engine->SetScriptSite(&m_site);
    m_parser->InitNew();
    m_engine->AddNamedItem(L"Out", SCRIPTITEM_ISVISIBLE);
    m_engine->AddNamedItem(L"Model", SCRIPTITEM_ISVISIBLE);
    m_engine->SetScriptState(SCRIPTSTATE_STARTED);
  }
  ~ScriptRun() {
    // Close makes the engine let go of the site and the items while they still exist. The
    // references follow, and COM is shut down only when none is left.
    m_engine->Close();
    m_parser->Release();
    m_engine->Release();
    m_model->Release();
    CoUninitialize();
  }
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  // The echoed lines joined by "|", then "error <scode> <text>" for each
  // error reported.
  std::string Run(const std::wstring& text) {
    // Only the records are cleared. The engine stays the same, so what an earlier Run defined can
    // still be there.
    out.lines.clear();
    m_site.errors.clear();
    EXCEPINFO info{};
    // The return value is not used; failures are seen through the site's OnScriptError.
    m_parser->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &info);
    velt::platform::ClearExcepInfo(&info);
    std::string joined;
    // Output comes first and errors after it, whatever their order in time: two echoes of a and
    // one error give "a|a|error ...".
    for (const std::wstring& line : out.lines) joined += (joined.empty() ? "" : "|") + velt::platform::ToUtf8(line);
    for (const std::string& e : m_site.errors) joined += (joined.empty() ? "" : "|") + ("error " + e);
    return joined;
  }

  EchoObject out;

 private:
  KR_COMWrapper* m_model;
  Site m_site;
  IActiveScript* m_engine = nullptr;
  IActiveScriptParse64* m_parser = nullptr;
};

}  // namespace velt::automation::testing
