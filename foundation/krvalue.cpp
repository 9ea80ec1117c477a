#include "foundation/krvalue.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "foundation/allocation.h"

uint32_t KR_AssignmentPrecedence::m_iEOAccess = 0;
const char* KR_Value::m_pszValuePrefix = "";

// Anchors the virtual table of the precedence word in this library.
KR_AssignmentPrecedence::~KR_AssignmentPrecedence() = default;

namespace {

// VarVal answers point into a small ring of buffers, so that the last few
// answers stay valid together (two values printed in one call).  Each buffer
// keeps its capacity, so rendering settles into no allocation.
constexpr std::size_t kVarValRing = 4;

struct VarValBuffers {
  std::array<std::string, kVarValRing> text;
  std::size_t next = 0;

  std::string& Take() {
    std::string& buffer = text[next];
    next = (next + 1) % kVarValRing;
    buffer.clear();
    return buffer;
  }
};

VarValBuffers& VarValState() {
  static VarValBuffers buffers;
  return buffers;
}

// An owned copy of text through the library's allocator; null for null (or
// when memory ran out).
char* CopyText(const char* text) noexcept {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(MyAllocate(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// The flags a copy keeps: all but the transient ones (hand-over, inactive
// and the reserved flag 8).
constexpr uint16_t kCopiedFlags = 0xFFF1;

bool IsNumericType(uint16_t code) noexcept {
  return code == TQValue::kInteger || code == TQValue::kLogical || code == TQValue::kReal || code == TQValue::kSpec;
}
bool IsIntegerSetType(uint16_t code) noexcept {
  return code == TQValue::kIntegerSet || code == TQValue::kUnorderedIntSet;
}
bool IsStringSetType(uint16_t code) noexcept {
  return code == TQValue::kStringSet || code == TQValue::kUnorderedStringSet;
}
// The set codes a value can be assigned into or coerced to.
bool IsAssignableSetType(uint16_t code) noexcept {
  return code == TQValue::kSet || IsIntegerSetType(code) || IsStringSetType(code);
}

void AppendInt(std::string& out, int64_t n) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

// "%g" in the C locale.
void AppendReal(std::string& out, double x) {
  char digits[48];
  const auto result = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::general, 6);
  out.append(digits, result.ptr);
}

// Runs of consecutive integers: "a" for one element, "a:b" for a longer run,
// separated by ",".
void AppendIntegerRuns(std::string& out, const int32_t* ints, uint32_t count) {
  for (uint32_t at = 0; at < count;) {
    uint32_t end = at;
    while (end + 1 < count && static_cast<int64_t>(ints[end + 1]) == static_cast<int64_t>(ints[end]) + 1) ++end;
    if (at != 0) out += ',';
    AppendInt(out, ints[at]);
    if (end != at) {
      out += ':';
      AppendInt(out, ints[end]);
    }
    at = end + 1;
  }
}

void AppendQuotedElements(std::string& out, const SharedStringHandle* handles, uint32_t count) {
  for (uint32_t at = 0; at < count; ++at) {
    if (at != 0) out += ',';
    out += '"';
    if (const char* text = handles[at].String()) out += text;
    out += '"';
  }
}

const char* SpecWord(int spec) noexcept {
  switch (spec) {
    case KR_SpecFree:
      return "FREE";
    case KR_SpecInitial:
      return "INITIAL";
    case KR_SpecFixed:
      return "FIXED";
    case KR_SpecRateInitial:
      return "RATEINITIAL";
    default:
      return "DON'T KNOW";
  }
}

}  // namespace

// --- lifetime ----------------------------------------------------------------

KR_Value::KR_Value(const KR_Value& other) noexcept
    : KR_AssignmentPrecedence(other),
      m_flags(static_cast<uint16_t>(other.m_flags & kCopiedFlags)),
      m_type(other.m_type) {
  m_data = PayloadForCopy(other);
}

KR_Value& KR_Value::operator=(const KR_Value& other) noexcept {
  if (this == &other) return *this;
  const KR_ValueData data = PayloadForCopy(other);
  // A payload this value already holds (a view of it assigned back) stays,
  // and stays owned when this value owned it.
  const bool samePayload =
      HasPointerPayload() && other.HasPointerPayload() && data.bits != 0 && data.bits == m_data.bits;
  const bool keepsOwnership = samePayload && OwnsPayload();
  if (!samePayload) ReleasePayload();
  m_word = other.m_word;
  m_flags = other.m_flags;
  if (keepsOwnership) m_flags &= static_cast<uint16_t>(~kShared);
  m_type = other.m_type;
  m_data = data;
  return *this;
}

KR_Value::~KR_Value() { ReleasePayload(); }

void KR_Value::Destroy() {
  if (m_word != 0) delete this;
}

KR_ValueData KR_Value::PayloadForCopy(const KR_Value& source) const noexcept {
  KR_ValueData data = source.m_data;
  if ((source.m_flags & kHandOver) != 0) {
    source.m_data.bits = 0;  // the source gives its payload up
    return data;
  }
  if (!source.OwnsPayload()) return data;
  if (IsTextType(source.m_type)) {
    data.text = CopyText(source.m_data.text);
  } else if (source.m_data.set != nullptr) {
    data.set = new KR_SetValue(*source.m_data.set);
  }
  return data;
}

void KR_Value::ReleasePayload() noexcept {
  if (!HasPointerPayload()) return;
  if (OwnsPayload()) {
    if (IsTextType(m_type)) {
      MyFree(m_data.text);
    } else {
      delete m_data.set;
    }
  }
  m_data.bits = 0;
}

void KR_Value::SetText(const char* text) noexcept {
  m_type = TQValue::kString;
  m_data.bits = 0;
  m_data.text = CopyText(text);
}

void KR_Value::AdoptSet(KR_SetValue* set) noexcept {
  m_type = set != nullptr ? set->ValueType() : TQValue::kSet;
  m_data.bits = 0;
  m_data.set = set;
}

void KR_Value::CopyValue(const TQValue& source) noexcept {
  const uint16_t code = source.ValueType();
  m_data.bits = 0;
  if (TQValue::IsASet(code)) {
    m_type = code;
    m_data.set = new KR_SetValue(code);
    if (m_data.set != nullptr) *m_data.set = source;
  } else if (code == TQValue::kReal) {
    SetReal(source.Real());
  } else if (source.HasIntegerValue() || code == TQValue::kSpec) {
    SetInteger(code, source.Integer());
  } else if (source.HasStringValue()) {
    SetText(source.String());
  } else {
    m_type = TQValue::kNoType;  // arrays and lists have no KR_Value form
  }
}

// A handed-over set is taken as it stands only when it is of this value's
// own code (a plain Set takes any): an unordered set taken into an ordered
// one would break its order.  Any other set is assigned instead.
bool KR_Value::TakesSetOver(const KR_SetValue* given) const noexcept {
  return given != nullptr && (m_type == TQValue::kSet || given->ValueType() == m_type);
}

void KR_Value::AcceptSet(KR_Value& source) noexcept {
  KR_SetValue* given = source.m_data.set;
  const bool sourceShares = (source.m_flags & kShared) != 0;
  source.m_data.bits = 0;  // the source gives its set up
  if (given == m_data.set) {
    // This value already held it: owned now if either side owned it.
    if (!sourceShares) m_flags &= static_cast<uint16_t>(~kShared);
    return;
  }
  ReleasePayload();  // deletes the old set only when this value owned it
  m_data.set = given;
  // A set the source only shared stays shared here.
  m_flags = static_cast<uint16_t>(sourceShares ? (m_flags | kShared) : (m_flags & ~kShared));
}

KR_SetValue* KR_Value::OwnSet() noexcept {
  if (m_data.set == nullptr) {
    m_data.set = new KR_SetValue(m_type);
    m_flags &= static_cast<uint16_t>(~kShared);
  }
  return m_data.set;
}

// --- reading -----------------------------------------------------------------

int KR_Value::Integer(int i) const noexcept {
  const KR_SetValue* set = Set();
  return set != nullptr ? set->Integer(i) : 0;
}

const char* KR_Value::String(int i) const noexcept {
  const KR_SetValue* set = Set();
  return set != nullptr ? set->String(i) : "";
}

// --- writing -----------------------------------------------------------------

void KR_Value::ResetValue(double x) noexcept {
  if (HasPointerPayload()) {
    ReleasePayload();
    m_flags &= static_cast<uint16_t>(~kShared);
    m_type = TQValue::kReal;
  }
  m_data.d = x;
}

void KR_Value::ResetValue(const char* text) noexcept {
  if ((m_flags & kShared) != 0) {
    if (!IsTextType(m_type)) m_data.bits = 0;  // a shared set is not ours to free
    m_type = IsTextType(m_type) ? m_type : TQValue::kString;
    m_data.text = const_cast<char*>(text);
    return;
  }
  char* copy = CopyText(text);  // before the old text goes: text may be it
  if (IsTextType(m_type)) {
    MyFree(m_data.text);
  } else {
    ReleasePayload();
    m_type = TQValue::kString;
  }
  m_data.text = copy;
}

void KR_Value::SetValueType(uint16_t code) noexcept {
  if (code == m_type && !TQValue::IsASet(code)) return;
  ReleasePayload();  // frees only what this value owns; numbers keep their bits
  if (IsTextType(code)) m_data.bits = 0;  // number bits are no text pointer
  m_type = code;
  if (TQValue::IsASet(code)) {
    m_data.set = new KR_SetValue(code);
    m_flags &= static_cast<uint16_t>(~kShared);
  }
}

bool KR_Value::SetValue(KR_Value* source) noexcept {
  if (source == nullptr) return false;
  switch (m_type) {
    case TQValue::kInteger:
    case TQValue::kSpec: {
      const int n = source->Integer();
      m_data.bits = 0;
      m_data.i = n;
      return true;
    }
    case TQValue::kLogical: {
      const int n = source->Integer() != 0 ? 1 : 0;
      m_data.bits = 0;
      m_data.i = n;
      return true;
    }
    case TQValue::kReal:
      m_data.d = source->Real();
      return true;
    case TQValue::kString:
    case TQValue::kName: {
      if (!IsTextType(source->m_type)) return false;
      // The source itself, or a view sharing the text this value owns:
      // freeing the old text would free the new one too, so it stays owned.
      if (source == this || (OwnsPayload() && m_data.text != nullptr && source->m_data.text == m_data.text)) {
        return true;
      }
      const bool shared = (source->m_flags & kShared) != 0;
      char* text = shared ? source->m_data.text : CopyText(source->m_data.text);
      if (OwnsPayload()) MyFree(m_data.text);
      m_data.text = text;
      m_flags = shared ? (m_flags | kShared) : (m_flags & static_cast<uint16_t>(~kShared));
      return true;
    }
    default:
      break;
  }
  if (!IsAssignableSetType(m_type)) return false;
  if (source == this) return true;
  if (TQValue::IsASet(source->m_type)) {
    KR_SetValue* given = source->m_data.set;
    if ((source->m_flags & kHandOver) != 0 && TakesSetOver(given)) {
      AcceptSet(*source);
      return true;
    }
    if (given != nullptr && given == m_data.set) return true;  // already this value's set
    KR_SetValue* set = OwnSet();
    if (set == nullptr) return false;
    if (given != nullptr) {
      *set = *given;
    } else {
      set->Clear(0);
    }
    return true;
  }
  if (IsIntegerSetType(m_type) && IsNumericType(source->m_type)) {
    KR_SetValue* set = OwnSet();
    if (set == nullptr) return false;
    *set = source->Integer();
    return true;
  }
  if (IsStringSetType(m_type) && IsTextType(source->m_type)) {
    KR_SetValue* set = OwnSet();
    if (set == nullptr) return false;
    const char* text = source->m_data.text;
    *set = text != nullptr ? text : "";
    return true;
  }
  return false;
}

bool KR_Value::Equals(const KR_Value* other) const noexcept {
  if (other == nullptr) return false;
  const uint16_t theirs = other->m_type;
  switch (m_type) {
    case TQValue::kInteger:
    case TQValue::kSpec:
      return IsNumericType(theirs) && m_data.i == other->Integer();
    case TQValue::kLogical:
      return IsNumericType(theirs) && (m_data.i != 0) == (other->Integer() != 0);
    case TQValue::kReal:
      return IsNumericType(theirs) && m_data.d == other->Real();
    case TQValue::kString:
    case TQValue::kName: {
      const char* text = m_data.text != nullptr ? m_data.text : "";
      if (IsTextType(theirs)) return TQValue::CompareCI(text, other->m_data.text) == 0;
      return theirs == TQValue::kStringSet && other->m_data.set != nullptr && *other->m_data.set == text;
    }
    default:
      break;
  }
  const KR_SetValue* set = Set();
  if (set == nullptr) return false;
  const bool otherIsSet = TQValue::IsASet(theirs) && other->m_data.set != nullptr;
  if (m_type == TQValue::kSet) return otherIsSet && *set == *other->m_data.set;
  if (IsIntegerSetType(m_type)) {
    if (theirs == TQValue::kInteger) return *set == other->m_data.i;
    return otherIsSet && *set == *other->m_data.set;
  }
  if (IsStringSetType(m_type)) {
    if (theirs == TQValue::kString) return *set == (other->m_data.text != nullptr ? other->m_data.text : "");
    return otherIsSet && *set == *other->m_data.set;
  }
  return false;
}

KR_Value* KR_Value::DuplicateCoercingTo(uint16_t code) const noexcept {
  const bool converts = code == TQValue::kInteger || code == TQValue::kLogical || code == TQValue::kReal ||
                        code == TQValue::kSpec || IsIntegerSetType(code) || IsStringSetType(code);
  if (code == m_type || !converts) return new KR_Value(*this);
  auto* result = new KR_Value();
  if (result == nullptr) return nullptr;
  result->m_word = m_word;
  switch (code) {
    case TQValue::kInteger:
    case TQValue::kSpec:
      result->SetInteger(code, Integer());
      return result;
    case TQValue::kLogical:
      result->SetInteger(code, Integer() != 0 ? 1 : 0);
      return result;
    case TQValue::kReal:
      result->SetReal(Real());
      return result;
    default:
      break;
  }
  result->m_type = code;
  KR_SetValue* set = new KR_SetValue(code);
  result->m_data.set = set;
  if (set == nullptr) return result;
  if (const KR_SetValue* mine = Set()) {
    *set = *mine;
  } else if (IsIntegerSetType(code) && IsNumericType(m_type)) {
    *set = Integer();
  } else if (IsStringSetType(code) && IsTextType(m_type)) {
    *set = m_data.text != nullptr ? m_data.text : "";
  }
  return result;
}

// --- text ----------------------------------------------------------------------

const char* KR_Value::VarVal() const noexcept {
  try {
    return RenderText(VarValState().Take());
  } catch (...) {
    return "";  // memory ran out
  }
}

const char* KR_Value::RenderText(std::string& out) const {
  switch (m_type) {
    case TQValue::kInteger:
      AppendInt(out, m_data.i);
      break;
    case TQValue::kLogical:
      out = m_data.i != 0 ? "TRUE" : "FALSE";
      break;
    case TQValue::kReal:
      AppendReal(out, m_data.d);
      break;
    case TQValue::kString:
    case TQValue::kName: {
      const char* text = m_data.text != nullptr ? m_data.text : "";
      const char* prefix = m_pszValuePrefix != nullptr ? m_pszValuePrefix : "";
      out += '"';
      if (*prefix != '\0' && *text != '\0') {
        out += prefix;
        if (TQValue::CompareCI(prefix, "Structures.") == 0) {
          const char* lastDot = std::strrchr(text, '.');
          text = lastDot != nullptr ? lastDot + 1 : text;
        }
      }
      out += text;
      out += '"';
      break;
    }
    case TQValue::kSpec:
      out = SpecWord(m_data.i);
      break;
    case TQValue::kIntegerSet: {
      out += '[';
      if (const KR_SetValue* set = m_data.set) {
        if (const int32_t* ints = set->IntegerElements()) AppendIntegerRuns(out, ints, set->SetSize());
      }
      out += ']';
      break;
    }
    case TQValue::kStringSet: {
      out += '[';
      if (const KR_SetValue* set = m_data.set) {
        const SharedStringHandle* handles = set->StringElements();
        if (handles != nullptr) AppendQuotedElements(out, handles, set->SetSize());
      }
      out += ']';
      break;
    }
    default:
      break;
  }
  return out.c_str();
}

void KR_Value::ResetProcessStateForTests() noexcept {
  KR_AssignmentPrecedence::m_iEOAccess = 0;
  m_pszValuePrefix = "";
  VarValState() = VarValBuffers{};
}
