// Jacobian evaluation (analytic, numeric with column grouping, Schubert
// update), sparsity generation and the pattern checks of the framework block.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "block/orxeoblockimpl.h"
#include "framework/core/numericpatterncalc.h"
#include "framework/utils/historyprint.h"
#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovalue.h"
#include "framework/utils/rtovarlst.h"
#include "framework/utils/u3vgrp.h"

using qarn::HistoryPrintf;
using qarn::HistoryWrite;

namespace {

constexpr const char* kSourceFile = "orxeojacimpl";

// Schubert row flags.
enum SchubertFlag { UPDATE = 0, SMALL = 1, NOISE = 2, NORM = 3, OTHER_BLOCK = 4 };

// Both bounds are inclusive. Everything is 64-bit, so callers can pass a difference of two ints
// without it wrapping first.
bool InRange(int64_t x, int64_t lo, int64_t hi) { return x >= lo && x <= hi; }

void SchubertError(const char* what, const std::string& block) {
  HistoryPrintf("\n%s", "Error in Schubert update.");
  HistoryPrintf("%s", what);
  HistoryPrintf("%s\n", block.c_str());
}

// The variable offset of a grouping over n columns for a block of nv
// variables at vstart: the d = n - nv columns beyond the block's own come
// before it when there is room there.
int GroupingVarOffset(int vstart, int ncols, int nv) {
  // With vstart 11, nv 10 and ncols 14, d is 4, which fits in the 10 columns before the block, so
  // the offset is 6 and column 5 is the block's first. With vstart 3 only 2 columns lie before it,
  // so the offset is 2 and the extra columns come after the block.
  const int d = std::max(0, ncols - nv);
  return d <= vstart - 1 ? vstart - 1 - d : vstart - 1;
}

// The method an evaluation runs: update kinds fall back unless the Schubert
// update is allowed, and a numeric pattern is evaluated numerically.
int EffectiveMethod(int m, bool updateAllowed, int sparsityType) {
  // The two steps must run in this order, because the second works on the result of the first.
  // UPDATE_ANALYTIC with the update refused becomes ANALYTIC here, and over a numeric pattern it
  // then becomes NUMERIC.
  if (!updateAllowed) {
    if (m == ORXEOBlockImpl::UPDATE_NUMERIC) m = ORXEOBlockImpl::NUMERIC;
    if (m == ORXEOBlockImpl::UPDATE_ANALYTIC) m = ORXEOBlockImpl::ANALYTIC;
  }
  if (sparsityType == ORXEOBlockImpl::TYPE_NUMERIC) {
    if (m == ORXEOBlockImpl::ANALYTIC) m = ORXEOBlockImpl::NUMERIC;
    if (m == ORXEOBlockImpl::UPDATE_ANALYTIC) m = ORXEOBlockImpl::UPDATE_NUMERIC;
  }
  return m;
}

bool IsUpdateKind(int m) { return m == ORXEOBlockImpl::UPDATE_NUMERIC || m == ORXEOBlockImpl::UPDATE_ANALYTIC; }

// Shared by jac and jac_group: the method to run, or 0 after reporting an
// unknown one (status 1) under the operation's name.
int ChooseJacobianMethod(ORXEOBlockImpl& block, const char* operation, orx_status_t& status) {
  const int m = block.deriv_method();
  if (m < ORXEOBlockImpl::ANALYTIC || m > ORXEOBlockImpl::UPDATE_ANALYTIC) {
    HistoryPrintf("!! ORXEOBlockImpl::%s: ", operation);
    HistoryWrite("Internal error (Unknown method).\n");
    status = 1;
    return 0;
  }
  // The short circuit asks allow_schubert only for update kinds, so its refusal message is not
  // printed for plain methods. The answer is compared with 1 because refusals are negative
  // numbers, which would count as true.
  return EffectiveMethod(m, !IsUpdateKind(m) || block.allow_schubert() == 1, block.sparsity_type());
}

}  // namespace

// ---- Method choice -------------------------------------------------------

void ORXEOBlockImpl::jac(orx_status_t& status) {
  status = 0;
  if (!m_included) return;
  // Taken from the configured method, not from the one that ends up running. The first evaluation
  // of an update kind has no iterates and falls back, but it still stores them below, and that is
  // what lets the next evaluation use the Schubert update.
  const bool updateKind = IsUpdateKind(m_derivMethod);
  const int m = ChooseJacobianMethod(*this, "jac", status);
  if (m == 0) return;
  if (m == ANALYTIC)
    user_jac(status);
  else if (m == NUMERIC)
    jac_numeric(status);
  else
    jac_schubert_update(status);
  if (updateKind) StoreLastIterates();
}

// Only the analytic method honours the group. The numeric and Schubert methods evaluate the whole
// block whatever group is asked for, with a warning when the group is not 0.
void ORXEOBlockImpl::jac_group(int group, orx_status_t& status) {
  status = 0;
  if (!m_included) return;
  const bool updateKind = IsUpdateKind(m_derivMethod);
  const int m = ChooseJacobianMethod(*this, "jac_group", status);
  if (m == 0) return;
  if (m == ANALYTIC) {
    user_jac_group(group, status);
  } else {
    if (group != 0) {
      HistoryWrite("!! ORXEOBlockImpl::jac_group: ");
      HistoryPrintf(
          "Warning: non-analytic jacobian evaluation requested for equation group %d in block %s\nperformance will "
          "be less than optimal\n",
          group, m_name.c_str());
    }
    if (m == NUMERIC)
      jac_numeric(status);
    else
      jac_schubert_update(status);
  }
  if (updateKind) StoreLastIterates();
}

// The base version writes neither values nor status, so a block that claims analytic derivatives
// without overriding this keeps whatever the Jacobian held. The assertion report is the only sign
// of it.
void ORXEOBlockImpl::user_jac(orx_status_t&) {
  if (m_analyticDerivs)
    ReportAssertion(
        "ORXEOBlockImpl::user_jac: This block can provide derivatives; however, the empty base class derivative "
        "function is being called.",
        kSourceFile, __LINE__);
}

// Without an override, a group request becomes a full evaluation through jac, which chooses the
// method a second time. For an update kind the iterates are then stored in jac and once more when
// jac_group finishes.
void ORXEOBlockImpl::user_jac_group(int, orx_status_t& status) {
  status = 0;
  (void)HostEqnList();
  jac(status);
}

