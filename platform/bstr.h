// BSTR: length-prefixed wide text.  The 32-bit prefix just before the first
// character holds the length in bytes, so texts may hold embedded NULs; a
// NUL always follows the last character so a BSTR can be read as a C string.
// A null BSTR is a valid empty text everywhere.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/comtypes.h"

extern "C" {
// A copy of a NUL-terminated text; null for a null text or no memory.
BSTR SysAllocString(const OLECHAR* text);
// `length` characters, copied from `text` when it is given, zeroed otherwise.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` bytes, copied from `data` when it is given, zeroed otherwise.
BSTR SysAllocStringByteLen(const char* data, UINT bytes);
// Replace *target with a fresh copy; TRUE on success, *target untouched else.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Length in characters (0 for null), embedded NULs counted.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
}

namespace velt::platform {

// Owns one BSTR; moves, never copies implicitly.
class UniqueBstr {
 public:
  UniqueBstr() = default;
  // Takes over a BSTR (see MakeUniqueBstr for a copy of a text).
  explicit UniqueBstr(BSTR owned) : text_(owned) {}
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  UniqueBstr(UniqueBstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  UniqueBstr& operator=(UniqueBstr&& other) noexcept {
    reset(std::exchange(other.text_, nullptr));
    return *this;
  }
  ~UniqueBstr() { SysFreeString(text_); }

  BSTR get() const { return text_; }
  BSTR release() { return std::exchange(text_, nullptr); }
  void reset(BSTR owned = nullptr) {
    if (owned != text_) SysFreeString(std::exchange(text_, owned));
  }
  // For out parameters: frees what is held and hands out the slot.
  BSTR* out() {
    reset();
    return &text_;
  }
  std::wstring_view view() const { return {text_ ? text_ : L"", SysStringLen(text_)}; }

 private:
  BSTR text_ = nullptr;
};

// The text of a BSTR (all of it, embedded NULs included).
inline std::wstring_view BstrView(BSTR text) { return {text ? text : L"", SysStringLen(text)}; }
// A new BSTR holding exactly `text`; null only when memory runs out.
BSTR AllocBstr(std::wstring_view text);
// UTF-8 <-> BSTR, the code page of narrow texts on this platform.
BSTR AllocBstrFromUtf8(std::string_view utf8);
std::string BstrToUtf8(BSTR text);
inline UniqueBstr MakeUniqueBstr(std::wstring_view text) { return UniqueBstr(AllocBstr(text)); }

}  // namespace velt::platform
