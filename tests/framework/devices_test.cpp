/*
 * Checks that text written to a device or pipe reaches the sink installed at that moment, byte for
 * byte, whatever its length or the user's locale. The two devices, rtHisDev and rtRepDev, are
 * shared by the whole process and write to standard output until a sink is put in.
 * ScopedOutputCapture puts one in for its own scope and gathers the text, while rtoprintf formats
 * and rtowrite passes bytes on as they are. Because sinks outlast a statement, the fixture resets
 * the devices after each test. Pipes made by a test must go through rtodestroy, which leaves the
 * devices themselves alive.
 */
#include "framework/utils/devices.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using qarn::OutputSink;
using qarn::ScopedOutputCapture;

class Devices : public ::testing::Test {
 protected:
  // Runs after the test body has returned, also when an ASSERT ended it early. The self-replacing
  // sink below refers to a local string, so it must be gone before the next test writes.
  void TearDown() override { qarn::ResetDevicesForTests(); }
};

TEST_F(Devices, EachDeviceDeliversToItsOwnSinkUnchanged) {
  struct Case {
    rtopipe* device;
    rtopipe* other;
    const char* name;
  };
  // Each device takes its turn as the one written to, with the other watched for text that strays.
  const Case cases[] = {{rtHisDev, rtRepDev, "history"}, {rtRepDev, rtHisDev, "report"}};
  for (const Case& c : cases) {
    ScopedOutputCapture mine(c.device);
    ScopedOutputCapture other(c.other);
    EXPECT_STREQ(c.device->name(), c.name);
    // The width comes from the argument 6, so B1 gets four blanks in front. The count is 7 for
    // "BLOCK: ", 6 for the padded name, 1 for the bar, 2 for -7, 1 for the blank and 10 for the
    // rest: 27, with no line end added.
    EXPECT_EQ(rtoprintf(c.device, "BLOCK: %*s|%d %s", 6, "B1", -7, "no newline"), 27);
    EXPECT_EQ(rtowrite(c.device, "\n", 1), 1);
    EXPECT_EQ(mine.text(), "BLOCK:     B1|-7 no newline\n") << c.name;
    EXPECT_EQ(other.text(), "") << c.name;
  }
}

TEST_F(Devices, StandardOutputUntilASinkIsInstalled) {
  testing::internal::CaptureStdout();
  rtoprintf(rtHisDev, "x=%d\n", 3);
  rtoprintf(rtRepDev, "%s\n", "line");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x=3\nline\n");

  {
    ScopedOutputCapture capture(rtHisDev);
    // Catches standard output while a sink is in place. It must stay empty, because a sink takes
    // the place of standard output and does not copy it.
    testing::internal::CaptureStdout();
    rtoprintf(rtHisDev, "captured");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capture.text(), "captured");
  }
  testing::internal::CaptureStdout();
  rtoprintf(rtHisDev, "back");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "back");
}

TEST_F(Devices, ScopedSinksNestAndRestore) {
  ScopedOutputCapture outer(rtHisDev);
  {
    // The inner capture hides the outer one and puts the outer sink back when its scope ends. The
    // inner text must therefore be missing from the outer capture.
    ScopedOutputCapture inner(rtHisDev);
    rtoprintf(rtHisDev, "inner");
    EXPECT_EQ(inner.text(), "inner");
  }
  rtoprintf(rtHisDev, "outer");
  EXPECT_EQ(outer.text(), "outer");
  // A null device is refused with false instead of being taken for one of the two.
  EXPECT_FALSE(qarn::ExchangeOutputSink(nullptr, [](std::string_view) {}));
}

// A sink that swaps itself out while it runs must not be destroyed under its
// own feet (ASan would see the use after free).
TEST_F(Devices, SinkMayReplaceItselfWhileRunning) {
  std::string seen;
  // The pad is 64 characters long so that it lives on the heap in usual string implementations.
  // Reading it after the swap touches memory that belongs to the running sink.
  qarn::ExchangeOutputSink(rtHisDev, [&seen, pad = std::string(64, '.')](std::string_view text) {
    // The swap comes first on purpose: the next statement still uses this sink's captures. So "a"
    // gives "1:a." and "b", which goes to the new sink, gives "2:b".
    qarn::ExchangeOutputSink(rtHisDev, [&seen](std::string_view t) { seen.append("2:").append(t); });
    seen.append("1:").append(text).append(pad.substr(0, 1));
  });
  rtoprintf(rtHisDev, "a");
  rtoprintf(rtHisDev, "b");
  EXPECT_EQ(seen, "1:a.2:b");
}

// A locale whose decimal separator is a comma: an installed one, or one
// compiled into the test's temporary directory when the tools are there.
locale_t CommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
    if (locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr))) return l;
  }
  const std::string dir = testing::TempDir() + "veltlocales";
  const std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return static_cast<locale_t>(nullptr);
  // Set just for the one newlocale call and taken away afterwards, so that other locale lookups in
  // the process keep their usual search path.
  setenv("LOCPATH", dir.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();  // the C library keeps its copy of the search path for good
#endif
  locale_t l = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  unsetenv("LOCPATH");
  return l;
}

