// The equations of a chain of mixing-heating units over a component set,
// of any size, in the two forms the benchmarks and the generated model
// libraries need: sent in prefix order to a sink (as a model library sends
// them through the equation builder) and written as plain C++ functions for
// residuals and raw Jacobian values.
//
// Unit u has the unknowns Fin, Tin, zin(c), F, T, z(c) (2C + 4 of them, in
// that order) and as many equations:
//   connections   Fin - F(u-1), Tin - T(u-1), zin(c) - z(u-1)(c)
//                 (the first unit takes a fixed feed instead)
//   balances      F * z(c) - Fin * zin(c)
//   closure       z(1) + ... + z(C) - 1
//   energy        T - Tin - 5 * zin(1) * exp(-0.01 * Tin)
// Every occurrence of an unknown is one raw Jacobian entry, in the order
// the terms are sent; ChainJacobian writes the raw values in that order.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velt::chain {

// Operator codes of the equation builder used here.
inline constexpr int kAdd = 19;
inline constexpr int kSub = 20;
inline constexpr int kMul = 21;
inline constexpr int kExp = 36;

inline constexpr double kFeedFlow = 10.0;
inline constexpr double kFeedTemperature = 300.0;

struct Layout {
  int units = 1;
  int components = 3;

  int PerUnit() const noexcept { return 2 * components + 4; }
  int Unknowns() const noexcept { return units * PerUnit(); }
  int Equations() const noexcept { return units * PerUnit(); }
  // Raw entries per unit: connections 2 each (1 for the first unit),
  // balances 4 each, closure C, energy 4.
  int64_t RawEntries() const noexcept {
    const int64_t connections = static_cast<int64_t>(components + 2);
    const int64_t perUnit = 2 * connections + 4 * components + components + 4;
    return units == 0 ? 0 : perUnit * units - connections;
  }

  // 0-based unknown positions.
  int Fin(int u) const noexcept { return u * PerUnit(); }
  int Tin(int u) const noexcept { return u * PerUnit() + 1; }
  int Zin(int u, int c) const noexcept { return u * PerUnit() + 2 + c; }
  int F(int u) const noexcept { return u * PerUnit() + 2 + components; }
  int T(int u) const noexcept { return u * PerUnit() + 3 + components; }
  int Z(int u, int c) const noexcept { return u * PerUnit() + 4 + components + c; }

  double FeedFraction(int c) const noexcept {
    const double total = components * (components + 1) / 2.0;
    return (c + 1) / total;
  }
};

inline int64_t RawEntries(const Layout& l) { return l.RawEntries(); }

// Sends every equation in prefix order.  The sink offers
//   void Begin(int row);          // row from 1
//   void Op(int code);
//   void Var(int unknown);        // 0-based unknown position
//   void Const(double value);
//   void End();
template <class Sink>
void SendEquations(const Layout& l, Sink& s) {
  int row = 0;
  auto connection = [&](int unknown, int upstream, double feed, int u) {
    s.Begin(++row);
    s.Op(kSub);
    s.Var(unknown);
    if (u > 0) {
      s.Var(upstream);
    } else {
      s.Const(feed);
    }
    s.End();
  };
  for (int u = 0; u < l.units; ++u) {
    const int up = u > 0 ? u - 1 : 0;
    connection(l.Fin(u), l.F(up), kFeedFlow, u);
    connection(l.Tin(u), l.T(up), kFeedTemperature, u);
    for (int c = 0; c < l.components; ++c) connection(l.Zin(u, c), l.Z(up, c), l.FeedFraction(c), u);
    for (int c = 0; c < l.components; ++c) {
      s.Begin(++row);
      s.Op(kSub);
      s.Op(kMul);
      s.Var(l.F(u));
      s.Var(l.Z(u, c));
      s.Op(kMul);
      s.Var(l.Fin(u));
      s.Var(l.Zin(u, c));
      s.End();
    }
    s.Begin(++row);
    s.Op(kSub);
    for (int c = 0; c + 1 < l.components; ++c) s.Op(kAdd);
    for (int c = 0; c < l.components; ++c) s.Var(l.Z(u, c));
    s.Const(1.0);
    s.End();
    s.Begin(++row);
    s.Op(kSub);
    s.Op(kSub);
    s.Var(l.T(u));
    s.Var(l.Tin(u));
    s.Op(kMul);
    s.Const(5.0);
    s.Op(kMul);
    s.Var(l.Zin(u, 0));
    s.Op(kExp);
    s.Op(kMul);
    s.Const(-0.01);
    s.Var(l.Tin(u));
    s.End();
  }
}

// The same equations as plain code: r[row - 1] for every row.
inline void Residuals(const Layout& l, const double* x, double* r) {
  double* out = r;
  const int C = l.components;
  for (int u = 0; u < l.units; ++u) {
    const int up = u - 1;
    *out++ = x[l.Fin(u)] - (u > 0 ? x[l.F(up)] : kFeedFlow);
    *out++ = x[l.Tin(u)] - (u > 0 ? x[l.T(up)] : kFeedTemperature);
    for (int c = 0; c < C; ++c) *out++ = x[l.Zin(u, c)] - (u > 0 ? x[l.Z(up, c)] : l.FeedFraction(c));
    for (int c = 0; c < C; ++c) *out++ = x[l.F(u)] * x[l.Z(u, c)] - x[l.Fin(u)] * x[l.Zin(u, c)];
    double sum = 0.0;
    for (int c = 0; c < C; ++c) sum += x[l.Z(u, c)];
    *out++ = sum - 1.0;
    *out++ = x[l.T(u)] - x[l.Tin(u)] - 5.0 * (x[l.Zin(u, 0)] * std::exp(-0.01 * x[l.Tin(u)]));
  }
}

// The raw Jacobian values, one per term in the order SendEquations sends
// them.
inline void Jacobian(const Layout& l, const double* x, double* raw) {
  double* out = raw;
  const int C = l.components;
  for (int u = 0; u < l.units; ++u) {
    for (int k = 0; k < C + 2; ++k) {
      *out++ = 1.0;
      if (u > 0) *out++ = -1.0;
    }
    for (int c = 0; c < C; ++c) {
      *out++ = x[l.Z(u, c)];
      *out++ = x[l.F(u)];
      *out++ = -x[l.Zin(u, c)];
      *out++ = -x[l.Fin(u)];
    }
    for (int c = 0; c < C; ++c) *out++ = 1.0;
    const double e = std::exp(-0.01 * x[l.Tin(u)]);
    *out++ = 1.0;
    *out++ = -1.0;
    *out++ = -5.0 * e;
    *out++ = 0.05 * x[l.Zin(u, 0)] * e;
  }
}

// A point near the solution: the feed passed along the chain.
inline void StartingPoint(const Layout& l, double* x) {
  for (int u = 0; u < l.units; ++u) {
    x[l.Fin(u)] = kFeedFlow;
    x[l.F(u)] = kFeedFlow;
    x[l.Tin(u)] = kFeedTemperature + u;
    x[l.T(u)] = kFeedTemperature + u + 1;
    for (int c = 0; c < l.components; ++c) {
      x[l.Zin(u, c)] = l.FeedFraction(c);
      x[l.Z(u, c)] = l.FeedFraction(c);
    }
  }
}

}  // namespace velt::chain
