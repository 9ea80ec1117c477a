// The adapter's block attributes: its own settings and states, the model's
// parameters as attributes, and the hidden queries about the model library.
// Names the adapter does not know fall through to the framework block.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "automation/comwrapper.h"
#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/krvalue.h"
#include "foundation/tqprint.h"
#include "framework/utils/rtohostrecords.h"
#include "framework/utils/rtovalue.h"
#include "framework/utils/rtovarlst.h"
#include "framework/utils/units.h"
#include "model/krdependency.h"
#include "model/krexternal.h"
#include "model/krparameter.h"
#include "model/krvariable.h"
#include "model/krvarparam.h"

namespace {

// The adapter's own attributes, in their numbering order after the
// framework's; the last one only on an EO instance.
struct OwnAttribute {
  const char* name;
  const char* description;
  bool readOnly;
  int type;
};
constexpr OwnAttribute kOwnAttributes[] = {
    {"RUNMODE", "Current run mode (Steady state, Initialization or Dynamic)", false, 2},
    {"SOLUTION_MODE", "Current solution mode (EO or SM)", true, 2},
    {"SM_STATUS", "Status of sequential modular block", false, 2},
    {"EO_STATUS", "Status of equation oriented block", false, 2},
    {"DOF", "Degrees of freedom in SM (-ve is over specified)", true, 1},
    {"PROCEDURE_MODE", "Pertubation mode for procedures that don't support derivatives (ALL, FREE, ALWAYS)", false, 2},
    {"INCREMENTALUPDATE", "Enable model dependency updates (1, 0). Each 0 (Off) call must be matched with a 1 (On)",
     false, 3},
    {"PROTECTSTRUCTURE", "Internal parameter to ensure consitency between SM and EO forms", true, 3},
};
constexpr int kOwnAlways = 7;

const OwnAttribute* FindOwnAttribute(const char* name, bool eoInstance) {
  const int n = kOwnAlways + (eoInstance ? 1 : 0);
  for (int i = 0; i < n; ++i)
    if (velt::EqualFolded(kOwnAttributes[i].name, name)) return &kOwnAttributes[i];
  return nullptr;
}

std::string FullNameOf(const KR_Containable& node) {
  char buffer[1024];
  return node.FullName(buffer, static_cast<int>(sizeof buffer));
}

// The name after the first component ("B1.N" -> "N").
std::string WithoutFirstComponent(const std::string& full) {
  const std::size_t dot = full.find('.');
  return dot == std::string::npos ? full : full.substr(dot + 1);
}

// A property and the variable or parameter that owns its value.
struct PropertyAndOwner {
  KR_VarParamProp* property = nullptr;
  KR_Containable* owner = nullptr;
};

PropertyAndOwner ValuedProperty(KR_ModelType* model, const char* name) {
  PropertyAndOwner found;
  if (model == nullptr || name == nullptr || name[0] == '\0') return found;
  KR_Containable* node = model->FindProperty(name);
  if (node == nullptr) return found;
  // A virtual sub-model answers through its holder, the text naming its type.
  if (!node->HasValue() && node->VirtualHolder() != nullptr) node = node->VirtualHolder();
  auto* property = dynamic_cast<KR_VarParamProp*>(node);
  if (property == nullptr || !property->HasValue()) return found;
  found.property = property;
  found.owner = dynamic_cast<KR_VarParam*>(property) != nullptr ? property : property->OwnerVarParam();
  return found;
}

bool IsIntegerSetType(uint16_t type) {
  return type == TQValue::kIntegerSet || type == TQValue::kUnorderedIntSet;
}
bool IsStringSetType(uint16_t type) {
  return type == TQValue::kStringSet || type == TQValue::kUnorderedStringSet;
}

// The attribute type of a property's current value: 0 real, 1 integer, 2
// text, 3 logical, 4 a text naming a component list; -1 for other kinds.
int AttributeType(const KR_VarParamProp& property, const KR_Containable* owner) {
  const uint16_t type = property.ValueType();
  if (type == TQValue::kInteger || type == TQValue::kSpec || IsIntegerSetType(type)) return 1;
  if (type == TQValue::kLogical) return 3;
  if (type == TQValue::kReal) return 0;
  if (type == TQValue::kString) return owner != nullptr && owner->IsComponentListName() ? 4 : 2;
  if (IsStringSetType(type)) return 2;
  return -1;
}

// The elements of an integer set as single integers and ranges of
// consecutive elements, in element order.
std::vector<value_t> IntegerRuns(const KR_Value& set) {
  std::vector<value_t> items;
  const KR_SetValue* payload = set.Set();
  const int n = payload != nullptr ? static_cast<int>(payload->SetSize()) : 0;
  for (int i = 0; i < n;) {
    const int lo = set.Integer(i);
    int j = i + 1;
    while (j < n && set.Integer(j) == set.Integer(j - 1) + 1) ++j;
    value_t item;
    if (j - i == 1)
      value_assign_int(&item, lo);
    else
      value_assign_range(&item, lo, set.Integer(j - 1));
    items.push_back(std::move(item));
    i = j;
  }
  return items;
}

std::vector<value_t> StringItems(const KR_Value& set) {
  std::vector<value_t> items;
  const KR_SetValue* payload = set.Set();
  const int n = payload != nullptr ? static_cast<int>(payload->SetSize()) : 0;
  for (int i = 0; i < n; ++i) {
    value_t item;
    const char* text = set.String(i);
    value_set_string(&item, text != nullptr ? text : "");
    items.push_back(std::move(item));
  }
  return items;
}

// A scalar model value of type from one that holds it in another form.
bool StoreScalar(KR_Value* out, uint16_t type, KR_Value source) {
  out->SetValueType(type);
  return out->SetValue(&source);
}

// The model's specification code for a host specification named by text:
// initial 2, fixed 4, free 1; an unknown name converts to nothing.
bool StoreSpecification(KR_Value* out, uint16_t type, const char* name) {
  const int status = rtvar_spec_lookup(name);
  if (status < 0) return false;
  const int code = varInqSpec(status) == VAR_SPEC_INITIAL ? 2 : varIsFixed(status) ? 4 : 1;
  return StoreScalar(out, type, KR_Value(code, 0u));
}

// The decimal integer that is all of text; false for anything else.
bool StrictInteger(const char* text, int& value) {
  if (text == nullptr || text[0] == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

// The most elements one "lo:hi" text may add: a range is meant to name a
// few indices, and a slip of the keyboard must not build billions.
constexpr int64_t kMaxRangeElements = 1000000;

// Adds the elements of addition to the set value out (typed as type first
// when it has no type yet).
bool AddToSet(KR_Value* out, uint16_t type, const TQValue& addition) {
  if (out->ValueType() == TQValue::kNoType) out->SetValueType(type);
  KR_SetValue* set = out->Set();
  if (set == nullptr) return false;
  const TQValue before(*set);
  set->Unite(before, addition);
  return true;
}

// "lo:hi" with two whole integers, lo not above hi and at most
// kMaxRangeElements elements; false for anything else.
bool StrictRange(const std::string& text, int& lo, int& hi) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  if (!StrictInteger(text.substr(0, colon).c_str(), lo) || !StrictInteger(text.substr(colon + 1).c_str(), hi))
    return false;
  return lo <= hi && static_cast<int64_t>(hi) - lo + 1 <= kMaxRangeElements;
}

// A model's wide text as the host's narrow one; null stays null.
std::string Narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (; *text != L'\0'; ++text) {
    const std::size_t n = std::wcrtomb(buffer, *text, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out += '?';
      state = std::mbstate_t{};
    } else {
      out.append(buffer, n);
    }
  }
  return out;
}

// The number of types the model library describes: the answers to indices
// -1, -2, ... up to the first null, less the first (the library list).
int TypeCount(KR_ModelType& model) {
  int k = 0;
  while (k < INT32_MAX && model.Script(nullptr, -(k + 1)) != nullptr) ++k;
  return k > 0 ? k - 1 : 0;
}

// The n of "SUFFIX(n)" when name is exactly prefix + suffix + "(n)".
bool NumberedQuery(const std::string& rest, const char* suffix, int& n) {
  const std::size_t len = std::strlen(suffix);
  if (rest.size() < len + 3 || !velt::EqualFolded(rest.substr(0, len).c_str(), suffix) || rest[len] != '(' ||
      rest.back() != ')')
    return false;
  return StrictInteger(rest.substr(len + 1, rest.size() - len - 2).c_str(), n);
}

// The user assignments of the items that belong to the model (their full
// name's first component is the model's), written as one text.
std::string UserAssignmentsText(const KR_ModelType& model, const std::vector<KR_VarParam*>& items) {
  char buffer[1024];
  const std::string modelName = model.FullVELTName(buffer, static_cast<int>(sizeof buffer));
  const std::string first = modelName.substr(0, modelName.find('.'));
  std::vector<std::pair<KR_VarParam*, std::string>> own;
  for (KR_VarParam* item : items) {
    if (item == nullptr) continue;
    const std::string full = item->FullVELTName(buffer, static_cast<int>(sizeof buffer));
    const std::size_t dot = full.find('.');
    if (velt::EqualFolded(full.substr(0, dot).c_str(), first.c_str()))
      own.emplace_back(item, dot == std::string::npos ? std::string() : full.substr(dot + 1));
  }
  int length = 0;
  for (const auto& [item, rest] : own) item->PrintUserAssignments(rest.c_str(), length, nullptr);
  std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
  length = 0;
  for (const auto& [item, rest] : own) item->PrintUserAssignments(rest.c_str(), length, text.data());
  return text.data();
}

// A real parameter's quantity and base unit, when it has a quantity.
struct RealUnits {
  KR_REALPARAMETER* owner = nullptr;
  int quantity = 0;
  int base = 0;
};
RealUnits UnitsOf(const PropertyAndOwner& found) {
  RealUnits units;
  auto* owner = dynamic_cast<KR_REALPARAMETER*>(found.owner);
  if (owner == nullptr || !owner->ContainerDerivesFrom(KR_REALPARAMETER::KR_ContainerId())) return units;
  const int quantity = owner->KR_GetPQNum();
  if (quantity <= 0) return units;
  units = {owner, quantity, owner->KR_GetBaseUOMNum()};
  return units;
}

// The host sees reals with a quantity in SI, labelled with the display unit.
void AssignRealInSI(value_t* out, const PropertyAndOwner& found, double x) {
  const RealUnits units = UnitsOf(found);
  if (units.owner == nullptr) {
    value_assign_double(out, x, 0, 1);
    return;
  }
  int display = units.owner->KR_GetDisplayUOMNum();
  if (display == 0) display = units.base;
  if (units.base > 1) x = rtouom_pair2si(x, units.quantity, units.base);
  value_assign_double(out, x, units.quantity, display);
}

// Whether the property feeds the model's structure: a dependent that is an
// array or a named node.
bool ShapesStructure(const KR_VarParamProp& property) {
  const KR_VarParamPropDependents& dependents = property.DependentsList();
  for (uint32_t i = 0; i < dependents.Elements(); ++i) {
    const uintptr_t tagged = dependents[i].tagged;
    if (tagged == 0) continue;
    if (KR_VarParamPropDependents::IsArrayEntry(tagged)) return true;
    const char* name = KR_VarParamPropDependents::AsNode(tagged)->Name();
    if (name != nullptr && name[0] != '\0') return true;
  }
  return false;
}

// A text value, or a choice among the owner's valid values when it has
// some (the current text added at the end when it is not among them).
void SetTextOrChoice(value_t* out, const PropertyAndOwner& found, const char* current) {
  const char* text = current != nullptr ? current : "";
  auto* owner = dynamic_cast<KR_STRINGPARAMETER*>(found.owner);
  const KR_SetValue* valid = owner != nullptr ? &owner->KR_VALIDValue() : nullptr;
  const int n = valid != nullptr && valid->IsASet() ? static_cast<int>(valid->SetSize()) : 0;
  if (n == 0) {
    value_set_string(out, text);
    return;
  }
  std::vector<std::string> choices;
  bool among = false;
  for (int i = 0; i < n; ++i) {
    const char* choice = valid->String(i);
    choices.emplace_back(choice != nullptr ? choice : "");
    among = among || velt::EqualFolded(choices.back().c_str(), text);
  }
  if (!among) choices.emplace_back(text);
  value_assign_enum(out, choices);
  value_enum_setvalue_asString(out, text);
}

// Which of the host's status texts a status assignment names (the stored
// spelling), or null.
const char* StatusText(const char* text) {
  static constexpr const char* kNamed[][2] = {{"Incomplete", "Incomplete"},
                                              {"Not Solved", "Not solved"},
                                              {"Converged", "Converged"},
                                              {"Not Converged", "Not converged"}};
  for (const auto& row : kNamed)
    if (velt::EqualFolded(row[0], text)) return row[1];
  return nullptr;
}

// The switch value of an update switch: an integer number (non-zero on) or
// a logical; false when v is neither.
bool SwitchValue(const value_t* v, bool& on) {
  if (!value_okay(v)) return false;
  if (v->kind == VALUE_NUMBER && v->number.isInt) {
    on = v->number.ival != 0;
    return true;
  }
  if (v->kind == VALUE_LOGICAL) {
    on = v->logical;
    return true;
  }
  return false;
}

}  // namespace

