#include "model/krparameter.h"

#include <array>
#include <climits>

#include "foundation/casefold.h"
#include "foundation/numeric.h"
#include "foundation/tqprint.h"
#include "model/krmodelstate.h"
#include "model/krnames.h"

namespace {

constexpr int kFullNameSize = 256;
constexpr int kRead = KR_VarParamProps::kReadOnly;
constexpr int kPlain = 0;

uint32_t LevelOf(uint32_t word) { return (word >> 23) & 0x7Fu; }
bool IsServerLevel(uint32_t level) { return level == 124 || level == 125; }
bool IsNumeric(const KR_Value* v) {
  const uint16_t code = v->ValueType();
  return code == TQValue::kInteger || code == TQValue::kLogical || code == TQValue::kReal || code == TQValue::kSpec;
}

void SetNumber(KR_Value* v, double x) {
  if (v->ValueType() == TQValue::kReal) {
    v->ResetValue(x);
    return;
  }
  KR_Value number(x, 0u);
  v->SetValue(&number);
}

// The integer a value stands for, saturated at the int range (NaN is 0), so
// that a huge real is clipped to the nearer bound instead of wrapping.
int SaturatedInteger(const KR_Value* v) {
  if (v->ValueType() != TQValue::kReal) return v->Integer();
  const double x = v->Real();
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT_MAX;
  if (x <= -2147483648.0) return INT_MIN;
  return velt::TruncateToInt32(x);
}

void SetInteger(KR_Value* v, int n) {
  KR_Value number(n, 0u);
  if (v->ValueType() == TQValue::kReal) {
    v->ResetValue(static_cast<double>(n));
  } else {
    v->SetValue(&number);
  }
}

KR_AssignStatus RejectNonNumeric(KR_Containable* node) {
  char name[kFullNameSize];
  TqPrint(0, "Assignment of a value that is not a number to %s has been rejected", node->FullName(name, kFullNameSize));
  return KR_AssignRejected;
}

template <class Node, class Accessor>
KR_Containable* FindNamedProperty(Node& node, const char* path, const Accessor& names) {
  if (path == nullptr) return nullptr;
  for (const auto& entry : names) {
    if (velt::LookupNameMatches(path, entry.first)) return entry.second(node);
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// KR_REALPARAMETER

namespace {

using RealParameterAccessor = KR_Containable* (*)(KR_REALPARAMETER&);
const std::array<std::pair<const char*, RealParameterAccessor>, 5> kRealParameterNames{{
    {"LOWER", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.LOWER(); }},
    {"PHYSICALQUANTITY", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.PHYSICALQUANTITY(); }},
    {"TAG", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.TAG(); }},
    {"UNITS", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.UNITS(); }},
    {"UPPER", [](KR_REALPARAMETER& p) -> KR_Containable* { return &p.UPPER(); }},
}};

}  // namespace

KR_REALPARAMETER::KR_REALPARAMETER(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_REALPARAMETER::~KR_REALPARAMETER() = default;

KR_Containable* KR_REALPARAMETER::FindProperty(const char* path) {
  if (KR_Containable* found = FindNamedProperty(*this, path, kRealParameterNames)) return found;
  return KR_VarParam::FindProperty(path);
}

KR_Containable* KR_REALPARAMETER::FindPropertyById(int id) {
  const int k = static_cast<int>(kRealParameterNames.size());
  if (id >= 1 && id <= k) return kRealParameterNames[static_cast<size_t>(id - 1)].second(*this);
  return KR_VarParam::FindPropertyById(id - k);
}

void KR_REALPARAMETER::PropertyNameToId(const char* name, int& id) {
  for (const auto& entry : kRealParameterNames) {
    ++id;
    if (name != nullptr && velt::LookupNameMatches(name, entry.first)) return;
  }
  KR_VarParam::PropertyNameToId(name, id);
}

bool KR_REALPARAMETER::ContainerDerivesFrom(const char* typeText) { return velt::EqualFolded(typeText, KR_ContainerId()); }
const char* KR_REALPARAMETER::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

KR_Value* KR_REALPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(1.0); }
KR_Value* KR_REALPARAMETER::KR_DefaultLOWER() const { return VELT_SHARED_DEFAULT(-1e37); }
KR_Value* KR_REALPARAMETER::KR_DefaultPHYSICALQUANTITY() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALPARAMETER::KR_DefaultBASEUOMNAME() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALPARAMETER::KR_DefaultTAG() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_REALPARAMETER::KR_DefaultUNITS() const { return KR_DefaultBASEUOMNAME(); }
KR_Value* KR_REALPARAMETER::KR_DefaultUPPER() const { return VELT_SHARED_DEFAULT(1e37); }
KR_Value* KR_REALPARAMETER::KR_DefaultINTEGERPHYSICALQUANTITY() const { return VELT_SHARED_DEFAULT(0); }

