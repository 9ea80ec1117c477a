/*
 * Sorts the columns of a sparse matrix into groups whose members share no row, then uses the
 * groups to estimate the matrix by finite differences with one residual evaluation per group. A
 * handle is created with the dimensions, U3VGRP_COMPUTE fills in the pattern and the groups, and
 * U3NJAC_COMPUTE is then called repeatedly while the caller evaluates the residuals between calls.
 * The handle carries the state between those calls: the cursor names the group now perturbed, or 0
 * when no run is open, beside the saved variables, steps and base residuals. Column, row and group
 * numbers are 1-based, while positions in the index arrays are 0-based.
 */
#include "framework/utils/u3vgrp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "framework/utils/historyprint.h"

namespace {

struct RowIndex {
  std::vector<int> start;  // columns of row r: cols[start[r-1] .. start[r])
  std::vector<int> cols;
};

// Greedy colouring in the given column order; answers the group count.
int GreedyGroups(const u3vgrp_t& g, const RowIndex& rows, const std::vector<int>& order, std::vector<int>& groupOf) {
  groupOf.assign(static_cast<std::size_t>(g.ncols), 0);
  // A group is forbidden for column j when its mark equals j, so the marks need no clearing
  // between columns. At most ncols - 1 other columns can forbid a group, so pick stays within
  // ncols and inside the array.
  std::vector<int> forbidden(static_cast<std::size_t>(g.ncols) + 2, 0);
  int ngroups = 0;
  for (const int j : order) {
    const int nzBegin = g.colStart[static_cast<std::size_t>(j - 1)];
    const int nzEnd = g.colStart[static_cast<std::size_t>(j)];
    if (nzBegin == nzEnd) continue;  // an empty column needs no evaluation
    for (int p = nzBegin; p < nzEnd; ++p) {
      const int r = g.nzRow[static_cast<std::size_t>(g.colNz[static_cast<std::size_t>(p)])];
      for (int q = rows.start[static_cast<std::size_t>(r - 1)]; q < rows.start[static_cast<std::size_t>(r)]; ++q) {
        const int c = rows.cols[static_cast<std::size_t>(q)];
        const int gc = groupOf[static_cast<std::size_t>(c - 1)];
        // The column meets itself in its own rows, but its group is still 0 then and forbids
        // nothing.
        if (gc != 0) forbidden[static_cast<std::size_t>(gc)] = j;
      }
    }
    // Takes the lowest free group: with neighbours in groups 1 and 3, the search stops at 2.
    int pick = 1;
    while (forbidden[static_cast<std::size_t>(pick)] == j) ++pick;
    groupOf[static_cast<std::size_t>(j - 1)] = pick;
    ngroups = std::max(ngroups, pick);
  }
  return ngroups;
}

// The column intersection graph: the distinct columns that share a row with
// each column.  Built once when the natural order leaves room to improve.
struct Adjacency {
  std::vector<int> start;  // neighbours of column j (1-based): cols[start[j-1] .. start[j])
  std::vector<int> cols;
};

// Walks from each column through its non-zeros to their rows and on to the columns of those rows.
// The neighbour lists come out in column order, so start can be filled along the way.
Adjacency BuildAdjacency(const u3vgrp_t& g, const RowIndex& rows) {
  const auto n = static_cast<std::size_t>(g.ncols);
  Adjacency adj;
  adj.start.assign(n + 1, 0);
  // Holds the 1-based number of the last column that listed this one, so two columns sharing
  // several rows are linked once and the list length is a true degree. Zero means not seen yet.
  std::vector<int> seen(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    adj.start[j] = static_cast<int>(adj.cols.size());
    for (int p = g.colStart[j]; p < g.colStart[j + 1]; ++p) {
      const int r = g.nzRow[static_cast<std::size_t>(g.colNz[static_cast<std::size_t>(p)])];
      for (int q = rows.start[static_cast<std::size_t>(r - 1)]; q < rows.start[static_cast<std::size_t>(r)]; ++q) {
        const int c = rows.cols[static_cast<std::size_t>(q)];
        if (static_cast<std::size_t>(c - 1) == j || seen[static_cast<std::size_t>(c - 1)] == static_cast<int>(j) + 1) continue;
        seen[static_cast<std::size_t>(c - 1)] = static_cast<int>(j) + 1;
        adj.cols.push_back(c);
      }
    }
  }
  adj.start[n] = static_cast<int>(adj.cols.size());
  return adj;
}

// Greedy colouring over the graph; columns without non-zeros stay ungrouped.
int GreedyOnGraph(const u3vgrp_t& g, const Adjacency& adj, const std::vector<int>& order, std::vector<int>& groupOf) {
  groupOf.assign(static_cast<std::size_t>(g.ncols), 0);
  std::vector<int> forbidden(static_cast<std::size_t>(g.ncols) + 2, 0);
  int ngroups = 0;
  for (const int j : order) {
    const auto uj = static_cast<std::size_t>(j - 1);
    if (g.colStart[uj] == g.colStart[uj + 1]) continue;
    for (int p = adj.start[uj]; p < adj.start[uj + 1]; ++p) {
      const int gc = groupOf[static_cast<std::size_t>(adj.cols[static_cast<std::size_t>(p)] - 1)];
      if (gc != 0) forbidden[static_cast<std::size_t>(gc)] = j;
    }
    int pick = 1;
    while (forbidden[static_cast<std::size_t>(pick)] == j) ++pick;
    groupOf[uj] = pick;
    ngroups = std::max(ngroups, pick);
  }
  return ngroups;
}

// Smallest-last order: repeatedly set aside a column of least remaining
// degree; colouring in the reverse of that order needs few groups.
std::vector<int> SmallestLastOrder(const u3vgrp_t& g, const Adjacency& adj) {
  const auto n = static_cast<std::size_t>(g.ncols);
  std::vector<int> degree(n);
  for (std::size_t j = 0; j < n; ++j) degree[j] = adj.start[j + 1] - adj.start[j];
  const int maxDeg = n == 0 ? 0 : *std::max_element(degree.begin(), degree.end());
  // Bucket d holds columns whose remaining degree was d when they were entered. A column is
  // entered again whenever its degree drops, and the old entry stays behind until it is popped.
  std::vector<std::vector<int>> buckets(static_cast<std::size_t>(maxDeg) + 1);
  for (std::size_t j = 0; j < n; ++j) buckets[static_cast<std::size_t>(degree[j])].push_back(static_cast<int>(j));
  std::vector<char> removed(n, 0);
  std::vector<int> order;
  order.reserve(n);
  int low = 0;
  while (order.size() < n) {
    while (buckets[static_cast<std::size_t>(low)].empty()) ++low;
    const int j = buckets[static_cast<std::size_t>(low)].back();
    buckets[static_cast<std::size_t>(low)].pop_back();
    const auto uj = static_cast<std::size_t>(j);
    // A column that fell from degree 3 to 2 sits in both buckets; only the entry that matches its
    // present degree counts, and only once.
    if (removed[uj] || degree[uj] != low) continue;  // stale entry
    removed[uj] = 1;
    order.push_back(j + 1);
    for (int p = adj.start[uj]; p < adj.start[uj + 1]; ++p) {
      const auto c = static_cast<std::size_t>(adj.cols[static_cast<std::size_t>(p)] - 1);
      if (removed[c]) continue;
      // The degree is lowered before it is used as the index, so the new entry lands in the bucket
      // of the new degree.
      buckets[static_cast<std::size_t>(--degree[c])].push_back(static_cast<int>(c));
    }
    // The neighbours had at least degree low before the removal, so the next smallest cannot lie
    // below low - 1, and the search need not restart from 0.
    low = std::max(0, low - 1);  // one removal lowers a degree by at most one
  }
  std::reverse(order.begin(), order.end());
  return order;
}

// DSATUR order: next the uncoloured column whose neighbours already use the
// most distinct groups (ties: most neighbours), coloured at once with the
// lowest free group.  On irregular patterns it usually needs fewer groups
// than a static order.
int DsaturGroups(const u3vgrp_t& g, const Adjacency& adj, std::vector<int>& groupOf) {
  const auto n = static_cast<std::size_t>(g.ncols);
  groupOf.assign(n, 0);
  int maxDeg = 0;
  for (std::size_t j = 0; j < n; ++j) maxDeg = std::max(maxDeg, adj.start[j + 1] - adj.start[j]);
  // Groups seen among each column's neighbours, one bit a group, for the
  // groups up to the column's degree + 1 (memory in step with the graph; a
  // higher group only goes uncounted in the saturation).
  std::vector<std::size_t> seenStart(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j)
    seenStart[j + 1] = seenStart[j] + static_cast<std::size_t>(adj.start[j + 1] - adj.start[j] + 1) / 64 + 1;
  std::vector<uint64_t> seen(seenStart[n], 0);
  std::vector<int> saturation(n, 0);
  struct Entry {
    int saturation, degree, column;
    // The standard heap keeps the largest entry in front, so the column to colour next must
    // compare as the greatest.
    bool operator<(const Entry& o) const {
      if (saturation != o.saturation) return saturation < o.saturation;
      if (degree != o.degree) return degree < o.degree;
      return column > o.column;  // lower numbers first, as the natural order
    }
  };
  // Ties go to the larger degree in the whole graph, so an entry goes stale
  // only when its saturation rises: the heap stays near n * groups however
  // dense a row is.
  std::vector<Entry> heap;
  heap.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (g.colStart[j] == g.colStart[j + 1]) continue;  // empty columns stay ungrouped
    heap.push_back({0, adj.start[j + 1] - adj.start[j], static_cast<int>(j)});
  }
  std::make_heap(heap.begin(), heap.end());
  // Columns are 0-based here, so the marks start at -1; a start of 0 would forbid every group to
  // column 0. A column picks at most its degree + 1, which the size covers.
  std::vector<int> forbidden(static_cast<std::size_t>(maxDeg) + 2, -1);
  int ngroups = 0;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const Entry e = heap.back();
    heap.pop_back();
    const auto j = static_cast<std::size_t>(e.column);
    // Each rise in saturation pushes a fresh entry, so an entry counts only if its column is
    // uncoloured and its saturation is still the current one.
    if (groupOf[j] != 0 || e.saturation != saturation[j]) continue;  // stale
    for (int p = adj.start[j]; p < adj.start[j + 1]; ++p) {
      const int gc = groupOf[static_cast<std::size_t>(adj.cols[static_cast<std::size_t>(p)] - 1)];
      if (gc != 0) forbidden[static_cast<std::size_t>(gc)] = e.column;
    }
    int pick = 1;
    while (forbidden[static_cast<std::size_t>(pick)] == e.column) ++pick;
    groupOf[j] = pick;
    ngroups = std::max(ngroups, pick);
    // Group 70, for example, is bit 6 of word 1.
    const auto bitWord = static_cast<std::size_t>(pick) / 64;
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(pick) % 64);
    for (int p = adj.start[j]; p < adj.start[j + 1]; ++p) {
      const auto c = static_cast<std::size_t>(adj.cols[static_cast<std::size_t>(p)] - 1);
      if (groupOf[c] != 0) continue;
      // A group beyond the column's own words is left uncounted; setting it would write into the
      // words of the next column.
      if (seenStart[c] + bitWord >= seenStart[c + 1]) continue;
      uint64_t& w = seen[seenStart[c] + bitWord];
      // Saturation counts distinct groups, so a second neighbour in the same group changes
      // nothing.
      if ((w & bit) != 0) continue;
      w |= bit;
      heap.push_back({++saturation[c], adj.start[c + 1] - adj.start[c], static_cast<int>(c)});
      std::push_heap(heap.begin(), heap.end());
    }
  }
  return ngroups;
}

