// Both evaluations of expression trees (values and doubles), the compiled
// and the node-walking forms, and their derivatives against central
// differences.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "equations/expressioncontext.h"
#include "equations/expresstree.h"
#include "platform/fpcontrol.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::Build;
using exprtest::TestModel;

// Evaluates each tree in three ways, as a value, through the compiled form and by walking the
// nodes, and requires the same number and the same gradient from all of them. One test runs a
// fixed table with known formulas, the other 200 random trees. Both build a tree, call Prepare,
// compare the results of EvaluateAllWays, then compare the three modes of Gradient with each other
// and with CentralDifferences. Helpers that change the form switch the compiled one back on, and
// later calls rely on that.
class EvaluateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    model.Real("x", 0.7);
    model.Real("y", 1.3);
    model.Real("z", -0.4);
    model.Real("p", 2.5, false).spec = TQValue::kSpecFixed;
    model.Integer("i", 3);
    model.Integer("j", -7);
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  // Values of the three evaluations of the same tree at x.
  struct Results {
    double value;      // Evaluate, read as a number
    double tape;       // EvaluateReal, compiled form
    double nodes;      // EvaluateReal, node walk
    int16_t status;    // of Evaluate
  };
  // Sets the form explicitly before each EvaluateReal, so the result does not depend on the state
  // the tree arrives in. The value is read out before the next evaluation.
  static Results EvaluateAllWays(ExpressTree& tree, const std::vector<double>& x) {
    Results r{};
    const TQValue* v = tree.Evaluate(x.data());
    r.value = v->Real();
    r.status = v->StatusCode();
    tree.UseCompiledForm(true);
    r.tape = tree.EvaluateReal(x.data(), false);
    tree.UseCompiledForm(false);
    r.nodes = tree.EvaluateReal(x.data(), false);
    tree.UseCompiledForm(true);
    return r;
  }

  // d(residual)/d(unknown k), merged over the term occurrences of each unknown.
  static std::vector<double> Gradient(ExpressTree& tree, const std::vector<double>& x, int mode, bool* ok) {
    // Mode 0 uses the compiled form, mode 1 the node walk and mode 2 the value evaluation; ok
    // receives the result of the derivative call. The derivatives arrive per term occurrence in
    // grad and are added up per unknown in merged.
    const auto& terms = tree.Root()->RootLists()->terms();
    std::vector<double> grad(terms.size() + 1, 0.0);
    std::vector<double> merged(x.size(), 0.0);
    if (mode == 0 || mode == 1) {
      tree.UseCompiledForm(mode == 0);
      // Evaluates at the same x and in the same form just before the derivatives are taken.
      tree.EvaluateReal(x.data(), false);
      *ok = tree.Derivatives2(x.data(), grad.data(), true, nullptr, nullptr, false);
      tree.UseCompiledForm(true);
    } else {
      // Derivatives is not given x, so this evaluation must come first: it is what sets the point
      // at which the derivatives are taken.
      tree.Evaluate(x.data());
      *ok = tree.Derivatives(grad.data(), true, nullptr, nullptr, false);
    }
    // An unknown that occurs twice has two slots, and their sum is its derivative. In Sub Pow Add
    // x 1 2 Sqr Add x 1 at x = 0.7 the two parts are 3.4 and -3.4, so the total is 0. Terms with a
    // negative index are not unknowns and have no place in merged.
    for (const ExpressionNode* t : terms)
      if (t->UnknownIndex() >= 0) merged[static_cast<size_t>(t->UnknownIndex())] += grad[static_cast<size_t>(t->DerivativeSlot())];
    return merged;
  }

  // Takes x by value, so the shifts never reach the caller. Each entry is put back from saved
  // rather than by adding h again, which could leave a rounding error in the next component.
  static std::vector<double> CentralDifferences(ExpressTree& tree, std::vector<double> x) {
    std::vector<double> d(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
      // The step grows with the size of the unknown but never drops below 1e-6: 0.7 gives 1e-6 and
      // 1.3 gives 1.3e-6. A much smaller step would lose the difference of up and down to
      // rounding.
      const double h = 1e-6 * std::max(1.0, std::fabs(x[k]));
      const double saved = x[k];
      x[k] = saved + h;
      const double up = tree.EvaluateReal(x.data(), false);
      x[k] = saved - h;
      const double down = tree.EvaluateReal(x.data(), false);
      x[k] = saved;
      d[k] = (up - down) / (2 * h);
    }
    return d;
  }

  TestModel model;
};

struct Row {
  const char* prefix;
  std::function<double(double, double, double)> expected;  // of x, y, z (p = 2.5, i = 3, j = -7)
  // When false, only the comparison with differences is skipped; the three gradients must still
  // agree with each other.
  bool smooth;  // the derivative matches differences
};

