/*
 * Reads and writes values over COM structured storage in a fixed byte order. The stream wrapper's
 * status is sticky: the first failure is kept and later transfers are refused, so callers can
 * chain operators and test once at the end. The storage wrapper opens or creates named streams and
 * keeps the status of its last attempt. The value routines and the STGFORMAT helpers build on
 * both; a load must read the same fields in the same order as the matching save.
 */
#include "framework/core/orxpersist.h"

#include <bit>
#include <climits>
#include <cstring>

#include "framework/utils/rtovalue.h"

namespace {

// Stream items are little-endian whatever the machine.
template <class T>
void PutLittleEndian(T value, unsigned char* out) {
  using U = std::make_unsigned_t<T>;
  // The unsigned form makes the shift bring in zeros for negative values too. A 32-bit 258 comes
  // out as bytes 02 01 00 00.
  auto bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<unsigned char>(bits & 0xFFu);
    bits = static_cast<U>(bits >> 8);
  }
}

template <class T>
T GetLittleEndian(const unsigned char* in) {
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  // Starts at the most significant byte, the last one. The decrement sits in the test so that the
  // unsigned index can stop after 0.
  for (size_t i = sizeof(T); i-- > 0;) bits = static_cast<U>((bits << 8) | in[i]);
  return static_cast<T>(bits);
}

template <class T>
bool WriteInteger(ORXIStreamWrapper& s, T value) {
  unsigned char bytes[sizeof(T)];
  PutLittleEndian(value, bytes);
  return s.WriteBytes(bytes, sizeof bytes);
}

template <class T>
bool ReadInteger(ORXIStreamWrapper& s, T& value) {
  unsigned char bytes[sizeof(T)];
  if (!s.ReadBytes(bytes, sizeof bytes)) return false;
  value = GetLittleEndian<T>(bytes);
  return true;
}

}  // namespace

// ---- Stream wrapper --------------------------------------------------------

ORXIStreamWrapper::ORXIStreamWrapper(IStream* stream) : stream_(stream) {
  // The wrapper holds its own reference, given back in the destructor; the caller's reference is
  // not consumed.
  if (stream_ != nullptr)
    stream_->AddRef();
  else
    status_ = E_POINTER;
}

ORXIStreamWrapper::~ORXIStreamWrapper() {
  if (stream_ != nullptr) stream_->Release();
}

bool ORXIStreamWrapper::Fail(HRESULT hr) {
  // Only the first error is kept, since later ones merely follow from it. The false result lets
  // callers fail and return in one statement.
  if (status_ == S_OK) status_ = hr;
  return false;
}

uint64_t ORXIStreamWrapper::Remaining() {
  if (!ok()) return 0;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  STATSTG stat{};
  // A seek of zero from the current position moves nothing and just reports where the stream
  // stands. STATFLAG_NONAME spares a name string that would have to be freed. A failure here
  // answers 0 and leaves the status alone.
  if (FAILED(stream_->Seek(zero, STREAM_SEEK_CUR, &position)) || FAILED(stream_->Stat(&stat, STATFLAG_NONAME)))
    return 0;
  return stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
}

bool ORXIStreamWrapper::WriteBytes(const void* data, size_t size) {
  if (!ok()) return false;
  // The stream interface counts in ULONG, so a larger size would be cut short by the cast below.
  if (size > ULONG_MAX) return Fail(STG_E_MEDIUMFULL);
  if (size == 0) return true;
  ULONG written = 0;
  const HRESULT hr = stream_->Write(data, static_cast<ULONG>(size), &written);
  if (FAILED(hr)) return Fail(hr);
  if (written != size) return Fail(STG_E_WRITEFAULT);
  return true;
}

bool ORXIStreamWrapper::ReadBytes(void* data, size_t size) {
  if (!ok()) return false;
  if (size > ULONG_MAX) return Fail(STG_E_READFAULT);
  if (size == 0) return true;
  ULONG got = 0;
  const HRESULT hr = stream_->Read(data, static_cast<ULONG>(size), &got);
  if (FAILED(hr)) return Fail(hr);
  // A read that meets the end of the stream can succeed with fewer bytes, so the count is tested
  // as well as the result.
  if (got != size) return Fail(STG_E_READFAULT);
  return true;
}

bool ORXIStreamWrapper::ReadText(std::string& text, uint64_t size) {
  if (!ok()) return false;
  // Tested before allocating, so a damaged length cannot demand a huge buffer. The bytes then go
  // to a local string, which leaves text unchanged when the read fails.
  if (size > Remaining()) return Fail(STG_E_READFAULT);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!ReadBytes(bytes.data(), bytes.size())) return false;
  text = std::move(bytes);
  return true;
}

bool ORXIStreamWrapper::ReadCount(uint64_t recordBytes, size_t& count) {
  int32_t n = 0;
  *this >> n;
  if (!ok()) return false;
  // With recordBytes 8, a count of 10 passes only if at least 80 bytes remain. The sign is tested
  // first because the cast would turn a negative count into a huge one.
  if (n < 0 || static_cast<uint64_t>(n) * recordBytes > Remaining()) return Fail(STG_E_DOCFILECORRUPT);
  count = static_cast<size_t>(n);
  return true;
}