// Iterated greedy: colouring again in an order that keeps each group's
// columns together never needs more groups, and often fewer.
int ImproveGroups(const u3vgrp_t& g, const Adjacency& adj, std::vector<int>& groupOf, int ngroups, int lowerBound) {
  constexpr int kMaxPasses = 30, kPatience = 5;
  int stale = 0;
  std::vector<int> order, trial;
  for (int pass = 0; pass < kMaxPasses && stale < kPatience && ngroups > lowerBound; ++pass) {
    std::vector<std::vector<int>> classes(static_cast<std::size_t>(ngroups));
    for (int j = 1; j <= g.ncols; ++j) {
      const int grp = groupOf[static_cast<std::size_t>(j - 1)];
      if (grp > 0) classes[static_cast<std::size_t>(grp - 1)].push_back(j);
    }
    // The passes take turns between reversed classes, largest first and smallest first, so that a
    // stalled order is followed by a different one.
    switch (pass % 3) {
      case 0: std::reverse(classes.begin(), classes.end()); break;
      case 1:
        std::stable_sort(classes.begin(), classes.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        break;
      default:
        std::stable_sort(classes.begin(), classes.end(),
                         [](const auto& a, const auto& b) { return a.size() < b.size(); });
        break;
    }
    order.clear();
    for (const auto& c : classes) order.insert(order.end(), c.begin(), c.end());
    const int count = GreedyOnGraph(g, adj, order, trial);
    stale = count < ngroups ? 0 : stale + 1;
    ngroups = count;  // never more than before
    // The new grouping is kept even when the count is equal, since a different arrangement gives
    // the next pass another start.
    groupOf.swap(trial);
  }
  return ngroups;
}

// A counting sort of the columns by group. With groups {1, 2, 1} the counts {0, 2, 1} add up to
// starts {0, 2, 3}, and the columns come out as {1, 3, 2}. Ungrouped columns are left out.
void BuildGroupLists(u3vgrp_t& g) {
  g.groupStart.assign(static_cast<std::size_t>(g.ngroups) + 1, 0);
  for (const int grp : g.groupOf)
    if (grp > 0) ++g.groupStart[static_cast<std::size_t>(grp)];
  std::partial_sum(g.groupStart.begin(), g.groupStart.end(), g.groupStart.begin());
  g.groupCols.assign(static_cast<std::size_t>(g.groupStart.back()), 0);
  std::vector<int> fill(g.groupStart.begin(), g.groupStart.end() - 1);
  for (int j = 1; j <= g.ncols; ++j) {
    const int grp = g.groupOf[static_cast<std::size_t>(j - 1)];
    if (grp > 0) g.groupCols[static_cast<std::size_t>(fill[static_cast<std::size_t>(grp - 1)]++)] = j;
  }
}

}  // namespace