bool ORXVELTExp::IsProtected(const KR_VarParamProp& property) const {
  return (IsEOAlterEgo() || m_protectStructure) && ShapesStructure(property);
}

int ORXVELTExp::OwnAttributes() const { return kOwnAlways + (IsEOInstance() ? 1 : 0); }

int ORXVELTExp::attr_num() { return ORXEOBlockImpl::attr_num() + OwnAttributes() + m_nParams; }

const char* ORXVELTExp::attr_name(int i) {
  const int framework = ORXEOBlockImpl::attr_num();
  if (i < framework) return ORXEOBlockImpl::attr_name(i);
  i -= framework;
  if (i < OwnAttributes()) return kOwnAttributes[i].name;
  i -= OwnAttributes();
  if (i >= m_nParams || static_cast<std::size_t>(i) >= m_params.size()) return nullptr;
  // Built per block and position, whole whatever its length: a name handed
  // out stays valid while the host walks the table (until the same
  // position is asked again or the parameters are counted again).
  if (m_paramNames.size() != m_params.size()) m_paramNames.assign(m_params.size(), std::string());
  std::string& name = m_paramNames[static_cast<std::size_t>(i)];
  name = WithoutFirstComponent(FullNameOf(*m_params[static_cast<std::size_t>(i)]));
  return name.c_str();
}

