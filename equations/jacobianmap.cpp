#include "equations/jacobianmap.h"

#include <algorithm>
#include <climits>
#include <numeric>

#include "equations/indexconventions.h"

namespace velt {

namespace {

// Raw indices in ascending order of their rows, raw order kept within a
// row: none to move when the rows come in order (the common pattern), one
// counting pass when they span a range not much wider than the pattern,
// else a stable sort.
std::vector<uint32_t> GroupByRow(const int64_t* rows, size_t count) {
  std::vector<uint32_t> byRow(count);
  std::iota(byRow.begin(), byRow.end(), 0u);
  if (std::is_sorted(rows, rows + count)) return byRow;
  const auto [low, high] = std::minmax_element(rows, rows + count);
  const uint64_t span = static_cast<uint64_t>(*high) - static_cast<uint64_t>(*low);
  if (span < 2 * static_cast<uint64_t>(count)) {
    std::vector<uint32_t> start(static_cast<size_t>(span) + 2, 0);
    for (size_t i = 0; i < count; ++i) ++start[static_cast<size_t>(rows[i] - *low) + 1];
    for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    for (size_t i = 0; i < count; ++i) byRow[start[static_cast<size_t>(rows[i] - *low)]++] = static_cast<uint32_t>(i);
    return byRow;
  }
  std::stable_sort(byRow.begin(), byRow.end(), [rows](uint32_t a, uint32_t b) { return rows[a] < rows[b]; });
  return byRow;
}

// The raw entries in arranged order.  An entry whose row is not below the
// highest row so far goes to the end of its row; an entry of a lower row (a
// row revisited after a higher one) goes just before the last entry its
// row holds.  Rows follow in ascending order.  Each row is a bucket, so the
// insertion is O(1).
std::vector<uint32_t> ArrangeByRow(const int64_t* rows, size_t count) {
  std::vector<uint32_t> byRow = GroupByRow(rows, count);
  std::vector<uint8_t> revisit(count, 0);
  int64_t highest = INT64_MIN;
  bool anyRevisit = false;
  for (size_t i = 0; i < count; ++i) {
    revisit[i] = i > 0 && rows[i] < highest;
    anyRevisit = anyRevisit || revisit[i] != 0;
    highest = std::max(highest, rows[i]);
  }
  if (!anyRevisit) return byRow;

  std::vector<uint32_t> arranged;
  arranged.reserve(count);
  for (size_t begin = 0; begin < count;) {
    const int64_t row = rows[byRow[begin]];
    const size_t first = arranged.size();
    size_t end = begin;
    for (; end < count && rows[byRow[end]] == row; ++end) {
      const uint32_t raw = byRow[end];
      arranged.push_back(raw);
      const size_t last = arranged.size() - 1;
      if (revisit[raw] != 0 && last > first) std::swap(arranged[last], arranged[last - 1]);
    }
    begin = end;
  }
  return arranged;
}

// Rows up to this many entries find an earlier equal column by looking
// back over the row; longer ones sort their columns.
constexpr size_t kShortRow = 16;

// leader[rank] for the arranged ranks [begin, end) of one row: the first
// rank of the row with the same column.
void LeadShortRow(const int64_t* columns, const std::vector<uint32_t>& arranged, size_t begin, size_t end,
                  std::vector<uint32_t>& leader) {
  for (size_t i = begin; i < end; ++i) {
    const int64_t column = columns[arranged[i]];
    size_t j = begin;
    while (columns[arranged[j]] != column) ++j;
    leader[i] = static_cast<uint32_t>(j);
  }
}

void LeadLongRow(const int64_t* columns, const std::vector<uint32_t>& arranged, size_t begin, size_t end,
                 std::vector<uint32_t>& byColumn, std::vector<uint32_t>& leader) {
  byColumn.resize(end - begin);
  std::iota(byColumn.begin(), byColumn.end(), static_cast<uint32_t>(begin));
  std::sort(byColumn.begin(), byColumn.end(), [&](uint32_t a, uint32_t b) {
    const int64_t ca = columns[arranged[a]];
    const int64_t cb = columns[arranged[b]];
    return ca != cb ? ca < cb : a < b;
  });
  for (size_t i = 0; i < byColumn.size(); ++i) {
    const bool sameAsPrevious = i > 0 && columns[arranged[byColumn[i]]] == columns[arranged[byColumn[i - 1]]];
    leader[byColumn[i]] = sameAsPrevious ? leader[byColumn[i - 1]] : byColumn[i];
  }
}

}  // namespace

uint64_t NewCompactMapSerial() noexcept {
  static uint64_t serial = 0;
  return ++serial;
}

int32_t BuildCompactMap(const int64_t* rows, const int64_t* columns, size_t count, int32_t* map) {
  if (count == 0 || rows == nullptr || columns == nullptr || map == nullptr) return 0;
  // Positions are 32-bit: a larger pattern is refused rather than wrapped.
  if (count > static_cast<size_t>(INT32_MAX)) {
    std::fill(map, map + count, index::kNoCompactPosition);
    return 0;
  }
  std::vector<uint32_t> arranged = ArrangeByRow(rows, count);

  // Within each row, the first arranged entry of every column leads; the
  // others share its position.  byColumn holds arranged ranks.
  std::vector<uint32_t> leader(count);
  std::vector<uint32_t> byColumn;
  for (size_t begin = 0; begin < count;) {
    const int64_t row = rows[arranged[begin]];
    size_t end = begin + 1;
    while (end < count && rows[arranged[end]] == row) ++end;
    if (end - begin <= kShortRow) {
      LeadShortRow(columns, arranged, begin, end, leader);
    } else {
      LeadLongRow(columns, arranged, begin, end, byColumn, leader);
    }
    begin = end;
  }

  int32_t next = 0;
  for (size_t rank = 0; rank < count; ++rank) {
    const uint32_t raw = arranged[rank];
    if (columns[raw] == index::kPlaceholderColumn) {
      map[raw] = index::kNoCompactPosition;
    } else if (leader[rank] == rank) {
      map[raw] = next++;
    } else {
      map[raw] = map[arranged[leader[rank]]];
    }
  }
  return next;
}

void ScatterCompact(const double* raw, const int32_t* map, size_t count, double* out, size_t size) {
  if (out == nullptr) return;
  std::fill(out, out + size, 0.0);
  if (raw == nullptr || map == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const int32_t p = map[i];
    if (p >= 0 && static_cast<size_t>(p) < size) out[p] += raw[i];
  }
}

void CompactPattern(const int64_t* rawRows, const int64_t* rawColumns, const int32_t* map, size_t count,
                    int64_t* rows, int64_t* columns, size_t size) {
  if (rawRows == nullptr || rawColumns == nullptr || map == nullptr || rows == nullptr || columns == nullptr)
    return;
  for (size_t i = 0; i < count; ++i) {
    const int32_t p = map[i];
    if (p < 0 || static_cast<size_t>(p) >= size) continue;
    rows[p] = rawRows[i];
    columns[p] = rawColumns[i];
  }
}

}  // namespace velt
