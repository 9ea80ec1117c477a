// The host framework's own formats and values: every number, code, layout and
// text of the framework libraries (libqarnutils.so, libqarncore.so) that the
// block code and the host rely on and that the framework chose for itself.
//
// Each operation family has its own section below, written by the family's
// owner.  Add a new family as a new section at the end; do not spread one
// family over several sections.
#pragma once

#include <cstddef>
#include <cstdint>

// ===========================================================================
// Units of measure (framework/utils/units.h: `pt_units`, `rtouom_*`)
// ===========================================================================
//
// Quantities.  A physical quantity has a number from 1 to kUomQuantityLimit-1
// and an upper-case name ("TEMPERATURE").  `pt_units` has kUomQuantityLimit
// entries indexed by that number; entry 0 and every number that names no
// quantity are null.  Callers keep their quantity numbers below the limit.
//
// Units.  Within a quantity its units are numbered from 1 in the order of the
// quantity's row list below; numbers fit in 7 bits (at most 127 units).
// Unit 1 of every quantity is its SI unit (factor 1, offset 0), so a value in
// unit 1 needs no conversion.  Unit number 0 means "no unit chosen": every
// operation reads it as the quantity's default unit, which is unit 1.  Hence
// `rtouom_get_default` answers 1 for every known quantity (0 for none), and
// `rtouom_ptype_locate` never answers 0.
//
// SI here is kg, m, s, mol and K and their products (mol, not kmol).
// Conversion: si = value * factor + offset, value = (si - offset) / factor.
// Factors are finite and positive; offsets are non-zero only for temperatures
// and gauge pressures.
//
// Names.  Unit names keep the framework's spelling (answered by
// `rtouom_uom_name`) and are looked up ignoring ASCII case; within one
// quantity no two names are equal ignoring case.  Nothing is trimmed.
//
// Unit lists.  `rtouom_get_uomlist` hands out a malloc'ed array of malloc'ed
// name copies ending with a null pointer; `rtouom_destroy_uomlist` frees the
// names up to the first null entry and then the array.  A list whose first
// entry was cleared therefore frees only its array; lists of other things
// (equation pointers, say) are released that way.

struct rtouom_unit_t {
  const char* name;  // the framework's spelling
  double factor;     // si = value * factor + offset
  double offset;
};

struct rtouom_ptype_t {
  int number;                   // index in `pt_units`
  const char* name;             // upper case, no blanks
  int count;                    // units[0] .. units[count-1] are units 1 .. count
  const rtouom_unit_t* units;   // units[0] is the SI unit
};