bool ORXVELTExp::attr_lookup_value(const char* name, value_t* out) {
  if (name == nullptr) return ORXEOBlockImpl::attr_lookup_value(name, out);
  const std::string text = name;
  bool handled = false;
  const bool own = LookupOwnAttribute(text, out, handled);
  if (handled) return own;
  const bool hidden = LookupHiddenQuery(text, out, handled);
  if (handled) return hidden;
  return LookupProperty(name, out);
}

bool ORXVELTExp::LookupOwnAttribute(const std::string& name, value_t* out, bool& handled) {
  const auto answer = [&](auto fill) {
    handled = true;
    if (out != nullptr) fill();
    return true;
  };
  const char* n = name.c_str();
  if (velt::EqualFolded(n, "RUNMODE"))
    return answer([&] {
      static constexpr const char* kModes[] = {"Dynamic", "Initialization", "Steady State"};
      value_set_string(out, m_runMode >= 0 && m_runMode <= 2 ? kModes[m_runMode] : "Steady State");
    });
  if (velt::EqualFolded(n, "SOLUTION_MODE")) return answer([&] { value_set_string(out, SolutionMode()); });
  if (velt::EqualFolded(n, "SM_STATUS")) return answer([&] { value_set_string(out, m_smStatus.c_str()); });
  if (velt::EqualFolded(n, "EO_STATUS")) return answer([&] { value_set_string(out, m_eoStatus.c_str()); });
  if (velt::EqualFolded(n, "DOF"))
    return answer([&] {
      // A DOF that cannot be known yet is no value, never a marker.
      if (const std::optional<int32_t> dof = KnownDegreesOfFreedom()) value_assign_int(out, *dof);
      else value_empty(out);
    });
  if (velt::EqualFolded(n, "PROCEDURE_MODE"))
    return answer([&] {
      value_set_string(out, m_procedureMode == 0 ? "ALL" : m_procedureMode == 1 ? "FREE" : "ALWAYS");
    });
  if (velt::EqualFolded(n, "INCREMENTALUPDATE")) return answer([&] { value_set_logical(out, LockCount() == 0); });
  if (velt::EqualFolded(n, "PORTINCREMENTALUPDATE"))
    return answer([&] { value_set_logical(out, KR_VarParamProp::m_iAlwaysNotifyAssignmentDependents == 0); });
  if (velt::EqualFolded(n, "PROTECTSTRUCTURE")) return answer([&] { value_set_logical(out, m_protectStructure); });
  return false;
}

