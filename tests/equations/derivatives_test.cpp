// Reverse-mode derivatives at rule edges, unknown indexing, linearity and
// activity patterns.
#include <gtest/gtest.h>

#include <cmath>

#include "equations/expressioncontext.h"
#include "equations/expresstree.h"
#include "platform/fpcontrol.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::Build;
using exprtest::CapturedMessages;
using exprtest::TestModel;

// Checks slot gradients, term indexing, linearity classes and activity patterns of expression
// trees built from prefix text. Each test builds a tree over the fixture's shared model. The
// gradient tests send it through Grad, which evaluates before each derivative pass, because the
// three passes are compared at one point. Gradients are held per term occurrence, not per unknown,
// so a variable used twice fills two slots. Process-wide state is reset on both sides of each
// test.
class DerivativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    // The values put the cases on rule edges: x is 0 for powers, roots and logs, and y equals z so
    // that Max and Min meet a tie.
    model.Real("x", 0.0);
    model.Real("y", 3.0);
    model.Real("z", 3.0);
    model.Real("big", 1e300);
    model.Real("one", 1.0);
    // f and p are 0 like x but not free, so the same edge can be tried with and without an unknown
    // to differentiate by.
    auto& fixed = model.Real("f", 0.0);
    fixed.spec = TQValue::kSpecFixed;
    model.Real("p", 0.0, false).variable = false;  // a parameter
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  // Slot-indexed gradient from both real-valued forms (which must agree) and
  // the value-based pass; ok answers whether every pass succeeded.
  std::vector<double> Grad(ExpressTree& tree, bool active, bool* ok, std::vector<std::string>* messages = nullptr) {
    const std::vector<double> x = model.Unknowns();
    CapturedMessages captured;
    // The sentinel -99 marks slots a pass did not write. Comparing all eight slots therefore also
    // shows that the passes wrote the same ones.
    std::vector<double> tape(8, -99.0);
    std::vector<double> nodes(8, -99.0);
    std::vector<double> values(8, -99.0);
    tree.UseCompiledForm(true);
    tree.EvaluateReal(x.data(), false);
    const bool a = tree.Derivatives2(x.data(), tape.data(), active, nullptr, nullptr, false);
    // Copied before the other two passes run, so the caller sees the compiled form's messages
    // only, not three sets of them.
    if (messages != nullptr) *messages = captured.lines;
    tree.UseCompiledForm(false);
    tree.EvaluateReal(x.data(), false);
    const bool b = tree.Derivatives2(x.data(), nodes.data(), active, nullptr, nullptr, false);
    tree.UseCompiledForm(true);
    tree.Evaluate(x.data());
    const bool c = tree.Derivatives(values.data(), active, nullptr, nullptr, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // After a failure the slot contents are not compared; only the answers must agree.
    if (a && b) {
      for (size_t k = 0; k < tape.size(); ++k) {
        EXPECT_DOUBLE_EQ(tape[k], nodes[k]) << "slot " << k;
        EXPECT_DOUBLE_EQ(tape[k], values[k]) << "slot " << k;
      }
    }
    *ok = a;
    return tape;
  }

  // Trees are locals of the test bodies, so they are gone before the terms they refer to.
  TestModel model;
};

TEST_F(DerivativesTest, RuleEdges) {
  struct Case {
    const char* prefix;
    // One entry per occurrence: Mul y y at y = 3 gives 3 and 3, not a single 6. Failing cases list
    // none, so their slots go unchecked.
    std::vector<double> slots;  // expected grad of slots 0, 1, ...
    bool ok;
    const char* message;  // null: none
  } cases[] = {
      {"Sub x Mul 2 y", {1, -2}, true, nullptr},
      {"Mul y y", {3, 3}, true, nullptr},
      {"Pow x 1", {1}, true, nullptr},              // d(x^1)/dx at x = 0
      {"Pow x 2", {0}, true, nullptr},
      {"Pow x 0", {}, false, "Indeterminate derivative, VELT Model "},
      {"Pow f 0", {0}, true, nullptr},              // no free unknown: no failure
      {"Pow p 0", {0}, true, nullptr},
      {"Max2 y z", {1, 1}, true, nullptr},
      {"Min2 y z", {1, 1}, true, nullptr},
      {"Sqrt f", {0}, true, nullptr},
      {"Sqrt x", {}, false, "Derivative of sqrt of 0.0, VELT Model "},
      {"Loge Sub x x", {}, false, "Derivative of log of 0.0, VELT Model "},
      {"Mul 1 Prod x y z End", {9, 0, 0}, true, nullptr},  // the zero factor keeps the others' product
      {"Mul 1 Max one y z End", {0, 1, 1}, true, nullptr},
      {"Add Gt y z Eq y z", {0, 0, 0, 0}, true, nullptr},
      {"Add Ne y z Le y z", {0, 0, 0, 0}, true, nullptr},
      {"Add Sign y z", {0, 1}, true, nullptr},  // a step: no slope away from its jump
      {"Pow big 1.02", {}, false, "Floating point overflow in pow(1e+300, 1.02) derivative calcualtion for VELT Model "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_NE(tree, nullptr);
    // A zero mask reads the control word without changing it. The passes must leave it as found,
    // also when they fail.
    const unsigned control = _controlfp(0, 0);
    bool ok = false;
    std::vector<std::string> messages;
    const auto grad = Grad(*tree, true, &ok, &messages);
    EXPECT_EQ(_controlfp(0, 0), control);
    EXPECT_EQ(ok, c.ok);
    for (size_t k = 0; k < c.slots.size(); ++k) EXPECT_DOUBLE_EQ(grad[k], c.slots[k]) << "slot " << k;
    if (c.message == nullptr) {
      EXPECT_TRUE(messages.empty());
    } else {
      // Stops the test here, since back() on an empty list is undefined.
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), c.message);
    }
  }
}

