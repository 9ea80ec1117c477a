// The sparsity pattern file of the framework block: a fixed-format text file
// with the block's dimensions, the numeric-detection settings, an MD5
// checksum over sampled names and elements, and the pattern by rows.
//
// The file is outside input: every count and index read back is checked
// against the block before the pattern is used.  Numbers are written and
// read in the C locale.
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "framework/utils/historyprint.h"
#include "framework/utils/md5digest.h"
#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovarlst.h"

using qarn::FormatC;
using qarn::HistoryPrintf;

namespace {

// The writer puts this word on the "File format version" line. The reader takes the first word
// there and only requires that it is not empty, so the text must stay free of blanks.
constexpr const char* kVersion = "Tavo-1";
constexpr int kSampleDensity = 1;
constexpr std::size_t kNameBuffer = 1024;

// Turns a density per thousand into a stride: 1 gives every 1000th item, 3 gives every 333rd, 1000
// gives every item. A density outside 1 to 1000 falls back to 1000, so the stride is never zero
// and the checksum loops that add it come to an end.
int SampleStep(int density) { return (density >= 1 && density <= 1000) ? 1000 / density : 1000; }

// Selects which items ReadSparsityFile insists on. The header lines are parsed in every mode, but
// the two number sections are kept only for READ_ELEMENTS.
enum ReadMode { READ_HEADER = 1, READ_CHECKSUM = 2, READ_ELEMENTS = 3 };

// Carries input as well as output. The caller sets mode first and, for READ_ELEMENTS, also neqns
// and nnz, because they bound how many bytes are read. Parsing then replaces the counts with those
// found in the file, so a caller has to compare them again afterwards.
struct SparsityFileRecord {
  std::string blockName;
  int nvars = 0, neqns = 0, nnz = 0;
  // Parallel arrays, one entry per non-zero, with one-based equation and variable numbers relative
  // to the block. They are filled together, or cleared together when the pattern is refused.
  std::vector<int64_t> rows, cols;
  std::string version, date;
  unsigned char checksum[16] = {};
  int genType = 0;
  bool move = false;
  double moveAmount = 0.0, pert = 0.0, zeroTol = 0.0;
  int mode = READ_HEADER;
};

// ---- Writing ----------------------------------------------------------------

// Appends "%10i" for each value, seven to a line, and one line feed more.
void AppendSection(std::string& out, const std::vector<int64_t>& values) {
  // Large enough for any 64-bit value, which takes at most 20 characters with its sign. Shorter
  // numbers are padded on the left to a width of ten.
  char buf[32];
  std::size_t k = 0;
  for (const int64_t v : values) {
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    const auto len = static_cast<std::size_t>(res.ptr - buf);
    if (len < 10) out.append(10 - len, ' ');
    out.append(buf, len);
    if (++k % 7 == 0) out += '\n';
  }
  // Ends a partly filled line. With 8 values it closes the second line; with 7 or 14 values, or
  // none, it leaves an empty line, which the section parser passes over.
  out += '\n';
}

// Gives the date as nine words, such as "Mon Jan 05 12:34:56 Year of our Lord 2026" and a line
// feed. ParseFile counts exactly nine words before it accepts a date, so a change of format here
// must be matched there. The thread's locale is switched to "C" meanwhile, which keeps the day and
// month names in English; if that locale cannot be created, the current one is used.
std::string LocalDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[50];
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
  const std::size_t n = std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S Year of our Lord %Y\n", &tm);
  if (c != static_cast<locale_t>(nullptr)) {
    // The old locale goes back first: a locale object must not be freed while the thread still
    // uses it.
    uselocale(previous);
    freelocale(c);
  }
  return std::string(buf, n);
}

// ---- Reading ----------------------------------------------------------------

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Blanks and tabs end the word, and a carriage return at the end of the text is trimmed. Text with
// nothing but blanks gives an empty view.
std::string_view FirstWord(std::string_view s) {
  s = Trim(s);
  const auto end = s.find_first_of(" \t");
  return end == std::string_view::npos ? s : s.substr(0, end);
}

