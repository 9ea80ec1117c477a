// A compiled set reads each distinct term from one shared slot, gathered
// once per evaluation: every occurrence of a term must still answer as
// its own tree does, each row keeping the point of its own last
// evaluation, and occurrences indexed apart must each read their own
// place of x.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "equations/expressiontape.h"
#include "equations/expresstree.h"
#include "tests/equations/expressiontestsupport.h"
#include "tests/equations/tapetestsupport.h"

namespace {

class TapeSourcesTest : public tapetest::ModelTest {
 protected:
  void Build(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      auto tree = std::make_unique<ExpressTree>("eq", static_cast<uint32_t>(rows.size()));
      ASSERT_TRUE(exprtest::Feed(*tree, model, text, &slots)) << text;
      ASSERT_TRUE(tree->Prepare()) << text;
      pointers.push_back(tree.get());
      rows.push_back(std::move(tree));
    }
  }
  // The row's derivatives through its own tree at point, against the set's
  // at the point of its last evaluation of the row.
  void ExpectDerivativesAt(ExpressionTapeSet& set, size_t row, const std::vector<double>& point) {
    std::vector<double> fromTree(static_cast<size_t>(slots), -99.0);
    std::vector<double> fromSet(static_cast<size_t>(slots), -99.0);
    rows[row]->EvaluateReal(point.data(), false);
    ASSERT_TRUE(rows[row]->Derivatives2(point.data(), fromTree.data(), true, nullptr, nullptr, false));
    ASSERT_TRUE(set.Derivatives2(row, point.data(), fromSet.data(), true, nullptr, nullptr, false));
    for (size_t k = 0; k < fromSet.size(); ++k) EXPECT_EQ(fromSet[k], fromTree[k]) << "row " << row << " slot " << k;
  }

  int slots = 0;
  std::vector<std::unique_ptr<ExpressTree>> rows;
  std::vector<ExpressTree*> pointers;
};

TEST_F(TapeSourcesTest, EachRowKeepsThePointOfItsOwnLastEvaluation) {
  // x and y in every row, x twice in the second, p read from its record.
  Build({"Sub Mul x y z", "Add Mul x x Mul p y", "Sub Exp Sub x z y"});
  ExpressionTapeSet set(pointers);
  const std::vector<double> first = {0.7, 1.26, -0.4};
  const std::vector<double> second = {-1.5, 2.0, 0.25};
  const std::vector<double> third = {3.0, -0.5, 1.0};
  std::vector<double> r(rows.size());
  set.EvaluateReal(first.data(), r.data(), false);
  EXPECT_TRUE(set.ReadsSourcesDirectly());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(r[i], rows[i]->EvaluateReal(first.data(), false));
  // One row at another point: the others keep the first.
  EXPECT_EQ(set.EvaluateRow(0, second.data(), false), rows[0]->EvaluateReal(second.data(), false));
  EXPECT_FALSE(set.ReadsSourcesDirectly());
  ExpectDerivativesAt(set, 0, second);
  ExpectDerivativesAt(set, 1, first);
  ExpectDerivativesAt(set, 2, first);
  // All rows again: one point, read from the shared slots.
  set.EvaluateReal(third.data(), r.data(), false);
  EXPECT_TRUE(set.ReadsSourcesDirectly());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(r[i], rows[i]->EvaluateReal(third.data(), false));
    ExpectDerivativesAt(set, i, third);
  }
  // Without x every term is read from its variable.
  set.EvaluateReal(nullptr, r.data(), false);
  EXPECT_TRUE(set.ReadsSourcesDirectly());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(r[i], rows[i]->EvaluateReal(nullptr, false));
}

// A term whose occurrences were indexed at different times reads, in each
// row, the place of x its occurrence holds, as the trees do; once indexed
// alike, the shared slot again.
TEST_F(TapeSourcesTest, OccurrencesIndexedApartReadTheirOwnPlaces) {
  Build({"Mul 2 x", "Add y Mul 3 x", "Mul x y"});
  ExpressionTapeSet set(pointers);
  const std::vector<double> x = {1.0, 10.0, 100.0, 1000.0};
  std::vector<double> r(rows.size());
  set.EvaluateReal(x.data(), r.data(), false);
  EXPECT_EQ(r, (std::vector<double>{2.0, 13.0, 10.0}));
  model.Find("x")->activeNumber = 4;
  rows[0]->IndexAllUnknowns();  // the other rows keep x at 0
  set.RefreshTerms();
  EXPECT_FALSE(set.ReadsSourcesDirectly());
  set.EvaluateReal(x.data(), r.data(), false);
  EXPECT_FALSE(set.ReadsSourcesDirectly());
  EXPECT_EQ(r, (std::vector<double>{2000.0, 13.0, 10.0}));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(r[i], rows[i]->EvaluateReal(x.data(), false));
    ExpectDerivativesAt(set, i, x);
  }
  for (size_t i = 1; i < rows.size(); ++i) rows[i]->IndexAllUnknowns();
  set.RefreshTerms();
  set.EvaluateReal(x.data(), r.data(), false);
  EXPECT_TRUE(set.ReadsSourcesDirectly());
  EXPECT_EQ(r, (std::vector<double>{2000.0, 3010.0, 10000.0}));
  for (size_t i = 0; i < rows.size(); ++i) ExpectDerivativesAt(set, i, x);
}

// The set answers whether every residual is finite: the largest finite
// values, subnormals and signed zeros are; infinities of either sign and
// NaN are not.
TEST_F(TapeSourcesTest, AnswersWhetherEveryResidualIsFinite) {
  const struct {
    const char* text;
    bool finite;
  } cases[] = {
      {"Mul 1.7976931348623157e308 Div x x", true},
      {"Mul -1.7976931348623157e308 Div x x", true},
      {"Mul 1e-300 Mul 1e-20 x", true},  // subnormal
      {"Mul -0.0 x", true},
      {"Mul 1e300 Mul 1e300 x", false},
      {"Mul -1e300 Mul 1e300 x", false},
      {"Div x Sub y y", false},  // NaN, and its message
  };
  const std::vector<double> x = {0.7, 1.26, -0.4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = std::make_unique<ExpressTree>("eq", 0);
    int unused = 0;
    ASSERT_TRUE(exprtest::Feed(*tree, model, c.text, &unused));
    ASSERT_TRUE(tree->Prepare());
    // The row among finite ones, first and last.
    auto before = std::make_unique<ExpressTree>("eq", 1);
    auto after = std::make_unique<ExpressTree>("eq", 2);
    ASSERT_TRUE(exprtest::Feed(*before, model, "Add x y", &unused));
    ASSERT_TRUE(exprtest::Feed(*after, model, "Sub x y", &unused));
    for (const auto& order : {std::vector<ExpressTree*>{tree.get(), before.get()},
                              std::vector<ExpressTree*>{before.get(), after.get(), tree.get()}}) {
      ExpressionTapeSet set(order);
      std::vector<double> r(order.size());
      exprtest::CapturedMessages captured;
      EXPECT_EQ(set.EvaluateReal(x.data(), r.data(), false), c.finite);
    }
  }
}

}  // namespace
