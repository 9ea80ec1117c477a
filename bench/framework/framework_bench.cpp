// Column grouping, the numeric Jacobian's residual calls and the sparsity
// pattern file at sizes a flowsheet reaches.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "framework/core/rtocontainer.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovarlst.h"
#include "framework/utils/u3vgrp.h"

namespace {

// Entry k of irn and icn is the row and column of one non-zero, so both vectors must keep the same
// length. The matrix is square, n by n.
struct Pattern {
  int n = 0;
  std::vector<int> irn, icn;  // 1-based, by row
};

// Row i gets columns i - halfWidth to i + halfWidth, clipped to 1..n. With n = 5 and halfWidth = 2
// the rows hold 3, 4, 5, 4 and 3 entries, 19 in all.
Pattern Banded(int n, int halfWidth) {
  Pattern p{n, {}, {}};
  for (int i = 1; i <= n; ++i)
    for (int j = std::max(1, i - halfWidth); j <= std::min(n, i + halfWidth); ++j) {
      p.irn.push_back(i);
      p.icn.push_back(j);
    }
  return p;
}

// Five non-zeros a row: the diagonal and four random columns.
Pattern RandomSparse(int n, unsigned seed) {
  Pattern p{n, {}, {}};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> col(1, n);
  for (int i = 1; i <= n; ++i) {
    // The set drops repeated draws, so the loop runs until five distinct columns are held. This
    // needs n of at least 5; below that the loop would never end.
    std::set<int> cols{i};
    while (cols.size() < 5) cols.insert(col(rng));
    for (const int c : cols) {
      p.irn.push_back(i);
      p.icn.push_back(c);
    }
  }
  return p;
}

// Five non-zeros a row on average: the diagonal and 4n positions drawn
// uniformly over the matrix, so that row counts vary as in real flowsheets.
Pattern RandomUniform(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(1, n);
  std::vector<std::set<int>> rows(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) rows[static_cast<std::size_t>(i - 1)].insert(i);
  // A position drawn twice, or one on the diagonal, merges in the row's set, so the total is at
  // most 5n and usually a little less. No row is empty, since each was given its diagonal first.
  for (int64_t k = 0; k < 4LL * n; ++k) rows[static_cast<std::size_t>(pick(rng) - 1)].insert(pick(rng));
  Pattern p{n, {}, {}};
  for (int i = 1; i <= n; ++i)
    for (const int c : rows[static_cast<std::size_t>(i - 1)]) {
      p.irn.push_back(i);
      p.icn.push_back(c);
    }
  return p;
}

// Creates a grouping handle and computes the column groups of p in it. The caller owns the handle
// and must release it with U3VGRP_DESTROY.
u3vgrp_t* Group(const Pattern& p) {
  int n = p.n, m = p.n, nnz = static_cast<int>(p.irn.size()), out = 0, eoff = 0, voff = 0, flag = 0, st = 0;
  u3vgrp_t* h = nullptr;
  U3VGRP_CREATE(n, m, nnz, h);
  U3VGRP_COMPUTE(p.irn.data(), p.icn.data(), out, eoff, voff, flag, h, st);
  return h;
}

// Times creation, computation and destruction of the handle together.
void ReportGroups(benchmark::State& state, const Pattern& p) {
  for (auto _ : state) {
    u3vgrp_t* timed = Group(p);
    benchmark::DoNotOptimize(timed);
    U3VGRP_DESTROY(timed);
  }
  // The timed handles are gone by now, so one more grouping is made outside the timing to read the
  // counters from.
  u3vgrp_t* h = Group(p);
  state.counters["columns"] = p.n;
  state.counters["groups"] = h->ngroups;
  state.counters["lower_bound"] = h->lowerBound;
  // The cast keeps the fraction: 6 groups against a bound of 5 give 1.2, and 1.0 means the bound
  // is met.
  state.counters["ratio"] = static_cast<double>(h->ngroups) / h->lowerBound;
  U3VGRP_DESTROY(h);
}

void BM_GroupingBanded(benchmark::State& state) { ReportGroups(state, Banded(static_cast<int>(state.range(0)), 2)); }
void BM_GroupingRandom(benchmark::State& state) { ReportGroups(state, RandomSparse(static_cast<int>(state.range(0)), 11)); }
BENCHMARK(BM_GroupingBanded)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
void BM_GroupingRandomUniform(benchmark::State& state) {
  ReportGroups(state, RandomUniform(static_cast<int>(state.range(0)), 13));
}
BENCHMARK(BM_GroupingRandom)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupingRandomUniform)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One numeric Jacobian of F_i = sum_j a_ij x_j + x_i^2 on a banded pattern:
// the residual calls it makes, against the group count.
void BM_NumericJacobianResidualCalls(benchmark::State& state) {
  const Pattern p = Banded(static_cast<int>(state.range(0)), 2);
  u3vgrp_t* h = Group(p);
  const std::size_t n = static_cast<std::size_t>(p.n);
  std::vector<double> x(n, 1.0), f(n), bj(p.irn.size()), scale(n, 1.0), work(200, 1e-4);
  std::vector<int> vstat(n, 0);
  // Recomputes f from the current x, both captured by reference, with every a_ij equal to 0.5. At
  // x = 1 an inner row gives 1 + 5 * 0.5 = 3.5 and the first row 1 + 3 * 0.5 = 2.5.
  const auto evaluate = [&] {
    for (std::size_t i = 0; i < n; ++i) f[i] = x[i] * x[i];
    for (std::size_t k = 0; k < p.irn.size(); ++k) f[static_cast<std::size_t>(p.irn[k] - 1)] += 0.5 * x[static_cast<std::size_t>(p.icn[k] - 1)];
  };
  // Gives f the residuals at the starting x before the first Jacobian call reads it.
  evaluate();
  int calls = 0;
  for (auto _ : state) {
    // Reset for each Jacobian, so the counter reports the calls of one Jacobian and not a sum over
    // iterations.
    calls = 0;
    int ido = 0, st = 0, voff = 0;
    double pert = 1e-7;
    // Reverse communication: the routine returns with ido = 1 when it wants f evaluated at the x
    // it has left, and is then called again with the same state. Another ido, or a non-zero st,
    // ends the Jacobian.
    for (;;) {
      U3NJAC_COMPUTE(h, x.data(), scale.data(), vstat.data(), f.data(), voff, p.icn.data(), work.data(), pert,
                     bj.data(), ido, st);
      if (st != 0 || ido != 1) break;
      evaluate();
      ++calls;
    }
  }
  state.counters["residual_calls"] = calls;
  state.counters["groups"] = h->ngroups;
  U3VGRP_DESTROY(h);
}
BENCHMARK(BM_NumericJacobianResidualCalls)->Arg(10000)->Unit(benchmark::kMillisecond);

