/*
 * Finds how many equations of a block can each have a free variable to themselves. The slice is
 * checked against the lists first, then free variables are numbered as columns and the Jacobian
 * entries become compressed rows over them. Matcher takes the equations one at a time, and those
 * it cannot place are reported. Only the pattern counts; entry values are not read.
 */
#include "framework/utils/rtodof.h"

#include <cstddef>
#include <utility>

#include "framework/utils/rtohostrecords.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovarlst.h"

namespace {

// Equation rows over free-variable columns, compressed.
struct Incidence {
  std::vector<int> rowStart;  // neqns + 1
  std::vector<int> columns;
};

// Ranges are 1-based: start 3 with n 4 just fits a size of 6, since 2 + 4 = 6. An empty range
// passes whatever its start.
bool Inside(int start, int n, int size) { return n == 0 || (start >= 1 && n >= 0 && start - 1 + n <= size); }

// Column of each free variable of the slice (-1 for a specified one).
std::vector<int> FreeColumns(const rtodof_slice_t& s, int& nfree) {
  std::vector<int> column(static_cast<std::size_t>(s.nvars), -1);
  nfree = 0;
  for (int i = 0; i < s.nvars; ++i) {
    if (varInqSpec(rtovarlst_inq_var_status(s.vars, s.vstart + i)) == VAR_SPEC_FREE) column[static_cast<std::size_t>(i)] = nfree++;
  }
  return column;
}

Incidence BuildIncidence(const rtodof_slice_t& s, const std::vector<int>& column) {
  Incidence g;
  g.rowStart.assign(static_cast<std::size_t>(s.neqns) + 1, 0);
  std::vector<std::pair<int, int>> entries;
  entries.reserve(static_cast<std::size_t>(s.nnz));
  for (int k = s.nzstart; k < s.nzstart + s.nnz; ++k) {
    const int e = rtojac_inq_nz_eqnnum(s.jac, k) - s.estart;
    const int v = rtojac_inq_nz_varnum(s.jac, k) - s.vstart;
    if (e < 0 || e >= s.neqns || v < 0 || v >= s.nvars) continue;
    const int c = column[static_cast<std::size_t>(v)];
    if (c < 0) continue;
    entries.emplace_back(e, c);
    // Counting one place ahead lets the running sum turn counts into row starts: 2 and 1 entries
    // give 0, 2, 1 and then 0, 2, 3. Row e then spans rowStart[e] up to rowStart[e + 1].
    ++g.rowStart[static_cast<std::size_t>(e) + 1];
  }
  for (std::size_t e = 1; e < g.rowStart.size(); ++e) g.rowStart[e] += g.rowStart[e - 1];
  g.columns.resize(entries.size());
  std::vector<int> fill(g.rowStart.begin(), g.rowStart.end() - 1);
  for (const auto& [e, c] : entries) g.columns[static_cast<std::size_t>(fill[static_cast<std::size_t>(e)]++)] = c;
  return g;
}

// Augmenting paths from one equation, walked with an explicit stack so that
// long chains cannot exhaust the call stack.
class Matcher {
 public:
  Matcher(const Incidence& g, int ncols)
      : g_(g), rowOf_(static_cast<std::size_t>(ncols), -1), colOf_(g.rowStart.size() - 1, -1),
        seen_(static_cast<std::size_t>(ncols), 0) {}

  // Searches for a free column, moving earlier rows aside if needed. Say row 0 holds column 0 but
  // could use column 1, and row 1 has only column 0: row 0 moves to column 1 and row 1 gets column
  // 0. Rows already matched stay matched, and a failed search changes no assignment.
  bool Augment(int root) {
    // A new stamp makes all columns unseen without clearing seen_. It is raised before use because
    // seen_ starts at 0.
    ++stamp_;
    stack_.clear();
    stack_.push_back({root, g_.rowStart[static_cast<std::size_t>(root)]});
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == g_.rowStart[static_cast<std::size_t>(top.row) + 1]) {
        stack_.pop_back();
        continue;
      }
      const int c = g_.columns[static_cast<std::size_t>(top.next++)];
      if (seen_[static_cast<std::size_t>(c)] == stamp_) continue;
      seen_[static_cast<std::size_t>(c)] = stamp_;
      const int holder = rowOf_[static_cast<std::size_t>(c)];
      if (holder < 0) {
        // Flip the path: each row on the stack takes the column it came by.
        int column = c;
        for (std::size_t i = stack_.size(); i-- > 0;) {
          const int row = stack_[i].row;
          const int previous = colOf_[static_cast<std::size_t>(row)];
          rowOf_[static_cast<std::size_t>(column)] = row;
          colOf_[static_cast<std::size_t>(row)] = column;
          // The column this row gives up is the one through which the row below it on the stack
          // reached it.
          column = previous;
        }
        return true;
      }
      // The push may reallocate the stack, so top must not be used after it.
      stack_.push_back({holder, g_.rowStart[static_cast<std::size_t>(holder)]});
    }
    return false;
  }

 private:
  struct Frame {
    int row;
    int next;
  };
  const Incidence& g_;
  std::vector<int> rowOf_;
  std::vector<int> colOf_;
  std::vector<unsigned> seen_;
  unsigned stamp_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

bool rtodof_analyse(const rtodof_slice_t& s, rtodof_result_t& out) {
  out = rtodof_result_t();
  if (s.vars == nullptr || s.nvars < 0 || s.neqns < 0 || s.nnz < 0) return false;
  if (!Inside(s.vstart, s.nvars, rtovarlst_inq_nvar(s.vars))) return false;
  if (s.nnz > 0 && (s.jac == nullptr || !Inside(s.nzstart, s.nnz, rtojac_inq_nnz(s.jac)))) return false;
  int nfree = 0;
  const std::vector<int> column = FreeColumns(s, nfree);
  const Incidence g = BuildIncidence(s, column);
  Matcher matcher(g, nfree);
  for (int e = 0; e < s.neqns; ++e) {
    // One try per equation is enough, since later augmentations cannot open a path for one that
    // failed. Of two equations sharing a single free variable, the second is reported.
    if (!matcher.Augment(e)) out.unassigned.push_back(e + 1);
  }
  out.surplus = static_cast<int>(out.unassigned.size());
  // This can be positive while surplus is not zero: 3 free variables and 2 equations that both use
  // only the first give dof 1 and surplus 1.
  out.dof = nfree - s.neqns;
  return true;
}
