// The root class of every model object and the vectors of object pointers in
// which the object tree keeps its children, properties, assigned values and
// dependents.
//
// The vectors are plain arrays with a growth rule of their own (4 slots,
// then doubling up to steps of 512); the short vectors count in 16 bits.
// Copies of owning vectors are never shared: a non-owning vector copies its
// pointers into an array of its own, an owning vector only moves or hands
// its array over with Attach.
#pragma once

#include <cstdint>

#include "foundation/allocation.h"
#include "foundation/veltexp_api.h"
#include "platform/comtypes.h"

// Root of every model object and the IDispatch that scripts receive.  Objects
// of the tree are not reference counted: their owner releases them with
// Destroy, which derived classes override.
class VELTEXP_CLASS KR_PtrVectorObject : public IDispatch, public velt::MyAllocated {
 public:
  KR_PtrVectorObject() = default;
  KR_PtrVectorObject(const KR_PtrVectorObject&) = default;
  KR_PtrVectorObject& operator=(const KR_PtrVectorObject&) = default;

  // E_NOINTERFACE, with *ppvObject set to null.
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  // 1: there is no reference count.
  ULONG AddRef() override;
  // 1: never deletes.
  ULONG Release() override;
  // Count 0, S_OK.
  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  // Null, E_NOTIMPL.
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  virtual ~KR_PtrVectorObject();
  // Deletes the object.
  virtual void Destroy();
  // The empty text.
  virtual const char* Name() const;

  // Destroy for a pointer that may be null (a null object is left alone).
  static void DestroyObject(KR_PtrVectorObject* object) {
    if (object != nullptr) object->Destroy();
  }
};

namespace velt {

// Largest capacities the growth rule reaches in 16 bits.
inline constexpr uint16_t kShortVectorMaxSlots = 65024;
inline constexpr uint16_t kShortRefCountVectorMaxPairs = kShortVectorMaxSlots / 2;

// The growth step for a capacity: 4 from empty, else the capacity itself up
// to 512.
constexpr uint32_t PtrVectorGrowthStep(uint32_t capacity) {
  return capacity == 0 ? 4 : (capacity < 512 ? capacity : 512);
}

// The capacity a full short vector grows to, held to the 16-bit limit so
// that a copy (whose capacity is its count, off the growth sequence) can
// still fill up to it; 0 when the vector is already at the limit.
constexpr uint32_t ShortVectorGrownCapacity(uint32_t capacity) {
  if (capacity >= kShortVectorMaxSlots) return 0;
  const uint32_t grown = capacity + PtrVectorGrowthStep(capacity);
  return grown < kShortVectorMaxSlots ? grown : kShortVectorMaxSlots;
}

// True when name equals elementName ignoring case, every double quote of
// name being skipped (so a(\"x\") matches a(x)).  A null name or element
// name matches nothing.
VELTEXP_API bool PtrVectorNameMatches(const char* name, const char* elementName);

}  // namespace velt

// Non-owning vector of object pointers with 16-bit count and capacity.
class VELTEXP_CLASS KR_ShortPtrVector : public velt::MyAllocated {
 public:
  KR_ShortPtrVector() = default;
  // A new array holding the source's pointers, capacity equal to the count.
  KR_ShortPtrVector(const KR_ShortPtrVector& other);
  // Takes the source's array and leaves it empty.
  KR_ShortPtrVector(KR_ShortPtrVector&& other) noexcept;
  // Takes other's count, capacity and pointers, in an array of its own (a
  // shared array would be freed twice).
  KR_ShortPtrVector& operator=(const KR_ShortPtrVector& other);
  // Transfer, as Attach.
  KR_ShortPtrVector& operator=(KR_ShortPtrVector&& other) noexcept;

  virtual ~KR_ShortPtrVector();
  // Moves the slots above i down by one; nothing when i is not below the count.
  virtual void RemoveAtOffset(uint16_t i);
  // From the last slot to the first: count - 1 and the slot set to null.
  virtual void Clear();

  // Takes other's count, capacity and array and leaves other empty.  This
  // vector's own array (if any) is released first.
  void Attach(KR_ShortPtrVector& other);

  uint16_t Elements() const { return m_count; }
  uint16_t Capacity() const { return m_capacity; }
  KR_PtrVectorObject*& Element(uint16_t i) { return m_array[i]; }
  KR_PtrVectorObject* const& Element(uint16_t i) const { return m_array[i]; }
  KR_PtrVectorObject*& operator[](uint16_t i) { return m_array[i]; }
  KR_PtrVectorObject* const& operator[](uint16_t i) const { return m_array[i]; }

