/*
 * Converts a value into the type its destination already has. ConvertValue switches on the
 * destination's type, and the helper it calls chooses a rule by the source's type. The numeric
 * helpers share one reading of text, in which the leading number counts and the rest is ignored. A
 * scalar destination gets zero or empty text from a source without a rule, while a set destination
 * keeps its elements. The indeterminate status is carried over last, after the helper has written
 * its value.
 */
#include "equations/convertvalue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/numeric.h"

namespace {

// A String destination holds at most 39 characters (a 40-byte field).
constexpr size_t kMaxStringText = 39;
// Room for "%d" of any 32-bit integer and its terminator.
constexpr size_t kIntegerText = 12;

// These are the characters isspace accepts in the C locale, tested directly so that the current
// locale has no influence.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text of a textual source (a String or Name, or the first element of a
// non-empty string set); null when the source is not textual.
const char* SourceText(const TQValue& source, bool& textual) {
  // The flag is kept apart from the pointer so that a textual source with null text is still read
  // as text, giving 0. An empty string set is not textual and falls through to the callers'
  // default.
  textual = false;
  if (source.HasStringValue()) {
    textual = true;
    return source.String();
  }
  const uint16_t t = source.ValueType();
  if ((t == TQValue::kStringSet || t == TQValue::kUnorderedStringSet) && source.SetSize() > 0) {
    textual = true;
    return source.String(0);
  }
  return nullptr;
}

// The leading decimal integer of a text, as atoi reads it, clamped to the
// 32-bit range instead of overflowing.
int LeadingInteger(const char* text) {
  if (text == nullptr) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // The cap is one above the largest int so that the most negative value stays reachable:
    // "-9999999999" stops at 2147483648 and is negated to -2147483648, while the positive text is
    // cut to 2147483647 below. Capping at each digit also keeps the 64-bit product from
    // overflowing.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int>(value);
}

// The leading number of a text, as atof reads it, independent of the locale.
double LeadingNumber(const char* text) {
  if (text == nullptr) return 0.0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  // from_chars accepts neither leading blanks nor a plus sign, so both are consumed above and the
  // sign is applied at the end.
  const char* end = text + std::strlen(text);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; atof gives HUGE_VAL or 0.
    const char* e = text;
    while (e < end && *e != 'e' && *e != 'E') ++e;
    // The sign of the exponent tells overflow from underflow: "1e999" gives HUGE_VAL and "1e-999"
    // gives 0.
    value = (e < end && e[1] == '-') ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

// The buffer is zero-filled and one byte longer than the text allowed, so a cut text still ends in
// a terminator. Null text becomes empty text.
void AssignCutText(TQValue& destination, const char* text) {
  char buffer[kMaxStringText + 1] = {};
  if (text != nullptr) std::memcpy(buffer, text, std::min(std::strlen(text), kMaxStringText));
  destination = buffer;
}

void ToInteger(TQValue& d, const TQValue& s) {
  bool textual = false;
  const char* text = SourceText(s, textual);
  if (textual) {
    d = LeadingInteger(text);
  } else if (s.ValueType() == TQValue::kReal) {
    const double v = s.Real();
    d = velt::TruncateToInt32(v);
    // The bounds are open because truncation comes first: -2147483648.9 still fits as -2147483648.
    // The test is negated so that NaN, which fails both comparisons, is marked too.
    if (!(v > -2147483649.0 && v < 2147483648.0)) d.Indeterminate();
  } else if (s.HasIntegerValue()) {
    d = s.Integer();  // same type, or a Logical's 0 or 1
  } else {
    d = 0;
  }
}

void ToLogical(TQValue& d, const TQValue& s) {
  bool textual = false;
  const char* text = SourceText(s, textual);
  if (textual) {
    // Text is judged by its leading integer, not as a word: "3x" gives 1, while "TRUE" has no
    // leading digits and gives 0.
    d = LeadingInteger(text) != 0 ? 1 : 0;
  } else if (s.ValueType() == TQValue::kReal) {
    d = s.Real() != 0.0 ? 1 : 0;
  } else if (s.HasIntegerValue()) {
    d = s.Integer() != 0 ? 1 : 0;
  } else {
    d = 0;
  }
}

void ToReal(TQValue& d, const TQValue& s) {
  bool textual = false;
  const char* text = SourceText(s, textual);
  if (textual) {
    d = LeadingNumber(text);
  } else if (s.HasIntegerValue()) {
    d = static_cast<double>(s.Integer());
  } else if (s.ValueType() == TQValue::kReal) {
    d = s.Real();
  } else {
    d = 0.0;
  }
}

void ToString(TQValue& d, const TQValue& s) {
  char buffer[64];
  switch (s.ValueType()) {
    case TQValue::kInteger: {
      const auto end = std::to_chars(buffer, buffer + sizeof buffer - 1, s.Integer()).ptr;
      *end = '\0';
      AssignCutText(d, buffer);
      return;
    }
    case TQValue::kLogical:
      d = s.Integer() != 0 ? "TRUE" : "FALSE";
      return;
    case TQValue::kReal: {
      // Sixteen significant digits are written, so 0.1 stays "0.1". to_chars adds no terminator,
      // hence the byte held back for it.
      const auto end =
          std::to_chars(buffer, buffer + sizeof buffer - 1, s.Real(), std::chars_format::general, 16).ptr;
      *end = '\0';
      AssignCutText(d, buffer);
      return;
    }
    case TQValue::kString:
    case TQValue::kName:
      d = s.String() != nullptr ? s.String() : "";
      return;
    case TQValue::kStringSet:
    case TQValue::kUnorderedStringSet:
      AssignCutText(d, s.SetSize() > 0 ? s.String(0) : "");
      return;
    default:
      d = "";
      return;
  }
}

bool IsIntegerSet(uint16_t t) { return t == TQValue::kIntegerSet || t == TQValue::kUnorderedIntSet; }
bool IsStringSet(uint16_t t) { return t == TQValue::kStringSet || t == TQValue::kUnorderedStringSet; }

// A source that is neither kind of set returns before Clear, so the destination keeps its
// elements. Strings are converted one by one through LeadingInteger.
void ToIntegerSet(TQValue& d, const TQValue& s) {
  if (IsIntegerSet(s.ValueType())) {
    d = s;
    return;
  }
  if (!IsStringSet(s.ValueType())) return;
  d.Clear(0);
  const int n = static_cast<int>(s.SetSize());
  for (int i = 0; i < n; ++i) d += LeadingInteger(s.String(i));
}

void ToStringSet(TQValue& d, const TQValue& s) {
  if (IsStringSet(s.ValueType())) {
    d = s;
    return;
  }
  if (!IsIntegerSet(s.ValueType())) return;
  d.Clear(0);
  const int n = static_cast<int>(s.SetSize());
  for (int i = 0; i < n; ++i) {
    char buffer[kIntegerText];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer - 1, s.Integer(i)).ptr;
    *end = '\0';
    d += buffer;
  }
}

}  // namespace

// A destination outside the six listed types, an unordered set included, returns at once and keeps
// its status too. A listed type always reaches the status check, even when its helper changed
// nothing.
void ConvertValue(TQValue* destination, const TQValue* source) {
  if (destination == nullptr || source == nullptr) return;
  if (destination == source) return;
  switch (destination->ValueType()) {
    case TQValue::kInteger: ToInteger(*destination, *source); break;
    case TQValue::kLogical: ToLogical(*destination, *source); break;
    case TQValue::kReal: ToReal(*destination, *source); break;
    case TQValue::kString: ToString(*destination, *source); break;
    case TQValue::kIntegerSet: ToIntegerSet(*destination, *source); break;
    case TQValue::kStringSet: ToStringSet(*destination, *source); break;
    default: return;
  }
  // The conversion of a failed result (a division by zero, say) is no
  // result either.
  if (source->StatusCode() == TQValue::kIndeterminate) destination->Indeterminate();
}
