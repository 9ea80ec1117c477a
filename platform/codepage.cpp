/*
 * Converts between UTF-8 and wide text behind the code-page calls. Both directions check their
 * arguments, convert the whole source into a temporary string and let Deliver report its size or
 * copy it out. FromAnsi and ToAnsi call them twice, first for the size and then for the text, and
 * drop the terminator that was counted.
 */
#include "platform/codepage.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/text.h"

namespace {

bool KnownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// The size is checked before any copying, so a short buffer is left untouched. For 4 converted
// units, a destination size of 0 answers 4, a size of 3 answers 0 and a size of 4 copies them.
template <class Out>
int Deliver(const Out& converted, typename Out::value_type* destination, int destinationSize) {
  if (converted.size() > static_cast<size_t>(INT32_MAX)) return 0;
  const int needed = static_cast<int>(converted.size());
  if (destinationSize == 0) return needed;
  if (destination == nullptr || destinationSize < needed) return 0;
  std::copy(converted.begin(), converted.end(), destination);
  return needed;
}

}  // namespace

extern "C" int MultiByteToWideChar(UINT codePage, DWORD, const char* source, int sourceLength, wchar_t* destination,
                                   int destinationSize) {
  if (!KnownCodePage(codePage) || source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0)
    return 0;
  const size_t length = sourceLength == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
  return Deliver(velt::platform::FromUtf8(std::string_view(source, length)), destination, destinationSize);
}

extern "C" int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* source, int sourceLength, char* destination,
                                   int destinationSize, const char*, BOOL* usedDefaultChar) {
  // Set before the argument checks, so the flag is defined even when the call answers 0.
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
  if (!KnownCodePage(codePage) || source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0)
    return 0;
  const size_t length = sourceLength == -1 ? std::wcslen(source) + 1 : static_cast<size_t>(sourceLength);
  return Deliver(velt::platform::ToUtf8(std::wstring_view(source, length)), destination, destinationSize);
}

namespace velt::platform {

std::wstring FromAnsi(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide.data(), needed);
  // `needed` counts the terminator: "ab" asks for 3, and the string is cut back to 2.
  wide.resize(static_cast<size_t>(needed - 1));
  return wide;
}

// `out` is emptied first, so it never keeps an earlier text. An empty text returns true at once,
// which tells it apart from a null one.
bool ToAnsi(const wchar_t* text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  if (*text == L'\0') return true;
  const int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out.assign(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, out.data(), needed, nullptr, nullptr) != needed) return false;
  out.resize(static_cast<size_t>(needed - 1));
  return true;
}

}  // namespace velt::platform
