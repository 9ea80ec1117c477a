// The solve hooks of the block adapter: dimensions, the host's variable and
// equation lists, the sparsity pattern, pre- and post-solve, residuals and
// the analytic Jacobian written in place at the block's offsets, and moves of
// the block's slice.  The Jacobian method ("DERIV_METHOD") is the framework
// block's choice: its analytic path comes back here through user_jac and
// user_jac_group, its numeric and Schubert paths evaluate residuals here.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "block/orxveltexp.h"
#include "equations/expressioncontext.h"
#include "equations/krequationtype.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/krvalue.h"
#include "foundation/tqprint.h"
#include "framework/core/orxframe.h"
#include "framework/utils/rtohostrecords.h"
#include "model/kractivity.h"
#include "model/krvariable.h"
#include "platform/fpcontrol.h"

namespace {

constexpr uint32_t kLevelMask = 0x3F800000u;  // precedence level, bits 23-29
// Level 124 is shifted into the same bits as the mask, giving 0x3E000000, so a masked word
// compares with it directly and needs no shift back.
constexpr uint32_t kLevel124 = 124u << 23;
constexpr int64_t kInitRequest = 0x200080120;
constexpr int64_t kStateRequest = 0x2000;
constexpr int64_t kUserMaskRequest = 0x4000;
constexpr int kConvergedItem = 1;

// The host specification code of a model specification.
int HostSpecCode(KR_SpecType spec) {
  // A specification without a case of its own falls to the default and is reported as free, so a
  // new one that must hold its value needs a case here.
  switch (spec) {
    case KR_SpecInitial: return VAR_SPEC_INITIAL;
    case KR_SpecFixed:
    case KR_SpecVary: return VAR_SPEC_FIXED;
    default: return VAR_SPEC_FREE;
  }
}

// The result is a string of its own, so nothing a caller keeps refers to the stack buffer once
// this returns.
std::string FullNameOf(const KR_Containable& node) {
  char buffer[1024];
  return node.FullName(buffer, static_cast<int>(sizeof buffer));
}

// The host numbers of the host's variables by name, gathered once on first
// use: a search of the whole list per torn equation would make the records'
// fill grow with the product of the two counts.
class HostNumbersByName {
 public:
  explicit HostNumbersByName(rto_varlst_t* vars) : m_vars(vars) {}

  // The first host variable of that name, as a search from the start finds
  // it; 0 when there is none.
  int Find(const std::string& name) {
    if (!m_gathered) Gather();
    const auto it = m_numbers.find(name);
    return it != m_numbers.end() ? it->second : 0;
  }

 private:
  void Gather() {
    m_gathered = true;
    const int n = rtovarlst_inq_nvar(m_vars);
    // The count is clamped at zero before the cast, since a negative one would become a huge size.
    m_numbers.reserve(static_cast<size_t>(std::max(n, 0)));
    // Host numbers start at 1, which leaves 0 free to mean "not found". try_emplace keeps the
    // first entry of a repeated name: the names A, B, A give A the number 1, not 3. Variables
    // without a name are passed over.
    for (int v = 1; v <= n; ++v)
      if (const char* name = rtovarlst_inq_var_name(m_vars, v)) m_numbers.try_emplace(name, v);
  }

  rto_varlst_t* const m_vars;
  bool m_gathered = false;
  std::unordered_map<std::string, int> m_numbers;
};

// Whether n entries from 1-based start lie inside a host vector of size.
bool SliceInside(int start, int n, int size) {
  // An empty slice passes whatever its start, as a block without equations or variables has
  // nothing to place. Otherwise the last entry must fit: start 3 with 4 entries ends at 3 - 1 + 4
  // = 6, which a host vector of 6 holds and one of 5 does not. The sum is done in 64 bits so that
  // it cannot overflow.
  return n == 0 || (start >= 1 && static_cast<int64_t>(start) - 1 + n <= size);
}

}  // namespace

namespace velt {
// One function for every caller that turns a model specification into the
// host's code: the initialise hook and the pushes to the host.
int HostSpecificationCode(KR_Variable& variable, const KR_IncrementalUpdate* block) {
  // Activity is tested first: a variable inactive for this block goes to the host as fixed, even
  // if its own specification says free.
  if (!variable.IsActive(block)) return VAR_SPEC_FIXED;
  return HostSpecCode(variable.CurrSpec());
}
}  // namespace velt

bool ORXVELTExp::FormFlag() const { return IsEOAlterEgo(); }

// An index outside the active list gives null instead of failing. FillVariableRecord relies on
// this when it asks for the neighbour after the last variable.
KR_Variable* ORXVELTExp::ActiveVariable(int i) const {
  return i >= 0 && i < m_nActiveVars && static_cast<size_t>(i) < m_activeVars.size() ? m_activeVars[i] : nullptr;
}

