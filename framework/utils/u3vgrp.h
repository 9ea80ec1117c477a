// Column grouping for numeric Jacobians and the reverse-communication
// numeric Jacobian over the groups.
//
// Columns that share no row can be perturbed together: one residual
// evaluation then gives every column of the group.  The grouping is a greedy
// colouring of the column intersection graph, tried in the natural order,
// smallest-last and DSATUR, then recoloured group by group; the fewest
// groups win.  The largest number of non-zeros in one row is a lower bound
// on the count (on random patterns the least possible count lies well above
// it).
//
// Every routine takes its arguments by reference, as the block code calls
// them.
#pragma once

#include <vector>

struct u3vgrp_t {
  int ncols = 0;  // N: columns 1..N, local to the variable offset
  int nrows = 0;  // equations 1..ne, local to the equation offset
  int nnz = 0;
  int ngroups = 0;
  int lowerBound = 0;          // largest number of non-zeros in one row
  std::vector<int> groupOf;    // per column (0-based), group 1..ngroups or 0 when empty
  std::vector<int> groupStart; // columns of group g: groupCols[groupStart[g-1] .. groupStart[g])
  std::vector<int> groupCols;  // 1-based local columns
  std::vector<int> colStart;   // non-zeros of column j: colNz[colStart[j-1] .. colStart[j])
  std::vector<int> colNz;      // 0-based positions in the block's non-zeros
  std::vector<int> nzRow;      // 1-based local row of every non-zero
  // State of a numeric Jacobian in progress.
  int cursor = 0;              // group being evaluated, 1-based; 0 when idle
  std::vector<double> x0;      // saved values of the group's columns
  std::vector<double> step;    // the exact steps taken
  std::vector<double> f0;      // base residuals
};

// st: 0 good, 1 bad arguments, 2 a column outside 1..N, 3 a row outside 1..ne.
void U3VGRP_CREATE(int& ncols, int& nrows, int& nnz, u3vgrp_t*& handle);
// irn/icn: global rows and columns of the block's nnz non-zeros; eoff and voff
// turn them local.  out receives the number of groups.
void U3VGRP_COMPUTE(const int* irn, const int* icn, int& out, int& eoff, int& voff, int& flag,
                    u3vgrp_t*& handle, int& st);
// Prints the groups on the history device, columns as voff + local.
void U3VGRP_REPORT_BY_IDX(u3vgrp_t*& handle, int voff);
void U3VGRP_DESTROY(u3vgrp_t*& handle);

// Reverse communication: call with ido = 0 to start.  The routine keeps the
// residuals f (at the block's equation offset) as the base, perturbs one
// group of columns of x (at the block's variable offset) and answers ido = 1:
// the caller evaluates the residuals into f and calls again.  When every
// group is done the Jacobian values bj (at the block's non-zero offset) hold
// the forward differences, x and f are as they were, and ido = 0.  Calling
// with ido = -1 abandons the evaluation and restores x and f.
// st: 0 good, 1 bad handle or request, 4 a zero step.
void U3NJAC_COMPUTE(u3vgrp_t*& handle, double* x, const double* scale, const int* vstat, double* f,
                    int& voff, const int* icn, double* work, double& pert, double* bj, int& ido, int& st);
