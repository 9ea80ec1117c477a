// How a script reads and writes the value of a node.
#pragma once

#include "foundation/veltexp_api.h"
#include "model/krvarparamprop.h"
#include "platform/automation.h"

namespace velt::automation {

// The type code a node's value is converted with: the spec code for a node
// named "SPEC", else its current record's code.
VELTEXP_API uint16_t ScriptValueType(const KR_VarParamProp& node);

// The node's current record (the EO record while EO access is on) as a
// VARIANT of ScriptValueType.
VELTEXP_API HRESULT NodeValueToVariant(KR_VarParamProp& node, VARIANT* out);

}  // namespace velt::automation
