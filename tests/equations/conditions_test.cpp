// Conditional equations: branch choice, derivatives of the branches and the
// switching state of condition trees.
#include <gtest/gtest.h>

#include <memory>

#include "equations/expressioncontext.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::Build;
using exprtest::CapturedMessages;
using exprtest::Feed;
using exprtest::TestModel;

// Checks an equation whose root picks one of two branch trees by a separate condition tree, x > 1
// with x = 2 and y = 3 at the start. Evaluating the equation fixes the branch, and the derivative
// calls then fill the slots of that branch and zero the others. The condition also keeps a
// committed truth: evaluations are compared with it, and CommitBranch moves it on, with a message
// at a high diagnostic level. Tests steer the branch by changing x in the shared model, or by
// passing an array of values instead.
class ConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    model.Real("x", 2.0);
    model.Real("y", 3.0);
    condition = Build(model, "Gt x 1", "c1");
    condition->SetCondition(true);
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  // if x > 1 then y*y else y+x (the else tree optional).
  std::unique_ptr<ExpressTree> Conditional(bool withElse) {
    auto then = Build(model, "Mul y y", "eq");
    // The condition is only lent through get(), while release() hands the then tree over to the
    // node. The else side starts as null and is filled later by feeding operators to the finished
    // tree.
    auto* node = new CondExpressionNode(condition.get(), then.release(), nullptr);
    auto tree = std::make_unique<ExpressTree>(node, "eq", 0);
    int slot = 2;  // the else branch's terms take slots 2 and 3
    if (withElse) {
      EXPECT_TRUE(Feed(*tree, model, "Add y x", &slot));
    }
    return tree;
  }

  TestModel model;
  // Equations hold a bare pointer to this tree, so it has to outlive them; each test's local
  // equation is destroyed before the fixture.
  std::unique_ptr<ExpressTree> condition;
};

TEST_F(ConditionsTest, BranchChoiceAndDerivatives) {
  auto eq = Conditional(true);
  const auto* root = dynamic_cast<const CondExpressionNode*>(eq->Root());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->BranchTaken(), -1);
  // Never evaluated: every slot is zero.
  double grad[4] = {9, 9, 9, 9};
  EXPECT_TRUE(eq->Derivatives2(nullptr, grad, true, nullptr, nullptr, false));
  EXPECT_EQ(grad[0] + grad[1], 0.0);

  EXPECT_DOUBLE_EQ(eq->EvaluateReal(nullptr, false), 9.0);
  EXPECT_EQ(root->BranchTaken(), 1);
  // Refilling with 9 shows that the slots of the branch not taken are really written as zero, not
  // merely left alone.
  std::fill(grad, grad + 4, 9.0);
  EXPECT_TRUE(eq->Derivatives2(nullptr, grad, true, nullptr, nullptr, false));
  EXPECT_DOUBLE_EQ(grad[0], 3.0);  // then: y*y
  EXPECT_DOUBLE_EQ(grad[1], 3.0);
  EXPECT_EQ(grad[2], 0.0);  // the branch not taken
  EXPECT_EQ(grad[3], 0.0);
  // x = 0.5 makes x > 1 false, so the else branch gives 3 + 0.5 = 3.5. The evaluation has to come
  // before the derivatives, which follow the branch it chose.
  model.Find("x")->Set(0.5);
  EXPECT_DOUBLE_EQ(eq->Evaluate(nullptr)->Real(), 3.5);
  EXPECT_EQ(root->BranchTaken(), 0);
  std::fill(grad, grad + 4, 9.0);
  EXPECT_TRUE(eq->Derivatives(grad, true, nullptr, nullptr, false));
  EXPECT_EQ(grad[0], 0.0);
  EXPECT_EQ(grad[1], 0.0);
  EXPECT_DOUBLE_EQ(grad[2], 1.0);  // else: y + x
  EXPECT_DOUBLE_EQ(grad[3], 1.0);
}

TEST_F(ConditionsTest, FalseConditionWithoutElseIsUnset) {
  auto eq = Conditional(false);
  EXPECT_DOUBLE_EQ(eq->EvaluateReal(nullptr, false), 9.0);
  model.Find("x")->Set(0.0);
  const TQValue* v = eq->Evaluate(nullptr);
  EXPECT_EQ(v->StatusCode(), TQValue::kNotSet);
  EXPECT_EQ(v->ValueType(), 0);
  // With no else tree a false condition leaves the earlier choice of 1 in place, so BranchTaken
  // alone doesn't tell that the value is unset.
  EXPECT_EQ(dynamic_cast<const CondExpressionNode*>(eq->Root())->BranchTaken(), 1);
}

