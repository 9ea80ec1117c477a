// Trees nested far deeper than any stack: no walk over their nodes
// recurses on depth (building, typing and folding, evaluation on values and
// on doubles, derivatives, linearity and terms, printing, destruction).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "equations/expressiontape.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::TestModel;
using exprtest::TestTerm;

// Builds very deep expression trees by feeding operators and operands in prefix order, then runs
// the tree operations over them and compares the results with values worked out by hand. A walk
// that recursed once per level would risk exhausting the stack at these depths. Every variable
// operand is the same x in slot 0, so one gradient entry gathers the derivative of the whole tree.
// The array passed as the point overrides the model's x = 2. The last test covers the depth at
// which evaluation changes from compiled form to node walking.
class DeepTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    x = &model.Real("x", 2.0);
  }
  void TearDown() override { exprtest::ResetProcessState(); }
  TestModel model;
  TestTerm* x = nullptr;
};

// x - (x - (x - ... x)): 2 * pairs levels of Add and Minus, right-deep.
TEST_F(DeepTreeTest, AMillionLevelsBuildTypeEvaluateDifferentiateAndPrint) {
  // Each pair adds two levels, an Add and a Minus, so 500000 pairs nest a million deep.
  constexpr int kPairs = 500000;
  auto tree = std::make_unique<ExpressTree>("DEEP", 0);
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_TRUE(tree->AddOp(opAdd));
    ASSERT_TRUE(tree->AddTermNode(x, 0));
    ASSERT_TRUE(tree->AddOp(opMinus));
  }
  ASSERT_TRUE(tree->AddTermNode(x, 0));
  EXPECT_EQ(tree->InsertionPoint(), nullptr);  // complete
  double value = 1.0;  // at x = 1, and the derivative
  double slope = 1.0;
  // This mirrors the tree from the inside out: each pair turns the inner result v into 1 - v.
  // Value and slope thus alternate 1, 0, 1, and the even pair count ends both at 1. Such small
  // whole numbers are exact in doubles, which permits EXPECT_EQ.
  for (int i = 0; i < kPairs; ++i) {
    value = 1.0 - value;
    slope = 1.0 - slope;
  }

  ASSERT_TRUE(tree->Prepare());
  const double at[] = {1.0};
  EXPECT_EQ(tree->EvaluateReal(at, false), value);
  EXPECT_EQ(tree->Evaluate(at)->Real(), value);
  double grad[1] = {9.0};
  ASSERT_TRUE(tree->Derivatives2(at, grad, true, nullptr, nullptr, false));
  EXPECT_EQ(grad[0], slope);

  std::string text;
  tree->Print(text, nullptr);
  // Finding the text at position 0 with rfind makes this a test of the prefix.
  EXPECT_EQ(text.rfind("DEEP: (x[0])+(-((x[0])+(-(", 0), 0u) << text.substr(0, 40);
  // "DEEP: " takes 6 characters, and each pair adds 10 on the way in and 2 closing brackets on the
  // way out. With 4 for the innermost x[0] the total is 6000010.
  EXPECT_EQ(text.size(), 6u + 12u * kPairs + 4u);  // "(x[0])+(-(" and "))" a pair, "x[0]" innermost
}

