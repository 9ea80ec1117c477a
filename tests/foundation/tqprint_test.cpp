/*
 * Checks how TqPrint turns a format and its arguments into lines, and where those lines go. Text
 * reaches either a recording sink or, when no sink is set, a writer that appends to a global
 * string, so tests can compare exact output. The printer keeps state between calls, such as the
 * sink and an unfinished line, so the fixture resets it around each test and the table loop resets
 * it before each case.
 */
#include "foundation/tqprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

class RecordingSink final : public PrintSink {
 public:
  // Building a std::string copies the characters, so the record does not depend on the printer's
  // buffer after the call returns.
  void ReceiveLine(const char* line) override { lines.emplace_back(line); }
  void EndOfMessage(int code) override { codes.push_back(code); }
  std::vector<std::string> lines;
  std::vector<int> codes;
};

// The writer is a plain function with no object to store into, hence a global; SetUp empties it so
// text from one test cannot satisfy another.
std::string g_stdout;
void CaptureStandardOutput(std::string_view text) { g_stdout.append(text); }

class TqPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::ResetPrinterForTests();
    g_stdout.clear();
    velt::SetStandardOutputWriter(&CaptureStandardOutput);
  }
  // sink_ dies with the fixture, so the reset makes the printer drop its pointer to it first.
  void TearDown() override { velt::ResetPrinterForTests(); }
  RecordingSink sink_;
};

using Lines = std::vector<std::string>;

// Joins with single blanks and leaves none at the end, giving 5 * count - 1 characters: 299 for 60
// words, enough to force one wrap.
std::string Words(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string("word");
  return text;
}

struct Case {
  const char* what;
  std::function<void()> print;
  Lines lines;
};