// Both settings live outside the block, where another block may have changed them, so the
// evaluation entries put this block's values back before they do anything else.
void ORXVELTExp::EnterEvaluation() {
  KR_ModelTypeEx::m_stDiagLevel = m_diagLevel;
  velt::ExpressionState().runMode = m_runMode;
}

// The time is static and thus shared by all variables. It is zeroed first, so in run mode 2, or
// when there is no frame or run control, it stays zero and does not keep a value from an earlier
// evaluation.
void ORXVELTExp::SetSimulationTime() {
  KR_Variable::m_Time = 0.0;
  if (m_runMode == 2) return;
  if (ORXFrame* frame = FrameOf(inner_container(0))) {
    if (ORXRunControl* control = frame->run_control()) control->store_time(KR_Variable::m_Time);
  }
}

// These pointers are borrowed from the host's lists. They are dropped wherever they could go
// stale, and HostHoldsSlice fetches them again before an evaluation uses them.
void ORXVELTExp::ClearHostVectors() {
  m_values = nullptr;
  m_residuals = nullptr;
  m_jacobian = nullptr;
}

// ---- Dimensions ----------------------------------------------------------------

void ORXVELTExp::user_dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) {
  status = 0;
  if (!m_componentListsAttached && !m_detached) AttachComponentListManager();
  if (KernelId() == 0) {
    // Blocks below one top container share active-variable numbers; this
    // framework's containers do not nest, so the top is container 0.
    RTOContainer* top = inner_container(0);
    SetKernelId(top != nullptr ? reinterpret_cast<intptr_t>(top) : reinterpret_cast<intptr_t>(this));
  }
  if (m_model == nullptr) {
    // A block without a model (no specification, or a failed load) is
    // driven all the same: it has nothing to show.
    m_nActiveVars = m_nEquations = m_nNonZeros = 0;
    SetStatus("Incomplete", IsEOInstance());
  } else if (m_needsRecount && !m_detached) {
    const velt::EqnContextScope context(FormFlag() ? 1 : 0);
    // With this flag down, the next user_ini shifts the fresh active-variable numbers from the
    // block's own count to host numbers. It has to follow every recount.
    m_hostListsBuilt = false;
    m_model->Reset(this);
    PostCallProcedures();
    // The equation objects whose pre-calls ran go: the next evaluation
    // pre-calls the new ones.
    m_initialised = false;
    ReleaseEquationObjects();
    m_equations.clear();
    m_nEquations = m_nRawNonZeros = m_nActiveVars = m_nNonZeros = 0;
    MarkDOFUnknown();
    int r = 0;
    // The model queues its changes on its controller, the partner: a twin
    // in the matrix runs them before its own.
    if (ORXVELTExp* partner = PlacedTwinsPartner(); partner != nullptr && partner->NeedsUpdating())
      r = partner->RunDeferredUpdates();
    if (r == 0) r = RunDeferredUpdates();
    // Any nonzero result leaves the block incomplete with zero dimensions, but only a negative one
    // is reported to the host as an error. With a positive one the host goes on with an empty
    // block.
    if (r != 0) {
      FailDimension(r);
      if (r < 0) status = 1;
    } else {
      int equations = 0, rawNonZeros = 0;
      m_model->CountEqnsAndNZs(equations, rawNonZeros);
      m_nEquations = equations;
      m_nRawNonZeros = rawNonZeros;
      // There is one slot more than there are equations, and all start as null, so code that walks
      // the array must test each entry.
      m_equations.assign(static_cast<size_t>(m_nEquations) + 1, nullptr);
      int j = 0;
      {
        const velt::CurrentControllerGuard guard;
        KR_IncrementalUpdate::m_pCurrentContext = this;
        // The order matters: the map is built from the raw nonzero count first, and the compaction
        // then yields the count the host sees. The raw count is kept because the Jacobian calls
        // need both.
        j = velt::eqsys::JacMap(*m_model, m_equations.data(), m_nRawNonZeros);
        // The request is cleared before the parameters are collected and the ports exposed, so one
        // raised during those calls survives and is seen by the status test below.
        m_needsRecount = false;
        velt::CollectParamsAndActiveVars(*m_model, this, m_params, m_activeVars);
        m_nParams = static_cast<int32_t>(m_params.size());
        m_nActiveVars = static_cast<int32_t>(m_activeVars.size());
        m_nNonZeros = velt::eqsys::JacMapCompact(*m_model, m_nRawNonZeros);
        if (m_diagLevel >= 7)
          TqPrint(0, "VELTEXP block %s has %d parameters, %d active vars, %d eqns and %d nzs",
                  FullNameOf(*m_model).c_str(), m_nParams, m_nActiveVars, m_nEquations, m_nNonZeros);
        ExposePorts(&status);
      }
      if (j < 0) {
        FailDimension(0);
      } else {
        const char* own = IsEOInstance() ? m_eoStatus.c_str() : m_smStatus.c_str();
        if (m_needsRecount || velt::CompareFolded(own, "Incomplete") == 0) SetStatus("Not solved", IsEOInstance());
      }
    }
  }
  // The counts go out on every path: fresh after a recount, zero after a failure or without a
  // model, and otherwise those of the last recount.
  nvars = m_nActiveVars;
  neqns = m_nEquations;
  nnz = m_nNonZeros;
}

