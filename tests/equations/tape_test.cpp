// The compiled forms: the derivatives of the step functions, and a set of
// trees evaluated and differentiated through one tape against the trees
// themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "equations/expressioncontext.h"
#include "equations/expressiontape.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"
#include "tests/equations/tapetestsupport.h"

namespace {

using exprtest::Build;
using exprtest::CapturedMessages;
using exprtest::NamedContext;
using exprtest::TestModel;

class TapeTest : public tapetest::ModelTest {
 protected:
  // Builds the rows with slots numbered across all of them.
  std::vector<std::unique_ptr<ExpressTree>> Rows(const std::vector<std::string>& texts) {
    std::vector<std::unique_ptr<ExpressTree>> rows;
    for (const std::string& text : texts) {
      auto tree = std::make_unique<ExpressTree>("eq", static_cast<uint32_t>(rows.size()));
      EXPECT_TRUE(exprtest::Feed(*tree, model, text, &slots)) << text;
      EXPECT_TRUE(tree->Prepare()) << text;
      rows.push_back(std::move(tree));
    }
    return rows;
  }
  static std::vector<ExpressTree*> Pointers(const std::vector<std::unique_ptr<ExpressTree>>& rows) {
    std::vector<ExpressTree*> p;
    for (const auto& t : rows) p.push_back(t.get());
    return p;
  }

  int slots = 0;
};

// Round, Truncate, Mod and Sign are constant between their jumps: their
// operands get derivative 0 in every pass, so that, for instance, the valve
// form Sign(dp)*Sqrt(Abs(dp)) differentiates to 0.5/Sqrt(Abs(dp)).
TEST_F(TapeTest, StepFunctionsHaveZeroDerivative) {
  struct Case {
    const char* prefix;
    std::vector<double> byUnknown;  // d/dx, d/dy, d/dz, d/dw
  } cases[] = {
      {"Mul Sign z x", {-1, 0, 0, 0}},
      {"Mul Sign z Sqrt Abs z", {0, 0, 0.5 / std::sqrt(0.4), 0}},
      {"Add x Round y", {1, 0, 0, 0}},
      {"Add x Truncate Mul 10 y", {1, 0, 0, 0}},
      {"Add x Mod Mul 10 y 4", {1, 0, 0, 0}},
      {"Add Sign y z", {0, 0, 1, 0}},
  };
  const std::vector<double> x = model.Unknowns();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto tree = Build(model, c.prefix);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->Prepare());
    const auto& terms = tree->Root()->RootLists()->terms();
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      std::vector<double> grad(terms.size(), -99.0);
      bool ok = false;
      if (pass < 2) {
        tree->UseCompiledForm(pass == 0);
        tree->EvaluateReal(x.data(), false);
        ok = tree->Derivatives2(x.data(), grad.data(), true, nullptr, nullptr, false);
        tree->UseCompiledForm(true);
      } else {
        tree->Evaluate(x.data());
        ok = tree->Derivatives(grad.data(), true, nullptr, nullptr, false);
      }
      ASSERT_TRUE(ok);
      std::vector<double> merged(x.size(), 0.0);
      for (const ExpressionNode* t : terms)
        merged[static_cast<size_t>(t->UnknownIndex())] += grad[static_cast<size_t>(t->DerivativeSlot())];
      for (size_t k = 0; k < c.byUnknown.size(); ++k) EXPECT_NEAR(merged[k], c.byUnknown[k], 1e-12) << "unknown " << k;
    }
  }
}

// A division by a constant other than 0 needs no guard of its divisor: one
// instruction; a computed divisor, or a constant 0, keeps it (a sum as the
// divisor of a plain dividend checks it in the one instruction of both).
TEST_F(TapeTest, DivisionGuardsOnlyWhatCanBeZero) {
  const struct {
    const char* text;
    uint32_t instructions;
  } cases[] = {{"Div x 4", 1}, {"Div Exp x 0.5", 2}, {"Div x Add y 1", 1}, {"Div x Sub y 1", 2}, {"Div Sub x y 0", 3}};
  for (const auto& c : cases) {
    auto rows = Rows({c.text});
    const ExpressionTapeSet set(Pointers(rows));
    ASSERT_TRUE(set.RowCompiled(0)) << c.text;
    EXPECT_EQ(set.InstructionCount(), c.instructions) << c.text;
  }
}