bool ORXVELTExp::LookupHiddenQuery(const std::string& name, value_t* out, bool& handled) {
  // Without a model these names mean nothing here: the framework answers.
  if (m_model == nullptr) return false;
  if (velt::EqualFolded(name.c_str(), "IDispatch")) {
    handled = true;
    if (out != nullptr) value_assign_glob(out, static_cast<IDispatch*>(new KR_COMWrapper(m_model, false)));
    return true;
  }
  if (velt::EqualFolded(name.c_str(), "__BYPASS__")) {
    handled = true;
    return LookupBypass(out);
  }
  static constexpr char kPrefix[] = "KR_AST_";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  if (name.size() <= kPrefixLength || !velt::EqualFolded(name.substr(0, kPrefixLength).c_str(), kPrefix))
    return false;
  const std::string rest = name.substr(kPrefixLength);
  const auto answer = [&](auto fill) {
    handled = true;
    if (out != nullptr) fill();
    return true;
  };
  if (velt::EqualFolded(rest.c_str(), "LIBRARIES"))
    return answer([&] { value_set_string(out, Narrow(m_model->Script(nullptr, -1)).c_str()); });
  if (velt::EqualFolded(rest.c_str(), "IS_GLOBAL_STRUCTURE"))
    return answer([&] { value_set_logical(out, m_model->IsStructureType()); });
  if (velt::EqualFolded(rest.c_str(), "TYPES")) return answer([&] { value_assign_int(out, TypeCount(*m_model)); });
  int n = 0;
  const bool typeName = NumberedQuery(rest, "TYPENAME", n);
  if (typeName || NumberedQuery(rest, "TYPETEXT", n)) {
    handled = true;
    if (n < 1 || n > TypeCount(*m_model)) return false;
    const wchar_t* type = m_model->Script(nullptr, -(n + 1));
    if (out != nullptr) value_set_string(out, Narrow(typeName ? type : m_model->Script(type, 0)).c_str());
    return true;
  }
  const bool variables = velt::EqualFolded(rest.c_str(), "VARIABLE_ASSIGNMENTS");
  if (variables || velt::EqualFolded(rest.c_str(), "PARAMETER_ASSIGNMENTS"))
    return answer([&] {
      std::vector<KR_VarParam*> items;
      if (variables)
        items.assign(m_activeVars.begin(), m_activeVars.end());
      else
        items = m_params;
      value_set_string(out, UserAssignmentsText(*m_model, items).c_str());
    });
  return false;
}

