/*
 * Stores quantities, each with its own map of units, and converts values between a unit and the
 * base unit by a factor and an offset. Names are upper-cased both when stored and when looked up,
 * which is what makes the two meet. A quantity has to be added before its units, and a unit before
 * a conversion can find it. A failed conversion hands x back through the result pointer if there
 * is one.
 */
#include "foundation/userunits.h"

#include <utility>

namespace {

// The text must not be null, so callers test their pointers first. Bytes outside a to z pass
// unchanged: "kg/m2" becomes "KG/M2".
std::string UpperCased(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

void SetResult(double* result, double value) {
  if (result != nullptr) *result = value;
}

}  // namespace

const UserPhysicalQuantity* UserUnitsTable::FindQuantity(const char* quantity) const {
  if (quantity == nullptr) return nullptr;
  const auto found = m_quantities.find(UpperCased(quantity));
  return found == m_quantities.end() ? nullptr : &found->second;
}

UserPhysicalQuantity* UserUnitsTable::FindQuantity(const char* quantity) {
  // The as_const picks the const overload; without it this method would call itself forever.
  return const_cast<UserPhysicalQuantity*>(std::as_const(*this).FindQuantity(quantity));
}

const UserUnit* UserUnitsTable::FindUnit(const char* quantity, const char* unit) const {
  const UserPhysicalQuantity* record = FindQuantity(quantity);
  if (record == nullptr || unit == nullptr) return nullptr;
  // The base unit gets no entry of its own, so it is found here only if it was also added as a
  // unit.
  const auto found = record->units.find(UpperCased(unit));
  return found == record->units.end() ? nullptr : &found->second;
}

bool UserUnitsTable::Insert(UserPhysicalQuantity record) {
  // The key is built before the record is moved from, as the move may empty its name.
  std::string key = UpperCased(record.name.c_str());
  return m_quantities.emplace(std::move(key), std::move(record)).second;
}

HRESULT AddUserPhysicalQuantity(UserUnitsTable& table, const char* quantity, const char* baseUnit, int first,
                                int second) {
  if (quantity == nullptr || baseUnit == nullptr) return E_FAIL;
  UserPhysicalQuantity record;
  record.name = quantity;
  record.baseUnit = UpperCased(baseUnit);
  record.first = first;
  record.second = second;
  // A quantity already present (ignoring case) is left as it was.
  return table.Insert(std::move(record)) ? S_OK : S_FALSE;
}

HRESULT AddUserUnit(UserUnitsTable& table, const char* quantity, const char* unit, double factor, double offset) {
  if (quantity == nullptr || unit == nullptr) return E_FAIL;
  UserPhysicalQuantity* record = table.FindQuantity(quantity);
  if (record == nullptr) return E_FAIL;
  std::string key = UpperCased(unit);
  // The entry copies the key here, before the next line moves the key into the map.
  UserUnit entry{key, factor, offset};
  return record->units.emplace(std::move(key), std::move(entry)).second ? S_OK : S_FALSE;
}

// With factor 2 and offset 10, x = 5 gives 20, and ConvertUserUnitDivide takes 20 back to 5.
HRESULT ConvertUserUnitMultiply(const UserUnitsTable& table, const char* quantity, const char* unit, double x,
                                double* result) {
  const UserUnit* found = table.FindUnit(quantity, unit);
  if (found == nullptr || result == nullptr) {
    SetResult(result, x);
    return E_FAIL;
  }
  *result = x * found->factor + found->offset;
  return S_OK;
}

HRESULT ConvertUserUnitDivide(const UserUnitsTable& table, const char* quantity, const char* unit, double x,
                              double* result) {
  const UserUnit* found = table.FindUnit(quantity, unit);
  // A NaN factor is not refused: it compares unequal to 0 and gives NaN.
  if (found == nullptr || result == nullptr || found->factor == 0.0) {
    SetResult(result, x);
    return E_FAIL;
  }
  *result = (x - found->offset) / found->factor;
  return S_OK;
}

namespace velt {

UserUnitsTable& ProcessUserUnitsTable() {
  static UserUnitsTable table;
  return table;
}

// Clearing destroys the records, so pointers got earlier from FindQuantity or FindUnit dangle,
// while references to the table stay good.
void ResetUserUnitsTableForTests() { ProcessUserUnitsTable().Clear(); }

}  // namespace velt
