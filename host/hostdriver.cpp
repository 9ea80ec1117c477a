/*
 * Drives blocks through their lifecycle in shared, 1-based host lists and checks that they keep to
 * their own positions. A table of slots holds each attached block with its container and the room
 * it last announced. Placing attaches the block, asks its dimensions, grows the lists and only
 * then initialises it; residuals, Jacobian and moves build on that. Growing, placing, moving and
 * removing lay the sentinels again around the slices the blocks report, and the check later
 * compares every position outside those slices with them. Callbacks from the blocks are only
 * logged as text.
 */
#include "host/hostdriver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/utils/devices.h"
#include "host/newton.h"

namespace velthost {
namespace {

const char kSentinelName[] = "<sentinel>";

// Compares the bytes, with no tolerance: a number merely close to the sentinel counts as
// overwritten.
bool IsSentinel(double x) { return std::memcmp(&x, &HostDriver::kSentinel, sizeof x) == 0; }

}  // namespace

// The three lists start empty and grow through Reserve; nothing here shrinks them.
HostDriver::HostDriver()
    : vars_(rtovarlst_create(0)),
      eqns_(rtoeqnlst_create(0)),
      jac_(rtojac_create(0)),
      lists_(new ORXComponentListManager()) {}

HRESULT HostDriver::query_interface(REFIID iid, void** object) { return lists_->QueryInterface(iid, object); }

// Blocks let go of their container before the lists it serves are destroyed. A block that no
// longer exists is passed over, and one that has since been given another container keeps it.
HostDriver::~HostDriver() {
  for (const Slot& slot : slots_)
    if (ORXEOBlockImpl::FromHandle(slot.block) != nullptr && slot.block->container() == slot.site)
      slot.block->register_container(nullptr);
  rtojac_destroy(jac_);
  rtoeqnlst_destroy(eqns_);
  rtovarlst_destroy(vars_);
  lists_->Release();
}

// The pointer leads into the vector, so it holds only until the next Attach or Detach.
HostDriver::Slot* HostDriver::Find(ORXEOBlockImpl* block) {
  for (Slot& slot : slots_)
    if (slot.block == block) return &slot;
  return nullptr;
}

// A block already attached keeps its first container, even when another site is given here.
void HostDriver::Attach(ORXEOBlockImpl* block, ORXEOBlockCallback* site) {
  if (block == nullptr || Find(block) != nullptr) return;
  if (site == nullptr) site = this;
  slots_.push_back({block, site, 0, 0, 0});
  block->register_container(site);
}

// The block's old positions keep its values until sentinels are laid again; a check made before
// that reports them as overwritten.
void HostDriver::Detach(ORXEOBlockImpl* block) {
  const auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.block == block; });
  if (it == slots_.end()) return;
  slots_.erase(it);
  if (ORXEOBlockImpl::FromHandle(block) != nullptr) block->register_container(nullptr);
}

orx_status_t HostDriver::Dimension(ORXEOBlockImpl* block, int& nv, int& ne, int& nnz) {
  orx_status_t status = 0;
  block->dim(nv, ne, nnz, status);
  // The announced room is kept for Move, whatever the status; the site stays as it was. A block
  // that is not attached is merely asked.
  if (Slot* slot = Find(block)) *slot = {block, slot->site, nv, ne, nnz};
  return status;
}

void HostDriver::Reserve(int nvars, int neqns, int nnz) {
  if (nvars > rtovarlst_inq_nvar(vars_)) rtovarlst_resize(vars_, nvars);
  if (neqns > rtoeqnlst_inq_neqn(eqns_)) rtoeqnlst_resize(eqns_, neqns);
  if (nnz > rtojac_inq_nnz(jac_)) rtojac_set_nnz(jac_, nnz);
  LaySentinels();
}

