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
#include "automation/dispatchsupport.h"
#include "platform/automation.h"

class VELTEXP_CLASS KR_COMWrapper : public KR_CountedDispatch {
 public:
  // The use-property flag of the wrapper the current call came through.
  static bool g_bUseProperty;

  KR_COMWrapper() = default;
  KR_COMWrapper(KR_Containable* object, bool useProperty);
  // A copy watches the same node, with its own count of 1.
  KR_COMWrapper(const KR_COMWrapper& other);
  KR_COMWrapper& operator=(const KR_COMWrapper& other);
  ~KR_COMWrapper() override;

  // E_NOINTERFACE for a wrapper of nothing.
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  // Forwarded to the node with the use-property flag set; E_NOTIMPL once
  // the node is gone.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // Called when the node is destroyed: the wrapper then holds nothing.
  void RemoveDependenceOn(KR_Containable* object);

  KR_Containable* Object() const { return m_object.Get(); }
  bool UseProperty() const { return m_useProperty; }

 private:
  velt::NodeWatch m_object;
  bool m_useProperty = false;
};

// The enumerators over a node: the children of a container, the elements
// of an array or of a set parameter's value, the numbered properties of a
// variable.  The node is watched as by every wrapper, and the number of
// elements is read again at every step, so a loop body that removes
// elements ends the walk instead of reading past them.
class VELTEXP_CLASS KR_COMNodeEnumerator : public KR_COMWrapper, public IEnumVARIANT {
 public:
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
  KR_COMNodeEnumerator(KR_Containable* object, bool useProperty, uint32_t start, uint32_t cursor);
  // One past the last cursor position of `node`.
  virtual uint32_t End(KR_Containable& node) const = 0;
  // Writes the element at `cursor` (an initialised VARIANT); false ends the
  // call without an element.
  virtual bool Element(KR_Containable& node, uint32_t cursor, VARIANT* out) const = 0;
  virtual KR_COMNodeEnumerator* MakeClone() const = 0;

 private:
  uint32_t m_start;
  uint32_t m_cursor;
};

class VELTEXP_CLASS KR_COMContainerWrapper : public KR_COMNodeEnumerator {
 public:
  explicit KR_COMContainerWrapper(KR_Containable* object, uint32_t cursor = 0)
      : KR_COMNodeEnumerator(object, false, 0, cursor) {}

 protected:
  uint32_t End(KR_Containable& node) const override;
  bool Element(KR_Containable& node, uint32_t cursor, VARIANT* out) const override;
  KR_COMNodeEnumerator* MakeClone() const override;
};

// The same walk over the elements of an array.
class VELTEXP_CLASS KR_COMArrayWrapper : public KR_COMContainerWrapper {
 public:
  using KR_COMContainerWrapper::KR_COMContainerWrapper;

 protected:
  KR_COMNodeEnumerator* MakeClone() const override;
};

// The elements of a set parameter's current value, read from the live
// record at every step.
class VELTEXP_CLASS KR_COMSetArrayWrapper : public KR_COMNodeEnumerator {
 public:
  explicit KR_COMSetArrayWrapper(KR_Containable* object, uint32_t cursor = 0)
      : KR_COMNodeEnumerator(object, false, 0, cursor) {}

 protected:
  uint32_t End(KR_Containable& node) const override;
  bool Element(KR_Containable& node, uint32_t cursor, VARIANT* out) const override;
  KR_COMNodeEnumerator* MakeClone() const override;
};

// The numbered properties of a variable, ids 1 to the id of DESCRIPTION
// (taken when the enumerator is made), each as a use-property wrapper.
class VELTEXP_CLASS KR_COMVarParamPropEnum : public KR_COMNodeEnumerator {
 public:
  explicit KR_COMVarParamPropEnum(KR_Containable* object);

 protected:
  KR_COMVarParamPropEnum(KR_Containable* object, uint32_t cursor, uint32_t lastId)
      : KR_COMNodeEnumerator(object, true, 1, cursor), m_lastId(lastId) {}
  uint32_t End(KR_Containable& node) const override { return m_lastId + 1; }
  bool Element(KR_Containable& node, uint32_t cursor, VARIANT* out) const override;
  KR_COMNodeEnumerator* MakeClone() const override;

 private:
  uint32_t m_lastId;
};

namespace velt::automation {

// Writes a new wrapper (use property false, one reference) of `node` as
// VT_DISPATCH; a null node gives a wrapper of nothing.
VELTEXP_API void WrapperResult(VARIANT* result, KR_Containable* node);
// Writes an enumerator as VT_UNKNOWN.
VELTEXP_API void EnumeratorResult(VARIANT* result, IEnumVARIANT* items);

}  // namespace velt::automation
