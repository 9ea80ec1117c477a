// Shared by the block adapter tests: the fixture model libraries, the events
// their models report, a capture of printed messages and a block owner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "foundation/dllinitdata.h"
#include "framework/utils/rtovalue.h"

namespace adaptertest {

// "library event" lines reported by the fixture models, oldest first.
std::vector<std::string>& Events();
int CountEvents(const std::string& line);

// The fixture library's path as a specification names it (ending ".dll";
// the loader also finds the ".so" file).
std::string FixtureLibrary(const std::string& name);
// Whether a fixture library (by its file on disk) is mapped in the process.
bool FixtureMapped(const std::string& name);
// References the loader holds on a library of that base name (0: none).
unsigned LibraryReferences(const std::string& name);

struct Message {
  std::string text;
  int code;
};

// Collects printed messages while it lives.
class PrintCapture final : public PrintSink {
 public:
  PrintCapture();
  ~PrintCapture();
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;
  void ReceiveLine(const char* line) override;
  void EndOfMessage(int code) override;
  const std::vector<Message>& Messages() const { return messages_; }

 private:
  PrintSink* previous_;
  std::string open_;
  std::vector<Message> messages_;
};

struct BlockDestroy {
  void operator()(ORXVELTExp* block) const {
    if (block != nullptr) block->Destroy();
  }
};
using AdapterPtr = std::unique_ptr<ORXVELTExp, BlockDestroy>;

// Counts the structural changes asked of it, running none.
class CountingBlock : public ORXVELTExp {
 public:
  explicit CountingBlock(const char* name) : ORXVELTExp(name, false, nullptr) {}
  void PerformStructuralChange() override { ++changes; }
  int changes = 0;
};

inline AdapterPtr NewBlock(const char* name = "B1") { return AdapterPtr(new ORXVELTExp(name, false, nullptr)); }

inline value_t StringValue(const std::string& text) {
  value_t v;
  value_set_string(&v, text.c_str());
  return v;
}

// A block that has loaded the specification (the load must succeed).
AdapterPtr LoadedBlock(const std::string& specification, const char* name = "B1");

}  // namespace adaptertest
