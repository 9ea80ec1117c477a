// The exchange between the host's variable records and the model's
// variables: host edits applied to the model, model changes pushed to the
// host, host values copied into the model, linearity and activity written
// into the host's lists, and the controller's queries about them.
#include <string>

#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "foundation/krvalue.h"
#include "foundation/tqprint.h"
#include "framework/core/rtoconfig.h"
#include "framework/core/rtoevent.h"
#include "framework/utils/rtohostrecords.h"
#include "framework/utils/units.h"
#include "model/krvariable.h"

namespace {

// Bits 23 to 29 of the host and user words hold 124, those of the manipulated word 125, the
// numbers later compared with Scope(). The user word differs from the host's only in bit 31, and
// bit 30, which marks the form in ApplyHostAttributeChange, is clear in all three.
constexpr uint32_t kHostWord = 0x3E000000u;
constexpr uint32_t kUserWord = 0xBE000000u;
constexpr uint32_t kManipulatedWord = 0x3E800000u;
constexpr uint32_t kLevel125 = 125u;

std::string FullNameOf(const KR_Containable& node) {
  char buffer[256];
  return node.FullName(buffer, static_cast<int>(sizeof buffer));
}

// An assignment status the host must hear back: clipped or bound moved.
bool NeedsReport(KR_AssignStatus status) {
  return status != KR_AssignRejected && status != KR_AssignChanged && status != KR_AssignUnchanged;
}
// An altered (clipped) assignment passes this test as well as NeedsReport: the model did change,
// and the host still has to be told the result.
bool Changed(KR_AssignStatus status) { return status != KR_AssignRejected && status != KR_AssignUnchanged; }

// The name a refused edit is reported under: a derivative's state.
std::string RefusedName(KR_Variable& variable) {
  // A derivative without a state variable falls through to its own full name.
  if (auto* derivative = dynamic_cast<KR_Derivative*>(&variable)) {
    if (KR_Variable* state = derivative->StateVariable()) return FullNameOf(*state);
  }
  return FullNameOf(variable);
}

void RefuseEdit(KR_Variable& variable, const char* what) {
  if (variable.IsDerivative())
    TqPrint(0, "Can't change %s of the derivative of %s", what, RefusedName(variable).c_str());
  else
    TqPrint(0, "Can't change %s of partial derivative %s", what, FullNameOf(variable).c_str());
}

}  // namespace

// Turns a host number, already freed of the global offset, into an index into m_activeVars, or -1
// outside the block's slice. With m_vstart 11 and 5 active variables, 11 gives 0, 15 gives 4 and
// 16 gives -1. The subtraction is done in 64 bits so that extreme numbers cannot overflow.
int ORXVELTExp::ActiveIndexOfHost(int hostVariable) const {
  const int64_t i = static_cast<int64_t>(hostVariable) - m_vstart;
  return i >= 0 && i < m_nActiveVars && static_cast<size_t>(i) < m_activeVars.size() ? static_cast<int>(i) : -1;
}

bool ORXVELTExp::BlockVarAttributeChanged(int variable) {
  ApplyHostAttributeChange(variable);
  return true;
}