// Accepts the text only if all of it is one number: "12x", an empty text and a value too large for
// 64 bits all fail. The plus sign is dropped first because from_chars does not take one.
bool ParseInt(std::string_view s, int64_t& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Follows the same whole-text rule as ParseInt. from_chars ignores the locale, so the decimal sign
// is always a point. It also accepts "inf" and "nan", which is one reason why ReadSparsityFile
// puts numeric settings through ValidDetectionSetting.
bool ParseDouble(std::string_view s, double& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// The value after "label :" on a line that starts with the label.
bool LabelValue(std::string_view line, std::string_view label, std::string_view& value) {
  // Whatever stands between the label and the first colon is skipped, so the padding before the
  // colon does not matter. Later colons belong to the value: "Date created   : Mon Jan 05 12:34:56
  // ..." keeps its time intact. On false, value is left as it was; on true it may be empty.
  line = Trim(line);
  if (line.substr(0, label.size()) != label) return false;
  std::string_view rest = line.substr(label.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  value = Trim(rest.substr(colon + 1));
  return true;
}

// Records what was found, apart from the values themselves, since a count of 0 in the record could
// be either read or just the default. When a label occurs twice, the later line decides both the
// value and its flag.
struct ParsedFile {
  bool haveName = false, haveVersion = false, haveDate = false;
  bool haveNvars = false, haveNeqns = false, haveNnz = false, haveChecksum = false;
  bool haveType = false, havePert = false, haveTol = false, haveMoveFlag = false, haveAmount = false;
  bool columnsMarker = false, countsMarker = false;
  std::vector<int64_t> columns, counts;
  bool columnsClean = true, countsClean = true;  // every token a number
};

// Tells the caller through ok whether the value fits an int. A word that is no number gives 0 with
// ok false; 3000000000 parses in 64 bits but also leaves ok false, so the matching have-flag stays
// down.
int64_t ReadInt(std::string_view v, bool& ok) {
  int64_t x = 0;
  ok = ParseInt(FirstWord(v), x) && x >= INT32_MIN && x <= INT32_MAX;
  return x;
}

// Numbers beyond the announced count (`cap`) are not kept: the reader uses
// no more.
void ParseSectionLine(std::string_view line, std::vector<int64_t>& into, std::size_t cap, bool& clean) {
  // The cap limits memory to the announced count whatever the file holds. With a cap of 5 and 3
  // numbers already kept, the line "4 5 6" adds 4 and 5 and stops. A token that is no number ends
  // the line and clears the flag, and the caller then skips the rest of that section.
  std::size_t pos = 0;
  while (pos < line.size() && into.size() < cap) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
    if (pos >= line.size()) break;
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    int64_t x = 0;
    if (!ParseInt(line.substr(pos, end - pos), x)) {
      clean = false;
      return;
    }
    into.push_back(x);
    pos = end;
  }
}

// Header lines that end beyond the header bound are not read: the header
// stops there, as at the end of the file.
void ParseFile(const std::string& text, SparsityFileRecord& rec, ParsedFile& p, bool elements) {
  // Walks the text line by line; the two marker lines switch the section, and only lines before
  // the first marker are matched against labels. Values go into rec as they are met, so the counts
  // in the header are in place before they serve as caps for the sections.
  enum { HEADER, COLUMNS, COUNTS } section = HEADER;
  std::size_t start = 0;
  // The equality lets an empty text, or the empty piece after a final line feed, pass through once
  // as an empty line. After that, either the break at the bottom or a start beyond the size ends
  // the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.find("Column Index Pointers") != std::string_view::npos) {
      p.columnsMarker = true;
      section = COLUMNS;
      continue;
    }
    // Position just past the line and its line feed, or the end of the text if the last line has
    // none. ReadHeaderPart keeps whole lines by the same measure, so the short header read and the
    // full element read see the same header lines.
    const std::size_t through = std::min(end + 1, text.size());
    if (section == HEADER && through > static_cast<std::size_t>(ORXEOBlockImpl::kSparsityHeaderBytes)) break;
    if (line.find("Equation Incidence Count") != std::string_view::npos) {
      p.countsMarker = true;
      section = COUNTS;
      continue;
    }
    if (section == COLUMNS) {
      if (elements && p.columnsClean)
        ParseSectionLine(line, p.columns, static_cast<std::size_t>(std::max(rec.nnz, 0)), p.columnsClean);
      continue;
    }
    if (section == COUNTS) {
      if (elements && p.countsClean)
        ParseSectionLine(line, p.counts, static_cast<std::size_t>(std::max(rec.neqns, 0)), p.countsClean);
      continue;
    }
    std::string_view v;
    bool ok = false;
    const std::string_view trimmed = Trim(line);
    static constexpr std::string_view kBlockLabel = "* Sparsity pattern file for block ";
    if (trimmed.substr(0, kBlockLabel.size()) == kBlockLabel) {
      std::string_view name = FirstWord(trimmed.substr(kBlockLabel.size()));
      // A long name written by older writers runs into the closing star.
      if (name.size() > 1 && name.back() == '*') name.remove_suffix(1);
      // For an empty block name the first word is the closing star itself. That counts as no name,
      // and haveName stays false.
      if (!name.empty() && name != "*") {
        rec.blockName = std::string(name);
        p.haveName = true;
      }
    } else if (LabelValue(line, "File format version", v)) {
      rec.version = std::string(FirstWord(v));
      p.haveVersion = !rec.version.empty();
    } else if (LabelValue(line, "Date created", v)) {
      // Nine words joined by single blanks.
      std::istringstream words{std::string(v)};
      std::string word, date;
      int n = 0;
      while (n < 9 && words >> word) {
        if (n++ > 0) date += ' ';
        date += word;
      }
      rec.date = date;
      p.haveDate = n == 9;
    } else if (LabelValue(line, "Number of variables", v)) {
      rec.nvars = static_cast<int>(ReadInt(v, ok));
      p.haveNvars = ok;
    } else if (LabelValue(line, "Number of equations", v)) {
      rec.neqns = static_cast<int>(ReadInt(v, ok));
      p.haveNeqns = ok;
    } else if (LabelValue(line, "Number of non-zeros", v)) {
      rec.nnz = static_cast<int>(ReadInt(v, ok));
      p.haveNnz = ok;
    } else if (trimmed.substr(0, 10) == "Checksum (") {
      // Skips the ten characters of "Checksum (" and reads hexadecimal words up to the closing
      // parenthesis. Bytes are written without a leading zero, 0x0a as "a", so they are split at
      // blanks and not by width. Anything short of 16 words leaves haveChecksum false.
      std::string_view rest = trimmed.substr(10);
      int n = 0;
      while (n < 16) {
        rest = Trim(rest);
        const auto endWord = rest.find_first_of(" \t)");
        const std::string_view word = rest.substr(0, endWord);
        unsigned long x = 0;
        const auto res = std::from_chars(word.data(), word.data() + word.size(), x, 16);
        if (word.empty() || res.ec != std::errc() || res.ptr != word.data() + word.size()) break;
        rec.checksum[n++] = static_cast<unsigned char>(x & 0xFF);
        if (endWord == std::string_view::npos) break;
        rest = rest.substr(endWord);
      }
      p.haveChecksum = n == 16;
    } else if (LabelValue(line, "Sparsity generation mode", v)) {
      const std::string_view type = FirstWord(v);
      p.haveType = true;
      // These numbers have to agree with the block's TYPE_ constants: pat_restore copies genType
      // into m_sparsityType and compares it with TYPE_NUMERIC. An unknown word counts as a missing
      // type.
      if (type == "NUMERIC")
        rec.genType = 2;
      else if (type == "ANALYTIC")
        rec.genType = 1;
      else if (type == "UNDEFINED")
        rec.genType = 0;
      else
        p.haveType = false;
    } else if (LabelValue(line, "Perturbation size", v)) {
      p.havePert = ParseDouble(FirstWord(v), rec.pert);
    } else if (LabelValue(line, "Zero tolerance", v)) {
      p.haveTol = ParseDouble(FirstWord(v), rec.zeroTol);
    } else if (LabelValue(line, "Move away from zero", v)) {
      // Any word other than "YES" means no; only an empty value counts as a missing flag.
      rec.move = FirstWord(v) == "YES";
      p.haveMoveFlag = !FirstWord(v).empty();
    } else if (LabelValue(line, "Move away by", v)) {
      p.haveAmount = ParseDouble(FirstWord(v), rec.moveAmount);
    }
    if (end == text.size()) break;
  }
}

