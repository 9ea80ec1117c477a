/*
 * Implements the variables that a solver iterates on, with their specification, bounds, units and
 * time derivative, plus the real, integer, slack and derivative kinds built on them. Sub-objects
 * such as the derivative and the specification are created on first request, so much of the code
 * tests whether they exist rather than asking for them. Each assignment carries a 32-bit word
 * whose level bits decide which of two competing numbers gives way, and ClipValue relies on that.
 * A variable and its derivative share one specification: the two CurrSpec methods translate it
 * into complementary roles according to the run mode. Activity is tracked per update context, and
 * most operations on a variable are passed on to its derivative.
 */
#include "model/krvariable.h"

#include "model/kractivity.h"

#include <array>
#include <cfloat>
#include <cstring>
#include <string_view>

#include "foundation/tqprint.h"
#include "model/krconnection.h"
#include "model/krcontainer.h"
#include "model/krincrementalupdate.h"
#include "model/krmodelstate.h"
#include "model/krnames.h"

namespace {

constexpr int kFullNameSize = 256;
// The same word is used to fix an inactive variable in GetParamsAndActiveVars and to retract that
// fix in Reset, so the two uses must stay in step.
constexpr uint32_t kSystemFixWord = 0x3F800000u;  // level 127

// The level is the seven bits from bit 23 up; bit 31 and bit 30 drop out. For example 0x3E800000
// gives 125, and 0xBE000000, which has the top bit set, gives 124.
uint32_t LevelOf(uint32_t word) { return (word >> 23) & 0x7Fu; }
bool IsServerLevel(uint32_t level) { return level == 124 || level == 125; }

// A variable's VALUE is clipped into its bounds with the parameters' texts.
const velt::ClipTexts& VariableClipTexts() { return velt::kRealParameterClipTexts; }

}  // namespace

double KR_Variable::m_Time = 0.0;

// ---------------------------------------------------------------------------
// KR_Variable

KR_Variable::KR_Variable(bool) {}

// Both pointers are cleared after Destroy so that nothing reached later in the destruction can
// follow them to a dead object.
KR_Variable::~KR_Variable() {
  // The variable owns its derivative and its specification.
  if (m_derivative != nullptr) m_derivative->Destroy();
  m_derivative = nullptr;
  if (m_spec != nullptr) m_spec->Destroy();
  m_spec = nullptr;
}

bool KR_Variable::IsQARNSupported() const { return true; }
bool KR_Variable::IsSolverVariable() const { return true; }

namespace {

// The functions go through the creating accessors, so resolving DERIVATIVE by way of an entry
// brings the derivative into being and turns the variable into a state, as IsState reports it.
const std::array<velt::SystemPropertyName<KR_Variable>, 2> kVariableNames{{
    {"DERIVATIVE", [](KR_Variable& v) -> KR_Containable* { return &v.DERIVATIVE(); }},
    {"SPEC", [](KR_Variable& v) -> KR_Containable* { return &v.SPEC(); }},
}};

}  // namespace

KR_Containable* KR_Variable::FindProperty(const char* path) {
  return velt::FindSystemProperty<KR_VarParam>(*this, kVariableNames, path);
}
KR_Containable* KR_Variable::FindPropertyById(int id) {
  return velt::FindSystemPropertyById<KR_VarParam>(*this, kVariableNames, id);
}
void KR_Variable::PropertyNameToId(const char* name, int& id) {
  velt::SystemPropertyNameToId<KR_VarParam>(*this, kVariableNames, name, id);
}

bool KR_Variable::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, "Variable exported from VELT");
}

const char* KR_Variable::KR_DefaultDESCRIPTION() const { return "Variable exported from VELT"; }

KR_Value* KR_Variable::KR_DefaultDERIVATIVE() const { return VELT_SHARED_DEFAULT(0.0); }
KR_Value* KR_Variable::KR_DefaultSPEC() const { return VELT_SHARED_DEFAULT(KR_SpecFree); }
KR_Value* KR_Variable::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(1.0); }
void KR_Variable::KR_SetUOMSet(int) {}
int KR_Variable::KR_UOMSetValue() { return 0; }
// The existence of the derivative object is the whole test, so code that merely inspects a
// variable should look at m_derivative and not call DERIVATIVE().
bool KR_Variable::IsState() const { return m_derivative != nullptr; }

// Creates the derivative on first use. It is constructed with false because its default number
// comes from the parent state, which is not attached until SetParent has run; the default is
// assigned explicitly afterwards.
KR_Derivative& KR_Variable::DERIVATIVE() {
  if (m_derivative == nullptr) {
    auto* derivative = new KR_Derivative(false);
    derivative->SetName("DERIVATIVE", false);
    derivative->SetParent(this, true);
    m_derivative = derivative;
    derivative->SetDirection(Direction());
    // This must follow SetParent: KR_Derivative::KR_DefaultVALUE asks the parent for
    // KR_DefaultDERIVATIVE and falls back to 0.0 when it finds no state.
    derivative->Assign(derivative->KR_DefaultVALUE());
    // The derivative needs a controller of its own, because its CurrSpec takes the run mode from
    // its own node and not from the state.
    derivative->SetUpdateController(UpdateController(), true);
  }
  return *m_derivative;
}

