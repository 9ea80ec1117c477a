/*
 * Keeps a tree of shared nodes in memory and serves it through COM-style objects: storages,
 * streams and enumerators. Each storage or stream object points at one node and raises that node's
 * openCount for as long as it lives; opening, replacing, renaming and destroying elements consult
 * these counts. Calls on a storage check the name, the mode bits and the access, then look up or
 * make a child node and hand out a new object on it. Content lives in the nodes, so it outlasts
 * the objects, and several objects on one node see the same bytes. The free functions at the end
 * make a root, put a second root object on an existing tree, and walk a tree without opening
 * anything in it.
 */
#include "platform/storage.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
// A request for 0 bytes becomes 1, because malloc(0) may answer null and a caller would take that
// for exhausted memory.
void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb == 0 ? 1 : cb); }
void CoTaskMemFree(void* pv) { std::free(pv); }
}

namespace velt::platform {
namespace {

// A stream of a compound file (version 3, as written here) holds less than
// 4 GiB; the same bound keeps a stray seek from growing memory without end.
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFull;
// Element names hold at most 31 UTF-16 code units (32 with the terminator).
constexpr size_t kMaxNameUnits = 31;

// The moment 1970-01-01 00:00 gives ticks = 0 and so the bare offset; one second later the value
// is 10,000,000 higher. The 64-bit result is then split into its low and high 32-bit halves.
FILETIME Now() {
  // 100 ns ticks between 1601-01-01 and 1970-01-01.
  constexpr uint64_t kEpochOffset = 116444736000000000ull;
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100);
  const uint64_t value = ticks + kEpochOffset;
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

struct Node {
  Node() = default;
  // Nodes are shared through NodePtr and never copied: a copy would carry an openCount for
  // interface objects that do not point at it.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  std::wstring name;
  DWORD type = STGTY_STREAM;
  std::vector<uint8_t> bytes;                   // a stream's content
  std::vector<std::shared_ptr<Node>> children;  // a storage's elements
  CLSID clsid = GUID_NULL;
  FILETIME ctime{};
  FILETIME mtime{};
  // Raised and lowered only by the constructors and destructors of MemoryStream and MemoryStorage.
  // It can exceed 1, since a cloned stream or a reopened root counts as well.
  int openCount = 0;  // interface objects open on this element
};

using NodePtr = std::shared_ptr<Node>;

// Storages may nest as deep as their makers like: the elements of a tree
// that goes with this node are released here one by one rather than each
// destructor releasing its children in turn.
Node::~Node() {
  std::vector<NodePtr> released = std::move(children);
  while (!released.empty()) {
    NodePtr last = std::move(released.back());
    released.pop_back();
    // Children of a node still held elsewhere (an open element) stay with it.
    if (last.use_count() == 1) {
      // The grandchildren move to the work list before `last` goes out of scope, so its own
      // destructor finds no children and the call depth stays constant however deep the tree is.
      for (NodePtr& child : last->children) released.push_back(std::move(child));
      last->children.clear();
    }
  }
}

wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

// The sizes must be compared first: this form of std::equal reads as many characters from b as a
// has.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return Fold(x) == Fold(y); });
}

// The order compound files keep their directories in.
bool NameLess(const NodePtr& a, const NodePtr& b) {
  // Length decides before spelling: "b" sorts before "aa", and "ab" before "AC" because only the
  // folded characters are compared.
  if (a->name.size() != b->name.size()) return a->name.size() < b->name.size();
  return std::lexicographical_compare(a->name.begin(), a->name.end(), b->name.begin(), b->name.end(),
                                      [](wchar_t x, wchar_t y) { return Fold(x) < Fold(y); });
}

// A character above 0xFFFF takes a surrogate pair in UTF-16, so it counts as two units even where
// a wchar_t holds it whole.
size_t Utf16Units(const std::wstring& name) {
  size_t units = 0;
  for (const wchar_t c : name) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return units;
}

// At most 32 characters of `name` are looked at, one more than the limit, so an overlong name is
// cut to 32 and then fails the unit count. Sixteen characters above 0xFFFF also fail, as they make
// 32 units. An empty name is refused too; on success `out` keeps the caller's spelling.
HRESULT CheckName(const OLECHAR* name, std::wstring& out) {
  if (!name) return STG_E_INVALIDPOINTER;
  // Bounded before it is copied: a name is never long.
  const size_t length = wcsnlen(name, kMaxNameUnits + 1);
  try {
    out.assign(name, length);
  } catch (...) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  if (out.empty() || Utf16Units(out) > kMaxNameUnits) return STG_E_INVALIDNAME;
  if (out.find_first_of(L"/\\:!") != std::wstring::npos) return STG_E_INVALIDNAME;
  return S_OK;
}

enum class Access { Read, Write, ReadWrite };

bool CanRead(Access a) { return a != Access::Write; }
bool CanWrite(Access a) { return a != Access::Read; }

// Elements below a root are opened exclusively, directly, and with a valid
// access mode; `create` tells whether STGM_CREATE may appear.
HRESULT CheckElementMode(DWORD mode, bool create, Access& access) {
  const DWORD accessBits = mode & 0x3;
  const DWORD shareBits = mode & 0x70;
  DWORD allowed = 0x3 | 0x70;
  if (create) allowed |= STGM_CREATE;
  // Every bit outside access, sharing and (when permitted) STGM_CREATE is refused, so transacted
  // or delete-on-release modes never pass silently. For example 0x12 is accepted as read-write and
  // exclusive, while 0x02 fails for lack of the sharing bits. `access` is set only on success.
  if ((mode & ~allowed) != 0 || accessBits == 0x3 || shareBits != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  access = accessBits == STGM_WRITE ? Access::Write : accessBits == STGM_READWRITE ? Access::ReadWrite : Access::Read;
  return S_OK;
}

// Whether the element or anything below it is open; without recursion, as
// every walk over a tree of storages.
bool AnyOpen(const Node& node) {
  // Raw pointers suffice here: the caller's node keeps the whole subtree alive and nothing changes
  // it during the walk.
  std::vector<const Node*> pending{&node};
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    if (n->openCount > 0) return true;
    for (const NodePtr& c : n->children) pending.push_back(c.get());
  }
  return false;
}

// The mode bits a Stat reports for an element opened with `access`.
DWORD ModeBits(Access access) {
  const DWORD a = access == Access::Write ? STGM_WRITE : access == Access::ReadWrite ? STGM_READWRITE : STGM_READ;
  return a | STGM_SHARE_EXCLUSIVE;
}

// A copy of an element's name in task memory, which the receiver of a
// STATSTG frees; null when memory is exhausted.
LPOLESTR CopyElementName(const std::wstring& name) {
  const size_t bytes = (name.size() + 1) * sizeof(OLECHAR);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, name.c_str(), bytes);
  return copy;
}

