// Random sets of many rows against their rows' node walks: residuals and
// derivatives with and without x, one row evaluated at a point of its own
// among whole evaluations, sets of several chunks, and the derivatives
// written straight into compact positions (one to one, and several raw
// entries to a position with some entries unmapped).
#include <gtest/gtest.h>

#include <algorithm>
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
// Bit for bit, but for the sign of a NaN, which no rule gives a meaning.
bool SameBits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

// Builds sets of rows from randomly generated prefix texts and holds their answers to those of the
// rows' own trees, bit for bit. AddRow parses a text into a tree and numbers its slots on from the
// earlier rows, so one array can hold a whole set's derivatives. The tests then evaluate the set
// before asking for derivatives, because a row's derivatives belong to the point of its last
// evaluation. The trees stay owned by rows while the set works through the raw pointers.
class TapeSetWalkTest : public tapetest::ModelTest {
 protected:
  // A row of the set, its term slots numbered on from slots.
  void AddRow(const std::string& text, std::vector<std::unique_ptr<ExpressTree>>& rows,
              std::vector<ExpressTree*>& ptrs, int& slots) {
    auto tree = std::make_unique<ExpressTree>("eq", static_cast<uint32_t>(rows.size()));
    // A failed ASSERT leaves this helper but not the test that called it, which is why the callers
    // check rows.size() once the rows are added.
    ASSERT_TRUE(exprtest::Feed(*tree, model, text, &slots)) << text;
    ASSERT_TRUE(tree->Prepare()) << text;
    // The pointer is taken before the move, which empties tree; the object itself stays where it
    // is, so the pointer remains good.
    ptrs.push_back(tree.get());
    rows.push_back(std::move(tree));
  }
};

