/*
 * Gives real, integer, logical and string parameters their defaults, system properties and checks
 * on assigned values. Constructors assign the default value, and the property accessors ask
 * SystemProperty for a property by flag bit, name and default. The const readers take the property
 * that ExistingProperty finds, or else the default, so reading a bound or tag needs no property
 * object. The ClipValue methods judge a proposed value against what those readers return. Lookups
 * by name or id go through one constant table per type, whose rows call the accessors.
 */
#include "model/krparameter.h"

#include <array>
#include <climits>

#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "model/krmodelstate.h"
#include "model/krnames.h"

namespace {

constexpr int kFullNameSize = 256;
constexpr int kRead = KR_VarParamProps::kReadOnly;
// Attribute word of the bounds: unlike the tag, units and valid sets, LOWER and UPPER are created
// without kReadOnly.
constexpr int kPlain = 0;

// Takes bits 23 to 29 of a value's word, a number from 0 to 127; the two bits above are masked
// off. For example 0x3E000000 gives 124.
uint32_t LevelOf(uint32_t word) { return (word >> 23) & 0x7Fu; }
// Refused text assigned at these two levels is reported by the string ClipValue whatever the
// diagnostic level is.
bool IsServerLevel(uint32_t level) { return level == 124 || level == 125; }

// Which of its properties a parameter's ClipValue was called for.
struct ClipTarget {
  // TargetOf sets at most one of the three flags.
  bool isValue;
  bool isLower;
  bool isUpper;
  // False for properties such as TAG or UNITS, which ClipValue then leaves alone.
  bool Clipped() const { return isValue || isLower || isUpper; }
};

// The value is recognised by address, since the parameter object is itself the property that holds
// its value; the bounds are recognised by name. The address test comes first, so a parameter that
// happens to be called LOWER still counts as a value. The property must not be null, which both
// callers check beforehand.
ClipTarget TargetOf(const KR_VarParam& node, const KR_VarParamProp* property) {
  const bool isValue = property == &node;
  const bool isLower = !isValue && velt::EqualFolded(property->Name(), "LOWER");
  const bool isUpper = !isValue && !isLower && velt::EqualFolded(property->Name(), "UPPER");
  return {isValue, isLower, isUpper};
}

}  // namespace

// ---------------------------------------------------------------------------
// KR_REALPARAMETER

namespace {

// A row holds an accessor call and not a property, so building the table creates nothing. The
// element count is written out and has to change together with the rows.
const std::array<velt::SystemPropertyName<KR_REALPARAMETER>, 5> kRealParameterNames{{
    {"LOWER", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.LOWER(); }},
    {"PHYSICALQUANTITY", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.PHYSICALQUANTITY(); }},
    {"TAG", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.TAG(); }},
    {"UNITS", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.UNITS(); }},
    {"UPPER", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.UPPER(); }},
}};

}  // namespace

