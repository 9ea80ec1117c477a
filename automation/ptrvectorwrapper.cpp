/*
 * Exposes a fixed list of found nodes to scripts as a collection with Count, a 1-based Item,
 * Application and For Each support. Names resolve to DISPIDs in GetIDsOfNames, and Invoke acts on
 * those numbers inside GuardedCall. Each enumerator keeps its own cursor but reads the
 * collection's list, and holds a reference so that the list outlives it.
 */
#include "automation/ptrvectorwrapper.h"

#include "automation/comwrapper.h"
#include "automation/appobjects.h"
#include "automation/dispatchsupport.h"
#include "automation/valueconversion.h"
#include "foundation/casefold.h"
#include "platform/text.h"

using namespace velt::automation;

KR_COMPtrVectorWrapper::KR_COMPtrVectorWrapper(KR_Containable* owner, const std::vector<KR_Containable*>& found)
    : m_owner(owner) {
  m_objects.reserve(found.size());
  for (KR_Containable* node : found) m_objects.emplace_back(node);
}

KR_COMPtrVectorWrapper::~KR_COMPtrVectorWrapper() = default;

HRESULT KR_COMPtrVectorWrapper::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  static constexpr NamedMember kMembers[] = {
      {"Application", kDispApplication}, {"Count", kDispCount}, {"Item", DISPID_VALUE}, {"_NewEnum", DISPID_NEWENUM}};
  return FindMember(kMembers, name, rgDispId[0]) ? S_OK : DISP_E_MEMBERNOTFOUND;
}

HRESULT KR_COMPtrVectorWrapper::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                       VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT*) {
  return GuardedCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    switch (dispIdMember) {
      case DISPID_NEWENUM:
        if (pVarResult != nullptr) EnumeratorResult(pVarResult, new KR_COMPtrVectorEnumerator(this));
        return S_OK;
      case DISPID_VALUE: {
        // A put, a call that wants no result and a call without an index all succeed without
        // touching the result slot.
        if (IsPut(wFlags) || pVarResult == nullptr || args.IndexCount() == 0) return S_OK;
        int n = 0;
        const HRESULT hr = VariantToInteger(args.Index(0), &n);
        // Scripts count from 1: with 5 nodes, 1 to 5 are accepted and read elements 0 to 4. The
        // test for n < 1 is what stops 0, which passes the size test and would index far out of
        // range.
        if (FAILED(hr) || n < 1 || static_cast<size_t>(n) > m_objects.size()) {
          return ReportDispatchError(pExcepInfo, 0, "Item not found");
        }
        WrapperResult(pVarResult, m_objects[static_cast<size_t>(n - 1)].Get());
        return hr;
      }
      case kDispCount:
        if (!IsMethodCall(wFlags) || pVarResult == nullptr) return E_FAIL;
        VariantInit(pVarResult);
        pVarResult->vt = VT_I4;
        pVarResult->lVal = static_cast<LONG>(m_objects.size());
        return S_OK;
      case kDispApplication:
        return ApplicationResult(pDispParams, wFlags, pVarResult, pExcepInfo, Owner());
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  });
}

KR_COMPtrVectorEnumerator::KR_COMPtrVectorEnumerator(KR_COMPtrVectorWrapper* collection, uint32_t cursor)
    : m_cursor(cursor), m_collection(collection) {
  // Balanced by the Release in the destructor; without it the collection could be deleted while a
  // For Each still walks it.
  m_collection->AddRef();
}

KR_COMPtrVectorEnumerator::~KR_COMPtrVectorEnumerator() { m_collection->Release(); }

HRESULT KR_COMPtrVectorEnumerator::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  if (celt == 0 || rgVar == nullptr) return E_INVALIDARG;
  return FillEnumeration(celt, rgVar, pCeltFetched, [this](VARIANT* out) {
    // The cursor moves only when an element is delivered. With 3 nodes and the cursor at 2,
    // Next(2) fills one slot, leaves the cursor at 3 and answers S_FALSE.
    if (m_cursor >= Objects().size()) return false;
    WrapperResult(out, Objects()[m_cursor++].Get());
    return true;
  });
}

HRESULT KR_COMPtrVectorEnumerator::Skip(ULONG celt) {
  // With 3 nodes and the cursor at 1, Skip(5) finds 2 left, stops at 3 and answers S_FALSE.
  return SkipCursor(m_cursor, static_cast<uint32_t>(Objects().size()), celt);
}

HRESULT KR_COMPtrVectorEnumerator::Reset() {
  m_cursor = 0;
  return S_OK;
}

HRESULT KR_COMPtrVectorEnumerator::Clone(IEnumVARIANT** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  // The copy starts at the current position and then moves independently, sharing the collection
  // through a reference of its own. Its initial count of 1 passes to the caller.
  auto* copy = new KR_COMPtrVectorEnumerator(m_collection, m_cursor);
  if (copy == nullptr) return E_OUTOFMEMORY;
  *ppEnum = copy;
  return S_OK;
}
