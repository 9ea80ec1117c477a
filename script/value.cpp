/*
 * Converts, compares and computes script values held as VARIANTs. VARIANTs from elsewhere come in
 * through Adopt or CopyOf, which reduce them to the few types the operators handle. Binary sends
 * an operator to arithmetic, integer division, concatenation, comparison or logic; these rank or
 * test the operand types, read them through the To... conversions, and fit the result to the
 * narrowest type the ranks allow. Failures leave as a thrown ScriptError with the language's error
 * number. Null is mostly passed on as a result, while the plain conversions reject it with error
 * 94. No mutable state is shared between calls.
 */
#include "script/value.h"

#include <charconv>
#include <cmath>
#include <cwctype>
#include <limits>
#include <string>

namespace velt::script {

namespace {

struct ErrorEntry {
  int32_t number;
  const wchar_t* text;
};

// Searched from the front, so the first entry with a number wins and the order has no other
// meaning.
constexpr ErrorEntry kErrorTexts[] = {
    {5, L"Invalid procedure call or argument"},
    {6, L"Overflow"},
    {7, L"Out of memory"},
    {9, L"Subscript out of range"},
    {10, L"This array is fixed or temporarily locked"},
    {11, L"Division by zero"},
    {13, L"Type mismatch"},
    {14, L"Out of string space"},
    {28, L"Out of stack space"},
    {35, L"Sub or Function not defined"},
    {51, L"Internal error"},
    {91, L"Object variable not set"},
    {92, L"For loop not initialized"},
    {94, L"Invalid use of Null"},
    {424, L"Object required"},
    {429, L"ActiveX component can't create object"},
    {438, L"Object doesn't support this property or method"},
    {440, L"Automation error"},
    {445, L"Object doesn't support this action"},
    {448, L"Named argument not found"},
    {449, L"Argument not optional"},
    {450, L"Wrong number of arguments or invalid property assignment"},
    {451, L"Object not a collection"},
    {458, L"Variable uses an Automation type not supported in VBScript"},
    {500, L"Variable is undefined"},
    {501, L"Illegal assignment"},
    {1001, L"Out of memory"},
    {1002, L"Syntax error"},
    {1005, L"Expected '('"},
    {1006, L"Expected ')'"},
    {1010, L"Expected identifier"},
    {1011, L"Expected '='"},
    {1012, L"Expected 'If'"},
    {1013, L"Expected 'To'"},
    {1014, L"Expected 'End'"},
    {1015, L"Expected 'Function'"},
    {1016, L"Expected 'Sub'"},
    {1017, L"Expected 'Then'"},
    {1018, L"Expected 'Wend'"},
    {1019, L"Expected 'Loop'"},
    {1020, L"Expected 'Next'"},
    {1021, L"Expected 'Case'"},
    {1022, L"Expected 'Select'"},
    {1023, L"Expected expression"},
    {1024, L"Expected statement"},
    {1025, L"Expected end of statement"},
    {1026, L"Expected integer constant"},
    {1027, L"Expected 'While' or 'Until'"},
    {1029, L"Expected 'With'"},
    {1031, L"Invalid number"},
    {1032, L"Invalid character"},
    {1033, L"Unterminated string constant"},
    {1038, L"'loop' without 'do'"},
    {1039, L"Invalid 'exit' statement"},
    {1040, L"Invalid 'for' loop control variable"},
    {1041, L"Name redefined"},
    {1042, L"Must be first statement on the line"},
    {1044, L"Cannot use parentheses when calling a Sub"},
    {1045, L"Expected literal constant"},
    {1046, L"Expected 'In'"},
    {1055, L"Unexpected 'Next'"},
    {1056, L"Expression too complex"},
};

// Marked noreturn because the switches below end in it without returning a value.
[[noreturn]] void TypeMismatch() { Raise(13); }

// Promotion ranks of the arithmetic: integer kinds widen to I4 and then to
// a real on overflow; texts take part as reals.
enum class Rank { I2, I4, R8, Null };

Rank RankOf(const Value& v) {
  switch (v.vt()) {
    case VT_EMPTY:
    case VT_BOOL:
    case VT_I2:
      return Rank::I2;
    case VT_I4:
      return Rank::I4;
    case VT_R8:
    case VT_BSTR:
      return Rank::R8;
    case VT_NULL:
      return Rank::Null;
    default:
      TypeMismatch();
  }
}

// Takes only the kinds ranked I2 or I4, so callers must have dealt with reals, texts and Null
// first. True reads as -1.
int64_t IntegerOf(const Value& v) {
  switch (v.vt()) {
    case VT_EMPTY:
      return 0;
    case VT_BOOL:
      return v.var().boolVal ? -1 : 0;
    case VT_I2:
      return v.var().iVal;
    case VT_I4:
      return v.var().lVal;
    default:
      TypeMismatch();
  }
}

// The rank is a floor: a result never gets narrower than its operands. With rank I2, 300 * 200 =
// 60000 exceeds 32767 and becomes an I4; with rank I4, a result of 5 stays an I4. Beyond 32 bits
// the result turns into a real instead of raising overflow.
Value FitInteger(int64_t result, Rank rank) {
  if (rank == Rank::I2 && result >= INT16_MIN && result <= INT16_MAX) return Value::I2(static_cast<int16_t>(result));
  if (result >= INT32_MIN && result <= INT32_MAX) return Value::I4(static_cast<int32_t>(result));
  return Value::R8(static_cast<double>(result));
}

// Infinity and NaN become error 6, so arithmetic on reals does not hand them on to later
// operations.
Value CheckedReal(double result) {
  if (!std::isfinite(result)) Raise(6);
  return Value::R8(result);
}

// Integer operands of \, Mod and the bitwise operators.
Rank IntegerRank(const Value& a, const Value& b) {
  // Reals and texts count as I4, because these operators first round them to 32-bit integers.
  const Rank ra = RankOf(a), rb = RankOf(b);
  return (ra == Rank::I2 && rb == Rank::I2) ? Rank::I2 : Rank::I4;
}

bool IsNumberKind(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_BOOL || vt == VT_I2 || vt == VT_I4 || vt == VT_R8; }

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Works bitwise on 32-bit integers, with True as -1 and False as 0, so one set of formulas serves
// both Booleans and numbers.
Value Logic(BinaryOp op, const Value& a, const Value& b) {
  const bool an = a.IsNull(), bn = b.IsNull();
  if (an || bn) {
    // Null is "unknown": a known operand may still decide the result.
    const Value& known = an ? b : a;
    if (an && bn) return Value::Null();
    // False And Null is False whatever the unknown operand might be; True And Null stays Null.
    if (op == BinaryOp::And && known.vt() == VT_BOOL && !known.var().boolVal) return Value::Bool(false);
    // Zero clears every bit, so 0 And Null is 0. A real is rounded first: 0.4 counts as zero and
    // gives an I4.
    if (op == BinaryOp::And && IsNumberKind(known.vt()) && known.vt() != VT_BOOL && ToInt32(known) == 0)
      return FitInteger(0, IntegerRank(known, known));
    if (op == BinaryOp::Or && known.vt() == VT_BOOL && known.var().boolVal) return Value::Bool(true);
    if (op == BinaryOp::Imp && bn == false && ToBool(b)) return b.vt() == VT_BOOL ? Value::Bool(true) : b;
    if (op == BinaryOp::Imp && an && !bn) return Value::Null();
    // A false premise makes the implication true even when its conclusion is Null. Xor and Eqv
    // with one Null operand match none of these cases and end as Null.
    if (op == BinaryOp::Imp && bn && a.vt() == VT_BOOL && !a.var().boolVal) return Value::Bool(true);
    return Value::Null();
  }
  const bool bools = a.vt() == VT_BOOL && b.vt() == VT_BOOL;
  const int64_t x = ToInt32(a), y = ToInt32(b);
  int64_t r = 0;
  switch (op) {
    case BinaryOp::And: r = x & y; break;
    case BinaryOp::Or: r = x | y; break;
    case BinaryOp::Xor: r = x ^ y; break;
    case BinaryOp::Eqv: r = ~(x ^ y); break;
    default: r = ~x | y; break;
  }
  // Two Booleans give only 0 or -1 here, so testing for nonzero is exact. A Boolean mixed with a
  // number gives a number: True And 6 is 6.
  if (bools) return Value::Bool(r != 0);
  const Rank rank = IntegerRank(a, b);
  return rank == Rank::I2 ? Value::I2(static_cast<int16_t>(r)) : Value::I4(static_cast<int32_t>(r));
}

Value IntegerDivision(BinaryOp op, const Value& a, const Value& b) {
  if (a.IsNull() || b.IsNull()) return Value::Null();
  const Rank rank = IntegerRank(a, b);
  const int64_t x = ToInt32(a), y = ToInt32(b);
  if (y == 0) Raise(11);
  return FitInteger(op == BinaryOp::IntDiv ? x / y : x % y, rank);
}

// One Null operand counts as empty text, two give Null. The test must come before ToText, which
// raises error 94 for Null.
Value Concatenate(const Value& a, const Value& b) {
  if (a.IsNull() && b.IsNull()) return Value::Null();
  std::wstring text = a.IsNull() ? std::wstring() : ToText(a);
  text += b.IsNull() ? std::wstring() : ToText(b);
  return Value::Str(text);
}

}  // namespace

void Raise(int32_t number) { throw ScriptError{number, {}, {}}; }
void Raise(int32_t number, std::wstring description) { throw ScriptError{number, std::move(description), {}}; }

// Raises error 7 when the elements would take more than kMaxArrayBytes, counted as VARIANTs.
void CheckArraySize(const SAFEARRAYBOUND* bounds, UINT dims) {
  size_t elements = 1;
  for (UINT k = 0; k < dims; ++k) {
    const size_t n = bounds[k].cElements;
    // Dividing the limit instead of multiplying the counts keeps the test itself from overflowing.
    // A zero count is excluded to avoid dividing by it, and it makes the product zero for the
    // dimensions that follow.
    if (n != 0 && elements > kMaxArrayBytes / sizeof(VARIANT) / n) Raise(7);
    elements *= n;
  }
}

// The caller owns the returned array and must destroy it or hand it to Value::Array.
SAFEARRAY* NewVariantArray(const SAFEARRAYBOUND* bounds, UINT dims) {
  CheckArraySize(bounds, dims);
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, dims, bounds);
  if (!sa) Raise(7);
  return sa;
}

