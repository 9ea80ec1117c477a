// KR_VarParam: a variable or parameter.  It is its own value property
// ("VALUE" answers the node) and keeps the system properties created for it
// so far; until a system property is created, reads answer the class's
// shared default.
#pragma once

#include <cstdint>

#include "model/krtype.h"
#include "model/krvarparamprop.h"

class VELTEXP_CLASS KR_VarParam : public KR_Type {
 public:
  KR_VarParam() = default;
  KR_VarParam(const KR_VarParam&) = delete;
  KR_VarParam& operator=(const KR_VarParam&) = delete;
  ~KR_VarParam() override;

  bool HasValue() const override;
  bool IsValue() const override;
  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  KR_Containable* CreateMissingProperty(const char* path) override;
  void DumpStructure() override;
  void PropertyIterator(PropertyIteratorFunction& visitor) override;
  const char* KR_DefaultDESCRIPTION() const override;
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;
  void CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) override;
  bool ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) override;
  void DestroyingEO() override;
  void RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) override;
  int GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                             KR_Variable** vars, int& nVars) override;

  virtual KR_SpecType CurrSpec();
  virtual int KR_PQCol() const;
  virtual int KR_PQRow() const;
  virtual bool IsDerivative() const;
  virtual bool IsRealVariable() const;
  virtual int64_t VarPtr(const KR_IncrementalUpdate* context);

  // Writes the user's assignments as text ("name.PROPERTY:value;\n" ...) at
  // buffer + length, terminated; with a null buffer only counts.  length
  // grows by the characters written (the terminator not counted), so a
  // caller measures first and then prints into length + 1 bytes.
  void PrintUserAssignments(const char* name, int& length, char* buffer) const;

  KR_VarParamProps& Properties() { return m_properties; }
  const KR_VarParamProps& Properties() const { return m_properties; }
  // The created system property of that name, null when not created.
  KR_VarParamProp* CreatedProperty(const char* name) const { return m_properties.Find(name); }

 protected:
  // Finds or creates the system property (creation flags of KR_VarParamProps).
  KR_VarParamProp* GetProperty(const char* name, KR_Value* defaultValue, int flags);
  // The property object, created with its default on first call; sets bit
  // in flags.
  template <class P>
  P& SystemProperty(uint32_t& flags, uint32_t bit, const char* name, KR_Value* defaultValue, int creation) {
    KR_VarParamProp* p = (flags & bit) != 0 ? m_properties.Find(name) : nullptr;
    if (p == nullptr) {
      p = GetProperty(name, defaultValue, creation);
      flags |= bit;
    }
    return static_cast<P&>(*p);
  }
  // The property when its bit is set, else null (never creates).
  KR_VarParamProp* ExistingProperty(uint32_t flags, uint32_t bit, const char* name) const {
    return (flags & bit) != 0 ? m_properties.Find(name) : nullptr;
  }
  // Reads the value record of an existing property, else the default.
  static const KR_Value* ReadProperty(const KR_VarParamProp* property, const KR_Value* defaultValue) {
    return property != nullptr ? property->GetCurrentValue() : defaultValue;
  }
  // Retracts the parameter's own value and properties (kind 4).
  bool RetractParameter(unsigned precedence, int kinds, unsigned properties, bool withBounds);

 private:
  KR_VarParamProps m_properties;
};

// The shared default of a class: built once, kept until unload.
#define VELT_SHARED_DEFAULT(expr)                              \
  [] {                                                         \
    static velt::SharedDefaultValue shared{KR_Value(expr, 0u)}; \
    return static_cast<KR_Value*>(&shared);                    \
  }()