// Copies the block's values and residuals out of the host's vectors, as they stand at the end of
// an evaluation, for the next Schubert update to measure its step from. The copies do not depend
// on where the host later keeps its lists.
void ORXEOBlockImpl::StoreLastIterates() {
  rto_varlst_t* vars = HostVarList();
  rto_eqnlst_t* eqns = HostEqnList();
  const int nv = num_vars(), ne = num_eqns();
  // When the host's lists do not cover the block, the older iterates stay as they were.
  // jac_schubert_update therefore compares their sizes with the current counts before it uses
  // them.
  if (vars == nullptr || eqns == nullptr || nv < 1 || ne < 1 ||
      static_cast<int64_t>(m_vstop) > rtovarlst_inq_nvar(vars) || static_cast<int64_t>(m_estop) > rtoeqnlst_inq_neqn(eqns))
    return;
  const double* x = rtovarlst_vec_value(vars) + (m_vstart - 1);
  const double* f = rtoeqnlst_vec_residual(eqns) + (m_estart - 1);
  m_lastX.assign(x, x + nv);
  m_lastF.assign(f, f + ne);
}

// Answers 1 when the update may be used, otherwise -1 (not solving), -2 (no stored iterates) or -3
// (ratio too far from 1). The tests run in that order, so only the first reason found is reported.
int ORXEOBlockImpl::allow_schubert() {
  int answer = 1;
  const char* reason = "";
  if (!m_solving) {
    answer = -1;
    reason = " because it is not being solved.";
  } else if (has_last_iterates()) {
    // A deviation equal to the limit is already refused. With the default limit 0.01, a ratio of
    // 1.0 gives 0.01 <= 0, which is false, and the update goes ahead; a ratio of 1.02 gives 0.01
    // <= 0.02 and answers -3.
    if (m_nlratioDev <= std::fabs(1.0 - m_nlratio)) {
      answer = -3;
      reason = " because it has a too large Nonlin. ratio deviation.";
    }
  } else {
    answer = -2;
    reason = " because it has not iterated.";
  }
  if (answer != 1 && DiagAt(5)) {
    HistoryPrintf("\n%s", "Schubert update not used for block ");
    HistoryPrintf("%s%s", m_name.c_str(), reason);
    HistoryPrintf("%s\n", " Using alternate jacobian method.");
  }
  return answer;
}

// ---- Column grouping and the numeric Jacobian -----------------------------

void ORXEOBlockImpl::ComputeGrouping(orx_status_t& status) {
  status = 0;
  rt_jac_t* jac = HostJacobian();
  rto_eqnlst_t* eqns = HostEqnList();
  const int nv = num_vars(), ne = num_eqns(), nnz = num_nz();
  if (jac == nullptr || eqns == nullptr) {
    status = 1;
    return;
  }
  // No non-zeros is not an error: the status stays 0 and m_varGroups stays null. Callers have to
  // test the pointer as well as the status.
  if (nnz <= 0) return;
  if (static_cast<int64_t>(m_nzstop) > rtojac_inq_nnz(jac)) {
    status = 1;
    return;
  }
  // Looks for an entry whose column lies outside the block's own variables, in an equation whose
  // status passes u3rinc_c. One such entry is enough to try the wider Jacobian below, so the loop
  // stops there.
  bool refersToOthers = false;
  for (int k = m_nzstart; k <= m_nzstop && !refersToOthers; ++k) {
    const int v = rtojac_inq_nz_varnum(jac, k);
    refersToOthers = (v < m_vstart || v > m_vstop) && u3rinc_c(rtoeqnlst_inq_eqn_status(eqns, rtojac_inq_nz_eqnnum(jac, k)));
  }
  const RTOCfgExternalReferencesHelper helper(inner_container(0));
  rt_jac_t* useJac = jac;
  int ncols = nv;
  // The wider Jacobian is taken only if it reaches m_nzstop, because it is indexed with this
  // block's own non-zero numbers. The grouping then spans its whole variable list instead of nv
  // columns.
  if (refersToOthers && helper.GetJacobian() != nullptr && helper.GetVarList() != nullptr &&
      rtojac_inq_nnz(helper.GetJacobian()) >= m_nzstop) {
    useJac = helper.GetJacobian();
    ncols = rtovarlst_inq_nvar(helper.GetVarList());
  }
  int voff = GroupingVarOffset(m_vstart, ncols, nv);
  int eoff = m_estart - 1;
  int flag = 0, groups = 0, st = 0;
  int nrows = ne, count = nnz;
  u3vgrp_t* handle = nullptr;
  U3VGRP_CREATE(ncols, nrows, count, handle);
  // The row and column arrays start at the block's first non-zero but hold the host's global
  // numbers; eoff and voff are the offsets that relate them to the grouping's local ones.
  U3VGRP_COMPUTE(RTJacIrn(useJac) + (m_nzstart - 1), RTJacIcn(useJac) + (m_nzstart - 1), groups, eoff, voff, flag,
                 handle, st);
  // On success ownership of the handle passes to m_varGroups, to be released by DestroyGrouping.
  // On every other outcome it is destroyed below, so a failure leaves nothing held.
  if (st == 0) {
    m_varGroups = handle;
    if (DiagAt(5)) {
      HistoryPrintf("Variable grouping information for block: %s\n", m_name.c_str());
      HistoryWrite("--------------------------------------------------\n");
      U3VGRP_REPORT_BY_IDX(handle, m_vstart - 1);
    }
    return;
  }
  U3VGRP_DESTROY(handle);
  // Code 2 is reported as references to other blocks and becomes status 1; other codes are passed
  // on unchanged.
  if (st == 2) {
    HistoryPrintf(
        "The jacobian for %s cannot be calculated numerically due to references \nto variables in other blocks\n",
        m_name.c_str());
    status = 1;
    return;
  }
  status = st;
}