// Small sets of the compiled kinds, guarded divisions among them.
TEST_F(TapeSetWalkTest, SmallSetsAnswerAsTheirRowsNodeWalks) {
  std::mt19937 rng(12345);
  // A std::function, so that the lambda can call itself. Depth 0 forces a leaf and ends the
  // recursion; above that, one draw in five stops early. Operators come before their operands:
  // "Sub x Mul y z" is x - y*z.
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    const char* leaves[] = {"x", "y", "z", "p", "0.3", "w", "i"};
    if (depth == 0 || rng() % 5 == 0) return leaves[rng() % 7];
    switch (rng() % 9) {
      case 0: return "Add " + gen(depth - 1) + " " + gen(depth - 1);
      case 1: return "Sub " + gen(depth - 1) + " " + gen(depth - 1);
      case 2: return "Mul " + gen(depth - 1) + " " + gen(depth - 1);
      case 3: return "Exp Mul 0.2 " + gen(depth - 1);
      case 4: return "Div " + gen(depth - 1) + " Add " + gen(depth - 1) + " " + gen(depth - 1);
      // Here the divisor may be any subtree, so it can come out as zero; SameBits then accepts NaN
      // against NaN.
      case 5: return "Div " + gen(depth - 1) + " " + gen(depth - 1);
      case 6: return "Sqr " + gen(depth - 1);
      case 7: return "Log10 " + gen(depth - 1);
      default: return "Exp " + gen(depth - 1);
    }
  };
  for (int n = 0; n < 100; ++n) {
    std::vector<std::unique_ptr<ExpressTree>> rows;
    std::vector<ExpressTree*> ptrs;
    int slots = 0;
    const int count = 1 + static_cast<int>(rng() % 6);
    std::vector<std::string> texts;
    for (int r = 0; r < count; ++r) {
      // About one row in four is the same short product, so a set can hold identical rows, each
      // with slots of its own.
      texts.push_back(rng() % 4 == 0 ? std::string("Mul x 2.0") : "Sub " + gen(4) + " y");
      AddRow(texts.back(), rows, ptrs, slots);
    }
    ASSERT_EQ(rows.size(), static_cast<size_t>(count));
    ExpressionTapeSet set(ptrs);
    std::vector<double> x = model.Unknowns();
    // Moves x off the variables' own values, so that a nonzero term read from the wrong place
    // changes the answer.
    for (double& v : x) v *= 1.1;
    // Pass 0 gives x, pass 1 gives none, and pass 2 gives x and then moves row 0 alone to another
    // point.
    for (int pass = 0; pass < 3; ++pass) {
      const double* point = pass == 1 ? nullptr : x.data();
      std::vector<double> res(static_cast<size_t>(count));
      set.EvaluateReal(point, res.data(), false);
      if (pass == 2) {
        // One row at another point.
        std::vector<double> x2 = x;
        for (double& v : x2) v *= 0.9;
        const double one = set.EvaluateRow(0, x2.data(), false);
        const double walk = rows[0]->EvaluateReal(x2.data(), false);
        EXPECT_TRUE(SameBits(one, walk)) << texts[0];
        // Both arrays span the whole set's slots and start from the same filler, so a write by one
        // side into another row's slots shows as a difference.
        std::vector<double> g1(static_cast<size_t>(slots), -9), g2(static_cast<size_t>(slots), -9);
        rows[0]->Derivatives2(x2.data(), g1.data(), true, nullptr, nullptr, false);
        set.Derivatives2(0, x2.data(), g2.data(), true, nullptr, nullptr, false);
        for (size_t k = 0; k < g1.size(); ++k) EXPECT_TRUE(SameBits(g1[k], g2[k])) << texts[0] << " slot " << k;
      }
      // In pass 2 row 0 now stands at x2 and was checked above; the other rows must still answer
      // at x, although row 0 was evaluated after them.
      for (int r = (pass == 2 ? 1 : 0); r < count; ++r) {
        SCOPED_TRACE(texts[static_cast<size_t>(r)] + " pass " + std::to_string(pass));
        const double walk = rows[static_cast<size_t>(r)]->EvaluateReal(point, false);
        EXPECT_TRUE(SameBits(res[static_cast<size_t>(r)], walk)) << res[static_cast<size_t>(r)] << " vs " << walk;
        std::vector<double> g1(static_cast<size_t>(slots), -9), g2(static_cast<size_t>(slots), -9);
        const bool ok1 = rows[static_cast<size_t>(r)]->Derivatives2(point, g1.data(), true, nullptr, nullptr, false);
        const bool ok2 = set.Derivatives2(static_cast<size_t>(r), point, g2.data(), true, nullptr, nullptr, false);
        EXPECT_EQ(ok1, ok2);
        for (size_t k = 0; k < g1.size(); ++k) EXPECT_TRUE(SameBits(g1[k], g2[k])) << " slot " << k << " " << g1[k] << " vs " << g2[k];
      }
    }
  }
}

