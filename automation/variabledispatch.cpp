// Name dispatch of property objects, variables, parameters, set parameters
// and component-list names: their members, the script's puts with their
// announcements, and the conversions between units for scripts.
#include <array>
#include <string>
#include <vector>

#include "automation/comwrapper.h"
#include "automation/dispatchsupport.h"
#include "automation/dispids.h"
#include "automation/nodedispatch.h"
#include "automation/nodevalue.h"
#include "automation/setvaluewrapper.h"
#include "automation/typenames.h"
#include "automation/valueconversion.h"
#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "foundation/userunits.h"
#include "framework/qarnformats.h"
#include "framework/utils/units.h"
#include "model/krcomponentlist.h"
#include "model/krincrementalupdate.h"
#include "model/krparameter.h"
#include "model/krset.h"
#include "model/krvariable.h"
#include "platform/text.h"

using namespace velt::automation;

namespace {


// The four texts are keys, not messages: ContainerDerivesFrom is called with them to tell the
// kinds of parameter apart, so an edited wording changes which branch a parameter takes.
constexpr const char* kRealParameterText = "Real parameter exported from VELT";
constexpr const char* kStringParameterText = "String parameter exported from VELT";
constexpr const char* kLogicalParameterText = "Logical parameter exported from VELT";
constexpr const char* kIntegerParameterText = "Integer parameter exported from VELT";

// The longest units texts the conversions take: 63 characters for a unit
// name, 79 for a units argument.  Longer texts are refused, never cut: a
// cut name could name another unit.
constexpr size_t kMaxUnitName = 63;
constexpr size_t kMaxUnitsArgument = 79;

// The units facts of a real variable or a real parameter.
struct RealUnits {
  // At most one of the two pointers is set. With both null the numeric accessors give 0 and the
  // text accessors give null, so callers can ask about a node of another kind without a test
  // first.
  KR_REALVARIABLE* variable = nullptr;
  KR_REALPARAMETER* parameter = nullptr;

