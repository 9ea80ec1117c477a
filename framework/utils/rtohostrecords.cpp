/*
 * Copies variable and equation records into and out of the host's parallel vectors and packs the
 * fields of status words. The record functions turn a 1-based number into a slot through VarSlot
 * or EqnSlot and give false or null when it is outside. The status helpers work on plain integers
 * and return the new word, which the caller has to store. The edit being notified is one
 * process-wide record that the inquiries read back.
 */
#include "framework/utils/rtohostrecords.h"

#include "framework/utils/rtolist_detail.h"
#include "framework/utils/textcase.h"

using qarn::detail::EqnSlot;
using qarn::detail::VarSlot;

namespace {

struct CurrentEdit {
  int changed = 0;
  bool manipulated = false;
  bool user = false;
};
// One edit serves the whole process, so a notification sent from within another replaces the outer
// one's values.
CurrentEdit& Edit() {
  static CurrentEdit edit;
  return edit;
}

int WithBit(int status, int bit, bool on) { return on ? (status | bit) : (status & ~bit); }

// The caller must have checked slot i. A mask of 0x102 stores the value and the status word and
// leaves the rest; bits with no field here, such as VAR_ATTR_BLOCK_WRITE, have no effect.
void StoreFields(rto_varlst_t* lst, std::size_t i, int64_t mask, const rto_var_t& rec) {
  rto_var_record_t& stored = lst->records[i];
  if ((mask & VAR_ATTR_VALUE) != 0) lst->values[i] = rec.value;
  if ((mask & VAR_ATTR_LOWER) != 0) stored.lower = rec.lower;
  if ((mask & VAR_ATTR_UPPER) != 0) stored.upper = rec.upper;
  if ((mask & VAR_ATTR_SCALE) != 0) stored.scale = rec.scale;
  // This replaces the whole status word, with its torn, inactive and physical-quantity bits, not
  // just the specification code.
  if ((mask & VAR_ATTR_SPEC) != 0) lst->status[i] = rec.status;
  if ((mask & VAR_ATTR_BASE_UNITS) != 0) stored.baseUnit = rec.baseUnit;
  if ((mask & VAR_ATTR_DISPLAY_UNITS) != 0) stored.displayUnit = rec.displayUnit;
}

}  // namespace

// The request selects nothing: the same fields are copied whatever it holds, and it is only echoed
// in the record.
bool rtovarlst_inq_var(rto_varlst_t* lst, int v, int64_t request, rto_var_t* out, int64_t) {
  const int64_t s = VarSlot(lst, v);
  if (s < 0 || out == nullptr) return false;
  const auto i = static_cast<std::size_t>(s);
  const rto_var_record_t& stored = lst->records[i];
  out->request = request;
  out->value = lst->values[i];
  out->lower = stored.lower;
  out->upper = stored.upper;
  out->scale = stored.scale;
  out->baseUnit = stored.baseUnit;
  out->displayUnit = stored.displayUnit;
  out->status = lst->status[i];
  out->type = stored.type;
  out->derivLink = stored.derivLink;
  out->changed = stored.changedByBlock;
  out->userMask = stored.userMask;
  out->name = stored.name;
  return true;
}

bool rtovarlst_initialize_var(rto_varlst_t* lst, int v, const rto_var_t& rec) {
  const int64_t s = VarSlot(lst, v);
  if (s < 0) return false;
  const auto i = static_cast<std::size_t>(s);
  rto_var_record_t& stored = lst->records[i];
  StoreFields(lst, i, ~int64_t{0}, rec);
  stored.type = rec.type;
  stored.derivLink = rec.derivLink;
  stored.request = rec.request;
  stored.changedByBlock = rec.changed;
  stored.userMask = rec.userMask;
  // An empty name keeps the stored one, while the other fields are overwritten even by defaults.
  if (!rec.name.empty()) stored.name = rec.name;
  return true;
}

bool rtovarlst_set_var(rto_varlst_t* lst, int v, int64_t request, const rto_var_t& rec) {
  const int64_t s = VarSlot(lst, v);
  if (s < 0) return false;
  const auto i = static_cast<std::size_t>(s);
  // With request 0x2 and changed 0x4, both the value and the lower bound are stored.
  StoreFields(lst, i, request | rec.changed, rec);
  rto_var_record_t& stored = lst->records[i];
  stored.request = request;
  // The masks are replaced, not merged, so a record with changed 0 clears the earlier mask.
  stored.changedByBlock = rec.changed;
  stored.userMask = rec.userMask;
  return true;
}

bool rtovarlst_set_var_blockptr(rto_varlst_t* lst, int v, void* block) {
  const int64_t s = VarSlot(lst, v);
  if (s < 0) return false;
  lst->records[static_cast<std::size_t>(s)].block = block;
  return true;
}

bool rtovarlst_set_var_description(rto_varlst_t* lst, int v, const char* description) {
  const int64_t s = VarSlot(lst, v);
  if (s < 0) return false;
  lst->records[static_cast<std::size_t>(s)].description = description != nullptr ? description : "";
  return true;
}

