// Inputs the targets leave out until the readers bound them.  The ranges
// of an integer set text (":N") are expanded in full, in time and memory
// that grow with N: a text that could expand beyond about a million
// integers (a number of five or more digits, more than 50 ranges) is not
// read.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltfuzz {

constexpr size_t kMaxDigitRun = 4;
constexpr size_t kMaxRanges = 50;

inline bool IntegerSetTextWithinBounds(std::string_view text) {
  size_t run = 0;
  size_t ranges = 0;
  for (const char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > kMaxDigitRun) return false;
    if (c == ':' && ++ranges > kMaxRanges) return false;
  }
  return true;
}

}  // namespace veltfuzz