ORXIStreamWrapper& ORXIStreamWrapper::operator<<(bool b) {
  const unsigned char byte = b ? 1 : 0;
  WriteBytes(&byte, 1);
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator<<(int32_t i) {
  WriteInteger(*this, i);
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator<<(int64_t i) {
  WriteInteger(*this, i);
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator<<(double x) {
  // Stored as its bit pattern, so the value reads back exactly.
  WriteInteger(*this, std::bit_cast<uint64_t>(x));
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator<<(const std::string& text) {
  if (text.size() > INT32_MAX) {
    Fail(STG_E_MEDIUMFULL);
    return *this;
  }
  // The 32-bit prefix counts bytes and no terminator is stored: "abc" takes 4 + 3 = 7 bytes.
  if (WriteInteger(*this, static_cast<int32_t>(text.size()))) WriteBytes(text.data(), text.size());
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator<<(const char* text) { return *this << std::string(text ? text : ""); }

ORXIStreamWrapper& ORXIStreamWrapper::operator>>(bool& b) {
  unsigned char byte = 0;
  if (ReadBytes(&byte, 1)) b = byte != 0;
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator>>(int32_t& i) {
  ReadInteger(*this, i);
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator>>(int64_t& i) {
  ReadInteger(*this, i);
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator>>(double& x) {
  uint64_t bits = 0;
  if (ReadInteger(*this, bits)) x = std::bit_cast<double>(bits);
  return *this;
}
ORXIStreamWrapper& ORXIStreamWrapper::operator>>(std::string& text) {
  int32_t size = 0;
  if (!ReadInteger(*this, size)) return *this;
  // Must come before the cast to unsigned below, which would make a negative length enormous.
  if (size < 0) {
    Fail(STG_E_READFAULT);
    return *this;
  }
  ReadText(text, static_cast<uint64_t>(size));
  return *this;
}

// ---- Storage wrapper -------------------------------------------------------

IStream* ORXIStorageWrapper::OpenStream(const wchar_t* name) {
  IStream* stream = nullptr;
  // Compound files require exclusive sharing for streams. The caller owns the returned reference;
  // after null, the status says why.
  status_ = storage_ == nullptr ? E_POINTER
                                : storage_->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  return SUCCEEDED(status_) ? stream : nullptr;
}

IStream* ORXIStorageWrapper::CreateStream(const wchar_t* name) {
  IStream* stream = nullptr;
  // STGM_CREATE replaces an existing stream of the same name.
  status_ = storage_ == nullptr
                ? E_POINTER
                : storage_->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
  return SUCCEEDED(status_) ? stream : nullptr;
}

// ---- Host values -------------------------------------------------------------

bool saveValueToIStream(ORXIStreamWrapper& stream, const value_t* value, int kind) {
  // A null value is saved as a default value_t. The kind itself is not written, so the loader must
  // be given the same one.
  value_t empty;
  const value_t& v = value != nullptr ? *value : empty;
  switch (kind) {
    case VALUE_EMPTY: break;
    case VALUE_NUMBER:
      stream << v.number.isInt << static_cast<int32_t>(v.number.ival) << v.number.rval
             << static_cast<int32_t>(v.number.code);
      break;
    case VALUE_STRING:
    case VALUE_IDENTIFIER: stream << v.text; break;
    case VALUE_LOGICAL: stream << v.logical; break;
    default: return false;
  }
  return stream.ok();
}

bool loadValueFromIStream(ORXIStreamWrapper& stream, value_t* value, int kind) {
  // Filled locally and moved out only after every field was read, so a failure leaves *value as it
  // was. With a null value the bytes are still consumed, which skips the item.
  value_t read;
  switch (kind) {
    case VALUE_EMPTY: break;
    case VALUE_NUMBER: {
      bool isInt = false;
      int32_t ival = 0, code = 0;
      double rval = 0.0;
      stream >> isInt >> ival >> rval >> code;
      read.kind = VALUE_NUMBER;
      read.number = rto_number_t{ival, rval, code, isInt};
      break;
    }
    case VALUE_STRING:
    case VALUE_IDENTIFIER:
      read.kind = kind;
      stream >> read.text;
      break;
    case VALUE_LOGICAL:
      read.kind = VALUE_LOGICAL;
      stream >> read.logical;
      break;
    default: return false;
  }
  if (!stream.ok()) return false;
  if (value != nullptr) *value = std::move(read);
  return true;
}

// ---- Storage format -------------------------------------------------------------

bool ReadStorageFormat(IStorage* storage, int32_t& format) {
  format = -1;
  ORXIStorageWrapper storageWrapper(storage);
  velt::platform::StgPtr<IStream> stream(storageWrapper.OpenStream(L"STGFORMAT"));
  if (!stream) return false;
  ORXIStreamWrapper in(stream.get());
  int32_t read = -1;
  in >> read;
  if (in.ok()) format = read;
  // True means that the stream could be opened, even if its content could not be read; format is
  // then -1.
  return true;
}

HRESULT WriteStorageFormat(IStorage* storage, int32_t format) {
  ORXIStorageWrapper storageWrapper(storage);
  velt::platform::StgPtr<IStream> stream(storageWrapper.CreateStream(L"STGFORMAT"));
  if (!stream) return storageWrapper.status();
  ORXIStreamWrapper out(stream.get());
  out << format;
  return out.status();
}

// Tests by opening the stream and dropping it again, so any failure to open answers false, not
// just a missing name.
bool StorageHasStream(IStorage* storage, const wchar_t* name) {
  ORXIStorageWrapper storageWrapper(storage);
  velt::platform::StgPtr<IStream> stream(storageWrapper.OpenStream(name));
  return static_cast<bool>(stream);
}