// An unknown number gives an empty view. The views point at string literals, so they stay valid
// for the whole run.
std::wstring_view ErrorText(int32_t number) {
  for (const ErrorEntry& e : kErrorTexts) {
    if (e.number == number) return e.text;
  }
  return {};
}

// ---- Value ----

void Value::Copy(const VARIANT& source) {
  // VariantCopy releases what v_ held before, and duplicates strings and arrays or adds a
  // reference to objects. The source type is kept as it is, unlike in CopyOf.
  if (FAILED(VariantCopy(&v_, &source))) Raise(7);
}

// Takes over the contents of the VARIANT and reduces its type to one the operators know. Types
// without a counterpart here, such as dates and currency, raise error 458 after being cleared.
Value Value::Adopt(VARIANT& owned) {
  Value out;
  const VARTYPE vt = owned.vt;
  // A bitwise move: resetting the source leaves a single owner, so the string, object or array is
  // not released twice.
  auto take = [&] {
    out.v_ = owned;
    VariantInit(&owned);
  };
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_BOOL: case VT_I2: case VT_I4: case VT_R8: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_ARRAY | VT_VARIANT:
      take();
      return out;
    case VT_UI1: out = I2(owned.bVal); break;
    case VT_I1: out = I2(owned.cVal); break;
    case VT_UI2: out = Integer(owned.uiVal); break;
    case VT_UI4: case VT_UINT: out = Integer(owned.ulVal); break;
    case VT_INT: out = I4(owned.intVal); break;
    case VT_I8: out = Integer(owned.llVal); break;
    // Above INT64_MAX the cast to a signed integer would turn negative, so those values go
    // straight to a real.
    case VT_UI8: out = owned.ullVal > INT64_MAX ? R8(static_cast<double>(owned.ullVal)) : Integer(static_cast<int64_t>(owned.ullVal)); break;
    case VT_R4: out = R8(owned.fltVal); break;
    case VT_UNKNOWN: {
      IDispatch* dispatch = nullptr;
      // QueryInterface returns a reference of its own, which the result keeps; the original
      // IUnknown reference is released by the VariantClear at the end.
      if (owned.punkVal && SUCCEEDED(owned.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
        out.v_.vt = VT_DISPATCH;
        out.v_.pdispVal = dispatch;
        break;
      }
      VariantClear(&owned);
      Raise(458);
    }
    default:
      // Tested before VT_ARRAY because a by-reference array carries both flags. VariantCopyInd
      // yields a value without VT_BYREF, so the recursion goes one level deep.
      if (vt & VT_BYREF) {
        VARIANT copy;
        VariantInit(&copy);
        if (FAILED(VariantCopyInd(&copy, &owned))) Raise(458);
        VariantClear(&owned);
        return Adopt(copy);
      }
      if (vt & VT_ARRAY) {
        // Arrays of one element type become arrays of VARIANTs.
        VARIANT converted;
        VariantInit(&converted);
        const HRESULT hr = VariantChangeType(&converted, &owned, 0, VT_ARRAY | VT_VARIANT);
        VariantClear(&owned);
        if (FAILED(hr)) Raise(458);
        out.v_ = converted;
        return out;
      }
      VariantClear(&owned);
      Raise(458);
  }
  // Reached by the cases that converted the value instead of moving it; the source still owns its
  // contents here.
  VariantClear(&owned);
  return out;
}