  explicit RealUnits(KR_Containable* node) {
    auto* varParam = dynamic_cast<KR_VarParam*>(node);
    if (varParam == nullptr) return;
    // Real variables are settled first, and the parameter test runs only for nodes that are not
    // real variables. A null node, or one that is no KR_VarParam, leaves both pointers null.
    if (varParam->IsRealVariable()) {
      variable = dynamic_cast<KR_REALVARIABLE*>(node);
    } else if (varParam->ContainerDerivesFrom(kRealParameterText)) {
      parameter = dynamic_cast<KR_REALPARAMETER*>(node);
    }
  }
  bool Any() const { return variable != nullptr || parameter != nullptr; }
  // 0 stands for no physical quantity. ConvertAutomationUnits and UnitsPut both test for it before
  // they look a unit up.
  int Quantity() const { return variable ? variable->KR_GetPQNum() : (parameter ? parameter->KR_GetPQNum() : 0); }
  int BaseUnit() const {
    return variable ? variable->KR_GetBaseUOMNum() : (parameter ? parameter->KR_GetBaseUOMNum() : 0);
  }
  const char* Units() const { return variable ? variable->KR_UNITSValue() : (parameter ? parameter->KR_UNITSValue() : nullptr); }
  const char* BaseName() const {
    return variable ? variable->KR_BASEUOMNAMEValue() : (parameter ? parameter->KR_BASEUOMNAMEValue() : nullptr);
  }
  const char* QuantityText() const {
    return variable ? variable->KR_PHYSICALQUANTITYValue() : (parameter ? parameter->KR_PHYSICALQUANTITYValue() : nullptr);
  }
  void SetDisplayUnit(int unit) const {
    if (variable) variable->KR_SetDisplayUOMNum(unit);
    if (parameter) parameter->KR_SetDisplayUOMNum(unit);
  }
  KR_StringVarParamProp* UnitsProperty() const {
    return variable ? &variable->UNITS() : (parameter ? &parameter->UNITS() : nullptr);
  }
};

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

// Converts a number between a node's base units and the units a script names.
HRESULT ConvertAutomationUnits(KR_VarParam* node, double value, double* out, const char* units, bool toBase) {
  // `out` holds the unconverted value from here on, so every later return, failures included,
  // leaves a defined number there. Without units text that number is already the answer.
  if (out == nullptr) return E_POINTER;
  *out = value;
  if (Empty(units)) return S_OK;
  std::string name = units;
  if (name.size() > kMaxUnitName) return E_INVALIDARG;
  // The keywords and the lookups below work on upper-case text, so scripts may write units in any
  // case.
  name = UpperAscii(name);
  const RealUnits facts(node);
  // CURRENTUNITS is replaced by the node's own units text and then goes through the same lookups
  // as a name the script wrote. BASEUNITS needs no arithmetic, and GLOBALUNITS is refused.
  if (name == "CURRENTUNITS") {
    name = UpperAscii(facts.Units() != nullptr ? facts.Units() : "");
  } else if (name == "BASEUNITS") {
    return S_OK;
  } else if (name == "GLOBALUNITS") {
    return E_NOTIMPL;
  }
  // The name of the node's base unit means no conversion in either direction, and this is decided
  // before any table is consulted.
  if (!Empty(facts.BaseName()) && UpperAscii(facts.BaseName()) == name) return S_OK;
  // User-defined units are tried before the built-in ones, so a user unit wins over a built-in
  // unit of the same name. Towards base the table entry is multiplied, away from base it is
  // divided.
  if (const char* quantity = facts.QuantityText(); !Empty(quantity)) {
    const UserUnitsTable& table = velt::ProcessUserUnitsTable();
    const HRESULT hr = toBase ? ConvertUserUnitMultiply(table, quantity, name.c_str(), value, out)
                              : ConvertUserUnitDivide(table, quantity, name.c_str(), value, out);
    // A failed table lookup is not an error yet. The value is put back into `out` in case the
    // lookup wrote to it, and the built-in units get their turn.
    if (SUCCEEDED(hr)) return S_OK;
    *out = value;
  }
  const int quantity = facts.Quantity();
  const int base = facts.BaseUnit();
  int unit = 0;
  // Both numbers must be non-zero before the name is looked up, and the name must belong to this
  // node's quantity, so a unit of another quantity ends in E_FAIL.
  if (quantity == 0 || base == 0 || rtouom_ptype_locate(name.c_str(), quantity, &unit) != qarn::kUomFound) {
    return E_FAIL;
  }
  // Equal units return the value untouched, which spares it the rounding of the two steps below.
  // Otherwise the value goes through the common form of rtouom_pair2si and out again: from the
  // named unit to the base unit for `toBase`, the other way round if not.
  if (unit == base) return S_OK;
  *out = toBase ? rtouom_si2pair(rtouom_pair2si(value, quantity, unit), quantity, base)
                : rtouom_si2pair(rtouom_pair2si(value, quantity, base), quantity, unit);
  return S_OK;
}

namespace {

// A script put's value record: the default word, or level 124 without the
// user bit while the session marks no edits as the user's.
KR_Value ScriptRecord() {
  // The record starts with the default word and is overridden only while m_bSetModified is off.
  // 0x3E000000 shifted right by 23 bits is 124, the level; 0xBE000000, used by UnitsPut, is the
  // same level with the top bit set as well.
  KR_Value record;
  if (!KR_IncrementalUpdate::m_bSetModified) record.SetWord(0x3E000000u | KR_AssignmentPrecedence::m_iEOAccess);
  return record;
}

// Tells the controller that a script changed `owner`.  The owner is watched
// across the assignment: one that the change destroyed is not touched.
void Announce(const velt::NodeWatch& owner) {
  // The watch gives null once the node is gone, so this test must come before anything else is
  // asked of the node.
  KR_Containable* node = owner.Get();
  if (node == nullptr) return;
  KR_IncrementalUpdate* controller = KR_IncrementalUpdate::Acting(node->UpdateController());
  if (controller == nullptr) return;  // no model to tell
  // An inactive node skips the host update but still causes the structural change and the new
  // count below. Parameters skip it too, since only a KR_Variable has a host variable to update.
  if (node->IsActive(controller)) {
    if (auto* variable = dynamic_cast<KR_Variable*>(node); variable != nullptr) {
      controller->UpdateHostVariable(variable, false);
      variable->UpdateContextsSharingThisVar(controller);
    }
  }
  // The degrees of freedom are asked for after the structural change, so that they are worked out
  // on the changed structure.
  controller->PerformStructuralChange();
  controller->DegreesOfFreedom();
}

// A target that is a value itself is announced as itself. Another property is announced through
// the node that contains it.
KR_Containable* OwnerOf(KR_Containable* target) { return target->IsValue() ? target : target->Container(); }

// Prints the refusal instead of raising it. The callers return S_OK afterwards, so a script that
// writes to a read-only property runs on and the property keeps its value.
void ReadOnlyPut(const KR_Containable& target) {
  std::array<char, 256> name{};
  TqPrint(0, "Assignment failed: property %s is read only", target.FullName(name.data(), static_cast<int>(name.size())));
}

// Stores `value` (already converted) into `target` and announces the change
// for its owner when `always` or when the assignment changed something.
void AssignAndAnnounce(KR_VarParamProp& target, KR_Value& value, bool always) {
  // The owner is looked up and watched before Assign, because the assignment may destroy it and
  // the target could then no longer be asked for its container.
  const velt::NodeWatch owner(OwnerOf(&target));
  const KR_AssignStatus status = target.Assign(&value);
  // Statuses 0 and 5 count as no change. Puts through VariableCall::Value pass `always` as false
  // and so skip the costly announcement then; the Property member and property objects pass true.
  if (always || (status != 0 && status != 5)) Announce(owner);
}

// A reset mask named by a script.
bool ResetMask(const std::string& name, unsigned& mask) {
  // Matches one name, ignoring case, so "UPPER" gives 8. An unknown name gives false and leaves
  // `mask` as it was.
  struct Entry {
    const char* name;
    unsigned mask;
  };
  // Each mask is a separate bit, but a script can name just one of them per call, since the whole
  // text has to match one entry.
  static constexpr Entry kMasks[] = {{"value", 2}, {"spec", 1}, {"lower", 4}, {"upper", 8}, {"scale", 16}, {"units", 32}};
  for (const Entry& e : kMasks) {
    if (velt::EqualFolded(name.c_str(), e.name)) {
      mask = e.mask;
      return true;
    }
  }
  return false;
}

// The value type code that a property's valid values depend on, or 0 when there is no such
// property. Three names are settled before the node is searched; "units" is one of them only when
// KR_PQRow is not 0, and otherwise it is looked up like any other name.
uint16_t PropertyValueKind(KR_VarParam& node, const char* name) {
  if (velt::EqualFolded(name, "description")) return TQValue::kString;
  if (velt::EqualFolded(name, "Spec")) return TQValue::kSpec;
  if (velt::EqualFolded(name, "units") && node.KR_PQRow() != 0) return TQValue::kString;
  auto* property = dynamic_cast<KR_VarParamProp*>(node.FindProperty(name));
  return property != nullptr ? property->ValueType() : 0;
}

// Fills `texts` in two stages: the kind of the property decides for specifications and logicals,
// and after that only the names "units" and "value" have a list. "description", for example, has
// the string kind but matches neither name and ends in E_FAIL.
HRESULT ValidValueTexts(KR_VarParam* node, const char* name, std::vector<std::string>& texts) {
  if (node == nullptr) return E_INVALIDARG;
  switch (PropertyValueKind(*node, name)) {
    case 0: return E_FAIL;
    case TQValue::kSpec:
      texts = {"Free", "Fixed", "Initial"};
      // RateInitial is offered for solver variables only; parameters get the first three.
      if (node->IsSolverVariable()) texts.emplace_back("RateInitial");
      return S_OK;
    case TQValue::kLogical:
      texts = {"True", "False"};
      return S_OK;
    default: break;
  }
  if (velt::EqualFolded(name, "Units")) {
    char** list = nullptr;
    // The list belongs to the rtouom library, so its texts are copied before
    // rtouom_destroy_uomlist releases it. A null entry becomes an empty text, which keeps the
    // positions of the others.
    const int count = rtouom_get_uomlist(node->KR_PQRow(), &list);
    for (int i = 0; list != nullptr && i < count; ++i) texts.emplace_back(list[i] != nullptr ? list[i] : "");
    rtouom_destroy_uomlist(list);
    return S_OK;
  }
  if (velt::EqualFolded(name, "value")) {
    // Only a value that is a set has valid values here; a node with a single value gives E_FAIL.
    const TQValue* set = node->GetCurrentValue()->TQSet();
    if (set == nullptr) return E_FAIL;
    // Elements of both integer set types are turned into decimal text, so that the list holds
    // texts whatever the set contains. The element 12 becomes "12".
    const bool integers = set->ValueType() == TQValue::kIntegerSet || set->ValueType() == TQValue::kUnorderedIntSet;
    for (uint32_t i = 0; i < set->SetSize(); ++i) {
      const char* text = set->String(static_cast<int>(i));
      texts.emplace_back(integers ? std::to_string(set->Integer(static_cast<int>(i))) : (text != nullptr ? text : ""));
    }
    return S_OK;
  }
  return E_FAIL;
}

// Answers with a string-set collection in every case, so a script gets integer valid values as
// texts too. The result has its own copy of the set, which is why the local set and record may end
// with this call.
HRESULT ValidValuesOfProperty(KR_VarParam* node, const char* name, VARIANT* result) {
  std::vector<std::string> texts;
  const HRESULT hr = ValidValueTexts(node, name, texts);
  if (FAILED(hr)) return hr;
  KR_SetValue set(TQValue::kStringSet);
  // Elements go in one by one in the order ValidValueTexts produced them.
  for (const std::string& text : texts) set += text.c_str();
  const KR_Value record(set, KR_Value::kDefaultWord);
  return result != nullptr ? ValueToVariant(node, &record, result, TQValue::kStringSet) : S_OK;
}

// One script call on one node. The object is built for a single Invoke and keeps only references
// to the caller's arguments, result and error record, so it must not outlive that call. Run picks
// the member, and the private methods each answer one member or a group of them.
class VariableCall {
 public:
  VariableCall(KR_VarParam& node, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info)
      : m_node(node), m_flags(flags), m_args(params), m_result(result), m_info(info) {}

