#include "automation/variablesearch.h"

#include <algorithm>
#include <cstring>

#include "automation/valueconversion.h"
#include "foundation/casefold.h"
#include "model/krincrementalupdate.h"
#include "model/krvarparam.h"
#include "model/krvarparamprop.h"
#include "platform/bstr.h"
#include "platform/safearray.h"

namespace velt::automation {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool BeginsFolded(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (FoldCase(text[i]) != FoldCase(word[i])) return false;
  return true;
}

// A segment that begins with Blocks or Streams keeps its '(' : the block or
// stream reference Blocks("name") is one segment.
bool BeginsWithReference(std::string_view segment) {
  return BeginsFolded(segment, "blocks") || BeginsFolded(segment, "streams");
}

// '?' any one character, '*' any run (also none); others without case.
bool GlobMatches(std::string_view part, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (p < part.size() && part[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < part.size() && (part[p] == '?' || FoldCase(part[p]) == FoldCase(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < part.size() && part[p] == '*') ++p;
  return p == part.size();
}

// The quoted name of a segment Blocks("name") or Streams("name"), when the
// segment is exactly such a reference.
bool QuotedReferenceName(std::string_view segment, std::string_view& name) {
  std::size_t open = 0;
  if (BeginsFolded(segment, "blocks(\"")) {
    open = 8;
  } else if (BeginsFolded(segment, "streams(\"")) {
    open = 9;
  } else {
    return false;
  }
  const std::size_t close = segment.find('"', open);
  if (close == std::string_view::npos || close + 2 != segment.size() || segment[close + 1] != ')') return false;
  name = segment.substr(open, close - open);
  return true;
}

// Compares two runs of digits as numbers: negative, 0 or positive.
int CompareDigitRuns(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view run) {
    const std::size_t first = run.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : run.substr(first);
  };
  const std::string_view x = strip(a);
  const std::string_view y = strip(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

std::size_t DigitRunEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && IsDigit(text[from])) ++from;
  return from;
}

// A character that sorts before a number: a quote, or the sign of a
// negative number.
bool SortsBeforeNumber(std::string_view text, std::size_t i) {
  return text[i] == '"' || (text[i] == '-' && i + 1 < text.size() && IsDigit(text[i + 1]));
}

// A node's value text as a script reads it: 16 significant digits, the
// user's decimal separator.
HRESULT ValueText(KR_Containable* node, std::string& text) {
  auto* property = dynamic_cast<KR_VarParamProp*>(node);
  if (property == nullptr) return E_INVALIDARG;
  const KR_Value* record = property->GetCurrentValue();
  if (record == nullptr || record->ValueType() == TQValue::kNoType) return E_INVALIDARG;
  const char* written = ValueToScriptText(record, 16, 1);
  if (written == nullptr) return E_INVALIDARG;
  text = written;
  return S_OK;
}

}  // namespace

std::size_t SegmentEnd(std::string_view name, std::size_t start) {
  const bool reference = BeginsWithReference(name.substr(std::min(start, name.size())));
  bool quoted = false;
  for (std::size_t i = start; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '.' || (c == '(' && !reference))) {
      return i;
    }
  }
  return name.size();
}

// --- PathPattern ----------------------------------------------------------------

PathPattern::PathPattern(const char* text) {
  const std::string_view source = text != nullptr && *text != '\0' ? std::string_view(text) : std::string_view("~");
  if (!Compile(source)) {
    m_status = kInvalid;
    m_parts.clear();
  }
}

bool PathPattern::Compile(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '.' || text[0] == '(')) {
    m_leadingSeparator = text[0];
    i = 1;
  }
  bool quoted = false;
  bool segmentEmpty = true;
  bool literalOpen = false;
  char pending = 0;  // the separator before the next part
  const auto closeLiteral = [&] { literalOpen = false; };
  const auto newPart = [&](Kind kind) -> Part& {
    Part& part = m_parts.emplace_back();
    part.kind = kind;
    part.separatorBefore = pending;
    pending = 0;
    segmentEmpty = false;
    return part;
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!quoted && c == '~') {
      closeLiteral();
      Part& part = newPart(kAnyDepth);
      int32_t depth = 0;
      while (i + 1 < text.size() && IsDigit(text[i + 1])) {
        depth = depth < 100000 ? depth * 10 + (text[i + 1] - '0') : depth;
        ++i;
      }
      part.depthLimit = depth > 0 ? depth : -1;
      continue;
    }
    const std::string_view current = literalOpen ? std::string_view(m_parts.back().text) : std::string_view();
    if (!quoted && (c == '.' || (c == '(' && !BeginsWithReference(current)))) {
      // An empty segment, or a separator with nothing after it, is no path.
      if (segmentEmpty || i + 1 == text.size()) return false;
      closeLiteral();
      pending = c;
      segmentEmpty = true;
      continue;
    }
    if (!literalOpen) {
      newPart(kLiteral);
      literalOpen = true;
    }
    Part& part = m_parts.back();
    if (c == '"') quoted = !quoted;
    if (c == '*' || c == '?') part.kind = kWildcard;
    if (c == '(' && !quoted) part.plain = false;
    part.text += c;
  }
  return true;
}

