// Math errors, short cuts and the reading of operands in both evaluations.
#include <gtest/gtest.h>

#include <cmath>

#include "equations/expressioncontext.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::Build;
using exprtest::CapturedMessages;
using exprtest::NamedContext;
using exprtest::TestModel;

// Builds small trees from prefix text, evaluates them as values with Evaluate and as doubles with
// EvaluateReal, and checks that both give the same number or the same fault. The tests share one
// model in which x is 0 and y is 2, so Div y x divides by zero and Sub x y is -2. Many go through
// RunAllWays, which runs Evaluate, the compiled form and the node walk in that order.
// ResetProcessState is called before and after each test because time and run mode live outside
// the fixture.
class EvaluateEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    model.Real("x", 0.0);
    model.Real("y", 2.0);
    // Negative zero compares equal to 0.0, so Div y neg must be reported as a division by zero,
    // just like Div y x.
    model.Real("neg", -0.0);
    model.Integer("i", 5);
    model.Integer("zero", 0);
  }
  void TearDown() override { exprtest::ResetProcessState(); }
  TestModel model;
};

// Value and status of Evaluate, EvaluateReal of both forms, and the messages
// of one EvaluateReal.
struct Outcome {
  double value;
  int16_t status;
  uint16_t type;
  double real;
  double nodes;
  std::vector<std::string> messages;
};

// The value is read out before the tree is evaluated again. The capture opens after Evaluate and
// its lines are copied before the node walk, so messages holds only what the first EvaluateReal
// reports. That call selects no form and uses the one the tree is already in; the compiled form is
// switched on again at the end.
Outcome RunAllWays(ExpressTree& tree, const std::vector<double>& x) {
  Outcome o{};
  const TQValue* v = tree.Evaluate(x.data());
  o.value = v->Real();
  o.status = v->StatusCode();
  o.type = v->ValueType();
  CapturedMessages captured;
  o.real = tree.EvaluateReal(x.data(), false);
  o.messages = captured.lines;
  tree.UseCompiledForm(false);
  o.nodes = tree.EvaluateReal(x.data(), false);
  tree.UseCompiledForm(true);
  return o;
}

// The model name in each message comes from the current context, here FLASH1. Exp Mul 1000 y is
// exp(2000), far above the largest double, which is near exp(709.8). Sqrt Sub x y is the root of
// -2: it gives NaN without a message.
TEST_F(EvaluateEdgesTest, MathErrorsGiveIndeterminateOrNaNWithOneMessage) {
  NamedContext context("FLASH1");
  const velt::CurrentContextScope scope(&context);
  struct Case {
    const char* prefix;
    const char* message;  // null: none
    bool indeterminate;   // Evaluate's status -4
  } cases[] = {
      {"Div y x", "Math Error in Evaluating Expression for VELT Model FLASH1, Division by Zero", true},
      {"Div y neg", "Math Error in Evaluating Expression for VELT Model FLASH1, Division by Zero", true},
      {"Exp Mul 1000 y", "Math Error in Evaluating Expression for VELT Model FLASH1, Exp() Overflow", true},
      {"Loge x", "Math Error in Evaluating Expression for VELT Model FLASH1, Loge() of zero", true},
      {"Log10 x", "Math Error in Evaluating Expression for VELT Model FLASH1, Log10() of zero", false},
      {"Mod i zero", "Math Error in Evaluating Expression for VELT Model FLASH1, Modulo by Zero", true},
      {"Add y Div y x", "Math Error in Evaluating Expression for VELT Model FLASH1, Division by Zero", true},
      {"Sqrt Sub x y", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_NE(tree, nullptr);
    const Outcome o = RunAllWays(*tree, model.Unknowns());
    EXPECT_TRUE(std::isnan(o.real));
    EXPECT_TRUE(std::isnan(o.nodes));
    // Comparing two booleans tests both directions: Log10 x and Sqrt Sub x y must not return
    // status -4, although their doubles are NaN.
    EXPECT_EQ(o.status == TQValue::kIndeterminate, c.indeterminate);
    if (c.message != nullptr) {
      // Exactly one line is expected even when the fault lies below another operator: in Add y Div
      // y x the Add passes the NaN on without reporting it again.
      ASSERT_EQ(o.messages.size(), 1u);
      EXPECT_EQ(o.messages[0], c.message);
    } else {
      EXPECT_TRUE(o.messages.empty());
    }
  }
}

// With no context scope open the name is blank, which leaves the space before the comma in the
// expected text.
TEST_F(EvaluateEdgesTest, MessagesWithoutContextNameNoModel) {
  auto tree = Build(model, "Div y x");
  CapturedMessages captured;
  EXPECT_TRUE(std::isnan(tree->EvaluateReal(model.Unknowns().data(), false)));
  ASSERT_EQ(captured.lines.size(), 1u);
  EXPECT_EQ(captured.lines[0], "Math Error in Evaluating Expression for VELT Model , Division by Zero");
}

TEST_F(EvaluateEdgesTest, OperandRulesAgreeBothWays) {
  struct Case {
    const char* prefix;
    double expected;
  } cases[] = {
      {"Round 2.5", 3}, {"Round -2.5", -3}, {"Round -0.4", 0}, {"Truncate -2.7", -2},
      {"Not 0", 1}, {"Not 5", 0}, {"Not 1.0", 0}, {"Not 0.0", 1},
      {"And 0 Gt Div y x 1", 0},  // the right operand is never evaluated
      {"Or 1 Gt Div y x 1", 1},
      {"Xor 1 0", 1},
      {"Eq i 5", 1}, {"Ne i 5", 0}, {"Lt 1 y", 1},
      {"Max2 y y", 2}, {"Min2 1 y", 1},
      {"Mod -7 3", -1}, {"Mod Sub -2147483647 1 -1", 0},
      {"Sign -3.5", -1}, {"Sign 0", 0}, {"Abs -4", 4},
      {"Size i 0", 1},  // Size is sent with two operands; only the first counts
      {"Add 0.5 Mul Sign Sub x y Sqrt Abs Sub x y", 0.5 - std::sqrt(2.0)},
      {"Add 0.5 Round Div y 4", 1.5},
      {"Add x Mod Truncate 7.9 Round 3.2", 1},
  };
  CapturedMessages captured;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_NE(tree, nullptr);
    const Outcome o = RunAllWays(*tree, model.Unknowns());
    EXPECT_DOUBLE_EQ(o.value, c.expected);
    EXPECT_DOUBLE_EQ(o.real, c.expected);
    EXPECT_DOUBLE_EQ(o.nodes, c.expected);
    EXPECT_EQ(o.status, 0);
  }
  EXPECT_TRUE(captured.lines.empty());
}

