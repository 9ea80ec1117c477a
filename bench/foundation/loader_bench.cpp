// Loader figures: the address fetch every procedure call makes, and opening
// and releasing a library.  The fixture library comes from the test build
// (tests/foundation/fixtures beside this program's directory), or from the
// file named by VELTEXP_BENCH_LIBRARY.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/dllloader.h"

namespace {

std::string BenchLibrary() {
  if (const char* file = std::getenv("VELTEXP_BENCH_LIBRARY")) return file;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path().parent_path() / "tests/foundation/fixtures/fixalpha.so").string();
}

void BM_GetVELTFunctionAddress(benchmark::State& state) {
  XosDynamicLibrary* library = LoadDynamicLibrary(BenchLibrary().c_str(), nullptr);
  if (library == nullptr) {
    state.SkipWithError("fixture library not found (set VELTEXP_BENCH_LIBRARY)");
    return;
  }
  DLLFunction* calc = FindVELTFunctionInDLL("calc", library);
  for (auto _ : state) benchmark::DoNotOptimize(GetVELTFunctionAddress(calc));
  ReleaseFunction(calc);
  UnloadDynamicLibrary(library);
}
BENCHMARK(BM_GetVELTFunctionAddress);

// A library that nothing else holds: load, initialise, finalise, unload.
void BM_LoadAndReleaseLibrary(benchmark::State& state) {
  const std::string file = BenchLibrary();
  for (auto _ : state) {
    XosDynamicLibrary* library = LoadDynamicLibrary(file.c_str(), nullptr);
    if (library == nullptr) {
      state.SkipWithError("fixture library not found (set VELTEXP_BENCH_LIBRARY)");
      return;
    }
    UnloadDynamicLibrary(library);
  }
}
BENCHMARK(BM_LoadAndReleaseLibrary)->Unit(benchmark::kMicrosecond);

// The named lookup of a missing entry point in a library held open, as a
// model load makes for its optional entries.
void BM_NamedLookupMiss(benchmark::State& state) {
  XosDynamicLibrary* library = LoadDynamicLibrary(BenchLibrary().c_str(), nullptr);
  if (library == nullptr) {
    state.SkipWithError("fixture library not found (set VELTEXP_BENCH_LIBRARY)");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(FindFunctionInNamedDLL("MISSING", "fixalpha", nullptr, nullptr));
  UnloadDynamicLibrary(library);
}
BENCHMARK(BM_NamedLookupMiss);

}  // namespace