// Brings the block to a consistent empty state, so that the zero dimensions reported to the host
// match the empty lists. Only result 1 collects the parameters again; the active variables found
// on the way go to a scratch list and are discarded, so the block still announces none.
void ORXVELTExp::FailDimension(int result) {
  m_params.clear();
  m_nParams = 0;
  m_activeVars.clear();
  m_nActiveVars = 0;
  m_nEquations = 0;
  m_nNonZeros = 0;
  ReleaseEquationObjects();
  if (result == 1 && m_model != nullptr) {
    // The update passes did not run: the parameters stay visible as
    // attributes all the same.
    std::vector<KR_Variable*> scratch;
    velt::CollectParamsAndActiveVars(*m_model, this, m_params, scratch);
    m_nParams = static_cast<int32_t>(m_params.size());
  }
  MarkDOFConnected();
  SetStatus("Incomplete", IsEOInstance());
  TqPrint(static_cast<int>(0x8000FFFFu), "VELTEXP block %s is not initialized properly, check parameter values",
          m_model != nullptr ? FullNameOf(*m_model).c_str() : name());
}

// ---- Initialisation ---------------------------------------------------------------

namespace {

// Pairs the flag by which AssignedProperty picks a property with the host attribute bits that
// stand for it in a user mask.
struct UserMark {
  uint32_t flag;
  int64_t bit;
};
constexpr UserMark kUserMarks[] = {{2, VAR_ATTR_VALUE}, {4, VAR_ATTR_LOWER},  {8, VAR_ATTR_UPPER},
                                   {1, VAR_ATTR_SPEC},  {0x10, VAR_ATTR_SCALE}, {0x20, 0x200000400}};

}  // namespace

namespace velt {

// Gives null for an unknown flag, for a property that was not created and for one without value
// records, so a caller may read the current value of whatever comes back. For flag 2 the variable
// itself is the property.
KR_VarParamProp* AssignedProperty(KR_Variable& variable, uint32_t flag) {
  KR_VarParamProp* property = nullptr;
  switch (flag) {
    case 2: property = &variable; break;
    case 1: property = variable.SpecProperty(); break;
    case 4: property = variable.CreatedProperty("LOWER"); break;
    case 8: property = variable.CreatedProperty("UPPER"); break;
    case 0x10: property = variable.CreatedProperty("SCALE"); break;
    case 0x20: property = variable.CreatedProperty("UNITS"); break;
    default: break;
  }
  return property != nullptr && property->ValueRecords() != 0 ? property : nullptr;
}

// Collects the host bits of the properties whose current value was assigned by the user. If only
// the value and the upper bound were, the mask is VAR_ATTR_VALUE | VAR_ATTR_UPPER; with no such
// assignment it is 0, and the caller then leaves out the user mask request.
int64_t UserAssignmentMask(KR_Variable& variable) {
  int64_t mask = 0;
  for (const UserMark& mark : kUserMarks) {
    const KR_VarParamProp* property = AssignedProperty(variable, mark.flag);
    if (property != nullptr && property->GetCurrentValue()->IsUserAssignment()) mask |= mark.bit;
  }
  return mask;
}

}  // namespace velt