// Creates the specification on first use with the default assigned, so the effective specification
// is the same before and after the call.
KR_QARNSpecVarParamProp& KR_Variable::SPEC() {
  if (m_spec == nullptr) {
    auto* spec = new KR_QARNSpecVarParamProp();
    spec->SetName("SPEC", false);
    spec->SetParent(this, true);
    m_spec = spec;
    spec->Assign(KR_DefaultSPEC());
  }
  return *m_spec;
}

// Reading through this method creates the derivative when there is none, and the variable is a
// state from then on.
double KR_Variable::KR_DERIVATIVEValue() { return DERIVATIVE().Real(); }

KR_SpecType KR_Variable::KR_SPECValue() const { return RawSpec(); }

// Reads the specification as assigned, without creating the property and without regard to the run
// mode. Both CurrSpec methods start from this value.
KR_SpecType KR_Variable::RawSpec() const {
  return m_spec != nullptr ? m_spec->KR_Spec() : static_cast<KR_SpecType>(KR_DefaultSPEC()->Integer());
}

int KR_Variable::RunModeOf(KR_Containable* node) {
  // An unattached node has no controller: Steady State, the block's default.
  KR_IncrementalUpdate* controller = node->UpdateController();
  return controller != nullptr ? controller->RunMode() : 2;
}

// Gives the role the variable itself plays in the current run mode. RateInitial concerns the
// derivative, so the variable is Free; Initial counts as Free in run mode 2 and stays Initial in
// the others. KR_Derivative::CurrSpec holds the other half of this rule, and the two must be
// changed together.
KR_SpecType KR_Variable::CurrSpec() {
  const KR_SpecType s = RawSpec();
  if (s == KR_SpecRateInitial) return KR_SpecFree;
  if (s == KR_SpecInitial) return RunModeOf(this) == 2 ? KR_SpecFree : KR_SpecInitial;
  return s;
}

void KR_Variable::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

// Selects how activity is recorded. A controller that has an alter ego, or that holds global data
// for this variable, calls for a record per context, filed under the alter ego when there is one.
void KR_Variable::SetUpdateController(KR_IncrementalUpdate* controller, bool store) {
  if (controller != nullptr &&
      (controller->AlterEgo() != nullptr || controller->HasGlobalData(this))) {
    m_activity.HasMultipleContexts(controller->AlterEgo() != nullptr ? controller->AlterEgo() : controller);
  } else if (m_activity.CapacityWord() == 0 || m_activity.IsSingleMode()) {
    // Reached also for a null controller. The guard leaves a record that already serves several
    // contexts as it is, so a later plain controller does not collapse it to a single one.
    m_activity.HasSingleContext();
  }
  if (m_derivative != nullptr) m_derivative->SetUpdateController(controller, store);
}

// A variable counts as active in a context when its own activity record says so or when its
// derivative is active there, so a state is kept in the problem even if just its rate is used.
bool KR_Variable::IsActive(const KR_IncrementalUpdate* context) {
  bool mark = false;
  if (context != nullptr) {
    auto* ctx = const_cast<KR_IncrementalUpdate*>(context);
    const KR_IncrementalUpdate* own = UpdateController();
    // The mark is set when the context holds global data for this variable and is related to its
    // own controller: the same object, one whose alter ego is that controller, or a clone of it. A
    // variable without a controller never gets the mark.
    mark = ctx->HasGlobalData(this) && own != nullptr &&
           (ctx == own || ctx->AlterEgo() == own || ctx->ClonedOriginal() == own);
  }
  if (m_activity.IsActive(context, mark)) return true;
  return m_derivative != nullptr && m_derivative->IsActive(context);
}

// Informs the activity record of the context and then returns the object's address as an integer.
// GetParamsAndActiveVars calls it for that first effect and ignores the result.
int64_t KR_Variable::VarPtr(const KR_IncrementalUpdate* context) {
  m_activity.VarPtr(context);
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
}

