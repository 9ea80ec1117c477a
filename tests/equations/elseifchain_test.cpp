// Elseif chains: the builder keeps the end of an equation's else chain, so
// a long chain builds, and the chains it builds are those the nesting rule
// gives when it is applied from the top of the equation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "equations/expressionbuilder.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::CapturedMessages;
using exprtest::TestModel;
using exprtest::TestTerm;

// A procedure of no inputs, for a chain whose last branch is an output.
class NoInputProcedure : public ExpressionProcedure {
 public:
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  int OutputCount() const override { return 1; }
  int InputCount() const override { return 0; }
  const char* Name() const override { return "LAST"; }
  int CallEvaluate(double* outputs, int*) override {
    outputs[0] = -1.0;
    return 0;
  }
  int CallDerivatives(double*, int*) override { return 0; }
  uint32_t references = 0;
};

// One step of an equation as a model library sends it: content (a branch,
// "Term k"), or a condition x < k at a nesting level closed over the
// equation.
struct Step {
  bool condition;
  int value;
  int level;
};

class ElseifChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    x = &model.Real("x", 0.0);
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  void SendTo(ExpressionBuilder& b, exprtest::PlainBuilderHost& h, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      if (!s.condition) {
        b.AddOp(opTerm, 0);
        b.AddTerm(static_cast<double>(s.value), 0);
        continue;
      }
      b.AddCondExpress(0, ("C" + std::to_string(s.value)).c_str(), s.level);
      b.AddOp(opLt, 0);
      b.AddTerm(*x, h.r, h.c, 0);
      b.AddTerm(static_cast<double>(s.value), 0);
      b.EndCondExpress(0);
    }
  }

  // The same steps with the nesting rule applied from the top of the tree
  // and content sent to the top: the shape the builder must give ("refused"
  // when a call has no place, as the builder refuses it).
  std::string Reference(const std::vector<Step>& steps, NoInputProcedure* last) {
    std::vector<std::unique_ptr<ExpressTree>> conditions;
    std::unique_ptr<ExpressTree> top;
    bool ok = true;
    for (const Step& s : steps) {
      if (!s.condition) {
        if (!top) top = std::make_unique<ExpressTree>("EQ0", 0);
        ok = ok && top->AddOp(opTerm) && top->AddConstant(TQValue(static_cast<double>(s.value)));
        continue;
      }
      auto c = std::make_unique<ExpressTree>(("C" + std::to_string(s.value)).c_str(), 0);
      c->SetCondition(true);
      c->SetNestingLevel(static_cast<uint32_t>(s.level));
      EXPECT_TRUE(exprtest::Feed(*c, model, "Lt x " + std::to_string(s.value) + ".0"));
      auto* w = new ExpressTree(new CondExpressionNode(c.get(), nullptr, nullptr), top->Name().c_str(), 0);
      w->SetNestingLevel(c->NestingLevel());
      conditions.push_back(std::move(c));
      ExpressTree* t = top.release();
      top.reset(ExpressTree::NestBranch(t, w));
    }
    if (last != nullptr) {
      auto p = std::make_unique<ExpressTree>("EQ0", 0);
      EXPECT_TRUE(p->AddProcedureNode(last, 1));
      if (ExpressTree::AttachBranch(top.get(), p.get())) {
        p.release();
      } else {
        ok = false;
      }
    }
    if (!ok) return "refused";
    std::string out;
    top->Print(out, nullptr);
    return out;
  }

  TestModel model;
  TestTerm* x = nullptr;
};

