// The equation system: the compact Jacobian map; over expression trees
// the residuals and raw derivatives, the compact Jacobian (full and one
// row), linearity and variable groups; the walks over a model tree whose
// rows are compiled code; the non-zero log.
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "block/modellibrary.h"
#include "equations/indexconventions.h"
#include "equations/jacobianmap.h"
#include "equations/krequationsystem.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "equations/krprocedure.h"
#include "model/krvariable.h"
#include "platform/fpcontrol.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::CapturedMessages;
using velt::TreeEquationSystem;

struct MapCase {
  const char* what;
  std::vector<int64_t> rows;
  std::vector<int64_t> columns;
  std::vector<int32_t> map;
  int32_t positions;
};

TEST(CompactMap, Table) {
  const std::vector<MapCase> cases = {
      {"empty", {}, {}, {}, 0},
      {"distinct", {1, 1, 2}, {10, 20, 10}, {0, 1, 2}, 3},
      {"duplicates share a position", {1, 1, 1}, {10, 20, 10}, {0, 1, 0}, 2},
      {"column 0 has none", {1, 1, 2}, {0, 10, 10}, {-1, 0, 1}, 2},
      {"revisited row goes before the row's last entry", {1, 2, 1, 2}, {10, 10, 20, 10}, {1, 2, 0, 2}, 3},
      {"revisit lands before the last of several", {1, 1, 1, 2, 1}, {10, 20, 30, 10, 40}, {0, 1, 3, 4, 2}, 5},
      {"revisits keep their raw order", {1, 2, 1, 1}, {10, 10, 20, 30}, {2, 3, 0, 1}, 4},
      {"revisited duplicate", {1, 2, 1}, {10, 10, 10}, {0, 1, 0}, 2},
      {"lower row seen first later", {1, 3, 2}, {5, 5, 5}, {0, 2, 1}, 3},
      {"same column in two rows", {2, 2, 1}, {7, 7, 7}, {1, 1, 0}, 2},
  };
  for (const MapCase& c : cases) {
    std::vector<int32_t> map;
    EXPECT_EQ(velt::BuildCompactMap(c.rows, c.columns, map), c.positions) << c.what;
    EXPECT_EQ(map, c.map) << c.what;
  }
}