// Fills the host entry in two stages, initialising it first and then setting scale and units. The
// argument host is the 1-based number in the host's list. ownModel is false for a variable that
// belongs to another model; its user mask is then not worked out here, and its existing number is
// not corrected.
void ORXVELTExp::FillVariableRecord(rto_varlst_t* vars, int host, KR_Variable& variable, bool ownModel) {
  rto_var_t record;
  record.name = FullNameOf(variable);
  if (ownModel) {
    // A kept mask replaces the computed one only if it was kept for a variable of this very name;
    // the others are worked out from their assignments.
    record.userMask = m_keepUserMask && record.name == m_keptRecordName ? m_keptUserMask
                                                                          : velt::UserAssignmentMask(variable);
  }
  int64_t request = record.userMask != 0 ? kUserMaskRequest : 0;
  record.value = variable.GetCurrentValue()->Real();
  record.lower = variable.KR_LOWERValue();
  record.upper = variable.KR_UPPERValue();
  // Turns the host number back into an index of the active list: with a start of 11, host number
  // 13 is index 2, and its neighbour is index 3.
  const int i = host - m_vstart;
  KR_Variable* const next = ActiveVariable(i + 1);
  if (variable.IsDerivative()) {
    varSetType(record, 2, -1);
    request |= kStateRequest;
  } else if (variable.IsState() && next != nullptr && next == variable.Derivative()) {
    varSetType(record, 1, 1);
    request |= kStateRequest;
  }
  record.status = varSetSpec(record.status, velt::HostSpecificationCode(variable, this));
  // After a recount the numbers count from 1 within the block, so they are shifted by the start
  // less one: with a start of 11, number 3 becomes 13. Once the lists are built this branch is
  // closed, as a second shift would move the numbers too far.
  if (variable.IsActive(this) && !m_hostListsBuilt) {
    variable.AdjustActiveVarNumber(this, m_vstart - 1);
  } else if (variable.IsActive(this) && ownModel) {
    // Placed again without a recount (taken out of the matrix, then put
    // back elsewhere): the host numbers follow the new start.
    const int stale = variable.ActiveVarNumber(this);
    // Only the difference is applied: a variable that still carries 5 but now sits at 25 is
    // shifted by 20. A number below 1 is left alone, and so is one that is already right.
    if (stale >= 1 && stale != host) variable.AdjustActiveVarNumber(this, host - stale);
  }
  auto* real = variable.IsRealVariable() ? static_cast<KR_REALVARIABLE*>(&variable) : nullptr;
  if (real != nullptr) {
    record.status = varSetPhysicalType(record.status, real->KR_GetPQNum());
    record.baseUnit = real->KR_GetBaseUOMNum();
    record.displayUnit = real->KR_GetDisplayUOMNum();
  }
  record.request = request | kInitRequest;
  record.scale = 1.0;
  rtovarlst_initialize_var(vars, host, record);
  int64_t scaleRequest = 0xE;
  if (real != nullptr) {
    record.scale = real->KR_SCALEValue();
  } else if (auto* derivative = dynamic_cast<KR_Derivative*>(&variable)) {
    KR_Variable* state = derivative->StateVariable();
    if (state != nullptr && state->IsRealVariable()) {
      record.scale = static_cast<KR_REALVARIABLE*>(state)->KR_SCALEValue();
      scaleRequest |= VAR_ATTR_SCALE;
    }
  }
  record.changed = VAR_ATTR_SCALE;
  rtovarlst_set_var(vars, host, scaleRequest, record);
  record.changed = VAR_ATTR_DISPLAY_UNITS;
  rtovarlst_set_var(vars, host, 0x200004000, record);
  rtovarlst_set_var_blockptr(vars, host, static_cast<ORXEOBlock*>(this));
  // The placeholder text counts as no description and is not passed on; case is ignored in the
  // comparison.
  const char* description = variable.KR_DESCRIPTIONValue();
  if (description != nullptr && velt::CompareFolded(description, "No description") != 0)
    rtovarlst_set_var_description(vars, host, description);
}

// Must run after the variable records are filled, because a torn equation finds its output
// variable by name in the host's list and marks it there.
void ORXVELTExp::FillEquationRecords(rto_varlst_t* vars, rto_eqnlst_t* eqns) {
  int* status = rtoeqnlst_vec_status(eqns);
  HostNumbersByName hostNumbers(vars);
  for (int j = 0; j < m_nEquations; ++j) {
    const int e = m_estart + j;
    KR_EquationType* const equation = static_cast<size_t>(j) < m_equations.size() ? m_equations[j] : nullptr;
    rto_eqn_t record;
    // The record starts from the host's present status word, so the bits that are not set below
    // are carried over.
    record.status = status[e - 1];
    record.request = 0x5D;
    record.block = static_cast<ORXEOBlock*>(this);
    // By default each equation is a group of its own, numbered from 1 within the block, so the
    // third one is group 3. Below level 5 the equation's own group number replaces this.
    record.group = j + 1;
    if (equation != nullptr) {
      KR_Variable* const output = equation->OutputVar();
      const bool procedure = equation->ProcedureEquation(0) != nullptr;
      record.status = u3rppf_c(record.status, procedure ? 1 : 0);
      if (procedure && output != nullptr) rtoeqnlst_set_eqn_proc_var(eqns, e, FullNameOf(*output).c_str());
      const bool torn = equation->Torn() != 0;
      record.status = u3rptf_c(record.status, torn ? 1 : 0);
      if (torn && output != nullptr) {
        const int v = hostNumbers.Find(FullNameOf(*output));
        if (v > 0) rtovarlst_set_var_status(vars, v, varSetTorn(rtovarlst_inq_var_status(vars, v), true));
      }
      if (m_compatibility < 5) record.group = equation->Group();
      rtoeqnlst_set_eqn_name(eqns, e, FullNameOf(*equation).c_str());
    }
    // The linearity list is empty when the model was not asked, and the linear bit is then left as
    // it was.
    if (static_cast<size_t>(j) < m_eqnLinearity.size()) record.status = u3rpln_c(record.status, m_eqnLinearity[j] == 1);
    rtoeqnlst_initialize_eqn(eqns, e, record);
  }
}

