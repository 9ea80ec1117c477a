// VariantChangeType: every conversion goes through one neutral reading of
// the source (a Scalar), then one writer per target kind, so that each pair
// of kinds follows the same rules.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "platform/automation.h"
#include "platform/variantkinds.h"

namespace {

using velt::platform::detail::IsValidVariantType;
using velt::platform::detail::ReadThroughReference;

// Objects that answer another object as their default value are followed
// this far, and no further.
constexpr int kMaxDefaultValueDepth = 4;

// Sign and magnitude side by side cover both int64_t and uint64_t, which neither type does alone.
// A negative zero can occur, for example from the text "-0", so code that tests the sign has to
// allow for a zero magnitude.
struct Integer {
  bool negative = false;
  uint64_t magnitude = 0;
};

// One source value; only the fields that belong to its kind mean anything. The text and the object
// are borrowed from the source VARIANT, so a Scalar must not outlive it.
struct Scalar {
  enum class Kind { Empty, Null, Integer, Real, Bool, Text, Object, Error } kind = Kind::Empty;
  Integer integer;
  double real = 0;
  bool singlePrecision = false;  // a VT_R4 prints with 7 significant digits
  bool boolean = false;
  std::wstring_view text;
  IUnknown* object = nullptr;  // borrowed
  bool isDispatch = false;
  SCODE error = 0;
};

// Negating INT64_MIN directly would overflow, so the value is moved one towards zero first: for
// -128, -(-127) is 127 and adding 1 gives 128.
Integer FromSigned(int64_t value) {
  if (value >= 0) return {false, static_cast<uint64_t>(value)};
  return {true, static_cast<uint64_t>(-(value + 1)) + 1};
}
Integer FromUnsigned(uint64_t value) { return {false, value}; }

struct Range {
  Integer min;
  Integer max;
};

// Each integer kind once: f receives the kind's value type (as a
// std::type_identity) and the VARIANT member that holds it.  False, f not
// called, for any kind that is not an integer.
template <typename F>
bool WithIntegerKind(VARTYPE vt, F&& f) {
  // VT_INT and VT_UINT share the 32-bit types of VT_I4 and VT_UI4 but have union members of their
  // own. ReadInteger, StoreInteger and RangeOf all go through this switch, so a new kind is added
  // once.
  switch (vt) {
    case VT_I1: f(std::type_identity<int8_t>{}, &VARIANT::cVal); return true;
    case VT_UI1: f(std::type_identity<uint8_t>{}, &VARIANT::bVal); return true;
    case VT_I2: f(std::type_identity<int16_t>{}, &VARIANT::iVal); return true;
    case VT_UI2: f(std::type_identity<uint16_t>{}, &VARIANT::uiVal); return true;
    case VT_I4: f(std::type_identity<int32_t>{}, &VARIANT::lVal); return true;
    case VT_INT: f(std::type_identity<int32_t>{}, &VARIANT::intVal); return true;
    case VT_UI4: f(std::type_identity<uint32_t>{}, &VARIANT::ulVal); return true;
    case VT_UINT: f(std::type_identity<uint32_t>{}, &VARIANT::uintVal); return true;
    case VT_I8: f(std::type_identity<int64_t>{}, &VARIANT::llVal); return true;
    case VT_UI8: f(std::type_identity<uint64_t>{}, &VARIANT::ullVal); return true;
    default: return false;
  }
}

bool IsIntegerType(VARTYPE vt) {
  return WithIntegerKind(vt, [](auto, auto) {});
}

template <typename T>
Range RangeOf() {
  if constexpr (std::is_signed_v<T>) {
    return {FromSigned(std::numeric_limits<T>::min()), FromSigned(std::numeric_limits<T>::max())};
  } else {
    return {FromUnsigned(0), FromUnsigned(std::numeric_limits<T>::max())};
  }
}

// vt is an integer kind.
Range RangeOf(VARTYPE vt) {
  Range range = RangeOf<uint64_t>();
  WithIntegerKind(vt, [&](auto kind, auto) { range = RangeOf<typename decltype(kind)::type>(); });
  return range;
}

bool InRange(const Integer& value, const Range& range) {
  // A negative value is compared with the minimum by magnitude: for VT_I1, -128 passes as 128 <=
  // 128 and -129 fails, while an unsigned kind refuses it outright. A negative zero falls through
  // to the test below and is accepted.
  if (value.negative && value.magnitude != 0) {
    return range.min.negative && value.magnitude <= range.min.magnitude;
  }
  return value.magnitude <= range.max.magnitude;
}

// Two's-complement bits of an in-range value, for the narrowing stores below.
uint64_t Bits(const Integer& value) { return value.negative ? ~value.magnitude + 1 : value.magnitude; }

// vt is an integer kind and value within its range.
void StoreInteger(VARIANT* out, VARTYPE vt, const Integer& value) {
  const uint64_t bits = Bits(value);
  out->vt = vt;
  WithIntegerKind(vt, [&](auto kind, auto member) {
    using T = typename decltype(kind)::type;
    using Stored = std::remove_reference_t<decltype(out->*member)>;
    // The cast to T keeps the low bits, which is exact only because the caller has checked the
    // range: -2 arrives as 0xFFFFFFFFFFFFFFFE and as int16_t is -2 again.
    out->*member = static_cast<Stored>(static_cast<T>(bits));
  });
}

// The integer an integer kind holds; false for any other kind.
bool ReadInteger(const VARIANT& value, Integer* out) {
  return WithIntegerKind(value.vt, [&](auto kind, auto member) {
    using T = typename decltype(kind)::type;
    // Going through T fixes width and signedness by the kind, whatever type the union member is
    // declared with.
    const T held = static_cast<T>(value.*member);
    if constexpr (std::is_signed_v<T>) {
      *out = FromSigned(held);
    } else {
      *out = FromUnsigned(held);
    }
  });
}

// Half-way cases go to the even neighbour, as Automation rounds.
double RoundHalfEven(double value) {
  // The fraction is measured upwards from floor for negative values too: -2.5 gives lower -3 and
  // fraction 0.5, and since -3 is odd the result is -2.
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction > 0.5) return lower + 1;
  if (fraction < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

HRESULT RealToInteger(double value, Integer* out) {
  if (!std::isfinite(value)) return DISP_E_OVERFLOW;
  const double rounded = RoundHalfEven(value);
  const double magnitude = std::fabs(rounded);
  // The limit must be tested before the cast, since converting a double outside uint64_t is
  // undefined behaviour. Only this widest range is checked here; ToInteger applies that of the
  // target kind.
  if (magnitude >= 18446744073709551616.0) return DISP_E_OVERFLOW;  // 2^64
  *out = {rounded < 0, static_cast<uint64_t>(magnitude)};
  return S_OK;
}

// ---- texts ----------------------------------------------------------------

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

std::wstring_view Trim(std::wstring_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Only ASCII capitals of text are folded, so word must be given in lower case.
bool EqualsIgnoringCase(std::wstring_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != static_cast<wchar_t>(word[i])) return false;
  }
  return true;
}

// real counts only when isInteger is false. Keeping whole numbers apart preserves 64-bit values
// that a double would round, such as 9007199254740993.
struct ParsedNumber {
  bool isInteger = false;  // no separator, no exponent: read exactly
  Integer integer;
  double real = 0;
};

// One decimal number with optional sign, separator and exponent, surrounded
// by nothing but white space.  E_FAIL when it is not such a text.
HRESULT ParseNumber(std::wstring_view text, char separator, ParsedNumber* out) {
  text = Trim(text);
  std::string plain;  // sign-less C-locale spelling for from_chars
  bool negative = false;
  size_t i = 0;
  // The sign is taken off here because from_chars accepts no leading plus, and for an unsigned
  // type no minus either. It is put back when the result is stored.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  size_t digits = 0;
  bool integerPartZero = true;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) {
    if (text[i] != L'0') integerPartZero = false;
    plain += static_cast<char>(text[i]);
  }
  bool isInteger = true;
  // The separator goes through unsigned char so that a code above 127 does not turn negative when
  // widened. In plain it becomes a point, the only form from_chars reads.
  if (i < text.size() && text[i] == static_cast<wchar_t>(static_cast<unsigned char>(separator))) {
    isInteger = false;
    plain += '.';
    for (++i; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++digits) plain += static_cast<char>(text[i]);
  }
  // digits counts both sides of the separator, so with a point ".5" and "5." are numbers, while a
  // lone sign or separator is not.
  if (digits == 0) return E_FAIL;
  bool negativeExponent = false;
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    isInteger = false;
    plain += 'e';
    ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
      negativeExponent = text[i] == L'-';
      plain += static_cast<char>(text[i++]);
    }
    size_t exponentDigits = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, ++exponentDigits) plain += static_cast<char>(text[i]);
    if (exponentDigits == 0) return E_FAIL;
  }
  // Anything left over, such as the unit in "12 kg" or the blank inside "1 000", rejects the whole
  // text.
  if (i != text.size()) return E_FAIL;

  const char* first = plain.data();
  const char* last = plain.data() + plain.size();
  if (isInteger) {
    uint64_t magnitude = 0;
    // More than 64 bits is not yet an error: "18446744073709551616" does not fit uint64_t and is
    // read again below as a double, so it returns with isInteger false.
    const auto [end, ec] = std::from_chars(first, last, magnitude);
    if (ec == std::errc() && end == last) {
      *out = {true, {negative, magnitude}, 0};
      return S_OK;
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large is an overflow.
    if (!negativeExponent && !(integerPartZero && !isInteger)) return DISP_E_OVERFLOW;
    value = 0;
  } else if (ec != std::errc() || end != last) {
    return E_FAIL;
  }
  *out = {false, {}, negative ? -value : value};
  return S_OK;
}

