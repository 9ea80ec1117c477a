// Compound files as a stored block brings them: the bytes are read into a
// storage held in memory; a file that is read must write back and read again
// to the same tree, and a file that is refused leaves nothing behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common/fuzzcheck.h"
#include "platform/compoundfile.h"
#include "platform/storage.h"

using velt::platform::StgPtr;

namespace {

// The tree as one flat list of entries in walk order.
class TreeText final : public velt::platform::StorageWalker {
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
  static std::string Narrow(const std::wstring& name) {
    std::string out;
    for (const wchar_t c : name) out += std::to_string(static_cast<uint32_t>(c)) + ",";
    return out;
  }
};

std::vector<std::string> Tree(IStorage* storage) {
  TreeText text;
  STATSTG stat{};
  VELT_FUZZ_CHECK(storage->Stat(&stat, STATFLAG_NONAME) == S_OK);
  text.entries.push_back("R " + TreeText::ClassText(stat.clsid));
  VELT_FUZZ_CHECK(velt::platform::WalkMemoryStorage(storage, text) == S_OK);
  return text.entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IStorage* raw = nullptr;
  const HRESULT read = velt::platform::ReadCompoundFile(data, size, &raw);
  if (FAILED(read)) {
    VELT_FUZZ_CHECK(raw == nullptr);
    VELT_FUZZ_CHECK(read == STG_E_INVALIDHEADER || read == STG_E_DOCFILECORRUPT || read == STG_E_INSUFFICIENTMEMORY);
    return 0;
  }
  VELT_FUZZ_CHECK(raw != nullptr);
  const StgPtr<IStorage> first(raw);
  const std::vector<std::string> tree = Tree(first.get());

  std::vector<uint8_t> bytes;
  VELT_FUZZ_CHECK(velt::platform::WriteCompoundFile(first.get(), bytes) == S_OK);
  IStorage* again = nullptr;
  VELT_FUZZ_CHECK(velt::platform::ReadCompoundFile(bytes.data(), bytes.size(), &again) == S_OK);
  const StgPtr<IStorage> second(again);
  VELT_FUZZ_CHECK(Tree(second.get()) == tree);
  return 0;
}
