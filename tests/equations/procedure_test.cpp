// Equations that are outputs of user procedure calls.
#include <gtest/gtest.h>

#include <cmath>

#include "equations/expressionbuilder.h"
#include "equations/expressioncontext.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::TestModel;
using exprtest::TestTerm;

// outputs: a*b and a+b of its two arguments' current values.
class FakeProcedure : public ExpressionProcedure {
 public:
  FakeProcedure(TestTerm& a, TestTerm& b) : m_a(a), m_b(b) {}
  // The counter only records what the builder takes and gives back. Reaching zero deletes nothing,
  // because the procedure is a member of the fixture.
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  int OutputCount() const override { return 2; }
  int InputCount() const override { return 2; }
  const char* Name() const override { return "FLASHCALC"; }
  // Counts the call before looking at fail, so refused calls are counted too; a refused call
  // leaves outputs untouched.
  int CallEvaluate(double* outputs, int*) override {
    ++evaluations;
    if (fail) return -1;
    const double a = m_a.CurrentReal();
    const double b = m_b.CurrentReal();
    outputs[0] = a * b;
    outputs[1] = a + b;
    return 0;
  }
  // Fills one row per output and one column per argument. At a = 3 and b = 4 the matrix is 4, 3
  // for the product and 1, 1 for the sum.
  int CallDerivatives(double* m, int*) override {
    ++derivatives;
    if (fail) return -1;
    const double a = m_a.CurrentReal();
    const double b = m_b.CurrentReal();
    m[0] = b;
    m[1] = a;
    m[2] = 1;
    m[3] = 1;
    return 0;
  }
  uint32_t references = 0;
  int evaluations = 0;
  int derivatives = 0;
  bool fail = false;

 private:
  TestTerm& m_a;
  TestTerm& m_b;
};

// A term whose trial values are taken (as a procedure input variable).
class InputTerm : public TestTerm {
 public:
  using TestTerm::TestTerm;
  // Stores the value so that the procedure, which reads its arguments through CurrentReal,
  // computes at the trial point.
  bool AssignTrialValue(double value, uint32_t word) override {
    Set(value);
    lastWord = word;
    ++assignments;
    return true;
  }
  uint32_t lastWord = 0;
  int assignments = 0;
};

class TwoEquations : public ExpressionBuilderHost {
 public:
  uint32_t EquationBase() const override { return 0; }
  uint32_t NonZeroBase() const override { return 0; }
  int EquationCount() const override { return 2; }
  const char* EquationName(int eq) const override { return eq == 0 ? "OUT1" : "OUT2"; }
  // Writes one row and one column entry and moves both cursors on. The column is 0 for either
  // term, as the tests here never look at the pattern.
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
  int64_t rows[8] = {};
  int64_t cols[8] = {};
};

class ProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    // Active numbers count from 1, so x[0] in the tests is the trial value of a and x[1] that of
    // b.
    a.activeNumber = 1;
    b.activeNumber = 2;
    int64_t* r = host.rows;
    int64_t* c = host.cols;
    for (int out = 1; out <= 2; ++out) {
      builder.AddProcExpression(&procedure, out, out - 1, out == 1 ? "OUT1" : "OUT2");
      builder.AddTerm(a, r, c, out - 1);
      builder.AddTerm(b, r, c, out - 1);
    }
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  // The order of these members matters: procedure binds a and b, builder is given host, and
  // destruction in reverse order takes the builder down while everything it was given still
  // exists.
  InputTerm a{"A", 2.0};
  InputTerm b{"B", 5.0};
  FakeProcedure procedure{a, b};
  TwoEquations host;
  ExpressionBuilder builder{host, ExpressionBuilder::Kind::kModelType};
};

