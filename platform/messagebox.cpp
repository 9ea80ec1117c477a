/*
 * Turns message box calls into requests for a replaceable sink and answers with a button at once.
 * Both entry points build a request and pass it to Deliver, which calls the installed sink or
 * writes to standard error. An answer of 0, or an exception, becomes the default button worked out
 * from the type bits. The sink is shared by all threads under one mutex.
 */
#include "platform/messagebox.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "platform/text.h"

namespace {

// Guards g_sink; held just long enough to copy or swap it.
std::mutex g_sinkMutex;
velt::platform::MessageBoxSink g_sink;  // empty: standard error

int WriteToStandardError(const velt::platform::MessageBoxRequest& request) {
  const std::string title = velt::platform::ToUtf8(request.title);
  const std::string text = velt::platform::ToUtf8(request.text);
  std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  return 0;
}

// The buttons of each set, left to right.
struct ButtonSet {
  int count;
  int buttons[3];
};

// An unknown set is treated as a lone OK button, so there is a first button to fall back on for
// every type.
ButtonSet ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {2, {IDOK, IDCANCEL, 0}};
    case MB_ABORTRETRYIGNORE:
      return {3, {IDABORT, IDRETRY, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {3, {IDYES, IDNO, IDCANCEL}};
    case MB_YESNO:
      return {2, {IDYES, IDNO, 0}};
    case MB_RETRYCANCEL:
      return {2, {IDRETRY, IDCANCEL, 0}};
    case MB_CANCELTRYCONTINUE:
      return {3, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
    default:
      return {1, {IDOK, 0, 0}};
  }
}

int Deliver(const velt::platform::MessageBoxRequest& request) {
  int answer = 0;
  try {
    velt::platform::MessageBoxSink sink;
    {
      std::lock_guard lock(g_sinkMutex);
      sink = g_sink;  // called outside the lock: a sink may show another box
    }
    answer = sink ? sink(request) : WriteToStandardError(request);
  } catch (...) {
    answer = 0;  // nothing may escape a C entry point
  }
  return answer != 0 ? answer : velt::platform::DefaultMessageBoxAnswer(request.type);
}

}  // namespace

extern "C" {

HWND GetDesktopWindow() {
  // Only the address matters: it is unique and not null, and the handle must not be dereferenced.
  static char desktop;
  return reinterpret_cast<HWND>(&desktop);
}

int MessageBoxW(HWND hWnd, const wchar_t* lpText, const wchar_t* lpCaption, UINT uType) {
  // The request holds views of the caller's texts, so a sink that keeps them beyond its call must
  // copy them.
  return Deliver({lpCaption ? lpCaption : L"", lpText ? lpText : L"", uType});
}

int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType) {
  // The conversions can throw, for instance when memory runs out, and they happen before Deliver's
  // own handler is in force.
  try {
    const std::wstring text = velt::platform::FromUtf8(lpText ? lpText : "");
    const std::wstring caption = velt::platform::FromUtf8(lpCaption ? lpCaption : "");
    return Deliver({caption, text, uType});
  } catch (...) {
    return velt::platform::DefaultMessageBoxAnswer(uType);
  }
}

}  // extern "C"

namespace velt::platform {

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard lock(g_sinkMutex);
  // A box being delivered on another thread works on its own copy, so the replaced sink may still
  // be running after this returns.
  return std::exchange(g_sink, std::move(sink));
}

void ResetMessageBoxSinkForTests() { SetMessageBoxSink(nullptr); }

int DefaultMessageBoxAnswer(UINT type) {
  const ButtonSet set = ButtonsOf(type);
  // MB_YESNO with MB_DEFBUTTON2 is 0x104: index 1, so IDNO. With MB_DEFBUTTON3 the index is 2,
  // outside a set of two, and the answer is IDYES.
  const int index = static_cast<int>((type & MB_DEFMASK) >> 8);
  // A default beyond the set falls back to its first button.
  return set.buttons[index < set.count ? index : 0];
}

}  // namespace velt::platform
