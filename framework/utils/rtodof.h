// Structural degrees-of-freedom analysis of one block's slice of the host's
// lists: which of the block's equations can each be given a free variable
// of their own (a maximum matching over the Jacobian's pattern), and how many
// free variables are left over.
#pragma once

#include <vector>

struct rto_varlst_t;
struct rt_jac_t;

struct rtodof_slice_t {
  rto_varlst_t* vars = nullptr;
  rt_jac_t* jac = nullptr;
  int vstart = 1, nvars = 0;   // the block's variables, host numbers
  int estart = 1, neqns = 0;   // its equations
  int nzstart = 1, nnz = 0;    // its Jacobian entries
};

struct rtodof_result_t {
  // Equations no free variable is left for: each stands for one
  // specification too many.
  int surplus = 0;
  // Free variables less equations.
  int dof = 0;
  // The unassigned equations, 1-based within the block, in order.
  std::vector<int> unassigned;
};

// False (the result empty) when the slice lies outside the lists.  Entries
// naming a variable or equation outside the block are not the block's own
// structure and are passed over.
bool rtodof_analyse(const rtodof_slice_t& slice, rtodof_result_t& out);
