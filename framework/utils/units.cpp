/*
 * Turns quantity and unit numbers into entries of a constant table, then converts values or hands
 * out names from those entries. The table is checked at compile time and indexed by number through
 * pt_units. FindQuantity and FindUnit check the range, and the lookups and conversions go through
 * them, so an unknown number gets a fallback answer. The lists are heap copies that the caller
 * owns until rtouom_destroy_uomlist frees them.
 */
#include "framework/utils/units.h"

#include "framework/utils/textcase.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

using qarn::uom::kQuantities;

using qarn::EqualIgnoringCase;

// The table is data in a header; its invariants are checked where it is built.
constexpr bool TableIsWellFormed() {
  int expected = 1;
  for (const rtouom_ptype_t& q : kQuantities) {
    // Numbers must run 1, 2, 3 without gaps, so a repeated one fails here instead of overwriting a
    // slot in BuildSlots.
    if (q.number != expected++ || q.number >= qarn::kUomQuantityLimit) return false;
    if (q.count < 1 || q.count > qarn::kUomMaxUnit) return false;
    if (q.units[0].factor != 1.0 || q.units[0].offset != 0.0) return false;
    for (int i = 0; i < q.count; ++i) {
      // The negated test refuses a NaN factor too; rtouom_si2pair divides by this value.
      if (!(q.units[i].factor > 0.0)) return false;
      for (int j = i + 1; j < q.count; ++j) {
        // Same comparison as rtouom_ptype_locate, so a name can match at most one unit of a
        // quantity.
        if (EqualIgnoringCase(q.units[i].name, q.units[j].name)) return false;
      }
    }
  }
  return true;
}
static_assert(TableIsWellFormed(),
              "quantities numbered 1.. in order, 1..127 units, unit 1 SI, positive factors, unique names");

constexpr std::array<const rtouom_ptype_t*, qarn::kUomQuantityLimit> BuildSlots() {
  std::array<const rtouom_ptype_t*, qarn::kUomQuantityLimit> slots{};
  // Slots that no quantity claims, 0 among them, stay null, which FindQuantity passes on as
  // unknown.
  for (const rtouom_ptype_t& q : kQuantities) slots[static_cast<std::size_t>(q.number)] = &q;
  return slots;
}

const rtouom_ptype_t* FindQuantity(int quantity) {
  if (quantity <= 0 || quantity >= qarn::kUomQuantityLimit) return nullptr;
  return pt_units[static_cast<std::size_t>(quantity)];
}

// Unit 0 stands for the default unit, which is the SI unit.
const rtouom_unit_t* FindUnit(int quantity, int unit) {
  const rtouom_ptype_t* q = FindQuantity(quantity);
  if (q == nullptr) return nullptr;
  if (unit == qarn::kUomNoUnit) unit = qarn::kUomSiUnit;
  if (unit < 1 || unit > q->count) return nullptr;
  return &q->units[unit - 1];
}

char* CopyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

// Constant-initialised, so static objects of other libraries may read it.
constinit const std::array<const rtouom_ptype_t*, qarn::kUomQuantityLimit> pt_units = BuildSlots();

extern "C" {

int rtouom_get_default(int quantity) { return FindQuantity(quantity) != nullptr ? qarn::kUomSiUnit : 0; }

int rtouom_ptype_locate(const char* name, int quantity, int* unit) {
  const rtouom_ptype_t* q = FindQuantity(quantity);
  if (q == nullptr) return qarn::kUomUnknownQuantity;
  if (name == nullptr || unit == nullptr) return qarn::kUomUnknownUnit;
  for (int i = 0; i < q->count; ++i) {
    if (EqualIgnoringCase(q->units[i].name, name)) {
      *unit = i + 1;
      return qarn::kUomFound;
    }
  }
  return qarn::kUomUnknownUnit;
}

const char* rtouom_ptype_name(int quantity) {
  const rtouom_ptype_t* q = FindQuantity(quantity);
  return q != nullptr ? q->name : nullptr;
}

const char* rtouom_uom_name(int quantity, int unit) {
  const rtouom_unit_t* u = FindUnit(quantity, unit);
  return u != nullptr ? u->name : nullptr;
}

int rtouom_ptype_equal(int quantity_a, int quantity_b) {
  // Two equal but unknown numbers answer 0.
  return quantity_a == quantity_b && FindQuantity(quantity_a) != nullptr ? 1 : 0;
}

double rtouom_pair2si(double value, int quantity, int unit) {
  const rtouom_unit_t* u = FindUnit(quantity, unit);
  // Factor first, then offset: with factor 2 and offset 10, 5 becomes 20, and rtouom_si2pair takes
  // it back as (20 - 10) / 2 = 5.
  return u != nullptr ? value * u->factor + u->offset : value;
}

double rtouom_si2pair(double si_value, int quantity, int unit) {
  const rtouom_unit_t* u = FindUnit(quantity, unit);
  return u != nullptr ? (si_value - u->offset) / u->factor : si_value;
}

int rtouom_get_uomlist(int quantity, char*** list) {
  if (list == nullptr) return qarn::kUomUnknownUnit;
  const rtouom_ptype_t* q = FindQuantity(quantity);
  const int count = q != nullptr ? q->count : 0;
  // One zeroed entry more than the names: the last null ends the list, and an unknown quantity
  // still gets a list to free.
  auto** names = static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
  *list = names;
  if (names == nullptr) return qarn::kUomNoMemory;
  for (int i = 0; i < count; ++i) {
    names[i] = CopyText(q->units[i].name);
    if (names[i] == nullptr) {
      // Entries not yet filled are still null, so this frees just the copies made so far and the
      // array.
      rtouom_destroy_uomlist(names);
      *list = nullptr;
      return qarn::kUomNoMemory;
    }
  }
  return q != nullptr ? count : qarn::kUomUnknownQuantity;
}

void rtouom_destroy_uomlist(char** list) {
  if (list == nullptr) return;
  for (char** entry = list; *entry != nullptr; ++entry) std::free(*entry);
  std::free(list);
}

}  // extern "C"