// Withdraws records made at the given precedence. The bits of properties select what is touched: 1
// the specification, 2 the value, 4 LOWER, 8 UPPER, 16 SCALE. The low two bits of kinds select
// which variables take part. The result tells whether anything changed here or in the derivative.
bool KR_Variable::RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                            unsigned properties) {
  if ((kinds & 3) == 0) return false;
  const KR_SpecType spec = CurrSpec();
  const bool fixedOrInitial = spec == KR_SpecInitial || spec == KR_SpecFixed;
  // Kind 2 covers variables that are effectively Fixed or Initial and whose specification object
  // exists; a variable still on the default specification has nothing to withdraw there.
  bool takesPart = (kinds & 2) != 0 && m_spec != nullptr && fixedOrInitial;
  if (!takesPart && (kinds & 1) != 0) {
    // Kind 1 takes every variable that is neither Fixed nor Initial. A Fixed or Initial one joins
    // only if the precedence is 0x3E800000, which is level 125, and its current value also stands
    // at level 125.
    takesPart = fixedOrInitial
                    ? precedence == 0x3E800000u && LevelOf(GetCurrentValue()->Word()) == 125
                    : true;
  }
  bool changed = false;
  if (takesPart) {
    if ((properties & 2u) != 0 && RetractRecord(precedence)) changed = true;
    if ((properties & 1u) != 0 && m_spec != nullptr && m_spec->RetractRecord(precedence)) changed = true;
    // With all bits set the value and the specification have been handled by the two tests above,
    // and the property collection then deals with its members in one call instead of bound by
    // bound.
    if (properties == 0xFFFFFFFFu) {
      if (Properties().RetractNonModelAssignment(controller, precedence, kinds, properties)) changed = true;
    } else {
      const std::array<std::pair<unsigned, const char*>, 3> bounds{{{4u, "LOWER"}, {8u, "UPPER"}, {16u, "SCALE"}}};
      for (const auto& [bit, name] : bounds) {
        if ((properties & bit) == 0) continue;
        // CreatedProperty may return null for a bound that was never created; the accessors
        // LOWER(), UPPER() and SCALE() are avoided because they would create it just to find
        // nothing to retract.
        KR_VarParamProp* property = CreatedProperty(name);
        if (property != nullptr && property->RetractRecord(precedence)) changed = true;
      }
    }
    // The host and the other contexts are told once, after all records are settled. This comes
    // before the derivative is handled, so a change in the derivative alone affects the return
    // value but does not trigger this update.
    if (changed && controller != nullptr) {
      controller->UpdateHostVariable(this, true);
      UpdateContextsSharingThisVar(controller);
    }
  }
  // The derivative is asked even when this variable took no part, since its own specification and
  // value may qualify where the state's do not.
  if (m_derivative != nullptr &&
      m_derivative->RetractNonModelAssignment(controller, precedence, kinds, properties)) {
    changed = true;
  }
  return changed;
}

void KR_Variable::CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) {
  KR_VarParam::CheckForInactiveAssignmentsNeedingResetting(level, table);
  if (m_spec != nullptr) m_spec->CheckForInactiveAssignmentsNeedingResetting(level, table);
  if (m_derivative != nullptr) m_derivative->CheckForInactiveAssignmentsNeedingResetting(level, table);
}

// Uses the same property bits as RetractNonModelAssignment but has no filter by kind, so each
// selected record that exists is reconciled whatever the specification. For example, properties
// equal to 6 covers the value and LOWER, leaving the specification alone.
bool KR_Variable::ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) {
  bool changed = false;
  if ((properties & 2) != 0 && ReconcileRecord()) changed = true;
  if ((properties & 1) != 0 && m_spec != nullptr && m_spec->ReconcileRecord()) changed = true;
  const std::array<std::pair<int, const char*>, 3> bounds{{{4, "LOWER"}, {8, "UPPER"}, {16, "SCALE"}}};
  for (const auto& [bit, name] : bounds) {
    if ((properties & bit) == 0) continue;
    KR_VarParamProp* property = CreatedProperty(name);
    if (property != nullptr && property->ReconcileRecord()) changed = true;
  }
  if (changed && controller != nullptr) {
    controller->UpdateHostVariable(this, false);
    UpdateContextsSharingThisVar(controller);
  }
  if (m_derivative != nullptr && m_derivative->ReconcileEOToSM(controller, properties)) changed = true;
  return changed;
}

// Calls the KR_VarParamProp version by name and then walks the specification, the created
// properties and the derivative itself.
void KR_Variable::DestroyingEO() {
  KR_VarParamProp::DestroyingEO();
  if (m_spec != nullptr) m_spec->DestroyingEO();
  for (uint16_t i = 0; i < Properties().Elements(); ++i) Properties().Property(i)->DestroyingEO();
  if (m_derivative != nullptr) m_derivative->DestroyingEO();
}

// Clears the activity for one context. The mark is stricter here than in IsActive: the context
// must be the variable's own controller, and an alter ego or a clone does not count.
void KR_Variable::Reset(const KR_IncrementalUpdate* context) {
  bool mark = false;
  if (context != nullptr) {
    auto* ctx = const_cast<KR_IncrementalUpdate*>(context);
    mark = ctx->HasGlobalData(this) && ctx == UpdateController();
  }
  // Undo the Fixed given to an inactive variable of an exported port.
  if (m_spec != nullptr) m_spec->RetractRecord(kSystemFixWord);
  m_activity.Reset(context, mark);
  // Expression terms may hold the derivative: it is never deleted.  It is
  // reset only when the state is not active in the context; an active
  // derivative keeps its number.
  if (m_derivative == nullptr) return;
  // This test comes after the variable's own activity was reset, so it sees what is left of it.
  // Either a state or a derivative still active in the context is enough to keep the derivative
  // untouched.
  if (m_activity.IsActive(context, mark) || m_derivative->IsActive(context)) return;
  m_derivative->Reset(context);
}

