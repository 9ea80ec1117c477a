/*
 * Stores the Jacobian as four parallel vectors in which slot k - 1 describes non-zero k, so
 * resizing, moving and resetting treat all four alike. Single entries are reached through NzSlot
 * and blocks of entries are checked with RangeInside; both count a bad number in violations.
 * Moving changes where entries sit, while renumbering changes the equation and variable numbers
 * they hold, so relocating a block's items may need both.
 */
#include "framework/utils/rtojac.h"

#include <algorithm>

#include "framework/utils/rtolist_detail.h"

using qarn::detail::MoveItems;
using qarn::detail::RangeInside;
using qarn::detail::ResetItems;
using qarn::detail::Slot;

namespace {

// The length of bj stands for all four vectors. A null Jacobian also gives -1, but there is
// nowhere to count it.
int64_t NzSlot(rt_jac_t* jac, int64_t k) {
  if (jac == nullptr) return -1;
  const int64_t s = Slot(k, jac->bj.size());
  if (s < 0) ++jac->violations;
  return s;
}

}  // namespace

rt_jac_t* rtojac_create(int nnz) {
  auto* jac = new rt_jac_t();
  rtojac_set_nnz(jac, nnz);
  return jac;
}

void rtojac_destroy(rt_jac_t* jac) { delete jac; }

int rtojac_inq_nnz(const rt_jac_t* jac) { return jac == nullptr ? 0 : static_cast<int>(jac->bj.size()); }

// Growing keeps the existing entries and shrinking drops the last ones; a negative count acts as
// 0. Pointers taken earlier from RTJacIrn, RTJacIcn or rtojac_vec_bj may be invalid afterwards.
void rtojac_set_nnz(rt_jac_t* jac, int nnz) {
  if (jac == nullptr) return;
  const std::size_t n = nnz > 0 ? static_cast<std::size_t>(nnz) : 0;
  jac->irn.resize(n, 0);
  jac->icn.resize(n, 0);
  jac->bj.resize(n, 0.0);
  jac->linear.resize(n, 0);
}

int* RTJacIrn(rt_jac_t* jac) { return jac == nullptr ? nullptr : jac->irn.data(); }
int* RTJacIcn(rt_jac_t* jac) { return jac == nullptr ? nullptr : jac->icn.data(); }
double* rtojac_vec_bj(rt_jac_t* jac) { return jac == nullptr ? nullptr : jac->bj.data(); }

// Equation numbers start at 1, so 0 can stand for a non-zero outside the Jacobian or one with no
// row yet.
int rtojac_inq_nz_eqnnum(rt_jac_t* jac, int k) {
  const int64_t s = NzSlot(jac, k);
  return s < 0 ? 0 : jac->irn[static_cast<std::size_t>(s)];
}

int rtojac_inq_nz_varnum(rt_jac_t* jac, int k) {
  const int64_t s = NzSlot(jac, k);
  return s < 0 ? 0 : jac->icn[static_cast<std::size_t>(s)];
}

double rtojac_inq_nz_value(rt_jac_t* jac, int k) {
  const int64_t s = NzSlot(jac, k);
  return s < 0 ? 0.0 : jac->bj[static_cast<std::size_t>(s)];
}

void rtojac_set_nz_eqnnum(rt_jac_t* jac, int k, int e) {
  const int64_t s = NzSlot(jac, k);
  if (s >= 0) jac->irn[static_cast<std::size_t>(s)] = e;
}

void rtojac_set_nz_varnum(rt_jac_t* jac, int k, int v) {
  const int64_t s = NzSlot(jac, k);
  if (s >= 0) jac->icn[static_cast<std::size_t>(s)] = v;
}

void rtojac_set_nz_value(rt_jac_t* jac, int k, double x) {
  const int64_t s = NzSlot(jac, k);
  if (s >= 0) jac->bj[static_cast<std::size_t>(s)] = x;
}