void ORXVELTExp::user_ini(orx_status_t& status) {
  velt::ExpressionState().runMode = m_runMode;
  status = 0;
  // A detached block has no slice to fill and reports success, unlike an attached one whose host
  // lists are missing.
  if (m_detached) return;
  rto_varlst_t* const vars = HostVarList();
  rto_eqnlst_t* const eqns = HostEqnList();
  rt_jac_t* const jac = HostJacobian();
  if (vars == nullptr || eqns == nullptr || jac == nullptr) {
    status = 1;
    return;
  }
  // The host must hold the whole slice the block announced.
  if (!SliceInside(m_vstart, m_nActiveVars, rtovarlst_inq_nvar(vars)) ||
      !SliceInside(m_estart, m_nEquations, rtoeqnlst_inq_neqn(eqns)) ||
      !SliceInside(m_nzstart, m_nNonZeros, rtojac_inq_nnz(jac))) {
    status = 1;
    return;
  }
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  {
    const velt::HostNotificationSuppression quiet;
    const velt::EOAccessScope eoAccess(FormFlag());
    // A structure block starts from its creator's values, paired by position up to the shorter of
    // the two lists. Only values of level 124 or above are taken over, and each is assigned
    // through a copy so that the creator's own value is not handed out.
    if (m_isStructureBlock && m_creator != nullptr) {
      const int n = std::min(m_nActiveVars, m_creator->m_nActiveVars);
      for (int i = 0; i < n; ++i) {
        const KR_Value* from = m_creator->m_activeVars[static_cast<size_t>(i)]->GetCurrentValue();
        if ((from->Word() & kLevelMask) >= kLevel124) {
          KR_Value copy(*from);
          m_activeVars[static_cast<size_t>(i)]->Assign(&copy);
        }
      }
    }
    for (int i = 0; i < m_nActiveVars; ++i) {
      KR_Variable& variable = *m_activeVars[static_cast<size_t>(i)];
      FillVariableRecord(vars, m_vstart + i, variable, m_model != nullptr && variable.TopParent() == m_model);
    }
    set_num_vars(m_nActiveVars);
  }
  // The linearity is asked for once the variables carry their host
  // numbers: the model compiles its equations on the first such call, with
  // the numbers it then sees.
  m_eqnLinearity.clear();
  m_nzLinearity.clear();
  if (m_compatibility >= 5 && m_nEquations != 0 && m_modelExt != nullptr) {
    m_eqnLinearity.assign(static_cast<size_t>(m_nEquations), 0);
    m_nzLinearity.assign(static_cast<size_t>(m_nNonZeros), 0);
    const velt::CurrentControllerGuard guard;
    KR_IncrementalUpdate::m_pCurrentContext = this;
    m_modelExt->Linearity(m_eqnLinearity.data(), m_nEquations, m_nzLinearity.data(), m_nNonZeros);
  }
  if (m_nEquations > 0) FillEquationRecords(vars, eqns);
  set_num_eqns(m_nEquations);
  orx_status_t patternStatus = 0;
  user_pat(jac, patternStatus);
  // Both lists serve only the equation records and the pattern just written. They are emptied so
  // that a later user_pat call does not apply old linearity to a changed pattern.
  m_eqnLinearity.clear();
  m_nzLinearity.clear();
  ExposePorts(&status);
  ClearHostVectors();
  // Forces the pre-calls to run again before the next evaluation. The flag after it records that
  // the variables now carry host numbers.
  m_initialised = false;
  m_hostListsBuilt = true;
}

