#include "framework/core/numericpatterncalc.h"

#include <algorithm>
#include <cmath>

#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtovarlst.h"

NumericPatternCalc::NumericPatternCalc(rto_varlst_t* vars, int vstart, int nv, rto_eqnlst_t* eqns, int estart, int ne,
                                       IORXResidual* residual, double pert, double zerotol, double moveAmount,
                                       bool move, int& status)
    : vars_(vars), vstart_(vstart), nv_(nv), eqns_(eqns), estart_(estart), ne_(ne), residual_(residual),
      pert_(pert), zerotol_(zerotol), moveAmount_(moveAmount), move_(move), status_(status) {
  status_ = 0;
}

bool NumericPatternCalc::Locate(double*& x, double*& f) const {
  if (static_cast<int64_t>(vstart_) - 1 + nv_ > rtovarlst_inq_nvar(vars_) ||
      static_cast<int64_t>(estart_) - 1 + ne_ > rtoeqnlst_inq_neqn(eqns_))
    return false;
  x = rtovarlst_vec_value(vars_) + (vstart_ - 1);
  f = rtoeqnlst_vec_residual(eqns_) + (estart_ - 1);
  return true;
}

bool NumericPatternCalc::Evaluate() {
  orx_status_t st = 0;
  ++evaluations_;
  residual_->residual(st);
  return st == 0;
}

namespace {

// A perturbation, tolerance or move amount that is not finite and above 0
// would make every entry, or none, look non-zero.
bool UsableSetting(double x) { return std::isfinite(x) && x > 0.0; }

double StepFor(double x, double relative) {
  double h = relative * std::max(std::fabs(x), 1.0);
  return x < 0 ? -h : h;  // away from zero
}

}  // namespace

void NumericPatternCalc::CalculatePattern() {
  status_ = 0;
  evaluations_ = 0;
  rows_.clear();
  cols_.clear();
  double* x = nullptr;
  double* f = nullptr;
  if (residual_ == nullptr || nv_ < 1 || ne_ < 1 || vstart_ < 1 || estart_ < 1 || !Locate(x, f) ||
      !UsableSetting(pert_) || !UsableSetting(zerotol_) || (move_ && !UsableSetting(moveAmount_))) {
    status_ = 1;
    return;
  }
  const std::vector<double> savedX(x, x + nv_);
  const std::vector<double> savedF(f, f + ne_);
  // Puts the values back where the lists hold them now; a list that no
  // longer holds the block has nothing left to restore.
  auto restore = [&] {
    if (!Locate(x, f)) return;
    std::copy(savedX.begin(), savedX.end(), x);
    std::copy(savedF.begin(), savedF.end(), f);
  };
  // An evaluation may change the host's lists (a structural edit grows
  // them): the values are located again after each one.
  auto evaluate = [&] { return Evaluate() && Locate(x, f); };

  // Away from zero, structural zeros of products do not hide entries.
  if (move_)
    for (int j = 0; j < nv_; ++j) x[j] += StepFor(x[j], moveAmount_);
  if (!evaluate()) {
    restore();
    status_ = 1;
    return;
  }
  const std::vector<double> base(f, f + ne_);
  std::vector<std::vector<int>> byRow(static_cast<std::size_t>(ne_));
  for (int j = 0; j < nv_; ++j) {
    const double xj = x[j];
    x[j] = xj + StepFor(xj, pert_);
    const bool ok = evaluate();
    if (!ok) {
      restore();
      status_ = 1;
      return;
    }
    x[j] = xj;
    for (int i = 0; i < ne_; ++i)
      if (std::fabs(f[i] - base[static_cast<std::size_t>(i)]) > zerotol_ || std::isnan(f[i]))
        byRow[static_cast<std::size_t>(i)].push_back(j + 1);
  }
  restore();

  std::vector<char> colSeen(static_cast<std::size_t>(nv_), 0);
  bool emptyRow = false;
  for (int i = 0; i < ne_; ++i) {
    const auto& cols = byRow[static_cast<std::size_t>(i)];
    emptyRow = emptyRow || cols.empty();
    for (const int c : cols) {
      rows_.push_back(i + 1);
      cols_.push_back(c);
      colSeen[static_cast<std::size_t>(c - 1)] = 1;
    }
  }
  const bool emptyCol = std::find(colSeen.begin(), colSeen.end(), 0) != colSeen.end();
  if (emptyRow || emptyCol) status_ = 2;
}
