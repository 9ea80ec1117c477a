// What the set-up builds, against plain forms of the same rules: the
// compact map of raw patterns of every shape against the arrangement by
// insertion; compiled rows whose terms the compiler meets out of list
// order; the distinct sources of the host path; the sign of a zero
// derivative on every way into compact positions.
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "equations/expressiontape.h"
#include "equations/expresstree.h"
#include "equations/jacobianmap.h"
#include "equations/krequationsystem.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

// The compact map as its rule reads: each raw entry inserted into the
// arrangement in raw order, then the arrangement walked.  (A lower row not
// met before, which a pattern's own rows never give, takes its place among
// the rows.)
std::vector<int32_t> MapByInsertion(const std::vector<int64_t>& rows, const std::vector<int64_t>& columns,
                                    int32_t& positions) {
  std::vector<size_t> arranged;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (arranged.empty() || rows[i] >= rows[arranged.back()]) {
      arranged.push_back(i);
      continue;
    }
    size_t at = arranged.size();
    while (at > 0 && rows[arranged[at - 1]] > rows[i]) --at;
    if (at > 0 && rows[arranged[at - 1]] == rows[i]) --at;  // before the row's last entry
    arranged.insert(arranged.begin() + static_cast<std::ptrdiff_t>(at), i);
  }
  std::vector<int32_t> map(rows.size(), -1);
  positions = 0;
  for (size_t a = 0; a < arranged.size(); ++a) {
    const size_t i = arranged[a];
    if (columns[i] == 0) continue;
    bool shared = false;
    for (size_t b = 0; b < a && !shared; ++b) {
      const size_t j = arranged[b];
      if (rows[j] == rows[i] && columns[j] == columns[i]) {
        map[i] = map[j];
        shared = true;
      }
    }
    if (!shared) map[i] = positions++;
  }
  return map;
}

struct PatternShape {
  const char* what;
  int rows;          // distinct rows
  int perRow;        // entries a row
  int64_t rowStep;   // distance between row numbers
  double revisits;   // share of entries sent back to an earlier row
  int columns;       // distinct columns (0 among them)
};

// Patterns in order, with rows revisited over a narrow and a wide span of
// row numbers, and rows on both sides of the length at which a row's
// columns are sorted rather than looked back over.
TEST(CompactMapSetUp, AgreesWithTheArrangementByInsertion) {
  const PatternShape shapes[] = {
      {"rows in order", 40, 5, 1, 0.0, 8},
      {"revisits, rows close together", 40, 5, 1, 0.3, 8},
      {"revisits, rows far apart", 40, 5, 1000000007, 0.3, 8},
      {"revisits, negative and huge rows", 40, 5, -(int64_t{1} << 40), 0.3, 8},
      {"rows of 16", 10, 16, 1, 0.2, 12},
      {"rows of 17", 10, 17, 1, 0.2, 12},
      {"long rows", 6, 60, 3, 0.2, 30},
  };
  std::mt19937 rng(7);
  for (const PatternShape& shape : shapes) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(std::string(shape.what) + " #" + std::to_string(trial));
      std::vector<int64_t> rows;
      std::vector<int64_t> columns;
      for (int r = 0; r < shape.rows; ++r) {
        for (int k = 0; k < shape.perRow; ++k) {
          int row = r;
          if (r > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < shape.revisits)
            row = static_cast<int>(rng() % static_cast<unsigned>(r));
          rows.push_back(1 + row * shape.rowStep);
          columns.push_back(static_cast<int64_t>(rng() % static_cast<unsigned>(shape.columns)) * 977);
        }
      }
      int32_t expectedPositions = 0;
      const std::vector<int32_t> expected = MapByInsertion(rows, columns, expectedPositions);
      std::vector<int32_t> map;
      EXPECT_EQ(velt::BuildCompactMap(rows, columns, map), expectedPositions);
      EXPECT_EQ(map, expected);
    }
  }
}

// The rows' span of row numbers on both sides of twice the entry count.
TEST(CompactMapSetUp, SpanOfRowsAtTheBoundOfTheCountingPass) {
  for (const int64_t span : {int64_t{11}, int64_t{12}, int64_t{13}}) {
    SCOPED_TRACE(span);
    // Six entries, revisited rows, rows from 5 to 5 + span.
    const std::vector<int64_t> rows = {5 + span, 5, 5 + span, 7, 5, 7};
    const std::vector<int64_t> columns = {3, 3, 4, 3, 0, 3};
    int32_t expectedPositions = 0;
    const std::vector<int32_t> expected = MapByInsertion(rows, columns, expectedPositions);
    std::vector<int32_t> map;
    EXPECT_EQ(velt::BuildCompactMap(rows, columns, map), expectedPositions);
    EXPECT_EQ(map, expected);
  }
}