void rtovarlst_set_current_edit(int changed, bool manipulated, bool user) { Edit() = {changed, manipulated, user}; }
int rtovarlst_inq_changed_attribute() { return Edit().changed; }
bool rtovarlst_inq_manipulate_assignment() { return Edit().manipulated; }
bool rtovarlst_inq_user_assignment() { return Edit().user; }

void varSetType(rto_var_t& rec, int type, int derivLink) {
  rec.type = type;
  rec.derivLink = derivLink;
}

// Keeps the code field and the fixed bit in step: Initial (7) gives 0x70000 plus the fixed bit,
// and Free clears both. The old code is masked out first, or its bits would mix with the new ones.
int varSetSpec(int status, int code) {
  status = (status & ~VAR_STATUS_SPEC_MASK) | ((code << VAR_STATUS_SPEC_SHIFT) & VAR_STATUS_SPEC_MASK);
  return WithBit(status, VAR_STATUS_FIXED, code == VAR_SPEC_FIXED || code == VAR_SPEC_INITIAL);
}

int varInqSpec(int status) {
  const int code = (status & VAR_STATUS_SPEC_MASK) >> VAR_STATUS_SPEC_SHIFT;
  // A host that only marks the variable fixed gives the plain fixed code.
  return code != 0 ? code : (varIsFixed(status) ? VAR_SPEC_FIXED : VAR_SPEC_FREE);
}

// The word is built from 0, so it carries no marks of an existing variable. Test for -1 before
// using it as a status word, where it would have every bit set.
int rtvar_spec_lookup(const char* name) {
  struct Named {
    const char* word;
    int code;
  };
  static constexpr Named kSpecs[] = {{"Free", VAR_SPEC_FREE}, {"Fixed", VAR_SPEC_FIXED}, {"Initial", VAR_SPEC_INITIAL}};
  for (const Named& spec : kSpecs)
    if (qarn::EqualIgnoringCase(name, spec.word)) return varSetSpec(0, spec.code);
  return -1;
}

// The field holds 0..2047 and stops below the sign bit, so reading it back by a right shift cannot
// give a negative number. Quantity 5 is stored as 0x500000.
int varSetPhysicalType(int status, int quantity) {
  return (status & ~VAR_STATUS_PQ_MASK) | ((quantity << VAR_STATUS_PQ_SHIFT) & VAR_STATUS_PQ_MASK);
}

int varInqPhysicalType(int status) { return (status & VAR_STATUS_PQ_MASK) >> VAR_STATUS_PQ_SHIFT; }
int varSetTorn(int status, bool torn) { return WithBit(status, VAR_STATUS_TORN, torn); }
bool varInqTorn(int status) { return (status & VAR_STATUS_TORN) != 0; }
bool varInqActive(int status) { return (status & VAR_STATUS_INACTIVE) == 0 && !varIsExcluded(status); }

int* rtoeqnlst_vec_status(rto_eqnlst_t* lst) { return lst == nullptr ? nullptr : lst->status.data(); }

bool rtoeqnlst_initialize_eqn(rto_eqnlst_t* lst, int e, const rto_eqn_t& rec) {
  const int64_t s = EqnSlot(lst, e);
  if (s < 0) return false;
  const auto i = static_cast<std::size_t>(s);
  // The status is written whole, so procedure, torn and linear marks absent from the record are
  // lost. The name, residual and procVar stay as they were.
  lst->status[i] = rec.status;
  lst->groups[i] = rec.group;
  rto_eqn_extra_t& extra = lst->extra[i];
  extra.request = rec.request;
  extra.scale = rec.scale;
  extra.block = rec.block;
  return true;
}

bool rtoeqnlst_set_eqn_proc_var(rto_eqnlst_t* lst, int e, const char* name) {
  const int64_t s = EqnSlot(lst, e);
  if (s < 0) return false;
  lst->extra[static_cast<std::size_t>(s)].procVar = name != nullptr ? name : "";
  return true;
}

// Null means outside the list; an equation with no procVar set gives an empty string. The pointer
// leads into the stored string, so it must not be kept across a change to it.
const char* rtoeqnlst_inq_eqn_proc_var(rto_eqnlst_t* lst, int e) {
  const rto_eqn_extra_t* extra = rtoeqnlst_inq_eqn_extra(lst, e);
  return extra != nullptr ? extra->procVar.c_str() : nullptr;
}

const rto_eqn_extra_t* rtoeqnlst_inq_eqn_extra(rto_eqnlst_t* lst, int e) {
  const int64_t s = EqnSlot(lst, e);
  return s < 0 ? nullptr : &lst->extra[static_cast<std::size_t>(s)];
}

int u3rppf_c(int status, int on) { return WithBit(status, EQN_STATUS_PROCEDURE, on != 0); }
int u3rptf_c(int status, int on) { return WithBit(status, EQN_STATUS_TORN, on != 0); }
int u3rpln_c(int status, int on) { return WithBit(status, EQN_STATUS_LINEAR, on != 0); }
