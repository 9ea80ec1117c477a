/*
 * Converts between script VARIANTs, model value records and display text. The VARIANT readers
 * first take a plain view through ReadByValue, so they deal with values and not with references.
 * VariantToValue chooses a reader by the wanted type and writes what it read into the record;
 * ValueToVariant goes the other way and wraps a set in a collection object. Collections are read
 * back through their enumerator by ReadCollection. The text functions return pointers into two
 * process-wide buffers, so a returned text lasts until the next call that writes the same buffer.
 */
#include "automation/valueconversion.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "automation/dispatchsupport.h"
#include "automation/setvaluewrapper.h"
#include "foundation/casefold.h"
#include "foundation/numeric.h"
#include "platform/text.h"

namespace velt::automation {

// Makes a view without references: VT_BYREF | VT_I4 pointing at 7 becomes VT_I4 holding 7. The
// view borrows its BSTR or object pointer from the argument, so it must not be cleared and must
// not outlive the argument.
bool ReadByValue(const VARIANT* in, VARIANT& view) {
  // A chain of references to VARIANTs is followed a few steps only: a
  // longer one is no value a script engine makes.
  for (int depth = 0; depth < 4 && in != nullptr && in->vt == (VT_BYREF | VT_VARIANT); ++depth) in = in->pvarVal;
  // Fails for null and for a chain that is still a reference after four steps.
  if (in == nullptr || in->vt == (VT_BYREF | VT_VARIANT)) return false;
  view = *in;
  if ((in->vt & VT_BYREF) == 0) return true;
  if (in->byref == nullptr) return false;
  view.vt = static_cast<VARTYPE>(in->vt & ~VT_BYREF);
  switch (view.vt) {
    case VT_I2: view.iVal = *in->piVal; break;
    case VT_BOOL: view.boolVal = *in->pboolVal; break;
    case VT_I4: view.lVal = *in->plVal; break;
    case VT_R4: view.fltVal = *in->pfltVal; break;
    case VT_R8: view.dblVal = *in->pdblVal; break;
    case VT_BSTR: view.bstrVal = *in->pbstrVal; break;
    case VT_DISPATCH: view.pdispVal = *in->ppdispVal; break;
    case VT_UNKNOWN: view.punkVal = *in->ppunkVal; break;
    // An unread kind behind a reference becomes VT_EMPTY and still returns true; the readers then
    // refuse it in their default branch.
    default: view.vt = VT_EMPTY; break;  // no kind the conversions read
  }
  return true;
}

}  // namespace velt::automation

using velt::automation::kValueTextBufferSize;
using velt::automation::ReadByValue;

namespace {

std::string Narrow(BSTR text) { return velt::platform::BstrToUtf8(text); }

// wcstol saturated to 32 bits, as the platform's 32-bit long reads it.
int ReadLeadingInteger(const wchar_t* text) {
  // Reading stops at the first character that is no digit: "12abc" gives 12, "abc" gives 0 and
  // "99999999999" gives 2147483647.
  const long long n = std::wcstoll(text, nullptr, 10);
  return n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : static_cast<int>(n));
}

std::string PrintNumber(const char* format, double x) {
  // The first call only measures, the second writes. The + 1 below makes room for the terminating
  // zero, which falls on the string's own terminator.
  const int needed = std::snprintf(nullptr, 0, format, x);
  std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, x);
  return text;
}

// The two process-wide text buffers.
std::array<char, kValueTextBufferSize> g_numberText{};
// FormatSignificant writes the number buffer; SetValueToScriptText and ValueToScriptText write
// this one. A caller that needs a text for longer must copy it.
std::array<char, kValueTextBufferSize> g_valueText{};

// Copies a whole text into a buffer; null when it does not fit.
const char* Keep(std::array<char, kValueTextBufferSize>& buffer, const std::string& text) {
  // A text as long as the buffer is refused too, since its terminating zero would not fit.
  if (text.size() >= buffer.size()) return nullptr;
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  return buffer.data();
}

