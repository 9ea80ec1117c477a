// The test host's flowsheet file: a compound file whose root holds a
// sub-storage per block, named after the block, into which the block saves
// itself through its persistence interface, and the host's own stream
// "HOSTVARIABLES" with the host's records of the blocks' variables (their
// values and whether the host holds them fixed), which a block's saved
// state does not carry.
//
// "HOSTVARIABLES" (the framework's stream encoding, little-endian):
//   i32 blocks; per block: string name, i32 variables;
//   per variable: string name below the block, f64 value, bool fixed.
// "HOSTSTREAMS", written when the flowsheet has streams (a file without it
// has none):
//   i32 streams; per stream: string name, from block, from port, to block,
//   to port.
#pragma once

#include <string>
#include <vector>

#include "platform/storage.h"

class ORXEOBlockImpl;

namespace velthost {

struct SavedVariable {
  std::string name;  // below the block
  double value = 0.0;
  bool fixed = false;
};

struct SavedBlock {
  std::string name;
  std::vector<SavedVariable> variables;
};

// A stream the host joined: an outlet port to an inlet port.
struct SavedStream {
  std::string name;
  std::string fromBlock, fromPort;
  std::string toBlock, toPort;
};

// A block to save: the block the host's factory made (not its twin) and
// the host's records of its variables.
struct BlockToSave {
  ORXEOBlockImpl* block = nullptr;
  SavedBlock records;
};

// Writes the file (replacing one of that name); the binary form, or the XML
// form when xml is set.  The error text, empty on success.
std::string SaveFlowsheet(const std::string& path, const std::vector<BlockToSave>& blocks, bool xml,
                          const std::vector<SavedStream>& streams = {});

// The open file and the host's records read from it.
class FlowsheetFile {
 public:
  // The error text, empty on success.
  std::string Open(const std::string& path);
  const std::vector<SavedBlock>& blocks() const { return blocks_; }
  const std::vector<SavedStream>& streams() const { return streams_; }
  // Loads the block's saved state from its sub-storage; the error text.
  std::string LoadBlock(const std::string& name, ORXEOBlockImpl& block);

 private:
  velt::platform::StgPtr<IStorage> root_;
  std::vector<SavedBlock> blocks_;
  std::vector<SavedStream> streams_;
};

}  // namespace velthost
