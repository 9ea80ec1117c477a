// The test host's side of a block-factory library: it opens the library
// with dlopen, checks its identity and interface versions, has it register
// its block factory with the host's factory library, creates blocks through
// that factory, and lets the library go only when it agrees to unload.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "framework/core/orxfactorylib.h"
#include "framework/core/rtoproc.h"

struct rtopipe;

namespace velthost {

class FactoryLibraryHost {
 public:
  FactoryLibraryHost() = default;
  FactoryLibraryHost(const FactoryLibraryHost&) = delete;
  FactoryLibraryHost& operator=(const FactoryLibraryHost&) = delete;
  // Unloads (when the library agrees) and closes the library.
  ~FactoryLibraryHost();

  // Opens the library and registers its factory of the type; the error
  // text, empty on success.
  std::string Open(const std::string& path, const char* factoryType = "VELTEXP");
  // A new block from the factory, or null (the factory's last error then
  // says why).
  ORXEOBlockImpl* CreateBlock(const char* name, const char* specification);
  const char* LastError() const;
  // The block's equation-oriented twin through the library's
  // veltexp_velteoblk, or null when the library refuses one.
  ORXEOBlockImpl* CreateTwin(ORXEOBlockImpl* block, const char* name);
  // The block's diagnostic level through veltexp_setdiaglevel; its answer.
  int SetDiagnosticLevel(ORXEOBlockImpl* block, int level);
  const char* Identity() const { return identity_.c_str(); }
  // The host's command table, handed to the library's factory: the
  // framework's commands and those the library's blocks register.
  rtproc_table_t& Commands() { return commands_; }
  // The library's answer: 0 unloaded, 1 other factories remain, -1 refused
  // while blocks live, -2 no factory.
  int Unload();

 private:
  using InitFunction = int (*)(rtopipe*, ORXFactoryLib*, void*, void*, rtproc_table_t*);
  using UnloadFunction = int (*)(rtopipe*, ORXFactoryLib*);

  void* handle_ = nullptr;
  UnloadFunction unload_ = nullptr;
  int (*twin_)(void*, const char*, void**) = nullptr;
  int (*diagLevel_)(void*, int) = nullptr;
  ORXFactoryLib library_;
  ORXBlkFactory* factory_ = nullptr;
  std::string identity_;
  bool registered_ = false;
  rtproc_table_t commands_;
  // Declared after the table: they take themselves out of it when they go.
  std::vector<std::unique_ptr<rtproc_t>> standardCommands_ = rtproc_standard_commands();
};

// Runs body(host, result) with the library open; what fails to open it, or
// throws, lands in result.error. Never throws.
template <class Result, class Body>
Result WithOpenLibrary(const std::string& library, Body body) {
  Result result;
  try {
    FactoryLibraryHost host;
    result.error = host.Open(library);
    if (result.error.empty()) body(host, result);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace velthost