// The virtual call resolves to this class's own default here, even while a subclass is being
// built. A subclass with another default therefore passes false and assigns its own value, or has
// InitializeSystemAttributes called once construction is complete.
KR_REALPARAMETER::KR_REALPARAMETER(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_REALPARAMETER::~KR_REALPARAMETER() = default;

KR_Containable* KR_REALPARAMETER::FindProperty(const char* path) {
  return velt::FindSystemProperty<KR_VarParam>(*this, kRealParameterNames, path);
}
KR_Containable* KR_REALPARAMETER::FindPropertyById(int id) {
  return velt::FindSystemPropertyById<KR_VarParam>(*this, kRealParameterNames, id);
}
void KR_REALPARAMETER::PropertyNameToId(const char* name, int& id) {
  velt::SystemPropertyNameToId<KR_VarParam>(*this, kRealParameterNames, name, id);
}

// Compares the whole text, ignoring case, with the one identifier of this class. KR_ContainerId is
// static, so a subclass without its own override answers to the same text.
bool KR_REALPARAMETER::ContainerDerivesFrom(const char* typeText) { return velt::EqualFolded(typeText, KR_ContainerId()); }
const char* KR_REALPARAMETER::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

KR_Value* KR_REALPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(1.0); }
// The default bounds are finite, -1e37 and 1e37, so a larger magnitude such as 1e38 lies outside
// them even when no bound was ever set.
KR_Value* KR_REALPARAMETER::KR_DefaultLOWER() const { return VELT_SHARED_DEFAULT(-1e37); }
KR_Value* KR_REALPARAMETER::KR_DefaultPHYSICALQUANTITY() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALPARAMETER::KR_DefaultBASEUOMNAME() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALPARAMETER::KR_DefaultTAG() const { return VELT_SHARED_DEFAULT(""); }
// Goes through the virtual base unit default, so a subclass that overrides only
// KR_DefaultBASEUOMNAME changes the default of UNITS as well.
KR_Value* KR_REALPARAMETER::KR_DefaultUNITS() const { return KR_DefaultBASEUOMNAME(); }
KR_Value* KR_REALPARAMETER::KR_DefaultUPPER() const { return VELT_SHARED_DEFAULT(1e37); }
KR_Value* KR_REALPARAMETER::KR_DefaultINTEGERPHYSICALQUANTITY() const { return VELT_SHARED_DEFAULT(0); }

KR_RealVarParamProp& KR_REALPARAMETER::LOWER() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasLOWER, "LOWER", KR_DefaultLOWER(), kPlain);
}
KR_StringVarParamProp& KR_REALPARAMETER::PHYSICALQUANTITY() {
  // Asking for the property moves the quantity into properties.
  m_flags |= kQuantityInProperties;
  // Passes 0 where the other accessors pass a presence bit of their own; the bit set above is
  // recorded by this method itself.
  return SystemProperty<KR_StringVarParamProp>(m_flags, 0, "PHYSICALQUANTITY", KR_DefaultPHYSICALQUANTITY(), kRead);
}
KR_StringVarParamProp& KR_REALPARAMETER::TAG() {
  return SystemProperty<KR_StringVarParamProp>(m_flags, kHasTAG, "TAG", KR_DefaultTAG(), kRead);
}
KR_StringVarParamProp& KR_REALPARAMETER::UNITS() {
  return SystemProperty<KR_StringVarParamProp>(m_flags, kHasUNITS, "UNITS", KR_DefaultUNITS(), kRead);
}
KR_RealVarParamProp& KR_REALPARAMETER::UPPER() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasUPPER, "UPPER", KR_DefaultUPPER(), kPlain);
}
// Being const, it cannot set the presence bit in m_flags. Without a LOWER property the answer
// comes from the virtual default, so a subclass can move the bound without creating a property.
double KR_REALPARAMETER::KR_LOWERValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasLOWER, "LOWER"), KR_DefaultLOWER())->Real();
}
double KR_REALPARAMETER::KR_UPPERValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasUPPER, "UPPER"), KR_DefaultUPPER())->Real();
}
const char* KR_REALPARAMETER::KR_TAGValue() const {
  const char* text = ReadProperty(ExistingProperty(m_flags, kHasTAG, "TAG"), KR_DefaultTAG())->String();
  // Callers can print or compare the tag without a null check.
  return text != nullptr ? text : "";
}
// Assigns the default again through the virtual call, so on a finished object a subclass's
// override is used, unlike in the constructor.
void KR_REALPARAMETER::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