// Applies one host edit in a fixed order: user marks first, since they may add edits to carry out,
// then value, bounds, scale, specification, physical type and units. Whatever the model refused or
// altered is written back before the structural change runs.
void ORXVELTExp::ApplyHostAttributeChange(int hostVariable) {
  const velt::CurrentControllerGuard guard;
  KR_ModelType::m_iEqnContext = FormFlag() ? 1 : 0;
  // An edit that arrives while notifications are suppressed is dropped, not queued; nothing here
  // replays it.
  if (velt::AdapterState().hostNotificationsSuppressed > 0 || m_model == nullptr || m_detached) return;
  const int offset = global_var_offset();
  const int i = ActiveIndexOfHost(hostVariable - offset);
  rto_varlst_t* const vars = HostVarList();
  rto_var_t record;
  // A number outside the block's slice is some other block's edit.
  if (i < 0 || !rtovarlst_inq_var(vars, hostVariable - offset, 0x8414F, &record, 2)) return;
  KR_Variable& variable = *m_activeVars[static_cast<size_t>(i)];
  // As for an attribute assignment: the blocks using this block's global
  // data follow a change the edit itself causes.
  const bool due = StructuralChangeDue();
  // Kept as a modifiable copy, because the user marks and a new physical type add further edits to
  // it below.
  int changed = rtovarlst_inq_changed_attribute();
  const bool manipulated = rtovarlst_inq_manipulate_assignment();
  const bool user = !manipulated && rtovarlst_inq_user_assignment();
  const velt::EOAccessScope eoAccess(FormFlag());
  const uint32_t word = manipulated ? kManipulatedWord : (user ? kUserWord : kHostWord);
  auto* const real = variable.IsRealVariable() ? static_cast<KR_REALVARIABLE*>(&variable) : nullptr;

  bool report = false;
  if ((changed & VAR_EDIT_USER_FLAGS) != 0 && !manipulated) {
    // The host's user marks decide which of the model's assignments are the
    // user's: a mark the host dropped loses its user bit; one it added makes
    // a host-level assignment the user's, or is assigned as the user's below.
    constexpr struct {
      // bit is the mark in the record's user mask, flag selects the model property that holds the
      // assignment, and edit is what is added to the changed set when the value itself must be
      // assigned. realOnly entries exist for real variables alone.
      int64_t bit;
      uint32_t flag;
      int edit;
      bool realOnly;
    } kMarks[] = {{VAR_ATTR_VALUE, 2, VAR_EDIT_VALUE, false},         {VAR_ATTR_LOWER, 4, VAR_EDIT_LOWER, true},
                  {VAR_ATTR_UPPER, 8, VAR_EDIT_UPPER, true},          {VAR_ATTR_DISPLAY_UNITS, 0x20, VAR_EDIT_UNITS, true},
                  {VAR_ATTR_SCALE, 0x10, VAR_EDIT_SCALE, false},      {VAR_ATTR_SPEC, 1, VAR_EDIT_SPEC, false}};
    const uint32_t form = FormFlag() ? 0x40000000u : 0u;
    for (const auto& mark : kMarks) {
      KR_VarParamProp* property = velt::AssignedProperty(variable, mark.flag);
      KR_Value* current = property != nullptr ? property->SetCurrentValue() : nullptr;
      const bool host = (record.userMask & mark.bit) != 0;
      const bool model = current != nullptr && current->IsUserAssignment();
      // Only the word of the assignment is rewritten; the value stays as it is.
      if (!host && model) {
        current->SetWord(kHostWord | form);
      } else if (host && !model) {
        // An assignment already at the host's levels is just relabelled. Otherwise, as with a
        // lower bound never assigned (level 0), VAR_EDIT_LOWER joins the changed set and the
        // record's bound is assigned further down.
        const uint32_t level = current != nullptr ? current->Scope() : 0;
        if (level == 124 || level == 125) current->SetWord(kUserWord | form);
        else if (!mark.realOnly || real != nullptr) changed |= mark.edit;
        else report = true;
      }
    }
  }

  bool anything = false;
  // Sorts each status: rejected asks only for a write-back, changed counts only as a change,
  // unchanged does neither, and any other status does both.
  const auto judge = [&](KR_AssignStatus status) {
    report = report || NeedsReport(status) || status == KR_AssignRejected;
    anything = anything || Changed(status);
  };
  if ((changed & VAR_EDIT_VALUE) != 0) {
    // Only a user's edit over a value at level 125 retracts first; the retraction has to stay
    // ahead of the Assign that brings in the new value.
    if (user && variable.GetCurrentValue()->Scope() == kLevel125)
      variable.RetractNonModelAssignment(this, kManipulatedWord, 7, 2);
    KR_Value value(record.value, word);
    judge(variable.Assign(&value));
  }
  const auto bound = [&](int edit, const char* property, const char* what, double x) {
    if ((changed & edit) == 0) return;
    if (real == nullptr) {
      RefuseEdit(variable, what);
      report = true;
      return;
    }
    KR_Value value(x, word);
    judge(std::string(property) == "LOWER" ? real->LOWER().Assign(&value) : real->UPPER().Assign(&value));
  };
  bound(VAR_EDIT_LOWER, "LOWER", "lower bound", record.lower);
  bound(VAR_EDIT_UPPER, "UPPER", "upper bound", record.upper);
  if ((changed & VAR_EDIT_SCALE) != 0 && real != nullptr) {
    KR_Value value(record.scale, word);
    judge(real->SCALE().Assign(&value));
  }
  if ((changed & VAR_EDIT_SPEC) != 0) {
    const KR_SpecType spec = variable.CurrSpec();
    const int code = varInqSpec(record.status);
    const bool hostFixed = varIsFixed(record.status);
    const bool modelGiven = spec == KR_SpecInitial || spec == KR_SpecFixed;
    const bool derivative = variable.IsDerivative();
    // The host counts as giving the variable when its status is fixed and, except for derivatives,
    // its code is not free; an edit differs when model and host disagree on this. Initial and
    // fixed both count as given, so a model at initial and a host at fixed do not differ.
    const bool differs = modelGiven ? (!hostFixed || (!derivative && code == VAR_SPEC_FREE))
                                    : (hostFixed && (derivative || code != VAR_SPEC_FREE));
    if (differs) {
      const KR_SpecType wanted = code == VAR_SPEC_INITIAL ? KR_SpecInitial : (hostFixed ? KR_SpecFixed : KR_SpecFree);
      KR_Value value(wanted, word);
      const KR_AssignStatus status = variable.SPEC().Assign(&value);
      judge(status);
      if (Changed(status)) MarkDOFUnknown();
    }
  }
  if ((changed & VAR_EDIT_PHYSICAL_TYPE) != 0) {
    if (real == nullptr) {
      RefuseEdit(variable, "physical type");
      report = true;
    } else if (varInqPhysicalType(record.status) != real->KR_GetPQNum()) {
      judge(real->KR_SetPQNum(varInqPhysicalType(record.status)));
      // The base unit depends on the physical quantity, so it is compared again below even if the
      // host reported no edit of it. This step must therefore stay ahead of the base unit step.
      changed |= VAR_EDIT_BASE_UNITS;
    }
  }
  if ((changed & VAR_EDIT_UNITS) != 0) {
    if (real == nullptr) {
      RefuseEdit(variable, "units");
      report = true;
    } else if (record.displayUnit != real->KR_GetDisplayUOMNum()) {
      real->KR_SetDisplayUOMNum(record.displayUnit);
      // The unit's text is the model's record of it, written for both forms.
      if (const char* unit = rtouom_uom_name(real->KR_GetPQNum(), record.displayUnit)) {
        const velt::EOAccessScope plain(false);
        KR_Value text(unit, word & ~0x40000000u);
        judge(real->UNITS().Assign(&text));
      }
      anything = true;
    }
  }
  if ((changed & VAR_EDIT_BASE_UNITS) != 0) {
    if (real == nullptr) {
      RefuseEdit(variable, "base units");
      report = true;
    } else if (record.baseUnit != real->KR_GetBaseUOMNum()) {
      real->KR_SetBaseUOMNum(record.baseUnit);
      anything = true;
    }
  }
  // A refused or altered edit is written back, so the host shows what the
  // model holds.
  if (report) UpdateHostVariable(&variable, false);
  if (anything) variable.UpdateContextsSharingThisVar(this);
  // The record's name and user mask are kept only while the two calls below run and are cleared
  // right after, so that no later update takes them for its own.
  m_keptRecordName = record.name;
  m_keptUserMask = record.userMask;
  m_keepUserMask = true;
  PerformStructuralChange();
  DegreesOfFreedom();
  m_keepUserMask = false;
  m_keptRecordName.clear();
  // If a structural change was already due on entry, or a lock is held, the users are not
  // refreshed here.
  if (!due && LockCount() == 0) RefreshGlobalStructureUsers(true);
}