// Writes the block's part of the sparsity pattern and leaves m_nzstop at the last nonzero written.
// With a start of 101 and 5 nonzeros it ends at 105; if the pattern cannot be written it ends at
// 100, which makes the range empty.
void ORXVELTExp::user_pat(rt_jac_t* jacobian, orx_status_t& status) {
  status = 0;
  int k = m_nzstart - 1;
  if (m_nzTableCurrent && !m_detached && m_model != nullptr && jacobian != nullptr &&
      SliceInside(m_nzstart, m_nNonZeros, rtojac_inq_nnz(jacobian))) {
    const velt::EqnContextScope context(FormFlag() ? 1 : 0);
    m_patternEqns.assign(static_cast<size_t>(m_nNonZeros), 0);
    m_patternVars.assign(static_cast<size_t>(m_nNonZeros), 0);
    {
      const velt::EOAccessScope eoAccess(FormFlag());
      velt::eqsys::JacPatt(*m_model, m_patternEqns.data(), m_patternVars.data(), m_nNonZeros);
    }
    for (int i = 0; i < m_nNonZeros; ++i) {
      ++k;
      // JacPatt numbers the equations from 1 within the block: with an equation start of 21,
      // equation 3 becomes host equation 23.
      rtojac_set_nz_eqnnum(jacobian, k, m_estart - 1 + static_cast<int>(m_patternEqns[static_cast<size_t>(i)]));
      // JacPatt hands the variables back as pointers carried in integers. Their host numbers are
      // looked up here, so the variables must have been renumbered before the pattern is written.
      auto* variable = reinterpret_cast<KR_Variable*>(static_cast<intptr_t>(m_patternVars[static_cast<size_t>(i)]));
      rtojac_set_nz_varnum(jacobian, k, variable != nullptr ? variable->ActiveVarNumber(this) : 0);
      rtojac_set_linear(jacobian, k,
                        static_cast<size_t>(i) < m_nzLinearity.size() && m_nzLinearity[static_cast<size_t>(i)] == 1);
    }
  }
  m_nzstop = k;
}

// ---- Pre- and post-solve -------------------------------------------------------------

void ORXVELTExp::user_pre_solve(orx_status_t& status) {
  // Failure is assumed until all pre-calls have succeeded, so each early way out reports it
  // without further code.
  status = 1;
  if (m_model == nullptr || m_detached) return;
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  // The modified flag is switched off around the PRESOLVE method and back on afterwards. A return
  // added between the two would leave it off for all blocks, since it is static.
  KR_IncrementalUpdate::m_bSetModified = false;
  ClearHostVectors();
  // PRESOLVE runs once per solve, however often an evaluation comes through here; user_post_solve
  // lowers the flag again.
  if (!m_presolved) {
    m_presolved = true;
    method("PRESOLVE", nullptr, 0);
  }
  KR_IncrementalUpdate::m_bSetModified = true;
  if (m_initialised) {
    // An earlier residual or Jacobian call already ran the pre-solve: that
    // is no failure.
    status = 0;
  } else {
    rto_varlst_t* vars = HostVarList();
    rto_eqnlst_t* eqns = HostEqnList();
    m_values = rtovarlst_vec_value(vars);
    m_residuals = rtoeqnlst_vec_residual(eqns);
    if (m_model->JacDataSupplier() == nullptr) {
      TqPrint(-1, "Corrupt VELT Model DLL containing %s", m_model->KR_DefaultDESCRIPTION());
    } else if (m_model->Precall(true) >= 0) {
      size_t called = 0;
      bool failed = false;
      for (; called < m_equations.size(); ++called) {
        KR_EquationType* equation = m_equations[called];
        if (equation != nullptr && equation->Precall(true) < 0) {
          failed = true;
          break;
        }
      }
      if (failed) {
        // Undoes the pre-calls in reverse order, leaving out the equation that failed: a failure
        // at index 3 post-calls 2, 1 and 0.
        while (called-- > 0)
          if (m_equations[called] != nullptr) m_equations[called]->Postcall(true);
      } else {
        m_initialised = true;
        status = 0;
        // Below level 5 the residuals and the Jacobian are evaluated once here, the latter without
        // an array for its values, and a negative answer from either fails the pre-solve.
        if (m_compatibility < 5 && m_residuals != nullptr && m_nEquations > 0 &&
            SliceInside(m_estart, m_nEquations, rtoeqnlst_inq_neqn(eqns))) {
          const velt::CurrentControllerGuard guard;
          KR_IncrementalUpdate::m_pCurrentContext = this;
          if (m_model->Residuals(m_residuals + (m_estart - 1), 0, 0) < 0 ||
              velt::eqsys::Jac(*m_model, nullptr, m_nNonZeros, m_nRawNonZeros, 0) < 0)
            status = 1;
        }
      }
    }
  }
  UpdateHostLinearity(false);
}

