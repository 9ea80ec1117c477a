#include "automation/comwrapper.h"

#include "automation/dispatchsupport.h"

bool KR_COMWrapper::g_bUseProperty = false;

KR_COMWrapper::KR_COMWrapper(KR_Containable* object, bool useProperty)
    : m_object(object), m_useProperty(useProperty) {}

KR_COMWrapper::KR_COMWrapper(const KR_COMWrapper& other)
    : IDispatch(), velt::MyAllocated(), m_object(other.m_object), m_useProperty(other.m_useProperty) {}

KR_COMWrapper& KR_COMWrapper::operator=(const KR_COMWrapper& other) {
  m_object = other.m_object;
  m_useProperty = other.m_useProperty;
  return *this;
}

KR_COMWrapper::~KR_COMWrapper() = default;

void KR_COMWrapper::RemoveDependenceOn(KR_Containable* object) {
  if (object == m_object.Get()) m_object.Set(nullptr);
}

HRESULT KR_COMWrapper::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (Object() == nullptr) return E_NOINTERFACE;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
  *ppvObject = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG KR_COMWrapper::AddRef() { return ++m_refs; }

ULONG KR_COMWrapper::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT KR_COMWrapper::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo != nullptr) *pctinfo = 0;
  return S_OK;
}

HRESULT KR_COMWrapper::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT KR_COMWrapper::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  KR_Containable* node = Object();
  if (node == nullptr) return E_NOTIMPL;
  g_bUseProperty = m_useProperty;
  return velt::automation::GuardedCall([&] { return node->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId); });
}

HRESULT KR_COMWrapper::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                              VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  KR_Containable* node = Object();
  if (node == nullptr) return E_NOTIMPL;
  g_bUseProperty = m_useProperty;
  return velt::automation::GuardedCall([&] {
    return node->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  });
}

// --- child enumerators ---------------------------------------------------------

KR_COMContainerWrapper::KR_COMContainerWrapper(KR_Containable* object, uint32_t cursor)
    : KR_COMWrapper(object, false), m_cursor(cursor) {}

HRESULT KR_COMContainerWrapper::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (Object() == nullptr) return E_NOINTERFACE;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumVARIANT)) {
    *ppvObject = static_cast<IEnumVARIANT*>(this);
    AddRef();
    return S_OK;
  }
  return KR_COMWrapper::QueryInterface(riid, ppvObject);
}

ULONG KR_COMContainerWrapper::AddRef() { return KR_COMWrapper::AddRef(); }
ULONG KR_COMContainerWrapper::Release() { return KR_COMWrapper::Release(); }

HRESULT KR_COMContainerWrapper::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT KR_COMContainerWrapper::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

HRESULT KR_COMContainerWrapper::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
  if (celt == 0 || rgVar == nullptr) return E_INVALIDARG;
  KR_Containable* node = Object();
  if (node == nullptr) return E_NOTIMPL;
  return velt::automation::GuardedCall([&]() -> HRESULT {
    for (ULONG k = 0; k < celt; ++k) VariantInit(&rgVar[k]);
    ULONG filled = 0;
    while (filled < celt) {
      const int count = node->ContainedObjects();
      if (count <= 0 || m_cursor >= static_cast<uint32_t>(count)) break;
      velt::automation::WrapperResult(&rgVar[filled++], node->ContainedObject(static_cast<int>(m_cursor++)));
    }
    if (pCeltFetched != nullptr) *pCeltFetched = filled;
    return filled < celt ? S_FALSE : S_OK;
  });
}

HRESULT KR_COMContainerWrapper::Skip(ULONG celt) {
  KR_Containable* node = Object();
  const int count = node != nullptr ? node->ContainedObjects() : 0;
  const uint32_t end = count > 0 ? static_cast<uint32_t>(count) : 0;
  const uint32_t left = m_cursor < end ? end - m_cursor : 0;
  if (celt > left) {
    m_cursor = end;
    return S_FALSE;
  }
  m_cursor += celt;
  return S_OK;
}

HRESULT KR_COMContainerWrapper::Reset() {
  m_cursor = 0;
  return S_OK;
}

HRESULT KR_COMContainerWrapper::Clone(IEnumVARIANT** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = nullptr;
  KR_COMContainerWrapper* copy = MakeClone();
  if (copy == nullptr) return E_OUTOFMEMORY;
  *ppEnum = copy;
  return S_OK;
}

KR_COMContainerWrapper* KR_COMContainerWrapper::MakeClone() const {
  return new KR_COMContainerWrapper(Object(), m_cursor);
}

KR_COMContainerWrapper* KR_COMArrayWrapper::MakeClone() const { return new KR_COMArrayWrapper(Object(), Cursor()); }

namespace velt::automation {

void WrapperResult(VARIANT* result, KR_Containable* node) {
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = new KR_COMWrapper(node, false);
}

void EnumeratorResult(VARIANT* result, IEnumVARIANT* items) {
  VariantInit(result);
  result->vt = VT_UNKNOWN;
  result->punkVal = items;
}

}  // namespace velt::automation
