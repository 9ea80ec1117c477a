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

bool Holds(int start, int count, int size) { return start >= 1 && int64_t{start} - 1 + count <= size; }

class Newton {
 public:
  Newton(HostDriver& host, ORXEOBlockImpl& block, const NewtonOptions& options)
      : host_(host), block_(block), options_(options) {}

  NewtonResult Run() {
    if (!SetUp()) return result_;
    for (;;) {
      const orx_status_t status = host_.Jacobian(&block_);
      // A negative status is a partial Schubert update: the values stand.
      if (status > 0) return Fail("the block's residuals or Jacobian failed");
      const double norm = Norm();
      result_.norms.push_back(norm);
      result_.norm = norm;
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
      const Eigen::Map<const Eigen::VectorXd> f(residuals_, n_);
      step_ = lu_.solve(-f);
      if (lu_.info() != Eigen::Success || !step_.allFinite()) return Fail("the Newton step cannot be solved");
      const double taken = Limit();
      Say(norm, taken);
      for (int j = 0; j < nv_; ++j)
        if (column_[static_cast<size_t>(j)] >= 0) values_[j] += step_[column_[static_cast<size_t>(j)]];
      ++result_.iterations;
    }
  }

 private:
  bool SetUp() {
    nv_ = block_.num_vars();
    n_ = block_.num_eqns();
    if (n_ < 1) return Refuse("the block has no equations");
    if (!Holds(block_.vstart(), nv_, rtovarlst_inq_nvar(host_.var_list())) ||
        !Holds(block_.estart(), n_, rtoeqnlst_inq_neqn(host_.eqn_list())))
      return Refuse("the block is not placed in the host's lists");
    column_.assign(static_cast<size_t>(nv_), -1);
    int unknowns = 0;
    for (int j = 0; j < nv_; ++j)
      if (!varIsFixed(rtovarlst_inq_var_status(host_.var_list(), block_.vstart() + j)))
        column_[static_cast<size_t>(j)] = unknowns++;
    if (unknowns != n_)
      return Refuse(std::to_string(n_) + " equations but " + std::to_string(unknowns) + " free variables");
    values_ = rtovarlst_vec_value(host_.var_list()) + (block_.vstart() - 1);
    residuals_ = rtoeqnlst_vec_residual(host_.eqn_list()) + (block_.estart() - 1);
    return true;
  }

  double Norm() const {
    double sum = 0.0;
    for (int i = 0; i < n_; ++i) sum += residuals_[i] * residuals_[i];
    return std::sqrt(sum);
  }

  // The block's non-zeros at the unknowns; repeated positions add up.
  bool Factor() {
    triplets_.clear();
    rt_jac_t* jac = host_.jacobian();
    for (int k = block_.nzstart(); k < block_.nzstart() + block_.num_nz(); ++k) {
      const int i = rtojac_inq_nz_eqnnum(jac, k) - block_.estart();
      const int j = rtojac_inq_nz_varnum(jac, k) - block_.vstart();
      if (i < 0 || i >= n_ || j < 0 || j >= nv_ || column_[static_cast<size_t>(j)] < 0) continue;
      triplets_.emplace_back(i, column_[static_cast<size_t>(j)], rtojac_inq_nz_value(jac, k));
    }
    Matrix a(n_, n_);
    a.setFromTriplets(triplets_.begin(), triplets_.end());
    lu_.compute(a);
    return lu_.info() == Eigen::Success;
  }

  // Scales the step into the limit; answers the largest move it leaves.
  double Limit() {
    double scale = 1.0;
    double largest = 0.0;
    for (int j = 0; j < nv_; ++j) {
      const int c = column_[static_cast<size_t>(j)];
      if (c < 0) continue;
      const double move = std::fabs(step_[c]);
      if (options_.stepLimit > 0.0) {
        const double allowed = options_.stepLimit * std::max(std::fabs(values_[j]), 1.0);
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

  HostDriver& host_;
  ORXEOBlockImpl& block_;
  const NewtonOptions& options_;
  NewtonResult result_;
  int nv_ = 0, n_ = 0;
  std::vector<int> column_;
  double* values_ = nullptr;
  const double* residuals_ = nullptr;
  std::vector<Eigen::Triplet<double, int>> triplets_;
  Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> lu_;
  Eigen::VectorXd step_;
};

}  // namespace

NewtonResult SolveByNewton(HostDriver& host, ORXEOBlockImpl& block, const NewtonOptions& options) {
  try {
    return Newton(host, block, options).Run();
  } catch (const std::exception& e) {
    NewtonResult result;
    result.error = e.what();
    return result;
  }
}

}  // namespace velthost