  HRESULT Run(DISPID id);

 private:
  bool Put() const { return IsPut(m_flags); }
  unsigned Args() const { return m_args.IndexCount(); }
  // The message is passed as an argument of "%s", so a percent sign in it is printed and not read
  // as a format.
  HRESULT Refuse(HRESULT code, const char* message) { return ReportDispatchError(m_info, code, "%s", message); }
  // Shared ending of the yes-or-no members. They take no arguments, and a caller that wants no
  // result still gets S_OK.
  HRESULT Bool(bool value) {
    if (Args() > 0) return DISP_E_BADPARAMCOUNT;
    if (m_result != nullptr) WriteBool(m_result, value);
    return S_OK;
  }
  // May give null when there is no model to update, which the methods that change something check
  // for. It reads the node, so after an assignment the node must first be known to be alive.
  KR_IncrementalUpdate* Controller() { return KR_IncrementalUpdate::Acting(m_node.UpdateController()); }

  HRESULT Name(const char* putMessage);
  HRESULT ValidValues();
  HRESULT Reset();
  HRESULT Units();
  HRESULT UnitsPut();
  HRESULT Convert(DISPID id);
  HRESULT DefaultUnit();
  HRESULT DefaultValue();
  HRESULT Property();
  HRESULT Value(DISPID id);

