// Compound files as a stored block brings them: the bytes are read into a
// storage held in memory; a file that is read must write back and read again
// to the same tree, and a file that is refused leaves nothing behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/storagetext.h"
#include "platform/compoundfile.h"
#include "platform/storage.h"

using velt::platform::StgPtr;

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
  const std::vector<std::string> tree = veltfuzz::StorageEntries(first.get());

  std::vector<uint8_t> bytes;
  VELT_FUZZ_CHECK(velt::platform::WriteCompoundFile(first.get(), bytes) == S_OK);
  IStorage* again = nullptr;
  VELT_FUZZ_CHECK(velt::platform::ReadCompoundFile(bytes.data(), bytes.size(), &again) == S_OK);
  const StgPtr<IStorage> second(again);
  VELT_FUZZ_CHECK(veltfuzz::StorageEntries(second.get()) == tree);
  return 0;
}
