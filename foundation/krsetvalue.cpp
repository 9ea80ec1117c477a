#include "foundation/krsetvalue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// PrintMember answers point into a small ring of buffers, so that the last
// few answers stay valid together (two members printed in one call).
constexpr std::size_t kPrintMemberLength = 36;
constexpr std::size_t kPrintMemberRing = 4;

struct PrintMemberBuffers {
  std::array<std::array<char, kPrintMemberLength>, kPrintMemberRing> text{};
  std::size_t next = 0;

  char* Take() noexcept {
    char* buffer = text[next].data();
    next = (next + 1) % kPrintMemberRing;
    return buffer;
  }
};

PrintMemberBuffers& PrintMemberState() noexcept {
  static PrintMemberBuffers buffers;
  return buffers;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal integer as the C library reads one: leading blanks and a sign,
// reading stops at the first non-digit, an empty or digit-less text is 0.
// Values beyond the int range are clamped to it.
int ParseClampedInt(std::string_view token) noexcept {
  std::size_t at = 0;
  while (at < token.size() && IsBlank(token[at])) ++at;
  bool negative = false;
  if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
    negative = token[at] == '-';
    ++at;
  }
  int64_t magnitude = 0;
  constexpr int64_t kLimit = static_cast<int64_t>(INT_MAX) + 1;
  for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (token[at] - '0');
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Calls f for every token of a set text: each token is ended by a
// double-quote character and whatever follows the last one is ignored; a
// text without any double-quote character is one whole token.  Tokens are
// taken whole, whatever their length.
template <typename F>
void ForEachToken(const char* text, F&& f) {
  if (text == nullptr || *text == '\0') return;
  const std::string_view all(text);
  if (all.find('"') == std::string_view::npos) {
    f(all);
    return;
  }
  std::size_t start = 0;
  for (std::size_t quote = all.find('"'); quote != std::string_view::npos; quote = all.find('"', start)) {
    f(all.substr(start, quote - start));
    start = quote + 1;
  }
}

// Adds every token of text to a string set with +=.
void AddStringTokens(TQValue& set, const char* text) {
  std::string token;  // NUL-terminated copy, reused across tokens
  ForEachToken(text, [&](std::string_view t) {
    token.assign(t);
    set += token.c_str();
  });
}

// The integers of a set text as runs lo..hi in token order.  A token ":N"
// stands for every integer from the previous one + 1 up to N, and the
// previous integer then becomes N + 1.  So a range that directly follows
// another starts two above its end ("1", ":3", ":5" give 1, 2, 3, 5): stored
// model texts are read the way they were written.  Runs are kept unexpanded,
// so what a text costs before its size is judged is bounded by its length.
struct IntegerRun {
  int64_t lo;
  int64_t hi;
};

std::vector<IntegerRun> IntegerRuns(const char* text) {
  std::vector<IntegerRun> runs;
  int64_t previous = 0;
  ForEachToken(text, [&](std::string_view token) {
    if (token.empty() || token.front() != ':') {
      const int n = ParseClampedInt(token);
      runs.push_back({n, n});
      previous = n;
      return;
    }
    const int last = ParseClampedInt(token.substr(1));
    if (previous + 1 <= last) runs.push_back({previous + 1, last});
    previous = static_cast<int64_t>(last) + 1;
  });
  return runs;
}

// Sorts the runs and joins those that overlap or touch; answers the number
// of integers they cover.
int64_t JoinRuns(std::vector<IntegerRun>& runs) {
  std::sort(runs.begin(), runs.end(), [](const IntegerRun& a, const IntegerRun& b) { return a.lo < b.lo; });
  std::size_t kept = 0;
  for (const IntegerRun& run : runs) {
    if (kept != 0 && run.lo <= runs[kept - 1].hi + 1) {
      runs[kept - 1].hi = std::max(runs[kept - 1].hi, run.hi);
    } else {
      runs[kept++] = run;
    }
  }
  runs.resize(kept);
  int64_t total = 0;
  for (const IntegerRun& run : runs) total += run.hi - run.lo + 1;
  return total;
}

}  // namespace

// --- KR_SetValue -----------------------------------------------------------

int KR_SetValue::Integer(int i) const noexcept {
  const int32_t* ints = IntegerElements();
  if (ints == nullptr || !IsASet() || i < 0 || static_cast<uint32_t>(i) >= SetSize()) return 0;
  return ints[i];
}