// A comparison yields an Integer that can itself be an operand: Gt y 1 is 1 because y is 2, and Eq
// 1 1 is then 1.
TEST_F(EvaluateEdgesTest, ComparisonsOfFreshNodesAreIntegers) {
  auto tree = Build(model, "Eq i 5");
  EXPECT_EQ(tree->Evaluate(nullptr)->ValueType(), TQValue::kInteger);
  auto logical = Build(model, "Eq Gt y 1 1");
  EXPECT_EQ(logical->Evaluate(nullptr)->Integer(), 1);
}

// Casting a NaN or an out-of-range double to an integer is undefined in C++, so such operands must
// turn into a fault first. Exp 700 is finite, about 1e304, yet fits no integer; Mul 1e12 y is
// 2e12, above the 32-bit limit of 2147483647; Sqrt Minus y is NaN.
TEST_F(EvaluateEdgesTest, NonIntegerConversionsAreIndeterminateNotUndefined) {
  for (const char* prefix : {"Round Exp 700", "Truncate Mul -1e300 y", "Add 0.5 Round Sqrt Minus y", "Mod Mul 1e12 y 3"}) {
    SCOPED_TRACE(prefix);
    auto tree = Build(model, prefix);
    ASSERT_NE(tree, nullptr);
    const Outcome o = RunAllWays(*tree, model.Unknowns());
    EXPECT_EQ(o.status, TQValue::kIndeterminate);
    EXPECT_TRUE(std::isnan(o.real));
    EXPECT_TRUE(std::isnan(o.nodes));
  }
}

// In Mod Div y x 2 the division depends on variables and fails only during evaluation; the other
// three contain Div 1 0, which is constant.
TEST_F(EvaluateEdgesTest, FoldedFaultsStayFaults) {
  // 1/0 folds into a constant of status -4: EvaluateReal must not read its
  // stale payload as a number.
  // Converted to an Integer operand (of Mod, of a conversion node) or
  // folded into a vector's constant it stays a fault as well.
  for (const char* prefix : {"Add y Div 1 0", "Add y Mod Div 1 0 2", "Add y Mod Div y x 2",
                             "Add y Sigma Div 1 0 1 End"}) {
    SCOPED_TRACE(prefix);
    auto tree = Build(model, prefix);
    const Outcome o = RunAllWays(*tree, model.Unknowns());
    EXPECT_EQ(o.status, TQValue::kIndeterminate);
    EXPECT_TRUE(std::isnan(o.real));
    EXPECT_TRUE(std::isnan(o.nodes));
  }
}

