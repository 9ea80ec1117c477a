/*
 * Allocates, measures and frees length-prefixed wide texts. The allocating functions end in
 * AllocateBytes, which makes one malloc block and returns a pointer just past its prefix;
 * SysFreeString steps back by the same amount to find the block. A BSTR must therefore be released
 * here and not by a plain free.
 */
#include "platform/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/text.h"

namespace {

using Prefix = uint32_t;
static_assert(alignof(OLECHAR) <= sizeof(Prefix), "the text must stay aligned after the prefix");

// Largest byte length whose block (prefix, bytes, terminator) still fits.
constexpr size_t kMaxBytes = std::numeric_limits<Prefix>::max() - sizeof(Prefix) - sizeof(OLECHAR);

Prefix* PrefixOf(BSTR text) { return reinterpret_cast<Prefix*>(reinterpret_cast<char*>(text) - sizeof(Prefix)); }

// One block: the byte length, the bytes, then a whole wide NUL.
BSTR AllocateBytes(const void* data, size_t bytes) {
  // Keeps the length within the 32-bit prefix and the block size from wrapping.
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<char*>(std::malloc(sizeof(Prefix) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const Prefix length = static_cast<Prefix>(bytes);
  std::memcpy(block, &length, sizeof length);
  char* body = block + sizeof(Prefix);
  if (data && bytes) {
    std::memcpy(body, data, bytes);
  } else {
    std::memset(body, 0, bytes);
  }
  std::memset(body + bytes, 0, sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(body);
}

BSTR AllocateChars(const OLECHAR* text, size_t length) {
  // Dividing the limit checks the length before the multiplication below could wrap.
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, length * sizeof(OLECHAR));
}

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocateChars(text, std::wcslen(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) { return AllocateChars(text, length); }

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return AllocateBytes(data, bytes); }

// A null `text` succeeds and leaves *target null, so a null `fresh` is a failure just when there
// was a text to copy.
INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (!target) return FALSE;
  BSTR fresh = SysAllocString(text);
  if (!fresh && text) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

// Unlike SysReAllocString, a null `text` here gives `length` zeroed characters.
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (!target) return FALSE;
  // Copy first: `text` may point into *target.
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*target);
  *target = fresh;
  return TRUE;
}

void SysFreeString(BSTR text) {
  if (text) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  Prefix length;
  std::memcpy(&length, PrefixOf(text), sizeof length);
  return length;
}

// A byte length that is no whole number of characters rounds down: 10 bytes of 4-byte characters
// count as 2.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

}  // extern "C"

namespace velt::platform {

BSTR AllocBstr(std::wstring_view text) { return AllocateChars(text.data(), text.size()); }

BSTR AllocBstrFromUtf8(std::string_view utf8) { return AllocBstr(FromUtf8(utf8)); }

std::string BstrToUtf8(BSTR text) { return ToUtf8(BstrView(text)); }

}  // namespace velt::platform
