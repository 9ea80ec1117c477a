// The library's exported entry points: the block-factory entry points the
// host framework loads the library through, the block factory, and the
// veltexp_* functions other programs drive blocks with.  Every one is a C
// symbol, checks a block it is given against the live blocks before any
// cast, and lets no exception out.
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "block/veltexpentry.h"

#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "foundation/veltexp_api.h"
#include "framework/core/orxfactorylib.h"
#include "framework/core/orxframe.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtovalue.h"

namespace {

// Negative as an int (-2147467259), so a caller testing for a result below zero sees failure,
// while 0 stays success.
constexpr int kEFail = static_cast<int>(0x80004005u);

// One row of the table below. A new row must go in at its byte-order place, because orxdll_version
// halves the table to search it; it also shifts the indexes that orxdll_interface answers to.
struct InterfaceRow {
  const char* name;
  int major;
  int minor;
};
// Sorted by name, compared as plain bytes.
constexpr InterfaceRow kInterfaces[] = {
    {"ORXBLKFACTORY", 11, 1}, {"ORXBLKSUPPORT", 11, 0}, {"ORXBLOCK", 11, 0}, {"ORXDLL", 11, 0}, {"ORXPIPE", 3, 0}};

// State shared by the whole library and kept between calls: the veltexp_* setters write it, and
// BlockFactory::Create, HostEntry and EntryParentPath read it.
struct EntrySettings {
  int factories = 0;
  // Applies to one block only: the next block the factory makes takes this level and puts 4 back.
  int pendingDiagLevel = 4;
  // Raised by veltexp_init, veltexp_init_customreaction and the setters, even when the call is
  // then refused; nothing here lowers it again.
  bool entryPointUsed = false;
  // Not owned: only the pointer is kept, and HostEntry hands it on.
  void* hostInformation = nullptr;
  std::string parentPath;  // a copy: the caller's text need not outlive the call
  // Tells a null path from an empty one, which parentPath alone cannot do.
  bool parentPathSet = false;
  int hostVersion = 0;
};
// Built on the first call, so it is ready whichever entry point the host calls first.
EntrySettings& Settings() {
  static EntrySettings settings;
  return settings;
}

}  // namespace

velt::HostEntryState velt::HostEntry() {
  const EntrySettings& settings = Settings();
  return {settings.entryPointUsed, settings.hostVersion, settings.hostInformation};
}