  KR_VarParam& m_node;
  WORD m_flags;
  DispArgs m_args;
  VARIANT* m_result;
  EXCEPINFO* m_info;
};

// Maps a member id to its answer. Members that are not available still have a case of their own,
// so that a script gets an error with a text and not a missing-member code.
HRESULT VariableCall::Run(DISPID id) {
  switch (id) {
    case kName: return Name("Cannot assign to Name property");
    // GetPath gives the same full name as Name; the two differ only in the message for a put.
    case kGetPath: return Name("GetPath is a method");
    case kTypeName: return Refuse(E_NOTIMPL, "TypeName is not Implemented.");
    case kIsKindOf: return AnswerIsKindOf(m_node, m_flags, m_args, m_result, m_info);
    case kCount: {
      if (!IsMethodCall(m_flags) || m_result == nullptr) return E_FAIL;
      int last = 0;
      // The answer is the id of the "Description" property, not a count made by walking the
      // properties. It stays 0 if the lookup leaves `last` alone.
      m_node.PropertyNameToId("Description", last);
      WriteInt(m_result, last);
      return S_OK;
    }
    case kValidValues: return ValidValues();
    case kReset: return Reset();
    case kIsParameter:
      if (Put()) return Refuse(E_INVALIDARG, "IsParameter is a method not a property.");
      return Bool(!m_node.IsSolverVariable());
    case kUnits: return Put() ? UnitsPut() : Units();
    case kDescription:
      if (Put()) return Refuse(E_FAIL, "Description is read only.");
      if (m_result != nullptr) WriteText(m_result, m_node.KR_DESCRIPTIONValue());
      return S_OK;
    case kIsHidden: return Refuse(E_NOTIMPL, "Hidden is a read only property");
    case kIsStateVariable: return ReportDispatchError(m_info, E_NOTIMPL, nullptr);
    case kIsAlgebraicVariable:
    case kIsInput:
    case kIsOutput: {
      // The three members share the refusal of puts and then part ways: the first asks whether the
      // node is active for the current controller, the second tests the outlet bit of the node's
      // direction, and IsInput reads the direction value of a real variable. Other nodes are never
      // inputs.
      if (Put()) return Refuse(E_INVALIDARG, "Cannot assign to variable's name.");
      if (id == kIsAlgebraicVariable) return Bool(m_node.IsActive(Controller()));
      if (id == kIsOutput) return Bool((m_node.Direction() & KR_DirectionOutlet) != 0);
      auto* real = dynamic_cast<KR_REALVARIABLE*>(&m_node);
      return Bool(real != nullptr && m_node.IsRealVariable() && real->KR_DIRECTIONValue() != 0);
    }
    case kHistory: return Refuse(E_NOTIMPL, "History is not Implemented.");
    case kProperty: return Property();
    case kConvertFromBaseUOM:
    case kConvertToBaseUOM: return Convert(id);
    case kDefaultUnit: return DefaultUnit();
    case kDefaultValue: return DefaultValue();
    case kFixedValue: return Refuse(E_INVALIDARG, "FixedValue is not Implemented.");
    case kFreeValue: return Refuse(E_INVALIDARG, "FreeValue is not Implemented.");
    case kInitialValue: return Refuse(E_INVALIDARG, "InitialValue is not Implemented.");
    case kIsDefaulted: {
      if (Put()) return Refuse(E_INVALIDARG, "Cannot assign to IsDefaulted.");
      const KR_Value* record = m_node.GetCurrentValue();
      // Defaulted means that the current record came from neither the user, an external source nor
      // the server.
      return Bool(!record->IsUserAssignment() && !record->IsExternalAssignment() && !record->IsServerAssignment());
    }
    case DISPID_NEWENUM:
      // The enumerator is created only when there is a result to put it in.
      if (m_result != nullptr) EnumeratorResult(m_result, new KR_COMVarParamPropEnum(&m_node));
      return S_OK;
    // DISPID_VALUE and the ids of the node's own properties have no case above and are resolved by
    // Value.
    default: return Value(id);
  }
}

HRESULT VariableCall::Name(const char* putMessage) {
  if (Put()) return Refuse(E_FAIL, putMessage);
  if (Args() > 0) return DISP_E_BADPARAMCOUNT;
  if (m_result != nullptr) WriteText(m_result, FullVeltNameOf(m_node).c_str());
  return S_OK;
}

// Works in two forms. Without an argument it answers from the node's VALID property; with one, the
// argument names a property and ValidValuesOfProperty builds the list.
HRESULT VariableCall::ValidValues() {
  if (Put()) return Refuse(E_FAIL, "Cannot assign to validvalues");
  if (Args() == 0) {
    if (m_result == nullptr) return S_OK;
    auto* valid = dynamic_cast<KR_VarParamProp*>(m_node.FindProperty("VALID"));
    // A node without a VALID property succeeds and leaves the result unwritten.
    if (valid == nullptr) return S_OK;
    // A string parameter gives its valid texts as a collection, while a logical parameter gives
    // the VALID property as an object. Other kinds return S_OK without a result.
    if (m_node.ContainerDerivesFrom(kStringParameterText)) {
      return ValueToVariant(&m_node, valid->GetCurrentValue(), m_result, TQValue::kStringSet);
    }
    if (m_node.ContainerDerivesFrom(kLogicalParameterText)) WrapperResult(m_result, valid);
    return S_OK;
  }
  std::string name;
  if (!ReadStringArgument(m_args.Index(0), name)) return Refuse(0, "String argument expected for ValidValues");
  return ValidValuesOfProperty(&m_node, name.c_str(), m_result);
}

// Without an argument the whole node is reset; with one, only the attribute it names.
// Reset("lower"), for example, retracts with mask 4.
HRESULT VariableCall::Reset() {
  if (Put()) return Refuse(E_FAIL, "Reset is a method not a property");
  if (Args() > 1) return DISP_E_BADPARAMCOUNT;
  KR_IncrementalUpdate* controller = Controller();
  if (Args() == 0) {
    // Without a controller there is nothing to reset against, and the call still succeeds.
    if (controller != nullptr) m_node.Reset(controller);
    return S_OK;
  }
  std::string name;
  unsigned mask = 0;
  // The name is checked before the controller is, so a misspelt attribute is reported even when
  // there is no model.
  if (!ReadStringArgument(m_args.Index(0), name) || !ResetMask(name, mask)) return DISP_E_PARAMNOTFOUND;
  if (controller != nullptr) m_node.RetractNonModelAssignment(controller, 0xBE000000u, 7, mask);
  return S_OK;
}

HRESULT VariableCall::Units() {
  if (m_result == nullptr) return S_OK;
  const RealUnits facts(&m_node);
  // Nodes that are neither real variables nor real parameters answer with a null text and no
  // error.
  WriteText(m_result, facts.Any() ? facts.Units() : nullptr);
  return S_OK;
}

// Changes the unit a real variable or parameter is shown in. All checks come before the first
// change, so a refused put leaves the node as it was.
HRESULT VariableCall::UnitsPut() {
  const RealUnits facts(&m_node);
  const VARIANT* value = m_args.PutValue();
  // A put on a node without units is ignored and reported as success.
  if (!facts.Any() || value == nullptr) return S_OK;
  const int quantity = facts.Quantity();
  if (quantity == 0) return Refuse(E_FAIL, "Can't change physical type for variables in an VELT exported model.");
  std::string text;
  int unit = 0;
  // The order of the tests matters: the name is looked up only once the text has been read and is
  // known to fit the limit.
  if (FAILED(VariantToString(value, text)) || text.size() > kMaxUnitName ||
      rtouom_ptype_locate(UpperAscii(text).c_str(), quantity, &unit) != qarn::kUomFound) {
    return Refuse(E_FAIL, "UOM string not valid for this physical type.");
  }
  text = UpperAscii(text);
  KR_Value record;
  {
    // EOAccessScope(false) covers only the building of the record. The braces end it before the
    // assignment, so Assign runs under the setting that was there before.
    const velt::EOAccessScope plain(false);
    record = KR_Value(text.c_str(), KR_IncrementalUpdate::m_bSetModified ? 0xBE000000u : 0x3E000000u);
  }
  facts.SetDisplayUnit(unit);
  KR_StringVarParamProp* units = facts.UnitsProperty();
  const velt::NodeWatch node(&m_node);
  // Only status 4 from Assign leads to a host update, and only for a real variable. The watch is
  // tested after Assign and before Controller() and facts.variable are used, since both reach into
  // the node that the assignment may have destroyed.
  if (units != nullptr && units->Assign(&record) == 4 && facts.variable != nullptr && node.Get() != nullptr) {
    if (KR_IncrementalUpdate* controller = Controller(); controller != nullptr) {
      controller->UpdateHostVariable(facts.variable, false);
    }
  }
  return S_OK;
}

// Serves both conversion methods; the id picks the direction. The first argument is the number and
// the second the units text, and nothing in the node changes.
HRESULT VariableCall::Convert(DISPID id) {
  const bool toBase = id == kConvertToBaseUOM;
  // Real parameters are refused here, although Value does convert units for them.
  if (!m_node.IsRealVariable()) return Refuse(E_INVALIDARG, "Not a property with UOMs.");
  if (Put()) return Refuse(E_INVALIDARG, "Not a property.");
  if (Args() != 2) return DISP_E_BADPARAMCOUNT;
  velt::platform::ScopedVariant number;
  std::string units;
  // `hr` carries the first failure through the three steps, so a bad number, an unreadable units
  // text and an unknown unit end in the same message, each with its own code.
  HRESULT hr = GetDispArgument(m_args.Params(), 0, VT_R8, number.get(), nullptr);
  if (SUCCEEDED(hr)) hr = VariantToString(m_args.Index(1), units);
  double out = 0.0;
  if (SUCCEEDED(hr)) hr = ConvertAutomationUnits(&m_node, number->dblVal, &out, units.c_str(), toBase);
  if (FAILED(hr)) return Refuse(hr, toBase ? "Failed to convert to base UOM" : "Failed to convert from base UOM");
  if (m_result != nullptr) WriteReal(m_result, out);
  return S_OK;
}

HRESULT VariableCall::DefaultUnit() {
  auto* real = dynamic_cast<KR_REALVARIABLE*>(&m_node);
  if (!m_node.IsRealVariable() || real == nullptr) return Refuse(E_INVALIDARG, "Not a property with UOMs.");
  if (Put()) return Refuse(E_INVALIDARG, "Cannot assign to DefaultUnit.");
  if (Args() > 0) return DISP_E_BADPARAMCOUNT;
  if (m_result == nullptr) return S_OK;
  // While the node's quantity is unchanged, the unit comes from the unit table by row and column,
  // and a column of 0 gives a null text. After a change, or with no row, the name of the base unit
  // is the answer.
  if (!real->KR_PQChanged() && m_node.KR_PQRow() != 0) {
    const int column = m_node.KR_PQCol();
    WriteText(m_result, column != 0 ? rtouom_uom_name(m_node.KR_PQRow(), column) : nullptr);
  } else {
    WriteText(m_result, real->KR_BASEUOMNAMEValue());
  }
  return S_OK;
}

// Prefers the node's own default record and falls back to the default of its kind. A kind that
// none of the branches below matches returns S_OK with the result unwritten.
HRESULT VariableCall::DefaultValue() {
  if (Put()) return Refuse(E_INVALIDARG, "Cannot assign to DefaultValue.");
  if (Args() > 0) return DISP_E_BADPARAMCOUNT;
  if (m_result == nullptr) return S_OK;
  const KR_Value* fallback = m_node.GetDefaultValue();
  // Strings are recognised by value type and come first. Without a default record the answer is
  // the node's current text.
  if (m_node.ValueType() == TQValue::kString) {
    WriteText(m_result, fallback != nullptr ? fallback->String() : m_node.String());
    return S_OK;
  }
  if (auto* parameter = dynamic_cast<KR_REALPARAMETER*>(&m_node); parameter != nullptr) {
    const KR_Value* value = fallback != nullptr ? fallback : parameter->KR_DefaultVALUE();
    if (value != nullptr) WriteReal(m_result, value->Real());
    return S_OK;
  }
  if (auto* integer = dynamic_cast<KR_INTEGERPARAMETER*>(&m_node);
      integer != nullptr && m_node.ContainerDerivesFrom(kIntegerParameterText)) {
    const KR_Value* value = fallback != nullptr ? fallback : integer->KR_DefaultVALUE();
    if (value != nullptr) WriteInt(m_result, value->Integer());
    return S_OK;
  }
  if (auto* variable = dynamic_cast<KR_Variable*>(&m_node); variable != nullptr && m_node.IsRealVariable()) {
    const KR_Value* value = fallback != nullptr ? fallback : variable->KR_DefaultVALUE();
    if (value != nullptr) WriteReal(m_result, value->Real());
  }
  return S_OK;
}

// Reads or writes a property that the script names as an argument, as in Property("lower").
HRESULT VariableCall::Property() {
  if (Args() != 1) return DISP_E_BADPARAMCOUNT;
  std::string name;
  VariantToString(m_args.Index(0), name);
  auto* target = dynamic_cast<KR_VarParamProp*>(m_node.FindProperty(name.c_str()));
  // An unknown name is no error here: the call succeeds without a result. Value, by contrast,
  // reports a missing member.
  if (target == nullptr) return S_OK;
  if (!Put()) return m_result != nullptr ? NodeValueToVariant(*target, m_result) : S_OK;
  const VARIANT* value = m_args.PutValue();
  if (value == nullptr) return DISP_E_BADPARAMCOUNT;
  if (target->IsReadOnly()) {
    ReadOnlyPut(*target);
    return S_OK;
  }
  KR_Value record = ScriptRecord();
  // The put is converted to the type the property takes before anything is assigned, so a value
  // that does not convert leaves the property untouched and its error goes back to the script.
  const HRESULT hr = VariantToValue(value, &record, ScriptValueType(*target));
  if (SUCCEEDED(hr)) AssignAndAnnounce(*target, record, true);
  return hr;
}

// Reads or writes the node's value or one of its properties, with an optional units argument.
// Values are held in base units, so a get converts from base after reading and a put converts to
// base before storing.
HRESULT VariableCall::Value(DISPID id) {
  KR_VarParamProp* target = &m_node;
  // KR_VarParam::GetIDsOfNames hands out property ids raised by one, and this takes the one off
  // again: property 3 travels as id 4 and is found as 3. Negative ids find nothing and end in
  // DISP_E_MEMBERNOTFOUND.
  if (id != DISPID_VALUE) target = id >= 1 ? dynamic_cast<KR_VarParamProp*>(m_node.FindPropertyById(id - 1)) : nullptr;
  // A get may name units; a put carries its value last and may name units
  // before it.
  if (Args() > 1) return DISP_E_BADPARAMCOUNT;
  std::string units;
  // A units argument that cannot be read as text counts as no units.
  if (Args() == 1 && FAILED(VariantToString(m_args.Index(0), units))) units.clear();
  if (target == nullptr) return DISP_E_MEMBERNOTFOUND;
  const RealUnits facts(&m_node);
  if (!Put()) {
    if (m_result == nullptr) return S_OK;
    const HRESULT hr = NodeValueToVariant(*target, m_result);
    // Only a real result is converted. If the conversion fails, the value stays in base units and
    // the call returns the code of the read, so a get does not report an unknown unit, while a put
    // does.
    if (!units.empty() && facts.Any() && m_result->vt == VT_R8 && units.size() <= kMaxUnitsArgument) {
      double converted = 0.0;
      if (SUCCEEDED(ConvertAutomationUnits(&m_node, m_result->dblVal, &converted, units.c_str(), false))) {
        m_result->dblVal = converted;
      }
    }
    return hr;
  }
  const VARIANT* value = m_args.PutValue();
  if (value == nullptr) return DISP_E_BADPARAMCOUNT;
  if (target->IsReadOnly()) {
    ReadOnlyPut(*target);
    return S_OK;
  }
  KR_Value record = ScriptRecord();
  HRESULT hr = S_OK;
  // Units given for a node that has none are ignored, and the value is stored as if they had not
  // been named.
  if (units.empty() || !facts.Any()) {
    hr = VariantToValue(value, &record, ScriptValueType(*target));
  } else {
    velt::platform::ScopedVariant number;
    double base = 0.0;
    // The value is first made a real, so a text such as "5" can be put with units too. A units
    // text of 64 to 79 characters passes this test but is refused by ConvertAutomationUnits, whose
    // limit is 63.
    hr = units.size() > kMaxUnitsArgument ? E_INVALIDARG : VariantChangeType(number.get(), value, 0, VT_R8);
    if (SUCCEEDED(hr)) hr = ConvertAutomationUnits(&m_node, number->dblVal, &base, units.c_str(), true);
    if (FAILED(hr)) return ReportDispatchError(m_info, hr, "Unrecognised UOM in assignment.");
    // The converted number goes back into the same VARIANT, so that the usual conversion to the
    // property's type applies to it as well.
    number->dblVal = base;
    hr = VariantToValue(number.get(), &record, ScriptValueType(*target));
  }
  if (SUCCEEDED(hr)) AssignAndAnnounce(*target, record, false);
  return hr;
}

// Searched before the node's own properties, so a name listed here hides a property of that name.
// Both Item and Value lead to the default member.
constexpr NamedMember kVariableMembers[] = {
    {"Count", kCount},
    {"Item", DISPID_VALUE},
    {"Value", DISPID_VALUE},
    {"_NewEnum", DISPID_NEWENUM},
    {"Name", kName},
    {"ValidValues", kValidValues},
    {"IsParameter", kIsParameter},
    {"Units", kUnits},
    {"Description", kDescription},
    {"IsHidden", kIsHidden},
    {"IsAlgebraicVariable", kIsAlgebraicVariable},
    {"IsStateVariable", kIsStateVariable},
    {"IsInput", kIsInput},
    {"IsOutput", kIsOutput},
    {"TypeName", kTypeName},
    {"History", kHistory},
    {"Parent", kParent},
    {"GetPath", kGetPath},
    {"IsKindOf", kIsKindOf},
    {"Property", kProperty},
    {"Reset", kReset},
    {"ConvertFromBaseUOM", kConvertFromBaseUOM},
    {"ConvertToBaseUOM", kConvertToBaseUOM},
    {"DefaultUnit", kDefaultUnit},
    {"DefaultValue", kDefaultValue},
    {"IsDefaulted", kIsDefaulted},
};

// With the process-wide switch on, a node that has a value behaves as a plain property object.
// Name lookup and Invoke must make the same test, because the two forms understand different ids.
bool UsesPropertyForm(const KR_VarParam& node) { return KR_COMWrapper::g_bUseProperty && node.HasValue(); }

bool WideEquals(const std::string& name, const char* member) { return velt::EqualFolded(name.c_str(), member); }

}  // namespace

// --- property objects ------------------------------------------------------------

HRESULT KR_VarParamProp::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  // Name is the only member that can be looked up. The value is reached through DISPID_VALUE,
  // which a caller uses without asking for a name.
  if (!velt::EqualFolded(name.c_str(), "Name")) return DISP_E_MEMBERNOTFOUND;
  rgDispId[0] = kName;
  return S_OK;
}

