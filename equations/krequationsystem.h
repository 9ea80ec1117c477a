// The equation system of a model whose equations are expression trees:
// residuals, raw and compact Jacobian values, linearity, variable groups
// and activity patterns over the trees listed by row.
//
// The extended model types hold one and forward their Evaluate, Evaluate2,
// JacEx, JacEx2, Linearity, GroupVars and ActivityPattern to it; the rows
// are the model's row-ordered tree list (BuildLists).  Index conventions
// are those of equations/indexconventions.h: rows from 1, row r stored at
// r - 1, raw entries and compact positions from 0.
//
// Evaluation runs on doubles through the compiled form of the whole list
// (one loop over every residual, one reverse sweep per row), with the
// unknowns taken from x or, when x is null, from the variables' current
// values.  Derivatives are taken at the point of the last evaluation of the
// row.  The floating-point status is cleared before and after every
// evaluation and read for the whole pass; when it shows a fault the rows
// are evaluated again one by one to find the faulty ones (without printing
// their messages a second time).  Residuals and Jacobians allocate nothing
// once the rows are set; the scratch list of a one-row pass is sized then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "equations/expressionnode.h"
#include "foundation/veltexp_api.h"

class ExpressTree;
class ExpressionTapeSet;

namespace velt {

// The raw Jacobian of one equation context, as the model keeps it.
struct RawJacobian {
  double* values = nullptr;      // one per raw entry (indexed by derivative slot)
  const int32_t* map = nullptr;  // raw entry -> compact position, -1 for none
  size_t count = 0;
  uint64_t mapSerial = 0;  // the map's NewCompactMapSerial, 0 when it has none
};

class VELTEXP_CLASS TreeEquationSystem {
 public:
  static constexpr int kResiduals = 1;
  static constexpr int kDerivatives = 2;

  TreeEquationSystem();
  ~TreeEquationSystem();
  TreeEquationSystem(const TreeEquationSystem&) = delete;
  TreeEquationSystem& operator=(const TreeEquationSystem&) = delete;

  // The trees by row (entry r - 1 holds row r; null for a row without
  // one), not owned: they must outlive the system or be replaced first.
  // The trees are prepared, indexed in the current update context and
  // compiled here.  Used under another context, they are indexed again in
  // that one first; their compiled form follows every change of an index.
  void SetRows(std::vector<ExpressTree*> rows);
  void Clear();
  size_t RowCount() const noexcept { return m_rows.size(); }
  // The tree of a row (from 1); null outside or without one.
  ExpressTree* Row(int row) const noexcept;

  // flags: kResiduals and/or kDerivatives; row 0 for every row, else one
  // row.  Residuals go to r[row - 1] (all when row is 0 and r is given);
  // derivatives to raw, which holds rawCount entries.  False when a
  // residual is faulty (NaN), a derivative pass fails, a row has no tree
  // or lies outside 1..RowCount().  A residual that overflowed, divided by
  // zero, was invalid or is infinite becomes NaN and is reported once.
  bool Evaluate(const double* x, double* r, double* raw, size_t rawCount, int flags, int row);

  // The Jacobian into compact positions: row 0 recomputes every raw value
  // and rewrites out[0..size); one row recomputes that row's raw values and
  // rewrites only the positions they map to.  n is the number of raw
  // entries.  0, or -1 when the derivatives failed or row is outside.
  int JacEx(const double* x, double* out, int size, int n, int row, const RawJacobian& raw);

  // Per row below nEqns whether its equation is linear (1) or not (0); per
  // compact position below nNz 0 when a term of one of those rows mapped
  // there is not a linear occurrence, else 1 (rows at or past nEqns are
  // not judged, so with nEqns 0 every position is 1).
  bool Linearity(int* eqnLinear, int nEqns, int* nzLinear, int nNz, const int32_t* map, size_t mapCount);

  // The variables of a row's tree; null for row 0, a row outside or
  // without a tree.
  const ExpressionVariableSet* GroupVars(int row);
  // The activity pattern of a row's tree; false for row 0 or outside.
  bool ActivityPattern(int row, bool mapStates, bool flag, int n, ExpressionTerm** vars, uint8_t* pattern);

  // Whether the last full Jacobian went straight into compact positions
  // (a numbered map whose mapped entries are each one term's slot, over
  // rows whose derivatives cannot fail).
  bool WroteCompactDirectly() const noexcept { return m_wroteDirectly; }

  // The raw entries the last one-row derivative pass touched.
  const int* Touched() const noexcept { return m_touched.data(); }
  int TouchedCount() const noexcept { return m_touchedCount; }

 private:
  // What the Jacobian knows of one compact map, taken again whenever the
  // map's serial, address or sizes differ from those it was taken from.
  // Two are kept, so that a model's two equation contexts used in turn do
  // not take their maps again each time.
  struct CompactPlan {
    uint64_t serial = 0;
    const int32_t* map = nullptr;
    size_t count = 0;
    size_t size = 0;
    bool oneToOne = false;  // no two mapped raw entries share a position
    bool direct = false;    // the derivative passes write the positions themselves
    std::vector<int32_t> gaps;  // positions below size that no raw entry maps to
  };

  struct RowFacts {
    int32_t maxSlot = -1;   // highest derivative slot of the row's terms
    int32_t terms = 0;      // term occurrences (the entries a pass touches)
  };

  // Indexes the rows' terms again when the current update context is not
  // the one they were last indexed in, or when active-variable numbers
  // changed since (a move of the block's slice, a renumbering).
  void IndexForCurrentContext();
  void IndexRows();
  bool AllResiduals(const double* x, double* r);
  bool OneResidual(const double* x, double* r, size_t i);
  // Stores one row's value after its evaluation; false when it is faulty.
  bool Settle(size_t i, double value, unsigned status, double* r, bool report);
  bool AllDerivatives(const double* x, double* raw, size_t rawCount);
  bool OneRowDerivatives(const double* x, double* raw, size_t rawCount, size_t i);
  double RowValue(const double* x, size_t i);
  // The plan of raw's map, in place *which of m_plans.
  const CompactPlan& PlanFor(const RawJacobian& raw, size_t rawCount, size_t size, size_t* which = nullptr);
  // The full Jacobian into out: straight into compact positions, or through
  // the raw values; -1 when the derivatives failed.
  int FullJacobian(const double* x, double* out, size_t size, const RawJacobian& raw, size_t rawCount);
  // The touched raw entries of one row into their compact positions.
  void RowIntoCompact(const RawJacobian& raw, size_t rawCount, double* out, size_t size);

  std::vector<ExpressTree*> m_rows;
  std::vector<RowFacts> m_facts;
  std::unique_ptr<ExpressionTapeSet> m_tape;
  int32_t m_maxSlot = -1;
  bool m_missingRows = false;  // some row has no tree
  uint64_t m_indexedFor = 0;   // serial of the context the rows were indexed in
  uint64_t m_numbersSeen = 0;  // active-number generation they were indexed at
  std::vector<int> m_touched;  // reused across one-row passes
  int m_touchedCount = 0;
  std::vector<uint8_t> m_rawAdded;  // marks of RowIntoCompact, all clear between calls
  CompactPlan m_plans[2];
  size_t m_lastPlan = 0;  // the one used last
  const CompactPlan m_unnumberedPlan{};  // of every map without a serial: nothing kept
  bool m_wroteDirectly = false;
};

}  // namespace velt
