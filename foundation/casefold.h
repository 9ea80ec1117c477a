// The one case fold of the library: every case-insensitive comparison of
// names (model objects, properties, block methods, automation members,
// elements of string sets) folds bytes through this table.  Only the ASCII
// letters A-Z fold; every other byte, those above 127 included, is itself.
#pragma once

#include <array>

#include "foundation/veltexp_api.h"

namespace velt {

constexpr std::array<unsigned char, 256> MakeCaseFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
  return table;
}

// Built at compile time, so it is ready before any static constructor runs.
inline constexpr std::array<unsigned char, 256> kCaseFold = MakeCaseFoldTable();

inline unsigned char FoldCase(char c) { return kCaseFold[static_cast<unsigned char>(c)]; }

// Difference of the first differing folded bytes, 0 when both end together.
// A null text compares as the empty text.
inline int CompareFolded(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    const int fa = FoldCase(*a);
    const int fb = FoldCase(*b);
    if (fa != fb || fa == 0) return fa - fb;
  }
}

inline bool EqualFolded(const char* a, const char* b) { return CompareFolded(a, b) == 0; }

}  // namespace velt
