// Variables: the unknowns the host solves for.  A variable carries its
// activity per context, an optional time derivative (which makes it a state
// variable), an optional specification property and, for real variables,
// the system properties (bounds, scale, units ...) created on first use.
#pragma once

#include <cstdint>

#include "model/kractivity.h"
#include "model/krvarparam.h"

// Declared ahead because KR_Variable points to a KR_Derivative, while KR_Derivative itself derives
// from KR_Variable and so can be defined only after it.
class KR_Derivative;

// Abstract: KR_LOWERValue and KR_UPPERValue have no body at this level, so a concrete kind has to
// supply its own limits. A KR_Derivative is a KR_Variable too, and therefore carries an activity
// vector, a specification and flags of its own, apart from those of its state variable.
class VELTEXP_CLASS KR_Variable : public KR_VarParam {
 public:
  // The bool is ignored: the leaf classes assign the default value.
  explicit KR_Variable(bool assignDefault = false);
  ~KR_Variable() override;

  bool IsQARNSupported() const override;
  bool IsSolverVariable() const override;
  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  // KR_VarParam answers KR_SpecFixed for a plain parameter; a variable replaces that. RawSpec
  // gives the value without run-mode mapping, so the two can differ.
  KR_SpecType CurrSpec() override;
  void SetUpdateController(KR_IncrementalUpdate* controller, bool store) override;
  bool IsActive(const KR_IncrementalUpdate* context) override;
  int64_t VarPtr(const KR_IncrementalUpdate* context) override;
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;
  void CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) override;
  bool ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) override;
  // The version in KR_VarParam has an empty body and keeps the equation-oriented record, so a
  // variable needs this override to do anything else.
  void DestroyingEO() override;
  void Reset(const KR_IncrementalUpdate* context) override;
  int GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                             KR_Variable** vars, int& nVars) override;
  void RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) override;
  bool FindPortVariable(KR_Connection* connection, KR_Variable* variable) override;
  void MatchPortVariables(KR_Connection* connection, KR_Containable& other) override;

  // The default of the derivative is asked of the state variable, through
  // KR_Derivative::KR_DefaultVALUE, so a subclass of the variable can change it without a
  // derivative class of its own.
  virtual KR_Value* KR_DefaultDERIVATIVE() const;
  virtual KR_Value* KR_DefaultSPEC() const;
  virtual KR_Value* KR_DefaultVALUE() const;
  virtual double KR_LOWERValue() = 0;
  virtual double KR_UPPERValue() = 0;
  virtual void KR_SetUOMSet(int set);
  virtual int KR_UOMSetValue();
  virtual bool IsState() const;

  // Created on first call.
  KR_Derivative& DERIVATIVE();
  KR_QARNSpecVarParamProp& SPEC();
  // Null until DERIVATIVE() has created the object, so test it before use. Asking through
  // DERIVATIVE() or KR_DERIVATIVEValue() instead creates it, and that turns the variable into a
  // state variable.
  KR_Derivative* Derivative() const { return m_derivative; }
  // Null until SPEC() has created the property; PrintUserAssignments tests for that before it
  // prints a specification.
  KR_QARNSpecVarParamProp* SpecProperty() const { return m_spec; }
  // Creates the derivative.
  double KR_DERIVATIVEValue();
  KR_SpecType KR_SPECValue() const;
  // Assigns the default value again.
  void InitializeSystemAttributes();

  KR_ActivityVector& Activity() { return m_activity; }
  // The vector is handed this variable with the call, as in UpdateContextsSharingThisVar; the
  // other two wrappers pass the context without it.
  int ActiveVarNumber(const KR_IncrementalUpdate* context) { return m_activity.ActiveVarNumber(context, this); }
  void AdjustActiveVarNumber(const KR_IncrementalUpdate* context, int delta) {
    m_activity.AdjustActiveVarNumber(context, delta);
  }
  void UpdateContextsSharingThisVar(const KR_IncrementalUpdate* context) {
    m_activity.UpdateContextsSharingThisVar(context, this);
  }
  bool RemoveActivityForPropertiesControlledBy(const KR_IncrementalUpdate* context) {
    return m_activity.RemoveActivityForPropertiesControlledBy(context);
  }

  uint32_t Flags() const { return m_flags; }
  // The specification value before run-mode mapping.
  KR_SpecType RawSpec() const;

  // Simulation time, set by the block adapter.
  static double m_Time;
  // The time is a static member, so a write to it is seen by all variables at once, whatever model
  // they belong to.
  static double Time() { return m_Time; }

 protected:
  static int RunModeOf(KR_Containable* node);

  // KR_REALVARIABLE keeps its k... bits here together with the cached unit numbers, so a new bit
  // in a subclass must stay clear of both.
  uint32_t m_flags = 0;

 private:
  KR_ActivityVector m_activity;
  KR_Derivative* m_derivative = nullptr;
  KR_QARNSpecVarParamProp* m_spec = nullptr;
};