void Missing(const char* path, const char* what) { HistoryPrintf("\n%s%s%s\n\n", "Error reading file ", path, what); }

// Reads at most `limit` bytes; false when the file holds more (the text then
// holds limit + 1 bytes).
bool ReadAtMost(std::istream& in, std::size_t limit, std::string& text) {
  // Asks for one byte more than the limit, which tells a file of exactly that size from a larger
  // one. With a limit of 100000, the reads want 65536 and then 34465 bytes: a file of 100000 bytes
  // comes up one short and returns true, a longer one fills both and returns false.
  text.clear();
  std::vector<char> chunk(std::size_t{1} << 16);
  while (text.size() <= limit) {
    const std::size_t want = std::min(chunk.size(), limit + 1 - text.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    text.append(chunk.data(), got);
    if (got < want) return true;
  }
  return false;
}

// The header and checksum need only the header: a longer file is read up to
// the bound and its last, cut line left out.
void ReadHeaderPart(std::istream& in, std::string& text) {
  const auto limit = static_cast<std::size_t>(ORXEOBlockImpl::kSparsityHeaderBytes);
  if (ReadAtMost(in, limit, text)) return;
  // Drops the extra byte and then the cut line, because half a line could still parse: "Number of
  // non-zeros : 1234" cut after "12" would pass as 12. Without any line feed the text becomes
  // empty and the items are reported missing.
  text.resize(limit);
  const auto lastLineFeed = text.rfind('\n');
  text.resize(lastLineFeed == std::string::npos ? 0 : lastLineFeed + 1);
}

// Results: 0 good, 1 no name or cannot open, 2 an item of the mode missing,
// 3 no equations, 4 elements missing or out of range.
void ReadSparsityFile(SparsityFileRecord& rec, const char* path, int& result) {
  // Shared by pat_restore and sparsity_dims_check. It resets result itself and leaves the block
  // alone; the outcome is in rec and result, and the caller decides what a failure means for its
  // status.
  result = 0;
  if (path == nullptr) {
    HistoryPrintf("\n%s%s\n\n", "Error trying to open a sparsity file.", "No name supplied.");
    result = 1;
    return;
  }
  // An empty name (the block's default) is a file that cannot be opened, and
  // says nothing: the callers report that at their own diagnostic levels.
  if (path[0] == '\0') {
    result = 1;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result = 1;
    return;
  }
  std::string text;
  if (rec.mode != READ_ELEMENTS) {
    ReadHeaderPart(in, text);
  } else {
    // Uses the counts set by the caller, as the file has not been parsed yet. A file that has
    // grown beyond what those counts can need is refused before any of it is interpreted.
    const int64_t limit = ORXEOBlockImpl::SparsityFileBytes(rec.neqns, rec.nnz);
    if (!ReadAtMost(in, static_cast<std::size_t>(limit), text)) {
      HistoryPrintf("\n%s%s%s%lld\n\n", "Error restoring sparsity from file ", path,
                    ". File larger than its counts allow, bytes :", static_cast<long long>(limit));
      result = 4;
      return;
    }
  }
  ParsedFile p;
  ParseFile(text, rec, p, rec.mode == READ_ELEMENTS);
  // Each missing item gets its own message, so one run shows everything absent from the header.
  // The comma in these lines keeps the message and the result under the same condition.
  if (rec.mode == READ_HEADER) {
    if (!p.haveNvars) {
      HistoryPrintf("\n\n%s%s%s\n\n", "Error reading file ", path, ". Could not find number of variables.");
      result = 2;
    }
    if (!p.haveNeqns) Missing(path, ". Could not find number of equations."), result = 2;
    if (!p.haveNnz) Missing(path, ". Could not find number of non-zeros."), result = 2;
    if (!p.haveVersion) Missing(path, ". Could not find file format."), result = 2;
    if (!p.haveName) Missing(path, ". Could not find block name."), result = 2;
    if (!p.haveDate) Missing(path, ". Could not find file date."), result = 2;
    return;
  }
  if (rec.mode == READ_CHECKSUM) {
    if (!p.haveChecksum) Missing(path, ". Could not find checksum."), result = 2;
    return;
  }
  // Elements.
  if (!p.haveType) {
    Missing(path, ". Could not find sparsity type.");
    result = 2;
    return;
  }
  // Only a numeric pattern carries detection settings, and the amount is present only after "YES",
  // just as the writer leaves it out after "NO". For other types these lines are not asked for.
  if (rec.genType == 2) {
    if (!p.havePert) Missing(path, ". Could not find perturbation size."), result = 2;
    if (!p.haveTol) Missing(path, ". Could not find zero tolerance."), result = 2;
    if (!p.haveMoveFlag) Missing(path, ". Could not find move away from zero flag."), result = 2;
    if (p.haveMoveFlag && rec.move && !p.haveAmount) Missing(path, ". Could not find move from zero amount."), result = 2;
    // The settings lie outside the checksum: a value the block would refuse
    // is refused here.
    if (p.havePert && !ORXEOBlockImpl::ValidDetectionSetting(rec.pert))
      Missing(path, ". Perturbation size out of range."), result = 2;
    if (p.haveTol && !ORXEOBlockImpl::ValidDetectionSetting(rec.zeroTol))
      Missing(path, ". Zero tolerance out of range."), result = 2;
    if (p.haveAmount && rec.move && !ORXEOBlockImpl::ValidDetectionSetting(rec.moveAmount))
      Missing(path, ". Move from zero amount out of range."), result = 2;
  }
  if (result != 0) return;
  if (rec.neqns < 1) {
    HistoryPrintf("\n%s%s%s%d\n\n", "Error restoring sparsity from file ", path, ". Number of equations = ", rec.neqns);
    HistoryPrintf("\n%s%s%s%d\n\n", "Error restoring sparsity from file ", path, ". Number of nonzeros = ", rec.nnz);
    result = 3;
    return;
  }
  // No separate test of the clean flags is needed below: a bad token stops its section before the
  // cap is reached, so the section ends up too short and is refused for that. A count of zero
  // passes with an empty section, provided the marker line is there.
  const int64_t nnz = rec.nnz;
  const int64_t readColumns = std::min<int64_t>(static_cast<int64_t>(p.columns.size()), std::max<int64_t>(nnz, 0));
  if (nnz < 0 || !p.columnsMarker || readColumns < nnz) {
    HistoryPrintf("\n%s%s%s%lld\n\n", "Error restoring sparsity from file ", path,
                  ". Number of scanned column pointers too small :", static_cast<long long>(readColumns));
    result = 4;
    return;
  }
  const int64_t readCounts = std::min<int64_t>(static_cast<int64_t>(p.counts.size()), rec.neqns);
  if (!p.countsMarker || readCounts < rec.neqns) {
    HistoryPrintf("\n%s%s%s%lld\n\n", "Error restoring sparsity from file ", path,
                  ". Number of scanned equation incidence counts too small :", static_cast<long long>(readCounts));
    result = 4;
    return;
  }
  // Rows from the incidence counts: they must add up to the announced count,
  // and every column must lie within the announced variables.
  rec.rows.assign(static_cast<std::size_t>(nnz), 0);
  rec.cols.assign(p.columns.begin(), p.columns.begin() + nnz);
  // Number of rows filled so far. Counts of 2, 0, 1 with three non-zeros give the rows 1, 1, 3,
  // which pair by position with the columns as they stand in the file.
  int64_t k = 0;
  for (int64_t row = 1; row <= rec.neqns; ++row) {
    const int64_t count = p.counts[static_cast<std::size_t>(row - 1)];
    // Comparing with what is left keeps the writes below inside rows and avoids a running sum that
    // could overflow. A sum that falls short, such as 2 and 0 for three non-zeros, is caught after
    // the loop.
    if (count < 0 || count > nnz - k) {
      result = 4;
      break;
    }
    for (int64_t c = 0; c < count; ++c) rec.rows[static_cast<std::size_t>(k++)] = row;
  }
  if (result == 0 && k != nnz) result = 4;
  for (int64_t i = 0; result == 0 && i < nnz; ++i)
    if (rec.cols[static_cast<std::size_t>(i)] < 1 || rec.cols[static_cast<std::size_t>(i)] > rec.nvars) result = 4;
  if (result != 0) {
    HistoryPrintf("\n%s%s%s\n\n", "Error restoring sparsity from file ", path,
                  ". Incidence counts or column pointers do not match the number of nonzeros.");
    // Rows may be only partly filled at this point, so both arrays are emptied together and no
    // half-built pattern reaches the caller.
    rec.rows.clear();
    rec.cols.clear();
  }
}

}  // namespace

