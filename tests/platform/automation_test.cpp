/*
 * Checks BSTR, VARIANT and SAFEARRAY calls against fixed expected results. Small builders such as
 * I4 and Str make tagged values; tables of ChangeCase pass them to RunChangeCases, which converts,
 * compares through SameValue and words failures with Describe. ValueObject is a COM object on the
 * stack whose public count shows when copying, clearing and array calls take or drop a reference.
 * Ownership shapes the tests: a text made by Str has to be cleared once, by the runner or by the
 * test that holds it. The user-locale test changes a shared setting and resets it at its end.
 */
#include "platform/automation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using velt::platform::BstrView;
using velt::platform::ScopedVariant;
using velt::platform::UniqueBstr;

// ---- VARIANT builders and comparison -----------------------------------------

VARIANT Make(VARTYPE vt) {
  // Callers count on a zero payload here: Make(VT_DISPATCH) serves as a null object, Make(VT_BYREF
  // | VT_I4) as a null reference, and SameValue compares all eight bytes even for narrow kinds.
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT I2(SHORT x) { auto v = Make(VT_I2); v.iVal = x; return v; }
VARIANT I4(LONG x) { auto v = Make(VT_I4); v.lVal = x; return v; }
VARIANT UI1(BYTE x) { auto v = Make(VT_UI1); v.bVal = x; return v; }
VARIANT I8(LONGLONG x) { auto v = Make(VT_I8); v.llVal = x; return v; }
VARIANT UI8(ULONGLONG x) { auto v = Make(VT_UI8); v.ullVal = x; return v; }
VARIANT R4(float x) { auto v = Make(VT_R4); v.fltVal = x; return v; }
VARIANT R8(double x) { auto v = Make(VT_R8); v.dblVal = x; return v; }
// VARIANT_TRUE is -1, with all sixteen bits set. A plain 1 would no longer match what the
// conversions to VT_BOOL are expected to give.
VARIANT Bool(bool x) { auto v = Make(VT_BOOL); v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
VARIANT Err(SCODE x) { auto v = Make(VT_ERROR); v.scode = x; return v; }
// Owns its text: callers clear it.
VARIANT Str(std::wstring_view text) { auto v = Make(VT_BSTR); v.bstrVal = velt::platform::AllocBstr(text); return v; }

// Used for failure messages only. The tag decides which union member is read; arrays, references
// and objects fall to the default and print just their tag number, so no pointer is followed.
std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_I1: return "i1 " + std::to_string(v.cVal);
    case VT_UI1: return "ui1 " + std::to_string(v.bVal);
    case VT_I2: return "i2 " + std::to_string(v.iVal);
    case VT_I4: return "i4 " + std::to_string(v.lVal);
    case VT_I8: return "i8 " + std::to_string(v.llVal);
    case VT_UI8: return "ui8 " + std::to_string(v.ullVal);
    case VT_R4: return "r4 " + std::to_string(v.fltVal);
    case VT_R8: return "r8 " + std::to_string(v.dblVal);
    case VT_BOOL: return "bool " + std::to_string(v.boolVal);
    case VT_ERROR: return "error " + std::to_string(v.scode);
    case VT_BSTR: return "bstr \"" + velt::platform::BstrToUtf8(v.bstrVal) + "\"";
    default: return "vt " + std::to_string(v.vt);
  }
}

// Tags must agree before payloads are looked at, so I4(2) and R8(2) differ. A conversion that
// gives the right number in the wrong kind therefore fails its case.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    // Floating values are compared exactly, without a tolerance: -0.0 equals 0.0, and NaN would
    // equal nothing, itself included.
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8: return a.dblVal == b.dblVal;
    // Texts are compared by content, since the result and the expected value are separate
    // allocations with different addresses.
    case VT_BSTR: return BstrView(a.bstrVal) == BstrView(b.bstrVal);
    // Integers, booleans and error codes are compared over the full eight-byte payload. For an I2
    // result of 3 the six bytes beyond iVal must match those of the expected I2(3) as well.
    default: return a.llVal == b.llVal || std::memcmp(&a.llVal, &b.llVal, 8) == 0;
  }
}

