// Model loading: the model specification string, the lookups in the model
// library, the factory call and the wiring of the new model to its block.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "block/modellibrary.h"
#include "block/modelspecification.h"
#include "block/orxveltexp.h"
#include "equations/krmodelextensions.h"
#include "equations/krmodeltype.h"
#include "foundation/dllloader.h"
#include "foundation/tqprint.h"
#include "framework/utils/rtovalue.h"
#include "platform/paths.h"

namespace velt {
namespace {

constexpr const char* kUnableToLoad = "Unable to load VELT Model DLL";
constexpr const char* kUnrecognised = "Unrecognised model specification";
constexpr const char* kCorruptLibrary = "Failed to create VELT Model instance (corrupt DLL)";
constexpr const char* kNoFactory = "Failed to find Model Factory in VELT Model DLL";
constexpr const char* kLibraryNotFound = "Failed to find VELT Model DLL";
constexpr const char* kLibraryNotLoaded = "Found, but failed to load VELT Model DLL";
constexpr const char* kLibraryNotInitialised = "Loaded, but failed to initialize VELT Model DLL";
constexpr const char* kNoInstance = "Failed to create VELT Model instance";
constexpr int kUnrecognisedCode = static_cast<int>(0x8000FFFFu);

// The loader's last error is read in two parts: the top bit says that a lookup failed, the low 16
// bits say why. For 0x80000034 the bit is set and the low part is 0x34, so the library was not
// found.
constexpr uint32_t kErrorBit = 0x80000000u;
constexpr uint32_t kEntryPointMissing = 0x33;
constexpr uint32_t kNotFound = 0x34;
constexpr uint32_t kNotLoadable = 0xFFFF;

// One key of the specification string and the members it fills. The name includes the equals sign,
// so a key matches only when its value follows directly, with no blank between.
struct SpecificationKey {
  const char* name;
  std::string ModelSpecification::*value;
  bool ModelSpecification::*given;  // null for keys whose presence does not count
};

// By first letter, in the order they are tried.
constexpr SpecificationKey kKeys[] = {
    {"checktype=", &ModelSpecification::checkType, nullptr},
    {"checkversion=", &ModelSpecification::checkVersion, nullptr},
    {"cfg=", &ModelSpecification::cfg, nullptr},
    {"create=", &ModelSpecification::create, nullptr},
    {"eomodel=", &ModelSpecification::eoModel, nullptr},
    {"fixconnectedinletports=", &ModelSpecification::fixConnectedInletPorts, nullptr},
    {"host=", &ModelSpecification::host, nullptr},
    {"library=", &ModelSpecification::library, &ModelSpecification::hasLibrary},
    {"model=", &ModelSpecification::model, &ModelSpecification::hasModel},
    {"path=", &ModelSpecification::path, &ModelSpecification::hasPath},
    {"runmode=", &ModelSpecification::runMode, nullptr},
};

// Folds ASCII letters only, whatever the locale. The names in kKeys are all lower case, so only
// the typed text needs folding.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The key the item at the start of rest begins with; a key counts only when
// something follows it in the whole string.
const SpecificationKey* MatchKey(std::string_view rest) {
  if (rest.empty()) return nullptr;
  const char first = LowerAscii(rest.front());
  for (const SpecificationKey& key : kKeys) {
    const std::string_view name = key.name;
    if (name.front() != first) continue;
    // The test is strictly greater, and rest runs to the end of the whole string. So "model=" as
    // the last item matches no key, while "model=,path=x" matches and gives an empty model.
    if (rest.size() > name.size() && StartsWithIgnoringCase(rest, name)) return &key;
  }
  return nullptr;
}

// The limit itself is refused, so the longest value kept is one character shorter than
// kSpecificationValueSize. PromptForModelName keeps to the same length.
bool FitsValueBuffer(std::string_view value) { return value.size() < kSpecificationValueSize; }

// The characters a model name typed on the console may hold.
bool IsModelNameCharacter(int c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return c == '.' || c == '\\' || c == ':' || c == '"' || c == ' ' || c == '_';
}

std::size_t LastSeparator(std::string_view text) {
  return text.find_last_of("\\/");
}

struct PromptStreams {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
};

// The pair is made on first use and shared by all blocks. A null member is legal: CreateModel then
// uses stdin or stdout in its place.
PromptStreams& Prompt() {
  static PromptStreams streams;
  return streams;
}

struct FunctionRelease {
  void operator()(DLLFunction* handle) const { ReleaseFunction(handle); }
};
// Every handle the loading takes holds a reference on the library; all of
// them are given back whatever way the loading ends, except the marker's,
// which the new model takes over.
using FunctionHandle = std::unique_ptr<DLLFunction, FunctionRelease>;

// Ties one library to one normalised model name, so that the compatibility, marker, factory and
// property lookups all ask about the same pair. It keeps no handles: each lookup returns its own,
// owned by the caller.
class ModelLibraryLookup {
 public:
  ModelLibraryLookup(std::string library, std::string model) : m_library(std::move(library)), m_model(std::move(model)) {}

