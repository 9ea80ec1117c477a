// Global-structure references of the framework block: binding a reference
// to a structure block by name, the users and dependents of a block, and
// the structural edit a block runs when a structure it uses changes.
//
// Links and who cuts them (none relies on an address still being live):
//   record.bound -> structure S, with one entry for this block in S's users
//     per bound record: unbinding a record removes exactly one entry; S
//     going first clears every user's records (NotifyUsers with clear).
//   dependent D <-> owner (m_dependents / D.m_createdInstance): whichever
//     goes first cuts both sides.
#include <algorithm>
#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "foundation/casefold.h"
#include "framework/core/rtoconfig.h"
#include "framework/core/rtoglobal.h"
#include "framework/utils/historyprint.h"
#include "framework/utils/rtovalue.h"

using qarn::HistoryPrintf;
using qarn::HistoryWrite;

namespace {

ORXEOBlockImpl* AsImpl(ORXEOBlock* block) { return dynamic_cast<ORXEOBlockImpl*>(block); }

// The configuration behind a block's container 0.
RTOCfg* ConfigurationOf(ORXEOBlockCallback* container) {
  return container != nullptr ? RootConfig(container->inner_container(0)) : nullptr;
}

// Guards a flag for a scope: set at once, cleared when the scope ends.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
  ~FlagScope() { m_flag = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& m_flag;
};

}  // namespace

void ORXEOBlockImpl::LinkUser(ORXEOBlock* block, bool add) {
  ORXEOBlockImpl* user = AsImpl(block);
  if (user == nullptr) return;
  if (add) {
    m_users.insert(m_users.begin(), user);
    return;
  }
  const auto it = std::find(m_users.begin(), m_users.end(), user);
  if (it != m_users.end()) m_users.erase(it);
}

void ORXEOBlockImpl::NotifyUsers(bool clear) {
  // A snapshot: users unlink themselves (and may go) while being told.  A
  // user is told only while it is still listed.
  const std::vector<ORXEOBlockImpl*> users = m_users;
  for (ORXEOBlockImpl* user : users) {
    if (std::find(m_users.begin(), m_users.end(), user) == m_users.end()) continue;
    if (clear) user->ClearReferencesTo(this);
    user->PerformGlobalStructureEdit();
  }
}

void ORXEOBlockImpl::ClearReferencesTo(ORXEOBlock* block) {
  ORXEOBlockImpl* structure = AsImpl(block);
  if (structure == nullptr) return;
  for (ORXGlobalStructRef& ref : m_globalRefs) {
    if (ref.bound != structure) continue;
    ref.bound = nullptr;
    // One user entry was made for each binding.
    structure->LinkUser(this, false);
  }
}

void ORXEOBlockImpl::PerformGlobalStructureEdit() {
  if (m_state == 0 || m_inStructureEdit) return;
  // Set before users are told, so that mutual users end.
  FlagScope editing(m_inStructureEdit);
  const bool hessians = rto_inq_use_hessian_parameter();
  const int oldVars = num_vars(), oldEqns = num_eqns(), oldNz = num_nz(), oldHess = num_nz_hess();
  int nv = 0, ne = 0, nnz = 0, nh = oldHess;
  orx_status_t status = 0;
  user_dim(nv, ne, nnz, status);
  if (hessians) user_dim_hess(nh, status);
  const int dv = nv - oldVars, de = ne - oldEqns, dnz = nnz - oldNz, dh = nh - oldHess;
  if ((dv < 1 || de < 1 || dnz < 1 || dh < 1) && !m_users.empty()) NotifyUsers(false);
  notifyPreStructuralEdit(dv, de, dnz);
  if (hessians) notifyPreStructuralEditHess(dv, de, dh);
  const int vs = m_vstart, es = m_estart, nzs = m_nzstart, hs = nzhstart();
  de_ini(status);
  if (hessians) de_ini_hess(status);
  ini(vs, es, nzs, status);
  if (hessians) ini_hess(hs, status);
  notifyPostStructuralEdit(dv, de, dnz);
  if (hessians) notifyPostStructuralEditHess(dh);
  if (!m_users.empty()) NotifyUsers(false);
}

bool ORXEOBlockImpl::CreateGlobalStructure(const char*, ORXEOBlock*& out, ORXEOBlock*) {
  out = nullptr;
  return false;
}

void ORXEOBlockImpl::LinkDependent(ORXEOBlock* block, bool add) {
  ORXEOBlockImpl* dependent = AsImpl(block);
  if (dependent == nullptr) return;
  if (add) {
    m_dependents.push_back(dependent);
    dependent->m_createdInstance = this;
    return;
  }
  const auto it = std::find(m_dependents.begin(), m_dependents.end(), dependent);
  if (it != m_dependents.end()) m_dependents.erase(it);
}