namespace {

// The adapter behind a handle of either address, or null: a handle that
// names no live block is never cast.
ORXVELTExp* AdapterFromHandle(const void* handle) {
  ORXEOBlockImpl* block = ORXEOBlockImpl::FromHandle(handle);
  // A live block of another class fails the cast and gives null too, so callers need only the one
  // null check.
  return block != nullptr ? dynamic_cast<ORXVELTExp*>(block) : nullptr;
}

// Runs body and turns any exception into failure, since none may cross the C boundary. What body
// did before it threw stays done. A body that returns both nullptr and a pointer has to spell out
// its return type, or the lambda's type cannot be deduced.
template <class F, class R>
R Guarded(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Lives on the heap: orxdll_init makes it and Release deletes it, so nothing may touch it after
// Release. The command table is only passed on to the blocks it makes and is not owned.
class BlockFactory final : public ORXBlkFactory {
 public:
  explicit BlockFactory(rtproc_table_t* commands) : m_commands(commands) {}
  void Release() override { delete this; }
  ORXEOBlock* CreateBlock(const char* name, const value_t* specification) override {
    return Guarded(static_cast<ORXEOBlock*>(nullptr), [&]() -> ORXEOBlock* { return Create(name, specification); });
  }
  const char* TypeName() override { return "VELTEXP"; }
  // The text belongs to the factory, so a caller that needs it after Release must copy it. It is
  // empty while no failure has been recorded.
  const char* LastError() override { return m_lastError.c_str(); }
  int Reserved() override { return 0; }

 private:
  void Record(const char* error) {
    // The first failure stays until the factory goes.
    if (m_lastError.empty() && error != nullptr) m_lastError = error;
  }
  ORXEOBlock* Create(const char* name, const value_t* specification) {
    auto* block = new ORXVELTExp(name, false, m_commands);
    block->set_diag_level(Settings().pendingDiagLevel);
    // The level is used up here, before the load, so a block that fails to load consumes it as
    // well. With level 2 set ahead, the first block gets 2 and the second gets 4.
    Settings().pendingDiagLevel = 4;
    const EntrySettings& settings = Settings();
    const std::string plain = name != nullptr ? name : "";
    // Only the name used for loading carries the parent path; the block itself was built with the
    // plain one. Path "A.B" and name "C" load as "A.B.C", while an empty path gives "C" without a
    // leading dot.
    const std::string loadName =
        settings.parentPathSet && !settings.parentPath.empty() ? settings.parentPath + "." + plain : plain;
    if (specification == nullptr) {
      // The model comes later from the block's stored state; a name that
      // would read as a specification is not asked for on the console.
      return static_cast<ORXEOBlock*>(block);
    }
    // Null means the model loaded; anything else is the error text.
    const char* error = block->LoadModel(specification, loadName.c_str());
    if (error != nullptr) {
      block->Destroy();
      Record(error);
      return nullptr;
    }
    return static_cast<ORXEOBlock*>(block);
  }

  std::string m_lastError;
  rtproc_table_t* m_commands;
};

// The specification of veltexp_init; empty when dir or model would carry
// items of their own into it.
bool InitSpecification(const char* dir, const char* model, std::string& out) {
  // A comma separates the items of a specification, so one inside either text would start a new
  // item.
  if (std::strchr(model, ',') != nullptr || (dir != nullptr && std::strchr(dir, ',') != nullptr)) return false;
  std::string directory = dir != nullptr ? dir : "";
  // One trailing separator is dropped because one is added below: "C:\m\" and "x" give
  // "model=C:\m\x". Without a directory the model is named alone.
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
  out = directory.empty() ? std::string("fixconnectedinletports=yes,model=") + model
                          : "fixconnectedinletports=yes,model=" + directory + "\\" + model;
  return true;
}

// Makes a block without the factory: the level comes from the argument, so the pending one stays
// for the next factory block, and the parent path is not put before the name. On a failed load the
// block is destroyed and null returned.
ORXVELTExp* InitBlock(const char* blockName, const char* dir, const char* model, int diagLevel) {
  Settings().entryPointUsed = true;
  if (blockName == nullptr || blockName[0] == '\0' || model == nullptr || model[0] == '\0') return nullptr;
  std::string specification;
  if (!InitSpecification(dir, model, specification)) return nullptr;
  auto* block = new ORXVELTExp(blockName, true, nullptr);
  block->set_diag_level(diagLevel);
  value_t value;
  value_set_string(&value, specification.c_str());
  if (block->LoadModel(&value, blockName) != nullptr) {
    block->Destroy();
    return nullptr;
  }
  return block;
}

// Bits 0x2, 0x4 and 0x8 keep their places, 0x100 moves down to 1, and the rest are dropped, so
// mode 0x106 gives 7 and mode 0x1 gives 0. The largest int is a special case that sets every flag.
int MappedFlags(int mode) {
  if (mode == 0x7FFFFFFF) return -1;
  int flags = 0;
  if ((mode & 0x2) != 0) flags |= 2;
  if ((mode & 0x4) != 0) flags |= 4;
  if ((mode & 0x8) != 0) flags |= 8;
  if ((mode & 0x100) != 0) flags |= 1;
  return flags;
}

// The named model property, or the model; null when the name finds nothing.
KR_Containable* ResetTarget(ORXVELTExp& block, const char* name) {
  KR_ModelType* model = block.Model();
  if (model == nullptr) return nullptr;
  if (name == nullptr || name[0] == '\0') return model;
  return model->FindProperty(name);
}

// Retracts at each word; only the words from `deciding` on decide whether
// anything was retracted.
int Reset(void* handle, const char* name, int categories, int mode, std::initializer_list<uint32_t> words,
          size_t deciding) {
  ORXVELTExp* block = AdapterFromHandle(handle);
  if (block == nullptr) return 0;
  // Held until the function returns, so it covers the retraction and the recount.
  const velt::CurrentControllerGuard guard;
  // Static, hence shared by all models: it must be set for this block before the target is
  // searched and retracted.
  KR_ModelType::m_iEqnContext = block->IsEOAlterEgo() ? 1 : 0;
  KR_Containable* target = ResetTarget(*block, name);
  // Nothing was found to retract, but the degrees of freedom are still counted before 1 is
  // returned.
  if (target == nullptr) {
    block->DegreesOfFreedom();
    return 1;
  }
  const auto flags = static_cast<unsigned>(MappedFlags(mode));
  bool retracted = false;
  size_t i = 0;
  for (const uint32_t word : words) {
    // Called outside the || below, which would otherwise skip the remaining words once one of them
    // had retracted something.
    const bool any = target->RetractNonModelAssignment(block, word, categories, flags);
    // With deciding 1 the first word is applied but its result ignored; with 0 every word counts.
    if (i++ >= deciding) retracted = retracted || any;
  }
  if (retracted) {
    block->SetStatus("Not solved", block->IsEOInstance());
    block->PerformStructuralChange();
  }
  // Counted last, so that the count reflects the retraction and any structural change.
  block->DegreesOfFreedom();
  return 0;
}

}  // namespace

extern "C" {

VELTEXP_API const char* KR_RunMode() { return "Dynamic"; }

VELTEXP_API const char* orxdll_identity() { return "VELTExport version 11.0"; }

VELTEXP_API int orxdll_interface(int i, const char** name, int* major, int* minor) {
  // A host can list the interfaces by counting i up from 0 until this returns 1. Each output may
  // be null when it is not wanted.
  if (i < 0 || i >= static_cast<int>(std::size(kInterfaces))) return 1;
  if (name != nullptr) *name = kInterfaces[i].name;
  if (major != nullptr) *major = kInterfaces[i].major;
  if (minor != nullptr) *minor = kInterfaces[i].minor;
  return 0;
}

VELTEXP_API int orxdll_version(const char* name, int* major, int* minor) {
  if (name == nullptr || major == nullptr || minor == nullptr) return 1;
  // Binary search. For "ORXDLL" the middle row is 2, "ORXBLOCK", which sorts lower, so lo becomes
  // 3 and row 3 matches. The bounds are signed because hi reaches -1 for a name that sorts before
  // the first row. An unknown name leaves major and minor untouched.
  int lo = 0, hi = static_cast<int>(std::size(kInterfaces)) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int order = std::strcmp(name, kInterfaces[mid].name);
    if (order == 0) {
      *major = kInterfaces[mid].major;
      *minor = kInterfaces[mid].minor;
      return 0;
    }
    if (order < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return 1;
}

VELTEXP_API int orxdll_init(rtopipe* pipe, ORXFactoryLib* library, void*, void*, rtproc_table_t* commands) {
  return Guarded(1, [&] {
    if (library == nullptr) {
      if (pipe != nullptr) rtoprintf(pipe, "No factory library\n");
      return 1;
    }
    auto* factory = new BlockFactory(commands);
    // A refused factory is still ours to release; an accepted one stays listed until orxdll_unload
    // takes it out.
    if (!library->AddFactory(factory)) {
      factory->Release();
      return 1;
    }
    ++Settings().factories;
    return 0;
  });
}

// Returns 0 when the library's list is empty afterwards, 1 when it still holds other factories, -1
// while blocks live and -2 when there was no factory to remove or an exception came.
VELTEXP_API int orxdll_unload(rtopipe* pipe, ORXFactoryLib* library) {
  return Guarded(-2, [&] {
    // Checked before anything is removed: live blocks still run code from this library, so a
    // refusal must leave the factory in place.
    if (velt::AdapterState().liveBlocks > 0) return -1;
    ORXBlkFactory* factory = library != nullptr ? library->Lookup("VELTEXP") : nullptr;
    if (factory == nullptr) {
      if (pipe != nullptr) rtoprintf(pipe, "Unable to remove block factory from library.\n");
      return -2;
    }
    // Taken off the list before it is released, so that the list never holds a deleted factory.
    library->Remove(factory);
    factory->Release();
    --Settings().factories;
    return library->Count() > 0 ? 1 : 0;
  });
}

VELTEXP_API int veltexp_init(const char* blockName, const char* dir, const char* model, int diagLevel, void** out) {
  return Guarded(1, [&] {
    if (out == nullptr) return 1;
    *out = nullptr;
    // The output is already null by now, so a failure from here on leaves the caller with null and
    // not an old pointer.
    ORXVELTExp* block = InitBlock(blockName, dir, model, diagLevel);
    if (block == nullptr) return 1;
    *out = static_cast<ORXEOBlockImpl*>(block);
    return 0;
  });
}

VELTEXP_API ORXEOBlock* veltexp_init_customreaction(const char* blockName, const char* dir, const char* model,
                                                   int diagLevel) {
  return Guarded(static_cast<ORXEOBlock*>(nullptr), [&]() -> ORXEOBlock* {
    // Hands out the ORXEOBlock address, where veltexp_init gives the ORXEOBlockImpl one;
    // AdapterFromHandle takes either.
    ORXVELTExp* block = InitBlock(blockName, dir, model, diagLevel);
    return block != nullptr ? static_cast<ORXEOBlock*>(block) : nullptr;
  });
}

VELTEXP_API int veltexp_velteoblk(void* handle, const char* name, void** out) {
  return Guarded(1, [&] {
    if (name == nullptr || name[0] == '\0') return 1;
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr) return 0;
    if (out == nullptr || block->Model() == nullptr) return 1;
    auto* twin = new ORXVELTExp(name, block->Model(), block->Compatibility());
    // The twin takes its model from the source block in its constructor; without one it is of no
    // use and is destroyed.
    if (twin->Model() == nullptr) {
      twin->Destroy();
      return 1;
    }
    // From here the source's settings are carried over one by one, so a new block setting that the
    // twin must share has to be added here too.
    twin->set_diag_level(block->diag_level());
    twin->SetEOStatus(block->EOStatus());
    twin->SetSMStatus(block->SMStatus());
    twin->SetSolutionModeToEO(block->SolutionModeToEO());
    if (block->Host() != nullptr) twin->SetHost(block->Host());
    twin->SetFixConnectedInletPorts(block->FixConnectedInletPorts());
    twin->SetRunModeValue(block->RunMode());
    *out = static_cast<ORXEOBlock*>(twin);
    return 0;
  });
}

// Returns 1 when the block was destroyed and 0 when the handle named no live adapter.
VELTEXP_API int veltexp_destroy(void* handle) {
  return Guarded(0, [&] {
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr) return 0;
    block->Destroy();
    return 1;
  });
}

VELTEXP_API int veltexp_reset(void* handle, const char* name, int categories, int mode) {
  return Guarded(0, [&] {
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr) return 0;
    // Every word decides here (deciding is 0), so a retraction in either pass resets the status.
    if (block->IsEOAlterEgo()) return Reset(handle, name, categories, mode, {0xFE000000u}, 0);
    return Reset(handle, name, categories, mode, {0x3E800000u, 0xBE000000u}, 0);
  });
}