TEST(CompactMap, ScatterSumsDuplicatesAndSkipsUnmapped) {
  const std::vector<double> raw = {1.0, 2.0, 3.0, 100.0};
  const std::vector<int32_t> map = {0, 1, 0, -1};
  std::vector<double> out(2, 7.0);
  velt::ScatterCompact(raw.data(), map.data(), raw.size(), out.data(), out.size());
  EXPECT_EQ(out, (std::vector<double>{4.0, 2.0}));
  // A position past the output is skipped, not written.
  const std::vector<int32_t> wide = {0, 5, 0, -1};
  velt::ScatterCompact(raw.data(), wide.data(), raw.size(), out.data(), out.size());
  EXPECT_EQ(out, (std::vector<double>{4.0, 0.0}));

  const std::vector<int64_t> rows = {1, 1, 1, 2};
  const std::vector<int64_t> columns = {5, 6, 5, 0};
  std::vector<int64_t> crows(2, -1);
  std::vector<int64_t> ccols(2, -1);
  velt::CompactPattern(rows.data(), columns.data(), map.data(), rows.size(), crows.data(), ccols.data(), 2);
  EXPECT_EQ(crows, (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(ccols, (std::vector<int64_t>{5, 6}));
}

TEST(IndexConventions, RowsAndStorage) {
  EXPECT_FALSE(velt::index::InRange(0, 3));
  EXPECT_TRUE(velt::index::InRange(3, 3));
  EXPECT_FALSE(velt::index::InRange(4, 3));
  EXPECT_EQ(velt::index::Storage(1), 0u);
  EXPECT_EQ(velt::index::Number(0), 1);
  EXPECT_EQ(velt::index::RowOfOwnEquation(10, 1), 11);
}

// A small system: trees fed from prefix text, their term slots numbered
// across rows in order (the raw entries), the raw pattern's row of each
// slot recorded, and the compact map built from it.
class TreeSystem : public exprtest::InNamedContext {
 protected:

  // Adds one row; each term is one raw entry whose column is the term's
  // unknown number (0 for a fixed term, as a placeholder would be).
  void AddRow(const std::string& text) {
    auto tree = std::make_unique<ExpressTree>("eq", static_cast<uint32_t>(m_trees.size() + 1));
    const int before = m_slot;
    ASSERT_TRUE(exprtest::Feed(*tree, model, text, &m_slot)) << text;
    const int64_t row = static_cast<int64_t>(m_trees.size() + 1);
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
      if (exprtest::TestTerm* t = model.Find(token)) {
        rawRows.push_back(row);
        rawColumns.push_back(t->activeNumber);
      }
    }
    ASSERT_EQ(static_cast<int>(rawRows.size()), m_slot) << before;
    m_trees.push_back(std::move(tree));
  }

  void Finish() {
    std::vector<ExpressTree*> rows;
    for (auto& t : m_trees) rows.push_back(t.get());
    system.SetRows(rows);
    positions = velt::BuildCompactMap(rawRows, rawColumns, map);
    raw.assign(rawRows.size(), 0.0);
  }

  velt::RawJacobian Raw() { return {raw.data(), map.data(), raw.size()}; }

  exprtest::TestModel model;
  TreeEquationSystem system;
  std::vector<int64_t> rawRows;
  std::vector<int64_t> rawColumns;
  std::vector<int32_t> map;
  std::vector<double> raw;
  int32_t positions = 0;

 private:
  std::vector<std::unique_ptr<ExpressTree>> m_trees;
  int m_slot = 0;
};

TEST_F(TreeSystem, ResidualsFromCurrentValuesAndFromX) {
  model.Real("x", 3.0);
  model.Real("y", 4.0);
  AddRow("Sub x 1.0");
  AddRow("Sub Mul x y 10.0");
  Finish();
  std::vector<double> r(2, -1.0);
  EXPECT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 0));
  EXPECT_EQ(r, (std::vector<double>{2.0, 2.0}));

  const std::vector<double> x = {2.0, 5.0};
  EXPECT_TRUE(system.Evaluate(x.data(), r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 0));
  EXPECT_EQ(r, (std::vector<double>{1.0, 0.0}));
  // One row writes only its own element.
  r.assign(2, -1.0);
  EXPECT_TRUE(system.Evaluate(x.data(), r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 2));
  EXPECT_EQ(r, (std::vector<double>{-1.0, 0.0}));
}

TEST_F(TreeSystem, FaultyResidualsBecomeNaNWithOneMessageAndLaterRowsAreEvaluated) {
  model.Real("x", 2.0);
  model.Real("z", 0.0);
  model.Real("n", -1.0);
  AddRow("Div 1.0 z");
  AddRow("Sub x 1.0");
  AddRow("Sqrt n");
  AddRow("Sub x 5.0");
  Finish();
  CapturedMessages messages;
  std::vector<double> r(4, 0.0);
  EXPECT_FALSE(system.Evaluate(nullptr, r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 0));
  EXPECT_TRUE(std::isnan(r[0]));
  EXPECT_EQ(r[1], 1.0);
  EXPECT_TRUE(std::isnan(r[2]));
  EXPECT_EQ(r[3], -3.0);
  // One message for each faulty row, each naming the model.
  // The division's own message stands for its row; the square root raises
  // the floating-point status instead and gets the residual message.
  ASSERT_EQ(messages.lines.size(), 2u);
  for (const std::string& line : messages.lines) EXPECT_NE(line.find("FLASH1"), std::string::npos) << line;
  EXPECT_NE(messages.lines[0].find("Division by Zero"), std::string::npos) << messages.lines[0];
  EXPECT_EQ(messages.lines[1], "Math Error in Evaluating Residual for VELT Model FLASH1");
  EXPECT_EQ(_statusfp() & kFloatingPointFaults, 0u);

  // The faulty row alone fails too; a good row alone succeeds.
  messages.lines.clear();
  EXPECT_FALSE(system.Evaluate(nullptr, r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 3));
  EXPECT_EQ(messages.lines.size(), 1u);
  EXPECT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 2));
}

