// Benchmarks of the variable search: FindMatchingVariables and
// GetVariableValues over a model of sub-models U0 ... U(k-1), each with 100
// real variables V0 ... V99 (10,000 variables for k = 100), with patterns
// that take every variable, a few, and several wildcards.  Figures only.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "equations/krmodeltype.h"
#include "model/krstandalonecontroller.h"
#include "model/krvariable.h"
#include "platform/automation.h"
#include "platform/bstr.h"

namespace {

// Calling by dispatch id keeps name lookup out of the search figures.
constexpr DISPID kFindMatchingVariables = 8279;
constexpr DISPID kGetVariableValues = 8299;
constexpr int kPerUnit = 100;

struct Model {
  velt::StandaloneController controller;
  KR_ModelType root;
  std::vector<std::unique_ptr<KR_ModelType>> units;
  std::vector<std::unique_ptr<KR_REALVARIABLE>> variables;
  // Holds V0 to V99 first and the unit names after them, so names[v] is the name of variable v in
  // any unit.
  std::vector<std::string> names;

  explicit Model(int variableCount) {
    root.SetName("B1", false);
    // Rounds up so that a remainder gets a unit of its own: 1,000 variables give 10 units, 1,050
    // give 11.
    const int unitCount = (variableCount + kPerUnit - 1) / kPerUnit;
    // This is exactly the number of names pushed, so the vector never reallocates and the strings
    // stay where they are.
    names.reserve(static_cast<size_t>(unitCount + kPerUnit));
    for (int v = 0; v < kPerUnit; ++v) names.push_back("V" + std::to_string(v));
    for (int u = 0; u < unitCount; ++u) {
      names.push_back("U" + std::to_string(u));
      units.push_back(std::make_unique<KR_ModelType>());
      units.back()->AddProperty(&root, names.back().c_str(), "", KR_DirectionNone, true);
      // The second condition cuts the last unit short: with 1,050 variables, unit 10 stops at v =
      // 50.
      for (int v = 0; v < kPerUnit && u * kPerUnit + v < variableCount; ++v) {
        variables.push_back(std::make_unique<KR_REALVARIABLE>(true));
        variables.back()->AddProperty(units.back().get(), names[static_cast<size_t>(v)].c_str(), "",
                                      KR_DirectionNone, true);
        // The value depends only on the place in the unit, so V7 holds 7.5 in every unit.
        KR_Value value(0.5 + v, 0u);
        variables.back()->Assign(&value);
      }
    }
    root.SetUpdateController(&controller, true);
  }
  // Takes the tree apart from the leaves up, finding variables by the constructor's numbering: V7
  // of U3 is variables[307]. Both loops must keep the same layout.
  ~Model() {
    root.SetUpdateController(nullptr, true);
    for (size_t u = 0; u < units.size(); ++u) {
      for (int v = 0; v < kPerUnit && u * kPerUnit + v < variables.size(); ++v)
        units[u]->ForgetChild(variables[u * kPerUnit + static_cast<size_t>(v)].get());
      root.ForgetChild(units[u].get());
    }
  }
};

// One member call with a string argument; the result is dropped.
void Run(Model& m, DISPID member, const wchar_t* pattern) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocString(pattern);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  m.root.Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&result);
  VariantClear(&arg);
}

void BM_FindEveryVariable(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  for (auto _ : state) Run(m, kFindMatchingVariables, L"~");
  // Counts the variables in the model, not the matches returned.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindEveryVariable)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FindFewVariables(benchmark::State& state) {
  Model m(10000);
  // The question mark stands for one character, so U10 to U19 match, each with a single V7.
  for (auto _ : state) Run(m, kFindMatchingVariables, L"U1?.V7");  // 10 matches
  // Still all 10,000 variables, so the rate compares with that of the search that takes
  // everything.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FindFewVariables)->Unit(benchmark::kMillisecond);

void BM_FindSeveralWildcards(benchmark::State& state) {
  Model m(10000);
  for (auto _ : state) Run(m, kFindMatchingVariables, L"~.*1*.~.*V*9*");
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FindSeveralWildcards)->Unit(benchmark::kMillisecond);

void BM_GetEveryValue(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  for (auto _ : state) Run(m, kGetVariableValues, L"B1.~");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetEveryValue)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