char DecimalSeparator() {
  char text[8] = {};
  return GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text) > 0 && text[0] != '\0' ? text[0]
                                                                                                     : '.';
}

// Rounds the digits written so far up by one in their last place.
void RoundLastDigitUp(std::string& text, char separator) {
  // The minus sign is stepped over so that a carry cannot run into it. Nines and the separator are
  // passed from the right until a digit can take the carry: "1.299" becomes "1.300".
  const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t i = text.size();
  while (i > start && (text[i - 1] == '9' || text[i - 1] == separator)) --i;
  if (i > start) {
    ++text[i - 1];
  } else {
    // All digits were nines, so a new leading 1 is needed: "-9.99" becomes "-19.99" here and
    // "-10.00" after the loop below.
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(start), '1');
    ++i;
  }
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] != separator) text[k] = '0';
  }
}

// Writes up to `digits` significant digits by peeling them off from the left, with at least one
// digit after the separator. 123456 with 3 digits gives "123000.0"; 0.6666 gives "0.667".
std::string SignificantText(double value, int digits, char separator) {
  // Zero has no leading digit for the place search below to find.
  if (value == 0.0) return std::string{'0', separator, '0'};
  const double magnitude = std::fabs(value);
  // Very large and very small numbers take the %g form, where 0.000025 prints as 2.5e-05. The
  // isfinite test is needed for NaN, which fails both comparisons.
  if (magnitude >= 1e6 || magnitude <= 0.001 || !std::isfinite(value)) {
    std::string text = PrintNumber(("%." + std::to_string(digits) + "g").c_str(), value);
    if (const size_t dot = text.find('.'); dot != std::string::npos) text[dot] = separator;
    return text;
  }
  std::string text;
  if (value < 0) {
    text += '-';
    value = -value;
  }
  // place becomes the power of ten of the first digit: for 123.4 it climbs to 1000 and steps back
  // to 100.
  double place = 1.0;
  if (value >= 1.0) {
    while (value >= place) place *= 10.0;
    place /= 10.0;
  } else {
    text += '0';
    text += separator;
    // Each zero after the separator is written while place comes down: 0.05 gives "0.0" and a
    // place of 0.01. These zeros do not count as significant digits.
    place = 0.1;
    while (place > value) {
      place /= 10.0;
      text += '0';
    }
  }
  for (int k = 0; k < digits; ++k) {
    int digit = static_cast<int>(value / place);
    // Binary rounding can leave the remainder a little below zero or the quotient at 10; the clamp
    // keeps the character a digit.
    digit = digit < 0 ? 0 : (digit > 9 ? 9 : digit);
    text += static_cast<char>('0' + digit);
    value -= digit * place;
    place /= 10.0;
    // The equality holds because place comes down from an exact 1.0, and 1.0 / 10.0 is the same
    // double as 0.1. Below 1 the separator is already written, and place is past 0.1 before this
    // test is first reached.
    if (place == 0.1) text += separator;
  }
  // place now belongs to the first digit left out, so this quotient is that digit with its
  // fraction. A quotient of exactly 5 is not rounded up.
  if (value / place > 5.0) RoundLastDigitUp(text, separator);
  // The digits ran out before the units were reached, so zeros fill the whole part. Otherwise the
  // separator is already in the text, and the zeros trimmed below lie after it.
  if (place > 0.1) {
    while (place > 0.1) {
      text += '0';
      place /= 10.0;
    }
    text += separator;
  } else if (place < 1.0) {
    while (!text.empty() && text.back() == '0') text.pop_back();
  }
  // Covers both the filled and the trimmed case: "1000." becomes "1000.0".
  if (!text.empty() && text.back() == separator) text += '0';
  return text;
}

