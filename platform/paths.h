// Path and library-name helpers shared by the loader and the subsystems that
// compose file names.  Names given to the system may use "\" or "/" as the
// directory separator; paths composed here use "/".  Library names are kept
// with the ".dll" ending whatever the file on disk is called, and base names
// are compared ignoring the case of ASCII letters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velt::platform {

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The same text with every "\" turned into "/".
std::string ToSystemSeparators(std::string_view path);

// Where the base name starts: after the last separator or, when there is
// none, after the last ":" (a drive prefix), else 0.
std::size_t BaseNameOffset(std::string_view name);
inline std::string_view BaseName(std::string_view name) { return name.substr(BaseNameOffset(name)); }
inline bool HasDirectoryPart(std::string_view name) { return BaseNameOffset(name) != 0; }

// ASCII letters compared without case; every other byte exactly.
bool EqualIgnoringCase(std::string_view a, std::string_view b);
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix);
inline bool SameBaseName(std::string_view a, std::string_view b) { return EqualIgnoringCase(BaseName(a), BaseName(b)); }

// The name a library is known by: ".dll" kept; ".so", ".shr" and ".exe"
// replaced by ".dll"; any other ending (or none) gets ".dll" appended.  An
// empty name stays empty.
std::string NormaliseLibraryName(std::string_view name);

// The ".so" twin of a name ending in ".dll" (ignoring case), else empty.
std::string SharedObjectTwin(std::string_view name);

// dir followed by name, with "/" between them unless dir already ends in a
// separator.
std::string JoinPath(std::string_view dir, std::string_view name);

// The entries of a ":"-separated list such as PATH, empty entries kept.
std::vector<std::string> SplitPathList(std::string_view list);

}  // namespace velt::platform
