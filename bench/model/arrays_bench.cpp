// Benchmarks of arrays indexed by sets and of active-variable numbering:
// synchronising an array after a 10% change of its index set (at two sizes,
// so that the growth can be read off), finding every element by index, and
// numbering the active variables of a model.  Figures only.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "model/kractivity.h"
#include "model/krcontainer.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"
#include "model/krset.h"
#include "model/krstandalonecontroller.h"
#include "model/krvariable.h"

namespace {

using ArrayBenchController = velt::StandaloneController;

class Values : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
};

// The set {first, first + 1, ..., first + n - 1}.
KR_IntSetValue Range(int first, int n) {
  KR_IntSetValue set;
  set.CreateSet(n);
  for (int i = 0; i < n; ++i) set.AddToSetEnd(first + i);
  return set;
}

// A model with one array X over the integer set I = {1..n}, synchronised.
struct ArrayModel {
  ArrayBenchController controller;
  KR_Container root;
  KR_INTEGERSET index;
  Values x;
  explicit ArrayModel(int n) {
    root.SetName("B", false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    x.AddProperty(&root, "X", "", KR_DirectionNone, false);
    root.SetUpdateController(&controller, true);
    auto* members = new KR_IntSetValue(Range(1, n));
    KR_Value value(members, false, 0u);
    value.SetWord(123u << 23);
    index.Assign(&value);
    x.SetDim(index);
    Synchronise();
  }
  void Synchronise() {
    int mode = 0;
    x.Synchronise(false, mode);
  }
  // Writes the declared set in place: no notification, so the timed
  // synchronisation does all the work.
  void SetMembers(const KR_IntSetValue& members) { *index.SetCurrentValue()->Set() = members; }
};

// Each round moves the set's window by 10% of its size: 10% of the
// elements go and as many are created.
void BM_SynchroniseAfterTenPercentChange(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int shift = n / 10;
  ArrayModel model(n);
  const KR_IntSetValue original = Range(1, n);
  const KR_IntSetValue shifted = Range(1 + shift, n);
  bool forward = true;
  for (auto _ : state) {
    model.SetMembers(forward ? shifted : original);
    model.Synchronise();
    forward = !forward;
    benchmark::DoNotOptimize(model.x.ContainedObjects());
  }
  state.counters["elements"] = n;
  state.counters["changed"] = 2.0 * shift;
  state.counters["ns_per_element"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SynchroniseAfterTenPercentChange)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FindEveryIndex(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ArrayModel model(n);
  for (auto _ : state) {
    for (int i = 1; i <= n; ++i) benchmark::DoNotOptimize(model.x.Find(i));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FindEveryIndex)->Arg(100000)->Unit(benchmark::kMillisecond);

// Every variable active: count pass and fill pass over the whole model.
void BM_NumberActiveVariables(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ArrayModel model(n);
  for (int i = 0; i < model.x.ContainedObjects(); ++i) {
    static_cast<KR_Variable*>(model.x.Element(static_cast<uint32_t>(i)))->VarPtr(&model.controller);
  }
  std::vector<KR_VarParam*> params;
  std::vector<KR_Variable*> vars;
  for (auto _ : state) {
    velt::CollectParamsAndActiveVars(model.root, &model.controller, params, vars);
    benchmark::DoNotOptimize(vars.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_NumberActiveVariables)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
