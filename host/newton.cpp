/*
 * Solves the equations of one or more placed blocks, together with the equations that connect
 * them, as one square system by Newton's method. SetUp numbers the free variables as columns and
 * the equations as rows; Run then evaluates the blocks, gathers the residuals, factors the
 * Jacobian, limits the step and adds it to the host's values. The host's lists count from 1, the
 * matrix and vectors from 0, hence the many subtractions of 1.
 */
#include "host/newton.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include "framework/utils/rtohostrecords.h"
#include "host/hostdriver.h"

namespace velthost {
namespace {

using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// With start 3, count 4 and size 6 the last position is 6 and it fits; start 4 would need 7. The
// sum is made in 64 bits so that a huge start cannot overflow.
bool Holds(int start, int count, int size) { return start >= 1 && int64_t{start} - 1 + count <= size; }

// Good for one Run, since SetUp appends to the rows and unknowns. The constructor's arguments are
// kept by reference and must outlive the object.
class Newton {
 public:
  Newton(HostDriver& host, const std::vector<ORXEOBlockImpl*>& blocks,
         const std::vector<ConnectionEquation>& connections, const NewtonOptions& options)
      : host_(host), blocks_(blocks), connections_(connections), options_(options) {}

  NewtonResult Run() {
    if (!SetUp()) return result_;
    for (;;) {
      for (ORXEOBlockImpl* block : blocks_) {
        const orx_status_t status = host_.Jacobian(block);
        // A negative status is a partial Schubert update: the values stand.
        if (status > 0) return Fail("the block's residuals or Jacobian failed");
      }
      Gather();
      const double norm = f_.norm();
      // One norm per evaluation, so a run that converges after 3 steps leaves 4 of them.
      result_.norms.push_back(norm);
      result_.norm = norm;
      // Tested before the tolerance: a NaN fails every comparison, so it would otherwise pass as
      // not yet converged.
      if (!std::isfinite(norm)) return Fail("the residuals are not finite");
      if (norm <= options_.tolerance) {
        Say(norm, 0.0);
        result_.converged = true;
        return result_;
      }
      if (result_.iterations >= options_.maxIterations) {
        Say(norm, 0.0);
        result_.error = "no convergence in " + std::to_string(options_.maxIterations) + " iterations";
        return result_;
      }
      if (!Factor()) return Fail("the Jacobian is singular");
      step_ = lu_.solve(-f_);
      if (lu_.info() != Eigen::Success || !step_.allFinite()) return Fail("the Newton step cannot be solved");
      const double taken = Limit();
      Say(norm, taken);
      // Written straight into the host's value vector, so the next evaluation of the blocks works
      // at the new point.
      for (size_t c = 0; c < unknowns_.size(); ++c) values_[unknowns_[c] - 1] += step_[static_cast<int>(c)];
      ++result_.iterations;
    }
  }

 private:
  // The rows of the blocks follow one another, the connections after them.
  struct Rows {
    ORXEOBlockImpl* block;
    int first;
  };

  bool SetUp() {
    const int nvars = rtovarlst_inq_nvar(host_.var_list());
    const int neqns = rtoeqnlst_inq_neqn(host_.eqn_list());
    // One entry more than there are variables, so host numbers index it directly; entry 0 stays
    // unused.
    column_.assign(static_cast<size_t>(nvars) + 1, kOutside);
    n_ = 0;
    for (ORXEOBlockImpl* block : blocks_) {
      if (!Holds(block->vstart(), block->num_vars(), nvars) || !Holds(block->estart(), block->num_eqns(), neqns))
        return Refuse("the block is not placed in the host's lists");
      for (int v = block->vstart(); v < block->vstart() + block->num_vars(); ++v) {
        if (column_[static_cast<size_t>(v)] != kOutside) return Refuse("two blocks share host variables");
        // Marked before the fixed test, so that an overlap is also noticed at a fixed variable.
        column_[static_cast<size_t>(v)] = kFixed;
        if (varIsFixed(rtovarlst_inq_var_status(host_.var_list(), v))) continue;
        column_[static_cast<size_t>(v)] = static_cast<int>(unknowns_.size());
        unknowns_.push_back(v);
      }
      rows_.push_back({block, n_});
      n_ += block->num_eqns();
    }
    for (const ConnectionEquation& c : connections_)
      if (c.inlet < 1 || c.inlet > nvars || c.outlet < 1 || c.outlet > nvars ||
          column_[static_cast<size_t>(c.inlet)] == kOutside || column_[static_cast<size_t>(c.outlet)] == kOutside)
        return Refuse("a connection names a variable outside the blocks");
    n_ += static_cast<int>(connections_.size());
    if (n_ < 1) return Refuse("the block has no equations");
    const int unknowns = static_cast<int>(unknowns_.size());
    if (unknowns != n_) return Refuse(std::to_string(n_) + " equations but " + std::to_string(unknowns) + " free variables");
    // Taken once and used for the whole run, so the variable list must not move its values
    // meanwhile.
    values_ = rtovarlst_vec_value(host_.var_list());
    f_.resize(n_);
    return true;
  }

