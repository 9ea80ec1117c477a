// The contract between the block adapter and a model library: the entry
// points a model library exports, what kind each is, and the helpers that
// model code uses to export them.
//
// A model library is a shared object built with velt_add_model_library
// (cmake/VeltModelLibrary.cmake) that links against libveltexp.so.  For a
// model named MODEL (the upper-cased model name of the block's model string), the
// adapter looks up, in this order:
//
//   "_Compatibility", then "_Compatibility" MODEL   const uint32_t, optional (4)
//   marker, MODEL appended, then bare                any symbol, required, never used
//   MODEL "Factory", then "Factory"                  KR_ModelType* (), required
//   MODEL "PropertyInfo", then "PropertyInfo"        const PropertyInfoEntry* (), optional
//
// Entry points are C symbols, spelled exactly as above.  A library whose
// marker is found only bare is searched for a bare "Factory" only.
//
// A model library for the model REACTOR writes, at namespace scope:
//
//   VELT_MODEL_COMPATIBILITY_FOR(REACTOR, 5)
//   VELT_MODEL_MARKER_FOR(REACTOR)
//   VELT_MODEL_FACTORY_FOR(REACTOR, ReactorModel)
//   VELT_MODEL_PROPERTY_INFO_FOR(REACTOR, kReactorLists)   // optional
//
// or the bare forms (VELT_MODEL_COMPATIBILITY, VELT_MODEL_MARKER, ...) for a
// library that holds one model.
#pragma once

#include <array>
#include <cstddef>
#include <cwchar>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class KR_ModelType;

namespace velt::modellib {

// ---------------------------------------------------------------------------
// Entry points

enum class EntryKind : uint8_t {
  Data,      // a constant the adapter reads
  Marker,    // any symbol: only its presence and its module count
  Function,  // a C function the adapter calls
};

// Where the model's name goes when the entry is looked up for one model.
enum class ModelName : uint8_t {
  Appended,  // "_CompatibilityREACTOR"
  Prefixed,  // "REACTORFactory"
};

struct EntryPoint {
  // The bare name; null for the marker, whose name is built at run time
  // (MarkerEntryName).
  const char* bare;
  EntryKind kind;
  ModelName modelName;
  bool required;
};

// In lookup order.
inline constexpr EntryPoint kCompatibilityEntry = {"_Compatibility", EntryKind::Data, ModelName::Appended, false};
inline constexpr EntryPoint kMarkerEntry = {nullptr, EntryKind::Marker, ModelName::Appended, true};
inline constexpr EntryPoint kFactoryEntry = {"Factory", EntryKind::Function, ModelName::Prefixed, true};
inline constexpr EntryPoint kPropertyInfoEntry = {"PropertyInfo", EntryKind::Function, ModelName::Prefixed, false};
inline constexpr std::array<EntryPoint, 4> kEntryPoints = {kCompatibilityEntry, kMarkerEntry, kFactoryEntry,
                                                           kPropertyInfoEntry};

// The compatibility number of a library without a "_Compatibility" entry.
inline constexpr uint32_t kDefaultCompatibility = 4;
// From this number on the equations are expression trees (the model is a
// KR_ModelTypeEx or KR_StructureTypeEx); from the next, a KR_ModelTypeEx2.
inline constexpr uint32_t kExpressionTreeCompatibility = 5;
inline constexpr uint32_t kHostVectorCompatibility = 6;

inline constexpr size_t kMarkerLength = 8;

// The marker's name, built from a table each time it is asked for, so that
// the program holds no text of it.  The volatile reads keep the compiler
// from folding the table back into text.
inline std::array<char, kMarkerLength + 1> MarkerEntryName() {
  static const volatile uint8_t kTable[kMarkerLength] = {0x0C, 0x02, 0x18, 0xF5, 0xC3, 0xFA, 0xDA, 0xDE};
  std::array<char, kMarkerLength + 1> name{};
  for (size_t i = 0; i < kMarkerLength; ++i) name[i] = static_cast<char>(kTable[i] ^ (0x5A + 13 * i));
  return name;
}

// The name an entry is looked up under: for one model (MODEL appended or
// prefixed as the entry takes it), or bare when `model` is empty.
inline std::string EntryName(const EntryPoint& entry, std::string_view model) {
  const std::string bare = entry.bare ? std::string(entry.bare) : std::string(MarkerEntryName().data());
  if (model.empty()) return bare;
  return entry.modelName == ModelName::Appended ? bare + std::string(model) : std::string(model) + bare;
}

// ---------------------------------------------------------------------------
// Entry-point types

// The factory: a new model holding one reference, or null on failure.
using ModelFactoryFunction = KR_ModelType* (*)();

// One row of the "PropertyInfo" table; the table ends with a row whose
// `lists` is null.
//   lists:   the list name, '"', then each component name followed by '"'
//            (the list name at most 99 characters);
//   options: option entries, each a name followed by its value in double
//            quotes, several values separated by ','.
struct PropertyInfoEntry {
  const char* lists;
  const char* options;
};
using PropertyInfoFunction = const PropertyInfoEntry* (*)();

// ---------------------------------------------------------------------------
// The factory's helper

// A new model holding the one reference the factory hands over (models
// start without one).  Null when allocation fails (the model classes
// allocate through MyAllocate, whose operator new answers null) or the
// constructor throws: no exception leaves a factory.
template <class Model, class... Args>
Model* NewModel(Args&&... args) noexcept {
  Model* model = nullptr;
  try {
    model = new Model(std::forward<Args>(args)...);
  } catch (...) {
    return nullptr;
  }
  if (model) model->AddRef();
  return model;
}

// A script a model library publishes through KR_ModelType::Script.
struct PublishedScript {
  const wchar_t* name;
  const wchar_t* text;
};

// Script (name, index) over a fixed table: index 0 the text of the script
// of that name (compared exactly), index n > 0 the name of the n-th script,
// null otherwise.
template <std::size_t N>
const wchar_t* FindPublishedScript(const PublishedScript (&scripts)[N], const wchar_t* name, int index) {
  if (index > 0) return static_cast<std::size_t>(index) <= N ? scripts[index - 1].name : nullptr;
  if (index < 0 || name == nullptr) return nullptr;
  for (const PublishedScript& script : scripts)
    if (std::wcscmp(script.name, name) == 0) return script.text;
  return nullptr;
}

}  // namespace velt::modellib

