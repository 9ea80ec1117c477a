/*
 * Supplies the default answers of the host containers and keeps the two-way link between a
 * callback and its blocks. Blocks enter and leave the list through link_block and unlink_block,
 * and the callback's destructor detaches those still listed. A separate helper finds external
 * references behind container 0 and forwards queries to them.
 */
#include "framework/core/rtocontainer.h"

#include <algorithm>
#include <cstring>

#include "framework/core/orxeoblock.h"
#include "framework/utils/rtodof.h"

RTOContainer::~RTOContainer() = default;
IUnknown* RTOContainer::block_object() { return nullptr; }
int RTOContainer::part_count() { return 1; }
bool RTOContainer::analyse_dof(const rtodof_slice_t& slice, rtodof_result_t& out) {
  return rtodof_analyse(slice, out);
}

ORXEOBlockCallback::~ORXEOBlockCallback() {
  // Each block answers by unlinking itself: the list is emptied first.
  const std::vector<IORXContainers*> blocks = std::move(blocks_);
  // With the list empty, an unlink_block call made during the loop finds nothing and cannot
  // disturb the iteration.
  blocks_.clear();
  // Derived parts are already destroyed here, so virtual calls a block makes back to this
  // container reach this class's versions.
  for (IORXContainers* block : blocks) block->register_container(nullptr);
}

void ORXEOBlockCallback::link_block(IORXContainers* block) {
  // Links are not counted: a block linked twice has one entry, and a single unlink_block removes
  // it.
  if (block != nullptr && std::find(blocks_.begin(), blocks_.end(), block) == blocks_.end()) blocks_.push_back(block);
}

void ORXEOBlockCallback::unlink_block(IORXContainers* block) {
  const auto it = std::find(blocks_.begin(), blocks_.end(), block);
  if (it != blocks_.end()) blocks_.erase(it);
}

bool ORXEOBlockCallback::is_type(const char* type) const {
  return type != nullptr && std::strcmp(type, kTypeName) == 0;
}

int ORXEOBlockCallback::run_method(void*, ORXEOBlock*, const value_t*, int) { return 0; }
rto_varlst_t* ORXEOBlockCallback::var_list() { return nullptr; }
rto_eqnlst_t* ORXEOBlockCallback::eqn_list() { return nullptr; }
rt_jac_t* ORXEOBlockCallback::jacobian() { return nullptr; }
int ORXEOBlockCallback::global_var_offset(const ORXEOBlock*) { return 0; }
int ORXEOBlockCallback::global_eqn_offset(const ORXEOBlock*) { return 0; }
int ORXEOBlockCallback::global_nz_offset(const ORXEOBlock*) { return 0; }
void ORXEOBlockCallback::pre_structural_edit(ORXEOBlock*, int, int, int) {}
void ORXEOBlockCallback::post_structural_edit(ORXEOBlock*, int, int, int) {}
void ORXEOBlockCallback::port_deleting(ORXEOBlock*, orx_port*) {}
void ORXEOBlockCallback::ports_changed(ORXEOBlock*) {}
RTOContainer* ORXEOBlockCallback::inner_container(int) { return nullptr; }

HRESULT ORXEOBlockCallback::query_interface(REFIID, void** object) {
  // The output is nulled before failing, as COM expects, so a caller never holds a stale pointer.
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return E_NOINTERFACE;
}


bool RTOExternalReferences::is_type(const char* type) const {
  // The name compared is "RTOCfgExternalReferences", which differs from the class name.
  return type != nullptr && std::strcmp(type, kTypeName) == 0;
}

RTOCfgExternalReferencesHelper::RTOCfgExternalReferencesHelper(RTOContainer* container0) {
  // On a mismatch refs_ stays null and both getters answer null. The helper does not own the
  // container, which must outlive it.
  if (container0 != nullptr && container0->is_type(RTOExternalReferences::kTypeName))
    refs_ = dynamic_cast<RTOExternalReferences*>(container0);
}

rt_jac_t* RTOCfgExternalReferencesHelper::GetJacobian() const {
  return refs_ != nullptr ? refs_->external_jacobian() : nullptr;
}

rto_varlst_t* RTOCfgExternalReferencesHelper::GetVarList() const {
  return refs_ != nullptr ? refs_->external_var_list() : nullptr;
}
