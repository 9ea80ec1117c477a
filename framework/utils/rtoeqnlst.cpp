/*
 * Keeps a list of equations as parallel arrays, one item per equation in each. Access by equation
 * number goes through EqnSlot, which turns the number into an index or counts a violation, so a
 * bad number gives a neutral answer or no change. Resizing, removing and moving treat all five
 * arrays alike, because the bounds check looks at the residuals alone. Pointers handed out lead
 * into the arrays and do not survive a resize that reallocates them.
 */
#include "framework/utils/rtoeqnlst.h"

#include <cmath>
#include <cstring>

#include "framework/utils/rtolist_detail.h"

using qarn::detail::MoveItems;
using qarn::detail::RangeInside;
using qarn::detail::ResetItems;
using qarn::detail::EqnSlot;
using qarn::detail::Slot;

int64_t qarn::detail::EqnSlot(rto_eqnlst_t* lst, int64_t e) {
  // Without a list there is nowhere to count the violation.
  if (lst == nullptr) return -1;
  const int64_t s = Slot(e, lst->residuals.size());
  if (s < 0) ++lst->violations;
  return s;
}

// Going through the resize gives new equations their starting values: included, residual 0, group
// 0 and an empty name. The caller owns the list and ends it with rtoeqnlst_destroy.
rto_eqnlst_t* rtoeqnlst_create(int n) {
  auto* lst = new rto_eqnlst_t();
  rtoeqnlst_resize(lst, n);
  return lst;
}

void rtoeqnlst_destroy(rto_eqnlst_t* lst) { delete lst; }

int rtoeqnlst_inq_neqn(const rto_eqnlst_t* lst) { return lst == nullptr ? 0 : static_cast<int>(lst->residuals.size()); }

void rtoeqnlst_resize(rto_eqnlst_t* lst, int n) {
  if (lst == nullptr) return;
  // A negative count empties the list. Equations that remain keep their values, and only added
  // ones get the defaults.
  const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
  lst->extra.resize(size);
  lst->names.resize(size);
  lst->residuals.resize(size, 0.0);
  lst->status.resize(size, EQN_STATUS_INCLUDED);
  lst->groups.resize(size, 0);
}

double* rtoeqnlst_vec_residual(rto_eqnlst_t* lst) { return lst == nullptr ? nullptr : lst->residuals.data(); }

double rtoeqnlst_inq_eqn_value(rto_eqnlst_t* lst, int e) {
  const int64_t s = EqnSlot(lst, e);
  return s < 0 ? 0.0 : lst->residuals[static_cast<std::size_t>(s)];
}

void rtoeqnlst_set_eqn_value(rto_eqnlst_t* lst, int e, double r) {
  const int64_t s = EqnSlot(lst, e);
  if (s >= 0) lst->residuals[static_cast<std::size_t>(s)] = r;
}

int rtoeqnlst_inq_eqn_status(rto_eqnlst_t* lst, int e) {
  const int64_t s = EqnSlot(lst, e);
  // A bad number answers 0, which u3rinc_c reads as not included.
  return s < 0 ? 0 : lst->status[static_cast<std::size_t>(s)];
}

void rtoeqnlst_set_eqn_status(rto_eqnlst_t* lst, int e, int status) {
  const int64_t s = EqnSlot(lst, e);
  // This replaces the whole status word, whereas include and exclude change one bit and keep the
  // rest.
  if (s >= 0) lst->status[static_cast<std::size_t>(s)] = status;
}

void rtoeqnlst_include_eqn(rto_eqnlst_t* lst, int e) {
  const int64_t s = EqnSlot(lst, e);
  if (s >= 0) lst->status[static_cast<std::size_t>(s)] |= EQN_STATUS_INCLUDED;
}

void rtoeqnlst_exclude_eqn(rto_eqnlst_t* lst, int e) {
  const int64_t s = EqnSlot(lst, e);
  if (s >= 0) lst->status[static_cast<std::size_t>(s)] &= ~EQN_STATUS_INCLUDED;
}

const char* rtoeqnlst_inq_eqn_name(rto_eqnlst_t* lst, int e) {
  const int64_t s = EqnSlot(lst, e);
  // The pointer is good until the name is set again or the list is resized or destroyed.
  return s < 0 ? nullptr : lst->names[static_cast<std::size_t>(s)].c_str();
}

