// Structural change of a block over generated chain models (1e3, 1e4 and 1e5
// equations and about as many variables): a change with nothing due, and a
// change that is due with host profiles on 10 % of the variables, with the
// host calls one change makes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "framework/core/rtoevent.h"
#include "framework/utils/rtodof.h"
#include "framework/utils/rtovalue.h"
#include "framework/utils/rtovarlst.h"
#include "framework/utils/varprofile.h"
#include "host/hostdriver.h"

namespace {

std::string Chain(int64_t equations) {
  return "model=" + std::string(VELT_BENCH_MODELS_DIR) + "/benchchain" + std::to_string(equations / 10) + ".so";
}

struct Destroy {
  void operator()(ORXVELTExp* block) const { block->Destroy(); }
};

// A chain block placed at the starts 1.
struct Placed {
  explicit Placed(int64_t equations) : block(new ORXVELTExp("B1", false, nullptr)) {
    value_t specification;
    value_set_string(&specification, Chain(equations).c_str());
    ok = block->LoadModel(&specification, "B1") == nullptr && host.Place(block.get(), 1, 1, 1) == 0;
  }
  ~Placed() { host.Detach(block.get()); }
  velthost::HostDriver host;
  std::unique_ptr<ORXVELTExp, Destroy> block;
  bool ok = false;
};

void BM_StructuralChangeNothingDue(benchmark::State& state) {
  Placed p(state.range(0));
  if (!p.ok) return state.SkipWithError("the chain block could not be placed");
  for (auto _ : state) benchmark::DoNotOptimize(p.block->ChangeStructure());
  state.counters["vars"] = p.block->ActiveVariables();
}

void BM_DueChangeWithProfiles(benchmark::State& state) {
  Placed p(state.range(0));
  if (!p.ok) return state.SkipWithError("the chain block could not be placed");
  rto_varlst_t* vars = p.host.var_list();
  const int n = p.block->ActiveVariables();
  for (int v = 1; v <= n; v += 10) {
    auto* profile = new VarProfile();
    profile->Items().push_back({static_cast<uint64_t>(v), 0});
    rtovarlst_set_var_profile(vars, v, profile);
  }
  int events = 0;
  const rtoevent_callback_t previous = rtoevent_set_callback([&](int, const char*, int, RTOContainer*) { ++events; });
  p.host.ClearEvents();
  for (auto _ : state) {
    p.block->Add(p.block->Model());  // the model waits for an update pass
    benchmark::DoNotOptimize(p.block->ChangeStructure());
  }
  rtoevent_set_callback(previous);
  const double changes = static_cast<double>(state.iterations());
  // The host's structural-edit notifications and events per change.
  state.counters["host_calls_per_change"] = (static_cast<double>(p.host.events().size()) + events) / changes;
  state.counters["vars"] = n;
  int kept = 0;
  for (int v = 1; v <= n; ++v) kept += rtovarlst_inq_var_profile(vars, v) != nullptr ? 1 : 0;
  state.counters["profiles_kept"] = kept;
}

// The framework's degrees-of-freedom analysis of the placed block's slice.
void BM_DofAnalysis(benchmark::State& state) {
  Placed p(state.range(0));
  if (!p.ok) return state.SkipWithError("the chain block could not be placed");
  rtodof_slice_t slice;
  slice.vars = p.host.var_list();
  slice.jac = p.host.jacobian();
  slice.vstart = p.block->vstart();
  slice.nvars = p.block->num_vars();
  slice.estart = p.block->estart();
  slice.neqns = p.block->num_eqns();
  slice.nzstart = p.block->nzstart();
  slice.nnz = p.block->num_nz();
  rtodof_result_t result;
  for (auto _ : state) benchmark::DoNotOptimize(rtodof_analyse(slice, result));
  state.counters["dof"] = result.dof;
  state.counters["surplus"] = result.surplus;
}

}  // namespace

BENCHMARK(BM_DofAnalysis)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StructuralChangeNothingDue)->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DueChangeWithProfiles)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
