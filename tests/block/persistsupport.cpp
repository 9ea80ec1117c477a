/*
 * Creates storages in memory for the persistence tests and moves whole streams between them and
 * byte vectors. The builders append fields low byte first, so a test makes an expected or damaged
 * stream by successive calls, then compares it or writes it. Failing to create or write is a test
 * failure, while a stream that will not open is just a false answer.
 */
#include "tests/block/persistsupport.h"

#include <gtest/gtest.h>

namespace persisttest {

StgPtr<IStorage> NewStorage() {
  StgPtr<IStorage> storage;
  EXPECT_EQ(velt::platform::CreateMemoryStorage(storage.put()), S_OK);
  return storage;
}

bool ReadStream(IStorage* storage, const wchar_t* name, Bytes& bytes) {
  bytes.clear();
  StgPtr<IStream> stream;
  if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()))) return false;
  uint8_t chunk[4096];
  for (;;) {
    ULONG got = 0;
    if (FAILED(stream->Read(chunk, sizeof chunk, &got)) || got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return true;
}

void WriteStream(IStorage* storage, const wchar_t* name, const Bytes& bytes) {
  StgPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()), S_OK);
  ULONG written = 0;
  // An empty vector still leaves a stream that exists with length zero.
  if (!bytes.empty()) {
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  }
}

bool HasStream(IStorage* storage, const wchar_t* name) {
  Bytes ignored;
  return ReadStream(storage, name, ignored);
}

void PutI32(Bytes& b, int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}
void PutI64(Bytes& b, int64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
}
void PutText(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
int32_t GetI32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  // Starts at the highest byte, undoing PutI32; at() throws when fewer than four bytes remain.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return static_cast<int32_t>(v);
}
Bytes FormatBytes(int32_t format) {
  Bytes b;
  PutI32(b, format);
  return b;
}

}  // namespace persisttest