// Handles assignments to the value and to both bounds. A call for UNITS, for example, matches
// neither the address nor the two names, so it returns KR_AssignUnchanged before the value is
// looked at.
KR_AssignStatus KR_REALPARAMETER::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property == nullptr || value == nullptr) return KR_AssignUnchanged;
  const ClipTarget target = TargetOf(*this, property);
  if (!target.Clipped()) return KR_AssignUnchanged;
  // Has to come before the conversion below, so that text is refused and never read as a number.
  if (!velt::IsNumericValue(value)) return velt::RejectNonNumeric(*this, "");
  // With both target flags false the proposal is for the value itself. The bounds are passed as
  // they stand before the assignment, together with the current value, so a proposed bound can be
  // compared with both.
  return velt::ClipParameter(*this, target.isLower, target.isUpper, value, value->Real(), KR_LOWERValue(),
                             KR_UPPERValue(), Real(), velt::kRealParameterClipTexts);
}

// The controller argument is not used; the outcome is whatever RetractParameter reports for the
// precedence, kinds and properties.
bool KR_REALPARAMETER::RetractNonModelAssignment(KR_IncrementalUpdate*, unsigned precedence, int kinds,
                                                 unsigned properties) {
  return RetractParameter(precedence, kinds, properties, true);
}

// ---------------------------------------------------------------------------
// KR_INTEGERPARAMETER

namespace {

const std::array<velt::SystemPropertyName<KR_INTEGERPARAMETER>, 3> kIntegerParameterNames{{
    {"LOWER", [](KR_INTEGERPARAMETER& p) -> KR_Containable* { return &p.LOWER(); }},
    {"TAG", [](KR_INTEGERPARAMETER& p) -> KR_Containable* { return &p.TAG(); }},
    {"UPPER", [](KR_INTEGERPARAMETER& p) -> KR_Containable* { return &p.UPPER(); }},
}};

}  // namespace

KR_INTEGERPARAMETER::KR_INTEGERPARAMETER(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_INTEGERPARAMETER::~KR_INTEGERPARAMETER() = default;

KR_Containable* KR_INTEGERPARAMETER::FindProperty(const char* path) {
  return velt::FindSystemProperty<KR_VarParam>(*this, kIntegerParameterNames, path);
}
KR_Containable* KR_INTEGERPARAMETER::FindPropertyById(int id) {
  return velt::FindSystemPropertyById<KR_VarParam>(*this, kIntegerParameterNames, id);
}
void KR_INTEGERPARAMETER::PropertyNameToId(const char* name, int& id) {
  velt::SystemPropertyNameToId<KR_VarParam>(*this, kIntegerParameterNames, name, id);
}

bool KR_INTEGERPARAMETER::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId());
}
const char* KR_INTEGERPARAMETER::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
KR_Value* KR_INTEGERPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(1); }
// The default bounds span the whole int range, so they exclude no int until a bound is set.
KR_Value* KR_INTEGERPARAMETER::KR_DefaultLOWER() const { return VELT_SHARED_DEFAULT(INT_MIN); }
KR_Value* KR_INTEGERPARAMETER::KR_DefaultTAG() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_INTEGERPARAMETER::KR_DefaultUPPER() const { return VELT_SHARED_DEFAULT(INT_MAX); }

KR_IntegerVarParamProp& KR_INTEGERPARAMETER::LOWER() {
  return SystemProperty<KR_IntegerVarParamProp>(m_flags, kHasLOWER, "LOWER", KR_DefaultLOWER(), kPlain);
}
KR_StringVarParamProp& KR_INTEGERPARAMETER::TAG() {
  return SystemProperty<KR_StringVarParamProp>(m_flags, kHasTAG, "TAG", KR_DefaultTAG(), kRead);
}
KR_IntegerVarParamProp& KR_INTEGERPARAMETER::UPPER() {
  return SystemProperty<KR_IntegerVarParamProp>(m_flags, kHasUPPER, "UPPER", KR_DefaultUPPER(), kPlain);
}
int KR_INTEGERPARAMETER::KR_LOWERValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasLOWER, "LOWER"), KR_DefaultLOWER())->Integer();
}
int KR_INTEGERPARAMETER::KR_UPPERValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasUPPER, "UPPER"), KR_DefaultUPPER())->Integer();
}
const char* KR_INTEGERPARAMETER::KR_TAGValue() const {
  const char* text = ReadProperty(ExistingProperty(m_flags, kHasTAG, "TAG"), KR_DefaultTAG())->String();
  return text != nullptr ? text : "";
}
void KR_INTEGERPARAMETER::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