const char* KR_SetValue::String(int i) const noexcept {
  if (!IsASet() || i < 0 || static_cast<uint32_t>(i) >= SetSize()) return "";
  const SharedStringHandle* handles = StringElements();
  return handles == nullptr ? nullptr : handles[i].String();
}

const char* KR_SetValue::PrintMember(int i) const noexcept {
  if (!HoldsIntegers(ValueType())) return String(i);
  char* buffer = PrintMemberState().Take();
  const auto result = std::to_chars(buffer, buffer + kPrintMemberLength - 1, Integer(i));
  *result.ptr = '\0';
  return buffer;
}

void KR_SetValue::ResetProcessStateForTests() noexcept { PrintMemberState() = PrintMemberBuffers{}; }

// --- typed sets ------------------------------------------------------------

// Starts as a defined empty set (status 0); a range too large for memory is
// refused by SetSlice with status -2.
KR_IntSetValue::KR_IntSetValue(int lo, int hi) : KR_SetValue(kIntegerSet) {
  if (hi == INT_MIN) {
    *this += lo;
  } else if (lo <= hi) {
    SetSlice(lo, hi);
  }
}

// What inserting each integer in order would give, built in one go (a long
// range would otherwise take quadratic time).  A text whose integers would
// pass the size any set built in one go may have is refused as the range
// constructor refuses one: an empty set with status -2, nothing reserved.
KR_IntSetValue::KR_IntSetValue(const char* text) : KR_SetValue(kIntegerSet) {
  Status(kDefined);
  try {
    std::vector<IntegerRun> runs = IntegerRuns(text);
    const int64_t total = JoinRuns(runs);
    if (total == 0) return;
    if (total > kMaxSetElements) {
      Status(kMisfit);
      return;
    }
    Clear(static_cast<int>(total));
    auto* slots = static_cast<int32_t*>(SetData());
    if (slots == nullptr || SetSize() != static_cast<uint64_t>(total)) {
      Clear(0);
      Status(kMisfit);
      return;
    }
    for (const IntegerRun& run : runs) {
      for (int64_t n = run.lo; n <= run.hi; ++n) *slots++ = static_cast<int32_t>(n);
    }
  } catch (const std::bad_alloc&) {
    Clear(0);
    Status(kMisfit);  // memory ran out: an empty set that says so
  }
}

KR_StrSetValue::KR_StrSetValue(const KR_SetValue& source)
    : KR_SetValue(source.ValueType() == kUnorderedStringSet ? kUnorderedStringSet : kStringSet) {
  TQValue::operator=(source);
}

KR_StrSetValue::KR_StrSetValue(const char* text) : KR_SetValue(kStringSet) {
  Status(kDefined);
  AddStringTokens(*this, text);
}

KR_StrUSetValue::KR_StrUSetValue(const char* text) : KR_SetValue(kUnorderedStringSet) {
  Status(kDefined);
  AddStringTokens(*this, text);
}

// --- iterators -------------------------------------------------------------

void KR_SetIter::TakeOver(TQValue& set) noexcept {
  if (!set.IsASet()) return;  // nothing to walk: a scalar's count field holds other bytes
  set.SetData(&m_storage, true);
  m_storage.type = set.ValueType();
  m_owns = 1;
}

void KR_SetIter::TakeOverCopy(const TQValue& set) {
  if (!set.IsASet()) return;
  TQValue copy(set);
  TakeOver(copy);
}

// Reads the set through its const view: a shared set is never written.
void KR_SetIter::PointAt(const TQValue& set) noexcept {
  if (!set.IsASet()) return;
  m_storage = TQSetData{set.SetData(), set.SetSize(), 0, set.ValueType()};
  m_owns = 0;
}

void KR_SetIter::ReleaseStorage() noexcept {
  if (m_owns != 0) TQValue::FreeSetData(m_storage);
  m_storage = TQSetData{};
  m_owns = 0;
}

KR_SetIter::KR_SetIter(KR_SetIter&& other) noexcept
    : m_storage(other.m_storage), m_index(other.m_index), m_owns(other.m_owns) {
  other.m_storage = TQSetData{};
  other.m_owns = 0;
  other.m_index = -1;
}

KR_SetIter& KR_SetIter::operator=(KR_SetIter&& other) noexcept {
  if (this == &other) return *this;
  ReleaseStorage();
  m_storage = other.m_storage;
  m_index = other.m_index;
  m_owns = other.m_owns;
  other.m_storage = TQSetData{};
  other.m_owns = 0;
  other.m_index = -1;
  return *this;
}
