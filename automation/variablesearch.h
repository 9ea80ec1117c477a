// Finding variables by path patterns and reading their values as texts:
// the search behind a container's FindMatchingVariables and
// GetVariableValues.
//
// A pattern is a full name with wildcards: '?' one character and '*' any
// run of characters within one segment, '~' any number of whole segments
// ('~k' fewer than k between two parts, at most k at the end).  Names and
// patterns split into segments at '.' and at '(' outside double quotes; a
// block or stream reference (Blocks("A.B")) stays one segment.  So B1.~.T
// matches B1.T and B1.X.Y.T, B1.T* matches B1.TEMP, B1.X(* every element
// of the array X.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/veltexp_api.h"
#include "model/krcontainable.h"
#include "platform/automation.h"

namespace velt::automation {

// Patterns longer than this are refused, never cut: a cut pattern could
// match names the caller did not mean.
inline constexpr std::size_t kMaxPatternLength = 1024;

class VELTEXP_CLASS PathPattern {
 public:
  enum Status : uint32_t { kValid = 0, kInvalid = 3 };
  enum Kind : uint32_t { kLiteral = 0, kWildcard = 1, kAnyDepth = 2 };

  struct Part {
    Kind kind = kLiteral;
    char separatorBefore = 0;  // '.' or '(' before the part, 0 for the first
    std::string text;          // empty for '~'
    int32_t depthLimit = -1;   // '~k': k; -1 for no limit
    bool plain = true;         // false when the text holds a Blocks( or Streams( reference
  };

  // Null or empty compiles as "~".
  explicit PathPattern(const char* text);

  Status GetStatus() const { return m_status; }
  const std::vector<Part>& Parts() const { return m_parts; }
  char LeadingSeparator() const { return m_leadingSeparator; }

  // Whether the whole name matches (the leading separator, when the pattern
  // has one, must begin the name).  An invalid pattern matches nothing.
  bool Matches(std::string_view name);

 private:
  bool Compile(std::string_view text);
  // Matches the name from `position` against the parts from `part` (0-based),
  // `seen` being the separator just passed.
  bool MatchFrom(std::size_t position, std::size_t part, char seen);
  bool MatchLiteral(std::size_t position, std::size_t part, char seen);
  bool MatchAnyDepth(std::size_t position, std::size_t part, char seen);
  // After a segment ending at `end`: the rest of the parts from `part`.
  bool ContinueAfter(std::size_t end, std::size_t part);
  std::size_t StateKey(std::size_t position, std::size_t part, char seen) const;
  bool KnownToFail(std::size_t key);
  void RememberFailure(std::size_t key);

  std::vector<Part> m_parts;
  Status m_status = kValid;
  char m_leadingSeparator = 0;

  // The name being matched, and the (position, part) states already known
  // to fail, so that wildcards cannot make one name cost exponential time.
  std::string_view m_name;
  std::vector<uint8_t> m_failed;
  std::unordered_set<std::size_t> m_failedSparse;
  std::vector<std::size_t> m_skipped;  // states an unlimited '~' is walking over
};

// The end of the segment of `name` that starts at `start`: the position of
// the next separator outside double quotes ('.'; '(' too unless the segment
// begins with Blocks or Streams), or the end of the name.
VELTEXP_API std::size_t SegmentEnd(std::string_view name, std::size_t start);

// Natural order of two full names: digit runs compare as numbers (after a
// '-' the larger first), other characters without regard to case, and a
// name before every longer name it begins.  Negative, 0 or positive.
VELTEXP_API int CompareNaturally(std::string_view a, std::string_view b);

// The full name of a node, however long: the modelling-language form (with
// string indices quoted) or the plain form.  Reuses out's storage.
VELTEXP_API void UncutFullName(const KR_Containable& node, bool modellingForm, std::string& out);

// One search: visits the variables and parameters below a node, keeps those
// whose full modelling-language names match, sorted naturally by full name
// and each once.
class VELTEXP_CLASS FindAllVariables : public PropertyIteratorFunction {
 public:
  FindAllVariables(const char* pattern, bool includeActive);
  FindAllVariables(const FindAllVariables&) = delete;
  FindAllVariables& operator=(const FindAllVariables&) = delete;
  ~FindAllVariables() override;

  bool Visit(KR_VarParam* node) override;
  // Writes the value texts of the matches as a VT_ARRAY | VT_VARIANT.
  virtual HRESULT CollectValueTexts(VARIANT* result);

  // The matches in order (sorted and free of repeats once visiting is done).
  const std::vector<KR_Containable*>& Matches();
  const PathPattern& Pattern() const { return m_pattern; }

 private:
  struct Match {
    std::string fullName;
    KR_Containable* node;
  };
  void Settle();

  bool m_includeActive;
  PathPattern m_pattern;
  std::vector<Match> m_found;
  std::vector<KR_Containable*> m_nodes;
  bool m_settled = true;
  std::string m_name;  // reused for every visited node
};

// The value texts of nodes, in order, as a one-dimensional VT_VARIANT array
// from 0 written to result.  A node without a text (gone, no type, a value
// with no script text) leaves its element Empty and the walk goes on; the
// answer is the first such failure's code, E_FAIL for no nodes, else S_OK.
VELTEXP_API HRESULT CollectValueTexts(const std::vector<KR_Containable*>& nodes, VARIANT* result);

}  // namespace velt::automation

class KR_Container;

namespace velt::automation {

// The container members FindMatchingVariables (a collection of the
// variables below the container matching the container's name, "." and the
// pattern; every variable without a pattern) and GetVariableValues (the
// value texts of such a collection, or of the variables whose full names
// match a pattern as given).
VELTEXP_API HRESULT FindMatchingVariablesMember(KR_Container& node, WORD flags, const DISPPARAMS* params,
                                                VARIANT* result, EXCEPINFO* info);
VELTEXP_API HRESULT GetVariableValuesMember(KR_Container& node, WORD flags, const DISPPARAMS* params,
                                            VARIANT* result, EXCEPINFO* info);

}  // namespace velt::automation