TEST_F(TreeSystem, RowsOutsideAndRowsWithoutTreesFail) {
  model.Real("x", 2.0);
  AddRow("Sub x 1.0");
  Finish();
  std::vector<double> r(1, 0.0);
  std::vector<double> out(1, 0.0);
  for (int row : {-1, 2, 1000}) {
    EXPECT_FALSE(system.Evaluate(nullptr, r.data(), raw.data(), raw.size(), 3, row)) << row;
    EXPECT_EQ(system.JacEx(nullptr, out.data(), 1, 1, row, Raw()), -1) << row;
    EXPECT_EQ(system.GroupVars(row), nullptr) << row;
  }
  EXPECT_EQ(system.GroupVars(0), nullptr);

  TreeEquationSystem gaps;
  gaps.SetRows({nullptr});
  EXPECT_FALSE(gaps.Evaluate(nullptr, r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 0));
  EXPECT_TRUE(std::isnan(r[0]));
}

TEST_F(TreeSystem, DerivativesOnlyAndTheirBounds) {
  model.Real("x", 3.0);
  model.Real("y", 4.0);
  AddRow("Sub Mul x y 10.0");
  Finish();
  std::vector<double> r(1, -1.0);
  ASSERT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, TreeEquationSystem::kResiduals, 0));
  // Flags 2 without residuals computes the derivatives only; flags 3 with
  // no residual array still computes them.
  for (int flags : {2, 3}) {
    raw.assign(2, 0.0);
    EXPECT_TRUE(system.Evaluate(nullptr, nullptr, raw.data(), raw.size(), flags, 0)) << flags;
    EXPECT_EQ(raw, (std::vector<double>{4.0, 3.0})) << flags;
  }
  // A raw array too short for the row's slots is refused, not overrun.
  std::vector<double> shortRaw(1, 0.0);
  EXPECT_FALSE(system.Evaluate(nullptr, nullptr, shortRaw.data(), shortRaw.size(), 2, 0));
  EXPECT_FALSE(system.Evaluate(nullptr, nullptr, shortRaw.data(), shortRaw.size(), 2, 1));
  EXPECT_EQ(shortRaw[0], 0.0);
  // Neither bit: nothing to do.
  EXPECT_TRUE(system.Evaluate(nullptr, nullptr, nullptr, 0, 0, 0));
}

TEST_F(TreeSystem, JacExFullAndOneRow) {
  model.Real("x", 3.0);
  model.Real("y", 4.0);
  AddRow("Sub Mul x x y");  // x twice: two raw entries, one position
  AddRow("Sub Mul 2.0 y x");
  Finish();
  ASSERT_EQ(positions, 4);
  std::vector<double> r(2);
  ASSERT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0));
  std::vector<double> out(4, 99.0);
  EXPECT_EQ(system.JacEx(nullptr, out.data(), 4, static_cast<int>(raw.size()), 0, Raw()), 0);
  // Row 1: d/dx = 2x = 6 (summed), d/dy = -1; row 2: d/dy = 2, d/dx = -1.
  EXPECT_EQ(out, (std::vector<double>{6.0, -1.0, 2.0, -1.0}));

  // At a new point, one row rewrites only its own positions.
  const std::vector<double> x = {5.0, 1.0};
  ASSERT_TRUE(system.Evaluate(x.data(), r.data(), nullptr, 0, 1, 0));
  out.assign(4, 99.0);
  EXPECT_EQ(system.JacEx(x.data(), out.data(), 4, static_cast<int>(raw.size()), 1, Raw()), 0);
  EXPECT_EQ(out, (std::vector<double>{10.0, -1.0, 99.0, 99.0}));
  EXPECT_EQ(system.TouchedCount(), 3);
  // A one-row pass leaves the floating-point status clear, as a full one does.
  std::feraiseexcept(FE_DIVBYZERO);
  EXPECT_EQ(system.JacEx(x.data(), out.data(), 4, static_cast<int>(raw.size()), 2, Raw()), 0);
  EXPECT_EQ(_statusfp() & kFloatingPointFaults, 0u);
  EXPECT_EQ(out, (std::vector<double>{10.0, -1.0, 2.0, -1.0}));

  // A null output only computes the raw values.
  raw.assign(raw.size(), 0.0);
  EXPECT_EQ(system.JacEx(x.data(), nullptr, 4, static_cast<int>(raw.size()), 0, Raw()), 0);
  EXPECT_EQ(raw, (std::vector<double>{5.0, 5.0, -1.0, 2.0, -1.0}));
}

