// The three name rules of the object tree, in one place:
//   - lookup of children, elements and properties folds case and skips
//     every double quote of the name asked for (X("A") finds (A));
//   - the externals map and port-variable matching compare exactly;
//   - full names are written upper-cased (ASCII letters only).
#pragma once

#include <cstring>
#include <string_view>

#include "foundation/casefold.h"
#include "foundation/krptrvector.h"

namespace velt {

// Lookup rule: the asked name (a segment, not necessarily terminated) equals
// the stored name ignoring case, double quotes of the asked name skipped.
inline bool LookupNameMatches(std::string_view asked, const char* stored) {
  if (stored == nullptr) return false;
  size_t i = 0;
  for (;; ++stored) {
    while (i < asked.size() && asked[i] == '"') ++i;
    if (i == asked.size()) return *stored == '\0';
    if (*stored == '\0' || FoldCase(asked[i]) != FoldCase(*stored)) return false;
    ++i;
  }
}

// Case-insensitive equality of two terminated texts (no quote skipping).
inline bool NamesEqualIgnoringCase(const char* a, const char* b) { return EqualFolded(a, b); }

// Exact rule.
inline bool NamesEqualExactly(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Upper-casing rule of full names.
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Index of the first element of a short vector whose Name() matches the
// asked segment by the lookup rule; false when none does.
template <class Vector>
bool FindNamed(const Vector& vector, std::string_view asked, uint32_t& index) {
  const uint32_t n = vector.Elements();
  for (uint32_t i = 0; i < n; ++i) {
    const KR_PtrVectorObject* object = vector[static_cast<decltype(vector.Elements())>(i)];
    if (object != nullptr && LookupNameMatches(asked, object->Name())) {
      index = i;
      return true;
    }
  }
  return false;
}

}  // namespace velt
