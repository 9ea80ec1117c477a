// Conversions between model values and VARIANTs, value texts, and the
// set-value collection the conversions hand out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "automation/dispatchsupport.h"
#include "automation/setvaluewrapper.h"
#include "automation/valueconversion.h"
#include "platform/text.h"

using velt::platform::ScopedVariant;

namespace {

VARIANT I2(short n) { VARIANT v; VariantInit(&v); v.vt = VT_I2; v.iVal = n; return v; }
VARIANT I4(int n) { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = n; return v; }
VARIANT R8(double x) { VARIANT v; VariantInit(&v); v.vt = VT_R8; v.dblVal = x; return v; }
// VARIANT_TRUE is -1 and not 1, which is why a true value reads as -1 when converted to an integer
// or a real.
VARIANT Bool(bool b) { VARIANT v; VariantInit(&v); v.vt = VT_BOOL; v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
// A null text gives a string VARIANT whose pointer is null, a case the conversions must accept.
// Any other text is allocated, and the caller has to clear it.
VARIANT Str(const wchar_t* text) { VARIANT v; VariantInit(&v); v.vt = VT_BSTR; v.bstrVal = text ? SysAllocString(text) : nullptr; return v; }
VARIANT Empty() { VARIANT v; VariantInit(&v); return v; }

// Clears the VARIANTs of a table when the test ends.
struct Clearer {
  // Holds addresses, so it must be declared after the table it clears and is then destroyed before
  // it.
  std::vector<VARIANT*> held;
  ~Clearer() { for (VARIANT* v : held) VariantClear(v); }
};

std::string Text(BSTR b) { return velt::platform::BstrToUtf8(b); }

TEST(VariantCoercion, LogicalIntegerRealSpec) {
  // The integer and real columns have no result code because each row here converts with S_OK,
  // even a text without a number, which gives 0. The value -5 means that the output was left
  // untouched.
  struct Case { VARIANT in; HRESULT logicalHr; int logical; int integer; double real; HRESULT specHr; int spec; };
  // Numbers in texts are read up to the first other character, so "12abc" gives 12. Reals are cut
  // toward zero, so -0.5 gives 0 and counts as false. Out-of-range values differ by kind: the text
  // 99999999999 stops at the largest int, while the real 1e300 gives INT32_MIN.
  Case cases[] = {
      {Str(L"TRUE"), S_OK, 1, 0, 0.0, E_FAIL, -5},
      {Str(L"False"), S_OK, 0, 0, 0.0, E_FAIL, -5},
      {Str(L"7"), S_OK, 1, 7, 7.0, E_FAIL, -5},
      {Str(L"yes"), E_FAIL, -5, 0, 0.0, E_FAIL, -5},
      {Str(L"12abc"), S_OK, 1, 12, 12.0, E_FAIL, -5},
      {Str(L"initial"), E_FAIL, -5, 0, 0.0, S_OK, 2},
      {Str(L"Objective"), E_FAIL, -5, 0, 0.0, E_FAIL, -5},
      {Str(L"99999999999"), S_OK, 1, 2147483647, 99999999999.0, E_FAIL, -5},
      {Str(nullptr), E_FAIL, -5, 0, 0.0, E_FAIL, -5},
      {R8(2.9), S_OK, 1, 2, 2.9, E_FAIL, -5},
      {R8(-2.9), S_OK, 1, -2, -2.9, E_FAIL, -5},
      {R8(-0.5), S_OK, 0, 0, -0.5, E_FAIL, -5},
      {R8(1e300), S_OK, 1, INT32_MIN, 1e300, E_FAIL, -5},
      {I4(3), S_OK, 1, 3, 3.0, S_OK, 3},
      {I2(-4), S_OK, 1, -4, -4.0, S_OK, -4},
      {Bool(true), S_OK, 1, -1, -1.0, E_FAIL, -5},
  };
  Clearer clear;
  for (Case& c : cases) clear.held.push_back(&c.in);
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << c.in.vt << " case " << (&c - cases));
    // Set again for each row, so that a conversion which fails cannot pass with a value left from
    // the row before.
    int logical = -5, integer = -5, spec = -5;
    double real = -5;
    EXPECT_EQ(VariantToLogical(&c.in, &logical), c.logicalHr);
    EXPECT_EQ(logical, c.logical);
    EXPECT_EQ(VariantToInteger(&c.in, &integer), S_OK);
    EXPECT_EQ(integer, c.integer);
    EXPECT_EQ(VariantToReal(&c.in, &real), S_OK);
    EXPECT_DOUBLE_EQ(real, c.real);
    // Integers go through unchecked, even -4. Reals and booleans are refused, and so are texts
    // that are no accepted name, "7" and "Objective" among them.
    EXPECT_EQ(VariantToSpec(&c.in, &spec), c.specHr);
    EXPECT_EQ(spec, c.spec);
  }
}

