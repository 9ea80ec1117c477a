// The application, document, simulation, flowsheet and units objects that
// scripts written for the host expect above the model.  Each exists once per
// process, made on first request and kept until unload; members that only
// mean something inside the full host are accepted and do nothing.
//
// The model an object speaks for is the one set last; it is watched, so a
// model destroyed while scripts hold the objects reads as no model.
#pragma once

#include "automation/dispatchsupport.h"
#include "foundation/veltexp_api.h"
#include "model/krcontainable.h"
#include "platform/automation.h"

class KR_Container;

// The common part of the five objects: reference count (never deleting)
// and the dispatch slots that need no member table.
class VELTEXP_CLASS KR_AutomationSingleton : public KR_DispatchBase {
 public:
  explicit KR_AutomationSingleton(uint32_t refs) : m_refs(refs) {}
  KR_AutomationSingleton(const KR_AutomationSingleton& other) : KR_DispatchBase(), m_refs(other.m_refs) {}
  KR_AutomationSingleton& operator=(const KR_AutomationSingleton&) = default;
  virtual ~KR_AutomationSingleton() = default;

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  // Answers the new count and never deletes.
  ULONG Release() override;

 private:
  uint32_t m_refs;
};

// The four objects that speak for a model.
class VELTEXP_CLASS KR_ModelSingleton : public KR_AutomationSingleton {
 public:
  using KR_AutomationSingleton::KR_AutomationSingleton;
  void SetModel(KR_Containable* model) { m_model.Set(model); }
  KR_Containable* Model() const { return m_model.Get(); }

 private:
  velt::NodeWatch m_model;
};

class VELTEXP_CLASS KR_Application : public KR_ModelSingleton {
 public:
  KR_Application() : KR_ModelSingleton(0) {}
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

class VELTEXP_CLASS KR_ActiveDocument : public KR_ModelSingleton {
 public:
  KR_ActiveDocument() : KR_ModelSingleton(1) {}
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

class VELTEXP_CLASS KR_Simulation : public KR_ModelSingleton {
 public:
  KR_Simulation() : KR_ModelSingleton(0) {}
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

class VELTEXP_CLASS KR_Flowsheet : public KR_ModelSingleton {
 public:
  KR_Flowsheet() : KR_ModelSingleton(0) {}
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

class VELTEXP_CLASS KR_UOMTable : public KR_AutomationSingleton {
 public:
  KR_UOMTable() : KR_AutomationSingleton(1) {}
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

// The process singletons, made on first request.
VELTEXP_API KR_Application* GetApplicationObject();
VELTEXP_API KR_ActiveDocument* GetActiveDocumentObject();
VELTEXP_API KR_Simulation* GetSimulationObject();
VELTEXP_API KR_Flowsheet* GetFlowsheetObject();
VELTEXP_API KR_UOMTable* GetUOMTableObject();

namespace velt::automation {

// Hands out `object` with its model set to `model` and one reference added.
VELTEXP_API void SingletonResult(VARIANT* result, KR_ModelSingleton* object, KR_Containable* model);

// The model an object handed out for `owner` speaks for: the container that
// holds the owner (an array element's array's container), null for none.
VELTEXP_API KR_Containable* ModelOfOwner(KR_Containable* owner);

// The Application member of the collections: a get without arguments hands
// out the application object for the model that holds `owner`.
VELTEXP_API HRESULT ApplicationResult(const DISPPARAMS* params, WORD flags, VARIANT* result, EXCEPINFO* info,
                                      KR_Containable* owner);

}  // namespace velt::automation