TEST_F(DerivativesTest, InactivePassZeroesAndRecordsEverySlot) {
  auto tree = Build(model, "Sub x Mul 2 y");
  bool ok = false;
  const auto grad = Grad(*tree, false, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(grad[0], 0.0);
  EXPECT_EQ(grad[1], 0.0);
  // Two terms use slots 0 and 1, so slot 2 must still hold the sentinel.
  EXPECT_EQ(grad[2], -99.0);
  int slots[4] = {};
  int count = 0;
  double g[4] = {};
  // The recording pass lists the slots it visits in term order; the gradient in g is not examined.
  EXPECT_TRUE(tree->Derivatives2(nullptr, g, true, slots, &count, false));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(slots[0], 0);
  EXPECT_EQ(slots[1], 1);
}

TEST_F(DerivativesTest, FixedTermsAreIndexedButNotFree) {
  // Unknown numbers count from 1 and indexes from 0, so number 9 must come out as index 8 although
  // f is fixed.
  model.Find("f")->activeNumber = 9;
  auto tree = Build(model, "Add f x");
  ASSERT_TRUE(tree->Prepare());
  const ExpressionNode* fixedTerm = tree->Root()->Left();
  EXPECT_EQ(fixedTerm->UnknownIndex(), 8);
  EXPECT_FALSE(tree->Root()->Left()->IndexUnknowns());
  EXPECT_TRUE(tree->Root()->Right()->IndexUnknowns());
}

TEST_F(DerivativesTest, EveryTermIsIndexedBeforeTheFirstEvaluation) {
  // Sign does not hand linearity down, yet its term must read the unknowns.
  auto tree = Build(model, "Add Sign y x");
  // y is -5 here but 3 in the model. Reading the array gives -1 + 0 = -1; a term left unindexed
  // and reading its object would give +1.
  const std::vector<double> x = {0.0, -5.0, 0.0, 0.0, 0.0};
  EXPECT_DOUBLE_EQ(tree->EvaluateReal(x.data(), false), -1.0);
}

TEST_F(DerivativesTest, LinearityClasses) {
  struct Case {
    const char* prefix;
    int equation;
    // Fixed terms and parameters have entries too: Div p y gives 1 for p and 3 for y. In each case
    // the equation's class is the highest of its terms.
    std::vector<int> classes;  // of the terms in order
  } cases[] = {
      {"Add y z", 1, {1, 1}},
      {"Mul y z", 3, {3, 3}},
      {"Mul p y", 1, {1, 1}},
      {"Div y p", 1, {1, 1}},
      {"Div p y", 3, {1, 3}},
      {"Sin y", 3, {3}},
      {"Add Sign y z", 1, {1, 1}},
      {"Add 1 Max y z End", 4, {4, 4}},
      {"Mod y z", 4, {4, 4}},
      {"Pow y 2", 3, {3}},
      {"Add f y", 1, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    std::vector<ExpressionTerm*> objects;
    std::vector<int> slots;
    std::vector<int> classes;
    EXPECT_EQ(tree->CollectTerms(objects, slots, classes), c.equation);
    EXPECT_EQ(classes, c.classes);
  }
}

TEST_F(DerivativesTest, ActivityPatternReportsCodesAndMapsStates) {
  auto& state = model.Real("s", 1.0);
  auto& rate = model.Real("ds", 0.0);
  state.derivative = &rate;
  auto tree = Build(model, "Add Mul y ds z");
  ExpressionTerm* vars[] = {model.Find("z"), model.Find("s"), model.Find("x"), model.Find("y")};
  uint8_t pattern[4] = {};
  // With the first argument true, a state in vars is replaced by its derivative in the caller's
  // own array, so vars[1] no longer points to s after this call.
  ASSERT_TRUE(tree->ActivityPattern(true, false, 4, vars, pattern));
  EXPECT_EQ(pattern[0], 1);  // z: linear
  EXPECT_EQ(pattern[1], 3);  // s, through its derivative ds: non-linear
  EXPECT_EQ(pattern[2], 0);  // x: absent
  EXPECT_EQ(pattern[3], 3);
  // Without y among the variables, y counts as fixed and ds is linear.
  ExpressionTerm* some[] = {model.Find("ds")};
  uint8_t one[1] = {};
  ASSERT_TRUE(tree->ActivityPattern(false, false, 1, some, one));
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(vars[1], &rate);
  // The request's selection is gone afterwards: every term is free again.
  std::vector<ExpressionTerm*> objects;
  std::vector<int> slots;
  std::vector<int> classes;
  // Had the selection of ds alone remained, y would still count as fixed and ds would come out as
  // 1 instead of 3.
  EXPECT_EQ(tree->CollectTerms(objects, slots, classes), 3);
  EXPECT_EQ(classes, (std::vector<int>{3, 3, 1}));
}

TEST_F(DerivativesTest, VariableSetHoldsEachVariableOnceInOrder) {
  auto tree = Build(model, "Add Mul z y Sub z p");
  const auto& set = tree->VariableSet();
  // z occurs twice but is held once, and the parameter p is left out. The order is that of first
  // use in the expression, not of creation in the model, where y precedes z.
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0], model.Find("z"));
  EXPECT_EQ(set[1], model.Find("y"));
}

}  // namespace
