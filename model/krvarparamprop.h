// Property objects: every value-holding node and every sub-property of a
// variable or parameter (bounds, units, spec, description ...) is a
// KR_VarParamProp.  A property keeps its value records (the record in force
// first, the default record last), the list of its dependents and an
// optional record written through the equation-oriented form.
//
// Ownership of records: a record is owned by its property, except the
// shared per-class defaults (velt::SharedDefaultValue), which many nodes hold
// by pointer and which are never written in place nor freed by a property.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/krptrvector.h"
#include "foundation/krsetvalue.h"
#include "foundation/krvalue.h"
#include "foundation/veltexp_api.h"
#include "model/krcontainable.h"
#include "model/krdependency.h"
#include "model/krrecordlist.h"

namespace velt {

// A default value shared by every node of a class: precedence word 0, never
// the equation-oriented mark, never destroyed by the nodes that hold it.
class VELTEXP_CLASS SharedDefaultValue final : public KR_Value {
 public:
  explicit SharedDefaultValue(const KR_Value& prototype);
  ~SharedDefaultValue() override;
  // Shared defaults live until unload.
  void Destroy() override;
};

// True for the shared class defaults.
VELTEXP_API bool IsSharedDefault(const KR_Value* value);
// Frees a record its property owns; leaves shared defaults alone.
VELTEXP_API void ReleaseRecord(KR_Value* value);

}  // namespace velt

class VELTEXP_CLASS KR_VarParamProp : public KR_Containable {
 public:
  KR_VarParamProp() = default;
  // Copies duplicate the records and the EO record and start without
  // dependents, so that source and copy can both be destroyed.
  KR_VarParamProp(const KR_VarParamProp& other);
  KR_VarParamProp& operator=(const KR_VarParamProp& other);
  ~KR_VarParamProp() override;

  bool HasValue() const override;
  void CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) override;
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;
  bool ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) override;
  void DestroyingEO() override;

  // --- automation (defined with the automation objects) --------------------
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  virtual bool IsReadOnly() const;
  virtual bool IsQARNSupported() const;
  virtual const char* KR_DESCRIPTIONValue() const;
  virtual KR_Containable* OwnerVarParam();
  virtual void RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context);
  virtual void PropertyChanged(bool force);

  // --- assignment -------------------------------------------------------
  // Files v among the records by precedence (clipping it through the
  // owner's ClipValue first) and notifies dependents when the current value
  // changed.  The property keeps its own copy of v, except that a shared
  // default is kept by pointer; the caller keeps v.  The property may be
  // destroyed by the notification: callers must not touch it afterwards
  // unless they know it survives.  Below the system level, a set of texts
  // meeting a record of equal precedence in a multiport's connection set is
  // merged into that record stream by stream and answers 5.
  KR_AssignStatus Assign(KR_Value* v);

  // --- the current record -----------------------------------------------
  // The EO record while EO access is on and it exists, else the first record
  // (an empty Real-less record when the property has none).
  const KR_Value* GetCurrentValue() const {
    if (KR_AssignmentPrecedence::m_iEOAccess != 0 && m_eo != nullptr) return m_eo;
    return m_records.empty() ? EmptyRecord() : m_records.front();
  }
  // The current record for writing in place; a shared default is first
  // replaced by a copy of its own.  Null when the property has no record.
  KR_Value* SetCurrentValue();
  uint16_t ValueType() const { return GetCurrentValue()->ValueType(); }
  double Real() const { return GetCurrentValue()->Real(); }
  int Integer() const { return GetCurrentValue()->Integer(); }
  bool Logical() const { return GetCurrentValue()->Logical(); }
  KR_SpecType KR_Spec() const { return static_cast<KR_SpecType>(GetCurrentValue()->Integer()); }
  const char* String() const { return GetCurrentValue()->String(); }
  const KR_SetValue* Set() const { return GetCurrentValue()->Set(); }
  int Integer(int i) const { return GetCurrentValue()->Integer(i); }
  const char* String(int i) const { return GetCurrentValue()->String(i); }
  // The empty text when HasValue() is false, else the current record as text.
  const char* VarVal() const;

  // Writes without assignment (no precedence, no notification), in the
  // record's own type: a number into a text or set record is refused.
  void SetCurrentValue(double x);
  // A copy of the text into a String record (a shared-payload record points
  // at the text).
  void SetCurrentValue(const char* text);
  void ClearValues();
  const KR_Value* GetDefaultValue() const;

  bool IsUserAssignment() const { return GetCurrentValue()->IsUserAssignment(); }
  bool IsDefaultAssignment() const { return GetCurrentValue()->IsDefaultAssignment(); }
  bool IsExternalAssignment() const { return GetCurrentValue()->IsExternalAssignment(); }
  bool IsServerAssignment() const { return GetCurrentValue()->IsServerAssignment(); }

  uint32_t ValueRecords() const { return static_cast<uint32_t>(m_records.size()); }
  KR_Value* ValueRecord(uint32_t i) const { return m_records[i]; }
  KR_Value* EORecord() const { return m_eo; }
  // Changes whenever any property's current record may have become another
  // object (a record filed, replaced, removed or freed, a property gone):
  // a reader that keeps the address of a current record takes it again
  // when this changed.  Values written into a record in place leave it.
  static uint64_t RecordGeneration() noexcept { return s_recordGeneration; }

  // --- dependents -------------------------------------------------------
  void NotifyDependents(const KR_IncrementalUpdate* context);
  // An element of an array that is not this property's owner (nor one of
  // its ancestors) is represented by its array.
  void AddDependent(KR_Containable* dependent);
  void RemoveDependent(KR_Containable* dependent);
  // AddDependent answering the entry it filed (0 for null), for a dependent
  // that removes exactly that entry later with RemoveDependentEntry, however
  // its place in the tree has moved meanwhile.
  uintptr_t AddDependentEntry(KR_Containable* dependent);
  void RemoveDependentEntry(uintptr_t entry);
  uint32_t Dependents() const { return m_dependents.Elements(); }
  const KR_VarParamPropDependents& DependentsList() const { return m_dependents; }
  // Adds an array itself (marked) as a dependent.
  void AddArrayDependent(KR_Matrix* array);
  void RemoveArrayDependent(KR_Matrix* array);

  // Records this property in the table being recorded, if any.
  void RecordRead() {
    if (m_pCurrentDependent != nullptr) AddVarDependency(this);
  }

  // The table being recorded into; null when nothing is recorded.
  static KR_DependencyTable* m_pCurrentDependent;
  static int m_iAlwaysNotifyAssignmentDependents;
  static void AddVarDependency(KR_VarParamProp* property);
  static void EndUseOfCurrentDependencyTable() { m_pCurrentDependent = nullptr; }

  // Removes the records of exactly one precedence (bit 31 ignored), or the
  // EO record; notifies dependents when the current value changed.
  bool RetractRecord(unsigned precedence);
  // Copies the EO record into the ordinary records (when no server record
  // above 124 stands); true when that changed something.
  bool ReconcileRecord();

 protected:
  // Stores a record as the only one (no notification).
  void AdoptFirstRecord(KR_Value* record);
  static const KR_Value* EmptyRecord();

 private:
  struct NotifyFrame;
  KR_AssignStatus AssignEO(KR_Value* v, bool clipped, KR_AssignStatus clipStatus);
  void NotifyAfterChange();
  bool HasStructuralDependent() const;
  void RemoveEntry(uintptr_t tagged);
  void NotifyEntry(uintptr_t tagged, bool dropDependence, NotifyFrame& frame);
  KR_Value* CopyForRecords(const KR_Value* v) const;
  void ReplaceRecord(size_t i, KR_Value* record);
  static void RecordsMoved() noexcept { ++s_recordGeneration; }

  static uint64_t s_recordGeneration;
  velt::RecordList m_records;
  KR_VarParamPropDependents m_dependents;
  KR_Value* m_eo = nullptr;
  NotifyFrame* m_notifying = nullptr;
};