TEST_F(TqPrintTest, FormatsIntoLinesThroughTheSink) {
  const std::string words = Words(60);  // blanks at 4, 9, ..., the last below 256 at 254
  // The only blank outside the quotes is at index 2, so the first line is "ab". The rest starts
  // with that blank, which cannot serve again without giving an empty line, so the next cut falls
  // at 256 characters, index 258.
  const std::string quoted = "ab \"" + [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "x ";
    return s;
  }() + "\"";
  const std::string solid(300, 'x');
  const std::string comma = std::string(100, 'x') + "," + std::string(199, 'x');
  // 1e300 prints as 301 digits, a point and six decimals, 308 characters, so it fits here and
  // still spans two lines.
  char huge[400];
  std::snprintf(huge, sizeof huge, "%f", 1e300);

  // The lambdas capture the strings above by reference, so they must run within this test. In the
  // fault cases, text before the bad conversion is kept, then comes the message, then the format
  // from that percent sign on, unconverted: "v=%*d rest %d" keeps its final %d although an
  // argument remains. For width 512, 511 blanks and a digit split as 255 + 255 + 2.
  const std::vector<Case> cases = {
      {"wraps at the last blank", [&] { TqPrint(0, "%s", words.c_str()); }, {words.substr(0, 254), words.substr(254)}},
      {"never breaks inside quotes",
       [&] { TqPrint(0, "%s", quoted.c_str()); },
       {quoted.substr(0, 2), quoted.substr(2, 256), quoted.substr(258)}},
      {"no separator breaks at 256",
       [&] { TqPrint(0, "%s", solid.c_str()); },
       {solid.substr(0, 256), solid.substr(256)}},
      {"falls back to another separator",
       [&] { TqPrint(0, "%s", comma.c_str()); },
       {comma.substr(0, 100), comma.substr(100)}},
      {"fixed with width and precision", [] { TqPrint(0, "[%5.2f]", 3.14159); }, {"[ 3.14]"}},
      {"star width",
       [] { TqPrint(0, "v=%*d rest %d", 5, 6); },
       {"v=BAD FORMATTING (width digits expected)>>>%*d rest %d"}},
      {"width above 512", [] { TqPrint(0, "%600d!", 1); }, {"BAD FORMATTING (width exceeds 512 characters)>>>%600d!"}},
      // Each full line of blanks breaks at its last blank, which opens the next.
      {"width of 512 is fine", [] { TqPrint(0, "%512d", 1); }, {std::string(255, ' '), std::string(255, ' '), " 1"}},
      {"unknown type",
       [] { TqPrint(0, "x%q and %d", 1); },
       {"xBAD FORMATTING (unrecognized type specifier)>>>%q and %d"}},
      {"dot without digits", [] { TqPrint(0, "%.f", 1.0); }, {"BAD FORMATTING (precision digits expected)>>>%.f"}},
      {"percent at the end", [] { TqPrint(0, "50%"); }, {"50BAD FORMATTING (unrecognized type specifier)>>>%"}},
      {"huge precision", [] { TqPrint(0, "%.70000d", 1); }, {"BAD FORMATTING (check format string)>>>%.70000d"}},
      {"open line continues",
       [] {
         // The closing %& holds the line open, so "a" reaches the sink only joined to the next
         // call's text.
         TqPrint(0, "a%&");
         TqPrint(0, "b");
       },
       {"ab"}},
      {"backslash n ends the line", [] { TqPrint(0, "one\\ntwo"); }, {"one", "two"}},
      {"double percent", [] { TqPrint(0, "100%% of %d", 3); }, {"100% of 3"}},
      {"empty format", [] { TqPrint(0, ""); }, {""}},
      {"trailing newline once", [] { TqPrint(0, "last\n"); }, {"last"}},
      {"newline inside an argument", [] { TqPrint(0, "%s|", "x\ny"); }, {"x", "y|"}},
      {"empty text is not a fault", [] { TqPrint(0, "[%s] %d", "", 4); }, {"[] 4"}},
      {"null text", [] { TqPrint(0, "%s", static_cast<const char*>(nullptr)); }, {"(null)"}},
      {"integer sizes",
       [] { TqPrint(0, "%ld %Li %hd %hu %lx %I64d %I64u", -5, 7, 65537, -1, 0xFFFFFFFFu, INT64_MIN, UINT64_MAX); },
       {"-5 7 1 65535 ffffffff -9223372036854775808 18446744073709551615"}},
      {"flags pass through",
       [] { TqPrint(0, "%-5d|%+d|%05d|%#x|% d|%.3d", 42, 42, 42, 255, 7, 7); },
       {"42   |+42|00042|0xff| 7|007"}},
      {"floating forms",
       [] { TqPrint(0, "%e %G %Lf %g", 12345.678, 0.0001, 1.5, 100000000.0); },
       {"1.234568e+04 0.0001 1.500000 1e+08"}},
      {"output longer than the sizing rule",
       [] { TqPrint(0, "%f", 1e300); },
       {std::string(huge).substr(0, 256), std::string(huge).substr(256)}},
      {"characters", [] { TqPrint(0, "%c%3c|%-3c|", 'A', 'b', 'c'); }, {"A  b|c  |"}},
      {"NUL character counts as produced", [] { TqPrint(0, "a%cb", 0); }, {"a"}},
      {"wide text",
       [] { TqPrint(0, "%ls|%5ls|%-4lc|%.2ls", L"Gr\u00fc\u00dfe", L"ab", L'\u00e9', L"xyz"); },
       {"Gr\u00fc\u00dfe|   ab|\u00e9   |xy"}},
      {"text with width", [] { TqPrint(0, "%5s|%-5s|%.2s", "ab", "cd", "efg"); }, {"   ab|cd   |ef"}},
  };
  for (const Case& c : cases) {
    // Without this, a line left open by one case would run into the next; the reset also drops the
    // sink, so it is set again below.
    velt::ResetPrinterForTests();
    velt::SetStandardOutputWriter(&CaptureStandardOutput);
    sink_.lines.clear();
    velt::SetPrintSink(&sink_);
    c.print();
    EXPECT_EQ(sink_.lines, c.lines) << c.what;
  }
  // The loop never clears g_stdout, so this one check covers the whole table.
  EXPECT_EQ(g_stdout, "");  // with a sink nothing goes to standard output
}