// Reads the host's record, replaces the fields that differ from the model and writes it back only
// if something differed. With force, the user marks start out empty and the record is written even
// without a difference.
void ORXVELTExp::UpdateHostVariable(KR_Variable* variable, bool force) {
  const velt::CurrentControllerGuard guard;
  KR_ModelType::m_iEqnContext = FormFlag() ? 1 : 0;
  if (variable == nullptr || m_detached) return;
  const int number = variable->ActiveVarNumber(this);
  rto_varlst_t* const vars = HostVarList();
  // Numbers start at 1; anything lower means the variable is not active for this controller and
  // has no host record.
  if (number < 1 || vars == nullptr) return;
  rto_var_t record;
  if (!rtovarlst_inq_var(vars, number, 0x20008414F, &record)) return;
  record.changed = 0;
  if (force) record.userMask = 0;
  const velt::EOAccessScope eoAccess(FormFlag());
  const int64_t userMask = velt::UserAssignmentMask(*variable);
  // A differing field takes the model's value, and its user mark is replaced by the model's; an
  // equal field keeps the mark the host has. A NaN never compares equal, so it is written each
  // time.
  const auto copy = [&](double& field, double x, int64_t bit) {
    if (field == x) return;
    field = x;
    record.changed |= bit;
    record.userMask = (record.userMask & ~bit) | (userMask & bit);
  };
  copy(record.value, variable->GetCurrentValue()->Real(), VAR_ATTR_VALUE);
  copy(record.lower, variable->KR_LOWERValue(), VAR_ATTR_LOWER);
  copy(record.upper, variable->KR_UPPERValue(), VAR_ATTR_UPPER);
  int pq = 0;
  if (variable->IsRealVariable()) {
    auto& real = static_cast<KR_REALVARIABLE&>(*variable);
    copy(record.scale, real.KR_SCALEValue(), VAR_ATTR_SCALE);
    if (record.baseUnit != real.KR_GetBaseUOMNum()) {
      record.baseUnit = real.KR_GetBaseUOMNum();
      record.changed |= VAR_ATTR_BASE_UNITS;
    }
    if (record.displayUnit != real.KR_GetDisplayUOMNum()) {
      record.displayUnit = real.KR_GetDisplayUOMNum();
      record.changed |= VAR_ATTR_DISPLAY_UNITS;
    }
    pq = real.KR_GetPQNum();
  }
  // The specification is merged and compared before the physical type, so that a new type alone
  // neither resets the degrees of freedom nor touches the user mark.
  int status = varSetSpec(record.status, velt::HostSpecificationCode(*variable, this));
  if (status != record.status) {
    record.changed |= VAR_ATTR_SPEC;
    MarkDOFUnknown();
    record.userMask = (record.userMask & ~VAR_ATTR_SPEC) | (userMask & VAR_ATTR_SPEC);
  }
  const int withType = varSetPhysicalType(status, pq);
  // Type and specification share one status field and one change bit, so a new type also leads to
  // the announcement at the end.
  if (withType != status) record.changed |= VAR_ATTR_SPEC;
  record.status = withType;
  if (record.changed == 0 && !force) return;
  // ApplyHostAttributeChange returns at once while notifications are suppressed, so this write
  // does not come back as a host edit. The guard must live past the write and the announcement.
  const velt::HostNotificationSuppression quiet;
  // Added only after the test for an empty change set, which could otherwise never succeed.
  record.changed |= VAR_ATTR_BLOCK_WRITE;
  rtovarlst_set_var(vars, number, 0, record);
  if ((record.changed & VAR_ATTR_SPEC) != 0) AnnounceVariableSpecification(record.name);
}