namespace velt {

// Restores the table being recorded when a pass ends, so that a pass nested
// inside another (an array element created while assignments run) hands the
// outer pass its table back.
class RecordingScope {
 public:
  RecordingScope() : m_saved(KR_VarParamProp::m_pCurrentDependent) {}
  ~RecordingScope() { KR_VarParamProp::m_pCurrentDependent = m_saved; }
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

 private:
  KR_DependencyTable* m_saved;
};

}  // namespace velt

// The property classes differ only in their answers of IsReadOnly,
// IsQARNSupported and KR_DESCRIPTIONValue, and in the type their value
// accessors answer.
#define VELT_DECLARE_PROPERTY_VARIANTS(Kind)                                    \
  class VELTEXP_CLASS KR_QARN##Kind##VarParamProp : public KR_##Kind##VarParamProp { \
   public:                                                                      \
    ~KR_QARN##Kind##VarParamProp() override;                                    \
    bool IsQARNSupported() const override;                                      \
  };                                                                            \
  class VELTEXP_CLASS KR_ReadOnly##Kind##VarParamProp : public KR_##Kind##VarParamProp { \
   public:                                                                      \
    ~KR_ReadOnly##Kind##VarParamProp() override;                                \
    bool IsReadOnly() const override;                                           \
  };                                                                            \
  class VELTEXP_CLASS KR_ReadOnlyQARN##Kind##VarParamProp : public KR_ReadOnly##Kind##VarParamProp { \
   public:                                                                      \
    ~KR_ReadOnlyQARN##Kind##VarParamProp() override;                            \
    bool IsQARNSupported() const override;                                      \
  };

class VELTEXP_CLASS KR_RealVarParamProp : public KR_VarParamProp {
 public:
  ~KR_RealVarParamProp() override;
  const char* KR_DESCRIPTIONValue() const override;
  double fv() const { return Real(); }
  double v() {
    RecordRead();
    return Real();
  }
};
VELT_DECLARE_PROPERTY_VARIANTS(Real)

