// The equation system over generated chain models of 1e3, 1e4 and 1e5
// equations: residuals and the full analytic Jacobian through the trees
// against the same equations as plain C++, the compact map per non-zero,
// heap allocations per evaluation after the first, and memory per equation.
// Beside the vector path (unknowns given as x), the path a block uses: the
// chain as a model with one variable per unknown, set up as the block sets
// it up, read from its variables (with and without copying the host's
// values in first), in-process and as generated model libraries of seven
// components a unit loaded through the loader: chains ("Loaded") and
// cascades of equilibrium stages ("Cascade"), each against the plain C++ it
// exports, and an in-process cascade of two components a stage (about ten
// nodes an equation); set-up per non-zero and bytes per equation by part
// (nodes as the chunks the C library gives them).  Every
// figure has a "min" over repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/allocationcount.h"
#include "block/modellibrary.h"
#include "equations/expressiontape.h"
#include "equations/jacobianmap.h"
#include "equations/krequationsystem.h"
#include "equations/krmodelsystem.h"
#include "foundation/dllloader.h"
#include "model/krstandalonecontroller.h"
#include "models/generator/chainmodel.h"
#include "models/generator/chaintrees.h"

namespace {

// Units of a chain with three components: 10 equations a unit.
velt::chain::Layout LayoutFor(int64_t equations) {
  velt::chain::Layout l;
  l.components = 3;
  l.units = static_cast<int>(equations / l.PerUnit());
  return l;
}

// A cascade of two components a stage (7 equations, about 10.7 nodes an
// equation): the model of about ten nodes an equation that the memory goal
// names, in-process beside the chain.
velt::cascade::Layout SmallCascadeFor(int64_t equations) {
  velt::cascade::Layout l;
  l.components = 2;
  l.units = static_cast<int>((equations + l.PerUnit() - 1) / l.PerUnit());
  return l;
}

// Bytes the C library holds for the program.
double HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// The minimum over repetitions: the figure least disturbed by other load.
double MinOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

struct Fixture {
  explicit Fixture(int64_t equations) : layout(LayoutFor(equations)) {
    const double before = HeapInUse();
    velt::chain::BuildTrees(layout, trees);
    system.SetRows(trees.Rows());
    map.assign(trees.rawRows.size(), -1);
    positions = velt::BuildCompactMap(trees.rawRows.data(), trees.rawColumns.data(), map.size(), map.data());
    mapSerial = velt::NewCompactMapSerial();
    raw.assign(map.size(), 0.0);
    bytesPerEquation = (HeapInUse() - before) / layout.Equations();
    x.resize(static_cast<size_t>(layout.Unknowns()));
    velt::chain::StartingPoint(layout, x.data());
    r.resize(static_cast<size_t>(layout.Equations()));
    out.resize(static_cast<size_t>(positions));
  }
  velt::RawJacobian Raw() { return {raw.data(), map.data(), raw.size(), mapSerial}; }

