// The fused instructions (an operator and the operand computed just before
// it in one dispatch): each shape compiles to the instructions expected,
// and gives the node walk's residual, derivatives and messages bit for
// bit, through a tree's own compiled form and through a set, with and
// without x.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "equations/expressiontape.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"
#include "tests/equations/tapetestsupport.h"

namespace {

using exprtest::CapturedMessages;

// Bit for bit, but for the sign of a NaN, which no rule gives a meaning.
bool SameBits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

class TapeFusedTest : public tapetest::ModelTest {
 protected:
  std::unique_ptr<ExpressTree> Row(const std::string& text) {
    auto tree = std::make_unique<ExpressTree>("eq", 0);
    int slots = 0;
    EXPECT_TRUE(exprtest::Feed(*tree, model, text, &slots)) << text;
    EXPECT_TRUE(tree->Prepare()) << text;
    slotCount = slots;
    return tree;
  }

  struct Pass {
    double value = 0.0;
    bool ok = false;
    std::vector<double> grad;
    std::vector<std::string> messages;
  };
  // One evaluation and derivative pass of the row by its node walk or its
  // compiled form.
  Pass ByTree(ExpressTree& tree, const double* x, bool compiled) {
    Pass pass;
    pass.grad.assign(static_cast<size_t>(slotCount), -99.0);
    tree.UseCompiledForm(compiled);
    CapturedMessages captured;
    pass.value = tree.EvaluateReal(x, false);
    pass.ok = tree.Derivatives2(x, pass.grad.data(), true, nullptr, nullptr, false);
    pass.messages = captured.lines;
    tree.UseCompiledForm(true);
    return pass;
  }
  Pass BySet(ExpressionTapeSet& set, const double* x) {
    Pass pass;
    pass.grad.assign(static_cast<size_t>(slotCount), -99.0);
    CapturedMessages captured;
    set.EvaluateReal(x, &pass.value, false);
    pass.ok = set.Derivatives2(0, x, pass.grad.data(), true, nullptr, nullptr, false);
    pass.messages = captured.lines;
    return pass;
  }
  static void ExpectSame(const Pass& got, const Pass& walk) {
    EXPECT_TRUE(SameBits(got.value, walk.value)) << got.value << " against " << walk.value;
    EXPECT_EQ(got.ok, walk.ok);
    EXPECT_EQ(got.messages, walk.messages);
    ASSERT_EQ(got.grad.size(), walk.grad.size());
    for (size_t k = 0; k < got.grad.size(); ++k)
      EXPECT_TRUE(SameBits(got.grad[k], walk.grad[k])) << "slot " << k << ": " << got.grad[k] << " against " << walk.grad[k];
  }
  void ExpectAsTheNodeWalk(const std::string& text, uint32_t instructions) {
    SCOPED_TRACE(text);
    auto tree = Row(text);
    ExpressionTapeSet set({tree.get()});
    ASSERT_TRUE(set.RowCompiled(0));
    EXPECT_EQ(set.InstructionCount(), instructions);
    std::vector<double> x = model.Unknowns();
    for (double& v : x) v *= 1.1;  // unlike the variables' own values
    for (const double* point : {static_cast<const double*>(x.data()), static_cast<const double*>(nullptr)}) {
      SCOPED_TRACE(point != nullptr ? "x given" : "no x");
      const Pass walk = ByTree(*tree, point, false);
      ExpectSame(ByTree(*tree, point, true), walk);
      ExpectSame(BySet(set, point), walk);
    }
  }

  int slotCount = 0;
};

TEST_F(TapeFusedTest, EachShapeIsOneDispatchAndAnswersAsTheNodeWalk) {
  const struct {
    const char* text;
    uint32_t instructions;
  } cases[] = {
      {"Add x Mul y z", 1},             // a + b*c
      {"Sub x Mul y z", 1},             // a - b*c
      {"Add Mul y z x", 1},             // b*c + a
      {"Sub Mul y z p", 1},             // b*c - a, a read from its record
      {"Add Add x y z", 1},             // (a + b) + c
      {"Sub Add x y 1", 1},             // (a + b) - c
      {"Exp Add x y", 1},
      {"Exp Sub 0.5 z", 1},
      {"Exp Mul -0.01 x", 1},
      {"Exp Mul 2000 x", 1},            // overflows: NaN and its message
      {"Sub Mul x y Mul z x", 2},       // a balance: x twice
      {"Sub Sub Add Mul x y Mul z p Mul x z Mul y p", 4},
      {"Sub y Mul Div Exp Sub 10 Div 3000 Add x -50 1.5 z", 4},
      {"Div y Add x z", 1},             // a / (b + c)
      {"Div 2 Add x -0.7", 1},          // ... its divisor 0 without x: NaN and its message
      {"Div Exp y Add x z", 4},         // a computed dividend keeps the guard
      {"Sub Sub x z Mul 5 Mul y Exp Mul -0.01 z", 4},
      {"Sub Add Add Add x y z w 1", 2},  // a sum of four, less one
      {"Add Sqr x Mul y Div 1 w", 3},    // the product's operand divides by zero
      {"Mul Add x y Add z w", 3},        // nothing to fuse: both operands computed
  };
  for (const auto& c : cases) ExpectAsTheNodeWalk(c.text, c.instructions);
}

// Random trees of the fused operators' kinds against the node walk.
TEST_F(TapeFusedTest, RandomTreesAnswerAsTheNodeWalk) {
  std::mt19937 rng(7);
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    const char* leaves[] = {"x", "y", "z", "p", "0.3"};
    if (depth == 0 || rng() % 5 == 0) return leaves[rng() % 5];
    switch (rng() % 6) {
      case 0: return "Add " + gen(depth - 1) + " " + gen(depth - 1);
      case 1: return "Sub " + gen(depth - 1) + " " + gen(depth - 1);
      case 2: return "Mul " + gen(depth - 1) + " " + gen(depth - 1);
      case 3: return "Exp Mul 0.2 " + gen(depth - 1);
      case 4: return "Div " + gen(depth - 1) + " Add " + gen(depth - 1) + " " + gen(depth - 1);
      default: return "Exp " + gen(depth - 1);
    }
  };
  for (int n = 0; n < 60; ++n) {
    const std::string text = "Add 0.25 " + gen(5);
    SCOPED_TRACE(text);
    auto tree = Row(text);
    ExpressionTapeSet set({tree.get()});
    ASSERT_TRUE(set.RowCompiled(0));
    const std::vector<double> x = model.Unknowns();
    const Pass walk = ByTree(*tree, x.data(), false);
    ExpectSame(ByTree(*tree, x.data(), true), walk);
    ExpectSame(BySet(set, x.data()), walk);
  }
}

}  // namespace