// Follows the same steps as the real parameter's version, with bounds and current value read as
// int.
KR_AssignStatus KR_INTEGERPARAMETER::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property == nullptr || value == nullptr) return KR_AssignUnchanged;
  const ClipTarget target = TargetOf(*this, property);
  if (!target.Clipped()) return KR_AssignUnchanged;
  if (!velt::IsNumericValue(value)) return velt::RejectNonNumeric(*this, "");
  // The proposal is converted with SaturatedInteger and not with Integer(), because a numeric
  // value need not fit into an int.
  return velt::ClipParameter(*this, target.isLower, target.isUpper, value, velt::SaturatedInteger(value),
                             KR_LOWERValue(), KR_UPPERValue(), Integer(), velt::kIntegerParameterClipTexts);
}

bool KR_INTEGERPARAMETER::RetractNonModelAssignment(KR_IncrementalUpdate*, unsigned precedence, int kinds,
                                                    unsigned properties) {
  return RetractParameter(precedence, kinds, properties, true);
}

// ---------------------------------------------------------------------------
// KR_LOGICALPARAMETER

namespace {

const std::array<velt::SystemPropertyName<KR_LOGICALPARAMETER>, 2> kLogicalParameterNames{{
    {"TAG", [](KR_LOGICALPARAMETER& p) -> KR_Containable* { return &p.TAG(); }},
    {"VALID", [](KR_LOGICALPARAMETER& p) -> KR_Containable* { return &p.VALID(); }},
}};

// Built once, on the first call, and then shared by all logical parameters that have no VALID of
// their own. The returned pointer refers to static storage, so callers must not delete it.
KR_Value* FalseTrueSet() {
  static velt::SharedDefaultValue shared{[] {
    auto* set = new KR_StrSetValue();
    *set += "False";
    *set += "True";
    // The new set is handed over by pointer, and this function keeps no other reference to it.
    return KR_Value(set, false, 0u);
  }()};
  return &shared;
}

}  // namespace

KR_LOGICALPARAMETER::KR_LOGICALPARAMETER(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_LOGICALPARAMETER::~KR_LOGICALPARAMETER() = default;

KR_Containable* KR_LOGICALPARAMETER::FindProperty(const char* path) {
  return velt::FindSystemProperty<KR_VarParam>(*this, kLogicalParameterNames, path);
}
KR_Containable* KR_LOGICALPARAMETER::FindPropertyById(int id) {
  return velt::FindSystemPropertyById<KR_VarParam>(*this, kLogicalParameterNames, id);
}
void KR_LOGICALPARAMETER::PropertyNameToId(const char* name, int& id) {
  velt::SystemPropertyNameToId<KR_VarParam>(*this, kLogicalParameterNames, name, id);
}

bool KR_LOGICALPARAMETER::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId());
}
const char* KR_LOGICALPARAMETER::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
KR_Value* KR_LOGICALPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(true); }
KR_Value* KR_LOGICALPARAMETER::KR_DefaultTAG() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_LOGICALPARAMETER::KR_DefaultVALID() const { return FalseTrueSet(); }

