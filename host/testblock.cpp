/*
 * Feeds a small nonlinear system to the framework through its callbacks. user_dim gives the sizes,
 * user_ini writes names and start values, user_pat lays down the non-zeros, and user_residual and
 * user_jac evaluate at the values in the container's lists. Variable and equation starts are
 * 1-based while Residual and Derivative count from 0, so each callback converts. user_jac reads
 * its rows and columns back from the pattern, which must therefore be in place first.
 */
#include "host/testblock.h"

#include <cmath>
#include <cstdint>

#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovarlst.h"

namespace velthost {

// A negative count gives an empty start vector, while n keeps the count as passed.
TestBlock::TestBlock(const char* name, int count) : ORXEOBlockImpl(name), n(count), start(count > 0 ? count : 0, 1.5) {}

bool TestBlock::HoldsBlock(rto_varlst_t* vars, rto_eqnlst_t* eqns) const {
  // The sum is taken in 64 bits so that a large start cannot overflow. With start 4 and n 3 the
  // last position is 4 - 1 + 3 = 6, so the list must hold at least 6.
  const auto holds = [&](int start, int count) { return start >= 1 && int64_t{start} - 1 + n <= count; };
  return vars != nullptr && holds(m_vstart, rtovarlst_inq_nvar(vars)) &&
         (eqns == nullptr || holds(m_estart, rtoeqnlst_inq_neqn(eqns)));
}

double TestBlock::Residual(int i, const double* x) const {
  double f = x[i] * x[i];
  // c gathers each term's value at x = 1 under the same conditions as f, so the end rows balance
  // too: row 0 of 3 has c = 1 + sin(1).
  double c = 1.0;
  if (i > 0) {
    f += 0.5 * x[i - 1] * x[i];
    c += 0.5;
  }
  if (i + 1 < n) {
    f += std::sin(x[i + 1]);
    c += std::sin(1.0);
  }
  return f - c;
}

double TestBlock::Derivative(int i, int j, const double* x) const {
  // With every x at 1.5 an inner row gives 3 + 0.75 = 3.75; row 0 has no left neighbour and gives
  // 3.
  if (j == i) return 2.0 * x[i] + (i > 0 ? 0.5 * x[i - 1] : 0.0);
  if (j == i - 1) return 0.5 * x[i];
  if (j == i + 1 && j < n) return std::cos(x[i + 1]);
  return 0.0;
}

void TestBlock::user_dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) {
  status = 0;
  nvars = neqns = n;
  nnz = PatternCount();
}

void TestBlock::user_ini(orx_status_t& status) {
  ++iniCalls;
  status = failIni ? 1 : 0;
  if (status != 0) return;
  set_num_vars(n);
  set_num_eqns(n);
  rto_varlst_t* vars = container() != nullptr ? container()->var_list() : nullptr;
  rto_eqnlst_t* eqns = container() != nullptr ? container()->eqn_list() : nullptr;
  for (int i = 0; i < n; ++i) {
    const std::string index = "(" + std::to_string(i + 1) + ")";
    rtovarlst_set_var_name(vars, m_vstart + i, (m_name + ".X" + index).c_str());
    const auto slot = static_cast<std::size_t>(i);
    rtovarlst_set_var_value(vars, m_vstart + i, slot < start.size() ? start[slot] : 1.5);
    rtovarlst_set_var_status(vars, m_vstart + i, 0);
    rtoeqnlst_set_eqn_name(eqns, m_estart + i, (m_name + ".E" + index).c_str());
    rtoeqnlst_set_eqn_value(eqns, m_estart + i, 0.0);
    rtoeqnlst_set_eqn_status(eqns, m_estart + i, EQN_STATUS_INCLUDED);
    rtoeqnlst_set_eqn_group(eqns, m_estart + i, 0);
  }
}

void TestBlock::user_de_ini(orx_status_t& status) {
  ++deIniCalls;
  ORXEOBlockImpl::user_de_ini(status);
}

void TestBlock::user_pat(rt_jac_t* jacobian, orx_status_t& status) {
  ++patCalls;
  status = failPat ? 1 : 0;
  if (status != 0) return;
  int k = m_nzstart;
  const int total = PatternCount();
  for (int i = 0; i < n; ++i) {
    for (int j = i - 1; j <= i + 1; ++j) {
      // The cap on total is what carries out dropLastEntry: for n = 3 it falls from 7 to 6 and the
      // last entry is skipped.
      if (j < 0 || j >= n || k - m_nzstart >= total) continue;
      rtojac_set_nz_eqnnum(jacobian, k, m_estart + i);
      rtojac_set_nz_varnum(jacobian, k, m_vstart + j);
      ++k;
    }
    if (i == n - 1 && extraColumn != 0 && k - m_nzstart < total) {
      rtojac_set_nz_eqnnum(jacobian, k, m_estart + i);
      rtojac_set_nz_varnum(jacobian, k, extraColumn);
      ++k;
    }
  }
  set_num_nz(k - m_nzstart);
}

void TestBlock::user_pre_solve(orx_status_t&) { ++preSolveCalls; }
void TestBlock::user_post_solve(orx_status_t&) { ++postSolveCalls; }

void TestBlock::user_residual(orx_status_t& status) {
  ++residualCalls;
  status = 0;
  rto_varlst_t* vars = container() != nullptr ? container()->var_list() : nullptr;
  rto_eqnlst_t* eqns = container() != nullptr ? container()->eqn_list() : nullptr;
  // The counter has already been raised, so 1 fails the first call.
  if ((failResidualAtCall != 0 && residualCalls == failResidualAtCall) || !HoldsBlock(vars, eqns)) {
    status = 1;
    return;
  }
  const double* x = rtovarlst_vec_value(vars) + (m_vstart - 1);
  double* f = rtoeqnlst_vec_residual(eqns) + (m_estart - 1);
  for (int i = 0; i < n; ++i) f[i] = Residual(i, x);
}

void TestBlock::user_jac(orx_status_t& status) {
  ++jacCalls;
  rt_jac_t* jac = container() != nullptr ? container()->jacobian() : nullptr;
  rto_varlst_t* vars = container() != nullptr ? container()->var_list() : nullptr;
  status = jac == nullptr || !HoldsBlock(vars, nullptr) ? 1 : 0;
  if (status != 0) return;
  const double* x = rtovarlst_vec_value(vars) + (m_vstart - 1);
  for (int k = m_nzstart; k <= m_nzstop; ++k) {
    const int i = rtojac_inq_nz_eqnnum(jac, k) - m_estart;
    const int j = rtojac_inq_nz_varnum(jac, k) - m_vstart;
    // An entry in another block's column maps outside 0..n-1 and gets zero, which also keeps
    // Derivative from indexing beyond x.
    rtojac_set_nz_value(jac, k, (i >= 0 && i < n && j >= 0 && j < n) ? Derivative(i, j, x) : 0.0);
  }
}

}  // namespace velthost