TEST(VariantCoercion, UnacceptedKindsLeaveTheOutputAlone) {
  VARIANT empty = Empty();
  int n = 42;
  double x = 4.5;
  std::string s = "kept";
  int kind = 9;
  EXPECT_EQ(VariantToInteger(&empty, &n), E_FAIL);
  EXPECT_EQ(VariantToReal(&empty, &x), E_FAIL);
  EXPECT_EQ(VariantToString(&empty, s), E_FAIL);
  // Unlike the other outputs, the kind is set to 0 on failure, so a caller cannot count on its
  // earlier value.
  EXPECT_EQ(VariantKind(&empty, &kind), E_FAIL);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(x, 4.5);
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(kind, 0);
}

TEST(VariantCoercion, ByReferenceIsReadThroughItsPointer) {
  VARIANT inner = R8(6.5);
  VARIANT ref;
  VariantInit(&ref);
  // This form points to a whole VARIANT, and the conversion works on the inner one: 6.5 is cut to
  // 6, and the kind reported is that of the real.
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  int n = 0;
  int kind = 0;
  EXPECT_EQ(VariantToInteger(&ref, &n), S_OK);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(VariantKind(&ref, &kind), S_OK);
  EXPECT_EQ(kind, 2);
  LONG value = 11;
  VARIANT byref;
  VariantInit(&byref);
  // Here the pointer leads straight to a number, with no VARIANT in between.
  byref.vt = VT_BYREF | VT_I4;
  byref.plVal = &value;
  EXPECT_EQ(VariantToInteger(&byref, &n), S_OK);
  EXPECT_EQ(n, 11);
  byref.plVal = nullptr;  // a null reference is refused, not read
  EXPECT_EQ(VariantToInteger(&byref, &n), E_FAIL);
}

TEST(VariantCoercion, Strings) {
  struct Case { VARIANT in; const char* text; };
  // Reals are written with six decimals, and the accented letter becomes two bytes because the
  // result is UTF-8.
  Case cases[] = {{I4(-12), "-12"}, {I2(7), "7"}, {R8(2.5), "2.500000"}, {Bool(true), "True"},
                  {Bool(false), "False"}, {Str(L"caf\u00e9"), "caf\xc3\xa9"}};
  Clearer clear;
  for (Case& c : cases) clear.held.push_back(&c.in);
  for (Case& c : cases) {
    std::string out;
    EXPECT_EQ(VariantToString(&c.in, out), S_OK);
    EXPECT_EQ(out, c.text);
  }
  // A real too long for a 100-byte field is kept whole.
  VARIANT big = R8(1e120);
  std::string out;
  // Written out without an exponent, 1e120 has 121 digits before the point and seven characters
  // after them.
  EXPECT_EQ(VariantToString(&big, out), S_OK);
  EXPECT_GT(out.size(), 100u);
  EXPECT_EQ(std::stod(out), 1e120);
  // A null text leaves the output as it was.
  VARIANT none = Str(nullptr);
  out = "kept";
  // A null text counts as a success, so the result code does not tell a caller whether the output
  // was written.
  EXPECT_EQ(VariantToString(&none, out), S_OK);
  EXPECT_EQ(out, "kept");
}