KR_StringVarParamProp& KR_LOGICALPARAMETER::TAG() {
  return SystemProperty<KR_StringVarParamProp>(m_flags, kHasTAG, "TAG", KR_DefaultTAG(), kRead);
}
KR_SetVarParamProp& KR_LOGICALPARAMETER::VALID() {
  return SystemProperty<KR_SetVarParamProp>(m_flags, kHasVALID, "VALID", KR_DefaultVALID(), kRead);
}
const char* KR_LOGICALPARAMETER::KR_TAGValue() const {
  const char* text = ReadProperty(ExistingProperty(m_flags, kHasTAG, "TAG"), KR_DefaultTAG())->String();
  return text != nullptr ? text : "";
}
// Returns a reference to the set held by the value, not a copy, so it should not be kept across a
// change of VALID. If the stored value has no set, the False/True default stands in.
const KR_SetValue& KR_LOGICALPARAMETER::KR_VALIDValue() const {
  const KR_SetValue* set = ReadProperty(ExistingProperty(m_flags, kHasVALID, "VALID"), KR_DefaultVALID())->Set();
  return set != nullptr ? *set : *KR_DefaultVALID()->Set();
}
void KR_LOGICALPARAMETER::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

// The NoDefault tag keeps the base constructor from assigning anything. Passing a bool instead
// would let the base assign its own default, true, before this body assigns false.
KR_FalseLOGICALPARAMETER::KR_FalseLOGICALPARAMETER(bool assignDefault) : KR_LOGICALPARAMETER(NoDefault{}) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_FalseLOGICALPARAMETER::~KR_FalseLOGICALPARAMETER() = default;
KR_Value* KR_FalseLOGICALPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(false); }

// ---------------------------------------------------------------------------
// KR_STRINGPARAMETER

namespace {

const std::array<velt::SystemPropertyName<KR_STRINGPARAMETER>, 2> kStringParameterNames{{
    {"TAG", [](KR_STRINGPARAMETER& p) -> KR_Containable* { return &p.TAG(); }},
    {"VALID", [](KR_STRINGPARAMETER& p) -> KR_Containable* { return &p.VALID(); }},
}};

}  // namespace

KR_STRINGPARAMETER::KR_STRINGPARAMETER(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_STRINGPARAMETER::~KR_STRINGPARAMETER() = default;

KR_Containable* KR_STRINGPARAMETER::FindProperty(const char* path) {
  return velt::FindSystemProperty<KR_VarParam>(*this, kStringParameterNames, path);
}
KR_Containable* KR_STRINGPARAMETER::FindPropertyById(int id) {
  return velt::FindSystemPropertyById<KR_VarParam>(*this, kStringParameterNames, id);
}
void KR_STRINGPARAMETER::PropertyNameToId(const char* name, int& id) {
  velt::SystemPropertyNameToId<KR_VarParam>(*this, kStringParameterNames, name, id);
}

bool KR_STRINGPARAMETER::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId());
}
const char* KR_STRINGPARAMETER::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
KR_Value* KR_STRINGPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_STRINGPARAMETER::KR_DefaultTAG() const { return VELT_SHARED_DEFAULT(""); }
// An empty set means no restriction: ClipValue lets any text through while it is in force. The set
// is separate from the False/True one of logical parameters.
KR_Value* KR_STRINGPARAMETER::KR_DefaultVALID() const {
  static velt::SharedDefaultValue shared{KR_Value(new KR_StrSetValue(), false, 0u)};
  return &shared;
}

KR_StringVarParamProp& KR_STRINGPARAMETER::TAG() {
  return SystemProperty<KR_StringVarParamProp>(m_flags, kHasTAG, "TAG", KR_DefaultTAG(), kRead);
}
KR_SetVarParamProp& KR_STRINGPARAMETER::VALID() {
  return SystemProperty<KR_SetVarParamProp>(m_flags, kHasVALID, "VALID", KR_DefaultVALID(), kRead);
}
const char* KR_STRINGPARAMETER::KR_TAGValue() const {
  const char* text = ReadProperty(ExistingProperty(m_flags, kHasTAG, "TAG"), KR_DefaultTAG())->String();
  return text != nullptr ? text : "";
}
// Virtual, so a subclass can supply its list from elsewhere, and ClipValue follows it because it
// asks here for the permitted texts.
const KR_SetValue& KR_STRINGPARAMETER::KR_VALIDValue() const {
  const KR_SetValue* set = ReadProperty(ExistingProperty(m_flags, kHasVALID, "VALID"), KR_DefaultVALID())->Set();
  return set != nullptr ? *set : *KR_DefaultVALID()->Set();
}
void KR_STRINGPARAMETER::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