// The result is built in a local and copied out last, so *out is untouched on failure. Fields not
// set here, such as atime, stay zero; with STATFLAG_NONAME the name is null and there is nothing
// to free.
HRESULT FillStat(const Node& node, DWORD mode, DWORD flag, STATSTG* out) {
  if (!out) return STG_E_INVALIDPOINTER;
  if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
  STATSTG s{};
  if (flag == STATFLAG_DEFAULT) {
    s.pwcsName = CopyElementName(node.name);
    if (!s.pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  s.type = node.type;
  s.cbSize.QuadPart = node.type == STGTY_STREAM ? node.bytes.size() : 0;
  s.mtime = node.mtime;
  s.ctime = node.ctime;
  s.grfMode = mode;
  s.clsid = node.clsid;
  *out = s;
  return S_OK;
}

// Interface objects are made here and delete themselves at their last
// Release; null when memory is exhausted.
template <class T>
T* MakeObject(auto&&... args) noexcept {
  // The object types start with refs_ = 1, so the pointer returned already carries the caller's
  // reference and needs no AddRef. Being noexcept, this can be called outside a try block.
  try {
    return std::make_unique<T>(std::forward<decltype(args)>(args)...).release();
  } catch (...) {
    return nullptr;
  }
}

// QueryInterface of the interface objects below: `self`, as Interface, for
// the listed interfaces.
template <class Interface>
HRESULT AnswerInterface(Interface* self, REFIID riid, void** ppv, std::initializer_list<IID> answered) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The same pointer answers for every listed interface, which keeps the IUnknown identity of the
  // object stable. For an unlisted one *ppv stays null and no reference is taken.
  if (std::none_of(answered.begin(), answered.end(), [&](const IID& iid) { return IsEqualIID(riid, iid); }))
    return E_NOINTERFACE;
  *ppv = self;
  self->AddRef();
  return S_OK;
}

// Release of the interface objects below: the object deletes itself at its
// last reference.
template <class Object>
ULONG DropReference(Object* self, ULONG& refs) {
  // `refs` is a member of *self, so the count is copied to a local before the delete and only the
  // local is read afterwards.
  const ULONG left = --refs;
  if (left == 0) delete self;
  return left;
}

// *out = a new Object made from args; STG_E_INSUFFICIENTMEMORY (and null)
// when memory is exhausted.
template <class Object, class Interface>
HRESULT HandOutNew(Interface** out, auto&&... args) {
  *out = MakeObject<Object>(std::forward<decltype(args)>(args)...);
  return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

// ---------------------------------------------------------------------------

class MemoryStream final : public IStream {
 public:
  MemoryStream(NodePtr node, Access access, uint64_t position = 0)
      : node_(std::move(node)), access_(access), position_(position) {
    // Marks the element as open, which keeps others from opening, replacing, renaming or
    // destroying it until the destructor takes the mark back.
    ++node_->openCount;
  }
  ~MemoryStream() { --node_->openCount; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return AnswerInterface<IStream>(this, riid, ppv, {IID_IUnknown, IID_ISequentialStream, IID_IStream});
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return DropReference(this, refs_); }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!CanRead(access_)) return STG_E_ACCESSDENIED;
    if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
    const std::vector<uint8_t>& bytes = node_->bytes;
    // The position may lie beyond the end after a Seek or a shrinking SetSize; then nothing is
    // available and the read answers S_OK with 0 bytes. With 10 bytes, position 7 and cb = 8,
    // three bytes are copied and the position becomes 10.
    const uint64_t available = position_ < bytes.size() ? bytes.size() - position_ : 0;
    const auto n = static_cast<ULONG>(std::min<uint64_t>(cb, available));
    // With n = 0 the copy is skipped, since pv may be null and the position may be past the end of
    // the buffer.
    if (n > 0) std::memcpy(pv, bytes.data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!CanWrite(access_)) return STG_E_ACCESSDENIED;
    if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    // Writing beyond the end fills the gap with zeros through resize: with 10 bytes, position 14
    // and cb = 4, end is 18 and bytes 10 to 13 become zero. A write overlapping existing bytes
    // replaces them and never shortens the stream.
    const uint64_t end = position_ + cb;  // position_ <= kMaxStreamSize: no overflow
    if (end > kMaxStreamSize) return STG_E_MEDIUMFULL;
    std::vector<uint8_t>& bytes = node_->bytes;
    try {
      // Growth comes before any other change, so when memory runs out the content, the position
      // and mtime are as they were.
      if (end > bytes.size()) bytes.resize(static_cast<size_t>(end));
    } catch (...) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    std::memcpy(bytes.data() + position_, pv, cb);
    position_ = end;
    node_->mtime = Now();
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(node_->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target = 0;
    // The sum is checked for 64-bit overflow before its range. With 10 bytes, STREAM_SEEK_END and
    // a move of -4 give 6, while -11 fails. A target past the end is accepted without growing the
    // stream; a failure leaves the position and *newPosition alone.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0 ||
        static_cast<uint64_t>(target) > kMaxStreamSize)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!CanWrite(access_)) return STG_E_ACCESSDENIED;
    if (size.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
      // New bytes are zero. The position does not move, so after shrinking it may be past the end,
      // here and in clones of this stream; Read and Write both allow for that.
      node_->bytes.resize(static_cast<size_t>(size.QuadPart));
    } catch (...) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    node_->mtime = Now();
    return S_OK;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }

  HRESULT Stat(STATSTG* out, DWORD flag) override { return FillStat(*node_, ModeBits(access_), flag, out); }

  HRESULT Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    // The clone shares the node but has its own position from here on. It raises openCount again,
    // so the element stays open until the original and all its clones are released.
    return HandOutNew<MemoryStream>(ppstm, node_, access_, position_);
  }

 private:
  NodePtr node_;
  const Access access_;
  uint64_t position_;
  ULONG refs_ = 1;
};