// A text converted to a number: an overflow stays an overflow, any other
// text that is no number is a type mismatch.
HRESULT ParseNumericText(std::wstring_view text, char separator, ParsedNumber* out) {
  const HRESULT hr = ParseNumber(text, separator, out);
  if (hr == DISP_E_OVERFLOW) return hr;
  return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

std::string FormatInteger(const Integer& value) {
  // A uint64_t has at most 20 digits, so the buffer suffices and the to_chars error code needs no
  // test.
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value.magnitude).ptr;
  std::string text(buffer, end);
  if (value.negative && value.magnitude != 0) text.insert(text.begin(), '-');
  return text;
}

// Up to 15 significant digits (7 for single precision), exponent form for
// very large and very small magnitudes, the given decimal separator.
std::string FormatReal(double value, bool singlePrecision, char separator) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Without this, a negative zero would print as "-0".
  if (value == 0) return "0";
  char buffer[64];
  const int precision = singlePrecision ? 7 : 15;
  // With a precision, to_chars follows printf's %g: trailing zeros are dropped, and 1e15, which
  // needs 16 digits, takes the exponent form, 1E+15 after the loop below.
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision).ptr;
  std::string text(buffer, end);
  for (char& c : text) {
    if (c == '.') c = separator;
    if (c == 'e') c = 'E';
  }
  return text;
}