namespace qarn {

inline constexpr int kUomQuantityLimit = 149;  // `pt_units` size
inline constexpr int kUomMaxUnit = 127;        // 7 bits
inline constexpr int kUomNoUnit = 0;           // read as the default unit
inline constexpr int kUomSiUnit = 1;           // unit 1: SI, also the default

// Answers of `rtouom_ptype_locate` (0 is good, as for the framework's status
// words) and of `rtouom_get_uomlist` (a count, or the first code).
inline constexpr int kUomFound = 0;
inline constexpr int kUomUnknownQuantity = -1;
inline constexpr int kUomUnknownUnit = -2;  // also a null name or a null output
inline constexpr int kUomNoMemory = -3;

// Quantity numbers.  Fixed: stored blocks and compiled models carry them.
inline constexpr int kPqTemperature = 1;
inline constexpr int kPqTemperatureDifference = 2;
inline constexpr int kPqPressure = 3;
inline constexpr int kPqMass = 4;
inline constexpr int kPqMoles = 5;
inline constexpr int kPqMassFlow = 6;
inline constexpr int kPqMoleFlow = 7;
inline constexpr int kPqVolumeFlow = 8;
inline constexpr int kPqEnergy = 9;
inline constexpr int kPqPower = 10;
inline constexpr int kPqLength = 11;
inline constexpr int kPqArea = 12;
inline constexpr int kPqVolume = 13;
inline constexpr int kPqTime = 14;
inline constexpr int kPqDensity = 15;
inline constexpr int kPqMoleDensity = 16;
inline constexpr int kPqMoleEnthalpy = 17;
inline constexpr int kPqMassEnthalpy = 18;
inline constexpr int kPqMoleHeatCapacity = 19;
inline constexpr int kPqMassHeatCapacity = 20;
inline constexpr int kPqMoleFraction = 21;
inline constexpr int kPqMassFraction = 22;
inline constexpr int kPqDimensionless = 23;
inline constexpr int kPqVelocity = 24;
inline constexpr int kPqViscosity = 25;
inline constexpr int kPqThermalConductivity = 26;
inline constexpr int kPqHeatTransferCoefficient = 27;
inline constexpr int kPqMolecularWeight = 28;

namespace uom {

// Exact definitions the factors are built from.
inline constexpr double kMinute = 60.0;
inline constexpr double kHour = 3600.0;
inline constexpr double kDay = 86400.0;
inline constexpr double kPound = 0.45359237;                  // kg
inline constexpr double kPoundMole = 453.59237;               // mol
inline constexpr double kFoot = 0.3048;                       // m
inline constexpr double kInch = 0.0254;                       // m
inline constexpr double kFoot2 = kFoot * kFoot;
inline constexpr double kFoot3 = kFoot * kFoot * kFoot;
inline constexpr double kGallon = 3.785411784e-3;             // US gallon, m3
inline constexpr double kBarrel = 42.0 * kGallon;             // m3
inline constexpr double kCalorie = 4.1868;                    // J (international table)
inline constexpr double kBtu = 1055.05585262;                 // J (international table)
inline constexpr double kAtmosphere = 101325.0;               // Pa
inline constexpr double kPsi = 6894.757293168361;             // Pa
inline constexpr double kRankine = 5.0 / 9.0;                 // K per R (and per F)
inline constexpr double kCelsiusZero = 273.15;                // K
inline constexpr double kFahrenheitZero = 459.67 * kRankine;  // K at 0 F

// Unit rows of each quantity, in unit-number order (row 0 is unit 1).
inline constexpr rtouom_unit_t kTemperature[] = {
    {"K", 1.0, 0.0}, {"C", 1.0, kCelsiusZero}, {"F", kRankine, kFahrenheitZero}, {"R", kRankine, 0.0}};
inline constexpr rtouom_unit_t kTemperatureDifference[] = {
    {"K", 1.0, 0.0}, {"C", 1.0, 0.0}, {"F", kRankine, 0.0}, {"R", kRankine, 0.0}};
inline constexpr rtouom_unit_t kPressure[] = {
    {"Pa", 1.0, 0.0},          {"kPa", 1e3, 0.0},  {"MPa", 1e6, 0.0},
    {"bar", 1e5, 0.0},         {"mbar", 1e2, 0.0}, {"atm", kAtmosphere, 0.0},
    {"psi", kPsi, 0.0},        {"mmHg", 133.322387415, 0.0}, {"torr", kAtmosphere / 760.0, 0.0},
    {"kg/cm2", 98066.5, 0.0},  {"barg", 1e5, kAtmosphere},   {"psig", kPsi, kAtmosphere}};
inline constexpr rtouom_unit_t kMass[] = {
    {"kg", 1.0, 0.0}, {"g", 1e-3, 0.0}, {"mg", 1e-6, 0.0}, {"tonne", 1e3, 0.0},
    {"lb", kPound, 0.0}, {"ton", 2000.0 * kPound, 0.0}};
inline constexpr rtouom_unit_t kMoles[] = {
    {"mol", 1.0, 0.0}, {"kmol", 1e3, 0.0}, {"mmol", 1e-3, 0.0}, {"lbmol", kPoundMole, 0.0}};
inline constexpr rtouom_unit_t kMassFlow[] = {
    {"kg/s", 1.0, 0.0},           {"kg/min", 1.0 / kMinute, 0.0}, {"kg/hr", 1.0 / kHour, 0.0},
    {"g/s", 1e-3, 0.0},           {"tonne/hr", 1e3 / kHour, 0.0}, {"tonne/day", 1e3 / kDay, 0.0},
    {"lb/s", kPound, 0.0},        {"lb/hr", kPound / kHour, 0.0}};
inline constexpr rtouom_unit_t kMoleFlow[] = {
    {"mol/s", 1.0, 0.0},           {"mol/hr", 1.0 / kHour, 0.0},        {"kmol/s", 1e3, 0.0},
    {"kmol/min", 1e3 / kMinute, 0.0}, {"kmol/hr", 1e3 / kHour, 0.0},    {"lbmol/s", kPoundMole, 0.0},
    {"lbmol/hr", kPoundMole / kHour, 0.0}};
inline constexpr rtouom_unit_t kVolumeFlow[] = {
    {"m3/s", 1.0, 0.0},                {"m3/min", 1.0 / kMinute, 0.0},   {"m3/hr", 1.0 / kHour, 0.0},
    {"l/s", 1e-3, 0.0},                {"l/min", 1e-3 / kMinute, 0.0},   {"l/hr", 1e-3 / kHour, 0.0},
    {"ft3/s", kFoot3, 0.0},            {"ft3/min", kFoot3 / kMinute, 0.0}, {"ft3/hr", kFoot3 / kHour, 0.0},
    {"gal/min", kGallon / kMinute, 0.0}, {"bbl/day", kBarrel / kDay, 0.0}};
inline constexpr rtouom_unit_t kEnergy[] = {
    {"J", 1.0, 0.0},        {"kJ", 1e3, 0.0},  {"MJ", 1e6, 0.0},         {"GJ", 1e9, 0.0},
    {"cal", kCalorie, 0.0}, {"kcal", 1e3 * kCalorie, 0.0}, {"Btu", kBtu, 0.0},
    {"MMBtu", 1e6 * kBtu, 0.0}, {"kWh", 1e3 * kHour, 0.0}};
inline constexpr rtouom_unit_t kPower[] = {
    {"W", 1.0, 0.0},                    {"kW", 1e3, 0.0},                  {"MW", 1e6, 0.0},
    {"kJ/hr", 1e3 / kHour, 0.0},        {"MJ/hr", 1e6 / kHour, 0.0},       {"GJ/hr", 1e9 / kHour, 0.0},
    {"kcal/hr", 1e3 * kCalorie / kHour, 0.0}, {"Btu/hr", kBtu / kHour, 0.0},
    {"MMBtu/hr", 1e6 * kBtu / kHour, 0.0},    {"hp", 745.69987158227022, 0.0}};
inline constexpr rtouom_unit_t kLength[] = {
    {"m", 1.0, 0.0},  {"km", 1e3, 0.0},    {"cm", 1e-2, 0.0},   {"mm", 1e-3, 0.0},
    {"um", 1e-6, 0.0}, {"ft", kFoot, 0.0}, {"in", kInch, 0.0}, {"mile", 1609.344, 0.0}};
inline constexpr rtouom_unit_t kArea[] = {
    {"m2", 1.0, 0.0},   {"km2", 1e6, 0.0},    {"cm2", 1e-4, 0.0},           {"mm2", 1e-6, 0.0},
    {"ha", 1e4, 0.0},   {"ft2", kFoot2, 0.0}, {"in2", kInch * kInch, 0.0}};
inline constexpr rtouom_unit_t kVolume[] = {
    {"m3", 1.0, 0.0},      {"l", 1e-3, 0.0},    {"ml", 1e-6, 0.0},                    {"cm3", 1e-6, 0.0},
    {"ft3", kFoot3, 0.0},  {"in3", kInch * kInch * kInch, 0.0}, {"gal", kGallon, 0.0}, {"bbl", kBarrel, 0.0}};
inline constexpr rtouom_unit_t kTime[] = {
    {"s", 1.0, 0.0}, {"ms", 1e-3, 0.0}, {"min", kMinute, 0.0}, {"hr", kHour, 0.0},
    {"day", kDay, 0.0}, {"week", 7.0 * kDay, 0.0}};
inline constexpr rtouom_unit_t kDensity[] = {
    {"kg/m3", 1.0, 0.0}, {"g/cm3", 1e3, 0.0}, {"g/l", 1.0, 0.0}, {"kg/l", 1e3, 0.0},
    {"lb/ft3", kPound / kFoot3, 0.0}, {"lb/gal", kPound / kGallon, 0.0}};
inline constexpr rtouom_unit_t kMoleDensity[] = {
    {"mol/m3", 1.0, 0.0}, {"kmol/m3", 1e3, 0.0}, {"mol/l", 1e3, 0.0}, {"lbmol/ft3", kPoundMole / kFoot3, 0.0}};
inline constexpr rtouom_unit_t kMoleEnthalpy[] = {
    {"J/mol", 1.0, 0.0},        {"kJ/mol", 1e3, 0.0},           {"J/kmol", 1e-3, 0.0},
    {"kJ/kmol", 1.0, 0.0},      {"MJ/kmol", 1e3, 0.0},          {"cal/mol", kCalorie, 0.0},
    {"kcal/mol", 1e3 * kCalorie, 0.0}, {"kcal/kmol", kCalorie, 0.0}, {"Btu/lbmol", kBtu / kPoundMole, 0.0}};
inline constexpr rtouom_unit_t kMassEnthalpy[] = {
    {"J/kg", 1.0, 0.0}, {"kJ/kg", 1e3, 0.0}, {"MJ/kg", 1e6, 0.0}, {"cal/g", 1e3 * kCalorie, 0.0},
    {"kcal/kg", 1e3 * kCalorie, 0.0}, {"Btu/lb", kBtu / kPound, 0.0}};
inline constexpr rtouom_unit_t kMoleHeatCapacity[] = {
    {"J/mol-K", 1.0, 0.0},    {"kJ/mol-K", 1e3, 0.0},        {"J/kmol-K", 1e-3, 0.0},
    {"kJ/kmol-K", 1.0, 0.0},  {"cal/mol-K", kCalorie, 0.0},  {"kcal/kmol-K", kCalorie, 0.0},
    {"Btu/lbmol-R", kBtu / kPoundMole / kRankine, 0.0}};
inline constexpr rtouom_unit_t kMassHeatCapacity[] = {
    {"J/kg-K", 1.0, 0.0},  {"kJ/kg-K", 1e3, 0.0},             {"J/g-K", 1e3, 0.0},
    {"cal/g-K", 1e3 * kCalorie, 0.0}, {"kcal/kg-K", 1e3 * kCalorie, 0.0},
    {"Btu/lb-R", kBtu / kPound / kRankine, 0.0}};
inline constexpr rtouom_unit_t kFraction[] = {
    {"fraction", 1.0, 0.0}, {"percent", 1e-2, 0.0}, {"ppm", 1e-6, 0.0}, {"ppb", 1e-9, 0.0}};
inline constexpr rtouom_unit_t kDimensionless[] = {{"dimensionless", 1.0, 0.0}};
inline constexpr rtouom_unit_t kVelocity[] = {
    {"m/s", 1.0, 0.0}, {"km/hr", 1e3 / kHour, 0.0}, {"ft/s", kFoot, 0.0}, {"ft/min", kFoot / kMinute, 0.0}};
inline constexpr rtouom_unit_t kViscosity[] = {
    {"Pa-s", 1.0, 0.0}, {"mPa-s", 1e-3, 0.0}, {"cP", 1e-3, 0.0}, {"P", 0.1, 0.0},
    {"lb/ft-hr", kPound / (kFoot * kHour), 0.0}};
inline constexpr rtouom_unit_t kThermalConductivity[] = {
    {"W/m-K", 1.0, 0.0}, {"kW/m-K", 1e3, 0.0}, {"Btu/hr-ft-R", kBtu / (kHour * kFoot * kRankine), 0.0}};
inline constexpr rtouom_unit_t kHeatTransferCoefficient[] = {
    {"W/m2-K", 1.0, 0.0}, {"kW/m2-K", 1e3, 0.0}, {"Btu/hr-ft2-R", kBtu / (kHour * kFoot2 * kRankine), 0.0}};
inline constexpr rtouom_unit_t kMolecularWeight[] = {
    {"kg/mol", 1.0, 0.0}, {"g/mol", 1e-3, 0.0}, {"kg/kmol", 1e-3, 0.0}, {"lb/lbmol", 1e-3, 0.0}};

template <std::size_t N>
constexpr rtouom_ptype_t Quantity(int number, const char* name, const rtouom_unit_t (&units)[N]) {
  return {number, name, static_cast<int>(N), units};
}

// Every quantity, in number order.
inline constexpr rtouom_ptype_t kQuantities[] = {
    Quantity(kPqTemperature, "TEMPERATURE", kTemperature),
    Quantity(kPqTemperatureDifference, "TEMPERATURE_DIFFERENCE", kTemperatureDifference),
    Quantity(kPqPressure, "PRESSURE", kPressure),
    Quantity(kPqMass, "MASS", kMass),
    Quantity(kPqMoles, "MOLES", kMoles),
    Quantity(kPqMassFlow, "MASS_FLOW", kMassFlow),
    Quantity(kPqMoleFlow, "MOLE_FLOW", kMoleFlow),
    Quantity(kPqVolumeFlow, "VOLUME_FLOW", kVolumeFlow),
    Quantity(kPqEnergy, "ENERGY", kEnergy),
    Quantity(kPqPower, "POWER", kPower),
    Quantity(kPqLength, "LENGTH", kLength),
    Quantity(kPqArea, "AREA", kArea),
    Quantity(kPqVolume, "VOLUME", kVolume),
    Quantity(kPqTime, "TIME", kTime),
    Quantity(kPqDensity, "DENSITY", kDensity),
    Quantity(kPqMoleDensity, "MOLE_DENSITY", kMoleDensity),
    Quantity(kPqMoleEnthalpy, "MOLE_ENTHALPY", kMoleEnthalpy),
    Quantity(kPqMassEnthalpy, "MASS_ENTHALPY", kMassEnthalpy),
    Quantity(kPqMoleHeatCapacity, "MOLE_HEAT_CAPACITY", kMoleHeatCapacity),
    Quantity(kPqMassHeatCapacity, "MASS_HEAT_CAPACITY", kMassHeatCapacity),
    Quantity(kPqMoleFraction, "MOLE_FRACTION", kFraction),
    Quantity(kPqMassFraction, "MASS_FRACTION", kFraction),
    Quantity(kPqDimensionless, "DIMENSIONLESS", kDimensionless),
    Quantity(kPqVelocity, "VELOCITY", kVelocity),
    Quantity(kPqViscosity, "VISCOSITY", kViscosity),
    Quantity(kPqThermalConductivity, "THERMAL_CONDUCTIVITY", kThermalConductivity),
    Quantity(kPqHeatTransferCoefficient, "HEAT_TRANSFER_COEFFICIENT", kHeatTransferCoefficient),
    Quantity(kPqMolecularWeight, "MOLECULAR_WEIGHT", kMolecularWeight),
};

}  // namespace uom
}  // namespace qarn