TEST_F(Devices, NumbersAreFormattedInTheCLocale) {
  const locale_t comma = CommaLocale();
  if (comma == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no locale with a decimal comma";
  ScopedOutputCapture capture(rtHisDev);
  // uselocale changes this thread alone. The former locale is put back before the new one is
  // freed, since a locale still in use must not be freed.
  const locale_t previous = uselocale(comma);
  char user[16];
  // A plain snprintf serves as the control. If it did not print "1,50", the device's "1.50" would
  // prove nothing.
  std::snprintf(user, sizeof user, "%.2f", 1.5);
  rtoprintf(rtHisDev, "%.2f %g", 1.5, 2.25);
  uselocale(previous);
  freelocale(comma);
  EXPECT_STREQ(user, "1,50") << "the locale really uses a comma";
  EXPECT_EQ(capture.text(), "1.50 2.25");
}

TEST_F(Devices, LongTextsAndEmbeddedNulsArriveWhole) {
  ScopedOutputCapture capture(rtRepDev);
  const std::string longText(2000, 'x');
  // 2000 characters, the bar and two digits make 2003, so a formatting buffer of fixed size must
  // not cut the text.
  EXPECT_EQ(rtoprintf(rtRepDev, "%s|%d", longText.c_str(), 42), 2003);
  EXPECT_EQ(capture.text(), longText + "|42");

  capture.clear();
  // Has no closing NUL, so both the write and the expected string are given the length 3. Text
  // measured by its NUL would stop after the first letter.
  const char withNul[] = {'a', '\0', 'b'};
  EXPECT_EQ(rtowrite(rtRepDev, withNul, 3), 3);
  EXPECT_EQ(capture.text(), std::string(withNul, 3));
}

TEST_F(Devices, WritesWithoutAWriterAreRefused) {
  rtopipe inputOnly{};  // a record with no write callback, as an input pipe has
  ScopedOutputCapture capture(rtHisDev);
  struct Case {
    rtopipe* pipe;
    const char* text;
    int64_t size;
  };
  const Case cases[] = {
      {nullptr, "x", 1}, {&inputOnly, "x", 1}, {rtHisDev, "x", -1}, {rtHisDev, nullptr, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(rtowrite(c.pipe, c.text, c.size), qarn::kPipeNoWriter);
  EXPECT_EQ(rtoprintf(nullptr, "x"), qarn::kPipeNoWriter);
  EXPECT_EQ(rtoprintf(&inputOnly, "x"), qarn::kPipeNoWriter);
  // A null text is accepted when nothing is to be written, while the same null with size 3 is
  // refused above.
  EXPECT_EQ(rtowrite(rtHisDev, nullptr, 0), 0);
  EXPECT_EQ(capture.text(), "");
}

TEST_F(Devices, SinkPipesDeliverAndAreDestroyed) {
  std::string seen;
  rtopipe* pipe = qarn::CreateSinkPipe([&seen](std::string_view t) { seen.append(t); });
  ASSERT_NE(pipe, nullptr);
  EXPECT_STREQ(pipe->name(), "sinkrtopipe");
  EXPECT_EQ(pipe->read, nullptr);
  EXPECT_EQ(pipe->version, qarn::kPipeRecordVersion);
  // Eighteen characters and the line feed make 19.
  EXPECT_EQ(rtoprintf(pipe, "No factory library\n"), 19);
  EXPECT_EQ(seen, "No factory library\n");
  rtodestroy(pipe);  // frees the record and its owner; ASan reports a leak otherwise

  rtodestroy(nullptr);
  rtodestroy(rtHisDev);  // the devices live on
  ScopedOutputCapture capture(rtHisDev);
  EXPECT_EQ(rtoprintf(rtHisDev, "alive"), 5);
  EXPECT_EQ(capture.text(), "alive");
}

// A record made by another party (an input pipe over a text, say) is closed
// before it is freed, so its owner can forget the record.
TEST_F(Devices, DestroyClosesForeignRecordsFirst) {
  // A lambda that serves as a plain function pointer cannot capture, so the counter is static. It
  // is set to 0 in the body because a static keeps its value when the test is repeated in one
  // process.
  static int closes = 0;
  closes = 0;
  // calloc leaves each field zero, so callbacks not set below are null.
  auto* record = static_cast<rtopipe*>(std::calloc(1, sizeof(rtopipe)));
  ASSERT_NE(record, nullptr);
  record->close = [](rtopipe* p) {
    ++closes;
    p->owner = nullptr;
    return 1;
  };
  record->version = qarn::kPipeRecordVersion;
  rtodestroy(record);
  EXPECT_EQ(closes, 1);
}

}  // namespace