bool ORXVELTExp::LookupBypass(value_t* out) {
  if (!m_forceEO) {
    // Only a DOF that is known is judged.
    const int32_t d = KnownDegreesOfFreedom().value_or(0);
    if (d != 0) {
      const std::string model = FullNameOf(*m_model);
      if (d < 0)
        TqPrint(-1, "Block %s is over specified by %ld", model.c_str(), static_cast<long>(-static_cast<int64_t>(d)));
      else
        TqPrint(-1, "Block %s is under specified by %ld", model.c_str(), static_cast<long>(d));
      if (out != nullptr) value_assign_int(out, -6);
      return true;
    }
  }
  if (!CheckInletPortFlows()) return false;
  if (out != nullptr) value_assign_int(out, 1);
  return true;
}

bool ORXVELTExp::LookupProperty(const char* name, value_t* out) {
  const PropertyAndOwner found = ValuedProperty(m_model, name);
  if (found.property == nullptr) {
    if (ORXEOBlockImpl::attr_lookup_value(name, out)) return true;
    // With updates held back the host may ask for an element not made yet.
    if (out != nullptr || m_model == nullptr || LockCount() == 0) return false;
    m_model->CreateMissingProperty(name);
    return ValuedProperty(m_model, name).property != nullptr;
  }
  auto* variable = dynamic_cast<KR_Variable*>(found.owner);
  if (variable != nullptr && variable->IsActive(this) && found.property->IsQARNSupported())
    return ORXEOBlockImpl::attr_lookup_value(name, out);
  const KR_Value& value = *found.property->GetCurrentValue();
  const uint16_t type = value.ValueType();
  if (out == nullptr)
    return type == TQValue::kInteger || type == TQValue::kSpec || type == TQValue::kLogical ||
           type == TQValue::kReal || type == TQValue::kString || IsIntegerSetType(type) || IsStringSetType(type);
  switch (type) {
    case TQValue::kInteger:
    case TQValue::kSpec: value_assign_int(out, value.Integer()); return true;
    case TQValue::kLogical: value_set_logical(out, value.Logical()); return true;
    case TQValue::kReal: AssignRealInSI(out, found, value.Real()); return true;
    case TQValue::kString: SetTextOrChoice(out, found, value.String()); return true;
    default:
      if (IsIntegerSetType(type)) {
        value_assign_list(out, IntegerRuns(value));
        return true;
      }
      if (IsStringSetType(type)) {
        value_assign_list(out, StringItems(value));
        return true;
      }
      return false;
  }
}

bool ORXVELTExp::attr_assign_value(const char* name, const value_t* in) {
  const velt::CheckTypeScope assignment;
  if (name == nullptr) return ORXEOBlockImpl::attr_assign_value(name, in);
  // The assignment runs in the twin's equation context; the caller's comes
  // back when it ends.
  const velt::EqnContextScope context(IsEOAlterEgo() ? 1 : 0);
  const std::string text = name;
  bool handled = false;
  const bool own = AssignOwnAttribute(text, in, handled);
  if (handled) return own;
  return AssignProperty(name, in);
}

void ORXVELTExp::SwitchIncrementalUpdate(bool on, bool port) {
  int& notify = KR_VarParamProp::m_iAlwaysNotifyAssignmentDependents;
  if (!on) {
    Disable();
    if (port) ++notify;
    return;
  }
  // An unmatched switch-on must not drive the counter below zero: that
  // would swallow a later switch-off's "always notify".
  if (port && notify > 0) --notify;
  Enable();
  if (LockCount() == 0) {
    PerformStructuralChange();
    DegreesOfFreedom();
  }
}