namespace {

void SetIndices(rt_jac_t* jac, std::vector<int>& target, const int64_t* from, int n) {
  if (from == nullptr || n <= 0) return;
  // Given 5 numbers for 3 non-zeros, the first 3 are stored and one violation is counted.
  const int64_t count = std::min<int64_t>(n, static_cast<int64_t>(target.size()));
  if (count < n) ++jac->violations;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t x = from[k];
    // A number too large for int becomes 0 instead of wrapping to one that looks valid.
    target[static_cast<std::size_t>(k)] = (x >= INT32_MIN && x <= INT32_MAX) ? static_cast<int>(x) : 0;
  }
}

}  // namespace

void rtojac_set_rows(rt_jac_t* jac, const int64_t* rows, int n) {
  if (jac != nullptr) SetIndices(jac, jac->irn, rows, n);
}

void rtojac_set_columns(rt_jac_t* jac, const int64_t* columns, int n) {
  if (jac != nullptr) SetIndices(jac, jac->icn, columns, n);
}

bool rtojac_move(rt_jac_t* jac, int from, int to, int n) {
  if (jac == nullptr) return false;
  // Both ranges are checked before the first vector changes, so a refused move leaves the four in
  // step. Moving 3 entries from 2 to 4 fills 4..6, overwriting what 5 and 6 held, and blanks 2 and
  // 3.
  if (!RangeInside(from, n, jac->bj.size()) || !RangeInside(to, n, jac->bj.size())) {
    ++jac->violations;
    return false;
  }
  MoveItems(jac->irn, from, to, n, 0);
  MoveItems(jac->icn, from, to, n, 0);
  MoveItems(jac->bj, from, to, n, 0.0);
  MoveItems(jac->linear, from, to, n, uint8_t{0});
  return true;
}

bool rtojac_remove(rt_jac_t* jac, int from, int n) {
  if (jac == nullptr) return false;
  if (!RangeInside(from, n, jac->bj.size())) {
    ++jac->violations;
    return false;
  }
  // The entries are zeroed in place: the count stays the same and later non-zeros keep their
  // numbers.
  ResetItems(jac->irn, from, n, 0);
  ResetItems(jac->icn, from, n, 0);
  ResetItems(jac->bj, from, n, 0.0);
  ResetItems(jac->linear, from, n, uint8_t{0});
  return true;
}

bool rtojac_renumber(rt_jac_t* jac, int nzfrom, int nnz, int vfrom, int nv, int dv, int efrom, int ne, int de) {
  if (jac == nullptr) return false;
  if (!RangeInside(nzfrom, nnz, jac->bj.size())) {
    ++jac->violations;
    return false;
  }
  // The ends are exclusive, and 64-bit so that the sums cannot overflow.
  const int64_t vto = static_cast<int64_t>(vfrom) + nv;
  const int64_t eto = static_cast<int64_t>(efrom) + ne;
  for (int64_t k = nzfrom - 1; k < static_cast<int64_t>(nzfrom) - 1 + nnz; ++k) {
    int& col = jac->icn[static_cast<std::size_t>(k)];
    int& row = jac->irn[static_cast<std::size_t>(k)];
    // With vfrom 5, nv 3 and dv 10, columns 5..7 become 15..17 and column 8 stays. Each entry is
    // tested once, on its old number, so a shift that lands inside the range is not repeated.
    if (col >= vfrom && col < vto) col += dv;
    if (row >= efrom && row < eto) row += de;
  }
  return true;
}

void rtojac_set_linear(rt_jac_t* jac, int k, bool linear) {
  const int64_t s = NzSlot(jac, k);
  if (s >= 0) jac->linear[static_cast<std::size_t>(s)] = linear ? 1 : 0;
}

bool rtojac_inq_linear(rt_jac_t* jac, int k) {
  const int64_t s = NzSlot(jac, k);
  return s >= 0 && jac->linear[static_cast<std::size_t>(s)] != 0;
}
