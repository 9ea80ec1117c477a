// The assigned value: a typed value together with the precedence word of the
// statement that assigned it, the unit of every assignment to a property of
// the model.
//
// Precedence word:
//   bits 0-15   statement number
//   bits 16-22  derivation (0-127)
//   bits 23-29  scope, the precedence level (0-127): 127 system, 126
//               connection, 125 manipulate, 124 external, 123 minus the
//               nesting depth for the model's own statements, 0 defaults
//   bit 30      written through the equation-oriented form (EO)
//   bit 31      user assignment (takes no part in comparisons)
//
// Ownership of a KR_Value's payload (a String's text, a set): the value owns
// it unless the shared flag is set.  Copies are deep unless the payload is
// shared; a source carrying the hand-over flag gives its payload up to the
// copy instead.  No two values ever own one buffer.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/krptrvector.h"
#include "foundation/krsetvalue.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

// Specification flags of a variable.
enum KR_SpecType : int32_t {
  KR_SpecFree = 1,
  KR_SpecInitial = 2,
  KR_SpecFixed = 4,
  KR_SpecRateInitial = 8,
  KR_SpecObjective = 16,
  KR_SpecVary = 32,
};

// Outcome of an assignment to a property.
enum KR_AssignStatus : int32_t {
  KR_AssignRejected = 0,
  KR_AssignClippedToLower = 1,
  KR_AssignBoundClippedToValue = 2,
  KR_AssignClippedToUpper = 3,
  KR_AssignChanged = 4,
  KR_AssignUnchanged = 5,
};

class VELTEXP_CLASS KR_AssignmentPrecedence : public KR_PtrVectorObject {
 public:
  static constexpr uint32_t kStatementMask = 0x0000FFFFu;
  static constexpr uint32_t kDerivationMask = 0x007F0000u;
  static constexpr uint32_t kScopeMask = 0x3F800000u;
  static constexpr uint32_t kEOBit = 0x40000000u;
  static constexpr uint32_t kUserBit = 0x80000000u;

  static constexpr uint32_t kSystemLevel = 127;
  static constexpr uint32_t kConnectionLevel = 126;
  static constexpr uint32_t kManipulateLevel = 125;
  static constexpr uint32_t kExternalLevel = 124;

  // 0, or the EO bit while an equation-oriented form of a model is served.
  // Property objects read it to choose between their two value records.
  static uint32_t m_iEOAccess;
  static bool EOAccess() noexcept { return m_iEOAccess != 0; }
  // Sets the flag and answers the previous state.
  static bool EOAccess(bool on) noexcept {
    const bool previous = EOAccess();
    m_iEOAccess = on ? kEOBit : 0u;
    return previous;
  }

  // The word from its fields, without the EO bit.  Each field is cut to its
  // width, so that a large statement number cannot spill into the
  // derivation or the level.
  static constexpr uint32_t MakeWord(uint32_t scope, uint32_t derivation, uint32_t statement) noexcept {
    return ((((scope & 0x7Fu) << 7) | (derivation & 0x7Fu)) << 16) | (statement & kStatementMask);
  }

