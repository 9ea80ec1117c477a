/*
 * Loads a block-factory library with dlopen and talks to it through the entry points it exports.
 * Open has to succeed first: it checks the library, fills the command table and obtains the
 * factory that CreateBlock and LastError use. CreateTwin and SetDiagnosticLevel go through two
 * optional entry points instead. The registered_ flag ties Unload and the destructor together.
 */
#include "host/factoryhost.h"

#include <dlfcn.h>

#include "framework/utils/rtovalue.h"

namespace velthost {
namespace {

constexpr int kFactoryInterfaceMajor = 11;

// A symbol the library lacks comes back as null, which is how Open tells a missing entry point.
template <class F>
F Lookup(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

FactoryLibraryHost::~FactoryLibraryHost() {
  if (handle_ == nullptr) return;
  // A library that refuses to unload keeps blocks alive: it stays mapped.
  if (!registered_ || Unload() >= 0) dlclose(handle_);
}

std::string FactoryLibraryHost::Open(const std::string& path, const char* factoryType) {
  // A check that fails after dlopen leaves handle_ set, so one host object serves one library and
  // the destructor closes it.
  if (handle_ != nullptr) return "a library is already open";
  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a solve.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    return std::string("cannot open ") + path + ": " + (why != nullptr ? why : "");
  }
  const auto identity = Lookup<const char* (*)()>(handle_, "orxdll_identity");
  const auto version = Lookup<int (*)(const char*, int*, int*)>(handle_, "orxdll_version");
  const auto init = Lookup<InitFunction>(handle_, "orxdll_init");
  unload_ = Lookup<UnloadFunction>(handle_, "orxdll_unload");
  // These two may be missing: CreateTwin then answers null and SetDiagnosticLevel -1.
  twin_ = Lookup<int (*)(void*, const char*, void**)>(handle_, "veltexp_velteoblk");
  diagLevel_ = Lookup<int (*)(void*, int)>(handle_, "veltexp_setdiaglevel");
  if (identity == nullptr || version == nullptr || init == nullptr || unload_ == nullptr)
    return "not a block-factory library: " + path;
  identity_ = identity() != nullptr ? identity() : "";
  int major = 0, minor = 0;
  if (version("ORXBLKFACTORY", &major, &minor) != 0 || major != kFactoryInterfaceMajor)
    return "the library's factory interface is not version 11";
  for (const auto& command : standardCommands_) commands_.add(command.get());
  if (init(nullptr, &library_, nullptr, nullptr, &commands_) != 0) return "the library registered no factory";
  registered_ = true;
  factory_ = library_.Lookup(factoryType);
  if (factory_ == nullptr) return std::string("the library has no factory of type ") + factoryType;
  return {};
}

ORXEOBlockImpl* FactoryLibraryHost::CreateBlock(const char* name, const char* specification) {
  if (factory_ == nullptr) return nullptr;
  value_t value;
  value_set_string(&value, specification != nullptr ? specification : "");
  // Without a specification the factory gets a null pointer, not an empty string.
  ORXEOBlock* block = factory_->CreateBlock(name, specification != nullptr ? &value : nullptr);
  return block != nullptr ? dynamic_cast<ORXEOBlockImpl*>(block) : nullptr;
}

ORXEOBlockImpl* FactoryLibraryHost::CreateTwin(ORXEOBlockImpl* block, const char* name) {
  void* twin = nullptr;
  // The entry point takes a void*, so the cast to the base class has to come first to pass the
  // base's address.
  if (twin_ == nullptr || block == nullptr || twin_(static_cast<ORXEOBlock*>(block), name, &twin) != 0) return nullptr;
  return ORXEOBlockImpl::FromHandle(twin);
}

int FactoryLibraryHost::SetDiagnosticLevel(ORXEOBlockImpl* block, int level) {
  if (diagLevel_ == nullptr || block == nullptr) return -1;
  return diagLevel_(static_cast<ORXEOBlock*>(block), level);
}

const char* FactoryLibraryHost::LastError() const { return factory_ != nullptr ? factory_->LastError() : ""; }

int FactoryLibraryHost::Unload() {
  if (!registered_ || unload_ == nullptr) return -2;
  const int answer = unload_(nullptr, &library_);
  // From here CreateBlock answers null, and the destructor closes the library without asking
  // again.
  if (answer >= 0) {
    registered_ = false;
    factory_ = nullptr;
  }
  return answer;
}

}  // namespace velthost