  velt::chain::Layout layout;
  velt::chain::Trees trees;
  uint64_t mapSerial = 0;
  velt::TreeEquationSystem system;
  std::vector<int32_t> map;
  std::vector<double> raw;
  int32_t positions = 0;
  double bytesPerEquation = 0.0;
  std::vector<double> x;
  std::vector<double> r;
  std::vector<double> out;
};

void PerEquation(benchmark::State& state, int64_t equations) {
  state.counters["eqns"] = static_cast<double>(equations);
  state.counters["ns_per_eqn"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(equations),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// The plain C++ residuals of a layout (the chain's or the cascade's,
// found with the layout).
template <class Layout>
void TimePlainResiduals(benchmark::State& state, const Layout& l) {
  std::vector<double> x(static_cast<size_t>(l.Unknowns()));
  std::vector<double> r(static_cast<size_t>(l.Equations()));
  StartingPoint(l, x.data());
  for (auto _ : state) {
    Residuals(l, x.data(), r.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  PerEquation(state, l.Equations());
}

void BM_PlainResiduals(benchmark::State& state) { TimePlainResiduals(state, LayoutFor(state.range(0))); }

void BM_TreeResiduals(benchmark::State& state) {
  Fixture f(state.range(0));
  auto call = [&f] { return f.system.Evaluate(f.x.data(), f.r.data(), nullptr, 0, 1, 0); };
  state.counters["allocs_per_call"] = veltbench::AllocationsAfterFirst(call, 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
  PerEquation(state, f.layout.Equations());
  state.counters["bytes_per_eqn"] = f.bytesPerEquation;
}

// The compiled form of the rows alone, without the system's status checks.
void BM_TapeSetResiduals(benchmark::State& state) {
  Fixture f(state.range(0));
  ExpressionTapeSet tape(f.trees.Rows());
  for (auto _ : state) {
    tape.EvaluateReal(f.x.data(), f.r.data(), false);
    benchmark::DoNotOptimize(f.r.data());
    benchmark::ClobberMemory();
  }
  PerEquation(state, f.layout.Equations());
}

void BM_PlainJacobian(benchmark::State& state) {
  const velt::chain::Layout l = LayoutFor(state.range(0));
  std::vector<double> x(static_cast<size_t>(l.Unknowns()));
  std::vector<double> raw(static_cast<size_t>(l.RawEntries()));
  velt::chain::StartingPoint(l, x.data());
  for (auto _ : state) {
    velt::chain::Jacobian(l, x.data(), raw.data());
    benchmark::DoNotOptimize(raw.data());
    benchmark::ClobberMemory();
  }
  PerEquation(state, l.Equations());
}

// The full analytic Jacobian into compact positions (raw values and the
// scatter), at the point of the last residuals.
void BM_TreeJacobian(benchmark::State& state) {
  Fixture f(state.range(0));
  f.system.Evaluate(f.x.data(), f.r.data(), nullptr, 0, 1, 0);
  const int n = static_cast<int>(f.raw.size());
  auto call = [&f, n] { return f.system.JacEx(f.x.data(), f.out.data(), f.positions, n, 0, f.Raw()); };
  state.counters["allocs_per_call"] = veltbench::AllocationsAfterFirst(call, 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
  PerEquation(state, f.layout.Equations());
  state.counters["nnz"] = static_cast<double>(n);
}

// One row at a time over every row.
void BM_TreeJacobianByRow(benchmark::State& state) {
  Fixture f(state.range(0));
  f.system.Evaluate(f.x.data(), f.r.data(), nullptr, 0, 1, 0);
  const int n = static_cast<int>(f.raw.size());
  const int rows = f.layout.Equations();
  auto call = [&f, n, rows] {
    int answer = 0;
    for (int row = 1; row <= rows; ++row) answer |= f.system.JacEx(f.x.data(), f.out.data(), f.positions, n, row, f.Raw());
    return answer;
  };
  state.counters["allocs_per_call"] = veltbench::AllocationsAfterFirst(call, 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
  PerEquation(state, rows);
}

// One row's Jacobian right after its map was renumbered (as after JacMap):
// what a host asking for one row first pays.
void BM_TreeJacobianFirstRow(benchmark::State& state) {
  Fixture f(state.range(0));
  f.system.Evaluate(f.x.data(), f.r.data(), nullptr, 0, 1, 0);
  const int n = static_cast<int>(f.raw.size());
  for (auto _ : state) {
    f.mapSerial = velt::NewCompactMapSerial();
    benchmark::DoNotOptimize(f.system.JacEx(f.x.data(), f.out.data(), f.positions, n, 1, f.Raw()));
    benchmark::ClobberMemory();
  }
}

void BM_JacMap(benchmark::State& state) {
  velt::chain::Trees trees;
  velt::chain::BuildTrees(LayoutFor(state.range(0)), trees);
  std::vector<int32_t> map(trees.rawRows.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        velt::BuildCompactMap(trees.rawRows.data(), trees.rawColumns.data(), map.size(), map.data()));
    benchmark::ClobberMemory();
  }
  state.counters["nnz"] = static_cast<double>(map.size());
  state.counters["ns_per_nz"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(map.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}


// ---------------------------------------------------------------------------
// The path a block uses: the chain as a model with one variable per
// unknown, set up as the block sets it up (counts, pattern, map, row
// trees); each evaluation copies the host's values into the variables and
// reads the residuals with every unknown taken from its variable.

class BenchController final : public velt::StandaloneController {
 public:
  const char* Context() override { return "CHAIN"; }
};

template <class Layout>
struct HostFixture {
  using Model = velt::generated::EquationModel<Layout>;
  // The model and its variables; SetUp does what the block does once.
  explicit HostFixture(const Layout& shape, bool setUp = true)
      : HostFixture(shape, [](const Layout& l) { return velt::modellib::NewModel<Model>(l); }, setUp) {}
  explicit HostFixture(int64_t equations, bool setUp = true) : HostFixture(LayoutFor(equations), setUp) {}
  template <class Factory>
  HostFixture(const Layout& shape, Factory&& factory, bool setUp) : layout(shape) {
    previous = KR_IncrementalUpdate::m_pCurrentContext;
    KR_IncrementalUpdate::m_pCurrentContext = &controller;
    before = HeapInUse();
    model = factory(layout);
    variableBytes = HeapInUse() - before;
    x.resize(static_cast<size_t>(layout.Unknowns()));
    StartingPoint(layout, x.data());
    if (!setUp) return;
    SetUp();
    CountNodes();
  }
  // Counts, pattern and compact map (which build the trees), the row list,
  // the compiled set and the first evaluation.
  void SetUp() {
    const double start = HeapInUse();
    model->SetUpEquations();
    velt::eqsys::CountEqnsAndNZs(*model, rows, nonZeros);
    equationTypes.assign(static_cast<size_t>(rows), nullptr);
    velt::eqsys::JacMap(*model, equationTypes.data(), nonZeros);
    positions = velt::eqsys::JacMapCompact(*model, nonZeros);
    const double mapped = HeapInUse();
    NumberUnknowns();
    model->BuildLists(rows);
    system.SetRows(model->RowTrees());
    r.resize(static_cast<size_t>(rows));
    out.resize(static_cast<size_t>(positions));
    system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0);
    const double done = HeapInUse();
    treeBytes = mapped - start;
    setBytes = done - mapped;
    totalBytes = done - before;
  }
  // For the bytes by part; not part of the set-up.
  void CountNodes() {
    nodes = 0;
    nodeBytes = 0.0;
    for (const ExpressTree* t : model->RowTrees()) CountTreeNodes(t->Root());
  }
  // The unknowns numbered in this context in their order, as the block
  // numbers its variables for the host, so that x[i] is unknown i.
  void NumberUnknowns() {
    std::vector<KR_Variable*> vars(static_cast<size_t>(layout.Unknowns()), nullptr);
    int nParams = 0;
    int nVars = 0;
    for (int i = 0; i < layout.Unknowns(); ++i)
      model->Unknown(i)->GetParamsAndActiveVars(&controller, nullptr, nParams, vars.data(), nVars);
  }
  // Whether the residuals from x read x (and not the variables).
  bool ReadsX() {
    std::vector<double> moved(x);
    for (double& v : moved) v *= 1.5;
    std::vector<double> fromX(r.size());
    system.Evaluate(moved.data(), fromX.data(), nullptr, 0, 1, 0);
    system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0);
    return fromX != r;
  }
  // Counts the nodes of a tree and the heap bytes they take: each the
  // C library's chunk (its usable size and the chunk's size word).
  void CountTreeNodes(const ExpressionNode* root) {
    std::vector<const ExpressionNode*> stack{root};
    while (!stack.empty()) {
      const ExpressionNode* node = stack.back();
      stack.pop_back();
      if (node == nullptr) continue;
      ++nodes;
      nodeBytes += static_cast<double>(malloc_usable_size(const_cast<ExpressionNode*>(node)) + sizeof(size_t));
      stack.push_back(node->Left());
      stack.push_back(node->Right());
    }
  }
  // Bytes per equation by part.
  void Report(benchmark::State& state) const {
    const double e = layout.Equations();
    state.counters["bytes_per_eqn"] = totalBytes / e;
    state.counters["variables_B"] = variableBytes / e;
    state.counters["nodes_B"] = nodeBytes / e;
    state.counters["trees_B"] = (treeBytes - nodeBytes) / e;  // pattern, terms, trees, lists
    state.counters["set_B"] = setBytes / e;                   // compiled set and row lists
    state.counters["nodes_per_eqn"] = static_cast<double>(nodes) / e;
  }
  ~HostFixture() {
    system.Clear();
    for (KR_EquationType* eq : equationTypes)
      if (eq != nullptr) eq->Release();
    model->Release();
    KR_IncrementalUpdate::m_pCurrentContext = previous;
  }
  HostFixture(const HostFixture&) = delete;
  HostFixture& operator=(const HostFixture&) = delete;

  // The host's values into the model's variables.
  void CopyIn() {
    for (int i = 0; i < layout.Unknowns(); ++i) model->Unknown(i)->SetCurrentValue(x[static_cast<size_t>(i)]);
  }
  velt::RawJacobian Raw() {
    KR_ModelType::JacobianArrays& arrays = model->JacobianArraysOf(0);
    return {arrays.rawValues.data(), arrays.compactMap.data(), arrays.rawValues.size(), arrays.mapSerial};
  }

  Layout layout;
  BenchController controller;
  KR_IncrementalUpdate* previous = nullptr;
  Model* model = nullptr;
  int rows = 0;
  int nonZeros = 0;
  int positions = 0;
  std::vector<KR_EquationType*> equationTypes;
  velt::TreeEquationSystem system;
  std::vector<double> x;
  std::vector<double> r;
  std::vector<double> out;
  double before = 0.0;
  double variableBytes = 0.0;
  double treeBytes = 0.0;
  double setBytes = 0.0;
  double totalBytes = 0.0;
  int64_t nodes = 0;
  double nodeBytes = 0.0;
};

// The residuals of a set-up model: kCopyIn copies the host's values into
// the variables first and reads them from there, kFromVariables reads them
// from the variables (already in), kFromX gives them as x.
enum Path { kCopyIn, kFromVariables, kFromX };

template <class Layout>
void TimeResiduals(benchmark::State& state, HostFixture<Layout>& f, Path path) {
  f.CopyIn();
  if (path == kFromX && !f.ReadsX()) return state.SkipWithError("the unknowns are not numbered: x is not read");
  auto call = [&f, path] {
    if (path == kCopyIn) f.CopyIn();
    return f.system.Evaluate(path == kFromX ? f.x.data() : nullptr, f.r.data(), nullptr, 0, 1, 0);
  };
  state.counters["allocs_per_call"] = veltbench::AllocationsAfterFirst(call, 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
  PerEquation(state, f.layout.Equations());
  f.Report(state);
}

// The full analytic Jacobian into compact positions after the host path's
// residuals.
template <class Layout>
void TimeJacobian(benchmark::State& state, HostFixture<Layout>& f) {
  f.CopyIn();
  f.system.Evaluate(nullptr, f.r.data(), nullptr, 0, 1, 0);
  auto call = [&f] { return f.system.JacEx(nullptr, f.out.data(), f.positions, f.nonZeros, 0, f.Raw()); };
  state.counters["allocs_per_call"] = veltbench::AllocationsAfterFirst(call, 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(call());
    benchmark::ClobberMemory();
  }
  PerEquation(state, f.layout.Equations());
}

template <Path kPath>
void BM_HostResiduals(benchmark::State& state) {
  HostFixture<velt::chain::Layout> f(state.range(0));
  TimeResiduals(state, f, kPath);
}

// The cascade of about ten nodes an equation, in-process.
template <Path kPath>
void BM_SmallCascadeResiduals(benchmark::State& state) {
  HostFixture<velt::cascade::Layout> f(SmallCascadeFor(state.range(0)));
  TimeResiduals(state, f, kPath);
}

void BM_SmallCascadePlainResiduals(benchmark::State& state) {
  TimePlainResiduals(state, SmallCascadeFor(state.range(0)));
}

void BM_HostJacobian(benchmark::State& state) {
  HostFixture<velt::chain::Layout> f(state.range(0));
  TimeJacobian(state, f);
}

// Set-up as the block pays it once: the model's pattern and compact map
// and the first evaluation's compilation, per non-zero.
void BM_HostSetUp(benchmark::State& state) {
  int64_t nonZeros = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      HostFixture<velt::chain::Layout> f(state.range(0), false);
      state.ResumeTiming();
      f.SetUp();
      state.PauseTiming();
      nonZeros = f.nonZeros;
    }
    state.ResumeTiming();
  }
  state.counters["nnz"] = static_cast<double>(nonZeros);
  state.counters["ns_per_nz"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(nonZeros),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}


// ---------------------------------------------------------------------------
// A generated model library of seven components a unit, loaded through
// the loader as a block loads it, against the plain C++ it exports.

std::string ModelLibraryPath(const std::string& file) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  dir = dir.substr(0, dir.find_last_of('/'));
  return dir + "/../models/" + file;
}

// The generated library of a layout: its file name and the prefix of its
// exported plain functions.
template <class Layout>
struct LibraryNames;
template <>
struct LibraryNames<velt::chain::Layout> {
  static constexpr const char* kFile = "chain7c";
  static constexpr const char* kPrefix = "Chain";
};
template <>
struct LibraryNames<velt::cascade::Layout> {
  static constexpr const char* kFile = "cascade7c";
  static constexpr const char* kPrefix = "Cascade";
};

template <class Layout>
class LoadedLibrary {
 public:
  using Model = velt::generated::EquationModel<Layout>;
  explicit LoadedLibrary(int64_t equations) {
    layout.components = 7;
    layout.units = static_cast<int>((equations + layout.PerUnit() - 1) / layout.PerUnit());
    const std::string file = LibraryNames<Layout>::kFile + std::to_string(layout.units) + ".so";
    m_library = LoadDynamicLibrary(ModelLibraryPath(file).c_str(), nullptr);
    if (m_library == nullptr) return;
    m_factory = FindFunctionInDLL("Factory", m_library, nullptr);
    const std::string residuals = std::string(LibraryNames<Layout>::kPrefix) + "Residuals";
    m_residuals = FindFunctionInDLL(residuals.c_str(), m_library, nullptr);
  }
  ~LoadedLibrary() {
    if (m_factory != nullptr) ReleaseFunction(m_factory);
    if (m_residuals != nullptr) ReleaseFunction(m_residuals);
    if (m_library != nullptr) UnloadDynamicLibrary(m_library);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool Loaded() const { return m_factory != nullptr && m_residuals != nullptr; }
  Model* NewModel() const {
    auto factory = reinterpret_cast<velt::modellib::ModelFactoryFunction>(GetFunctionAddress(m_factory));
    return static_cast<Model*>(factory());
  }
  void Residuals(const double* x, double* r) const {
    reinterpret_cast<void (*)(const double*, double*)>(GetFunctionAddress(m_residuals))(x, r);
  }

  Layout layout;

 private:
  XosDynamicLibrary* m_library = nullptr;
  DLLFunction* m_factory = nullptr;
  DLLFunction* m_residuals = nullptr;
};

template <class Layout>
void BM_LoadedPlainResiduals(benchmark::State& state) {
  const LoadedLibrary<Layout> library(state.range(0));
  if (!library.Loaded()) return state.SkipWithError("model library not built");
  std::vector<double> x(static_cast<size_t>(library.layout.Unknowns()));
  std::vector<double> r(static_cast<size_t>(library.layout.Equations()));
  StartingPoint(library.layout, x.data());
  for (auto _ : state) {
    library.Residuals(x.data(), r.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  PerEquation(state, library.layout.Equations());
}

template <class Layout, Path kPath>
void BM_LoadedResiduals(benchmark::State& state) {
  const LoadedLibrary<Layout> library(state.range(0));
  if (!library.Loaded()) return state.SkipWithError("model library not built");
  HostFixture<Layout> f(library.layout, [&library](const Layout&) { return library.NewModel(); }, true);
  TimeResiduals(state, f, kPath);
}

template <class Layout>
void BM_LoadedHostJacobian(benchmark::State& state) {
  const LoadedLibrary<Layout> library(state.range(0));
  if (!library.Loaded()) return state.SkipWithError("model library not built");
  HostFixture<Layout> f(library.layout, [&library](const Layout&) { return library.NewModel(); }, true);
  TimeJacobian(state, f);
}

}  // namespace

BENCHMARK(BM_PlainResiduals)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_TreeResiduals)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_TapeSetResiduals)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_PlainJacobian)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_TreeJacobian)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_TreeJacobianByRow)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_TreeJacobianFirstRow)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_JacMap)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK_TEMPLATE(BM_HostResiduals, kCopyIn)->Name("BM_HostResiduals")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK_TEMPLATE(BM_HostResiduals, kFromVariables)->Name("BM_HostResidualsOnly")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_SmallCascadePlainResiduals)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK_TEMPLATE(BM_SmallCascadeResiduals, kFromVariables)->Name("BM_SmallCascadeHostResidualsOnly")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_HostJacobian)->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_HostSetUp)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
#define VELT_LOADED_BENCHMARKS(Layout, kLabel)                                                                   \
  BENCHMARK_TEMPLATE(BM_LoadedPlainResiduals, Layout)                                                           \
      ->Name("BM_" kLabel "PlainResiduals")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf); \
  BENCHMARK_TEMPLATE(BM_LoadedResiduals, Layout, kCopyIn)                                                       \
      ->Name("BM_" kLabel "HostResiduals")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf);  \
  BENCHMARK_TEMPLATE(BM_LoadedResiduals, Layout, kFromVariables)                                                \
      ->Name("BM_" kLabel "HostResidualsOnly")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf); \
  BENCHMARK_TEMPLATE(BM_LoadedResiduals, Layout, kFromX)                                                        \
      ->Name("BM_" kLabel "VectorResiduals")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf); \
  BENCHMARK_TEMPLATE(BM_LoadedHostJacobian, Layout)                                                             \
      ->Name("BM_" kLabel "HostJacobian")->Arg(1000)->Arg(10000)->Arg(100000)->ComputeStatistics("min", MinOf)
VELT_LOADED_BENCHMARKS(velt::chain::Layout, "Loaded");
VELT_LOADED_BENCHMARKS(velt::cascade::Layout, "Cascade");