// Stores the dimensions only; a negative one leaves the handle null, which is the sole sign of
// failure.
void U3VGRP_CREATE(int& ncols, int& nrows, int& nnz, u3vgrp_t*& handle) {
  handle = nullptr;
  if (ncols < 0 || nrows < 0 || nnz < 0) return;
  handle = new u3vgrp_t();
  handle->ncols = ncols;
  handle->nrows = nrows;
  handle->nnz = nnz;
}

// Sets st to 1 for a missing handle or pattern, 2 for a column outside the matrix and 3 for a row
// outside it. The column is tested first, so an entry wrong in both gives 2.
void U3VGRP_COMPUTE(const int* irn, const int* icn, int& out, int& eoff, int& voff, int& flag, u3vgrp_t*& handle,
                    int& st) {
  out = 0;
  st = 0;
  if (handle == nullptr || (handle->nnz > 0 && (irn == nullptr || icn == nullptr))) {
    st = 1;
    return;
  }
  u3vgrp_t& g = *handle;
  const auto nnz = static_cast<std::size_t>(g.nnz);
  g.nzRow.assign(nnz, 0);
  std::vector<int> nzCol(nnz, 0);
  for (std::size_t k = 0; k < nnz; ++k) {
    // The caller's numbers carry offsets: with eoff 100, row 105 becomes 5. The subtraction is
    // done in 64 bits so that it cannot overflow before the range check.
    const int64_t r = static_cast<int64_t>(irn[k]) - eoff;
    const int64_t c = static_cast<int64_t>(icn[k]) - voff;
    if (c < 1 || c > g.ncols) {
      st = 2;
      return;
    }
    if (r < 1 || r > g.nrows) {
      st = 3;
      return;
    }
    g.nzRow[k] = static_cast<int>(r);
    nzCol[k] = static_cast<int>(c);
  }
  // Non-zeros by column and columns by row.
  g.colStart.assign(static_cast<std::size_t>(g.ncols) + 1, 0);
  RowIndex rows;
  rows.start.assign(static_cast<std::size_t>(g.nrows) + 1, 0);
  for (std::size_t k = 0; k < nnz; ++k) {
    ++g.colStart[static_cast<std::size_t>(nzCol[k])];
    ++rows.start[static_cast<std::size_t>(g.nzRow[k])];
  }
  // Must run before the sums below, while rows.start still holds counts. With distinct entries,
  // the columns of the fullest row all need different groups, so fewer groups than this are
  // impossible.
  g.lowerBound = g.nrows == 0 ? 0 : *std::max_element(rows.start.begin() + 1, rows.start.end());
  std::partial_sum(g.colStart.begin(), g.colStart.end(), g.colStart.begin());
  std::partial_sum(rows.start.begin(), rows.start.end(), rows.start.begin());
  g.colNz.assign(nnz, 0);
  rows.cols.assign(nnz, 0);
  {
    // The starts are copied because filling advances them. For non-zeros in columns 2, 1, 2 the
    // starts are {0, 1, 3} and colNz becomes {1, 0, 2}.
    std::vector<int> colFill(g.colStart.begin(), g.colStart.end() - 1);
    std::vector<int> rowFill(rows.start.begin(), rows.start.end() - 1);
    for (std::size_t k = 0; k < nnz; ++k) {
      g.colNz[static_cast<std::size_t>(colFill[static_cast<std::size_t>(nzCol[k] - 1)]++)] = static_cast<int>(k);
      rows.cols[static_cast<std::size_t>(rowFill[static_cast<std::size_t>(g.nzRow[k] - 1)]++)] = nzCol[k];
    }
  }

  // Natural order is best on banded patterns; smallest-last or DSATUR on
  // irregular ones.
  std::vector<int> natural(static_cast<std::size_t>(g.ncols));
  std::iota(natural.begin(), natural.end(), 1);
  std::vector<int> best;
  int bestCount = GreedyGroups(g, rows, natural, best);
  // At the lower bound nothing can be gained, so the graph is not even built.
  if (bestCount > g.lowerBound) {
    const Adjacency adj = BuildAdjacency(g, rows);
    std::vector<int> trial;
    const int count = GreedyOnGraph(g, adj, SmallestLastOrder(g, adj), trial);
    if (count < bestCount) {
      bestCount = count;
      best.swap(trial);
    }
    // When smallest-last already reached the bound, DSATUR is skipped and the equal count keeps
    // the best grouping in place.
    const int saturated = bestCount > g.lowerBound ? DsaturGroups(g, adj, trial) : bestCount;
    if (saturated < bestCount) {
      bestCount = saturated;
      best.swap(trial);
    }
    bestCount = ImproveGroups(g, adj, best, bestCount, g.lowerBound);
  }
  g.groupOf.swap(best);
  g.ngroups = bestCount;
  BuildGroupLists(g);
  // No evaluation run is open for the new groups; U3NJAC_COMPUTE must start with ido 0.
  g.cursor = 0;
  out = g.ngroups;
  (void)flag;
}

