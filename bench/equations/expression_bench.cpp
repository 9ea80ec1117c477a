// Residual evaluation and reverse-mode derivatives over a generated set of
// expression trees, and a procedure call of 50 inputs and 10 outputs.
//
// Reported: ns per node (counter ns_per_node, shown with an SI prefix, so
// "5n" reads 5 ns), heap allocations per pass after the first (must be 0),
// bytes per node of the built trees, for the compiled form of each tree, for
// all trees through one tape set and for the node walk, and the same
// residuals as plain code for comparison.  The ratio
// derivatives / evaluation is the ratio of the two ns_per_node figures.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "equations/expressionbuilder.h"
#include "equations/expressiontape.h"
#include "equations/expresstree.h"

// Every heap allocation of the process is counted: the program's own
// malloc family forwards to the C library's.
extern "C" {
// The replacements below must call these C library entry points rather than malloc and free by
// name, since a call by name would come back into the replacement and recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
// Both counters are constant-initialised atomics, so they already work for allocations made by
// static constructors before main.
std::atomic<long> g_allocations{0};
std::atomic<long> g_bytes{0};
}  // namespace

// g_bytes: bytes in use (as the C library counts them, headers excluded).
namespace {
// Every call counts as one allocation, even when it returns null. Bytes are taken from the usable
// size of the block rather than the requested size, so that Uncount can later subtract the same
// amount from the pointer alone. Relaxed order is enough because only the totals are read.
void* Counted(void* p) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (p != nullptr) g_bytes.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
// Has to run while the block is still allocated, because malloc_usable_size reads the size of a
// live block. Null is skipped, so free(nullptr) leaves the total unchanged.
void Uncount(void* p) {
  if (p != nullptr) g_bytes.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) { return Counted(__libc_malloc(n)); }
extern "C" void* calloc(size_t n, size_t size) { return Counted(__libc_calloc(n, size)); }
// The old size is taken off before the call, since p may no longer be a valid block afterwards.
// One realloc counts as one allocation, whether or not the block moves.
extern "C" void* realloc(void* p, size_t n) {
  Uncount(p);
  return Counted(__libc_realloc(p, n));
}
extern "C" void free(void* p) {
  Uncount(p);
  __libc_free(p);
}

namespace {

// A free variable with a fixed value. Numbers start at 1 while the value arrays start at 0: the
// term with number n has its value at x[n - 1].
class BenchTerm : public ExpressionTerm {
 public:
  BenchTerm(double v, int number) : m_value(v), m_number(number) {}
  // Returns a reference to the member, so the result is valid only as long as the term lives.
  const TQValue& CurrentValue() const override { return m_value; }
  double CurrentReal() const override { return m_value.Real(); }
  bool IsVariable() const override { return true; }
  bool IsSolverVariable() const override { return true; }
  bool IsActive() const override { return true; }
  int ActiveVarNumber() const override { return m_number; }
  int CurrSpec() const override { return TQValue::kSpecFree; }
  void AppendFullName(std::string& out) const override { out += "v"; }

 private:
  TQValue m_value;
  int m_number;
};

// Equations of about 10 nodes, shaped like process-model residuals:
// sums of products, quotients and smooth functions of a few variables.
struct TreeSet {
  static constexpr int kVariables = 20000;
  // The trees are handed raw pointers into this vector. It is declared before them so that it is
  // destroyed after them.
  std::vector<std::unique_ptr<BenchTerm>> terms;
  std::vector<std::unique_ptr<ExpressTree>> trees;
  // Holds the same values as the terms, at the same index. The evaluation calls read this array.
  std::vector<double> x;
  // The unknowns of each tree's terms in order, for the same residuals
  // written as plain code.
  std::vector<std::array<int, 5>> operands;
  // Nodes summed over all trees, the divisor of the per-node figures. One cycle of the four shapes
  // has 9 + 9 + 10 + 9 = 37 nodes, so 2000 trees have 18500.
  long nodes = 0;
  // Term occurrences over all trees, which is the length the gradient array needs.
  long slots = 0;
  double bytesPerNode = 0;