orx_status_t HostDriver::Place(ORXEOBlockImpl* block, int vstart, int estart, int nzstart, ORXEOBlockCallback* site) {
  // Comes first because Dimension records the room in the block's slot. If the dimensions fail,
  // the block stays attached but unplaced.
  Attach(block, site);
  int nv = 0, ne = 0, nnz = 0;
  orx_status_t status = Dimension(block, nv, ne, nnz);
  if (status != 0) return status;
  // Room for the block and a guard band of sentinels after it.
  constexpr int kGuard = 3;
  // A start below 1 is sized as 1. With vstart 5 and 4 variables the block takes 5 to 8 and the
  // list reaches at least 5 + 4 + 3 = 12, so 9 to 12 lie beyond it.
  Reserve(std::max(vstart, 1) + nv + kGuard, std::max(estart, 1) + ne + kGuard, std::max(nzstart, 1) + nnz + kGuard);
  block->ini(vstart, estart, nzstart, status);
  LaySentinels();
  return status;
}

void HostDriver::Move(ORXEOBlockImpl* block, int dv, int de, int dnz) {
  constexpr int kGuard = 3;
  const Slot* slot = Find(block);
  // The larger of the announced and the current count is used, so a block that grew since its
  // dimensions were asked still fits.
  const int nv = slot != nullptr ? std::max(slot->nv, block->num_vars()) : block->num_vars();
  const int ne = slot != nullptr ? std::max(slot->ne, block->num_eqns()) : block->num_eqns();
  const int nnz = slot != nullptr ? std::max(slot->nnz, block->num_nz()) : block->num_nz();
  // A negative delta counts as 0, which keeps the old positions within the lists as well as the
  // new ones. From start 5 with 4 variables, a delta of 3 asks for 15 and one of -2 for 12. The
  // lists must grow before the move, as the block's new positions may lie past their present end.
  Reserve(block->vstart() + std::max(dv, 0) + nv + kGuard, block->estart() + std::max(de, 0) + ne + kGuard,
          block->nzstart() + std::max(dnz, 0) + nnz + kGuard);
  block->move(dv, de, dnz);
  // Positions the block has left become sentinels: a move from 5 to 8 up to 8 to 11 frees 5 to 7.
  LaySentinels();
}

orx_status_t HostDriver::PreSolve(ORXEOBlockImpl* block) {
  orx_status_t status = 0;
  block->pre_solve(status);
  return status;
}

orx_status_t HostDriver::Residuals(ORXEOBlockImpl* block) {
  orx_status_t status = 0;
  block->residual(status);
  return status;
}

orx_status_t HostDriver::Jacobian(ORXEOBlockImpl* block) {
  orx_status_t status = Residuals(block);
  if (status != 0) return status;
  block->jac(status);
  return status;
}

orx_status_t HostDriver::PostSolve(ORXEOBlockImpl* block) {
  orx_status_t status = 0;
  block->post_solve(status);
  return status;
}

// Only the block's place in the lists is given up. Its slot and container stay until Detach, so
// Place can be called for it again.
orx_status_t HostDriver::Remove(ORXEOBlockImpl* block) {
  block->removeFromMatrix();
  LaySentinels();
  return 0;
}

double HostDriver::Solve(ORXEOBlockImpl* block, int iterations, double tolerance) {
  if (block == nullptr) return -1.0;
  NewtonOptions options;
  options.maxIterations = iterations;
  options.tolerance = tolerance;
  return SolveByNewton(*this, *block, options).norm;
}

bool HostDriver::InsidePlacedSlice(int position, Range range) const {
  for (const Slot& slot : slots_) {
    ORXEOBlockImpl* block = ORXEOBlockImpl::FromHandle(slot.block);
    // A block that is gone or whose state is 0 holds no positions, so its former range counts as
    // outside.
    if (block == nullptr || block->state() == 0) continue;
    // The 64-bit sum cannot overflow. The range is half open: start 5 and count 4 hold 5 to 8, and
    // a count of 0 holds nothing.
    const int64_t start = (block->*range.start)(), count = (block->*range.count)();
    if (position >= start && position < start + count) return true;
  }
  return false;
}

