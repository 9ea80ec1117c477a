/*
 * Answers a script's question whether a node is of a named kind. AnswerIsKindOf reads the name,
 * ObjectTypeName turns it into a type text by a case-blind search of a fixed table, and the node
 * is asked whether it derives from that text. An empty text stands both for an unknown name and
 * for a name without an exported type, so the script gets False for either, not an error.
 */
#include "automation/typenames.h"

#include "foundation/casefold.h"
#include "model/krtype.h"

namespace {

// script is what a script writes, text is what the node's types are compared with.
struct TypeName {
  const char* script;
  const char* text;
};

// Names that stand for no exported type map to the empty text, so they
// derive from nothing.  "SringParameter" is the only spelling that names
// string parameters.
constexpr TypeName kTypeNames[] = {
    {"Block", ""},
    {"Hierarchy", ""},
    {"Model", ""},
    {"Task", ""},
    {"Port", ""},
    {"ControlPort", ""},
    {"ConnectionPort", ""},
    {"MaterialPort", ""},
    {"Stream", ""},
    {"ControlStream", ""},
    {"ConnectionStream", ""},
    {"MaterialStream", ""},
    {"Parameter", ""},
    {"Procedure", ""},
    {"Componentlist", "Component list name parameter exported from VELT"},
    {"Flowsheet", "Flowsheet"},
    {"IntegerParameter", "Integer parameter exported from VELT"},
    {"IntegerSet", "Integer set parameter exported from VELT"},
    {"LogicalParameter", "Logical parameter exported from VELT"},
    {"MultiPort", "Multiport exported from VELT"},
    {"RealParameter", "Real parameter exported from VELT"},
    {"RealVariable", "Real variable exported from VELT"},
    {"SlackVariable", "Slack variable exported from VELT"},
    {"SringParameter", "String parameter exported from VELT"},
    {"StringSet", "String set parameter exported from VELT"},
    {"Variable", "Variable exported from VELT"},
};

}  // namespace

void ObjectTypeName(const char* scriptType, std::string& text) {
  // Cleared before the search, so a null or unknown name leaves no text from an earlier call.
  text.clear();
  if (scriptType == nullptr) return;
  for (const TypeName& entry : kTypeNames) {
    if (velt::EqualFolded(scriptType, entry.script)) {
      text = entry.text;
      return;
    }
  }
}

namespace velt::automation {

HRESULT AnswerIsKindOf(KR_Type& node, WORD flags, const DispArgs& args, VARIANT* result, EXCEPINFO* info) {
  if (IsPut(flags)) return ReportDispatchError(info, E_FAIL, "IsKindOf is a method not a property");
  if (args.IndexCount() != 1) return DISP_E_BADPARAMCOUNT;
  std::string scriptType;
  if (!ReadStringArgument(args.Index(0), scriptType)) return ReportDispatchError(info, E_FAIL, "String argument expected");
  std::string text;
  ObjectTypeName(scriptType.c_str(), text);
  // The empty test comes first, so the node is not asked about an empty text: "block" gives False
  // at once, while "flowsheet" asks for "Flowsheet". Without a result the call still succeeds.
  if (result != nullptr) WriteBool(result, !text.empty() && node.ContainerDerivesFrom(text.c_str()));
  return S_OK;
}

}  // namespace velt::automation