void ORXVELTExp::user_post_solve(orx_status_t& status) {
  status = 0;
  if (m_model == nullptr || m_detached) return;
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  m_values = rtovarlst_vec_value(HostVarList());
  if (ORXFrame* frame = FrameOf(inner_container(0))) {
    int item = 0;
    // The block's status changes only if the summary has a STATUS item; any item other than the
    // converged one counts as not converged.
    if (rtocvgsum_get_int_item(frame->get_convergence_summary(), "STATUS", &item))
      SetStatus(item == kConvergedItem ? "Converged" : "Not converged", m_forceEO);
  }
  method("POSTSOLVE", nullptr, 0);
  m_model->Postcall(true);
  PostCallProcedures();
  // With both flags down, the next residual or Jacobian call runs the whole pre-solve again.
  m_presolved = m_initialised = false;
}

void ORXVELTExp::pre_solve(orx_status_t& status) {
  // The mode changes only from 0 to 1, so a repeated call does not force the user procedures
  // again. The change comes before the framework's pre-solve, which then works in the new mode;
  // post_solve reverses it the same way.
  if (m_procedureMode == 0) {
    m_procedureMode = 1;
    if (m_model != nullptr) m_model->ForceUserProceduresToReCall();
  }
  ORXEOBlockImpl::pre_solve(status);
}

void ORXVELTExp::post_solve(orx_status_t& status) {
  if (m_procedureMode == 1) {
    m_procedureMode = 0;
    if (m_model != nullptr) m_model->ForceUserProceduresToReCall();
  }
  ORXEOBlockImpl::post_solve(status);
}

// ---- Residuals and the Jacobian ---------------------------------------------------------

bool ORXVELTExp::CanEvaluateGroups() { return m_compatibility >= 5; }

// Group 0 stands for the whole block. The host vectors must already have been fetched by
// HostHoldsSlice, as they are used here without a test.
bool ORXVELTExp::EvaluateResiduals(int group) {
  const velt::CurrentControllerGuard guard;
  KR_IncrementalUpdate::m_pCurrentContext = this;
  // Reading the floating-point status also clears it, so a fault left by earlier code is reported
  // here and not blamed on this evaluation.
  if ((_clearfp() & kFloatingPointFaults) != 0)
    TqPrint(0, "Encountered uncleared floating point error before evaluating residuals for VELT Model %s", Context());
  // The host vector is indexed from 0 but the start counts from 1: with a start of 21 the block's
  // first residual is element 20. From level 6 on, the values are passed as the whole host vector,
  // without such an offset.
  double* const r = m_residuals + (m_estart - 1);
  if (m_compatibility >= 6 && m_modelExt2 != nullptr)
    return m_modelExt2->Evaluate2(const_cast<double*>(m_values), r, nullptr, 1, group);
  return m_modelExt != nullptr && m_modelExt->Evaluate(r, nullptr, 1, group);
}

// Chooses the call by compatibility level: from 6 on the model reads the host's values directly,
// while the others get no values and use those the model holds. A negative answer means failure,
// and so does a missing extension at level 5.
int ORXVELTExp::EvaluateJacobian(int group) {
  const velt::CurrentControllerGuard guard;
  KR_IncrementalUpdate::m_pCurrentContext = this;
  double* const j = m_jacobian + (m_nzstart - 1);
  if (m_compatibility >= 6 && m_modelExt2 != nullptr)
    return m_modelExt2->JacEx2(const_cast<double*>(m_values), j, m_nNonZeros, m_nRawNonZeros, group);
  if (m_compatibility >= 5)
    return m_modelExt != nullptr ? m_modelExt->JacEx(j, m_nNonZeros, m_nRawNonZeros, group) : -1;
  return velt::eqsys::Jac(*m_model, j, m_nNonZeros, m_nRawNonZeros, group);
}

// Checks the group, from 0 for the whole block up to the number of equations, and runs the
// pre-solve if none is in force. Callers fetch the host vectors only after this, because the
// pre-solve clears and partly resets them.
bool ORXVELTExp::BeginEvaluation(int group, orx_status_t& status) {
  SetSimulationTime();
  status = 0;
  if (m_model == nullptr || m_detached || group < 0 || group > m_nEquations) {
    status = 1;
    return false;
  }
  if (!m_presolved || !m_initialised) {
    user_pre_solve(status);
    if (status != 0) return false;
  }
  return true;
}

// Checks the slices against the host's present sizes before it fetches the vectors, so no pointer
// is taken for a slice that does not fit. The Jacobian is checked and fetched only on request,
// which lets residual calls do without it.
bool ORXVELTExp::HostHoldsSlice(bool nonZeros) {
  const bool held = SliceInside(m_vstart, m_nActiveVars, rtovarlst_inq_nvar(HostVarList())) &&
                    SliceInside(m_estart, m_nEquations, rtoeqnlst_inq_neqn(HostEqnList())) &&
                    (!nonZeros || SliceInside(m_nzstart, m_nNonZeros, rtojac_inq_nnz(HostJacobian())));
  if (!held) return false;
  m_values = rtovarlst_vec_value(HostVarList());
  m_residuals = rtoeqnlst_vec_residual(HostEqnList());
  if (nonZeros) m_jacobian = rtojac_vec_bj(HostJacobian());
  return true;
}