// Computes the Jacobian by perturbing groups of columns. U3NJAC_COMPUTE does not evaluate
// residuals itself: it changes x in place and returns with ido 1, this method runs residual, and
// the routine is called again to use the result, until ido is no longer 1 or an error code comes
// back.
void ORXEOBlockImpl::jac_numeric(orx_status_t& status) {
  status = 0;
  rto_varlst_t* vars = HostVarList();
  rto_eqnlst_t* eqns = HostEqnList();
  rt_jac_t* jac = HostJacobian();
  if (vars == nullptr || eqns == nullptr || jac == nullptr) {
    status = 1;
    return;
  }
  // The solve's grouping was made for the counts of its time; a block that
  // changed its size since would have it evaluate entries it no longer has.
  // It is made again, and kept for the solve as the old one was.
  if (m_varGroups != nullptr && (m_varGroups->nrows != num_eqns() || m_varGroups->nnz != num_nz() ||
                                 m_varGroups->ncols < num_vars())) {
    DestroyGrouping();
    ComputeGrouping(status);
    if (status != 0 || m_varGroups == nullptr) return;
  }
  // A grouping made for this call alone is destroyed at the end. One that was already held, or was
  // remade just above, is not marked and stays for later evaluations.
  const bool madeHere = m_varGroups == nullptr;
  if (madeHere) {
    ComputeGrouping(status);
    if (status != 0 || m_varGroups == nullptr) return;  // nothing to evaluate without non-zeros
  }
  // The grouping's columns are local to its offset, taken at the block's
  // current start (a move keeps the local numbers).  The routine works in
  // place on the host's vectors, and a residual evaluation may change them
  // (a structural edit grows the lists): they are located again, and checked
  // to hold the block, after every evaluation.
  double* x = nullptr;
  const double* scale = nullptr;
  const int* vstat = nullptr;
  double* f = nullptr;
  const int* icn = nullptr;
  double* bj = nullptr;
  int voff = 0;
  // Sets all the raw pointers from the block's current starts and answers false, leaving them as
  // they were, when the block no longer fits the host's lists. The sums are 64-bit so that a large
  // start plus a count cannot wrap and pass the test.
  const auto locate = [&] {
    voff = GroupingVarOffset(m_vstart, m_varGroups->ncols, num_vars());
    const int nvar = rtovarlst_inq_nvar(vars);
    if (voff < 0 || static_cast<int64_t>(voff) + m_varGroups->ncols > nvar ||
        static_cast<int64_t>(m_estart) - 1 + m_varGroups->nrows > rtoeqnlst_inq_neqn(eqns) ||
        static_cast<int64_t>(m_nzstart) - 1 + m_varGroups->nnz > rtojac_inq_nnz(jac))
      return false;
    // The scale factors are all 1.0 and cover the host's whole variable list, so that the same
    // offset voff works for them as for x. They are refilled only when the list changes length.
    if (m_scaleWork.size() != static_cast<std::size_t>(nvar)) m_scaleWork.assign(static_cast<std::size_t>(nvar), 1.0);
    x = rtovarlst_vec_value(vars) + voff;
    scale = m_scaleWork.data() + voff;
    vstat = rtovarlst_vec_status(vars) + voff;
    f = rtoeqnlst_vec_residual(eqns) + (m_estart - 1);
    icn = RTJacIcn(jac) + (m_nzstart - 1);
    bj = rtojac_vec_bj(jac) + (m_nzstart - 1);
    return true;
  };
  if (!locate()) {
    status = 1;
    if (madeHere) DestroyGrouping();
    return;
  }
  m_njacWork.assign(200, 1e-4);
  int ido = 0, st = 0;
  double pert = m_pert;
  for (;;) {
    // Set again on each round, because locate may have changed voff after the last residual
    // evaluation.
    int varOffset = voff;
    U3NJAC_COMPUTE(m_varGroups, x, scale, vstat, f, varOffset, icn, m_njacWork.data(), pert, bj, ido, st);
    if (st != 0 || ido != 1) break;
    orx_status_t rs = 0;
    residual(rs);
    // Comes before the test of rs because the abandoning call below also works through these
    // pointers, which the residual evaluation may have left pointing at old storage.
    if (!locate()) {
      // Lists that no longer hold the block keep nothing to put back; the
      // next evaluation starts the grouping afresh.
      status = 1;
      break;
    }
    if (rs != 0) {
      // Abandon the evaluation: the routine puts the perturbed values back.
      int abandon = -1, st2 = 0;
      varOffset = voff;
      U3NJAC_COMPUTE(m_varGroups, x, scale, vstat, f, varOffset, icn, m_njacWork.data(), pert, bj, abandon, st2);
      status = rs;
      break;
    }
  }
  // A failure found inside the loop is kept; the routine's own code is reported only when there
  // was none.
  if (status == 0 && st != 0) status = st;
  if (madeHere) DestroyGrouping();
}

// ---- Schubert update -----------------------------------------------------

