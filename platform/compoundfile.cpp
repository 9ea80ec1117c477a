#include "platform/compoundfile.h"

#include <gsf/gsf.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/text.h"

namespace velt::platform {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr size_t kMaxDepth = kMaxCompoundFileDepth;
constexpr size_t kChunk = 64 * 1024;

void DiscardLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void EnsureGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // A damaged file makes the reader log warnings and failed checks on
    // standard error; the caller gets the failure as a result code instead.
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:MSOLE"}) g_log_set_handler(domain, levels, DiscardLog, nullptr);
  });
}

// The reader also warns in the default log domain; that is silenced only
// while a file is read, so the process's own warnings keep their handler.
class QuietDefaultLog {
 public:
  QuietDefaultLog()
      : id_(g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL |
                                                                   G_LOG_LEVEL_MESSAGE),
                              DiscardLog, nullptr)) {}
  ~QuietDefaultLog() { g_log_remove_handler(nullptr, id_); }
  QuietDefaultLog(const QuietDefaultLog&) = delete;
  QuietDefaultLog& operator=(const QuietDefaultLog&) = delete;

 private:
  guint id_;
};

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};

// A class identifier as a compound file stores it (little-endian fields).
std::array<uint8_t, 16> ClsidBytes(const CLSID& id) {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(id.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(id.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(id.Data3 >> (8 * i));
  std::memcpy(b.data() + 8, id.Data4, 8);
  return b;
}

CLSID ClsidFromBytes(const uint8_t* b) {
  CLSID id{};
  for (int i = 0; i < 4; ++i) id.Data1 |= static_cast<uint32_t>(b[i]) << (8 * i);
  id.Data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  id.Data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  std::memcpy(id.Data4, b + 8, 8);
  return id;
}

std::string SystemPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

HRESULT ErrnoToResult(int error, HRESULT otherwise) {
  switch (error) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    case ENOSPC: return STG_E_MEDIUMFULL;
    default: return otherwise;
  }
}

// ---------------------------------------------------------------------------
// Writing

class GsfWriter final : public StorageWalker {
 public:
  explicit GsfWriter(GsfOutfile* root) { stack_.push_back(root); }
  ~GsfWriter() {
    // Directories left open by a failed walk (never the root, which the
    // caller owns).
    while (stack_.size() > 1) {
      gsf_output_close(GSF_OUTPUT(stack_.back()));
      g_object_unref(stack_.back());
      stack_.pop_back();
    }
  }

  HRESULT OnStream(const std::wstring& name, const uint8_t* bytes, size_t size) override {
    GPtr<GsfOutput> child(gsf_outfile_new_child(stack_.back(), ToUtf8(name).c_str(), FALSE));
    if (!child) return STG_E_WRITEFAULT;
    const bool written = size == 0 || gsf_output_write(child.get(), size, bytes);
    const bool closed = gsf_output_close(child.get());
    return written && closed ? S_OK : STG_E_WRITEFAULT;
  }

  HRESULT OnEnterStorage(const std::wstring& name, const CLSID& clsid) override {
    // A file the reader would refuse is not written.
    if (stack_.size() > kMaxDepth) return STG_E_CANTSAVE;
    GsfOutput* child = gsf_outfile_new_child(stack_.back(), ToUtf8(name).c_str(), TRUE);
    if (!child) return STG_E_WRITEFAULT;
    stack_.push_back(GSF_OUTFILE(child));
    if (!(clsid == GUID_NULL)) {
      const auto bytes = ClsidBytes(clsid);
      if (!gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(child), bytes.data())) return STG_E_WRITEFAULT;
    }
    return S_OK;
  }

  HRESULT OnLeaveStorage() override {
    GsfOutfile* dir = stack_.back();
    stack_.pop_back();
    const bool closed = gsf_output_close(GSF_OUTPUT(dir));
    g_object_unref(dir);
    return closed ? S_OK : STG_E_WRITEFAULT;
  }

 private:
  std::vector<GsfOutfile*> stack_;
};

// ---------------------------------------------------------------------------
// Reading