// ---------------------------------------------------------------------------
// Export macros for model code

#define VELT_MODEL_EXPORT extern "C" __attribute__((visibility("default"), used))

#define VELT_MODEL_COMPATIBILITY(number) VELT_MODEL_EXPORT const uint32_t _Compatibility = (number);
#define VELT_MODEL_COMPATIBILITY_FOR(MODEL, number) \
  VELT_MODEL_EXPORT const uint32_t _Compatibility##MODEL = (number);

// The marker's spelling lives only here, in the macros model code expands;
// velt::modellib::MarkerEntryName() builds the same name.
#define VELT_MODEL_MARKER() VELT_MODEL_EXPORT const uint32_t VeltMark = 1;
#define VELT_MODEL_MARKER_FOR(MODEL) VELT_MODEL_EXPORT const uint32_t VeltMark##MODEL = 1;

#define VELT_MODEL_FACTORY(ModelClass) \
  VELT_MODEL_EXPORT KR_ModelType* Factory() { return velt::modellib::NewModel<ModelClass>(); }
#define VELT_MODEL_FACTORY_FOR(MODEL, ModelClass) \
  VELT_MODEL_EXPORT KR_ModelType* MODEL##Factory() { return velt::modellib::NewModel<ModelClass>(); }

#define VELT_MODEL_PROPERTY_INFO(table) \
  VELT_MODEL_EXPORT const velt::modellib::PropertyInfoEntry* PropertyInfo() { return (table); }
#define VELT_MODEL_PROPERTY_INFO_FOR(MODEL, table) \
  VELT_MODEL_EXPORT const velt::modellib::PropertyInfoEntry* MODEL##PropertyInfo() { return (table); }