void ORXEOBlockImpl::jac_schubert_update(orx_status_t& status) {
  status = 0;
  const int nv = num_vars(), ne = num_eqns(), nnz = num_nz();
  // Iterates of other counts are as good as none.
  if (!has_last_iterates() || static_cast<int>(m_lastX.size()) != nv || static_cast<int>(m_lastF.size()) != ne) {
    status = 1;
    if (DiagAt(4)) SchubertError("Could not find last iterate for block ", m_name);
    return;
  }
  if (nv < 1 || ne < 1 || nnz < 1) {
    status = 2;
    if (DiagAt(4)) {
      const struct {
        int count;
        const char* what;
      } counts[] = {{nv, "variables for block "}, {ne, "equations for block "}, {nnz, " nonzeros for block "}};
      for (const auto& c : counts) {
        if (c.count >= 1) continue;
        HistoryPrintf("\n%s", "Error in Schubert update.");
        HistoryPrintf("%s", "Number of ");
        HistoryPrintf("%s%s%s%d\n", c.what, m_name.c_str(), " is ", c.count);
      }
    }
    return;
  }
  orx_status_t rs = 0;
  // Brings the residuals up to date with the current variables. The host's lists are fetched only
  // afterwards, since an evaluation may change them.
  residual(rs);
  rto_varlst_t* vars = HostVarList();
  rto_eqnlst_t* eqns = HostEqnList();
  rt_jac_t* jac = HostJacobian();
  if (rs != 0 || vars == nullptr || eqns == nullptr || jac == nullptr ||
      static_cast<int64_t>(m_vstop) > rtovarlst_inq_nvar(vars) || static_cast<int64_t>(m_estop) > rtoeqnlst_inq_neqn(eqns) ||
      static_cast<int64_t>(m_nzstop) > rtojac_inq_nnz(jac)) {
    status = 3;
    if (DiagAt(4)) SchubertError("Could not compute residuals for block ", m_name);
    return;
  }
  const double eps = 1e-8;
  const double* x = rtovarlst_vec_value(vars) + (m_vstart - 1);
  const double* f = rtoeqnlst_vec_residual(eqns) + (m_estart - 1);
  const int* irn = RTJacIrn(jac) + (m_nzstart - 1);
  const int* icn = RTJacIcn(jac) + (m_nzstart - 1);
  double* bj = rtojac_vec_bj(jac) + (m_nzstart - 1);

  // One work array: y and r, D per row; s and t per column.
  m_schubertWork.assign(static_cast<std::size_t>(2 * ne + 2 * nv), 0.0);
  double* r = m_schubertWork.data();
  // The four parts lie end to end. With 3 equations and 2 variables the 10 values are r at 0 to 2,
  // D at 3 to 5, s at 6 and 7, and t at 8 and 9. The zero fill matters because D is summed up in
  // place.
  double* D = r + ne;
  double* s = D + ne;
  double* t = s + nv;
  m_schubertFlags.assign(static_cast<std::size_t>(ne), SMALL);
  int* flag = m_schubertFlags.data();
  double ss = 0.0;
  for (int j = 0; j < nv; ++j) {
    s[j] = x[j] - m_lastX[static_cast<std::size_t>(j)];
    ss += s[j] * s[j];
    // The smallest step that counts as a real move of this variable, relative to its last value. A
    // last value of 9 with m_pert 1e-6 gives 1e-5; the added 1 keeps the threshold above zero for
    // a variable at 0.
    t[j] = (std::fabs(m_lastX[static_cast<std::size_t>(j)]) + 1.0) * m_pert;
  }
  for (int i = 0; i < ne; ++i) r[i] = f[i] - m_lastF[static_cast<std::size_t>(i)];  // y
  // Rows start as SMALL, and a single entry whose variable moved far enough turns its row to
  // UPDATE. OTHER_BLOCK is final: later entries and the tests below leave it alone, so the
  // incomplete sums of such a row are not used.
  for (int k = 0; k < nnz; ++k) {
    const int64_t i = static_cast<int64_t>(irn[k]) - m_estart;
    const int64_t j = static_cast<int64_t>(icn[k]) - m_vstart;
    if (!InRange(i, 0, ne - 1)) continue;
    if (!InRange(j, 0, nv - 1)) {
      flag[i] = OTHER_BLOCK;  // the step of another block's variable is not known here
      continue;
    }
    D[i] += s[j] * s[j];
    r[i] -= bj[k] * s[j];
    if (std::fabs(s[j]) >= t[j] && flag[i] != OTHER_BLOCK) flag[i] = UPDATE;
  }
  int skipped = 0;
  for (int i = 0; i < ne; ++i) {
    if (flag[i] != OTHER_BLOCK) {
      // The unexplained change is tiny beside the residuals themselves, so it is taken as rounding
      // and the row keeps its values.
      if (std::fabs(r[i]) < (std::fabs(m_lastF[static_cast<std::size_t>(i)]) + std::fabs(f[i])) * 1e-10) flag[i] = NOISE;
      // True when eps * D[i] is too small to alter ss in floating point, meaning the row's own
      // variables hardly took part in the step. It also catches D[i] equal to 0, which protects
      // the division in the update below. Being tested last, it replaces SMALL or NOISE as the
      // reported reason.
      if (eps * D[i] + ss == ss) flag[i] = NORM;
    }
    if (flag[i] != UPDATE) ++skipped;
  }
  // A negative status is the number of skipped rows, not a failure; the failures above use 1 to 3.
  // With 2 rows skipped out of 5 the status is -2 and the other 3 rows are updated.
  if (skipped > 0) status = -skipped;
  if (skipped < ne) {
    // A second pass is needed because r and D must be complete for a row, and built from its old
    // entries, before any entry of it changes.
    for (int k = 0; k < nnz; ++k) {
      const int64_t i = static_cast<int64_t>(irn[k]) - m_estart;
      const int64_t j = static_cast<int64_t>(icn[k]) - m_vstart;
      if (!InRange(i, 0, ne - 1) || !InRange(j, 0, nv - 1) || flag[i] != UPDATE) continue;
      bj[k] += s[j] * r[i] / D[i];
    }
  }
  if (skipped == 0) return;
  if (DiagAt(6) && skipped == ne) {
    HistoryPrintf("\n%s", "Warning in Schubert update. ");
    HistoryPrintf("%s%s\n", "Skipped update for all rows in block ", m_name.c_str());
  }
  if (DiagAt(7)) {
    HistoryPrintf("\n%s", "Warning in Schubert update. ");
    HistoryPrintf("%s%d%s%s\n", "Skipped update for ", skipped, " rows in block ", m_name.c_str());
  }
  if (DiagAt(8)) {
    HistoryPrintf("\n%s", "Warning in Schubert update. ");
    HistoryPrintf("%s%s\n", "These rows were not updated for block ", m_name.c_str());
    // Indexed by the row flag, so the order has to follow SchubertFlag. The first text is unused
    // because updated rows are passed over.
    static constexpr const char* kReasons[] = {"", "SMALL test fails.", "NOISE test fails.", "NORM  test fails.",
                                               "OTHER BLOCK references."};
    for (int i = 0; i < ne; ++i) {
      if (flag[i] == UPDATE) continue;
      HistoryPrintf("%10d%10s", i + 1, "because ");
      HistoryPrintf("%s\n", kReasons[flag[i]]);
    }
  }
}

// ---- Comparison of analytic and numeric values ----------------------------