BSTR WidenAscii(const std::string& text) {
  std::wstring wide(text.begin(), text.end());
  return velt::platform::AllocBstr(wide);
}

// ---- reading the source -----------------------------------------------------

HRESULT SetInteger(Scalar* out, Integer value) {
  out->kind = Scalar::Kind::Integer;
  out->integer = value;
  return S_OK;
}

HRESULT SetReal(Scalar* out, double value) {
  out->kind = Scalar::Kind::Real;
  out->real = value;
  return S_OK;
}

HRESULT ReadScalar(const VARIANT& value, Scalar* out) {
  using Kind = Scalar::Kind;
  if (Integer integer; ReadInteger(value, &integer)) return SetInteger(out, integer);
  switch (value.vt) {
    case VT_EMPTY:
      out->kind = Kind::Empty;
      return S_OK;
    case VT_NULL:
      out->kind = Kind::Null;
      return S_OK;
    case VT_R4:
      // The float is widened without loss, but its binary tail would show at 15 digits: 0.1f as a
      // double prints as 0.100000001490116. The flag lets FormatReal stop at 7.
      out->singlePrecision = true;
      return SetReal(out, value.fltVal);
    case VT_R8:
      return SetReal(out, value.dblVal);
    case VT_BOOL:
      out->kind = Kind::Bool;
      out->boolean = value.boolVal != VARIANT_FALSE;
      return S_OK;
    case VT_BSTR:
      out->kind = Kind::Text;
      out->text = velt::platform::BstrView(value.bstrVal);
      return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      out->kind = Kind::Object;
      // pdispVal and punkVal share one slot of the union, and IDispatch derives from IUnknown, so
      // one pointer serves both kinds. No reference is taken.
      out->object = value.punkVal;
      out->isDispatch = value.vt == VT_DISPATCH;
      return S_OK;
    case VT_ERROR:
      out->kind = Kind::Error;
      out->error = value.scode;
      return S_OK;
    default:
      // Arrays hold no single value; currency, dates and decimals are not
      // converted here.
      return value.vt & VT_ARRAY ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
  }
}

