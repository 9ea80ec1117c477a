// The test host's driver: plays the host simulator around framework blocks.
// It owns the host's variable list, equation list and Jacobian, places
// blocks at given starts and runs their lifecycle (dimensions, initialisation
// with the pattern, pre-solve, residuals and Jacobian, post-solve, moves).
//
// Every host position outside a placed block's slice holds a sentinel; a
// block that writes outside its slice, or a list access outside the lists,
// is seen by CheckSentinels.
#pragma once

#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "framework/core/complistmanager.h"
#include "framework/core/rtocontainer.h"
#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovarlst.h"

namespace velthost {

class HostDriver : public ORXEOBlockCallback {
 public:
  static constexpr double kSentinel = -7.77e300;
  static constexpr int kSentinelIndex = -77;

  HostDriver();
  ~HostDriver() override;
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;

  // Registers the driver as the block's container, or the site given (a
  // container of the block's own that serves the driver's lists).  The
  // driver owns neither.
  void Attach(ORXEOBlockImpl* block, ORXEOBlockCallback* site = nullptr);
  void Detach(ORXEOBlockImpl* block);

  // Asks the block for its dimensions.
  orx_status_t Dimension(ORXEOBlockImpl* block, int& nv, int& ne, int& nnz);
  // Dimensions the block, grows the host vectors to hold it at the given
  // starts (with room for the counts it announced) and initialises it.
  orx_status_t Place(ORXEOBlockImpl* block, int vstart, int estart, int nzstart, ORXEOBlockCallback* site = nullptr);
  // Moves the block by the deltas (growing the vectors when needed).
  void Move(ORXEOBlockImpl* block, int dv, int de, int dnz);
  orx_status_t PreSolve(ORXEOBlockImpl* block);
  orx_status_t Residuals(ORXEOBlockImpl* block);
  // Residuals first, so that the numeric routines start from F(x).
  orx_status_t Jacobian(ORXEOBlockImpl* block);
  orx_status_t PostSolve(ORXEOBlockImpl* block);
  orx_status_t Remove(ORXEOBlockImpl* block);
  // Newton iterations (host/newton.h) on the block's variables that the
  // host does not hold fixed (as many as its equations); answers the final
  // residual norm, or a negative number when a step failed.
  double Solve(ORXEOBlockImpl* block, int iterations, double tolerance);

  // Lays sentinels on every position outside the placed blocks' slices.
  void LaySentinels();
  // Empty when every sentinel is intact and no list access fell outside.
  std::string CheckSentinels() const;

  rto_varlst_t* var_list() override { return vars_; }
  rto_eqnlst_t* eqn_list() override { return eqns_; }
  rt_jac_t* jacobian() override { return jac_; }
  int run_method(void* method, ORXEOBlock* block, const value_t* args, int count) override;
  void pre_structural_edit(ORXEOBlock* block, int dv, int de, int dnz) override;
  void post_structural_edit(ORXEOBlock* block, int dv, int de, int dnz) override;
  void port_deleting(ORXEOBlock* block, orx_port* port) override;
  void ports_changed(ORXEOBlock* block) override;
  // The host's component-list manager, by its interface identifier.
  HRESULT query_interface(REFIID iid, void** object) override;
  ORXComponentListManager& component_lists() { return *lists_; }

  // What the blocks told the host, in order ("pre -3 -3 -7", "port_deleting P1", ...).
  const std::vector<std::string>& events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  // Grows the vectors to at least these counts (new positions are sentinels).
  void Reserve(int nvars, int neqns, int nnz);

 private:
  struct Slot {
    ORXEOBlockImpl* block;
    ORXEOBlockCallback* site;  // the container registered with the block
    int nv, ne, nnz;           // room the block announced
  };
  Slot* Find(ORXEOBlockImpl* block);
  // One of a block's three ranges, as its start and count operations.
  struct Range {
    int (ORXEOBlockImpl::*start)();
    int (ORXEOBlockImpl::*count)();
  };
  static constexpr Range kVariables{&ORXEOBlockImpl::vstart, &ORXEOBlockImpl::num_vars};
  static constexpr Range kEquations{&ORXEOBlockImpl::estart, &ORXEOBlockImpl::num_eqns};
  static constexpr Range kNonZeros{&ORXEOBlockImpl::nzstart, &ORXEOBlockImpl::num_nz};
  // Whether a placed, live block holds the host position in that range.
  bool InsidePlacedSlice(int position, Range range) const;

  rto_varlst_t* vars_;
  rto_eqnlst_t* eqns_;
  rt_jac_t* jac_;
  // One reference; blocks that attached keep theirs after the driver goes.
  ORXComponentListManager* lists_;
  std::vector<Slot> slots_;
  std::vector<std::string> events_;
};

}  // namespace velthost