// Leaves the source untouched: Adopt consumes a private copy in which by-reference values have
// already been followed.
Value Value::CopyOf(const VARIANT& source) {
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantCopyInd(&copy, &source))) Raise(458);
  return Adopt(copy);
}

Value Value::Null() {
  Value out;
  out.v_.vt = VT_NULL;
  return out;
}
Value Value::Bool(bool b) {
  Value out;
  out.v_.vt = VT_BOOL;
  out.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return out;
}
Value Value::I2(int16_t i) {
  Value out;
  out.v_.vt = VT_I2;
  out.v_.iVal = i;
  return out;
}
Value Value::I4(int32_t i) {
  Value out;
  out.v_.vt = VT_I4;
  out.v_.lVal = i;
  return out;
}
Value Value::R8(double d) {
  Value out;
  out.v_.vt = VT_R8;
  out.v_.dblVal = d;
  return out;
}
// Picks the narrowest of I2, I4 and real that holds the number: 40000 gives an I4, 3000000000 a
// real.
Value Value::Integer(int64_t i) { return FitInteger(i, Rank::I2); }
Value Value::Str(std::wstring_view text) {
  Value out;
  BSTR b = velt::platform::AllocBstr(text);
  if (!b) Raise(7);
  out.v_.vt = VT_BSTR;
  out.v_.bstrVal = b;
  return out;
}
// Adds a reference of its own, so the caller keeps and must still release the one it holds. A null
// pointer gives an object value holding nothing.
Value Value::Object(IDispatch* object) {
  Value out;
  out.v_.vt = VT_DISPATCH;
  out.v_.pdispVal = object;
  if (object) object->AddRef();
  return out;
}
// Takes ownership without copying; the caller must not destroy the array afterwards. Its elements
// must be VARIANTs, as the type set here says.
Value Value::Array(SAFEARRAY* owned) {
  Value out;
  out.v_.vt = VT_ARRAY | VT_VARIANT;
  out.v_.parray = owned;
  return out;
}