// Positions inside a placed slice are left untouched, so this can run between any two steps
// without losing a block's values.
void HostDriver::LaySentinels() {
  for (int v = 1; v <= rtovarlst_inq_nvar(vars_); ++v) {
    if (InsidePlacedSlice(v, kVariables)) continue;
    rtovarlst_set_var_value(vars_, v, kSentinel);
    rtovarlst_set_var_name(vars_, v, kSentinelName);
  }
  for (int e = 1; e <= rtoeqnlst_inq_neqn(eqns_); ++e) {
    if (InsidePlacedSlice(e, kEquations)) continue;
    rtoeqnlst_set_eqn_value(eqns_, e, kSentinel);
    rtoeqnlst_set_eqn_name(eqns_, e, kSentinelName);
  }
  for (int k = 1; k <= rtojac_inq_nnz(jac_); ++k) {
    if (InsidePlacedSlice(k, kNonZeros)) continue;
    rtojac_set_nz_eqnnum(jac_, k, kSentinelIndex);
    rtojac_set_nz_varnum(jac_, k, kSentinelIndex);
    rtojac_set_nz_value(jac_, k, kSentinel);
  }
}

// Gathers all faults in one text, such as "variable 9 overwritten; equation 12 overwritten; ". A
// position is at fault when any one of its fields differs. The lists' violation counts are not
// reset by laying sentinels, so an access outside still shows afterwards.
std::string HostDriver::CheckSentinels() const {
  std::string faults;
  if (vars_->violations != 0) faults += "variable list accessed outside; ";
  if (eqns_->violations != 0) faults += "equation list accessed outside; ";
  if (jac_->violations != 0) faults += "Jacobian accessed outside; ";
  const auto sentinelName = [](const char* name) { return name != nullptr && std::strcmp(name, kSentinelName) == 0; };
  for (int v = 1; v <= rtovarlst_inq_nvar(vars_); ++v)
    if (!InsidePlacedSlice(v, kVariables) &&
        (!IsSentinel(rtovarlst_inq_var_value(vars_, v)) || !sentinelName(rtovarlst_inq_var_name(vars_, v))))
      faults += "variable " + std::to_string(v) + " overwritten; ";
  for (int e = 1; e <= rtoeqnlst_inq_neqn(eqns_); ++e)
    if (!InsidePlacedSlice(e, kEquations) &&
        (!IsSentinel(rtoeqnlst_inq_eqn_value(eqns_, e)) || !sentinelName(rtoeqnlst_inq_eqn_name(eqns_, e))))
      faults += "equation " + std::to_string(e) + " overwritten; ";
  for (int k = 1; k <= rtojac_inq_nnz(jac_); ++k)
    if (!InsidePlacedSlice(k, kNonZeros) &&
        (!IsSentinel(rtojac_inq_nz_value(jac_, k)) || rtojac_inq_nz_eqnnum(jac_, k) != kSentinelIndex ||
         rtojac_inq_nz_varnum(jac_, k) != kSentinelIndex))
      faults += "non-zero " + std::to_string(k) + " overwritten; ";
  return faults;
}

// Runs nothing: it logs the label and the number of arguments, not their values, and answers 1.
// The method must point to an rtopipe; a null label is logged as empty text.
int HostDriver::run_method(void* method, ORXEOBlock*, const value_t*, int count) {
  const char* label = qarn::TextPipeLabel(static_cast<rtopipe*>(method));
  events_.push_back(std::string("method ") + (label != nullptr ? label : "") + " " +
                    std::to_string(count));
  return 1;
}

// The driver neither grows the lists nor moves other blocks for an edit; whoever needs that calls
// Reserve and Move.
void HostDriver::pre_structural_edit(ORXEOBlock*, int dv, int de, int dnz) {
  events_.push_back("pre " + std::to_string(dv) + " " + std::to_string(de) + " " + std::to_string(dnz));
}

void HostDriver::post_structural_edit(ORXEOBlock*, int dv, int de, int dnz) {
  events_.push_back("post " + std::to_string(dv) + " " + std::to_string(de) + " " + std::to_string(dnz));
}

void HostDriver::port_deleting(ORXEOBlock*, orx_port* port) {
  // The name is copied into the log, so the entry outlives the port.
  events_.push_back(std::string("port_deleting ") + (port != nullptr ? port->name() : ""));
}

void HostDriver::ports_changed(ORXEOBlock*) { events_.push_back("ports_changed"); }

}  // namespace velthost
