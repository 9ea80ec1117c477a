// Value texts: the set texts that stored models and model libraries give
// (integer sets with ":N" ranges, ordered and unordered string sets), texts
// assigned to values of every kind, specification words, texts converted to
// numbers, and VariantChangeType from a text.  The first byte picks what the
// rest of the input is read as.  Where there is a way back (the text form of
// a set, a number's text) the value read must come back as itself.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "equations/convertvalue.h"
#include "foundation/krsetvalue.h"
#include "foundation/krvalue.h"
#include "foundation/tqvalue.h"
#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/knownlimits.h"
#include "platform/automation.h"
#include "platform/text.h"

namespace {

using veltfuzz::IntegerSetTextWithinBounds;

// The text form of a set: every element followed by a double quote.
std::string IntegerText(const KR_SetValue& set) {
  std::string out;
  for (uint32_t i = 0; i < set.SetSize(); ++i) out += std::to_string(set.Integer(static_cast<int>(i))) + '"';
  return out;
}
std::string StringText(const KR_SetValue& set) {
  std::string out;
  for (uint32_t i = 0; i < set.SetSize(); ++i) {
    const char* element = set.String(static_cast<int>(i));
    out += element != nullptr ? element : "";
    out += '"';
  }
  return out;
}

std::vector<std::string> Elements(const KR_SetValue& set) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < set.SetSize(); ++i) {
    const char* element = set.String(static_cast<int>(i));
    out.emplace_back(element != nullptr ? element : "");
  }
  return out;
}

void IntegerSet(const std::string& text) {
  if (!IntegerSetTextWithinBounds(text)) return;
  const KR_IntSetValue set(text.c_str());
  if (set.StatusCode() != TQValue::kDefined) return;
  for (uint32_t i = 1; i < set.SetSize(); ++i)
    VELT_FUZZ_CHECK(set.Integer(static_cast<int>(i - 1)) < set.Integer(static_cast<int>(i)));
  const KR_IntSetValue again(IntegerText(set).c_str());
  VELT_FUZZ_CHECK(again.SetSize() == set.SetSize());
  for (uint32_t i = 0; i < set.SetSize(); ++i)
    VELT_FUZZ_CHECK(again.Integer(static_cast<int>(i)) == set.Integer(static_cast<int>(i)));
}

template <class Set>
void StringSet(const std::string& text) {
  const Set set(text.c_str());
  if (set.StatusCode() != TQValue::kDefined) return;
  const Set again(StringText(set).c_str());
  VELT_FUZZ_CHECK(Elements(again) == Elements(set));
}

// The text assigned to a value of each kind, copied and printed.
void Assignments(const std::string& text) {
  for (const uint16_t type : {TQValue::kString, TQValue::kName, TQValue::kSet, TQValue::kStringSet,
                              TQValue::kUnorderedStringSet, TQValue::kInteger, TQValue::kReal, TQValue::kLogical}) {
    TQValue value(type);
    value = text.c_str();
    const TQValue copy(value);
    if (TQValue::HasStringValue(type) && value.StatusCode() == TQValue::kDefined) {
      VELT_FUZZ_CHECK(std::string(value.String() != nullptr ? value.String() : "") == text);
      VELT_FUZZ_CHECK(copy == text.c_str());
    }
  }
  TQValue array(3, text.c_str(), TQValue::kString);
  array = text.c_str();
  const KR_Value value(text.c_str(), 0x3E000000u);
  VELT_FUZZ_CHECK(value.VarVal() != nullptr);
}

void SpecificationWord(const std::string& text) {
  const int spec = TQValue::StringToSpec(text.c_str());
  if (spec == 0) return;
  const char* word = TQValue::SpecToString(spec);
  VELT_FUZZ_CHECK(word != nullptr && TQValue::StringToSpec(word) == spec);
  VELT_FUZZ_CHECK(TQValue::CompareCI(word, text.c_str()) == 0);
}

void Numbers(const std::string& text) {
  const TQValue source(text.c_str(), TQValue::kString);
  for (const uint16_t type : {TQValue::kInteger, TQValue::kReal, TQValue::kLogical, TQValue::kString}) {
    TQValue destination(type);
    ConvertValue(&destination, &source);
  }
}