// Writes a string set as ["a", "b"] and an integer set with its runs shortened: 1, 2, 3, 7 gives
// [1:3, 7]. An empty set gives []. Other set types report no text through hasText.
std::string SetText(const TQValue& set, bool& hasText) {
  hasText = true;
  std::string text = "[";
  const uint32_t count = set.SetSize();
  if (set.ValueType() == TQValue::kStringSet) {
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) text += ", ";
      const char* element = set.String(static_cast<int>(i));
      text += '"';
      text += element != nullptr ? element : "";
      text += '"';
    }
  } else if (set.ValueType() == TQValue::kIntegerSet) {
    const int32_t* elements = set.IntegerElements();
    for (uint32_t i = 0; i < count;) {
      // last moves to the end of the run starting at i. The sum is made in 64 bits, since INT_MAX
      // + 1 would overflow an int.
      uint32_t last = i;
      while (last + 1 < count && int64_t{elements[last + 1]} == int64_t{elements[last]} + 1) ++last;
      if (i > 0) text += ", ";
      text += std::to_string(elements[i]);
      if (last > i) text += ":" + std::to_string(elements[last]);
      i = last + 1;
    }
  } else {
    hasText = false;
    return {};
  }
  text += ']';
  return text;
}

// Walks a collection through its _NewEnum member and calls add for each element that has or can
// take elementType. An element that cannot be converted is passed over and the walk goes on. The
// set is not emptied here: elements join what it already holds.
template <typename Element>
HRESULT ReadCollection(IDispatch* collection, TQValue* set, VARTYPE elementType, Element&& add) {
  if (collection == nullptr || set == nullptr) return E_POINTER;
  velt::platform::ScopedVariant enumerable;
  HRESULT hr = velt::automation::GetDispatchProperty(collection, DISPID_NEWENUM, enumerable.get());
  if (FAILED(hr)) return hr;
  if (enumerable->vt != VT_UNKNOWN && enumerable->vt != VT_DISPATCH) return E_FAIL;
  // One read serves both types: the two pointers share the VARIANT's union, and IDispatch derives
  // from IUnknown.
  IUnknown* unknown = enumerable->punkVal;
  if (unknown == nullptr) return E_FAIL;
  IEnumVARIANT* items = nullptr;
  hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items));
  if (FAILED(hr)) return hr;
  if (items == nullptr) return E_NOINTERFACE;
  HRESULT last = S_OK;
  for (;;) {
    velt::platform::ScopedVariant element;
    ULONG fetched = 0;
    if (items->Next(1, element.get(), &fetched) != S_OK || fetched != 1) break;
    // A 16-bit integer is passed on without conversion, so an add for integers must be ready for
    // VT_I2 as well as VT_I4.
    if (elementType == VT_I4 && (element->vt == VT_I4 || element->vt == VT_I2)) {
      add(*element.get());
      continue;
    }
    last = VariantChangeType(element.get(), element.get(), 0, elementType);
    if (SUCCEEDED(last)) add(*element.get());
  }
  items->Release();
  return last;
}

}  // namespace

// Sorts a value into 1 for integers and logical values, 2 for reals and 3 for texts. kind is 0
// whenever the call fails with a kind pointer given.
HRESULT VariantKind(const VARIANT* in, int* kind) {
  if (kind == nullptr) return E_POINTER;
  *kind = 0;
  VARIANT v;
  if (!ReadByValue(in, v)) return E_FAIL;
  switch (v.vt) {
    case VT_I2: case VT_I4: case VT_BOOL: *kind = 1; return S_OK;
    case VT_R4: case VT_R8: *kind = 2; return S_OK;
    case VT_BSTR: *kind = 3; return S_OK;
    default: return E_FAIL;
  }
}