void ORXEOBlockImpl::CreateGlobalStructRef(const char* name, const char* typeName) {
  add_global_struct_ref(name, typeName);
}

ORXGlobalStructRef* ORXEOBlockImpl::LocateGlobalStructRef(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto it = m_globalRefs.rbegin(); it != m_globalRefs.rend(); ++it) {
    if (velt::EqualFolded(it->name.c_str(), name)) return &*it;
  }
  return nullptr;
}

int ORXEOBlockImpl::GetStructureCounts(int& first, int& count) {
  first = m_vstart + m_structOffset;
  count = m_structCount != 0 ? m_structCount : num_vars();
  return count;
}

void ORXEOBlockImpl::SetStructureOffsets(int offset, int count) {
  m_structOffset = offset;
  m_structCount = count;
}

bool ORXEOBlockImpl::IsGlobalStructureOfType(const char*) { return true; }

bool ORXEOBlockImpl::assign_global_struct(ORXGlobalStructRef& ref, const value_t* value) {
  RTOContainer* container0 = m_container != nullptr ? m_container->inner_container(0) : nullptr;
  if (container0 == nullptr) {
    HistoryWrite("!! ORXEOBlockImpl::assign_global_struct.  Could not locate global structure.\n");
    return false;
  }
  RTOCfg* cfg = RootConfig(container0);
  if (cfg == nullptr) return false;
  // Checked before it is read, and upper-cased on a copy: the caller's
  // value is left as it was.
  if (value == nullptr || value_inq_kind(value) != VALUE_STRING) return false;
  const char* given = value_inq_text(value);
  std::string text = given != nullptr ? given : "";
  stred_upper_case(text.data());
  if (ref.bound != nullptr) {
    ClearReferencesTo(ref.bound);
    if (!text.empty()) PerformGlobalStructureEdit();
  }
  // The record may have moved if the edit changed the references.
  ORXGlobalStructRef* record = &ref;
  if (!text.empty()) {
    ORXEOBlock* found = nullptr;
    bool created = false;
    if (!locate_global_structure_by_name(text.c_str(), record->typeName.c_str(), cfg, found, this, created)) {
      HistoryPrintf("!! ORXEOBlockImpl::assign_global_struct.  Could not locate global structure block named %s.\n",
                    text.c_str());
      HistoryWrite(
          "!! ORXEOBlockImpl::assign_global_struct.  Global structure blocks must be instantiated in the root "
          "container, i.e., outside all hierarchy containers.\n");
      // A failed re-bind leaves no name of the old binding behind.
      record->assigned.clear();
      return false;
    }
    record->bound = AsImpl(found);
  }
  record->assigned = text;
  PerformGlobalStructureEdit();
  return true;
}

void ORXEOBlockImpl::EditAfterMoveOfStructures() {
  const int start = global_var_offset() + m_vstart;
  for (const ORXGlobalStructRef& ref : m_globalRefs) {
    if (ref.bound != nullptr && ref.bound->vstart() > start) {
      PerformGlobalStructureEdit();
      return;
    }
  }
}

void ORXEOBlockImpl::UnlinkGlobalStructures() {
  // The structures this block uses drop it as a user, once per binding.
  std::vector<ORXGlobalStructRef> refs = std::move(m_globalRefs);
  m_globalRefs.clear();
  for (ORXGlobalStructRef& ref : refs) {
    if (ref.bound != nullptr) ref.bound->LinkUser(this, false);
  }
  // Users drop their references to this block and redo their edit.
  if (!m_users.empty()) NotifyUsers(true);
  m_users.clear();
  // Dependents are removed through their configuration; each is cut from
  // this block first, so that none keeps a pointer here if the host removes
  // it later.
  const std::vector<ORXEOBlockImpl*> dependents = std::move(m_dependents);
  m_dependents.clear();
  for (ORXEOBlockImpl* dependent : dependents) {
    if (dependent->m_createdInstance == this) dependent->m_createdInstance = nullptr;
  }
  for (ORXEOBlockImpl* dependent : dependents) {
    RTOCfg* cfg = ConfigurationOf(dependent->m_container);
    if (cfg != nullptr) cfg->remove_blocks({dependent->name()});
  }
  if (m_createdInstance != nullptr) {
    ORXEOBlockImpl* owner = m_createdInstance;
    m_createdInstance = nullptr;
    owner->LinkDependent(this, false);
  }
}
