/*
 * Keeps growable arrays of object pointers in several forms: short ones with 16-bit counts, a long
 * one with a 32-bit count, owning ones that destroy their elements, and one that pairs each
 * pointer with a reference count. The class methods check offsets and hold the three fields array,
 * count and capacity together, while the templates at the top do the allocating, growing, shifting
 * and searching for them. An insertion checks the offset, makes room, shifts the tail and only
 * then raises the count, so a refused or failed insertion leaves the contents as they were. Slots
 * past the count are kept zeroed. Copies share the element pointers, and moves leave the source
 * empty.
 */
#include "foundation/krptrvector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "foundation/casefold.h"
#include "foundation/tqprint.h"

namespace {

constexpr int kVectorErrorCode = static_cast<int>(0x8000FFFFu);

// The limit is printed as given, so callers pass it in elements: pairs for the reference-counted
// vector, not 16-bit slots.
void ReportVectorFull(unsigned limit) {
  TqPrint(kVectorErrorCode, "Cannot add an entry: a vector holds at most %u entries", limit);
}

void ReportOutOfMemory() { TqPrint(kVectorErrorCode, "Out of memory while growing a vector"); }

// An array of `capacity` slots holding the first `count` slots of `array`,
// the rest zeroed (null pointers, zero counts).  Null when memory is
// exhausted; `array` is then untouched.
template <class T>
T* CopyIntoNewArray(const T* array, uint64_t count, uint64_t capacity) {
  // Null also stands for "no slots wanted" here, so a caller has to look at the capacity to tell
  // this from exhausted memory, as CopyOrReport does.
  if (capacity == 0) return nullptr;
  // Without this test the byte count below could wrap, and a small block would be taken for a
  // large one.
  if (capacity > std::numeric_limits<uint64_t>::max() / sizeof(T)) return nullptr;
  T* fresh = static_cast<T*>(MyAllocate(capacity * sizeof(T)));
  if (fresh == nullptr) return nullptr;
  // An empty vector may have a null array, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (count != 0) std::memcpy(fresh, array, count * sizeof(T));
  // Needs count <= capacity; otherwise the unsigned difference wraps and the clearing runs far
  // past the block.
  std::memset(static_cast<void*>(fresh + count), 0, (capacity - count) * sizeof(T));
  return fresh;
}

// CopyIntoNewArray for a vector taking a copy: false, reported, when memory
// is exhausted (a copy of no slots is null and not a failure).
template <class T>
bool CopyOrReport(const T* array, uint64_t count, uint64_t capacity, T*& copy) {
  copy = CopyIntoNewArray(array, count, capacity);
  if (copy != nullptr || capacity == 0) return true;
  ReportOutOfMemory();
  return false;
}

// A vector's array, count and capacity, taken out of it: the vector is left
// empty and owns nothing.
template <class T, class N>
std::tuple<T*, N, N> TakeArray(T*& array, N& count, N& capacity) noexcept {
  return {std::exchange(array, nullptr), std::exchange(count, N{0}), std::exchange(capacity, N{0})};
}

// Grows `array` (holding `count` used slots) to `capacity` slots in place
// where the allocator can (MyAllocate is the platform malloc, so realloc
// applies), which keeps long runs of appends from copying the whole array
// at every linear growth step.  New slots are zeroed.  False when memory is
// exhausted; `array` is then untouched.
template <class T>
bool GrowArray(T*& array, uint64_t count, uint64_t capacity) {
  if (capacity > std::numeric_limits<uint64_t>::max() / sizeof(T)) return false;
  // A null array is fine: realloc then allocates afresh, which is how an empty vector gets its
  // first block. The result goes to a separate pointer because a failed realloc leaves the old
  // block valid and still owned by the vector.
  void* grown = std::realloc(static_cast<void*>(array), capacity * sizeof(T));
  if (grown == nullptr) return false;
  array = static_cast<T*>(grown);
  std::memset(static_cast<void*>(array + count), 0, (capacity - count) * sizeof(T));
  return true;
}

// GrowArray for a vector that reports running out of memory.
template <class T>
bool GrowOrReport(T*& array, uint64_t count, uint64_t capacity) {
  if (GrowArray(array, count, capacity)) return true;
  ReportOutOfMemory();
  return false;
}

// Grows a full short vector along the growth rule.  `capacity` counts
// slots, slotsPerEntry of them to an element of the array; false, reported,
// at the 16-bit limit (`limit`, in elements) or when memory is exhausted.
template <class T>
bool GrowShortArray(T*& array, uint64_t count, uint16_t& capacity, uint32_t slotsPerEntry, unsigned limit) {
  // The growth rule answers 0 when no larger 16-bit capacity exists, so 0 means "full" and not a
  // size.
  const uint32_t grown = velt::ShortVectorGrownCapacity(capacity);
  if (grown == 0) {
    ReportVectorFull(limit);
    return false;
  }
  // The array is sized in elements but the capacity is kept in slots: with two slots per entry, a
  // grown capacity of 8 allocates 4 entries. The capacity is stored only after the allocation
  // succeeded, so it never promises room that is not there.
  if (!GrowOrReport(array, count, grown / slotsPerEntry)) return false;
  capacity = static_cast<uint16_t>(grown);
  return true;
}

// Opens slot i of an array of `count` used slots (capacity already checked).
template <class T>
void OpenSlot(T* array, uint64_t count, uint64_t i) {
  // The ranges overlap, hence memmove. With count 5 and i 2, elements 2 to 4 move to 3 to 5; with
  // i equal to count nothing moves and the slot is simply the next free one. Slot i keeps its old
  // value until the caller overwrites it.
  std::memmove(static_cast<void*>(array + i + 1), array + i, (count - i) * sizeof(T));
}

template <class T>
void CloseSlot(T* array, uint64_t count, uint64_t i) {
  // Needs i < count. With count 5 and i 1, elements 2 to 4 move down to 1 to 3, and the leftover
  // copy in slot 4 is zeroed next. The caller lowers the count itself.
  std::memmove(static_cast<void*>(array + i), array + i + 1, (count - i - 1) * sizeof(T));
  std::memset(static_cast<void*>(array + count - 1), 0, sizeof(T));
}

// memmove that accepts null arrays when there is nothing to move.
void MoveSlots(KR_PtrVectorObject** to, KR_PtrVectorObject** from, uint64_t n) {
  if (n != 0) std::memmove(to, from, n * sizeof(*from));
}

// Searches by address from start onwards, so a null p finds the first null slot. On a miss index
// is still set: to count after a full scan, or to start when start is already at or past count.
// Use it as an offset only when the answer is true.
template <class Index, class Get>
bool FindPointer(Index count, Index start, const KR_PtrVectorObject* p, Index& index, Get element) {
  if (start >= count) {
    index = start;
    return false;
  }
  for (Index i = start; i < count; ++i) {
    if (element(i) == p) {
      index = i;
      return true;
    }
  }
  index = count;
  return false;
}

// The first match wins and null slots are skipped, so gaps left by null entries do no harm. A miss
// sets index to count.
template <class Index, class Get>
bool FindNamed(Index count, const char* name, Index& index, Get element) {
  for (Index i = 0; i < count; ++i) {
    const KR_PtrVectorObject* object = element(i);
    if (object != nullptr && velt::PtrVectorNameMatches(name, object->Name())) {
      index = i;
      return true;
    }
  }
  index = count;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// KR_PtrVectorObject

HRESULT KR_PtrVectorObject::QueryInterface(REFIID, void** ppvObject) {
  // The out pointer is nulled even though the call fails, so a caller that ignores the result does
  // not use a stale interface.
  if (ppvObject != nullptr) *ppvObject = nullptr;
  return E_NOINTERFACE;
}

// No reference is counted: both this and Release answer a constant, and balancing the calls never
// destroys the object. Its life ends through Destroy or its owner.
ULONG KR_PtrVectorObject::AddRef() { return 1; }

ULONG KR_PtrVectorObject::Release() { return 1; }

HRESULT KR_PtrVectorObject::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT KR_PtrVectorObject::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT KR_PtrVectorObject::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT KR_PtrVectorObject::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

KR_PtrVectorObject::~KR_PtrVectorObject() = default;

// The object must come from a matching new and must not be touched after this call.
void KR_PtrVectorObject::Destroy() { delete this; }

const char* KR_PtrVectorObject::Name() const { return ""; }

namespace velt {

// Compares after case folding and skips double quotes in name, but not in elementName. A quoted
// name such as "ab" therefore matches an element called ab. A null on either side matches nothing.
bool PtrVectorNameMatches(const char* name, const char* elementName) {
  if (name == nullptr || elementName == nullptr) return false;
  for (;; ++name, ++elementName) {
    while (*name == '"') ++name;
    // The shorter string's terminator differs from the other's character here, so the loop stops
    // before either pointer passes its end.
    if (FoldCase(*name) != FoldCase(*elementName)) return false;
    if (*name == '\0') return true;
  }
}

}  // namespace velt

// ---------------------------------------------------------------------------
// KR_ShortPtrVector

KR_ShortPtrVector::KR_ShortPtrVector(KR_ShortPtrVector&& other) noexcept { TakeFrom(other); }

// A constructed copy is trimmed to the used slots, whereas assignment below takes over the
// source's whole capacity.
KR_ShortPtrVector::KR_ShortPtrVector(const KR_ShortPtrVector& other) { CopyFrom(other, other.m_count); }

KR_ShortPtrVector& KR_ShortPtrVector::operator=(const KR_ShortPtrVector& other) {
  // The self test is essential: CopyFrom releases this vector's array, which zeroes the count,
  // before it reads other's count.
  if (this != &other) CopyFrom(other, other.m_capacity);
  return *this;
}

// The elements themselves are not duplicated. The new array is made before the old one is
// released, so when memory runs out an assignment keeps its former contents. The capacity must be
// at least other's count.
void KR_ShortPtrVector::CopyFrom(const KR_ShortPtrVector& other, uint16_t capacity) {
  KR_PtrVectorObject** copy = nullptr;
  if (!CopyOrReport(other.m_array, other.m_count, capacity, copy)) return;
  ReleaseArray();
  std::tie(m_array, m_count, m_capacity) = std::tuple(copy, other.m_count, capacity);
}

KR_ShortPtrVector& KR_ShortPtrVector::operator=(KR_ShortPtrVector&& other) noexcept {
  Attach(other);
  return *this;
}

KR_ShortPtrVector::~KR_ShortPtrVector() { ReleaseArray(); }

// Frees only the array, never the elements; an owning vector has to call Clear first or they leak.
void KR_ShortPtrVector::ReleaseArray() noexcept { MyFree(std::get<0>(TakeArray(m_array, m_count, m_capacity))); }

// Overwrites the three fields without freeing, so call ReleaseArray first unless the vector is
// still new.
void KR_ShortPtrVector::TakeFrom(KR_ShortPtrVector& other) noexcept {
  std::tie(m_array, m_count, m_capacity) = TakeArray(other.m_array, other.m_count, other.m_capacity);
}

// The vector must not be empty: a count of 0 would wrap to 65535 and index far outside the array.
// The slot is nulled before the pointer is handed back, so the vector no longer refers to it.
KR_PtrVectorObject* KR_ShortPtrVector::PopLast() noexcept {
  --m_count;
  KR_PtrVectorObject* last = m_array[m_count];
  m_array[m_count] = nullptr;
  return last;
}

void KR_ShortPtrVector::Attach(KR_ShortPtrVector& other) {
  // Attaching a vector to itself would otherwise free its own array and leave it empty.
  if (this == &other) return;
  ReleaseArray();
  TakeFrom(other);
}

// An offset equal to the count appends; a larger one is refused, since it would leave a gap. Null
// pointers and duplicates are accepted.
bool KR_ShortPtrVector::AddAtOffset(uint16_t i, KR_PtrVectorObject* p) {
  if (i > m_count) return false;
  if (m_count == m_capacity && !GrowShortArray(m_array, m_count, m_capacity, 1, velt::kShortVectorMaxSlots)) {
    return false;
  }
  OpenSlot(m_array, m_count, i);
  m_array[i] = p;
  ++m_count;
  return true;
}

// Only stores the pointer: the one displaced is not destroyed here, and an offset out of range is
// ignored silently.
void KR_ShortPtrVector::ReplaceAtOffset(uint16_t i, KR_PtrVectorObject* p) {
  if (i < m_count) m_array[i] = p;
}

void KR_ShortPtrVector::RemoveAtOffset(uint16_t i) {
  if (i >= m_count) return;
  CloseSlot(m_array, m_count, i);
  --m_count;
}

// The array and its capacity stay for reuse; only the slots are nulled.
void KR_ShortPtrVector::Clear() {
  while (m_count > 0) PopLast();
}

bool KR_ShortPtrVector::Find(const KR_PtrVectorObject* p, uint16_t& index) const { return Find(p, 0, index); }

bool KR_ShortPtrVector::Find(const KR_PtrVectorObject* p, uint16_t start, uint16_t& index) const {
  return FindPointer<uint16_t>(m_count, start, p, index, [this](uint16_t i) { return m_array[i]; });
}

bool KR_ShortPtrVector::FindByName(const char* name, uint16_t& index) const {
  return FindNamed<uint16_t>(m_count, name, index, [this](uint16_t i) { return m_array[i]; });
}

// ---------------------------------------------------------------------------
// KR_ShortPtrVectorOwnsData

KR_ShortPtrVectorOwnsData::KR_ShortPtrVectorOwnsData(KR_ShortPtrVectorOwnsData&& other) noexcept {
  TakeFrom(other);
}

KR_ShortPtrVectorOwnsData& KR_ShortPtrVectorOwnsData::operator=(KR_ShortPtrVectorOwnsData&& other) noexcept {
  Attach(other);
  return *this;
}

// The elements have to go here, because the base destructor that follows frees just the array.
KR_ShortPtrVectorOwnsData::~KR_ShortPtrVectorOwnsData() { Clear(); }

void KR_ShortPtrVectorOwnsData::Attach(KR_ShortPtrVectorOwnsData& other) {
  if (this == &other) return;
  // Destroys the current elements while their pointers are still reachable; releasing the array
  // first would leak them.
  Clear();
  ReleaseArray();
  TakeFrom(other);
}

void KR_ShortPtrVectorOwnsData::RemoveAtOffset(uint16_t i) {
  if (i >= m_count) return;
  KR_PtrVectorObject* removed = m_array[i];
  KR_ShortPtrVector::RemoveAtOffset(i);
  // Released after the slot is gone, so a destructor that looks at this
  // vector sees it consistent.
  KR_PtrVectorObject::DestroyObject(removed);
}

// Each element leaves the vector before it is destroyed, and the count is read again on every
// round, so the loop stays right if a destructor changes this vector.
void KR_ShortPtrVectorOwnsData::Clear() {
  while (m_count > 0) KR_PtrVectorObject::DestroyObject(PopLast());
}

// ---------------------------------------------------------------------------
// KR_ShortRefCountPtrVector

KR_ShortRefCountPtrVector::KR_ShortRefCountPtrVector(KR_ShortRefCountPtrVector&& other) noexcept {
  TakeFrom(other);
}

KR_ShortRefCountPtrVector::KR_ShortRefCountPtrVector(const KR_ShortRefCountPtrVector& other) {
  CopyFrom(other, other.m_count);
}

KR_ShortRefCountPtrVector& KR_ShortRefCountPtrVector::operator=(const KR_ShortRefCountPtrVector& other) {
  if (this != &other) CopyFrom(other, other.m_capacity);
  return *this;
}

void KR_ShortRefCountPtrVector::CopyFrom(const KR_ShortRefCountPtrVector& other, uint16_t capacity) {
  Entry* copy = nullptr;
  // Count and capacity are kept in slots, two to a pair, while the array is made of whole entries:
  // a capacity of 8 asks for 4 entries. The reference counts are copied along with the pointers.
  if (!CopyOrReport(other.m_array, other.Elements(), capacity / 2, copy)) return;
  ReleaseArray();
  std::tie(m_array, m_count, m_capacity) = std::tuple(copy, other.m_count, capacity);
}

KR_ShortRefCountPtrVector& KR_ShortRefCountPtrVector::operator=(KR_ShortRefCountPtrVector&& other) noexcept {
  Attach(other);
  return *this;
}

KR_ShortRefCountPtrVector::~KR_ShortRefCountPtrVector() { ReleaseArray(); }

void KR_ShortRefCountPtrVector::ReleaseArray() noexcept {
  MyFree(std::get<0>(TakeArray(m_array, m_count, m_capacity)));
}

void KR_ShortRefCountPtrVector::TakeFrom(KR_ShortRefCountPtrVector& other) noexcept {
  std::tie(m_array, m_count, m_capacity) = TakeArray(other.m_array, other.m_count, other.m_capacity);
}

void KR_ShortRefCountPtrVector::Attach(KR_ShortRefCountPtrVector& other) {
  if (this == &other) return;
  ReleaseArray();
  TakeFrom(other);
}

bool KR_ShortRefCountPtrVector::AddAtOffset(uint16_t i, KR_PtrVectorObject* p) {
  const uint16_t pairs = Elements();
  if (i > pairs) return false;
  // The sum is computed as int, so it cannot wrap at 16 bits. With 3 pairs the count is 6; a
  // capacity of 6 must grow, one of 8 holds the new pair.
  if (m_count + 2 > m_capacity && !GrowShortArray(m_array, pairs, m_capacity, 2, velt::kShortRefCountVectorMaxPairs)) {
    return false;
  }
  OpenSlot(m_array, pairs, i);
  // A new pair starts with one reference. The pointer is not looked up first, so adding it twice
  // makes two pairs with separate counts.
  m_array[i] = Entry{p, 1};
  m_count = static_cast<uint16_t>(m_count + 2);
  return true;
}

// The pair keeps its reference count, which from now on counts for the new pointer.
void KR_ShortRefCountPtrVector::ReplaceAtOffset(uint16_t i, KR_PtrVectorObject* p) {
  if (i < Elements()) m_array[i].object = p;
}

// Drops the pair whatever its reference count is, and does not destroy the object.
void KR_ShortRefCountPtrVector::RemoveAtOffset(uint16_t i) {
  const uint16_t pairs = Elements();
  if (i >= pairs) return;
  CloseSlot(m_array, pairs, i);
  m_count = static_cast<uint16_t>(m_count - 2);
}

void KR_ShortRefCountPtrVector::Clear() {
  while (m_count >= 2) {
    m_count = static_cast<uint16_t>(m_count - 2);
    m_array[m_count / 2] = Entry{nullptr, 0};
  }
  m_count = 0;
}

// Answers the new count, or 0 for an offset out of range; the second argument is ignored.
uint64_t KR_ShortRefCountPtrVector::AddRef(uint16_t i, int) {
  if (i >= Elements()) return 0;
  return ++m_array[i].refCount;
}

// The count stops at 0 instead of wrapping. Reaching 0 neither removes the pair nor destroys the
// object: that is left to the caller, who also gets 0 for an offset out of range.
uint64_t KR_ShortRefCountPtrVector::Release(uint16_t i) {
  if (i >= Elements()) return 0;
  uint64_t& count = m_array[i].refCount;
  if (count != 0) --count;
  return count;
}

bool KR_ShortRefCountPtrVector::Find(const KR_PtrVectorObject* p, uint16_t& index) const {
  return Find(p, 0, index);
}

bool KR_ShortRefCountPtrVector::Find(const KR_PtrVectorObject* p, uint16_t start, uint16_t& index) const {
  return FindPointer<uint16_t>(Elements(), start, p, index, [this](uint16_t i) { return m_array[i].object; });
}

bool KR_ShortRefCountPtrVector::FindByName(const char* name, uint16_t& index) const {
  return FindNamed<uint16_t>(Elements(), name, index, [this](uint16_t i) { return m_array[i].object; });
}

// ---------------------------------------------------------------------------
// KR_LongPtrVector

KR_LongPtrVector::KR_LongPtrVector(const KR_LongPtrVector& other) { *this = other; }

KR_LongPtrVector::KR_LongPtrVector(KR_LongPtrVector&& other) noexcept { TakeFrom(other); }

KR_LongPtrVector& KR_LongPtrVector::operator=(const KR_LongPtrVector& other) {
  if (this == &other) return *this;
  KR_PtrVectorObject** copy = nullptr;
  // The copy's capacity equals its count, so the next insertion into it has to grow. A source
  // without elements gives a null array and is no failure.
  if (!CopyOrReport(other.m_array, other.m_count, other.m_count, copy)) return *this;
  ReleaseArray();
  std::tie(m_array, m_count, m_capacity) = std::tuple(copy, other.m_count, other.m_count);
  return *this;
}

KR_LongPtrVector& KR_LongPtrVector::operator=(KR_LongPtrVector&& other) noexcept {
  if (this != &other) {
    ReleaseArray();
    TakeFrom(other);
  }
  return *this;
}

KR_LongPtrVector::~KR_LongPtrVector() { ReleaseArray(); }

void KR_LongPtrVector::ReleaseArray() noexcept { MyFree(std::get<0>(TakeArray(m_array, m_count, m_capacity))); }

void KR_LongPtrVector::TakeFrom(KR_LongPtrVector& other) noexcept {
  std::tie(m_array, m_count, m_capacity) = TakeArray(other.m_array, other.m_count, other.m_capacity);
}

// Makes room for newCount elements without changing the count. It may move the array, so pointers
// into it must be taken afterwards.
bool KR_LongPtrVector::Reserve(uint64_t newCount) {
  if (newCount <= m_capacity) return true;
  // Takes the larger of the regular growth step and the request, so one large insertion needs only
  // one reallocation.
  uint64_t grown = std::max<uint64_t>(uint64_t{m_capacity} + velt::PtrVectorGrowthStep(m_capacity), newCount);
  // Rounds up to a multiple of 4: 9 becomes 12, and 12 stays 12. The largest such value in 32 bits
  // is the maximum less 3, which is the limit reported below.
  grown = (grown + 3) / 4 * 4;
  if (grown > std::numeric_limits<uint32_t>::max()) {
    ReportVectorFull(std::numeric_limits<uint32_t>::max() - 3);
    return false;
  }
  if (!GrowOrReport(m_array, m_count, grown)) return false;
  m_capacity = static_cast<uint32_t>(grown);
  return true;
}

// Answers p even when the offset is out of range and nothing was stored, so the result does not
// tell whether it was.
KR_PtrVectorObject* KR_LongPtrVector::SetAtOffset(uint32_t i, KR_PtrVectorObject* p) {
  if (i < m_count) m_array[i] = p;
  return p;
}

bool KR_LongPtrVector::AddAtOffset(uint32_t i, KR_PtrVectorObject* p) {
  if (i > m_count) return false;
  // The count is widened first, so adding 1 at the 32-bit maximum reaches Reserve's limit test
  // instead of wrapping to 0.
  if (!Reserve(uint64_t{m_count} + 1)) return false;
  OpenSlot(m_array, m_count, i);
  m_array[i] = p;
  ++m_count;
  return true;
}

void KR_LongPtrVector::RemoveAtOffset(uint32_t i) {
  if (i >= m_count) return;
  CloseSlot(m_array, m_count, i);
  --m_count;
}

void KR_LongPtrVector::Clear() {
  if (m_count != 0) std::memset(static_cast<void*>(m_array), 0, m_count * sizeof(*m_array));
  m_count = 0;
}

bool KR_LongPtrVector::Find(const KR_PtrVectorObject* p, uint32_t& index) const { return Find(p, 0, index); }

bool KR_LongPtrVector::Find(const KR_PtrVectorObject* p, uint32_t start, uint32_t& index) const {
  return FindPointer<uint32_t>(m_count, start, p, index, [this](uint32_t i) { return m_array[i]; });
}

bool KR_LongPtrVector::FindByName(const char* name, uint32_t& index) const {
  return FindNamed<uint32_t>(m_count, name, index, [this](uint32_t i) { return m_array[i]; });
}

// ---------------------------------------------------------------------------
// KR_LongPtrVectorOwnsData

KR_LongPtrVectorOwnsData::KR_LongPtrVectorOwnsData(KR_LongPtrVectorOwnsData&& other) noexcept {
  TakeFrom(other);
}

KR_LongPtrVectorOwnsData& KR_LongPtrVectorOwnsData::operator=(KR_LongPtrVectorOwnsData&& other) noexcept {
  if (this != &other) {
    // The current elements are destroyed before their array is freed, since the base class's move
    // would only free the array.
    Clear();
    ReleaseArray();
    TakeFrom(other);
  }
  return *this;
}

KR_LongPtrVectorOwnsData::~KR_LongPtrVectorOwnsData() { Clear(); }

void KR_LongPtrVectorOwnsData::RemoveAtOffset(uint32_t i) {
  if (i >= m_count) return;
  KR_PtrVectorObject* removed = m_array[i];
  KR_LongPtrVector::RemoveAtOffset(i);
  // Comes last, so an element's destructor finds the vector already closed up and its count
  // lowered.
  KR_PtrVectorObject::DestroyObject(removed);
}

// Removes and destroys only the first slot holding p. False means it was not found, and then p is
// left alone.
bool KR_LongPtrVectorOwnsData::Remove(KR_PtrVectorObject* p) {
  uint32_t index = 0;
  if (!Find(p, index)) return false;
  RemoveAtOffset(index);
  return true;
}

void KR_LongPtrVectorOwnsData::Clear() {
  while (m_count > 0) {
    --m_count;
    KR_PtrVectorObject* last = m_array[m_count];
    m_array[m_count] = nullptr;
    KR_PtrVectorObject::DestroyObject(last);
  }
}

// Only for a vector made with new; the destructor then destroys the elements as well.
void KR_LongPtrVectorOwnsData::Destroy() { delete this; }

// Treats the vector as consecutive groups of size entries of block slots each, and inserts one
// null entry at index in every group. With 12 slots, size 3, block 2 and index 1, there are 2
// groups of 6; each gets 2 nulls after its first 2 slots, making 16 slots. An index equal to size
// appends to each group.
bool KR_LongPtrVectorOwnsData::AddNullEntries(int index, int size, int block) {
  if (index < 0 || size < 0 || block < 0 || index > size) return false;
  if (block == 0) return true;
  const uint64_t groupLength = static_cast<uint64_t>(size) * static_cast<uint64_t>(block);
  uint64_t groups = 1;
  uint64_t oldLength = m_count;  // one group when the dimension is empty
  uint64_t insertAt = m_count;
  // An empty dimension has no group length to divide by, so the defaults above stand: the whole
  // vector is one group and block nulls go at its end.
  if (groupLength != 0) {
    // A count that does not split into whole groups means the dimensions do not fit this vector;
    // it is refused before anything changes.
    if (m_count % groupLength != 0) return false;
    groups = m_count / groupLength;
    oldLength = groupLength;
    insertAt = static_cast<uint64_t>(index) * static_cast<uint64_t>(block);
  }
  const uint64_t added = groups * static_cast<uint64_t>(block);
  // Reached with no groups, that is, an empty vector with a dimension above zero: success, and
  // nothing is added.
  if (added == 0) return true;
  const uint64_t newCount = uint64_t{m_count} + added;
  // All the room is made before the first move, so a failure leaves every group in place.
  if (!Reserve(newCount)) return false;

  // From the last group backwards: each group's destination lies at or
  // above its source and above every earlier group's source, so the moves
  // work in place.  The tail of a group moves before its head.
  const uint64_t newLength = oldLength + static_cast<uint64_t>(block);
  for (uint64_t g = groups; g-- > 0;) {
    KR_PtrVectorObject** from = m_array + g * oldLength;
    KR_PtrVectorObject** to = m_array + g * newLength;
    // In the example above the second group's head goes to slots 8 and 9, where its tail still
    // starts; moving the tail to slots 12 to 15 first saves it.
    MoveSlots(to + insertAt + block, from + insertAt, oldLength - insertAt);
    MoveSlots(to, from, insertAt);
    // The gap still holds old pointers that now also live elsewhere; left there, they would be
    // destroyed twice.
    std::fill(to + insertAt, to + insertAt + block, nullptr);
  }
  m_count = static_cast<uint32_t>(newCount);
  return true;
}

// The reverse of AddNullEntries, except that it destroys what it takes out and refuses a zero size
// or block. With 12 slots, size 3, block 2 and index 1 it destroys slots 2, 3, 8 and 9 and keeps
// 8. An empty vector succeeds unchanged.
bool KR_LongPtrVectorOwnsData::RemoveEntries(int index, int size, int block) {
  if (size <= 0 || block <= 0 || index < 0 || index >= size) return false;
  const uint64_t groupLength = static_cast<uint64_t>(size) * static_cast<uint64_t>(block);
  if (m_count % groupLength != 0) return false;
  const uint64_t groups = m_count / groupLength;
  const uint64_t removeAt = static_cast<uint64_t>(index) * static_cast<uint64_t>(block);
  const uint64_t removeEnd = removeAt + static_cast<uint64_t>(block);

  // Release first (each slot nulled before its element goes), then close
  // the gaps, so the vector is consistent whenever an element is destroyed.
  for (uint64_t g = 0; g < groups; ++g) {
    for (uint64_t k = removeAt; k < removeEnd; ++k) {
      KR_PtrVectorObject*& slot = m_array[g * groupLength + k];
      KR_PtrVectorObject* removed = slot;
      slot = nullptr;
      KR_PtrVectorObject::DestroyObject(removed);
    }
  }
  uint64_t kept = 0;
  for (uint64_t i = 0; i < m_count; ++i) {
    const uint64_t k = i % groupLength;
    if (k >= removeAt && k < removeEnd) continue;
    // The write position never passes the read position, so compacting forwards in place
    // overwrites no slot that is still to be read.
    m_array[kept++] = m_array[i];
  }
  // The slots behind the kept ones still hold copies of moved pointers; they are nulled before the
  // count drops.
  std::fill(m_array + kept, m_array + m_count, nullptr);
  m_count = static_cast<uint32_t>(kept);
  return true;
}

// ---------------------------------------------------------------------------
// KR_PtrVectorObjectVector

KR_PtrVectorObjectVector::~KR_PtrVectorObjectVector() = default;
