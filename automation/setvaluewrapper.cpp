/*
 * Gives scripts a set as an automation collection. A name resolved by GetIDsOfNames comes back to
 * Invoke as an id, which leads to counting, reading, changing or enumerating the wrapper's copy of
 * the set. Adding and removing share ChangeValues, which turns an argument into a text, an integer
 * or a range before it touches the copy. Reading one item and enumerating share
 * SetElementToVariant, so both hand out elements in the same form. An enumerator takes its own
 * copy when it is made, so a running loop does not see later changes to the wrapper.
 */
#include "automation/setvaluewrapper.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "automation/appobjects.h"
#include "automation/dispatchsupport.h"
#include "automation/valueconversion.h"
#include "foundation/casefold.h"
#include "platform/text.h"

using namespace velt::automation;

namespace {

bool IsIntegerSetType(uint16_t code) { return code == TQValue::kIntegerSet || code == TQValue::kUnorderedIntSet; }
bool IsStringSetType(uint16_t code) { return code == TQValue::kStringSet || code == TQValue::kUnorderedStringSet; }

// The first name of a GetIDsOfNames call in the ANSI code page.
// An integer range "low:high" of a script text.
// A number out of int's range is refused: read as it stands it would wrap
// to some other int and add a range nobody asked for.
bool ReadInt(const char*& p, int& out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  const long value = std::strtol(p, &end, 10);
  // ERANGE catches overflow where long has 32 bits, the two comparisons where it has 64. On
  // refusal p and out stay as they were.
  if (end == p || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  p = end;
  return true;
}

bool ParseRange(const std::string& text, int& low, int& high) {
  const char* p = text.c_str();
  // The order of the && matters: the first ReadInt leaves p on the character after the number,
  // which must be the colon. "3:7" gives 3 and 7; "5" stops at the terminating zero, and the
  // second number is not read. low may already be written when the parse fails.
  return ReadInt(p, low) && *p++ == ':' && ReadInt(p, high);
}

}  // namespace

namespace velt::automation {

void SetElementToVariant(const TQValue& set, uint32_t i, VARIANT* out) {
  VariantInit(out);
  if (IsIntegerSetType(set.ValueType())) {
    out->vt = VT_I4;
    out->lVal = set.Integer(static_cast<int>(i));
    return;
  }
  out->vt = VT_BSTR;
  const char* text = set.String(static_cast<int>(i));
  // A null element still goes out as VT_BSTR, with a null pointer.
  out->bstrVal = text != nullptr ? platform::AllocBstrFromUtf8(text) : nullptr;
}

}  // namespace velt::automation

// --- KR_COMSetValueWrapper ----------------------------------------------------

KR_COMSetValueWrapper::KR_COMSetValueWrapper(KR_Containable* owner, const TQValue& set)
    : m_value(set.ValueType()), m_owner(owner) {
  m_value = set;
}

KR_COMSetValueWrapper::~KR_COMSetValueWrapper() = default;

HRESULT KR_COMSetValueWrapper::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  // Item carries DISPID_VALUE, the default member, so a script may write s(2) for s.Item(2).
  // _NewEnum is the member that For Each asks for.
  static constexpr NamedMember kMembers[] = {
      {"Application", kDispApplication}, {"AddValues", kDispAddValues}, {"RemoveValues", kDispRemoveValues},
      {"Count", kDispCount},             {"Item", DISPID_VALUE},        {"_NewEnum", DISPID_NEWENUM},
  };
  return FindMember(kMembers, name, rgDispId[0]) ? S_OK : DISP_E_MEMBERNOTFOUND;
}

