// Degrees of freedom and structural change of the block adapter: the model
// changed its structure while the host holds it (a specification, a port
// connection, a component list, a global structure, the block's name), so
// the block recounts, places itself again at its starts, keeps the host's
// variable profiles across, tells the blocks connected to it and the users
// of its global structure, and reports its degrees of freedom.
//
// Re-entrancy: a recount exposes ports, exposing may connect a stream, and a
// connection asks for another structural change.  A change asked for while
// one of the same block runs is remembered and run by the outer one when it
// has placed the block, a bounded number of times; connected blocks that
// point back at this block find it busy and stop there.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "block/orxveltexp.h"
#include "block/veltexpentry.h"
#include "equations/krequationtype.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/krvalue.h"
#include "foundation/tqprint.h"
#include "framework/core/orxframe.h"
#include "framework/core/rtoconfig.h"
#include "framework/core/rtoevent.h"
#include "framework/utils/rtodof.h"
#include "framework/utils/rtovarlst.h"
#include "framework/utils/varprofile.h"

namespace {

constexpr int kNameLimit = 256;          // full names of a rename
constexpr int kEquationNameLimit = 128;  // equation names in the DOF lines
// Changes asked for while one runs, run again by the outer one at most this
// many times: a model whose every recount asks for another is given up on.
constexpr int kMaxRepeatedChanges = 4;
constexpr int kDofEvent = 28;

std::string FullNameOf(const KR_Containable& node, int limit = 1024) {
  std::string buffer(static_cast<size_t>(limit), '\0');
  return node.FullName(buffer.data(), limit);
}

// Raises a counter for a scope.
class Raise {
 public:
  explicit Raise(int32_t& counter) noexcept : m_counter(counter) { ++m_counter; }
  ~Raise() { --m_counter; }
  Raise(const Raise&) = delete;
  Raise& operator=(const Raise&) = delete;

 private:
  int32_t& m_counter;
};

// Sets a flag for a scope and puts back what it held.
class Hold {
 public:
  explicit Hold(bool& flag) noexcept : m_flag(flag), m_saved(flag) { m_flag = true; }
  ~Hold() { m_flag = m_saved; }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  bool& m_flag;
  bool m_saved;
};

// One refresh of global-structure users at a time in the process: the users'
// changes reach other structures, whose refresh would come back here.
bool g_refreshingUsers = false;

}  // namespace

namespace velt {

int PostCallEquations(const std::vector<KR_EquationType*>& equations) {
  int failures = 0;
  int last = 0;
  for (KR_EquationType* equation : equations) {
    if (equation == nullptr) continue;
    last = equation->Postcall(failures == 0);
    if (last < 0) ++failures;
  }
  if (failures > 1) TqPrint(last, "%d procedure postcall failures", failures);
  return failures;
}

}  // namespace velt

// ---- markers --------------------------------------------------------------------

ORXVELTExp* ORXVELTExp::Partner() const { return IsEOAlterEgo() ? AdapterOf(AlterEgo()) : nullptr; }

void ORXVELTExp::MarkDOFUnknown() {
  m_dof = kDofUnknown;
  if (ORXVELTExp* other = AdapterOf(AlterEgo())) other->m_dof = kDofUnknown;
}

void ORXVELTExp::MarkDOFConnected() {
  m_dof = kDofConnected;
  if (ORXVELTExp* other = AdapterOf(AlterEgo())) other->m_dof = kDofConnected;
}

bool ORXVELTExp::IsGlobalStructureBlock() const {
  return m_isStructureBlock || (m_model != nullptr && m_model->IsStructureType());
}

// ---- degrees of freedom ------------------------------------------------------------

void ORXVELTExp::DegreesOfFreedom() {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  if (IsEOInstance() || IsGlobalStructureBlock()) {
    m_dof = 0;
    return;
  }
  // A marker is no value: only a DOF computed here is announced.
  if (m_dof != kDofUnknown || LockCount() != 0) return;
  // Counts not yet made (or made before the last change) give no DOF.
  if (m_model != nullptr && m_needsRecount) return;
  int32_t dof = 0;
  if (m_nEquations > 0) {
    RTOContainer* container = inner_container(0);
    if (container == nullptr) return;
    if (container->part_count() > 1) {
      m_dof = 0;
      return;
    }
    if (!AnalyseDof(dof)) return;
  }
  m_dof = dof;
  AnnounceDof(dof);
}

std::optional<int32_t> ORXVELTExp::KnownDegreesOfFreedom() {
  DegreesOfFreedom();
  if (m_dof == kDofUnknown || m_dof == kDofConnected) return std::nullopt;
  return m_dof;
}