// The Jacobian of a numbered one-to-one map goes straight into compact
// positions; it must give what the raw values and their scatter give, at
// every output size around the number of positions, and follow the map
// when it is rebuilt.
TEST_F(TreeSystem, OneToOneMapIsWrittenDirectlyAtEverySizeAndFollowsItsRebuild) {
  model.Real("x", 3.0);
  model.Real("y", 4.0);
  model.Real("p", 2.0, false);  // column 0: no position
  AddRow("Sub Mul x y 10.0");
  AddRow("Sub x Mul p y");
  AddRow("Exp Div x y");
  AddRow("Sub Mul x x y");  // x twice: one position, the sum of two
  Finish();
  ASSERT_EQ(positions, 8);
  std::vector<double> r(4);
  ASSERT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0));
  const int n = static_cast<int>(raw.size());
  // Through the raw values (an unnumbered map), into out of size+1 with a
  // sentinel past the end.
  auto scattered = [&](int size) {
    std::vector<double> out(static_cast<size_t>(size) + 1, 99.0);
    EXPECT_EQ(system.JacEx(nullptr, out.data(), size, n, 0, Raw()), 0);
    EXPECT_FALSE(system.WroteCompactDirectly());
    return out;
  };
  velt::RawJacobian numbered = Raw();
  numbered.mapSerial = velt::NewCompactMapSerial();
  for (const int size : {positions - 1, positions, positions + 1}) {
    const std::vector<double> expected = scattered(size);
    std::vector<double> out(static_cast<size_t>(size) + 1, 99.0);
    EXPECT_EQ(system.JacEx(nullptr, out.data(), size, n, 0, numbered), 0) << size;
    EXPECT_TRUE(system.WroteCompactDirectly()) << size;
    EXPECT_EQ(out, expected) << size;
    EXPECT_EQ(out.back(), 99.0) << size;
  }
  EXPECT_EQ(scattered(positions)[0], 4.0);
  EXPECT_EQ(scattered(positions)[6], 6.0);

  // The map rebuilt in place, positions reversed: the copied positions go
  // with the old serial.
  for (int32_t& p : map)
    if (p >= 0) p = positions - 1 - p;
  numbered.mapSerial = velt::NewCompactMapSerial();
  const std::vector<double> expected = scattered(positions);
  std::vector<double> out(static_cast<size_t>(positions) + 1, 99.0);
  EXPECT_EQ(system.JacEx(nullptr, out.data(), positions, n, 0, numbered), 0);
  EXPECT_TRUE(system.WroteCompactDirectly());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out[static_cast<size_t>(positions) - 1], 4.0);

  // Two maps used in turn (a model's two equation contexts) each keep
  // their own positions.
  const std::vector<int32_t> reversed = map;
  for (int32_t& p : map)
    if (p >= 0) p = positions - 1 - p;
  const std::vector<double> straight = scattered(positions);
  velt::RawJacobian other = numbered;
  other.map = reversed.data();
  other.mapSerial = velt::NewCompactMapSerial();
  numbered.mapSerial = velt::NewCompactMapSerial();
  for (int turn = 0; turn < 3; ++turn) {
    const bool first = turn % 2 == 0;
    out.assign(out.size(), 99.0);
    EXPECT_EQ(system.JacEx(nullptr, out.data(), positions, n, 0, first ? numbered : other), 0) << turn;
    EXPECT_TRUE(system.WroteCompactDirectly()) << turn;
    EXPECT_EQ(out, first ? straight : expected) << turn;
  }
  map = reversed;
  numbered.mapSerial = velt::NewCompactMapSerial();

  // One row under a one-to-one map writes its own positions only.
  out.assign(out.size(), 99.0);
  EXPECT_EQ(system.JacEx(nullptr, out.data(), positions, n, 1, numbered), 0);
  EXPECT_EQ(out, (std::vector<double>{99.0, 99.0, 99.0, 99.0, 99.0, 99.0, 3.0, 4.0, 99.0}));
}

// Where a row's derivatives can fail the values go through the raw values
// as before: a failed pass leaves the output as it was, shared positions
// keep their sums.
TEST_F(TreeSystem, FailingRowsKeepTheRawPath) {
  model.Real("x", 3.0);
  model.Real("y", 0.0);
  AddRow("Sub Mul x x 1.0");  // x twice, one position
  AddRow("Sqrt y");           // fails at 0
  Finish();
  ASSERT_EQ(positions, 2);
  std::vector<double> r(2);
  system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0);
  velt::RawJacobian numbered = Raw();
  numbered.mapSerial = velt::NewCompactMapSerial();
  CapturedMessages messages;
  std::vector<double> out(2, 99.0);
  EXPECT_EQ(system.JacEx(nullptr, out.data(), 2, static_cast<int>(raw.size()), 0, numbered), -1);
  EXPECT_FALSE(system.WroteCompactDirectly());
  EXPECT_EQ(out, (std::vector<double>{99.0, 99.0}));
  EXPECT_EQ(system.JacEx(nullptr, out.data(), 2, static_cast<int>(raw.size()), 1, numbered), 0);
  EXPECT_EQ(out, (std::vector<double>{6.0, 99.0}));
}

