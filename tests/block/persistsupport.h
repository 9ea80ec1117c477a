// Shared by the persistence tests: storages held in memory, their streams
// as bytes, and little-endian byte builders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace persisttest {

using Bytes = std::vector<uint8_t>;
using velt::platform::StgPtr;

StgPtr<IStorage> NewStorage();
// The stream's bytes; false when the storage has no such stream.
bool ReadStream(IStorage* storage, const wchar_t* name, Bytes& bytes);
void WriteStream(IStorage* storage, const wchar_t* name, const Bytes& bytes);
bool HasStream(IStorage* storage, const wchar_t* name);

void PutI32(Bytes& b, int32_t v);
void PutI64(Bytes& b, int64_t v);
void PutText(Bytes& b, const std::string& text);  // the bytes only
int32_t GetI32(const Bytes& b, size_t at);
Bytes FormatBytes(int32_t format);

}  // namespace persisttest
