// Code-page conversion of texts between 8-bit and wide characters.  The
// ANSI code pages of this platform (CP_ACP, CP_THREAD_ACP) are UTF-8, as
// its file names and console are; CP_UTF8 is the same conversion.
#pragma once

#include <string>
#include <string_view>

#include "platform/comtypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

extern "C" {
// A source length of -1 converts up to and including the terminator.  A
// destination size of 0 asks for the size needed.  Answers the characters
// written (or needed); 0 for an unknown code page, bad arguments or a
// destination that is too small (nothing is then half-written beyond it).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength, wchar_t* destination,
                        int destinationSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* source, int sourceLength, char* destination,
                        int destinationSize, const char* defaultChar, BOOL* usedDefaultChar);
}

namespace velt::platform {

// The same conversions in the thread's ANSI code page, for texts whole: a
// null or empty text gives the empty one.  FromAnsi never fails (malformed
// bytes become U+FFFD); ToAnsi answers false when the text does not convert.
std::wstring FromAnsi(const char* text);
bool ToAnsi(const wchar_t* text, std::string& out);

}  // namespace velt::platform
