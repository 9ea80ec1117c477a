// The records through which a block fills and reads the host's lists: the
// variable record (value, bounds, scale, units, status word, type, changed
// and user masks), the equation record, the status-word helpers and the host
// edit being notified.
//
// Masks.  A variable record's changed and user masks use the attribute bits
// below; a write (rtovarlst_set_var) stores the fields its request word and
// the record's changed mask select, so that a block writes exactly what it
// changed.  The edit notified to a block (rtovarlst_inq_changed_attribute
// without arguments) has its own bits, VAR_EDIT_*.
#pragma once

#include <cstdint>
#include <string>

#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovarlst.h"

enum : int64_t {
  VAR_ATTR_VALUE = 0x2,
  VAR_ATTR_LOWER = 0x4,
  VAR_ATTR_UPPER = 0x8,
  VAR_ATTR_SCALE = 0x40,
  VAR_ATTR_SPEC = 0x100,
  VAR_ATTR_BLOCK_WRITE = 0x4000,
  VAR_ATTR_BASE_UNITS = 0x80000,
  VAR_ATTR_DISPLAY_UNITS = 0x200000000,
};

// Bits of the host edit notified to a block.
enum : int {
  VAR_EDIT_LOWER = 0x8,
  VAR_EDIT_SCALE = 0x20,
  VAR_EDIT_UNITS = 0x80,
  VAR_EDIT_UPPER = 0x100,
  VAR_EDIT_SPEC = 0x200,
  VAR_EDIT_VALUE = 0x400,
  VAR_EDIT_PHYSICAL_TYPE = 0x4000,
  VAR_EDIT_USER_FLAGS = 0x8000,
  VAR_EDIT_BASE_UNITS = 0x10000,
};

// Status-word bits beyond those of rtovarlst.h.
enum : int {
  VAR_STATUS_TORN = 0x800,
  VAR_STATUS_INACTIVE = 0x1000,  // the host does not count the variable as active
  VAR_STATUS_SPEC_SHIFT = 16,    // host specification code 0..7 in bits 16-18
  VAR_STATUS_SPEC_MASK = 0x70000,
  VAR_STATUS_PQ_SHIFT = 20,  // physical-quantity number in bits 20-30
  VAR_STATUS_PQ_MASK = 0x7FF00000,
};

// Host specification codes.
enum : int { VAR_SPEC_FREE = 0, VAR_SPEC_FIXED = 1, VAR_SPEC_INITIAL = 7 };

struct rto_var_t {
  int64_t request = 0;
  double value = 0.0;
  double lower = -1e35;
  double upper = 1e35;
  double scale = 1.0;
  int baseUnit = 0;
  int displayUnit = 0;
  int status = 0;
  int type = 0;
  int derivLink = 0;
  int64_t changed = 0;
  int64_t userMask = 0;
  std::string name;
};

// False (the record untouched) outside the list.
bool rtovarlst_inq_var(rto_varlst_t* lst, int v, int64_t request, rto_var_t* out, int64_t request2 = 0);
// Sets every field of variable v from the record.
bool rtovarlst_initialize_var(rto_varlst_t* lst, int v, const rto_var_t& rec);
// Sets the fields that request | rec.changed select; keeps the changed mask
// and the user mask as the record gives them.
bool rtovarlst_set_var(rto_varlst_t* lst, int v, int64_t request, const rto_var_t& rec);
bool rtovarlst_set_var_blockptr(rto_varlst_t* lst, int v, void* block);
bool rtovarlst_set_var_description(rto_varlst_t* lst, int v, const char* description);

// The edit the host is notifying (set by the host before it calls a block's
// BlockVarAttributeChanged).
void rtovarlst_set_current_edit(int changed, bool manipulated, bool user);
int rtovarlst_inq_changed_attribute();
bool rtovarlst_inq_manipulate_assignment();
bool rtovarlst_inq_user_assignment();

void varSetType(rto_var_t& rec, int type, int derivLink);
int varSetSpec(int status, int code);
int varInqSpec(int status);
// The status word of the host specification named ("Free", "Fixed", "Initial",
// case ignored); -1 for a name the host does not know.
int rtvar_spec_lookup(const char* name);
int varSetPhysicalType(int status, int quantity);
int varInqPhysicalType(int status);
int varSetTorn(int status, bool torn);
bool varInqTorn(int status);
bool varInqActive(int status);

// Equation records.
struct rto_eqn_t {
  int64_t request = 0;
  double scale = 1.0;
  int group = 0;
  int status = EQN_STATUS_INCLUDED;
  void* block = nullptr;
};
int* rtoeqnlst_vec_status(rto_eqnlst_t* lst);  // element 0 is equation 1
bool rtoeqnlst_initialize_eqn(rto_eqnlst_t* lst, int e, const rto_eqn_t& rec);
bool rtoeqnlst_set_eqn_proc_var(rto_eqnlst_t* lst, int e, const char* name);
const char* rtoeqnlst_inq_eqn_proc_var(rto_eqnlst_t* lst, int e);  // null outside
const rto_eqn_extra_t* rtoeqnlst_inq_eqn_extra(rto_eqnlst_t* lst, int e);

// Marks on an equation status word: procedure, torn, linear.
enum : int { EQN_STATUS_PROCEDURE = 0x2, EQN_STATUS_TORN = 0x4, EQN_STATUS_LINEAR = 0x8 };
int u3rppf_c(int status, int on);
int u3rptf_c(int status, int on);
int u3rpln_c(int status, int on);
