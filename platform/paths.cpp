/*
 * Takes paths and library names apart and composes new ones purely as text, without touching the
 * file system. The functions share no state and return new strings or offsets, and the case-blind
 * comparisons all rest on one ASCII fold.
 */
#include "platform/paths.h"

#include <algorithm>

namespace velt::platform {
namespace {

// Independent of the locale; bytes of multi-byte UTF-8 characters pass unchanged.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The extension that starts at the name's last ".", or empty.
std::string_view LastExtension(std::string_view name) {
  // Directories are not skipped: "a.b/c" gives ".b/c", which matches no known ending, so
  // NormaliseLibraryName still appends and makes "a.b/c.dll".
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

}  // namespace

std::string ToSystemSeparators(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::size_t BaseNameOffset(std::string_view name) {
  // "lib\x.dll" gives 4 and "C:x.dll" gives 2. A colon counts only when there is no separator.
  const std::size_t sep = name.find_last_of("\\/");
  if (sep != std::string_view::npos) return sep + 1;
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? 0 : colon + 1;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && EqualIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string NormaliseLibraryName(std::string_view name) {
  if (name.empty()) return {};
  const std::string_view ext = LastExtension(name);
  if (EqualIgnoringCase(ext, ".dll")) return std::string(name);
  std::string out(name);
  // "calc.SO" becomes "calc.dll", while "calc.1" keeps its ending and becomes "calc.1.dll".
  if (EqualIgnoringCase(ext, ".so") || EqualIgnoringCase(ext, ".shr") || EqualIgnoringCase(ext, ".exe"))
    out.resize(out.size() - ext.size());
  out += ".dll";
  return out;
}

std::string SharedObjectTwin(std::string_view name) {
  if (!EndsWithIgnoringCase(name, ".dll")) return {};
  // 4 is the length of ".dll", so "Calc.DLL" gives "Calc.so".
  std::string out(name.substr(0, name.size() - 4));
  out += ".so";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty dir also gets the slash, so the result is then "/name", a path from the root.
  if (out.empty() || !IsPathSeparator(out.back())) out += '/';
  out += name;
  return out;
}

std::vector<std::string> SplitPathList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  for (;;) {
    const std::size_t colon = list.find(':');
    // With no colon left, substr takes the whole rest. "a::b" gives "a", "" and "b", and "a:" ends
    // with an empty entry; only a wholly empty list gives none.
    out.emplace_back(list.substr(0, colon));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace velt::platform
