// Storage helpers shared by the host lists: 1-based item numbers over 0-based
// vectors, every access checked against the count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct rto_varlst_t;
struct rto_eqnlst_t;

namespace qarn::detail {

// Slot of variable v / equation e in the host's lists, or -1 when outside
// (or no list); an access outside is counted on the list.
int64_t VarSlot(rto_varlst_t* lst, int64_t v);
int64_t EqnSlot(rto_eqnlst_t* lst, int64_t e);

// Position of 1-based item `i` in a vector of `n`, or -1 when outside.
inline int64_t Slot(int64_t i, std::size_t n) {
  return (i >= 1 && static_cast<uint64_t>(i) <= n) ? i - 1 : -1;
}

// True when [from, from + count) lies within 1..n.
inline bool RangeInside(int64_t from, int64_t count, std::size_t n) {
  return count >= 0 && from >= 1 && from - 1 + count <= static_cast<int64_t>(n);
}

// Copies items [from, from+count) to [to, to+count) (overlap allowed), then
// resets the source items the destination did not cover.
template <class T>
void MoveItems(std::vector<T>& v, int64_t from, int64_t to, int64_t count, const T& blank) {
  if (count <= 0 || from == to) return;
  std::vector<T> moved(v.begin() + (from - 1), v.begin() + (from - 1 + count));
  for (int64_t k = 0; k < count; ++k) {
    const int64_t src = from + k;
    if (src < to || src >= to + count) v[static_cast<std::size_t>(src - 1)] = blank;
  }
  std::copy(moved.begin(), moved.end(), v.begin() + (to - 1));
}

template <class T>
void ResetItems(std::vector<T>& v, int64_t from, int64_t count, const T& blank) {
  std::fill(v.begin() + (from - 1), v.begin() + (from - 1 + count), blank);
}

}  // namespace qarn::detail
