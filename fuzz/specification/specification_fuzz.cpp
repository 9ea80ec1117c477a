// The model specification string: parsed, written back in a form of its own
// and parsed again to the same items; the model name normalised; and, when
// the text names a fixture library or nothing, loaded into a block.  The input is
// the specification text, then optionally a NUL byte and the answer the
// console gives when the text names no model.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "block/modelspecification.h"
#include "block/orxveltexp.h"
#include "framework/utils/rtovalue.h"
#include "fuzz/common/fixturemodels.h"
#include "fuzz/common/fuzzcheck.h"

namespace {

using velt::ModelSpecification;

// The parsed items as a text of keyed items only; the trailing ',' lets an
// empty last value stand (a key at the very end is no key).
std::string Canonical(const ModelSpecification& s) {
  std::string out;
  const auto item = [&out](const char* key, const std::string& value, bool given) {
    if (given || !value.empty()) out += std::string(key) + value + ",";
  };
  item("model=", s.model, s.hasModel);
  item("library=", s.library, s.hasLibrary);
  item("path=", s.path, s.hasPath);
  item("runmode=", s.runMode, false);
  item("host=", s.host, false);
  item("checktype=", s.checkType, false);
  item("checkversion=", s.checkVersion, false);
  item("cfg=", s.cfg, false);
  item("create=", s.create, false);
  item("eomodel=", s.eoModel, false);
  item("fixconnectedinletports=", s.fixConnectedInletPorts, false);
  return out;
}

bool SameItems(const ModelSpecification& a, const ModelSpecification& b) {
  return a.refused == b.refused && a.model == b.model && a.library == b.library && a.path == b.path &&
         a.runMode == b.runMode && a.host == b.host && a.checkType == b.checkType &&
         a.checkVersion == b.checkVersion && a.cfg == b.cfg && a.create == b.create && a.eoModel == b.eoModel &&
         a.fixConnectedInletPorts == b.fixConnectedInletPorts && a.hasModel == b.hasModel &&
         a.hasLibrary == b.hasLibrary && a.hasPath == b.hasPath;
}

bool FitsBuffers(const ModelSpecification& s) {
  for (const std::string* v : {&s.model, &s.library, &s.path, &s.runMode, &s.host, &s.checkType, &s.checkVersion,
                               &s.cfg, &s.create, &s.eoModel, &s.fixConnectedInletPorts})
    if (v->size() >= velt::kSpecificationValueSize) return false;
  return true;
}

void CheckNormalised(std::string_view model) {
  const std::string normal = velt::NormaliseModelName(model);
  VELT_FUZZ_CHECK(normal.size() <= model.size());
  VELT_FUZZ_CHECK(normal.find_first_of("/\\") == std::string::npos);
  for (const char c : normal) VELT_FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
}

// What the console would answer, read as the loader's prompt reads it.
// The answer ends in a newline, as a typed one does (and so is never empty).
std::FILE* Console(std::string& answer) { return fmemopen(answer.data(), answer.size(), "r"); }

std::string ConsoleAnswer(std::string answer) {
  std::FILE* in = Console(answer);
  std::FILE* out = std::fopen("/dev/null", "w");
  std::string name;
  if (in != nullptr && out != nullptr && !velt::PromptForModelName(in, out, name)) name.clear();
  if (in != nullptr) std::fclose(in);
  if (out != nullptr) std::fclose(out);
  return name;
}

const char* const kLoadAnswers[] = {
    "Unable to load VELT Model DLL",
    "Unrecognised model specification",
    "Failed to create VELT Model instance (corrupt DLL)",
    "Failed to find Model Factory in VELT Model DLL",
    "Failed to find VELT Model DLL",
    "Found, but failed to load VELT Model DLL",
    "Loaded, but failed to initialize VELT Model DLL",
    "Failed to create VELT Model instance",
};

bool KnownAnswer(const char* error) {
  for (const char* known : kLoadAnswers)
    if (std::strcmp(error, known) == 0) return true;
  return false;
}

struct BlockDestroy {
  void operator()(ORXVELTExp* block) const { block->Destroy(); }
};

void Load(const std::string& text, std::string answer) {
  std::FILE* in = Console(answer);
  std::FILE* out = std::fopen("/dev/null", "w");
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    return;
  }
  velt::SetModelPromptStreams(in, out);
  {
    std::unique_ptr<ORXVELTExp, BlockDestroy> block(new ORXVELTExp("B1", false, nullptr));
    value_t specification;
    value_set_string(&specification, text.c_str());
    const char* error = block->LoadModel(&specification, "B1");
    VELT_FUZZ_CHECK((error == nullptr) == (block->Model() != nullptr));
    if (error != nullptr) VELT_FUZZ_CHECK(KnownAnswer(error));
    if (block->Model() != nullptr) {
      // A block loads once: a second load is refused and keeps the model.
      KR_ModelType* const model = block->Model();
      const char* again = block->LoadModel(&specification, "B2");
      VELT_FUZZ_CHECK(again != nullptr && std::strcmp(again, kLoadAnswers[0]) == 0);
      VELT_FUZZ_CHECK(block->Model() == model);
    }
  }
  velt::SetModelPromptStreams(nullptr, nullptr);
  std::fclose(in);
  std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltfuzz::PrepareBlockTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string text(input.substr(0, nul));
  const std::string answer =
      std::string(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1)) + "\n";

  const ModelSpecification parsed = velt::ParseModelSpecification(text);
  if (!parsed.refused) {
    VELT_FUZZ_CHECK(FitsBuffers(parsed));
    VELT_FUZZ_CHECK(SameItems(velt::ParseModelSpecification(Canonical(parsed)), parsed));
    CheckNormalised(parsed.model);
  }
  const bool prompts = !parsed.refused && !parsed.hasModel && !parsed.hasLibrary;
  const std::string library = prompts ? ConsoleAnswer(answer) : parsed.LibraryToLoad();
  if (!parsed.refused && !veltfuzz::NamesFixtureOrNothing(library)) return 0;
  Load(text, answer);
  return 0;
}