void ORXEOBlockImpl::jac_compare(double pert, double rtol, double atol, int& n, int** index, double** analytic,
                                 double** numeric, orx_status_t& status) {
  // The outputs are cleared first, so on an early return the caller sees no differences and null
  // arrays. Otherwise the arrays come from realloc and belong to the caller, who releases them
  // with free; they stay null when nothing differs.
  status = 0;
  n = 0;
  if (index != nullptr) *index = nullptr;
  if (analytic != nullptr) *analytic = nullptr;
  if (numeric != nullptr) *numeric = nullptr;
  const int nnz = num_nz();
  if (nnz <= 0) return;
  rt_jac_t* hostJac = HostJacobian();
  if (hostJac == nullptr || static_cast<int64_t>(m_nzstop) > rtojac_inq_nnz(hostJac) || index == nullptr ||
      analytic == nullptr || numeric == nullptr) {
    status = 1;
    return;
  }
  // Numeric values compared with themselves would report agreement.
  if (!m_analyticDerivs || m_sparsityType == TYPE_NUMERIC) {
    status = 1;
    return;
  }
  const int savedMethod = m_derivMethod;
  const double savedPert = m_pert;
  jac_set_deriv_type(ANALYTIC);
  jac(status);
  if (status != 0) {
    // Only the method is put back here, since m_pert has not been changed yet.
    m_derivMethod = savedMethod;
    return;
  }
  const double* analyticValues = rtojac_vec_bj(hostJac) + (m_nzstart - 1);
  // A copy is needed because the numeric evaluation writes its values over the same entries of the
  // host Jacobian.
  const std::vector<double> a(analyticValues, analyticValues + nnz);
  jac_set_deriv_type(NUMERIC);
  // An unusable perturbation size is ignored and the block's own setting is used. Both settings
  // are restored right after the evaluation, before its status is looked at.
  if (ValidDetectionSetting(pert)) m_pert = pert;
  jac(status);
  m_derivMethod = savedMethod;
  m_pert = savedPert;
  if (status != 0) return;
  // The evaluations may have changed the host's Jacobian: its values are
  // read where it holds them now.
  hostJac = HostJacobian();
  if (hostJac == nullptr || static_cast<int64_t>(m_nzstart) - 1 + nnz > rtojac_inq_nnz(hostJac)) {
    status = 1;
    return;
  }
  const double* bj = rtojac_vec_bj(hostJac) + (m_nzstart - 1);
  int capacity = 0;
  for (int k = 0; k < nnz; ++k) {
    const double av = a[static_cast<std::size_t>(k)], nv = bj[k];
    const double diff = std::fabs(av - nv);
    // A difference has to exceed both tolerances, but opposite signs count whatever their size.
    // With atol 1e-6 and rtol 1e-3, 100 against 100.05 passes, since 0.05 is below 0.1, while 1e-9
    // against -1e-9 is listed. When the analytic value is 0 the relative bound is 0 as well, so
    // atol alone decides.
    const bool differs = (diff > atol && diff > std::fabs(av * rtol)) || av * nv < 0;
    if (!differs) continue;
    if (n == capacity) {
      // Grows to 100, then 200, then 400 entries, so long lists need few reallocations.
      capacity = capacity == 0 ? 100 : capacity * 2;
      // Each array is kept until all three have grown, so that a failed
      // growth frees what was held instead of losing it.
      const auto count = static_cast<std::size_t>(capacity);
      void* grownIndex = std::realloc(*index, sizeof(int) * count);
      if (grownIndex != nullptr) *index = static_cast<int*>(grownIndex);
      void* grownAnalytic = std::realloc(*analytic, sizeof(double) * count);
      if (grownAnalytic != nullptr) *analytic = static_cast<double*>(grownAnalytic);
      void* grownNumeric = std::realloc(*numeric, sizeof(double) * count);
      if (grownNumeric != nullptr) *numeric = static_cast<double*>(grownNumeric);
      if (grownIndex == nullptr || grownAnalytic == nullptr || grownNumeric == nullptr) {
        std::free(*index);
        std::free(*analytic);
        std::free(*numeric);
        *index = nullptr;
        *analytic = *numeric = nullptr;
        n = 0;
        status = 1;
        return;
      }
    }
    (*index)[n] = m_nzstart + k;
    (*analytic)[n] = av;
    (*numeric)[n] = nv;
    ++n;
  }
}

// ---- Sparsity generation -------------------------------------------------

int ORXEOBlockImpl::nonzero_max(int nv, int ne) const {
  // A block of up to m_denseLimit possible entries may be full; a larger one gets only
  // m_densityPercent of them. With the defaults, 10 by 10 gives 100, while 20 by 10 gives 200 * 30
  // / 100 = 60. pat_ini refuses a detected pattern with more entries than this.
  if (nv <= 0 || ne <= 0) return 0;
  constexpr int64_t kMaxInt = std::numeric_limits<int>::max();
  int64_t m = static_cast<int64_t>(nv) * ne;
  if (m > m_denseLimit) {
    const int64_t percent = std::max(0, m_densityPercent);
    // m * percent leaves 64 bits for the largest blocks; the answer is then
    // the int maximum anyway.
    if (percent != 0 && m > std::numeric_limits<int64_t>::max() / percent) return static_cast<int>(kMaxInt);
    m = m * percent / 100;
  }
  return static_cast<int>(std::min(m, kMaxInt));
}

// Fills the block's part of the host Jacobian with its sparsity pattern. The type stays undefined
// until a pattern has been obtained, and failures are added to status, so a value the caller
// passed in is kept.
void ORXEOBlockImpl::pat_ini(orx_status_t& status) {
  m_sparsityType = TYPE_UNDEFINED;
  switch (m_sparsityGen) {
    case GEN_SELF: {
      // With m_userPatternElsewhere set the hook is not called, yet the pattern still counts as
      // analytic.
      if (!m_userPatternElsewhere) {
        rt_jac_t* jac = HostJacobian();
        if (jac == nullptr) {
          status += 1;  // no pattern is no success
          return;
        }
        user_pat(jac, status);
      }
      m_sparsityType = TYPE_ANALYTIC;
      return;
    }
    case GEN_NUMERIC:
    case GEN_RESTORE: {
      rt_jac_t* jac = HostJacobian();
      if (jac == nullptr) {
        status += 1;
        return;
      }
      // The pattern returned is owned here and destroyed below whether or not it fits. Its rows
      // and columns are 1-based and local to the block.
      rt_jac_t* pattern = m_sparsityGen == GEN_NUMERIC ? pat_numeric(status) : pat_restore(status);
      if (pattern == nullptr) return;
      const int maximum = nonzero_max(num_vars(), num_eqns());
      const int nnz = rtojac_inq_nnz(pattern);
      // There are two separate limits: the density maximum for the block, and the entries the host
      // Jacobian really has from m_nzstart on.
      if (nnz <= maximum && static_cast<int64_t>(m_nzstart) - 1 + nnz <= rtojac_inq_nnz(jac)) {
        // From here num_nz gives the detected count. With m_nzstart 21 and 5 entries, m_nzstop
        // becomes 25; with m_estart 11, local row 3 is written as global row 13.
        m_nzstop = m_nzstart - 1 + nnz;
        for (int k = 1; k <= nnz; ++k) {
          rtojac_set_nz_eqnnum(jac, m_nzstart + k - 1, m_estart + rtojac_inq_nz_eqnnum(pattern, k) - 1);
          rtojac_set_nz_varnum(jac, m_nzstart + k - 1, m_vstart + rtojac_inq_nz_varnum(pattern, k) - 1);
        }
      } else {
        HistoryPrintf("\n%s %s\n%s %s\n%s %d\n%s %d\n\n", "Error creating sparsity pattern for block", m_name.c_str(),
                      "Max. number of nonzeros is too small.", "Please increase the matrix density factor.",
                      "Max. number of nonzeros     :", maximum, "Detected number of nonzeros :", nnz);
        status += 1;
      }
      rtojac_destroy(pattern);
      return;
    }
    default:
      HistoryWrite("!! ORXEOBlockImpl::pat_ini: ");
      HistoryWrite("Internal error (Unknown type).\n");
      status += 1;
      return;
  }
}

