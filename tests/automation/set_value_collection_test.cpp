// The set-value collection and its enumerator, called as a script engine
// calls them (arguments last-first in rgvarg).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/dispatchsupport.h"
#include "automation/setvaluewrapper.h"
#include "automation/valueconversion.h"
#include "platform/text.h"

using velt::platform::ScopedVariant;

namespace {

// Arguments in script order, laid out as an engine lays them out.
class Args {
 public:
  // The adders return the object itself, so a call's arguments can be chained in the order a
  // script would write them.
  Args& Int(int n) { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = n; m_items.push_back(v); return *this; }
  Args& Str(const std::string& s) {
    // The allocated string belongs to the entry in m_items and is freed by the destructor.
    VARIANT v; VariantInit(&v); v.vt = VT_BSTR; v.bstrVal = velt::platform::AllocBstrFromUtf8(s); m_items.push_back(v);
    return *this;
  }
  Args& Real(double x) { VARIANT v; VariantInit(&v); v.vt = VT_R8; v.dblVal = x; m_items.push_back(v); return *this; }
  // Int(1).Str("3:5") comes out with "3:5" at index 0 and 1 at index 1. The result points into
  // this object, so it is valid while the Args lives and until Params is called again, and
  // arguments added later are not in it. With no arguments the pointer is null and the count zero.
  DISPPARAMS* Params() {
    m_reversed.assign(m_items.rbegin(), m_items.rend());
    m_params = {m_reversed.empty() ? nullptr : m_reversed.data(), nullptr, static_cast<UINT>(m_reversed.size()), 0};
    return &m_params;
  }
  // Clears m_items alone. The entries in m_reversed share the same strings, and clearing them as
  // well would free each string twice.
  ~Args() { for (VARIANT& v : m_items) VariantClear(&v); }

