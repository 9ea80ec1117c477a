/*
 * Keeps the variable list as parallel vectors, so one slot picks a variable's record, value,
 * status word, connection manager, change mask and profile. Access by number goes through VarSlot,
 * which turns the 1-based number into a slot and counts a miss in violations; an inquiry then
 * answers a neutral result and a setter leaves the variables as they were. Access by attribute
 * name splits the text, finds the variable by name and works on the same vectors. Values and
 * status words are read from their own vectors, and the copies inside a stored record can lag
 * behind them.
 */
#include "framework/utils/rtovarlst.h"

#include <cstring>

#include "framework/utils/rtolist_detail.h"

using qarn::detail::MoveItems;
using qarn::detail::RangeInside;
using qarn::detail::ResetItems;
using qarn::detail::Slot;
using qarn::detail::VarSlot;

// Answers the 0-based slot, or a negative number when v lies outside. A null list answers -1
// uncounted, since the counter lives in the list.
int64_t qarn::detail::VarSlot(rto_varlst_t* lst, int64_t v) {
  if (lst == nullptr) return -1;
  const int64_t s = Slot(v, lst->values.size());
  if (s < 0) ++lst->violations;
  return s;
}

rto_conn_mgr_t::~rto_conn_mgr_t() = default;

namespace {

// Splits "<name>.<ATTR>" at its last point.
bool SplitAttribute(const char* attribute, std::string& var, std::string& attr) {
  if (attribute == nullptr) return false;
  const std::string whole(attribute);
  // Splitting at the last point lets a variable name hold points itself: "B1.T.VALUE" gives "B1.T"
  // and "VALUE". An empty attribute passes here and then matches none of the names the callers
  // know.
  const auto dot = whole.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  var = whole.substr(0, dot);
  attr = whole.substr(dot + 1);
  return true;
}

// Profiles are owned, so they move rather than copy; a source the
// destination does not cover is left without one.
void MoveProfiles(std::vector<std::unique_ptr<VarProfile>>& v, int64_t from, int64_t to, int64_t count) {
  if (count <= 0 || from == to) return;
  // The profiles are parked outside the list first so that overlapping ranges work: moving 1..3 to
  // 2..4 slot by slot would overwrite the second profile before it was read.
  std::vector<std::unique_ptr<VarProfile>> moved(static_cast<std::size_t>(count));
  for (int64_t k = 0; k < count; ++k) moved[static_cast<std::size_t>(k)] = std::move(v[static_cast<std::size_t>(from - 1 + k)]);
  for (int64_t k = 0; k < count; ++k) v[static_cast<std::size_t>(to - 1 + k)] = std::move(moved[static_cast<std::size_t>(k)]);
}

}  // namespace

rto_varlst_t* rtovarlst_create(int n) {
  auto* lst = new rto_varlst_t();
  rtovarlst_resize(lst, n);
  return lst;
}

void rtovarlst_destroy(rto_varlst_t* lst) { delete lst; }

int rtovarlst_inq_nvar(const rto_varlst_t* lst) { return lst == nullptr ? 0 : static_cast<int>(lst->values.size()); }

// Every vector gets the same length, because VarSlot checks against values alone and the slot is
// then used in the others. A count of zero or less empties the list. Shrinking destroys the
// profiles cut off, while connection managers are plain pointers and are not deleted. Pointers
// taken earlier from the vectors may be invalid afterwards.
void rtovarlst_resize(rto_varlst_t* lst, int n) {
  if (lst == nullptr) return;
  const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
  lst->records.resize(size);
  lst->values.resize(size, 0.0);
  lst->status.resize(size, 0);
  lst->connMgr.resize(size, nullptr);
  lst->changed.resize(size, 0);
  lst->profiles.resize(size);
}

double* rtovarlst_vec_value(rto_varlst_t* lst) { return lst == nullptr ? nullptr : lst->values.data(); }
int* rtovarlst_vec_status(rto_varlst_t* lst) { return lst == nullptr ? nullptr : lst->status.data(); }

double rtovarlst_inq_var_value(rto_varlst_t* lst, int v) {
  const int64_t s = VarSlot(lst, v);
  return s < 0 ? 0.0 : lst->values[static_cast<std::size_t>(s)];
}

// Leaves the changed mask alone, as the status and record setters do; assignment by attribute name
// sets the mask itself.
void rtovarlst_set_var_value(rto_varlst_t* lst, int v, double x) {
  const int64_t s = VarSlot(lst, v);
  if (s >= 0) lst->values[static_cast<std::size_t>(s)] = x;
}

int rtovarlst_inq_var_status(rto_varlst_t* lst, int v) {
  const int64_t s = VarSlot(lst, v);
  return s < 0 ? 0 : lst->status[static_cast<std::size_t>(s)];
}

