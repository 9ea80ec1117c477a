#include "foundation/tqprint.h"

#include <locale.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/text.h"

namespace velt {
namespace {

constexpr int kLineLimit = 256;
constexpr int kMaxWidth = 512;
constexpr int kWidthForSizing = 40;
// A precision no line could show: taken as a faulty conversion rather than
// letting the formatter build a text of that size.
constexpr int kMaxPrecision = 65536;
constexpr int kConversionsPerMessage = 9999;
constexpr int kBadFormatLine = 691;
constexpr int kExceptionLine = 680;

constexpr const char* kWidthTooLarge = "BAD FORMATTING (width exceeds 512 characters)>>>";
constexpr const char* kWidthDigitsExpected = "BAD FORMATTING (width digits expected)>>>";
constexpr const char* kPrecisionDigitsExpected = "BAD FORMATTING (precision digits expected)>>>";
constexpr const char* kUnrecognizedType = "BAD FORMATTING (unrecognized type specifier)>>>";
constexpr const char* kCheckFormat = "BAD FORMATTING (check format string)>>>";
constexpr const char* kTooManySpecifiers = "BAD FORMATTING (too many format specifiers)>>>";
constexpr const char* kExceptionMarker = "Exception in TqPrint()";

void DefaultStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The printer's process-wide state: the line being assembled (it stays open
// between messages after "%&"), the scratch buffer of one conversion, the
// sink and the standard-output hook.
struct PrinterState {
  char line[kLineLimit + 1] = {};
  int length = 0;
  bool pending = false;
  std::vector<char> scratch;
  PrintSink* sink = nullptr;
  StandardOutputWriter writer = &DefaultStandardOutput;
};

PrinterState& State() {
  static PrinterState state;
  return state;
}

void WriteStandardOutput(std::string_view text) { State().writer(text); }

// Hands one finished line (NUL-terminated) to the sink, or writes it and a
// newline to standard output.
void DeliverLine(const char* text) {
  PrinterState& s = State();
  if (s.sink != nullptr) {
    s.sink->ReceiveLine(text);
    return;
  }
  char out[kLineLimit + 2];
  const std::size_t n = std::strlen(text);  // "%s": a NUL inside ends the text
  std::memcpy(out, text, n);
  out[n] = '\n';
  WriteStandardOutput(std::string_view(out, n + 1));
}

void FlushPrintLine() {
  PrinterState& s = State();
  s.line[s.length] = '\0';
  DeliverLine(s.line);
  s.length = 0;
  s.pending = false;
}

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where a full line breaks: at the last blank outside double quotes, else at
// the last other separator outside quotes, else after the whole line.
int BreakPosition(const char* line) {
  bool quoted = false;
  int lastSeparator = 0;
  int lastBlank = 0;
  for (int i = 0; i < kLineLimit; ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted || IsAsciiAlnum(c)) continue;
    lastSeparator = i;
    if (c == ' ') lastBlank = i;
  }
  if (lastBlank > 0) return lastBlank;
  if (lastSeparator > 0) return lastSeparator;
  return kLineLimit;
}

// Delivers the head of a full line and keeps the rest (from the break,
// separator included) at the start of the buffer.
void WrapLine() {
  PrinterState& s = State();
  const int cut = BreakPosition(s.line);
  char head[kLineLimit + 1];
  std::memcpy(head, s.line, static_cast<std::size_t>(cut));
  head[cut] = '\0';
  DeliverLine(head);
  const int rest = kLineLimit - cut;
  std::memmove(s.line, s.line + cut, static_cast<std::size_t>(rest));
  s.length = rest;
}

void PutChar(char c) {
  PrinterState& s = State();
  if (c == '\n') {
    FlushPrintLine();
    return;
  }
  if (s.length >= kLineLimit) WrapLine();
  s.line[s.length++] = c;
  s.pending = true;
}

void PutText(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) PutChar(text[i]);
}

void PutText(const char* text) { PutText(text, std::strlen(text)); }