// ---- Bounds -------------------------------------------------------------------

int64_t ORXEOBlockImpl::SparsityFileBytes(int neqns, int nnz) {
  // Upper bound for the size of a file with these counts: one number per equation and one per
  // non-zero, besides the fixed parts. The sum is formed in 64 bits because two large ints could
  // overflow, and negative counts are taken as zero.
  return kSparsityHeaderBytes + kSparsityBytesPerNumber * (int64_t{std::max(neqns, 0)} + std::max(nnz, 0)) +
         kSparsitySectionBytes;
}

// ---- Checksum ---------------------------------------------------------------

void ORXEOBlockImpl::SparsityChecksum(const int64_t* rows, const int64_t* cols, int count,
                                      unsigned char digest[16]) const {
  // Feeds sampled variable names, then sampled equation names, then sampled elements into one
  // digest. Writer and restore both call it, so the order, the stride and the "row-column" text
  // must stay the same or existing files stop matching. Names are looked up by their numbers in
  // the host lists, while elements use the block's own numbering.
  MD5_CTX ctx;
  MD5Init(&ctx);
  const int step = SampleStep(kSampleDensity);
  char name[kNameBuffer];
  rto_varlst_t* vars = HostVarList();
  rto_eqnlst_t* eqns = HostEqnList();
  // Both ends are included: a block with variables 201 to 1700 contributes 201 and 1201. The
  // 64-bit counter cannot overflow when the stride carries it past the last int. A name that
  // cannot be looked up is left out.
  for (int64_t v = m_vstart; v <= m_vstop; v += step)
    if (rtovarlst_lookup_var_name(vars, static_cast<int>(v), name, sizeof name))
      MD5Update(&ctx, reinterpret_cast<const uint8_t*>(name), std::strlen(name));
  for (int64_t e = m_estart; e <= m_estop; e += step)
    if (rtoeqnlst_lookup_eqn_name(eqns, static_cast<int>(e), name, sizeof name))
      MD5Update(&ctx, reinterpret_cast<const uint8_t*>(name), std::strlen(name));
  // Samples by position, so 2500 elements contribute those at 0, 1000 and 2000; row 3 with column
  // 7 enters as "3-7". The same elements in another order can therefore give another digest.
  for (int64_t k = 0; k < count; k += step) {
    const std::string element = FormatC("%lld-%lld", static_cast<long long>(rows[k]), static_cast<long long>(cols[k]));
    MD5Update(&ctx, reinterpret_cast<const uint8_t*>(element.data()), element.size());
  }
  MD5Final(digest, &ctx);
}

