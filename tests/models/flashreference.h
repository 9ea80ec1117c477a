// The flash drum's independent solution, shared by the tests that solve the
// sample flash library: a Rachford-Rice calculation made here from the same
// Antoine constants, by bisection on the vapour fraction, then the phase
// compositions from the K-values.
#pragma once

#include <cmath>
#include <string>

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

// A value of the result (whose Find(name) answers a record with `value`
// and `fixed`), free and within 1e-8 relative of the expected one.
template <class Result>
void ExpectFreeAndRelative(const Result& result, const std::string& name, double expected) {
  const auto* v = result.Find(name);
  ASSERT_NE(v, nullptr) << name;
  EXPECT_FALSE(v->fixed) << name;
  EXPECT_LE(std::fabs(v->value - expected), 1e-8 * std::fabs(expected))
      << name << " = " << v->value << ", Rachford-Rice " << expected;
}

// The whole solution: the vapour fraction, the flows, the K-values and the
// compositions, the outlets at the feed's T and P, the feed as stated.
template <class Result>
void ExpectRachfordRiceSolution(const Result& result) {
  const Flash expected = RachfordRice();
  ExpectFreeAndRelative(result, "VFRAC", expected.vaporFraction);
  ExpectFreeAndRelative(result, "VAPOR.F", expected.vaporFraction * kFeedFlow);
  ExpectFreeAndRelative(result, "LIQUID.F", (1.0 - expected.vaporFraction) * kFeedFlow);
  for (int c = 0; c < kComponents; ++c) {
    const std::string suffix = kFeed[c].suffix;
    ExpectFreeAndRelative(result, "K_" + suffix, expected.K[c]);
    ExpectFreeAndRelative(result, "LIQUID.X_" + suffix, expected.x[c]);
    ExpectFreeAndRelative(result, "VAPOR.Y_" + suffix, expected.y[c]);
    const auto* z = result.Find("FEED.Z_" + suffix);
    ASSERT_NE(z, nullptr) << suffix;
    EXPECT_TRUE(z->fixed) << suffix;
    EXPECT_EQ(z->value, kFeed[c].z) << suffix;
  }
  for (const char* outlet : {"VAPOR", "LIQUID"}) {
    ExpectFreeAndRelative(result, std::string(outlet) + ".T", kTemperature);
    ExpectFreeAndRelative(result, std::string(outlet) + ".P", kPressure);
  }
}

}  // namespace flashreference
