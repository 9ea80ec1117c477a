// Bad input from a model library: procedure calls whose argument terms do
// not match the procedure's inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "equations/expressionbuilder.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::CapturedMessages;
using exprtest::TestTerm;

// Two inputs, two outputs: a*b and a+b; the matrix row per output, one
// column per input, written whole whatever the caller's arguments.
class TwoInputProcedure : public ExpressionProcedure {
 public:
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  int OutputCount() const override { return 2; }
  int InputCount() const override { return 2; }
  const char* Name() const override { return "TWOIN"; }
  int CallEvaluate(double* outputs, int*) override {
    ++calls;
    outputs[0] = 6.0;
    outputs[1] = 5.0;
    return 0;
  }
  int CallDerivatives(double* m, int*) override {
    ++calls;
    for (int i = 0; i < 4; ++i) m[i] = 1.0;
    return 0;
  }
  uint32_t references = 0;
  int calls = 0;
};

bool Saw(const CapturedMessages& m, const char* text) {
  for (const std::string& line : m.lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override { exprtest::ResetProcessState(); }
  void TearDown() override { exprtest::ResetProcessState(); }
  TestTerm a{"A", 2.0};
  TestTerm b{"B", 3.0};
  TestTerm c{"C", 4.0};
};

// Typing refuses a call whose arguments are fewer or more than the inputs;
// the procedure is never called and the tree never gives a value.
TEST_F(BadInputTest, TypingRefusesAnArgumentCountOtherThanTheInputs) {
  const struct {
    int arguments;
    bool refused;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, true}};
  for (const auto& k : cases) {
    TwoInputProcedure procedure;
    {
      ExpressTree tree("OUT1", 0);
      ASSERT_TRUE(tree.AddProcedureNode(&procedure, 1));
      TestTerm* terms[] = {&a, &b, &c};
      for (int i = 0; i < k.arguments; ++i) ASSERT_TRUE(tree.AddTermNode(terms[i], i));
      CapturedMessages messages;
      const double x[] = {2.0, 3.0, 4.0};
      std::vector<double> grad(8, 0.0);
      const double value = tree.EvaluateReal(x, false);
      const bool derived = tree.Derivatives2(x, grad.data(), true, nullptr, nullptr, false);
      if (k.refused) {
        EXPECT_FALSE(tree.IsPrepared()) << k.arguments;
        EXPECT_TRUE(std::isnan(value));
        EXPECT_FALSE(derived);
        EXPECT_EQ(tree.Evaluate(x)->StatusCode(), TQValue::kIndeterminate);
        EXPECT_EQ(procedure.calls, 0);
        EXPECT_TRUE(Saw(messages, "TWOIN")) << k.arguments;
        // Reported once, however often the tree is asked.
        EXPECT_EQ(messages.lines.size(), 1u);
      } else {
        EXPECT_TRUE(tree.IsPrepared());
        EXPECT_EQ(value, 6.0);
        EXPECT_TRUE(derived);
        EXPECT_TRUE(messages.lines.empty());
      }
    }
    EXPECT_EQ(procedure.references, 0u);
  }
}

// The builder refuses the call when its argument list ends short or runs
// past the inputs; the type's trees are then not handed out.
TEST_F(BadInputTest, TheBuilderRefusesAnArgumentCountOtherThanTheInputs) {
  enum class End { kNextCall, kGathering };
  const struct {
    int arguments;
    End end;
    bool refused;
  } cases[] = {{1, End::kNextCall, true}, {1, End::kGathering, true}, {0, End::kGathering, true},
               {3, End::kGathering, true}, {2, End::kNextCall, false}, {2, End::kGathering, false}};
  for (const auto& k : cases) {
    TwoInputProcedure procedure;
    exprtest::PlainBuilderHost host(2);
    ExpressionBuilder builder(host, ExpressionBuilder::Kind::kModelType);
    int64_t*& r = host.r;
    int64_t*& col = host.c;
    CapturedMessages messages;
    builder.AddProcExpression(&procedure, 1, 0, "OUT1");
    TestTerm* terms[] = {&a, &b, &c};
    for (int i = 0; i < k.arguments; ++i) builder.AddTerm(*terms[i], r, col, 0);
    if (k.end == End::kNextCall) {
      builder.AddOp(opSub, 1);
      builder.AddTerm(a, r, col, 1);
      builder.AddTerm(b, r, col, 1);
    }
    std::vector<ExpressTree*> all(2, nullptr);
    std::vector<ExpressTree*> conditions;
    const bool gathered = builder.ConcatLists(all.data(), all.size(), conditions);
    EXPECT_EQ(builder.Failed(), k.refused) << k.arguments;
    EXPECT_EQ(gathered, !k.refused);
    EXPECT_EQ(Saw(messages, "procedure"), k.refused) << (messages.lines.empty() ? "" : messages.lines.front());
    if (k.refused) {
      EXPECT_EQ(all[0], nullptr);
    }
    EXPECT_EQ(procedure.calls, 0);
  }
}

}  // namespace
