// Units of measure of real variables and parameters: the quantity, base
// unit and display unit numbers, cached in the node's flags word, and the
// texts answered for PHYSICALQUANTITY, UNITS and BASEUOMNAME.
#include <cstring>
#include <optional>
#include <string>

#include "framework/utils/units.h"
#include "model/krcontainer.h"
#include "model/krparameter.h"
#include "model/krvariable.h"

namespace {

constexpr uint32_t kUnitMask = 0x7Fu;
constexpr int kBaseShift = 18;
constexpr int kDisplayShift = 25;
// Longest "USEUOMOF" chain followed; a longer one (or a cycle) answers 0.
constexpr int kMaxChain = 64;
constexpr int kQuantityLimit = 149;

bool ValidQuantity(int q) {
  return q > 0 && q < kQuantityLimit && static_cast<size_t>(q) < pt_units.size() && pt_units[static_cast<size_t>(q)] != nullptr;
}
bool ValidUnit(int n) { return n >= 0 && n <= static_cast<int>(kUnitMask); }

const char* NonNull(const char* text) { return text != nullptr ? text : ""; }

int IntegerOf(const KR_VarParamProp* property) { return property != nullptr ? property->Integer() : 0; }

const char* TextOf(const KR_Value* value) { return NonNull(value->String()); }

// The once-per-node check of the declared quantity and base unit: a valid
// declaration stores its base unit in the word; an invalid one moves the
// quantity into properties.  True when the caller must create them.
template <class Node>
bool QuantityMovesToProperties(const Node& node, uint32_t& flags) {
  if ((flags & Node::kUnitsChecked) != 0) return false;
  flags |= Node::kUnitsChecked;
  const int q = node.KR_PQRow();
  const int c = node.KR_PQCol();
  if (q == 0) return false;
  if (ValidQuantity(q) && ValidUnit(c) && (c != 0 || rtouom_get_default(q) != 0)) {
    flags = (flags & ~(kUnitMask << kBaseShift)) | (static_cast<uint32_t>(c) << kBaseShift);
    return false;
  }
  flags |= Node::kQuantityInProperties;
  return true;
}

// The number of the unit a UNITS text names within quantity q, 0 when none.
int LocateUnit(const char* units, int q) {
  int n = 0;
  if (!ValidQuantity(q)) return n;
  char text[64];
  std::size_t i = 0;
  for (; i + 1 < sizeof text && units[i] != '\0'; ++i) {
    const char ch = units[i];
    text[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  text[i] = '\0';
  rtouom_ptype_locate(text, q, &n);
  return n;
}

// The word with unit cached as the display unit and the UNITS text no
// longer pending.  A number outside the 7-bit field names no unit.
template <class Node>
uint32_t WithDisplayUnit(uint32_t flags, int unit) {
  const uint32_t n = ValidUnit(unit) ? static_cast<uint32_t>(unit) : 0u;
  flags &= ~(Node::kHasUNITS | Node::kDisplayUnitCached | (kUnitMask << kDisplayShift));
  return flags | (n << kDisplayShift) | Node::kDisplayUnitCached;
}

// The hash of node's UNITS text, 0 while it has none.  A display unit
// cached from (or set over) one text is derived again once the text differs.
uint32_t UnitsTextHash(const KR_VarParam& node) {
  const KR_VarParamProp* units = node.CreatedProperty("UNITS");
  if (units == nullptr) return 0;
  uint32_t hash = 2166136261u;
  for (const char* p = NonNull(units->String()); *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  }
  return hash;
}

// True when the display unit must be taken from the UNITS text again.
template <class Node>
bool DisplayUnitStale(uint32_t flags, const Node& node, uint32_t cachedHash) {
  if ((flags & Node::kHasUNITS) != 0) return true;
  return (flags & Node::kDisplayUnitCached) != 0 && UnitsTextHash(node) != cachedHash;
}

int DisplayUnitBits(uint32_t flags) { return static_cast<int>((flags >> kDisplayShift) & kUnitMask); }
int BaseUnitBits(uint32_t flags) { return static_cast<int>((flags >> kBaseShift) & kUnitMask); }

}  // namespace

// ---------------------------------------------------------------------------
// Real variables

namespace {

// The variable a "USEUOMOF" reference names, or null.
KR_REALVARIABLE* UnitsSource(KR_REALVARIABLE* variable) {
  const KR_VarParamProp* reference = variable->CreatedProperty("USEUOMOF");
  if (reference == nullptr) return nullptr;
  const char* text = reference->String();
  if (text == nullptr || *text == '\0') return nullptr;
  KR_Containable* container = variable->Parent();
  if (container == nullptr) return nullptr;
  return dynamic_cast<KR_REALVARIABLE*>(container->FindProperty(text));
}

// The walk that the quantity, base-unit and display-unit numbers share:
// each variable on the "USEUOMOF" chain first gives its own answer (own
// answers a number to end the walk, or nothing to go on); a reference that
// names nothing, or a chain that does not end (a cycle), answers 0; at the
// end of the chain a connected or matched variable answers its LINK
// property, any other 0.
template <class Own>
int WalkUnitsChain(KR_REALVARIABLE* start, const char* linkName, const Own& own) {
  KR_REALVARIABLE* current = start;
  for (int step = 0; step < kMaxChain; ++step) {
    if (const std::optional<int> answer = own(*current)) return *answer;
    if (current->CreatedProperty("USEUOMOF") != nullptr) {
      KR_REALVARIABLE* source = UnitsSource(current);
      if (source == nullptr || source == current) return 0;
      current = source;
      continue;
    }
    if (current->KR_ISCONNECTEDValue() || current->KR_ISMATCHEDValue()) {
      return IntegerOf(current->CreatedProperty(linkName));
    }
    return 0;
  }
  return 0;
}

}  // namespace

void KR_REALVARIABLE::KR_CheckValidPQandUOM() {
  if (!QuantityMovesToProperties(*this, m_flags)) return;
  GetProperty("KR_IPQ", KR_DefaultINTEGERPHYSICALQUANTITY(), 0);
  GetProperty("PHYSICALQUANTITY", KR_DefaultPHYSICALQUANTITY(), 0);
}

int KR_REALVARIABLE::KR_GetPQNum() {
  return WalkUnitsChain(this, "LINK_PQNUM", [](KR_REALVARIABLE& v) -> std::optional<int> {
    v.KR_CheckValidPQandUOM();
    if ((v.m_flags & kQuantityInProperties) != 0) {
      return IntegerOf(v.GetProperty("KR_IPQ", v.KR_DefaultINTEGERPHYSICALQUANTITY(), 0));
    }
    if (v.KR_PQRow() != 0) return v.KR_PQRow();
    return std::nullopt;
  });
}

int KR_REALVARIABLE::KR_GetBaseUOMNum() const {
  auto* self = const_cast<KR_REALVARIABLE*>(this);
  return WalkUnitsChain(self, "LINK_BASEUOM", [](KR_REALVARIABLE& v) -> std::optional<int> {
    if (const int n = BaseUnitBits(v.m_flags); n != 0) return n;
    return std::nullopt;
  });
}

int KR_REALVARIABLE::KR_GetDisplayUOMNum() {
  // A variable that never chose units has none of its own; one that only
  // refers to another's units takes them from the chain.
  const bool ownOrReferred =
      (m_flags & (kHasUNITS | kDisplayUnitCached)) != 0 || CreatedProperty("USEUOMOF") != nullptr;
  if (!ownOrReferred) return 0;
  return WalkUnitsChain(this, "LINK_DISPLAYUOM", [this](KR_REALVARIABLE& v) -> std::optional<int> {
    if ((v.m_flags & (kHasUNITS | kDisplayUnitCached)) == 0) {
      if (&v != this) return 0;
      return std::nullopt;
    }
    if (DisplayUnitStale(v.m_flags, v, v.m_unitsTextHash)) {
      const int q = v.KR_GetPQNum();
      v.KR_SetDisplayUOMNum(ValidQuantity(q) ? LocateUnit(v.UNITS().fv(), q) : 0);
    }
    if (const int n = DisplayUnitBits(v.m_flags); n != 0) return n;
    return std::nullopt;
  });
}

KR_AssignStatus KR_REALVARIABLE::KR_SetPQNum(int quantity) {
  m_flags |= kQuantityInProperties;
  KR_VarParamProp* property = GetProperty("KR_IPQ", KR_DefaultINTEGERPHYSICALQUANTITY(), 0);
  if (property == nullptr) return KR_AssignRejected;
  velt::EOAccessScope plain(false);
  KR_Value value(quantity, 0u);
  value.SetWord(0);
  return property->Assign(&value);
}

void KR_REALVARIABLE::KR_SetBaseUOMNum(int unit) {
  // A number that does not fit the field is refused rather than spilling
  // into the neighbouring bits.
  if (!ValidUnit(unit)) return;
  m_flags &= ~(kUnitMask << kBaseShift);
  m_flags |= (static_cast<uint32_t>(unit) << kBaseShift) | kBaseUnitSet;
}

void KR_REALVARIABLE::KR_SetDisplayUOMNum(int unit) {
  m_flags = WithDisplayUnit<KR_REALVARIABLE>(m_flags, unit);
  m_unitsTextHash = UnitsTextHash(*this);
}

bool KR_REALVARIABLE::KR_PQChanged() {
  KR_CheckValidPQandUOM();
  return (m_flags & kQuantityInProperties) != 0;
}

const char* KR_REALVARIABLE::KR_PHYSICALQUANTITYValue() {
  const int q = KR_GetPQNum();
  if (q != 0) return ValidQuantity(q) ? NonNull(rtouom_ptype_name(q)) : "";
  if ((m_flags & kQuantityInProperties) != 0) return "";
  return TextOf(KR_DefaultPHYSICALQUANTITY());
}

const char* KR_REALVARIABLE::KR_UNITSValue() {
  const int q = KR_GetPQNum();
  if (q != 0) return ValidQuantity(q) ? NonNull(rtouom_uom_name(q, KR_GetDisplayUOMNum())) : "";
  if ((m_flags & kQuantityInProperties) != 0) return "";
  return TextOf(KR_DefaultUNITS());
}

const char* KR_REALVARIABLE::KR_BASEUOMNAMEValue() const {
  const char* fallback = TextOf(KR_DefaultBASEUOMNAME());
  if ((m_flags & kQuantityInProperties) == 0 && *fallback != '\0') return fallback;
  auto* self = const_cast<KR_REALVARIABLE*>(this);
  const int q = self->KR_GetPQNum();
  const int n = KR_GetBaseUOMNum();
  if (q != 0 && n != 0 && ValidQuantity(q)) return NonNull(rtouom_uom_name(q, n));
  return fallback;
}

// ---------------------------------------------------------------------------
// Real parameters

void KR_REALPARAMETER::KR_CheckValidPQandUOM() {
  if (!QuantityMovesToProperties(*this, m_flags)) return;
  GetProperty("KR_IPQ", KR_DefaultINTEGERPHYSICALQUANTITY(), 0);
  GetProperty("PHYSICALQUANTITY", KR_DefaultPHYSICALQUANTITY(), 0);
}

int KR_REALPARAMETER::KR_GetPQNum() {
  KR_CheckValidPQandUOM();
  if ((m_flags & kQuantityInProperties) != 0) {
    return IntegerOf(GetProperty("KR_IPQ", KR_DefaultINTEGERPHYSICALQUANTITY(), 0));
  }
  return KR_PQRow();
}

int KR_REALPARAMETER::KR_GetBaseUOMNum() const { return BaseUnitBits(m_flags); }

int KR_REALPARAMETER::KR_GetDisplayUOMNum() {
  if ((m_flags & (kHasUNITS | kDisplayUnitCached)) == 0) return 0;
  if (DisplayUnitStale(m_flags, *this, m_unitsTextHash)) {
    const int q = KR_GetPQNum();
    KR_SetDisplayUOMNum(ValidQuantity(q) ? LocateUnit(UNITS().fv(), q) : 0);
  }
  return DisplayUnitBits(m_flags);
}

void KR_REALPARAMETER::KR_SetDisplayUOMNum(int unit) {
  m_flags = WithDisplayUnit<KR_REALPARAMETER>(m_flags, unit);
  m_unitsTextHash = UnitsTextHash(*this);
}

const char* KR_REALPARAMETER::KR_PHYSICALQUANTITYValue() {
  if ((m_flags & kQuantityInProperties) != 0) {
    const KR_VarParamProp* property = CreatedProperty("PHYSICALQUANTITY");
    return property != nullptr ? NonNull(property->String()) : "";
  }
  return TextOf(KR_DefaultPHYSICALQUANTITY());
}

const char* KR_REALPARAMETER::KR_UNITSValue() {
  const int q = KR_GetPQNum();
  if (q != 0) return ValidQuantity(q) ? NonNull(rtouom_uom_name(q, KR_GetDisplayUOMNum())) : "";
  if ((m_flags & kQuantityInProperties) != 0) return "";
  return TextOf(KR_DefaultUNITS());
}

const char* KR_REALPARAMETER::KR_BASEUOMNAMEValue() {
  if ((m_flags & kQuantityInProperties) != 0) {
    const int q = KR_GetPQNum();
    const int n = KR_GetBaseUOMNum();
    if (q != 0 && n != 0 && ValidQuantity(q)) return NonNull(rtouom_uom_name(q, n));
    return "";
  }
  return TextOf(KR_DefaultBASEUOMNAME());
}
