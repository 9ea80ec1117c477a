/*
 * Gives scripts a node's value as a VARIANT and its full name as a string, choosing the conversion
 * type from the node's name or its current record.
 */
#include "automation/nodevalue.h"

#include <array>

#include "automation/valueconversion.h"
#include "foundation/casefold.h"

namespace velt::automation {

uint16_t ScriptValueType(const KR_VarParamProp& node) {
  return velt::EqualFolded(node.Name(), "SPEC") ? TQValue::kSpec : node.ValueType();
}

std::string FullVeltNameOf(const KR_Containable& node) {
  std::array<char, 256> buffer{};
  const char* name = node.FullVELTName(buffer.data(), static_cast<int>(buffer.size()));
  // A std::string cannot be built from null, so a missing name becomes an empty one.
  return name != nullptr ? name : "";
}

HRESULT NodeValueToVariant(KR_VarParamProp& node, VARIANT* out) {
  return ValueToVariant(&node, node.GetCurrentValue(), out, ScriptValueType(node));
}

}  // namespace velt::automation
