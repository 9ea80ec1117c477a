// Building an equation that is a long elseif chain,
//   if x < 1 then 0 elseif x < 2 then 1 ... else n,
// through the equation builder as a model library sends it, then preparing
// and evaluating it once.  Reported: ns per branch (counter ns_per_branch);
// a figure that stays flat as the chain grows means building is linear in
// its length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "equations/expressionbuilder.h"
#include "equations/expresstree.h"

namespace {

class ChainTerm : public ExpressionTerm {
 public:
  const TQValue& CurrentValue() const override { return m_value; }
  void AppendFullName(std::string& out) const override { out += "X"; }

 private:
  TQValue m_value{0.5};
};

class ChainType : public ExpressionBuilderHost {
 public:
  uint32_t EquationBase() const override { return 0; }
  uint32_t NonZeroBase() const override { return 0; }
  int EquationCount() const override { return 1; }
  const char* EquationName(int) const override { return "CHAIN"; }
  bool AddNonZero(ExpressionTerm&, int64_t*&, int64_t*&, int64_t) override { return false; }
  bool AddPlaceholderNonZero(int64_t*&, int64_t*&, int64_t) override { return false; }
};

void BM_BuildElseifChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ChainTerm x;
  ChainType type;
  int64_t* cursor = nullptr;
  for (auto _ : state) {
    ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
    for (int k = 0; k < n; ++k) {
      builder.AddOp(opTerm, 0);
      builder.AddTerm(static_cast<double>(k), 0);
      builder.AddCondExpress(0, "C", 1);
      builder.AddOp(opLt, 0);
      builder.AddTerm(x, cursor, cursor, 0);  // inside a condition: no non-zero
      builder.AddTerm(static_cast<double>(k + 1), 0);
      builder.EndCondExpress(0);
    }
    builder.AddOp(opTerm, 0);
    builder.AddTerm(static_cast<double>(n), 0);
    if (builder.Failed()) state.SkipWithError("the chain was refused");
    benchmark::DoNotOptimize(builder.Tree(0)->EvaluateReal(nullptr, false));
  }
  state.counters["ns_per_branch"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_BuildElseifChain)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