// Switches the calling thread to the C locale while a conversion runs, so
// numbers never take the user's decimal separator.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(CLocale() != nullptr ? uselocale(CLocale()) : nullptr) {}
  ~CLocaleScope() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  static locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
  }
  locale_t previous_;
};

enum class SizeModifier { kNone, kShort, kLong, kLongDouble, kInt64 };

// One parsed conversion specification.
struct Specification {
  std::string_view flags;
  bool hasWidth = false;
  int width = 0;
  bool hasPrecision = false;
  int precision = 0;
  SizeModifier size = SizeModifier::kNone;
  char type = '\0';
  const char* end = nullptr;  // first character after the specification
  const char* fault = nullptr;  // marker text when the specification is faulty
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits, saturating at limit + 1 so that no count overflows.
int ReadNumber(const char*& q, int limit) {
  int value = 0;
  while (IsDigit(*q)) {
    if (value <= limit) value = value * 10 + (*q - '0');
    ++q;
  }
  return value > limit ? limit + 1 : value;
}

Specification ParseSpecification(const char* percent) {
  Specification spec;
  const char* q = percent + 1;
  const char* flagsStart = q;
  while (*q != '\0' && std::strchr("-+0 #", *q) != nullptr) ++q;
  spec.flags = std::string_view(flagsStart, static_cast<std::size_t>(q - flagsStart));

  if (*q == '*') {
    spec.fault = kWidthDigitsExpected;
    return spec;
  }
  if (IsDigit(*q)) {
    spec.hasWidth = true;
    spec.width = ReadNumber(q, kMaxWidth);
    if (spec.width > kMaxWidth) {
      spec.fault = kWidthTooLarge;
      return spec;
    }
  }
  if (*q == '.') {
    ++q;
    if (!IsDigit(*q)) {
      spec.fault = kPrecisionDigitsExpected;
      return spec;
    }
    spec.hasPrecision = true;
    spec.precision = ReadNumber(q, kMaxPrecision);
  }
  if (q[0] == 'I' && q[1] == '6' && q[2] == '4') {
    spec.size = SizeModifier::kInt64;
    q += 3;
  } else if (*q == 'h') {
    spec.size = SizeModifier::kShort;
    ++q;
  } else if (*q == 'l') {
    spec.size = SizeModifier::kLong;
    ++q;
  } else if (*q == 'L') {
    spec.size = SizeModifier::kLongDouble;
    ++q;
  }
  if (*q == '\0' || std::strchr("cdiouxXfeEgGps&", *q) == nullptr) {
    spec.fault = kUnrecognizedType;
    return spec;
  }
  spec.type = *q;
  spec.end = q + 1;
  if (spec.hasPrecision && spec.precision > kMaxPrecision) spec.fault = kCheckFormat;
  return spec;
}

bool IsWide(const Specification& spec) {
  return spec.size == SizeModifier::kLong || spec.size == SizeModifier::kLongDouble;
}

// The specification rebuilt for this platform's formatter: the same flags
// (each once), width and precision, with `length` as the size letters.
struct FormatterSpec {
  char text[32];
};

FormatterSpec Rebuild(const Specification& spec, const char* length, char type) {
  FormatterSpec out{};
  std::size_t n = 0;
  out.text[n++] = '%';
  for (const char flag : {'-', '+', '0', ' ', '#'}) {
    if (spec.flags.find(flag) != std::string_view::npos) out.text[n++] = flag;
  }
  if (spec.hasWidth) n += static_cast<std::size_t>(std::snprintf(out.text + n, sizeof out.text - n, "%d", spec.width));
  if (spec.hasPrecision)
    n += static_cast<std::size_t>(std::snprintf(out.text + n, sizeof out.text - n, ".%d", spec.precision));
  for (const char* l = length; *l != '\0'; ++l) out.text[n++] = *l;
  out.text[n++] = type;
  out.text[n] = '\0';
  return out;
}

// Sizes the scratch buffer: width + 20 (width 40 when none is given), and
// at least `atLeast` characters.
void EnsureScratch(const Specification& spec, std::size_t atLeast) {
  PrinterState& s = State();
  const std::size_t forWidth = static_cast<std::size_t>(spec.hasWidth ? spec.width : kWidthForSizing) + 20;
  const std::size_t need = atLeast > forWidth ? atLeast : forWidth;
  if (s.scratch.size() < need) {
    s.scratch.clear();
    s.scratch.shrink_to_fit();
    s.scratch.resize(need);
  }
}

// Formats one value into the scratch buffer, growing it when the result is
// longer than the sizing rule expected.  Answers the length, or -1 when the
// formatter refused.
template <class T>
int FormatValue(const FormatterSpec& format, T value) {
  PrinterState& s = State();
  const CLocaleScope cLocale;
  int n = std::snprintf(s.scratch.data(), s.scratch.size(), format.text, value);
  if (n >= 0 && static_cast<std::size_t>(n) >= s.scratch.size()) {
    s.scratch.clear();
    s.scratch.shrink_to_fit();
    s.scratch.resize(static_cast<std::size_t>(n) + 1);
    n = std::snprintf(s.scratch.data(), s.scratch.size(), format.text, value);
  }
  return n;
}

// Wide text (a character or a string of `count` wide characters) as UTF-8,
// padded to the width in characters.
int FormatWide(const Specification& spec, const wchar_t* text, std::size_t count) {
  const std::string utf8 = platform::ToUtf8(std::wstring_view(text, count));
  const std::size_t pad = spec.hasWidth && static_cast<std::size_t>(spec.width) > count ? spec.width - count : 0;
  const std::size_t total = utf8.size() + pad;
  EnsureScratch(spec, total > 2 * count + 1 ? total + 1 : 2 * count + 1);
  char* out = State().scratch.data();
  const bool left = spec.flags.find('-') != std::string_view::npos;
  if (left) {
    std::memcpy(out, utf8.data(), utf8.size());
    std::memset(out + utf8.size(), ' ', pad);
  } else {
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, utf8.data(), utf8.size());
  }
  return static_cast<int>(total);
}

