// The equations of a counter-current cascade of equilibrium stages over a
// component set, of any size, in the two forms the benchmarks and the
// generated model libraries need (as models/generator/chainequations.h
// gives them for the chain): sent in prefix order to a sink, and written
// as a plain C++ function for the residuals.
//
// Liquid flows down from stage s - 1, vapour up from stage s + 1; a feed of
// fixed flow and composition enters at either end.  Stage s has the
// unknowns L, V, T, x(c), y(c) (2C + 3 of them, in that order) and as many
// equations:
//   component balances  Lin * xin(c) + Vin * yin(c) - L * x(c) - V * y(c)
//   equilibrium         y(c) - exp(A(c) - B(c) / (T + D(c))) / P * x(c)
//   summations          x(1) + ... + x(C) - 1,  y(1) + ... + y(C) - 1
//   total balance       (Lin + Vin) - (L + V)
// Unlike the chain, each stage reads both neighbours, and every
// equilibrium row divides twice and takes an exponential.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "models/generator/chainequations.h"

namespace velt::cascade {

// Operator codes of the equation builder: the chain's, and division.
using chain::kAdd;
using chain::kExp;
using chain::kMul;
using chain::kSub;
inline constexpr int kDiv = 22;

inline constexpr double kFeedFlow = 10.0;
inline constexpr double kPressure = 1.5;

struct Layout {
  int units = 1;  // stages
  int components = 7;

  int PerUnit() const noexcept { return 2 * components + 3; }
  int Unknowns() const noexcept { return units * PerUnit(); }
  int Equations() const noexcept { return units * PerUnit(); }

  // 0-based unknown positions.
  int L(int s) const noexcept { return s * PerUnit(); }
  int V(int s) const noexcept { return s * PerUnit() + 1; }
  int T(int s) const noexcept { return s * PerUnit() + 2; }
  int X(int s, int c) const noexcept { return s * PerUnit() + 3 + c; }
  int Y(int s, int c) const noexcept { return s * PerUnit() + 3 + components + c; }