class SetUpTrees : public exprtest::InNamedContext {
 protected:
  // Rows with their terms' slots numbered across them.
  void AddRows(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      auto tree = std::make_unique<ExpressTree>("eq", static_cast<uint32_t>(trees.size() + 1));
      ASSERT_TRUE(exprtest::Feed(*tree, model, text, &slots)) << text;
      ASSERT_TRUE(tree->Prepare()) << text;
      trees.push_back(std::move(tree));
    }
  }
  std::vector<ExpressTree*> Rows() const {
    std::vector<ExpressTree*> rows;
    for (const auto& t : trees) rows.push_back(t.get());
    return rows;
  }

  exprtest::TestModel model;
  std::vector<std::unique_ptr<ExpressTree>> trees;
  int slots = 0;
};

// Powers and divisions emit their right operand first, so the compiler
// meets their terms out of the order of the root's term list; the rows are
// compiled all the same and give the node walk's values and derivatives.
TEST_F(SetUpTrees, TermsMetOutOfListOrderAreCompiled) {
  model.Real("x", 1.3);
  model.Real("y", 0.6);
  model.Real("z", 2.2);
  const std::vector<std::string> texts = {
      "Pow x y",
      "Div Mul x y Add z x",
      "Pow Div x y Sub y Mul x z",
      "Add Div y x Pow z Div x y",
      "Sub Mul x x Div y y",
  };
  AddRows(texts);
  ExpressionTapeSet set(Rows());
  const std::vector<double> x = model.Unknowns();
  for (size_t r = 0; r < trees.size(); ++r) {
    SCOPED_TRACE(texts[r]);
    EXPECT_TRUE(set.RowCompiled(r));
    ExpressTree& tree = *trees[r];
    tree.UseCompiledForm(false);
    const double walked = tree.EvaluateReal(x.data(), false);
    std::vector<double> byWalk(static_cast<size_t>(slots), -99.0);
    ASSERT_TRUE(tree.Derivatives2(x.data(), byWalk.data(), true, nullptr, nullptr, false));
    EXPECT_DOUBLE_EQ(set.EvaluateRow(r, x.data(), false), walked);
    std::vector<double> bySet(static_cast<size_t>(slots), -99.0);
    ASSERT_TRUE(set.Derivatives2(r, x.data(), bySet.data(), true, nullptr, nullptr, false));
    for (int s = 0; s < slots; ++s) EXPECT_DOUBLE_EQ(bySet[static_cast<size_t>(s)], byWalk[static_cast<size_t>(s)]) << s;
  }
}

// One source per term object and way of reading it: shared across rows,
// parameters and integers among them, and two objects at one unknown
// index (as a contained type's own term of a variable) kept apart.
TEST_F(SetUpTrees, HostSourcesAreOnePerTermObject) {
  exprtest::TestTerm& x = model.Real("x", 1.0);
  model.Real("y", 2.0);
  model.Real("p", 5.0, false).spec = TQValue::kSpecFixed;
  model.Integer("i", 3);
  exprtest::TestTerm& twin = model.Real("twin", 4.0, false);
  twin.activeNumber = x.activeNumber;
  AddRows({"Sub x y", "Mul x p", "Add y i", "Mul p x", "Sub twin x", "Sub x twin"});
  ExpressionTapeSet set(Rows());
  EXPECT_EQ(set.HostSourceCount(), 5u);  // x, y, p, i, twin
  std::vector<double> r(trees.size(), -99.0);
  set.EvaluateReal(nullptr, r.data(), false);
  EXPECT_EQ(r, (std::vector<double>{-1.0, 5.0, 5.0, 5.0, 3.0, -3.0}));
  x.Set(2.5);
  twin.Set(-1.0);
  set.EvaluateReal(nullptr, r.data(), false);
  EXPECT_EQ(r, (std::vector<double>{0.5, 12.5, 5.0, 12.5, -3.5, 3.5}));
}

