/*
 * Writes a flowsheet to a compound file and reads it back in two stages. Saving goes from the root
 * storage to each block's own storage, then to the host's variable records and streams, and ends
 * with the root's commit; the first failure ends it with its text. Opening reads the host's two
 * lists at once but leaves the blocks' states in the file, and a later LoadBlock fetches one by
 * name from the root that Open keeps. The writing and reading functions mirror each other field by
 * field, so a change to one side needs the same change on the other.
 */
#include "host/flowsheetfile.h"

#include <cstdint>
#include <cstdio>

#include "block/orxeoblockimpl.h"
#include "framework/core/orxpersist.h"
#include "platform/compoundfile.h"

using velt::platform::StgPtr;

namespace velthost {
namespace {

constexpr const wchar_t* kHostStream = L"HOSTVARIABLES";
constexpr const wchar_t* kStreamsStream = L"HOSTSTREAMS";
constexpr int32_t kXmlFormat = 2;
// STGM_CREATE replaces an element of the same name instead of failing. Structured storage grants
// storages inside a root only with exclusive sharing, so both modes carry that flag.
constexpr DWORD kCreateMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE;
constexpr DWORD kReadMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
// Smallest records, by which counts read back are held to the stream.
constexpr uint64_t kMinBlockBytes = 4 + 4;
// An empty name takes 4 bytes, the value 8 and the flag 1: 13 in all. The figure must stay a lower
// bound, since a larger one would refuse counts from valid files.
constexpr uint64_t kMinVariableBytes = 4 + 8 + 1;
constexpr uint64_t kMinStreamBytes = 5 * 4;

// Each char becomes one wide character, with no code page involved. Saving and loading both name a
// block's storage through here, which is what makes the names match.
std::wstring Wide(const std::string& name) { return std::wstring(name.begin(), name.end()); }

// Appends the code as eight hex digits, as in "cannot open a.flw (0x80030002)"; the code takes 10
// characters and its terminator, so 16 are enough.
std::string Failed(const std::string& what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return what + " (" + code + ")";
}

std::string SaveBlock(IStorage& root, const BlockToSave& saved, bool xml) {
  StgPtr<IStorage> storage;
  const HRESULT hr = root.CreateStorage(Wide(saved.records.name).c_str(), kCreateMode, 0, 0, storage.put());
  if (FAILED(hr)) return Failed("cannot create the storage of block " + saved.records.name, hr);
  // The form is the storage's "STGFORMAT"; without one the block saves the binary form.
  if (xml && WriteStorageFormat(storage.get(), kXmlFormat) != S_OK)
    return "cannot write the form of block " + saved.records.name;
  // The block answers a status of its own, not an HRESULT, so the text shows it in decimal rather
  // than through Failed.
  const int status = saved.block->save(storage.get());
  if (status != 0) return "block " + saved.records.name + " did not save: status " + std::to_string(status);
  return {};
}

std::string SaveHostRecords(IStorage& root, const std::vector<BlockToSave>& blocks) {
  ORXIStorageWrapper storage(&root);
  StgPtr<IStream> stream(storage.CreateStream(kHostStream));
  if (!stream) return Failed("cannot create the host's records", storage.status());
  ORXIStreamWrapper out(stream.get());
  // Counts go ahead of their items, so that the reader can size each vector before filling it.
  out << static_cast<int32_t>(blocks.size());
  for (const BlockToSave& saved : blocks) {
    out << saved.records.name << static_cast<int32_t>(saved.records.variables.size());
    for (const SavedVariable& v : saved.records.variables) out << v.name << v.value << v.fixed;
  }
  // The single writes above are not checked one by one; the wrapper's state after the last of them
  // decides.
  return out.ok() ? std::string() : Failed("cannot write the host's records", out.status());
}

std::string SaveStreams(IStorage& root, const std::vector<SavedStream>& streams) {
  if (streams.empty()) return {};
  ORXIStorageWrapper storage(&root);
  StgPtr<IStream> stream(storage.CreateStream(kStreamsStream));
  if (!stream) return Failed("cannot create the host's streams", storage.status());
  ORXIStreamWrapper out(stream.get());
  out << static_cast<int32_t>(streams.size());
  for (const SavedStream& s : streams) out << s.name << s.fromBlock << s.fromPort << s.toBlock << s.toPort;
  return out.ok() ? std::string() : Failed("cannot write the host's streams", out.status());
}

HRESULT ReadStreams(ORXIStreamWrapper& in, std::vector<SavedStream>& streams) {
  size_t n = 0;
  if (!in.ReadCount(kMinStreamBytes, n)) return in.status();
  // The entries are filled in place, so a read that fails midway leaves some of them blank; Open
  // clears the list in that case.
  streams.resize(n);
  for (SavedStream& s : streams) in >> s.name >> s.fromBlock >> s.fromPort >> s.toBlock >> s.toPort;
  return in.status();
}

HRESULT ReadHostRecords(ORXIStreamWrapper& in, std::vector<SavedBlock>& blocks) {
  size_t n = 0;
  if (!in.ReadCount(kMinBlockBytes, n)) return in.status();
  blocks.resize(n);
  for (SavedBlock& block : blocks) {
    in >> block.name;
    size_t m = 0;
    if (!in.ReadCount(kMinVariableBytes, m)) return in.status();
    block.variables.resize(m);
    for (SavedVariable& v : block.variables) in >> v.name >> v.value >> v.fixed;
  }
  return in.status();
}

}  // namespace

std::string SaveFlowsheet(const std::string& path, const std::vector<BlockToSave>& blocks, bool xml,
                          const std::vector<SavedStream>& streams) {
  StgPtr<IStorage> root;
  const HRESULT hr = StgCreateDocfile(Wide(path).c_str(), kCreateMode, 0, root.put());
  if (FAILED(hr)) return Failed("cannot create " + path, hr);
  for (const BlockToSave& saved : blocks)
    if (std::string error = SaveBlock(*root.get(), saved, xml); !error.empty()) return error;
  if (std::string error = SaveHostRecords(*root.get(), blocks); !error.empty()) return error;
  if (std::string error = SaveStreams(*root.get(), streams); !error.empty()) return error;
  // Buffered writes may reach the disk only now, so success is answered from the commit and not
  // from the steps before it.
  const HRESULT written = root->Commit(0);
  return SUCCEEDED(written) ? std::string() : Failed("cannot write " + path, written);
}

std::string FlowsheetFile::Open(const std::string& path) {
  HRESULT hr = StgOpenStorage(Wide(path).c_str(), nullptr, kReadMode, nullptr, 0, root_.put());
  if (FAILED(hr)) return Failed("cannot open " + path, hr);
  ORXIStorageWrapper storage(root_.get());
  StgPtr<IStream> stream(storage.OpenStream(kHostStream));
  if (!stream) return Failed(path + " holds no host records", storage.status());
  ORXIStreamWrapper in(stream.get());
  hr = ReadHostRecords(in, blocks_);
  // Stricter than FAILED: a success code such as S_FALSE, which a stream may give for a short
  // read, also counts as corrupt.
  if (hr != S_OK) {
    blocks_.clear();
    return Failed("the host records in " + path + " are corrupt", hr);
  }
  // A file without streams has none.
  StgPtr<IStream> streams(storage.OpenStream(kStreamsStream));
  if (!streams) return {};
  ORXIStreamWrapper streamsIn(streams.get());
  hr = ReadStreams(streamsIn, streams_);
  if (hr != S_OK) {
    // The blocks read correctly, yet they go as well, so that a failed Open never leaves half of a
    // flowsheet to its caller.
    blocks_.clear();
    streams_.clear();
    return Failed("the host's streams in " + path + " are corrupt", hr);
  }
  return {};
}

// Needs an earlier Open that succeeded, because the root is used without a check. The name must be
// the one the block was saved under.
std::string FlowsheetFile::LoadBlock(const std::string& name, ORXEOBlockImpl& block) {
  StgPtr<IStorage> storage;
  const HRESULT hr = root_->OpenStorage(Wide(name).c_str(), nullptr, kReadMode, nullptr, 0, storage.put());
  if (FAILED(hr)) return Failed("the file has no storage for block " + name, hr);
  const int status = block.load(storage.get());
  return status == 0 ? std::string() : "block " + name + " did not load: status " + std::to_string(status);
}

}  // namespace velthost