// ---------------------------------------------------------------------------

class ElementEnumerator final : public IEnumSTATSTG {
 public:
  struct Entry {
    std::wstring name;
    DWORD type;
    uint64_t size;
    CLSID clsid;
    FILETIME ctime, mtime;
  };

  explicit ElementEnumerator(std::shared_ptr<const std::vector<Entry>> entries, size_t next = 0)
      : entries_(std::move(entries)), next_(next) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return AnswerInterface<IEnumSTATSTG>(this, riid, ppv, {IID_IUnknown, IID_IEnumSTATSTG});
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return DropReference(this, refs_); }

  HRESULT Next(ULONG celt, STATSTG* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out && celt > 0) return STG_E_INVALIDPOINTER;
    // Without `fetched` the caller could not learn how many of several entries were filled in, so
    // only a single entry may be asked for.
    if (!fetched && celt > 1) return STG_E_INVALIDPARAMETER;
    ULONG n = 0;
    // With 3 entries, next_ = 1 and celt = 5, two entries are filled and the answer is S_FALSE.
    // Asking for 0 entries answers S_OK.
    for (; n < celt && next_ < entries_->size(); ++n, ++next_) {
      const Entry& e = (*entries_)[next_];
      STATSTG s{};
      s.pwcsName = CopyElementName(e.name);
      if (!s.pwcsName) {
        // All or nothing: the names already handed out in this call are freed and cleared, and the
        // cursor goes back by n, so the same call can be repeated later.
        for (ULONG i = 0; i < n; ++i) CoTaskMemFree(std::exchange(out[i].pwcsName, nullptr));
        next_ -= n;
        return STG_E_INSUFFICIENTMEMORY;
      }
      s.type = e.type;
      s.cbSize.QuadPart = e.size;
      s.clsid = e.clsid;
      s.ctime = e.ctime;
      s.mtime = e.mtime;
      out[n] = s;
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG celt) override {
    // next_ never exceeds the entry count, so the subtraction cannot wrap. With 1 entry left,
    // skipping 2 moves to the end and answers S_FALSE.
    const size_t left = entries_->size() - next_;
    next_ += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumSTATSTG** ppenum) override {
    if (!ppenum) return STG_E_INVALIDPOINTER;
    // The clone shares the read-only entry list, so only the cursor is separate.
    return HandOutNew<ElementEnumerator>(ppenum, entries_, next_);
  }

 private:
  std::shared_ptr<const std::vector<Entry>> entries_;
  size_t next_;
  ULONG refs_ = 1;
};

