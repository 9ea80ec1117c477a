// The host's variable list: one record per global variable number (1-based),
// with values, bounds, status words, connection managers and the attribute
// access by "<variable>.<ATTRIBUTE>" names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/utils/rtovalue.h"
#include "framework/utils/varprofile.h"

// A connection manager groups variables that one connection ties together.
class rto_conn_mgr_t {
 public:
  virtual ~rto_conn_mgr_t();
  virtual void activate() = 0;
  virtual void deactivate() = 0;
};

// Status word of a variable.
enum : int {
  VAR_STATUS_FIXED = 0x1,     // specified by the user
  VAR_STATUS_EXCLUDED = 0x2,  // its block is excluded from the flowsheet
  VAR_STATUS_CONN_SHIFT = 8,  // connection kind 0..7 in bits 8-10
  VAR_STATUS_CONN_MASK = 0x700,
};

// Bits of the changed-attribute mask.
enum : int {
  VAR_CHANGED_LOWER = 1 << 3,
  VAR_CHANGED_STATUS_A = 1 << 7,
  VAR_CHANGED_UPPER = 1 << 8,
  VAR_CHANGED_STATUS_B = 1 << 9,
  VAR_CHANGED_VALUE = 1 << 10,
  VAR_CHANGED_STATUS_C = 1 << 14,
  VAR_CHANGED_MODIFIED = 1 << 15,
  VAR_CHANGED_STATUS2 = 1 << 16,
};

struct rto_var_record_t {
  std::string name;
  double value = 0.0;
  double lower = -1e35;
  double upper = 1e35;
  int status = 0;
  int status2 = 0;
  bool modified = false;
  // What a block tells the host about the variable (framework/utils/rtohostrecords.h).
  double scale = 1.0;
  int baseUnit = 0;
  int displayUnit = 0;
  int type = 0;       // 0 algebraic, 1 state, 2 derivative
  int derivLink = 0;  // 1 state, -1 derivative, 0 none
  int64_t request = 0;
  int64_t changedByBlock = 0;
  int64_t userMask = 0;
  void* block = nullptr;
  std::string description;
};

struct rto_varlst_t {
  std::vector<rto_var_record_t> records;
  std::vector<double> values;  // kept apart so the numeric routines work in place
  std::vector<int> status;
  std::vector<rto_conn_mgr_t*> connMgr;
  std::vector<int> changed;
  std::vector<std::unique_ptr<VarProfile>> profiles;  // owned, null when none
  int violations = 0;  // accesses outside the list, counted for test hosts
};

rto_varlst_t* rtovarlst_create(int n);
void rtovarlst_destroy(rto_varlst_t* lst);
int rtovarlst_inq_nvar(const rto_varlst_t* lst);
void rtovarlst_resize(rto_varlst_t* lst, int n);

// Vectors over every variable: element 0 is variable 1.
double* rtovarlst_vec_value(rto_varlst_t* lst);
int* rtovarlst_vec_status(rto_varlst_t* lst);

double rtovarlst_inq_var_value(rto_varlst_t* lst, int v);
void rtovarlst_set_var_value(rto_varlst_t* lst, int v, double x);
int rtovarlst_inq_var_status(rto_varlst_t* lst, int v);
void rtovarlst_set_var_status(rto_varlst_t* lst, int v, int status);
const char* rtovarlst_inq_var_name(rto_varlst_t* lst, int v);  // null outside
void rtovarlst_set_var_name(rto_varlst_t* lst, int v, const char* name);
// Copies the name into buf (always terminated); false outside the list.
bool rtovarlst_lookup_var_name(rto_varlst_t* lst, int v, char* buf, int len);
// 1-based number of the variable with this exact name, 0 when none.
int rtovarlst__varname2index(const rto_varlst_t* lst, const char* name);

bool rtovarlst_inq_var_record(rto_varlst_t* lst, int v, rto_var_record_t* out);
bool rtovarlst_set_var_record(rto_varlst_t* lst, int v, const rto_var_record_t& rec);
int rtovarlst_inq_changed_attribute(rto_varlst_t* lst, int v);
void rtovarlst_set_changed_attribute(rto_varlst_t* lst, int v, int mask);

// The variable's profile (null when none or outside); the list keeps it.
VarProfile* rtovarlst_inq_var_profile(rto_varlst_t* lst, int v);
// The list takes the profile; the one it held before is destroyed, except
// that null only detaches it: whoever inquired it owns it from then on.
// False (the profile destroyed) outside the list.
bool rtovarlst_set_var_profile(rto_varlst_t* lst, int v, VarProfile* profile);

rto_conn_mgr_t* rtovarlst_inq_conn_mgr(rto_varlst_t* lst, int v);
void rtovarlst_set_conn_mgr(rto_varlst_t* lst, int v, rto_conn_mgr_t* mgr);

// Attributes by "<variable name>.<ATTRIBUTE>": SPEC (identifier FIXED or
// FREE), VALUE, LOWER, UPPER (numbers).
bool rtovarlst_lookup_value(rto_varlst_t* lst, const char* attribute, value_t* out);
bool rtovarlst_assign_value(rto_varlst_t* lst, const char* attribute, const value_t* in);

// Resets the records of [from, from + n) (their profiles destroyed); moves
// [from, from + n) to `to`, profiles with them.
bool rtovarlst_remove(rto_varlst_t* lst, int from, int n);
bool rtovarlst_move(rto_varlst_t* lst, int from, int to, int n);

// Status helpers.
bool varIsFixed(int status);
bool varIsExcluded(int status);
int varSetExcluded(int status, bool excluded);
int varInqConnected(int status);
int varSetConnected(int status, int kind);