// ---- conversions ----

double RoundHalfEven(double d) {
  const double r = std::nearbyint(d);  // the default rounding mode rounds half to even
  return r;
}

// Accepts surrounding blanks, a sign, decimals, an exponent and the &H and &O forms, and fails
// unless the whole text is used. On false, out is left unchanged.
bool ParseNumber(std::wstring_view text, double* out) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;
  if (text.size() > 2 && text[0] == L'&' && (text[1] == L'H' || text[1] == L'h' || text[1] == L'O' || text[1] == L'o')) {
    const int base = (text[1] == L'H' || text[1] == L'h') ? 16 : 8;
    uint64_t value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      const wchar_t c = text[i];
      int digit = -1;
      if (c >= L'0' && c <= L'9') digit = c - L'0';
      else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
      else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
      if (digit < 0 || digit >= base) return false;
      value = value * base + digit;
      // Checked after each digit, so the 64-bit accumulator cannot overflow however long the text
      // is.
      if (value > 0xFFFFFFFFull) return false;
    }
    // Eight hex digits are a 32-bit pattern, as in literals.
    *out = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(value)));
    // Up to four hex digits are a 16-bit pattern: &HFFFF is -1, but &H0FFFF has seven characters
    // and stays 65535.
    if (value <= 0xFFFF && text.size() <= 6) *out = static_cast<double>(static_cast<int16_t>(static_cast<uint16_t>(value)));
    return true;
  }
  std::string narrow;
  narrow.reserve(text.size());
  size_t i = 0;
  if (text[i] == L'+' || text[i] == L'-') narrow += static_cast<char>(text[i++]);
  size_t digits = 0;
  while (i < text.size() && std::iswdigit(text[i])) narrow += static_cast<char>(text[i++]), ++digits;
  if (i < text.size() && text[i] == L'.') {
    narrow += '.';
    ++i;
    while (i < text.size() && std::iswdigit(text[i])) narrow += static_cast<char>(text[i++]), ++digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-"
  // fail.
  if (digits == 0) return false;
  // A D exponent is rewritten to e, since from_chars knows only that letter: "1D3" is read as 1e3.
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E' || text[i] == L'd' || text[i] == L'D')) {
    narrow += 'e';
    ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) narrow += static_cast<char>(text[i++]);
    size_t expDigits = 0;
    while (i < text.size() && std::iswdigit(text[i])) narrow += static_cast<char>(text[i++]), ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  const char* begin = narrow.data();
  // from_chars accepts a leading minus but no plus.
  if (*begin == '+') ++begin;
  double value = 0;
  const auto result = std::from_chars(begin, narrow.data() + narrow.size(), value);
  if (result.ec == std::errc::result_out_of_range) return false;
  if (result.ec != std::errc() || result.ptr != narrow.data() + narrow.size()) return false;
  *out = value;
  return true;
}