bool PathPattern::Matches(std::string_view name) {
  if (m_status != kValid || m_parts.empty()) return false;
  std::size_t start = 0;
  if (m_leadingSeparator != 0) {
    if (name.empty() || name[0] != m_leadingSeparator) return false;
    start = 1;
  }
  m_name = name;
  m_failed.clear();
  m_failedSparse.clear();
  return MatchFrom(start, 0, 0);
}

bool PathPattern::MatchFrom(std::size_t position, std::size_t part, char seen) {
  if (part == m_parts.size()) return position >= m_name.size();
  const Part& p = m_parts[part];
  if (p.separatorBefore != 0 && p.separatorBefore != seen) return false;
  return p.kind == kAnyDepth ? MatchAnyDepth(position, part, seen) : MatchLiteral(position, part, seen);
}

bool PathPattern::ContinueAfter(std::size_t end, std::size_t part) {
  if (end >= m_name.size()) return MatchFrom(m_name.size(), part, 0);
  return MatchFrom(end + 1, part, m_name[end]);
}

bool PathPattern::MatchLiteral(std::size_t position, std::size_t part, char) {
  if (position >= m_name.size()) return false;
  const Part& p = m_parts[part];
  const std::size_t end = SegmentEnd(m_name, position);
  const std::string_view segment = m_name.substr(position, end - position);
  if (GlobMatches(p.text, segment)) return ContinueAfter(end, part + 1);
  // A plain part also matches the quoted name of a block or stream
  // reference: B1 matches Blocks("B1").
  std::string_view quotedName;
  if (p.plain && QuotedReferenceName(segment, quotedName) && GlobMatches(p.text, quotedName))
    return ContinueAfter(end, part + 1);
  return false;
}

bool PathPattern::MatchAnyDepth(std::size_t position, std::size_t part, char seen) {
  const Part& p = m_parts[part];
  const int32_t limit = p.depthLimit;
  if (part + 1 == m_parts.size()) {
    if (limit < 0) return true;
    // At most `limit` more segments: fewer separators than the limit.
    int32_t separators = 0;
    for (std::size_t at = SegmentEnd(m_name, position); at < m_name.size(); at = SegmentEnd(m_name, at + 1)) {
      if (++separators >= limit) return false;
    }
    return true;
  }
  // Each state is tried at most once.
  const std::size_t key = StateKey(position, part, seen);
  if (KnownToFail(key)) return false;
  if (MatchFrom(position, part + 1, seen)) return true;
  // Skip whole segments while the limit allows fewer than `limit` of them.
  // Without a limit, a state further on that failed before has tried all
  // that follows it, so the walk stops there and each state costs once.
  const std::size_t firstSkipped = m_skipped.size();
  std::size_t at = position;
  bool matched = false;
  for (int32_t skipped = 0; limit < 0 || skipped + 1 < limit; ++skipped) {
    if (at >= m_name.size()) break;
    const std::size_t end = SegmentEnd(m_name, at);
    if (end >= m_name.size()) break;
    at = end + 1;
    if (limit < 0) {
      const std::size_t next = StateKey(at, part, m_name[end]);
      if (KnownToFail(next)) break;
      m_skipped.push_back(next);
    }
    if (MatchFrom(at, part + 1, m_name[end])) {
      matched = true;
      break;
    }
  }
  if (!matched) {
    RememberFailure(key);
    for (std::size_t i = firstSkipped; i < m_skipped.size(); ++i) RememberFailure(m_skipped[i]);
  }
  m_skipped.resize(firstSkipped);
  return matched;
}

std::size_t PathPattern::StateKey(std::size_t position, std::size_t part, char seen) const {
  return (position * 2 + (seen == 0 ? 1 : 0)) * m_parts.size() + part;
}

// A table of every state while it stays small; past that (names of
// megabytes) only the states met are kept.
constexpr std::size_t kFlatStateLimit = std::size_t{1} << 22;

bool PathPattern::KnownToFail(std::size_t key) {
  const std::size_t states = (m_name.size() + 1) * 2 * m_parts.size();
  if (states <= kFlatStateLimit) {
    if (m_failed.empty()) m_failed.assign(states, 0);
    return m_failed[key] != 0;
  }
  return m_failedSparse.count(key) != 0;
}

void PathPattern::RememberFailure(std::size_t key) {
  if (!m_failed.empty()) {
    m_failed[key] = 1;
  } else {
    m_failedSparse.insert(key);
  }
}

