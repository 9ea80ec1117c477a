// TQValue costs: scalar arithmetic and copies (time and heap allocations per
// operation), building ordered sets, set algebra and CompareCI on names.
//
// Allocations are counted by interposing malloc, calloc and realloc in this
// program over glibc's own entry points, so every heap request of the
// library, the C++ runtime and the benchmark itself is seen.  The
// definitions are weak so that another benchmark file of this program may
// bring its own; the counter is then checked before it is trusted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "foundation/tqvalue.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}

namespace {
std::atomic<uint64_t> g_heapRequests{0};
}  // namespace

extern "C" {
__attribute__((weak)) void* malloc(std::size_t size) {
  g_heapRequests.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
__attribute__((weak)) void* calloc(std::size_t n, std::size_t size) {
  g_heapRequests.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
__attribute__((weak)) void* realloc(void* p, std::size_t size) {
  g_heapRequests.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}

namespace {

// True when the interposed malloc above is the one the program uses.
bool CountingWorks() {
  static const bool works = [] {
    const uint64_t before = g_heapRequests.load();
    void* volatile p = std::malloc(16);
    std::free(p);
    return g_heapRequests.load() != before;
  }();
  return works;
}

// Reports heap requests per iteration (-1 when they cannot be counted).
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : m_state(state), m_start(g_heapRequests.load()) {}
  ~AllocationCounter() {
    const double perOp = CountingWorks() ? static_cast<double>(g_heapRequests.load() - m_start) : -1.0;
    m_state.counters["allocs/op"] = benchmark::Counter(perOp, CountingWorks() ? benchmark::Counter::kAvgIterations : benchmark::Counter::kDefaults);
  }

 private:
  benchmark::State& m_state;
  uint64_t m_start;
};

void BM_RealArithmetic(benchmark::State& state) {
  TQValue a(1.0);
  const TQValue b(1.0000001);
  const AllocationCounter count(state);
  for (auto _ : state) {
    a += b;
    a *= b;
    a -= 0.5;
    a /= b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_RealArithmetic);

void BM_IntegerArithmetic(benchmark::State& state) {
  TQValue a(7, TQValue::kInteger);
  const TQValue b(3, TQValue::kInteger);
  const AllocationCounter count(state);
  for (auto _ : state) {
    a += b;
    a *= 3;
    a -= b;
    a /= b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_IntegerArithmetic);

void BM_RealCompare(benchmark::State& state) {
  const TQValue a(1.5);
  const TQValue b(2.5);
  const AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a == b);
    benchmark::DoNotOptimize(a < b);
  }
}
BENCHMARK(BM_RealCompare);

// Copy construction and copy assignment of a scalar: what expression
// evaluation does at every node.
void BM_RealCopy(benchmark::State& state) {
  const TQValue a(2.5);
  TQValue b(TQValue::kReal);
  const AllocationCounter count(state);
  for (auto _ : state) {
    TQValue copy(a);
    benchmark::DoNotOptimize(copy);
    b = copy;
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_RealCopy);

void BM_IntegerCopy(benchmark::State& state) {
  const TQValue a(42, TQValue::kInteger);
  TQValue b(TQValue::kInteger);
  const AllocationCounter count(state);
  for (auto _ : state) {
    TQValue copy(a);
    benchmark::DoNotOptimize(copy);
    b = copy;
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_IntegerCopy);

// For comparison: a String copy owns its text, so it allocates.
void BM_StringCopy(benchmark::State& state) {
  const TQValue a("a text of some length", TQValue::kString);
  const AllocationCounter count(state);
  for (auto _ : state) {
    TQValue copy(a);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StringCopy);

std::vector<int> Keys(int n, bool shuffled) {
  std::vector<int> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

// Ordered insertion one element at a time, the set growing by four slots.
void BM_BuildOrderedIntegerSet(benchmark::State& state) {
  const std::vector<int> keys = Keys(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    TQValue set(TQValue::kIntegerSet);
    for (const int k : keys) set += k;
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildOrderedIntegerSet)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"n", "random"})
    ->Unit(benchmark::kMillisecond);

void BM_BuildOrderedStringSet(benchmark::State& state) {
  const std::vector<int> keys = Keys(static_cast<int>(state.range(0)), true);
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const int k : keys) names.push_back("Component_" + std::to_string(k));
  for (auto _ : state) {
    TQValue set(TQValue::kStringSet);
    for (const std::string& name : names) set += name.c_str();
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildOrderedStringSet)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

TQValue EvenOrOddSet(int n, int offset) {
  TQValue out(TQValue::kIntegerSet);
  for (int i = 0; i < n; ++i) out += 2 * i + offset;
  return out;
}

void BM_SetUnionAndIntersection(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const TQValue evens = EvenOrOddSet(n, 0);
  const TQValue odds = EvenOrOddSet(n, 1);
  for (auto _ : state) {
    TQValue u(evens);
    u += odds;
    TQValue i(evens);
    i *= u;
    benchmark::DoNotOptimize(u);
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_SetUnionAndIntersection)->Arg(10000)->Unit(benchmark::kMillisecond);

// The union of two large sets, as += of a whole set: sorted runs merged in
// one pass.  Interleaved halves (every element new), and a random operand
// half of which the target already holds.
void BM_UnionOfLargeIntegerSets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const TQValue evens = EvenOrOddSet(n, 0);
  TQValue operand(TQValue::kIntegerSet);
  if (state.range(1) == 0) {
    operand = EvenOrOddSet(n, 1);
  } else {
    std::mt19937 random(7);
    for (int i = 0; i < n; ++i) operand += static_cast<int>(random() % static_cast<uint32_t>(4 * n));
  }
  for (auto _ : state) {
    TQValue u(evens);
    u += operand;
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations() * (evens.SetSize() + operand.SetSize()));
}
BENCHMARK(BM_UnionOfLargeIntegerSets)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"n", "random"})
    ->Unit(benchmark::kMillisecond);

void BM_UnionOfLargeStringSets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TQValue a(TQValue::kStringSet);
  TQValue b(TQValue::kStringSet);
  for (int i = 0; i < n; ++i) {
    a += ("Component_" + std::to_string(2 * i)).c_str();
    b += ("Component_" + std::to_string(2 * i + 1)).c_str();
  }
  for (auto _ : state) {
    TQValue u(a);
    u += b;
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_UnionOfLargeStringSets)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A copy shares the element texts: no text is copied.
void BM_CopyStringSet(benchmark::State& state) {
  TQValue set(TQValue::kStringSet);
  for (int i = 0; i < state.range(0); ++i) set += ("Name_" + std::to_string(i)).c_str();
  const AllocationCounter count(state);
  for (auto _ : state) {
    TQValue copy(set);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyStringSet)->Arg(10000);

void BM_ArrayAppend(benchmark::State& state) {
  const TQValue element(1.0);
  for (auto _ : state) {
    TQValue array(0, TQValue(TQValue::kReal));
    for (int i = 0; i < state.range(0); ++i) array.SetVectorElement(i, element);
    benchmark::DoNotOptimize(array);
  }
}
BENCHMARK(BM_ArrayAppend)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CompareCI(benchmark::State& state) {
  // 20-character names that differ only in case and in the last character.
  const char* a = "Feed.Stream.Flow_ABC";
  const char* b = "feed.stream.flow_abd";
  const AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(TQValue::CompareCI(a, b));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CompareCI);

}  // namespace
