// Heap allocations through operator new anywhere in the process, for the
// benchmarks' allocations-per-call figures.  This header replaces the
// global operator new and delete: include it in one source of a benchmark
// program only.  Operator new goes through malloc, so that a program whose
// malloc counts for its own figures keeps them whole.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace veltbench {

inline std::atomic<long> g_allocations{0};

// Allocations made per call of f over `calls` calls after a first one.
template <class F>
double AllocationsAfterFirst(F&& f, int calls) {
  f();
  const long before = g_allocations.load();
  for (int i = 0; i < calls; ++i) f();
  return static_cast<double>(g_allocations.load() - before) / calls;
}

}  // namespace veltbench

void* operator new(std::size_t size) {
  veltbench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