// A host of one block for the sparsity file.
class BenchHost : public ORXEOBlockCallback {
 public:
  BenchHost(int nv, int ne, int nnz)
      : vars_(rtovarlst_create(nv)), eqns_(rtoeqnlst_create(ne)), jac_(rtojac_create(nnz)) {}
  // The host owns the three lists, so a block registered with it must be detached before the host
  // goes.
  ~BenchHost() override {
    rtojac_destroy(jac_);
    rtoeqnlst_destroy(eqns_);
    rtovarlst_destroy(vars_);
  }
  rto_varlst_t* var_list() override { return vars_; }
  rto_eqnlst_t* eqn_list() override { return eqns_; }
  rt_jac_t* jacobian() override { return jac_; }

 private:
  rto_varlst_t* vars_;
  rto_eqnlst_t* eqns_;
  rt_jac_t* jac_;
};

// A tridiagonal block whose names the host list carries.
class FileBlock : public ORXEOBlockImpl {
 public:
  FileBlock(int n) : ORXEOBlockImpl("BENCH"), n_(n) {}
  void user_dim(int& nv, int& ne, int& nnz, orx_status_t& status) override {
    nv = ne = n_;
    // Each row has three entries except the first and last, which have two: n = 4 gives 2 + 3 + 3
    // + 2 = 10.
    nnz = 3 * n_ - 2;
    status = 0;
  }
  void user_ini(orx_status_t& status) override {
    status = 0;
    set_num_vars(n_);
    set_num_eqns(n_);
    for (int i = 0; i < n_; ++i) {
      rtovarlst_set_var_name(container()->var_list(), m_vstart + i, ("BENCH.X(" + std::to_string(i + 1) + ")").c_str());
      rtoeqnlst_set_eqn_name(container()->eqn_list(), m_estart + i, ("BENCH.E(" + std::to_string(i + 1) + ")").c_str());
    }
  }
  void user_pat(rt_jac_t* jac, orx_status_t& status) override {
    status = 0;
    // k runs on from the block's own start in the shared Jacobian, so the difference at the end is
    // the number of entries written, which must agree with user_dim.
    int k = m_nzstart;
    for (int i = 0; i < n_; ++i)
      for (int j = std::max(0, i - 1); j <= std::min(n_ - 1, i + 1); ++j) {
        rtojac_set_nz_eqnnum(jac, k, m_estart + i);
        rtojac_set_nz_varnum(jac, k++, m_vstart + j);
      }
    set_num_nz(k - m_nzstart);
  }

 private:
  int n_;
};

void BM_SparsityFileWriteAndRestore(benchmark::State& state) {
  // Inverts nnz = 3n - 2, since the argument counts non-zeros: 1000000 gives n = 333334, and 3 *
  // 333334 - 2 is 1000000 again.
  const int n = static_cast<int>((state.range(0) + 2) / 3);
  BenchHost host(n, n, 3 * n - 2);
  auto* block = new FileBlock(n);
  // Must come before ini, because user_ini reaches the name lists through container().
  block->register_container(&host);
  orx_status_t status = 0;
  block->ini(1, 1, 1, status);
  rt_jac_t* pattern = rtojac_create(block->num_nz());
  for (int k = 1; k <= block->num_nz(); ++k) {
    rtojac_set_nz_eqnnum(pattern, k, rtojac_inq_nz_eqnnum(host.jacobian(), k));
    rtojac_set_nz_varnum(pattern, k, rtojac_inq_nz_varnum(host.jacobian(), k));
  }
  const std::string path = "/tmp/veltexp_bench_sparsity_" + std::to_string(n) + ".txt";
  // pat_restore takes no path, so the block has to know the file before the loop.
  block->set_sparsity_file(path.c_str());
  int restored = 0;
  for (auto _ : state) {
    orx_status_t st = 0;
    block->sparsity_file_write(path.c_str(), pattern, st);
    rt_jac_t* back = block->pat_restore(st);
    // -1 marks a failed restore; otherwise this count should equal the nonzeros counter.
    restored = back != nullptr && st == 0 ? rtojac_inq_nnz(back) : -1;
    rtojac_destroy(back);
  }
  state.counters["nonzeros"] = block->num_nz();
  state.counters["restored"] = restored;
  rtojac_destroy(pattern);
  std::remove(path.c_str());
  // Detached while the host is still alive; the block is then released by Destroy, not by delete.
  block->register_container(nullptr);
  block->Destroy();
}
BENCHMARK(BM_SparsityFileWriteAndRestore)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
