// Set-valued operators keep their operands, empty vectors, and later outputs
// of a procedure call outlive the node of its first output.
#include <gtest/gtest.h>

#include <memory>

#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::Build;
using exprtest::TestModel;

// Each test starts with S = {3, 5} and i = 4. Process state is reset both before and after, so a
// test neither inherits state nor leaves any to the tests that follow.
class SetOperandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    TQValue s(TQValue::kIntegerSet);
    s += 3;
    s += 5;
    model.Value("S", s);
    model.Integer("i", 4);
  }
  void TearDown() override { exprtest::ResetProcessState(); }
  TestModel model;
};

// A constant bound or set operand is not converted to the operator's set
// type (which would empty it); both evaluations agree.
TEST_F(SetOperandsTest, ConstantOperandsKeepTheirValue) {
  // Size takes a second operand, the closing 0 of its texts. With i = 4, Slice 1 i holds 1 to 4,
  // so 1 is a member and 5 falls just outside it.
  struct Case {
    const char* prefix;
    double expected;
  } cases[] = {
      {"Size Slice 1 i 0", 4},  // 1:4
      {"Size Slice 2 5 0", 4},  // folded: 2:5
      {"In 1 Slice 1 i", 1},
      {"In 5 Slice 1 i", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->Prepare());
    // With a null vector of unknowns the terms supply their own values, which is how i reads as 4.
    EXPECT_DOUBLE_EQ(tree->Evaluate(nullptr)->Real(), c.expected);
    EXPECT_DOUBLE_EQ(tree->EvaluateReal(nullptr, false), c.expected);
  }

  // Size(S + {7}) with the set {7} a constant of the equation.
  ExpressTree tree("eq", 0);
  TQValue seven(TQValue::kIntegerSet);
  seven += 7;
  // The tree is fed in prefix order, so the constant has to go in between S and the closing 0: it
  // is the second operand of Union. {3, 5} joined with {7} has 3 members.
  ASSERT_TRUE(exprtest::Feed(tree, model, "Size Union S"));
  ASSERT_TRUE(tree.AddConstant(seven));
  ASSERT_TRUE(exprtest::Feed(tree, model, "0"));
  ASSERT_TRUE(tree.Prepare());
  EXPECT_EQ(tree.Evaluate(nullptr)->Integer(), 3);
  EXPECT_DOUBLE_EQ(tree.EvaluateReal(nullptr, false), 3.0);
}

// A vector without operands yields 0 for Sigma, Max and Min but 1 for Prod, so adding 0.5 gives
// 1.5 only there. These trees are evaluated without a call to Prepare.
TEST_F(SetOperandsTest, EmptyVectors) {
  struct Case {
    const char* prefix;
    double expected;
  } cases[] = {
      {"Add 0.5 Sigma End", 0.5},
      {"Add 0.5 Prod End", 1.5},
      {"Add 0.5 Max End", 0.5},
      {"Add 0.5 Min End", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_NE(tree, nullptr);
    EXPECT_DOUBLE_EQ(tree->Evaluate(nullptr)->Real(), c.expected);
    EXPECT_DOUBLE_EQ(tree->EvaluateReal(nullptr, false), c.expected);
  }
}

// outputs: a*b and a+b of its two arguments' current values; the matrix
// row per output.
class ProductAndSum : public ExpressionProcedure {
 public:
  ProductAndSum(const TQValue& a, const TQValue& b) : m_a(a), m_b(b) {}
  // The count only records who holds the procedure. Release deletes nothing at 0, as the test
  // keeps the object on its stack.
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  int OutputCount() const override { return 2; }
  int InputCount() const override { return 2; }
  const char* Name() const override { return "PSUM"; }
  int CallEvaluate(double* outputs, int*) override {
    ++evaluations;
    outputs[0] = m_a.Real() * m_b.Real();
    outputs[1] = m_a.Real() + m_b.Real();
    return 0;
  }
  // Columns follow the inputs a and b: with a = 2 and b = 5 the matrix is 5, 2 for the product,
  // then 1, 1 for the sum.
  int CallDerivatives(double* m, int*) override {
    m[0] = m_b.Real();
    m[1] = m_a.Real();
    m[2] = 1.0;
    m[3] = 1.0;
    return 0;
  }
  uint32_t references = 0;
  int evaluations = 0;

 private:
  // Held by reference so that a later Set on a term reaches the next call; the terms must outlive
  // the procedure.
  const TQValue& m_a;
  const TQValue& m_b;
};

TEST(ProcedureOutputsTest, LaterOutputOutlivesTheFirstOutput) {
  exprtest::ResetProcessState();
  TestModel model;
  exprtest::TestTerm& a = model.Real("a", 2.0);
  exprtest::TestTerm& b = model.Real("b", 5.0);
  ProductAndSum procedure(a.CurrentValue(), b.CurrentValue());
  // Outputs are numbered from 1. Each tree takes two derivative slots, starting at firstSlot.
  auto call = [&](uint32_t output, int firstSlot) {
    auto tree = std::make_unique<ExpressTree>("out", output - 1);
    EXPECT_TRUE(tree->AddProcedureNode(&procedure, output));
    EXPECT_TRUE(tree->AddTermNode(&a, firstSlot));
    EXPECT_TRUE(tree->AddTermNode(&b, firstSlot + 1));
    EXPECT_TRUE(tree->Prepare());
    return tree;
  };
  auto first = call(1, 0);
  auto second = call(2, 2);
  const std::vector<double> x = model.Unknowns();
  EXPECT_DOUBLE_EQ(first->EvaluateReal(x.data(), false), 10.0);
  EXPECT_DOUBLE_EQ(second->EvaluateReal(x.data(), false), 7.0);
  EXPECT_EQ(procedure.evaluations, 1);  // output 2 read output 1's call

  // Destroying the first tree gives up its reference; the one left belongs to the second tree.
  first.reset();
  EXPECT_EQ(procedure.references, 1u);
  b.Set(6.0);
  // The earlier vector still holds b = 5, so the unknowns are collected again; the sum is then 2 +
  // 6 = 8.
  const std::vector<double> moved = model.Unknowns();
  EXPECT_DOUBLE_EQ(second->EvaluateReal(moved.data(), false), 8.0);
  EXPECT_EQ(procedure.evaluations, 2);  // called for itself
  // The second tree's terms own slots 2 and 3, and the 9s show that both are really written.
  double grad[4] = {9, 9, 9, 9};
  ASSERT_TRUE(second->Derivatives2(moved.data(), grad, true, nullptr, nullptr, false));
  EXPECT_DOUBLE_EQ(grad[2], 1.0);
  EXPECT_DOUBLE_EQ(grad[3], 1.0);
  second.reset();
  EXPECT_EQ(procedure.references, 0u);
  exprtest::ResetProcessState();
}

}  // namespace
