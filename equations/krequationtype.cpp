/*
 * Gives equations a counted lifetime and a name, lets a conditional equation stand for its
 * branches, and looks up entries in script tables. The base equation answers its queries with
 * neutral defaults; the conditional one passes procedure lookup, Precall and Postcall on to its
 * branches in the order they were added. Script entries own their wide-character buffers, and a
 * lookup leaves its position in a static shared by all tables, so that must be read before the
 * next lookup.
 */
#include "equations/krequationtype.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "foundation/allocation.h"

// --- KR_EquationType ------------------------------------------------------

KR_EquationType::KR_EquationType(KR_Containable* owner, const char* name, int index, const char* suffix) {
  // The 0-based index is written 1-based: "IFIFIF" with index 2 and no suffix gives "IFIFIF_3".
  // Widening before the addition keeps the largest int from overflowing.
  std::string full = name != nullptr ? name : "";
  if (suffix != nullptr) full += suffix;
  full += '_';
  full += std::to_string(static_cast<long long>(index) + 1);
  SetName(full.c_str(), true);
  SetParent(owner, false);
}

KR_EquationType::~KR_EquationType() = default;

ULONG KR_EquationType::AddRef() { return ++m_refCount; }

ULONG KR_EquationType::Release() {
  // A count already at zero is left alone, since decrementing it would wrap. The result is kept in
  // a local because no member may be read after the delete.
  if (m_refCount == 0) return 0;
  const uint32_t left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

// Gives up one reference only, so the object lives on while others hold it.
void KR_EquationType::Destroy() { Release(); }

KR_ProcedureType* KR_EquationType::ProcedureEquation(int) const { return nullptr; }
int KR_EquationType::Precall(bool) { return 0; }
int KR_EquationType::Postcall(bool) { return 0; }
int KR_EquationType::Torn() const { return 0; }
KR_Variable* KR_EquationType::OutputVar() const { return nullptr; }
bool KR_EquationType::IsConditional() const { return false; }

// --- KR_ConditionalEquationType -------------------------------------------

KR_ConditionalEquationType::KR_ConditionalEquationType(KR_EquationType* first, KR_EquationType* second,
                                                       KR_Containable* owner, int index)
    : KR_EquationType(owner, "IFIFIF", index) {
  m_branches.reserve(2);
  AddBranch(first);
  AddBranch(second);
}

KR_ConditionalEquationType::~KR_ConditionalEquationType() {
  // Branches are added without AddRef, so the references released here are those handed over by
  // the caller.
  for (KR_EquationType* b : m_branches) b->Release();
}

void KR_ConditionalEquationType::AddBranch(KR_EquationType* branch) {
  // A null branch takes no place: with first null, second becomes Branch(0).
  if (branch != nullptr) m_branches.push_back(branch);
}

KR_EquationType* KR_ConditionalEquationType::Branch(int i) const noexcept {
  return i >= 0 && i < Branches() ? m_branches[static_cast<size_t>(i)] : nullptr;
}

KR_ProcedureType* KR_ConditionalEquationType::ProcedureEquation(int call) const {
  if (call == 0) return nullptr;
  for (const KR_EquationType* b : m_branches) {
    if (KR_ProcedureType* p = b->ProcedureEquation(call)) return p;
  }
  return nullptr;
}

int KR_ConditionalEquationType::Precall(bool flag) {
  int answer = 0;
  for (size_t i = 0; i < m_branches.size(); ++i) {
    answer = m_branches[i]->Precall(flag);
    if (answer < 0) {
      // Undoes the branches that had succeeded, last first; the failing one gets no Postcall. If
      // branch 2 fails, branch 1 and then branch 0 are undone.
      for (size_t j = i; j-- > 0;) m_branches[j]->Postcall(true);
      return answer;
    }
  }
  return answer;
}

int KR_ConditionalEquationType::Postcall(bool flag) {
  int answer = 0;
  bool failed = false;
  for (KR_EquationType* b : m_branches) {
    // A failure does not end the loop, so later branches still get their Postcall, but with false
    // in place of flag.
    answer = b->Postcall(failed ? false : flag);
    if (answer < 0) failed = true;
  }
  return failed ? kPostcallFailed : answer;
}

bool KR_ConditionalEquationType::IsConditional() const { return true; }

// --- KR_Script ----------------------------------------------------------------

int KR_Script::m_iNamedScript = 0;

namespace {

// Widens bytes as Latin-1 (unsigned) into a new buffer of count + 1.
wchar_t* Widen(const std::string& text) {
  auto* out = static_cast<wchar_t*>(MyAllocate((text.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  out[text.size()] = L'\0';
  return out;
}

bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  }
  // Equal only if both strings ended together: "ab" against "abc" compares the terminator with
  // 'c'.
  return *a == *b;
}

}  // namespace

KR_Script::KR_Script(const char** strings, int i, int length) {
  if (i < 0 || strings == nullptr) return;
  m_name = strings[i] != nullptr ? Widen(strings[i]) : nullptr;
  if (length < 0) return;
  // The text is bounded by length, whatever the pieces add up to.
  std::string text;
  // Pieces run up to a null pointer; "abc" and "def" with length 4 give "abcd".
  for (int k = i + 1; strings[k] != nullptr && text.size() < static_cast<size_t>(length); ++k) text += strings[k];
  if (text.size() > static_cast<size_t>(length)) text.resize(static_cast<size_t>(length));
  m_text = Widen(text);
}

KR_Script::~KR_Script() {
  MyFree(m_name);
  MyFree(m_text);
}

KR_Script::KR_Script(KR_Script&& other) noexcept : m_name(other.m_name), m_text(other.m_text) {
  other.m_name = nullptr;
  other.m_text = nullptr;
}

KR_Script& KR_Script::operator=(KR_Script&& other) noexcept {
  // Self-assignment would otherwise free the very buffers about to be taken over.
  if (this != &other) {
    MyFree(m_name);
    MyFree(m_text);
    m_name = other.m_name;
    m_text = other.m_text;
    other.m_name = nullptr;
    other.m_text = nullptr;
  }
  return *this;
}

const wchar_t* KR_Script::Script(const KR_Script* table, const wchar_t* name, int index) {
  m_iNamedScript = index;
  if (table == nullptr) return nullptr;
  if (index > 0) {
    for (int k = 0; k < index - 1; ++k) {
      if (table[k].m_name == nullptr || table[k].m_text == nullptr) return nullptr;
    }
    return table[index - 1].m_name;
  }
  if (index == 0) {
    // Entries with a text are addressed by their 1-based position, those
    // with a name only by -1, -2, ...
    int position = 0;
    bool pastTexts = false;
    for (const KR_Script* e = table; e->m_name != nullptr; ++e) {
      if (e->m_text == nullptr) pastTexts = true;
      // Two entries with text followed by two without are numbered 1, 2, -1, -2.
      position = pastTexts ? (position > 0 ? -1 : position - 1) : position + 1;
      if (EqualIgnoringCase(e->m_name, name)) {
        // Set even when the text is null, so a name-only match (negative) differs from no match
        // (0).
        m_iNamedScript = position;
        return e->m_text;
      }
    }
    return nullptr;
  }
  int withText = 0;
  while (table[withText].m_name != nullptr && table[withText].m_text != nullptr) ++withText;
  // With two texts, -1 gives target 2, the first name-only entry, and -2 gives 3. The loop below
  // stops at the table's end before target is read.
  const long long target = static_cast<long long>(withText) - static_cast<long long>(index) - 1;
  for (long long k = withText; k < target; ++k) {
    if (table[k].m_name == nullptr) return nullptr;
  }
  return table[target].m_name;
}
