// The collection of nodes a search hands out (FindMatchingVariables) and its
// enumerator.  Both hold the nodes through watches, so a node destroyed
// while a script keeps the collection reads as a wrapper of nothing, and
// count in 32 bits, so a search of any size is held whole.
#pragma once

#include <vector>

#include "foundation/veltexp_api.h"
#include "model/krcontainable.h"
#include "automation/dispatchsupport.h"
#include "platform/automation.h"

class VELTEXP_CLASS KR_COMPtrVectorWrapper : public KR_CountedDispatch {
 public:
  // `owner` is the node the search ran on.
  KR_COMPtrVectorWrapper(KR_Containable* owner, const std::vector<KR_Containable*>& found);
  KR_COMPtrVectorWrapper(const KR_COMPtrVectorWrapper&) = delete;
  KR_COMPtrVectorWrapper& operator=(const KR_COMPtrVectorWrapper&) = delete;
  ~KR_COMPtrVectorWrapper() override;

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  const std::vector<velt::NodeWatch>& Objects() const { return m_objects; }
  KR_Containable* Owner() const { return m_owner.Get(); }

 private:
  velt::NodeWatch m_owner;
  std::vector<velt::NodeWatch> m_objects;
};

class VELTEXP_CLASS KR_COMPtrVectorEnumerator : public KR_CountedEnumerator {
 public:
  // Holds a reference on the collection for its lifetime and walks its list,
  // which never changes once the collection is made.
  explicit KR_COMPtrVectorEnumerator(KR_COMPtrVectorWrapper* collection, uint32_t cursor = 0);
  KR_COMPtrVectorEnumerator(const KR_COMPtrVectorEnumerator&) = delete;
  KR_COMPtrVectorEnumerator& operator=(const KR_COMPtrVectorEnumerator&) = delete;
  ~KR_COMPtrVectorEnumerator() override;

  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  HRESULT Skip(ULONG celt) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumVARIANT** ppEnum) override;

 private:
  const std::vector<velt::NodeWatch>& Objects() const { return m_collection->Objects(); }

  uint32_t m_cursor;
  KR_COMPtrVectorWrapper* m_collection;
};