void ORXVELTExp::residual_group(int group, orx_status_t& status) {
  EnterEvaluation();
  if (m_compatibility < 5) {
    user_residual(status);
    return;
  }
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  if (!BeginEvaluation(group, status)) return;
  if (!HostHoldsSlice(false)) {
    status = 1;
    return;
  }
  // Level 6 evaluates from the host vector itself, so copying the group's values into the model is
  // needed only below it or without that extension.
  if (m_modelExt2 == nullptr || m_compatibility < 6) CopyHostValuesToModelForGroup(m_values, group);
  if (m_nEquations > 0 && !EvaluateResiduals(group)) status = 1;
}

void ORXVELTExp::user_residual(orx_status_t& status) {
  EnterEvaluation();
  ClearHostVectors();
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  if (!BeginEvaluation(0, status)) return;
  if (!HostHoldsSlice(false)) {
    status = 1;
    return;
  }
  // The copy is made at every level, even for a block without equations, because the whole-block
  // Jacobian later reads the model's own values.
  CopyHostValuesToModel(m_values + (m_vstart - 1));
  if (m_nEquations == 0) return;
  if (m_compatibility >= 5) {
    if (!EvaluateResiduals(0)) status = 1;
    return;
  }
  const velt::CurrentControllerGuard guard;
  KR_IncrementalUpdate::m_pCurrentContext = this;
  if (m_model->Residuals(m_residuals + (m_estart - 1), 0, 0) < 0) status = 1;
}

// Only sets the shared evaluation state and leaves the method to the framework, whose analytic
// path ends in user_jac_group. That hook does not set the state itself.
void ORXVELTExp::jac_group(int group, orx_status_t& status) {
  EnterEvaluation();
  ORXEOBlockImpl::jac_group(group, status);
}

void ORXVELTExp::jac(orx_status_t& status) {
  EnterEvaluation();
  ORXEOBlockImpl::jac(status);
}

void ORXVELTExp::user_jac_group(int group, orx_status_t& status) {
  if (m_compatibility < 5) {
    user_jac(status);
    return;
  }
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  // A block without equations ends here with the status already at 0, as it has no nonzeros to
  // write.
  if (!BeginEvaluation(group, status) || m_nEquations == 0) return;
  if (!HostHoldsSlice(true) || EvaluateJacobian(group) < 0) status = 1;
}

void ORXVELTExp::user_jac(orx_status_t& status) {
  ClearHostVectors();
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const velt::EOAccessScope eoAccess(FormFlag());
  if (!BeginEvaluation(0, status) || m_nEquations == 0) return;
  if (!HostHoldsSlice(true)) {
    status = 1;
    return;
  }
  // The whole block reads the model's own values (copied from the host by
  // the residuals), on the compiled path and the trees alike.
  int answer = 0;
  // JacEx is called directly because EvaluateJacobian would pick JacEx2 at level 6 and read the
  // host's values instead of the model's.
  if (m_compatibility >= 5) {
    const velt::CurrentControllerGuard guard;
    KR_IncrementalUpdate::m_pCurrentContext = this;
    answer = m_modelExt != nullptr ? m_modelExt->JacEx(m_jacobian + (m_nzstart - 1), m_nNonZeros, m_nRawNonZeros, 0)
                                   : -1;
  } else {
    answer = EvaluateJacobian(0);
  }
  if (answer < 0) status = 1;
}

// ---- Moves ----------------------------------------------------------------------------------

void ORXVELTExp::move(int dv, int de, int dnz) {
  if (state() != 0) {
    const int before = m_vstart;
    ORXEOBlockImpl::move(dv, de, dnz);
    // The framework refuses a shift that does not fit: the numbers follow
    // the shift that was made, never the one asked for.
    const int shifted = m_vstart - before;
    if (!m_detached && shifted != 0) {
      // Variables of other models are skipped, since their numbers do not follow this block's
      // start. If the start goes from 11 to 16, each of the block's own numbers rises by 5.
      for (KR_Variable* variable : m_activeVars)
        if (variable->TopParent() == m_model) variable->AdjustActiveVarNumber(this, shifted);
    }
  }
  // The vectors are dropped even if nothing moved; the next evaluation fetches them again.
  ClearHostVectors();
}