void rtovarlst_set_var_status(rto_varlst_t* lst, int v, int status) {
  const int64_t s = VarSlot(lst, v);
  if (s >= 0) lst->status[static_cast<std::size_t>(s)] = status;
}

const char* rtovarlst_inq_var_name(rto_varlst_t* lst, int v) {
  const int64_t s = VarSlot(lst, v);
  // The text belongs to the record, so the pointer must not be kept across a rename, a move or a
  // resize.
  return s < 0 ? nullptr : lst->records[static_cast<std::size_t>(s)].name.c_str();
}

void rtovarlst_set_var_name(rto_varlst_t* lst, int v, const char* name) {
  const int64_t s = VarSlot(lst, v);
  if (s >= 0) lst->records[static_cast<std::size_t>(s)].name = name != nullptr ? name : "";
}

bool rtovarlst_lookup_var_name(rto_varlst_t* lst, int v, char* buf, int len) {
  if (buf == nullptr || len < 1) return false;
  buf[0] = '\0';
  const char* name = rtovarlst_inq_var_name(lst, v);
  if (name == nullptr) return false;
  // One place is kept for the terminator and a longer name is cut: with len 4, "TEMP" gives n = 3
  // and "TEM", and the answer is still true.
  const std::size_t n = std::min(std::strlen(name), static_cast<std::size_t>(len - 1));
  std::memcpy(buf, name, n);
  buf[n] = '\0';
  return true;
}

// Scans from the front, so of several variables with one name the lowest number wins.
int rtovarlst__varname2index(const rto_varlst_t* lst, const char* name) {
  if (lst == nullptr || name == nullptr) return 0;
  for (std::size_t i = 0; i < lst->records.size(); ++i)
    if (lst->records[i].name == name) return static_cast<int>(i + 1);
  return 0;
}

bool rtovarlst_inq_var_record(rto_varlst_t* lst, int v, rto_var_record_t* out) {
  const int64_t s = VarSlot(lst, v);
  if (s < 0 || out == nullptr) return false;
  const auto i = static_cast<std::size_t>(s);
  *out = lst->records[i];
  // The single setters write only the vectors, so the stored record may hold an older value and
  // status; the copy gets the current ones.
  out->value = lst->values[i];
  out->status = lst->status[i];
  return true;
}

bool rtovarlst_set_var_record(rto_varlst_t* lst, int v, const rto_var_record_t& rec) {
  const int64_t s = VarSlot(lst, v);
  if (s < 0) return false;
  const auto i = static_cast<std::size_t>(s);
  lst->records[i] = rec;
  lst->values[i] = rec.value;
  lst->status[i] = rec.status;
  return true;
}

int rtovarlst_inq_changed_attribute(rto_varlst_t* lst, int v) {
  const int64_t s = VarSlot(lst, v);
  return s < 0 ? 0 : lst->changed[static_cast<std::size_t>(s)];
}

void rtovarlst_set_changed_attribute(rto_varlst_t* lst, int v, int mask) {
  const int64_t s = VarSlot(lst, v);
  if (s >= 0) lst->changed[static_cast<std::size_t>(s)] = mask;
}

rto_conn_mgr_t* rtovarlst_inq_conn_mgr(rto_varlst_t* lst, int v) {
  const int64_t s = VarSlot(lst, v);
  return s < 0 ? nullptr : lst->connMgr[static_cast<std::size_t>(s)];
}

void rtovarlst_set_conn_mgr(rto_varlst_t* lst, int v, rto_conn_mgr_t* mgr) {
  const int64_t s = VarSlot(lst, v);
  if (s >= 0) lst->connMgr[static_cast<std::size_t>(s)] = mgr;
}

bool rtovarlst_lookup_value(rto_varlst_t* lst, const char* attribute, value_t* out) {
  std::string var, attr;
  if (lst == nullptr || !SplitAttribute(attribute, var, attr)) return false;
  const int v = rtovarlst__varname2index(lst, var.c_str());
  if (v == 0) return false;
  // The index was found in the records themselves, so VarSlot is not needed, and an unknown name
  // does not count as a violation.
  const auto i = static_cast<std::size_t>(v - 1);
  if (attr == "SPEC")
    value_set_identifier(out, varIsFixed(lst->status[i]) ? "FIXED" : "FREE");
  else if (attr == "VALUE")
    value_set_real(out, lst->values[i]);
  else if (attr == "LOWER")
    value_set_real(out, lst->records[i].lower);
  else if (attr == "UPPER")
    value_set_real(out, lst->records[i].upper);
  else
    return false;
  return true;
}