// The directory of a compound file, checked before the reader sees it.  The
// reader walks the directory's links and silently leaves out what it cannot
// reach again (an entry linked twice, as in a cycle, or a link past the
// directory), opening the rest as if nothing were missing; such a directory
// is damaged.  The reader also follows every link by a call of its own, so
// a longer path of links than kMaxCompoundFileLinks is refused before it
// can run the reader out of stack (its own writer chains the elements of a
// storage one after the other).  The check walks without recursion, each
// entry once.  What it cannot follow (a header or a chain it cannot read)
// it leaves to the reader, which refuses such files itself.
class DirectoryCheck {
 public:
  DirectoryCheck(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  HRESULT Run() {
    const uint32_t shift = Le16(30);
    if (shift < 7 || shift > 20) return S_OK;
    sectorSize_ = size_t{1} << shift;
    if (!CollectAllocationTable() || !CollectDirectory()) return S_OK;
    const size_t entries = directory_.size() * (sectorSize_ / kEntrySize);
    if (entries == 0) return S_OK;
    std::vector<bool> seen(entries, false);
    struct Link {
      uint32_t entry;
      size_t depth;  // storages above the entry, the root not counted
      size_t links;  // links followed from the root to reach it
    };
    std::vector<Link> pending{{0, 0, 0}};
    bool root = true;
    while (!pending.empty()) {
      const Link link = pending.back();
      pending.pop_back();
      if (link.entry == kNoEntry) continue;
      if (link.entry >= entries || seen[link.entry] || link.links > kMaxCompoundFileLinks) return STG_E_DOCFILECORRUPT;
      seen[link.entry] = true;
      const uint8_t* e = Entry(link.entry);
      const uint8_t type = e[66];
      if (root ? type != kRootType : (type != kStorageType && type != kStreamType)) return STG_E_DOCFILECORRUPT;
      if (!root) {
        pending.push_back({Le32At(e + 68), link.depth, link.links + 1});
        pending.push_back({Le32At(e + 72), link.depth, link.links + 1});
      }
      if (root || type == kStorageType) {
        const size_t depth = root ? 0 : link.depth + 1;
        if (depth > kMaxDepth) return STG_E_DOCFILECORRUPT;
        pending.push_back({Le32At(e + 76), depth, link.links + 1});
      }
      root = false;
    }
    return S_OK;
  }

 private:
  static constexpr size_t kEntrySize = 128;
  static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
  static constexpr uint8_t kStorageType = 1;
  static constexpr uint8_t kStreamType = 2;
  static constexpr uint8_t kRootType = 5;
  static constexpr size_t kHeaderTableSlots = 109;

  static uint32_t Le32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }
  uint32_t Le16(size_t at) const { return static_cast<uint32_t>(data_[at] | data_[at + 1] << 8); }
  uint32_t Le32(size_t at) const { return Le32At(data_ + at); }

  // The sector's bytes, or null when the file does not hold it whole.
  const uint8_t* Sector(uint32_t n) const {
    const uint64_t offset = (uint64_t{n} + 1) * sectorSize_;
    return offset + sectorSize_ <= size_ ? data_ + offset : nullptr;
  }
  size_t SectorCount() const { return size_ / sectorSize_; }
  const uint8_t* Entry(uint32_t n) const {
    const size_t perSector = sectorSize_ / kEntrySize;
    return directory_[n / perSector] + (n % perSector) * kEntrySize;
  }

  bool AddTableSector(uint32_t n) {
    const uint8_t* sector = Sector(n);
    if (sector == nullptr || table_.size() >= SectorCount()) return false;
    table_.push_back(sector);
    return true;
  }

  // The sectors of the allocation table: the first ones named in the
  // header, the rest in a chain of sectors of their own.
  bool CollectAllocationTable() {
    const uint32_t count = Le32(44);
    if (count > SectorCount()) return false;
    for (size_t i = 0; i < std::min<size_t>(count, kHeaderTableSlots); ++i)
      if (!AddTableSector(Le32(76 + 4 * i))) return false;
    const size_t perSector = sectorSize_ / 4 - 1;
    uint32_t next = Le32(68);
    for (size_t steps = 0; table_.size() < count; ++steps) {
      const uint8_t* sector = steps < SectorCount() ? Sector(next) : nullptr;
      if (sector == nullptr) return false;
      for (size_t i = 0; i < perSector && table_.size() < count; ++i)
        if (!AddTableSector(Le32At(sector + 4 * i))) return false;
      next = Le32At(sector + 4 * perSector);
    }
    return true;
  }