// Answers two ids, the name and the default value. An accepted put goes through the same steps as
// a named property in VariableCall::Property and is announced whatever its status.
HRESULT KR_VarParamProp::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT*) {
  return NodeDispatchCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    if (dispIdMember == kName) {
      if (IsPut(wFlags)) return ReportDispatchError(pExcepInfo, E_FAIL, "Cannot assign to Name property");
      if (args.IndexCount() > 0) return DISP_E_BADPARAMCOUNT;
      // The string from FullVeltNameOf is a temporary that lives until the end of this statement,
      // so its text is still valid while WriteText reads it.
      if (pVarResult != nullptr) WriteText(pVarResult, IsValue() ? "VALUE" : FullVeltNameOf(*this).c_str());
      return S_OK;
    }
    if (dispIdMember != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (!IsPut(wFlags)) return pVarResult != nullptr ? NodeValueToVariant(*this, pVarResult) : S_OK;
    const VARIANT* value = args.PutValue();
    if (value == nullptr) return DISP_E_BADPARAMCOUNT;
    if (IsReadOnly()) {
      ReadOnlyPut(*this);
      return S_OK;
    }
    KR_Value record = ScriptRecord();
    const HRESULT hr = VariantToValue(value, &record, ScriptValueType(*this));
    if (SUCCEEDED(hr)) AssignAndAnnounce(*this, record, true);
    return hr;
  });
}

