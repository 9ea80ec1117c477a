// Conversions between model values (KR_Value records, type codes of
// TQValue) and automation VARIANTs, the coercions of single VARIANTs, the
// reading of script collections into sets, and the text form of values that
// variable reports use.
#pragma once

#include <string>

#include "foundation/krvalue.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"
#include "platform/automation.h"

class KR_Containable;

// The value of `record` read as `type` into `out` (cleared first).  Set
// codes give a new set-value collection over a copy of the set, owned by
// `owner`.  E_FAIL for a code with no automation form.
VELTEXP_API HRESULT ValueToVariant(KR_Containable* owner, const KR_Value* record, VARIANT* out, uint16_t type);
// Stores `in` converted to `type` into `record`; a failed conversion leaves
// the record as it was, except that set codes set the record's type first.
VELTEXP_API HRESULT VariantToValue(const VARIANT* in, KR_Value* record, uint16_t type);

// 1 integer-like, 2 real, 3 text; 0 and E_FAIL for anything else.
VELTEXP_API HRESULT VariantKind(const VARIANT* in, int* kind);
VELTEXP_API HRESULT VariantToLogical(const VARIANT* in, int* out);
VELTEXP_API HRESULT VariantToInteger(const VARIANT* in, int* out);
VELTEXP_API HRESULT VariantToSpec(const VARIANT* in, int* out);
VELTEXP_API HRESULT VariantToReal(const VARIANT* in, double* out);
VELTEXP_API HRESULT VariantToString(const VARIANT* in, std::string& out);

// "Free", "Initial", "Fixed", "RateInitial" for 1, 2, 4, 8; null otherwise.
VELTEXP_API BSTR SpecToName(int code);
// The variable-specification code of a name (ignoring case), -1 for any
// other text.
VELTEXP_API int SpecFromName(const wchar_t* name);

// Adds the elements a script collection enumerates (its _NewEnum) to `set`.
VELTEXP_API HRESULT CollectionToIntegerSet(IDispatch* collection, TQValue* set);
VELTEXP_API HRESULT CollectionToStringSet(IDispatch* collection, TQValue* set);

// Value texts in a process-wide 2056-byte buffer, valid until the next call
// of any of the three.  Null when the value has no text form, or when its
// text does not fit the buffer (a cut text would report another value).
VELTEXP_API const char* ValueToScriptText(const KR_Value* record, int digits, int mode);
VELTEXP_API const char* FormatSignificant(double value, int digits);
VELTEXP_API const char* SetValueToScriptText(const TQValue* set);

namespace velt::automation {

// Size of the value-text buffers, the terminating zero included.
inline constexpr size_t kValueTextBufferSize = 2056;

// A VARIANT read by value: a by-reference VARIANT gives a view of what it
// points to (VT_BYREF|VT_VARIANT the VARIANT it points to), owning nothing.
// False when a reference is null.
VELTEXP_API bool ReadByValue(const VARIANT* in, VARIANT& view);

}  // namespace velt::automation