  KR_AssignmentPrecedence() noexcept = default;
  // w OR the EO-access flag.
  explicit KR_AssignmentPrecedence(uint32_t word) noexcept : m_word(word | m_iEOAccess) {}
  KR_AssignmentPrecedence(uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : m_word(MakeWord(scope, derivation, statement)) {}
  KR_AssignmentPrecedence(const KR_AssignmentPrecedence& other) noexcept = default;
  KR_AssignmentPrecedence& operator=(const KR_AssignmentPrecedence& other) noexcept = default;
  ~KR_AssignmentPrecedence() override;

  uint32_t Word() const noexcept { return m_word; }
  void SetWord(uint32_t word) noexcept { m_word = word; }

  int Statement() const noexcept { return static_cast<int>(m_word & kStatementMask); }
  void Statement(int n) noexcept { m_word = (m_word & ~kStatementMask) | (static_cast<uint32_t>(n) & kStatementMask); }
  uint32_t Derivation() const noexcept { return (m_word & kDerivationMask) >> 16; }
  void Derivation(uint32_t d) noexcept { m_word = (m_word & ~kDerivationMask) | ((d << 16) & kDerivationMask); }
  uint32_t Scope() const noexcept { return (m_word & kScopeMask) >> 23; }
  void Scope(uint32_t s) noexcept { m_word = (m_word & ~kScopeMask) | ((s << 23) & kScopeMask); }

  void ConvertToEO() noexcept { m_word |= kEOBit; }
  void ConvertToSM() noexcept { m_word &= ~kEOBit; }
  bool IsEOAssignment() const noexcept { return (m_word & kEOBit) != 0; }
  bool IsUserAssignment() const noexcept { return (m_word & kUserBit) != 0; }
  bool IsDefaultAssignment() const noexcept { return m_word == 0; }
  bool IsSystemAssignment() const noexcept { return Scope() == kSystemLevel; }
  bool IsConnectionAssignment() const noexcept { return Scope() == kConnectionLevel; }
  bool IsManipulateAssignment() const noexcept { return Scope() == kManipulateLevel; }
  bool IsExternalAssignment() const noexcept { return Scope() == kExternalLevel || Scope() == kManipulateLevel; }
  bool IsServerAssignment() const noexcept {
    return Scope() == kManipulateLevel || (Scope() == kExternalLevel && !IsUserAssignment());
  }

  // Positive when this assignment has precedence over the other; the user
  // bit takes no part, the EO bit does.
  int PrecedenceOver(uint32_t word) const noexcept {
    return static_cast<int>(static_cast<int64_t>(m_word & 0x7FFFFFFFu) - static_cast<int64_t>(word & 0x7FFFFFFFu));
  }
  int PrecedenceOver(const KR_AssignmentPrecedence& other) const noexcept { return PrecedenceOver(other.m_word); }
  // Both take the other's whole word.
  void Precedence(const KR_AssignmentPrecedence& other) noexcept { m_word = other.m_word; }
  void ExternalAssignmentOverridesPrecedence(const KR_AssignmentPrecedence& other) noexcept { m_word = other.m_word; }

 protected:
  uint32_t m_word = 0;
};

namespace velt {

// Saves the EO-access flag, sets it, and restores the saved word when the
// scope ends: every entry that serves one form of a model wraps its work in
// one of these.
class EOAccessScope {
 public:
  explicit EOAccessScope(bool on) noexcept : m_saved(KR_AssignmentPrecedence::m_iEOAccess) {
    KR_AssignmentPrecedence::EOAccess(on);
  }
  ~EOAccessScope() { KR_AssignmentPrecedence::m_iEOAccess = m_saved; }
  EOAccessScope(const EOAccessScope&) = delete;
  EOAccessScope& operator=(const EOAccessScope&) = delete;

 private:
  uint32_t m_saved;
};

}  // namespace velt

// The payload of a KR_Value.
union KR_ValueData {
  int32_t i;         // Integer, Logical (0 or 1), Spec
  double d;          // Real
  char* text;        // String
  KR_SetValue* set;  // set codes
  uint64_t bits;
};
static_assert(sizeof(KR_ValueData) == 8);

class VELTEXP_CLASS KR_Value : public KR_AssignmentPrecedence {
 public:
  // Flags.
  static constexpr uint16_t kShared = 1;    // the payload is not owned and never freed
  static constexpr uint16_t kHandOver = 2;  // a copy takes the payload over
  static constexpr uint16_t kInactive = 4;  // pending removal
  // The default word: user assignment at level 124.
  static constexpr uint32_t kDefaultWord = 0xBE000000u;

  // Type 0, payload 0, the default word OR the EO-access flag.
  KR_Value() noexcept : KR_AssignmentPrecedence(kDefaultWord) { m_data.bits = 0; }