// Runs in two ways. With a null vars it only counts, raising nVars and returning the number
// recorded earlier; with an array it stores the variable and assigns its number. Numbers start at
// 1 and 0 means the variable was not taken: with nVars at 4 the variable goes to vars[4], nVars
// becomes 5 and the number is 5.
int KR_Variable::GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                                        KR_Variable** vars, int& nVars) {
  int number = 0;
  bool take = IsActive(context);
  if (!take && velt::InsideExportedPort()) {
    // An exported port shows every variable to the host: inactive ones
    // are numbered and fixed.
    VarPtr(context);
    KR_Value fixed(KR_SpecFixed, 0u);
    // Reset finds the record again by this word; any other word here would leave the variable
    // fixed after the reset.
    fixed.SetWord(kSystemFixWord);
    SPEC().Assign(&fixed);
    take = true;
  }
  if (take) {
    if (vars != nullptr) {
      // Room is checked before the write. On overrun the method returns at once, so the derivative
      // is not visited and nVars stays unchanged.
      if (!velt::HasRoomFor(true, nVars)) {
        velt::ReportActivityOverrun();
        return 0;
      }
      vars[nVars] = this;
      ++nVars;
      // Recorded after the increment, which makes the number one higher than the array index.
      m_activity.SetActiveVarNumber(context, nVars);
      number = nVars;
    } else {
      ++nVars;
      number = m_activity.ActiveVarNumber(context, this);
    }
  }
  // The derivative is visited after its state, so an active derivative follows directly in the
  // array: state at number 5, derivative at number 6. Its number is not returned here.
  if (m_derivative != nullptr) m_derivative->GetParamsAndActiveVars(context, params, nParams, vars, nVars);
  return number;
}

void KR_Variable::RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) {
  KR_VarParam::RemoveActivityAndCancelDependencyForPropertiesControlledBy(context);
  m_activity.RemoveActivityForPropertiesControlledBy(context);
  if (m_spec != nullptr) m_spec->RemoveActivityAndCancelDependencyForPropertiesControlledBy(context);
  if (m_derivative != nullptr) m_derivative->RemoveActivityAndCancelDependencyForPropertiesControlledBy(context);
}

// Connects this variable to the one from the other port if their names agree exactly. The return
// value tells the caller whether the partner was found.
bool KR_Variable::FindPortVariable(KR_Connection* connection, KR_Variable* variable) {
  if (connection == nullptr || variable == nullptr) return false;
  if (!velt::NamesEqualExactly(Name(), variable->Name())) return false;
  // A name that begins with a parenthesis is just an index, such as (1), and would match the same
  // index of any array. The parents' names must therefore agree as well, and a missing parent
  // means no match.
  if (Name()[0] == '(') {
    const KR_Containable* mine = Parent();
    const KR_Containable* theirs = variable->Parent();
    if (mine == nullptr || theirs == nullptr || !velt::NamesEqualExactly(mine->Name(), theirs->Name())) return false;
  }
  connection->AddVariableConnection(variable, this);
  return true;
}

// Turns the search around: the other side looks for a partner to this variable, so inside its
// FindPortVariable the roles are swapped and this object arrives as the argument.
void KR_Variable::MatchPortVariables(KR_Connection* connection, KR_Containable& other) {
  other.FindPortVariable(connection, this);
}

// ---------------------------------------------------------------------------
// KR_REALVARIABLE

namespace {

// The named system properties, in id order.
#define VELT_REAL_VARIABLE_NAME(NAME) \
  { #NAME, [](KR_REALVARIABLE& v) -> KR_Containable* { return &v.NAME(); } }
// The position of an entry determines its id, so inserting or sorting entries changes the ids.
// ISCONNECTEDASOUTPUT and BASEUOMNAME have accessors but no entry.
const std::array<velt::SystemPropertyName<KR_REALVARIABLE>, 12> kRealVariableNames{{
    VELT_REAL_VARIABLE_NAME(DIRECTION), VELT_REAL_VARIABLE_NAME(ISCONNECTED), VELT_REAL_VARIABLE_NAME(ISMATCHED),
    VELT_REAL_VARIABLE_NAME(LLAGRANGE), VELT_REAL_VARIABLE_NAME(LOWER),       VELT_REAL_VARIABLE_NAME(PHYSICALQUANTITY),
    VELT_REAL_VARIABLE_NAME(RECORD),    VELT_REAL_VARIABLE_NAME(SCALE),       VELT_REAL_VARIABLE_NAME(TAG),
    VELT_REAL_VARIABLE_NAME(ULAGRANGE), VELT_REAL_VARIABLE_NAME(UNITS),       VELT_REAL_VARIABLE_NAME(UPPER),
}};
#undef VELT_REAL_VARIABLE_NAME

constexpr int kRead = KR_VarParamProps::kReadOnly;
constexpr int kQarn = KR_VarParamProps::kQARN;
constexpr int kPlain = 0;

}  // namespace

// During construction the call resolves to the default known at this level, so a default
// overridden in a derived class is not used here.
KR_REALVARIABLE::KR_REALVARIABLE(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}

KR_REALVARIABLE::~KR_REALVARIABLE() = default;

KR_Containable* KR_REALVARIABLE::FindProperty(const char* path) {
  return velt::FindSystemProperty<KR_Variable>(*this, kRealVariableNames, path);
}
KR_Containable* KR_REALVARIABLE::FindPropertyById(int id) {
  return velt::FindSystemPropertyById<KR_Variable>(*this, kRealVariableNames, id);
}
void KR_REALVARIABLE::PropertyNameToId(const char* name, int& id) {
  velt::SystemPropertyNameToId<KR_Variable>(*this, kRealVariableNames, name, id);
}

bool KR_REALVARIABLE::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_Variable::ContainerDerivesFrom(typeText);
}

