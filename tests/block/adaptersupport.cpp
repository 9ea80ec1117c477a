/*
 * Makes loaded blocks for the adapter tests and shows what a load leaves behind. Fixture models
 * call the exported function, which appends to the list behind Events(); dlopen tells whether a
 * file is mapped, and the loader how many references it holds. A PrintCapture replaces the current
 * sink, joins lines until their message ends, and restores the earlier sink, so nested captures
 * must end in reverse order.
 */
#include "tests/block/adaptersupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/dllloader.h"
#include "foundation/tqprint.h"

// The fixture models report here (found with dlsym, hence exported).
extern "C" __attribute__((visibility("default"))) void VeltAdapterFixtureEvent(const char* library,
                                                                                const char* event) {
  adaptertest::Events().push_back(std::string(library) + " " + event);
}

namespace adaptertest {

std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

int CountEvents(const std::string& line) {
  return static_cast<int>(std::count(Events().begin(), Events().end(), line));
}

std::string FixtureLibrary(const std::string& name) { return std::string(VELT_ADAPTER_FIXTURE_DIR) + "/" + name + ".dll"; }

bool FixtureMapped(const std::string& name) {
  for (const char* ending : {".so", ".dll"}) {
    const std::string file = std::string(VELT_ADAPTER_FIXTURE_DIR) + "/" + name + ending;
    // The probe's own handle adds a reference and must be given back, or the check would keep the
    // library mapped.
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(handle);
      return true;
    }
  }
  return false;
}

unsigned LibraryReferences(const std::string& name) {
  const XosDynamicLibrary* library = velt::FindLoadedDynamicLibrary(name + ".dll");
  return library != nullptr ? library->RefCount() : 0u;
}

PrintCapture::PrintCapture() : previous_(velt::CurrentPrintSink()) { velt::SetPrintSink(this); }
PrintCapture::~PrintCapture() { velt::SetPrintSink(previous_); }

void PrintCapture::ReceiveLine(const char* line) {
  if (!open_.empty()) open_ += "\n";
  open_ += line;
}

void PrintCapture::EndOfMessage(int code) {
  messages_.push_back({open_, code});
  open_.clear();
}

AdapterPtr LoadedBlock(const std::string& specification, const char* name) {
  AdapterPtr block = NewBlock(name);
  const value_t value = StringValue(specification);
  const char* error = block->LoadModel(&value, name);
  // A failed load is only reported; the block is still returned, so callers check Model() before
  // using it.
  EXPECT_EQ(error, nullptr) << specification << ": " << error;
  return block;
}

}  // namespace adaptertest
