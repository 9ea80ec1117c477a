// Costs of the object tree's pointer vectors: name lookup over many
// children (linear, a virtual Name() call per element), appends past the
// linear-growth threshold, and tearing down owned elements.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/krptrvector.h"

namespace {

class Child : public KR_PtrVectorObject {
 public:
  explicit Child(std::string name) : name_(std::move(name)) {}
  const char* Name() const override { return name_.c_str(); }

 private:
  std::string name_;
};

// Children named X(1) .. X(n); looked up with quoted indices as scripts
// write them, at the end of the vector and past it.
void BM_FindByName(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  KR_ShortPtrVectorOwnsData children;
  for (int i = 1; i <= n; ++i) children.Append(new Child("X(" + std::to_string(i) + ")"));
  const std::string last = "x(\"" + std::to_string(n) + "\")";
  for (auto _ : state) {
    uint16_t index = 0;
    benchmark::DoNotOptimize(children.FindByName(last.c_str(), index));
    benchmark::DoNotOptimize(index);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FindByName)->Arg(10000);

void BM_FindByNameMiss(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  KR_ShortPtrVectorOwnsData children;
  for (int i = 1; i <= n; ++i) children.Append(new Child("X(" + std::to_string(i) + ")"));
  for (auto _ : state) {
    uint16_t index = 0;
    benchmark::DoNotOptimize(children.FindByName("Y(1)", index));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FindByNameMiss)->Arg(10000);

void BM_FindPointer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<KR_PtrVectorObject> objects(static_cast<std::size_t>(n));
  KR_ShortPtrVector v;
  for (auto& o : objects) v.Append(&o);
  for (auto _ : state) {
    uint16_t index = 0;
    benchmark::DoNotOptimize(v.Find(&objects.back(), index));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FindPointer)->Arg(10000);

// Past capacity 512 each growth adds only 512 slots (about n / 512 growths
// for n appends); the array grows in place where the allocator can.
void BM_LongAppend(benchmark::State& state) {
  const int64_t n = state.range(0);
  KR_PtrVectorObject object;
  for (auto _ : state) {
    KR_LongPtrVector v;
    for (int64_t i = 0; i < n; ++i) v.Append(&object);
    benchmark::DoNotOptimize(v.Elements());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LongAppend)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_OwnedTeardown(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto* v = new KR_LongPtrVectorOwnsData;
    for (int64_t i = 0; i < n; ++i) v->Append(new KR_PtrVectorObject);
    state.ResumeTiming();
    v->Destroy();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OwnedTeardown)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
