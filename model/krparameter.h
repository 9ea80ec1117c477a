// Parameters: the real, integer, logical and string values a model reads
// but does not solve for, with their system properties (bounds, tag, units,
// valid values) created on first use.
#pragma once

#include <cstdint>

#include "foundation/krsetvalue.h"
#include "model/krvarparam.h"

// A parameter with a floating-point value, bounds and units. The object itself holds the value,
// while bounds, tag and units are separate properties tracked by bits in m_flags. Assignments to
// the value or a bound pass through ClipValue.
class VELTEXP_CLASS KR_REALPARAMETER : public KR_VarParam {
 public:
  // The same bits as a real variable's.
  static constexpr uint32_t kUnitsChecked = 1;
  // Passed to SystemProperty and ExistingProperty to track whether the named property is there.
  // The bits must stay distinct, because they share m_flags with the unit bits.
  static constexpr uint32_t kHasLOWER = 32;
  static constexpr uint32_t kQuantityInProperties = 64;
  static constexpr uint32_t kHasTAG = 0x200;
  static constexpr uint32_t kHasUNITS = 0x800;
  static constexpr uint32_t kHasUPPER = 0x1000;
  static constexpr uint32_t kDisplayUnitCached = 0x8000;

  // Pass false when the default value must not be assigned during construction, for instance from
  // a subclass that has its own.
  explicit KR_REALPARAMETER(bool assignDefault = true);
  ~KR_REALPARAMETER() override;

  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  KR_AssignStatus ClipValue(KR_VarParamProp* property, KR_Value* value) override;
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;

  // Defaults are returned as pointers to shared values, so callers read them and neither change
  // nor delete them. Overriding one changes what the accessors and the const readers fall back on.
  virtual KR_Value* KR_DefaultVALUE() const;
  virtual KR_Value* KR_DefaultLOWER() const;
  virtual KR_Value* KR_DefaultPHYSICALQUANTITY() const;
  virtual KR_Value* KR_DefaultBASEUOMNAME() const;
  virtual KR_Value* KR_DefaultTAG() const;
  virtual KR_Value* KR_DefaultUNITS() const;
  virtual KR_Value* KR_DefaultUPPER() const;
  virtual KR_Value* KR_DefaultINTEGERPHYSICALQUANTITY() const;

  // These accessors are not const: a call can create the property and set its bit. Code that only
  // needs the number or the text should use the KR_LOWERValue family below.
  KR_RealVarParamProp& LOWER();
  KR_StringVarParamProp& PHYSICALQUANTITY();
  KR_StringVarParamProp& TAG();
  KR_StringVarParamProp& UNITS();
  KR_RealVarParamProp& UPPER();
  double KR_LOWERValue() const;
  double KR_UPPERValue() const;
  const char* KR_TAGValue() const;

  // Reads the value without recording it as a dependency, unlike v().
  double fv() const { return Real(); }
  // Records the read before returning the value, which is why it is not const. Use it where the
  // reader has to be noticed when this parameter changes, and fv() elsewhere.
  double v() {
    RecordRead();
    return Real();
  }
  double KR_VALUEValue() const { return Real(); }
  void InitializeSystemAttributes();

  // --- units of measure ---------------------------------------------------
  void KR_CheckValidPQandUOM();
  int KR_GetPQNum();
  int KR_GetBaseUOMNum() const;
  int KR_GetDisplayUOMNum();
  void KR_SetDisplayUOMNum(int unit);
  const char* KR_PHYSICALQUANTITYValue();
  const char* KR_UNITSValue();
  const char* KR_BASEUOMNAMEValue();

  uint32_t Flags() const { return m_flags; }
  static const char* KR_ContainerId() { return "Real parameter exported from VELT"; }

 private:
  // Starts at 0, meaning that no system property exists yet.
  uint32_t m_flags = 0;
  // As a real variable's: the UNITS text the cached display unit goes with.
  uint32_t m_unitsTextHash = 0;
};

// The integer counterpart, without units. Its bits are numbered on their own: bit 1 is LOWER here
// but kUnitsChecked in a real parameter, so flag words must not be mixed between the types.
class VELTEXP_CLASS KR_INTEGERPARAMETER : public KR_VarParam {
 public:
  static constexpr uint32_t kHasLOWER = 1;
  static constexpr uint32_t kHasTAG = 2;
  static constexpr uint32_t kHasUPPER = 4;

  explicit KR_INTEGERPARAMETER(bool assignDefault = true);
  ~KR_INTEGERPARAMETER() override;

  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  KR_AssignStatus ClipValue(KR_VarParamProp* property, KR_Value* value) override;
  // Overridden by the real and integer parameters only; the logical and string classes inherit the
  // base behaviour.
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;

  virtual KR_Value* KR_DefaultVALUE() const;
  virtual KR_Value* KR_DefaultLOWER() const;
  virtual KR_Value* KR_DefaultTAG() const;
  virtual KR_Value* KR_DefaultUPPER() const;

