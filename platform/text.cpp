/*
 * Converts between wide text and UTF-8 without reporting errors: what cannot be converted turns
 * into U+FFFD and the rest goes on. ToUtf8 passes each wide character to AppendUtf8, which swaps
 * in the replacement before choosing a length. FromUtf8 takes the expected length from
 * SequenceLength, then decodes and checks the bytes.
 */
#include "platform/text.h"

namespace velt::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out since they could only start overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string ToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) AppendUtf8(out, static_cast<char32_t>(w));
  return out;
}

std::wstring FromUtf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int len = SequenceLength(lead);
    // The length test keeps the inner loop from reading past the end when a sequence is cut short.
    if (len == 0 || i + len > utf8.size()) {
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    if (len == 1) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // The mask drops the length marker: for 0xE2, len 3 gives 0x0F and leaves 2.
    char32_t c = lead & (0x7F >> len);
    bool valid = true;
    for (int k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(utf8[i + k]);
      if ((cont & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms and surrogates are not scalar values of their length.
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || c < kMinimum[len] || !IsScalarValue(c)) {
      out += static_cast<wchar_t>(kReplacement);
      // Only the lead byte is skipped, so a valid character right after it is still decoded.
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += len;
  }
  return out;
}

}  // namespace velt::platform
