/*
 * Gives set parameters their reads, their in-place set algebra and the shared default records. A
 * read through fv() falls back to a constant empty set, while an operator goes through
 * WritableSet(), which asks SetCurrentValue() for the record to change. The set classes assign
 * their defaults in their own constructors, because a virtual KR_DefaultVALUE called during
 * construction resolves to the class being built.
 */
#include "model/krset.h"

#include "foundation/casefold.h"

namespace {

// Built at the first call rather than at load, so a static node in another file can read it during
// its own initialisation.
const KR_SetValue& EmptySet() {
  static const KR_SetValue empty(TQValue::kIntegerSet);
  return empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// KR_Set

KR_Set::~KR_Set() = default;

const KR_SetValue& KR_Set::fv() const {
  const KR_SetValue* set = Set();
  return set != nullptr ? *set : EmptySet();
}

KR_SetValue& KR_Set::WritableSet() {
  // Copy on write keeps the shared default as every other node sees it.
  KR_Value* record = SetCurrentValue();
  KR_SetValue* set = record != nullptr ? record->Set() : nullptr;
  if (set != nullptr) return *set;
  // Reached when there is no record or the record holds no set. All nodes share this scratch set
  // and each fallback empties it, so what an operator writes here reaches no node and is gone at
  // the next fallback.
  static KR_SetValue scratch(TQValue::kIntegerSet);
  scratch = EmptySet();
  return scratch;
}

// The answer is the set itself: in (p += 1) -= 2 the second step works on the KR_SetValue directly
// and does not pass through WritableSet again.
#define VELT_SET_OPERATOR(op)                                                                   \
  KR_SetValue& KR_Set::operator op(const KR_SetValue& other) {                                  \
    KR_SetValue& set = WritableSet();                                                           \
    set op static_cast<const TQValue&>(other);                                                  \
    return set;                                                                                 \
  }                                                                                             \
  KR_SetValue& KR_Set::operator op(int n) {                                                     \
    KR_SetValue& set = WritableSet();                                                           \
    set op n;                                                                                   \
    return set;                                                                                 \
  }                                                                                             \
  KR_SetValue& KR_Set::operator op(const char* text) {                                          \
    KR_SetValue& set = WritableSet();                                                           \
    set op text;                                                                                \
    return set;                                                                                 \
  }

VELT_SET_OPERATOR(+=)
VELT_SET_OPERATOR(-=)
VELT_SET_OPERATOR(*=)
VELT_SET_OPERATOR(/=)
#undef VELT_SET_OPERATOR

int KR_Set::Integer() const { return fv().SetSize() != 0 ? fv().Integer(0) : 0; }

// Callers never get null: an empty set and a first element without text both answer the empty
// text.
const char* KR_Set::String() const {
  if (fv().SetSize() == 0) return "";
  const char* text = fv().String(0);
  return text != nullptr ? text : "";
}

void KR_Set::InitializeSystemAttributes() { Assign(KR_DefaultVALUE()); }

// ---------------------------------------------------------------------------
// Set classes

KR_INTEGERSET::KR_INTEGERSET(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_INTEGERSET::~KR_INTEGERSET() = default;
KR_Value* KR_INTEGERSET::KR_DefaultVALUE() const {
  // One record serves every node that takes this default. It has static storage, so callers must
  // not delete it.
  static velt::SharedDefaultValue shared{KR_Value(new KR_IntSetValue(), false, 0u)};
  return &shared;
}
bool KR_INTEGERSET::ContainerDerivesFrom(const char* typeText) { return velt::EqualFolded(typeText, KR_ContainerId()); }
const char* KR_INTEGERSET::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

KR_STRINGSET::KR_STRINGSET(bool assignDefault) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_STRINGSET::~KR_STRINGSET() = default;
KR_Value* KR_STRINGSET::KR_DefaultVALUE() const {
  static velt::SharedDefaultValue shared{KR_Value(new KR_StrSetValue(), false, 0u)};
  return &shared;
}
bool KR_STRINGSET::ContainerDerivesFrom(const char* typeText) { return velt::EqualFolded(typeText, KR_ContainerId()); }
const char* KR_STRINGSET::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

// The base gets false, or it would assign the ordered set's default first.
KR_STRINGUSET::KR_STRINGUSET(bool assignDefault) : KR_STRINGSET(false) {
  if (assignDefault) Assign(KR_DefaultVALUE());
}
KR_STRINGUSET::~KR_STRINGUSET() = default;
KR_Value* KR_STRINGUSET::KR_DefaultVALUE() const {
  static velt::SharedDefaultValue shared{KR_Value(new KR_StrUSetValue(), false, 0u)};
  return &shared;
}
// Only this class's own id matches: the id of KR_STRINGSET answers false, although the class
// derives from it.
bool KR_STRINGUSET::ContainerDerivesFrom(const char* typeText) { return velt::EqualFolded(typeText, KR_ContainerId()); }
const char* KR_STRINGUSET::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

// Until the base constructor returns, IsReadOnly still answers the base's version, so the default
// is assigned before the override takes effect.
KR_ReadOnlySTRINGSET::KR_ReadOnlySTRINGSET(bool assignDefault) : KR_STRINGSET(assignDefault) {}
KR_ReadOnlySTRINGSET::~KR_ReadOnlySTRINGSET() = default;
bool KR_ReadOnlySTRINGSET::IsReadOnly() const { return true; }

KR_ReadOnlySTRINGUSET::KR_ReadOnlySTRINGUSET(bool assignDefault) : KR_STRINGUSET(assignDefault) {}
KR_ReadOnlySTRINGUSET::~KR_ReadOnlySTRINGUSET() = default;
bool KR_ReadOnlySTRINGUSET::IsReadOnly() const { return true; }