void U3VGRP_REPORT_BY_IDX(u3vgrp_t*& handle, int voff) {
  if (handle == nullptr) return;
  const u3vgrp_t& g = *handle;
  qarn::HistoryPrintf("Number of groups: %d (at least %d)\n", g.ngroups, g.lowerBound);
  for (int grp = 1; grp <= g.ngroups; ++grp) {
    std::string line = qarn::FormatC("Group %5d:", grp);
    // Adding voff turns the internal column numbers back into the caller's, the reverse of the
    // subtraction in U3VGRP_COMPUTE.
    for (int p = g.groupStart[static_cast<std::size_t>(grp - 1)]; p < g.groupStart[static_cast<std::size_t>(grp)]; ++p)
      line += qarn::FormatC(" %d", g.groupCols[static_cast<std::size_t>(p)] + voff);
    line += '\n';
    qarn::HistoryWrite(line);
  }
}

void U3VGRP_DESTROY(u3vgrp_t*& handle) {
  delete handle;
  // The caller's handle is cleared too, so a second call deletes nothing.
  handle = nullptr;
}

namespace {

// Saves and shifts every variable of the cursor's group. The loop goes on after a zero step,
// because RestoreGroup copies back the whole group and needs each x0 saved.
void PerturbGroup(u3vgrp_t& g, double* x, const double* scale, double pert, int& st) {
  const int grp = g.cursor;
  for (int p = g.groupStart[static_cast<std::size_t>(grp - 1)]; p < g.groupStart[static_cast<std::size_t>(grp)]; ++p) {
    const auto j = static_cast<std::size_t>(g.groupCols[static_cast<std::size_t>(p)] - 1);
    const double x0 = x[j];
    const double typical = scale != nullptr ? std::fabs(scale[j]) : 1.0;
    // The typical size keeps the step from vanishing at zero: without scale, x0 = 0 moves by pert
    // itself, and x0 = -2 with pert 1e-6 moves by -2e-6.
    double h = pert * std::max(std::fabs(x0), typical);
    if (x0 < 0) h = -h;  // step away from zero
    // The volatile store rounds the sum to a double, so the difference below is the step held in x
    // and not the ideal h.
    const volatile double moved = x0 + h;
    g.x0[j] = x0;
    g.step[j] = moved - x0;  // the step the arithmetic really took
    // A step too small to change x0, or a zero x0 with a zero scale, would later be divided by.
    if (g.step[j] == 0.0) st = 4;
    x[j] = moved;
  }
}

// Copies the saved values back instead of subtracting the step, so x returns exactly. The cursor
// must still name the group that was perturbed.
void RestoreGroup(u3vgrp_t& g, double* x) {
  const int grp = g.cursor;
  for (int p = g.groupStart[static_cast<std::size_t>(grp - 1)]; p < g.groupStart[static_cast<std::size_t>(grp)]; ++p) {
    const auto j = static_cast<std::size_t>(g.groupCols[static_cast<std::size_t>(p)] - 1);
    x[j] = g.x0[j];
  }
}

void RestoreResiduals(const u3vgrp_t& g, double* f) { std::copy(g.f0.begin(), g.f0.end(), f); }

}  // namespace