// --- variables and parameters ----------------------------------------------------

HRESULT KR_VarParam::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  if (UsesPropertyForm(*this)) return KR_VarParamProp::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  return GuardedCall([&]() -> HRESULT {
    if (FindMember(kVariableMembers, name, rgDispId[0])) return S_OK;
    int id = 0;
    PropertyNameToId(name.c_str(), id);
    // Ids from 10000 up are not passed on as property ids; they all lead to the node's value.
    if (id >= 10000) return rgDispId[0] = DISPID_VALUE, S_OK;
    if (id < 1) return DISP_E_MEMBERNOTFOUND;
    // The id is raised by one, so property 1 becomes 2. VariableCall::Value relies on this shift
    // and has to change along with it.
    rgDispId[0] = id + 1;
    return S_OK;
  });
}

HRESULT KR_VarParam::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                            VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (UsesPropertyForm(*this)) {
    return KR_VarParamProp::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }
  return NodeDispatchCall([&] { return VariableCall(*this, wFlags, pDispParams, pVarResult, pExcepInfo).Run(dispIdMember); });
}

// --- set parameters --------------------------------------------------------------

HRESULT KR_Set::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  // These names are matched before the base class is asked because, in the property form, the base
  // knows nothing but Name. Set parameters thus keep Count, Item and enumeration in both forms.
  if (WideEquals(name, "count")) return rgDispId[0] = kCount, S_OK;
  if (WideEquals(name, "item") || WideEquals(name, "value")) return rgDispId[0] = DISPID_VALUE, S_OK;
  if (WideEquals(name, "_NewEnum")) return rgDispId[0] = DISPID_NEWENUM, S_OK;
  return KR_VarParam::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

