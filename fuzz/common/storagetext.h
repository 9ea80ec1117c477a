// A storage tree held in memory as one comparable list of its elements (names,
// classes and stream bytes, in walk order), and
// streams put into a storage from bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/common/fuzzcheck.h"
#include "platform/storage.h"

namespace veltfuzz {

// Flattens a storage tree into strings, so that two trees can be compared as two vectors.
// StorageEntries records the root's class as an "R" entry, then the walk adds "F" for a stream,
// "S" for a storage entered and "L" for one left. The "L" entries keep the nesting visible: a
// stream inside a sub-storage and one just after it give different lists. NewMemoryStorage and
// PutStream build a tree instead of reading one.
class StorageText final : public velt::platform::StorageWalker {
 public:
  std::vector<std::string> entries;

  HRESULT OnStream(const std::wstring& name, const uint8_t* bytes, size_t size) override {
    entries.push_back("F " + Narrow(name) + " " + std::string(reinterpret_cast<const char*>(bytes), size));
    return S_OK;
  }
  HRESULT OnEnterStorage(const std::wstring& name, const CLSID& clsid) override {
    entries.push_back("S " + Narrow(name) + " " + ClassText(clsid));
    return S_OK;
  }
  HRESULT OnLeaveStorage() override {
    entries.emplace_back("L");
    return S_OK;
  }

  static std::string ClassText(const CLSID& clsid) {
    return std::string(reinterpret_cast<const char*>(&clsid), sizeof clsid);
  }

 private:
  // Writes each character as its decimal code and a comma: "AB" gives "65,66,". No space can occur
  // in the result, so the one after it marks where the stream or class bytes begin.
  static std::string Narrow(const std::wstring& name) {
    std::string out;
    for (const wchar_t c : name) out += std::to_string(static_cast<uint32_t>(c)) + ",";
    return out;
  }
};

// The tree below the storage, its own class first.
inline std::vector<std::string> StorageEntries(IStorage* storage) {
  StorageText text;
  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out, so there is no name string to free.
  VELT_FUZZ_CHECK(storage->Stat(&stat, STATFLAG_NONAME) == S_OK);
  text.entries.push_back("R " + StorageText::ClassText(stat.clsid));
  VELT_FUZZ_CHECK(velt::platform::WalkMemoryStorage(storage, text) == S_OK);
  return text.entries;
}

inline velt::platform::StgPtr<IStorage> NewMemoryStorage() {
  IStorage* raw = nullptr;
  VELT_FUZZ_CHECK(velt::platform::CreateMemoryStorage(&raw) == S_OK);
  return velt::platform::StgPtr<IStorage>(raw);
}

// STGM_CREATE replaces a stream already stored under this name. Empty bytes skip the write and
// leave a stream of length zero.
inline void PutStream(IStorage* storage, const wchar_t* name, const std::string& bytes) {
  IStream* raw = nullptr;
  VELT_FUZZ_CHECK(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &raw) == S_OK);
  const velt::platform::StgPtr<IStream> stream(raw);
  ULONG written = 0;
  if (!bytes.empty()) VELT_FUZZ_CHECK(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written) == S_OK);
}

}  // namespace veltfuzz