bool rtovarlst_assign_value(rto_varlst_t* lst, const char* attribute, const value_t* in) {
  std::string var, attr;
  if (lst == nullptr || in == nullptr || !SplitAttribute(attribute, var, attr)) return false;
  const int v = rtovarlst__varname2index(lst, var.c_str());
  if (v == 0) return false;
  const auto i = static_cast<std::size_t>(v - 1);
  if (attr == "SPEC") {
    // Coercion works on a copy, so the caller's value keeps its kind.
    value_t id = *in;
    if (!value_coerce(&id, VALUE_IDENTIFIER)) return false;
    // Only the fixed bit changes, so exclusion and connection kind survive: 0x102 becomes 0x103
    // for FIXED.
    if (id.text == "FIXED")
      lst->status[i] |= VAR_STATUS_FIXED;
    else if (id.text == "FREE")
      lst->status[i] &= ~VAR_STATUS_FIXED;
    else
      return false;
    lst->changed[i] |= VAR_CHANGED_STATUS_A;
    return true;
  }
  if (value_inq_kind(in) != VALUE_NUMBER) return false;
  const double x = value_inq_real(in);
  if (attr == "VALUE") {
    lst->values[i] = x;
    lst->changed[i] |= VAR_CHANGED_VALUE;
  } else if (attr == "LOWER") {
    lst->records[i].lower = x;
    lst->changed[i] |= VAR_CHANGED_LOWER;
  } else if (attr == "UPPER") {
    lst->records[i].upper = x;
    lst->changed[i] |= VAR_CHANGED_UPPER;
  } else {
    return false;
  }
  return true;
}

// The list keeps its length and the variables behind the range keep their numbers; nothing closes
// up.
bool rtovarlst_remove(rto_varlst_t* lst, int from, int n) {
  if (lst == nullptr) return false;
  if (!RangeInside(from, n, lst->values.size())) {
    ++lst->violations;
    return false;
  }
  ResetItems(lst->records, from, n, rto_var_record_t());
  ResetItems(lst->values, from, n, 0.0);
  ResetItems(lst->status, from, n, 0);
  ResetItems(lst->connMgr, from, n, static_cast<rto_conn_mgr_t*>(nullptr));
  ResetItems(lst->changed, from, n, 0);
  // Profiles have a single owner and cannot be filled from one blank item, so each is reset by
  // itself.
  for (int k = 0; k < n; ++k) lst->profiles[static_cast<std::size_t>(from - 1 + k)].reset();
  return true;
}

bool rtovarlst_move(rto_varlst_t* lst, int from, int to, int n) {
  if (lst == nullptr) return false;
  // Both ranges are checked before the first vector moves, so a refused move leaves no variable
  // half moved.
  if (!RangeInside(from, n, lst->values.size()) || !RangeInside(to, n, lst->values.size())) {
    ++lst->violations;
    return false;
  }
  MoveItems(lst->records, from, to, n, rto_var_record_t());
  MoveItems(lst->values, from, to, n, 0.0);
  MoveItems(lst->status, from, to, n, 0);
  MoveItems(lst->connMgr, from, to, n, static_cast<rto_conn_mgr_t*>(nullptr));
  MoveItems(lst->changed, from, to, n, 0);
  MoveProfiles(lst->profiles, from, to, n);
  return true;
}

bool varIsFixed(int status) { return (status & VAR_STATUS_FIXED) != 0; }
bool varIsExcluded(int status) { return (status & VAR_STATUS_EXCLUDED) != 0; }
int varSetExcluded(int status, bool excluded) {
  return excluded ? (status | VAR_STATUS_EXCLUDED) : (status & ~VAR_STATUS_EXCLUDED);
}
// With 0x305 the mask leaves 0x300 and the shift gives kind 3.
int varInqConnected(int status) { return (status & VAR_STATUS_CONN_MASK) >> VAR_STATUS_CONN_SHIFT; }
int varSetConnected(int status, int kind) {
  // The old kind is cleared first, or its bits would mix with the new ones. Only the low three
  // bits of kind are kept, so 9 (0x900) is stored as 1.
  return (status & ~VAR_STATUS_CONN_MASK) | ((kind << VAR_STATUS_CONN_SHIFT) & VAR_STATUS_CONN_MASK);
}

VarProfile* rtovarlst_inq_var_profile(rto_varlst_t* lst, int v) {
  const int64_t s = VarSlot(lst, v);
  return s < 0 ? nullptr : lst->profiles[static_cast<std::size_t>(s)].get();
}

bool rtovarlst_set_var_profile(rto_varlst_t* lst, int v, VarProfile* profile) {
  // Ownership is taken before the number is checked, so the early return destroys the profile.
  std::unique_ptr<VarProfile> taken(profile);
  const int64_t s = VarSlot(lst, v);
  if (s < 0) return false;
  std::unique_ptr<VarProfile>& slot = lst->profiles[static_cast<std::size_t>(s)];
  if (profile == nullptr) {
    (void)slot.release();  // detached: the caller that inquired it owns it
    return true;
  }
  // Without this case two owners would hold one object, and the assignment below would destroy the
  // profile it had just stored.
  if (slot.get() == profile) {
    (void)taken.release();  // handed back what it holds already
    return true;
  }
  slot = std::move(taken);
  return true;
}
