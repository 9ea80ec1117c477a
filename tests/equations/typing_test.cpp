// Type inference, coercion, folding, value conversion and printing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "equations/convertvalue.h"
#include "equations/expressioncontext.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::Build;
using exprtest::TestModel;

class TypingTest : public ::testing::Test {
 protected:
  // The fractions are chosen so that truncation shows: 7.9 and 3.2 become 7 and 3 when brought to
  // Integer. The order matters as well, since x prints as x[0] and y as x-vector position 1, y[1].
  void SetUp() override {
    exprtest::ResetProcessState();
    model.Real("x", 7.9);
    model.Real("y", 3.2);
    model.Integer("i", 4);
    model.Integer("k", 2);
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  // Builds a fresh tree, types and folds it through Prepare, and prints the result. A tree that
  // cannot be built or prepared gives "refused", so a bad case shows up as a text mismatch instead
  // of a null access.
  std::string Shape(const char* prefix) {
    auto tree = Build(model, prefix);
    if (tree == nullptr || !tree->Prepare()) return "refused";
    std::string out;
    tree->Print(out, nullptr);
    return out;
  }

  TestModel model;
};

// The printed shape alone does not settle the types, since a constant 1 prints the same as Integer
// and as Real. Each case therefore also checks the value type of the root.
TEST_F(TypingTest, CoercionAndFoldingShapes) {
  struct Case {
    const char* prefix;
    const char* shape;
    uint16_t rootType;
  } cases[] = {
      {"Add x 1", "eq: (x[0])+(1)", TQValue::kReal},               // the constant becomes 1.0 in place
      {"Add i 1", "eq: (i)+(1)", TQValue::kInteger},
      {"Add i 1.5", "eq: (float(i))+(1.5)", TQValue::kReal},     // a Float node above the Integer term
      {"Gt x i", "eq: (x[0])>(float(i))", TQValue::kLogical},
      {"Add x Mul 2 3", "eq: (x[0])+(6)", TQValue::kReal},        // the constant subtree folds
      {"Add 2 3", "eq: (2)+(3)", TQValue::kInteger},              // the root itself never folds
      {"Mul 2 Sigma i x 1 End", "eq: (2)*(sigma((float(i)),(x[0]),(1)))", TQValue::kReal},
      {"Mod x y", "eq: (no-op)%(no-op)", TQValue::kInteger},     // Reals brought to Integer by a conversion
      {"Sin i", "eq: sin(float(i))", TQValue::kReal},
      {"Add x Sigma 1 2 End", "eq: (x[0])+(3)", TQValue::kReal},  // a constant vector folds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(Shape(c.prefix), c.shape);
    // Built again because the tree inside Shape is gone once its text is returned.
    auto tree = Build(model, c.prefix);
    ASSERT_TRUE(tree->Prepare());
    EXPECT_EQ(tree->Root()->ValueType(), c.rootType);
  }
}

// Both evaluation paths, the one that answers a value object and the one that answers a plain
// double, have to agree on each case. For example, "Add i Round x" is 4 plus 7.9 rounded to 8,
// which gives 12.
TEST_F(TypingTest, ConversionsToIntegerAndLogicalYieldValues) {
  struct Case {
    const char* prefix;
    double expected;
  } cases[] = {
      {"Mod x y", 1},           // 7 % 3
      {"And Gt x 0 1", 1},      // the constant 1 stays true as a Logical
      {"Add 0.5 Mod x y", 1.5},
      {"Add i Round x", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_TRUE(tree->Prepare());
    EXPECT_DOUBLE_EQ(tree->Evaluate(nullptr)->Real(), c.expected);
    EXPECT_DOUBLE_EQ(tree->EvaluateReal(nullptr, false), c.expected);
  }
}

// The Integer i below a Real product needs a conversion node, so typing the tree a second time
// could wrap it again. The operator count, the first operator's address and the three terms x, y
// and i must all stay as they were.
TEST_F(TypingTest, TypingRunsOnce) {
  auto tree = Build(model, "Add x Mul y i");
  ASSERT_TRUE(tree->Prepare());
  const size_t operators = tree->Root()->RootLists()->operators().size();
  const ExpressionNode* first = tree->Root()->RootLists()->operators().front();
  tree->Root()->InferType();
  ASSERT_TRUE(tree->Prepare());
  EXPECT_EQ(tree->Root()->RootLists()->operators().size(), operators);
  EXPECT_EQ(tree->Root()->RootLists()->operators().front(), first);
  EXPECT_EQ(tree->Root()->RootLists()->terms().size(), 3u);
}

TEST_F(TypingTest, PrintForms) {
  struct Case {
    const char* prefix;
    const char* shape;
  } cases[] = {
      {"Sub x 2.5", "eq: (x[0])-(2.5)"},
      {"Pow x Max2 y 1", "eq: pow((x[0]),(max((y[1]),(1))))"},
      {"Add Time Loge Abs Minus x", "eq: (time)+(ln(fabs(-(x[0]))))"},
      {"Sigma x", "eq: no-op"},  // a root Sigma is a plain node over one operand
      {"Add 1 Prod x y End", "eq: (1)+(product((x[0]),(y[1])))"},
      {"Eq Not Gt x y 0", "eq: (!((x[0])>(y[1])))==(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(Shape(c.prefix), c.shape);
  }
  auto tree = Build(model, "Sub x y");
  ASSERT_TRUE(tree->Prepare());
  const double x[] = {1.5, 0.25};
  std::string out;
  // With a point given, each variable prints its value next to its index; the null passed in Shape
  // leaves the values out.
  tree->Print(out, x);
  EXPECT_EQ(out, "eq: (x[0,1.5])-(y[1,0.25])");
}

// One row of the table: the source is converted to the destination type and compared with the
// expected value and status. Rows that leave out the status expect 0.
struct Conversion {
  const char* what;
  TQValue source;
  uint16_t destination;
  TQValue expected;
  int16_t status = 0;
};

// An empty list gives an empty set that still has its type, which the conversion from an empty set
// relies on.
TQValue Strings(std::initializer_list<const char*> texts) {
  TQValue set(TQValue::kStringSet);
  for (const char* t : texts) set += t;
  return set;
}

TQValue Integers(std::initializer_list<int> values) {
  TQValue set(TQValue::kIntegerSet);
  for (int v : values) set += v;
  return set;
}

// A value marked indeterminate that still carries its number, so the table can check that a
// conversion passes on both: 2.0 becomes the Integer 2 with the status kept.
TQValue Failed(double v) {
  TQValue failed(v);
  failed.Indeterminate();
  return failed;
}

// Text is read as far as it forms a number, so "12abc" gives 12 and "0x" gives 0. Reals are cut
// toward zero, -2.9 to -2, while any non-zero Real such as 0.5 is true as a Logical. Text beyond
// the int range stops at the largest int, and NaN gives the smallest int together with the
// indeterminate status. The smallest int is written as a subtraction because 2147483648 does not
// fit an int literal.
TEST(ConvertValueTest, Table) {
  const std::string longText(50, 'a');
  const Conversion cases[] = {
      {"integer from text", TQValue("12abc"), TQValue::kInteger, TQValue(12, TQValue::kInteger)},
      {"integer from real", TQValue(-2.9), TQValue::kInteger, TQValue(-2, TQValue::kInteger)},
      {"integer from integer", TQValue(7, TQValue::kInteger), TQValue::kInteger, TQValue(7, TQValue::kInteger)},
      {"integer from logical", TQValue(1, TQValue::kLogical), TQValue::kInteger, TQValue(1, TQValue::kInteger)},
      {"integer from empty set", Strings({}), TQValue::kInteger, TQValue(0, TQValue::kInteger)},
      {"integer from huge text", TQValue("99999999999"), TQValue::kInteger, TQValue(2147483647, TQValue::kInteger)},
      {"integer from NaN", TQValue(std::numeric_limits<double>::quiet_NaN()), TQValue::kInteger,
       TQValue(std::numeric_limits<int>::min(), TQValue::kInteger), TQValue::kIndeterminate},
      {"logical from text", TQValue("3"), TQValue::kLogical, TQValue(1, TQValue::kLogical)},
      {"logical from zero text", TQValue("0x"), TQValue::kLogical, TQValue(0, TQValue::kLogical)},
      {"logical from real", TQValue(0.5), TQValue::kLogical, TQValue(1, TQValue::kLogical)},
      {"logical from integer", TQValue(5, TQValue::kInteger), TQValue::kLogical, TQValue(1, TQValue::kLogical)},
      {"real from text", TQValue(" 2.5e1x"), TQValue::kReal, TQValue(25.0)},
      {"real from signed text", TQValue("+1.5"), TQValue::kReal, TQValue(1.5)},
      {"real from integer", TQValue(3, TQValue::kInteger), TQValue::kReal, TQValue(3.0)},
      {"real from real", TQValue(1.25), TQValue::kReal, TQValue(1.25)},
      {"text from integer", TQValue(5, TQValue::kInteger), TQValue::kString, TQValue("5")},
      {"text from logical", TQValue(1, TQValue::kLogical), TQValue::kString, TQValue("TRUE")},
      {"text from real", TQValue(0.1), TQValue::kString, TQValue("0.1")},
      {"text from set", Strings({"cd", "ab"}), TQValue::kString, TQValue("ab")},
      {"text from text", TQValue("hello"), TQValue::kString, TQValue("hello")},
      {"text cut to 39", Strings({longText.c_str()}), TQValue::kString, TQValue(std::string(39, 'a').c_str())},
      {"integer set from texts", Strings({"10", "2x"}), TQValue::kIntegerSet, Integers({2, 10})},
      {"integer from failed real", Failed(2.0), TQValue::kInteger, TQValue(2, TQValue::kInteger),
       TQValue::kIndeterminate},
      {"logical from failed real", Failed(0.0), TQValue::kLogical, TQValue(0, TQValue::kLogical),
       TQValue::kIndeterminate},
      {"text set from integers", Integers({-2147483647 - 1, 5}), TQValue::kStringSet,
       Strings({"-2147483648", "5"})},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination gets its type first, because ConvertValue converts to whatever type it finds
    // there.
    TQValue destination(c.destination);
    ConvertValue(&destination, &c.source);
    EXPECT_EQ(destination.ValueType(), c.expected.ValueType());
    EXPECT_TRUE(destination == c.expected);
    EXPECT_EQ(destination.StatusCode(), c.status);
  }
  // A destination without a type gives no target to convert to, so it stays untyped.
  TQValue untyped;
  const TQValue five(5, TQValue::kInteger);
  ConvertValue(&untyped, &five);
  EXPECT_EQ(untyped.ValueType(), 0);
}

}  // namespace