TEST_F(DeepTreeTest, OtherShapesOfDepth) {
  constexpr int kDepth = 60000;
  struct Case {
    const char* what;
    double value;   // at x = 2
    size_t terms;
  };
  const Case cases[] = {
      {"left-deep: ((x - 1) - 1) ... - 1", 2.0 - kDepth, 1},
      {"constants only: 1 + (1 + ... 1), folded to one constant", kDepth + 1.0, 0},
      {"nested sums: 0 + sigma(sigma(... sigma(x)))", 2.0, 1},
      {"a chain of functions: -(-(... sqr(x))) over a sum", 4.0, 1},
  };
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(cases[k].what);
    auto tree = std::make_unique<ExpressTree>("EQ", 0);
    switch (k) {
      case 0:
        // All the operators come first, so each Sub becomes the left operand of the one before it.
        // x then lands at the bottom, and the constants fill the right sides from the innermost
        // outwards, giving 2 - 60000 = -59998.
        for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(tree->AddOp(opSub));
        ASSERT_TRUE(tree->AddTermNode(x, 0));
        for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(tree->AddConstant(TQValue(1.0)));
        break;
      case 1:
        for (int i = 0; i < kDepth; ++i) {
          ASSERT_TRUE(tree->AddOp(opAdd));
          ASSERT_TRUE(tree->AddConstant(TQValue(1.0)));
        }
        // The last Add still needs its right operand; this one completes the tree and brings the
        // sum to 60001.
        ASSERT_TRUE(tree->AddConstant(TQValue(1.0)));
        break;
      case 2:
        // 0 + sigma(...): below a root, Sigma makes vector nodes.
        ASSERT_TRUE(tree->AddOp(opAdd));
        ASSERT_TRUE(tree->AddConstant(TQValue(0.0)));
        for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(tree->AddOp(opSigma));
        ASSERT_TRUE(tree->AddTermNode(x, 0));
        // A sigma takes an open-ended list of operands, so each needs its own opNOP to close it;
        // with fewer, the tree would stay incomplete.
        for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(tree->AddOp(opNOP));
        break;
      default:
        for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(tree->AddOp(i % 2 == 0 ? opMinus : opMinus));
        // The 60000 minus signs above cancel in pairs, leaving sqr(2) = 4.
        ASSERT_TRUE(tree->AddOp(opSqr));
        ASSERT_TRUE(tree->AddTermNode(x, 0));
        break;
    }
    EXPECT_EQ(tree->InsertionPoint(), nullptr);
    ASSERT_TRUE(tree->Prepare());
    const double at[] = {2.0};
    EXPECT_EQ(tree->EvaluateReal(at, false), cases[k].value);
    EXPECT_EQ(tree->Evaluate(at)->Real(), cases[k].value);
    std::vector<ExpressionTerm*> objects;
    std::vector<int> slots;
    std::vector<int> classes;
    tree->CollectTerms(objects, slots, classes);
    // The constant tree has no terms at all, and its derivative call must still succeed.
    EXPECT_EQ(objects.size(), cases[k].terms);
    double grad[1] = {0.0};
    EXPECT_TRUE(tree->Derivatives2(at, grad, true, nullptr, nullptr, false));
    std::string text;
    tree->Print(text, nullptr);
    // The folded tree prints briefly, so it only has to exceed the 4 characters of "EQ: "; the
    // others must print at least one character per level.
    EXPECT_GT(text.size(), k == 1 ? 4u : static_cast<size_t>(kDepth));
  }
}

// Trees as deep as the compiler goes are compiled, deeper ones walked;
// both give the same numbers.
TEST_F(DeepTreeTest, TheCompilersDepthBound) {
  constexpr int kBound = static_cast<int>(ExpressionTape::kMaxCompiledDepth);
  // One depth below the bound, the bound itself and one above it pin the comparison as inclusive.
  for (const int depth : {kBound - 1, kBound, kBound + 1}) {
    // depth levels counting the leaves: x + (x + ... (x * 1)), whose value
    // is (depth - 1) * x.
    auto tree = std::make_unique<ExpressTree>("EQ", 0);
    // Starting at 2 leaves room for the Mul level and its leaves. Depth 5, for example, gives
    // three Adds, and at x = 3 the value is 3 + 3 + 3 + 3 * 1 = 12, which is 3 * (5 - 1).
    for (int i = 2; i < depth; ++i) {
      ASSERT_TRUE(tree->AddOp(opAdd));
      ASSERT_TRUE(tree->AddTermNode(x, 0));
    }
    ASSERT_TRUE(tree->AddOp(opMul));
    ASSERT_TRUE(tree->AddTermNode(x, 0));
    ASSERT_TRUE(tree->AddConstant(TQValue(1.0)));
    ASSERT_TRUE(tree->Prepare());
    const double at[] = {3.0};
    EXPECT_EQ(tree->EvaluateReal(at, false), 3.0 * (depth - 1));
    EXPECT_EQ(tree->IsCompiled(), depth <= kBound) << depth;
    double grad[1] = {0.0};
    ASSERT_TRUE(tree->Derivatives2(at, grad, true, nullptr, nullptr, false));
    // Each of the depth - 1 occurrences of x contributes a slope of 1 to the shared slot.
    EXPECT_EQ(grad[0], depth - 1);
    // Turning the compiled form off makes the same tree evaluate by walking its nodes, so both
    // ways are held to one expected value.
    tree->UseCompiledForm(false);
    EXPECT_EQ(tree->EvaluateReal(at, false), 3.0 * (depth - 1));
  }
}

}  // namespace