  // The fixed seed repeats the same set on every run. Values between 0.5 and 2.0 keep the divisors
  // away from zero and the arguments of the logarithm and square root positive.
  explicit TreeSet(int count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(0.5, 2.0);
    for (int i = 0; i < kVariables; ++i) {
      terms.push_back(std::make_unique<BenchTerm>(value(rng), i + 1));
      x.push_back(terms.back()->CurrentReal());
    }
    // Read after the terms and x are built, so their memory stays out of the bytes per node.
    const long before = g_bytes.load();
    // Runs on across trees and is not reset. The first tree takes slots 0 to 3, the second 4 to 7,
    // the third 8 to 11 and the fourth 12 to 16, so 2000 trees use 8500.
    int slot = 0;
    // Only usedCount is reset per tree. Shapes with four terms leave an old value in the fifth
    // entry, which the plain code reads only for the five-term shape.
    std::array<int, 5> used{};
    int usedCount = 0;
    // The same variable may be drawn more than once, even within a tree, but each occurrence gets
    // its own slot.
    auto term = [&](ExpressTree& t) {
      const int v = static_cast<int>(rng() % kVariables);
      t.AddTermNode(terms[static_cast<size_t>(v)].get(), slot++);
      used[static_cast<size_t>(usedCount++)] = v;
      ++nodes;
    };
    auto constant = [&](ExpressTree& t, double v) {
      t.AddConstant(TQValue(v));
      ++nodes;
    };
    auto op = [&](ExpressTree& t, EOp o) {
      t.AddOp(o);
      ++nodes;
    };
    for (int k = 0; k < count; ++k) {
      auto t = std::make_unique<ExpressTree>("eq", static_cast<uint32_t>(k));
      usedCount = 0;
      // Nodes are added in prefix order, each operator before its operands. The first shape reads
      // as sub(add(mul(a, b), div(c, d)), 1.5). The shape chosen for each k must stay in step with
      // the switch in BM_EvaluateReal_PlainCode.
      switch (k % 4) {
        case 0:  // a*b + c/d - 1.5
          op(*t, opSub); op(*t, opAdd); op(*t, opMul); term(*t); term(*t);
          op(*t, opDiv); term(*t); term(*t); constant(*t, 1.5);
          break;
        case 1:  // exp(a) * b - sqrt(c + d)
          op(*t, opSub); op(*t, opMul); op(*t, opExp); term(*t); term(*t);
          op(*t, opSqrt); op(*t, opAdd); term(*t); term(*t);
          break;
        case 2:  // a - b * pow(c, 2.0) + log(d)
          op(*t, opAdd); op(*t, opSub); term(*t); op(*t, opMul); term(*t);
          op(*t, opPow); term(*t); constant(*t, 2.0); op(*t, opLoge); term(*t);
          break;
        default:  // sigma(a, b, c) - d * e
          // The sum takes a variable number of operands, so opNOP closes its list. Without it the
          // product that follows would be read as a fourth summand. It is counted as a node too.
          op(*t, opSub); op(*t, opSigma); term(*t); term(*t); term(*t); op(*t, opNOP);
          op(*t, opMul); term(*t); term(*t);
          break;
      }
      trees.push_back(std::move(t));
      // Pushed together with the tree, so operands[k] describes trees[k].
      operands.push_back(used);
    }
    // As in a model: every equation is built first, then each is prepared on
    // its first use.
    for (auto& t : trees) t->Prepare();
    slots = slot;
    // Taken after Prepare, so what preparation allocates and keeps is included, as are the vectors
    // that hold the trees and operands.
    bytesPerNode = static_cast<double>(g_bytes.load() - before) / static_cast<double>(nodes);
  }
};

// The set of the given number of trees, built once.
TreeSet& Trees(int count) {
  // The sets are kept behind pointers so that a returned reference stays valid when a later call
  // makes the vector grow. SetOf also relies on these stable addresses.
  static std::vector<std::unique_ptr<TreeSet>> sets;
  for (auto& s : sets)
    if (static_cast<int>(s->trees.size()) == count) return *s;
  sets.push_back(std::make_unique<TreeSet>(count));
  return *sets.back();
}

// The sets are shared between benchmarks, so this setting outlasts the one that made it. The
// callers therefore turn the compiled form back on at their end.
void UseCompiled(TreeSet& set, bool on) {
  for (auto& t : set.trees) t->UseCompiledForm(on);
}

void Evaluate(benchmark::State& state, bool compiled) {
  TreeSet& set = Trees(static_cast<int>(state.range(0)));
  UseCompiled(set, compiled);
  // An untimed pass, so that allocations made on first use do not enter the count.
  for (auto& t : set.trees) t->EvaluateReal(set.x.data(), false);
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    double sum = 0;
    const size_t count = set.trees.size();
    for (size_t k = 0; k < count; ++k) {
      // Two stages ahead: the tree object, then its compiled form.
      if (k + 8 < count) __builtin_prefetch(set.trees[k + 8].get());
      // At k = 0 this asks for the form of tree 4 while the line above asks for the object of tree
      // 8, whose form follows at k = 4. The bounds checks stop both near the end of the set.
      if (k + 4 < count) set.trees[k + 4]->Prefetch();
      sum += set.trees[k]->EvaluateReal(set.x.data(), false);
    }
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(sum);
  }
  // The rate flag multiplies the nodes by the iterations and divides by the time, and the invert
  // flag turns that into seconds per node. A pass of 92.5 microseconds over 18500 nodes gives
  // 5e-9, shown as 5n.
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(set.nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
  state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  state.counters["bytes_per_node"] = set.bytesPerNode;
  UseCompiled(set, true);
}

void Derivatives(benchmark::State& state, bool compiled) {
  TreeSet& set = Trees(static_cast<int>(state.range(0)));
  UseCompiled(set, compiled);
  // One array serves all trees, since slots are numbered across the whole set and no two term
  // occurrences share one.
  std::vector<double> grad(static_cast<size_t>(set.slots), 0.0);
  // Evaluation and a first derivative pass both run before the timing starts, so the loop measures
  // derivatives alone at an unchanged x.
  for (auto& t : set.trees) t->EvaluateReal(set.x.data(), false);
  for (auto& t : set.trees) t->Derivatives2(set.x.data(), grad.data(), true, nullptr, nullptr, false);
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    const size_t count = set.trees.size();
    for (size_t k = 0; k < count; ++k) {
      if (k + 8 < count) __builtin_prefetch(set.trees[k + 8].get());
      if (k + 4 < count) set.trees[k + 4]->Prefetch();
      set.trees[k]->Derivatives2(set.x.data(), grad.data(), true, nullptr, nullptr, false);
    }
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(grad.data());
  }
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(set.nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
  state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  UseCompiled(set, true);
}

// The same residuals as plain compiled code: the yardstick of the figures.
void BM_EvaluateReal_PlainCode(benchmark::State& state) {
  // No nodes are walked here, but the time is still divided by the node count of the trees so that
  // the figures can be compared directly.
  TreeSet& set = Trees(static_cast<int>(state.range(0)));
  const double* x = set.x.data();
  std::vector<double> r(set.operands.size());
  for (auto _ : state) {
    const size_t count = set.operands.size();
    for (size_t k = 0; k < count; ++k) {
      const auto& v = set.operands[k];
      switch (k % 4) {
        case 0: r[k] = x[v[0]] * x[v[1]] + x[v[2]] / x[v[3]] - 1.5; break;
        case 1: r[k] = std::exp(x[v[0]]) * x[v[1]] - std::sqrt(x[v[2]] + x[v[3]]); break;
        case 2: r[k] = x[v[0]] - x[v[1]] * std::pow(x[v[2]], 2.0) + std::log(x[v[3]]); break;
        default: r[k] = (x[v[0]] + x[v[1]] + x[v[2]]) - x[v[3]] * x[v[4]]; break;
      }
    }
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(set.nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateReal_PlainCode)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);

// All residuals through one set of arrays, and the Jacobian row by row
// from it: the form the equation system uses.
ExpressionTapeSet& SetOf(TreeSet& set) {
  // Keyed by the address of the tree set, so each set gets its tapes built once, outside the timed
  // loops.
  static std::vector<std::pair<TreeSet*, std::unique_ptr<ExpressionTapeSet>>> sets;
  for (auto& [trees, tapes] : sets)
    if (trees == &set) return *tapes;
  // Rows follow the order of the trees, so entry k of a result array belongs to trees[k]. The
  // pointers are borrowed; the tree set keeps ownership.
  std::vector<ExpressTree*> rows;
  for (auto& t : set.trees) rows.push_back(t.get());
  sets.emplace_back(&set, std::make_unique<ExpressionTapeSet>(std::move(rows)));
  return *sets.back().second;
}

void BM_EvaluateReal_TapeSet(benchmark::State& state) {
  TreeSet& set = Trees(static_cast<int>(state.range(0)));
  ExpressionTapeSet& tapes = SetOf(set);
  std::vector<double> r(set.trees.size());
  tapes.EvaluateReal(set.x.data(), r.data(), false);
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    tapes.EvaluateReal(set.x.data(), r.data(), false);
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(set.nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
  state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EvaluateReal_TapeSet)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Derivatives2_TapeSet(benchmark::State& state) {
  TreeSet& set = Trees(static_cast<int>(state.range(0)));
  ExpressionTapeSet& tapes = SetOf(set);
  std::vector<double> r(set.trees.size());
  std::vector<double> grad(static_cast<size_t>(set.slots), 0.0);
  // Run once outside the loop, so that the time reported is for the derivatives only.
  tapes.EvaluateReal(set.x.data(), r.data(), false);
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    tapes.Derivatives2(set.x.data(), grad.data(), nullptr, nullptr, false);
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(grad.data());
  }
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(set.nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
  state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Derivatives2_TapeSet)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);

// BENCHMARK registers a function under its own name, so each setting of the flag needs a wrapper
// of its own.
void BM_EvaluateReal_Compiled(benchmark::State& state) { Evaluate(state, true); }
void BM_EvaluateReal_NodeWalk(benchmark::State& state) { Evaluate(state, false); }
void BM_Derivatives2_Compiled(benchmark::State& state) { Derivatives(state, true); }
void BM_Derivatives2_NodeWalk(benchmark::State& state) { Derivatives(state, false); }
// 2000 trees stay in the caches; 100000 (the model size of interest) do not.
BENCHMARK(BM_EvaluateReal_Compiled)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Derivatives2_Compiled)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateReal_NodeWalk)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Derivatives2_NodeWalk)->Arg(2000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- a procedure of 50 inputs and 10 outputs -------------------------------

class WideProcedure : public ExpressionProcedure {
 public:
  // Keeps a reference to the caller's vector rather than a copy, so the vector must outlive the
  // procedure.
  explicit WideProcedure(const std::vector<std::unique_ptr<BenchTerm>>& inputs) : m_inputs(inputs) {}
  uint32_t AddRef() override { return ++m_refs; }
  // Only lowers the count and deletes nothing, which lets the object live on the stack of the
  // benchmark.
  uint32_t Release() override { return --m_refs; }
  int OutputCount() const override { return 10; }
  int InputCount() const override { return 50; }
  const char* Name() const override { return "WIDE"; }
  // Output k is (k + 1) times the sum of the inputs, read from the terms themselves. With the
  // inputs 1 to 50 the sum is 1275, so the outputs run from 1275 to 12750.
  int CallEvaluate(double* outputs, int*) override {
    for (int k = 0; k < 10; ++k) {
      double s = 0;
      for (int i = 0; i < 50; ++i) s += (k + 1) * m_inputs[static_cast<size_t>(i)]->CurrentReal();
      outputs[k] = s;
    }
    return 0;
  }
  // The matrix is stored by rows, one per output with 50 columns. Output 2 and input 7 land in
  // m[107], which gets 3, the factor CallEvaluate applies to that input.
  int CallDerivatives(double* m, int*) override {
    for (int k = 0; k < 10; ++k)
      for (int i = 0; i < 50; ++i) m[k * 50 + i] = k + 1;
    return 0;
  }

 private:
  const std::vector<std::unique_ptr<BenchTerm>>& m_inputs;
  uint32_t m_refs = 0;
};

class WideHost : public ExpressionBuilderHost {
 public:
  uint32_t EquationBase() const override { return 0; }
  uint32_t NonZeroBase() const override { return 0; }
  int EquationCount() const override { return 10; }
  const char* EquationName(int) const override { return "OUT"; }
  // The cursors come by reference and each move on by one entry, so successive calls fill the
  // caller's arrays in sequence. The column is always 0, as this benchmark does not use the
  // pattern.
  bool AddNonZero(ExpressionTerm&, int64_t*& r, int64_t*& c, int64_t row) override {
    *r++ = row;
    *c++ = 0;
    return true;
  }
  bool AddPlaceholderNonZero(int64_t*& r, int64_t*& c, int64_t row) override {
    *r++ = row;
    *c++ = 0;
    return true;
  }
};

void BM_Procedure50In10Out(benchmark::State& state) {
  std::vector<std::unique_ptr<BenchTerm>> inputs;
  std::vector<double> x;
  for (int i = 0; i < 50; ++i) {
    inputs.push_back(std::make_unique<BenchTerm>(1.0 + i, i + 1));
    x.push_back(1.0 + i);
  }
  WideProcedure procedure(inputs);
  WideHost host;
  // Ten equations with 50 inputs each make 500 input terms; 600 entries leave some room beyond
  // that.
  std::vector<int64_t> rows(600);
  std::vector<int64_t> cols(600);
  int64_t* r = rows.data();
  int64_t* c = cols.data();
  // Declared after the procedure and the host, so it is destroyed before either of them.
  ExpressionBuilder builder(host, ExpressionBuilder::Kind::kModelType);
  for (int out = 1; out <= 10; ++out) {
    // Outputs are numbered from 1 and equations from 0, so output 1 defines equation 0. The call
    // comes first, then its 50 inputs in the order the procedure reads them.
    builder.AddProcExpression(&procedure, out, out - 1, "OUT");
    for (auto& in : inputs) builder.AddTerm(*in, r, c, out - 1);
  }
  std::vector<double> grad(500, 0.0);
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    double sum = 0;
    // One pass evaluates all ten equations before taking any derivatives. All of them refer to the
    // same procedure object.
    for (int eq = 0; eq < 10; ++eq) sum += builder.Tree(eq)->EvaluateReal(x.data(), false);
    for (int eq = 0; eq < 10; ++eq) builder.Tree(eq)->Derivatives2(x.data(), grad.data(), true, nullptr, nullptr, false);
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
// The time reported covers the whole pass over ten equations, not a single node or call.
BENCHMARK(BM_Procedure50In10Out);

}  // namespace