  // Antoine-like constants of component c: K near 1 at 350 K.
  static double A(int c) noexcept { return 10.0 + 0.25 * c; }
  static double B(int c) noexcept { return 3000.0 + 90.0 * c; }
  static double D(int /*c*/) noexcept { return -50.0; }
  double FeedFraction(int c) const noexcept {
    const double total = components * (components + 1) / 2.0;
    return (c + 1) / total;
  }
};

// Sends every equation in prefix order, to a sink that offers Begin(row),
// Op(code), Var(unknown), Const(value) and End(), as the chain's does.
template <class Sink>
void SendEquations(const Layout& l, Sink& s) {
  int row = 0;
  const int last = l.units - 1;
  // The flow and fraction entering stage st from above (liquid) or below
  // (vapour): a neighbour's unknown, or the feed at an end.
  auto liquidIn = [&](int st) { st > 0 ? s.Var(l.L(st - 1)) : s.Const(kFeedFlow); };
  auto vapourIn = [&](int st) { st < last ? s.Var(l.V(st + 1)) : s.Const(kFeedFlow); };
  auto xIn = [&](int st, int c) { st > 0 ? s.Var(l.X(st - 1, c)) : s.Const(l.FeedFraction(c)); };
  auto yIn = [&](int st, int c) { st < last ? s.Var(l.Y(st + 1, c)) : s.Const(l.FeedFraction(c)); };
  auto sum = [&](int st, bool vapour) {
    s.Begin(++row);
    s.Op(kSub);
    for (int c = 0; c + 1 < l.components; ++c) s.Op(kAdd);
    for (int c = 0; c < l.components; ++c) s.Var(vapour ? l.Y(st, c) : l.X(st, c));
    s.Const(1.0);
    s.End();
  };
  for (int st = 0; st < l.units; ++st) {
    for (int c = 0; c < l.components; ++c) {
      s.Begin(++row);
      s.Op(kSub);
      s.Op(kSub);
      s.Op(kAdd);
      s.Op(kMul);
      liquidIn(st);
      xIn(st, c);
      s.Op(kMul);
      vapourIn(st);
      yIn(st, c);
      s.Op(kMul);
      s.Var(l.L(st));
      s.Var(l.X(st, c));
      s.Op(kMul);
      s.Var(l.V(st));
      s.Var(l.Y(st, c));
      s.End();
    }
    for (int c = 0; c < l.components; ++c) {
      s.Begin(++row);
      s.Op(kSub);
      s.Var(l.Y(st, c));
      s.Op(kMul);
      s.Op(kDiv);
      s.Op(kExp);
      s.Op(kSub);
      s.Const(Layout::A(c));
      s.Op(kDiv);
      s.Const(Layout::B(c));
      s.Op(kAdd);
      s.Var(l.T(st));
      s.Const(Layout::D(c));
      s.Const(kPressure);
      s.Var(l.X(st, c));
      s.End();
    }
    sum(st, false);
    sum(st, true);
    s.Begin(++row);
    s.Op(kSub);
    s.Op(kAdd);
    liquidIn(st);
    vapourIn(st);
    s.Op(kAdd);
    s.Var(l.L(st));
    s.Var(l.V(st));
    s.End();
  }
}

// The raw entries: one per unknown sent.
inline int64_t RawEntries(const Layout& l) {
  struct Counter {
    int64_t terms = 0;
    void Begin(int) {}
    void Op(int) {}
    void Var(int) { ++terms; }
    void Const(double) {}
    void End() {}
  } counter;
  SendEquations(l, counter);
  return counter.terms;
}

// The same equations as plain code: r[row - 1] for every row.
inline void Residuals(const Layout& l, const double* x, double* r) {
  double* out = r;
  const int C = l.components;
  const int last = l.units - 1;
  for (int s = 0; s < l.units; ++s) {
    const double lin = s > 0 ? x[l.L(s - 1)] : kFeedFlow;
    const double vin = s < last ? x[l.V(s + 1)] : kFeedFlow;
    const double L = x[l.L(s)];
    const double V = x[l.V(s)];
    for (int c = 0; c < C; ++c) {
      const double xin = s > 0 ? x[l.X(s - 1, c)] : l.FeedFraction(c);
      const double yin = s < last ? x[l.Y(s + 1, c)] : l.FeedFraction(c);
      *out++ = (lin * xin + vin * yin - L * x[l.X(s, c)]) - V * x[l.Y(s, c)];
    }
    const double T = x[l.T(s)];
    for (int c = 0; c < C; ++c)
      *out++ = x[l.Y(s, c)] - std::exp(Layout::A(c) - Layout::B(c) / (T + Layout::D(c))) / kPressure * x[l.X(s, c)];
    double sx = 0.0;
    double sy = 0.0;
    for (int c = 0; c < C; ++c) sx += x[l.X(s, c)];
    for (int c = 0; c < C; ++c) sy += x[l.Y(s, c)];
    *out++ = sx - 1.0;
    *out++ = sy - 1.0;
    *out++ = (lin + vin) - (L + V);
  }
}

// A point with every residual finite: the feed's flows and fractions on
// every stage, temperatures rising down the cascade.
inline void StartingPoint(const Layout& l, double* x) {
  for (int s = 0; s < l.units; ++s) {
    x[l.L(s)] = kFeedFlow;
    x[l.V(s)] = kFeedFlow;
    x[l.T(s)] = 340.0 + 20.0 * s / (l.units > 1 ? l.units - 1 : 1);
    for (int c = 0; c < l.components; ++c) {
      x[l.X(s, c)] = l.FeedFraction(c);
      x[l.Y(s, c)] = l.FeedFraction(c);
    }
  }
}

}  // namespace velt::cascade