const char* KR_REALVARIABLE::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
bool KR_REALVARIABLE::IsRealVariable() const { return true; }
KR_VarParamProp* KR_REALVARIABLE::IsMatched() { return &ISMATCHED(); }
KR_VarParamProp* KR_REALVARIABLE::IsConnected() { return &ISCONNECTED(); }

void KR_REALVARIABLE::SetDirection(KR_Direction direction) {
  // None is ignored rather than stored, so a direction given earlier cannot be cleared through
  // this method.
  if (direction == KR_DirectionNone) return;
  KR_Value value(static_cast<int>(direction), 0u);
  // This word is level 124 with the top bit set.
  value.SetWord(0xBE000000u);
  DIRECTION().Assign(&value);
}

KR_Direction KR_REALVARIABLE::Direction() { return static_cast<KR_Direction>(KR_DIRECTIONValue()); }

KR_Value* KR_REALVARIABLE::KR_DefaultDIRECTION() const { return VELT_SHARED_DEFAULT(0); }
KR_Value* KR_REALVARIABLE::KR_DefaultISCONNECTED() const { return VELT_SHARED_DEFAULT(false); }
KR_Value* KR_REALVARIABLE::KR_DefaultISMATCHED() const { return VELT_SHARED_DEFAULT(false); }
KR_Value* KR_REALVARIABLE::KR_DefaultLLAGRANGE() const { return VELT_SHARED_DEFAULT(0.0); }
KR_Value* KR_REALVARIABLE::KR_DefaultLOWER() const { return VELT_SHARED_DEFAULT(-1e37); }
KR_Value* KR_REALVARIABLE::KR_DefaultPHYSICALQUANTITY() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALVARIABLE::KR_DefaultBASEUOMNAME() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALVARIABLE::KR_DefaultRECORD() const { return VELT_SHARED_DEFAULT(false); }
KR_Value* KR_REALVARIABLE::KR_DefaultSCALE() const { return VELT_SHARED_DEFAULT(1.0); }
KR_Value* KR_REALVARIABLE::KR_DefaultTAG() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALVARIABLE::KR_DefaultULAGRANGE() const { return VELT_SHARED_DEFAULT(0.0); }
// Without units of its own a variable falls back to the default base unit, so a class that
// overrides KR_DefaultBASEUOMNAME changes both.
KR_Value* KR_REALVARIABLE::KR_DefaultUNITS() const { return KR_DefaultBASEUOMNAME(); }
KR_Value* KR_REALVARIABLE::KR_DefaultUPPER() const { return VELT_SHARED_DEFAULT(1e37); }
KR_Value* KR_REALVARIABLE::KR_DefaultISCONNECTEDASOUTPUT() const { return VELT_SHARED_DEFAULT(false); }
KR_Value* KR_REALVARIABLE::KR_DefaultINTEGERPHYSICALQUANTITY() const { return VELT_SHARED_DEFAULT(0); }