// ---------------------------------------------------------------------------

std::vector<NodePtr> SortedChildren(const Node& node) {
  // Sorts a copy: the node keeps its children in insertion order, and the copied pointers keep the
  // elements alive while the result is in use.
  std::vector<NodePtr> sorted = node.children;
  std::sort(sorted.begin(), sorted.end(), NameLess);
  return sorted;
}

class MemoryStorage final : public IStorage {
 public:
  MemoryStorage(NodePtr node, Access access, std::function<HRESULT(IStorage*)> onCommit = {})
      : node_(std::move(node)), access_(access), onCommit_(std::move(onCommit)) {
    ++node_->openCount;
  }
  ~MemoryStorage() { --node_->openCount; }

  // Lets ReopenMemoryStorage and WalkMemoryStorage reach the tree behind a storage object.
  const NodePtr& node() const { return node_; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return AnswerInterface<IStorage>(this, riid, ppv, {IID_IUnknown, IID_IStorage});
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // refs_ is still 1 during the callback, so an AddRef and Release pair inside it goes to 2 and
    // back to 1 without running the callback again or deleting the object. Release can only return
    // a count; a caller who needs the result of the write-out gets it from Commit.
    if (refs_ == 1 && onCommit_ && CanWrite(access_)) {
      // The write-out at the last release may take and drop references of
      // its own; the object stays alive until it is done.
      onCommit_(this);
    }
    return DropReference(this, refs_);
  }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                       IStream** ppstm) override {
    return OpenOn<MemoryStream>(ppstm, [&](NodePtr& child, Access& access) {
      // The reserved arguments are OR-ed so that a nonzero value in either one is refused by a
      // single test.
      return CreateElement(name, mode, reserved1 | reserved2, STGTY_STREAM, child, access);
    });
  }

  HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** ppstm) override {
    return OpenOn<MemoryStream>(ppstm, [&](NodePtr& child, Access& access) {
      return FindForOpen(name, mode, reserved1 != nullptr || reserved2 != 0, STGTY_STREAM, child, access);
    });
  }

  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                        IStorage** ppstg) override {
    return OpenOn<MemoryStorage>(ppstg, [&](NodePtr& child, Access& access) {
      return CreateElement(name, mode, reserved1 | reserved2, STGTY_STORAGE, child, access);
    });
  }

  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                      IStorage** ppstg) override {
    return OpenOn<MemoryStorage>(ppstg, [&](NodePtr& child, Access& access) {
      if (priority || exclude) return STG_E_INVALIDFUNCTION;
      return FindForOpen(name, mode, reserved != 0, STGTY_STORAGE, child, access);
    });
  }

  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) override {
    if (!ppenum) return STG_E_INVALIDPOINTER;
    *ppenum = nullptr;
    if (reserved1 || reserved2 || reserved3) return STG_E_INVALIDPARAMETER;
    if (!CanRead(access_)) return STG_E_ACCESSDENIED;
    try {
      auto entries = std::make_shared<std::vector<ElementEnumerator::Entry>>();
      for (const NodePtr& c : SortedChildren(*node_)) {
        // Only streams report a size; a storage is listed with 0, as in FillStat.
        entries->push_back({c->name, c->type, c->type == STGTY_STREAM ? c->bytes.size() : 0, c->clsid, c->ctime,
                            c->mtime});
      }
      *ppenum = MakeObject<ElementEnumerator>(std::move(entries));
    } catch (...) {
    }
    return *ppenum ? S_OK : STG_E_INSUFFICIENTMEMORY;
  }

  HRESULT DestroyElement(const OLECHAR* name) override {
    std::wstring key;
    if (const HRESULT hr = CheckName(name, key); FAILED(hr)) return hr;
    if (!CanWrite(access_)) return STG_E_ACCESSDENIED;
    const auto it = Find(key);
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    // The whole subtree is checked, because a stream may still be open inside a storage whose own
    // object has been released.
    if (AnyOpen(**it)) return STG_E_ACCESSDENIED;
    node_->children.erase(it);
    node_->mtime = Now();
    return S_OK;
  }

  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    std::wstring from, to;
    if (const HRESULT hr = CheckName(oldName, from); FAILED(hr)) return hr;
    if (const HRESULT hr = CheckName(newName, to); FAILED(hr)) return hr;
    if (!CanWrite(access_)) return STG_E_ACCESSDENIED;
    const auto it = Find(from);
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    const auto clash = Find(to);
    // A match with the element itself is no clash, so a change of case alone, such as "data" to
    // "Data", is allowed.
    if (clash != node_->children.end() && clash != it) return STG_E_ACCESSDENIED;
    if (AnyOpen(**it)) return STG_E_ACCESSDENIED;
    (*it)->name = to;
    node_->mtime = Now();
    return S_OK;
  }

  // Storages opened below a root are made without a callback, so committing one of them answers
  // S_OK and writes nothing out.
  HRESULT Commit(DWORD) override { return onCommit_ ? onCommit_(this) : S_OK; }
  HRESULT Revert() override { return S_OK; }

  HRESULT SetClass(REFCLSID clsid) override {
    if (!CanWrite(access_)) return STG_E_ACCESSDENIED;
    node_->clsid = clsid;
    return S_OK;
  }

  HRESULT Stat(STATSTG* out, DWORD flag) override { return FillStat(*node_, ModeBits(access_), flag, out); }

 private:
  // Hands out an interface object of type Object on the element that `find`
  // finds or makes (with the access it is opened with).
  template <class Object, class Interface, class Find>
  static HRESULT OpenOn(Interface** out, Find&& find) {
    // *out is cleared before `find` runs, so every later failure leaves the caller with null. The
    // new object marks the element as open in its constructor, after `find` has made its checks.
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    NodePtr child;
    Access access;
    if (const HRESULT hr = find(child, access); FAILED(hr)) return hr;
    return HandOutNew<Object>(out, std::move(child), access);
  }

  // An element is opened with no more access than its storage has.
  bool Within(Access child) const {
    // A read-write storage permits all three modes, while a read-only or write-only one permits
    // just its own. This is how a read-only root keeps everything opened through it read-only.
    return (!CanRead(child) || CanRead(access_)) && (!CanWrite(child) || CanWrite(access_));
  }

  // Streams and storages share one set of names, so the lookup ignores the type; callers that need
  // a certain type check it themselves.
  std::vector<NodePtr>::iterator Find(const std::wstring& name) {
    return std::find_if(node_->children.begin(), node_->children.end(),
                        [&](const NodePtr& c) { return SameName(c->name, name); });
  }

  HRESULT FindForOpen(const OLECHAR* name, DWORD mode, bool reservedUsed, DWORD type, NodePtr& child,
                      Access& access) {
    std::wstring key;
    if (const HRESULT hr = CheckName(name, key); FAILED(hr)) return hr;
    if (reservedUsed) return STG_E_INVALIDPARAMETER;
    if (const HRESULT hr = CheckElementMode(mode, false, access); FAILED(hr)) return hr;
    if (!Within(access)) return STG_E_ACCESSDENIED;
    const auto it = Find(key);
    // An element of the other type is reported as not found, so OpenStream on a storage's name
    // gives STG_E_FILENOTFOUND.
    if (it == node_->children.end() || (*it)->type != type) return STG_E_FILENOTFOUND;
    // Only the element's own count matters here: a storage can be opened again while something
    // inside it is still open.
    if ((*it)->openCount > 0) return STG_E_ACCESSDENIED;
    child = *it;
    return S_OK;
  }

  // Adds (or with STGM_CREATE replaces) the element; the caller opens it.
  HRESULT CreateElement(const OLECHAR* name, DWORD mode, DWORD reserved, DWORD type, NodePtr& child,
                        Access& access) {
    std::wstring key;
    if (const HRESULT hr = CheckName(name, key); FAILED(hr)) return hr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    if (const HRESULT hr = CheckElementMode(mode, true, access); FAILED(hr)) return hr;
    // Two conditions: adding a child changes this storage and so needs write access, and the new
    // element may get no more access than this storage has. A write-only storage can therefore
    // create write-only elements alone.
    if (!CanWrite(access_) || !Within(access)) return STG_E_ACCESSDENIED;
    const auto existing = Find(key);
    if (existing != node_->children.end()) {
      if ((mode & STGM_CREATE) == 0) return STG_E_FILEALREADYEXISTS;
      if (AnyOpen(**existing)) return STG_E_ACCESSDENIED;
    }
    try {
      child = std::make_shared<Node>();
      child->name = key;
      child->type = type;
      child->ctime = child->mtime = Now();
      // A replacement takes the old element's place as a new, empty node, possibly of the other
      // type, and the old content goes with the old node. `existing` is still valid here because
      // the vector has not changed since Find.
      if (existing != node_->children.end())
        *existing = child;
      else
        node_->children.push_back(child);
    } catch (...) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    node_->mtime = Now();
    return S_OK;
  }

  NodePtr node_;
  const Access access_;
  // Empty unless this object was made by CreateMemoryStorage or ReopenMemoryStorage with a
  // callback.
  std::function<HRESULT(IStorage*)> onCommit_;
  ULONG refs_ = 1;
};

