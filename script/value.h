// Script values: a VARIANT owner with the copy semantics of the language
// (texts and arrays copy, objects share a reference), and the operations of
// the language over them: arithmetic with its type promotion, comparison,
// logic, and the conversions the built-ins and the interpreter share.
//
// The kinds a script value takes: VT_EMPTY, VT_NULL, VT_BOOL, VT_I2, VT_I4,
// VT_R8, VT_BSTR, VT_DISPATCH (a null pointer is Nothing), VT_ERROR and
// VT_ARRAY|VT_VARIANT.  Values that come in from objects in other kinds are
// brought to these by Normalise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/automation.h"

namespace velt::script {

// A runtime error of the language: its number, and a description that is
// empty when the number's own text applies.
struct ScriptError {
  int32_t number = 0;
  std::wstring description;
  std::wstring source;
};

// Raises error `number` with its standard text.
[[noreturn]] void Raise(int32_t number);
[[noreturn]] void Raise(int32_t number, std::wstring description);
// The most a script may ask for in one array, so that a Dim of absurd size is
// error 7 in the script rather than the host's memory.
constexpr size_t kMaxArrayBytes = size_t{256} << 20;
// Error 7 when an array of Variants with these bounds passes kMaxArrayBytes.
void CheckArraySize(const SAFEARRAYBOUND* bounds, UINT dims);
// A new array of Variants with these bounds; error 7 past kMaxArrayBytes or
// when the allocation fails.
SAFEARRAY* NewVariantArray(const SAFEARRAYBOUND* bounds, UINT dims);
// The standard text of a runtime or compile error number; empty if none.
std::wstring_view ErrorText(int32_t number);

class Value {
 public:
  Value() {
    v_.vt = VT_EMPTY;
    v_.wReserved1 = v_.wReserved2 = v_.wReserved3 = 0;
    v_.llVal = 0;
  }
  Value(const Value& other) {
    if (IsPlain(other.v_.vt)) {
      v_ = other.v_;
    } else {
      VariantInit(&v_);
      Copy(other.v_);
    }
  }
  Value(Value&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      Value copy(other);
      Swap(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Clear();
      v_ = other.v_;
      VariantInit(&other.v_);
    }
    return *this;
  }
  ~Value() { Clear(); }

  // Takes over a VARIANT the caller owned, normalised.
  static Value Adopt(VARIANT& owned);
  // A copy of a VARIANT the caller keeps, normalised.
  static Value CopyOf(const VARIANT& source);
  static Value Null();
  static Value Bool(bool b);
  static Value I2(int16_t i);
  static Value I4(int32_t i);
  static Value R8(double d);
  // The smallest integer kind that holds i, else a real.
  static Value Integer(int64_t i);
  static Value Str(std::wstring_view text);
  static Value Object(IDispatch* object);  // takes a new reference; null is Nothing
  static Value Array(SAFEARRAY* owned);

  VARTYPE vt() const { return v_.vt; }
  const VARIANT& var() const { return v_; }
  VARIANT& var() { return v_; }
  bool IsEmpty() const { return v_.vt == VT_EMPTY; }
  bool IsNull() const { return v_.vt == VT_NULL; }
  bool IsObject() const { return v_.vt == VT_DISPATCH; }
  bool IsArray() const { return (v_.vt & VT_ARRAY) != 0; }
  bool IsString() const { return v_.vt == VT_BSTR; }
  IDispatch* object() const { return v_.vt == VT_DISPATCH ? v_.pdispVal : nullptr; }
  SAFEARRAY* array() const { return IsArray() ? v_.parray : nullptr; }
  std::wstring_view text() const { return velt::platform::BstrView(v_.vt == VT_BSTR ? v_.bstrVal : nullptr); }

  void Clear() {
    if (!IsPlain(v_.vt)) VariantClear(&v_);
    v_.vt = VT_EMPTY;
  }
  void Swap(Value& other) noexcept { std::swap(v_, other.v_); }
  // Hands the VARIANT over, leaving this value empty.
  VARIANT Release() {
    VARIANT out = v_;
    VariantInit(&v_);
    return out;
  }

 private:
  // Kinds that own nothing: copied and cleared without the platform calls.
  static bool IsPlain(VARTYPE vt) {
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_I2 || vt == VT_I4 || vt == VT_R8 || vt == VT_BOOL ||
           vt == VT_ERROR;
  }
  void Copy(const VARIANT& source);
  VARIANT v_;
};

// Elements of script arrays are VARIANTs; this views one as a Value.
inline Value& AsValue(VARIANT& v) { return *reinterpret_cast<Value*>(&v); }
static_assert(sizeof(Value) == sizeof(VARIANT));

// ---- conversions (objects must already be read through their default member) ----

// Numbers of the language: an integer kind or a real, with Empty as I2 0.
double ToDouble(const Value& v);
// Banker's rounding to 32 bits; error 6 outside the range.
int32_t ToInt32(const Value& v);
int16_t ToInt16(const Value& v);
bool ToBool(const Value& v);
// CStr: up to 15 significant digits, "True"/"False"; error 94 for Null.
std::wstring ToText(const Value& v);
// Parses a numeric text as the language reads one (sign, digits, point,
// exponent, &H and &O forms, blanks around it).
bool ParseNumber(std::wstring_view text, double* out);
bool IsNumericValue(const Value& v);
std::wstring FormatNumber(double d);
double RoundHalfEven(double d);

// ---- operators ----
enum class BinaryOp : uint8_t {
  Add, Sub, Mul, Div, IntDiv, Mod, Pow, Concat,
  Eq, Ne, Lt, Le, Gt, Ge,
  And, Or, Xor, Eqv, Imp,
};
Value Arithmetic(BinaryOp op, const Value& a, const Value& b);
Value Negate(const Value& a);
Value Not(const Value& a);
// -1, 0 or 1; Null when either side is Null (answered as 2).
int Compare(const Value& a, const Value& b);
Value Comparison(BinaryOp op, const Value& a, const Value& b);
Value Binary(BinaryOp op, const Value& a, const Value& b);
// The Boolean a condition (If, While, Until) reads; Null counts as false.
bool ConditionTrue(const Value& v);

}  // namespace velt::script
