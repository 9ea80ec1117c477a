// Set parameters (integer, ordered and unordered string sets), the host's
// component lists as the model sees them, and the component-list name that
// mirrors one host list.
#pragma once

#include <cstdint>

#include "foundation/krsetvalue.h"
#include "framework/core/complistmanager.h"
#include "model/krparameter.h"
#include "model/krvarparam.h"

class KR_ComponentListOption;
class KR_ComponentListOptionArray;

// The block's manager of component lists.
class VELTEXP_CLASS IVELTAdapterComponentListManager {
 public:
  // A list with one reference taken, or null.
  virtual IHostComponentList* GetComponentList(const char* name) = 0;
  // Gives a reference back; nothing for null.
  virtual void ReleaseComponentList(IHostComponentList* list) = 0;
  virtual void BeginPropertiesCall() = 0;
  virtual void EndPropertiesCall() = 0;
  virtual const KR_SetValue& ValidLists() = 0;

  // The serial of the manager living at that address, 0 when none does
  // (the address is never read): another manager may later live at the
  // address of one that went, under another serial.
  static uint64_t LiveSerial(const IVELTAdapterComponentListManager* manager);

 protected:
  IVELTAdapterComponentListManager();
  IVELTAdapterComponentListManager(const IVELTAdapterComponentListManager&);
  IVELTAdapterComponentListManager& operator=(const IVELTAdapterComponentListManager&) { return *this; }
  ~IVELTAdapterComponentListManager();

 private:
  uint64_t m_managerSerial;
};

class VELTEXP_CLASS KR_Set : public KR_VarParam {
 public:
  KR_Set() = default;
  ~KR_Set() override;

  // --- automation (defined with the automation objects) --------------------
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  virtual KR_Value* KR_DefaultVALUE() const = 0;

  // Set algebra straight on the current record: no precedence, no
  // clipping, no notification.
  KR_SetValue& operator+=(const KR_SetValue& other);
  KR_SetValue& operator+=(int n);
  KR_SetValue& operator+=(const char* text);
  KR_SetValue& operator-=(const KR_SetValue& other);
  KR_SetValue& operator-=(int n);
  KR_SetValue& operator-=(const char* text);
  KR_SetValue& operator*=(const KR_SetValue& other);
  KR_SetValue& operator*=(int n);
  KR_SetValue& operator*=(const char* text);
  KR_SetValue& operator/=(const KR_SetValue& other);
  KR_SetValue& operator/=(int n);
  KR_SetValue& operator/=(const char* text);

  // The first element (0, or the empty text, for an empty set).
  int Integer() const;
  const char* String() const;
  using KR_VarParamProp::Integer;
  using KR_VarParamProp::String;
  operator const KR_SetValue&() const { return fv(); }
  const KR_SetValue& fv() const;
  const KR_SetValue& v() {
    RecordRead();
    return fv();
  }
  void InitializeSystemAttributes();

 protected:
  // The writable set of the current record (copy-on-write for defaults).
  KR_SetValue& WritableSet();
};

class VELTEXP_CLASS KR_INTEGERSET : public KR_Set {
 public:
  explicit KR_INTEGERSET(bool assignDefault = true);
  ~KR_INTEGERSET() override;
  KR_Value* KR_DefaultVALUE() const override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  static const char* KR_ContainerId() { return "Integer set parameter exported from VELT"; }
};

class VELTEXP_CLASS KR_STRINGSET : public KR_Set {
 public:
  explicit KR_STRINGSET(bool assignDefault = true);
  ~KR_STRINGSET() override;
  KR_Value* KR_DefaultVALUE() const override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  static const char* KR_ContainerId() { return "String set parameter exported from VELT"; }
};

class VELTEXP_CLASS KR_STRINGUSET : public KR_STRINGSET {
 public:
  explicit KR_STRINGUSET(bool assignDefault = true);
  ~KR_STRINGUSET() override;
  KR_Value* KR_DefaultVALUE() const override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  static const char* KR_ContainerId() { return "Unordered string set parameter exported from VELT"; }
};

class VELTEXP_CLASS KR_ReadOnlySTRINGSET : public KR_STRINGSET {
 public:
  explicit KR_ReadOnlySTRINGSET(bool assignDefault = true);
  ~KR_ReadOnlySTRINGSET() override;
  bool IsReadOnly() const override;
};

class VELTEXP_CLASS KR_ReadOnlySTRINGUSET : public KR_STRINGUSET {
 public:
  explicit KR_ReadOnlySTRINGUSET(bool assignDefault = true);
  ~KR_ReadOnlySTRINGUSET() override;
  bool IsReadOnly() const override;
};

// One option set of a component list, named after the option in
// parentheses.
class VELTEXP_CLASS KR_ComponentListOption : public KR_ReadOnlySTRINGSET {
 public:
  explicit KR_ComponentListOption(bool assignDefault = true);
  ~KR_ComponentListOption() override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  KR_AssignStatus Refresh(IHostComponentList* list);
  // Records the read; a set never assigned is fetched from the host list
  // first.
  const KR_SetValue& v();
  static const char* KR_ContainerId() { return "Component list option-set value parameter exported from VELT"; }
};
