// The reference-counted handle through which a script holds a model node,
// and the enumerators of a container's children and an array's elements.
//
// Tree nodes count no references, and a script may outlive any of them
// (a structural change removes array elements, a sub-model is replaced).
// Every automation object that keeps a node across calls therefore keeps it
// through a velt::NodeWatch, which the node clears when it is destroyed; the
// object then answers as one over nothing.
#pragma once

#include "foundation/veltexp_api.h"
#include "model/krcontainable.h"
#include "platform/automation.h"

class VELTEXP_CLASS KR_COMWrapper : public IDispatch, public velt::MyAllocated {
 public:
  // The use-property flag of the wrapper the current call came through.
  static bool g_bUseProperty;

  KR_COMWrapper() = default;
  KR_COMWrapper(KR_Containable* object, bool useProperty);
  // A copy watches the same node, with its own count of 1.
  KR_COMWrapper(const KR_COMWrapper& other);
  KR_COMWrapper& operator=(const KR_COMWrapper& other);
  virtual ~KR_COMWrapper();

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  // Forwarded to the node with the use-property flag set; E_NOTIMPL once
  // the node is gone.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // Called when the node is destroyed: the wrapper then holds nothing.
  void RemoveDependenceOn(KR_Containable* object);

  KR_Containable* Object() const { return m_object.Get(); }
  bool UseProperty() const { return m_useProperty; }

 protected:
  uint32_t m_refs = 1;

 private:
  velt::NodeWatch m_object;
  bool m_useProperty = false;
};

// Enumerates the children of a container, or the elements of an array
// (ContainedObjects / ContainedObject), each as a new wrapper.  The count is
// read again at every step, so a loop body that removes children ends the
// walk instead of reading past them.
class VELTEXP_CLASS KR_COMContainerWrapper : public KR_COMWrapper, public IEnumVARIANT {
 public:
  explicit KR_COMContainerWrapper(KR_Containable* object, uint32_t cursor = 0);

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  HRESULT Skip(ULONG celt) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumVARIANT** ppEnum) override;

  uint32_t Cursor() const { return m_cursor; }

 protected:
  virtual KR_COMContainerWrapper* MakeClone() const;

 private:
  uint32_t m_cursor;
};

// The same walk over the elements of an array.
class VELTEXP_CLASS KR_COMArrayWrapper : public KR_COMContainerWrapper {
 public:
  using KR_COMContainerWrapper::KR_COMContainerWrapper;

 protected:
  KR_COMContainerWrapper* MakeClone() const override;
};

namespace velt::automation {

// Writes a new wrapper (use property false, one reference) of `node` as
// VT_DISPATCH; a null node gives a wrapper of nothing.
VELTEXP_API void WrapperResult(VARIANT* result, KR_Containable* node);
// Writes an enumerator as VT_UNKNOWN.
VELTEXP_API void EnumeratorResult(VARIANT* result, IEnumVARIANT* items);

}  // namespace velt::automation