// ---- Writer -----------------------------------------------------------------

void ORXEOBlockImpl::sparsity_file_write(const char* path, rt_jac_t* pattern, orx_status_t& status) {
  // Failure sets status to 1 and success leaves it untouched, so the caller has to pass in a zero
  // to tell them apart.
  if (path == nullptr || path[0] == '\0' || pattern == nullptr) {
    status = 1;
    return;
  }
  const int nnz = rtojac_inq_nnz(pattern);
  ORXPattern sorted;
  sorted.rows.reserve(static_cast<std::size_t>(nnz));
  sorted.cols.reserve(static_cast<std::size_t>(nnz));
  for (int k = 1; k <= nnz; ++k) {
    const int64_t row = rtojac_inq_nz_eqnnum(pattern, k), col = rtojac_inq_nz_varnum(pattern, k);
    // An entry outside the block could not be read back as written.
    if (row < 1 || row > num_eqns() || col < 1 || col > num_vars()) {
      status = 1;
      return;
    }
    sorted.rows.push_back(row);
    sorted.cols.push_back(col);
  }
  // The reader gives the non-zeros their rows from the incidence counts in
  // file order, and the checksum samples elements by position: written by
  // row, the pattern read back is the one written.  A pattern by row already
  // keeps its order.
  if (!std::is_sorted(sorted.rows.begin(), sorted.rows.end())) sorted.SortByRow();
  const std::vector<int64_t>& rows = sorted.rows;
  const std::vector<int64_t>& cols = sorted.cols;
  std::string out;
  out.reserve(static_cast<std::size_t>(nnz) * 11 * 2 + 2048);
  std::string stars(78, '*');
  stars += '\n';
  std::string blankLine(78, ' ');
  blankLine.front() = blankLine.back() = '*';
  blankLine += '\n';
  out += stars;
  out += blankLine;
  out += "* Sparsity pattern file for block ";
  out += m_name;
  // A name that fills the field keeps one blank before the closing star, so
  // that it reads back as itself.
  out += m_name.size() < 43 ? std::string(43 - m_name.size(), ' ') : std::string(" ");
  // The label takes 34 characters, the name field 43 and the star one, which makes the 78 of the
  // star lines. A name of 43 characters or more widens the line.
  out += "*\n";
  out += blankLine;
  out += stars;
  out += "\n\n      WARNING: THIS FILE HAS A FIXED FORMAT. DO NOT CHANGE IT.";
  out += FormatC("\n\nFile format version      : %s\n", kVersion);
  out += "Date created             : " + LocalDateText();
  out += FormatC("\nNumber of variables      : %d\n", num_vars());
  out += FormatC("Number of equations      : %d\n", num_eqns());
  out += FormatC("Number of non-zeros      : %d\n", nnz);
  unsigned char digest[16];
  SparsityChecksum(rows.data(), cols.data(), nnz, digest);
  out += "\nChecksum ( ";
  for (const unsigned char b : digest) out += FormatC("%x ", b);
  out += ")\n";
  out += "\nSparsity generation mode :";
  out += m_sparsityType == TYPE_NUMERIC ? " NUMERIC" : m_sparsityType == TYPE_ANALYTIC ? " ANALYTIC" : " UNDEFINED";
  out += "\n";
  // The reader demands these lines whenever the mode says NUMERIC. "%e" keeps six digits after the
  // point, so a restored setting is the rounded one: 1.23456789e-05 comes back as 1.234568e-05.
  if (m_sparsityType == TYPE_NUMERIC) {
    out += FormatC("Perturbation size        : %e\n", m_pert);
    out += FormatC("Zero tolerance           : %e\n", m_zeroTol);
    out += std::string("Move away from zero      :") + (m_move ? " YES" : " NO") + "\n";
    if (m_move) out += FormatC("Move away by             : %e\n", m_moveAmount);
  }
  // ParseFile finds the sections by the words in these two marker lines, so the words must not
  // change; the equals signs only fill the line to 78 characters.
  out += "\n\n" + std::string(28, '=') + " Column Index Pointers " + std::string(27, '=') + "\n\n";
  AppendSection(out, cols);
  // One count for each equation, zeros included, since the reader expects exactly as many counts
  // as equations. Rows 1, 1, 3 in a block of three equations give 2, 0, 1. The range check at the
  // top of the writer keeps the index below valid.
  std::vector<int64_t> perRow(static_cast<std::size_t>(std::max(0, num_eqns())), 0);
  for (const int64_t r : rows) ++perRow[static_cast<std::size_t>(r - 1)];
  out += "\n\n" + std::string(27, '=') + " Equation Incidence Count " + std::string(25, '=') + "\n\n";
  AppendSection(out, perRow);

  // Written beside the target and renamed, so that a failed write never
  // leaves a truncated file for the next run to refuse.
  const std::string temporary = std::string(path) + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    status = 1;
    return;
  }
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size() && std::ferror(file) == 0;
  // Closing flushes the buffer, so a full disk may show up only here. The file is closed even
  // after a failed write, before it is renamed or removed.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path) != 0) {
    std::remove(temporary.c_str());
    status = 1;
  }
}

