// Port exposure runs at every recount and every initialisation: one
// re-exposure of twenty material ports over a component list of 10, 50 and
// 200 components, each port refilled in place.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "block/orxveltexp.h"
#include "framework/core/complistmanager.h"
#include "framework/utils/rtovalue.h"
#include "host/hostdriver.h"

namespace {

void BM_ExposePortsAgain(benchmark::State& state) {
  velthost::HostDriver host;
  IORXComponentList* list = host.component_lists().CreateList("B1.CL1");
  for (int64_t c = 0; c < state.range(0); ++c) list->AddComponent(("C" + std::to_string(c)).c_str());
  list->Release();
  auto* block = new ORXVELTExp("B1", false, nullptr);
  value_t specification;
  value_set_string(&specification, (std::string("model=") + VELT_BENCH_MODELS_DIR + "/benchports.so").c_str());
  if (block->LoadModel(&specification, "B1") != nullptr || host.Place(block, 1, 1, 1) != 0 || block->port_num() != 20) {
    state.SkipWithError("the port model could not be placed");
  } else {
    for (auto _ : state) block->ExposeAllPorts();
    state.counters["ports"] = block->port_num();
    state.counters["vars_per_port"] = block->port_get(1)->num_vars();
  }
  host.Detach(block);
  block->Destroy();
}
BENCHMARK(BM_ExposePortsAgain)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
