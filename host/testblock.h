// A scriptable framework block over a small nonlinear system with a known
// Jacobian, for driving the framework block before a model stands behind it.
//
//   F_i = x_i^2 + 0.5 x_{i-1} x_i + sin(x_{i+1}) - c_i,   i = 0..n-1
//
// (terms with x_{-1} or x_n left out), c chosen so that x = 1 solves it.  The
// pattern is tridiagonal, by row with columns ascending: 3n - 2 non-zeros.
#pragma once

#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"

namespace velthost {

class TestBlock : public ORXEOBlockImpl {
 public:
  TestBlock(const char* name, int n);

  // Knobs the tests turn.
  int n;
  std::vector<double> start;        // initial values written by user_ini
  int failResidualAtCall = 0;       // 1-based residual call that fails; 0 never
  bool failIni = false;
  bool failPat = false;
  bool dropLastEntry = false;       // analytic pattern leaves out its last entry
  int extraColumn = 0;              // global variable number of an entry on another block, 0 none
  // What ran.
  int residualCalls = 0, jacCalls = 0, patCalls = 0, iniCalls = 0, deIniCalls = 0, preSolveCalls = 0,
      postSolveCalls = 0;

  using ORXEOBlockImpl::m_analyticDerivs;
  using ORXEOBlockImpl::m_analyticPattern;
  using ORXEOBlockImpl::m_denseLimit;
  using ORXEOBlockImpl::m_densityPercent;
  using ORXEOBlockImpl::m_sparsityType;
  using ORXEOBlockImpl::m_userPatternElsewhere;
  using ORXEOBlockImpl::m_nlratio;
  using ORXEOBlockImpl::m_dependents;
  using ORXEOBlockImpl::m_globalRefs;

  // The analytic derivative of equation i by variable j (0-based, local).
  double Derivative(int i, int j, const double* x) const;
  double Residual(int i, const double* x) const;
  // Whether the host lists hold the block's n variables (and equations, when
  // given) where it stands.
  bool HoldsBlock(rto_varlst_t* vars, rto_eqnlst_t* eqns) const;
  int PatternCount() const { return n <= 0 ? 0 : 3 * n - 2 + (extraColumn != 0 ? 1 : 0) - (dropLastEntry ? 1 : 0); }

  void user_dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) override;
  void user_ini(orx_status_t& status) override;
  void user_de_ini(orx_status_t& status) override;
  void user_pat(rt_jac_t* jacobian, orx_status_t& status) override;
  void user_pre_solve(orx_status_t& status) override;
  void user_post_solve(orx_status_t& status) override;
  void user_residual(orx_status_t& status) override;
  void user_jac(orx_status_t& status) override;
};

}  // namespace velthost