VELTEXP_API int veltexp_reset2(void* handle, const char* name, int categories, int mode, bool userAssignments) {
  return Guarded(0, [&] {
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr) return 0;
    // Without userAssignments the top bit is added, which yields the words of veltexp_reset:
    // 0x3E000000 becomes 0xBE000000 and 0x7E000000 becomes 0xFE000000.
    uint32_t word = block->IsEOAlterEgo() ? 0x7E000000u : 0x3E000000u;
    if (!userAssignments) word |= 0x80000000u;
    // The first word is applied but does not decide, so a retraction made by it alone neither
    // resets the status nor triggers a structural change.
    return Reset(handle, name, categories, mode, {0x3E800000u, word}, 1);
  });
}

VELTEXP_API int veltexp_reconcile(void* handle, const char* name, int mode) {
  return Guarded(1, [&] {
    KR_ModelType::m_iEqnContext = 0;
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr) return 1;
    // A block without a counterpart has nothing to reconcile, which counts as success.
    if (block->AlterEgo() == nullptr) return 0;
    // Either block of the pair may be passed in. For the EO instance the work moves to its
    // counterpart, which is looked up among the live blocks again before use.
    ORXVELTExp* sm = block->IsEOInstance() ? AdapterFromHandle(static_cast<ORXEOBlockImpl*>(
                                                 dynamic_cast<ORXVELTExp*>(block->AlterEgo())))
                                           : block;
    if (sm == nullptr) return 1;
    KR_Containable* target = ResetTarget(*sm, name);
    if (target == nullptr) {
      sm->DegreesOfFreedom();
      return 1;
    }
    // The structure is redone only when the reconciliation reports a change; the degrees of
    // freedom are counted either way.
    if (target->ReconcileEOToSM(sm, MappedFlags(mode))) sm->PerformStructuralChange();
    sm->DegreesOfFreedom();
    return 0;
  });
}