// Checks text against the VALID set, ignoring case, and rewrites a match in the set's spelling.
// With "Fixed" in the set, a proposed "FIXED" becomes "Fixed" and is accepted; "Free" is rejected.
// Calls for TAG or VALID return at once, since only the parameter's own value is checked.
KR_AssignStatus KR_STRINGPARAMETER::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property != this || value == nullptr) return KR_AssignUnchanged;
  const KR_SetValue& valid = KR_VALIDValue();
  if (valid.SetSize() == 0) return KR_AssignUnchanged;
  // A null text matches no element, so it is rejected whenever the set is not empty.
  const char* text = value->String();
  for (uint32_t i = 0; i < valid.SetSize(); ++i) {
    const char* element = valid.String(static_cast<int>(i));
    // The first match wins if two elements differ only in case.
    if (element != nullptr && text != nullptr && velt::EqualFolded(element, text)) {
      // The set's spelling, as an owned copy: the set may be the host's list.
      const uint32_t word = value->Word();
      value->ResetValue(element);
      // If the value still counts as shared after the reset, it is replaced by a value built here.
      // That one starts with a word of 0, so the word saved before the reset is put back;
      // otherwise the level that LevelOf reads would be lost.
      if (value->IsShared()) {
        KR_Value owned(element, 0u);
        owned.SetWord(word);
        *value = owned;
      }
      // Reported as unchanged even when the spelling was replaced: the caller goes on with the
      // value object, which already holds the new text.
      return KR_AssignUnchanged;
    }
  }
  // Refuses LOCAL for this one parameter without a message. The stored name must match exactly,
  // the text in any case. The test follows the loop, so a set that contains LOCAL still accepts
  // it.
  if (velt::NamesEqualExactly(StoredName(), "GLOBALPROPMODE") && text != nullptr && velt::EqualFolded(text, "LOCAL")) {
    return KR_AssignRejected;
  }
  const uint32_t level = LevelOf(value->Word());
  // At the initial diagnostic level of 5, only refusals at levels 124 and 125 are printed; from 8
  // upwards refusals at the other levels are printed too.
  if (IsServerLevel(level) || velt::ModelDiagLevel() >= 8) {
    char name[kFullNameSize];
    FullName(name, kFullNameSize);
    // The name is passed twice because the format uses it twice, and a null text is printed as
    // empty.
    TqPrint(0, "Assignment of \"%s\" to %s is invalid, %s.VALID does not contain the value", text != nullptr ? text : "",
            name, name);
  }
  // The status is the same whether or not a message was printed.
  return KR_AssignRejected;
}

bool KR_STRINGPARAMETER::operator==(const KR_STRINGPARAMETER& other) const {
  const char* a = String();
  const char* b = other.String();
  // With at least one null, the pointer comparison is true only if both are null, and EqualFolded
  // is never given a null.
  if (a == nullptr || b == nullptr) return a == b;
  return velt::EqualFolded(a, b);
}

bool KR_STRINGPARAMETER::operator==(const char* text) const {
  const char* a = String();
  if (a == nullptr || text == nullptr) return a == text;
  return velt::EqualFolded(a, text);
}

bool KR_STRINGPARAMETER::operator>=(const TQValue& value) const {
  // Uses fv(), so a null text takes part as an empty string, whereas the equality operators keep
  // null and empty apart. The ordering itself is that of TQValue.
  const TQValue mine(fv(), TQValue::kString);
  return mine >= value;
}

// Lets the text stand on the left; both operators forward to the member comparison and so ignore
// case and accept null.
bool operator==(const char* text, const KR_STRINGPARAMETER& parameter) { return parameter == text; }
bool operator!=(const char* text, const KR_STRINGPARAMETER& parameter) { return !(parameter == text); }