// In these accessors the flag and the name must be the same pair that the matching value reader
// passes to ExistingProperty; otherwise the reader would look for a different property than the
// one created. LOWER, UPPER and SCALE carry kQarn, the others kRead.
KR_IntegerVarParamProp& KR_REALVARIABLE::DIRECTION() {
  return SystemProperty<KR_IntegerVarParamProp>(m_flags, kHasDIRECTION, "DIRECTION", KR_DefaultDIRECTION(), kRead);
}
KR_LogicalVarParamProp& KR_REALVARIABLE::ISCONNECTED() {
  return SystemProperty<KR_LogicalVarParamProp>(m_flags, kHasISCONNECTED, "ISCONNECTED", KR_DefaultISCONNECTED(),
                                                kRead);
}
KR_LogicalVarParamProp& KR_REALVARIABLE::ISCONNECTEDASOUTPUT() {
  return SystemProperty<KR_LogicalVarParamProp>(m_flags, kHasISCONNECTEDASOUTPUT, "ISCONNECTEDASOUTPUT",
                                                KR_DefaultISCONNECTEDASOUTPUT(), kRead);
}
KR_LogicalVarParamProp& KR_REALVARIABLE::ISMATCHED() {
  return SystemProperty<KR_LogicalVarParamProp>(m_flags, kHasISMATCHED, "ISMATCHED", KR_DefaultISMATCHED(), kRead);
}
KR_RealVarParamProp& KR_REALVARIABLE::LLAGRANGE() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasLLAGRANGE, "LLAGRANGE", KR_DefaultLLAGRANGE(), kRead);
}
KR_RealVarParamProp& KR_REALVARIABLE::LOWER() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasLOWER, "LOWER", KR_DefaultLOWER(), kQarn);
}
KR_LogicalVarParamProp& KR_REALVARIABLE::RECORD() {
  return SystemProperty<KR_LogicalVarParamProp>(m_flags, kHasRECORD, "RECORD", KR_DefaultRECORD(), kRead);
}
KR_RealVarParamProp& KR_REALVARIABLE::SCALE() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasSCALE, "SCALE", KR_DefaultSCALE(), kQarn);
}
KR_StringVarParamProp& KR_REALVARIABLE::TAG() {
  return SystemProperty<KR_StringVarParamProp>(m_flags, kHasTAG, "TAG", KR_DefaultTAG(), kRead);
}
KR_RealVarParamProp& KR_REALVARIABLE::ULAGRANGE() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasULAGRANGE, "ULAGRANGE", KR_DefaultULAGRANGE(), kRead);
}
KR_RealVarParamProp& KR_REALVARIABLE::UPPER() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasUPPER, "UPPER", KR_DefaultUPPER(), kQarn);
}

// The text is computed, so it is assigned anew on each call with word 0. No flag is passed, since
// no reader here depends on one for this property.
KR_StringVarParamProp& KR_REALVARIABLE::PHYSICALQUANTITY() {
  auto& property =
      SystemProperty<KR_StringVarParamProp>(m_flags, 0, "PHYSICALQUANTITY", KR_DefaultPHYSICALQUANTITY(), kPlain);
  KR_Value text(KR_PHYSICALQUANTITYValue(), 0u);
  text.SetWord(0);
  property.Assign(&text);
  return property;
}

KR_StringVarParamProp& KR_REALVARIABLE::BASEUOMNAME() {
  auto& property = SystemProperty<KR_StringVarParamProp>(m_flags, 0, "BASEUOMNAME", KR_DefaultBASEUOMNAME(), kPlain);
  KR_Value text(KR_BASEUOMNAMEValue(), 0u);
  text.SetWord(0);
  property.Assign(&text);
  return property;
}

// The first call creates the property and seeds it with the computed units; later calls return the
// existing one. The flag is set on both paths, but only after KR_UNITSValue has run, so the first
// computation does not see it.
KR_StringVarParamProp& KR_REALVARIABLE::UNITS() {
  const bool existed = CreatedProperty("UNITS") != nullptr;
  if (!existed) {
    // The computed units before the display unit is taken from the text.
    const std::string computed = KR_UNITSValue();
    auto& property = static_cast<KR_StringVarParamProp&>(*GetProperty("UNITS", KR_DefaultUNITS(), kPlain));
    // Word 0 marks an untouched default. Only then is the computed text put in, so units that came
    // with another word are preserved.
    if (property.ValueRecords() > 0 && property.ValueRecord(0)->Word() == 0) {
      KR_Value text(computed.c_str(), 0u);
      // Word 1 is still level 0 but differs from the word 0 of the default, so the two can be told
      // apart.
      text.SetWord(1);
      property.Assign(&text);
    }
    m_flags |= kHasUNITS;
    return property;
  }
  // The display unit is derived from the text again at the next read.
  m_flags |= kHasUNITS;
  return static_cast<KR_StringVarParamProp&>(*CreatedProperty("UNITS"));
}

// Records the name of the item whose units are to be used, at level 127, in a separate property;
// UNITS itself is not touched.
void KR_REALVARIABLE::UseUnitsOf(const char* reference) {
  KR_VarParamProp* property = GetProperty("USEUOMOF", VELT_SHARED_DEFAULT(""), kRead);
  if (property == nullptr) return;
  KR_Value text(reference, 0u);
  text.SetWord(0x3F800000u);
  property->Assign(&text);
}