  // The insertions answer false (and store nothing) when i is past the
  // count, when the vector already holds the most pointers its 16-bit
  // capacity allows, or when memory is exhausted.
  bool Append(KR_PtrVectorObject* p) { return AddAtOffset(m_count, p); }
  bool Prepend(KR_PtrVectorObject* p) { return AddAtOffset(0, p); }
  bool AddAtOffset(uint16_t i, KR_PtrVectorObject* p);
  // Stores p at i; the old pointer is neither released nor returned.
  // Nothing when i is not below the count.
  void ReplaceAtOffset(uint16_t i, KR_PtrVectorObject* p);

  // Linear search for the identical pointer: true and its index, else false
  // and index = count (index = start when start is not below the count).
  bool Find(const KR_PtrVectorObject* p, uint16_t& index) const;
  bool Find(const KR_PtrVectorObject* p, uint16_t start, uint16_t& index) const;
  // The first non-null element whose Name() matches (velt::PtrVectorNameMatches).
  bool FindByName(const char* name, uint16_t& index) const;

  uint16_t ExtendBy() const { return static_cast<uint16_t>(velt::PtrVectorGrowthStep(m_capacity)); }

 protected:
  void ReleaseArray() noexcept;
  void TakeFrom(KR_ShortPtrVector& other) noexcept;
  // Replaces this vector's array by a copy of other's pointers in an array
  // of `capacity` slots (kept as it was when memory is exhausted).
  void CopyFrom(const KR_ShortPtrVector& other, uint16_t capacity);
  // Detaches and answers the last element, count - 1.
  KR_PtrVectorObject* PopLast() noexcept;

  uint16_t m_count = 0;
  uint16_t m_capacity = 0;
  KR_PtrVectorObject** m_array = nullptr;
};

// A short vector that owns its elements: removing, clearing and destroying
// the vector release them with Destroy.  Move-only.  Derives privately, as
// the long owning vector does, so that the non-owning copy assignment and
// Attach of the base cannot reach it: they would drop its elements without
// destroying them and then take pointers another vector owns.
class VELTEXP_CLASS KR_ShortPtrVectorOwnsData : private KR_ShortPtrVector {
 public:
  KR_ShortPtrVectorOwnsData() = default;
  KR_ShortPtrVectorOwnsData(const KR_ShortPtrVectorOwnsData&) = delete;
  KR_ShortPtrVectorOwnsData& operator=(const KR_ShortPtrVectorOwnsData&) = delete;
  KR_ShortPtrVectorOwnsData(KR_ShortPtrVectorOwnsData&& other) noexcept;
  // Destroys this vector's elements, then takes other's.
  KR_ShortPtrVectorOwnsData& operator=(KR_ShortPtrVectorOwnsData&& other) noexcept;

  ~KR_ShortPtrVectorOwnsData() override;
  void RemoveAtOffset(uint16_t i) override;
  void Clear() override;

  // Destroys this vector's elements, then takes other's and leaves it empty.
  void Attach(KR_ShortPtrVectorOwnsData& other);

  using velt::MyAllocated::operator new;
  using velt::MyAllocated::operator delete;

  using KR_ShortPtrVector::AddAtOffset;
  using KR_ShortPtrVector::Append;
  using KR_ShortPtrVector::Capacity;
  using KR_ShortPtrVector::Element;
  using KR_ShortPtrVector::Elements;
  using KR_ShortPtrVector::ExtendBy;
  using KR_ShortPtrVector::Find;
  using KR_ShortPtrVector::FindByName;
  using KR_ShortPtrVector::Prepend;
  using KR_ShortPtrVector::ReplaceAtOffset;
  using KR_ShortPtrVector::operator[];
};

// Pairs (object pointer, reference count), counted in array slots (two per
// pair) with 16-bit count and capacity.  The objects are not owned.
class VELTEXP_CLASS KR_ShortRefCountPtrVector : public velt::MyAllocated {
 public:
  struct Entry {
    KR_PtrVectorObject* object;
    uint64_t refCount;
  };

  KR_ShortRefCountPtrVector() = default;
  KR_ShortRefCountPtrVector(const KR_ShortRefCountPtrVector& other);
  KR_ShortRefCountPtrVector(KR_ShortRefCountPtrVector&& other) noexcept;
  KR_ShortRefCountPtrVector& operator=(const KR_ShortRefCountPtrVector& other);
  KR_ShortRefCountPtrVector& operator=(KR_ShortRefCountPtrVector&& other) noexcept;