TEST_F(TqPrintTest, PointerConversion) {
  velt::SetPrintSink(&sink_);
  int target = 0;
  TqPrint(0, "%p", static_cast<void*>(&target));
  char expected[64];
  // The text of %p depends on the platform's C library, so the expected value is produced at run
  // time.
  std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&target));
  EXPECT_EQ(sink_.lines, Lines{expected});
}

TEST_F(TqPrintTest, StandardOutputWithoutASinkAndErrorPrefix) {
  struct OutputCase {
    int code;
    const char* format;
    const char* expected;
  };
  const OutputCase cases[] = {
      {0, "plain %d", "plain 1\n"},
      {-1, "failed %d", "Error: failed 1\n"},
      {static_cast<int>(0x8000FFFFu), "two\\nlines %d", "Error: two\nlines 1\n"},
      {5, "positive", "positive\n"},
  };
  for (const OutputCase& c : cases) {
    g_stdout.clear();
    TqPrint(c.code, c.format, 1);
    EXPECT_EQ(g_stdout, c.expected) << c.format;
  }
  g_stdout.clear();
  const std::string words = Words(60);
  TqPrint(-1, "%s", words.c_str());
  // The prefix appears once and does not count towards the wrap: the first line still takes 254
  // characters of text, 261 with "Error: ".
  EXPECT_EQ(g_stdout, "Error: " + words.substr(0, 254) + "\n" + words.substr(254) + "\n");
}

TEST_F(TqPrintTest, SinkReceivesEveryEndCodeAndNoPrefix) {
  velt::SetPrintSink(&sink_);
  EXPECT_EQ(velt::CurrentPrintSink(), &sink_);
  TqPrint(-1, "bad");
  TqPrint(0, "open%&");
  TqPrint(static_cast<int>(0xA0000032u), " closed");
  EXPECT_EQ(sink_.lines, (Lines{"bad", "open closed"}));
  // A code arrives for each call, even the second, which completes no line: three codes against
  // two lines.
  EXPECT_EQ(sink_.codes, (std::vector<int>{-1, 0, static_cast<int>(0xA0000032u)}));
  EXPECT_EQ(g_stdout, "");
}

TEST_F(TqPrintTest, ResetDropsAnOpenLineAndTheSink) {
  velt::SetPrintSink(&sink_);
  TqPrint(0, "left open%&");
  velt::ResetPrinterForTests();
  EXPECT_EQ(velt::CurrentPrintSink(), nullptr);
  velt::SetPrintSink(&sink_);
  TqPrint(0, "fresh");
  EXPECT_EQ(sink_.lines, Lines{"fresh"});
}

template <std::size_t... I>
void PrintZeros(const char* format, std::index_sequence<I...>) {
  // The comma expression discards each index and yields an int 0, so the pack expands to as many
  // zero arguments as there are indices.
  TqPrint(0, format, (static_cast<void>(I), 0)...);
}

TEST_F(TqPrintTest, TheTenThousandthConversionIsRefused) {
  velt::SetPrintSink(&sink_);
  std::string format;
  for (int i = 0; i < 10000; ++i) format += "%d";
  PrintZeros(format.c_str(), std::make_index_sequence<10000>{});
  std::string joined;
  // The output wraps into many lines, so they are joined to make the check independent of where
  // the breaks fall.
  for (const std::string& line : sink_.lines) joined += line;
  EXPECT_EQ(joined, std::string(9999, '0') + "BAD FORMATTING (too many format specifiers)>>>%d");
  // This fault is also reported on standard output although a sink is set, unlike the faults in
  // the table, which leave g_stdout empty.
  EXPECT_EQ(g_stdout, "TqPrint() Bad format at line 691\n");
}

}  // namespace