// A script's True is stored as -1 and comes out as -1, not 1. Reals lose their fraction, and a
// null text counts as 0.
HRESULT VariantToInteger(const VARIANT* in, int* out) {
  VARIANT v;
  if (out == nullptr || !ReadByValue(in, v)) return E_FAIL;
  switch (v.vt) {
    case VT_I2: *out = v.iVal; return S_OK;
    case VT_BOOL: *out = v.boolVal; return S_OK;
    case VT_I4: *out = v.lVal; return S_OK;
    case VT_R4: *out = velt::TruncateToInt32(v.fltVal); return S_OK;
    case VT_R8: *out = velt::TruncateToInt32(v.dblVal); return S_OK;
    case VT_BSTR: *out = v.bstrVal != nullptr ? ReadLeadingInteger(v.bstrVal) : 0; return S_OK;
    default: return E_FAIL;
  }
}

HRESULT VariantToReal(const VARIANT* in, double* out) {
  VARIANT v;
  if (out == nullptr || !ReadByValue(in, v)) return E_FAIL;
  switch (v.vt) {
    case VT_I2: *out = v.iVal; return S_OK;
    case VT_BOOL: *out = v.boolVal; return S_OK;
    case VT_I4: *out = v.lVal; return S_OK;
    case VT_R4: *out = v.fltVal; return S_OK;
    case VT_R8: *out = v.dblVal; return S_OK;
    // Like the integer reading, this takes the leading number: "1.5e3" gives 1500, a text without
    // a number gives 0.
    case VT_BSTR: *out = v.bstrVal != nullptr ? std::wcstod(v.bstrVal, nullptr) : 0.0; return S_OK;
    default: return E_FAIL;
  }
}

// Gives 0 or 1. Reals are cut to integers first, so 0.5 counts as false.
HRESULT VariantToLogical(const VARIANT* in, int* out) {
  VARIANT v;
  if (out == nullptr || !ReadByValue(in, v)) return E_FAIL;
  int n = 0;
  switch (v.vt) {
    case VT_I2: n = v.iVal; break;
    case VT_BOOL: n = v.boolVal; break;
    case VT_I4: n = v.lVal; break;
    case VT_R4: n = velt::TruncateToInt32(v.fltVal); break;
    case VT_R8: n = velt::TruncateToInt32(v.dblVal); break;
    case VT_BSTR: {
      if (v.bstrVal == nullptr) return E_FAIL;
      const std::string text = Narrow(v.bstrVal);
      if (velt::EqualFolded(text.c_str(), "true")) {
        n = 1;
      } else if (velt::EqualFolded(text.c_str(), "false")) {
        n = 0;
      } else if (std::sscanf(text.c_str(), "%d", &n) != 1) {
        // Text other than true or false must begin with an integer: "2.7" reads as 2 and gives 1,
        // while "yes" fails.
        return E_FAIL;
      }
      break;
    }
    default: return E_FAIL;
  }
  *out = n != 0 ? 1 : 0;
  return S_OK;
}

// Integers are passed through without checking that they are a known code; texts must be one of
// SpecFromName's names. Reals and logical values are refused.
HRESULT VariantToSpec(const VARIANT* in, int* out) {
  VARIANT v;
  if (out == nullptr || !ReadByValue(in, v)) return E_FAIL;
  switch (v.vt) {
    case VT_I2: *out = v.iVal; return S_OK;
    case VT_I4: *out = v.lVal; return S_OK;
    case VT_BSTR: {
      if (v.bstrVal == nullptr) return E_FAIL;
      const int code = SpecFromName(v.bstrVal);
      if (code < 1) return E_FAIL;
      *out = code;
      return S_OK;
    }
    default: return E_FAIL;
  }
}