// A set of several chunks.  (The raw derivatives' sign of zero is not
// compared: the compact positions carry it.)
TEST_F(TapeSetWalkTest, ManyRowsAnswerAsTheirNodeWalks) {
  std::mt19937 rng(99);
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    const char* leaves[] = {"x", "y", "z", "p", "0.3", "w"};
    if (depth == 0 || rng() % 6 == 0) return leaves[rng() % 6];
    switch (rng() % 6) {
      case 0: return "Add " + gen(depth - 1) + " " + gen(depth - 1);
      case 1: return "Sub " + gen(depth - 1) + " " + gen(depth - 1);
      case 2: return "Mul " + gen(depth - 1) + " " + gen(depth - 1);
      case 3: return "Exp Mul 0.2 " + gen(depth - 1);
      case 4: return "Div " + gen(depth - 1) + " Add " + gen(depth - 1) + " 1.5";
      default: return "Div " + gen(depth - 1) + " Add 2.0 Sqr " + gen(depth - 1);
    }
  };
  std::vector<std::unique_ptr<ExpressTree>> rows;
  std::vector<ExpressTree*> ptrs;
  int slots = 0;
  const int count = 700;
  for (int r = 0; r < count; ++r) AddRow("Sub " + gen(3) + " y", rows, ptrs, slots);
  ASSERT_EQ(rows.size(), static_cast<size_t>(count));
  ExpressionTapeSet set(ptrs);
  std::vector<double> x = model.Unknowns();
  for (double& v : x) v *= 1.1;
  std::vector<double> x2 = x;
  for (double& v : x2) v *= 0.9;
  std::vector<int32_t> map(static_cast<size_t>(slots));
  for (int s = 0; s < slots; ++s) map[static_cast<size_t>(s)] = s;
  // The one-to-one map: each raw slot is its own position, so the compact size equals the slot
  // count.
  const bool direct = set.MapTermsToCompact(0, map.data(), map.size(), map.size());
  std::vector<int32_t> map2(static_cast<size_t>(slots));
  // Pairs of slots share a position, and -1 drops an entry. Slots 0 and 1 go to 0, slot 2 goes to
  // 1 alone because slot 3 is dropped, and 4 and 5 go to 2.
  for (int s = 0; s < slots; ++s) map2[static_cast<size_t>(s)] = s % 7 == 3 ? -1 : s / 2;
  // With an even slot count the last position receives nothing: 10 slots give size 6, but slot 9
  // maps to 4.
  const size_t size2 = static_cast<size_t>(slots) / 2 + 1;
  const bool direct2 = set.MapTermsToCompact(1, map2.data(), map2.size(), size2);
  EXPECT_TRUE(direct2);
  for (int pass = 0; pass < 4; ++pass) {
    const double* point = pass == 1 ? nullptr : x.data();
    std::vector<double> res(static_cast<size_t>(count));
    set.EvaluateReal(point, res.data(), false);
    // Row 205 in pass 2 and row 305 in pass 3, so pass 3 also checks that the whole evaluation
    // brought row 205 back to x.
    const size_t alone = 5 + static_cast<size_t>(pass) * 100;
    if (pass >= 2) set.EvaluateRow(alone, x2.data(), false);
    std::vector<double> want(static_cast<size_t>(slots), -9);
    for (size_t r = 0; r < rows.size(); ++r) {
      const double* at = pass >= 2 && r == alone ? x2.data() : point;
      const double walk = rows[r]->EvaluateReal(at, false);
      // res was filled before the lone row moved, so its entry there belongs to x and cannot be
      // compared with a walk at x2.
      if (!(pass >= 2 && r == alone)) { EXPECT_TRUE(SameBits(res[r], walk)) << r << " pass " << pass; }
      rows[r]->Derivatives2(at, want.data(), true, nullptr, nullptr, false);
    }
    std::vector<double> got(static_cast<size_t>(slots), -9);
    set.Derivatives2(point, got.data(), nullptr, nullptr, false);
    // Adding 0.0 turns -0.0 into +0.0 and leaves other values as they are.
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(SameBits(0.0 + got[k], 0.0 + want[k])) << "slot " << k << " pass " << pass << " " << got[k] << " vs " << want[k];
    if (direct) {
      std::vector<double> compact(static_cast<size_t>(slots), -9);
      set.DerivativesIntoCompact(0, compact.data());
      // Only the expected side gets the 0.0, so a -0.0 left in a compact position fails.
      for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(SameBits(compact[k], 0.0 + want[k])) << "compact " << k << " pass " << pass;
    }
    if (direct2) {
      // The -7 filler shows that mapped positions are overwritten, not added to, and that unmapped
      // ones are left alone. scatter sums from 0.0, so a lone -0.0 is expected as +0.0.
      std::vector<double> compact(size2, -7), scatter(size2, 0.0);
      for (size_t k = 0; k < want.size(); ++k)
        if (map2[k] >= 0) scatter[static_cast<size_t>(map2[k])] += want[k];
      set.DerivativesIntoCompact(1, compact.data());
      for (size_t k = 0; k < size2; ++k) {
        const bool mapped = std::find(map2.begin(), map2.end(), static_cast<int32_t>(k)) != map2.end();
        if (mapped) { EXPECT_TRUE(SameBits(compact[k], scatter[k])) << "compact2 " << k << " pass " << pass << " " << compact[k] << " vs " << scatter[k]; }
        else { EXPECT_EQ(compact[k], -7.0) << "untouched " << k; }
      }
    }
  }
  // Checked last, so that a refused one-to-one map still fails the test after the other
  // comparisons have run.
  EXPECT_TRUE(direct);
}
}  // namespace