// Rows with a kink or a jump can still be smooth at the test point: Max2 x y switches at x = y,
// but 0.7 and 1.3 lie far more than one step apart. Truncate Mul 10 y cannot, since 10 * 1.3 is 13
// and the lower step truncates to 12, which would give a slope of about 385000. Div i 2 is 1.5,
// not an integer division.
const Row kRows[] = {
    {"Add x y", [](double x, double y, double) { return x + y; }, true},
    {"Sub x Mul 2 y", [](double x, double y, double) { return x - 2 * y; }, true},
    {"Mul x y", [](double x, double y, double) { return x * y; }, true},
    {"Div x y", [](double x, double y, double) { return x / y; }, true},
    {"Pow x y", [](double x, double y, double) { return std::pow(x, y); }, true},
    {"Pow 2 x", [](double x, double, double) { return std::pow(2, x); }, true},
    {"Pow x 2", [](double x, double, double) { return x * x; }, true},
    {"Sin x", [](double x, double, double) { return std::sin(x); }, true},
    {"Cos x", [](double x, double, double) { return std::cos(x); }, true},
    {"Tan x", [](double x, double, double) { return std::tan(x); }, true},
    {"ASin z", [](double, double, double z) { return std::asin(z); }, true},
    {"ACos z", [](double, double, double z) { return std::acos(z); }, true},
    {"ATan x", [](double x, double, double) { return std::atan(x); }, true},
    {"Sinh x", [](double x, double, double) { return std::sinh(x); }, true},
    {"Cosh x", [](double x, double, double) { return std::cosh(x); }, true},
    {"Tanh x", [](double x, double, double) { return std::tanh(x); }, true},
    {"Sqrt y", [](double, double y, double) { return std::sqrt(y); }, true},
    {"Exp x", [](double x, double, double) { return std::exp(x); }, true},
    {"Loge y", [](double, double y, double) { return std::log(y); }, true},
    {"Log10 y", [](double, double y, double) { return std::log10(y); }, true},
    {"Abs z", [](double, double, double z) { return std::fabs(z); }, true},
    {"Sqr z", [](double, double, double z) { return z * z; }, true},
    {"Minus x", [](double x, double, double) { return -x; }, true},
    {"Plus x", [](double x, double, double) { return x; }, true},
    {"Term Mul p x", [](double x, double, double) { return 2.5 * x; }, true},
    {"Max2 x y", [](double x, double y, double) { return std::max(x, y); }, true},
    {"Min2 x y", [](double x, double y, double) { return std::min(x, y); }, true},
    {"Add x i", [](double x, double, double) { return x + 3; }, true},
    {"Mul i x", [](double x, double, double) { return 3 * x; }, true},
    {"Add Mul p x Div i 2", [](double x, double, double) { return 2.5 * x + 1.5; }, true},
    {"Add Sigma x y z End 1.0", [](double x, double y, double z) { return x + y + z + 1; }, true},
    {"Mul 2 Prod x y z End", [](double x, double y, double z) { return 2 * x * y * z; }, true},
    {"Add 0.5 Max x y z End", [](double x, double y, double z) { return 0.5 + std::max({x, y, z}); }, true},
    {"Add 0.5 Min x y z End", [](double x, double y, double z) { return 0.5 + std::min({x, y, z}); }, true},
    {"Sub Gt x y 0.5", [](double x, double y, double) { return (x > y) - 0.5; }, true},
    {"Add Le x y Ne x y", [](double x, double y, double) { return double(x <= y) + double(x != y); }, true},
    {"Mul Sign z x", [](double x, double, double z) { return ((z > 0) - (z < 0)) * x; }, false},
    {"Mul Sign z Sqrt Abs z", [](double, double, double z) { return ((z > 0) - (z < 0)) * std::sqrt(std::fabs(z)); }, false},
    {"Add x Round y", [](double x, double y, double) { return x + std::round(y); }, false},
    {"Add x Truncate Mul 10 y", [](double x, double y, double) { return x + std::trunc(10 * y); }, false},
    {"Add x Mod j 3", [](double x, double, double) { return x + (-7 % 3); }, true},
    {"Add x Mod Mul 10 y 4", [](double x, double y, double) { return x + std::fmod(std::trunc(10 * y), 4); }, false},
    {"Add x Float i", [](double x, double, double) { return x + 3; }, true},
    {"Sub Pow Add x 1 2 Sqr Add x 1", [](double, double, double) { return 0.0; }, true},
    {"Add Mul Sin x Cos y Div Exp z Add 1 Sqr x",
     [](double x, double y, double z) { return std::sin(x) * std::cos(y) + std::exp(z) / (1 + x * x); }, true},
};