HRESULT VariantToString(const VARIANT* in, std::string& out) {
  VARIANT v;
  if (!ReadByValue(in, v)) return E_FAIL;
  switch (v.vt) {
    case VT_I2: out = std::to_string(v.iVal); return S_OK;
    case VT_I4: out = std::to_string(v.lVal); return S_OK;
    // Printed whole: a number cut to a fixed buffer would be another number.
    case VT_R4: out = PrintNumber("%f", v.fltVal); return S_OK;
    case VT_R8: out = PrintNumber("%lf", v.dblVal); return S_OK;
    case VT_BSTR:
      // A null BSTR succeeds and leaves out unchanged, so a default the caller put there survives.
      if (v.bstrVal != nullptr) out = Narrow(v.bstrVal);
      return S_OK;
    case VT_BOOL: out = v.boolVal != 0 ? "True" : "False"; return S_OK;
    default: return E_FAIL;
  }
}

// The inverse of SpecFromName. The caller owns the returned BSTR; an unknown code gives null.
BSTR SpecToName(int code) {
  switch (code) {
    case 1: return SysAllocString(L"Free");
    case 2: return SysAllocString(L"Initial");
    case 4: return SysAllocString(L"Fixed");
    case 8: return SysAllocString(L"RateInitial");
    default: return nullptr;
  }
}

int SpecFromName(const wchar_t* name) {
  if (name == nullptr) return -1;
  const std::string text = velt::platform::ToUtf8(name);
  if (velt::EqualFolded(text.c_str(), "Fixed")) return 4;
  if (velt::EqualFolded(text.c_str(), "Initial")) return 2;
  if (velt::EqualFolded(text.c_str(), "RateInitial")) return 8;
  if (velt::EqualFolded(text.c_str(), "Free")) return 1;
  return -1;
}