TEST(SpecNames, BothDirections) {
  const int codes[] = {1, 2, 4, 8};
  const wchar_t* names[] = {L"Free", L"Initial", L"Fixed", L"RateInitial"};
  for (int i = 0; i < 4; ++i) {
    // The name is a newly allocated string that the caller must free.
    BSTR name = SpecToName(codes[i]);
    EXPECT_EQ(std::wstring(name), names[i]);
    SysFreeString(name);
    EXPECT_EQ(SpecFromName(names[i]), codes[i]);
  }
  // Code 16 has no name in this direction, although ValueToScriptText writes it as "Objective".
  EXPECT_EQ(SpecToName(16), nullptr);
  // Names are matched without regard to case. An unknown name and a null pointer both give -1,
  // which is none of the four codes.
  EXPECT_EQ(SpecFromName(L"fIXED"), 4);
  EXPECT_EQ(SpecFromName(L"Vary"), -1);
  EXPECT_EQ(SpecFromName(nullptr), -1);
}

TEST(ValueToVariant, ByTypeCode) {
  ScopedVariant out;
  // A stored integer of -1 reads as false, while the stored real -1.5 below reads as true. So the
  // same target type gives different answers depending on how the value is held.
  const KR_Value logicalMinusOne(-1, KR_Value::kDefaultWord);
  EXPECT_EQ(ValueToVariant(nullptr, &logicalMinusOne, out.get(), TQValue::kLogical), S_OK);
  EXPECT_EQ(out->vt, VT_BOOL);
  EXPECT_EQ(out->boolVal, VARIANT_FALSE);

  const KR_Value realHalfNegative(-1.5, KR_Value::kDefaultWord);
  EXPECT_EQ(ValueToVariant(nullptr, &realHalfNegative, out.get(), TQValue::kLogical), S_OK);
  EXPECT_EQ(out->boolVal, VARIANT_TRUE);  // a stored real truncates to -1, which is not 0
  EXPECT_EQ(ValueToVariant(nullptr, &realHalfNegative, out.get(), TQValue::kInteger), S_OK);
  EXPECT_EQ(out->vt, VT_I4);
  EXPECT_EQ(out->lVal, -1);

  // A code without a name still succeeds and gives a string VARIANT with a null pointer, so a
  // reader has to allow for null.
  const KR_Value spec16(16, KR_Value::kDefaultWord);
  EXPECT_EQ(ValueToVariant(nullptr, &spec16, out.get(), TQValue::kSpec), S_OK);
  EXPECT_EQ(out->vt, VT_BSTR);
  EXPECT_EQ(out->bstrVal, nullptr);

  const KR_Value text("abc", KR_Value::kDefaultWord);
  EXPECT_EQ(ValueToVariant(nullptr, &text, out.get(), TQValue::kString), S_OK);
  EXPECT_EQ(Text(out->bstrVal), "abc");
  // For an unknown type code the output is emptied, so the "abc" from the call before cannot be
  // mistaken for a result.
  EXPECT_EQ(ValueToVariant(nullptr, &text, out.get(), 9), E_FAIL);
  EXPECT_EQ(out->vt, VT_EMPTY);
}

TEST(VariantToValue, ConvertsOrLeavesTheRecord) {
  // One record goes through all the conversions, so each check also shows what the step before
  // left in it.
  KR_Value record(5, KR_Value::kDefaultWord);
  VARIANT real = R8(2.75);
  // The target code decides the record's new type: it held the integer 5 and now holds a real.
  EXPECT_EQ(VariantToValue(&real, &record, TQValue::kReal), S_OK);
  EXPECT_EQ(record.ValueType(), TQValue::kReal);
  EXPECT_EQ(record.Real(), 2.75);
  VARIANT yes = Str(L"yes");
  EXPECT_EQ(VariantToValue(&yes, &record, TQValue::kLogical), E_FAIL);
  EXPECT_EQ(record.ValueType(), TQValue::kReal);  // unchanged
  EXPECT_EQ(record.Real(), 2.75);
  VARIANT fixed = Str(L"Fixed");
  EXPECT_EQ(VariantToValue(&fixed, &record, TQValue::kSpec), S_OK);
  EXPECT_EQ(record.ValueType(), TQValue::kSpec);
  EXPECT_EQ(record.Integer(), 4);
  VARIANT seven = I4(7);
  EXPECT_EQ(VariantToValue(&seven, &record, TQValue::kString), S_OK);
  EXPECT_STREQ(record.String(), "7");
  // A plain integer is no collection, so it cannot fill a set.
  EXPECT_EQ(VariantToValue(&seven, &record, TQValue::kIntegerSet), E_INVALIDARG);
  EXPECT_EQ(record.ValueType(), TQValue::kIntegerSet);  // set codes set the type first
  // An unknown code fails with E_FAIL, unlike the set codes, which give E_INVALIDARG for the same
  // input.
  EXPECT_EQ(VariantToValue(&seven, &record, 12), E_FAIL);
  // These two own allocated strings. The VARIANTs holding numbers have nothing to free.
  VariantClear(&yes);
  VariantClear(&fixed);
}