// The formulas are plain C++ and may round differently from the tree, so they are matched to
// 1e-12, while the three evaluations must agree with each other to within a few units in the last
// place.
TEST_F(EvaluateTest, EveryOperatorFamilyAgreesBothWaysAndDifferentiatesExactly) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.prefix);
    auto tree = Build(model, row.prefix);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->Prepare());
    const std::vector<double> x = model.Unknowns();
    const Results r = EvaluateAllWays(*tree, x);
    // These numbers repeat x, y and z from SetUp and must change together with them. The values of
    // p, i and j are written into the formulas themselves.
    const double expected = row.expected(0.7, 1.3, -0.4);
    EXPECT_NEAR(r.tape, expected, 1e-12);
    EXPECT_DOUBLE_EQ(r.nodes, r.tape);
    EXPECT_DOUBLE_EQ(r.value, r.tape);
    EXPECT_EQ(r.status, 0);

    bool ok[3] = {};
    const auto tape = Gradient(*tree, x, 0, &ok[0]);
    const auto nodes = Gradient(*tree, x, 1, &ok[1]);
    const auto values = Gradient(*tree, x, 2, &ok[2]);
    EXPECT_TRUE(ok[0] && ok[1] && ok[2]);
    const auto fd = CentralDifferences(*tree, x);
    for (size_t k = 0; k < x.size(); ++k) {
      EXPECT_DOUBLE_EQ(nodes[k], tape[k]) << "unknown " << k;
      EXPECT_DOUBLE_EQ(values[k], tape[k]) << "unknown " << k;
      if (row.smooth) {
        // The tolerance is relative for large slopes and absolute below 1, so a derivative of zero
        // can still be compared.
        EXPECT_NEAR(tape[k], fd[k], 1e-6 * std::max(1.0, std::fabs(fd[k]))) << "unknown " << k;
      }
    }
  }
}

// Random smooth trees over x, y, z: every evaluation path agrees and the
// derivatives match central differences.
TEST_F(EvaluateTest, RandomTreesAgreeAndMatchDifferences) {
  // The fixed seed repeats the same draws in every run. The compiler may choose which operand of +
  // to evaluate first, so another compiler can build other trees from them; the traced text
  // identifies the one that failed.
  std::mt19937 rng(12345);
  // A std::function is needed because the lambda calls itself through the captured name.
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    const char* leaves[] = {"x", "y", "z", "p", "i", "1.5", "2"};
    // Depth 0 always ends in a leaf, which bounds the recursion; above it one draw in four stops
    // early. Five leaves are named variables and two are constants.
    if (depth == 0 || rng() % 4 == 0) return leaves[rng() % 7];
    // The inner operands keep each function inside its domain: a divisor Add 2 Sqr is at least 2,
    // as is the base of Pow, the root is taken of at least 1, and the logarithm of 3 plus a
    // cosine, so of at least 2. Tanh keeps the argument of Exp between -1 and 1.
    switch (rng() % 12) {
      case 0: return "Add " + gen(depth - 1) + " " + gen(depth - 1);
      case 1: return "Sub " + gen(depth - 1) + " " + gen(depth - 1);
      case 2: return "Mul " + gen(depth - 1) + " " + gen(depth - 1);
      case 3: return "Div " + gen(depth - 1) + " Add 2 Sqr " + gen(depth - 1);
      case 4: return "Sin " + gen(depth - 1);
      case 5: return "Exp Tanh " + gen(depth - 1);
      case 6: return "Sqrt Add 1 Sqr " + gen(depth - 1);
      case 7: return "Sigma " + gen(depth - 1) + " " + gen(depth - 1) + " " + gen(depth - 1) + " End";
      case 8: return "Prod " + gen(depth - 1) + " " + gen(depth - 1) + " End";
      case 9: return "Pow Add 2 Sqr " + gen(depth - 1) + " " + gen(depth - 1);
      case 10: return "Loge Add 3 Cos " + gen(depth - 1);
      default: return "Minus ATan " + gen(depth - 1);
    }
  };
  const std::vector<double> x = model.Unknowns();
  for (int n = 0; n < 200; ++n) {
    // The leading Add gives the tree an operator at its root even when gen returns a single leaf,
    // as in Add 0.25 x.
    const std::string text = "Add 0.25 " + gen(4);
    SCOPED_TRACE(text);
    auto tree = Build(model, text);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->Prepare());
    const Results r = EvaluateAllWays(*tree, x);
    EXPECT_DOUBLE_EQ(r.nodes, r.tape);
    // The value evaluation is allowed a relative error of 1e-12 here, while the two forms of
    // EvaluateReal must still match as closely as in the table test. For a result of 500 that
    // permits a gap of 5e-10.
    EXPECT_NEAR(r.value, r.tape, 1e-12 * std::max(1.0, std::fabs(r.tape)));
    bool ok[3] = {};
    const auto tape = Gradient(*tree, x, 0, &ok[0]);
    const auto nodes = Gradient(*tree, x, 1, &ok[1]);
    const auto values = Gradient(*tree, x, 2, &ok[2]);
    // Stops the whole test, since gradients from a failed call would make the comparisons below
    // meaningless.
    ASSERT_TRUE(ok[0] && ok[1] && ok[2]);
    const auto fd = CentralDifferences(*tree, x);
    for (size_t k = 0; k < x.size(); ++k) {
      EXPECT_DOUBLE_EQ(nodes[k], tape[k]);
      EXPECT_NEAR(values[k], tape[k], 1e-12 * std::max(1.0, std::fabs(tape[k])));
      // Ten times looser than in the table test, because nested powers and products can be steep
      // and strongly curved, which makes the differences themselves less accurate.
      EXPECT_NEAR(tape[k], fd[k], 1e-5 * std::max(1.0, std::fabs(fd[k])));
    }
  }
}

}  // namespace