bool ORXVELTExp::AnalyseDof(int32_t& dof) {
  // Outside the matrix the block has no slice to analyse yet.
  if (m_state == 0 || m_container == nullptr) return false;
  rtodof_slice_t slice;
  slice.vars = HostVarList();
  slice.jac = m_container->jacobian();
  slice.vstart = m_vstart;
  slice.nvars = num_vars();
  slice.estart = m_estart;
  slice.neqns = num_eqns();
  slice.nzstart = m_nzstart;
  slice.nnz = num_nz();
  rtodof_result_t result;
  const std::string model = m_model != nullptr ? FullNameOf(*m_model) : std::string(name());
  if (!inner_container(0)->analyse_dof(slice, result)) {
    TqPrint(0, "An error occurred while analyzing DOF for block %s", model.c_str());
    return false;
  }
  if (result.surplus > 0) {
    dof = -result.surplus;
    if (m_diagLevel > 5) {
      TqPrint(0, "Block %s has %i too many specifications.", model.c_str(), result.surplus);
      TqPrint(0, "  The following equations are unassigned:");
      // The list and the equation numbers are the framework's: both are
      // held to what they index.
      const size_t listed = std::min(result.unassigned.size(), static_cast<size_t>(result.surplus));
      for (size_t i = 0; i < listed; ++i) {
        const int row = result.unassigned[i];
        if (row < 1 || static_cast<size_t>(row) > m_equations.size() || m_equations[row - 1] == nullptr) continue;
        TqPrint(0, "  %s", FullNameOf(*m_equations[row - 1], kEquationNameLimit).c_str());
      }
    }
    return true;
  }
  dof = result.dof;
  if (dof < 0 || result.surplus < 0) TqPrint(0, "An error occurred while analyzing DOF for block %s", model.c_str());
  return true;
}

void ORXVELTExp::AnnounceDof(int32_t dof) {
  if (dof == m_lastReportedDof) return;
  m_lastReportedDof = dof;
  rtoevent_do_callback(kDofEvent, "DOF", dof, FrameOf(inner_container(0)));
}

// ---- structural change -------------------------------------------------------------

bool ORXVELTExp::StructureFrozen() {
  if (m_state != 0 && !m_inStructureEdit) return false;
  if (m_diagLevel > 9)
    TqPrint(0, "VELTEXP block %s is being removed, so ignore structural changes",
            m_model != nullptr ? FullNameOf(*m_model).c_str() : name());
  return true;
}

bool ORXVELTExp::Redimension(int& dv, int& de, int& dnz) {
  orx_status_t status = 0;
  int nv = 0, ne = 0, nnz = 0;
  dim(nv, ne, nnz, status);
  bool ok = status == 0;
  dv = nv - num_vars();
  de = ne - num_eqns();
  dnz = nnz - num_nz();
  notifyPreStructuralEdit(dv, de, dnz);
  // de_ini empties the ranges: the starts are read first.
  const int vs = vstart(), es = estart(), nzs = nzstart();
  status = 0;
  de_ini(status);
  ok = ok && status == 0;
  status = 0;
  ini(vs, es, nzs, status);
  return ok && status == 0;
}

void ORXVELTExp::ReportStructuralChange(int dv, int de, int dnz) {
  if (m_diagLevel > 6)
    TqPrint(0, "VELTEXP block %s structurally changed by: %d active vars, %d eqns and %d nz",
            m_model != nullptr ? FullNameOf(*m_model).c_str() : name(), dv, de, dnz);
}

bool ORXVELTExp::ChangeStructure() {
  if (ORXVELTExp* partner = Partner()) {
    const bool handed = partner->ChangeStructure();
    // The partner outside the host's matrix only marks itself and keeps the
    // model's queued changes: a twin the host placed takes them over, or the
    // host would keep the old counts.
    if (PlacedTwinsPartner() == nullptr) return handed;
    return ChangeOwnStructure() && handed;
  }
  return ChangeOwnStructure();
}

ORXVELTExp* ORXVELTExp::PlacedTwinsPartner() const {
  ORXVELTExp* partner = Partner();
  return partner != nullptr && m_state != 0 && partner->m_state == 0 ? partner : nullptr;
}

bool ORXVELTExp::UpdatesPending() const {
  if (NeedsUpdating()) return true;
  const ORXVELTExp* partner = PlacedTwinsPartner();
  return partner != nullptr && partner->NeedsUpdating();
}