// type, not the record's own type, decides the form of the answer. The old content of out is
// released first, so out must be an initialised VARIANT.
HRESULT ValueToVariant(KR_Containable* owner, const KR_Value* record, VARIANT* out, uint16_t type) {
  if (out == nullptr || record == nullptr) return E_POINTER;
  VariantClear(out);
  VariantInit(out);
  switch (type) {
    case TQValue::kInteger:
      out->vt = VT_I4;
      out->lVal = record->Integer();
      return S_OK;
    case TQValue::kLogical:
      out->vt = VT_BOOL;
      // For a real record any nonzero Integer() is true; for other records it must be above 0, so
      // an integer -1 gives False.
      out->boolVal = record->Integer() > 0 || (record->ValueType() == TQValue::kReal && record->Integer() != 0)
                         ? VARIANT_TRUE
                         : VARIANT_FALSE;
      return S_OK;
    case TQValue::kReal:
      out->vt = VT_R8;
      out->dblVal = record->Real();
      return S_OK;
    case TQValue::kString:
    case TQValue::kName:
      out->vt = VT_BSTR;
      out->bstrVal = record->String() != nullptr ? velt::platform::AllocBstrFromUtf8(record->String()) : nullptr;
      return S_OK;
    case TQValue::kSpec:
      out->vt = VT_BSTR;
      out->bstrVal = SpecToName(record->Integer());
      return S_OK;
    case TQValue::kSet:
    case TQValue::kIntegerSet:
    case TQValue::kStringSet: {
      // Stands in when the record holds no set, so the script still gets a collection, of the
      // asked type and without elements.
      const TQValue empty(type);
      const TQValue* set = record->TQSet();
      out->vt = VT_DISPATCH;
      out->pdispVal = new KR_COMSetValueWrapper(owner, set != nullptr ? *set : empty);
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

// For numbers and texts the record is changed only after the conversion succeeded, so a refused
// argument leaves it as it was.
HRESULT VariantToValue(const VARIANT* in, KR_Value* record, uint16_t type) {
  if (record == nullptr) return E_POINTER;
  switch (type) {
    case TQValue::kInteger:
    case TQValue::kLogical:
    case TQValue::kSpec: {
      int n = 0;
      const HRESULT hr = type == TQValue::kInteger   ? VariantToInteger(in, &n)
                         : type == TQValue::kLogical ? VariantToLogical(in, &n)
                                                     : VariantToSpec(in, &n);
      if (FAILED(hr)) return hr;
      // The type is set before the value, as in the branches below.
      record->SetValueType(type);
      KR_Value number(n, record->Word());
      record->SetValue(&number);
      return hr;
    }
    case TQValue::kReal: {
      double x = 0.0;
      const HRESULT hr = VariantToReal(in, &x);
      if (FAILED(hr)) return hr;
      record->SetValueType(type);
      record->ResetValue(x);
      return hr;
    }
    case TQValue::kString:
    case TQValue::kName: {
      std::string text;
      const HRESULT hr = VariantToString(in, text);
      if (FAILED(hr)) return hr;
      record->SetValueType(type);
      record->ResetValue(text.c_str());
      return hr;
    }
    case TQValue::kIntegerSet:
    case TQValue::kStringSet: {
      // Retyped first because the elements go straight into the set that record->TQSet() gives
      // afterwards.
      record->SetValueType(type);
      VARIANT v;
      if (!ReadByValue(in, v) || v.vt != VT_DISPATCH) return E_INVALIDARG;
      return type == TQValue::kIntegerSet ? CollectionToIntegerSet(v.pdispVal, record->TQSet())
                                          : CollectionToStringSet(v.pdispVal, record->TQSet());
    }
    default:
      return E_FAIL;
  }
}

HRESULT CollectionToIntegerSet(IDispatch* collection, TQValue* set) {
  return ReadCollection(collection, set, VT_I4, [set](const VARIANT& element) {
    *set += element.vt == VT_I2 ? int{element.iVal} : int{element.lVal};
  });
}

HRESULT CollectionToStringSet(IDispatch* collection, TQValue* set) {
  return ReadCollection(collection, set, VT_BSTR, [set](const VARIANT& element) {
    // In COM a null BSTR stands for an empty text; it is added as a null element without being
    // converted.
    if (element.bstrVal == nullptr) {
      *set += static_cast<const char*>(nullptr);
      return;
    }
    *set += Narrow(element.bstrVal).c_str();
  });
}

const char* FormatSignificant(double value, int digits) {
  // More than 16 digits are cut to 16, and less than 1 means 8: 20 gives 16 and 0 gives 8.
  digits = digits > 16 ? 16 : (digits < 1 ? 8 : digits);
  return Keep(g_numberText, SignificantText(value, digits, DecimalSeparator()));
}

// Null means that there is no set, that its type has no text form, or that the text does not fit
// the buffer.
const char* SetValueToScriptText(const TQValue* set) {
  if (set == nullptr) return nullptr;
  bool hasText = false;
  const std::string text = SetText(*set, hasText);
  return hasText ? Keep(g_valueText, text) : nullptr;
}

// Unlike ValueToVariant, this goes by the record's own type. Any mode but 1 gives null.
const char* ValueToScriptText(const KR_Value* record, int digits, int mode) {
  if (record == nullptr || mode != 1) return nullptr;
  switch (record->ValueType()) {
    case TQValue::kInteger:
      return Keep(g_valueText, std::to_string(record->Integer()));
    case TQValue::kLogical:
      return Keep(g_valueText, record->Integer() != 0 ? "True" : "False");
    case TQValue::kReal: {
      const char* text = FormatSignificant(record->Real(), digits);
      // Moved out of the number buffer, so a later FormatSignificant call does not overwrite the
      // returned text.
      return text != nullptr ? Keep(g_valueText, text) : nullptr;
    }
    case TQValue::kString:
    case TQValue::kName:
      return record->String() != nullptr ? Keep(g_valueText, record->String()) : nullptr;
    case TQValue::kSpec: {
      const char* word = TQValue::SpecToString(record->Integer());
      // A code without a word gives null, not an empty text.
      return word != nullptr && *word != '\0' ? Keep(g_valueText, word) : nullptr;
    }
    case TQValue::kSet:
    case TQValue::kIntegerSet:
    case TQValue::kStringSet:
      return SetValueToScriptText(record->TQSet());
    default:
      return nullptr;
  }
}