// --- natural order and names ----------------------------------------------------

int CompareNaturally(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    if (i == a.size() || j == b.size()) {
      if (i == a.size() && j == b.size()) return 0;
      return i == a.size() ? -1 : 1;
    }
    const bool digitA = IsDigit(a[i]);
    const bool digitB = IsDigit(b[j]);
    if (digitA && digitB) {
      const std::size_t endA = DigitRunEnd(a, i);
      const std::size_t endB = DigitRunEnd(b, j);
      const int order = CompareDigitRuns(a.substr(i, endA - i), b.substr(j, endB - j));
      // Everything before compared equal, so both runs follow the same sign.
      const bool negative = i > 0 && a[i - 1] == '-';
      if (order != 0) return negative ? -order : order;
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    if (digitA) return SortsBeforeNumber(b, j) ? 1 : -1;
    if (digitB) return SortsBeforeNumber(a, i) ? -1 : 1;
    const unsigned char fa = FoldCase(a[i]);
    const unsigned char fb = FoldCase(b[j]);
    if (fa != fb) return fa < fb ? -1 : 1;
    ++i;
    ++j;
  }
}

void UncutFullName(const KR_Containable& node, bool modellingForm, std::string& out) {
  // The name builders cut at the buffer's size: grow until the name fits.
  constexpr std::size_t kLargest = std::size_t{1} << 24;
  std::size_t size = std::max<std::size_t>(out.capacity(), 256);
  for (;;) {
    out.resize(size);
    const int bound = static_cast<int>(size);
    if (modellingForm) {
      node.FullVELTName(out.data(), bound);
    } else {
      node.FullName(out.data(), bound);
    }
    const std::size_t length = std::strlen(out.data());
    if (length + 1 < size || size >= kLargest) {
      out.resize(length);
      return;
    }
    size *= 4;
  }
}

// --- the search -----------------------------------------------------------------

FindAllVariables::FindAllVariables(const char* pattern, bool includeActive)
    : m_includeActive(includeActive), m_pattern(pattern) {}

FindAllVariables::~FindAllVariables() = default;

bool FindAllVariables::Visit(KR_VarParam* node) {
  if (node == nullptr) return false;
  if (!m_includeActive && node->IsSolverVariable() && node->IsActive(KR_IncrementalUpdate::Acting(node->UpdateController()))) return true;
  UncutFullName(*node, true, m_name);
  if (!m_pattern.Matches(m_name)) return true;
  Match& match = m_found.emplace_back();
  match.node = node;
  UncutFullName(*node, false, match.fullName);
  m_settled = false;
  return true;
}

// Sorting once after the walk and dropping repeats (the first visit kept)
// gives the list that sorted insertion would, in n log n; a tree visited in
// its natural order (the usual case) is only checked.
void FindAllVariables::Settle() {
  if (m_settled) return;
  const auto before = [](const Match& x, const Match& y) { return CompareNaturally(x.fullName, y.fullName) < 0; };
  if (!std::is_sorted(m_found.begin(), m_found.end(), before))
    std::stable_sort(m_found.begin(), m_found.end(), before);
  const auto last = std::unique(m_found.begin(), m_found.end(), [](const Match& x, const Match& y) {
    return CompareNaturally(x.fullName, y.fullName) == 0;
  });
  m_found.erase(last, m_found.end());
  m_nodes.clear();
  m_nodes.reserve(m_found.size());
  for (const Match& match : m_found) m_nodes.push_back(match.node);
  m_settled = true;
}

const std::vector<KR_Containable*>& FindAllVariables::Matches() {
  Settle();
  return m_nodes;
}

HRESULT FindAllVariables::CollectValueTexts(VARIANT* result) {
  return velt::automation::CollectValueTexts(Matches(), result);
}

HRESULT CollectValueTexts(const std::vector<KR_Containable*>& nodes, VARIANT* result) {
  if (result == nullptr) return E_POINTER;
  VariantInit(result);
  if (nodes.size() > 0x7FFFFFFFu) return E_OUTOFMEMORY;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(nodes.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  HRESULT answer = S_OK;
  std::string text;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const HRESULT hr = ValueText(nodes[i], text);
    if (FAILED(hr)) {
      // One value without a text leaves its own element Empty only.
      if (SUCCEEDED(answer)) answer = hr;
      continue;
    }
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_BSTR;
    element.bstrVal = velt::platform::AllocBstrFromUtf8(text);
    const LONG index = static_cast<LONG>(i);
    const HRESULT put = SafeArrayPutElement(array, &index, &element);
    VariantClear(&element);
    if (FAILED(put) && SUCCEEDED(answer)) answer = put;
  }
  result->vt = VT_ARRAY | VT_VARIANT;
  result->parray = array;
  return nodes.empty() ? E_FAIL : answer;
}

}  // namespace velt::automation