TEST_F(ProcedureTest, OutputsShareOneCallPerPass) {
  ASSERT_FALSE(builder.Failed());
  EXPECT_EQ(procedure.references, 2u);
  ExpressTree* out1 = builder.Tree(0);
  ExpressTree* out2 = builder.Tree(1);
  const double x[] = {3.0, 4.0};
  // The starting values 2 and 5 would give a product of 10, so 12 shows that x was used. The sum
  // is 7 at both points, so only the product tells them apart.
  EXPECT_DOUBLE_EQ(out1->EvaluateReal(x, false), 12.0);
  EXPECT_DOUBLE_EQ(out2->EvaluateReal(x, false), 7.0);
  EXPECT_EQ(procedure.evaluations, 1);
  // The trial values reached the inputs at the external level.
  EXPECT_EQ(a.CurrentReal(), 3.0);
  EXPECT_EQ(a.lastWord, 0x3E000000u);
  // With force each output calls.
  out1->EvaluateReal(x, true);
  out2->EvaluateReal(x, true);
  EXPECT_EQ(procedure.evaluations, 3);
  // A later output at another point than output 1's call calls again.
  const double y[] = {1.0, 1.0};
  EXPECT_DOUBLE_EQ(out2->EvaluateReal(y, false), 2.0);
  EXPECT_EQ(procedure.evaluations, 4);
  // Evaluate calls for every output.
  EXPECT_DOUBLE_EQ(out2->Evaluate(x)->Real(), 7.0);
  EXPECT_EQ(procedure.evaluations, 5);
}

TEST_F(ProcedureTest, DerivativesComeFromTheMatrix) {
  ExpressTree* out1 = builder.Tree(0);
  ExpressTree* out2 = builder.Tree(1);
  const double x[] = {3.0, 4.0};
  out1->EvaluateReal(x, false);
  out2->EvaluateReal(x, false);
  // The nines make an entry that is never written stand out. Derivative slots run on across the
  // trees: output 1 fills grad[0] and grad[1], output 2 fills grad[2] and grad[3].
  double grad[4] = {9, 9, 9, 9};
  ASSERT_TRUE(out1->Derivatives2(x, grad, true, nullptr, nullptr, false));
  EXPECT_DOUBLE_EQ(grad[0], 4.0);
  EXPECT_DOUBLE_EQ(grad[1], 3.0);
  ASSERT_TRUE(out2->Derivatives2(x, grad, true, nullptr, nullptr, false));
  EXPECT_DOUBLE_EQ(grad[2], 1.0);
  EXPECT_DOUBLE_EQ(grad[3], 1.0);
  // The matrix of the first tree's call serves the second tree at the same point.
  EXPECT_EQ(procedure.derivatives, 1);
  // Inactive: the argument slots are zeroed and nothing is called.
  int slots[4] = {};
  int count = 0;
  ASSERT_TRUE(out1->Derivatives2(x, grad, false, slots, &count, false));
  EXPECT_EQ(grad[0], 0.0);
  EXPECT_EQ(grad[1], 0.0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(procedure.derivatives, 1);
}

TEST_F(ProcedureTest, FailedCallsAreFailures) {
  ExpressTree* out1 = builder.Tree(0);
  const double x[] = {3.0, 4.0};
  EXPECT_DOUBLE_EQ(out1->Evaluate(x)->Real(), 12.0);
  procedure.fail = true;
  // The two forms report a failure differently: EvaluateReal answers NaN, while Evaluate marks its
  // result indeterminate and keeps the value 12 of the last good call.
  EXPECT_TRUE(std::isnan(out1->EvaluateReal(x, false)));
  const TQValue* v = out1->Evaluate(x);
  EXPECT_EQ(v->StatusCode(), TQValue::kIndeterminate);
  EXPECT_DOUBLE_EQ(v->Real(), 12.0);
  double grad[4] = {};
  EXPECT_FALSE(out1->Derivatives2(x, grad, true, nullptr, nullptr, false));
}

TEST_F(ProcedureTest, PrintsTheCallAndReleasesItsReferences) {
  std::string out;
  builder.Tree(0)->Print(out, nullptr);
  EXPECT_EQ(out, "OUT1: call FLASHCALC()");
  builder.ResetExpressions();
  EXPECT_EQ(procedure.references, 0u);
}

TEST_F(ProcedureTest, LinearityOfArguments) {
  std::vector<ExpressionTerm*> objects;
  std::vector<int> slots;
  std::vector<int> classes;
  // The return value is the class of the whole tree; classes receives one entry for each of the
  // two terms.
  EXPECT_EQ(builder.Tree(0)->CollectTerms(objects, slots, classes), kDiscontinuous);
  EXPECT_EQ(classes, (std::vector<int>{1, 4}));
}

}  // namespace