// ---- Restore ----------------------------------------------------------------

rt_jac_t* ORXEOBlockImpl::pat_restore(orx_status_t& status) {
  // Reads the file three times: the header for the dimensions, the elements within the bounds
  // those give, and the checksum to compare with one computed from the elements. Each failure adds
  // to status and returns null. A file that cannot be opened is no failure: the pattern is then
  // computed numerically and saved for the next run.
  const char* file = m_sparsityFile.c_str();
  const auto error = [&](const char* what) {
    HistoryPrintf("\n%s %s %s %s\n%s\n\n", "Error restoring sparsity pattern from file", file, "for block",
                  m_name.c_str(), what);
  };
  SparsityFileRecord header;
  header.mode = READ_HEADER;
  int result = 0;
  ReadSparsityFile(header, file, result);
  if (result == 1) {
    if (DiagAt(4))
      HistoryPrintf("\n%s %s %s %s\n%s\n%s\n\n", "Warning while trying to restore sparsity pattern from file", file,
                    "for block", m_name.c_str(), "File could not be opened.",
                    "Computing sparsity numerically and saving it to file.");
    // Kept apart from the caller's status: only a null pattern counts as a failure of the numeric
    // run.
    orx_status_t numericStatus = 0;
    rt_jac_t* pattern = pat_numeric(numericStatus);
    if (pattern == nullptr) {
      status += 1;
      return nullptr;
    }
    // Set before the write, because the writer looks at m_sparsityType to name the mode and to
    // decide whether the detection settings go into the file.
    m_sparsityType = TYPE_NUMERIC;
    // A failed save only prints a warning. The computed pattern is still good, so the caller's
    // status stays as it is.
    orx_status_t writeStatus = 0;
    sparsity_file_write(file, pattern, writeStatus);
    if (writeStatus != 0)
      HistoryPrintf("\n%s %s %s %s\n%s\n\n", "Warning while saving sparsity pattern to file", file, "for block",
                    m_name.c_str(), "File could not be written.");
    return pattern;
  }
  // The file's indices are checked against its own dimensions, so those may
  // not exceed the block's: every restored entry then lies in the block.
  if (result != 0 || header.nvars > num_vars() || header.neqns > num_eqns() || header.nnz < 0 ||
      header.nnz > int64_t{std::max(header.nvars, 0)} * std::max(header.neqns, 0)) {
    // Besides a failed read, this refuses dimensions above the block's and more non-zeros than a
    // dense block holds: 100 variables by 50 equations allow at most 5000. The product is taken in
    // 64 bits. Smaller dimensions than the block's are accepted.
    status += 1;
    error("Failed to get the block dimensions from the file.");
    return nullptr;
  }
  SparsityFileRecord elements;
  elements.mode = READ_ELEMENTS;
  elements.nvars = header.nvars;
  elements.neqns = header.neqns;
  elements.nnz = header.nnz;
  ReadSparsityFile(elements, file, result);
  // The elements read must be the ones the header announced (the file may
  // have changed between the reads).
  if (result == 0 && (elements.nnz != header.nnz || elements.nvars != header.nvars ||
                      elements.neqns != header.neqns ||
                      static_cast<int64_t>(elements.rows.size()) != header.nnz))
    result = 4;
  if (result != 0) {
    status += 1;
    error("Missing elements from file.");
    return nullptr;
  }
  SparsityFileRecord sums;
  sums.mode = READ_CHECKSUM;
  ReadSparsityFile(sums, file, result);
  if (result != 0) {
    // No message from here: for a missing checksum the reader has already printed one.
    status += 1;
    return nullptr;
  }
  unsigned char digest[16];
  // Uses the block's present names with the elements just read, so a file made for a block whose
  // sampled names differ is refused even when its dimensions fit.
  SparsityChecksum(elements.rows.data(), elements.cols.data(), header.nnz, digest);
  if (std::memcmp(digest, sums.checksum, sizeof digest) != 0) {
    status += 1;
    error("File cheksum does not match.");
    return nullptr;
  }
  // Created only after the last check that can fail, so none of the error returns above has a
  // pattern to release. The block's own settings are likewise changed only from here on.
  rt_jac_t* pattern = rtojac_create(header.nnz);
  rtojac_set_nnz(pattern, header.nnz);
  rtojac_set_columns(pattern, elements.cols.data(), header.nnz);
  rtojac_set_rows(pattern, elements.rows.data(), header.nnz);
  m_sparsityType = elements.genType;
  if (elements.genType == TYPE_NUMERIC) {
    m_move = elements.move;
    m_pert = elements.pert;
    m_zeroTol = elements.zeroTol;
    // With "NO" the file has no amount line, so the block keeps the amount it had.
    if (elements.move) m_moveAmount = elements.moveAmount;
  }
  return pattern;
}

