// Benchmarks of activity vectors of variables seen by several contexts (a
// block with its twin, blocks sharing a global structure): shifting the
// numbers of one kernel and reading a number back, over many vectors with
// two and four entries each.  The entry's size is reported with the
// figures, since every entry of every shared variable pays it.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "model/kractivity.h"
#include "model/krstandalonecontroller.h"

namespace {

void BM_ShiftAndReadSharedNumbers(benchmark::State& state) {
  const int contextsPerVariable = static_cast<int>(state.range(0));
  constexpr int kVariables = 100000;
  std::vector<velt::StandaloneController> contexts(static_cast<size_t>(contextsPerVariable));
  for (size_t i = 0; i < contexts.size(); ++i) contexts[i].SetKernelId(static_cast<int64_t>(i % 2));
  std::vector<std::unique_ptr<KR_ActivityVector>> vectors;
  vectors.reserve(kVariables);
  for (int v = 0; v < kVariables; ++v) {
    auto vector = std::make_unique<KR_ActivityVector>();
    for (auto& context : contexts) vector->SetActiveVarNumber(&context, v + 1);
    vectors.push_back(std::move(vector));
  }
  const KR_IncrementalUpdate* const asker = &contexts.back();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const auto& vector : vectors) {
      vector->AdjustActiveVarNumber(asker, 1);
      sum += vector->ActiveVarNumber(asker, nullptr);
      vector->AdjustActiveVarNumber(asker, -1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
  state.counters["entry_bytes"] = static_cast<double>(sizeof(KR_ActivityVector::Entry));
}
BENCHMARK(BM_ShiftAndReadSharedNumbers)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
