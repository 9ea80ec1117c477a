// The component-list name: a string parameter naming one of the host's
// component lists, mirroring its components and option sets as read-only
// sets.
#pragma once

#include <cstdint>

#include "model/krmatrix.h"
#include "model/krparameter.h"
#include "model/krset.h"

// The option sets of a component list, one element per option set.
class VELTEXP_CLASS KR_ComponentListOptionArray : public KR_BASE_S {
 public:
  KR_ComponentListOptionArray();
  ~KR_ComponentListOptionArray() override;
  KR_Type* NewElement() override;
  // The element for the option set, created when absent.
  KR_ComponentListOption& operator()(const char* option);
};

class VELTEXP_CLASS KR_COMPONENTLISTNAME : public KR_STRINGPARAMETER {
 public:
  static constexpr uint32_t kOptionNamesFetched = 4;

  explicit KR_COMPONENTLISTNAME(bool assignDefault = true);
  ~KR_COMPONENTLISTNAME() override;

  void RegisterComponentListManager(IVELTAdapterComponentListManager* manager) override;
  IVELTAdapterComponentListManager* ComponentListManager() override;
  KR_AssignStatus RefreshComponents(const char* name) override;
  KR_AssignStatus RefreshOptions(const char* name) override;
  void PropertyChanged(bool notify) override;
  const KR_SetValue& KR_VALIDValue() const override;
  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  KR_Value* KR_DefaultVALUE() const override;
  const char* KR_DefaultDESCRIPTION() const override;
  bool ContainerDerivesFrom(const char* typeText) override;
  bool IsComponentListName() const override;

  // --- automation (defined with the automation objects) --------------------
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  int ActivateComponentList();
  IHostComponentList* HostComponentList(int& count);
  KR_ReadOnlySTRINGSET& OPTIONNAMES();
  // The option array (what a script reaches as Option).
  KR_ComponentListOptionArray& OptionArray() { return m_options; }
  void BeginPropertiesCall();
  void EndPropertiesCall();
  operator KR_STRINGSET&() { return m_components; }
  KR_COMPONENTLISTNAME& v() {
    RecordRead();
    return *this;
  }

  static const char* KR_ContainerId() { return "Component list name parameter exported from VELT"; }

 private:
  // True when the two lists differ in name, count or any component.
  static bool ListsDiffer(IHostComponentList* a, IHostComponentList* b);

  // The manager while it lives (its serial tells a later one at the same
  // address from it), and the list it gave.
  IVELTAdapterComponentListManager* Manager();
  IHostComponentList* List();
  void KeepManager(IVELTAdapterComponentListManager* manager);

  IVELTAdapterComponentListManager* m_manager = nullptr;
  uint64_t m_managerSerial = 0;
  IHostComponentList* m_list = nullptr;
  KR_ReadOnlySTRINGSET* m_optionNames = nullptr;
  KR_ReadOnlySTRINGUSET m_components;
  KR_ComponentListOptionArray m_options;
};