KR_RealVarParamProp& KR_REALPARAMETER::LOWER() {
  return SystemProperty<KR_RealVarParamProp>(m_flags, kHasLOWER, "LOWER", KR_DefaultLOWER(), kPlain);
}
KR_StringVarParamProp& KR_REALPARAMETER::PHYSICALQUANTITY() {
  // Asking for the property moves the quantity into properties.
  m_flags |= kQuantityInProperties;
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
double KR_REALPARAMETER::KR_LOWERValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasLOWER, "LOWER"), KR_DefaultLOWER())->Real();
}
double KR_REALPARAMETER::KR_UPPERValue() const {
  return ReadProperty(ExistingProperty(m_flags, kHasUPPER, "UPPER"), KR_DefaultUPPER())->Real();
}
const char* KR_REALPARAMETER::KR_TAGValue() const {
  const char* text = ReadProperty(ExistingProperty(m_flags, kHasTAG, "TAG"), KR_DefaultTAG())->String();
  return text != nullptr ? text : "";
}
void KR_REALPARAMETER::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

KR_AssignStatus KR_REALPARAMETER::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property == nullptr || value == nullptr) return KR_AssignUnchanged;
  char name[kFullNameSize];
  const bool isValue = property == this;
  const bool isLower = !isValue && velt::EqualFolded(property->Name(), "LOWER");
  const bool isUpper = !isValue && !isLower && velt::EqualFolded(property->Name(), "UPPER");
  if (!isValue && !isLower && !isUpper) return KR_AssignUnchanged;
  if (!IsNumeric(value)) return RejectNonNumeric(this);
  const double x = value->Real();
  if (isValue) {
    const double lower = KR_LOWERValue();
    const double upper = KR_UPPERValue();
    if (lower > x) {
      SetNumber(value, lower);
      TqPrint(0, "Assignment of %.15g to %s is less than lower bound of %.15g, clipping VALUE to LOWER", x,
              FullName(name, kFullNameSize), lower);
      return KR_AssignClippedToLower;
    }
    if (x > upper) {
      SetNumber(value, upper);
      TqPrint(0, "Assignment of %.15g to %s exceeds upper bound of %.15g, clipping VALUE to UPPER", x,
              FullName(name, kFullNameSize), upper);
      return KR_AssignClippedToUpper;
    }
    return KR_AssignUnchanged;
  }
  const double current = Real();
  if (isLower && x > current) {
    AddVarDependency(this);
    SetNumber(value, current);
    TqPrint(0, "Assignment of %.15g to %s.LOWER exceeds the parameter's VALUE of %.15g, clipping bound to VALUE", x,
            FullName(name, kFullNameSize), current);
    return KR_AssignBoundClippedToValue;
  }
  if (isUpper && current > x) {
    SetNumber(value, current);
    TqPrint(0, "Assignment of %.15g to %s.UPPER is less than the parameter's VALUE of %.15g, clipping bound to VALUE",
            x, FullName(name, kFullNameSize), current);
    return KR_AssignBoundClippedToValue;
  }
  return KR_AssignUnchanged;
}

bool KR_REALPARAMETER::RetractNonModelAssignment(KR_IncrementalUpdate*, unsigned precedence, int kinds,
                                                 unsigned properties) {
  return RetractParameter(precedence, kinds, properties, true);
}

// ---------------------------------------------------------------------------
// KR_INTEGERPARAMETER

namespace {

using IntegerParameterAccessor = KR_Containable* (*)(KR_INTEGERPARAMETER&);
const std::array<std::pair<const char*, IntegerParameterAccessor>, 3> kIntegerParameterNames{{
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
  if (KR_Containable* found = FindNamedProperty(*this, path, kIntegerParameterNames)) return found;
  return KR_VarParam::FindProperty(path);
}

KR_Containable* KR_INTEGERPARAMETER::FindPropertyById(int id) {
  const int k = static_cast<int>(kIntegerParameterNames.size());
  if (id >= 1 && id <= k) return kIntegerParameterNames[static_cast<size_t>(id - 1)].second(*this);
  return KR_VarParam::FindPropertyById(id - k);
}

void KR_INTEGERPARAMETER::PropertyNameToId(const char* name, int& id) {
  for (const auto& entry : kIntegerParameterNames) {
    ++id;
    if (name != nullptr && velt::LookupNameMatches(name, entry.first)) return;
  }
  KR_VarParam::PropertyNameToId(name, id);
}

bool KR_INTEGERPARAMETER::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId());
}
const char* KR_INTEGERPARAMETER::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
KR_Value* KR_INTEGERPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(1); }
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