// The caller starts with ido 0, x at the base point and f holding its residuals. While ido comes
// back as 1, it evaluates f at the changed x and calls again; ido 0 with st 0 means bj is
// complete. Calling with -1 gives up the run and restores x and f.
void U3NJAC_COMPUTE(u3vgrp_t*& handle, double* x, const double* scale, const int* vstat, double* f, int& voff,
                    const int* icn, double* work, double& pert, double* bj, int& ido, int& st) {
  st = 0;
  (void)vstat;
  (void)voff;
  (void)icn;
  (void)work;
  if (handle == nullptr || x == nullptr || f == nullptr || (handle->nnz > 0 && bj == nullptr)) {
    st = 1;
    ido = 0;
    return;
  }
  u3vgrp_t& g = *handle;
  if (ido == 0) {
    g.f0.assign(f, f + g.nrows);
    g.x0.assign(static_cast<std::size_t>(g.ncols), 0.0);
    g.step.assign(static_cast<std::size_t>(g.ncols), 0.0);
    for (int k = 0; k < g.nnz; ++k) bj[k] = 0.0;
    // Without groups there is nothing to evaluate, so ido stays 0 and the run is already finished.
    if (g.ngroups == 0) return;
    g.cursor = 1;
    PerturbGroup(g, x, scale, pert, st);
    if (st != 0) {
      // The residuals have not been evaluated anew yet, so only x needs restoring here.
      RestoreGroup(g, x);
      g.cursor = 0;
      return;
    }
    ido = 1;
    return;
  }
  // A continuing call needs an open run; without one the saved values belong to no perturbed
  // group.
  if (g.cursor == 0) {
    st = 1;
    ido = 0;
    return;
  }
  if (ido == -1) {
    RestoreGroup(g, x);
    RestoreResiduals(g, f);
    g.cursor = 0;
    ido = 0;
    return;
  }
  // An unknown request leaves the run open and x perturbed, so the caller can still continue with
  // 1 or give up with -1.
  if (ido != 1) {
    st = 1;
    return;
  }
  // The residuals of the perturbed group are in f: fill its columns.
  const int grp = g.cursor;
  for (int p = g.groupStart[static_cast<std::size_t>(grp - 1)]; p < g.groupStart[static_cast<std::size_t>(grp)]; ++p) {
    const int j = g.groupCols[static_cast<std::size_t>(p)];
    const double h = g.step[static_cast<std::size_t>(j - 1)];
    for (int q = g.colStart[static_cast<std::size_t>(j - 1)]; q < g.colStart[static_cast<std::size_t>(j)]; ++q) {
      const int k = g.colNz[static_cast<std::size_t>(q)];
      const auto r = static_cast<std::size_t>(g.nzRow[static_cast<std::size_t>(k)] - 1);
      // No other column of the group touches row r, so the whole change belongs to column j: from
      // 3.0 to 3.002 with a step of 0.001 gives 2. Index k keeps bj in the order of the caller's
      // non-zeros.
      bj[k] = (f[r] - g.f0[r]) / h;
    }
  }
  // This group goes back before the next one is shifted, so that each evaluation sees a single
  // perturbed group.
  RestoreGroup(g, x);
  if (grp < g.ngroups) {
    g.cursor = grp + 1;
    PerturbGroup(g, x, scale, pert, st);
    if (st != 0) {
      RestoreGroup(g, x);
      // Unlike at the first group, f now holds perturbed residuals and must go back to the base as
      // well.
      RestoreResiduals(g, f);
      g.cursor = 0;
      ido = 0;
      return;
    }
    ido = 1;
    return;
  }
  // The caller gets x and f back as they were at the start, and the closed cursor demands a new
  // start with ido 0.
  RestoreResiduals(g, f);
  g.cursor = 0;
  ido = 0;
}