// One row read without x takes the variables' current values; with x, the
// terms x does not hold still read their objects.
TEST_F(TreeSystem, OneRowReadsTheVariablesWithoutX) {
  exprtest::TestTerm& x = model.Real("x", 3.0);
  exprtest::TestTerm& p = model.Real("p", 2.0, false);
  AddRow("Sub x 1.0");
  AddRow("Sub Mul p x 1.0");
  Finish();
  std::vector<double> r(2, -1.0);
  ASSERT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0));
  x.Set(5.0);
  p.Set(4.0);
  EXPECT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 2));
  EXPECT_EQ(r[1], 19.0);
  const std::vector<double> given = {0.5};
  EXPECT_TRUE(system.Evaluate(given.data(), r.data(), nullptr, 0, 1, 2));
  EXPECT_EQ(r[1], 1.0);
  EXPECT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 1));
  EXPECT_EQ(r[0], 4.0);
}

TEST_F(TreeSystem, FailedDerivativeAnswersMinusOne) {
  model.Real("x", 0.0);
  AddRow("Sqrt x");
  Finish();
  std::vector<double> r(1);
  system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0);
  CapturedMessages messages;
  std::vector<double> out(1, 0.0);
  EXPECT_EQ(system.JacEx(nullptr, out.data(), 1, 1, 0, Raw()), -1);
  EXPECT_EQ(system.JacEx(nullptr, out.data(), 1, 1, 1, Raw()), -1);
}

TEST_F(TreeSystem, LinearityOfRowsAndPositions) {
  model.Real("x", 3.0);
  model.Real("y", 4.0);
  AddRow("Sub x Mul 2.0 y");  // linear
  AddRow("Sub Mul x y 1.0");  // bilinear: not linear
  AddRow("Sub Mul y y 1.0");  // not linear; y twice, one position
  Finish();
  ASSERT_EQ(positions, 5);
  std::vector<int> eqn(3, -1);
  std::vector<int> nz(5, -1);
  EXPECT_TRUE(system.Linearity(eqn.data(), 3, nz.data(), 5, map.data(), map.size()));
  EXPECT_EQ(eqn, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(nz, (std::vector<int>{1, 1, 0, 0, 0}));
  // Only the rows examined clear positions: with no equations asked every
  // position stays 1, with the first two asked row 3's entries are not
  // judged.
  std::vector<int> none(5, -1);
  EXPECT_TRUE(system.Linearity(nullptr, 0, none.data(), 5, map.data(), map.size()));
  EXPECT_EQ(none, (std::vector<int>(5, 1)));
  std::vector<int> firstTwo(5, -1);
  EXPECT_TRUE(system.Linearity(eqn.data(), 2, firstTwo.data(), 5, map.data(), map.size()));
  EXPECT_EQ(firstTwo, (std::vector<int>{1, 1, 0, 0, 1}));
}

TEST_F(TreeSystem, GroupVarsListTheRowsVariables) {
  model.Real("x", 3.0);
  model.Real("y", 4.0);
  AddRow("Sub x Mul 2.0 x");
  AddRow("Sub Mul x y 1.0");
  Finish();
  const ExpressionVariableSet* first = system.GroupVars(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), 1u);
  const ExpressionVariableSet* second = system.GroupVars(2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->size(), 2u);
}

}  // namespace

// ---------------------------------------------------------------------------
// The walks over a model tree, with models whose rows are compiled code.