bool ORXVELTExp::AssignOwnAttribute(const std::string& name, const value_t* in, bool& handled) {
  const char* n = name.c_str();
  handled = true;
  const bool toEO = velt::EqualFolded(n, "__SET_MODE_TO_EO__");
  const bool port = velt::EqualFolded(n, "PORTINCREMENTALUPDATE");
  if (toEO || port || velt::EqualFolded(n, "INCREMENTALUPDATE")) {
    bool on = false;
    if (!SwitchValue(in, on)) return true;
    if (toEO) {
      SetSolutionModeToEO(on);
      if (KR_IncrementalUpdate* other = AlterEgo()) other->SetSolutionModeToEO(on);
    } else {
      SwitchIncrementalUpdate(on, port);
    }
    return true;
  }
  const auto asText = [&](KR_Value& value) { return ConvertHostValue(in, &value, TQValue::kString); };
  if (velt::EqualFolded(n, "RUNMODE")) {
    KR_Value value;
    if (!asText(value)) return false;
    SetRunMode(value.String(), true);
    PerformStructuralChange();
    return true;
  }
  if (velt::EqualFolded(n, "PROCEDURE_MODE")) {
    KR_Value value;
    if (!asText(value)) return false;
    int mode = m_procedureMode;
    if (velt::EqualFolded(value.String(), "FREE")) mode = 1;
    if (velt::EqualFolded(value.String(), "ALL")) mode = 0;
    if (velt::EqualFolded(value.String(), "ALWAYS")) mode = 2;
    if (mode != m_procedureMode) {
      m_procedureMode = mode;
      if (m_model != nullptr) m_model->ForceUserProceduresToReCall();
    }
    return true;
  }
  const bool sm = velt::EqualFolded(n, "SM_STATUS");
  if (sm || velt::EqualFolded(n, "EO_STATUS")) {
    KR_Value value;
    if (asText(value))
      if (const char* status = StatusText(value.String())) sm ? SetSMStatus(status) : SetEOStatus(status);
    return false;  // the host sets no status through an assignment
  }
  if (velt::EqualFolded(n, "SOLUTION_MODE") || velt::EqualFolded(n, "DOF")) {
    TqPrint(0, "Assignment failed: property %s is read only", n);
    return true;
  }
  if (name == "FMYYGVNO") {
    // The model's active-variable numbers move with the block's range, and
    // only when the range moved: a refused shift leaves both as they were.
    const int before = m_vstart;
    ORXEOBlockImpl::attr_assign_value(n, in);
    const int shift = m_vstart - before;
    if (shift != 0) {
      for (KR_Variable* variable : m_activeVars)
        if (variable != nullptr) variable->AdjustActiveVarNumber(this, shift);
    }
    UpdateHostLinearity(true);
    return true;
  }
  if (name.size() > 6 && velt::EqualFolded(name.substr(name.size() - 6).c_str(), ".units")) {
    const std::string base = name.substr(0, name.size() - 6);
    const PropertyAndOwner found = ValuedProperty(m_model, base.c_str());
    const RealUnits units = found.property == found.owner ? UnitsOf(found) : RealUnits{};
    if (units.owner != nullptr) {
      int unit = 0;
      if (rtouom_ptype_locate(value_inq_text(in), units.quantity, &unit) == qarn::kUomFound)
        units.owner->KR_SetDisplayUOMNum(unit);
      return true;
    }
  }
  if (IsEOInstance() && velt::EqualFolded(n, "PROTECTSTRUCTURE")) {
    bool on = false;
    if (SwitchValue(in, on)) m_protectStructure = on;
    return true;
  }
  handled = false;
  return false;
}