// Handles enumeration, count and value itself and leaves every other id to KR_VarParam. A value
// call has three forms: a put, a get of the whole set and a get of one element by position.
HRESULT KR_Set::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                       VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return NodeDispatchCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    const TQValue* set = GetCurrentValue()->TQSet();
    // A node without a set counts as one element. Asking it for item 1 therefore passes the range
    // test below and ends in "Unknown set type", while item 2 ends in "Item not found".
    const uint32_t count = set != nullptr ? set->SetSize() : 1;
    switch (dispIdMember) {
      case DISPID_NEWENUM:
        if (pVarResult != nullptr) EnumeratorResult(pVarResult, new KR_COMSetArrayWrapper(this));
        return S_OK;
      case kCount:
        if (!IsMethodCall(wFlags) || pVarResult == nullptr) return E_FAIL;
        WriteInt(pVarResult, static_cast<int>(count));
        return S_OK;
      case DISPID_VALUE:
        break;
      default:
        return KR_VarParam::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
    if (IsPut(wFlags)) {
      const VARIANT* value = args.PutValue();
      if (value == nullptr) return DISP_E_BADPARAMCOUNT;
      if (IsReadOnly()) {
        ReadOnlyPut(*this);
        return S_OK;
      }
      KR_Value record;  // the default precedence
      const HRESULT hr = VariantToValue(value, &record, ValueType());
      if (SUCCEEDED(hr)) {
        // The watch spans the assignment, and the controller is looked up only if the node
        // survived it. The structural change follows whatever status Assign gave.
        const velt::NodeWatch self(this);
        Assign(&record);
        KR_IncrementalUpdate* controller = self.Get() != nullptr ? KR_IncrementalUpdate::Acting(UpdateController()) : nullptr;
        if (controller != nullptr) controller->PerformStructuralChange();
      }
      return hr;
    }
    if (pVarResult == nullptr) return S_OK;
    if (args.IndexCount() == 0) {
      // A node without a set still answers with a collection, an empty one of the node's value
      // type, so a script can loop over it without a special case.
      const TQValue empty(ValueType());
      VariantInit(pVarResult);
      pVarResult->vt = VT_DISPATCH;
      pVarResult->pdispVal = new KR_COMSetValueWrapper(this, set != nullptr ? *set : empty);
      return S_OK;
    }
    // Scripts count from 1 and the set from 0, so item 3 reads element 2. The initial 0 is outside
    // the accepted range, and the test for values below 1 keeps the subtraction further down from
    // wrapping.
    int n = 0;
    VariantToInteger(args.Index(0), &n);
    if (n < 1 || static_cast<uint32_t>(n) > count) return ReportDispatchError(pExcepInfo, 0, "Item not found");
    const uint16_t type = ValueType();
    // Single elements can be read from these two set types only; an unordered integer set is
    // refused here.
    if (set == nullptr || (type != TQValue::kIntegerSet && type != TQValue::kStringSet)) {
      return ReportDispatchError(pExcepInfo, 0, "Unknown set type");
    }
    const uint32_t i = static_cast<uint32_t>(n - 1);
    // An empty element is reported as an error and not handed out as an empty text.
    if (type == TQValue::kStringSet && Empty(set->String(static_cast<int>(i)))) {
      return ReportDispatchError(pExcepInfo, 0, "Empty string in Set");
    }
    SetElementToVariant(*set, i, pVarResult);
    return S_OK;
  });
}