void ORXEOBlockImpl::user_pat(rt_jac_t*, orx_status_t&) {
  if (m_analyticPattern)
    ReportAssertion(
        "ORXEOBlockImpl::user_pat: This block can provide sparsity; however, the empty base class sparsity function "
        "is being called.",
        kSourceFile, __LINE__);
}

// Finds the pattern by computation and returns it as a new Jacobian that the caller must destroy,
// or null with status raised. Every non-zero code from the calculator is a failure here, whereas
// NumericComparison accepts code 2.
rt_jac_t* ORXEOBlockImpl::pat_numeric(orx_status_t& status) {
  int st = 0;
  NumericPatternCalc calc(HostVarList(), m_vstart, num_vars(), HostEqnList(), m_estart, num_eqns(), this, m_pert,
                          m_zeroTol, m_moveAmount, m_move, st);
  calc.CalculatePattern();
  if (st != 0) {
    status += 1;
    return nullptr;
  }
  const int nnz = calc.NumNonzeros();
  rt_jac_t* pattern = rtojac_create(nnz);
  rtojac_set_nnz(pattern, nnz);
  rtojac_set_columns(pattern, calc.ColumnIndices(), nnz);
  rtojac_set_rows(pattern, calc.RowIndices(), nnz);
  // This setting also steers later evaluations: EffectiveMethod turns analytic kinds into numeric
  // ones when the pattern is numeric.
  m_sparsityType = TYPE_NUMERIC;
  return pattern;
}

// ---- Pattern checks ------------------------------------------------------

std::string ORXEOBlockImpl::VarName(int local) const {
  // Both numbers are 1-based, hence the -1: local 1 is m_vstart itself. A null name becomes empty
  // text, since a std::string must not be built from null.
  const char* name = rtovarlst_inq_var_name(HostVarList(), m_vstart + local - 1);
  return name != nullptr ? name : "";
}

std::string ORXEOBlockImpl::EqnName(int local) const {
  const char* name = rtoeqnlst_inq_eqn_name(HostEqnList(), m_estart + local - 1);
  return name != nullptr ? name : "";
}

// Reads the block's entries in stored order, without sorting or filtering. An entry that refers to
// another block's variable gets a column outside 1 to num_vars: with m_vstart 11, global column 8
// becomes -2. Without a host Jacobian the pattern is empty.
ORXPattern ORXEOBlockImpl::HostPattern() {
  ORXPattern p;
  rt_jac_t* jac = HostJacobian();
  if (jac == nullptr) return p;
  for (int k = m_nzstart; k <= m_nzstop; ++k) {
    p.rows.push_back(static_cast<int64_t>(rtojac_inq_nz_eqnnum(jac, k)) - m_estart + 1);
    p.cols.push_back(static_cast<int64_t>(rtojac_inq_nz_varnum(jac, k)) - m_vstart + 1);
  }
  return p;
}

// Answers 0 for a good pattern, 1 for no variables or equations, 2 for an impossible count, 3 for
// a number out of range, 4 for rows out of order, 5 for an empty row or column, 6 for both 4 and
// 5, and 7 for a repeated element. Each problem of a kind is printed before the method returns.
int ORXEOBlockImpl::pat_check(int count, const int64_t* rows, const int64_t* cols, int kind) {
  ORXPattern own;
  if (rows == nullptr || cols == nullptr) {
    own = HostPattern();
    count = own.count();
    rows = own.rows.data();
    cols = own.cols.data();
  }
  int status = 0;
  HistoryPrintf("\n%s\n", kind == 1 ? "Checking ANALYTICAL sparsity..." : "Checking NUMERICAL  sparsity...");
  const int nv = num_vars(), ne = num_eqns();
  if (nv < 1 || ne < 1) {
    if (nv < 1) HistoryPrintf("%s%d\n", "Error. Number of variables = ", nv);
    if (ne < 1) HistoryPrintf("%s%d\n", "Error. Number of equations = ", ne);
    return 1;
  }
  const int64_t dense = static_cast<int64_t>(nv) * ne;
  if (count < 1) {
    HistoryPrintf("%s%d\n", "Error. Number of nonzeros is ", count);
    return 2;
  }
  if (count > dense) {
    HistoryPrintf("%s\n", "Error. Number of nonzeros is too high.");
    HistoryPrintf("%s%lld\n", "Max number of nonzeros (variables*equations) = ", static_cast<long long>(dense));
    HistoryPrintf("%s%d\n", "Number of nonzeros                           = ", count);
    return 2;
  }
  for (int k = 0; k < count; ++k) {
    if (!InRange(rows[k], 1, ne)) {
      status = 3;
      HistoryPrintf("%s%d%s%lld\n", "Error. Element ", k + 1, " has invalid row    number: ", static_cast<long long>(rows[k]));
    }
    if (!InRange(cols[k], 1, nv)) {
      status = 3;
      HistoryPrintf("%s%d%s%lld\n", "Error. Element ", k + 1, " has invalid column number: ", static_cast<long long>(cols[k]));
    }
  }
  // Must return here: the tallies below use the row and column numbers directly as indexes.
  if (status != 0) return status;
  std::vector<int> perRow(static_cast<std::size_t>(ne), 0), perCol(static_cast<std::size_t>(nv), 0);
  for (int k = 0; k < count; ++k) {
    ++perRow[static_cast<std::size_t>(rows[k] - 1)];
    ++perCol[static_cast<std::size_t>(cols[k] - 1)];
    if (k + 1 < count && rows[k] > rows[k + 1]) {
      status = 4;
      HistoryPrintf("%s%d%s\n", "Error in element ", k + 1, ". Row not in increasing order.");
    }
  }
  bool empty = false;
  for (int i = 0; i < ne; ++i) {
    if (perRow[static_cast<std::size_t>(i)] != 0) continue;
    empty = true;
    HistoryPrintf("%s%d%s%s\n", "Error. Zero incidence in row    ", i + 1, ", ", EqnName(i + 1).c_str());
  }
  for (int j = 0; j < nv; ++j) {
    if (perCol[static_cast<std::size_t>(j)] != 0) continue;
    empty = true;
    HistoryPrintf("%s%d%s%s\n", "Error. Zero incidence in column ", j + 1, ", ", VarName(j + 1).c_str());
  }
  // Returns before the search for repeats, so status 5 says nothing about duplicates.
  if (empty) return status == 0 ? 5 : 6;
  // The search below relies on rows in increasing order; with a row split up, a repeat could be
  // missed.
  if (status != 0) return status;
  // Elements of a row are consecutive: a marker per column finds repeats.
  std::vector<int64_t> mark(static_cast<std::size_t>(nv), 0);
  for (int k = 0; k < count; ++k) {
    // Holds the last row seen in this column, with 0 for none since rows start at 1. For two
    // entries (2, 3) in a row, the first sets the marker of column 3 to 2 and the second finds it
    // there.
    int64_t& m = mark[static_cast<std::size_t>(cols[k] - 1)];
    if (m == rows[k]) {
      status = 7;
      HistoryPrintf("%s%lld%s%s\n", "Error. Duplicate element. Row    ", static_cast<long long>(rows[k]), " ",
                    EqnName(static_cast<int>(rows[k])).c_str());
      HistoryPrintf("%s%lld%s%s\n", "                          Column ", static_cast<long long>(cols[k]), " ",
                    VarName(static_cast<int>(cols[k])).c_str());
    }
    m = rows[k];
  }
  if (status == 0) HistoryPrintf("%s\n", "No obvious errors found.");
  return status;
}