// y has index 1 in the array, so 10.0 is read from there and the result is 10.5. With a null array
// the term falls back to the variable's own value, 2, and gives 2.5.
TEST_F(EvaluateEdgesTest, IndexedTermsReadTheUnknownsOrTheirVariable) {
  auto tree = Build(model, "Add y 0.5");
  ASSERT_TRUE(tree->Prepare());
  const std::vector<double> x = {0.0, 10.0, 0.0};
  EXPECT_DOUBLE_EQ(tree->Evaluate(x.data())->Real(), 10.5);
  EXPECT_DOUBLE_EQ(tree->EvaluateReal(x.data(), false), 10.5);
  EXPECT_DOUBLE_EQ(tree->Evaluate(nullptr)->Real(), 2.5);
  EXPECT_DOUBLE_EQ(tree->EvaluateReal(nullptr, false), 2.5);
}

// Neither number comes from the model or the array: 4.25 is the time, and Eq RunMode 1 adds 1.
TEST_F(EvaluateEdgesTest, TimeAndRunModeComeFromTheProcessState) {
  KR_Variable::m_Time = 4.25;
  velt::ExpressionState().runMode = 1;
  auto tree = Build(model, "Add Time Eq RunMode 1");
  const Outcome o = RunAllWays(*tree, {});
  EXPECT_DOUBLE_EQ(o.value, 5.25);
  EXPECT_DOUBLE_EQ(o.real, 5.25);
  EXPECT_DOUBLE_EQ(o.nodes, 5.25);
}

// S holds 3 and 5, so its size is 2 and 4 is not in it. Conv2I reads the leading digits of '12ab'
// and ignores the rest, giving 12 + 1 = 13.
TEST_F(EvaluateEdgesTest, TextsAndSetsCompareAsValuesInBothEvaluations) {
  model.Text("s", "abc");
  TQValue set(TQValue::kIntegerSet);
  set += 3;
  set += 5;
  model.Value("S", set);
  struct Case {
    const char* prefix;
    double expected;
  } cases[] = {
      {"Eq s 'abc'", 1}, {"Eq s 'abd'", 0}, {"Lt s 'abd'", 1},
      {"In 5 S", 1}, {"In 4 S", 0}, {"Size S 0", 2},
      {"Add 1 Conv2R '2.5'", 3.5}, {"Add 1 Conv2I '12ab'", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_NE(tree, nullptr);
    const Outcome o = RunAllWays(*tree, {});
    EXPECT_DOUBLE_EQ(o.value, c.expected);
    EXPECT_DOUBLE_EQ(o.real, c.expected);
    EXPECT_DOUBLE_EQ(o.nodes, c.expected);
  }
}

// A tree without a root still answers each call: NaN, an indeterminate value that is not null, or
// false from Prepare and Derivatives2.
TEST_F(EvaluateEdgesTest, UnbuiltAndIncompleteTreesAreNeverEvaluated) {
  ExpressTree empty("e", 0);
  EXPECT_EQ(empty.Root(), nullptr);
  EXPECT_FALSE(empty.Prepare());
  EXPECT_TRUE(std::isnan(empty.EvaluateReal(nullptr, false)));
  EXPECT_EQ(empty.Evaluate(nullptr)->StatusCode(), TQValue::kIndeterminate);
  double grad[2] = {};
  EXPECT_FALSE(empty.Derivatives2(nullptr, grad, true, nullptr, nullptr, false));

  // Build returns a tree even when an operand or the End of a Sigma is missing. Prepare is what
  // rejects it, so a non-null result from Build does not mean the tree can be evaluated.
  auto half = Build(model, "Add y");
  ASSERT_NE(half, nullptr);
  EXPECT_FALSE(half->Prepare());
  EXPECT_TRUE(std::isnan(half->EvaluateReal(nullptr, false)));
  auto open = Build(model, "Add 1 Sigma y y");
  EXPECT_FALSE(open->Prepare());
}

// The constant hangs as the left child of the root Term. It must be told apart from a fault: its
// status is kNotSet, not kIndeterminate, and it has no value type.
TEST_F(EvaluateEdgesTest, EmptyConstantIsUnset) {
  auto tree = Build(model, "Term Empty");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->Prepare());
  const ExpressionNode* constant = tree->Root()->Left();
  EXPECT_EQ(constant->Value().StatusCode(), TQValue::kNotSet);
  EXPECT_EQ(constant->Value().ValueType(), 0);
}

}  // namespace