// A set read as a VARIANT becomes a collection; a collection read back
// into a record gives the same elements.
TEST(VariantToValue, SetsTravelThroughCollections) {
  KR_SetValue set(TQValue::kIntegerSet);
  set += 1;
  set += 2;
  set += 5;
  const KR_Value record(&set, false, KR_Value::kDefaultWord);
  const_cast<KR_Value&>(record).ShareData();
  ScopedVariant collection;
  ASSERT_EQ(ValueToVariant(nullptr, &record, collection.get(), TQValue::kIntegerSet), S_OK);
  ASSERT_EQ(collection->vt, VT_DISPATCH);
  ASSERT_NE(collection->pdispVal, nullptr);

  KR_Value back;
  // The record starts without a value of its own, and the conversion gives it a set. Elements 1, 2
  // and 5 come back, with the neighbours 1 and 2 written as a range.
  EXPECT_EQ(VariantToValue(collection.get(), &back, TQValue::kIntegerSet), S_OK);
  ASSERT_NE(back.TQSet(), nullptr);
  EXPECT_STREQ(SetValueToScriptText(back.TQSet()), "[1:2, 5]");

  KR_SetValue strings(TQValue::kStringSet);
  strings += "a";
  strings += "b c";
  auto* wrapper = new KR_COMSetValueWrapper(nullptr, strings);
  VARIANT dispatch;
  VariantInit(&dispatch);
  dispatch.vt = VT_DISPATCH;
  // The VARIANT borrows the wrapper's single reference. It must not be cleared, because the
  // Release at the end of the test already gives that reference up.
  dispatch.pdispVal = wrapper;
  KR_Value names;
  EXPECT_EQ(VariantToValue(&dispatch, &names, TQValue::kStringSet), S_OK);
  // String elements are quoted, so the space in "b c" cannot be read as a break between elements.
  EXPECT_STREQ(SetValueToScriptText(names.TQSet()), "[\"a\", \"b c\"]");
  // Integers read from a string collection convert; texts that are no
  // number are skipped and the answer is the last conversion's code.
  KR_Value ints;
  EXPECT_EQ(CollectionToIntegerSet(wrapper, ints.TQSet()), E_POINTER);  // no set to fill
  KR_SetValue target(TQValue::kIntegerSet);
  // Neither "a" nor "b c" is a number, so both are skipped. The target stays empty, and the code
  // is the one from "b c".
  EXPECT_EQ(CollectionToIntegerSet(wrapper, &target), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(target.SetSize(), 0u);
  wrapper->Release();
}

TEST(ValueText, FormatSignificantWithPoint) {
  // Sets the separator explicitly, so the expected texts do not depend on the locale of the
  // machine running the test.
  velt::platform::SetUserDecimalSeparator('.');
  struct Case { double value; int digits; const char* text; };
  // Rounding may carry into a new digit: 99.96 to three digits gives 100.0, and -9.99 to two gives
  // -10.0. Digit counts of 0 and 40 still give a full text. 2e6 is written without a decimal part,
  // while 999999, which reaches a million by rounding, keeps its ".0".
  const Case cases[] = {
      {0.0, 8, "0.0"},       {0.5, 8, "0.5"},         {99.96, 3, "100.0"},  {456, 2, "460.0"},
      {-456, 2, "-460.0"},   {1.25, 8, "1.25"},       {0.0125, 3, "0.0125"}, {999999, 3, "1000000.0"},
      {12.5, 0, "12.5"},     {3.0, 40, "3.0"},        {-0.3, 8, "-0.3"},     {-9.99, 2, "-10.0"},
      {2e6, 8, "2000000"},   {1e-4, 3, "0.0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(FormatSignificant(c.value, c.digits), c.text);
  }
  velt::platform::ResetUserLocaleForTests();
}

// The separator comes from the user's locale, here one with a decimal comma.
TEST(ValueText, DecimalCommaLocale) {
  const char* saved = std::getenv("LC_NUMERIC");
  // Copied at once, because setenv may invalidate the text that getenv returned. Afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string keep = saved != nullptr ? saved : "";
  setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
  // The locale read earlier is dropped here so that the new setting takes effect, and again at the
  // end so that later tests do not see the comma.
  velt::platform::ResetUserLocaleForTests();
  EXPECT_STREQ(FormatSignificant(0.0, 8), "0,0");
  EXPECT_STREQ(FormatSignificant(99.96, 3), "100,0");
  // A value this large is written with an exponent, and the comma is used there too.
  EXPECT_STREQ(FormatSignificant(2.5e7, 3), "2,5e+07");
  const KR_Value real(0.25, KR_Value::kDefaultWord);
  EXPECT_STREQ(ValueToScriptText(&real, 8, 1), "0,25");
  // A variable that was not set is removed again, since an empty value would not be the same
  // state.
  if (saved != nullptr) setenv("LC_NUMERIC", keep.c_str(), 1); else unsetenv("LC_NUMERIC");
  velt::platform::ResetUserLocaleForTests();
}

TEST(ValueText, RecordsAndSets) {
  const KR_Value integer(-3, KR_Value::kDefaultWord);
  EXPECT_STREQ(ValueToScriptText(&integer, 8, 1), "-3");
  const KR_Value logical(true, KR_Value::kDefaultWord);
  EXPECT_STREQ(ValueToScriptText(&logical, 8, 1), "True");
  const KR_Value spec(KR_SpecType(16), KR_Value::kDefaultWord);
  EXPECT_STREQ(ValueToScriptText(&spec, 8, 1), "Objective");
  const KR_Value badSpec(KR_SpecType(3), KR_Value::kDefaultWord);
  // Code 3 matches no single name, so there is no text, and callers must be ready for a null
  // pointer.
  EXPECT_EQ(ValueToScriptText(&badSpec, 8, 1), nullptr);
  // The same record gives "-3" when the last argument is 1 and null when it is 0.
  EXPECT_EQ(ValueToScriptText(&integer, 8, 0), nullptr);

  KR_SetValue ints(TQValue::kIntegerSet);
  // An empty set still has a text, which keeps it apart from the null returned for sets that
  // cannot be written.
  EXPECT_STREQ(SetValueToScriptText(&ints), "[]");
  // Neighbouring numbers join into a range, and two are enough: 7 and 8 become 7:8, while 5 stands
  // alone.
  for (int n : {1, 2, 3, 5, 7, 8}) ints += n;
  EXPECT_STREQ(SetValueToScriptText(&ints), "[1:3, 5, 7:8]");
  KR_SetValue unordered(TQValue::kUnorderedStringSet);
  unordered += "x";
  EXPECT_EQ(SetValueToScriptText(&unordered), nullptr);  // no text form
  // A set whose text would not fit the 2056-byte buffer has no text rather
  // than a cut one.
  KR_SetValue many(TQValue::kStringSet);
  // The names alone come to 2890 characters, well beyond the buffer even before quotes and commas
  // are added.
  for (int i = 0; i < 300; ++i) many += ("element" + std::to_string(i)).c_str();
  EXPECT_EQ(SetValueToScriptText(&many), nullptr);
  // With its closing zero, a text of 2055 characters fills the 2056 bytes exactly. One character
  // more gives null, the same rule as for sets.
  const std::string fits(2055, 'a');
  const std::string over(2056, 'a');
  const KR_Value fitting(fits.c_str(), KR_Value::kDefaultWord);
  const KR_Value overlong(over.c_str(), KR_Value::kDefaultWord);
  EXPECT_EQ(ValueToScriptText(&fitting, 8, 1), fits);
  EXPECT_EQ(ValueToScriptText(&overlong, 8, 1), nullptr);
}

}  // namespace
