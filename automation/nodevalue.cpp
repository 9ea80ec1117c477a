#include "automation/nodevalue.h"

#include "automation/valueconversion.h"
#include "foundation/casefold.h"

namespace velt::automation {

uint16_t ScriptValueType(const KR_VarParamProp& node) {
  return velt::EqualFolded(node.Name(), "SPEC") ? TQValue::kSpec : node.ValueType();
}

HRESULT NodeValueToVariant(KR_VarParamProp& node, VARIANT* out) {
  return ValueToVariant(&node, node.GetCurrentValue(), out, ScriptValueType(node));
}

}  // namespace velt::automation
