// User-defined physical quantities and units.  Scripts define them through
// the automation units table; the automation value conversion consults them
// when a real variable or parameter of a user-defined quantity is converted
// between a unit and the quantity's base unit.  Every unit is a linear map:
// base value = value * factor + offset.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/veltexp_api.h"
#include "platform/comtypes.h"

struct UserUnit {
  std::string name;  // upper-cased
  double factor = 1.0;
  double offset = 0.0;
};

struct UserPhysicalQuantity {
  std::string name;      // as first given
  std::string baseUnit;  // upper-cased
  int32_t first = 0;     // kept with the record, not used by the conversions
  int32_t second = 0;
  std::map<std::string, UserUnit> units;  // keyed by upper-cased unit name
};

// Quantities keyed by their upper-cased names (ASCII letters), so lookups
// ignore case.  Only the operations are exported: the records stay inside
// the library and its tests.
class UserUnitsTable {
 public:
  VELTEXP_API const UserPhysicalQuantity* FindQuantity(const char* quantity) const;
  VELTEXP_API UserPhysicalQuantity* FindQuantity(const char* quantity);
  // Looks up a unit of a quantity; null when either is unknown.
  VELTEXP_API const UserUnit* FindUnit(const char* quantity, const char* unit) const;

  bool Empty() const { return m_quantities.empty(); }
  void Clear() { m_quantities.clear(); }

  // Answers false (leaving the table unchanged) when the key is taken.
  VELTEXP_API bool Insert(UserPhysicalQuantity record);

 private:
  std::map<std::string, UserPhysicalQuantity> m_quantities;
};

// S_OK when added; S_FALSE when the quantity (ignoring case) is present,
// which leaves it unchanged; E_FAIL for a null name.
VELTEXP_API HRESULT AddUserPhysicalQuantity(UserUnitsTable& table, const char* quantity, const char* baseUnit,
                                            int first, int second);
// S_OK when added; S_FALSE when the quantity already has the unit (the old
// factor and offset are kept); E_FAIL for a null name or unknown quantity.
VELTEXP_API HRESULT AddUserUnit(UserUnitsTable& table, const char* quantity, const char* unit, double factor,
                                double offset);
// From the unit to the base unit: x * factor + offset.  E_FAIL (result x)
// for a null name or unknown quantity or unit.
VELTEXP_API HRESULT ConvertUserUnitMultiply(const UserUnitsTable& table, const char* quantity, const char* unit,
                                            double x, double* result);
// From the base unit to the unit: (x - offset) / factor.  E_FAIL (result x)
// for a null name, unknown quantity or unit, or a factor of 0.
VELTEXP_API HRESULT ConvertUserUnitDivide(const UserUnitsTable& table, const char* quantity, const char* unit,
                                          double x, double* result);

namespace velt {

// The process-wide table, created empty on first use.
VELTEXP_API UserUnitsTable& ProcessUserUnitsTable();
VELTEXP_API void ResetUserUnitsTableForTests();

}  // namespace velt
