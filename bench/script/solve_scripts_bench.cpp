// What PRESOLVE and POSTSOLVE scripts cost a solve: the same one-equation
// block solved by the test host's Newton iterations, from a model library
// that publishes the two scripts and from one that publishes none.  Each
// script reads a variable and shows a message box (to a sink that drops it).
#include <benchmark/benchmark.h>

#include <string>

#include "block/orxveltexp.h"
#include "framework/utils/rtovalue.h"
#include "host/hostframe.h"
#include "platform/messagebox.h"

namespace {

void SolveWithHooks(benchmark::State& state, const char* library) {
  velt::platform::SetMessageBoxSink([](const velt::platform::MessageBoxRequest&) { return 0; });
  ORXVELTExp* block = new ORXVELTExp("B1", false, nullptr);
  value_t specification;
  value_set_string(&specification, (std::string("model=") + VELT_SCRIPT_BENCH_MODELS_DIR + "/" + library + ".dll").c_str());
  if (block->LoadModel(&specification, "B1") != nullptr) {
    state.SkipWithError("the model library did not load");
    block->Destroy();
    return;
  }
  velthost::FramedHostDriver host;
  host.Place(block, 1, 1, 1);
  for (auto _ : state) {
    host.PreSolve(block);
    benchmark::DoNotOptimize(host.Solve(block, 5, 1e-12));
    host.PostSolve(block);
  }
  host.Detach(block);
  block->Destroy();
  velt::platform::ResetMessageBoxSinkForTests();
}

void BM_SolveWithoutScripts(benchmark::State& state) { SolveWithHooks(state, "bench_unscripted"); }
void BM_SolveWithPresolveAndPostsolve(benchmark::State& state) { SolveWithHooks(state, "bench_scripted"); }

BENCHMARK(BM_SolveWithoutScripts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolveWithPresolveAndPostsolve)->Unit(benchmark::kMicrosecond);

}  // namespace