// --- component-list names --------------------------------------------------------

HRESULT KR_COMPONENTLISTNAME::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                            DISPID* rgDispId) {
  std::string name;
  if (rgDispId == nullptr || !FirstName(rgszNames, cNames, name)) return E_INVALIDARG;
  // The three names of this class, and Value, are matched before KR_VarParam is asked, so they are
  // found even when the node takes the property form.
  if (velt::EqualFolded(name.c_str(), "Components")) return rgDispId[0] = kComponents, S_OK;
  if (velt::EqualFolded(name.c_str(), "Option")) return rgDispId[0] = kOption, S_OK;
  if (velt::EqualFolded(name.c_str(), "OptionNames")) return rgDispId[0] = kOptionNames, S_OK;
  if (velt::EqualFolded(name.c_str(), "Value")) return rgDispId[0] = DISPID_VALUE, S_OK;
  return KR_VarParam::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

// The value is read and written directly, while Components, Option and OptionNames first select a
// member object and share the ending after the switch.
HRESULT KR_COMPONENTLISTNAME::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  return NodeDispatchCall([&]() -> HRESULT {
    const DispArgs args(pDispParams);
    KR_Containable* member = nullptr;
    switch (dispIdMember) {
      case DISPID_VALUE: {
        if (!IsPut(wFlags)) return pVarResult != nullptr ? NodeValueToVariant(*this, pVarResult) : S_OK;
        const VARIANT* value = args.PutValue();
        if (value == nullptr) return DISP_E_BADPARAMCOUNT;
        KR_Value record;  // the default precedence; no announcement follows
        const HRESULT hr = VariantToValue(value, &record, ValueType());
        if (SUCCEEDED(hr)) Assign(&record);
        return hr;
      }
      case kComponents:
        // A put to Components is ignored and succeeds, whereas a put to Option or OptionNames is
        // refused with an error.
        if (IsPut(wFlags) || pVarResult == nullptr) return S_OK;
        member = &static_cast<KR_STRINGSET&>(*this);
        break;
      case kOption:
      case kOptionNames:
        if (IsPut(wFlags)) return ReportDispatchError(pExcepInfo, E_FAIL, "Not Implemented yet");
        member = dispIdMember == kOption ? static_cast<KR_Containable*>(&OptionArray()) : &OPTIONNAMES();
        break;
      default:
        return KR_VarParam::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
    if (pVarResult == nullptr) return S_OK;
    // Without arguments the script gets the member itself as an object, which it can keep and ask
    // further.
    if (args.IndexCount() == 0) {
      WrapperResult(pVarResult, member);
      return S_OK;
    }
    // With arguments the member answers for itself, and its answer is the
    // call's (an element it does not have is not reported as found).
    return member->Invoke(DISPID_VALUE, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  });
}