 private:
  std::vector<VARIANT> m_items;
  std::vector<VARIANT> m_reversed;  // shallow copies
  DISPPARAMS m_params{};
};

// Holds what one Invoke gives back. hr has no initial value, so it may be read only after Invoke
// has filled it. The destructor frees the exception strings, so a test can leave early without
// leaking them.
struct Call {
  HRESULT hr;
  ScopedVariant result;
  EXCEPINFO info{};
  ~Call() { velt::platform::ClearExcepInfo(&info); }
  std::string Message() const { return velt::platform::BstrToUtf8(info.bstrDescription); }
};

void Invoke(IDispatch* d, DISPID id, WORD flags, DISPPARAMS* params, Call& call) {
  call.hr = d->Invoke(id, IID_NULL, 0, flags, params, call.result.get(), &call.info, nullptr);
}

// Script engines send both flags when a member is read in an expression, since the syntax does not
// tell a method call from a property read.
constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The caller holds the reference it gets here and ends each test with Release.
KR_COMSetValueWrapper* NewSet(uint16_t type) { return new KR_COMSetValueWrapper(nullptr, TQValue(type)); }

TEST(SetValueCollection, AddValuesIntegersAndRanges) {
  KR_COMSetValueWrapper* set = NewSet(TQValue::kIntegerSet);
  Args add;
  // 3:5 adds 3, 4 and 5. The range 7:5 runs backwards and adds nothing without being an error, and
  // the real 9.0 is taken as the integer 9.
  add.Int(1).Str("3:5").Str("7:5").Real(9.0);
  EXPECT_EQ(set->AddValues(add.Params(), nullptr, nullptr), S_OK);
  EXPECT_STREQ(SetValueToScriptText(&set->Value()), "[1, 3:5, 9]");

  Args bad;
  // Arguments are applied one by one in script order with no rollback: 20 is already in the set
  // when "a:b" fails, and 30 is not reached.
  bad.Int(20).Str("a:b").Int(30);
  Call call;
  Invoke(set, velt::automation::kDispAddValues, DISPATCH_METHOD, bad.Params(), call);
  EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(call.Message(), "Cannot convert string a:b into integer range");
  EXPECT_STREQ(SetValueToScriptText(&set->Value()), "[1, 3:5, 9, 20]");  // stops at the bad one

  Args remove;
  // Takes out 4, 5 and 9. The numbers in the range that are not in the set are passed over, and
  // the lone 3 is then written without a colon.
  remove.Str("4:9");
  EXPECT_EQ(set->RemoveValues(remove.Params(), nullptr, nullptr), S_OK);
  EXPECT_STREQ(SetValueToScriptText(&set->Value()), "[1, 3, 20]");
  set->Release();
}

TEST(SetValueCollection, ScriptTextInMessagesIsBounded) {
  KR_COMSetValueWrapper* set = NewSet(TQValue::kIntegerSet);
  Args add;
  // The text is no range, so it is quoted in the error message, which is cut to 1023 characters in
  // all.
  add.Str(std::string(5000, 'x'));
  Call call;
  Invoke(set, velt::automation::kDispAddValues, DISPATCH_METHOD, add.Params(), call);
  EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(call.Message().size(), 1023u);
  set->Release();
}

TEST(SetValueCollection, HugeRangeIsRefusedNotCrashed) {
  KR_COMSetValueWrapper* set = NewSet(TQValue::kIntegerSet);
  Args add;
  // This range would need two billion and one elements. It has to fail as a script error with an
  // out-of-memory code and leave the set empty, not partly filled.
  add.Str("0:2000000000");
  Call call;
  Invoke(set, velt::automation::kDispAddValues, DISPATCH_METHOD, add.Params(), call);
  EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(call.info.scode, E_OUTOFMEMORY);
  EXPECT_EQ(set->Value().SetSize(), 0u);
  set->Release();
}

// Ends out of int's range are refused, not wrapped into some other range.
TEST(SetValueCollection, RangeEndsPastIntAreRefused) {
  KR_COMSetValueWrapper* set = NewSet(TQValue::kIntegerSet);
  Args ok;
  // Both ends of int's range are accepted. Spaces around the text and after the colon are allowed,
  // and reading the second number stops at the "x".
  ok.Str(" -2147483648:-2147483647 ").Str("2147483646: 2147483647x");
  EXPECT_EQ(set->AddValues(ok.Params(), nullptr, nullptr), S_OK);
  EXPECT_STREQ(SetValueToScriptText(&set->Value()), "[-2147483648:-2147483647, 2147483646:2147483647]");
  // Cut to 32 bits, the first text would turn into 1:2. The next two lie one past the top and one
  // below the bottom of int, and the fourth is too long even for 64 bits. The last fails for its
  // space before the colon, although a space after it is fine.
  for (const char* text : {"4294967297:4294967298", "1:2147483648", "-2147483649:0", "99999999999999999999:1", "1 :2"}) {
    Args add;
    add.Str(text);
    Call call;
    Invoke(set, velt::automation::kDispAddValues, DISPATCH_METHOD, add.Params(), call);
    EXPECT_EQ(call.hr, DISP_E_EXCEPTION) << text;
    EXPECT_EQ(call.Message(), std::string("Cannot convert string ") + text + " into integer range");
  }
  // The two accepted ranges gave two elements each, and the refused ones added none.
  EXPECT_EQ(set->Value().SetSize(), 4u);
  set->Release();
}

TEST(SetValueCollection, StringsItemCountAndNames) {
  KR_COMSetValueWrapper* set = NewSet(TQValue::kStringSet);
  Args add;
  // The integer is stored as the text "7". The set keeps its elements sorted, so the order becomes
  // "7", "a", "b" whatever the order of adding.
  add.Str("b").Str("a").Int(7);
  EXPECT_EQ(set->AddValues(add.Params(), nullptr, nullptr), S_OK);
  EXPECT_EQ(set->Value().SetSize(), 3u);

  struct ItemCase { int n; HRESULT hr; const char* text; };
  // Items are numbered from 1, so with three elements both 0 and 4 are out of range.
  for (const ItemCase& c : {ItemCase{0, DISP_E_EXCEPTION, "Item not found"}, ItemCase{1, S_OK, "7"},
                            ItemCase{3, S_OK, "b"}, ItemCase{4, DISP_E_EXCEPTION, "Item not found"}}) {
    Args at;
    at.Int(c.n);
    Call call;
    Invoke(set, DISPID_VALUE, kGet, at.Params(), call);
    EXPECT_EQ(call.hr, c.hr) << c.n;
    if (c.hr == S_OK) {
      EXPECT_EQ(velt::platform::BstrToUtf8(call.result->bstrVal), c.text);
    } else {
      EXPECT_EQ(call.Message(), c.text);
    }
  }
  Args real;
  // An index must be an integer: 1.0 is refused here, although AddValues accepts a real such as
  // 9.0.
  real.Real(1.0);
  Call notInteger;
  Invoke(set, DISPID_VALUE, kGet, real.Params(), notInteger);
  EXPECT_EQ(notInteger.Message(), "Item not found");

  Call count;
  Invoke(set, velt::automation::kDispCount, kGet, nullptr, count);
  EXPECT_EQ(count.hr, S_OK);
  EXPECT_EQ(count.result->lVal, 3);
  Call countAsProperty;
  // Count answers when the method flag is present, as in kGet, and fails with E_FAIL for a
  // property read alone.
  Invoke(set, velt::automation::kDispCount, DISPATCH_PROPERTYGET, nullptr, countAsProperty);
  EXPECT_EQ(countAsProperty.hr, E_FAIL);
  Call put;
  // Assigning to a method is refused with its own message, even though no arguments are given.
  Invoke(set, velt::automation::kDispAddValues, DISPATCH_PROPERTYPUT, nullptr, put);
  EXPECT_EQ(put.Message(), "Invalid use of Add method");

  struct NameCase { const wchar_t* name; HRESULT hr; DISPID id; };
  // Names are matched without regard to case, unlike the named items of the script host.
  for (const NameCase& c : {NameCase{L"ADDVALUES", S_OK, 8283}, NameCase{L"removevalues", S_OK, 8284},
                            NameCase{L"count", S_OK, 8202}, NameCase{L"Item", S_OK, 0},
                            NameCase{L"_newenum", S_OK, -4}, NameCase{L"Items", DISP_E_MEMBERNOTFOUND, 77}}) {
    // The preset 77 shows that a name which is not found leaves the id untouched.
    DISPID id = 77;
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    EXPECT_EQ(set->GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }
  set->Release();
}

TEST(SetValueEnumerator, NextSkipResetClone) {
  KR_SetValue value(TQValue::kIntegerSet);
  value += 10;
  value += 20;
  auto* items = new KR_COMSetValueEnumerator(value);
  VARIANT three[3];
  ULONG fetched = 9;
  // Asking for zero elements is an error, not an empty success.
  EXPECT_EQ(items->Next(0, three, &fetched), E_INVALIDARG);
  // Two elements are left for three slots, so the answer is S_FALSE with a count of 2. The array
  // was not initialised, so Next itself must have marked the unused slot as empty.
  EXPECT_EQ(items->Next(3, three, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(three[0].lVal, 10);
  EXPECT_EQ(three[1].lVal, 20);
  EXPECT_EQ(three[2].vt, VT_EMPTY);
  // At the end a further call reports zero fetched, which is how a caller's loop knows to stop.
  EXPECT_EQ(items->Next(1, three, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  EXPECT_EQ(items->Reset(), S_OK);
  EXPECT_EQ(items->Skip(0), S_OK);
  // Moves past 10. The clone takes over this position, so its first element is 20.
  EXPECT_EQ(items->Skip(1), S_OK);
  IEnumVARIANT* copy = nullptr;
  ASSERT_EQ(items->Clone(&copy), S_OK);
  items->Release();  // the clone has its own copy of the set
  EXPECT_EQ(copy->Next(1, three, &fetched), S_OK);
  EXPECT_EQ(three[0].lVal, 20);
  EXPECT_EQ(copy->Reset(), S_OK);
  // Skipping exactly to the end of two elements succeeds; asking for one more than there are gives
  // S_FALSE.
  EXPECT_EQ(copy->Skip(2), S_OK);
  EXPECT_EQ(copy->Reset(), S_OK);
  EXPECT_EQ(copy->Skip(3), S_FALSE);
  copy->Release();
}

// The collection's owner is watched: once it is gone the collection reads as
// ownerless instead of pointing at freed memory.
TEST(SetValueCollection, OwnerIsWatched) {
  auto* owner = new KR_Containable();
  KR_COMSetValueWrapper* set = new KR_COMSetValueWrapper(owner, TQValue(TQValue::kIntegerSet));
  EXPECT_EQ(set->Owner(), owner);
  // From here on the pointer may not be followed. The collection has to notice the destruction by
  // itself, as the test does not tell it.
  owner->Destroy();
  EXPECT_EQ(set->Owner(), nullptr);
  set->Release();
}

}  // namespace