  bool NextSector(uint32_t n, uint32_t& next) const {
    const size_t perSector = sectorSize_ / 4;
    if (n / perSector >= table_.size()) return false;
    next = Le32At(table_[n / perSector] + 4 * (n % perSector));
    return true;
  }

  bool CollectDirectory() {
    for (uint32_t n = Le32(48); n != kEndOfChain;) {
      const uint8_t* sector = Sector(n);
      // A chain longer than the file has sectors runs in a circle.
      if (sector == nullptr || directory_.size() >= SectorCount() || !NextSector(n, n)) return false;
      directory_.push_back(sector);
    }
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t sectorSize_ = 512;
  std::vector<const uint8_t*> table_;
  std::vector<const uint8_t*> directory_;
};

// Reads the tree of a compound file into a storage held in memory, one
// storage at a time from an explicit stack, so that the depth of the file
// never becomes the depth of the call stack.
class GsfReader {
 public:
  explicit GsfReader(gsf_off_t fileSize) : fileSize_(fileSize) {}

  HRESULT ReadTree(GsfInfile* root, IStorage* into) {
    std::vector<Level> stack;
    into->AddRef();
    if (const HRESULT hr = Enter(stack, nullptr, root, StgPtr<IStorage>(into)); FAILED(hr)) return hr;
    while (!stack.empty()) {
      Level& top = stack.back();
      if (top.next == top.count) {
        stack.pop_back();
        continue;
      }
      const int i = top.next++;
      const char* name = gsf_infile_name_by_index(top.dir, i);
      GPtr<GsfInput> child(gsf_infile_child_by_index(top.dir, i));
      if (!name || !child) return STG_E_DOCFILECORRUPT;
      const std::wstring wide = FromUtf8(name);
      const bool isDir = GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
      if (!isDir) {
        if (const HRESULT hr = ReadStream(child.get(), wide, top.storage.get()); FAILED(hr)) return hr;
        continue;
      }
      // The storage at this level; the levels on the stack are its parents.
      if (stack.size() > kMaxDepth) return STG_E_DOCFILECORRUPT;
      StgPtr<IStorage> sub;
      if (const HRESULT hr =
              top.storage->CreateStorage(wide.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, sub.put());
          FAILED(hr))
        return Refused(hr);
      GsfInfile* dir = GSF_INFILE(child.get());
      if (const HRESULT hr = ReadClass(dir, sub.get()); FAILED(hr)) return hr;
      if (const HRESULT hr = Enter(stack, std::move(child), dir, std::move(sub)); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  static HRESULT ReadClass(GsfInfile* dir, IStorage* into) {
    std::array<uint8_t, 16> bytes{};
    if (!GSF_IS_INFILE_MSOLE(dir) || !gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(dir), bytes.data())) return S_OK;
    const CLSID id = ClsidFromBytes(bytes.data());
    return id == GUID_NULL ? S_OK : into->SetClass(id);
  }

 private:
  // One storage being read: its directory in the file (kept alive by
  // `owner`), the storage it is read into and the next child to read.
  struct Level {
    GPtr<GsfInput> owner;
    GsfInfile* dir;
    StgPtr<IStorage> storage;
    int next;
    int count;
  };

  static HRESULT Enter(std::vector<Level>& stack, GPtr<GsfInput> owner, GsfInfile* dir, StgPtr<IStorage> storage) {
    const int count = gsf_infile_num_children(dir);
    if (count < 0) return STG_E_DOCFILECORRUPT;
    stack.push_back(Level{std::move(owner), dir, std::move(storage), 0, count});
    return S_OK;
  }

  static HRESULT Refused(HRESULT hr) {
    // Names the layer refuses, or the same name twice in one directory,
    // mean the directory is damaged.
    return hr == STG_E_INSUFFICIENTMEMORY ? hr : STG_E_DOCFILECORRUPT;
  }

  HRESULT ReadStream(GsfInput* input, const std::wstring& name, IStorage* into) {
    const gsf_off_t size = gsf_input_size(input);
    // A stream cannot hold more bytes than the whole file.
    if (size < 0 || size > fileSize_) return STG_E_DOCFILECORRUPT;
    std::vector<uint8_t> bytes;
    try {
      bytes.resize(static_cast<size_t>(size));
    } catch (...) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    for (size_t done = 0; done < bytes.size();) {
      const size_t n = std::min(kChunk, bytes.size() - done);
      if (!gsf_input_read(input, n, bytes.data() + done)) return STG_E_DOCFILECORRUPT;
      done += n;
    }
    StgPtr<IStream> stream;
    if (const HRESULT hr = into->CreateStream(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put());
        FAILED(hr))
      return Refused(hr);
    ULONG written = 0;
    if (const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written); FAILED(hr))
      return hr;
    return S_OK;
  }

  const gsf_off_t fileSize_;
};

bool HasSignature(const uint8_t* data, size_t size) {
  return size >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), data);
}

