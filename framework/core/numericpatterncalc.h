// Numeric sparsity detection: perturbs each variable of a block in turn and
// records the residuals that move.  The variable and residual values are
// always restored, also when an evaluation fails.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/core/orxeoblock.h"

struct rto_varlst_t;
struct rto_eqnlst_t;

class NumericPatternCalc {
 public:
  // status: 0 good, 1 bad arguments or a failed residual evaluation, 2 the
  // pattern leaves a row or a column empty (usable).
  NumericPatternCalc(rto_varlst_t* vars, int vstart, int nv, rto_eqnlst_t* eqns, int estart, int ne,
                     IORXResidual* residual, double pert, double zerotol, double moveAmount, bool move,
                     int& status);

  void CalculatePattern();
  int NumNonzeros() const { return static_cast<int>(rows_.size()); }
  // 1-based local rows and columns, by row and then column.
  const int64_t* RowIndices() const { return rows_.data(); }
  const int64_t* ColumnIndices() const { return cols_.data(); }
  // Residual evaluations the last calculation made.
  int Evaluations() const { return evaluations_; }

 private:
  bool Evaluate();
  // The block's values and residuals in the lists as they stand; false when
  // the lists no longer hold the block.
  bool Locate(double*& x, double*& f) const;

  rto_varlst_t* vars_;
  int vstart_, nv_;
  rto_eqnlst_t* eqns_;
  int estart_, ne_;
  IORXResidual* residual_;
  double pert_, zerotol_, moveAmount_;
  bool move_;
  int& status_;
  int evaluations_ = 0;
  std::vector<int64_t> rows_, cols_;
};
