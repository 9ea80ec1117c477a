/*
 * Exercises the unit-of-measure table and the functions that read it. A unit is a pair of numbers,
 * quantity and unit: a typed name is located within a quantity to get the unit number, and the
 * pair then drives conversion to and from SI. The tests check the table's layout first, then known
 * conversion values, round trips, and the answers given for numbers or names outside the table.
 * The last tests cover the name lists, which the caller gets as an array and hands back to be
 * released.
 */
#include "framework/utils/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qarn;

// The tolerance is relative above magnitude 1 and absolute below it: an expected 101325 allows
// about 1e-7, while an expected 2e-6 allows 1e-12. Without the floor of 1, an expected zero would
// demand an exact match.
void ExpectClose(double expected, double actual, const std::string& what) {
  EXPECT_NEAR(expected, actual, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

// Functions index the table directly by quantity number, so each entry must sit in the slot of its
// own number. Slot 0 is empty because 0 is not a quantity. Empty slots are skipped in the loop, so
// the final count is what catches an entry that went missing.
TEST(Units, TableIsIndexedByQuantityNumber) {
  EXPECT_EQ(pt_units.size(), static_cast<std::size_t>(kUomQuantityLimit));
  EXPECT_EQ(pt_units[0], nullptr);
  int known = 0;
  for (std::size_t q = 1; q < pt_units.size(); ++q) {
    if (pt_units[q] == nullptr) continue;
    ++known;
    EXPECT_EQ(pt_units[q]->number, static_cast<int>(q));
    EXPECT_STREQ(rtouom_ptype_name(static_cast<int>(q)), pt_units[q]->name);
    EXPECT_EQ(rtouom_get_default(static_cast<int>(q)), kUomSiUnit);
  }
  EXPECT_EQ(known, kPqMolecularWeight);
}

// Each case: a quantity, a unit spelled as a user might type it, a value in
// that unit and the same value in SI.
struct Conversion {
  int quantity;
  const char* typed;
  // The table's own spelling, which differs from the typed one in case: typing KPA must find kPa.
  const char* spelled;
  double value;
  double si;
};

// Offsets matter as well as factors: 212 F is (212 - 32) * 5/9 + 273.15 = 373.15 K, but a
// difference of 9 F is 5 K with no offset. Gauge pressures add one atmosphere, so 1 barg is 100000
// + 101325 = 201325 Pa.
const Conversion kConversions[] = {
    {kPqTemperature, "k", "K", 300.0, 300.0},
    {kPqTemperature, "c", "C", 100.0, 373.15},
    {kPqTemperature, "f", "F", 32.0, 273.15},
    {kPqTemperature, "F", "F", 212.0, 373.15},
    {kPqTemperature, "r", "R", 491.67, 273.15},
    {kPqTemperatureDifference, "F", "F", 9.0, 5.0},
    {kPqPressure, "BAR", "bar", 1.0, 1e5},
    {kPqPressure, "KPA", "kPa", 101.325, 101325.0},
    {kPqPressure, "PSIG", "psig", 0.0, 101325.0},
    {kPqPressure, "barg", "barg", 1.0, 201325.0},
    {kPqMass, "LB", "lb", 1.0, 0.45359237},
    {kPqMoles, "KMOL", "kmol", 1.0, 1000.0},
    {kPqMassFlow, "KG/HR", "kg/hr", 3600.0, 1.0},
    {kPqMoleFlow, "KMOL/HR", "kmol/hr", 3.6, 1.0},
    {kPqMoleFlow, "LBMOL/HR", "lbmol/hr", 3600.0, 453.59237},
    {kPqVolumeFlow, "M3/HR", "m3/hr", 3600.0, 1.0},
    {kPqEnergy, "KWH", "kWh", 1.0, 3.6e6},
    {kPqPower, "BTU/HR", "Btu/hr", 3600.0, 1055.05585262},
    {kPqLength, "FT", "ft", 1.0, 0.3048},
    {kPqArea, "FT2", "ft2", 1.0, 0.09290304},
    {kPqVolume, "GAL", "gal", 1.0, 3.785411784e-3},
    {kPqTime, "HR", "hr", 1.0, 3600.0},
    {kPqDensity, "G/CM3", "g/cm3", 1.0, 1000.0},
    {kPqMoleEnthalpy, "KJ/KMOL", "kJ/kmol", 1.0, 1.0},
    {kPqMoleEnthalpy, "BTU/LBMOL", "Btu/lbmol", 1.0, 2.326},
    {kPqMassEnthalpy, "BTU/LB", "Btu/lb", 1.0, 2326.0},
    {kPqMoleHeatCapacity, "BTU/LBMOL-R", "Btu/lbmol-R", 1.0, 4.1868},
    {kPqMassHeatCapacity, "BTU/LB-R", "Btu/lb-R", 1.0, 4186.8},
    {kPqMoleFraction, "PERCENT", "percent", 50.0, 0.5},
    {kPqMassFraction, "PPM", "ppm", 2.0, 2e-6},
    {kPqDimensionless, "DIMENSIONLESS", "dimensionless", 7.0, 7.0},
};

TEST(Units, ConvertsThereAndBack) {
  for (const Conversion& c : kConversions) {
    const std::string what = std::string(rtouom_ptype_name(c.quantity)) + " " + c.typed;
    int unit = 0;
    // A failed lookup ends the test here, because unit would still be 0, which the conversions
    // accept as SI, and the checks below would report misleading numbers.
    ASSERT_EQ(rtouom_ptype_locate(c.typed, c.quantity, &unit), kUomFound) << what;
    EXPECT_STREQ(rtouom_uom_name(c.quantity, unit), c.spelled) << what;
    ExpectClose(c.si, rtouom_pair2si(c.value, c.quantity, unit), what);
    ExpectClose(c.value, rtouom_si2pair(c.si, c.quantity, unit), what);
  }
}

TEST(Units, EveryUnitRoundTripsThroughSi) {
  for (const rtouom_ptype_t* q : pt_units) {
    if (q == nullptr) continue;
    // Unit numbers start at 1 while the units array starts at 0, hence the unit - 1 in the failure
    // message.
    for (int unit = 1; unit <= q->count; ++unit) {
      // Zero and the negative value exercise units with an offset, where an error in the order of
      // adding and scaling would show. At 1e9 the relative tolerance below allows a difference of
      // 1.
      for (const double v : {-40.0, 0.0, 1.0, 123.456, 1e9}) {
        const double back = rtouom_si2pair(rtouom_pair2si(v, q->number, unit), q->number, unit);
        EXPECT_NEAR(back, v, 1e-9 * std::max(1.0, std::fabs(v))) << q->name << " " << q->units[unit - 1].name;
      }
    }
  }
}

// The path automation takes between a display unit and a base unit: through SI.
TEST(Units, ConvertsBetweenTwoUnitsThroughSi) {
  int fahrenheit = 0, celsius = 0;
  ASSERT_EQ(rtouom_ptype_locate("F", kPqTemperature, &fahrenheit), kUomFound);
  ASSERT_EQ(rtouom_ptype_locate("C", kPqTemperature, &celsius), kUomFound);
  // For -40 F the path is 233.15 K and then -40 C, the point where both scales agree.
  const auto f_to_c = [&](double f) {
    return rtouom_si2pair(rtouom_pair2si(f, kPqTemperature, fahrenheit), kPqTemperature, celsius);
  };
  ExpectClose(-40.0, f_to_c(-40.0), "-40 F");
  ExpectClose(100.0, f_to_c(212.0), "212 F");
  int psig = 0, kpa = 0;
  ASSERT_EQ(rtouom_ptype_locate("psig", kPqPressure, &psig), kUomFound);
  ASSERT_EQ(rtouom_ptype_locate("kPa", kPqPressure, &kpa), kUomFound);
  ExpectClose(101.325, rtouom_si2pair(rtouom_pair2si(0.0, kPqPressure, psig), kPqPressure, kpa), "0 psig");
}

// Unit number 0 stands for the quantity's SI unit, so values pass through untouched and can be
// compared exactly: 25 stays 25, where 25 C would have become 298.15.
TEST(Units, UnitZeroIsTheSiDefault) {
  EXPECT_STREQ(rtouom_uom_name(kPqTemperature, kUomNoUnit), "K");
  EXPECT_STREQ(rtouom_uom_name(kPqMoleFlow, kUomNoUnit), "mol/s");
  EXPECT_EQ(rtouom_pair2si(25.0, kPqTemperature, kUomNoUnit), 25.0);
  EXPECT_EQ(rtouom_si2pair(25.0, kPqTemperature, kUomNoUnit), 25.0);
}

TEST(Units, UnknownQuantitiesAndUnitsAreRefused) {
  struct Case {
    const char* name;
    int quantity;
    int answer;
  };
  // The quantity is judged before the name: K is a real unit name, yet with a bad quantity the
  // answer is about the quantity.
  const Case cases[] = {
      {"furlong", kPqLength, kUomUnknownUnit},
      {"bar", kPqTemperature, kUomUnknownUnit},  // a unit of another quantity
      {"C ", kPqTemperature, kUomUnknownUnit},   // nothing is trimmed
      {"", kPqTemperature, kUomUnknownUnit},
      {nullptr, kPqTemperature, kUomUnknownUnit},
      {"K", 0, kUomUnknownQuantity},
      {"K", -1, kUomUnknownQuantity},
      {"K", kPqMolecularWeight + 1, kUomUnknownQuantity},  // an unused number
      {"K", kUomQuantityLimit, kUomUnknownQuantity},
      {"K", INT_MIN, kUomUnknownQuantity},
      {"K", INT_MAX, kUomUnknownQuantity},
  };
  for (const Case& c : cases) {
    // The 42 is a marker that no lookup here should write, so a caller's earlier unit number
    // survives a refused name.
    int unit = 42;
    EXPECT_EQ(rtouom_ptype_locate(c.name, c.quantity, &unit), c.answer) << (c.name ? c.name : "(null)");
    EXPECT_EQ(unit, 42) << "left unchanged";
  }
  // Even a name that exists is answered as an unknown unit when there is nowhere to store its
  // number.
  EXPECT_EQ(rtouom_ptype_locate("K", kPqTemperature, nullptr), kUomUnknownUnit);

  // Names come back null and the default unit is 0, but conversions return the value unchanged. A
  // caller therefore cannot tell from the converted number that the pair was refused.
  for (const int q : {0, -1, kPqMolecularWeight + 1, kUomQuantityLimit, INT_MIN}) {
    EXPECT_EQ(rtouom_ptype_name(q), nullptr) << q;
    EXPECT_EQ(rtouom_uom_name(q, 1), nullptr) << q;
    EXPECT_EQ(rtouom_get_default(q), 0) << q;
    EXPECT_EQ(rtouom_pair2si(5.0, q, 1), 5.0) << q;
    EXPECT_EQ(rtouom_si2pair(5.0, q, 1), 5.0) << q;
  }
  // Taking the count from the table keeps units + 1 just past the end when a unit is added. Zero
  // is left out of the list because it means SI.
  const int units = pt_units[kPqTemperature]->count;
  for (const int u : {-1, units + 1, kUomMaxUnit + 1, INT_MAX, INT_MIN}) {
    EXPECT_EQ(rtouom_uom_name(kPqTemperature, u), nullptr) << u;
    EXPECT_EQ(rtouom_pair2si(5.0, kPqTemperature, u), 5.0) << u;
  }
}

// Equal numbers are not enough: 0 with 0 and the limit with itself answer 0, since neither is a
// known quantity. Mole and mass fractions stay distinct although both are plain ratios.
TEST(Units, PhysicalTypesAreEqualOnlyForOneKnownQuantity) {
  EXPECT_EQ(rtouom_ptype_equal(kPqPressure, kPqPressure), 1);
  EXPECT_EQ(rtouom_ptype_equal(kPqTemperature, kPqTemperatureDifference), 0);
  EXPECT_EQ(rtouom_ptype_equal(kPqMoleFraction, kPqMassFraction), 0);
  EXPECT_EQ(rtouom_ptype_equal(0, 0), 0);
  EXPECT_EQ(rtouom_ptype_equal(kUomQuantityLimit, kUomQuantityLimit), 0);
}

TEST(Units, ListsUnitNamesInNumberOrder) {
  char** list = nullptr;
  // The return value is the number of names, and the array also ends in a null entry, which the
  // loop below relies on.
  ASSERT_EQ(rtouom_get_uomlist(kPqTemperature, &list), 4);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (char** entry = list; *entry != nullptr; ++entry) names.emplace_back(*entry);
  EXPECT_EQ(names, (std::vector<std::string>{"K", "C", "F", "R"}));
  rtouom_destroy_uomlist(list);

  // Clearing the pointer first shows that the failing call itself supplied an array. It is empty
  // but still has to be released by the caller.
  list = nullptr;
  EXPECT_EQ(rtouom_get_uomlist(0, &list), kUomUnknownQuantity);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  rtouom_destroy_uomlist(list);
  rtouom_destroy_uomlist(nullptr);
  EXPECT_EQ(rtouom_get_uomlist(kPqTemperature, nullptr), kUomUnknownUnit);
}

// A list of things the list does not own is released with its first entry
// cleared: only the array is freed (a freed literal would fail under ASan).
TEST(Units, ListWithClearedFirstEntryFreesOnlyTheArray) {
  // Zeroed memory leaves the third slot null, so the list is terminated without a separate store.
  auto** list = static_cast<char**>(std::calloc(3, sizeof(char*)));
  ASSERT_NE(list, nullptr);
  static char first[] = "E1";
  static char second[] = "E2";
  list[0] = first;
  list[1] = second;
  list[0] = nullptr;
  rtouom_destroy_uomlist(list);
  EXPECT_STREQ(second, "E2");
}

}  // namespace