bool ORXVELTExp::ChangeOwnStructure() {
  const velt::EqnContextScope context(0);
  if (m_structuralNesting > 0) {
    // Asked from inside this block's own change: the outer one runs it.
    if (UpdatesPending()) {
      m_needsRecount = true;
      m_structuralChangeAgain = true;
    }
    return true;
  }
  if (!UpdatesPending() && m_dof != kDofConnected) return true;
  const Raise nesting(m_structuralNesting);
  if (StructureFrozen()) {
    m_needsRecount = true;
    return true;
  }
  if (LockCount() != 0) return true;

  const velt::EOAccessScope eoAccess(false);
  bool ok = true;
  bool owesRecount = false;
  int dv = 0, de = 0, dnz = 0;
  {
    const Hold editing(m_inStructureEdit);
    for (int round = 0;; ++round) {
      // Each placement is one edit the host hears of, begun and ended.
      m_structuralChangeAgain = false;
      m_needsRecount = true;
      VariableProfiles profiles;
      SaveVariableProfiles(profiles);
      int v = 0, e = 0, nz = 0;
      ok = Redimension(v, e, nz) && ok;
      RestoreVariableProfiles(profiles);
      notifyPostStructuralEdit(v, e, nz);
      dv += v;
      de += e;
      dnz += nz;
      if (!m_structuralChangeAgain) break;
      if (round + 1 == kMaxRepeatedChanges) {
        TqPrint(-1, "The structure of block %s kept changing while it was recounted; stopped after %d recounts",
                name(), kMaxRepeatedChanges);
        ok = false;
        break;
      }
    }
    // A failed recount leaves the block marked for the next one.
    owesRecount = m_dof == kDofConnected;
    if (!IsGlobalStructureBlock()) TellConnectedBlocks();
  }
  // This block has just recounted: a connected block that pointed back at
  // it meanwhile marked nothing this block still owes.
  if (!owesRecount && m_dof == kDofConnected) m_dof = kDofUnknown;
  DegreesOfFreedom();
  ReportStructuralChange(dv, de, dnz);
  RefreshGlobalStructureUsers(true);
  return ok;
}

void ORXVELTExp::TellConnectedBlocks() {
  // A snapshot: a block told may change the list; one no longer listed is
  // not told.
  const std::vector<ORXEOBlockImpl*> connected = m_users;
  for (ORXEOBlockImpl* block : connected) {
    if (std::find(m_users.begin(), m_users.end(), block) == m_users.end()) continue;
    auto* adapter = dynamic_cast<ORXVELTExp*>(block);
    if (adapter == nullptr || adapter == this) continue;
    adapter->MarkDOFConnected();
    adapter->ChangeStructure();
  }
}

void ORXVELTExp::UpdateAfterStructuralChange() {
  if (m_detached) return;
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  if (!StructureFrozen()) {
    // Re-dimensioning inside this block's own edit would place it twice.
    const Raise nesting(m_structuralNesting);
    const Hold editing(m_inStructureEdit);
    m_needsRecount = true;
    int dv = 0, de = 0, dnz = 0;
    Redimension(dv, de, dnz);
    notifyPostStructuralEdit(dv, de, dnz);
    DegreesOfFreedom();
    ReportStructuralChange(dv, de, dnz);
  }
  RefreshGlobalStructureUsers(false);
}

// ---- profiles ----------------------------------------------------------------------

void ORXVELTExp::SaveVariableProfiles(VariableProfiles& profiles) {
  rto_varlst_t* vars = HostVarList();
  if (vars == nullptr) return;
  for (int v = m_vstart; v <= m_vstop; ++v) {
    VarProfile* profile = rtovarlst_inq_var_profile(vars, v);
    const char* name = rtovarlst_inq_var_name(vars, v);
    if (profile == nullptr || name == nullptr) continue;
    // A second variable of the same name keeps its profile where it is.
    const auto [it, added] = profiles.try_emplace(name);
    if (!added) continue;
    rtovarlst_set_var_profile(vars, v, nullptr);
    it->second.reset(profile);
  }
}

void ORXVELTExp::RestoreVariableProfiles(VariableProfiles& profiles) {
  rto_varlst_t* vars = HostVarList();
  if (vars == nullptr) return;
  for (int v = m_vstart; v <= m_vstop && !profiles.empty(); ++v) {
    const char* name = rtovarlst_inq_var_name(vars, v);
    if (name == nullptr) continue;
    const auto it = profiles.find(name);
    if (it == profiles.end()) continue;
    rtovarlst_set_var_profile(vars, v, it->second.release());
    profiles.erase(it);
  }
}

// ---- global-structure users ----------------------------------------------------------

