/*
 * Checks the registration of user-defined quantities and units, lookup that ignores case, and
 * conversion in both directions. The fixture fills a table before each of its tests, quantity
 * first, because a unit is only accepted for a known quantity. A value enters the base unit as x *
 * factor + offset and leaves it as (x - offset) / factor. The last test works on the table shared
 * by the whole process and empties it again.
 */
#include "foundation/userunits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

class UserUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AddUserPhysicalQuantity(table_, "Temperature", "k", 3, 4), S_OK);
    ASSERT_EQ(AddUserUnit(table_, "temperature", "C", 1.0, 273.15), S_OK);
    // With this offset 212 F gives 212 * 5 / 9 + 255.37, about 373.15 K.
    ASSERT_EQ(AddUserUnit(table_, "TEMPERATURE", "F", 5.0 / 9.0, 273.15 - 32.0 * 5.0 / 9.0), S_OK);
    // Zero and NaN factors are accepted at registration; what they do shows up only on conversion.
    ASSERT_EQ(AddUserUnit(table_, "Temperature", "Frozen", 0.0, 7.0), S_OK);
    ASSERT_EQ(AddUserUnit(table_, "Temperature", "Wild", std::numeric_limits<double>::quiet_NaN(), 0.0), S_OK);
  }
  UserUnitsTable table_;
};

TEST_F(UserUnitsTest, QuantitiesAreKeyedIgnoringCaseAndKeepTheirFirstForm) {
  EXPECT_EQ(AddUserPhysicalQuantity(table_, "TEMPERATURE", "R", 0, 0), S_FALSE);
  const UserPhysicalQuantity* record = table_.FindQuantity("tEmPeRaTuRe");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, "Temperature");
  // The base unit was registered as "k" and is stored in upper case.
  EXPECT_EQ(record->baseUnit, "K");
  EXPECT_EQ(record->first, 3);
  EXPECT_EQ(record->second, 4);
  EXPECT_EQ(record->units.count("K"), 0u);  // the base unit is not a unit by itself

  struct Refusal {
    const char* quantity;
    const char* base;
  };
  for (const Refusal& r : {Refusal{nullptr, "K"}, Refusal{"Length", nullptr}})
    EXPECT_EQ(AddUserPhysicalQuantity(table_, r.quantity, r.base, 0, 0), E_FAIL);
  // Neither refusal may leave a half-made record behind.
  EXPECT_EQ(table_.FindQuantity("Length"), nullptr);
}

TEST_F(UserUnitsTest, UnitsAddOnceToKnownQuantities) {
  EXPECT_EQ(AddUserUnit(table_, "Temperature", "c", 2.0, 0.0), S_FALSE);
  EXPECT_EQ(table_.FindUnit("temperature", "C")->factor, 1.0);  // the old factor stays
  EXPECT_EQ(AddUserUnit(table_, "Pressure", "bar", 1e5, 0.0), E_FAIL);
  EXPECT_EQ(AddUserUnit(table_, nullptr, "bar", 1e5, 0.0), E_FAIL);
  EXPECT_EQ(AddUserUnit(table_, "Temperature", nullptr, 1.0, 0.0), E_FAIL);
}

TEST_F(UserUnitsTest, ConversionsBothWaysAndRefusals) {
  struct Case {
    bool intoBase;
    const char* quantity;
    const char* unit;
    double x;
    HRESULT answer;
    double result;  // NaN: expect NaN
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {true, "Temperature", "C", 25.0, S_OK, 298.15},
      {false, "temperature", "c", 298.15, S_OK, 25.0},
      {true, "Temperature", "F", 212.0, S_OK, 373.15},
      {false, "Temperature", "F", 273.15, S_OK, 32.0},
      {true, "Temperature", "Frozen", 5.0, S_OK, 7.0},       // factor 0: the offset
      {false, "Temperature", "Frozen", 5.0, E_FAIL, 5.0},    // dividing by 0 refused
      {false, "Temperature", "Wild", 5.0, S_OK, nan},        // a NaN factor is not refused
      {true, "Temperature", "K", 5.0, E_FAIL, 5.0},          // base unit was never added
      {false, "Length", "m", 5.0, E_FAIL, 5.0},
      {true, nullptr, "C", 5.0, E_FAIL, 5.0},
      {false, "Temperature", nullptr, 5.0, E_FAIL, 5.0},
  };
  for (const Case& c : cases) {
    // The rows with E_FAIL expect 5.0, so the input is passed through on refusal; starting from
    // -1.0 proves that the function wrote it.
    double result = -1.0;
    const HRESULT hr = c.intoBase ? ConvertUserUnitMultiply(table_, c.quantity, c.unit, c.x, &result)
                                  : ConvertUserUnitDivide(table_, c.quantity, c.unit, c.x, &result);
    const char* unit = c.unit != nullptr ? c.unit : "(null)";
    EXPECT_EQ(hr, c.answer) << unit << (c.intoBase ? " into base" : " out of base");
    // NaN is not close to anything, itself included, so EXPECT_NEAR could never pass for that row.
    if (std::isnan(c.result)) {
      EXPECT_TRUE(std::isnan(result)) << unit;
    } else {
      EXPECT_NEAR(result, c.result, 1e-9) << unit;
    }
  }
  EXPECT_EQ(ConvertUserUnitMultiply(table_, "Temperature", "C", 1.0, nullptr), E_FAIL);
}

TEST(UserUnitsProcessTable, ResetEmptiesTheSharedTable) {
  UserUnitsTable& shared = velt::ProcessUserUnitsTable();
  // S_OK requires that "Money" is not yet in the shared table, since a repeated quantity answers
  // S_FALSE.
  EXPECT_EQ(AddUserPhysicalQuantity(shared, "Money", "EUR", 0, 0), S_OK);
  EXPECT_EQ(&shared, &velt::ProcessUserUnitsTable());
  velt::ResetUserUnitsTableForTests();
  EXPECT_TRUE(velt::ProcessUserUnitsTable().Empty());
}

}  // namespace
