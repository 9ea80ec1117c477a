// Structured storage: a tree of named storages and byte streams, reached
// through the IStorage and IStream interfaces that persistence code is
// written against.  The tree is held in memory; platform/compoundfile.h reads
// it from and writes it to compound files on disk.
//
// Behaviour callers rely on:
// - element names are 1 to 31 characters, without '/', '\', ':' or '!', and
//   are compared without regard to case (their spelling is kept);
// - streams and sub-storages are opened exclusively (STGM_SHARE_EXCLUSIVE is
//   required, and an element that is open cannot be opened, replaced or
//   destroyed until it is released);
// - a read past the end is not an error: it answers S_OK and reports in its
//   count how many bytes it really read;
// - access follows the open mode: no writes through a read-only stream or
//   storage, no reads through a write-only one;
// - everything is written at once (direct mode); Commit answers S_OK and
//   on a storage bound to a file writes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/comtypes.h"

// ---------------------------------------------------------------------------
// Value types

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  uint64_t QuadPart;
};

// 100-nanosecond intervals since 1601-01-01 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct STATSTG {
  LPOLESTR pwcsName;  // allocated with CoTaskMemAlloc; the caller frees it
  DWORD type;         // STGTY_*
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// Block of names to exclude when a storage is opened; no exclusions are
// supported, so it must be null.
using SNB = OLECHAR**;

// ---------------------------------------------------------------------------
// Flags (the documented values)

constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
constexpr DWORD STGM_SIMPLE = 0x08000000;

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

constexpr DWORD STGC_DEFAULT = 0;
constexpr DWORD STGC_OVERWRITE = 1;
constexpr DWORD STGC_ONLYIFCURRENT = 2;
constexpr DWORD STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4;
constexpr DWORD STGC_CONSOLIDATE = 8;

// ---------------------------------------------------------------------------
// Result codes (the documented values)

constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = MakeHResult(0x80030003u);
constexpr HRESULT STG_E_TOOMANYOPENFILES = MakeHResult(0x80030004u);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = MakeHResult(0x80030006u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHResult(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
constexpr HRESULT STG_E_NOMOREFILES = MakeHResult(0x80030012u);
constexpr HRESULT STG_E_SEEKERROR = MakeHResult(0x80030019u);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
constexpr HRESULT STG_E_SHAREVIOLATION = MakeHResult(0x80030020u);
constexpr HRESULT STG_E_LOCKVIOLATION = MakeHResult(0x80030021u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHResult(0x80030050u);
constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHResult(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);
constexpr HRESULT STG_E_INVALIDHEADER = MakeHResult(0x800300FBu);
constexpr HRESULT STG_E_INVALIDNAME = MakeHResult(0x800300FCu);
constexpr HRESULT STG_E_UNKNOWN = MakeHResult(0x800300FDu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = MakeHResult(0x800300FEu);
constexpr HRESULT STG_E_INVALIDFLAG = MakeHResult(0x800300FFu);
constexpr HRESULT STG_E_INUSE = MakeHResult(0x80030100u);
constexpr HRESULT STG_E_REVERTED = MakeHResult(0x80030102u);
constexpr HRESULT STG_E_CANTSAVE = MakeHResult(0x80030103u);
constexpr HRESULT STG_E_OLDFORMAT = MakeHResult(0x80030104u);
constexpr HRESULT STG_E_DOCFILECORRUPT = MakeHResult(0x80030109u);
constexpr HRESULT STG_E_INCOMPLETE = MakeHResult(0x80030201u);

// ---------------------------------------------------------------------------
// Interfaces

struct IStream;
struct IStorage;
struct IEnumSTATSTG;

struct __attribute__((visibility("default"))) ISequentialStream : IUnknown {
  // Reads up to cb bytes; *pcbRead (when given) is what was really read,
  // fewer than cb at the end of the stream, and the answer is still S_OK.
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct __attribute__((visibility("default"))) IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  // A second cursor on the same bytes, starting at this one's position.
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};

struct __attribute__((visibility("default"))) IEnumSTATSTG : IUnknown {
  // Answers S_OK when celt entries were fetched, S_FALSE when fewer were.
  virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** ppenum) = 0;

 protected:
  ~IEnumSTATSTG() = default;
};

struct __attribute__((visibility("default"))) IStorage : IUnknown {
  virtual HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                               IStream** ppstm) = 0;
  virtual HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                             IStream** ppstm) = 0;
  virtual HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                IStorage** ppstg) = 0;
  virtual HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                              DWORD reserved, IStorage** ppstg) = 0;
  // Enumerates the elements in compound-file order: shorter names first,
  // names of one length by their upper-cased characters.
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
  virtual HRESULT DestroyElement(const OLECHAR* pwcsName) = 0;
  virtual HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

 protected:
  ~IStorage() = default;
};

constexpr IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
constexpr IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IStorage = {0x0000000b, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IEnumSTATSTG = {0x0000000d, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The task allocator that names handed out in STATSTG come from.
extern "C" {
void* CoTaskMemAlloc(size_t cb);
void CoTaskMemFree(void* pv);
}

namespace velt::platform {

// How a storage held in memory is opened.
struct MemoryStorageOptions {
  // No writes, creations or removals anywhere in the tree.
  bool readOnly = false;
  // Run by Commit on the root, and by the root's last Release when the
  // storage is writable: how a storage bound to a file writes itself out.
  std::function<HRESULT(IStorage*)> onCommit;
};

// A new, empty storage held in memory, with one reference.  E_POINTER
// without an out pointer.
HRESULT CreateMemoryStorage(IStorage** ppstg, MemoryStorageOptions options = {});

// A new root object on the tree of `root` (a storage held in memory, or
// E_NOINTERFACE), opened with other options.
HRESULT ReopenMemoryStorage(IStorage* root, MemoryStorageOptions options, IStorage** ppstg);

// A read-only walk over a storage tree held in memory.  It sees every
// element, whatever is open at the time; the elements of each storage come
// in the order of EnumElements.  A non-S_OK answer of a callback ends the
// walk with that answer.
class StorageWalker {
 public:
  virtual HRESULT OnStream(const std::wstring& name, const uint8_t* bytes, size_t size) = 0;
  virtual HRESULT OnEnterStorage(const std::wstring& name, const CLSID& clsid) = 0;
  virtual HRESULT OnLeaveStorage() = 0;

 protected:
  ~StorageWalker() = default;
};

// Walks the elements below `storage` (not the storage itself: its class
// comes from Stat).  E_NOINTERFACE for a storage not held in memory.
HRESULT WalkMemoryStorage(IStorage* storage, StorageWalker& walker);

// Holds one reference on an interface and releases it on destruction.
template <class T>
class StgPtr {
 public:
  StgPtr() = default;
  explicit StgPtr(T* adopted) : p_(adopted) {}
  StgPtr(const StgPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  StgPtr(StgPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  StgPtr& operator=(StgPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~StgPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out parameters: releases what is held, then hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  // Hands the reference over to the caller.
  T* detach() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace velt::platform
