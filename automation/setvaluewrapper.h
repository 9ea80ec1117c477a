// The collection a script receives for a set value (NewIntegerSet, a set
// parameter's value, a set read as a VARIANT) and its enumerator.  Both work
// on private copies: changing the model's set does not change them, and
// AddValues on a collection does not change the model.
#pragma once

#include "foundation/krsetvalue.h"
#include "foundation/veltexp_api.h"
#include "model/krcontainable.h"
#include "automation/dispatchsupport.h"
#include "platform/automation.h"

class VELTEXP_CLASS KR_COMSetValueWrapper : public KR_CountedDispatch {
 public:
  // A copy of `set` (of the same type code), owned by `owner` (may be null;
  // watched, so a destroyed owner reads as none).
  KR_COMSetValueWrapper(KR_Containable* owner, const TQValue& set);
  KR_COMSetValueWrapper(const KR_COMSetValueWrapper&) = delete;
  KR_COMSetValueWrapper& operator=(const KR_COMSetValueWrapper&) = delete;
  ~KR_COMSetValueWrapper() override;

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  // Adds (removes) the call's index arguments in script order: texts for a
  // string set; integers, or "low:high" ranges, for an integer set.  Stops at
  // the first argument it cannot use; what was added before stays.
  virtual HRESULT AddValues(DISPPARAMS* params, EXCEPINFO* info, UINT* argErr);
  virtual HRESULT RemoveValues(DISPPARAMS* params, EXCEPINFO* info, UINT* argErr);

  const KR_SetValue& Value() const { return m_value; }
  KR_Containable* Owner() const { return m_owner.Get(); }

 private:
  HRESULT ChangeValues(DISPPARAMS* params, EXCEPINFO* info, UINT* argErr, bool add);
  HRESULT Item(const DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) const;

  KR_SetValue m_value;
  velt::NodeWatch m_owner;
};

class VELTEXP_CLASS KR_COMSetValueEnumerator : public KR_CountedEnumerator {
 public:
  explicit KR_COMSetValueEnumerator(const TQValue& set);
  KR_COMSetValueEnumerator(const KR_COMSetValueEnumerator&) = delete;
  KR_COMSetValueEnumerator& operator=(const KR_COMSetValueEnumerator&) = delete;
  ~KR_COMSetValueEnumerator() override = default;

  HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
  HRESULT Skip(ULONG celt) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumVARIANT** ppEnum) override;

 private:
  KR_SetValue m_value;
  int64_t m_index = -1;  // the element last handed out
};

namespace velt::automation {

// Element `i` (0-based) of a set as a VARIANT: VT_I4 for integer sets,
// VT_BSTR (null for an empty element) for any other set.
VELTEXP_API void SetElementToVariant(const TQValue& set, uint32_t i, VARIANT* out);

}  // namespace velt::automation
