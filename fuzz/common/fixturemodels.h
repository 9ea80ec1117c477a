// What the targets that build blocks from texts share: the model libraries a
// fuzzed text may name, kept loaded for the whole run so that a load is a
// lookup rather than a dlopen, and quiet output devices.
//
// A fuzzed text names libraries freely, and the loader would search the
// system for any bare name and open any path: texts that could name another
// library are not loaded, and PATH is the fixture directories alone.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "block/modelspecification.h"
#include "foundation/dllloader.h"
#include "framework/utils/devices.h"
#include "fuzz/common/quietprint.h"

namespace veltfuzz {

// The libraries a target lets a text load, as their files are named (the
// disk compares case, the loader's list does not); VELT_FUZZ_MODELS lists
// them blank-separated, files in the ':'-separated VELT_FUZZ_MODEL_DIRS.
inline const std::vector<std::string>& FixtureModels() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const std::string_view all = VELT_FUZZ_MODELS;
    size_t from = 0;
    while (from < all.size()) {
      size_t blank = all.find(' ', from);
      if (blank == std::string_view::npos) blank = all.size();
      if (blank > from) out.emplace_back(all.substr(from, blank - from));
      from = blank + 1;
    }
    return out;
  }();
  return names;
}

// Whether stored bytes could make the loader open a file that is not a
// fixture: a directory part ('\\' or '/'), or "lib" (the start of every
// library name the system would find for a bare name) outside the key
// "library=".  Bare names of the fixtures, and of nothing, pass.
inline bool MayNameOtherLibrary(std::string_view bytes) {
  if (bytes.find_first_of("/\\") != std::string_view::npos) return true;
  for (size_t at = 0; at + 3 <= bytes.size(); ++at) {
    const auto lower = [&](size_t i) { return static_cast<char>(bytes[i] | 0x20); };
    if (lower(at) != 'l' || lower(at + 1) != 'i' || lower(at + 2) != 'b') continue;
    static constexpr std::string_view kKey = "library=";
    bool key = at + kKey.size() <= bytes.size();
    for (size_t i = 0; key && i < kKey.size(); ++i) key = static_cast<char>(bytes[at + i] | 0x20) == (kKey[i] | 0x20);
    if (!key) return true;
  }
  return false;
}

// A library text that names a fixture (any case, with or without ".dll"),
// the name of nothing "nosuchmodel", or nothing at all; no directory part.
// Any other name of nothing costs the system's whole library search.
inline bool NamesFixtureOrNothing(std::string_view library) {
  if (library.empty()) return true;
  if (library.find_first_of("/\\") != std::string_view::npos) return false;
  const std::string model = velt::NormaliseModelName(library);
  if (model == "NOSUCHMODEL") return true;
  for (const std::string& name : FixtureModels())
    if (model == velt::NormaliseModelName(name)) return true;
  return false;
}

// PATH becomes the fixture directories and every fixture stays loaded.
inline void KeepFixtureModelsLoaded() {
  setenv("PATH", VELT_FUZZ_MODEL_DIRS, 1);
  for (const std::string& name : FixtureModels())
    LoadDynamicLibrary(name.c_str(), GetDLLInitializationData());  // held to the end of the process
}

// A block given no model name asks the console for one: here the console
// answers an empty line, the same for every input, and its prompt goes
// nowhere.
inline void SilentConsole() {
  static char answer[] = "\n";
  static std::FILE* const in = fmemopen(answer, 1, "r");
  static std::FILE* const out = std::fopen("/dev/null", "w");
  if (in != nullptr) std::rewind(in);
  velt::SetModelPromptStreams(in, out);
}

// The framework's history and report devices drop what they are written.
inline void DropDeviceOutput() {
  static qarn::ScopedOutputSink history(rtHisDev, [](std::string_view) {});
  static qarn::ScopedOutputSink report(rtRepDev, [](std::string_view) {});
}

// What a target that builds blocks sets up once.
inline void PrepareBlockTarget() {
  DropMessages();
  DropDeviceOutput();
  KeepFixtureModelsLoaded();
}

}  // namespace veltfuzz
