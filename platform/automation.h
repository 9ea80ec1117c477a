// Automation values: VARIANT and its type codes, the dispatch call records
// (DISPPARAMS, EXCEPINFO), the VARIANT enumerator and the conversions between
// kinds of value.  BSTR and SAFEARRAY have headers of their own, included here.
//
// Texts from and to numbers use the C locale in VariantChangeType and in
// VariantChangeTypeEx with any locale but the user's; VariantChangeTypeEx
// with LOCALE_USER_DEFAULT or LOCALE_SYSTEM_DEFAULT uses the user's decimal
// separator (see GetLocaleInfoA below).
#pragma once

#include "platform/bstr.h"
#include "platform/comtypes.h"
#include "platform/safearray.h"

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    FLOAT fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    // By reference (VT_BYREF | type): the value lives elsewhere.
    BYTE* pbVal;
    CHAR* pcVal;
    SHORT* piVal;
    USHORT* puiVal;
    LONG* plVal;
    ULONG* pulVal;
    INT* pintVal;
    UINT* puintVal;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    FLOAT* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    tagVARIANT* pvarVal;
    void* byref;
    void* recordPair[2];  // keeps the record-sized layout of the union
  };
};
static_assert(sizeof(tagVARIANT) == 24);

struct tagDISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order: the last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(tagEXCEPINFO*);
  SCODE scode;
};

struct __attribute__((visibility("default"))) IEnumVARIANT : IUnknown {
  virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// VariantChangeType flags.
constexpr WORD VARIANT_NOVALUEPROP = 0x01;  // objects are not read through their default member
constexpr WORD VARIANT_ALPHABOOL = 0x02;
constexpr WORD VARIANT_NOUSEROVERRIDE = 0x04;
constexpr WORD VARIANT_LOCALBOOL = 0x10;

// GetLocaleInfoA information kinds.
using LCTYPE = DWORD;
constexpr LCTYPE LOCALE_SDECIMAL = 0x0000000E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x0000000F;

// Accessors in the usual spelling.
#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_ISARRAY(v) (((v)->vt & VT_ARRAY) != 0)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_BSTR(v) ((v)->bstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ARRAY(v) ((v)->parray)
#define V_BYREF(v) ((v)->byref)
#define V_VARIANTREF(v) ((v)->pvarVal)

extern "C" {
void VariantInit(VARIANTARG* pvarg);
// Frees what the VARIANT owns (text, reference, array) and leaves it empty.
// A by-reference VARIANT owns nothing.  DISP_E_BADVARTYPE for an unknown
// type (the VARIANT is left as it was); DISP_E_ARRAYISLOCKED for a locked
// array.
HRESULT VariantClear(VARIANTARG* pvarg);
// Deep copy: texts and arrays are copied, interfaces get a reference.  The
// destination is cleared first; a by-reference source is copied as a
// reference.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, reading a by-reference source through its pointer.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Converts to `vt` between empty, null, the integer kinds, VT_R4, VT_R8,
// VT_BOOL, VT_BSTR, VT_DISPATCH, VT_UNKNOWN and VT_ERROR (and copies an
// array to its own type).  Reals become integers rounded half to even; a
// value outside the target's range (NaN included) answers DISP_E_OVERFLOW,
// a value of a kind that cannot become the target (a text that is not one
// number, null, an object without a default value) DISP_E_TYPEMISMATCH, and
// a target type that is no value kind DISP_E_BADVARTYPE.  On failure the
// destination is unchanged; source and destination may be the same VARIANT.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, WORD wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, WORD wFlags, VARTYPE vt);

// LOCALE_SDECIMAL and LOCALE_STHOUSAND of the user's locale (for the two
// default locale ids) or of the C locale (any other id).  Answers the number
// of bytes written with the NUL, or the size needed when cchData is 0; 0
// when the kind is unknown or the buffer too small.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, char* lpLCData, int cchData);
}

namespace velt::platform {

// The user's decimal separator: taken from the process locale's LC_NUMERIC
// settings in the environment, '.' when none is set; tests may pin it.
char UserDecimalSeparator();
void SetUserDecimalSeparator(char separator);
void ResetUserLocaleForTests();

// Empties an EXCEPINFO, freeing the texts it holds.
void ClearExcepInfo(EXCEPINFO* info);

// A VARIANT that is initialised when made and cleared when it goes.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&value_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ~ScopedVariant() { VariantClear(&value_); }

  VARIANT* get() { return &value_; }
  const VARIANT* get() const { return &value_; }
  VARIANT* operator->() { return &value_; }
  const VARIANT* operator->() const { return &value_; }
  // Hands the value over, leaving this one empty.
  VARIANT release() {
    VARIANT out = value_;
    VariantInit(&value_);
    return out;
  }

 private:
  VARIANT value_;
};

}  // namespace velt::platform