// Depth first, in EnumElements order, from an explicit stack: one level per
// storage entered, holding that storage's children and the next to visit.
HRESULT Walk(const Node& node, StorageWalker& walker) {
  struct Level {
    std::vector<NodePtr> children;
    size_t next = 0;
  };
  std::vector<Level> stack;
  // The starting storage gets a level but no enter or leave callback. For a root holding stream
  // "b" and storage "aa" with stream "x", the calls are OnStream b, OnEnterStorage aa, OnStream x,
  // OnLeaveStorage.
  stack.push_back(Level{SortedChildren(node)});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      if (stack.empty()) break;
      if (const HRESULT hr = walker.OnLeaveStorage(); hr != S_OK) return hr;
      continue;
    }
    // The pointer is copied and the cursor advanced before anything else, because the push_back
    // below may move the levels and leave `top` dangling.
    const NodePtr child = top.children[top.next++];
    if (child->type == STGTY_STREAM) {
      // The byte pointer refers to the stream's live buffer, so a walker that needs the bytes
      // after its callback must copy them. It may be null for an empty stream.
      if (const HRESULT hr = walker.OnStream(child->name, child->bytes.data(), child->bytes.size()); hr != S_OK)
        return hr;
      continue;
    }
    if (const HRESULT hr = walker.OnEnterStorage(child->name, child->clsid); hr != S_OK) return hr;
    stack.push_back(Level{SortedChildren(*child)});
  }
  return S_OK;
}

}  // namespace