  // Each value kind in two forms: with a word (ORed with the EO-access flag)
  // and with (scope, derivation, statement) (without it).
  KR_Value(int n, uint32_t word) noexcept : KR_AssignmentPrecedence(word) { SetInteger(TQValue::kInteger, n); }
  KR_Value(int n, uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : KR_AssignmentPrecedence(scope, derivation, statement) {
    SetInteger(TQValue::kInteger, n);
  }
  KR_Value(bool b, uint32_t word) noexcept : KR_AssignmentPrecedence(word) { SetInteger(TQValue::kLogical, b ? 1 : 0); }
  KR_Value(bool b, uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : KR_AssignmentPrecedence(scope, derivation, statement) {
    SetInteger(TQValue::kLogical, b ? 1 : 0);
  }
  KR_Value(double x, uint32_t word) noexcept : KR_AssignmentPrecedence(word) { SetReal(x); }
  KR_Value(double x, uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : KR_AssignmentPrecedence(scope, derivation, statement) {
    SetReal(x);
  }
  // An owned copy of the text (a null text is kept as null).
  KR_Value(const char* text, uint32_t word) noexcept : KR_AssignmentPrecedence(word) { SetText(text); }
  KR_Value(const char* text, uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : KR_AssignmentPrecedence(scope, derivation, statement) {
    SetText(text);
  }
  KR_Value(KR_SpecType spec, uint32_t word) noexcept : KR_AssignmentPrecedence(word) {
    SetInteger(TQValue::kSpec, spec);
  }
  KR_Value(KR_SpecType spec, uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : KR_AssignmentPrecedence(scope, derivation, statement) {
    SetInteger(TQValue::kSpec, spec);
  }
  // Takes ownership of the set (the bool has no effect); a null set gives
  // the Set code with no payload.
  KR_Value(KR_SetValue* set, bool unused, uint32_t word) noexcept : KR_AssignmentPrecedence(word) { AdoptSet(set); }
  KR_Value(KR_SetValue* set, bool unused, uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : KR_AssignmentPrecedence(scope, derivation, statement) {
    AdoptSet(set);
  }
  // A set source gives a new set of its code assigned from it; a scalar
  // source gives a value of its kind (a Name as a String).
  KR_Value(const TQValue& source, uint32_t word) noexcept : KR_AssignmentPrecedence(word) { CopyValue(source); }
  KR_Value(const TQValue& source, uint32_t scope, uint32_t derivation, uint32_t statement) noexcept
      : KR_AssignmentPrecedence(scope, derivation, statement) {
    CopyValue(source);
  }

  // Word and type as they are, flags without hand-over and inactive; the
  // payload moved from a hand-over source (whose payload becomes 0), else
  // shared as it is, else copied deeply.
  KR_Value(const KR_Value& other) noexcept;
  // Word, flags and type as they are; the payload follows the copy rules
  // above, and the old payload is released.
  KR_Value& operator=(const KR_Value& other) noexcept;
  ~KR_Value() override;

  // Deletes the value unless its word is 0 (a shared default value).
  void Destroy() override;

  // --- reading ----------------------------------------------------------
  KR_ValueData Value() const noexcept { return m_data; }
  uint16_t ValueType() const noexcept { return m_type; }
  uint16_t Flags() const noexcept { return m_flags; }

  // A Real truncated toward zero, otherwise the integer payload (0 for texts
  // and sets).
  int Integer() const noexcept {
    if (m_type == TQValue::kReal) return velt::TruncateToInt32(m_data.d);
    return HasPointerPayload() ? 0 : m_data.i;
  }
  bool Logical() const noexcept { return Integer() != 0; }
  // The double of a Real, otherwise the integer payload converted.
  double Real() const noexcept {
    if (m_type == TQValue::kReal) return m_data.d;
    return HasPointerPayload() ? 0.0 : static_cast<double>(m_data.i);
  }
  // The text of a String (null for other types).
  const char* String() const noexcept { return IsTextType(m_type) ? m_data.text : nullptr; }
  // The set of a set value (null for other types).
  KR_SetValue* Set() const noexcept { return TQValue::IsASet(m_type) ? m_data.set : nullptr; }
  TQValue* TQSet() const noexcept { return Set(); }
  // Element i of the set payload: past the count 0 or the empty text, an
  // empty string element null.
  int Integer(int i) const noexcept;
  const char* String(int i) const noexcept;

  // --- flags ------------------------------------------------------------
  void Inactive(bool on) noexcept { m_flags = on ? (m_flags | kInactive) : (m_flags & ~kInactive); }
  bool Inactive() const noexcept { return (m_flags & kInactive) != 0; }
  void ShareData() noexcept { m_flags |= kShared; }
  // Marks the payload for hand-over: the next copy takes it over.
  void HandOver() noexcept { m_flags |= kHandOver; }
  bool IsShared() const noexcept { return (m_flags & kShared) != 0; }

  // --- writing ----------------------------------------------------------
  // Stores the double without changing type or flags; a String or set value
  // (whose payload is a pointer) releases it and becomes a Real.
  void ResetValue(double x) noexcept;
  // A shared String points at the text; otherwise the old text is freed and
  // a copy kept.  A value of another type releases its payload and becomes
  // a String.
  void ResetValue(const char* text) noexcept;
  // Stores the code; a set code also gives a new empty set as payload.  An
  // owned text or set of the old type is released first.
  void SetValueType(uint16_t code) noexcept;

  // Assigns the source into this value's own type; answers whether the type
  // accepts it.  A set target takes a handed-over set of its own code as it
  // stands (a plain Set takes any) and assigns from any other set.
  bool SetValue(KR_Value* source) noexcept;
  bool Equals(const KR_Value* other) const noexcept;
  // A new value (owned by the caller) holding this value converted to code,
  // with this value's word.  A code that is no conversion target gives a
  // plain copy.  Null when memory ran out.
  KR_Value* DuplicateCoercingTo(uint16_t code) const noexcept;

  // --- text -------------------------------------------------------------
  // The value as text in a process-wide buffer that stays valid until the
  // next call (the last few answers stay valid together).
  const char* VarVal() const noexcept;
  // The process-wide prefix of String renderings (not copied, so it must
  // outlive its use; null counts as the empty text).  "Structures." renders
  // only the part after the last ".".
  static const char* m_pszValuePrefix;
  static void SetValuePrefix(const char* prefix) noexcept { m_pszValuePrefix = prefix != nullptr ? prefix : ""; }

  // Resets the EO-access flag, the value prefix and the VarVal buffers.
  static void ResetProcessStateForTests() noexcept;

 private:
  static bool IsTextType(uint16_t code) noexcept { return code == TQValue::kString || code == TQValue::kName; }
  bool HasPointerPayload() const noexcept { return IsTextType(m_type) || TQValue::IsASet(m_type); }
  bool OwnsPayload() const noexcept { return HasPointerPayload() && (m_flags & kShared) == 0; }

  void SetInteger(uint16_t code, int32_t n) noexcept {
    m_data.bits = 0;
    m_data.i = n;
    m_type = code;
  }
  void SetReal(double x) noexcept {
    m_data.d = x;
    m_type = TQValue::kReal;
  }
  void SetText(const char* text) noexcept;
  void AdoptSet(KR_SetValue* set) noexcept;
  void CopyValue(const TQValue& source) noexcept;
  const char* RenderText(std::string& out) const;
  // Frees an owned text or set, and clears a pointer payload; a number's
  // payload is left as it is.
  void ReleasePayload() noexcept;
  // This value's payload as a copy would hold it (moved, shared or deep).
  KR_ValueData PayloadForCopy(const KR_Value& source) const noexcept;
  // The set payload, created empty when missing.
  KR_SetValue* OwnSet() noexcept;
  // Whether a set handed over by a source is taken as it stands.
  bool TakesSetOver(const KR_SetValue* given) const noexcept;
  // Takes the source's set over; the source's payload becomes 0.
  void AcceptSet(KR_Value& source) noexcept;

  // Moved out of a source that carries the hand-over flag, even a const one.
  mutable KR_ValueData m_data;
  uint16_t m_flags = 0;
  uint16_t m_type = 0;
};