// ---- a dispatch object with a default value ------------------------------------

class ValueObject final : public IDispatch {
 public:
  // The double becomes the object's default value, which Invoke hands out under DISPID_VALUE.
  explicit ValueObject(double value) : value_(value) {}
  // Both interfaces share one pointer, and success adds a reference the caller has to release. A
  // refusal nulls the out pointer and leaves the count alone.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { *info = nullptr; return E_NOTIMPL; }
  // Names are not resolved, so a caller can reach the value only through the fixed id
  // DISPID_VALUE.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The flags and arguments are ignored; any id other than DISPID_VALUE is reported as not found.
  // A null result pointer is accepted, for callers that want no value back.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (result) *result = R8(value_);
    return S_OK;
  }
  // Starts at 1 for the test's own hold on the object. A count back at 1 means that every
  // reference handed out has been released.
  ULONG refs = 1;

 private:
  double value_;
};

// ---- BSTR ---------------------------------------------------------------------

TEST(Bstr, LengthsCountEmbeddedNuls) {
  // Texts with embedded NULs are built with an explicit length, because a std::wstring made from
  // the bare literal would stop at the first NUL: L"a\0b" would become one character, not three.
  struct Case {
    std::wstring text;
    UINT chars;
  };
  const Case cases[] = {
      {L"", 0}, {L"abc", 3}, {std::wstring(L"a\0b", 3), 3}, {std::wstring(L"\0\0", 2), 2}, {std::wstring(1000, L'x'), 1000},
  };
  for (const auto& c : cases) {
    // The length comes from the argument and not from a terminator, so "a\0b" keeps all 3
    // characters and the empty text still gets a real block instead of a null pointer.
    UniqueBstr b(SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size())));
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(SysStringLen(b.get()), c.chars);
    EXPECT_EQ(SysStringByteLen(b.get()), c.chars * sizeof(OLECHAR));
    EXPECT_EQ(b.view(), c.text);
    EXPECT_EQ(b.get()[c.chars], L'\0');  // always terminated
  }
  // SysAllocString stops at the first NUL; null texts are empty.
  UniqueBstr cut(SysAllocString(L"ab\0cd"));
  EXPECT_EQ(SysStringLen(cut.get()), 2u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A length no block can hold is refused, not wrapped around.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  UniqueBstr bytes(SysAllocStringByteLen("abcde", 5));
  EXPECT_EQ(SysStringByteLen(bytes.get()), 5u);
  // The character count is the byte count divided by sizeof(OLECHAR), rounded down. Five bytes
  // give 1 with a four-byte OLECHAR; a two-byte one would give 2.
  EXPECT_EQ(SysStringLen(bytes.get()), 1u);
}

TEST(Bstr, ReallocationKeepsTheOldTextOnFailureAndMayReadItself) {
  BSTR text = SysAllocString(L"hello");
  // The source lies at offset 1 of the block being replaced, so its three characters have to be
  // copied before that block is freed or overwritten: "hello" gives "ell".
  ASSERT_TRUE(SysReAllocStringLen(&text, text + 1, 3));  // from inside itself
  EXPECT_EQ(BstrView(text), L"ell");
  ASSERT_TRUE(SysReAllocString(&text, L"x"));
  EXPECT_EQ(BstrView(text), L"x");
  // A refused size returns FALSE and leaves the pointer on the old block, so the SysFreeString
  // below still has exactly one block to free.
  EXPECT_FALSE(SysReAllocStringLen(&text, nullptr, 0xFFFFFFFFu));
  EXPECT_EQ(BstrView(text), L"x");
  SysFreeString(text);
  EXPECT_EQ(velt::platform::BstrToUtf8(velt::platform::MakeUniqueBstr(L"\u00e9t\u00e9").get()), "\xC3\xA9t\xC3\xA9");
}

// ---- VariantChangeType ------------------------------------------------------------

