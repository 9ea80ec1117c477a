// The host's equation list: one record per global equation number (1-based)
// with its name, residual, status word and equation group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Status word of an equation.
enum : int { EQN_STATUS_INCLUDED = 0x1 };

// What a block tells the host about an equation beyond its status and group.
struct rto_eqn_extra_t {
  int64_t request = 0;
  double scale = 1.0;
  void* block = nullptr;
  std::string procVar;  // output variable of a procedure equation
};

struct rto_eqnlst_t {
  std::vector<rto_eqn_extra_t> extra;
  std::vector<std::string> names;
  std::vector<double> residuals;
  std::vector<int> status;
  std::vector<int> groups;
  int violations = 0;  // accesses outside the list, counted for test hosts
};

rto_eqnlst_t* rtoeqnlst_create(int n);  // every equation included, group 0
void rtoeqnlst_destroy(rto_eqnlst_t* lst);
int rtoeqnlst_inq_neqn(const rto_eqnlst_t* lst);
void rtoeqnlst_resize(rto_eqnlst_t* lst, int n);

double* rtoeqnlst_vec_residual(rto_eqnlst_t* lst);  // element 0 is equation 1
double rtoeqnlst_inq_eqn_value(rto_eqnlst_t* lst, int e);
void rtoeqnlst_set_eqn_value(rto_eqnlst_t* lst, int e, double r);
int rtoeqnlst_inq_eqn_status(rto_eqnlst_t* lst, int e);
void rtoeqnlst_set_eqn_status(rto_eqnlst_t* lst, int e, int status);
void rtoeqnlst_include_eqn(rto_eqnlst_t* lst, int e);
void rtoeqnlst_exclude_eqn(rto_eqnlst_t* lst, int e);
const char* rtoeqnlst_inq_eqn_name(rto_eqnlst_t* lst, int e);  // null outside
void rtoeqnlst_set_eqn_name(rto_eqnlst_t* lst, int e, const char* name);
bool rtoeqnlst_lookup_eqn_name(rto_eqnlst_t* lst, int e, char* buf, int len);

int rtoeqnlst_inq_eqn_group(rto_eqnlst_t* lst, int e);
void rtoeqnlst_set_eqn_group(rto_eqnlst_t* lst, int e, int group);
// The list's absolute index of equation e (the lists here are flat: e).
int rtoeqnlst_inq_abs_index(rto_eqnlst_t* lst, int e);
// Euclidean norm of the residuals of equations from..to.
double rtoeqnlst_norm(rto_eqnlst_t* lst, int from, int to);

bool rtoeqnlst_remove(rto_eqnlst_t* lst, int from, int n);
bool rtoeqnlst_move(rto_eqnlst_t* lst, int from, int to, int n);

// Status helpers: non-zero when the equation is included.
int u3rinc_c(int status);
int u3rsetinc_c(int status, int included);