// The system properties live in the list of KR_VarParam, and the flag bits tell which of them
// exist. The accessors with plain upper-case names create a property on first use, while the const
// KR_...Value reads fall back on the class default. For a mere read prefer the latter, since a
// created property stays in the list and turns up in walks such as DumpStructure.
class VELTEXP_CLASS KR_REALVARIABLE : public KR_Variable {
 public:
  // Flag bits of the created properties and of the units state.
  static constexpr uint32_t kUnitsChecked = 1;
  // A kHas bit is set by SystemProperty once the property is there and spares ExistingProperty the
  // search by name. With DIRECTION and LOWER created these bits give 2 + 32 = 34. While a bit is
  // clear ExistingProperty answers null, even if the list holds the property, so a property
  // created another way needs its bit set too.
  static constexpr uint32_t kHasDIRECTION = 2;
  static constexpr uint32_t kHasISCONNECTED = 4;
  static constexpr uint32_t kHasISMATCHED = 8;
  static constexpr uint32_t kHasLLAGRANGE = 16;
  static constexpr uint32_t kHasLOWER = 32;
  static constexpr uint32_t kQuantityInProperties = 64;
  static constexpr uint32_t kHasRECORD = 128;
  static constexpr uint32_t kHasSCALE = 0x100;
  static constexpr uint32_t kHasTAG = 0x200;
  static constexpr uint32_t kHasULAGRANGE = 0x400;
  static constexpr uint32_t kHasUNITS = 0x800;
  static constexpr uint32_t kHasUPPER = 0x1000;
  static constexpr uint32_t kHasISCONNECTEDASOUTPUT = 0x2000;
  static constexpr uint32_t kBaseUnitSet = 0x4000;
  // The cached number goes with the UNITS text whose hash is in m_unitsTextHash, so bit, number
  // and hash have to change together.
  static constexpr uint32_t kDisplayUnitCached = 0x8000;

  // Defaults to true, unlike the base. A virtual call made in a base constructor reaches the
  // base's version, so KR_DefaultVALUE of a subclass can be used only from the subclass's own
  // constructor; such a class passes false here and assigns the value itself.
  explicit KR_REALVARIABLE(bool assignDefault = true);
  ~KR_REALVARIABLE() override;

  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  bool IsRealVariable() const override;
  KR_VarParamProp* IsMatched() override;
  KR_VarParamProp* IsConnected() override;
  // Called by KR_VarParamProp::Assign before the value is stored. The property argument tells a
  // bound from the VALUE, and value may be changed in place. KR_AssignRejected ends the assignment
  // with nothing stored.
  KR_AssignStatus ClipValue(KR_VarParamProp* property, KR_Value* value) override;
  void SetDirection(KR_Direction direction) override;
  // Also slot 101 of the real-variable table: the same operation.
  KR_Direction Direction() override;
  double KR_LOWERValue() override;
  double KR_UPPERValue() override;
  void KR_SetUOMSet(int set) override;
  int KR_UOMSetValue() override;

