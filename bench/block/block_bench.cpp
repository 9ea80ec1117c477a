// The block adapter over generated chain models of 1e3, 1e4 and 1e5
// equations, driven through the test host's driver: one Newton iteration's
// residual and Jacobian fill through the block against the model's equation
// system alone (the adapter's overhead), host value copying with 0, 1 and
// 100 % of the values changed, the initialise hook per variable, and heap
// allocations per steady-state evaluation.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/allocationcount.h"
#include "block/orxveltexp.h"
#include "equations/krmodelextensions.h"
#include "equations/krmodeltype.h"
#include "framework/utils/rtovalue.h"
#include "host/hostdriver.h"

namespace {

// The chain library of that many equations (10 a unit).
std::string ChainSpecification(int64_t equations) {
  return "model=" + std::string(VELT_BENCH_MODELS_DIR) + "/benchchain" + std::to_string(equations / 10) + ".so";
}

struct BlockDestroy {
  void operator()(ORXVELTExp* block) const { block->Destroy(); }
};

// A chain block placed in a host at the starts 1, in a solve.
struct Fixture {
  explicit Fixture(int64_t equations) : block(new ORXVELTExp("B1", false, nullptr)) {
    value_t specification;
    value_set_string(&specification, ChainSpecification(equations).c_str());
    ok = block->LoadModel(&specification, "B1") == nullptr && host.Place(block.get(), 1, 1, 1) == 0 &&
         host.PreSolve(block.get()) == 0;
  }
  ~Fixture() {
    orx_status_t status = 0;
    if (ok) block->post_solve(status);
    host.Detach(block.get());
  }
  double* Values() { return rtovarlst_vec_value(host.var_list()); }

  velthost::HostDriver host;
  std::unique_ptr<ORXVELTExp, BlockDestroy> block;
  bool ok = false;
};

void PerEquation(benchmark::State& state, int64_t equations) {
  state.counters["eqns"] = static_cast<double>(equations);
  state.counters["ns_per_eqn"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(equations),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Residuals and the analytic Jacobian of one Newton iteration, as the host
// asks for them.
void BM_BlockNewtonFill(benchmark::State& state) {
  Fixture f(state.range(0));
  if (!f.ok) return state.SkipWithError("the chain block could not be placed");
  auto call = [&f] {
    orx_status_t status = 0;
    f.block->residual(status);
    f.block->jac(status);
    return status;
  };
  state.counters["allocs_per_eval"] = veltbench::AllocationsAfterFirst(call, 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
  PerEquation(state, f.block->Equations());
}

// The same residuals and Jacobian from the model's equation system, with no
// block around it.
void BM_SystemNewtonFill(benchmark::State& state) {
  Fixture f(state.range(0));
  if (!f.ok) return state.SkipWithError("the chain block could not be placed");
  KR_ModelExtensions* system = f.block->ModelExtensions();
  std::vector<double> r(static_cast<size_t>(f.block->Equations()));
  std::vector<double> jacobian(static_cast<size_t>(f.block->NonZeros()));
  const int nnz = f.block->NonZeros();
  int raw = 0, equations = 0;
  f.block->Model()->CountEqnsAndNZs(equations, raw);
  KR_IncrementalUpdate::m_pCurrentContext = f.block.get();
  auto call = [&] {
    system->Evaluate(r.data(), nullptr, 1, 0);
    return system->JacEx(jacobian.data(), nnz, raw, 0);
  };
  state.counters["allocs_per_eval"] = veltbench::AllocationsAfterFirst(call, 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
  KR_IncrementalUpdate::m_pCurrentContext = nullptr;
  PerEquation(state, f.block->Equations());
}

// Copying the host's values into the model with a share of them changed
// (range 1: per mille of the variables changed each call).
void BM_CopyHostValues(benchmark::State& state) {
  Fixture f(state.range(0));
  if (!f.ok) return state.SkipWithError("the chain block could not be placed");
  const int n = f.block->ActiveVariables();
  const int64_t perMille = state.range(1);
  const int stride = perMille == 0 ? 0 : static_cast<int>(1000 / perMille);
  double* values = f.Values();
  double sign = 1.0;
  auto call = [&] {
    if (stride > 0) {
      for (int i = 0; i < n; i += stride) values[i] += sign * 1e-9 * (1.0 + values[i]);
      sign = -sign;
    }
    f.block->CopyHostValuesToModel(values);
  };
  state.counters["allocs_per_call"] = veltbench::AllocationsAfterFirst(call, 10);
  for (auto _ : state) {
    call();
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_var"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                    benchmark::Counter::kIs1000);
}

// The initialise hook (variable and equation records and the pattern), per
// variable: the block leaves the matrix and is placed again.
void BM_UserIni(benchmark::State& state) {
  Fixture f(state.range(0));
  if (!f.ok) return state.SkipWithError("the chain block could not be placed");
  orx_status_t status = 0;
  f.block->post_solve(status);
  const int n = f.block->ActiveVariables();
  for (auto _ : state) {
    state.PauseTiming();
    f.block->de_ini(status);
    state.ResumeTiming();
    f.block->ini(1, 1, 1, status);
    benchmark::DoNotOptimize(status);
  }
  f.block->pre_solve(status);
  state.counters["ns_per_var"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                    benchmark::Counter::kIs1000);
}

}  // namespace

BENCHMARK(BM_BlockNewtonFill)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemNewtonFill)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyHostValues)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 10, 1000}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UserIni)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
