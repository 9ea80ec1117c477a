/*
 * Tests that message boxes go to a replaceable sink and return without waiting for a user. The
 * fixture's sink records each request and replies with a number the test sets; with no sink
 * installed the text goes to standard error.
 */
#include "platform/messagebox.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velt::platform::MessageBoxRequest;

// Holds its own copies of the strings, so a test can look at them after the call has returned.
struct Shown {
  std::wstring title;
  std::wstring text;
  UINT type;
};

class MessageBox : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::platform::SetMessageBoxSink([this](const MessageBoxRequest& r) {
      shown.push_back({std::wstring(r.title), std::wstring(r.text), r.type});
      return answer;
    });
  }
  // The sink captures the fixture's address, so it must be gone before the fixture is destroyed.
  void TearDown() override { velt::platform::ResetMessageBoxSinkForTests(); }

  std::vector<Shown> shown;
  // Zero means the sink picks no button, which leaves the choice to the box's default.
  int answer = 0;
};

TEST_F(MessageBox, SinkSeesTitleTextAndTypeAndTheCallReturnsAtOnce) {
  const std::wstring message(L"Script.vbs\n[Line: 2] Syntax error\nx = = 1");
  EXPECT_EQ(MessageBoxW(GetDesktopWindow(), message.c_str(), L"Error", MB_SETFOREGROUND), IDOK);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, L"Error");
  EXPECT_EQ(shown[0].text, message);
  EXPECT_EQ(shown[0].type, MB_SETFOREGROUND);

  EXPECT_EQ(MessageBoxA(nullptr, "caf\xC3\xA9", nullptr, MB_OK), IDOK);
  ASSERT_EQ(shown.size(), 2u);
  // The narrow form reads its text as UTF-8: the two bytes C3 A9 become the single character
  // U+00E9. A null title arrives as an empty one.
  EXPECT_EQ(shown[1].text, L"caf\u00e9");
  EXPECT_EQ(shown[1].title, L"");
  EXPECT_NE(GetDesktopWindow(), nullptr);
}

TEST_F(MessageBox, AnswersTheSinksButtonOrTheDefaultOne) {
  struct Case {
    UINT type;
    int sinkAnswer;
    int expected;
  };
  const Case cases[] = {
      {MB_OK, 0, IDOK},
      {MB_YESNO, 0, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, 0, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONQUESTION, 0, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 0, IDRETRY},
      {MB_OKCANCEL | MB_DEFBUTTON3, 0, IDOK},  // no third button: the first
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, 0, IDCONTINUE},
      {MB_YESNO, IDNO, IDNO},
  };
  for (const Case& c : cases) {
    answer = c.sinkAnswer;
    EXPECT_EQ(MessageBoxW(nullptr, L"?", L"t", c.type), c.expected) << std::hex << c.type;
  }
  // An exception from the sink does not reach the caller; the default button, here the second, is
  // the answer.
  velt::platform::SetMessageBoxSink([](const MessageBoxRequest&) -> int { throw std::runtime_error("sink failed"); });
  EXPECT_EQ(MessageBoxW(nullptr, L"?", L"t", MB_YESNO | MB_DEFBUTTON2), IDNO);
}

TEST_F(MessageBox, StandardErrorByDefault) {
  velt::platform::ResetMessageBoxSinkForTests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, L"Line one\nline two", L"Error", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Error] Line one\nline two\n");
  EXPECT_TRUE(shown.empty());
}

}  // namespace
