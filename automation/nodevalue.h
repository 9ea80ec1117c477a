// How a script reads and writes the value of a node.
#pragma once

#include <string>

#include "foundation/veltexp_api.h"
#include "model/krvarparamprop.h"
#include "platform/automation.h"

class KR_VarParam;

// Converts a number of a real variable or parameter from (toBase false) or
// to its base units and the units text a script names ("CURRENTUNITS",
// "BASEUNITS", "GLOBALUNITS" or a unit name of at most 63 characters:
// longer ones are refused with E_INVALIDARG).
VELTEXP_API HRESULT ConvertAutomationUnits(KR_VarParam* node, double value, double* out, const char* units,
                                           bool toBase);

namespace velt::automation {

// The type code a node's value is converted with: the variable-specification
// code (Free, Fixed, ...) for a node named "SPEC", else its current record's
// code.
VELTEXP_API uint16_t ScriptValueType(const KR_VarParamProp& node);

// The full modelling-language name, as the Name members answer it (built in
// a 256-byte buffer).
VELTEXP_API std::string FullVeltNameOf(const KR_Containable& node);

// The node's current record (the EO record while EO access is on) as a
// VARIANT of ScriptValueType.
VELTEXP_API HRESULT NodeValueToVariant(KR_VarParamProp& node, VARIANT* out);

}  // namespace velt::automation
