// The framework's persistence wrappers: a storage wrapper that opens and
// creates streams by name, a stream wrapper with typed insertion and
// extraction, and host values written to and read from a stream.
//
// Encoding (little-endian throughout): a boolean is one byte (0 or 1), an
// integer four bytes, a long integer eight, a real the eight bytes of its
// IEEE double, a string an integer byte count and the bytes, no terminator.
//
// Every operation reports failure.  A wrapper keeps the first failure: once
// a write or read has failed, later ones do nothing and fail too, so a
// sequence of items can be written or read and its status checked once.
// A read that finds fewer bytes than it needs fails (STG_E_READFAULT), and a
// string or byte count is checked against what the stream still holds before
// anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/storage.h"

struct value_t;

class ORXIStreamWrapper {
 public:
  // Takes a reference of its own on the stream (null gives a failed wrapper).
  explicit ORXIStreamWrapper(IStream* stream);
  ~ORXIStreamWrapper();
  ORXIStreamWrapper(const ORXIStreamWrapper&) = delete;
  ORXIStreamWrapper& operator=(const ORXIStreamWrapper&) = delete;

  // S_OK while every operation succeeded, else the first failure.
  HRESULT status() const { return status_; }
  bool ok() const { return status_ == S_OK; }
  IStream* stream() const { return stream_; }
  // Bytes from the current position to the end (0 once failed).
  uint64_t Remaining();

  ORXIStreamWrapper& operator<<(bool b);
  ORXIStreamWrapper& operator<<(int32_t i);
  ORXIStreamWrapper& operator<<(int64_t i);
  ORXIStreamWrapper& operator<<(double x);
  ORXIStreamWrapper& operator<<(const std::string& text);
  ORXIStreamWrapper& operator<<(const char* text);
  ORXIStreamWrapper& operator>>(bool& b);
  ORXIStreamWrapper& operator>>(int32_t& i);
  ORXIStreamWrapper& operator>>(int64_t& i);
  ORXIStreamWrapper& operator>>(double& x);
  ORXIStreamWrapper& operator>>(std::string& text);

  bool WriteBytes(const void* data, size_t size);
  bool ReadBytes(void* data, size_t size);
  // Reads exactly size bytes into text; fails, reading nothing, when the
  // stream holds fewer.
  bool ReadText(std::string& text, uint64_t size);
  // Reads a count of records each taking at least recordBytes; a negative
  // count, or more records than the rest of the stream could hold, fails
  // (STG_E_DOCFILECORRUPT) before anything is allocated for them.
  bool ReadCount(uint64_t recordBytes, size_t& count);
  // Marks the wrapper failed (the first failure stays); answers false.
  // Readers use it for contents that read but make no sense (a negative
  // count, more records than the stream could hold).
  bool Fail(HRESULT hr);

 private:
  IStream* stream_ = nullptr;
  HRESULT status_ = S_OK;
};

class ORXIStorageWrapper {
 public:
  // Does not own the storage; a null storage fails every open.
  explicit ORXIStorageWrapper(IStorage* storage) : storage_(storage) {}

  // An existing stream for reading, or null with status() saying why
  // (STG_E_FILENOTFOUND when there is none).
  IStream* OpenStream(const wchar_t* name);
  // A new stream (replacing one of that name) for reading and writing.
  IStream* CreateStream(const wchar_t* name);
  HRESULT status() const { return status_; }

 private:
  IStorage* storage_;
  HRESULT status_ = S_OK;
};

// A host value of the given kind: nothing for an empty value, a boolean for
// a logical, the text for a string or identifier, and for a number whether
// it is an integer, the integer, the real and the code.  False when the
// kind is none of these or the stream fails.
bool saveValueToIStream(ORXIStreamWrapper& stream, const value_t* value, int kind);
bool loadValueFromIStream(ORXIStreamWrapper& stream, value_t* value, int kind);

// The storage format number in the stream "STGFORMAT": false when the
// storage has no such stream; format is -1 when it holds no whole integer.
bool ReadStorageFormat(IStorage* storage, int32_t& format);
// Creates "STGFORMAT" holding the format; the storage status.
HRESULT WriteStorageFormat(IStorage* storage, int32_t format);
// Whether the storage has a stream of that name (it is not left open).
bool StorageHasStream(IStorage* storage, const wchar_t* name);
