// Stored block state read into a block over the fixture model libraries:
// the storage's form ("STGFORMAT"), the block's own stream (the model
// specification and the block name, in the binary or the XML layout) and the
// framework's part ("CONTENTS" or "XML").  A state that loads is written
// back and read again until it is stable: written, read and written again it
// must give the same streams.  Blocks go in either order.
//
// Input: a byte of form and presence bits, then each present stream as a
// 16-bit length and its bytes, in the order: the block's stream, "CONTENTS",
// "XML", and a raw "STGFORMAT".
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "block/orxveltexp.h"
#include "framework/core/orxpersist.h"
#include "fuzz/common/fixturemodels.h"
#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/inputreader.h"
#include "fuzz/common/storagetext.h"

namespace {

using velt::platform::StgPtr;
using veltfuzz::InputReader;

struct BlockDestroy {
  void operator()(ORXVELTExp* block) const { block->Destroy(); }
};
using Block = std::unique_ptr<ORXVELTExp, BlockDestroy>;

Block NewBlock() { return Block(new ORXVELTExp("B1", false, nullptr)); }

std::string Chunk(InputReader& in) {
  const size_t length = in.Raw<uint16_t>();
  std::string out;
  for (size_t i = 0; i < length && in.More(); ++i) out += static_cast<char>(in.Byte());
  return out;
}

// The block's stream with the XML layout's end tags taken out: their '/'
// is no directory part.
std::string WithoutEndTags(std::string bytes) {
  for (const std::string_view tag : {"</param1>", "</param2>", "</blockSpecificData>"}) {
    for (size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at)) bytes.erase(at, tag.size());
  }
  return bytes;
}

std::string FormatBytes(int32_t format) { return std::string(reinterpret_cast<const char*>(&format), sizeof format); }

// Saves the block into a storage of the given form (none: the save chooses).
StgPtr<IStorage> Saved(ORXVELTExp& block, bool hasFormat, int32_t format) {
  StgPtr<IStorage> storage = veltfuzz::NewMemoryStorage();
  if (hasFormat) veltfuzz::PutStream(storage.get(), L"STGFORMAT", FormatBytes(format));
  VELT_FUZZ_CHECK(block.save(storage.get()) == 0);
  return storage;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltfuzz::PrepareBlockTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const uint8_t form = in.Byte();
  // Bits 0-1: no "STGFORMAT", 2 (XML), 1 (binary), raw bytes; bits 2-4: the
  // block's stream, "CONTENTS", "XML" present; bit 5: the block's stream
  // under the other form's name; bit 6: blocks destroyed newest first.
  const int formatKind = form & 3;
  const bool xml = formatKind == 1;
  const std::string own = (form & 4) ? Chunk(in) : std::string();
  const std::string contents = (form & 8) ? Chunk(in) : std::string();
  const std::string xmlText = (form & 16) ? Chunk(in) : std::string();
  const std::string rawFormat = formatKind == 3 ? Chunk(in) : std::string();
  // The block's stream names the model library to load.
  if (veltfuzz::MayNameOtherLibrary(WithoutEndTags(own))) return -1;

  const StgPtr<IStorage> stored = veltfuzz::NewMemoryStorage();
  if (formatKind == 1) veltfuzz::PutStream(stored.get(), L"STGFORMAT", FormatBytes(2));
  if (formatKind == 2) veltfuzz::PutStream(stored.get(), L"STGFORMAT", FormatBytes(1));
  if (formatKind == 3) veltfuzz::PutStream(stored.get(), L"STGFORMAT", rawFormat);
  if (form & 4) {
    const bool xmlName = xml != ((form & 32) != 0);
    veltfuzz::PutStream(stored.get(), xmlName ? L"BLOCK_SPECIFIC_XML" : L"VELTEXPCONTENTS", own);
  }
  if (form & 8) veltfuzz::PutStream(stored.get(), L"CONTENTS", contents);
  if (form & 16) veltfuzz::PutStream(stored.get(), L"XML", xmlText);

  veltfuzz::SilentConsole();
  std::vector<Block> blocks;
  blocks.push_back(NewBlock());
  const int loaded = blocks[0]->load(stored.get());
  // A load that ends without a model says so.
  VELT_FUZZ_CHECK(blocks[0]->Model() != nullptr || loaded == 2);
  if (blocks[0]->Model() != nullptr && loaded == 0) {
    int32_t format = -1;
    const bool hasFormat = ReadStorageFormat(stored.get(), format);
    // Written, read and written again until two writes agree.
    StgPtr<IStorage> previous = Saved(*blocks[0], hasFormat, format);
    std::vector<std::string> previousEntries = veltfuzz::StorageEntries(previous.get());
    for (int round = 0; round < 2; ++round) {
      blocks.push_back(NewBlock());
      VELT_FUZZ_CHECK(blocks.back()->load(previous.get()) == 0);
      VELT_FUZZ_CHECK(blocks.back()->Model() != nullptr);
      StgPtr<IStorage> again = Saved(*blocks.back(), hasFormat, format);
      std::vector<std::string> entries = veltfuzz::StorageEntries(again.get());
      if (round == 1) VELT_FUZZ_CHECK(entries == previousEntries);
      previous = std::move(again);
      previousEntries = std::move(entries);
    }
  }
  if (form & 64) {
    while (!blocks.empty()) blocks.pop_back();
  }
  return 0;
}