bool IsNumericValue(const Value& v) {
  double ignored = 0;
  if (IsNumberKind(v.vt())) return true;
  return v.IsString() && ParseNumber(v.text(), &ignored);
}

double ToDouble(const Value& v) {
  switch (v.vt()) {
    case VT_EMPTY: return 0;
    // Raise always throws, so this case does not run on into the next one.
    case VT_NULL: Raise(94);
    case VT_BOOL: return v.var().boolVal ? -1 : 0;
    case VT_I2: return v.var().iVal;
    case VT_I4: return v.var().lVal;
    case VT_R8: return v.var().dblVal;
    case VT_BSTR: {
      double d = 0;
      if (!ParseNumber(v.text(), &d)) TypeMismatch();
      return d;
    }
    default: TypeMismatch();
  }
}

// Integers pass straight through; other values become a real, rounded half to even: 2.5 gives 2
// and 3.5 gives 4.
int32_t ToInt32(const Value& v) {
  switch (v.vt()) {
    case VT_I2: return v.var().iVal;
    case VT_I4: return v.var().lVal;
    default: break;
  }
  const double r = RoundHalfEven(ToDouble(v));
  // The range is tested after rounding, so 2147483647.4 passes and 2147483647.5 raises error 6.
  // The negated form also catches NaN, for which both comparisons are false.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) Raise(6);
  return static_cast<int32_t>(r);
}

int16_t ToInt16(const Value& v) {
  const int32_t i = ToInt32(v);
  if (i < INT16_MIN || i > INT16_MAX) Raise(6);
  return static_cast<int16_t>(i);
}

