// The index conventions shared by the equation system and the block code.
//
//   rows        Equation rows are numbered from 1 over the whole model: own
//               equation k (from 1) of a model has row equation base + k.
//               A one-row request names such a row; 0 means every row.
//   storage     Arrays hold row r at element r - 1 (residuals of the tree
//               path, the row-ordered tree list).  The compiled path of
//               older model libraries writes its residuals and Jacobian
//               values at a running 0-based offset instead.
//   host numbers Global variable and equation numbers of the host are
//               1-based too, stored at element number - 1; so is the
//               unknowns vector x (active variable n at x[n - 1]).
//   raw entries One per occurrence of an unknown in an equation, numbered
//               from 0 in pattern order; a tree term's derivative slot is
//               its raw index.  Column 0 marks a set-iterator placeholder.
//   compact     Positions of the merged pattern, numbered from 0; a raw
//               entry without one maps to kNoCompactPosition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velt::index {

inline constexpr int32_t kNoCompactPosition = -1;
inline constexpr int64_t kPlaceholderColumn = 0;
inline constexpr int kAllRows = 0;

// Whether a 1-based number lies in 1..count.
constexpr bool InRange(int64_t number, int64_t count) noexcept { return number >= 1 && number <= count; }

// The element that holds a 1-based row or host number (check InRange first).
constexpr size_t Storage(int64_t number) noexcept { return static_cast<size_t>(number - 1); }

// The 1-based number held at a storage element.
constexpr int64_t Number(size_t element) noexcept { return static_cast<int64_t>(element) + 1; }

// The row of own equation k (from 1) of a model with the given equation base.
constexpr int64_t RowOfOwnEquation(int64_t equationBase, int64_t k) noexcept { return equationBase + k; }

}  // namespace velt::index