  FunctionHandle Find(const std::string& entry) const {
    return FunctionHandle(FindFunctionInNamedDLL(entry.c_str(), m_library.c_str(), nullptr, nullptr));
  }
  // The entry for this model first, then the bare one; bare tells which
  // was found.
  FunctionHandle FindEither(const modellib::EntryPoint& entry, bool* bare = nullptr) const {
    // The flag is also true when neither entry was found, so it means something only once the
    // returned handle has been tested.
    if (bare != nullptr) *bare = false;
    if (FunctionHandle handle = Find(modellib::EntryName(entry, m_model))) return handle;
    if (bare != nullptr) *bare = true;
    return Find(modellib::EntryName(entry, ""));
  }
  // The bare entry first: a library of several models may give one number
  // for all of them.
  int32_t Compatibility() const {
    FunctionHandle handle = Find(modellib::EntryName(modellib::kCompatibilityEntry, ""));
    if (!handle) handle = Find(modellib::EntryName(modellib::kCompatibilityEntry, m_model));
    // The entry is data, not a function: its address is read as a 32-bit number. The handle lives
    // until the return, which keeps the library loaded during the read.
    const void* address = handle ? GetFunctionAddress(handle.get()) : nullptr;
    if (address == nullptr) return static_cast<int32_t>(modellib::kDefaultCompatibility);
    uint32_t number = 0;
    std::memcpy(&number, address, sizeof number);
    // Large numbers are capped instead of turning negative: 0xFFFFFFFF becomes 2147483647 and
    // still passes the "at least 5" tests in CreateModel, where -1 would not.
    return static_cast<int32_t>(std::min<uint32_t>(number, INT32_MAX));
  }
  const std::string& Library() const { return m_library; }

