/*
 * Builds printf-style text as a string in the C locale and hands it to the two devices. The Printf
 * functions format through VFormatC and pass the finished string to the matching Write function.
 * That one drops rtowrite's answer, so callers do not learn of a failed write.
 */
#include "framework/utils/historyprint.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

#include "framework/utils/devices.h"

namespace qarn {
namespace {

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

std::string VFormatC(const char* fmt, va_list args) {
  const locale_t c = CLocale();
  const locale_t previous = c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures. It reads the copy, which leaves args unread for the second pass.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  // An error and an empty result both give an empty string. Otherwise vsnprintf needs room for its
  // terminator, which is trimmed afterwards: "abc" takes 4, then 3.
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
  }
  if (c != static_cast<locale_t>(nullptr)) uselocale(previous);
  return out;
}

std::string FormatC(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = VFormatC(fmt, args);
  va_end(args);
  return out;
}

void HistoryWrite(std::string_view text) { rtowrite(rtHisDev, text.data(), static_cast<int64_t>(text.size())); }
void ReportWrite(std::string_view text) { rtowrite(rtRepDev, text.data(), static_cast<int64_t>(text.size())); }

void HistoryPrintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = VFormatC(fmt, args);
  va_end(args);
  HistoryWrite(text);
}

void ReportPrintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = VFormatC(fmt, args);
  va_end(args);
  ReportWrite(text);
}

}  // namespace qarn