void ORXVELTExp::AnnounceVariableSpecification(const std::string& hostName) {
  // The name is handed in an area of the host's own size.
  char name[512] = {};
  // copy() adds no terminator; the zeroed array supplies it, and a longer name is cut to 511
  // characters. The callback gets the full size of 512, not the name's length.
  hostName.copy(name, sizeof name - 1);
  rtoevent_do_callback(18, name, static_cast<int>(sizeof name), FrameOf(inner_container(0)));
}

void ORXVELTExp::UpdateHostActivity() {
  const velt::CurrentControllerGuard guard;
  KR_ModelType::m_iEqnContext = FormFlag() ? 1 : 0;
  if (!m_hostListsBuilt || m_detached || !m_nzTableCurrent) return;
  rt_jac_t* const jac = HostJacobian();
  if (jac == nullptr || HostVarList() == nullptr || HostEqnList() == nullptr) return;
  // The smaller of the two counts keeps the loop inside both the block's non-zeros and the pattern
  // table.
  const int n = std::min<int>(m_nNonZeros, static_cast<int>(m_patternVars.size()));
  for (int k = 0; k < n; ++k) {
    // The table holds addresses of variables as integers. They are dereferenced here, which is why
    // the method returns early unless the table is current.
    auto* variable = reinterpret_cast<KR_Variable*>(static_cast<intptr_t>(m_patternVars[static_cast<size_t>(k)]));
    rtojac_set_nz_varnum(jac, m_nzstart + k, variable != nullptr ? variable->ActiveVarNumber(this) : 0);
  }
}