TEST_F(ElseifChainTest, ALongChainBuildsAndTakesTheRightBranch) {
  // if x < 1 then 0 elseif x < 2 then 1 ... elseif x < n then n - 1 else n,
  // as many conditions as one equation may have.
  constexpr int n = static_cast<int>(ExpressionBuilder::kMaxConditionsPerEquation);
  std::vector<Step> steps;
  for (int k = 0; k < n; ++k) {
    steps.push_back({false, k, 0});
    steps.push_back({true, k + 1, 1});
  }
  steps.push_back({false, n, 0});
  exprtest::PlainBuilderHost host(1);
  ExpressionBuilder builder(host, ExpressionBuilder::Kind::kModelType);
  SendTo(builder, host, steps);
  ASSERT_FALSE(builder.Failed());
  std::vector<ExpressTree*> all(1, nullptr);
  std::vector<ExpressTree*> conditions;
  ASSERT_TRUE(builder.ConcatLists(all.data(), all.size(), conditions));
  EXPECT_EQ(conditions.size(), static_cast<size_t>(n));
  ExpressTree* eq = all[0];
  ASSERT_NE(eq, nullptr);
  for (const double at : {0.5, 1.0, 1.5, 1234.25, n - 0.5, n + 7.0}) {
    x->Set(at);
    const double expected = at >= n ? n : static_cast<double>(static_cast<int>(at));
    EXPECT_EQ(eq->EvaluateReal(nullptr, false), expected) << at;
    EXPECT_EQ(eq->Evaluate(nullptr)->Real(), expected) << at;
  }
}

TEST_F(ElseifChainTest, OneConditionMoreThanAllowedIsRefused) {
  constexpr int n = static_cast<int>(ExpressionBuilder::kMaxConditionsPerEquation);
  std::vector<Step> steps;
  for (int k = 0; k <= n; ++k) {
    steps.push_back({false, k, 0});
    steps.push_back({true, k + 1, 1});
  }
  exprtest::PlainBuilderHost host(1);
  ExpressionBuilder builder(host, ExpressionBuilder::Kind::kModelType);
  CapturedMessages messages;
  SendTo(builder, host, std::vector<Step>(steps.begin(), steps.end() - 2));
  EXPECT_FALSE(builder.Failed());
  SendTo(builder, host, std::vector<Step>(steps.end() - 2, steps.end()));
  EXPECT_TRUE(builder.Failed());
  ASSERT_EQ(messages.lines.size(), 1u);
  EXPECT_NE(messages.lines[0].find("4096"), std::string::npos) << messages.lines[0];
}

TEST_F(ElseifChainTest, ChainsHaveTheShapeOfTheNestingRule) {
  // Levels the same, rising, falling, zero, mixed; conditions closed
  // straight after one another (no branch between them); a last branch
  // that is a procedure output.
  const std::vector<std::vector<int>> levelRuns = {
      {1, 1, 1, 1}, {1, 2, 3, 4}, {4, 3, 2, 1}, {0, 0, 1}, {1, 0, 2, 2}, {2, 1, 2, 1, 3}, {1, 3, 2, 3, 1}, {3, 3, 1, 1, 2}};
  int shapes = 0;
  for (const std::vector<int>& levels : levelRuns) {
    for (const int gapEvery : {0, 2, 3}) {
      for (const bool procedureLast : {false, true}) {
        std::vector<Step> steps;
        int value = 0;
        for (size_t i = 0; i < levels.size(); ++i) {
          // Without a gap every condition has its branch before it; a gap
          // leaves out the branch between two conditions.
          if (gapEvery == 0 || i == 0 || i % static_cast<size_t>(gapEvery) != 0) steps.push_back({false, value, 0});
          steps.push_back({true, ++value, levels[i]});
        }
        if (!procedureLast) steps.push_back({false, 100, 0});
        NoInputProcedure procedure;
        std::string built;
        {
          CapturedMessages quiet;
          exprtest::PlainBuilderHost h(1);
          ExpressionBuilder builder(h, ExpressionBuilder::Kind::kModelType);
          SendTo(builder, h, steps);
          if (procedureLast) builder.AddProcExpression(&procedure, 1, 0, "EQ0");
          if (builder.Failed()) {
            built = "refused";
          } else {
            builder.Tree(0)->Print(built, nullptr);
          }
        }
        if (built != "refused") ++shapes;
        EXPECT_EQ(built, Reference(steps, procedureLast ? &procedure : nullptr))
            << "levels " << ::testing::PrintToString(levels) << " gap " << gapEvery << " procedure " << procedureLast;
        EXPECT_EQ(procedure.references, 0u);
      }
    }
  }
  EXPECT_GT(shapes, 30);  // most runs are sound chains
}

}  // namespace
