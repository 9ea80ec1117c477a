// The compact Jacobian map: the raw pattern (one entry per occurrence of an
// unknown in an equation) merged into one position per (row, column).
//
// Entries are arranged by row, in raw order within a row, except that an
// entry of a row that reappears after a higher row goes just before the
// last entry its row holds at that moment.  Walking the arranged entries,
// an entry with column 0 (a set-iterator placeholder) gets no position; any
// other takes the next position unless an earlier entry of its row has the
// same column, whose position it shares.  Built with per-row buckets:
// rows that come in order need no sort, rows over a narrow span of numbers
// one counting pass, others one stable sort; within a row a short row
// looks back over its entries and a long one sorts them by column.  At
// most O(nnz log nnz), O(nnz) for the patterns models send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/veltexp_api.h"

namespace velt {

// A new serial for a compact map that was just built: whatever copies
// positions out of a map keeps the serial it copied from and takes them
// again when the map's serial differs.  Never 0 (which marks a map nobody
// numbered).
VELTEXP_API uint64_t NewCompactMapSerial() noexcept;

// Fills map[0..count) with each raw entry's compact position (or -1) and
// answers the number of positions used.
VELTEXP_API int32_t BuildCompactMap(const int64_t* rows, const int64_t* columns, size_t count, int32_t* map);

inline int32_t BuildCompactMap(const std::vector<int64_t>& rows, const std::vector<int64_t>& columns,
                               std::vector<int32_t>& map) {
  const size_t count = rows.size() < columns.size() ? rows.size() : columns.size();
  map.assign(count, -1);
  return BuildCompactMap(rows.data(), columns.data(), count, map.data());
}

// Zeroes out[0..size) and adds every raw value into its compact position
// (entries without one, or with a position outside out, are skipped).
VELTEXP_API void ScatterCompact(const double* raw, const int32_t* map, size_t count, double* out, size_t size);

// Writes each mapped raw entry's row and column at its compact position
// (positions outside the arrays are skipped).
VELTEXP_API void CompactPattern(const int64_t* rawRows, const int64_t* rawColumns, const int32_t* map,
                                size_t count, int64_t* rows, int64_t* columns, size_t size);

}  // namespace velt