VELTEXP_API int veltexp_rename(void* handle, const char* oldName, const char* newName) {
  return Guarded(kEFail, [&] {
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr) return kEFail;
    return block->Rename(oldName, newName) ? 0 : kEFail;
  });
}

VELTEXP_API int veltexp_runvbscript(void* handle, const char* name, const char* path) {
  // A handle that names no live adapter arrives in RunVBScript as a null block, and the result is
  // then that function's to choose.
  return Guarded(kEFail, [&] { return velt::RunVBScript(AdapterFromHandle(handle), name, path); });
}

VELTEXP_API int veltexp_HasGlobalData(void* handle, bool* out) {
  return Guarded(kEFail, [&] {
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr || out == nullptr) return kEFail;
    *out = block->HasGlobalData(nullptr);
    return 0;
  });
}

namespace {
int SetPause(void* handle, int state) {
  ORXVELTExp* block = AdapterFromHandle(handle);
  // Run mode 2 is left alone. The frame and its run control may each be missing, and then no pause
  // state is set.
  if (block != nullptr && block->RunMode() != 2) {
    if (ORXFrame* frame = FrameOf(block->inner_container(0))) {
      if (ORXRunControl* control = frame->run_control()) control->set_pause(state);
    }
  }
  return kEFail;
}
}  // namespace