// The file's bytes, read no further than needed to judge it: a file that
// does not begin as a compound file is refused after its first bytes (a
// device that never ends among them), and one longer than the bound after
// that many (a regular file by its size, unread).
HRESULT ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return ErrnoToResult(errno, STG_E_READFAULT);
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) > kMaxCompoundFileBytes)
    return STG_E_INSUFFICIENTMEMORY;
  try {
    uint8_t buffer[kChunk];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
      if (bytes.size() >= kSignature.size() && !HasSignature(bytes.data(), bytes.size())) return STG_E_INVALIDHEADER;
      if (bytes.size() > kMaxCompoundFileBytes) return STG_E_INSUFFICIENTMEMORY;
    }
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  return std::ferror(file.get()) ? STG_E_READFAULT : S_OK;
}

HRESULT WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temporary.c_str(), "wb"), &std::fclose);
    // A file that cannot be created means its directory is missing.
    if (!file) return errno == ENOENT ? STG_E_PATHNOTFOUND : ErrnoToResult(errno, STG_E_WRITEFAULT);
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const int error = errno;
    if (!written || std::fclose(file.release()) != 0) {
      std::remove(temporary.c_str());
      return ErrnoToResult(written ? errno : error, STG_E_WRITEFAULT);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const HRESULT hr = ErrnoToResult(errno, STG_E_WRITEFAULT);
    std::remove(temporary.c_str());
    return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT WriteCompoundFile(IStorage* storage, std::vector<uint8_t>& bytes) {
  if (!storage) return E_POINTER;
  EnsureGsf();
  STATSTG stat{};
  if (const HRESULT hr = storage->Stat(&stat, STATFLAG_NONAME); FAILED(hr)) return hr;

  GPtr<GsfOutput> sink(gsf_output_memory_new());
  if (!sink) return STG_E_INSUFFICIENTMEMORY;
  GPtr<GsfOutfile> root(gsf_outfile_msole_new(sink.get()));
  if (!root) return STG_E_WRITEFAULT;
  if (!(stat.clsid == GUID_NULL)) {
    const auto id = ClsidBytes(stat.clsid);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root.get()), id.data());
  }
  HRESULT hr = S_OK;
  {
    GsfWriter writer(root.get());
    hr = WalkMemoryStorage(storage, writer);
  }
  const bool closed = gsf_output_close(GSF_OUTPUT(root.get()));
  if (FAILED(hr)) return hr;
  if (!closed) return STG_E_WRITEFAULT;

  const gsf_off_t size = gsf_output_size(sink.get());
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  if (size < 0 || (size > 0 && !data)) return STG_E_WRITEFAULT;
  try {
    // A file the reader would refuse (too many elements along one path of
    // its directory) is not handed out.
    if (size > 0 && FAILED(DirectoryCheck(data, static_cast<size_t>(size)).Run())) return STG_E_CANTSAVE;
    bytes.assign(data, data + size);
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  return S_OK;
}