KR_AssignStatus KR_INTEGERPARAMETER::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property == nullptr || value == nullptr) return KR_AssignUnchanged;
  char name[kFullNameSize];
  const bool isValue = property == this;
  const bool isLower = !isValue && velt::EqualFolded(property->Name(), "LOWER");
  const bool isUpper = !isValue && !isLower && velt::EqualFolded(property->Name(), "UPPER");
  if (!isValue && !isLower && !isUpper) return KR_AssignUnchanged;
  if (!IsNumeric(value)) return RejectNonNumeric(this);
  const int n = SaturatedInteger(value);
  if (isValue) {
    const int lower = KR_LOWERValue();
    const int upper = KR_UPPERValue();
    if (lower > n) {
      SetInteger(value, lower);
      TqPrint(0, "Assignment of %d to %s is less than lower bound of %d, clipping VALUE to LOWER", n,
              FullName(name, kFullNameSize), lower);
      return KR_AssignClippedToLower;
    }
    if (n > upper) {
      SetInteger(value, upper);
      TqPrint(0, "Assignment of %d to %s exceeds upper bound of %d, clipping VALUE to UPPER", n,
              FullName(name, kFullNameSize), upper);
      return KR_AssignClippedToUpper;
    }
    return KR_AssignUnchanged;
  }
  const int current = Integer();
  if (isLower && n > current) {
    AddVarDependency(this);
    SetInteger(value, current);
    TqPrint(0, "Assignment of %d to %s.LOWER exceeds the parameter's VALUE of %d, clipping bound to VALUE", n,
            FullName(name, kFullNameSize), current);
    return KR_AssignBoundClippedToValue;
  }
  if (isUpper && current > n) {
    SetInteger(value, current);
    TqPrint(0, "Assignment of %d to %s.UPPER is less than the parameter's VALUE of %d, clipping bound to VALUE", n,
            FullName(name, kFullNameSize), current);
    return KR_AssignBoundClippedToValue;
  }
  return KR_AssignUnchanged;
}

bool KR_INTEGERPARAMETER::RetractNonModelAssignment(KR_IncrementalUpdate*, unsigned precedence, int kinds,
                                                    unsigned properties) {
  return RetractParameter(precedence, kinds, properties, true);
}

// ---------------------------------------------------------------------------
// KR_LOGICALPARAMETER

