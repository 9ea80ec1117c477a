/*
 * Checks how entry point names are built, how NewModel hands out a model, and whether two fixture
 * libraries really export what those names promise. EntryName joins an entry with a model name,
 * and Own then looks the result up in a loaded library, accepting only symbols the library defines
 * itself. The library test depends on its order: load, look up, read or call, close, and only then
 * ask whether the library is gone. Addresses and symbol entries point into the loaded image and
 * must not be used after dlclose.
 */
#include "block/modellibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using velt::modellib::EntryName;
using velt::modellib::EntryPoint;

// The entry decides on which side the model name goes, as in VeltMarkREACTOR and REACTORFactory.
// An empty model name leaves the bare entry name.
TEST(ModelLibrary, EntryNamesForOneModelAndBare) {
  const struct {
    const EntryPoint& entry;
    const char* forReactor;
    const char* bare;
  } cases[] = {
      {velt::modellib::kCompatibilityEntry, "_CompatibilityREACTOR", "_Compatibility"},
      {velt::modellib::kMarkerEntry, "VeltMarkREACTOR", "VeltMark"},
      {velt::modellib::kFactoryEntry, "REACTORFactory", "Factory"},
      {velt::modellib::kPropertyInfoEntry, "REACTORPropertyInfo", "PropertyInfo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntryName(c.entry, "REACTOR"), c.forReactor);
    EXPECT_EQ(EntryName(c.entry, ""), c.bare);
  }
  EXPECT_EQ(std::strlen(velt::modellib::MarkerEntryName().data()), velt::modellib::kMarkerLength);
}

struct Counted {
  static inline int live = 0;
  // Starts at 0, so the 1 seen by the test can only come from NewModel taking the reference.
  uint32_t refs = 0;
  explicit Counted(int tag) : tag(tag) { ++live; }
  ~Counted() { --live; }
  uint32_t AddRef() { return ++refs; }
  int tag;
};

struct Throws {
  Throws() { throw std::runtime_error("constructor failed"); }
  uint32_t AddRef() { return 1; }
};

struct OutOfMemory {
  // Being noexcept matters: a new expression then tests the result and yields null without running
  // the constructor. Without it, returning null would be undefined behaviour.
  static void* operator new(std::size_t) noexcept { return nullptr; }
  static void operator delete(void*) noexcept {}
  uint32_t AddRef() { return 1; }
};

TEST(ModelLibrary, NewModelHandsOverOneReferenceOrNull) {
  Counted* model = velt::modellib::NewModel<Counted>(7);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->refs, 1u);
  EXPECT_EQ(model->tag, 7);
  // Counted has no Release, so the test deletes it directly; live back at 0 shows that no second
  // instance was made.
  delete model;
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(velt::modellib::NewModel<Throws>(), nullptr) << "no exception leaves a factory";
  EXPECT_EQ(velt::modellib::NewModel<OutOfMemory>(), nullptr);
}

// A symbol of the library itself, with its symbol-table entry; dlsym on a
// handle also answers from the library's dependencies, which do not count.
struct Symbol {
  void* address = nullptr;
  const ElfW(Sym)* entry = nullptr;
};

// Returns an empty Symbol when the name is missing or belongs to another library. Paths are
// compared as text, so path must be spelled as it was given to dlopen.
Symbol Own(void* handle, const std::string& name, const std::string& path) {
  Symbol s;
  void* address = dlsym(handle, name.c_str());
  if (!address) return s;
  Dl_info info{};
  void* extra = nullptr;
  if (!dladdr1(address, &info, &extra, RTLD_DL_SYMENT) || !info.dli_fname || path != info.dli_fname) return s;
  s.address = address;
  s.entry = static_cast<const ElfW(Sym)*>(extra);
  return s;
}

// Gives -1, which is no ELF symbol type, when there is no table entry.
int TypeOf(const Symbol& s) { return s.entry ? ELF64_ST_TYPE(s.entry->st_info) : -1; }

// clang's AddressSanitizer puts a red zone after each global and counts it
// in the symbol's size: 32 bytes in all for a 4-byte object.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELT_GLOBALS_HAVE_RED_ZONES 1
#endif
#endif
#ifdef VELT_GLOBALS_HAVE_RED_ZONES
constexpr size_t kCompatibilitySymbolSize = 32;
#else
constexpr size_t kCompatibilitySymbolSize = sizeof(uint32_t);
#endif

TEST(ModelLibrary, FixtureLibrariesExportTheContract) {
  const struct {
    const char* path;
    const char* model;  // "" for bare entry points
    uint32_t compatibility;
    bool propertyInfo;
  } fixtures[] = {
      {VELT_FIXTURE_SUFFIXED_PATH, "FIXTURE", 6, true},
      {VELT_FIXTURE_BARE_PATH, "", 5, false},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.path);
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps one
    // fixture's names from answering for the other.
    void* handle = dlopen(f.path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The form this library must not export: bare names for the suffixed fixture, FIXTURE names
    // for the bare one.
    const std::string other = *f.model ? "" : "FIXTURE";

    const Symbol compatibility = Own(handle, EntryName(velt::modellib::kCompatibilityEntry, f.model), f.path);
    ASSERT_NE(compatibility.address, nullptr);
    EXPECT_EQ(TypeOf(compatibility), STT_OBJECT);
    EXPECT_EQ(compatibility.entry->st_size, kCompatibilitySymbolSize);
    EXPECT_EQ(*static_cast<const uint32_t*>(compatibility.address), f.compatibility);
    EXPECT_EQ(Own(handle, EntryName(velt::modellib::kCompatibilityEntry, other), f.path).address, nullptr);

    // The marker, under the name built at run time.
    const Symbol marker = Own(handle, EntryName(velt::modellib::kMarkerEntry, f.model), f.path);
    EXPECT_NE(marker.address, nullptr);
    EXPECT_EQ(Own(handle, EntryName(velt::modellib::kMarkerEntry, other), f.path).address, nullptr);

    const Symbol factory = Own(handle, EntryName(velt::modellib::kFactoryEntry, f.model), f.path);
    ASSERT_NE(factory.address, nullptr);
    EXPECT_EQ(TypeOf(factory), STT_FUNC);
    const auto create = reinterpret_cast<velt::modellib::ModelFactoryFunction>(factory.address);
    EXPECT_EQ(create(), nullptr) << "no model classes yet: the factory reports failure";

    const Symbol info = Own(handle, EntryName(velt::modellib::kPropertyInfoEntry, f.model), f.path);
    EXPECT_EQ(info.address != nullptr, f.propertyInfo);
    if (info.address) {
      EXPECT_EQ(TypeOf(info), STT_FUNC);
      const auto* rows = reinterpret_cast<velt::modellib::PropertyInfoFunction>(info.address)();
      ASSERT_NE(rows, nullptr);
      EXPECT_STREQ(rows[0].lists, "Default\"WATER\"METHANOL\"");
      EXPECT_EQ(rows[1].lists, nullptr);
    }

    // Linked against the library it builds its models from.
    void* allocate = dlsym(handle, "MyAllocate");
    EXPECT_NE(allocate, nullptr);
    // Found through the handle but not owned, so the allocator comes from a dependency and not
    // from a private copy.
    EXPECT_EQ(Own(handle, "MyAllocate", f.path).address, nullptr);

    // And really unloaded when its last handle goes.
    ASSERT_EQ(dlclose(handle), 0);
    // RTLD_NOLOAD loads nothing and returns a handle only if the library is still resident. Such a
    // handle counts as a reference, so it is closed again.
    void* still = dlopen(f.path, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    if (still) dlclose(still);
  }
}

}  // namespace