HRESULT KR_COMSetValueWrapper::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return GuardedCall([&]() -> HRESULT {
    switch (dispIdMember) {
      case kDispAddValues:
      case kDispRemoveValues: {
        const bool add = dispIdMember == kDispAddValues;
        if (IsPut(wFlags)) {
          return ReportDispatchError(pExcepInfo, E_NOTIMPL,
                                     add ? "Invalid use of Add method" : "Invalid use of Remove method");
        }
        // Adding and removing give no value back, so the caller's result is left empty.
        if (pVarResult != nullptr) VariantClear(pVarResult);
        return add ? AddValues(pDispParams, pExcepInfo, puArgErr) : RemoveValues(pDispParams, pExcepInfo, puArgErr);
      }
      case kDispCount:
        if (!IsMethodCall(wFlags) || pVarResult == nullptr) return E_FAIL;
        VariantInit(pVarResult);
        pVarResult->vt = VT_I4;
        pVarResult->lVal = static_cast<LONG>(m_value.SetSize());
        return S_OK;
      case DISPID_NEWENUM:
        if (pVarResult == nullptr) return S_OK;
        VariantInit(pVarResult);
        pVarResult->vt = VT_UNKNOWN;
        // The enumerator copies the set as it is now: AddValues inside a For Each changes this
        // wrapper but not the running loop.
        pVarResult->punkVal = new KR_COMSetValueEnumerator(m_value);
        return S_OK;
      case DISPID_VALUE:
        // An assignment to the default member is accepted and has no effect.
        if (IsPut(wFlags) || pVarResult == nullptr) return S_OK;
        return Item(pDispParams, pVarResult, pExcepInfo);
      case kDispApplication:
        return ApplicationResult(pDispParams, wFlags, pVarResult, pExcepInfo, Owner());
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  });
}

// Positions are 1-based: in a set of three, 3 reads the last element, while 0 and 4 are answered
// with "Item not found". Without an argument the result stays empty and the call succeeds.
HRESULT KR_COMSetValueWrapper::Item(const DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) const {
  VariantInit(result);
  const VARIANT* arg = DispArgs(params).Index(0);
  if (arg == nullptr) return S_OK;
  int kind = 0;
  int n = 0;
  VariantKind(arg, &kind);
  // Kind 1 covers integers and logical values, so a real or text index is refused. VariantKind
  // leaves kind at 0 on failure, which this test catches as well. The n < 1 test must stand, since
  // 0 would pass the size test and wrap when 1 is taken off below.
  if (kind != 1 || FAILED(VariantToInteger(arg, &n)) || n < 1 || static_cast<uint32_t>(n) > m_value.SetSize()) {
    return ReportDispatchError(info, 0, "Item not found");
  }
  const uint32_t i = static_cast<uint32_t>(n - 1);
  if (IsIntegerSetType(m_value.ValueType())) {
    SetElementToVariant(m_value, i, result);
    return S_OK;
  }
  if (!IsStringSetType(m_value.ValueType())) return ReportDispatchError(info, 0, "Unknown set type");
  const char* text = m_value.String(static_cast<int>(i));
  // Checked before result is filled, so an empty element leaves it empty. The enumerator has no
  // such test and hands the element out.
  if (text == nullptr || *text == '\0') return ReportDispatchError(info, 0, "Empty string in Set");
  SetElementToVariant(m_value, i, result);
  return S_OK;
}

// This and RemoveValues can be called without going through Invoke, so each has its own
// GuardedCall.
HRESULT KR_COMSetValueWrapper::AddValues(DISPPARAMS* params, EXCEPINFO* info, UINT* argErr) {
  return GuardedCall([&] { return ChangeValues(params, info, argErr, true); });
}

HRESULT KR_COMSetValueWrapper::RemoveValues(DISPPARAMS* params, EXCEPINFO* info, UINT* argErr) {
  return GuardedCall([&] { return ChangeValues(params, info, argErr, false); });
}