// Fetches the conversion's argument by its declared type and converts it
// into the scratch buffer.  Answers the length produced, -1 on a formatter
// error.
int Convert(const Specification& spec, va_list& args) {
  const bool int64 = spec.size == SizeModifier::kInt64;
  const bool shortSize = spec.size == SizeModifier::kShort;
  switch (spec.type) {
    case 'd':
    case 'i': {
      long long value = 0;
      if (int64) {
        value = static_cast<long long>(va_arg(args, int64_t));
      } else {
        const int raw = va_arg(args, int);  // "l" and "L" are 32 bits here
        value = shortSize ? static_cast<short>(raw) : raw;
      }
      EnsureScratch(spec, 0);
      return FormatValue(Rebuild(spec, "ll", spec.type), value);
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      unsigned long long value = 0;
      if (int64) {
        value = static_cast<unsigned long long>(va_arg(args, uint64_t));
      } else {
        const unsigned raw = va_arg(args, unsigned);
        value = shortSize ? static_cast<unsigned short>(raw) : raw;
      }
      EnsureScratch(spec, 0);
      return FormatValue(Rebuild(spec, "ll", spec.type), value);
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
      const double value = va_arg(args, double);  // "L" is a double here
      EnsureScratch(spec, 0);
      return FormatValue(Rebuild(spec, "", spec.type), value);
    }
    case 'c': {
      if (IsWide(spec)) {
        const wchar_t wide = static_cast<wchar_t>(va_arg(args, int));
        return FormatWide(spec, &wide, 1);
      }
      const int value = static_cast<unsigned char>(static_cast<char>(va_arg(args, int)));
      EnsureScratch(spec, 0);
      return FormatValue(Rebuild(spec, "", 'c'), value);
    }
    case 'p': {
      void* value = va_arg(args, void*);
      EnsureScratch(spec, 0);
      return FormatValue(Rebuild(spec, "", 'p'), value);
    }
    case 's': {
      if (IsWide(spec)) {
        const wchar_t* text = va_arg(args, const wchar_t*);
        if (text == nullptr) text = L"(null)";
        std::size_t count = std::wcslen(text);
        if (spec.hasPrecision && static_cast<std::size_t>(spec.precision) < count) count = spec.precision;
        return FormatWide(spec, text, count);
      }
      const char* text = va_arg(args, const char*);
      if (text == nullptr) text = "(null)";
      const std::size_t length =
          spec.hasPrecision ? strnlen(text, static_cast<std::size_t>(spec.precision)) : std::strlen(text);
      EnsureScratch(spec, length + 1);
      return FormatValue(Rebuild(spec, "", 's'), text);
    }
    default:
      return -1;
  }
}

