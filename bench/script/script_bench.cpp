// Costs of the script engine on the paths a block meets: a short model
// script created, parsed, run and closed (every solve's PRESOLVE and
// POSTSOLVE), arithmetic on locals, member gets and puts through IDispatch
// (GetIDsOfNames at every access), and parsing a long text.  The engine is
// reached as a host reaches it: through the COM layer by its ProgID.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>

#include "platform/activscript.h"
#include "platform/comruntime.h"
#include "platform/stackdispatch.h"

namespace {

// An object with one member X holding a number.
class Counter final : public velt::platform::StackDispatch {
 public:
  // Looks at the first name only, in either case. The test for a terminator in second place turns
  // away longer names such as "XY".
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    const bool x = (names[0][0] == L'X' || names[0][0] == L'x') && names[0][1] == 0;
    ids[0] = x ? 1 : DISPID_UNKNOWN;
    return x ? S_OK : DISP_E_UNKNOWNNAME;
  }
  // A call without the property-put flag is treated as a get and writes to result, which must then
  // not be null.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_PROPERTYPUT) {
      VARIANT v;
      VariantInit(&v);
      // The new value is argument 0 of a put. It is converted to a double first, so a script may
      // assign an integer or a numeric string; a failed conversion leaves the old value.
      if (FAILED(VariantChangeType(&v, &params->rgvarg[0], 0, VT_R8))) return DISP_E_TYPEMISMATCH;
      value = v.dblVal;
      return S_OK;
    }
    result->vt = VT_R8;
    result->dblVal = value;
    return S_OK;
  }
  double value = 0;
};

// Lives on the benchmark's stack, so AddRef and Release return constants and never destroy it. It
// must outlive the Engine that is given it.
class Site final : public IActiveScriptSite {
 public:
  explicit Site(IDispatch* item) : item_(item) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetLCID(LCID* lcid) override {
    *lcid = 9;
    return S_OK;
  }
  // Answers the same object for whatever item name is asked. The reference added here is the
  // caller's to release.
  HRESULT GetItemInfo(LPCOLESTR, DWORD, IUnknown** item, ITypeInfo** info) override {
    if (info) *info = nullptr;
    *item = item_;
    item_->AddRef();
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR* v) override {
    *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
  // Errors are only counted, and the benchmarks look at the count after their loop, so a failing
  // script is reported rather than timed as a success.
  HRESULT OnScriptError(IActiveScriptError*) override {
    ++errors;
    return S_OK;
  }
  HRESULT OnEnterScript() override { return S_OK; }
  HRESULT OnLeaveScript() override { return S_OK; }
  int errors = 0;

 private:
  IDispatch* item_;
};

// One engine from creation to Close, holding a reference to each of its two interfaces. The
// constructor attaches the site before naming the item, because the engine asks the site for the
// object behind the name.
struct Engine {
  explicit Engine(Site& site) {
    CoInitialize(nullptr);
    CLSID clsid{};
    CLSIDFromProgID(L"VBScript", &clsid);
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, reinterpret_cast<void**>(&script));
    script->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parse));
    script->SetScriptSite(&site);
    parse->InitNew();
    // With the global-members flag a script can use the object's members without writing "Obj." as
    // well as with it.
    script->AddNamedItem(L"Obj", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS);
    script->SetScriptState(SCRIPTSTATE_STARTED);
  }
  ~Engine() {
    // The engine is closed while the site still exists. Both interfaces are released before
    // CoUninitialize, which pairs with the constructor's CoInitialize.
    script->Close();
    parse->Release();
    script->Release();
    CoUninitialize();
  }
  // Flags of 0 mean the text is run as statements, not evaluated as an expression, and no result
  // is asked for.
  HRESULT Run(const std::wstring& text) {
    return parse->ParseScriptText(text.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
  }
  IActiveScript* script = nullptr;
  IActiveScriptParse64* parse = nullptr;
};

