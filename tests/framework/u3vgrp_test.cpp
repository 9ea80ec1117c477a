// Column grouping and the reverse-communication numeric Jacobian.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "framework/utils/u3vgrp.h"

namespace {

struct Pattern {
  int nrows = 0, ncols = 0;
  // Entry k of the pattern sits at row irn[k] and column icn[k], so the two arrays have the same
  // length.
  std::vector<int> irn, icn;  // 1-based
};

Pattern Banded(int n, int halfWidth) {
  Pattern p{n, n, {}, {}};
  for (int i = 1; i <= n; ++i)
    for (int j = std::max(1, i - halfWidth); j <= std::min(n, i + halfWidth); ++j) {
      p.irn.push_back(i);
      p.icn.push_back(j);
    }
  return p;
}

Pattern RandomSparse(int n, int perRow, unsigned seed) {
  Pattern p{n, n, {}, {}};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> col(1, n);
  for (int i = 1; i <= n; ++i) {
    // Starts with the diagonal. The set swallows repeated draws, so the loop goes on until the row
    // has perRow different columns, which must not be more than n.
    std::set<int> cols{i};
    while (static_cast<int>(cols.size()) < perRow) cols.insert(col(rng));
    for (const int c : cols) {
      p.irn.push_back(i);
      p.icn.push_back(c);
    }
  }
  return p;
}

// The pattern with `extra` more columns that no row uses.
Pattern WithEmptyColumns(Pattern p, int extra) {
  p.ncols += extra;
  return p;
}

u3vgrp_t* Group(const Pattern& p, int eoff = 0, int voff = 0, int* status = nullptr) {
  int n = p.ncols, m = p.nrows, nnz = static_cast<int>(p.irn.size()), out = 0, flag = 0, st = 0;
  u3vgrp_t* h = nullptr;
  U3VGRP_CREATE(n, m, nnz, h);
  std::vector<int> irn = p.irn, icn = p.icn;
  // Shifts the pattern to where the block would sit in a larger numbering. The same offsets are
  // passed on, so the grouping can number rows and columns from 1 again.
  for (int& r : irn) r += eoff;
  for (int& c : icn) c += voff;
  U3VGRP_COMPUTE(irn.data(), icn.data(), out, eoff, voff, flag, h, st);
  if (status != nullptr) *status = st;
  // Destroying also sets the handle to null, so a failed grouping returns null. On success the
  // caller has to destroy the handle.
  if (st != 0) U3VGRP_DESTROY(h);
  return h;
}

TEST(ColumnGrouping, GroupsNeverShareARowAndStayNearTheBound) {
  const struct {
    const char* what;
    Pattern p;
    double ratio;
  } cases[] = {
      {"tridiagonal", Banded(50, 1), 1.0},
      {"pentadiagonal", Banded(200, 2), 1.0},
      {"random five a row", RandomSparse(400, 5, 7), 2.0},
      {"random, ten columns never used", WithEmptyColumns(RandomSparse(300, 4, 3), 10), 2.0},
  };
  for (const auto& c : cases) {
    u3vgrp_t* h = Group(c.p);
    ASSERT_NE(h, nullptr) << c.what;
    std::set<std::pair<int, int>> seen;  // (row, group)
    for (std::size_t k = 0; k < c.p.irn.size(); ++k) {
      const int g = h->groupOf[static_cast<std::size_t>(c.p.icn[k] - 1)];
      // insert reports false if the pair is already there, which means two columns of one group
      // meet in a row. Perturbed together, their effects on that row could not be told apart.
      EXPECT_TRUE(seen.insert({c.p.irn[k], g}).second) << c.what << ": row " << c.p.irn[k] << " twice in group " << g;
    }
    std::vector<char> used(static_cast<std::size_t>(c.p.ncols), 0);
    for (const int col : c.p.icn) used[static_cast<std::size_t>(col - 1)] = 1;
    for (int j = 1; j <= c.p.ncols; ++j)
      EXPECT_EQ(h->groupOf[static_cast<std::size_t>(j - 1)] == 0, used[static_cast<std::size_t>(j - 1)] == 0)
          << c.what << ": column " << j;  // only empty columns stay ungrouped
    EXPECT_GE(h->ngroups, h->lowerBound) << c.what;
    EXPECT_LE(h->ngroups, c.ratio * h->lowerBound) << c.what;
    U3VGRP_DESTROY(h);
    EXPECT_EQ(h, nullptr);
  }
}

TEST(ColumnGrouping, ColumnOutsideTheBlockIsStatusTwo) {
  Pattern p = Banded(4, 1);
  // Turns the last entry, row 4 and column 4, into column 5 of a block that has 4.
  p.icn.back() = 5;  // a variable of another block
  int st = 0;
  EXPECT_EQ(Group(p, 0, 0, &st), nullptr);
  EXPECT_EQ(st, 2);
}

// F(x) = A x + x^2 on a tridiagonal pattern, evaluated into f.
void Evaluate(const Pattern& p, const double* x, double* f) {
  // Sets each residual first, because the loop after it adds the linear terms on top.
  for (int i = 0; i < p.nrows; ++i) f[i] = x[i] * x[i];
  for (std::size_t k = 0; k < p.irn.size(); ++k) f[p.irn[k] - 1] += (p.irn[k] + 2.0 * p.icn[k]) * x[p.icn[k] - 1];
}

TEST(NumericJacobian, OneEvaluationPerGroupAndValuesRestored) {
  const Pattern p = Banded(30, 1);
  int voff = 0;
  u3vgrp_t* h = Group(p, 0, voff);
  ASSERT_NE(h, nullptr);
  std::vector<double> x(30), f(30), bj(p.irn.size(), 0.0), scale(30, 1.0), work(200, 1e-4);
  std::vector<int> vstat(30, 0);
  for (int j = 0; j < 30; ++j) x[j] = 0.5 + 0.1 * j;
  Evaluate(p, x.data(), f.data());
  const std::vector<double> x0 = x, f0 = f;
  double pert = 1e-7;
  // ido carries the conversation. The caller starts with 0, evaluates f at the changed x each time
  // 1 comes back, and calls again until it is something else or the status is not 0.
  int ido = 0, st = 0, evaluations = 0;
  for (;;) {
    U3NJAC_COMPUTE(h, x.data(), scale.data(), vstat.data(), f.data(), voff, p.icn.data(), work.data(), pert, bj.data(),
                   ido, st);
    if (st != 0 || ido != 1) break;
    Evaluate(p, x.data(), f.data());
    ++evaluations;
  }
  EXPECT_EQ(st, 0);
  // Columns of a group are perturbed together, so the 30 columns cost one evaluation for each
  // group.
  EXPECT_EQ(evaluations, h->ngroups);
  // Exact equality, so the values come back from saved copies and not by subtracting the step.
  EXPECT_EQ(x, x0);
  EXPECT_EQ(f, f0);
  for (std::size_t k = 0; k < p.irn.size(); ++k) {
    const int i = p.irn[k], j = p.icn[k];
    // The slope of the linear term, plus 2x on the diagonal. At row 2, column 2 that is 2 + 4 + 2
    // * 0.6 = 7.2.
    const double exact = (i + 2.0 * j) + (i == j ? 2.0 * x0[j - 1] : 0.0);
    EXPECT_NEAR(bj[k], exact, 1e-5 * std::fabs(exact)) << "entry " << k;
  }
  U3VGRP_DESTROY(h);
}

TEST(NumericJacobian, AbandonedEvaluationRestoresValues) {
  const Pattern p = Banded(6, 1);
  int voff = 0;
  u3vgrp_t* h = Group(p);
  std::vector<double> x(6, 2.0), f(6, 1.0), bj(p.irn.size()), work(200, 1e-4);
  const std::vector<double> x0 = x, f0 = f;
  double pert = 1e-6;
  int ido = 0, st = 0;
  // The scale and status arrays may be null. This first call perturbs x and asks for an
  // evaluation.
  U3NJAC_COMPUTE(h, x.data(), nullptr, nullptr, f.data(), voff, p.icn.data(), work.data(), pert, bj.data(), ido, st);
  ASSERT_EQ(ido, 1);
  EXPECT_NE(x, x0);
  f[0] = 99.0;  // the caller's evaluation failed half way
  // Tells the routine that the evaluation was given up. It must restore x and also f, whose first
  // element the caller has just spoilt, and end with ido at 0.
  ido = -1;
  U3NJAC_COMPUTE(h, x.data(), nullptr, nullptr, f.data(), voff, p.icn.data(), work.data(), pert, bj.data(), ido, st);
  EXPECT_EQ(ido, 0);
  EXPECT_EQ(x, x0);
  EXPECT_EQ(f, f0);
  U3VGRP_DESTROY(h);
}

}  // namespace