  // These hooks are virtual so that a subclass can change one default alone, as KR_SLACKVARIABLE
  // does for LOWER and UPPER. An object made by VELT_SHARED_DEFAULT is shared by all nodes of the
  // class, so it must not be written through the returned pointer.
  virtual KR_Value* KR_DefaultDIRECTION() const;
  virtual KR_Value* KR_DefaultISCONNECTED() const;
  virtual KR_Value* KR_DefaultISMATCHED() const;
  virtual KR_Value* KR_DefaultLLAGRANGE() const;
  virtual KR_Value* KR_DefaultLOWER() const;
  virtual KR_Value* KR_DefaultPHYSICALQUANTITY() const;
  virtual KR_Value* KR_DefaultBASEUOMNAME() const;
  virtual KR_Value* KR_DefaultRECORD() const;
  virtual KR_Value* KR_DefaultSCALE() const;
  virtual KR_Value* KR_DefaultTAG() const;
  virtual KR_Value* KR_DefaultULAGRANGE() const;
  virtual KR_Value* KR_DefaultUNITS() const;
  virtual KR_Value* KR_DefaultUPPER() const;
  virtual KR_Value* KR_DefaultISCONNECTEDASOUTPUT() const;
  virtual KR_Value* KR_DefaultINTEGERPHYSICALQUANTITY() const;

  // Property objects, created with their defaults on first call.
  KR_IntegerVarParamProp& DIRECTION();
  KR_LogicalVarParamProp& ISCONNECTED();
  KR_LogicalVarParamProp& ISCONNECTEDASOUTPUT();
  KR_LogicalVarParamProp& ISMATCHED();
  KR_RealVarParamProp& LLAGRANGE();
  KR_RealVarParamProp& LOWER();
  KR_StringVarParamProp& PHYSICALQUANTITY();
  KR_StringVarParamProp& BASEUOMNAME();
  KR_LogicalVarParamProp& RECORD();
  KR_RealVarParamProp& SCALE();
  KR_StringVarParamProp& TAG();
  KR_RealVarParamProp& ULAGRANGE();
  KR_StringVarParamProp& UNITS();
  KR_RealVarParamProp& UPPER();

  // Reads that never create.
  int KR_DIRECTIONValue() const;
  bool KR_ISCONNECTEDValue() const;
  bool KR_ISCONNECTEDASOUTPUTValue() const;
  bool KR_ISMATCHEDValue() const;
  bool KR_RECORDValue() const;
  double KR_LLAGRANGEValue() const;
  double KR_ULAGRANGEValue() const;
  double KR_SCALEValue() const;
  const char* KR_TAGValue() const;

  double fv() const { return Real(); }
  // Calls RecordRead before it takes the value; fv() and KR_VALUEValue() return the same number
  // without recording the read.
  double v() {
    RecordRead();
    return Real();
  }
  double KR_VALUEValue() const { return Real(); }

  // --- units of measure ---------------------------------------------------
  void KR_CheckValidPQandUOM();
  int KR_GetPQNum();
  int KR_GetBaseUOMNum() const;
  int KR_GetDisplayUOMNum();
  KR_AssignStatus KR_SetPQNum(int quantity);
  void KR_SetBaseUOMNum(int unit);
  void KR_SetDisplayUOMNum(int unit);
  bool KR_PQChanged();
  const char* KR_PHYSICALQUANTITYValue();
  const char* KR_UNITSValue();
  const char* KR_BASEUOMNAMEValue() const;

  // Creates "USEUOMOF" (read-only text, default empty) and assigns the
  // reference to it.
  void UseUnitsOf(const char* reference);

  static const char* KR_ContainerId() { return "Real variable exported from VELT"; }

