// Benchmarks of name dispatch: resolving a child and a miss on containers
// of growing size, walking 10,000 children with For Each's enumerator,
// building a large integer range set, and a script loop that sets 1,000
// variables with incremental update on and off.  Figures only.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "automation/comwrapper.h"
#include "automation/dispatchsupport.h"
#include "equations/krmodeltype.h"
#include "model/krstandalonecontroller.h"
#include "model/krvariable.h"
#include "platform/activscript.h"
#include "platform/comruntime.h"
#include "platform/text.h"

namespace {

// Every override answers with a constant or does nothing, so the benchmarks can attach a
// controller to the model without adding host work to the figures.
class Controller : public velt::StandaloneController {
 public:
  int RunDeferredUpdates() override { return 0; }
  void PerformStructuralChange() override {}
  void UpdateHostVariable(KR_Variable*, bool) override {}
  void DegreesOfFreedom() override {}
  bool HasGlobalData(const KR_Variable*) override { return false; }
  void UpdateAfterStructuralChange() override {}
  void UpdateHostActivity() override {}
  void SetFixConnectedInletPorts(bool) override {}
  bool FixConnectedInletPorts() override { return false; }
  void SetRunModeValue(int) override {}
  int RunMode() override { return 2; }
};

// A model with n real variables V0 ... V(n-1).
struct Model {
  // Members are destroyed in reverse order: the children first, then the root, then the
  // controller. Keep this order, since the root still points at the controller and the children
  // until ~Model has detached them.
  Controller controller;
  KR_ModelType root;
  std::vector<std::unique_ptr<KR_REALVARIABLE>> children;
  explicit Model(int n) {
    root.SetName("B1", false);
    children.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      children.push_back(std::make_unique<KR_REALVARIABLE>(true));
      children.back()->AddProperty(&root, ("V" + std::to_string(i)).c_str(), "", KR_DirectionNone, true);
    }
    // The controller is attached only once the tree is complete, so the children are added without
    // it.
    root.SetUpdateController(&controller, true);
  }
  // Undoes the links by hand while all members are still alive: first the controller is taken off,
  // then the root drops its pointer to each child before the vector deletes them.
  ~Model() {
    root.SetUpdateController(nullptr, true);
    for (auto& child : children) root.ForgetChild(child.get());
  }
};

void BM_GetIDsOfNamesChild(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  // Names start at V0, so Arg(1000) looks up V999.
  const std::wstring name = L"V" + std::to_wstring(state.range(0) - 1);  // the last child: the longest search
  // LPOLESTR is not const, hence the cast. The array points into name, which must outlive the
  // loop.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  for (auto _ : state) {
    DISPID id = 0;
    benchmark::DoNotOptimize(m.root.GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_GetIDsOfNamesChild)->Arg(10)->Arg(1000)->Arg(10000);

void BM_GetIDsOfNamesMiss(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  // Children are called V and a number, so no child can match and the search cannot stop early at
  // one.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"NoSuchName")};
  for (auto _ : state) {
    DISPID id = 0;
    benchmark::DoNotOptimize(m.root.GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  }
}
BENCHMARK(BM_GetIDsOfNamesMiss)->Arg(10)->Arg(1000)->Arg(10000);

void BM_ForEachChildren(benchmark::State& state) {
  Model m(10000);
  for (auto _ : state) {
    // A walk uses the enumerator up, so each iteration builds a new one and its construction is
    // part of the figure.
    KR_COMContainerWrapper items(&m.root);
    VARIANT v;
    ULONG fetched = 0;
    int n = 0;
    // Next fills v only when it answers S_OK, so v needs no initialisation and is cleared only
    // inside the loop.
    while (items.Next(1, &v, &fetched) == S_OK) {
      VariantClear(&v);
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  // Must stay equal to the child count given to Model above, or the items per second are wrong.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ForEachChildren);

void BM_NewIntegerSetRange(benchmark::State& state) {
  Model m(1);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(L"1:100000");
  // One positional argument and no named ones. The caller keeps ownership of arg, so the same
  // string serves every iteration and is freed after the loop.
  DISPPARAMS params{&arg, nullptr, 1, 0};
  for (auto _ : state) {
    VARIANT result;
    VariantInit(&result);
    m.root.Invoke(8286, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // Releases what the call returned before the next pass; the time this takes is counted too.
    VariantClear(&result);
  }
  VariantClear(&arg);
}
BENCHMARK(BM_NewIntegerSetRange);

class Site final : public IActiveScriptSite {
 public:
  // The pointer is borrowed: the site takes no reference, so the wrapper must outlive it in use.
  explicit Site(IDispatch* model) : m_model(model) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = (riid == IID_IUnknown || riid == IID_IActiveScriptSite) ? static_cast<IActiveScriptSite*>(this) : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The site lives on the benchmark's stack, so references are not counted and the fixed answers
  // never lead to a delete.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetLCID(LCID* lcid) override { return *lcid = 9, S_OK; }
  // The name is ignored because the benchmark adds a single named item, Model. The item goes out
  // with a reference of its own, which the engine releases.
  HRESULT GetItemInfo(LPCOLESTR, DWORD, IUnknown** item, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    *item = m_model;
    m_model->AddRef();
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR* v) override { return *v = nullptr, E_NOTIMPL; }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  HRESULT OnScriptError(IActiveScriptError*) override { return S_OK; }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }

 private:
  IDispatch* m_model;
};

// Model.V<i>.Value = i for 1,000 variables, with incremental update on
// (every put runs its announcement) or off (Disable first, Enable after).
void BM_ScriptSetsVariables(benchmark::State& state) {
  Model m(1000);
  auto* wrapper = new KR_COMWrapper(&m.root, false);
  Site site(wrapper);
  CoInitialize(nullptr);
  CLSID clsid{};
  CLSIDFromProgID(L"VBScript", &clsid);
  IActiveScript* engine = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                              reinterpret_cast<void**>(&engine)))) {
    state.SkipWithError("no script engine");
    wrapper->Release();
    return;
  }
  IActiveScriptParse64* parser = nullptr;
  engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser));
  // The engine needs its site before it can start, and the named item must be known before any
  // script text that mentions Model is run.
  engine->SetScriptSite(&site);
  parser->InitNew();
  engine->AddNamedItem(L"Model", SCRIPTITEM_ISVISIBLE);
  engine->SetScriptState(SCRIPTSTATE_STARTED);
  const bool off = state.range(0) == 0;
  // Disable and Enable are part of the text, so with the argument 0 their cost is timed in every
  // iteration, including whatever work Enable catches up on.
  const std::wstring text = std::wstring(off ? L"Model.DisableIncrementalUpdate\n" : L"") +
                            L"For i = 0 To 999\nModel.Resolve(\"V\" & i).Value = i\nNext\n" +
                            (off ? L"Model.EnableIncrementalUpdate\n" : L"");
  for (auto _ : state) {
    EXCEPINFO info{};
    // The text is handed over afresh each time, so the figure covers parsing and the Resolve calls
    // as well as the 1,000 puts.
    parser->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, &info);
    velt::platform::ClearExcepInfo(&info);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  // Close makes the engine let go of the site and the Model item while both still exist; the
  // wrapper's own reference is given up only after that.
  engine->Close();
  parser->Release();
  engine->Release();
  wrapper->Release();
  CoUninitialize();
}
BENCHMARK(BM_ScriptSetsVariables)->Arg(1)->Arg(0)->ArgNames({"incremental"});

}  // namespace