HRESULT CreateMemoryStorage(IStorage** ppstg, MemoryStorageOptions options) {
  if (!ppstg) return E_POINTER;
  *ppstg = nullptr;
  // Failures inside the block leave *ppstg null, and the return below turns that into
  // E_OUTOFMEMORY.
  try {
    auto root = std::make_shared<Node>();
    root->type = STGTY_STORAGE;
    root->ctime = root->mtime = Now();
    *ppstg = MakeObject<MemoryStorage>(std::move(root), options.readOnly ? Access::Read : Access::ReadWrite,
                                       std::move(options.onCommit));
  } catch (...) {
  }
  return *ppstg ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReopenMemoryStorage(IStorage* root, MemoryStorageOptions options, IStorage** ppstg) {
  if (!ppstg) return E_POINTER;
  *ppstg = nullptr;
  // A null `root` or another implementation of IStorage yields null here. The new object shares
  // the node, so changes made through either are seen by both, but its access and callback come
  // from `options` alone.
  const auto* held = dynamic_cast<MemoryStorage*>(root);
  if (!held) return E_NOINTERFACE;
  *ppstg = MakeObject<MemoryStorage>(held->node(), options.readOnly ? Access::Read : Access::ReadWrite,
                                     std::move(options.onCommit));
  return *ppstg ? S_OK : E_OUTOFMEMORY;
}

HRESULT WalkMemoryStorage(IStorage* storage, StorageWalker& walker) {
  const auto* held = dynamic_cast<MemoryStorage*>(storage);
  if (!held) return E_NOINTERFACE;
  try {
    // The walk reads the nodes directly, so the access mode of `storage` does not matter. Anything
    // thrown on the way, by a callback too, is answered as E_OUTOFMEMORY.
    return Walk(*held->node(), walker);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace velt::platform
