// What the set-up builds, against plain forms of the same rules: the
// compact map of raw patterns of every shape against the arrangement by
// insertion.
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

}  // namespace