// ---- the writers ---------------------------------------------------------------

HRESULT ToInteger(const Scalar& s, char separator, VARTYPE vt, VARIANT* out) {
  using Kind = Scalar::Kind;
  Integer value;
  switch (s.kind) {
    case Kind::Empty:
      break;
    case Kind::Bool:
      // True is -1 in Automation, all bits set, and not 1.
      value = s.boolean ? FromSigned(-1) : FromSigned(0);
      break;
    case Kind::Integer:
      value = s.integer;
      break;
    case Kind::Real: {
      const HRESULT hr = RealToInteger(s.real, &value);
      if (FAILED(hr)) return hr;
      break;
    }
    case Kind::Text: {
      ParsedNumber number;
      if (const HRESULT hr = ParseNumericText(s.text, separator, &number); FAILED(hr)) return hr;
      // Whole numbers stay exact, so "9007199254740993" reaches VT_I8 unchanged. Others round, so
      // "2.5" becomes 2 and "3.5" becomes 4.
      if (number.isInteger) {
        value = number.integer;
      } else {
        const HRESULT rounded = RealToInteger(number.real, &value);
        if (FAILED(rounded)) return rounded;
      }
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // One range test serves all source kinds. It has to come before StoreInteger, which would cut
  // off high bits without notice; 70000 to VT_I2 ends here with DISP_E_OVERFLOW.
  if (!InRange(value, RangeOf(vt))) return DISP_E_OVERFLOW;
  StoreInteger(out, vt, value);
  return S_OK;
}

double IntegerToReal(const Integer& value) {
  const double magnitude = static_cast<double>(value.magnitude);
  return value.negative ? -magnitude : magnitude;
}

HRESULT ToReal(const Scalar& s, char separator, VARTYPE vt, VARIANT* out) {
  using Kind = Scalar::Kind;
  double value = 0;
  switch (s.kind) {
    case Kind::Empty:
      break;
    case Kind::Bool:
      value = s.boolean ? -1.0 : 0.0;
      break;
    case Kind::Integer:
      value = IntegerToReal(s.integer);
      break;
    case Kind::Real:
      value = s.real;
      break;
    case Kind::Text: {
      ParsedNumber number;
      if (const HRESULT hr = ParseNumericText(s.text, separator, &number); FAILED(hr)) return hr;
      value = number.isInteger ? IntegerToReal(number.integer) : number.real;
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_R4) {
    // Infinities pass through as float infinities, while a finite double such as 1e39 is refused
    // before the cast, which has no defined result for it.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return DISP_E_OVERFLOW;
    out->vt = VT_R4;
    out->fltVal = static_cast<float>(value);
    return S_OK;
  }
  out->vt = VT_R8;
  out->dblVal = value;
  return S_OK;
}

HRESULT ToBool(const Scalar& s, char separator, VARIANT* out) {
  using Kind = Scalar::Kind;
  bool value = false;
  switch (s.kind) {
    case Kind::Empty:
      break;
    case Kind::Bool:
      value = s.boolean;
      break;
    case Kind::Integer:
      value = s.integer.magnitude != 0;
      break;
    case Kind::Real:
      value = s.real != 0;  // NaN is not zero
      break;
    case Kind::Text: {
      const std::wstring_view word = Trim(s.text);
      // The words are the English ones whatever the locale. ToText writes the same two, so its
      // output reads back.
      if (EqualsIgnoringCase(word, "true")) {
        value = true;
      } else if (!EqualsIgnoringCase(word, "false")) {
        ParsedNumber number;
        if (FAILED(ParseNumber(word, separator, &number))) return DISP_E_TYPEMISMATCH;
        value = number.isInteger ? number.integer.magnitude != 0 : number.real != 0;
      }
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToText(const Scalar& s, char separator, VARIANT* out) {
  using Kind = Scalar::Kind;
  BSTR text = nullptr;
  switch (s.kind) {
    case Kind::Empty:
      // An empty string is allocated and not left null, because a null text means a failed
      // allocation below.
      text = SysAllocStringLen(nullptr, 0);
      break;
    case Kind::Bool:
      text = SysAllocString(s.boolean ? L"True" : L"False");
      break;
    case Kind::Integer:
      text = WidenAscii(FormatInteger(s.integer));
      break;
    case Kind::Real:
      text = WidenAscii(FormatReal(s.real, s.singlePrecision, separator));
      break;
    case Kind::Text:
      text = velt::platform::AllocBstr(s.text);
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (!text) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = text;
  return S_OK;
}

// On success out holds a reference of its own: QueryInterface has already added one, while a plain
// copy needs AddRef. A null object is passed on as a null of the asked kind.
HRESULT ToObject(const Scalar& s, VARTYPE vt, VARIANT* out) {
  if (s.kind != Scalar::Kind::Object) return DISP_E_TYPEMISMATCH;
  IUnknown* object = s.object;
  if (vt == VT_DISPATCH && object && !s.isDispatch) {
    void* dispatch = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, &dispatch)) || !dispatch) return E_NOINTERFACE;
    out->vt = VT_DISPATCH;
    out->pdispVal = static_cast<IDispatch*>(dispatch);
    return S_OK;
  }
  if (object) object->AddRef();
  out->vt = vt;
  out->punkVal = object;
  return S_OK;
}

HRESULT Change(VARIANT* out, const VARIANT& source, LCID lcid, WORD flags, VARTYPE vt, int depth);

// An object stands for its default member's value.
HRESULT ChangeObject(VARIANT* out, const Scalar& s, LCID lcid, WORD flags, VARTYPE vt, int depth) {
  // The depth limit ends chains of objects that answer each other. depth starts at 0, so objects
  // at depths 0 to 3 are asked and one at depth 4 is a type mismatch.
  if ((flags & VARIANT_NOVALUEPROP) || !s.object || depth >= kMaxDefaultValueDepth) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (s.isDispatch) {
    dispatch = static_cast<IDispatch*>(s.object);
    // The extra reference puts this branch level with the QueryInterface one, so that the single
    // Release below fits both.
    dispatch->AddRef();
  } else {
    void* asked = nullptr;
    if (FAILED(s.object->QueryInterface(IID_IDispatch, &asked)) || !asked) return DISP_E_TYPEMISMATCH;
    dispatch = static_cast<IDispatch*>(asked);
  }
  // value owns what Invoke returns until the nested Change is done. Nothing in out may point into
  // it, which holds because the writers copy texts and add references.
  velt::platform::ScopedVariant value;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  const HRESULT invoked =
      dispatch->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, value.get(), nullptr, nullptr);
  dispatch->Release();
  if (FAILED(invoked)) return DISP_E_TYPEMISMATCH;
  // The answer may again be an object or a reference, so it goes through the whole conversion and
  // not straight to a writer.
  return Change(out, *value.get(), lcid, flags, vt, depth + 1);
}

// Only these two take the user's decimal separator; any other LCID, LOCALE_INVARIANT included,
// means a point.
bool UsesUserLocale(LCID lcid) { return lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT; }

// Fills `out` (empty on entry) from `source`, read through any reference.
HRESULT Change(VARIANT* out, const VARIANT& source, LCID lcid, WORD flags, VARTYPE vt, int depth) {
  VARIANT view;
  HRESULT hr = ReadThroughReference(&source, &view);
  if (FAILED(hr)) return hr;
  // The same kind is a plain copy. It is the only route open to kinds that have no writer here,
  // such as currency, dates and arrays.
  if (view.vt == vt) return VariantCopy(out, &view);
  // No value is converted into an array: a well-formed array type is a mismatch, a malformed or
  // by-reference one a bad type code.
  if (vt & VT_ARRAY) return IsValidVariantType(vt) && !(vt & VT_BYREF) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;

  Scalar s;
  hr = ReadScalar(view, &s);
  if (FAILED(hr)) return hr;
  const char separator = UsesUserLocale(lcid) ? velt::platform::UserDecimalSeparator() : '.';

  // out is already empty, so any source that ReadScalar accepts becomes VT_EMPTY without further
  // work, and an object's default member is not asked.
  if (vt == VT_EMPTY) return S_OK;
  const bool wantsObject = vt == VT_DISPATCH || vt == VT_UNKNOWN;
  // Objects are resolved here, before the value writers, which treat Kind::Object as a mismatch.
  // For VT_NULL and VT_ERROR no default value is fetched; the switch below refuses the object.
  if (s.kind == Scalar::Kind::Object && !wantsObject && vt != VT_NULL && vt != VT_ERROR) {
    return ChangeObject(out, s, lcid, flags, vt, depth);
  }
  if (IsIntegerType(vt)) return ToInteger(s, separator, vt, out);
  switch (vt) {
    case VT_NULL:
      if (s.kind != Scalar::Kind::Null && s.kind != Scalar::Kind::Empty) return DISP_E_TYPEMISMATCH;
      out->vt = VT_NULL;
      return S_OK;
    case VT_R4:
    case VT_R8:
      return ToReal(s, separator, vt, out);
    case VT_BOOL:
      return ToBool(s, separator, out);
    case VT_BSTR:
      return ToText(s, separator, out);
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return ToObject(s, vt, out);
    case VT_ERROR:
      return DISP_E_TYPEMISMATCH;  // only an error is an error, and that was copied above
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

extern "C" {

// Converts into a local VARIANT and only then replaces the destination, so a failed conversion
// leaves *pvargDest as it was. The destination must already hold a valid VARIANT, because its old
// value is cleared.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, WORD wFlags, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!IsValidVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = Change(&result, *pvarSrc, lcid, wFlags, vt, 0);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // The source is read completely by now, so the destination may be it.
  return velt::platform::detail::ReplaceWithOwned(pvargDest, &result);
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, WORD wFlags, VARTYPE vt) {
  // LOCALE_INVARIANT makes the separator a point, so "1.5" reads the same for every user; callers
  // that want the user's own separator need the Ex form.
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_INVARIANT, wFlags, vt);
}

}  // extern "C"
