// The equation-builder protocol: trees, non-zero records, conditions and the
// refusal of calls out of protocol.
#include <gtest/gtest.h>

#include <sstream>

#include "equations/expressionbuilder.h"
#include "equations/expressioncontext.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::CapturedMessages;
using exprtest::OperatorCode;
using exprtest::TestModel;

// A type with a few equations and a bounded Jacobian pattern.
class TestType : public ExpressionBuilderHost {
 public:
  // Every non-zero slot starts at -1, so an entry that was not written differs from a written one,
  // even from the column 0 of a placeholder. Names run EQ0, EQ1 and so on.
  explicit TestType(int equations, size_t nonZeros = 16)
      : m_names(static_cast<size_t>(equations)), rows(nonZeros, -1), cols(nonZeros, -1) {
    for (int i = 0; i < equations; ++i) m_names[static_cast<size_t>(i)] = "EQ" + std::to_string(i);
    // The cursors point into the vectors' own storage, so rows and cols must keep their size after
    // this. A copied TestType would still write into the buffers of the first one.
    rowCursor = rows.data();
    colCursor = cols.data();
  }
  // Both bases are non-zero and far apart, so a result that forgot one shows up: equation 0 has
  // index 10, and the first variable term takes slot 100.
  uint32_t EquationBase() const override { return 10; }
  uint32_t NonZeroBase() const override { return 100; }
  int EquationCount() const override { return static_cast<int>(m_names.size()); }
  // Null stands for an equation without an object, either out of range or emptied by DropName. The
  // builder must refuse such an equation.
  const char* EquationName(int eq) const override {
    return (eq >= 0 && eq < EquationCount() && !m_names[static_cast<size_t>(eq)].empty())
               ? m_names[static_cast<size_t>(eq)].c_str()
               : nullptr;
  }
  // The row arrives counted from one within the type, and the base is added here: equation 1
  // passes 2 and is stored as 12. The cast means that only TestTerm variables may be sent through
  // this host.
  bool AddNonZero(ExpressionTerm& variable, int64_t*& r, int64_t*& c, int64_t row) override {
    // Checking the row cursor is enough, because rows and cols have equal length and both cursors
    // move together. When the pattern is full nothing is written and neither cursor moves.
    if (r >= rows.data() + rows.size()) return false;
    *r++ = EquationBase() + row;
    *c++ = static_cast<exprtest::TestTerm&>(variable).activeNumber;
    return true;
  }
  // Unlike AddNonZero this stores the row as given, so the caller has already added the base:
  // equation 0 arrives as 11.
  bool AddPlaceholderNonZero(int64_t*& r, int64_t*& c, int64_t row) override {
    if (r >= rows.data() + rows.size()) return false;
    *r++ = row;
    *c++ = 0;
    return true;
  }
  void RegisterConditionTerm(ExpressionTerm&) override { ++registered; }
  // Counts how far the builder has advanced rowCursor, which works because Send and the tests pass
  // the cursors themselves by reference.
  size_t Written() const { return static_cast<size_t>(rowCursor - rows.data()); }
  void DropName(int eq) { m_names[static_cast<size_t>(eq)].clear(); }

  std::vector<std::string> m_names;
  std::vector<int64_t> rows;
  std::vector<int64_t> cols;
  int64_t* rowCursor;
  int64_t* colCursor;
  int registered = 0;
};

