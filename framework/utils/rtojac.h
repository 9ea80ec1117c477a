// The host's sparse Jacobian in coordinate form: for every non-zero number k
// (1-based) its global equation (row) and variable (column) number and its
// value.  A "structure-only" Jacobian is the same object whose values are
// not used.
#pragma once

#include <cstdint>
#include <vector>

struct rt_jac_t {
  std::vector<int> irn;
  std::vector<int> icn;
  std::vector<double> bj;
  std::vector<uint8_t> linear;  // marks of linear entries
  int violations = 0;  // accesses outside the non-zeros, counted for test hosts
};

rt_jac_t* rtojac_create(int nnz);
void rtojac_destroy(rt_jac_t* jac);
int rtojac_inq_nnz(const rt_jac_t* jac);
void rtojac_set_nnz(rt_jac_t* jac, int nnz);  // new entries are zero

// Element 0 is non-zero 1.
int* RTJacIrn(rt_jac_t* jac);
int* RTJacIcn(rt_jac_t* jac);
double* rtojac_vec_bj(rt_jac_t* jac);

int rtojac_inq_nz_eqnnum(rt_jac_t* jac, int k);
int rtojac_inq_nz_varnum(rt_jac_t* jac, int k);
double rtojac_inq_nz_value(rt_jac_t* jac, int k);
void rtojac_set_nz_eqnnum(rt_jac_t* jac, int k, int e);
void rtojac_set_nz_varnum(rt_jac_t* jac, int k, int v);
void rtojac_set_nz_value(rt_jac_t* jac, int k, double x);
// Whether non-zero k is linear in its variable.
void rtojac_set_linear(rt_jac_t* jac, int k, bool linear);
bool rtojac_inq_linear(rt_jac_t* jac, int k);

// Rows and columns of the first n non-zeros from 64-bit arrays; n is
// limited to the Jacobian's count.
void rtojac_set_rows(rt_jac_t* jac, const int64_t* rows, int n);
void rtojac_set_columns(rt_jac_t* jac, const int64_t* columns, int n);

// Moves non-zeros [from, from + n) to `to`, resetting what the move vacates.
bool rtojac_move(rt_jac_t* jac, int from, int to, int n);
// Resets non-zeros [from, from + n).
bool rtojac_remove(rt_jac_t* jac, int from, int n);
// Over non-zeros [nzfrom, nzfrom + nnz): columns within [vfrom, vfrom + nv)
// shift by dv, rows within [efrom, efrom + ne) by de.  Entries on other
// blocks' items keep their numbers.
bool rtojac_renumber(rt_jac_t* jac, int nzfrom, int nnz, int vfrom, int nv, int dv, int efrom, int ne, int de);