// Formats one message into the line.
void FormatMessage(const char* format, va_list& args) {
  PrinterState& s = State();
  bool formatting = true;
  int conversionsLeft = kConversionsPerMessage;
  const char* p = format;
  while (*p != '\0') {
    if (p[0] == '\\' && p[1] == 'n') {
      PutChar('\n');
      p += 2;
      continue;
    }
    if (p[0] == '%' && p[1] == '%') {
      PutChar('%');
      p += 2;
      continue;
    }
    if (p[0] != '%' || !formatting) {
      PutChar(*p++);
      continue;
    }

    const Specification spec = ParseSpecification(p);
    const char* marker = spec.fault;
    if (marker == nullptr && spec.type == '&') {
      s.pending = false;
      p = spec.end;
      continue;
    }
    if (marker == nullptr && conversionsLeft-- == 0) {
      marker = kTooManySpecifiers;
      char note[64];
      const int n = std::snprintf(note, sizeof note, "TqPrint() Bad format at line %d\n", kBadFormatLine);
      WriteStandardOutput(std::string_view(note, static_cast<std::size_t>(n)));
    }
    if (marker == nullptr) {
      int produced = -1;
      try {
        produced = Convert(spec, args);
        if (produced < 0) marker = kCheckFormat;
      } catch (...) {
        char note[64];
        const int n = std::snprintf(note, sizeof note, "TqPrint() Exception caught at line %d\n", kExceptionLine);
        WriteStandardOutput(std::string_view(note, static_cast<std::size_t>(n)));
        marker = kExceptionMarker;
      }
      if (marker == nullptr) {
        PutText(s.scratch.data(), static_cast<std::size_t>(produced));
        p = spec.end;
        continue;
      }
    }
    // The rest of the format, from this "%", is printed as it stands.
    PutText(marker);
    formatting = false;
  }
}

}  // namespace

void SetPrintSink(PrintSink* sink) { State().sink = sink; }

PrintSink* CurrentPrintSink() { return State().sink; }

void SetStandardOutputWriter(StandardOutputWriter writer) {
  State().writer = writer != nullptr ? writer : &DefaultStandardOutput;
}

void ResetPrinterForTests() {
  PrinterState& s = State();
  s.length = 0;
  s.pending = false;
  s.line[0] = '\0';
  s.scratch.clear();
  s.scratch.shrink_to_fit();
  s.sink = nullptr;
  s.writer = &DefaultStandardOutput;
}

}  // namespace velt

extern "C" VELTEXP_API int TqPrint(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    velt::PrinterState& s = velt::State();
    if (s.sink == nullptr && code < 0) velt::WriteStandardOutput("Error: ");
    s.pending = true;
    velt::FormatMessage(format != nullptr ? format : "", args);
    if (s.pending) velt::FlushPrintLine();
    if (s.sink != nullptr) s.sink->EndOfMessage(code);
  } catch (...) {
    // A sink or output hook that throws must not unwind into the caller.
  }
  va_end(args);
  return 0;
}