// A derivative of -0 lands as +0, as zeroing a position and adding to it
// gives: through the raw values and their scatter, the one-to-one raw
// path, the direct path, and one row.
TEST_F(SetUpTrees, ZeroDerivativeHasOneSignOnEveryPath) {
  model.Real("x", 3.0);
  model.Real("y", -0.0);
  model.Real("v", 4.0);
  AddRows({"Mul x y", "Sub v 1.0"});
  const std::vector<int64_t> rawRows = {1, 1, 2};
  const std::vector<int64_t> rawColumns = {1, 2, 3};
  std::vector<int32_t> map;
  const int32_t positions = velt::BuildCompactMap(rawRows, rawColumns, map);
  ASSERT_EQ(positions, 3);
  std::vector<double> raw(3, 0.0);
  std::vector<double> residuals(2);

  auto check = [&](velt::TreeEquationSystem& system, uint64_t serial, bool direct, const char* what) {
    SCOPED_TRACE(what);
    residuals.resize(trees.size());
    ASSERT_TRUE(system.Evaluate(nullptr, residuals.data(), nullptr, 0, 1, 0));
    const velt::RawJacobian jacobian{raw.data(), map.data(), raw.size(), serial};
    const int n = static_cast<int>(raw.size());
    std::vector<double> out(3, 99.0);
    ASSERT_EQ(system.JacEx(nullptr, out.data(), positions, n, 0, jacobian), 0);
    EXPECT_EQ(system.WroteCompactDirectly(), direct);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_FALSE(std::signbit(out[0]));
    EXPECT_EQ(out[1], 3.0);
    out.assign(3, 99.0);
    ASSERT_EQ(system.JacEx(nullptr, out.data(), positions, n, 1, jacobian), 0);
    EXPECT_FALSE(std::signbit(out[0]));
    EXPECT_EQ(out, (std::vector<double>{0.0, 3.0, 99.0}));
  };
  {
    velt::TreeEquationSystem system;
    system.SetRows(Rows());
    check(system, 0, false, "an unnumbered map: the scatter");
    check(system, velt::NewCompactMapSerial(), true, "a numbered one-to-one map: written directly");
  }
  // A row whose derivative can fail keeps the raw path, one to one.
  AddRows({"Sqrt v"});
  map.push_back(-1);
  raw.push_back(0.0);
  velt::TreeEquationSystem system;
  system.SetRows(Rows());
  check(system, velt::NewCompactMapSerial(), false, "a numbered one-to-one map over the raw values");
}

}  // namespace

namespace {

// Two terms of one row that share a derivative slot (one raw entry): the
// slot holds their summed derivative once, and one row's Jacobian gives
// its position that sum once, as the whole Jacobian does.  The row
// compiled, and too deep to compile (left to its node walk).
TEST_F(SetUpTrees, OneRowGivesASharedSlotOnce) {
  exprtest::TestTerm& x = model.Real("x", 3.0);
  exprtest::TestTerm& y = model.Real("y", 5.0);
  model.Real("v", 4.0);
  const std::vector<int64_t> rawRows = {1, 2};
  const std::vector<int64_t> rawColumns = {1, 3};
  std::vector<int32_t> map;
  const int32_t positions = velt::BuildCompactMap(rawRows, rawColumns, map);
  ASSERT_EQ(positions, 2);
  std::vector<double> raw(2, 0.0);
  const int n = static_cast<int>(raw.size());

  for (const size_t wraps : {size_t{0}, ExpressionTape::kMaxCompiledDepth}) {
    trees.clear();
    auto shared = std::make_unique<ExpressTree>("eq", 1);
    for (size_t k = 0; k < wraps; ++k) ASSERT_TRUE(shared->AddOp(opPlus));
    ASSERT_TRUE(shared->AddOp(opMul));
    ASSERT_TRUE(shared->AddTermNode(&x, 0));
    ASSERT_TRUE(shared->AddTermNode(&y, 0));
    ASSERT_TRUE(shared->Prepare());
    trees.push_back(std::move(shared));
    slots = 1;
    AddRows({"Sub v 1.0"});
    ASSERT_EQ(ExpressionTapeSet(Rows()).RowCompiled(0), wraps == 0);
    for (const uint64_t serial : {uint64_t{0}, velt::NewCompactMapSerial()}) {
      SCOPED_TRACE(std::string(wraps == 0 ? "compiled" : "node walk") + (serial != 0 ? ", numbered map" : ""));
      velt::TreeEquationSystem system;
      system.SetRows(Rows());
      std::vector<double> residuals(trees.size());
      ASSERT_TRUE(system.Evaluate(nullptr, residuals.data(), nullptr, 0, 1, 0));
      const velt::RawJacobian jacobian{raw.data(), map.data(), raw.size(), serial};
      std::vector<double> whole(2, 99.0);
      ASSERT_EQ(system.JacEx(nullptr, whole.data(), positions, n, 0, jacobian), 0);
      EXPECT_EQ(whole, (std::vector<double>{8.0, 1.0}));
      std::vector<double> one(2, 99.0);
      ASSERT_EQ(system.JacEx(nullptr, one.data(), positions, n, 1, jacobian), 0);
      EXPECT_EQ(one, (std::vector<double>{8.0, 99.0}));
    }
  }
}

}  // namespace