// Rows of every kind (random smooth trees, a row left to its tree, a root
// that only passes a term on, math errors, failing derivatives): the set
// gives each row's residual, derivatives, recorded slots and messages as
// the row's own tree does.
TEST_F(TapeTest, SetAgreesWithTheTreesRowByRow) {
  std::mt19937 rng(99);
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    const char* leaves[] = {"x", "y", "z", "p", "i", "1.5"};
    if (depth == 0 || rng() % 4 == 0) return leaves[rng() % 6];
    switch (rng() % 9) {
      case 0: return "Add " + gen(depth - 1) + " " + gen(depth - 1);
      case 1: return "Sub " + gen(depth - 1) + " " + gen(depth - 1);
      case 2: return "Mul " + gen(depth - 1) + " " + gen(depth - 1);
      case 3: return "Div " + gen(depth - 1) + " Add 2 Sqr " + gen(depth - 1);
      case 4: return "Sin Exp Cos " + gen(depth - 1);
      case 5: return "Sigma " + gen(depth - 1) + " " + gen(depth - 1) + " End";
      case 6: return "Prod " + gen(depth - 1) + " " + gen(depth - 1) + " End";
      case 7: return "Pow Add 2 Sqr " + gen(depth - 1) + " " + gen(depth - 1);
      default: return "Max2 " + gen(depth - 1) + " Round " + gen(depth - 1);
    }
  };
  std::vector<std::string> texts = {
      "Sub x Mul 2 y",
      "And Gt x y Lt z y",          // logical: evaluated by its tree
      "Plus y",                     // the root is the term's value
      "Div x w",                    // division by zero: NaN and a message
      "Add Loge w Div 1 Sub w w",   // two messages, in order
      "Add Mul y z Sqrt w",         // the derivative fails half way
      "Add y Sqrt w",               // ... after y has its share
      "Mul Sign z Sqrt Abs z",
      "Div Exp x 0.5",              // constant divisors: no guard, ...
      "Div x 4",
      "Div Sub x y 0",              // ... except 0, which skips the dividend
  };
  for (int n = 0; n < 40; ++n) texts.push_back("Add 0.25 " + gen(4));
  auto rows = Rows(texts);
  ExpressionTapeSet set(Pointers(rows));
  ASSERT_EQ(set.RowCount(), rows.size());
  EXPECT_FALSE(set.RowCompiled(1));
  EXPECT_TRUE(set.RowCompiled(0));
  EXPECT_TRUE(set.RowCompiled(2));

  NamedContext context("FLASH1");
  const velt::CurrentContextScope scope(&context);
  std::vector<double> x = model.Unknowns();
  for (double& v : x) v *= 1.1;  // unlike the terms' own values
  for (const double* point : {static_cast<const double*>(x.data()), static_cast<const double*>(nullptr)}) {
    SCOPED_TRACE(point != nullptr ? "x given" : "no x");
    std::vector<double> expected(rows.size());
    std::vector<double> residuals(rows.size(), -99.0);
    std::vector<std::string> treeMessages;
    std::vector<std::string> setMessages;
    {
      CapturedMessages captured;
      for (size_t r = 0; r < rows.size(); ++r) expected[r] = rows[r]->EvaluateReal(point, false);
      treeMessages = captured.lines;
    }
    {
      CapturedMessages captured;
      set.EvaluateReal(point, residuals.data(), false);
      setMessages = captured.lines;
    }
    EXPECT_EQ(setMessages, treeMessages);
    EXPECT_EQ(treeMessages.size(), 4u);
    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(texts[r]);
      if (std::isnan(expected[r])) {
        EXPECT_TRUE(std::isnan(residuals[r]));
        continue;
      }
      EXPECT_DOUBLE_EQ(residuals[r], expected[r]);
      EXPECT_DOUBLE_EQ(set.EvaluateRow(r, point, false), expected[r]);
    }

    for (size_t r = 0; r < rows.size(); ++r) {
      SCOPED_TRACE(texts[r]);
      rows[r]->EvaluateReal(point, false);
      std::vector<double> fromTree(static_cast<size_t>(slots), -99.0);
      std::vector<double> fromSet(static_cast<size_t>(slots), -99.0);
      std::vector<int> treeSlots(static_cast<size_t>(slots));
      std::vector<int> setSlots(static_cast<size_t>(slots));
      int treeCount = 0;
      int setCount = 0;
      std::vector<std::string> treeLines;
      std::vector<std::string> setLines;
      bool treeOk = false;
      bool setOk = false;
      {
        CapturedMessages captured;
        treeOk = rows[r]->Derivatives2(point, fromTree.data(), true, treeSlots.data(), &treeCount, false);
        treeLines = captured.lines;
      }
      set.EvaluateRow(r, point, false);
      {
        CapturedMessages captured;
        setOk = set.Derivatives2(r, point, fromSet.data(), true, setSlots.data(), &setCount, false);
        setLines = captured.lines;
      }
      // The node walk agrees on what a failing pass leaves written.
      std::vector<double> fromNodes(static_cast<size_t>(slots), -99.0);
      rows[r]->UseCompiledForm(false);
      rows[r]->EvaluateReal(point, false);
      const bool nodesOk = rows[r]->Derivatives2(point, fromNodes.data(), true, nullptr, nullptr, false);
      rows[r]->UseCompiledForm(true);
      EXPECT_EQ(nodesOk, treeOk);
      EXPECT_EQ(setOk, treeOk);
      EXPECT_EQ(setLines, treeLines);
      ASSERT_EQ(setCount, treeCount);
      for (int k = 0; k < setCount; ++k) EXPECT_EQ(setSlots[static_cast<size_t>(k)], treeSlots[static_cast<size_t>(k)]);
      for (size_t k = 0; k < fromSet.size(); ++k) {
        if (std::isnan(fromTree[k])) {
          EXPECT_TRUE(std::isnan(fromSet[k])) << "slot " << k;
        } else {
          EXPECT_DOUBLE_EQ(fromSet[k], fromTree[k]) << "slot " << k;
          // (Where a division by zero skipped its dividend, the node walk
          // reads the dividend's stale value; the tapes, their constants.)
          if (!treeOk && std::isfinite(expected[r])) {
            EXPECT_EQ(fromNodes[k], fromTree[k]) << "slot " << k;
          }
        }
      }
    }
  }

  // The failing row stops the pass over all rows; the rows after it are
  // left alone.
  set.EvaluateReal(x.data(), std::vector<double>(rows.size()).data(), false);
  std::vector<double> grad(static_cast<size_t>(slots), -99.0);
  EXPECT_FALSE(set.Derivatives2(x.data(), grad.data(), nullptr, nullptr, false));
  EXPECT_EQ(grad.back(), -99.0);
  // Row by row up to the failing one, the same values (each slot written
  // once, or zeroed and added to, gives one answer).
  std::vector<double> byRow(static_cast<size_t>(slots), -99.0);
  for (size_t r = 0; r < rows.size(); ++r)
    if (!set.Derivatives2(r, x.data(), byRow.data(), true, nullptr, nullptr, false)) break;
  for (size_t k = 0; k < grad.size(); ++k) {
    if (std::isnan(byRow[k])) {
      EXPECT_TRUE(std::isnan(grad[k])) << "slot " << k;
    } else {
      EXPECT_EQ(grad[k], byRow[k]) << "slot " << k;
    }
  }
  EXPECT_FALSE(set.Derivatives2(rows.size(), x.data(), grad.data(), true, nullptr, nullptr, false));
  EXPECT_TRUE(std::isnan(set.EvaluateRow(rows.size(), x.data(), false)));
}