namespace {

using LogicalParameterAccessor = KR_Containable* (*)(KR_LOGICALPARAMETER&);
const std::array<std::pair<const char*, LogicalParameterAccessor>, 2> kLogicalParameterNames{{
    {"TAG", [](KR_LOGICALPARAMETER& p) -> KR_Containable* { return &p.TAG(); }},
    {"VALID", [](KR_LOGICALPARAMETER& p) -> KR_Containable* { return &p.VALID(); }},
}};

KR_Value* FalseTrueSet() {
  static velt::SharedDefaultValue shared{[] {
    auto* set = new KR_StrSetValue();
    *set += "False";
    *set += "True";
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
  if (KR_Containable* found = FindNamedProperty(*this, path, kLogicalParameterNames)) return found;
  return KR_VarParam::FindProperty(path);
}

KR_Containable* KR_LOGICALPARAMETER::FindPropertyById(int id) {
  const int k = static_cast<int>(kLogicalParameterNames.size());
  if (id >= 1 && id <= k) return kLogicalParameterNames[static_cast<size_t>(id - 1)].second(*this);
  return KR_VarParam::FindPropertyById(id - k);
}

void KR_LOGICALPARAMETER::PropertyNameToId(const char* name, int& id) {
  for (const auto& entry : kLogicalParameterNames) {
    ++id;
    if (name != nullptr && velt::LookupNameMatches(name, entry.first)) return;
  }
  KR_VarParam::PropertyNameToId(name, id);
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
const KR_SetValue& KR_LOGICALPARAMETER::KR_VALIDValue() const {
  const KR_SetValue* set = ReadProperty(ExistingProperty(m_flags, kHasVALID, "VALID"), KR_DefaultVALID())->Set();
  return set != nullptr ? *set : *KR_DefaultVALID()->Set();
}
void KR_LOGICALPARAMETER::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

KR_FalseLOGICALPARAMETER::KR_FalseLOGICALPARAMETER(bool assignDefault) : KR_LOGICALPARAMETER(NoDefault{}) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_FalseLOGICALPARAMETER::~KR_FalseLOGICALPARAMETER() = default;
KR_Value* KR_FalseLOGICALPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(false); }

// ---------------------------------------------------------------------------
// KR_STRINGPARAMETER

namespace {

using StringParameterAccessor = KR_Containable* (*)(KR_STRINGPARAMETER&);
const std::array<std::pair<const char*, StringParameterAccessor>, 2> kStringParameterNames{{
    {"TAG", [](KR_STRINGPARAMETER& p) -> KR_Containable* { return &p.TAG(); }},
    {"VALID", [](KR_STRINGPARAMETER& p) -> KR_Containable* { return &p.VALID(); }},
}};

}  // namespace

KR_STRINGPARAMETER::KR_STRINGPARAMETER(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_STRINGPARAMETER::~KR_STRINGPARAMETER() = default;

KR_Containable* KR_STRINGPARAMETER::FindProperty(const char* path) {
  if (KR_Containable* found = FindNamedProperty(*this, path, kStringParameterNames)) return found;
  return KR_VarParam::FindProperty(path);
}

KR_Containable* KR_STRINGPARAMETER::FindPropertyById(int id) {
  const int k = static_cast<int>(kStringParameterNames.size());
  if (id >= 1 && id <= k) return kStringParameterNames[static_cast<size_t>(id - 1)].second(*this);
  return KR_VarParam::FindPropertyById(id - k);
}

void KR_STRINGPARAMETER::PropertyNameToId(const char* name, int& id) {
  for (const auto& entry : kStringParameterNames) {
    ++id;
    if (name != nullptr && velt::LookupNameMatches(name, entry.first)) return;
  }
  KR_VarParam::PropertyNameToId(name, id);
}

bool KR_STRINGPARAMETER::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId());
}
const char* KR_STRINGPARAMETER::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
KR_Value* KR_STRINGPARAMETER::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT(""); }
KR_Value* KR_STRINGPARAMETER::KR_DefaultTAG() const { return VELT_SHARED_DEFAULT(""); }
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
const KR_SetValue& KR_STRINGPARAMETER::KR_VALIDValue() const {
  const KR_SetValue* set = ReadProperty(ExistingProperty(m_flags, kHasVALID, "VALID"), KR_DefaultVALID())->Set();
  return set != nullptr ? *set : *KR_DefaultVALID()->Set();
}
void KR_STRINGPARAMETER::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

KR_AssignStatus KR_STRINGPARAMETER::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property != this || value == nullptr) return KR_AssignUnchanged;
  const KR_SetValue& valid = KR_VALIDValue();
  if (valid.SetSize() == 0) return KR_AssignUnchanged;
  const char* text = value->String();
  for (uint32_t i = 0; i < valid.SetSize(); ++i) {
    const char* element = valid.String(static_cast<int>(i));
    if (element != nullptr && text != nullptr && velt::EqualFolded(element, text)) {
      // The set's spelling, as an owned copy: the set may be the host's list.
      const uint32_t word = value->Word();
      value->ResetValue(element);
      if (value->IsShared()) {
        KR_Value owned(element, 0u);
        owned.SetWord(word);
        *value = owned;
      }
      return KR_AssignUnchanged;
    }
  }
  if (velt::NamesEqualExactly(StoredName(), "GLOBALPROPMODE") && text != nullptr && velt::EqualFolded(text, "LOCAL")) {
    return KR_AssignRejected;
  }
  const uint32_t level = LevelOf(value->Word());
  if (IsServerLevel(level) || velt::ModelDiagLevel() >= 8) {
    char name[kFullNameSize];
    FullName(name, kFullNameSize);
    TqPrint(0, "Assignment of \"%s\" to %s is invalid, %s.VALID does not contain the value", text != nullptr ? text : "",
            name, name);
  }
  return KR_AssignRejected;
}

bool KR_STRINGPARAMETER::operator==(const KR_STRINGPARAMETER& other) const {
  const char* a = String();
  const char* b = other.String();
  if (a == nullptr || b == nullptr) return a == b;
  return velt::EqualFolded(a, b);
}

bool KR_STRINGPARAMETER::operator==(const char* text) const {
  const char* a = String();
  if (a == nullptr || text == nullptr) return a == text;
  return velt::EqualFolded(a, text);
}

bool KR_STRINGPARAMETER::operator>=(const TQValue& value) const {
  const TQValue mine(fv(), TQValue::kString);
  return mine >= value;
}

bool operator==(const char* text, const KR_STRINGPARAMETER& parameter) { return parameter == text; }
bool operator!=(const char* text, const KR_STRINGPARAMETER& parameter) { return !(parameter == text); }