void rtoeqnlst_set_eqn_name(rto_eqnlst_t* lst, int e, const char* name) {
  const int64_t s = EqnSlot(lst, e);
  // A null name is stored as empty, since a std::string cannot be assigned from null.
  if (s >= 0) lst->names[static_cast<std::size_t>(s)] = name != nullptr ? name : "";
}

bool rtoeqnlst_lookup_eqn_name(rto_eqnlst_t* lst, int e, char* buf, int len) {
  if (buf == nullptr || len < 1) return false;
  // Cleared first, so a failed lookup leaves an empty string and not old text.
  buf[0] = '\0';
  const char* name = rtoeqnlst_inq_eqn_name(lst, e);
  if (name == nullptr) return false;
  // A long name is cut to leave room for the terminator, and the answer is still true: "balance"
  // with len 5 becomes "bala".
  const std::size_t n = std::min(std::strlen(name), static_cast<std::size_t>(len - 1));
  std::memcpy(buf, name, n);
  buf[n] = '\0';
  return true;
}

int rtoeqnlst_inq_eqn_group(rto_eqnlst_t* lst, int e) {
  const int64_t s = EqnSlot(lst, e);
  return s < 0 ? 0 : lst->groups[static_cast<std::size_t>(s)];
}

void rtoeqnlst_set_eqn_group(rto_eqnlst_t* lst, int e, int group) {
  const int64_t s = EqnSlot(lst, e);
  if (s >= 0) lst->groups[static_cast<std::size_t>(s)] = group;
}

// The number comes back unchanged when it is in the list; 0 means it is not.
int rtoeqnlst_inq_abs_index(rto_eqnlst_t* lst, int e) { return EqnSlot(lst, e) < 0 ? 0 : e; }

// Both ends are included, so residuals 3 and 4 give 5, and from above to gives 0. Status is not
// consulted, so excluded equations count too. A number outside the list adds 0 to the sum and one
// violation.
double rtoeqnlst_norm(rto_eqnlst_t* lst, int from, int to) {
  double sum = 0.0;
  for (int e = from; e <= to; ++e) {
    const double r = rtoeqnlst_inq_eqn_value(lst, e);
    sum += r * r;
  }
  return std::sqrt(sum);
}

bool rtoeqnlst_remove(rto_eqnlst_t* lst, int from, int n) {
  if (lst == nullptr) return false;
  if (!RangeInside(from, n, lst->residuals.size())) {
    ++lst->violations;
    return false;
  }
  // The values passed here match those that rtoeqnlst_resize gives to new equations; keep the two
  // in step.
  ResetItems(lst->extra, from, n, rto_eqn_extra_t());
  ResetItems(lst->names, from, n, std::string());
  ResetItems(lst->residuals, from, n, 0.0);
  ResetItems(lst->status, from, n, static_cast<int>(EQN_STATUS_INCLUDED));
  ResetItems(lst->groups, from, n, 0);
  return true;
}

bool rtoeqnlst_move(rto_eqnlst_t* lst, int from, int to, int n) {
  if (lst == nullptr) return false;
  // Both ranges are checked before anything moves, so a refused move changes no equation and
  // counts a single violation.
  if (!RangeInside(from, n, lst->residuals.size()) || !RangeInside(to, n, lst->residuals.size())) {
    ++lst->violations;
    return false;
  }
  MoveItems(lst->extra, from, to, n, rto_eqn_extra_t());
  MoveItems(lst->names, from, to, n, std::string());
  MoveItems(lst->residuals, from, to, n, 0.0);
  MoveItems(lst->status, from, to, n, static_cast<int>(EQN_STATUS_INCLUDED));
  MoveItems(lst->groups, from, to, n, 0);
  return true;
}

int u3rinc_c(int status) { return (status & EQN_STATUS_INCLUDED) != 0 ? 1 : 0; }
// Works on a bare status word and returns the new one, leaving the other bits alone; storing it is
// up to the caller.
int u3rsetinc_c(int status, int included) {
  return included != 0 ? (status | EQN_STATUS_INCLUDED) : (status & ~EQN_STATUS_INCLUDED);
}