// Asks the model which equations and non-zeros are linear and marks them in the host's lists. With
// skipHost the model still does its evaluation, but the host's marks stay untouched.
void ORXVELTExp::UpdateHostLinearity(bool skipHost) {
  if (m_compatibility < 5 || m_modelExt == nullptr || !m_hostListsBuilt || m_nEquations <= 0 || m_nNonZeros <= 0)
    return;
  rto_eqnlst_t* const eqns = HostEqnList();
  rt_jac_t* const jac = HostJacobian();
  if (eqns == nullptr || jac == nullptr) return;
  // Both lists start at 0 and only a 1 counts as linear, so an entry the model leaves unset is
  // marked nonlinear.
  std::vector<int> equations(static_cast<size_t>(m_nEquations), 0);
  std::vector<int> nonZeros(static_cast<size_t>(m_nNonZeros), 0);
  {
    const velt::CurrentControllerGuard guard;
    // The model must see this block as the current controller during the call; the inner scope
    // ends the guard before the host's lists are written.
    KR_IncrementalUpdate::m_pCurrentContext = this;
    m_modelExt->Linearity(equations.data(), m_nEquations, nonZeros.data(), m_nNonZeros);
  }
  if (skipHost) return;
  for (int j = 0; j < m_nEquations; ++j) {
    const int e = m_estart + j;
    rtoeqnlst_set_eqn_status(eqns, e, u3rpln_c(rtoeqnlst_inq_eqn_status(eqns, e), equations[static_cast<size_t>(j)] == 1));
  }
  // Marks are written both ways: an entry that stopped being linear loses
  // its mark.
  for (int k = 0; k < m_nNonZeros; ++k) rtojac_set_linear(jac, m_nzstart + k, nonZeros[static_cast<size_t>(k)] == 1);
}

namespace {

// Assigns x at the host's word where the model's current value differs.
void TakeHostValue(KR_Variable& variable, double x) {
  // An equal value is not assigned again, so the existing assignment keeps its own word, such as a
  // user's.
  if (variable.GetCurrentValue()->Real() == x) return;
  KR_Value value(x, kHostWord);
  variable.Assign(&value);
}

}  // namespace

// values must already point at the block's first variable and hold m_nActiveVars entries, in the
// order of m_activeVars.
void ORXVELTExp::CopyHostValuesToModel(const double* values) {
  if (values == nullptr || m_model == nullptr) return;
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  for (int i = 0; i < m_nActiveVars; ++i) TakeHostValue(*m_activeVars[static_cast<size_t>(i)], values[i]);
}