// Sorts a list of positions and then rebuilds both arrays from it, so each row stays with its
// column. Rows {2, 1, 2} with columns {3, 1, 1} give positions 1, 2, 0 and the entries (1, 1), (2,
// 1), (2, 3).
void ORXPattern::SortByRow() {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rows[a] != rows[b] ? rows[a] < rows[b] : cols[a] < cols[b];
  });
  ORXPattern sorted;
  sorted.rows.reserve(order.size());
  sorted.cols.reserve(order.size());
  for (const std::size_t i : order) {
    sorted.rows.push_back(rows[i]);
    sorted.cols.push_back(cols[i]);
  }
  *this = std::move(sorted);
}

void ORXEOBlockImpl::pat_compare_report(const ORXPattern& analyticIn, const ORXPattern& numericIn) {
  if (!m_included) return;
  // Works on copies, because the report needs sorted patterns and the caller's must stay as they
  // are.
  ORXPattern ana = analyticIn, num = numericIn;
  ana.SortByRow();
  num.SortByRow();
  const int ne = std::max(0, num_eqns());
  // One column list per equation and pattern; entries with a row outside the block are left out.
  // Filling them from the sorted patterns leaves each list sorted, which the binary searches below
  // need.
  std::vector<std::vector<int64_t>> colsA(static_cast<std::size_t>(ne)), colsN(static_cast<std::size_t>(ne));
  for (int k = 0; k < ana.count(); ++k)
    if (InRange(ana.rows[static_cast<std::size_t>(k)], 1, ne))
      colsA[static_cast<std::size_t>(ana.rows[static_cast<std::size_t>(k)] - 1)].push_back(ana.cols[static_cast<std::size_t>(k)]);
  for (int k = 0; k < num.count(); ++k)
    if (InRange(num.rows[static_cast<std::size_t>(k)], 1, ne))
      colsN[static_cast<std::size_t>(num.rows[static_cast<std::size_t>(k)] - 1)].push_back(num.cols[static_cast<std::size_t>(k)]);
  // The sum of differences in entry counts, used only to decide whether the table per equation is
  // printed. It can be 0 while entries differ: columns {1, 2} against {1, 3} add nothing to it but
  // give two differences.
  int64_t D = 0;
  struct Difference {
    int row;
    int64_t col;  // positive: analytic only; negative: numeric only
  };
  // The sign tells which side has the entry, so columns must be 1 or more. CheckBothAndReport
  // ensures this by letting through only patterns whose check found all numbers in range.
  std::vector<Difference> diffs;
  for (int i = 0; i < ne; ++i) {
    const auto& a = colsA[static_cast<std::size_t>(i)];
    const auto& n = colsN[static_cast<std::size_t>(i)];
    D += std::llabs(static_cast<long long>(a.size()) - static_cast<long long>(n.size()));
    // Both column lists are sorted (the patterns are, by row and column).
    for (const int64_t c : a)
      if (!std::binary_search(n.begin(), n.end(), c)) diffs.push_back({i + 1, c});
    for (const int64_t c : n)
      if (!std::binary_search(a.begin(), a.end(), c)) diffs.push_back({i + 1, -c});
  }
  HistoryWrite("\nComparing ANALYTIC and NUMERICAL sparsity patterns...\n");
  if (diffs.empty())
    HistoryWrite("\nFound no differences.\n");
  else
    HistoryPrintf("\nFound %i significant differences.\n", static_cast<int>(diffs.size()));
  if (ana.count() != num.count()) {
    HistoryWrite("\nTotal number of non-zero entries:\n");
    HistoryWrite("\nAnalytic      Numeric       Difference\n");
    HistoryWrite("----------    ----------    ----------\n");
    HistoryPrintf("%10d    %10d    %10d\n", ana.count(), num.count(), std::abs(ana.count() - num.count()));
  }
  const std::string dash50(50, '-'), dash10(10, '-');
  if (D != 0) {
    HistoryWrite("\nDifferences in the number of non-zero entries per equation:\n");
    HistoryPrintf("\n%-54s%-14s%-14s%-14s\n", "Equation", "Analytic", "Numeric", "Difference");
    HistoryPrintf("%-54s%-14s%-14s%-14s\n", dash50.c_str(), dash10.c_str(), dash10.c_str(), dash10.c_str());
    for (int i = 0; i < ne; ++i) {
      const int ca = static_cast<int>(colsA[static_cast<std::size_t>(i)].size());
      const int cn = static_cast<int>(colsN[static_cast<std::size_t>(i)].size());
      if (ca != cn) HistoryPrintf("%-50s%14d%14d%14d\n", EqnName(i + 1).c_str(), ca, cn, std::abs(ca - cn));
    }
    HistoryPrintf("%-54s%-14s%-14s%-14s\n", dash50.c_str(), dash10.c_str(), dash10.c_str(), dash10.c_str());
  }
  if (!diffs.empty()) {
    HistoryPrintf("\n%s\n", "List of all different non-zero entries:");
    HistoryPrintf("\n%-52s%-52s%-4s%-4s\n", "Equation", "Variable", "Ana", "Num");
    HistoryPrintf("%-52s%-52s%-4s%-4s\n", dash50.c_str(), dash50.c_str(), "---", "---");
    for (const auto& d : diffs) {
      const int64_t col = d.col > 0 ? d.col : -d.col;
      HistoryPrintf("%-52s%-52s", EqnName(d.row).c_str(), VarName(static_cast<int>(col)).c_str());
      HistoryPrintf("%-4s%-4s\n", d.col > 0 ? " X " : "   ", d.col > 0 ? "   " : " X ");
    }
  }
}

