// The three name rules of the object tree, in one place:
//   - lookup of children, elements and properties folds case and skips
//     every double quote of the name asked for (X("A") finds (A));
//   - the externals map and port-variable matching compare exactly;
//   - full names are written upper-cased (ASCII letters only);
//   - a path splits at a '.' outside an element's index list and outside
//     quotes: Y(B.C).T and Y("B.C").T are element (B.C) of Y, then T.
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

// Position of the '.' that ends the leading element name of a path (npos
// when there is none).  A '.' inside "(...)" or inside double quotes is
// part of a string index; an unbalanced quote or parenthesis keeps the
// rest together, so such a path names nothing rather than another node.
inline size_t EndOfElementName(std::string_view path) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == '.' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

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