  KR_IntegerVarParamProp& LOWER();
  KR_StringVarParamProp& TAG();
  KR_IntegerVarParamProp& UPPER();
  int KR_LOWERValue() const;
  int KR_UPPERValue() const;
  const char* KR_TAGValue() const;

  int fv() const { return Integer(); }
  int v() {
    RecordRead();
    return Integer();
  }
  int KR_VALUEValue() const { return Integer(); }
  void InitializeSystemAttributes();

  static const char* KR_ContainerId() { return "Integer parameter exported from VELT"; }

 private:
  uint32_t m_flags = 0;
};

// Has a VALID set but no ClipValue of its own, so the set is not enforced by this class.
class VELTEXP_CLASS KR_LOGICALPARAMETER : public KR_VarParam {
 public:
  static constexpr uint32_t kHasTAG = 1;
  static constexpr uint32_t kHasVALID = 2;

  explicit KR_LOGICALPARAMETER(bool assignDefault = true);
  ~KR_LOGICALPARAMETER() override;

  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;

  virtual KR_Value* KR_DefaultVALUE() const;
  virtual KR_Value* KR_DefaultTAG() const;
  // Not virtual, unlike the string parameter's: a subclass cannot change the False/True set by
  // overriding it.
  KR_Value* KR_DefaultVALID() const;

  KR_StringVarParamProp& TAG();
  KR_SetVarParamProp& VALID();
  const char* KR_TAGValue() const;
  const KR_SetValue& KR_VALIDValue() const;

  bool fv() const { return Logical(); }
  bool v() {
    RecordRead();
    return Logical();
  }
  bool KR_VALUEValue() const { return Logical(); }
  // Not virtual itself, but it assigns the virtual default, so it gives false on a
  // KR_FalseLOGICALPARAMETER.
  void InitializeSystemAttributes();

  static const char* KR_ContainerId() { return "Logical parameter exported from VELT"; }

 protected:
  // For subclasses that assign a default of their own.
  struct NoDefault {};
  // Leaves the value unassigned; the subclass constructor has to assign one.
  explicit KR_LOGICALPARAMETER(NoDefault) {}

 private:
  uint32_t m_flags = 0;
};

// A logical parameter whose default is false.
class VELTEXP_CLASS KR_FalseLOGICALPARAMETER : public KR_LOGICALPARAMETER {
 public:
  explicit KR_FalseLOGICALPARAMETER(bool assignDefault = true);
  ~KR_FalseLOGICALPARAMETER() override;
  KR_Value* KR_DefaultVALUE() const override;
};

// A text value that can be limited to a VALID set. ClipValue compares without regard to case and
// stores the set's spelling, so later readers see one form of each permitted text.
class VELTEXP_CLASS KR_STRINGPARAMETER : public KR_VarParam {
 public:
  static constexpr uint32_t kHasTAG = 1;
  static constexpr uint32_t kHasVALID = 2;

  explicit KR_STRINGPARAMETER(bool assignDefault = true);
  ~KR_STRINGPARAMETER() override;

  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  KR_AssignStatus ClipValue(KR_VarParamProp* property, KR_Value* value) override;

  virtual KR_Value* KR_DefaultVALUE() const;
  virtual KR_Value* KR_DefaultTAG() const;
  virtual KR_Value* KR_DefaultVALID() const;
  // Virtual because ClipValue takes the permitted texts from here; the returned set must outlive
  // that call.
  virtual const KR_SetValue& KR_VALIDValue() const;

  KR_StringVarParamProp& TAG();
  KR_SetVarParamProp& VALID();
  const char* KR_TAGValue() const;

  // The current text (never null).
  const char* fv() const {
    const char* text = String();
    return text != nullptr ? text : "";
  }
  // The object itself, after recording the read.
  KR_STRINGPARAMETER& v() {
    RecordRead();
    return *this;
  }
  const char* KR_VALUEValue() const { return fv(); }
  // Converts without recording a read, as fv() does. The pointer belongs to the stored value, so
  // do not keep it across an assignment.
  operator const char*() const { return fv(); }
  void InitializeSystemAttributes();

  // Case-insensitive comparisons of the current text; two null texts are
  // equal, one null text is unequal.
  bool operator==(const KR_STRINGPARAMETER& other) const;
  bool operator==(const char* text) const;
  bool operator>=(const TQValue& value) const;

  static const char* KR_ContainerId() { return "String parameter exported from VELT"; }

 protected:
  struct NoDefault {};
  // As in the logical parameter, it assigns no value.
  explicit KR_STRINGPARAMETER(NoDefault) {}
  // Protected here, where the other three types keep it private, so subclasses can pass it to the
  // property helpers along with the bits above.
  uint32_t m_flags = 0;
};

VELTEXP_API bool operator==(const char* text, const KR_STRINGPARAMETER& parameter);
VELTEXP_API bool operator!=(const char* text, const KR_STRINGPARAMETER& parameter);