 private:
  // The unit-of-measure set number; a byte of its own, so that it never
  // overwrites the cached unit numbers of the flags word.
  uint8_t m_uomSet = 0;
  // A hash of the UNITS text the cached display unit goes with: a text
  // assigned later, through a property pointer kept by the caller, differs.
  uint32_t m_unitsTextHash = 0;
};

// Bounds, scale and units come from the real variable and stay doubles; just the value is read as
// an integer. The readers below are not virtual: through a KR_REALVARIABLE reference the same
// calls give the double.
class VELTEXP_CLASS KR_INTEGERVARIABLE : public KR_REALVARIABLE {
 public:
  explicit KR_INTEGERVARIABLE(bool assignDefault = true);
  ~KR_INTEGERVARIABLE() override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  int fv() const { return Integer(); }
  int v() {
    RecordRead();
    return Integer();
  }
  int KR_VALUEValue() const { return Integer(); }
  static const char* KR_ContainerId() { return "Integer variable exported from VELT"; }
};

class VELTEXP_CLASS KR_SLACKVARIABLE : public KR_REALVARIABLE {
 public:
  explicit KR_SLACKVARIABLE(bool assignDefault = true);
  ~KR_SLACKVARIABLE() override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  // Replaces the clipping of the real variable for this class and for KR_SLACKEQUALITYVARIABLE,
  // which inherits it.
  KR_AssignStatus ClipValue(KR_VarParamProp* property, KR_Value* value) override;
  KR_Value* KR_DefaultLOWER() const override;
  KR_Value* KR_DefaultUPPER() const override;
  static const char* KR_ContainerId() { return "Slack variable exported from VELT"; }
};

// Takes its clipping and its LOWER and UPPER defaults from KR_SLACKVARIABLE; it declares just its
// own type text and description besides the constructor and destructor.
class VELTEXP_CLASS KR_SLACKEQUALITYVARIABLE : public KR_SLACKVARIABLE {
 public:
  explicit KR_SLACKEQUALITYVARIABLE(bool assignDefault = true);
  ~KR_SLACKEQUALITYVARIABLE() override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  static const char* KR_ContainerId() { return "Slack equality variable exported from VELT"; }
};

// The time derivative of a state variable; its container is that variable.
class VELTEXP_CLASS KR_Derivative : public KR_Variable {
 public:
  explicit KR_Derivative(bool assignDefault = false);
  ~KR_Derivative() override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  // KR_VarParam answers false, so callers can tell a derivative from other variables without a
  // cast.
  bool IsDerivative() const override;
  KR_SpecType CurrSpec() override;
  // The state variable's KR_DefaultDERIVATIVE (0.0).
  KR_Value* KR_DefaultVALUE() const override;
  double KR_LOWERValue() override;
  double KR_UPPERValue() override;
  double fv() const { return Real(); }
  double v() {
    RecordRead();
    return Real();
  }
  double KR_VALUEValue() const { return Real(); }
  KR_Variable* StateVariable() const;
  static const char* KR_ContainerId() { return "Variable derivative exported from VELT"; }
};

// Derives straight from KR_Variable, not from KR_Derivative, so IsDerivative and IsRealVariable
// keep the inherited answer false. PrintUserAssignments therefore prints no specification line for
// it.
class VELTEXP_CLASS KR_PARTIALDERIVATIVE : public KR_Variable {
 public:
  explicit KR_PARTIALDERIVATIVE(bool assignDefault = true);
  ~KR_PARTIALDERIVATIVE() override;
  bool ContainerDerivesFrom(const char* typeText) override;
  const char* KR_DefaultDESCRIPTION() const override;
  KR_Value* KR_DefaultVALUE() const override;
  double KR_LOWERValue() override;
  double KR_UPPERValue() override;
  double fv() const { return Real(); }
  double v() {
    RecordRead();
    return Real();
  }
  double KR_VALUEValue() const { return Real(); }
  static const char* KR_ContainerId() { return "Partial derivative exported from VELT"; }
};