// Fifty lines in the manner of a PRESOLVE script.
std::wstring FiftyLines() {
  // Three lines here and four in each of ten rounds make 43. The padding loop adds six to reach
  // 49, and the last assignment makes fifty.
  std::wstring text = L"Option Explicit\nDim i, total, names, k\ntotal = 0\n";
  for (int k = 0; k < 10; ++k) {
    const std::wstring n = std::to_wstring(k);
    text += L"Obj.X = " + n + L" * 1.5\n";
    // Both branches are taken over the rounds: 3 * 1.5 = 4.5 goes to Else, 4 * 1.5 = 6 goes to
    // Then.
    text += L"If Obj.X > 5 Then total = total + Obj.X Else total = total - 1\n";
    text += L"names = \"stage\" & " + n + L" & \"_\" & UCase(\"t\")\n";
    text += L"For i = 1 To 3 : total = total + i : Next\n";
  }
  while (std::count(text.begin(), text.end(), L'\n') < 49) text += L"k = Len(names) + total\n";
  text += L"Obj.X = total\n";
  return text;
}

void BM_CreateParseRunClose50Lines(benchmark::State& state) {
  Counter obj;
  Site site(&obj);
  const std::wstring text = FiftyLines();
  for (auto _ : state) {
    // The engine is scoped to the loop body, so creation, parsing, running and closing are all
    // timed.
    Engine engine(site);
    benchmark::DoNotOptimize(engine.Run(text));
  }
  if (site.errors) state.SkipWithError("the script failed");
}
BENCHMARK(BM_CreateParseRunClose50Lines);

constexpr int kLoop = 100000;

void BM_LocalArithmeticLoop(benchmark::State& state) {
  Counter obj;
  Site site(&obj);
  Engine engine(site);
  // Work is defined once, before timing starts. Each timed turn parses just the one word that
  // calls it, which is negligible beside 100000 loop turns.
  engine.Run(L"Sub Work()\n Dim i, x, y\n x = 0 : y = 1.5\n For i = 1 To " + std::to_wstring(kLoop) +
             L"\n  x = x + i * 2 - (i \\ 3)\n  y = y * 0.5 + x / 7\n Next\nEnd Sub");
  for (auto _ : state) benchmark::DoNotOptimize(engine.Run(L"Work"));
  if (site.errors) state.SkipWithError("the script failed");
  state.SetItemsProcessed(state.iterations() * kLoop);
  // kIsRate divides the count by the elapsed time and kInvert takes the reciprocal, which gives
  // the time for one turn of the script's loop.
  state.counters["ns_per_iteration"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLoop, benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_LocalArithmeticLoop)->Unit(benchmark::kMillisecond);

void BM_MemberGetPutLoop(benchmark::State& state) {
  Counter obj;
  Site site(&obj);
  Engine engine(site);
  engine.Run(L"Sub Work()\n Dim i\n For i = 1 To " + std::to_wstring(kLoop) + L"\n  Obj.X = Obj.X + 1\n Next\nEnd Sub");
  for (auto _ : state) benchmark::DoNotOptimize(engine.Run(L"Work"));
  if (site.errors) state.SkipWithError("the script failed");
  // An item is one turn of the script's loop, which makes one get and one put of X.
  state.SetItemsProcessed(state.iterations() * kLoop);
}
BENCHMARK(BM_MemberGetPutLoop)->Unit(benchmark::kMillisecond);

void BM_Parse2000Lines(benchmark::State& state) {
  Counter obj;
  Site site(&obj);
  std::wstring text = L"Sub Long()\n Dim a, b, s\n";
  // The text starts with two lines and gains two per round, so the loop stops after 999 rounds at
  // 2000 lines; End Sub is one more. Long is never called, so its body is parsed but not run.
  for (int k = 0; text.size() < 1 || std::count(text.begin(), text.end(), L'\n') < 1999; ++k) {
    text += L" a = a + " + std::to_wstring(k) + L" * (b - 2) : s = s & \"x\" & Left(\"abc\", 2)\n";
    text += L" If a > 100 Then b = b + 1 Else Obj.X = a\n";
  }
  text += L"End Sub\n";
  for (auto _ : state) {
    // Creating and closing the engine are kept out of the time, which leaves the ParseScriptText
    // call.
    state.PauseTiming();
    auto engine = std::make_unique<Engine>(site);
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine->Run(text));
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  if (site.errors) state.SkipWithError("the script failed");
}
BENCHMARK(BM_Parse2000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