class VELTEXP_CLASS KR_IntegerVarParamProp : public KR_VarParamProp {
 public:
  ~KR_IntegerVarParamProp() override;
  const char* KR_DESCRIPTIONValue() const override;
  int fv() const { return Integer(); }
  int v() {
    RecordRead();
    return Integer();
  }
};
VELT_DECLARE_PROPERTY_VARIANTS(Integer)

class VELTEXP_CLASS KR_LogicalVarParamProp : public KR_VarParamProp {
 public:
  ~KR_LogicalVarParamProp() override;
  const char* KR_DESCRIPTIONValue() const override;
  bool fv() const { return Logical(); }
  bool v() {
    RecordRead();
    return Logical();
  }
};
VELT_DECLARE_PROPERTY_VARIANTS(Logical)

class VELTEXP_CLASS KR_StringVarParamProp : public KR_VarParamProp {
 public:
  ~KR_StringVarParamProp() override;
  const char* KR_DESCRIPTIONValue() const override;
  // Never null: the empty text for a missing text.
  const char* fv() const {
    const char* text = String();
    return text != nullptr ? text : "";
  }
  const char* v() {
    RecordRead();
    return fv();
  }
};
VELT_DECLARE_PROPERTY_VARIANTS(String)

class VELTEXP_CLASS KR_SpecVarParamProp : public KR_VarParamProp {
 public:
  ~KR_SpecVarParamProp() override;
  const char* KR_DESCRIPTIONValue() const override;
  // A spec sub-property is always exchanged with the host framework.
  bool IsQARNSupported() const override;
  KR_SpecType fv() const { return KR_Spec(); }
  KR_SpecType v() {
    RecordRead();
    return KR_Spec();
  }
};
VELT_DECLARE_PROPERTY_VARIANTS(Spec)

class VELTEXP_CLASS KR_SetVarParamProp : public KR_VarParamProp {
 public:
  ~KR_SetVarParamProp() override;
  const char* KR_DESCRIPTIONValue() const override;
  // The set of the current record (an empty set when it holds none).
  const KR_SetValue& fv() const;
  const KR_SetValue& v() {
    RecordRead();
    return fv();
  }
};
VELT_DECLARE_PROPERTY_VARIANTS(Set)

// The variants of the base kind ("any other" value kind).
class VELTEXP_CLASS KR_QARNVarParamProp : public KR_VarParamProp {
 public:
  ~KR_QARNVarParamProp() override;
  bool IsQARNSupported() const override;
};
class VELTEXP_CLASS KR_ReadOnlyVarParamProp : public KR_VarParamProp {
 public:
  ~KR_ReadOnlyVarParamProp() override;
  bool IsReadOnly() const override;
};
class VELTEXP_CLASS KR_ReadOnlyQARNVarParamProp : public KR_ReadOnlyVarParamProp {
 public:
  ~KR_ReadOnlyQARNVarParamProp() override;
  bool IsQARNSupported() const override;
};

#undef VELT_DECLARE_PROPERTY_VARIANTS

// The read-only description property: one embedded String record that only
// points at its text.  KR_Type::DescriptionProperty is the process-wide one
// that every "DESCRIPTION" lookup re-targets.
class VELTEXP_CLASS KR_ReadOnlyDescriptionVarParamProp : public KR_ReadOnlyVarParamProp {
 public:
  KR_ReadOnlyDescriptionVarParamProp();
  KR_ReadOnlyDescriptionVarParamProp(const KR_ReadOnlyDescriptionVarParamProp&) = delete;
  KR_ReadOnlyDescriptionVarParamProp& operator=(const KR_ReadOnlyDescriptionVarParamProp&) = delete;
  ~KR_ReadOnlyDescriptionVarParamProp() override;
  const char* KR_DESCRIPTIONValue() const override;
  // Points the embedded value at the text (not copied; null is the empty text).
  void ResetValue(const char* text);

 private:
  velt::SharedDefaultValue m_value;
};

// The created system properties of one variable or parameter, owned.
class VELTEXP_CLASS KR_VarParamProps : public KR_ShortPtrVectorOwnsData {
 public:
  // Creation flags.
  static constexpr int kReadOnly = 1;
  static constexpr int kQARN = 2;

  KR_VarParamProps() = default;
  ~KR_VarParamProps() override;

  // The property of that name (ignoring case and double quotes), made on
  // first call with the class chosen by value's type and flags, and value
  // assigned to it (the caller keeps value).  Null only when memory ran out.
  KR_VarParamProp* GetProperty(const char* name, KR_Containable* parent, KR_Value* value, int flags);
  // The property of that name, null when not created.
  KR_VarParamProp* Find(const char* name) const;
  KR_VarParamProp* Property(uint16_t i) const { return static_cast<KR_VarParamProp*>(Element(i)); }

  // Acts only when properties is -1: on every property from the last to
  // the first.
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties);

  // A property object of the class that the type code and flags select.
  static KR_VarParamProp* NewPropertyFor(uint16_t typeCode, int flags);
};