// ---- Dimensions check ---------------------------------------------------------

void ORXEOBlockImpl::sparsity_dims_check(int nvars, int neqns, int& nnz, orx_status_t& status) {
  // Here nvars and neqns are the largest sizes the caller allows, and nnz is purely a result: it
  // gets a value on every path, even when status is raised. Only the header is read, so the
  // elements and the checksum are left to pat_restore.
  const char* file = m_sparsityFile.c_str();
  SparsityFileRecord header;
  header.mode = READ_HEADER;
  int result = 0;
  ReadSparsityFile(header, file, result);
  switch (result) {
    case 0:
      // When the names differ the sizes are not compared, as they belong to another block.
      if (header.blockName != m_name) {
        status += 1;
        HistoryPrintf("\n%s %s\n%s\n%s %s\n%s %s\n\n", "Error restoring dimensions for sparsity pattern from file", file,
                      "Block id names do not match.", "Block id           : ", m_name.c_str(),
                      "Block id from file : ", header.blockName.c_str());
      } else {
        const struct {
          int fromFile, maximum;
          const char *what, *fileLabel, *maxLabel;
        } counts[] = {
            {header.nvars, nvars, "Number of variables higher than specified maximum.",
             "Number of variables from file      : ", "Specified Max. number of variables : "},
            {header.neqns, neqns, "Number of equations higher than specified maximum.",
             "Number of equations from file      : ", "Specified Max. number of equations : "},
        };
        // Both sizes are checked, so a file too large in both adds two to status and prints two
        // messages. A file with 80 variables passes a maximum of 100.
        for (const auto& c : counts) {
          if (c.maximum >= c.fromFile) continue;
          status += 1;
          HistoryPrintf("\n%s %s %s %s\n%s\n%s%d\n%s%d\n\n", "Error restoring dimensions for sparsity pattern from file",
                        file, "for block ", m_name.c_str(), c.what, c.fileLabel, c.fromFile, c.maxLabel, c.maximum);
        }
      }
      nnz = header.nnz;
      break;
    case 1:
      if (DiagAt(6))
        HistoryPrintf("\n%s %s %s %s %s\n%s %s\n\n", "Warning while restoring dimensions for sparsity pattern",
                      "from file", file, "for block ", m_name.c_str(), "Could not open file.",
                      "Will use the max. dimensions provided numerically.");
      // A file that cannot be opened is not an error here, in line with pat_restore, which then
      // computes the pattern. The count comes from the given maxima instead.
      nnz = nonzero_max(nvars, neqns);
      break;
    case 2:
    case 3:
      status += 1;
      HistoryPrintf("\n%s %s %s %s\n%s %s\n\n", "Error restoring dimensions for sparsity pattern from file", file,
                    "for block ", m_name.c_str(), "Elements missing from file.", "File may be corrupted.");
      // May be the default 0 or an implausible number when the header is incomplete; the bound
      // below replaces it if it is negative or too large.
      nnz = header.nnz;
      break;
    default:
      nnz = header.nnz;
      break;
  }
  // The count comes from outside: more than a dense block of the file's
  // dimensions holds is corrupt.
  const int64_t dense = result == 0 ? static_cast<int64_t>(std::max(header.nvars, 0)) * std::max(header.neqns, 0)
                                    : static_cast<int64_t>(std::max(nvars, 0)) * std::max(neqns, 0);
  // For a good header with 10 variables and 4 equations, 41 non-zeros exceed the dense 40 and
  // count as corrupt. Status is raised only for result 0, because a header with missing items has
  // already raised it and an unopened file is no error. In each case nnz falls back to
  // nonzero_max, so the caller does not size anything by the refused number.
  if (nnz < 0 || nnz > dense) {
    if (result == 0) {
      status += 1;
      HistoryPrintf("\n%s %s %s %s\n%s %s\n\n", "Error restoring dimensions for sparsity pattern from file", file,
                    "for block ", m_name.c_str(), "Elements missing from file.", "File may be corrupted.");
    }
    nnz = nonzero_max(nvars, neqns);
  }
}