// After the terms are indexed again, RefreshTerms makes the set read the
// new positions.
TEST_F(TapeTest, SetReadsNewUnknownIndicesAfterRefresh) {
  auto rows = Rows({"Mul 2 x", "Add y Mul 3 x"});
  ExpressionTapeSet set(Pointers(rows));
  const std::vector<double> x = {1.0, 10.0, 100.0, 1000.0};
  std::vector<double> r(2);
  set.EvaluateReal(x.data(), r.data(), false);
  EXPECT_DOUBLE_EQ(r[0], 2.0);
  EXPECT_DOUBLE_EQ(r[1], 13.0);
  model.Find("x")->activeNumber = 3;
  for (auto& t : rows) t->IndexAllUnknowns();
  set.RefreshTerms();
  set.EvaluateReal(x.data(), r.data(), false);
  EXPECT_DOUBLE_EQ(r[0], 200.0);
  EXPECT_DOUBLE_EQ(r[1], 310.0);
}

// Rows handed to a set unprepared: the set prepares them and keeps the one
// compiled form of each row it compiles; a row compiles its own form when
// it is next evaluated on its own, and a row the set leaves to its tree
// (a condition) has its own form at once, as when prepared alone.
TEST_F(TapeTest, RowsPreparedByTheSetCompileTheirOwnFormsWhenEvaluatedAlone) {
  // The third row is a condition of plain numbers.
  const std::vector<std::string> texts = {"Sub x Mul 2 y", "And Gt x y Lt z y", "Sub y x", "Add y Mul 3 x"};
  std::vector<std::unique_ptr<ExpressTree>> rows;
  std::vector<std::unique_ptr<ExpressTree>> alone;
  for (const std::string& text : texts) {
    for (auto* list : {&rows, &alone}) {
      auto tree = std::make_unique<ExpressTree>("eq", static_cast<uint32_t>(list->size()));
      int unused = 0;
      ASSERT_TRUE(exprtest::Feed(*tree, model, text, &unused)) << text;
      tree->SetCondition(list->size() == 2);
      list->push_back(std::move(tree));
    }
  }
  ExpressionTapeSet set(Pointers(rows));
  const std::vector<double> x = model.Unknowns();
  std::vector<double> residuals(rows.size(), -99.0);
  set.EvaluateReal(x.data(), residuals.data(), false);
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(texts[r]);
    ASSERT_TRUE(rows[r]->IsPrepared());
    ASSERT_TRUE(alone[r]->Prepare());
    // A row the set compiled keeps no second form until it runs alone.
    if (set.RowCompiled(r)) {
      EXPECT_FALSE(rows[r]->IsCompiled());
    }
    const double own = rows[r]->EvaluateReal(x.data(), false);
    EXPECT_DOUBLE_EQ(own, alone[r]->EvaluateReal(x.data(), false));
    EXPECT_EQ(rows[r]->IsCompiled(), alone[r]->IsCompiled());
    if (set.RowCompiled(r)) {
      EXPECT_DOUBLE_EQ(residuals[r], own);
    }
  }
  EXPECT_TRUE(set.RowCompiled(0));
  EXPECT_FALSE(set.RowCompiled(2));
}

}  // namespace