// Unlike CopyHostValuesToModel, this takes the host's whole vector. Group 0, a missing extension
// or a group without a variable list means all active variables.
void ORXVELTExp::CopyHostValuesToModelForGroup(const double* hostValues, int group) {
  if (hostValues == nullptr || m_model == nullptr) return;
  const std::vector<KR_Variable*>* groupVars =
      group != 0 && m_modelExt != nullptr ? m_modelExt->GroupVars(group) : nullptr;
  if (groupVars == nullptr) {
    CopyHostValuesToModel(hostValues + (m_vstart - 1));
    return;
  }
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  for (KR_Variable* variable : *groupVars) {
    // Only numbers inside the block's slice are read from the host.
    const int i = variable != nullptr ? ActiveIndexOfHost(variable->ActiveVarNumber(this)) : -1;
    // With m_vstart 11, index 2 reads hostValues[12], the value of host variable 13.
    if (i >= 0) TakeHostValue(*variable, hostValues[m_vstart - 1 + i]);
  }
}

void ORXVELTExp::UpdateValuesFromHost(KR_Containable* scope) {
  if (state() != 1 || NeedsUpdating() || m_model == nullptr) return;
  if (m_values == nullptr) m_values = rtovarlst_vec_value(HostVarList());
  rto_varlst_t* vars = HostVarList();
  // The slice must lie inside the host's vector before a pointer into it is used: m_vstart 11 with
  // 5 variables needs at least 15 host variables. A block without active variables passes whatever
  // its start.
  if (m_values == nullptr || !(m_nActiveVars == 0 || (m_vstart >= 1 && m_vstart - 1 + m_nActiveVars <= rtovarlst_inq_nvar(vars))))
    return;
  const double* values = m_values + (m_vstart - 1);
  if (scope == nullptr || scope == m_model) {
    CopyHostValuesToModel(values);
    return;
  }
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  for (int i = 0; i < m_nActiveVars; ++i) {
    KR_Variable& variable = *m_activeVars[static_cast<size_t>(i)];
    // The climb starts at the parent, so scope selects the variables below it at any depth, but
    // not itself when it is a variable.
    for (const KR_Containable* up = variable.Parent(); up != nullptr; up = up->Parent()) {
      if (up == scope) {
        TakeHostValue(variable, values[i]);
        break;
      }
    }
  }
}

// Outside procedure mode 1 everything counts as free. Initial specifications, and free variables
// without a host number, depend on the run mode alone; for numbered variables the host's status
// decides.
bool ORXVELTExp::IsVariableFree(KR_Variable* variable) {
  if (m_procedureMode != 1 || variable == nullptr) return true;
  const KR_SpecType spec = variable->CurrSpec();
  const bool initial = spec == KR_SpecInitial || spec == KR_SpecRateInitial;
  const int n = variable->ActiveVarNumber(this);
  rto_varlst_t* const vars = HostVarList();
  if (initial || (spec == KR_SpecFree && n <= 0)) return m_runMode != 1;
  if (n <= 0 || vars == nullptr) return true;
  rto_var_t record;
  if (!rtovarlst_inq_var(vars, n, 0x100, &record)) return true;
  // A variable the model has free must also be active at the host, while any other counts as free
  // only if the host does not hold it fixed.
  return spec == KR_SpecFree ? varInqActive(record.status) : !varIsFixed(record.status);
}

// With useCache the pointer kept in m_values is preferred; otherwise the vector is asked of the
// host afresh, and m_values is not updated with it.
const double* ORXVELTExp::VariableValues(bool useCache) {
  if (useCache && m_values != nullptr) return m_values;
  return rtovarlst_vec_value(HostVarList());
}

const double* ORXVELTExp::HostValueVector() const { return m_values; }

bool ORXVELTExp::EventTripped() {
  KR_ModelDiscontinuity* discontinuity = ModelDiscontinuity();
  return discontinuity != nullptr && discontinuity->Tripped();
}