TEST_F(ConditionsTest, DestroyingTheEquationLeavesItsCondition) {
  auto eq = Conditional(true);
  eq.reset();
  EXPECT_DOUBLE_EQ(condition->EvaluateReal(nullptr, false), 1.0);
}

TEST_F(ConditionsTest, SwitchingStateMachine) {
  ExpressTree& c = *condition;
  // Never committed: never changed, never switched.
  c.SetActive(true);
  model.Find("x")->Set(0.0);
  c.EvaluateReal(nullptr, false);
  EXPECT_FALSE(c.Changed());
  EXPECT_FALSE(c.Tripped());
  c.CommitBranch();  // commits false
  EXPECT_EQ(c.CommittedBranch(), 0);
  model.Find("x")->Set(5.0);
  // Changed sees the new x = 5 without a prior evaluation, whereas Tripped turns true only once
  // the condition has been evaluated.
  EXPECT_TRUE(c.Changed());
  EXPECT_FALSE(c.Tripped());  // Changed does not touch the state
  c.EvaluateReal(nullptr, false);
  EXPECT_TRUE(c.Tripped());
  model.Find("x")->Set(0.0);
  c.Evaluate(nullptr);
  EXPECT_TRUE(c.Tripped());  // back to the committed truth: still switched
  c.CommitBranch();
  EXPECT_FALSE(c.Tripped());
  c.SetActive(false);
  // x = 5 again differs from the committed false, yet an inactive condition reports no change.
  model.Find("x")->Set(5.0);
  EXPECT_FALSE(c.Changed());
}

TEST_F(ConditionsTest, SwitchMessagesAtDiagnosticLevelSeven) {
  struct Case {
    int level;
    bool active;
    bool committedTruth;
    bool nowTruth;
    const char* message;
  } cases[] = {
      {5, true, true, false, nullptr},
      {7, true, true, false, "Conditional c1 switched from true branch to false branch"},
      {7, false, true, false, nullptr},
      {7, false, false, true, "Conditional c1 switched from false branch to true branch"},
      {7, true, true, true, nullptr},
  };
  for (const Case& k : cases) {
    // The trace packs the case into decimal digits: level 7, active, committed true, now false
    // reads 7110.
    SCOPED_TRACE(k.level * 1000 + k.active * 100 + k.committedTruth * 10 + k.nowTruth);
    velt::ModelDiagLevel() = k.level;
    auto c = Build(model, "Gt x 1", "c1");
    c->SetCondition(true);
    model.Find("x")->Set(k.committedTruth ? 2.0 : 0.0);
    c->Evaluate(nullptr);
    // This first commit sets the reference truth and runs before messages are captured, so only
    // the second commit can add lines to the list checked below.
    c->CommitBranch();
    c->SetActive(k.active);
    model.Find("x")->Set(k.nowTruth ? 2.0 : 0.0);
    c->Evaluate(nullptr);
    CapturedMessages captured;
    c->CommitBranch();
    if (k.message == nullptr) {
      EXPECT_TRUE(captured.lines.empty());
    } else {
      ASSERT_EQ(captured.lines.size(), 1u);
      EXPECT_EQ(captured.lines[0], k.message);
    }
    // The committed truth moves on in every case, including those that print nothing.
    EXPECT_EQ(c->CommittedBranch(), k.nowTruth ? 1 : 0);
  }
}

TEST_F(ConditionsTest, SetActiveMarksTheBranchTaken) {
  auto eq = Conditional(true);
  const auto* root = dynamic_cast<const CondExpressionNode*>(eq->Root());
  // No evaluation precedes this call, so SetActive has to work out the condition itself; the
  // model's x = 2 selects the then tree.
  eq->SetActive(true);
  EXPECT_TRUE(condition->Active());
  EXPECT_TRUE(root->ThenTree()->Active());
  EXPECT_FALSE(root->ElseTree()->Active());
  EXPECT_EQ(root->BranchTaken(), 1);
  // The array stands in for the model's values: its x = 0 makes the condition false although the
  // model still holds 2.
  const double x[] = {0.0, 3.0};
  eq->SetActive(true, x);
  EXPECT_FALSE(root->ThenTree()->Active());
  EXPECT_TRUE(root->ElseTree()->Active());
  EXPECT_EQ(root->BranchTaken(), 0);
  eq->SetActive(false);
  EXPECT_FALSE(root->ThenTree()->Active());
  EXPECT_FALSE(root->ElseTree()->Active());
}

TEST_F(ConditionsTest, PrintsTheIfForm) {
  auto eq = Conditional(true);
  std::string out;
  eq->Print(out, nullptr);
  // Both branches print under the equation's name because their trees carry it, while the
  // condition appears without its own name c1.
  EXPECT_EQ(out, "eq: if((x)>(1))then(eq: (y)*(y))else(eq: (y)+(x))");
}

}  // namespace