VELTEXP_API int veltexp_PauseBatchSep(void* handle) {
  return Guarded(kEFail, [&] { return SetPause(handle, ORXRunControl::kPaused); });
}

VELTEXP_API int veltexp_ResumeBatchSep(void* handle) {
  return Guarded(kEFail, [&] { return SetPause(handle, ORXRunControl::kRunning); });
}

VELTEXP_API const wchar_t* veltexp_ast_libraries(void* handle) {
  return Guarded(static_cast<const wchar_t*>(nullptr), [&]() -> const wchar_t* {
    ORXVELTExp* block = AdapterFromHandle(handle);
    // Slot -1 of Script holds the libraries; veltexp_ast_type_name and veltexp_ast_types count on
    // from it.
    return block != nullptr && block->Model() != nullptr ? block->Model()->Script(nullptr, -1) : nullptr;
  });
}

VELTEXP_API const wchar_t* veltexp_ast_type_name(void* handle, int i) {
  return Guarded(static_cast<const wchar_t*>(nullptr), [&]() -> const wchar_t* {
    ORXVELTExp* block = AdapterFromHandle(handle);
    // The largest int is refused because i + 1 would overflow. Index 0 maps to slot -1, the
    // libraries, so the types start at index 1, slot -2.
    if (block == nullptr || block->Model() == nullptr || i < 0 || i == 0x7FFFFFFF) return nullptr;
    return block->Model()->Script(nullptr, -(i + 1));
  });
}

VELTEXP_API const wchar_t* veltexp_ast_type_text(void* handle, const wchar_t* typeName) {
  return Guarded(static_cast<const wchar_t*>(nullptr), [&]() -> const wchar_t* {
    ORXVELTExp* block = AdapterFromHandle(handle);
    return block != nullptr && block->Model() != nullptr ? block->Model()->Script(typeName, 0) : nullptr;
  });
}

VELTEXP_API int veltexp_ast_types(void* handle) {
  return Guarded(0, [&] {
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr || block->Model() == nullptr) return 0;
    // Bounded: a model that answers for ever is not followed for ever.
    constexpr int kMostTypes = 100000;
    int k = 0;
    while (k < kMostTypes && block->Model()->Script(nullptr, -(k + 1)) != nullptr) ++k;
    // Slot -1 is the libraries and not a type, so it is taken off: if slots -1 to -4 answer, k is
    // 4 and the result 3, matching indexes 1 to 3 of veltexp_ast_type_name.
    return k > 0 ? k - 1 : 0;
  });
}

VELTEXP_API int veltexp_setdiaglevel(void* handle, int level) {
  return Guarded(kEFail, [&] {
    Settings().entryPointUsed = true;
    ORXVELTExp* block = AdapterFromHandle(handle);
    if (block == nullptr) return kEFail;
    block->set_diag_level(level);
    return 0;
  });
}

// Sets the level for a block not made yet, where veltexp_setdiaglevel changes a living one.
VELTEXP_API int veltexp_setdiaglevelforfac(int level) {
  Settings().entryPointUsed = true;
  Settings().pendingDiagLevel = level;
  return 0;
}

VELTEXP_API int veltexp_set_extra_info_for_factory(void* info, int level) {
  Settings().entryPointUsed = true;
  Settings().pendingDiagLevel = level;
  // A null pointer keeps the earlier information, while the level above is replaced in any case.
  if (info != nullptr) Settings().hostInformation = info;
  return 0;
}

VELTEXP_API int veltexp_set_parent_path(const char* path) {
  return Guarded(0, [&] {
    Settings().entryPointUsed = true;
    // Null withdraws the path. An empty text counts as set: BlockFactory adds no prefix in either
    // case, but EntryParentPath returns null for the first and "" for the second.
    Settings().parentPathSet = path != nullptr;
    Settings().parentPath = path != nullptr ? path : "";
    return 0;
  });
}

VELTEXP_API int veltexp_setcorvaneversion(int version) {
  Settings().entryPointUsed = true;
  // Only stored here; HostEntry passes it on.
  Settings().hostVersion = version;
  return 0;
}

}  // extern "C"

// The pointer leads into the stored text, so it must not be kept across a later
// veltexp_set_parent_path.
const char* velt::EntryParentPath() {
  return Settings().parentPathSet ? Settings().parentPath.c_str() : nullptr;
}