  virtual ~KR_ShortRefCountPtrVector();
  // Removes pair i; nothing when i is not below the pair count.
  virtual void RemoveAtOffset(uint16_t i);
  virtual void Clear();

  void Attach(KR_ShortRefCountPtrVector& other);

  // Pairs held.
  uint16_t Elements() const { return static_cast<uint16_t>(m_count / 2); }
  // Capacity in slots (two per pair).
  uint16_t Capacity() const { return m_capacity; }
  KR_PtrVectorObject*& Element(uint16_t i) { return m_array[i].object; }
  KR_PtrVectorObject* const& Element(uint16_t i) const { return m_array[i].object; }
  KR_PtrVectorObject*& operator[](uint16_t i) { return m_array[i].object; }
  KR_PtrVectorObject* const& operator[](uint16_t i) const { return m_array[i].object; }
  uint64_t RefCount(uint16_t i) const { return m_array[i].refCount; }

  // Inserts (p, 1) at pair index i; false as for KR_ShortPtrVector.
  bool Append(KR_PtrVectorObject* p) { return AddAtOffset(Elements(), p); }
  bool Prepend(KR_PtrVectorObject* p) { return AddAtOffset(0, p); }
  bool AddAtOffset(uint16_t i, KR_PtrVectorObject* p);
  void ReplaceAtOffset(uint16_t i, KR_PtrVectorObject* p);

  // Count of pair i + 1; the int has no effect.  Answers the new count.
  uint64_t AddRef(uint16_t i, int unused = 0);
  // Count of pair i - 1 unless already 0; answers the new count.  Neither
  // removes the pair.
  uint64_t Release(uint16_t i);

  // Indices are pair indices.
  bool Find(const KR_PtrVectorObject* p, uint16_t& index) const;
  bool Find(const KR_PtrVectorObject* p, uint16_t start, uint16_t& index) const;
  bool FindByName(const char* name, uint16_t& index) const;

  uint16_t ExtendBy() const { return static_cast<uint16_t>(velt::PtrVectorGrowthStep(m_capacity)); }

 private:
  void ReleaseArray() noexcept;
  void TakeFrom(KR_ShortRefCountPtrVector& other) noexcept;
  // As KR_ShortPtrVector::CopyFrom, capacity in slots.
  void CopyFrom(const KR_ShortRefCountPtrVector& other, uint16_t capacity);

  uint16_t m_count = 0;     // slots, two per pair
  uint16_t m_capacity = 0;  // slots
  Entry* m_array = nullptr;
};

// Non-owning vector of object pointers with 32-bit count and capacity; no
// virtual table.
class VELTEXP_CLASS KR_LongPtrVector : public velt::MyAllocated {
 public:
  KR_LongPtrVector() = default;
  KR_LongPtrVector(const KR_LongPtrVector& other);
  KR_LongPtrVector(KR_LongPtrVector&& other) noexcept;
  KR_LongPtrVector& operator=(const KR_LongPtrVector& other);
  KR_LongPtrVector& operator=(KR_LongPtrVector&& other) noexcept;
  ~KR_LongPtrVector();

  uint32_t Elements() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  KR_PtrVectorObject*& operator[](uint32_t i) { return m_array[i]; }
  KR_PtrVectorObject* const& operator[](uint32_t i) const { return m_array[i]; }
  KR_PtrVectorObject*& Element(uint32_t i) { return m_array[i]; }
  KR_PtrVectorObject* const& Element(uint32_t i) const { return m_array[i]; }
  // Slot 0, or null for an empty vector.
  KR_PtrVectorObject* First() const { return m_count != 0 ? m_array[0] : nullptr; }
  // Stores p at i and answers p (nothing stored when i is not below the count).
  KR_PtrVectorObject* SetAtOffset(uint32_t i, KR_PtrVectorObject* p);

  bool Append(KR_PtrVectorObject* p) { return AddAtOffset(m_count, p); }
  bool Prepend(KR_PtrVectorObject* p) { return AddAtOffset(0, p); }
  bool AddAtOffset(uint32_t i, KR_PtrVectorObject* p);
  void RemoveAtOffset(uint32_t i);
  // Count 0, slots nulled, array kept.
  void Clear();

