// The model specification string a block gets its model from: items
// separated by ',' such as "model=REACTOR,runmode=S", each a key (any case)
// and its value up to the next ','.  An item without a key is the model name
// while nothing has named a model, library or path yet and no '=' follows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/veltexp_api.h"

namespace velt {

// Values are kept in buffers of this many characters with the terminator; a
// longer value is refused, never cut (a cut path could name another file).
inline constexpr std::size_t kSpecificationValueSize = 1024;

struct VELTEXP_CLASS ModelSpecification {
  bool refused = false;  // an item was not recognised
  std::string model;     // the "model=" text (or the bare item), as given
  std::string library;   // "library=", empty when not given
  std::string path;
  std::string runMode;
  std::string host;
  std::string checkType;
  std::string checkVersion;
  std::string cfg;
  std::string create;
  std::string eoModel;
  std::string fixConnectedInletPorts;
  // Whether "model=" (or a bare model name) and "library=" were given, even
  // empty: "model=,library=lib2" names an empty model.
  bool hasModel = false;
  bool hasLibrary = false;
  bool hasPath = false;

  bool EOModel() const;
  bool FixesConnectedInletPorts() const;
  // The library to load: "library=", else the model text as given.
  const std::string& LibraryToLoad() const { return hasLibrary ? library : model; }
};

VELTEXP_API ModelSpecification ParseModelSpecification(std::string_view text);

// MODEL: the model text after its last directory separator ('\' or '/'),
// else after its last ':', without a ".dll" ending, upper-cased.
VELTEXP_API std::string NormaliseModelName(std::string_view model);

// Asks for a model name on the console: writes the prompt to out and reads a
// name of the letters, digits, '.', '\', ':', '"', ' ' and '_' from in (up to
// the first other character).  False when the answer does not fit the value
// buffer; then nothing is kept.
VELTEXP_API bool PromptForModelName(std::FILE* in, std::FILE* out, std::string& name);

// The console the prompt uses; null restores standard input and output.
VELTEXP_API void SetModelPromptStreams(std::FILE* in, std::FILE* out);

}  // namespace velt
