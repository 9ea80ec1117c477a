/*
 * Clears, copies and dereferences VARIANTs, and supplies the user's number separators. The copy
 * functions build a complete owned value first and then pass it to ReplaceWithOwned, which clears
 * the destination and moves the value in, so a failed allocation leaves the destination as it was.
 * VariantCopyInd resolves its reference through ReadThroughReference before that. The decimal
 * separator is cached under g_localeMutex, and GetLocaleInfoA consults it for the two default
 * locale ids.
 */
#include "platform/automation.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/variantkinds.h"

using velt::platform::detail::IsValidVariantType;

namespace velt::platform::detail {

// Consumes `owned` either way: it is moved bitwise into `dest`, or cleared when `dest` cannot be.
// The caller must not clear `owned` afterwards, since on success both structs hold the same
// pointers.
HRESULT ReplaceWithOwned(VARIANT* dest, VARIANT* owned) {
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) {
    VariantClear(owned);
    return cleared;
  }
  *dest = *owned;
  return S_OK;
}

}  // namespace velt::platform::detail

extern "C" {

// Frees nothing, so it suits new storage or a value whose ownership has moved on; a live VARIANT
// goes through VariantClear.
void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      if (pvarg->parray) {
        // A failed destroy returns before the reset below, so the VARIANT still holds its array
        // and can be cleared later.
        const HRESULT hr = SafeArrayDestroy(pvarg->parray);
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (pvarg->punkVal) pvarg->punkVal->Release();
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  const VARTYPE vt = pvargSrc->vt;
  if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;

  // The bitwise copy already serves plain values and by-reference pointers; owned arrays, texts
  // and interfaces get their own duplicate or reference below.
  VARIANT copy = *pvargSrc;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      copy.parray = nullptr;
      if (pvargSrc->parray) {
        const HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      if (pvargSrc->bstrVal) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (copy.punkVal) copy.punkVal->AddRef();
    }
  }
  return velt::platform::detail::ReplaceWithOwned(pvargDest, &copy);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);

  VARIANT value;
  const HRESULT hr = velt::platform::detail::ReadThroughReference(pvargSrc, &value);
  if (FAILED(hr)) return hr;
  // `value` borrows what the reference points at; VariantCopy makes it owned.
  // The source may be the destination itself, so copy before clearing.
  VARIANT owned;
  VariantInit(&owned);
  const HRESULT copied = VariantCopy(&owned, &value);
  if (FAILED(copied)) return copied;
  return velt::platform::detail::ReplaceWithOwned(pvarDest, &owned);
}

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, char* lpLCData, int cchData) {
  const bool user = Locale == LOCALE_USER_DEFAULT || Locale == LOCALE_SYSTEM_DEFAULT;
  char text[2] = {0, 0};
  switch (LCType) {
    case LOCALE_SDECIMAL:
      text[0] = user ? velt::platform::UserDecimalSeparator() : '.';
      break;
    case LOCALE_STHOUSAND:
      // The grouping character is the one the decimal separator is not.
      text[0] = (user && velt::platform::UserDecimalSeparator() == ',') ? '.' : ',';
      break;
    default:
      return 0;
  }
  // One separator and its NUL, so a buffer of 1 answers 0 and stays untouched.
  const int needed = 2;
  if (cchData == 0) return needed;
  if (!lpLCData || cchData < needed) return 0;
  std::memcpy(lpLCData, text, needed);
  return needed;
}

}  // extern "C"

namespace velt::platform {
namespace {

std::mutex g_localeMutex;
std::optional<char> g_decimalSeparator;

char SeparatorFromEnvironment() {
  locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (!locale) return '.';
  // The radix text belongs to `locale`, so its character is taken before freelocale.
  const char* radix = nl_langinfo_l(RADIXCHAR, locale);
  // Only a one-byte ASCII separator can stand in a narrow number text.
  const char separator = (radix && radix[0] && !radix[1] && static_cast<unsigned char>(radix[0]) < 0x80) ? radix[0] : '.';
  freelocale(locale);
  return separator;
}

}  // namespace

// The first call fills the cache and later ones reuse it, so a changed environment shows only
// after ResetUserLocaleForTests.
char UserDecimalSeparator() {
  std::lock_guard lock(g_localeMutex);
  if (!g_decimalSeparator) g_decimalSeparator = SeparatorFromEnvironment();
  return *g_decimalSeparator;
}

void SetUserDecimalSeparator(char separator) {
  std::lock_guard lock(g_localeMutex);
  g_decimalSeparator = separator;
}

void ResetUserLocaleForTests() {
  std::lock_guard lock(g_localeMutex);
  g_decimalSeparator.reset();
}

void ClearExcepInfo(EXCEPINFO* info) {
  if (!info) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  std::memset(info, 0, sizeof *info);
}

}  // namespace velt::platform

namespace velt::platform::detail {

// `view` borrows: no text is copied and no reference added, so it must not be cleared. A
// VT_BYREF|VT_VARIANT source may lead to one more reference: if its target is VT_BYREF|VT_I4,
// `view` becomes VT_I4. A target that is again VT_BYREF|VT_VARIANT is refused, which limits the
// recursion to one further call even when a VARIANT refers to itself.
HRESULT ReadThroughReference(const VARIANT* source, VARIANT* view) {
  VariantInit(view);
  if (!(source->vt & VT_BYREF)) {
    *view = *source;
    return S_OK;
  }
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  if (!source->byref) return E_INVALIDARG;
  const VARTYPE vt = source->vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    const VARIANT* target = source->pvarVal;
    if (target->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    if (target->vt & VT_BYREF) return ReadThroughReference(target, view);
    *view = *target;
    return S_OK;
  }
  view->vt = vt;
  if (vt & VT_ARRAY) {
    view->parray = *source->pparray;
    return S_OK;
  }
  std::memcpy(&view->llVal, source->byref, ElementSize(vt));
  return S_OK;
}

}  // namespace velt::platform::detail