HRESULT KR_COMSetValueWrapper::ChangeValues(DISPPARAMS* params, EXCEPINFO* info, UINT* argErr, bool add) {
  const unsigned count = DispArgs(params).IndexCount();
  // Any type that is not an integer set takes the text path.
  const bool strings = !IsIntegerSetType(m_value.ValueType());
  HRESULT hr = S_OK;
  for (unsigned position = 0; position < count; ++position) {
    velt::platform::ScopedVariant arg;
    if (strings) {
      hr = GetDispArgument(params, position, VT_BSTR, arg.get(), argErr);
      if (FAILED(hr)) return ReportDispatchError(info, hr, "String value expected.");
      const std::string text = velt::platform::BstrToUtf8(arg->bstrVal);
      if (add) {
        m_value += text.c_str();
      } else {
        m_value -= text.c_str();
      }
      continue;
    }
    // The integer reading is a first try. It passes no argErr because its failure is not final:
    // the same argument is read again as a range text below.
    hr = GetDispArgument(params, position, VT_I4, arg.get(), nullptr);
    if (SUCCEEDED(hr)) {
      if (add) {
        m_value += static_cast<int>(arg->lVal);
      } else {
        m_value -= static_cast<int>(arg->lVal);
      }
      continue;
    }
    hr = GetDispArgument(params, position, VT_BSTR, arg.get(), argErr);
    if (FAILED(hr)) return ReportDispatchError(info, hr, "String or Integer value expected at argument %u.", position);
    const std::string text = velt::platform::BstrToUtf8(arg->bstrVal);
    int low = 0;
    int high = 0;
    if (!ParseRange(text, low, high)) {
      return ReportDispatchError(info, 0, "Cannot convert string %s into integer range", text.c_str());
    }
    // The range is built whole and merged in one pass, not element by element.
    TQValue range(m_value.ValueType());
    range.SetSlice(low, high);
    // Tested before the merge, so a range that could not be built leaves m_value without any part
    // of it.
    if (range.StatusCode() == TQValue::kMisfit) {
      return ReportDispatchError(info, E_OUTOFMEMORY, "Cannot convert string %s into integer range", text.c_str());
    }
    if (add) {
      m_value += range;
    } else {
      m_value -= range;
    }
    hr = S_OK;
  }
  return hr;
}

// --- KR_COMSetValueEnumerator -------------------------------------------------

KR_COMSetValueEnumerator::KR_COMSetValueEnumerator(const TQValue& set) : m_value(set.ValueType()) { m_value = set; }

HRESULT KR_COMSetValueEnumerator::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  if (celt == 0 || rgVar == nullptr) return E_INVALIDARG;
  return FillEnumeration(celt, rgVar, pCeltFetched, [this](VARIANT* out) {
    // m_index is the element last handed out, so the next one must exist before it moves. With
    // three elements it goes from -1 to 0, 1 and 2, then stays at 2 while further calls give
    // nothing.
    if (m_index + 1 >= static_cast<int64_t>(m_value.SetSize())) return false;
    ++m_index;
    SetElementToVariant(m_value, static_cast<uint32_t>(m_index), out);
    return true;
  });
}

HRESULT KR_COMSetValueEnumerator::Skip(ULONG celt) {
  const int64_t count = m_value.SetSize();
  for (ULONG k = 0; k < celt; ++k) {
    // Keeps m_index from growing past count on repeated calls. With three elements, Skip(3) from
    // the start ends on 2 with S_OK, though nothing is left to fetch; Skip(4) ends on 3 with
    // S_FALSE.
    if (m_index >= count) return S_FALSE;
    if (++m_index >= count) return S_FALSE;
  }
  return S_OK;
}

HRESULT KR_COMSetValueEnumerator::Reset() {
  // -1 stands before the first element, so the next fetch gives element 0.
  m_index = -1;
  return S_OK;
}

HRESULT KR_COMSetValueEnumerator::Clone(IEnumVARIANT** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  auto* copy = new KR_COMSetValueEnumerator(m_value);
  if (copy == nullptr) return E_OUTOFMEMORY;
  // A new enumerator starts at -1, so the position is copied separately. From here the two move
  // independently.
  copy->m_index = m_index;
  *ppEnum = copy;
  return S_OK;
}