void ORXVELTExp::RefreshGlobalStructureUsers(bool structural) {
  if (!IsGlobalStructureBlock() || m_model == nullptr || g_refreshingUsers) return;
  const Hold refreshing(g_refreshingUsers);
  // Each controller is called only while it is the one collected: a
  // controller that went meanwhile is passed over, even when another now
  // lives at its address.
  auto collect = [](const std::vector<KR_IncrementalUpdate*>& controllers) {
    return std::vector<velt::ControllerRef>(controllers.begin(), controllers.end());
  };
  const std::vector<velt::ControllerRef> users = collect(ControllersUsingInstance(m_model));
  if (structural) {
    for (const velt::ControllerRef& user : users) {
      KR_IncrementalUpdate* controller = user.Get();
      if (controller == nullptr) continue;
      // Nothing waits in a user's own queue for a change of this block's
      // model: marked, its structural change recounts.
      if (ORXVELTExp* adapter = AdapterOf(controller)) adapter->MarkDOFConnected();
      controller->PerformStructuralChange();
    }
    for (const velt::ControllerRef& user : users)
      if (KR_IncrementalUpdate* controller = user.Get()) controller->UpdateHostActivity();
  }
  for (const velt::ControllerRef& used : collect(ControllersOfReferencedInstances()))
    if (KR_IncrementalUpdate* controller = used.Get()) controller->UpdateAfterStructuralChange();
}

// ---- rename ----------------------------------------------------------------------------

bool ORXVELTExp::Rename(const char* oldName, const char* newName) {
  if (oldName == nullptr || *oldName == '\0' || newName == nullptr || *newName == '\0') return false;
  if (ORXVELTExp* partner = Partner()) return partner->Rename(oldName, newName);
  const velt::CurrentControllerGuard guard;
  KR_ModelType::m_iEqnContext = 0;

  const std::string oldFull = m_isStructureBlock || m_model == nullptr ? std::string(oldName) : FullNameOf(*m_model);
  const char* parent = velt::EntryParentPath();
  const std::string newFull =
      parent != nullptr && *parent != '\0' ? std::string(parent) + "." + newName : std::string(newName);
  // Names beyond the limit would be cut into another name: refused whole.
  if (oldFull.size() >= kNameLimit || newFull.size() >= kNameLimit) {
    TqPrint(-1, "Block %s cannot be renamed: names are limited to %d characters", name(), kNameLimit - 1);
    return false;
  }
  if (velt::EqualFolded(oldFull.c_str(), newFull.c_str())) return true;
  const char* dot = std::strrchr(newName, '.');
  const std::string blockName = dot != nullptr ? dot + 1 : newName;
  if (blockName.empty()) return false;
  RTOCfg* cfg = RootConfig();
  if (cfg != nullptr) {
    ORXEOBlock* holder = cfg->find_block(blockName.c_str());
    if (holder != nullptr && holder != static_cast<ORXEOBlock*>(this)) {
      TqPrint(-1, "Block %s cannot be renamed to %s: another block has that name", name(), blockName.c_str());
      return false;
    }
  }

  // The host's profiles follow the variables to their new names.
  VariableProfiles profiles;
  SaveVariableProfiles(profiles);
  const std::string oldBlockName = name();
  set_name(blockName.c_str());
  if (cfg != nullptr) cfg->blk_rename(oldBlockName.c_str(), blockName.c_str());
  if (!m_isStructureBlock && m_model != nullptr) {
    m_model->SetName(newFull.c_str(), true);
    RenameProfiles(profiles, oldFull, FullNameOf(*m_model));
  }

  if (!StructureFrozen()) {
    const Raise nesting(m_structuralNesting);
    m_needsRecount = true;
    int dv = 0, de = 0, dnz = 0;
    {
      const Hold editing(m_inStructureEdit);
      Redimension(dv, de, dnz);
      RestoreVariableProfiles(profiles);
      notifyPostStructuralEdit(dv, de, dnz);
      // Connected blocks keep their own names: they recount what they see
      // of this one.
      TellConnectedBlocks();
    }
    DegreesOfFreedom();
    ReportStructuralChange(dv, de, dnz);
  } else {
    RestoreVariableProfiles(profiles);
  }
  if (IsGlobalStructureBlock()) {
    UpdateValidListsAfterRename(oldFull.c_str());
    RefreshGlobalStructureUsers(true);
  }
  return true;
}

void ORXVELTExp::RenameProfiles(VariableProfiles& profiles, const std::string& oldPrefix,
                                const std::string& newPrefix) {
  VariableProfiles renamed;
  for (auto& [name, profile] : profiles) {
    const bool under = name.size() > oldPrefix.size() && name[oldPrefix.size()] == '.' &&
                       velt::EqualFolded(name.substr(0, oldPrefix.size()).c_str(), oldPrefix.c_str());
    if (under) renamed.try_emplace(newPrefix + name.substr(oldPrefix.size()), std::move(profile));
  }
  for (auto& [name, profile] : renamed) profiles.insert_or_assign(name, std::move(profile));
}

// ---- post-calls and the running queue -------------------------------------------------------

void ORXVELTExp::PostCallProcedures() {
  if (m_initialised) velt::PostCallEquations(m_equations);
}

HRESULT ORXVELTExp::Remove(KR_Update* node) {
  // A node removed while the runner works is not visited any more.
  return RemoveAlsoFromRunningQueues(node);
}