// The words true and false match in any letter case but without trimming. Other texts must be
// numbers or raise error 13, and Null raises error 94.
bool ToBool(const Value& v) {
  if (v.IsString()) {
    const std::wstring_view t = v.text();
    auto same = [&](std::wstring_view word) {
      if (t.size() != word.size()) return false;
      for (size_t i = 0; i < t.size(); ++i)
        if (static_cast<wchar_t>(std::towlower(t[i])) != word[i]) return false;
      return true;
    };
    if (same(L"true")) return true;
    if (same(L"false")) return false;
  }
  return ToDouble(v) != 0;
}

std::wstring FormatNumber(double d) {
  // Also catches negative zero, which would otherwise print with its sign.
  if (d == 0) return L"0";
  char buffer[64];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3. The general
  // format switches to an exponent at 1E+15. No terminator is written, so the loop below stops at
  // result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 15);
  std::wstring out;
  for (const char* p = buffer; p != result.ptr; ++p) out += static_cast<wchar_t>(*p == 'e' ? 'E' : *p);
  return out;
}

std::wstring ToText(const Value& v) {
  switch (v.vt()) {
    case VT_EMPTY: return {};
    case VT_NULL: Raise(94);
    case VT_BOOL: return v.var().boolVal ? L"True" : L"False";
    case VT_I2: return std::to_wstring(v.var().iVal);
    case VT_I4: return std::to_wstring(v.var().lVal);
    case VT_R8: return FormatNumber(v.var().dblVal);
    case VT_BSTR: return std::wstring(v.text());
    default: TypeMismatch();
  }
}

// ---- operators ----

Value Arithmetic(BinaryOp op, const Value& a, const Value& b) {
  // Plus joins only when both sides are text, or one is text and the other Empty: "1" + "2" is
  // "12" while "1" + 2 is the real 3. Text + Null is Null here, unlike with the concatenation
  // operator.
  if (op == BinaryOp::Add && a.IsString() && (b.IsString() || b.IsEmpty())) return Concatenate(a, b);
  if (op == BinaryOp::Add && b.IsString() && a.IsEmpty()) return Concatenate(a, b);
  const Rank ra = RankOf(a), rb = RankOf(b);
  // Both ranks are taken first, so an object paired with Null still raises error 13. A text paired
  // with Null is never parsed.
  if (ra == Rank::Null || rb == Rank::Null) return Value::Null();
  if (op == BinaryOp::Div) {
    const double x = ToDouble(a), y = ToDouble(b);
    // 0 / 0 raises error 6, any other dividend over zero error 11.
    if (y == 0) Raise(x == 0 ? 6 : 11);
    return CheckedReal(x / y);
  }
  if (op == BinaryOp::Pow) {
    const double x = ToDouble(a), y = ToDouble(b);
    const double r = std::pow(x, y);
    // NaN means there is no real result, as for (-8) ^ 0.5, and raises error 5. A result too
    // large, such as 10 ^ 400, goes on to CheckedReal and raises error 6.
    if (std::isnan(r)) Raise(5);
    return CheckedReal(r);
  }
  if (ra == Rank::R8 || rb == Rank::R8) {
    const double x = ToDouble(a), y = ToDouble(b);
    switch (op) {
      case BinaryOp::Add: return CheckedReal(x + y);
      case BinaryOp::Sub: return CheckedReal(x - y);
      default: return CheckedReal(x * y);
    }
  }
  const Rank rank = (ra == Rank::I4 || rb == Rank::I4) ? Rank::I4 : Rank::I2;
  // Operands are at most 32 bits wide here, so sums and products are exact in 64 bits before
  // FitInteger picks the type.
  const int64_t x = IntegerOf(a), y = IntegerOf(b);
  switch (op) {
    case BinaryOp::Add: return FitInteger(x + y, rank);
    case BinaryOp::Sub: return FitInteger(x - y, rank);
    default: return FitInteger(x * y, rank);
  }
}