// A text through VariantChangeType to every value kind; a number that was
// read goes to text and back to the same number.
void Variants(const std::string& text, uint8_t flags) {
  const std::wstring wide = velt::platform::FromUtf8(text);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  const WORD wFlags = flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL | VARIANT_NOUSEROVERRIDE);
  for (const VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I1, VT_I2, VT_I4, VT_I8, VT_INT, VT_UI1, VT_UI2, VT_UI4, VT_UI8,
                           VT_UINT, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_ERROR, VT_DATE, VT_CY, VT_DECIMAL}) {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = (flags & 0x80) ? VariantChangeTypeEx(&result, &source, 0x0407, wFlags, vt)
                                      : VariantChangeType(&result, &source, wFlags, vt);
    if (SUCCEEDED(hr) && (vt == VT_R8 || vt == VT_I8 || vt == VT_I4)) {
      // Reals are written with 15 significant digits: the text of a number
      // read back from its text is that text again.
      VARIANT text;
      VariantInit(&text);
      VELT_FUZZ_CHECK(SUCCEEDED(VariantChangeType(&text, &result, 0, VT_BSTR)));
      VARIANT again;
      VariantInit(&again);
      VELT_FUZZ_CHECK(SUCCEEDED(VariantChangeType(&again, &text, 0, vt)));
      if (vt == VT_I8) VELT_FUZZ_CHECK(again.llVal == result.llVal);
      if (vt == VT_I4) VELT_FUZZ_CHECK(again.lVal == result.lVal);
      VARIANT textAgain;
      VariantInit(&textAgain);
      VELT_FUZZ_CHECK(SUCCEEDED(VariantChangeType(&textAgain, &again, 0, VT_BSTR)));
      VELT_FUZZ_CHECK(velt::platform::BstrView(textAgain.bstrVal) == velt::platform::BstrView(text.bstrVal));
      VariantClear(&textAgain);
      VariantClear(&again);
      VariantClear(&text);
    }
    VariantClear(&result);
  }
  // In place: source and destination the same VARIANT.
  VARIANT inPlace;
  VariantInit(&inPlace);
  VELT_FUZZ_CHECK(SUCCEEDED(VariantCopy(&inPlace, &source)));
  VariantChangeType(&inPlace, &inPlace, wFlags, VT_R8);
  VariantClear(&inPlace);
  VariantClear(&source);
}

// Two set texts around the first '|', combined every way.
void Algebra(const std::string& text, bool integers) {
  const size_t bar = text.find('|');
  if (bar == std::string::npos) return;
  const std::string left = text.substr(0, bar);
  const std::string right = text.substr(bar + 1);
  if (integers && !(IntegerSetTextWithinBounds(left) && IntegerSetTextWithinBounds(right))) return;
  const TQValue a = integers ? TQValue(KR_IntSetValue(left.c_str())) : TQValue(KR_StrSetValue(left.c_str()));
  const TQValue b = integers ? TQValue(KR_IntSetValue(right.c_str())) : TQValue(KR_StrSetValue(right.c_str()));
  TQValue sum(a), difference(a), product(a), symmetric(a);
  sum += b;
  difference -= b;
  product *= b;
  symmetric /= b;
  if (sum.StatusCode() == TQValue::kDefined && product.StatusCode() == TQValue::kDefined)
    VELT_FUZZ_CHECK(sum.SetSize() + product.SetSize() == a.SetSize() + b.SetSize());
  TQValue self(a);
  self += self;
  VELT_FUZZ_CHECK(self.SetSize() == a.SetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  // The text ends at the first NUL, as every reader of these texts sees it.
  const std::string text(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  switch (mode % 9) {
    case 0: IntegerSet(text); break;
    case 1: StringSet<KR_StrSetValue>(text); break;
    case 2: StringSet<KR_StrUSetValue>(text); break;
    case 3: Assignments(text); break;
    case 4: SpecificationWord(text); break;
    case 5: Numbers(text); break;
    case 6: Variants(text, mode); break;
    case 7: Algebra(text, true); break;
    case 8: Algebra(text, false); break;
  }
  KR_Value::ResetProcessStateForTests();
  KR_SetValue::ResetProcessStateForTests();
  return 0;
}