// ===========================================================================
// History and report devices, pipes (framework/utils/devices.h: `rtopipe`,
// `rtHisDev`, `rtRepDev`, `rtoprintf`, `rtovprintf`, `rtowrite`, `rtodestroy`)
// ===========================================================================
//
// Pipe record.  Every pipe, input or output, is one 56-byte record:
//
//   offset width content
//        0     8 reserved, 0
//        8     8 read callback (record, char* buffer, 64-bit size) -> int;
//                null on output pipes
//       16     8 close callback (record) -> int; may be null
//       24     8 write callback (record, const char* text, 64-bit size) -> int
//                (characters taken, negative on failure); null on input pipes
//       32     8 name callback () -> const char*
//       40     8 the owner (the object behind the callbacks)
//       48     4 record version, kPipeRecordVersion
//       52     4 flag word; bit 3 (kPipeEndOfInput) is set by a read callback
//                at the end of its input, bits 0-2 are kept clear
//
// Records are allocated with malloc and destroyed by `rtodestroy`,
// which calls the close callback, when there is one, before it frees the
// record.  The two devices are static records of the framework: `rtodestroy`
// leaves them alone.
//
// Devices.  `rtHisDev` (name "history") carries the block's messages and
// `rtRepDev` (name "report") the block reports.  Each delivers what is
// written, unchanged (no line break is added), to its sink: standard output
// (flushed after each write) until a sink is installed.  Pipes made by
// `qarn::CreateSinkPipe` answer the name "sinkrtopipe"; input pipes over a
// text made by `qarn::CreateTextPipe` answer "textrtopipe".
//
// Formatting.  `rtoprintf` and `rtovprintf` format like printf, always in
// the C locale (decimal point '.'), whatever locale the process uses.
//
// Answers.  `rtoprintf`, `rtovprintf` and `rtowrite` answer the number of characters
// delivered, kPipeNoWriter for a null pipe or one without a write callback
// (or a negative size), kPipeBadFormat when the format cannot be applied;
// a failing write callback's own negative answer is passed on.