namespace {

// A model with `rows` own equations r_k = k * 10 + (its base), each with
// two raw entries (columns 100 + k and 200, the second listed twice for the
// last row), as a compiled model library writes them.
class CompiledModel : public KR_ModelType {
 public:
  explicit CompiledModel(int rows) : m_rows(rows) {}
  int SetUpEquations() override {
    velt::eqsys::SetUpEquations(*this);
    SetLocalEqnCount(m_rows);
    SetNonZeroCount(2 * m_rows + 1);
    return 0;
  }
  void CountEqnsAndNZs(int& equations, int& nonZeros) override {
    velt::eqsys::CountEqnsAndNZs(*this, equations, nonZeros);
  }
  int Residuals(double* r, int n, int row) override {
    row = velt::eqsys::Residuals(*this, r, n, row);
    for (int k = 1; k <= m_rows; ++k) r[row++] = 10.0 * k + EquationBase();
    return row;
  }
  int Jacobian(double* values, int n, int row) override {
    row = velt::eqsys::Jacobian(*this, values, n, row);
    const int first = NonZeroBase();
    for (int k = 0; k < 2 * m_rows + 1; ++k) values[first + k] = 1.0 + k;
    return row;
  }
  int JacPattern(int64_t*& rows, int64_t*& columns, KR_EquationType** equations) override {
    int64_t* r = rows;
    int64_t* c = columns;
    velt::eqsys::JacPattern(*this, r, c, equations);
    for (int k = 1; k <= m_rows; ++k) {
      *r++ = EquationBase() + k;
      *c++ = 100 + k;
      *r++ = EquationBase() + k;
      *c++ = 200;
    }
    *r++ = EquationBase() + m_rows;
    *c++ = 200;
    rows = r;
    columns = c;
    return 0;
  }

