// The history and report devices as the block code reaches them: formats in
// the C locale, written unchanged (no line break is added) to `rtHisDev` or
// `rtRepDev`.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace qarn {

// Formats in the C locale whatever the process locale is.
std::string FormatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatC(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

void HistoryWrite(std::string_view text);
void ReportWrite(std::string_view text);
void HistoryPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ReportPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qarn
