// Units of measure of real variables and parameters: the quantity, base
// unit and display unit numbers, cached in the node's flags word, and the
// texts answered for PHYSICALQUANTITY, UNITS and BASEUOMNAME.
#include <cstring>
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

}  // namespace

// ---------------------------------------------------------------------------
// Real variables

namespace velt {

// The variable a "USEUOMOF" reference names, or null.
static KR_REALVARIABLE* UnitsSource(KR_REALVARIABLE* variable) {
  const KR_VarParamProp* reference = variable->CreatedProperty("USEUOMOF");
  if (reference == nullptr) return nullptr;
  const char* text = reference->String();
  if (text == nullptr || *text == '\0') return nullptr;
  KR_Containable* container = variable->Parent();
  if (container == nullptr) return nullptr;
  return dynamic_cast<KR_REALVARIABLE*>(container->FindProperty(text));
}

}  // namespace velt

void KR_REALVARIABLE::KR_CheckValidPQandUOM() {
  if ((m_flags & kUnitsChecked) != 0) return;
  m_flags |= kUnitsChecked;
  const int q = KR_PQRow();
  const int c = KR_PQCol();
  if (q == 0) return;
  const bool valid = ValidQuantity(q) && ValidUnit(c) && (c != 0 || rtouom_get_default(q) != 0);
  if (valid) {
    m_flags = (m_flags & ~(kUnitMask << kBaseShift)) | (static_cast<uint32_t>(c) << kBaseShift);
    return;
  }
  m_flags |= kQuantityInProperties;
  GetProperty("KR_IPQ", KR_DefaultINTEGERPHYSICALQUANTITY(), 0);
  GetProperty("PHYSICALQUANTITY", KR_DefaultPHYSICALQUANTITY(), 0);
}

int KR_REALVARIABLE::KR_GetPQNum() {
  KR_CheckValidPQandUOM();
  if ((m_flags & kQuantityInProperties) != 0) {
    return IntegerOf(GetProperty("KR_IPQ", KR_DefaultINTEGERPHYSICALQUANTITY(), 0));
  }
  KR_REALVARIABLE* current = this;
  for (int step = 0; step < kMaxChain; ++step) {
    if (current->KR_PQRow() != 0) return current->KR_PQRow();
    if (current->CreatedProperty("USEUOMOF") != nullptr) {
      KR_REALVARIABLE* source = velt::UnitsSource(current);
      if (source == nullptr || source == current) return 0;
      source->KR_CheckValidPQandUOM();
      if ((source->m_flags & kQuantityInProperties) != 0) {
        return IntegerOf(source->GetProperty("KR_IPQ", KR_DefaultINTEGERPHYSICALQUANTITY(), 0));
      }
      current = source;
      continue;
    }
    if (current->KR_ISCONNECTEDValue() || current->KR_ISMATCHEDValue()) {
      return IntegerOf(current->CreatedProperty("LINK_PQNUM"));
    }
    return 0;
  }
  return 0;
}

int KR_REALVARIABLE::KR_GetBaseUOMNum() const {
  auto* current = const_cast<KR_REALVARIABLE*>(this);
  for (int step = 0; step < kMaxChain; ++step) {
    const int n = static_cast<int>((current->m_flags >> kBaseShift) & kUnitMask);
    if (n != 0) return n;
    if (current->CreatedProperty("USEUOMOF") != nullptr) {
      KR_REALVARIABLE* source = velt::UnitsSource(current);
      if (source == nullptr || source == current) return 0;
      current = source;
      continue;
    }
    if (current->KR_ISCONNECTEDValue() || current->KR_ISMATCHEDValue()) {
      return IntegerOf(current->CreatedProperty("LINK_BASEUOM"));
    }
    return 0;
  }
  return 0;
}

int KR_REALVARIABLE::KR_GetDisplayUOMNum() {
  KR_REALVARIABLE* current = this;
  for (int step = 0; step < kMaxChain; ++step) {
    if ((current->m_flags & (kHasUNITS | kDisplayUnitCached)) == 0) {
      if (current == this && CreatedProperty("USEUOMOF") == nullptr) return 0;
      if (current != this) return 0;
    }
    if ((current->m_flags & kHasUNITS) != 0) {
      int n = 0;
      const int q = current->KR_GetPQNum();
      if (ValidQuantity(q)) {
        char text[64];
        const char* units = current->UNITS().fv();
        std::size_t i = 0;
        for (; i + 1 < sizeof text && units[i] != '\0'; ++i) {
          const char ch = units[i];
          text[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
        text[i] = '\0';
        rtouom_ptype_locate(text, q, &n);
      }
      current->KR_SetDisplayUOMNum(n);
    }
    const int n = static_cast<int>((current->m_flags >> kDisplayShift) & kUnitMask);
    if (n != 0) return n;
    if (current->CreatedProperty("USEUOMOF") != nullptr) {
      KR_REALVARIABLE* source = velt::UnitsSource(current);
      if (source == nullptr || source == current) return 0;
      current = source;
      continue;
    }
    if (current->KR_ISCONNECTEDValue() || current->KR_ISMATCHEDValue()) {
      return IntegerOf(current->CreatedProperty("LINK_DISPLAYUOM"));
    }
    return 0;
  }
  return 0;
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
  m_flags &= ~(kUnitMask << kBaseShift);
  m_flags |= (static_cast<uint32_t>(unit) & kUnitMask) << kBaseShift;
  m_flags |= kBaseUnitSet;
}

void KR_REALVARIABLE::KR_SetDisplayUOMNum(int unit) {
  m_flags &= ~(kHasUNITS | kDisplayUnitCached | (kUnitMask << kDisplayShift));
  m_flags |= ((static_cast<uint32_t>(unit) & kUnitMask) << kDisplayShift) | kDisplayUnitCached;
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
  if ((m_flags & kUnitsChecked) != 0) return;
  m_flags |= kUnitsChecked;
  const int q = KR_PQRow();
  const int c = KR_PQCol();
  if (q == 0) return;
  const bool valid = ValidQuantity(q) && ValidUnit(c) && (c != 0 || rtouom_get_default(q) != 0);
  if (valid) {
    m_flags = (m_flags & ~(kUnitMask << kBaseShift)) | (static_cast<uint32_t>(c) << kBaseShift);
    return;
  }
  m_flags |= kQuantityInProperties;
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

int KR_REALPARAMETER::KR_GetBaseUOMNum() const { return static_cast<int>((m_flags >> kBaseShift) & kUnitMask); }

int KR_REALPARAMETER::KR_GetDisplayUOMNum() {
  if ((m_flags & (kHasUNITS | kDisplayUnitCached)) == 0) return 0;
  if ((m_flags & kHasUNITS) != 0) {
    int n = 0;
    const int q = KR_GetPQNum();
    if (ValidQuantity(q)) {
      char text[64];
      const char* units = UNITS().fv();
      std::size_t i = 0;
      for (; i + 1 < sizeof text && units[i] != '\0'; ++i) {
        const char ch = units[i];
        text[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
      text[i] = '\0';
      rtouom_ptype_locate(text, q, &n);
    }
    KR_SetDisplayUOMNum(n);
  }
  return static_cast<int>((m_flags >> kDisplayShift) & kUnitMask);
}

void KR_REALPARAMETER::KR_SetDisplayUOMNum(int unit) {
  m_flags &= ~(kHasUNITS | kDisplayUnitCached | (kUnitMask << kDisplayShift));
  m_flags |= ((static_cast<uint32_t>(unit) & kUnitMask) << kDisplayShift) | kDisplayUnitCached;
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