// Asks the block for its own pattern without touching the host Jacobian. The generation kind is
// switched to GEN_SELF while dim runs, so that the counts are those of the analytic pattern, and
// is then restored.
bool ORXEOBlockImpl::AnalyticPattern(ORXPattern& out) {
  out = ORXPattern();
  int nvars = 0, neqns = 0, nnz = 0;
  orx_status_t st = 0;
  const int savedGen = m_sparsityGen;
  pat_set_ini_type(GEN_SELF);
  // The setter may leave the setting unchanged, in which case there is no analytic pattern to
  // compare with.
  if (m_sparsityGen != GEN_SELF) {
    m_sparsityGen = savedGen;
    return false;
  }
  dim(nvars, neqns, nnz, st);
  m_sparsityGen = savedGen;
  if (st != 0 || nnz < 0) return false;
  // The hook writes at the block's global non-zero numbers: room up to there.
  const int64_t room = static_cast<int64_t>(m_nzstart) - 1 + nnz;
  if (room > std::numeric_limits<int>::max()) return false;
  rt_jac_t* scratch = rtojac_create(static_cast<int>(room));
  // The hook may change m_nzstop to report how many entries it wrote. That count is read through
  // num_nz, capped to the room in the scratch, and the old value is put back because the host's
  // pattern has not changed.
  const int savedStop = m_nzstop;
  user_pat(scratch, st);
  const int filled = static_cast<int>(std::min<int64_t>(num_nz(), room - (m_nzstart - 1)));
  m_nzstop = savedStop;
  if (st == 0) {
    for (int k = m_nzstart; k < m_nzstart + filled; ++k) {
      out.rows.push_back(static_cast<int64_t>(rtojac_inq_nz_eqnnum(scratch, k)) - m_estart + 1);
      out.cols.push_back(static_cast<int64_t>(rtojac_inq_nz_varnum(scratch, k)) - m_vstart + 1);
    }
  }
  rtojac_destroy(scratch);
  return st == 0;
}

namespace {

// Checks a computed pattern as it stands: an empty one is checked as empty,
// not taken for the block's own entries.
int CheckPattern(ORXEOBlockImpl& block, const ORXPattern& p, int kind) {
  // Only gives pat_check a pointer that is not null. With a count of 0 it returns status 2 before
  // reading any element.
  static constexpr int64_t kNone = 0;
  const int64_t* rows = p.rows.empty() ? &kNone : p.rows.data();
  const int64_t* cols = p.cols.empty() ? &kNone : p.cols.data();
  return block.pat_check(p.count(), rows, cols, kind);
}

// The end of both comparisons: each pattern must pass its check (statuses 0
// and 5 are usable) before the report.
void CheckBothAndReport(ORXEOBlockImpl& block, const ORXPattern& analytic, const ORXPattern& numeric,
                        orx_status_t& status) {
  // The numeric pattern is checked first, so status 3 is given even when the analytic one would
  // fail too. Status 5 passes because an empty row or column can still be compared.
  const int cn = CheckPattern(block, numeric, 2);
  if (cn != 0 && cn != 5) {
    status = 3;
    return;
  }
  const int ca = CheckPattern(block, analytic, 1);
  if (ca != 0 && ca != 5) {
    status = 4;
    return;
  }
  block.pat_compare_report(analytic, numeric);
}

}  // namespace

// Compares the stored pattern, taken as the analytic one, with a newly computed numeric one.
// Status 1 means no stored entries, 2 a failed calculation, 3 or 4 a pattern that failed its
// check. Differences found are only printed and leave the status at 0.
void ORXEOBlockImpl::NumericComparison(double pert, double zerotol, orx_status_t& status) {
  if (num_nz() <= 0) {
    status = 1;
    HistoryPrintf("%s%d\n", "Error. Number of nonzeros stored in Jacobian is ", num_nz());
    return;
  }
  const ORXPattern analytic = HostPattern();
  int st = 0;
  NumericPatternCalc calc(HostVarList(), m_vstart, num_vars(), HostEqnList(), m_estart, num_eqns(), this,
                          ValidDetectionSetting(pert) ? pert : m_pert,
                          ValidDetectionSetting(zerotol) ? zerotol : m_zeroTol, m_moveAmount, m_move, st);
  calc.CalculatePattern();
  if (st != 0 && st != 2) {
    status = 2;
    return;
  }
  ORXPattern numeric;
  // Copied out of the calculator, whose arrays are 1-based and local like those of HostPattern, so
  // the two can be compared directly.
  numeric.rows.assign(calc.RowIndices(), calc.RowIndices() + calc.NumNonzeros());
  numeric.cols.assign(calc.ColumnIndices(), calc.ColumnIndices() + calc.NumNonzeros());
  CheckBothAndReport(*this, analytic, numeric, status);
}

// The reverse case: the stored entries are the numeric pattern, and the analytic one is obtained
// from the block's hook. Status 2 here means that the hook gave no usable pattern.
void ORXEOBlockImpl::AnalyticComparison(orx_status_t& status) {
  if (num_nz() <= 0) {
    status = 1;
    HistoryPrintf("%s%d\n", "Error. Number of nonzeros stored in Jacobian is ", num_nz());
    return;
  }
  ORXPattern analytic;
  if (!AnalyticPattern(analytic)) {
    status = 2;
    return;
  }
  const ORXPattern numeric = HostPattern();
  CheckBothAndReport(*this, analytic, numeric, status);
}

// Compares the stored pattern with one of the other kind. The perturbation size and zero tolerance
// matter only when the numeric side is computed, and unusable ones give way to the block's own
// settings.
void ORXEOBlockImpl::pat_ncompare(double pert, double zerotol, orx_status_t& status) {
  status = 0;
  HistoryPrintf("\n%s %s\n", "Analyzing sparsity for block", m_name.c_str());
  switch (m_sparsityType) {
    case TYPE_ANALYTIC:
      HistoryPrintf("\n%s %s\n", "Stored sparsity is ANALYTIC. Will compare with computed", "NUMERIC sparsity.");
      NumericComparison(pert, zerotol, status);
      break;
    case TYPE_NUMERIC:
      HistoryPrintf("\n%s %s\n", "Stored sparsity is NUMERIC. Will compare with computed", "ANALYTIC sparsity.");
      AnalyticComparison(status);
      break;
    default:
      status += 1;
      HistoryPrintf("\n%s\n\n", "Error. Stored sparsity is UNDEFINED.");
      break;
  }
}