HRESULT WriteCompoundFile(IStorage* storage, const std::string& path) {
  try {
    std::vector<uint8_t> bytes;
    if (const HRESULT hr = WriteCompoundFile(storage, bytes); FAILED(hr)) return hr;
    return WriteWholeFile(SystemPath(path), bytes);
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT ReadCompoundFile(const uint8_t* data, size_t size, IStorage** ppstg, MemoryStorageOptions options) {
  if (!ppstg) return E_POINTER;
  *ppstg = nullptr;
  if (!data && size > 0) return E_POINTER;
  if (size < kHeaderSize || !HasSignature(data, size)) return STG_E_INVALIDHEADER;
  try {
    if (const HRESULT hr = DirectoryCheck(data, size).Run(); FAILED(hr)) return hr;
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  EnsureGsf();
  const QuietDefaultLog quiet;

  GPtr<GsfInput> input(gsf_input_memory_new(data, static_cast<gsf_off_t>(size), FALSE));
  if (!input) return STG_E_INSUFFICIENTMEMORY;
  GError* rawError = nullptr;
  GPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &rawError));
  std::unique_ptr<GError, GErrorFree> error(rawError);
  if (!ole) return STG_E_DOCFILECORRUPT;

  StgPtr<IStorage> built;
  if (const HRESULT hr = CreateMemoryStorage(built.put()); FAILED(hr)) return hr;
  if (const HRESULT hr = GsfReader::ReadClass(ole.get(), built.get()); FAILED(hr)) return hr;
  GsfReader reader(static_cast<gsf_off_t>(size));
  try {
    if (const HRESULT hr = reader.ReadTree(ole.get(), built.get()); FAILED(hr)) return hr;
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  return ReopenMemoryStorage(built.get(), std::move(options), ppstg);
}

HRESULT ReadCompoundFile(const std::string& path, IStorage** ppstg, MemoryStorageOptions options) {
  if (!ppstg) return E_POINTER;
  *ppstg = nullptr;
  try {
    std::vector<uint8_t> bytes;
    if (const HRESULT hr = ReadWholeFile(SystemPath(path), bytes); FAILED(hr)) return hr;
    return ReadCompoundFile(bytes.data(), bytes.size(), ppstg, std::move(options));
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace velt::platform

namespace {

using velt::platform::MemoryStorageOptions;

// Root modes: any share mode (there is no other process to share with),
// direct only.
HRESULT CheckRootMode(DWORD mode, bool create) {
  DWORD allowed = 0x3 | 0x70;
  if (create) allowed |= STGM_CREATE;
  if ((mode & ~allowed) != 0 || (mode & 0x3) == 0x3) return STG_E_INVALIDFLAG;
  return S_OK;
}

bool Writable(DWORD mode) { return (mode & 0x3) != STGM_READ; }

MemoryStorageOptions BoundTo(const std::string& path, bool writable) {
  MemoryStorageOptions options;
  options.readOnly = !writable;
  if (writable) {
    options.onCommit = [path](IStorage* root) { return velt::platform::WriteCompoundFile(root, path); };
  }
  return options;
}

std::string PathOf(const OLECHAR* name) {
  std::string path = velt::platform::ToUtf8(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

extern "C" HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
  if (reserved) return STG_E_INVALIDPARAMETER;
  if (const HRESULT hr = CheckRootMode(grfMode, true); FAILED(hr)) return hr;
  if (!Writable(grfMode)) return STG_E_INVALIDFLAG;
  try {
    const std::string path = PathOf(pwcsName);
    if ((grfMode & STGM_CREATE) == 0) {
      if (FILE* existing = std::fopen(path.c_str(), "rb")) {
        std::fclose(existing);
        return STG_E_FILEALREADYEXISTS;
      }
    }
    velt::platform::StgPtr<IStorage> root;
    if (const HRESULT hr = velt::platform::CreateMemoryStorage(root.put(), BoundTo(path, true)); FAILED(hr)) return hr;
    // The file exists from now on, and a path that cannot be written shows
    // here rather than at the first commit.
    if (const HRESULT hr = root->Commit(STGC_DEFAULT); FAILED(hr)) return hr;
    *ppstgOpen = root.detach();
    return S_OK;
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

extern "C" HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                  DWORD reserved, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
  if (pstgPriority || snbExclude) return STG_E_INVALIDFUNCTION;
  if (reserved) return STG_E_INVALIDPARAMETER;
  if (const HRESULT hr = CheckRootMode(grfMode, false); FAILED(hr)) return hr;
  try {
    const std::string path = PathOf(pwcsName);
    return velt::platform::ReadCompoundFile(path, ppstgOpen, BoundTo(path, Writable(grfMode)));
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

extern "C" HRESULT StgIsStorageFile(const OLECHAR* pwcsName) {
  if (!pwcsName || !*pwcsName) return STG_E_INVALIDNAME;
  try {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(PathOf(pwcsName).c_str(), "rb"), &std::fclose);
    if (!file) return velt::platform::ErrnoToResult(errno, STG_E_READFAULT);
    uint8_t head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, file.get());
    return velt::platform::HasSignature(head, n) ? S_OK : S_FALSE;
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}