 private:
  std::string m_library;
  std::string m_model;
};

// The text for a failed lookup, from the loader's last error; null when the
// loader reports none.
const char* LookupFailureText(uint32_t word, bool markerFound) {
  if ((word & kErrorBit) == 0) return nullptr;
  switch (word & 0xFFFFu) {
    // One loader code has two meanings here. If the marker was found, the missing entry is the
    // factory; if not, the marker itself is missing and the library is reported as corrupt.
    case kEntryPointMissing: return markerFound ? kNoFactory : kCorruptLibrary;
    case kNotFound: return kLibraryNotFound;
    case kNotLoadable: return kLibraryNotLoaded;
    default: return kLibraryNotInitialised;
  }
}

KR_ModelType* CallFactory(DLLFunction* factory) {
  auto* const address = reinterpret_cast<modellib::ModelFactoryFunction>(GetFunctionAddress(factory));
  if (address == nullptr) return nullptr;
  // An exception from the model's constructor code must not pass into the loading: it becomes a
  // null model, which CreateModel reports as kNoInstance.
  try {
    return address();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool ModelSpecification::EOModel() const { return platform::EqualIgnoringCase(eoModel, "YES"); }

bool ModelSpecification::FixesConnectedInletPorts() const {
  return platform::EqualIgnoringCase(fixConnectedInletPorts, "YES");
}

// Walks the comma-separated items from left to right and stops at the first bad one with refused
// set; fields read before it stay filled, so callers must test refused first. A repeated key
// overwrites the earlier value. Blanks are not trimmed: in "model=a, path=b" the second item
// begins with a blank, matches no key and is refused.
ModelSpecification ParseModelSpecification(std::string_view text) {
  ModelSpecification parsed;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view rest = text.substr(start);
    if (const SpecificationKey* key = MatchKey(rest)) {
      const std::size_t keyLength = std::strlen(key->name);
      // No key holds a comma, so end is never before the end of the key and the length cannot
      // wrap. For "model=abc,path=d" start is 0, end 9 and keyLength 6, which leaves the three
      // characters "abc"; the next item starts at 10.
      const std::string_view value = text.substr(start + keyLength, end - start - keyLength);
      if (!FitsValueBuffer(value)) {
        parsed.refused = true;
        return parsed;
      }
      parsed.*(key->value) = std::string(value);
      if (key->given != nullptr) parsed.*(key->given) = true;
    } else {
      const bool named = parsed.hasModel || parsed.hasPath || parsed.hasLibrary;
      const std::string_view item = text.substr(start, end - start);
      // A bare item is taken as the model name only if nothing has named a model, path or library
      // yet and no equals sign follows anywhere later. So "tank" and "cfg=x,tank" are accepted,
      // but "tank,cfg=x" and "a,b" are refused.
      if (named || rest.find('=') != std::string_view::npos || !FitsValueBuffer(item)) {
        parsed.refused = true;
        return parsed;
      }
      parsed.model = std::string(item);
      parsed.hasModel = true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parsed;
}

// Reduces a file name to the model name used in the entry names: "C:\models\tank.dll" gives
// "TANK". The colon is looked at only when there is no slash, as in "c:tank". Only a final ".dll"
// is dropped, so "tank.v2" becomes "TANK.V2".
std::string NormaliseModelName(std::string_view model) {
  std::size_t cut = LastSeparator(model);
  if (cut == std::string_view::npos) cut = model.rfind(':');
  std::string_view name = cut == std::string_view::npos ? model : model.substr(cut + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && platform::EqualIgnoringCase(name.substr(dot), ".dll")) name = name.substr(0, dot);
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Returns false only for an answer that is too long, and name is then empty. An empty answer or
// end of input returns true with an empty name.
bool PromptForModelName(std::FILE* in, std::FILE* out, std::string& name) {
  name.clear();
  std::fputs("Missing (\"model=exported_block_name\"), Please provide model dll: ", out);
  std::fflush(out);
  std::string answer;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (!IsModelNameCharacter(c)) {
      // The character that ends the answer, such as a newline, is put back for whoever reads the
      // stream next.
      std::ungetc(c, in);
      break;
    }
    // Tested before the character is added, so an answer of exactly kSpecificationValueSize - 1
    // characters is still accepted; one more is refused.
    if (answer.size() + 1 == kSpecificationValueSize) {
      // Too long to keep: the rest of the answer is read too, so that it is
      // not taken for the next one.
      while ((c = std::fgetc(in)) != EOF && IsModelNameCharacter(c)) {
      }
      if (c != EOF) std::ungetc(c, in);
      return false;
    }
    answer.push_back(static_cast<char>(c));
  }
  name = std::move(answer);
  return true;
}

// The streams are only borrowed: they are not closed here and must stay open for as long as a
// later CreateModel may prompt.
void SetModelPromptStreams(std::FILE* in, std::FILE* out) { Prompt() = PromptStreams{in, out}; }

}  // namespace velt

using velt::CurrentControllerGuard;

// Returns null on success, otherwise a constant text the caller must not free. A block loads one
// model only: a second call is refused before anything is changed.
const char* ORXVELTExp::LoadModel(const value_t* specification, const char* blockName) {
  if (m_model != nullptr) return velt::kUnableToLoad;
  const CurrentControllerGuard guard;
  // A model is always wired to its block, also for a block given no name.
  const char* const name = blockName != nullptr ? blockName : "";
  m_blockName = name;
  const char* error = nullptr;
  if (specification != nullptr && value_inq_kind(specification) == VALUE_STRING) {
    m_specification = specification->text;
    CreateModel(m_specification.c_str(), name, &error);
  } else {
    // A missing specification, or one that is not a string, is treated as an empty one, which
    // makes CreateModel ask for the name on the console.
    CreateModel("", name, &error);
  }
  CacheModelTypeName();
  // CreateModel leaves the text null when the loader reports no error, so the general message
  // stands in for it.
  if (m_model == nullptr) return error != nullptr ? error : velt::kUnableToLoad;
  TakeExtensionViews();
  RegisterEBSolveCommand(m_commandTable);
  return error;
}

KR_ModelType* ORXVELTExp::CreateModel(const char* specification, const char* name, int& error) {
  const char* text = nullptr;
  KR_ModelType* const model = CreateModel(specification, name, &text);
  error = model == nullptr ? 1 : 0;
  return model;
}

// Builds a model and, when name is not null, wires it to this block. With a null name m_model and
// the host settings are left alone and the caller gets an unwired model, though the library file
// name is still recorded.
KR_ModelType* ORXVELTExp::CreateModel(const char* specification, const char* name, const char** error) {
  const CurrentControllerGuard guard;
  KR_ModelType::m_iEqnContext = IsEOAlterEgo() ? 1 : 0;
  const char* ignored = nullptr;
  // Binding to a local when the caller wants no text lets every path below write the reason
  // without a test.
  const char*& failure = error != nullptr ? *error : ignored;
  failure = nullptr;

  const std::string_view text = specification != nullptr ? specification : "";
  velt::ModelSpecification parsed = velt::ParseModelSpecification(text);
  const auto refuse = [&]() -> KR_ModelType* {
    TqPrint(velt::kUnrecognisedCode, "Unrecognised model specification: \"%s\"", std::string(text).c_str());
    failure = velt::kUnrecognised;
    return nullptr;
  };
  if (parsed.refused) return refuse();
  if (parsed.EOModel()) SetEOInstance(true);
  // A path alone does not name a model, so "path=x" still prompts; "library=x" alone does not.
  if (!parsed.hasModel && !parsed.hasLibrary) {
    velt::PromptStreams& console = velt::Prompt();
    std::string answer;
    if (!velt::PromptForModelName(console.in != nullptr ? console.in : stdin,
                                  console.out != nullptr ? console.out : stdout, answer)) {
      return refuse();
    }
    parsed.model = std::move(answer);
    parsed.hasModel = true;
  }

  const velt::ModelLibraryLookup lookup(parsed.LibraryToLoad(), velt::NormaliseModelName(parsed.model));
  const int32_t compatibility = lookup.Compatibility();
  bool markerBare = false;
  velt::FunctionHandle marker = lookup.FindEither(velt::modellib::kMarkerEntry, &markerBare);
  velt::FunctionHandle factory;
  if (marker) {
    // A library that names its marker for no model holds one bare factory.
    factory = markerBare ? lookup.Find(velt::modellib::EntryName(velt::modellib::kFactoryEntry, ""))
                         : lookup.FindEither(velt::modellib::kFactoryEntry);
  }
  if (!marker || !factory) {
    // Without a marker the factory is never looked up, so the word then tells about the marker.
    const uint32_t word = GetLastDLLError();
    if (const char* reason = velt::LookupFailureText(word, marker != nullptr)) {
      failure = reason;
      TqPrint(static_cast<int>(word), "%s %s", reason, lookup.Library().c_str());
    }
    return nullptr;
  }
  if (DiagAt(7)) TqPrint(0, "%s loaded successfully", lookup.Library().c_str());

  KR_ModelType* const model = velt::CallFactory(factory.get());
  if (model == nullptr) {
    failure = velt::kNoInstance;
    return nullptr;
  }
  // The create text falls back to the cfg text: "cfg=a" calls Create("a", "a") and
  // "cfg=a,create=b" calls Create("b", "a"). A create key without cfg has no effect.
  if (!parsed.cfg.empty() && compatibility >= 5) {
    if (auto* dynamic = dynamic_cast<KR_DynamicExtensions*>(model)) {
      dynamic->Create(parsed.create.empty() ? parsed.cfg.c_str() : parsed.create.c_str(), parsed.cfg.c_str());
    }
  }
  char file[1024];
  if (GetFunctionsDLLFileName(factory.get(), file, static_cast<int>(sizeof file)) > 0) m_modelLibraryFile = file;

  if (name != nullptr) {
    SetRunMode(parsed.runMode.c_str(), false);
    SetHost(parsed.host.c_str());
    SetFixConnectedInletPorts(parsed.FixesConnectedInletPorts());
    if (!velt::platform::EqualIgnoringCase(Host(), "corvane")) {
      // The address stays valid while the model keeps its library loaded.
      if (velt::FunctionHandle info = lookup.FindEither(velt::modellib::kPropertyInfoEntry))
        m_propertyInfo = GetFunctionAddress(info.get());
    }
    // Must be set before CacheModelTypeName, which does nothing while m_model is null.
    m_model = model;
    m_compatibility = compatibility;
    SetRtti(compatibility >= 5);
    CacheModelTypeName();
    model->SetName(name, true);
    model->SetUpdateController(this, true);
    if (model->IsStructureType()) RegisterGlobalStructure(model);
  }
  // The model keeps its library loaded, and no forced unload takes the
  // library from under a live model.
  DisallowForcibleDLLUnloadsViaFunctionObject(marker.get());
  // Release empties the handle, so the call above has to come first. The factory's handle is given
  // back on return; this one passes to the model, wired or not.
  model->SetJacDataSupplier(marker.release());
  return model;
}

// Tries the library as named, then once more in the model library's directory. The second try is
// made only when the library was not found; one that was found but failed otherwise gives null at
// once.
DLLFunction* ORXVELTExp::FindDLLFunction(const char* function, const char* library, DLLInitializationData* data,
                                         const char* signature) {
  if (DLLFunction* found = FindVELTFunctionInNamedDLL(function, library, data, signature)) return found;
  const uint32_t word = GetLastDLLError();
  if ((word & velt::kErrorBit) == 0 || (word & 0xFFFFu) != velt::kNotFound) return nullptr;
  if (library == nullptr || m_modelLibraryFile.empty()) return nullptr;
  // Procedure libraries shipped beside the model library are found there.
  const std::size_t directoryEnd = velt::LastSeparator(m_modelLibraryFile);
  if (directoryEnd == std::string::npos) return nullptr;
  const std::string_view name = library;
  const std::size_t baseStart = velt::LastSeparator(name);
  // Any directory in the given name is dropped: with the model in "C:\m\tank.dll", "lib\props.dll"
  // is looked for as "C:\m\props.dll".
  const std::string beside =
      m_modelLibraryFile.substr(0, directoryEnd + 1) +
      std::string(baseStart == std::string_view::npos ? name : name.substr(baseStart + 1));
  return FindVELTFunctionInNamedDLL(function, beside.c_str(), data, signature);
}

void ORXVELTExp::CacheModelTypeName() {
  if (m_model == nullptr) return;
  const char* const description = m_model->KR_DefaultDESCRIPTION();
  std::string_view text = description != nullptr ? description : "";
  // The name is the last blank-separated word, cut at its first tab: "Mixer Tank\tx", with \t a
  // tab, gives "Tank\tx" and then "Tank". Without a blank the whole text is used, and a null
  // description gives an empty name.
  const std::size_t blank = text.rfind(' ');
  if (blank != std::string_view::npos) text = text.substr(blank + 1);
  const std::size_t tab = text.find('\t');
  if (tab != std::string_view::npos) text = text.substr(0, tab);
  m_modelTypeName = std::string(text);
}
