// Shared by the VARIANT and SAFEARRAY code: which type codes are values and
// how large their elements are.  Not part of the public surface.
#pragma once

#include <cstddef>

#include "platform/automation.h"

namespace velt::platform::detail {

// Element types an array may hold, with their size in bytes; 0 for none.
constexpr size_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// A type code a VARIANT may carry.
constexpr bool IsValidVariantType(VARTYPE vt) {
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt == VT_EMPTY || vt == VT_NULL) return true;
  return ElementSize(base) != 0 && (base != VT_VARIANT || (vt & (VT_BYREF | VT_ARRAY)));
}

// A by-value view of what a by-reference VARIANT points at; the view borrows
// (owns nothing).  E_INVALIDARG for a null reference or a reference to a
// VARIANT that is itself a reference to a VARIANT.
HRESULT ReadThroughReference(const VARIANT* source, VARIANT* view);

// Puts *owned (a value the caller owns) in place of *dest once dest's old
// value is cleared.  When that fails, *owned is cleared and the failure
// answered, so nothing leaks either way.
HRESULT ReplaceWithOwned(VARIANT* dest, VARIANT* owned);

}  // namespace velt::platform::detail