struct ChangeCase {
  // Shown in failure messages, since all cases of a table run through the same lines.
  const char* name;
  // Owned by the table until RunChangeCases clears it, as is the expected value.
  VARIANT from;
  VARTYPE to;
  HRESULT hr;
  // Failing cases give {} here, which is a zeroed VT_EMPTY value and can be cleared like the
  // others.
  VARIANT expected;  // checked when hr succeeds
};

// Takes the table by mutable reference because it clears both values of each case. A table can
// thus be run only once; a second run would convert empty values.
void RunChangeCases(std::vector<ChangeCase>& cases, LCID lcid) {
  for (auto& c : cases) {
    VARIANT out;
    VariantInit(&out);
    // The destination starts as VT_EMPTY, and that is what makes the check after a failure
    // meaningful: another tag there means the call wrote to it.
    const HRESULT hr = VariantChangeTypeEx(&out, &c.from, lcid, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.name;
    // Values are compared only when success was both expected and reached. A mismatch of the two
    // codes has already been reported by the line above.
    if (SUCCEEDED(hr) && SUCCEEDED(c.hr)) {
      EXPECT_TRUE(SameValue(out, c.expected)) << c.name << ": " << Describe(out);
    }
    if (FAILED(hr)) {
      EXPECT_EQ(out.vt, VT_EMPTY) << c.name << ": destination changed on failure";
    }
    // Runs after success and failure alike, because none of the checks above leaves the loop.
    // Texts from one case cannot pile up over the table.
    VariantClear(&out);
    VariantClear(&c.from);
    VariantClear(&c.expected);
  }
}

TEST(VariantChangeType, BetweenNumbersBooleansAndTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rounding goes to the nearest integer and ties go to the even one: 2.5 gives 2, 3.5 gives 4,
  // 2.6 gives 3. The range is checked after that, so a true, being -1, fits an i4 but overflows a
  // ui1. Texts follow the same path, which is why "2.5" becomes 2. A text too small for a double,
  // 1e-400, becomes 0, while 1e400 is an overflow. In the other direction a double is written with
  // up to fifteen significant digits, as 1/3 shows.
  std::vector<ChangeCase> cases = {
      // numbers among themselves: half to even, range checked
      {"i4 to r8", I4(42), VT_R8, S_OK, R8(42)},
      {"2.5 to i4", R8(2.5), VT_I4, S_OK, I4(2)},
      {"3.5 to i4", R8(3.5), VT_I4, S_OK, I4(4)},
      {"-2.5 to i4", R8(-2.5), VT_I4, S_OK, I4(-2)},
      {"2.6 to i2", R8(2.6), VT_I2, S_OK, I2(3)},
      {"1e10 to i4", R8(1e10), VT_I4, DISP_E_OVERFLOW, {}},
      {"NaN to i4", R8(nan), VT_I4, DISP_E_OVERFLOW, {}},
      {"40000 to i2", I4(40000), VT_I2, DISP_E_OVERFLOW, {}},
      {"-32768 to i2", I4(-32768), VT_I2, S_OK, I2(-32768)},
      {"-1 to ui1", I4(-1), VT_UI1, DISP_E_OVERFLOW, {}},
      {"255 to ui1", I2(255), VT_UI1, S_OK, UI1(255)},
      {"1e39 to r4", R8(1e39), VT_R4, DISP_E_OVERFLOW, {}},
      {"0.5 to r4", R8(0.5), VT_R4, S_OK, R4(0.5f)},
      {"i8 min to i4", I8(std::numeric_limits<LONGLONG>::min()), VT_I4, DISP_E_OVERFLOW, {}},
      // booleans are -1 and 0
      {"true to i4", Bool(true), VT_I4, S_OK, I4(-1)},
      {"true to r8", Bool(true), VT_R8, S_OK, R8(-1)},
      {"true to ui1", Bool(true), VT_UI1, DISP_E_OVERFLOW, {}},
      {"0 to bool", I4(0), VT_BOOL, S_OK, Bool(false)},
      {"5 to bool", I2(5), VT_BOOL, S_OK, Bool(true)},
      {"0.5 to bool", R8(0.5), VT_BOOL, S_OK, Bool(true)},
      // texts to numbers: one number, nothing else
      {"' 12 ' to i4", Str(L" 12 "), VT_I4, S_OK, I4(12)},
      {"'+7' to i2", Str(L"+7"), VT_I2, S_OK, I2(7)},
      {"'2.5' to i4", Str(L"2.5"), VT_I4, S_OK, I4(2)},
      {"'1e3' to r8", Str(L"1e3"), VT_R8, S_OK, R8(1000)},
      {"'-1.25E-2' to r8", Str(L"-1.25E-2"), VT_R8, S_OK, R8(-0.0125)},
      {"'.5' to r8", Str(L".5"), VT_R8, S_OK, R8(0.5)},
      {"'1e-400' to r8", Str(L"1e-400"), VT_R8, S_OK, R8(0)},
      {"'1e400' to r8", Str(L"1e400"), VT_R8, DISP_E_OVERFLOW, {}},
      {"'99999999999' to i4", Str(L"99999999999"), VT_I4, DISP_E_OVERFLOW, {}},
      {"'18446744073709551615' to ui8", Str(L"18446744073709551615"), VT_UI8, S_OK, UI8(18446744073709551615ull)},
      {"'9223372036854775808' to i8", Str(L"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, {}},
      {"'-9223372036854775808' to i8", Str(L"-9223372036854775808"), VT_I8, S_OK, I8(std::numeric_limits<LONGLONG>::min())},
      {"'12abc' to i4", Str(L"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"'3:5' to i4", Str(L"3:5"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"'' to i4", Str(L""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"'-' to r8", Str(L"-"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"'1e' to r8", Str(L"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"'inf' to r8", Str(L"inf"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"'1,5' to r8", Str(L"1,5"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"'1\\0' to i4", Str(std::wstring(L"1\0", 2)), VT_I4, DISP_E_TYPEMISMATCH, {}},
      // texts to booleans
      {"'True' to bool", Str(L"True"), VT_BOOL, S_OK, Bool(true)},
      {"'FALSE' to bool", Str(L" FALSE "), VT_BOOL, S_OK, Bool(false)},
      {"'0' to bool", Str(L"0"), VT_BOOL, S_OK, Bool(false)},
      {"'-2' to bool", Str(L"-2"), VT_BOOL, S_OK, Bool(true)},
      {"'yes' to bool", Str(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      // everything to text
      {"-7 to bstr", I4(-7), VT_BSTR, S_OK, Str(L"-7")},
      {"i8 min to bstr", I8(std::numeric_limits<LONGLONG>::min()), VT_BSTR, S_OK, Str(L"-9223372036854775808")},
      {"0.1 to bstr", R8(0.1), VT_BSTR, S_OK, Str(L"0.1")},
      {"1/3 to bstr", R8(1.0 / 3), VT_BSTR, S_OK, Str(L"0.333333333333333")},
      {"1e20 to bstr", R8(1e20), VT_BSTR, S_OK, Str(L"1E+20")},
      {"1.5e-5 to bstr", R8(1.5e-5), VT_BSTR, S_OK, Str(L"1.5E-05")},
      {"-0 to bstr", R8(-0.0), VT_BSTR, S_OK, Str(L"0")},
      {"r4 0.1 to bstr", R4(0.1f), VT_BSTR, S_OK, Str(L"0.1")},
      {"false to bstr", Bool(false), VT_BSTR, S_OK, Str(L"False")},
      {"true to bstr", Bool(true), VT_BSTR, S_OK, Str(L"True")},
      // empty, null, error and kinds that are no value
      {"empty to bstr", Make(VT_EMPTY), VT_BSTR, S_OK, Str(L"")},
      {"empty to i4", Make(VT_EMPTY), VT_I4, S_OK, I4(0)},
      {"null to i4", Make(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"null to bstr", Make(VT_NULL), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"null to null", Make(VT_NULL), VT_NULL, S_OK, Make(VT_NULL)},
      {"i4 to empty", I4(3), VT_EMPTY, S_OK, Make(VT_EMPTY)},
      {"error to i4", Err(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"error to error", Err(E_FAIL), VT_ERROR, S_OK, Err(E_FAIL)},
      {"text to dispatch", Str(L"x"), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
      {"i4 to variant", I4(1), VT_VARIANT, DISP_E_BADVARTYPE, {}},
      {"i4 to byref i4", I4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, {}},
      {"i4 to array", I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"i4 to date", I4(1), VT_DATE, DISP_E_BADVARTYPE, {}},
  };
  // The invariant locale fixes the point as decimal separator, so "1,5" is a type mismatch here,
  // although the user locale can be set to read such a text.
  RunChangeCases(cases, LOCALE_INVARIANT);
}

TEST(VariantChangeType, UserLocaleUsesItsDecimalSeparator) {
  velt::platform::SetUserDecimalSeparator(',');
  char separator[4] = {};
  // The returned count includes the terminator: a comma and a NUL make 2.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator), 2);
  EXPECT_STREQ(separator, ",");
  EXPECT_EQ(GetLocaleInfoA(LOCALE_INVARIANT, LOCALE_SDECIMAL, separator, sizeof separator), 2);
  EXPECT_STREQ(separator, ".");
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 1), 0);  // no room for the NUL

  // The separator works in both directions and replaces the point instead of joining it: with a
  // comma set, "2.25" is refused. 1E+20 has no fraction and reads the same in either locale.
  std::vector<ChangeCase> user = {
      {"1.5 to bstr", R8(1.5), VT_BSTR, S_OK, Str(L"1,5")},
      {"'2,25' to r8", Str(L"2,25"), VT_R8, S_OK, R8(2.25)},
      {"'2.25' to r8", Str(L"2.25"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"1e20 to bstr", R8(1e20), VT_BSTR, S_OK, Str(L"1E+20")},
  };
  RunChangeCases(user, LOCALE_USER_DEFAULT);
  // The plain form stays in the C locale whatever the user's settings.
  std::vector<ChangeCase> plain = {{"1.5 to bstr", R8(1.5), VT_BSTR, S_OK, Str(L"1.5")}};
  RunChangeCases(plain, LOCALE_INVARIANT);
  VARIANT out = Make(VT_EMPTY);
  VARIANT in = R8(0.25);
  // The comma is still the user's separator at this point, yet the form without a locale argument
  // writes 0.25 with a point.
  ASSERT_EQ(VariantChangeType(&out, &in, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out.bstrVal), L"0.25");
  VariantClear(&out);
  // Puts the default back, so the comma does not reach tests that run later in the same process.
  velt::platform::ResetUserLocaleForTests();
}

TEST(VariantChangeType, ReadsThroughReferencesAndConvertsInPlace) {
  LONG number = 17;
  // A by-reference value holds only the address of number. It owns nothing, needs no clearing, and
  // number must outlive it.
  VARIANT byRef = Make(VT_BYREF | VT_I4);
  byRef.plVal = &number;
  ScopedVariant out;
  ASSERT_EQ(VariantChangeType(out.get(), &byRef, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out->bstrVal), L"17");

  VARIANT inner = Str(L"41");
  // Two steps are followed here: the reference leads to inner, and inner's text "41" is then
  // parsed into the number.
  VARIANT variantRef = Make(VT_BYREF | VT_VARIANT);
  variantRef.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(out.get(), &variantRef, 0, VT_I4), S_OK);  // the old text is freed
  EXPECT_EQ(out->lVal, 41);

  // In place: the text is replaced by the number; a failure leaves it.
  ASSERT_EQ(VariantChangeType(&inner, &inner, 0, VT_R8), S_OK);
  EXPECT_EQ(inner.vt, VT_R8);
  VARIANT text = Str(L"not a number");
  // The failing in-place call must not clear the text first, or the value would be lost together
  // with the conversion.
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(BstrView(text.bstrVal), L"not a number");
  VariantClear(&text);

  VARIANT broken = Make(VT_BYREF | VT_I4);  // a null reference is refused, not read
  EXPECT_EQ(VariantChangeType(out.get(), &broken, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, ObjectsGiveTheirDefaultValue) {
  ValueObject object(2.5);
  VARIANT source = Make(VT_DISPATCH);
  // The pointer is borrowed without AddRef. For that reason source is never cleared: clearing
  // would release a reference that was not counted.
  source.pdispVal = &object;
  ScopedVariant out;
  // The object is asked for its default value, 2.5, and that double is then converted as any
  // other: to the text "2.5" here, and to 2 below, since a tie goes to the even number.
  ASSERT_EQ(VariantChangeType(out.get(), &source, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(out->bstrVal), L"2.5");
  ASSERT_EQ(VariantChangeType(out.get(), &source, 0, VT_I4), S_OK);
  EXPECT_EQ(out->lVal, 2);
  // With this flag the object may not be asked for its value, and an object as such has no
  // conversion to a number.
  EXPECT_EQ(VariantChangeType(out.get(), &source, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  // Three conversions have passed and the count is unchanged, so none of them kept a reference.
  EXPECT_EQ(object.refs, 1u);

  // Between object kinds the object itself is passed on, not its value. The result holds a counted
  // reference, which clearing gives back.
  ASSERT_EQ(VariantChangeType(out.get(), &source, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out->punkVal, static_cast<IUnknown*>(&object));
  EXPECT_EQ(object.refs, 2u);
  VariantClear(out.get());
  EXPECT_EQ(object.refs, 1u);

  // A null object pointer has no default value to ask for, and it is a mismatch instead of a zero.
  VARIANT nothing = Make(VT_DISPATCH);
  EXPECT_EQ(VariantChangeType(out.get(), &nothing, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

// ---- VariantCopy, VariantClear ------------------------------------------------------

TEST(Variant, CopyIsDeepAndClearReleases) {
  ValueObject object(1);
  VARIANT source = Make(VT_DISPATCH);
  source.pdispVal = &object;
  {
    // The inner scope ends the copy's life, and the count falling from 2 to 1 shows that
    // ScopedVariant clears what it holds.
    ScopedVariant copy;
    ASSERT_EQ(VariantCopy(copy.get(), &source), S_OK);
    EXPECT_EQ(object.refs, 2u);
  }
  EXPECT_EQ(object.refs, 1u);

  VARIANT text = Str(std::wstring(L"a\0b", 3));
  ScopedVariant copy;
  ASSERT_EQ(VariantCopy(copy.get(), &text), S_OK);
  // Different addresses prove a second allocation. Shared text would be freed twice, once by the
  // clear below and once by copy's destructor.
  EXPECT_NE(copy->bstrVal, text.bstrVal);
  EXPECT_EQ(BstrView(copy->bstrVal), std::wstring(L"a\0b", 3));

  // A reference is copied as a reference, or read through by VariantCopyInd.
  VARIANT byRef = Make(VT_BYREF | VT_BSTR);
  byRef.pbstrVal = &text.bstrVal;
  ASSERT_EQ(VariantCopy(copy.get(), &byRef), S_OK);
  EXPECT_EQ(copy->pbstrVal, &text.bstrVal);
  // Reading through the reference gives copy a text of its own, where the line before gave it only
  // the address of text.bstrVal.
  ASSERT_EQ(VariantCopyInd(copy.get(), &byRef), S_OK);
  EXPECT_EQ(copy->vt, VT_BSTR);
  EXPECT_NE(copy->bstrVal, text.bstrVal);
  VariantClear(&text);

  // A tag that names no kind is refused by both calls, since nothing tells what its payload would
  // own.
  VARIANT bad = Make(0x0FFF);
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(copy.get(), &bad), DISP_E_BADVARTYPE);
  VARIANT plainVariant = Make(VT_VARIANT);  // only by reference or in arrays
  EXPECT_EQ(VariantClear(&plainVariant), DISP_E_BADVARTYPE);

  EXCEPINFO info{};
  info.bstrDescription = SysAllocString(L"failed");
  info.scode = E_FAIL;
  // Clearing also nulls the pointer and zeroes the code, so a second clear would find no
  // description to free.
  velt::platform::ClearExcepInfo(&info);
  EXPECT_EQ(info.bstrDescription, nullptr);
  EXPECT_EQ(info.scode, 0);
}

// ---- SAFEARRAY ------------------------------------------------------------------

TEST(SafeArray, BoundsDimensionsAndWrongIndices) {
  // Each bound is {element count, lower bound}, and the upper bound is lower + count - 1: {2, -1}
  // ends at -1 + 2 - 1 = 0.
  const SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, -1}};  // (1 To 3, -1 To 0)
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
  struct BoundCase {
    UINT dim;
    HRESULT hr;
    LONG lower, upper;
  };
  // Dimensions are numbered from 1, so both 0 and 3 are out of range for this array of two.
  for (const BoundCase& c : {BoundCase{1, S_OK, 1, 3}, BoundCase{2, S_OK, -1, 0}, BoundCase{0, DISP_E_BADINDEX, 0, 0},
                             BoundCase{3, DISP_E_BADINDEX, 0, 0}}) {
    // 99 is no bound of this array, so a call that reports success without writing its result is
    // noticed.
    LONG lower = 99, upper = 99;
    EXPECT_EQ(SafeArrayGetLBound(psa, c.dim, &lower), c.hr) << c.dim;
    EXPECT_EQ(SafeArrayGetUBound(psa, c.dim, &upper), c.hr) << c.dim;
    if (c.hr == S_OK) {
      EXPECT_EQ(lower, c.lower);
      EXPECT_EQ(upper, c.upper);
    }
  }

  for (LONG i = 1; i <= 3; ++i) {
    for (LONG j = -1; j <= 0; ++j) {
      const LONG index[2] = {i, j};
      // Every cell gets a number of its own, from 9 at (1, -1) to 30 at (3, 0), so a mixed-up
      // offset shows in the value read.
      LONG value = i * 10 + j;
      ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
    }
  }
  // The first four miss one bound by a single step, on either side of each dimension. The last one
  // catches offset arithmetic that wraps: the smallest LONG minus the lower bound 1 does not fit a
  // LONG.
  const LONG wrong[][2] = {{0, 0}, {4, 0}, {1, -2}, {1, 1}, {std::numeric_limits<LONG>::min(), 0}};
  for (const auto& index : wrong) {
    LONG value = 7;
    EXPECT_EQ(SafeArrayPutElement(psa, index, &value), DISP_E_BADINDEX) << index[0] << "," << index[1];
    EXPECT_EQ(SafeArrayGetElement(psa, index, &value), DISP_E_BADINDEX);
    // A refused read leaves the caller's variable as it was.
    EXPECT_EQ(value, 7);
  }

  // The first index varies fastest.
  LONG* data = nullptr;
  // Access also locks the array; the pointer is meant for use only until the matching
  // SafeArrayUnaccessData.
  ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_EQ(data[0], 9);   // (1, -1)
  EXPECT_EQ(data[1], 19);  // (2, -1)
  // The flat position is (i - 1) + 3 * (j + 1), so (1, 0) lies at 0 + 3 = 3.
  EXPECT_EQ(data[3], 10);  // (1, 0)
  // A locked array is not destroyed, so the pointer in data stays valid and the array still
  // answers after the unlock.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // Unlocks must pair with locks; one too many is an error and does not take the count below zero.
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  const LONG last[2] = {3, 0};
  LONG value = 0;
  ASSERT_EQ(SafeArrayGetElement(psa, last, &value), S_OK);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, RefusesShapesThatOverflow) {
  // The product of these three counts is close to 2^96, far beyond 64 bits. A size computed
  // without checks would wrap to a smaller number and allocate too little.
  const SAFEARRAYBOUND huge[3] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, std::numeric_limits<LONG>::max(), 2), nullptr);  // upper bound past LONG
  EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT | VT_BYREF, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, huge), nullptr);
  // No elements is a valid shape, unlike no dimensions. The upper bound becomes 0 + 0 - 1 = -1, so
  // a loop from lower to upper runs zero times and index 0 is already out of range.
  SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  EXPECT_EQ(upper, -1);
  const LONG first = 0;
  BSTR text = nullptr;
  EXPECT_EQ(SafeArrayGetElement(empty, &first, &text), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(SafeArray, OwnsItsElementsAndCopiesThemDeeply) {
  // The count tells the whole story of ownership here: 1 at first, 2 once stored in the array, 3
  // after the array is copied, 2 when the copy goes, and 1 when the array itself is destroyed.
  ValueObject object(1);
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 3);
  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_TRUE(texts && variants);
  const std::wstring withNul(L"x\0y", 3);
  UniqueBstr source = velt::platform::MakeUniqueBstr(withNul);
  // A BSTR element is passed as the BSTR itself, not as a pointer to it. The array stores its own
  // copy, so one source can fill three slots.
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(SafeArrayPutElement(texts, &i, source.get()), S_OK);
  VARIANT element = Make(VT_DISPATCH);
  element.pdispVal = &object;
  const LONG zero = 0;
  ASSERT_EQ(SafeArrayPutElement(variants, &zero, &element), S_OK);
  EXPECT_EQ(object.refs, 2u);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
  EXPECT_EQ(object.refs, 3u);
  // The holder takes over the copied array, so clearing it is the only release; destroying copy
  // separately would free it twice.
  VARIANT holder = Make(VT_ARRAY | VT_VARIANT);
  holder.parray = copy;
  EXPECT_EQ(VariantClear(&holder), S_OK);  // destroys the copy
  EXPECT_EQ(object.refs, 2u);

  const LONG one = 1;
  BSTR got = nullptr;
  // The caller receives a fresh text and has to free it; the array keeps its own.
  ASSERT_EQ(SafeArrayGetElement(texts, &one, &got), S_OK);
  EXPECT_EQ(BstrView(got), withNul);
  EXPECT_NE(got, source.get());
  SysFreeString(got);

  // Redimensioning keeps what still fits and starts new slots empty.
  const SAFEARRAYBOUND shorter = {1, 0};
  // Shrinking to one element drops slots 1 and 2. Growing to four then keeps slot 0, while slot 3
  // starts as a null text.
  ASSERT_EQ(SafeArrayRedim(texts, &shorter), S_OK);
  const SAFEARRAYBOUND longer = {4, 0};
  ASSERT_EQ(SafeArrayRedim(texts, &longer), S_OK);
  ASSERT_EQ(SafeArrayGetElement(texts, &zero, &got), S_OK);
  EXPECT_EQ(BstrView(got), withNul);
  SysFreeString(got);
  const LONG three = 3;
  ASSERT_EQ(SafeArrayGetElement(texts, &three, &got), S_OK);
  EXPECT_EQ(got, nullptr);

  // Without its data the array answers no element until it is given room again.
  ASSERT_EQ(SafeArrayDestroyData(texts), S_OK);
  EXPECT_EQ(SafeArrayGetElement(texts, &zero, &got), E_UNEXPECTED);
  // The descriptor outlives its data, and redimensioning gives it a new block. Slot 0 is null
  // afterwards: the old text is not brought back.
  ASSERT_EQ(SafeArrayRedim(texts, &shorter), S_OK);
  ASSERT_EQ(SafeArrayGetElement(texts, &zero, &got), S_OK);
  EXPECT_EQ(got, nullptr);

  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(variants, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(object.refs, 1u);
}

TEST(SafeArray, VariantOfArrayConvertsOnlyToItsOwnType) {
  VARIANT array = Make(VT_ARRAY | VT_I4);
  array.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  ScopedVariant out;
  EXPECT_EQ(VariantChangeType(out.get(), &array, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // Asking for the same array type gives a copy with its own descriptor, so array and out are each
  // released separately.
  ASSERT_EQ(VariantChangeType(out.get(), &array, 0, VT_ARRAY | VT_I4), S_OK);
  EXPECT_NE(out->parray, array.parray);
  VariantClear(&array);
}

}  // namespace