// The readers below take the property if it exists and the default otherwise, without going
// through the creating accessors. They can be called on a const variable and leave it as it was.
int KR_REALVARIABLE::KR_DIRECTIONValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasDIRECTION, "DIRECTION"), KR_DefaultDIRECTION())->Integer();
}
bool KR_REALVARIABLE::KR_ISCONNECTEDValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasISCONNECTED, "ISCONNECTED"), KR_DefaultISCONNECTED())->Logical();
}
bool KR_REALVARIABLE::KR_ISCONNECTEDASOUTPUTValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasISCONNECTEDASOUTPUT, "ISCONNECTEDASOUTPUT"),
                      KR_DefaultISCONNECTEDASOUTPUT())
      ->Logical();
}
bool KR_REALVARIABLE::KR_ISMATCHEDValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasISMATCHED, "ISMATCHED"), KR_DefaultISMATCHED())->Logical();
}
bool KR_REALVARIABLE::KR_RECORDValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasRECORD, "RECORD"), KR_DefaultRECORD())->Logical();
}
double KR_REALVARIABLE::KR_LLAGRANGEValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasLLAGRANGE, "LLAGRANGE"), KR_DefaultLLAGRANGE())->Real();
}
double KR_REALVARIABLE::KR_ULAGRANGEValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasULAGRANGE, "ULAGRANGE"), KR_DefaultULAGRANGE())->Real();
}
double KR_REALVARIABLE::KR_SCALEValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasSCALE, "SCALE"), KR_DefaultSCALE())->Real();
}
// A null string is turned into an empty one, so callers can use the result without a test.
const char* KR_REALVARIABLE::KR_TAGValue() const {
  const char* text = ReadProperty(ExistingProperty(m_flags, kHasTAG, "TAG"), KR_DefaultTAG())->String();
  return text != nullptr ? text : "";
}
double KR_REALVARIABLE::KR_LOWERValue() {
  return ReadProperty(ExistingProperty(m_flags, kHasLOWER, "LOWER"), KR_DefaultLOWER())->Real();
}
double KR_REALVARIABLE::KR_UPPERValue() {
  return ReadProperty(ExistingProperty(m_flags, kHasUPPER, "UPPER"), KR_DefaultUPPER())->Real();
}

// Only the low eight bits are kept: 257 is stored as 1.
void KR_REALVARIABLE::KR_SetUOMSet(int set) { m_uomSet = static_cast<uint8_t>(set & 0xFF); }
int KR_REALVARIABLE::KR_UOMSetValue() { return m_uomSet; }

// Checks a number before it is stored, and may change it in place. A new VALUE is clipped into the
// bounds. A new LOWER or UPPER that would exclude the current VALUE either gives way to it or
// stands, depending on the words of the two. Other properties pass unchanged.
KR_AssignStatus KR_REALVARIABLE::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property == nullptr || value == nullptr) return KR_AssignUnchanged;
  const uint32_t level = LevelOf(value->Word());
  // Messages are given for levels 124 and 125 or when the diagnostic level is above 7. This
  // governs the reporting, not the clipping.
  const bool talk = IsServerLevel(level) || velt::ModelDiagLevel() > 7;
  char name[kFullNameSize];
  // The variable is itself the property that holds its VALUE, so identity of the pointers means a
  // plain value assignment.
  if (property == this) {
    if (!velt::IsNumericValue(value)) return velt::RejectNonNumeric(*this, "");
    // Clipping always happens; it is reported for host values or on request.
    return velt::ClipToBounds(*this, value, value->Real(), KR_LOWERValue(), KR_UPPERValue(), talk,
                              VariableClipTexts());
  }
  const bool isLower = velt::EqualFolded(property->Name(), "LOWER");
  const bool isUpper = !isLower && velt::EqualFolded(property->Name(), "UPPER");
  if (!isLower && !isUpper) return KR_AssignUnchanged;
  if (!velt::IsNumericValue(value)) return velt::RejectNonNumeric(*this, isLower ? ".LOWER" : ".UPPER");
  const double x = value->Real();
  const KR_Value* current = GetCurrentValue();
  const double v = current->Real();
  // The comparison is strict, so a bound equal to the VALUE is accepted.
  const bool violates = isLower ? x > v : x < v;
  if (!violates) return KR_AssignUnchanged;
  // The top bit is masked off before comparing, so 0xBE000000 ranks as 0x3E000000, below
  // 0x3E800000. Equal words do not count as higher. With VALUE 10 and LOWER 12, both at
  // 0x3E800000, LOWER becomes 10; at 0x3F800000 LOWER stays 12.
  const bool boundHigher = (value->Word() & 0x7FFFFFFFu) > (current->Word() & 0x7FFFFFFFu);
  if (!boundHigher) {
    // The caller's value is overwritten with the VALUE; x was read earlier, so the message can
    // still show the number that was asked for.
    velt::StoreNumber(value, v);
    TqPrint(0,
            isLower ? "Assignment of %.15g to %s.LOWER exceeds the variable's VALUE of %.15g, clipping bound to VALUE"
                    : "Assignment of %.15g to %s.UPPER is less than the variable's VALUE of %.15g, clipping bound to VALUE",
            x, FullName(name, kFullNameSize), v);
    return KR_AssignBoundClippedToValue;
  }
  // The bound keeps the assigned number.
  if (talk) {
    TqPrint(0,
            isLower ? "Warning, assignment of %.15g to %s.LOWER exceeds the variable's current VALUE of %.15g"
                    : "Warning, assignment of %.15g to %s.UPPER is less than the variable's current VALUE of %.15g",
            x, FullName(name, kFullNameSize), v);
  }
  return KR_AssignUnchanged;
}

// ---------------------------------------------------------------------------
// Subclasses