  bool Find(const KR_PtrVectorObject* p, uint32_t& index) const;
  bool Find(const KR_PtrVectorObject* p, uint32_t start, uint32_t& index) const;
  bool FindByName(const char* name, uint32_t& index) const;

  uint32_t ExtendBy() const { return velt::PtrVectorGrowthStep(m_capacity); }

 protected:
  void ReleaseArray() noexcept;
  void TakeFrom(KR_LongPtrVector& other) noexcept;
  // Grows the array to hold at least newCount slots: capacity + step, or
  // newCount rounded up to a multiple of 4 when that is more.  New slots
  // are null.
  bool Reserve(uint64_t newCount);

  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  KR_PtrVectorObject** m_array = nullptr;
};

// A long vector that owns its elements (released with Destroy).  Move-only.
// Derives privately so that it is never handled as a non-owning vector.
class VELTEXP_CLASS KR_LongPtrVectorOwnsData : private KR_LongPtrVector {
 public:
  KR_LongPtrVectorOwnsData() = default;
  KR_LongPtrVectorOwnsData(const KR_LongPtrVectorOwnsData&) = delete;
  KR_LongPtrVectorOwnsData& operator=(const KR_LongPtrVectorOwnsData&) = delete;
  KR_LongPtrVectorOwnsData(KR_LongPtrVectorOwnsData&& other) noexcept;
  KR_LongPtrVectorOwnsData& operator=(KR_LongPtrVectorOwnsData&& other) noexcept;
  ~KR_LongPtrVectorOwnsData();

  using velt::MyAllocated::operator new;
  using velt::MyAllocated::operator delete;

  using KR_LongPtrVector::Append;
  using KR_LongPtrVector::Capacity;
  using KR_LongPtrVector::Element;
  using KR_LongPtrVector::Elements;
  using KR_LongPtrVector::ExtendBy;
  using KR_LongPtrVector::Find;
  using KR_LongPtrVector::FindByName;
  using KR_LongPtrVector::First;
  using KR_LongPtrVector::Prepend;
  using KR_LongPtrVector::SetAtOffset;
  using KR_LongPtrVector::operator[];
  using KR_LongPtrVector::AddAtOffset;

  // Destroys element i and removes its slot.
  void RemoveAtOffset(uint32_t i);
  // Finds p; when found destroys it, removes its slot and answers true.
  bool Remove(KR_PtrVectorObject* p);
  // Destroys every element from the last to the first, nulling the slots;
  // count 0, the array is kept.
  void Clear();
  // Destroys the vector itself (elements first) and frees it.  The vector
  // must have been made with new.
  void Destroy();
  static void DestroyVector(KR_LongPtrVectorOwnsData* vector) {
    if (vector != nullptr) vector->Destroy();
  }

  // Edits of a flattened multi-dimensional array in row-major order: one
  // dimension of `size` entries, each covering `block` consecutive
  // elements, repeated once per combination of the outer indices.
  //
  // Inserts block nulls at entry index of every group (index == size
  // appends at the end of the group).  When size * block is 0 the vector
  // counts as one group.  False (nothing changed) for negative arguments,
  // index past size, a count that is not a whole number of groups, or
  // exhausted memory.
  bool AddNullEntries(int index, int size, int block);
  // Destroys the block elements of entry index of every group and closes
  // the gaps.  False (nothing changed) unless size * block is positive,
  // 0 <= index < size and the count is a whole number of groups.
  bool RemoveEntries(int index, int size, int block);
};

// A root object that is also a short vector (of non-owned pointers).
class VELTEXP_CLASS KR_PtrVectorObjectVector : public KR_PtrVectorObject, public KR_ShortPtrVector {
 public:
  KR_PtrVectorObjectVector() = default;
  KR_PtrVectorObjectVector(const KR_PtrVectorObjectVector&) = default;
  KR_PtrVectorObjectVector& operator=(const KR_PtrVectorObjectVector&) = default;
  ~KR_PtrVectorObjectVector() override;

  using KR_PtrVectorObject::operator new;
  using KR_PtrVectorObject::operator delete;
};

static_assert(sizeof(KR_ShortPtrVector) == 24);
static_assert(sizeof(KR_ShortRefCountPtrVector) == 24);
static_assert(sizeof(KR_LongPtrVector) == 16);
static_assert(sizeof(KR_LongPtrVectorOwnsData) == 16);
static_assert(sizeof(KR_ShortRefCountPtrVector::Entry) == 16);