namespace qarn {

inline constexpr int32_t kPipeRecordVersion = 1;
inline constexpr uint32_t kPipeEndOfInput = 0x8;
inline constexpr int kPipeNoWriter = -1;
inline constexpr int kPipeBadFormat = -2;

inline constexpr const char* kHistoryDeviceName = "history";
inline constexpr const char* kReportDeviceName = "report";
inline constexpr const char* kSinkPipeName = "sinkrtopipe";
inline constexpr const char* kTextPipeName = "textrtopipe";

}  // namespace qarn

// ===========================================================================
// Block framework: host values, lists, Jacobians, grouping, numeric
// derivatives, ports, containers (framework/utils/rtovalue.h, rtovarlst.h,
// rtoeqnlst.h, rtojac.h, u3vgrp.h; framework/core/orxeoblock.h,
// rtocontainer.h, orxport.h, numericpatterncalc.h)
// ===========================================================================
//
// Host values (`value_t`).  Kinds: 0 empty, 1 number, 2 string,
// 3 identifier, 6 logical.  A number holds an integer and a real with a
// number code and the flag `isInt` saying which one is meant.  Coercion:
// strings and identifiers convert into each other; numbers stay numbers (the
// integer or the real is read by `value_inq_int`/`value_inq_real`, reals
// truncated toward zero and clamped to the int range, NaN read as 0); a
// logical converts only from a logical; nothing converts from empty.
// `value_print` writes numbers in the C locale (shortest round trip), strings
// in double quotes, identifiers bare, logicals TRUE/FALSE, empty "<empty>".
//
// Numbering.  Variables, equations and non-zeros carry 1-based global
// numbers; the vectors handed out (`rtovarlst_vec_value`,
// `rtoeqnlst_vec_residual`, `RTJacIrn`, ...) hold number 1 at element 0.
// Every accessor checks its number against the list; an access outside is
// ignored (reads answer 0 or null) and counted in the list's `violations`.
// `*_remove` resets records to their defaults; `*_move` copies a range
// (overlap allowed) and resets the source records the destination does not
// cover.  Lists never shrink on their own: positions are global.
//
// Variable status word: bit 0 (0x1) fixed, bit 1 (0x2) excluded with its
// block, bits 8-10 the connection kind 0..7 (`varInqConnected`; 0 not
// connected).  Changed-attribute mask: bit 3 lower bound, 8 upper bound,
// 10 value, 7/9/14 status, 15 modified flag, 16 second status.  Attributes
// by name: "<variable>.SPEC" (identifier FIXED or FREE), ".VALUE", ".LOWER",
// ".UPPER" (numbers); the variable part is compared exactly.
// Equation status word: bit 0 (0x1) included (`u3rinc_c`).  Equations start
// included and in group 0; the lists are flat, so an equation's absolute
// index is its number.  `rtoeqnlst_norm` is the Euclidean norm.
//
// Jacobian (`rt_jac_t`): coordinate form, one (row, column, value) per
// non-zero.  `rtojac_renumber` shifts only entries whose column (row) lies
// in the block's old variable (equation) range: entries on other blocks'
// items keep their numbers.
//
// Column grouping (`U3VGRP_*`).  COMPUTE statuses: 0 good, 1 bad handle or
// arrays, 2 a column outside 1..N after the variable offset, 3 a row outside
// 1..ne after the equation offset.  Columns that share no row share a group;
// columns without non-zeros get no group (0).  The algorithm: greedy in the
// natural order; when that exceeds the lower bound (the largest number of
// non-zeros in one row), greedy in smallest-last order on the column
// intersection graph, then iterated greedy passes (groups kept together,
// never more groups).  REPORT_BY_IDX prints "Number of groups: %d (at least
// %d)" and one "Group %5d:" line of global column numbers per group.
//
// Numeric Jacobian (`U3NJAC_COMPUTE`), reverse communication.  ido = 0
// starts: the residuals in f are taken as F(x) (the host evaluates them
// before it asks for the Jacobian), so one evaluation is asked per group
// (ido = 1 answered).  Step of column j: PERT * max(|x_j|, |scale_j|), away
// from zero, taken as the difference the arithmetic really made.  Values are
// forward differences.  When done, x and f hold exactly what they held at the
// start and ido = 0.  ido = -1 from the caller abandons the evaluation and
// restores x and f.  Statuses: 0 good, 1 bad handle or request, 4 a zero
// step.  The status vector and the work array are not used.
//
// Numeric pattern (`NumericPatternCalc`).  With MOVE set, every variable is
// first moved by MOVEAMOUNT * max(|x|, 1) away from zero; then the base
// residuals are evaluated and each variable in turn is stepped by
// PERT * max(|x|, 1); an entry is a non-zero when its residual moved by more
// than ZEROTOL (or became NaN).  Evaluations: number of variables + 1.  The
// pattern is by row, columns ascending, 1-based local.  x and f are restored
// in every case.  Statuses: 0 good, 1 bad arguments or a failed
// evaluation, 2 a row or a column without entries (the pattern is usable).
//
// Containers.  `ORXEOBlockCallback::is_type` answers true for
// "ORXEOBlockCallback"; container 0 of a host that offers references to
// other blocks' variables is an `RTOExternalReferences`
// ("RTOCfgExternalReferences").  Host method objects are input pipes
// over the method's command text (`qarn::CreateTextPipe`, labelled with the
// method's name), freed with `rtodestroy`.
//
// Ports.  Types: 0 mole fraction ("MOLE-FRAC", with basis 1 "MASS-FRAC"),
// 1 "POLYMER", 2 "INFORMATION", 4 "USER" (the default), 8 "MIXED-SOLID".
// Phases: 0 "UNDEFINED", 1 "VAPOR", 2 "LIQUID", 3 "MIXED" (the process-wide
// default until set), 4 "SOLID"; names looked up ignoring case, an unknown
// phase is UNDEFINED.  Directions 4 inlet, 8 outlet.  A proper object name
// (`stred_rtopt_object`): a letter, then letters, digits, '_' or '-', at
// most 32 characters.  Port variable numbers are global variable numbers;
// 0 marks a position without a variable.
//
// Block information record (`rto_blkinfo_t`): 576 bytes at the offsets the
// block code writes; the name field holds at most 32 characters (longer
// names are cut).  Hessians: none are offered; counts are 0 and evaluations
// answer status 1.