class BuilderTest : public ::testing::Test {
 protected:
  // Process state is reset before the terms are made and again after each test, so nothing carries
  // over between tests. The start values y = 10, a = 1 and b = 1 are what the expected numbers
  // below are worked from.
  void SetUp() override {
    exprtest::ResetProcessState();
    model.Real("y", 10.0);
    model.Real("a", 1.0);
    model.Real("b", 1.0);
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  // Sends prefix text to equation eq: operators, numbers, 'texts' and terms.
  void Send(ExpressionBuilder& builder, TestType& type, int eq, const std::string& text) {
    std::istringstream in(text);
    std::string token;
    // Tokens are split at white space, so a quoted text cannot contain a blank.
    while (in >> token) {
      if (token.front() == '#') {
        builder.AddOp(static_cast<uint32_t>(std::stoul(token.substr(1))), eq);
      } else if (token.front() == '\'') {
        builder.AddTerm(token.substr(1, token.size() - 2).c_str(), eq);
      } else if (std::isdigit(static_cast<unsigned char>(token.front()))) {
        // The decimal point picks the overload: "2.0" is sent as a double and "2" as an int. A
        // negative number does not start with a digit and would be looked up as a name instead.
        if (token.find('.') != std::string::npos) {
          builder.AddTerm(std::stod(token), eq);
        } else {
          builder.AddTerm(std::stoi(token), eq);
        }
      } else if (const int op = OperatorCode(token); op >= 0) {
        // Operator names are tried before model terms, so a term that shares its name with an
        // operator cannot be sent from here.
        builder.AddOp(static_cast<uint32_t>(op), eq);
      } else {
        // The term must exist in the model, since the result of Find is dereferenced unchecked.
        // Passing the type's cursors lets the host advance them for the next term.
        builder.AddTerm(*model.Find(token), type.rowCursor, type.colCursor, eq);
      }
    }
  }

  TestModel model;
};

TEST_F(BuilderTest, PrefixEquationsCompleteAndRecordNonZeros) {
  TestType type(2);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  Send(builder, type, 0, "Add y ForEach Sigma 1 2 3 End");
  Send(builder, type, 1, "Mul y y");
  ASSERT_FALSE(builder.Failed());
  ExpressTree* t0 = builder.Tree(0);
  ASSERT_NE(t0, nullptr);
  EXPECT_EQ(t0->Name(), "EQ0");
  EXPECT_EQ(t0->EquationIndex(), 10u);
  EXPECT_EQ(t0->InsertionPoint(), nullptr);
  // ForEach gathers the operands up to End into one vector node, here 1, 2 and 3. Sigma adds them
  // to 6, so the equation gives 10 + 6 = 16.
  const auto* sigma = dynamic_cast<const VectorExpressionNode*>(t0->Root()->Right());
  ASSERT_NE(sigma, nullptr);
  EXPECT_EQ(sigma->Elements().size(), 3u);
  EXPECT_DOUBLE_EQ(t0->EvaluateReal(nullptr, false), 16.0);
  // Three variable terms: three non-zeros and consecutive slots from the base.
  ASSERT_EQ(type.Written(), 3u);
  EXPECT_EQ(type.rows[1], 12);
  EXPECT_EQ(type.rows[2], 12);
  // Slots are counted across equations: y in equation 0 took 100, so the two uses of y in equation
  // 1 get 101 and 102, one slot per use rather than per variable.
  EXPECT_EQ(builder.Tree(1)->Root()->Left()->DerivativeSlot(), 101);
  EXPECT_EQ(builder.Tree(1)->Root()->Right()->DerivativeSlot(), 102);
}

TEST_F(BuilderTest, ForEachAsFirstOperatorBecomesTheRoot) {
  TestType type(1);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  builder.AddOp(opForEach, 0);
  ASSERT_NE(builder.Tree(0), nullptr);
  EXPECT_EQ(builder.Tree(0)->Root()->Operator(), opForEach);
}

TEST_F(BuilderTest, TextConstantsInAndOutOfConditions) {
  TestType type(1);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  Send(builder, type, 0, "Add Add 'TRUE' 'False' 'yes'");
  // Equation 0 is already complete, yet further operands for it are accepted, because an open
  // condition takes them into its own tree.
  builder.AddCondExpress(0, "c", 1);
  Send(builder, type, 0, "Or 'true' 'FALSE'");
  EXPECT_FALSE(builder.Failed());
  const ExpressionNode* add = builder.Tree(0)->Root()->Left();
  EXPECT_EQ(add->Left()->Value().ValueType(), TQValue::kLogical);
  EXPECT_EQ(add->Left()->Value().Integer(), 1);
  EXPECT_EQ(add->Right()->Value().ValueType(), TQValue::kLogical);
  EXPECT_EQ(add->Right()->Value().Integer(), 0);
  // Only the texts for true and false become logical values, whatever their case; "yes" stays a
  // string.
  EXPECT_EQ(builder.Tree(0)->Root()->Right()->Value().ValueType(), TQValue::kString);
  const ExpressionNode* orNode = builder.Conditions()[0]->Root();
  EXPECT_EQ(orNode->Left()->Value().ValueType(), TQValue::kLogical);
  EXPECT_EQ(orNode->Right()->Value().Integer(), 0);
}

TEST_F(BuilderTest, ConditionTermsAndIteratorPlaceholders) {
  TestType type(1);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  KR_IntSetValue set(1, 3);
  KR_IntegerSetIter it(set);
  // Two steps through the set 1 to 3 leave the iterator at 2, the value expected in the condition
  // below.
  it.Next();
  it.Next();
  builder.AddOp(opAdd, 0);
  builder.AddTerm(it, type.rowCursor, type.colCursor, 0);
  Send(builder, type, 0, "y");
  builder.AddCondExpress(0, "c", 1);
  builder.AddOp(opGt, 0);
  builder.AddTerm(*model.Find("a"), type.rowCursor, type.colCursor, 0);
  builder.AddTerm(it, type.rowCursor, type.colCursor, 0);
  builder.EndCondExpress(0);
  ASSERT_FALSE(builder.Failed());
  // Placeholder (row base + eq + 1, column 0), then y; nothing for the condition.
  ASSERT_EQ(type.Written(), 2u);
  EXPECT_EQ(type.rows[0], 11);
  EXPECT_EQ(type.cols[0], 0);
  EXPECT_EQ(type.registered, 1);
  const ExpressTree* condition = builder.Conditions()[0];
  EXPECT_TRUE(condition->IsCondition());
  // Terms in a condition get no derivative slot and no pattern entry. The term counter therefore
  // stays at 2, for the placeholder and y.
  EXPECT_EQ(condition->Root()->Left()->DerivativeSlot(), 0);
  EXPECT_EQ(condition->Root()->Right()->Value().Integer(), 2);
  EXPECT_EQ(builder.TermCounter(), 2u);
}

// if c1 then A elseif c2 then B else E, sent as A, c1, B, c2, E.
TEST_F(BuilderTest, ElseIfChainUnderEveryTruthCombination) {
  // The two kinds disagree only for a = 1 and b = -1. The model type nests the second condition in
  // the else branch and gives 10 - 1 = 9; the other kind tests b first and gives 10 - 3 = 7.
  for (const auto kind : {ExpressionBuilder::Kind::kModelType, ExpressionBuilder::Kind::kPortOrStructure}) {
    TestType type(1);
    ExpressionBuilder builder(type, kind);
    Send(builder, type, 0, "Sub y 1");
    builder.AddCondExpress(0, "c1", 1);
    Send(builder, type, 0, "Gt a 0");
    builder.EndCondExpress(0);
    // After a condition is closed, the next operator for the same equation starts the else tree
    // instead of being refused as a call after completion.
    Send(builder, type, 0, "Sub y 2");
    builder.AddCondExpress(0, "c2", 1);
    Send(builder, type, 0, "Gt b 0");
    builder.EndCondExpress(0);
    Send(builder, type, 0, "Sub y 3");
    ASSERT_FALSE(builder.Failed());
    ExpressTree* eq = builder.Tree(0);
    for (const double a : {-1.0, 1.0}) {
      for (const double b : {-1.0, 1.0}) {
        // The trees are built once and evaluated for four combinations, so evaluation without a
        // value array must read the terms' current values.
        model.Find("a")->Set(a);
        model.Find("b")->Set(b);
        const double expected = 10.0 - (a > 0 ? 1 : (b > 0 ? 2 : 3));
        if (kind == ExpressionBuilder::Kind::kModelType) {
          EXPECT_DOUBLE_EQ(eq->EvaluateReal(nullptr, false), expected) << a << " " << b;
          EXPECT_DOUBLE_EQ(eq->Evaluate(nullptr)->Real(), expected) << a << " " << b;
        } else {
          // Without nesting the chain reads: if c2 then (if c1 then A else B) else E.
          const double plain = 10.0 - (b > 0 ? (a > 0 ? 1 : 2) : 3);
          EXPECT_DOUBLE_EQ(eq->EvaluateReal(nullptr, false), plain) << a << " " << b;
        }
      }
    }
  }
}

TEST_F(BuilderTest, ShallowerConditionWrapsTheWholeTree) {
  TestType type(1);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  Send(builder, type, 0, "Sub y 1");
  // The level decides the nesting. Level 1 after level 2 makes the whole earlier conditional the
  // then branch: if b > 0 then (if a > 0 then y - 1 else y - 2) else y - 3. With a = 1 this gives
  // 7 for b = -1 and 9 for b = 1.
  builder.AddCondExpress(0, "inner", 2);
  Send(builder, type, 0, "Gt a 0");
  builder.EndCondExpress(0);
  Send(builder, type, 0, "Sub y 2");
  builder.AddCondExpress(0, "outer", 1);
  Send(builder, type, 0, "Gt b 0");
  builder.EndCondExpress(0);
  Send(builder, type, 0, "Sub y 3");
  ASSERT_FALSE(builder.Failed());
  model.Find("a")->Set(1.0);
  model.Find("b")->Set(-1.0);
  EXPECT_DOUBLE_EQ(builder.Tree(0)->EvaluateReal(nullptr, false), 7.0);
  model.Find("b")->Set(1.0);
  EXPECT_DOUBLE_EQ(builder.Tree(0)->EvaluateReal(nullptr, false), 9.0);
}

TEST_F(BuilderTest, ConditionClosedBeforeItsEquationOnlyCloses) {
  TestType type(3);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  Send(builder, type, 0, "Sub y 1");
  builder.AddCondExpress(2, "c", 1);
  Send(builder, type, 2, "Gt a 0");
  // The condition was opened for equation 2 but is closed at equation 1. It is then just closed,
  // with no tree made conditional and no error, although equation 1 has no tree.
  builder.EndCondExpress(1);
  EXPECT_FALSE(builder.Failed());
  EXPECT_FALSE(builder.ConditionOpen());
  EXPECT_EQ(builder.Tree(0)->Root()->Operator(), opSub);
}

TEST_F(BuilderTest, ResetStartsAfresh) {
  TestType type(1);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  Send(builder, type, 0, "Sub y 1");
  builder.AddCondExpress(0, "c", 1);
  // The reset comes while a condition is still open, so it must drop that as well. Otherwise the
  // operands sent next would go into the condition rather than a new equation 0.
  builder.ResetExpressions();
  EXPECT_EQ(builder.CurrentCondition(), -1);
  EXPECT_EQ(builder.Tree(0), nullptr);
  EXPECT_TRUE(builder.Conditions().empty());
  EXPECT_EQ(builder.TermCounter(), 0u);
  Send(builder, type, 0, "Sub y 2");
  EXPECT_DOUBLE_EQ(builder.Tree(0)->EvaluateReal(nullptr, false), 8.0);
}

TEST_F(BuilderTest, ConcatListsIsBounded) {
  TestType type(2);
  ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
  Send(builder, type, 0, "Sub y 1");
  Send(builder, type, 1, "Sub y 2");
  std::vector<ExpressTree*> all(12, nullptr);
  std::vector<ExpressTree*> conditions;
  // Trees are placed at equation base plus equation number, here 10 and 11, so the array needs 12
  // entries. With 11 the call is refused before anything is stored, even the tree that would have
  // fitted.
  ASSERT_TRUE(builder.ConcatLists(all.data(), all.size(), conditions));
  EXPECT_EQ(all[10], builder.Tree(0));
  EXPECT_EQ(all[11], builder.Tree(1));
  CapturedMessages captured;
  std::vector<ExpressTree*> small(11, nullptr);
  EXPECT_FALSE(builder.ConcatLists(small.data(), small.size(), conditions));
  EXPECT_EQ(small[10], nullptr);
}

TEST_F(BuilderTest, ProtocolErrorsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(ExpressionBuilder&, TestType&)> calls;
  } cases[] = {
      {"operand before the first operator", [&](auto& b, auto& t) { b.AddTerm(1.0, 0); (void)t; }},
      {"term before the first operator", [&](auto& b, auto& t) { b.AddTerm(*model.Find("y"), t.rowCursor, t.colCursor, 0); }},
      {"equation out of range", [&](auto& b, auto&) { b.AddOp(opAdd, 5); }},
      {"negative equation", [&](auto& b, auto&) { b.AddOp(opAdd, -1); }},
      {"operator outside the table", [&](auto& b, auto&) { b.AddOp(110, 0); }},
      {"call after the equation was complete", [&](auto& b, auto& t) { Send(b, t, 0, "Sub y 1 2"); }},
      {"operator after completion", [&](auto& b, auto& t) { Send(b, t, 0, "Minus y Add"); }},
      {"condition closed without opening", [&](auto& b, auto&) { b.EndCondExpress(0); }},
      {"condition inside a condition", [&](auto& b, auto&) { b.AddCondExpress(0, "c", 1); b.AddCondExpress(0, "d", 1); }},
      {"condition over an equation without a tree", [&](auto& b, auto& t) {
         b.AddCondExpress(0, "c", 1);
         Send(b, t, 0, "Gt a 0");
         b.EndCondExpress(0);
       }},
      {"condition not complete", [&](auto& b, auto& t) {
         Send(b, t, 0, "Sub y 1");
         b.AddCondExpress(0, "c", 1);
         // Gt still lacks its right operand when the condition is closed.
         Send(b, t, 0, "Gt a");
         b.EndCondExpress(0);
       }},
      {"constant into a conditional root without an else tree", [&](auto& b, auto& t) {
         Send(b, t, 0, "Sub y 1");
         b.AddCondExpress(0, "c", 1);
         Send(b, t, 0, "Gt a 0");
         b.EndCondExpress(0);
         // Closing the condition made the root conditional with its else branch empty. Only an
         // operator can start that branch, so a bare constant is refused.
         b.AddTerm(2.0, 0);
       }},
      {"non-zeros past the pattern", [&](auto& b, auto& t) { Send(b, t, 0, "Add Add y y Add y y"); }},
      {"equation without an equation object", [&](auto& b, auto& t) { t.DropName(0); b.AddOp(opAdd, 0); }},
      {"condition never closed", [&](auto& b, auto& t) {
         Send(b, t, 0, "Sub y 1");
         b.AddCondExpress(0, "c", 1);
         // Eleven entries are enough for base 10 and one equation, so the refusal comes from the
         // open condition and not from the size.
         std::vector<ExpressTree*> all(11, nullptr);
         std::vector<ExpressTree*> conditions;
         EXPECT_FALSE(b.ConcatLists(all.data(), all.size(), conditions));
         EXPECT_TRUE(conditions.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh type and builder, since a failure stays with the builder. The pattern
    // holds three entries, so the fourth y of the overflow case is the one refused.
    TestType type(1, 3);
    ExpressionBuilder builder(type, ExpressionBuilder::Kind::kModelType);
    CapturedMessages captured;
    c.calls(builder, type);
    EXPECT_TRUE(builder.Failed());
    // A refused call must be reported exactly once, and the pattern must not be written past its
    // end.
    EXPECT_EQ(captured.lines.size(), 1u);
    EXPECT_LE(type.Written(), 3u);
  }
}

}  // namespace
