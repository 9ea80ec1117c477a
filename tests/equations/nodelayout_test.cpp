// The node's narrow fields keep what they are given at their bounds, and
// a typed root's lists hold exactly the operator and term nodes of its tree.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "equations/eop.h"
#include "equations/expressionnode.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::Build;
using exprtest::TestModel;

TEST(NodeLayout, OperatorCodesKeepTheirMeaningAtTheFieldsBounds) {
  struct Case {
    uint32_t code;
    bool inTable;
  } cases[] = {
      {opNOP, true},           {opAdd, true},         {kOperatorCount - 1, true}, {kOperatorCount, false},
      {0xFFFE, false},         {0xFFFF, false},       {0x10000 + opAdd, false},   {0x10000 + opMul, false},
      {UINT32_MAX, false},
  };
  // What an operator without a rule gives for the operands 2 and 3.
  ExpressionNode ruleless(static_cast<EOp>(kOperatorCount), nullptr);
  ruleless.AddConstant(TQValue(2.0));
  ruleless.AddConstant(TQValue(3.0));
  const TQValue expected(*ruleless.Evaluate(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ExpressionNode node(static_cast<EOp>(c.code), nullptr);
    EXPECT_EQ(velt::IsValidOperator(node.Operator()), c.inTable);
    if (c.inTable || c.code <= 0xFFFE) {
      EXPECT_EQ(static_cast<uint32_t>(node.Operator()), c.code);
    }
    if (c.inTable) continue;
    // A code beyond the field never turns into an operator of the table.
    node.AddConstant(TQValue(2.0));
    node.AddConstant(TQValue(3.0));
    const TQValue* v = node.Evaluate(nullptr);
    EXPECT_EQ(v->StatusCode(), expected.StatusCode());
    EXPECT_EQ(v->ValueType(), expected.ValueType());
    EXPECT_NE(v->Real(), 5.0);
    EXPECT_NE(v->Real(), 6.0);
  }
}

TEST(NodeLayout, LinearityClassesAreKeptAndBoundedAtTheFieldsRange) {
  struct Case {
    int given;
    int kept;
  } cases[] = {
      {-1, -1}, {0, 0}, {kLinear, kLinear}, {kNonLinear, kNonLinear}, {kDiscontinuous, kDiscontinuous},
      {127, 127}, {128, 127}, {-128, -128}, {-129, -128}, {INT_MAX, 127}, {INT_MIN, -128},
  };
  TestModel model;
  model.Real("y", 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto tree = Build(model, "Plus y");
    ASSERT_TRUE(tree->Prepare());
    tree->PropagateLinearity(c.given);
    EXPECT_EQ(tree->Root()->Left()->LinearityClass(), c.kept);
  }
}

// A node holds children or a term, never both: each kind answers what the
// other holds as absent, and nothing built below a term overwrites it.
TEST(NodeLayout, TermsAndOperatorsAnswerOnlyWhatTheyHold) {
  TestModel model;
  exprtest::TestTerm& y = model.Real("y", 2.0);
  {
    ExpressionNode term(&y, 7, nullptr);
    EXPECT_EQ(term.AddOp(opAdd), nullptr);
    EXPECT_EQ(term.AddConstant(TQValue(1.0)), nullptr);
    EXPECT_EQ(term.AddTermNode(&y, 8), nullptr);
    EXPECT_EQ(term.AddEmptyConstant(), nullptr);
    term.ReplaceChild(nullptr, nullptr);
    EXPECT_EQ(term.Left(), nullptr);
    EXPECT_EQ(term.Right(), nullptr);
    EXPECT_EQ(term.TermObject(), &y);
    EXPECT_EQ(term.DerivativeSlot(), 7);
    EXPECT_EQ(term.UnknownIndex(), -1);
    EXPECT_TRUE(term.IndexUnknowns());
    EXPECT_EQ(term.UnknownIndex(), y.activeNumber - 1);
    EXPECT_EQ(term.TermObject(), &y);
    EXPECT_EQ(term.DerivativeSlot(), 7);
  }  // destroying the term node leaves its object alone
  EXPECT_DOUBLE_EQ(y.CurrentValue().Real(), 2.0);

  ExpressionNode sum(opAdd, nullptr);
  sum.AddTermNode(&y, 3);
  sum.AddConstant(TQValue(1.5));
  ASSERT_NE(sum.Left(), nullptr);
  ASSERT_NE(sum.Right(), nullptr);
  EXPECT_EQ(sum.Left()->TermObject(), &y);
  EXPECT_EQ(sum.Right()->TermObject(), nullptr);
  EXPECT_EQ(sum.Right()->DerivativeSlot(), 0);
  EXPECT_EQ(sum.Right()->UnknownIndex(), -1);
  EXPECT_EQ(sum.TermObject(), nullptr);
  EXPECT_EQ(sum.DerivativeSlot(), 0);
  EXPECT_EQ(sum.UnknownIndex(), -1);
  EXPECT_EQ(sum.AddConstant(TQValue(2.0)), nullptr);  // both places taken
  // Folded, the operator is a constant without children.
  ExpressionNode product(opMul, nullptr);
  product.AddConstant(TQValue(2.0));
  product.AddConstant(TQValue(3.0));
  ExpressionNode* folded = product.FoldConstant();
  ASSERT_EQ(folded, &product);
  EXPECT_EQ(product.NodeKind(), ExpressionNode::kConstant);
  EXPECT_EQ(product.Left(), nullptr);
  EXPECT_EQ(product.Right(), nullptr);
  EXPECT_EQ(product.TermObject(), nullptr);
}

// The operator nodes of a subtree in post-order and its term nodes in
// order, walked here over children and vector elements.
void Collect(ExpressionNode* n, std::vector<ExpressionNode*>& operators, std::vector<ExpressionNode*>& terms) {
  if (n == nullptr) return;
  if (n->NodeKind() == ExpressionNode::kTerm) {
    terms.push_back(n);
    return;
  }
  if (const VectorExpressionNode* v = n->AsVectorNode())
    for (ExpressionNode* e : v->Elements()) Collect(e, operators, terms);
  Collect(n->Left(), operators, terms);
  Collect(n->Right(), operators, terms);
  if (n->NodeKind() == ExpressionNode::kOperator) operators.push_back(n);
}

TEST(NodeLayout, RootListsHoldExactlyTheNodesOfTheTypedTree) {
  TestModel model;
  model.Real("x", 1.0);
  model.Real("y", 2.0);
  model.Real("z", 3.0);
  const char* trees[] = {
      "Plus x",
      "Sub Mul x y Add 2 z",
      "Add Mul 2 3 x",  // the constant product folds away
      "Add 1 Sigma x Mul y z End",
      "Mul Exp Sub x Div y Add z 1.5 Sub x Sqrt y",
  };
  for (const char* text : trees) {
    SCOPED_TRACE(text);
    auto tree = Build(model, text);
    ASSERT_TRUE(tree->Prepare());
    const ExpressionRootLists* lists = tree->Root()->RootLists();
    ASSERT_NE(lists, nullptr);
    std::vector<ExpressionNode*> operators;
    std::vector<ExpressionNode*> terms;
    Collect(tree->Root(), operators, terms);
    EXPECT_EQ(std::vector<ExpressionNode*>(lists->operators().begin(), lists->operators().end()), operators);
    EXPECT_EQ(std::vector<ExpressionNode*>(lists->terms().begin(), lists->terms().end()), terms);
    EXPECT_EQ(lists->operators().back(), tree->Root());
    // The lists serve the node walk's derivatives as they serve the
    // compiled form's.
    const std::vector<double> x = model.Unknowns();
    std::vector<double> compiled(terms.size(), NAN);
    std::vector<double> walked(terms.size(), NAN);
    const double value = tree->EvaluateReal(x.data(), false);
    ASSERT_TRUE(tree->Derivatives2(x.data(), compiled.data(), true, nullptr, nullptr, false));
    tree->UseCompiledForm(false);
    EXPECT_DOUBLE_EQ(tree->EvaluateReal(x.data(), false), value);
    ASSERT_TRUE(tree->Derivatives2(x.data(), walked.data(), true, nullptr, nullptr, false));
    for (size_t i = 0; i < terms.size(); ++i) EXPECT_DOUBLE_EQ(walked[i], compiled[i]) << i;
  }
}

}  // namespace