KR_INTEGERVARIABLE::KR_INTEGERVARIABLE(bool assignDefault) : KR_REALVARIABLE(assignDefault) {}
KR_INTEGERVARIABLE::~KR_INTEGERVARIABLE() = default;
// Tries its own id first and then the chain of base classes, so an integer variable also answers
// to the ids of the real variable and of KR_Variable.
bool KR_INTEGERVARIABLE::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_REALVARIABLE::ContainerDerivesFrom(typeText);
}
const char* KR_INTEGERVARIABLE::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

KR_SLACKVARIABLE::KR_SLACKVARIABLE(bool assignDefault) : KR_REALVARIABLE(assignDefault) {}
KR_SLACKVARIABLE::~KR_SLACKVARIABLE() = default;
bool KR_SLACKVARIABLE::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_REALVARIABLE::ContainerDerivesFrom(typeText);
}
const char* KR_SLACKVARIABLE::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
// The widest finite range replaces the 1e37 limits of the real variable: 2e37 lies inside these
// defaults but outside those.
KR_Value* KR_SLACKVARIABLE::KR_DefaultLOWER() const { return VELT_SHARED_DEFAULT(-DBL_MAX); }
KR_Value* KR_SLACKVARIABLE::KR_DefaultUPPER() const { return VELT_SHARED_DEFAULT(DBL_MAX); }

// Only the VALUE is checked. Assignments to the bounds pass without being compared with it, and
// clipping is reported whatever the level, because the talk argument is true.
KR_AssignStatus KR_SLACKVARIABLE::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property != this || value == nullptr) return KR_AssignUnchanged;
  if (!velt::IsNumericValue(value)) return velt::RejectNonNumeric(*this, "");
  return velt::ClipToBounds(*this, value, value->Real(), KR_LOWERValue(), KR_UPPERValue(), true, VariableClipTexts());
}

KR_SLACKEQUALITYVARIABLE::KR_SLACKEQUALITYVARIABLE(bool assignDefault) : KR_SLACKVARIABLE(assignDefault) {}
KR_SLACKEQUALITYVARIABLE::~KR_SLACKEQUALITYVARIABLE() = default;
bool KR_SLACKEQUALITYVARIABLE::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_SLACKVARIABLE::ContainerDerivesFrom(typeText);
}
const char* KR_SLACKEQUALITYVARIABLE::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

// With true the default is taken before any state can be attached by the caller; DERIVATIVE()
// passes false and assigns it once the parent is set.
KR_Derivative::KR_Derivative(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_Derivative::~KR_Derivative() = default;
bool KR_Derivative::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_Variable::ContainerDerivesFrom(typeText);
}
const char* KR_Derivative::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
bool KR_Derivative::IsDerivative() const { return true; }
// Null when there is no parent or when the parent is not a variable, and callers must handle both.
KR_Variable* KR_Derivative::StateVariable() const { return dynamic_cast<KR_Variable*>(Parent()); }

// Lets the state decide the starting rate, so a variable type sets it by overriding
// KR_DefaultDERIVATIVE.
KR_Value* KR_Derivative::KR_DefaultVALUE() const {
  if (const KR_Variable* state = StateVariable()) return state->KR_DefaultDERIVATIVE();
  return VELT_SHARED_DEFAULT(0.0);
}

// Gives the derivative the role that complements its state. For a state marked Initial, run mode 2
// makes the state Free and the derivative Fixed, while in the other modes the state is Initial and
// the derivative Free.
KR_SpecType KR_Derivative::CurrSpec() {
  // A specification placed on the derivative itself wins and is returned as it stands, with no
  // adjustment for the run mode.
  if (SpecProperty() != nullptr) return SpecProperty()->KR_Spec();
  const KR_Variable* state = StateVariable();
  const KR_SpecType s = state != nullptr ? state->RawSpec() : KR_SpecFree;
  // This pairs with the state's CurrSpec, which reports Free for RateInitial: the starting
  // condition applies to the rate instead of the value.
  if (s == KR_SpecRateInitial) return KR_SpecInitial;
  if (s == KR_SpecInitial || s == KR_SpecFree) return RunModeOf(this) == 2 ? KR_SpecFixed : KR_SpecFree;
  // Any other specification of the state, such as Fixed, leaves the derivative Fixed too.
  return KR_SpecFixed;
}

// The limits of a derivative are constants and do not come from a LOWER or UPPER property.
double KR_Derivative::KR_LOWERValue() { return -1e37; }
double KR_Derivative::KR_UPPERValue() { return 1e37; }

// At this level the default is the 0.0 defined below, not the 1.0 of KR_Variable.
KR_PARTIALDERIVATIVE::KR_PARTIALDERIVATIVE(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_PARTIALDERIVATIVE::~KR_PARTIALDERIVATIVE() = default;
bool KR_PARTIALDERIVATIVE::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_Variable::ContainerDerivesFrom(typeText);
}
const char* KR_PARTIALDERIVATIVE::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
KR_Value* KR_PARTIALDERIVATIVE::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(0.0); }
double KR_PARTIALDERIVATIVE::KR_LOWERValue() { return -1e37; }
double KR_PARTIALDERIVATIVE::KR_UPPERValue() { return 1e37; }