// Negating in 64 bits lets the lowest values widen: -32768 as an I2 becomes the I4 32768. True is
// -1, so its negation is the number 1. Text is negated as a real.
Value Negate(const Value& a) {
  switch (a.vt()) {
    case VT_NULL: return Value::Null();
    case VT_EMPTY: return Value::I2(0);
    case VT_BOOL:
    case VT_I2: return FitInteger(-IntegerOf(a), Rank::I2);
    case VT_I4: return FitInteger(-IntegerOf(a), Rank::I4);
    default: return Value::R8(-ToDouble(a));
  }
}

// A Boolean stays a Boolean, while numbers are inverted bitwise: Not 1 is -2, which is still true
// as a condition. Reals and texts are rounded first, so Not 1.5 is Not 2 = -3.
Value Not(const Value& a) {
  switch (a.vt()) {
    case VT_NULL: return Value::Null();
    case VT_BOOL: return Value::Bool(!a.var().boolVal);
    case VT_EMPTY: return Value::I2(-1);
    case VT_I2: return Value::I2(static_cast<int16_t>(~a.var().iVal));
    default: return Value::I4(~ToInt32(a));
  }
}

// Returns -1, 0 or 1, and 2 when either side is Null; callers must test for 2 before using the
// sign.
int Compare(const Value& a, const Value& b) {
  if (a.IsNull() || b.IsNull()) return 2;
  const bool as = a.IsString(), bs = b.IsString();
  if (as || bs) {
    if (as && bs) {
      // Compares by character code, so case matters and "B" sorts before "a".
      const int c = a.text().compare(b.text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const Value& other = as ? b : a;
    // Empty acts as empty text against a text, but as zero against a number in the code below.
    if (other.IsEmpty()) {
      const std::wstring_view t = as ? a.text() : b.text();
      return t.empty() ? 0 : (as ? 1 : -1);
    }
    if (!IsNumberKind(other.vt())) TypeMismatch();
    // A number is less than any text.
    return as ? 1 : -1;
  }
  if (!IsNumberKind(a.vt()) || !IsNumberKind(b.vt())) TypeMismatch();
  if (a.vt() != VT_R8 && b.vt() != VT_R8) {
    const int64_t x = IntegerOf(a), y = IntegerOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return Sign(ToDouble(a) - ToDouble(b)) == 0 ? 0 : (ToDouble(a) < ToDouble(b) ? -1 : 1);
}

Value Comparison(BinaryOp op, const Value& a, const Value& b) {
  const int c = Compare(a, b);
  if (c == 2) return Value::Null();
  switch (op) {
    case BinaryOp::Eq: return Value::Bool(c == 0);
    case BinaryOp::Ne: return Value::Bool(c != 0);
    case BinaryOp::Lt: return Value::Bool(c < 0);
    case BinaryOp::Le: return Value::Bool(c <= 0);
    case BinaryOp::Gt: return Value::Bool(c > 0);
    default: return Value::Bool(c >= 0);
  }
}

// Both operands arrive already evaluated, so the logical operators do not short-circuit.
Value Binary(BinaryOp op, const Value& a, const Value& b) {
  switch (op) {
    case BinaryOp::Add: case BinaryOp::Sub: case BinaryOp::Mul: case BinaryOp::Div: case BinaryOp::Pow:
      return Arithmetic(op, a, b);
    case BinaryOp::IntDiv: case BinaryOp::Mod:
      return IntegerDivision(op, a, b);
    case BinaryOp::Concat:
      return Concatenate(a, b);
    case BinaryOp::Eq: case BinaryOp::Ne: case BinaryOp::Lt: case BinaryOp::Le: case BinaryOp::Gt: case BinaryOp::Ge:
      return Comparison(op, a, b);
    default:
      return Logic(op, a, b);
  }
}

// Null counts as false instead of raising the error 94 that ToBool would, so a comparison with
// Null does not satisfy a condition.
bool ConditionTrue(const Value& v) {
  if (v.IsNull()) return false;
  if (v.vt() == VT_BOOL) return v.var().boolVal != 0;
  return ToBool(v);
}

}  // namespace velt::script
