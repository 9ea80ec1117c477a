// The flash drum's independent solution, shared by the tests that solve the
// sample flash library: a Rachford-Rice calculation made here from the same
// Antoine constants, by bisection on the vapour fraction, then the phase
// compositions from the K-values.
#pragma once

#include <cmath>

#include <gtest/gtest.h>

namespace flashreference {

constexpr int kComponents = 4;

// The flash's stated feed and conditions, and its components' Antoine
// constants: log10(p / mmHg) = A - B / (t + C), t in degrees Celsius.
constexpr double kFeedFlow = 100.0;        // kmol/hr
constexpr double kTemperature = 60.0;      // C
constexpr double kPressure = 4.0;          // bar
constexpr double kMmHgPerBar = 1e5 / 133.322387415;  // the conventional millimetre of mercury
struct Component {
  const char* suffix;
  double z;
  double A, B, C;
};
constexpr Component kFeed[kComponents] = {
    {"C3", 0.15, 6.82973, 813.200, 248.000},
    {"NC4", 0.30, 6.82485, 943.453, 239.711},
    {"NC5", 0.30, 6.84471, 1060.793, 231.541},
    {"NC6", 0.25, 6.88555, 1175.817, 224.867},
};

struct Flash {
  double K[kComponents];
  double x[kComponents];
  double y[kComponents];
  double vaporFraction;
};

// sum_c z_c (K_c - 1) / (1 + psi (K_c - 1)) falls with psi; its root in
// (0, 1) is the vapour fraction of a two-phase feed.
inline Flash RachfordRice() {
  Flash f{};
  for (int c = 0; c < kComponents; ++c) {
    const Component& d = kFeed[c];
    f.K[c] = std::pow(10.0, d.A - d.B / (kTemperature + d.C)) / (kPressure * kMmHgPerBar);
  }
  auto rr = [&](double psi) {
    double sum = 0.0;
    for (int c = 0; c < kComponents; ++c) sum += kFeed[c].z * (f.K[c] - 1.0) / (1.0 + psi * (f.K[c] - 1.0));
    return sum;
  };
  double low = 0.0;
  double high = 1.0;
  EXPECT_GT(rr(low), 0.0) << "the feed is below its bubble point";
  EXPECT_LT(rr(high), 0.0) << "the feed is above its dew point";
  for (int i = 0; i < 200 && high - low > 1e-16; ++i) {
    const double mid = 0.5 * (low + high);
    (rr(mid) > 0.0 ? low : high) = mid;
  }
  f.vaporFraction = 0.5 * (low + high);
  for (int c = 0; c < kComponents; ++c) {
    f.x[c] = kFeed[c].z / (1.0 + f.vaporFraction * (f.K[c] - 1.0));
    f.y[c] = f.K[c] * f.x[c];
  }
  return f;
}

}  // namespace flashreference
