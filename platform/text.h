// Text conversion between the wide texts of the Automation interfaces
// (wchar_t, UTF-32 here) and the UTF-8 of files, streams and the console.
#pragma once

#include <string>
#include <string_view>

namespace velt::platform {

// Invalid code points become U+FFFD; embedded NULs are kept.
std::string ToUtf8(std::wstring_view wide);
// Malformed sequences become U+FFFD, one per offending byte.
std::wstring FromUtf8(std::string_view utf8);

}  // namespace velt::platform