 private:
  int m_rows;
};

TEST(ModelWalks, CountsResidualsAndTheJacobianMap) {
  velt::eqsys::ResetProcessStateForTests();
  CompiledModel* top = velt::modellib::NewModel<CompiledModel>(1);
  auto* child = new CompiledModel(2);
  child->AddProperty(top, "UNIT", nullptr, KR_DirectionNone, true);
  for (KR_ModelType* m : {static_cast<KR_ModelType*>(child), static_cast<KR_ModelType*>(top)}) m->SetUpEquations();

  int equations = 0;
  int nonZeros = 0;
  top->CountEqnsAndNZs(equations, nonZeros);
  EXPECT_EQ(equations, 3);
  EXPECT_EQ(nonZeros, 8);
  EXPECT_EQ(child->EquationBase(), 0);
  EXPECT_EQ(top->EquationBase(), 2);
  EXPECT_EQ(top->NonZeroBase(), 5);
  // No conditional equations: no conditional array.
  EXPECT_TRUE(top->ConditionalCounts().empty());

  // The child's rows come first; the top model is the last one walked.
  std::vector<double> r(3, 0.0);
  EXPECT_EQ(top->Residuals(r.data(), 3, 0), 3);
  EXPECT_EQ(r, (std::vector<double>{10.0, 20.0, 12.0}));
  EXPECT_EQ(velt::eqsys::LastModelWalked(), top);

  ASSERT_EQ(velt::eqsys::JacMap(*top, nullptr, nonZeros), 0);
  const int positions = velt::eqsys::JacMapCompact(*top, nonZeros);
  // Rows 2 and 3 list column 200 twice: 8 raw entries, 6 positions.
  EXPECT_EQ(positions, 6);
  std::vector<double> out(static_cast<size_t>(positions), -1.0);
  EXPECT_EQ(velt::eqsys::Jac(*top, out.data(), positions, nonZeros, 0), 0);
  EXPECT_EQ(out, (std::vector<double>{1.0, 2.0, 3.0, 4.0 + 5.0, 1.0, 2.0 + 3.0}));
  std::vector<int64_t> rows(static_cast<size_t>(positions));
  std::vector<int64_t> columns(static_cast<size_t>(positions));
  velt::eqsys::JacPatt(*top, rows.data(), columns.data(), positions);
  EXPECT_EQ(rows, (std::vector<int64_t>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(columns, (std::vector<int64_t>{101, 200, 102, 200, 101, 200}));
  // A null output only computes the raw values.
  EXPECT_EQ(velt::eqsys::Jac(*top, nullptr, positions, nonZeros, 0), 0);
  // Contents are destroyed by the code that made them.
  child->Destroy();
  top->Release();
}

TEST(ModelWalks, CountsThatALibrarySetsTooHighStopAtTheTop) {
  KR_ModelType* top = velt::modellib::NewModel<KR_ModelType>();
  auto* child = new KR_ModelType();
  child->AddProperty(top, "UNIT", nullptr, KR_DirectionNone, true);
  for (KR_ModelType* m : {child, top}) {
    m->SetLocalEqnCount(INT_MAX - 1);
    m->SetNonZeroCount(INT_MAX - 1);
  }
  int equations = 0;
  int nonZeros = 0;
  top->CountEqnsAndNZs(equations, nonZeros);
  EXPECT_EQ(equations, INT_MAX);
  EXPECT_EQ(nonZeros, INT_MAX);
  child->Destroy();
  top->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// The non-zero log.

namespace {

TEST(NonZeroLog, OffUnlessSwitchedOnAndOneLinePerNonZero) {
  KR_ModelType::ResetProcessStateForTests();
  velt::eqsys::ResetProcessStateForTests();
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  char dir[] = "/tmp/nzlogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);

  KR_ModelType* model = velt::modellib::NewModel<KR_ModelType>();
  // Off: ending a log that was never on leaves it off, and nothing is written.
  velt::eqsys::EndDebugAddNonZero();
  EXPECT_EQ(KR_ModelType::m_iDebugNZs, 0);
  velt::eqsys::DebugAddNonZero(*model, nullptr);
  EXPECT_FALSE(std::ifstream(velt::eqsys::kNonZeroLog).good());

  KR_ModelType::m_iDebugNZs = 1;
  velt::eqsys::DebugAddNonZero(*model, nullptr);
  EXPECT_EQ(KR_ModelType::m_iDebugNZs, 2);
  velt::eqsys::DebugAddNonZero_StartJacPattern();
  velt::eqsys::DebugAddNonZero(*model, model);
  velt::eqsys::EndDebugAddNonZero();
  EXPECT_EQ(KR_ModelType::m_iDebugNZs, 1);

  std::ifstream in(velt::eqsys::kNonZeroLog);
  std::stringstream text;
  text << in.rdbuf();
  char name[256];
  const std::string modelName = model->FullName(name, sizeof name);
  EXPECT_EQ(text.str(), "Block " + modelName + " (m_iLocalNZs 0) adding 0 NZ SET_ITERATOR\n" +
                            "\nSTARTING JACPATTTERN\n" + "Block " + modelName + " (m_iLocalNZs 0) adding 1 NZ " +
                            modelName + "\n");

  // An empty pattern still marks its start and ends the open log.
  velt::eqsys::DebugAddNonZero(*model, nullptr);
  ASSERT_EQ(KR_ModelType::m_iDebugNZs, 2);
  EXPECT_EQ(velt::eqsys::JacMap(*model, nullptr, 0), 0);
  EXPECT_EQ(KR_ModelType::m_iDebugNZs, 1);
  std::ifstream again(velt::eqsys::kNonZeroLog);
  std::stringstream second;
  second << again.rdbuf();
  // The running number goes on: the model is the same as the last line's.
  EXPECT_EQ(second.str(), "Block " + modelName + " (m_iLocalNZs 0) adding 2 NZ SET_ITERATOR\n" +
                              "\nSTARTING JACPATTTERN\n");
  model->Release();
  std::remove(velt::eqsys::kNonZeroLog);
  ASSERT_EQ(chdir(saved), 0);
  rmdir(dir);
  KR_ModelType::ResetProcessStateForTests();
}

}  // namespace

// ---------------------------------------------------------------------------
// The comparator of key and variable pairs, and the pattern pass emptying
// the procedure-call list.

namespace {

TEST(JacMapCompare, ByKeyThenActiveVariableNumber) {
  KR_ModelType::ResetProcessStateForTests();
  KR_REALVARIABLE a(true);
  KR_REALVARIABLE b(true);
  a.Activity().SetActiveVarNumber(nullptr, 3);
  b.Activity().SetActiveVarNumber(nullptr, 7);
  ASSERT_EQ(a.ActiveVarNumber(nullptr), 3);
  ASSERT_EQ(b.ActiveVarNumber(nullptr), 7);
  using Entry = KR_ModelType::JacMapEntry;
  struct Case {
    Entry x;
    Entry y;
    int sign;
  };
  const Case cases[] = {
      {{1, &b}, {2, &a}, -1},
      {{INT64_MAX, nullptr}, {INT64_MIN, nullptr}, 1},  // no overflow in the key order
      {{5, &a}, {5, &b}, -1},
      {{5, &b}, {5, &a}, 1},
      {{5, &a}, {5, &a}, 0},
      {{5, nullptr}, {5, &a}, -1},  // a missing variable counts as 0
      {{5, nullptr}, {5, nullptr}, 0},
  };
  for (const Case& c : cases) {
    const int64_t answer = KR_ModelType::JacMapCompare(&c.x, &c.y);
    EXPECT_EQ((answer > 0) - (answer < 0), c.sign) << c.x.key << " " << c.y.key;
  }
}

class NoCallProcedure : public KR_ProcedureType_C {
 public:
  void SetUpArguments() override {}
  const char* ProcedureName() const override { return "P"; }
  const char* LibraryName() const override { return "L"; }
  int CallDerivatives(double*, int*) override { return 0; }
  int CallEvaluate(double*, int*) override { return 0; }
};

TEST(ModelWalks, ThePatternPassEmptiesTheProcedureCalls) {
  velt::eqsys::ResetProcessStateForTests();
  KR_ModelType* model = velt::modellib::NewModel<KR_ModelType>();
  auto* proc = new NoCallProcedure();
  model->AddProcCall(proc);
  model->AddProcCall(proc);
  ASSERT_EQ(model->ProcedureCalls().size(), 2u);
  int64_t* rows = nullptr;
  int64_t* columns = nullptr;
  // Through the walk a model library's override calls, not only the base.
  EXPECT_EQ(velt::eqsys::JacPattern(*model, rows, columns, nullptr), 0);
  EXPECT_TRUE(model->ProcedureCalls().empty());
  EXPECT_EQ(model->ProcCallsCounter(), 0);
  proc->Release();
  model->Release();
}

// Direct compact writes of every mix of positions: each occurrence's own,
// several sharing one (written again as their sum in raw order), and
// occurrences without one (a fixed term), first, inside and last, or
// alone: bit for bit what the raw values and their scatter give, nothing
// past the end written.
struct CompactMix {
  const char* name;
  std::vector<const char*> rows;
};

void PrintTo(const CompactMix& mix, std::ostream* os) { *os << mix.name; }

class DirectCompactMix : public TreeSystem, public ::testing::WithParamInterface<CompactMix> {};

TEST_P(DirectCompactMix, AgreesWithTheScatterBitForBit) {
  model.Real("x", 3.0);
  model.Real("y", -4.0);
  model.Real("p", 2.0, false);  // column 0: no position
  for (const char* row : GetParam().rows) AddRow(row);
  Finish();
  std::vector<double> r(GetParam().rows.size());
  ASSERT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0));
  const int n = static_cast<int>(raw.size());
  std::vector<double> scattered(static_cast<size_t>(positions) + 1, 99.0);
  ASSERT_EQ(system.JacEx(nullptr, scattered.data(), positions, n, 0, Raw()), 0);
  ASSERT_FALSE(system.WroteCompactDirectly());
  velt::RawJacobian numbered = Raw();
  numbered.mapSerial = velt::NewCompactMapSerial();
  for (int pass = 0; pass < 2; ++pass) {  // the plan made, then kept
    std::vector<double> direct(scattered.size(), 99.0);
    ASSERT_EQ(system.JacEx(nullptr, direct.data(), positions, n, 0, numbered), 0);
    EXPECT_TRUE(system.WroteCompactDirectly());
    ASSERT_EQ(direct.size(), scattered.size());
    for (size_t k = 0; k < direct.size(); ++k)
      EXPECT_EQ(std::memcmp(&direct[k], &scattered[k], sizeof(double)), 0)
          << "position " << k << ": " << direct[k] << " against " << scattered[k];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, DirectCompactMix,
    ::testing::Values(CompactMix{"OwnPositions", {"Sub x y", "Add Mul -0.0 x Mul 2.0 y"}},
                      CompactMix{"UnplacedFirst", {"Sub Mul p x y", "Add x y"}},
                      CompactMix{"UnplacedInsideAndLast", {"Sub x Mul p y", "Add y Mul 3.0 p"}},
                      CompactMix{"SharedAndUnplaced", {"Sub Mul x x y", "Mul p y", "Add y Mul x x"}},
                      CompactMix{"SharedTwice", {"Add Mul x y Mul x y"}},
                      CompactMix{"OnlyUnplaced", {"Sub Mul p p 1.0"}}),
    [](const ::testing::TestParamInfo<CompactMix>& info) { return std::string(info.param.name); });

}  // namespace
