// The framework's units of measure: a table of physical quantities, each with
// its units and their factors to SI, and the lookups and conversions that
// block code and automation call.  Numbering, names and the list format are
// written down in framework/qarnformats.h.
#pragma once

#include <array>

#include "framework/qarnformats.h"

// Indexed by quantity number; null where a number names no quantity.
extern const std::array<const rtouom_ptype_t*, qarn::kUomQuantityLimit> pt_units;

extern "C" {

// The quantity's default unit (always its SI unit, 1), 0 for an unknown
// quantity.
int rtouom_get_default(int quantity);

// Sets *unit to the number of the unit called `name` (ignoring case) within
// the quantity and answers kUomFound; leaves *unit unchanged and answers
// kUomUnknownQuantity or kUomUnknownUnit otherwise.
int rtouom_ptype_locate(const char* name, int quantity, int* unit);

// The quantity's name, null for a number that names no quantity.
const char* rtouom_ptype_name(int quantity);

// The unit's name (unit 0: the default unit's), null for numbers not known.
const char* rtouom_uom_name(int quantity, int unit);

// True (1) when both numbers name the same known physical quantity.
int rtouom_ptype_equal(int quantity_a, int quantity_b);

// A value in the unit to SI, and an SI value into the unit.  An unknown
// quantity or unit converts nothing: the value is answered as given.
double rtouom_pair2si(double value, int quantity, int unit);
double rtouom_si2pair(double si_value, int quantity, int unit);

// Hands out the names of the quantity's units in unit-number order (see the
// list format) and answers their count; an unknown quantity gets an empty
// list and kUomUnknownQuantity.  *list is null only when memory runs out
// (kUomNoMemory); a null `list` answers kUomUnknownUnit.
int rtouom_get_uomlist(int quantity, char*** list);

// Frees a list handed out above (or a null list).
void rtouom_destroy_uomlist(char** list);

}  // extern "C"
