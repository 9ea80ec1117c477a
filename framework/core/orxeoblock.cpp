/*
 * Supplies default Hessian behaviour for a block that has none: dimensioning and initialisation
 * succeed with no entries, while evaluation and comparison answer status 1. The shared state is an
 * inclusive index range, m_nzhstart to m_nzhstop, which ini_hess places, move_hess shifts and
 * de_ini_hess resets. The dim, ini and de_ini calls each run a user_ hook that a derived block can
 * override.
 */
#include "framework/core/orxeoblock.h"

ORXEOBlock::ORXEOBlock() = default;
ORXEOBlock::~ORXEOBlock() = default;

ORXEOBlockHessImpl::~ORXEOBlockHessImpl() = default;

void ORXEOBlockHessImpl::hess(orx_status_t& status) { status = 1; }
void ORXEOBlockHessImpl::hess_group(int, orx_status_t& status) { status = 1; }
void ORXEOBlockHessImpl::hess_compare(double, double, double, int& n, orx_status_t& status) {
  n = 0;
  status = 1;
}
void ORXEOBlockHessImpl::dim_hess(int& nnzh, orx_status_t& status) {
  nnzh = 0;
  status = 0;
  user_dim_hess(nnzh, status);
}
void ORXEOBlockHessImpl::ini_hess(int start, orx_status_t& status) {
  status = 0;
  m_nzhstart = start;
  // Must follow the new start, because the stop is computed from it: start 5 gives stop 4, an
  // empty range. The hook comes last so that an override can set its own count.
  set_num_nz_hess(0);
  user_ini_hess(status);
}
void ORXEOBlockHessImpl::de_ini_hess(orx_status_t& status) {
  status = 0;
  user_de_ini_hess(status);
  // The hook has already run against the old range; the reset happens whatever status it gave.
  m_nzhstart = 1;
  set_num_nz_hess(0);
}
int ORXEOBlockHessImpl::nzhstart() { return m_nzhstart; }
int ORXEOBlockHessImpl::num_nz_hess() { return m_nzhstop - m_nzhstart + 1; }
int ORXEOBlockHessImpl::global_hess_offset() { return -1; }
void ORXEOBlockHessImpl::move_hess(int dnzh) {
  m_nzhstart += dnzh;
  m_nzhstop += dnzh;
}
int ORXEOBlockHessImpl::matrix_precedence_hess() { return 1; }
void ORXEOBlockHessImpl::removeHessFromMatrix() {
  orx_status_t status = 0;
  de_ini_hess(status);
}
void ORXEOBlockHessImpl::pat_ncompare_hess(double, double, orx_status_t& status) { status = 1; }
// The stop is inclusive: start 5 and n 3 give 7, and num_nz_hess gets back 7 - 5 + 1 = 3.
void ORXEOBlockHessImpl::set_num_nz_hess(int n) { m_nzhstop = m_nzhstart + n - 1; }
void ORXEOBlockHessImpl::notifyPreStructuralEditHess(int, int, int) {}
void ORXEOBlockHessImpl::notifyPostStructuralEditHess(int) {}
void ORXEOBlockHessImpl::user_dim_hess(int& nnzh, orx_status_t& status) {
  nnzh = 0;
  status = 0;
}
void ORXEOBlockHessImpl::user_ini_hess(orx_status_t& status) { status = 0; }
void ORXEOBlockHessImpl::user_de_ini_hess(orx_status_t& status) { status = 0; }
void ORXEOBlockHessImpl::user_pat_hess(rt_jac_t*, orx_status_t& status) { status = 0; }
void ORXEOBlockHessImpl::user_hess(int, orx_status_t& status) { status = 1; }
void ORXEOBlockHessImpl::user_hess(orx_status_t& status) { status = 1; }
rt_jac_t* ORXEOBlockHessImpl::pat_numeric_hess(orx_status_t& status) {
  status = 1;
  return nullptr;
}
rt_jac_t* ORXEOBlockHessImpl::pat_restore_hess(orx_status_t& status) {
  status = 1;
  return nullptr;
}
void ORXEOBlockHessImpl::hess_numeric(orx_status_t& status) { status = 1; }
int ORXEOBlockHessImpl::allow_schubert_hess() { return -1; }
void ORXEOBlockHessImpl::hess_schubert_update(orx_status_t& status) { status = 1; }
void ORXEOBlockHessImpl::hess_set_deriv_type(int method) {
  if (method == 1 || method == 2) m_secondDerivMethod = method;
}