bool ORXVELTExp::AssignProperty(const char* name, const value_t* in) {
  const PropertyAndOwner found = ValuedProperty(m_model, name);
  if (found.property == nullptr) {
    const bool framework = ORXEOBlockImpl::attr_assign_value(name, in);
    if (framework || m_model == nullptr || LockCount() == 0 || m_retryingAssignment) return framework;
    if (m_model->CreateMissingProperty(name) != nullptr) {
      m_retryingAssignment = true;
      attr_assign_value(name, in);
      m_retryingAssignment = false;
    }
    return framework;
  }
  if (found.property->IsReadOnly()) {
    TqPrint(0, "Assignment failed: property %s is read only", name);
    return true;
  }
  if (IsProtected(*found.property)) {
    TqPrint(0, "Assignment failed: property %s is read only for the EO model", name);
    return true;
  }
  // A real of the same quantity comes in SI: the model keeps its base unit.
  value_t copy;
  value_copy(&copy, in);
  const RealUnits units = UnitsOf(found);
  if (found.property->ValueType() == TQValue::kReal && units.owner != nullptr && units.base != 1 &&
      rtouom_ptype_equal(units.quantity, value_number_quantity(in)) != 0)
    value_assign_double(&copy, rtouom_si2pair(value_inq_real(in), units.quantity, units.base), units.quantity,
                        units.base);
  KR_Value value;
  if (!ConvertHostValue(&copy, &value, found.property->ValueType())) return false;
  // A change that was already due is someone else's to announce; one this
  // assignment causes also reaches the blocks using this block's global data.
  const bool due = StructuralChangeDue();
  // The checktype suffix holds for this one value only.
  KR_GlobalStructureRefBase::m_bCheckTypeOff = false;
  found.property->Assign(&value);
  const bool changed = ChangeStructure();
  KR_GlobalStructureRefBase::m_bCheckTypeOff = false;
  if (!due && LockCount() == 0) RefreshGlobalStructureUsers(true);
  return changed;
}

bool ORXVELTExp::StructuralChangeDue() const {
  return NeedsUpdating() || (m_dof == kDofConnected && m_structuralNesting == 0);
}

bool ORXVELTExp::ConvertHostValue(const value_t* v, KR_Value* out, uint16_t type) {
  if (out == nullptr || !value_okay(v)) return false;
  const bool set = IsIntegerSetType(type) || IsStringSetType(type);
  if (!set && out->ValueType() != TQValue::kNoType) return false;
  if (set) return ConvertIntoSet(v, out, type);
  switch (v->kind) {
    case VALUE_NUMBER:
      if (type == TQValue::kReal) return StoreScalar(out, type, KR_Value(value_inq_real(v), 0u));
      if (!v->number.isInt) return false;
      if (type == TQValue::kInteger || type == TQValue::kLogical || type == TQValue::kSpec)
        return StoreScalar(out, type, KR_Value(v->number.ival, 0u));
      return false;
    case VALUE_STRING:
      if (type == TQValue::kString) return StoreScalar(out, type, KR_Value(v->text.c_str(), 0u));
      return false;
    case VALUE_IDENTIFIER:
      if (type == TQValue::kSpec || type == TQValue::kInteger) return StoreSpecification(out, type, v->text.c_str());
      return false;
    case VALUE_LOGICAL:
      if (type == TQValue::kInteger || type == TQValue::kLogical)
        return StoreScalar(out, type, KR_Value(v->logical ? 1 : 0, 0u));
      if (type == TQValue::kReal) return StoreScalar(out, type, KR_Value(v->logical ? 1.0 : 0.0, 0u));
      return false;
    case VALUE_ENUM:
      if (type == TQValue::kString) return StoreScalar(out, type, KR_Value(v->text.c_str(), 0u));
      return false;
    default:
      return false;
  }
}

bool ORXVELTExp::ConvertIntoSet(const value_t* v, KR_Value* out, uint16_t type) {
  const bool integers = IsIntegerSetType(type);
  switch (v->kind) {
    case VALUE_NUMBER:
      return integers && v->number.isInt && AddToSet(out, type, KR_IntSetValue(v->number.ival, v->number.ival));
    case VALUE_LOGICAL:
      return integers && AddToSet(out, type, KR_IntSetValue(v->logical ? 1 : 0, v->logical ? 1 : 0));
    case VALUE_RANGE:
      return integers && v->lo <= v->hi && static_cast<int64_t>(v->hi) - v->lo + 1 <= kMaxRangeElements &&
             AddToSet(out, type, KR_IntSetValue(v->lo, v->hi));
    case VALUE_STRING: {
      if (!integers) return AddToSet(out, type, KR_SetValue(v->text.c_str()));
      int lo = 0, hi = 0;
      if (v->text.find(':') != std::string::npos)
        return StrictRange(v->text, lo, hi) && AddToSet(out, type, KR_IntSetValue(lo, hi));
      if (StrictInteger(v->text.c_str(), lo)) return AddToSet(out, type, KR_IntSetValue(lo, lo));
      return AddToSet(out, type, KR_IntSetValue(v->text.c_str()));
    }
    case VALUE_ENUM:
      return !integers && AddToSet(out, type, KR_SetValue(v->text.c_str()));
    case VALUE_LIST:
      for (const value_t& item : v->items)
        if (!value_okay(&item) || !ConvertIntoSet(&item, out, type)) return false;
      if (out->ValueType() == TQValue::kNoType) out->SetValueType(type);
      return true;
    default:
      return false;
  }
}

