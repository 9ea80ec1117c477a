// Benchmarks of the object tree and the update engine: building a tree,
// full names, assignment, and an update pass after one change at two model
// sizes.  Figures only; nothing is asserted.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "model/krcontainer.h"
#include "model/krincrementalupdate.h"
#include "model/krstandalonecontroller.h"
#include "model/krparameter.h"
#include "model/krvariable.h"

namespace {

// Allocated bytes as glibc's mallinfo2 counts them. Callers subtract two readings, so whatever
// else is allocated or freed in between is counted as well.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Runs the queue whenever the model asks for its deferred updates.
class BenchController : public velt::StandaloneController {
 public:
  // The benchmarks also call this directly after an assignment, so the update pass runs inside the
  // timed region.
  int RunDeferredUpdates() override {
    RunQueue();
    return 0;
  }
};

// A sub-model of ten variables; the first one copies the parameter it reads.
class SubModel : public KR_Container {
 public:
  static constexpr int kVariables = 10;
  // Not owned. Model sets it in one sub-model; in the others it stays null and ExecuteAssignments
  // ends after the base class's work.
  KR_REALPARAMETER* source = nullptr;
  KR_REALVARIABLE variables[kVariables];

  SubModel() {
    for (int i = 0; i < kVariables; ++i) variables[i].AddProperty(this, kNames[i], "", KR_DirectionNone, false);
  }
  HRESULT ExecuteAssignments(int system, int level) override {
    KR_Container::ExecuteAssignments(system, level);
    if (source == nullptr) return 0;
    KR_Value value(source->v(), 0u);
    // The level sits in the word from bit 23 up: level 123 gives 123 << 23 = 0x3D800000.
    value.SetWord(static_cast<uint32_t>(level) << 23);
    variables[0].Assign(&value);
    return 0;
  }

 private:
  static constexpr const char* kNames[kVariables] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
};

// Members are destroyed in reverse order, so the sub-models go first, then the parameter and the
// top container they were added to, and the controller last.
struct Model {
  BenchController controller;
  KR_Container top;
  KR_REALPARAMETER parameter;
  std::vector<std::unique_ptr<SubModel>> subs;

  explicit Model(int variables) {
    top.SetName("TOP", false);
    parameter.AddProperty(&top, "P", "", KR_DirectionNone, false);
    // Integer division drops a remainder: 1000 and 1005 variables both give 100 sub-models.
    const int count = variables / SubModel::kVariables;
    subs.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      subs.push_back(std::make_unique<SubModel>());
      subs.back()->AddProperty(&top, ("S" + std::to_string(i)).c_str(), "", KR_DirectionNone, true);
    }
    // The reader is the middle sub-model, S50 of 100. The index exists only when count is at least
    // 1, so a Model needs ten variables or more.
    subs[static_cast<size_t>(count / 2)]->source = &parameter;
    // The controller is attached once the tree is complete and the reader is wired, and the first
    // UpdateProblem belongs to construction. Benchmarks that build the model before their loop
    // therefore do not time it.
    top.SetUpdateController(&controller, true);
    top.UpdateProblem();
  }
};

void BM_BuildTree(benchmark::State& state) {
  const int variables = static_cast<int>(state.range(0));
  double bytes = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    // The model is destroyed at the end of each turn, inside the timed loop, so the time covers
    // building and tearing down.
    auto model = std::make_unique<Model>(variables);
    bytes = static_cast<double>(HeapInUse() - before) + sizeof(Model);
    benchmark::DoNotOptimize(model.get());
  }
  // The byte figure is overwritten on each turn, so this reports the last model built.
  state.counters["bytes_per_variable"] = bytes / variables;
  state.counters["variables"] = variables;
}
BENCHMARK(BM_BuildTree)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FullName(benchmark::State& state) {
  Model model(1000);
  // 1000 variables make 100 sub-models, so index 7 exists. This is D of S7 under TOP.
  const KR_REALVARIABLE& variable = model.subs[7]->variables[3];
  char buffer[256];
  for (auto _ : state) benchmark::DoNotOptimize(variable.FullName(buffer, sizeof buffer));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullName);

// The host writes every variable at level 124 on each residual call.
void AssignBench(benchmark::State& state, bool change) {
  KR_REALVARIABLE variable;
  KR_Value value(1.5, 0u);
  value.SetWord(0x3E000000u);
  // Two assignments before the heap reading keep first-use allocations out of the counter and out
  // of the timed loop.
  variable.Assign(&value);
  variable.Assign(&value);
  const size_t before = HeapInUse();
  double x = 1.5;
  for (auto _ : state) {
    // The value last assigned is 1.5, so the first turn already changes it to 2.5, and the turns
    // alternate from there.
    if (change) x = x == 1.5 ? 2.5 : 1.5;
    value.ResetValue(x);
    benchmark::DoNotOptimize(variable.Assign(&value));
  }
  state.counters["bytes_allocated_after_first"] = static_cast<double>(HeapInUse() - before);
}
void BM_AssignUnchanged(benchmark::State& state) { AssignBench(state, false); }
void BM_AssignChanged(benchmark::State& state) { AssignBench(state, true); }
BENCHMARK(BM_AssignUnchanged);
BENCHMARK(BM_AssignChanged);

// One parameter changes; only the sub-model that reads it runs again.
double PassSeconds(Model& model, int iterations) {
  // x restarts at 0 on each call, yet the first assignment is still a change: it writes 1, while
  // an earlier call of 2000 iterations ended on 2000.
  double x = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    x += 1.0;
    KR_Value value(x, 0u);
    value.SetWord(123u << 23);
    model.parameter.Assign(&value);
    model.controller.RunDeferredUpdates();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / iterations;
}

void BM_UpdatePassAfterOneChange(benchmark::State& state) {
  Model model(static_cast<int>(state.range(0)));
  double x = 0.0;
  for (auto _ : state) {
    x += 1.0;
    KR_Value value(x, 0u);
    value.SetWord(123u << 23);
    model.parameter.Assign(&value);
    // The queue is run by hand after each assignment, so one turn is one change and one pass. The
    // model is built before the loop and stays out of the time.
    model.controller.RunDeferredUpdates();
  }
  state.counters["variables"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_UpdatePassAfterOneChange)->Arg(1000)->Arg(100000);

void BM_UpdatePassRatio(benchmark::State& state) {
  Model small(1000);
  Model large(100000);
  double ratio = 0;
  for (auto _ : state) {
    const double a = PassSeconds(small, 2000);
    const double b = PassSeconds(large, 2000);
    // A ratio near 1 means a pass costs the same in both models although one is a hundred times
    // larger. The counter keeps the last turn's ratio.
    ratio = b / a;
  }
  state.counters["ratio_1e5_over_1e3"] = ratio;
}
// The count is fixed because a single turn already runs 4000 passes.
BENCHMARK(BM_UpdatePassRatio)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