  // The blocks' residuals from the host's vector, then the connections'.
  void Gather() {
    const double* residuals = rtoeqnlst_vec_residual(host_.eqn_list());
    for (const Rows& r : rows_)
      for (int i = 0; i < r.block->num_eqns(); ++i) f_[r.first + i] = residuals[r.block->estart() - 1 + i];
    // Blocks of 5 and 3 equations take rows 0 to 4 and 5 to 7; with 2 connections n_ is 10 and
    // these start at row 8.
    int row = n_ - static_cast<int>(connections_.size());
    for (const ConnectionEquation& c : connections_) f_[row++] = values_[c.inlet - 1] - values_[c.outlet - 1];
  }

  // The blocks' non-zeros at the unknowns (repeated positions add up), and
  // each connection's +1 and -1.
  bool Factor() {
    triplets_.clear();
    rt_jac_t* jac = host_.jacobian();
    for (const Rows& r : rows_) {
      ORXEOBlockImpl& block = *r.block;
      for (int k = block.nzstart(); k < block.nzstart() + block.num_nz(); ++k) {
        const int i = rtojac_inq_nz_eqnnum(jac, k) - block.estart();
        const int v = rtojac_inq_nz_varnum(jac, k);
        // A block's entry counts only inside its own rows and variables.
        if (i < 0 || i >= block.num_eqns() || v < block.vstart() || v >= block.vstart() + block.num_vars()) continue;
        // A fixed variable is a constant and has no column, so its derivative is left out.
        const int c = column_[static_cast<size_t>(v)];
        if (c >= 0) triplets_.emplace_back(r.first + i, c, rtojac_inq_nz_value(jac, k));
      }
    }
    int row = n_ - static_cast<int>(connections_.size());
    for (const ConnectionEquation& c : connections_) {
      // A fixed end gives no entry. With both ends fixed the row stays empty and the matrix is
      // singular.
      if (const int in = column_[static_cast<size_t>(c.inlet)]; in >= 0) triplets_.emplace_back(row, in, 1.0);
      if (const int out = column_[static_cast<size_t>(c.outlet)]; out >= 0) triplets_.emplace_back(row, out, -1.0);
      ++row;
    }
    Matrix a(n_, n_);
    a.setFromTriplets(triplets_.begin(), triplets_.end());
    lu_.compute(a);
    return lu_.info() == Eigen::Success;
  }

  // Scales the step into the limit; answers the largest move it leaves.
  double Limit() {
    // One factor for the whole step keeps its direction. With a limit of 10, a value of 0.5 may
    // move by 10; a move of 40 there scales every component by 0.25.
    double scale = 1.0;
    double largest = 0.0;
    for (size_t c = 0; c < unknowns_.size(); ++c) {
      const double move = std::fabs(step_[static_cast<int>(c)]);
      if (options_.stepLimit > 0.0) {
        const double allowed = options_.stepLimit * std::max(std::fabs(values_[unknowns_[c] - 1]), 1.0);
        if (move > allowed) scale = std::min(scale, allowed / move);
      }
      largest = std::max(largest, move);
    }
    if (scale < 1.0) step_ *= scale;
    return largest * scale;
  }

  void Say(double norm, double step) const {
    if (options_.out == nullptr) return;
    std::fprintf(options_.out, "  iteration %2d   residual norm %.3e   step %.3e\n", result_.iterations, norm, step);
  }

  // A failed step leaves no norm to stand on.
  NewtonResult& Fail(const std::string& why) {
    result_.error = why;
    result_.norm = -1.0;
    return result_;
  }
  bool Refuse(const std::string& why) {
    Fail(why);
    return false;
  }

  // column_ by host variable number: outside every block, fixed, or the
  // unknown's column.
  static constexpr int kOutside = -2;
  // Both marks are negative, so a column of 0 or more means an unknown.
  static constexpr int kFixed = -1;

  HostDriver& host_;
  const std::vector<ORXEOBlockImpl*>& blocks_;
  const std::vector<ConnectionEquation>& connections_;
  const NewtonOptions& options_;
  NewtonResult result_;
  int n_ = 0;
  std::vector<int> column_;
  std::vector<int> unknowns_;  // host variable numbers, by column
  std::vector<Rows> rows_;
  double* values_ = nullptr;
  Eigen::VectorXd f_;
  std::vector<Eigen::Triplet<double, int>> triplets_;
  Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> lu_;
  Eigen::VectorXd step_;
};

}  // namespace

NewtonResult SolveByNewton(HostDriver& host, const std::vector<ORXEOBlockImpl*>& blocks,
                           const std::vector<ConnectionEquation>& connections, const NewtonOptions& options) {
  // An exception, such as one for lack of memory, becomes an error text in a fresh result; the
  // norms gathered so far are lost.
  try {
    return Newton(host, blocks, connections, options).Run();
  } catch (const std::exception& e) {
    NewtonResult result;
    result.error = e.what();
    return result;
  }
}

NewtonResult SolveByNewton(HostDriver& host, ORXEOBlockImpl& block, const NewtonOptions& options) {
  // The two temporary lists live until the call returns, which covers the references Newton keeps
  // to them.
  return SolveByNewton(host, {&block}, {}, options);
}

}  // namespace velthost