bool ORXVELTExp::attr_lookup_ismodified(const char* name) {
  if (name != nullptr && (std::strcmp(name, "SM_STATUS") == 0 || std::strcmp(name, "EO_STATUS") == 0)) {
    const std::string& status = name[0] == 'S' ? m_smStatus : m_eoStatus;
    return status == "Converged" || status == "Not converged";
  }
  const PropertyAndOwner found = ValuedProperty(m_model, name);
  if (found.property != nullptr && found.owner != nullptr && !found.owner->IsActive(this))
    return found.property->GetCurrentValue()->IsUserAssignment();
  return ORXEOBlockImpl::attr_lookup_ismodified(name);
}

const orx_attr_info_t* ORXVELTExp::attr_lookup_info(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  if (const OwnAttribute* own = FindOwnAttribute(name, IsEOInstance())) {
    m_attrInfo = {own->description, own->readOnly, own->type};
    return &m_attrInfo;
  }
  const PropertyAndOwner found = ValuedProperty(m_model, name);
  if (found.property != nullptr) {
    const char* description = found.property->KR_DESCRIPTIONValue();
    m_attrInfoText = description != nullptr ? description : "";
    m_attrInfo = {m_attrInfoText.c_str(), IsProtected(*found.property), AttributeType(*found.property, found.owner)};
    return &m_attrInfo;
  }
  return ORXEOBlockImpl::attr_lookup_info(name);
}

void ORXVELTExp::info(rto_blkinfo_t& record) {
  ORXEOBlockImpl::info(record);
  const auto copy = [](char* field, std::size_t width, const char* text) {
    const std::size_t n = std::min(std::strlen(text), width);  // cut to the field
    std::memcpy(field, text, n);
    field[n] = '\0';
  };
  copy(record.type, sizeof record.type - 1, "VELTExp");
  const char* description = m_model != nullptr ? m_model->KR_DefaultDESCRIPTION() : nullptr;
  copy(record.subid, sizeof record.subid - 1,
       m_model == nullptr ? "UNDEFINED MODEL" : description != nullptr ? description : "");
}

RTOContainer* ORXVELTExp::HostContainer() { return inner_container(0); }

bool ORXVELTExp::is_a(const char* type) {
  if (type == nullptr) return false;
  if (velt::EqualFolded(type, "VELTExp")) return true;
  if (m_model != nullptr && m_model->ContainerDerivesFrom(type)) return true;
  return ORXEOBlockImpl::is_a(type);
}

KR_ModelDiscontinuity* ORXVELTExp::ModelDiscontinuity() const {
  if (m_compatibility < 5 || m_modelExt == nullptr) return nullptr;
  return dynamic_cast<KR_ModelDiscontinuity*>(m_modelExt);
}

bool ORXVELTExp::HasDiscontinuity() {
  KR_ModelDiscontinuity* discontinuity = ModelDiscontinuity();
  return discontinuity != nullptr && discontinuity->HasDiscontinuity();
}

void ORXVELTExp::EventReset() {
  if (KR_ModelDiscontinuity* discontinuity = ModelDiscontinuity()) discontinuity->EventReset();
}

bool ORXVELTExp::EventChanged() {
  KR_ModelDiscontinuity* discontinuity = ModelDiscontinuity();
  return discontinuity != nullptr && discontinuity->Changed();
}

bool ORXVELTExp::GetEqnActivityPattern(int row, bool mapStates, bool flag, int* n, const int* varNumbers,
                                       uint8_t* pattern) {
  if (n == nullptr || varNumbers == nullptr || pattern == nullptr || *n < 0) return false;
  const std::size_t count = static_cast<std::size_t>(*n);
  if (m_compatibility < 5) {
    std::fill_n(pattern, count, uint8_t{3});
    return true;
  }
  if (m_modelExt == nullptr) return false;
  // The host numbers variables from the block's start; a number outside the
  // block's active variables names nothing the model can answer for.
  std::vector<KR_Variable*> variables(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t slot = static_cast<int64_t>(varNumbers[i]) - vstart();
    if (slot < 0 || slot >= static_cast<int64_t>(m_activeVars.size())) return false;
    variables[i] = m_activeVars[static_cast<std::size_t>(slot)];
  }
  std::fill_n(pattern, count, uint8_t{0});
  const velt::CurrentControllerGuard guard;
  KR_IncrementalUpdate::m_pCurrentContext = this;
  return m_modelExt->ActivityPattern(row, mapStates, flag, *n, variables.data(), pattern);
}
