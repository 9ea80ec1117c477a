/*
 * Checks the conversion between UTF-8 and wide strings in both directions, with valid text and
 * with malformed input.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

using velt::platform::FromUtf8;
using velt::platform::ToUtf8;

TEST(Text, RoundTripsEveryPlane) {
  // Each element is one code point, which takes a 32-bit wchar_t. The zero shows that the length,
  // not a terminator, ends the text.
  const std::wstring wide = {L'a', 0x00E9, 0x20AC, 0x1F600, 0, L'z'};
  const std::string utf8 = ToUtf8(wide);
  EXPECT_EQ(utf8.size(), 1u + 2 + 3 + 4 + 1 + 1);
  EXPECT_EQ(FromUtf8(utf8), wide);
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::wstring out;
  };
  const Case cases[] = {
      {"\xC3", L"\xFFFD"},              // truncated sequence
      {"\xC0\xAF", L"\xFFFD\xFFFD"},    // overlong
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},  // surrogate
      {"a\x80z", L"a\xFFFDz"},          // stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
