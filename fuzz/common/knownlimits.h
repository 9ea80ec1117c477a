// A bound on the fuzzer's own memory and time per input, not on a fault: the
// reader refuses, before expanding, an integer set text whose ranges (":N")
// would pass TQValue::kMaxSetElements, but a text just within that bound
// still expands to 2 GiB, past the fuzzer's malloc limit.  Numbers of five
// to nine significant digits (ranges of up to a billion integers) and more
// than 50 ranges are not read.  Numbers of ten digits or more are read,
// one a text: the reader clamps them to the int range, so a range between
// two of them ("2002001930:7675307530") can lie within the bound and still
// take 580 MB; with only one, every range has an end of at most four digits
// and is either small or past the bound, so the refusal itself (and the
// clamping) are still fuzzed.
#pragma once

#include <cstddef>
#include <string_view>

namespace veltfuzz {

constexpr size_t kMaxDigitRun = 4;
constexpr size_t kMinRefusedDigitRun = 10;
constexpr size_t kMaxRanges = 50;

inline bool IntegerSetTextWithinBounds(std::string_view text) {
  size_t run = 0;
  size_t ranges = 0;
  size_t clamped = 0;  // numbers of ten or more digits
  const auto runWithinBounds = [&run, &clamped] {
    if (run >= kMinRefusedDigitRun) return ++clamped <= 1;
    return run <= kMaxDigitRun;
  };
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (run != 0 || c != '0') ++run;  // leading zeros add nothing to a number
      continue;
    }
    if (!runWithinBounds()) return false;
    run = 0;
    if (c == ':' && ++ranges > kMaxRanges) return false;
  }
  return runWithinBounds();
}

// A bound on the fuzzer's memory, not on a fault: a set's AddValues takes
// "low:high" texts, read with sscanf's %d, and a range just within
// TQValue::kMaxSetElements (or the union of a few) passes the fuzzer's malloc
// limit.  Out-of-range digits give sscanf any int at all, so a text argument
// with any number of five or more significant digits is not passed; ranges
// stay under twenty thousand integers each.
inline bool RangeTextWithinBounds(std::string_view text) {
  size_t run = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if ((run != 0 || c != '0') && ++run > kMaxDigitRun) return false;
      continue;
    }
    run = 0;
  }
  return true;
}

}  // namespace veltfuzz
