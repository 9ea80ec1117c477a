// TQValue: storage ownership, construction, conversion, assignment,
// comparison and arithmetic of scalars, then the set and array side.
#include "foundation/tqvalue.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/allocation.h"

// ---------------------------------------------------------------------------
// Storage helpers

namespace {

// Storage requests that failed.  An operation over many elements compares
// the count before and after (StorageWatch) to learn that one of them went
// without, and reports it in its own status.
uint64_t g_storageFailures = 0;
// Requests still granted before every further one fails; negative: no limit
// (see TQValue::LimitStorageRequests).
int64_t g_storageBudget = -1;

bool StorageGranted() {
  if (g_storageBudget == 0) {
    ++g_storageFailures;
    return false;
  }
  if (g_storageBudget > 0) --g_storageBudget;
  return true;
}

// Null when memory is exhausted: the value that asked reports it (status -2)
// instead of the process ending.
void* Allocate(std::size_t bytes) {
  if (!StorageGranted()) return nullptr;
  void* p = MyAllocate(bytes == 0 ? 1 : bytes);
  if (p == nullptr) ++g_storageFailures;
  return p;
}

// MyAllocate is malloc, so its blocks can be resized in place, which keeps
// growing a set by four slots at a time from copying the whole set each time.
// On failure the old block is left as it was.
void* Reallocate(void* p, std::size_t bytes) {
  if (!StorageGranted()) return nullptr;
  void* q = std::realloc(p, bytes == 0 ? 1 : bytes);
  if (q == nullptr) ++g_storageFailures;
  return q;
}

class StorageWatch {
 public:
  bool Failed() const { return g_storageFailures != m_before; }

 private:
  uint64_t m_before = g_storageFailures;
};

// A copy of text ("" for null); null when memory is exhausted.
char* DuplicateText(const char* text) {
  if (text == nullptr) text = "";
  const std::size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(Allocate(n + 1));
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}

// Storage for n elements: n rounded up to a multiple of 4.
uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// Handle and element arrays keep their slot count in the 8 bytes before the
// first slot.
constexpr std::size_t kPrefix = 8;

// Kind of the elements a set code holds.
enum class SetKind { None, Unknown, Int, Str, Other };

}  // namespace

class TQValueAccess {
 public:
  static SetKind KindOf(uint16_t code) noexcept {
    if (!TQValue::IsASet(code)) return SetKind::None;
    switch (code & 7) {
      case 0: return SetKind::Unknown;
      case 2: case 3: return SetKind::Int;
      case 5: case 6: return SetKind::Str;
      default: return SetKind::Other;
    }
  }
  static bool UsesHandles(uint16_t code) noexcept { return KindOf(code) == SetKind::Str; }
  static bool Ordered(uint16_t code) noexcept { return (code & TQValue::kUnorderedBit) == 0; }

  // --- raw storage ---
  static uint64_t& SlotWord(void* first) noexcept { return *reinterpret_cast<uint64_t*>(static_cast<char*>(first) - kPrefix); }
  // The Create and Grow forms answer null for zero slots and when memory is
  // exhausted (Grow then leaves the old block as it was).
  static SharedStringHandle* CreateHandles(uint32_t slots);
  static void DestroyHandles(SharedStringHandle* handles) noexcept;
  static SharedStringHandle* GrowHandles(SharedStringHandle* handles, uint32_t slots);
  static TQValue* CreateElements(uint32_t slots, uint16_t elementType);
  static void DestroyElements(TQValue* elements) noexcept;
  static TQValue* GrowElements(TQValue* elements, uint32_t slots, uint16_t elementType);
  static uint32_t Slots(const TQValue& v) noexcept { return v.m_data.p != nullptr ? static_cast<uint32_t>(SlotWord(v.m_data.p)) : 0; }
  // The slot arrays behind handles and elements: every slot constructed
  // from args, the slot count in the word before the first slot.
  template <class T, class... Args>
  static T* CreateSlots(uint32_t slots, const Args&... args);
  template <class T, class... Args>
  static T* GrowSlots(T* first, uint32_t slots, const Args&... args);
  template <class T>
  static void DestroySlots(T* first) noexcept;
  // Set storage for capacity slots (capacity rounded to 4 by the caller);
  // false when memory is exhausted.
  static bool CreateSetStorage(uint16_t type, uint32_t capacity, void*& storage);
  // Makes room for one more element when the set is full (capacity + 4);
  // false, the set unchanged, when memory is exhausted.
  static bool GrowIfFull(TQValue& v);
  // The insertions give the set status -2 and leave it unchanged when
  // memory is exhausted.
  static bool InsertInt(TQValue& v, int32_t n, uint32_t at);
  static bool InsertHandle(TQValue& v, const SharedStringHandle& h, uint32_t at);
  // A handle holding a copy of text; false when text could not be copied.
  static bool MakeHandle(const char* text, SharedStringHandle& out);
  static void Swap(TQValue& a, TQValue& b) noexcept;
  static void RemoveAt(TQValue& v, uint32_t at);
  static void Empty(TQValue& v) noexcept;  // count 0, storage kept
  // Empties a set that a construction (Intersect, Unite) fills afresh: a Set
  // of unknown kind keeps its storage, any other set frees it.
  static void EmptyForConstruction(TQValue& v) noexcept;

  // --- searching ---
  static int SearchInts(const int32_t* a, uint32_t count, int start, int32_t n, bool ordered) noexcept;
  static int SearchTexts(const SharedStringHandle* a, uint32_t count, int start, const char* t, bool ordered) noexcept;

  // --- scalars ---
  template <typename F>
  static void ForEachSlot(TQValue& v, F&& f) {
    const uint32_t slots = Slots(v);
    for (uint32_t i = 0; i < slots; ++i) f(v.m_data.elements[i]);
  }
  static void AssignText(TQValue& v, const char* text);
  static void AppendText(TQValue& v, const char* text);
  static void AppendNameIndex(TQValue& v, const char* index, std::size_t length, bool quoted);
  static void JoinNames(TQValue& v, const char* text);
  static uint16_t SetKindForUnknownSet(uint16_t source) noexcept;

  // --- sets ---
  static void AssignSet(TQValue& target, const TQValue& source);
  static bool AcceptsOperand(uint16_t target, uint16_t operand) noexcept;
  static TQValue& AddElement(TQValue& v, int n);
  static TQValue& AddElement(TQValue& v, const char* text);
  static TQValue& AddHandle(TQValue& v, const SharedStringHandle& h);
  static TQValue& RemoveElement(TQValue& v, int n);
  static TQValue& RemoveElement(TQValue& v, const char* text);
  static TQValue& KeepElement(TQValue& v, int n);
  static TQValue& KeepElement(TQValue& v, const char* text);
  static TQValue& ToggleElement(TQValue& v, int n);
  static TQValue& ToggleElement(TQValue& v, const char* text);
  // For the element forms that leave a set of unknown kind alone: true when
  // v's elements are of `wanted`; any other set gets status -2.
  static bool ElementsAre(TQValue& v, SetKind wanted) noexcept;
  static TQValue& UniteWith(TQValue& v, const TQValue& o);
  static TQValue& DifferenceWith(TQValue& v, const TQValue& o);
  static TQValue& IntersectWith(TQValue& v, const TQValue& o);
  static TQValue& SymmetricDifferenceWith(TQValue& v, const TQValue& o);
  // op(v, copy of v), for an operand that is the target itself, whose
  // storage the operation would change under it; status -2 when the copy
  // ran out of memory.
  static TQValue& WithCopyOfItself(TQValue& v, TQValue& (*op)(TQValue&, const TQValue&));
  static void MergeInts(TQValue& v, const TQValue& o);
  static void MergeTexts(TQValue& v, const TQValue& o);
  // Adds every element of o (a set or a scalar) to v as += element does.
  static void AddAllElements(TQValue& v, const TQValue& o);
  // The same for a large set operand of v's own kind, in one pass over
  // sorted runs; false (nothing changed) where that does not apply, and the
  // caller adds the elements one by one.
  static bool MergeAllElements(TQValue& v, const TQValue& o);
  template <typename T, typename Compare>
  static bool MergeInto(TQValue& v, T*& storage, const T* operand, uint32_t count, Compare compare);

  enum { kEq, kLt, kLe, kGt, kGe };
  static bool CompareSets(const TQValue& a, const TQValue& o, int op) noexcept;
  static bool CompareArrays(const TQValue& a, const TQValue& o, int op) noexcept;

  // --- arrays ---
  static void AssignArray(TQValue& target, const TQValue& source);
  static bool InitArray(TQValue& v, uint32_t count, uint32_t slots, uint16_t elementType);
  // An array of n values of elementType, each assigned `fill`.
  template <typename Fill>
  static void InitFilledArray(TQValue& v, int n, uint16_t elementType, Fill fill);
  static void BuildNested(TQValue& v, int dims, const int* sizes, uint16_t elementType);
  static bool WalkLeaves(TQValue& v, int& k, TQValue*& found) noexcept;
  template <typename F>
  static void ForEachLeaf(const TQValue& v, F&& f) {
    if (!v.IsAnArray()) {
      f(v);
      return;
    }
    for (uint32_t i = 0; i < v.m_count; ++i) ForEachLeaf(v.m_data.elements[i], f);
  }
};

using Access = TQValueAccess;

// ---------------------------------------------------------------------------
// SharedStringHandle

struct SharedStringHandle::Record {
  char* text;
  // 32 bits: an array of many slots copied from one value shares one record
  // in every slot, more than a 16-bit count holds.
  uint32_t count;
};

// When memory is exhausted the handle stays empty.
SharedStringHandle::SharedStringHandle(const char* text) {
  if (text == nullptr) return;
  char* copy = DuplicateText(text);
  if (copy == nullptr) return;
  auto* record = static_cast<Record*>(Allocate(sizeof(Record)));
  if (record == nullptr) {
    MyFree(copy);
    return;
  }
  record->text = copy;
  record->count = 1;
  m_record = record;
}

SharedStringHandle::SharedStringHandle(const SharedStringHandle& other) noexcept : m_record(other.m_record) {
  if (m_record != nullptr) ++m_record->count;
}

SharedStringHandle& SharedStringHandle::operator=(const SharedStringHandle& other) noexcept {
  if (other.m_record != nullptr) ++other.m_record->count;  // first, so self-assignment is safe
  Release();
  m_record = other.m_record;
  return *this;
}

SharedStringHandle& SharedStringHandle::operator=(SharedStringHandle&& other) noexcept {
  if (this != &other) {
    Release();
    m_record = other.m_record;
    other.m_record = nullptr;
  }
  return *this;
}

SharedStringHandle& SharedStringHandle::operator=(const char* text) {
  SharedStringHandle fresh(text);  // copied before the old record goes: text may be ours
  *this = std::move(fresh);
  return *this;
}

const char* SharedStringHandle::String() const noexcept { return m_record != nullptr ? m_record->text : nullptr; }

uint32_t SharedStringHandle::ShareCount() const noexcept { return m_record != nullptr ? m_record->count : 0; }

void SharedStringHandle::Release() noexcept {
  if (m_record == nullptr) return;
  if (--m_record->count == 0) {
    MyFree(m_record->text);
    MyFree(m_record);
  }
  m_record = nullptr;
}

// ---------------------------------------------------------------------------
// Construction and destruction

TQValue::TQValue(uint16_t type) noexcept : m_status(kNotSet), m_type(type), m_capacity(0), m_count(0) {
  m_data.bits = 0;
  if (IsASet()) m_status = kDefined;
}

TQValue::TQValue(int n, uint16_t type) : TQValue(type) {
  m_status = kDefined;
  *this = n;
}

TQValue::TQValue(const char* text, uint16_t type) : TQValue(type) {
  m_status = kDefined;
  *this = text;
}

// Integers, logicals and reals are copied inline; everything else starts as
// a fresh value of the source's type and is assigned from it.
void TQValue::CopyConstructSlow(const TQValue& other) {
  m_data.bits = 0;
  m_status = IsASet() ? kDefined : kNotSet;
  AssignValue(other);
}

TQValue::TQValue(TQValue&& other) noexcept
    : m_status(other.m_status), m_type(other.m_type), m_capacity(other.m_capacity), m_data(other.m_data), m_count(other.m_count) {
  other.m_status = kNotSet;
  other.m_type = kNoType;
  other.m_capacity = 0;
  other.m_data.bits = 0;
  other.m_count = 0;
}

void TQValue::FreeStorage() noexcept {
  if (m_type >= kArray) {
    Access::DestroyElements(m_data.elements);
  } else if (IsASet()) {
    if (Access::UsesHandles(m_type)) {
      Access::DestroyHandles(m_data.handles);
    } else {
      MyFree(m_data.ints);
    }
  } else {
    MyFree(m_data.text);
  }
  m_data.bits = 0;
}

void TQValue::ResetType(uint16_t code) noexcept {
  const bool owned = OwnsStorage();
  if (owned) {
    FreeStorage();
    m_capacity = 0;
    m_count = 0;
  }
  m_type = code;
  if (IsASet()) {
    m_status = kDefined;
    m_data.bits = 0;
    m_capacity = 0;
    m_count = 0;
  } else if (code >= kArray || HasStringValue()) {
    m_data.bits = 0;
    if (code >= kArray) m_count = 0;
  }
  // Any other scalar keeps its payload word (cleared above when it held
  // storage that is now freed).
}

// ---------------------------------------------------------------------------
// Names, codes and status words

uint16_t TQValue::GetSetTypeFromBaseType(uint16_t kind) noexcept {
  if (kind == kInteger || kind == kLogical) return kIntegerSet;
  if (kind == kString || kind == kName) return kStringSet;
  return kSet;
}

bool TQValue::ValidSetBaseType(uint16_t set, uint16_t kind) noexcept {
  if (kind == kNoType) return set == kSet || set == kUnorderedSet;
  if (kind == kString || kind == kName) return set != kIntegerSet && set != kUnorderedIntSet;
  if (kind == kInteger || kind == kLogical) return set != kStringSet && set != kUnorderedStringSet;
  return false;
}

bool TQValue::CompatibleSetTypes(uint16_t a, uint16_t b) noexcept {
  if (a == kSet) return IsASet(b);
  if (a == kStringSet || a == kUnorderedStringSet) return b == kSet || b == kStringSet || b == kUnorderedStringSet;
  if (a == kIntegerSet || a == kUnorderedIntSet) return b == kSet || b == kIntegerSet || b == kUnorderedIntSet;
  return false;
}

const char* TQValue::AtomicTypeName(uint16_t code) noexcept {
  if (code >= kArray) {
    switch (code & 15) {
      case 0: return "Array of unknown type";
      case 2: return "Array of integers";
      case 3: return "Array of logicals";
      case 4: return "Array of reals";
      case 5: return "Array of strings";
      case 6: return "Array of names";
      case 7: return "Array of specs";
      case 8: return "Array of sets of unknown type";
      case 10: return "Array of integer sets";
      case 13: return "Array of string sets";
      default: return "";
    }
  }
  switch (code) {
    case 0: return "NoType";
    case 1: return "SameType";
    case 2: return "Integer";
    case 3: return "Logical";
    case 4: return "Real";
    case 5: return "String";
    case 6: return "Name";
    case 7: return "Spec";
    case 8: return "Set";
    case 10: return "IntegerSet";
    case 13: return "StringSet";
    case 16: return "List";
    case 40: return "Unordered Set";
    case 42: return "Unordered IntSet";
    case 45: return "Unordered StringSet";
    default: return "";
  }
}

const char* TQValue::SpecToString(int spec) noexcept {
  switch (spec) {
    case 1: return "Free";
    case 2: return "Initial";
    case 4: return "Fixed";
    case 8: return "RateInitial";
    case 16: return "Objective";
    case 32: return "Vary";
    default: return nullptr;
  }
}

int TQValue::StringToSpec(const char* text) noexcept {
  if (text == nullptr) return 0;
  if (CompareCI(text, "free") == 0) return kSpecFree;
  if (CompareCI(text, "fixed") == 0) return kSpecFixed;
  if (CompareCI(text, "initial") == 0) return kSpecInitial;
  if (CompareCI(text, "rateinitial") == 0) return kSpecRateInitial;
  return 0;
}

int32_t TQValue::StatusWord(int16_t s) noexcept {
  switch (s) {
    case 0: return 0;
    case 1: return 0x00000231;
    case -1: return static_cast<int32_t>(0x80000238u);
    case -2: return static_cast<int32_t>(0x80000233u);
    case -3: return static_cast<int32_t>(0x80000237u);
    case -4: return static_cast<int32_t>(0x80000232u);
    default: return static_cast<int32_t>(0x80000238u);  // no operation sets another status
  }
}

// ---------------------------------------------------------------------------
// Reading

int TQValue::Integer(int i) const noexcept {
  if (HasIntegerValue()) return m_data.i;
  // Any set with an integer buffer (a Set of unknown kind keeps integers too).
  const SetKind kind = Access::KindOf(m_type);
  if ((kind == SetKind::Int || kind == SetKind::Unknown) && i >= 0 && static_cast<uint32_t>(i) < m_count) {
    return m_data.ints[i];
  }
  return 0;
}

const char* TQValue::String(int i) const noexcept {
  if (HasStringValue()) return m_data.text;
  if (Access::UsesHandles(m_type) && i >= 0 && static_cast<uint32_t>(i) < m_count) return m_data.handles[i].String();
  return nullptr;
}

void TQValue::SetData(TQSetData* out, bool takeOver) noexcept {
  if (out == nullptr) return;
  out->data = m_data.p;
  out->count = (IsASet() || IsAnArray()) ? m_count : 0;
  out->capacity = m_capacity;
  out->type = m_type;
  if (takeOver && OwnsStorage()) {
    m_data.bits = 0;
    m_capacity = 0;
    if (IsASet() || IsAnArray()) m_count = 0;
  }
}

void TQValue::FreeSetData(TQSetData& data) noexcept {
  if (data.data != nullptr) {
    TQValue holder(data.type);  // the value frees the storage as its own
    if (holder.OwnsStorage()) {
      holder.m_data.p = data.data;
      holder.m_count = data.count;
      holder.m_capacity = data.capacity;
    }
  }
  data = TQSetData{};
}

const int32_t* TQValue::IntegerElements() const noexcept {
  return (IsASet() && !Access::UsesHandles(m_type)) ? m_data.ints : nullptr;
}

const SharedStringHandle* TQValue::StringElements() const noexcept {
  return Access::UsesHandles(m_type) ? m_data.handles : nullptr;
}

// ---------------------------------------------------------------------------
// Assignment

TQValue& TQValue::AssignInteger(int n) {
  m_status = kDefined;
  if (m_type >= kArray) {
    const StorageWatch watch;  // slots that are sets need storage
    Access::ForEachSlot(*this, [n](TQValue& slot) { slot = n; });
    if (watch.Failed()) m_status = kMisfit;
    return *this;
  }
  switch (m_type) {
    case kNoType:
      m_type = kInteger;
      m_data.i = n;
      return *this;
    case kInteger:
    case kLogical:
      m_data.i = n;
      return *this;
    case kReal:
      m_data.d = n;
      return *this;
    case kSpec:
      if (n >= 1 && n <= 32) {
        m_data.i = n;
      } else {
        m_status = kMisfit;
      }
      return *this;
    case kSet:
    case kIntegerSet:
    case kUnorderedIntSet: {
      // Built aside, so that a set that cannot have new storage stays as it was.
      TQValue one(m_type == kSet ? kIntegerSet : m_type);
      one.CreateSet(1);
      if (one.m_status == kMisfit) {
        m_status = kMisfit;
        return *this;
      }
      one.AddToSetEnd(n);
      Access::Swap(*this, one);
      return *this;
    }
    default:
      m_status = kMisfit;
      return *this;
  }
}

TQValue& TQValue::AssignReal(double x) {
  m_status = kDefined;
  if (m_type >= kArray) {
    Access::ForEachSlot(*this, [x](TQValue& slot) { slot = x; });
  } else if (m_type == kNoType) {
    m_type = kReal;
    m_data.d = x;
  } else if (m_type == kReal) {
    m_data.d = x;
  } else {
    m_status = kMisfit;
  }
  return *this;
}

TQValue& TQValue::operator=(const char* text) {
  m_status = kDefined;
  if (m_type >= kArray) {
    // The text may be one of the slots' own, freed when that slot takes it:
    // every slot is given a copy made first.
    const SharedStringHandle copy(text);
    if (text != nullptr && copy.Empty()) {
      m_status = kMisfit;
      return *this;
    }
    const StorageWatch watch;
    const char* stable = copy.String();
    Access::ForEachSlot(*this, [stable](TQValue& slot) { slot = stable; });
    if (watch.Failed()) m_status = kMisfit;
    return *this;
  }
  switch (m_type) {
    case kNoType:
    case kString:
    case kName:
      Access::AssignText(*this, text);
      return *this;
    case kSet:
    case kStringSet:
    case kUnorderedStringSet: {
      SharedStringHandle handle;  // before the storage goes: text may be an element
      TQValue one(m_type == kSet ? kStringSet : m_type);
      one.CreateSet(1);
      if (!Access::MakeHandle(text, handle) || one.m_status == kMisfit) {
        m_status = kMisfit;
        return *this;
      }
      one.AddToSetEnd(handle);
      Access::Swap(*this, one);
      return *this;
    }
    default:
      m_status = kMisfit;
      return *this;
  }
}

TQValue& TQValue::AssignValue(const TQValue& other) {
  if (this == &other && (IsASet() || IsAnArray())) {
    const TQValue copy(other);  // renewing the storage would destroy the source
    if (copy.m_status == kMisfit) {
      m_status = kMisfit;  // out of memory while copying
      return *this;
    }
    return AssignValue(copy);
  }
  // 1. An untyped target, or a set of unknown kind, takes the source's type.
  if (m_type == kNoType) {
    if (other.m_type != kNoType) ResetType(other.m_type);
  } else if (m_type == kSet) {
    const uint16_t kind = Access::SetKindForUnknownSet(other.m_type);
    if (kind != kSet || other.m_type == kSet) ResetType(kind);
  }
  // 2. Array source.
  if (other.IsAnArray()) {
    if (!IsAnArray()) {
      m_status = kMisfit;
      return *this;
    }
    Access::AssignArray(*this, other);
    return *this;
  }
  // 4. Either side a set.
  if (IsASet()) {
    Access::AssignSet(*this, other);
    return *this;
  }
  if (other.IsASet()) {
    if (IsAnArray()) {
      m_status = kDefined;
      const StorageWatch watch;
      Access::ForEachSlot(*this, [&other](TQValue& slot) { slot = other; });
      if (watch.Failed()) m_status = kMisfit;
    } else {
      m_status = kIncompatible;
    }
    return *this;
  }
  // 3. Neither side a set.
  switch (other.m_type) {
    case kInteger:
    case kLogical:
    case kSpec:
      return *this = other.m_data.i;
    case kReal:
      return *this = other.m_data.d;
    case kString:
      if (this == &other) {
        m_status = kDefined;
        return *this;
      }
      return *this = other.m_data.text;
    case kName:
      if (this == &other) {
        m_status = kDefined;
        return *this;
      }
      {
        const uint32_t scope = other.m_count;  // the scope word and both scope bytes
        *this = other.m_data.text;
        if (HasStringValue() && m_status == kDefined) m_count = scope;
      }
      return *this;
    case kNoType:
      if (m_type != kNoType) m_status = kIncompatible;
      return *this;
    default:
      m_status = kMisfit;
      return *this;
  }
}

TQValue& TQValue::operator=(TQValue&& other) noexcept {
  // A text of the same kind can be handed over: the result is what the copy
  // would give.  Everything else follows the copy's rules.
  if (this != &other && m_type == other.m_type && HasStringValue() && other.m_data.text != nullptr) {
    m_status = kDefined;
    char* old = m_data.text;
    m_data.text = other.m_data.text;
    other.m_data.text = old;
    if (m_type == kName) m_count = other.m_count;
    return *this;
  }
  return AssignValue(other);
}

// ---------------------------------------------------------------------------
// Texts of String and Name values.  Each builds the new text before the old
// buffer is freed, so a text taken from the value itself is safe.

// A NoType value becomes a String.  When memory is exhausted the value keeps
// its text (and type) and reports status -2; so do the appending forms below.
void TQValueAccess::AssignText(TQValue& v, const char* text) {
  if (text == nullptr) text = "";
  const std::size_t n = std::strlen(text);
  char* old = v.m_type == TQValue::kNoType ? nullptr : v.m_data.text;
  // A strictly shorter text reuses the buffer (memmove: it may be our tail).
  if (old != nullptr && n < std::strlen(old)) {
    std::memmove(old, text, n + 1);
    return;
  }
  char* fresh = DuplicateText(text);
  if (fresh == nullptr) {
    v.m_status = TQValue::kMisfit;
    return;
  }
  MyFree(old);
  v.m_data.text = fresh;
  if (v.m_type == TQValue::kNoType) v.m_type = TQValue::kString;
}

namespace {

// Joins the pieces into a new buffer; null when memory is exhausted.
char* Concatenate(std::initializer_list<std::pair<const char*, std::size_t>> pieces) {
  std::size_t total = 1;
  for (const auto& [p, n] : pieces) total += n;
  auto* out = static_cast<char*>(Allocate(total));
  if (out == nullptr) return nullptr;
  char* at = out;
  for (const auto& [p, n] : pieces) {
    std::memcpy(at, p, n);
    at += n;
  }
  *at = '\0';
  return out;
}

// Puts the joined text in place of the value's own.
void ReplaceText(TQValue& v, char*& slot, char* fresh) {
  if (fresh == nullptr) {
    v.Status(TQValue::kMisfit);
    return;
  }
  MyFree(slot);
  slot = fresh;
}

}  // namespace

void TQValueAccess::AppendText(TQValue& v, const char* text) {
  const char* old = v.m_data.text != nullptr ? v.m_data.text : "";
  if (text == nullptr) text = "";
  ReplaceText(v, v.m_data.text, Concatenate({{old, std::strlen(old)}, {text, std::strlen(text)}}));
}

void TQValueAccess::AppendNameIndex(TQValue& v, const char* index, std::size_t length, bool quoted) {
  const char* old = v.m_data.text;
  if (old == nullptr || old[0] == '\0') return;  // an empty name takes no index
  std::size_t base = std::strlen(old);
  const bool more = old[base - 1] == ')';
  if (more) --base;  // x(1) becomes x(1,2)
  const char* quote = quoted ? "\"" : "";
  const std::size_t q = quoted ? 1 : 0;
  ReplaceText(v, v.m_data.text,
              Concatenate({{old, base}, {more ? "," : "(", 1}, {quote, q}, {index, length}, {quote, q}, {")", 1}}));
}

void TQValueAccess::JoinNames(TQValue& v, const char* text) {
  const char* old = v.m_data.text != nullptr ? v.m_data.text : "";
  if (text == nullptr) text = "";
  ReplaceText(v, v.m_data.text, Concatenate({{old, std::strlen(old)}, {".", 1}, {text, std::strlen(text)}}));
}

// ---------------------------------------------------------------------------
// Comparisons with scalars

bool TQValue::EqualsIntegerSlow(int n) const noexcept {
  const SetKind kind = Access::KindOf(m_type);
  return kind == SetKind::Int && m_count == 1 && m_data.ints[0] == n;
}

bool TQValue::operator==(const char* text) const noexcept {
  switch (m_type) {
    case kLogical:
      if (CompareCI(text, "true") == 0) return m_data.i == 1;
      if (CompareCI(text, "false") == 0) return m_data.i == 0;
      return false;
    case kString:
    case kName:
      return CompareCI(m_data.text, text) == 0;
    default:
      return Access::KindOf(m_type) == SetKind::Str && m_count == 1 && CompareCI(m_data.handles[0].String(), text) == 0;
  }
}

bool TQValue::operator!=(const char* text) const noexcept {
  switch (m_type) {
    case kString:
    case kName:
      return CompareCI(m_data.text, text) != 0;
    case kSet:
      return true;
    default:
      if (Access::KindOf(m_type) == SetKind::Str) return !(m_count == 1 && CompareCI(m_data.handles[0].String(), text) == 0);
      return false;
  }
}

namespace {

// Which way a scalar relation goes, for the shared code of < <= > >=.
enum class Relation { Less, LessEqual, Greater, GreaterEqual };

template <typename T>
bool Holds(Relation r, T a, T b) {
  switch (r) {
    case Relation::Less: return a < b;
    case Relation::LessEqual: return a <= b;
    case Relation::Greater: return a > b;
    case Relation::GreaterEqual: return a >= b;
  }
  return false;
}

}  // namespace

namespace {

// A scalar operand against a set: the scalar stands for the one-element
// set {operand}.  kindMatches says whether the operand's kind is the set's.
bool ScalarAgainstSet(const TQValue& set, int relation, bool kindMatches, bool holdsOperand) {
  const bool unknown = set.ValueType() == TQValue::kSet;
  const uint32_t count = set.SetSize();
  switch (static_cast<Relation>(relation)) {
    case Relation::Less: return unknown || (kindMatches && count == 0);
    case Relation::LessEqual: return unknown || count == 0 || (count == 1 && holdsOperand);
    case Relation::Greater: return !unknown && count >= 2 && holdsOperand;
    case Relation::GreaterEqual: return !unknown && count >= 1 && holdsOperand;
  }
  return false;
}

}  // namespace

namespace {

bool CompareWithInt(const TQValue& v, Relation r, int n) {
  const uint16_t t = v.ValueType();
  if (t == TQValue::kInteger || t == TQValue::kLogical || t == TQValue::kSpec) return Holds(r, v.Integer(), n);
  if (t == TQValue::kReal) return Holds(r, v.Real(), static_cast<double>(n));
  if (!v.IsASet()) return false;
  const bool kind = Access::KindOf(t) == SetKind::Int;
  return ScalarAgainstSet(v, static_cast<int>(r), kind, kind && v.Contains(n));
}

bool CompareWithReal(const TQValue& v, Relation r, double x) {
  const uint16_t t = v.ValueType();
  if (t == TQValue::kInteger || t == TQValue::kLogical) return Holds(r, static_cast<double>(v.Integer()), x);
  if (t == TQValue::kReal) return Holds(r, v.Real(), x);
  if (!v.IsASet()) return false;
  return ScalarAgainstSet(v, static_cast<int>(r), false, false);
}

bool CompareWithText(const TQValue& v, Relation r, const char* text) {
  const uint16_t t = v.ValueType();
  if (t == TQValue::kString || t == TQValue::kName) return Holds(r, TQValue::CompareCI(v.String(), text), 0);
  if (!v.IsASet()) return false;
  const bool kind = Access::KindOf(t) == SetKind::Str;
  return ScalarAgainstSet(v, static_cast<int>(r), kind, kind && v.Contains(text));
}

}  // namespace

bool TQValue::operator<(int n) const noexcept { return CompareWithInt(*this, Relation::Less, n); }
bool TQValue::operator<=(int n) const noexcept { return CompareWithInt(*this, Relation::LessEqual, n); }
bool TQValue::operator>(int n) const noexcept { return CompareWithInt(*this, Relation::Greater, n); }
bool TQValue::operator>=(int n) const noexcept { return CompareWithInt(*this, Relation::GreaterEqual, n); }
bool TQValue::operator<(double x) const noexcept { return CompareWithReal(*this, Relation::Less, x); }
bool TQValue::operator<=(double x) const noexcept { return CompareWithReal(*this, Relation::LessEqual, x); }
bool TQValue::operator>(double x) const noexcept { return CompareWithReal(*this, Relation::Greater, x); }
bool TQValue::operator>=(double x) const noexcept { return CompareWithReal(*this, Relation::GreaterEqual, x); }
bool TQValue::operator<(const char* t) const noexcept { return CompareWithText(*this, Relation::Less, t); }
bool TQValue::operator<=(const char* t) const noexcept { return CompareWithText(*this, Relation::LessEqual, t); }
bool TQValue::operator>(const char* t) const noexcept { return CompareWithText(*this, Relation::Greater, t); }
bool TQValue::operator>=(const char* t) const noexcept { return CompareWithText(*this, Relation::GreaterEqual, t); }

// Comparisons with a TQValue operand dispatch on the operand's type.
bool TQValue::EqualsValue(const TQValue& o) const noexcept {
  if (o.IsAnArray()) return Access::CompareArrays(*this, o, Access::kEq);
  if (o.IsASet()) return Access::CompareSets(*this, o, Access::kEq);
  switch (o.m_type) {
    case kInteger: case kLogical: case kSpec: return *this == o.m_data.i;
    case kReal: return *this == o.m_data.d;
    case kString: case kName: return *this == o.m_data.text;
    default: return false;
  }
}

bool TQValue::operator!=(const TQValue& o) const noexcept {
  if (o.IsAnArray() || o.IsASet()) return !(*this == o);
  switch (o.m_type) {
    case kInteger: case kLogical: case kSpec: return *this != o.m_data.i;
    case kReal: return *this != o.m_data.d;
    case kString: case kName: return *this != o.m_data.text;
    default: return true;
  }
}

namespace {

bool CompareWithValue(const TQValue& v, Relation r, const TQValue& o) {
  static constexpr int kOps[] = {Access::kLt, Access::kLe, Access::kGt, Access::kGe};
  if (o.IsAnArray()) return Access::CompareArrays(v, o, kOps[static_cast<int>(r)]);
  if (o.IsASet()) return Access::CompareSets(v, o, kOps[static_cast<int>(r)]);
  switch (o.ValueType()) {
    case TQValue::kInteger: case TQValue::kLogical: case TQValue::kSpec: return CompareWithInt(v, r, o.Integer());
    case TQValue::kReal: return CompareWithReal(v, r, o.Real());
    case TQValue::kString: case TQValue::kName: return CompareWithText(v, r, o.String());
    default: return false;
  }
}

}  // namespace

bool TQValue::CompareLess(const TQValue& o) const noexcept { return CompareWithValue(*this, Relation::Less, o); }
bool TQValue::CompareLessEqual(const TQValue& o) const noexcept { return CompareWithValue(*this, Relation::LessEqual, o); }
bool TQValue::CompareGreater(const TQValue& o) const noexcept { return CompareWithValue(*this, Relation::Greater, o); }
bool TQValue::CompareGreaterEqual(const TQValue& o) const noexcept { return CompareWithValue(*this, Relation::GreaterEqual, o); }

// ---------------------------------------------------------------------------
// Arithmetic

TQValue& TQValue::AddIntegerSlow(int n) {
  if (m_type == kNoType) {
    m_type = kInteger;
    return *this += n;
  }
  if (m_type == kName) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    Access::AppendNameIndex(*this, digits, static_cast<std::size_t>(end - digits), false);
    return *this;
  }
  if (IsASet()) return Access::AddElement(*this, n);
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::SubtractIntegerSlow(int n) {
  if (m_type == kNoType) {
    m_type = kInteger;
    return *this -= n;
  }
  if (IsASet()) return Access::RemoveElement(*this, n);
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::MultiplyIntegerSlow(int n) {
  if (m_type == kNoType) {
    m_type = kInteger;
    return *this *= n;
  }
  if (IsASet()) return Access::KeepElement(*this, n);
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::DivideIntegerSlow(int n) {
  if (m_type == kNoType) {
    m_type = kInteger;
    return *this /= n;
  }
  if (IsASet()) return Access::ToggleElement(*this, n);
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::AddRealSlow(double x) {
  if (m_type == kNoType) {
    m_type = kReal;
    m_data.d = static_cast<double>(m_data.i);
    m_data.d += x;
    return *this;
  }
  if (m_type == kName) {
    // "%g" in the C locale: shortest of fixed and scientific, 6 digits.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, x, std::chars_format::general, 6).ptr;
    Access::AppendNameIndex(*this, digits, static_cast<std::size_t>(end - digits), false);
    return *this;
  }
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::RealArithmeticSlow(char op, double x) {
  if (m_type != kNoType) {
    m_status = kMisfit;
    return *this;
  }
  m_type = kReal;
  m_data.d = static_cast<double>(m_data.i);
  switch (op) {
    case '-': m_data.d -= x; break;
    case '*': m_data.d *= x; break;
    default: m_data.d /= x; break;
  }
  return *this;
}

TQValue& TQValue::operator+=(const char* text) {
  if (m_type == kString) {
    Access::AppendText(*this, text);
  } else if (m_type == kName) {
    if (m_data.text == nullptr || m_data.text[0] == '\0') {
      Access::AssignText(*this, text);
    } else {
      const char* t = text != nullptr ? text : "";
      Access::AppendNameIndex(*this, t, std::strlen(t), true);
    }
  } else if (IsASet()) {
    Access::AddElement(*this, text);
  } else {
    m_status = kMisfit;
  }
  return *this;
}

TQValue& TQValue::operator-=(const char* text) {
  if (IsASet()) return Access::RemoveElement(*this, text);
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::operator*=(const char* text) {
  if (IsASet()) return Access::KeepElement(*this, text);
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::operator/=(const char* text) {
  if (IsASet()) return Access::ToggleElement(*this, text);
  m_status = kMisfit;
  return *this;
}

TQValue& TQValue::AddValue(const TQValue& o) {
  if (IsASet()) return Access::UniteWith(*this, o);
  if (IsAnArray()) {
    m_status = kMisfit;
    return *this;
  }
  switch (o.m_type) {
    case kInteger: case kLogical: return *this += o.m_data.i;
    case kReal: return *this += o.m_data.d;
    case kString: return *this += o.m_data.text;
    case kName:
      if (m_type == kName) {
        if (m_data.text == nullptr || m_data.text[0] == '\0') {
          Access::AssignText(*this, o.m_data.text);
        } else {
          Access::JoinNames(*this, o.m_data.text);
        }
        return *this;
      }
      return *this += o.m_data.text;
    default:
      m_status = kMisfit;
      return *this;
  }
}

TQValue& TQValue::SubtractValue(const TQValue& o) {
  if (IsASet()) return Access::DifferenceWith(*this, o);
  if (IsAnArray()) {
    m_status = kMisfit;
    return *this;
  }
  switch (o.m_type) {
    case kInteger: case kLogical: return *this -= o.m_data.i;
    case kReal: return *this -= o.m_data.d;
    case kString: case kName: return *this -= o.m_data.text;
    default:
      m_status = kMisfit;
      return *this;
  }
}

TQValue& TQValue::MultiplyValue(const TQValue& o) {
  if (IsASet()) return Access::IntersectWith(*this, o);
  if (IsAnArray()) {
    m_status = kMisfit;
    return *this;
  }
  switch (o.m_type) {
    case kInteger: case kLogical: return *this *= o.m_data.i;
    case kReal: return *this *= o.m_data.d;
    default:
      m_status = kMisfit;
      return *this;
  }
}

TQValue& TQValue::DivideValue(const TQValue& o) {
  if (IsASet()) return Access::SymmetricDifferenceWith(*this, o);
  if (IsAnArray()) {
    m_status = kMisfit;
    return *this;
  }
  switch (o.m_type) {
    case kInteger: case kLogical: return *this /= o.m_data.i;
    case kReal: return *this /= o.m_data.d;
    default:
      m_status = kMisfit;
      return *this;
  }
}

// ===========================================================================
// Set and array side
// ===========================================================================

// ---------------------------------------------------------------------------
// Raw storage

template <class T, class... Args>
T* TQValueAccess::CreateSlots(uint32_t slots, const Args&... args) {
  if (slots == 0) return nullptr;
  char* block = static_cast<char*>(Allocate(kPrefix + std::size_t{slots} * sizeof(T)));
  if (block == nullptr) return nullptr;
  auto* first = reinterpret_cast<T*>(block + kPrefix);
  SlotWord(first) = slots;
  for (uint32_t i = 0; i < slots; ++i) new (&first[i]) T(args...);
  return first;
}

template <class T, class... Args>
T* TQValueAccess::GrowSlots(T* first, uint32_t slots, const Args&... args) {
  if (first == nullptr) return CreateSlots<T>(slots, args...);
  const uint32_t old = static_cast<uint32_t>(SlotWord(first));
  // Neither a handle (one pointer) nor a value (its storage lies elsewhere)
  // holds an address of itself, so the block may be moved by realloc.
  char* block = static_cast<char*>(
      Reallocate(reinterpret_cast<char*>(first) - kPrefix, kPrefix + std::size_t{slots} * sizeof(T)));
  if (block == nullptr) return nullptr;
  auto* grown = reinterpret_cast<T*>(block + kPrefix);
  for (uint32_t i = old; i < slots; ++i) new (&grown[i]) T(args...);
  SlotWord(grown) = slots;
  return grown;
}

template <class T>
void TQValueAccess::DestroySlots(T* first) noexcept {
  if (first == nullptr) return;
  const uint64_t slots = SlotWord(first);
  for (uint64_t i = 0; i < slots; ++i) first[i].~T();
  MyFree(reinterpret_cast<char*>(first) - kPrefix);
}

SharedStringHandle* TQValueAccess::CreateHandles(uint32_t slots) { return CreateSlots<SharedStringHandle>(slots); }

void TQValueAccess::DestroyHandles(SharedStringHandle* handles) noexcept { DestroySlots(handles); }

SharedStringHandle* TQValueAccess::GrowHandles(SharedStringHandle* handles, uint32_t slots) {
  return GrowSlots(handles, slots);
}

TQValue* TQValueAccess::CreateElements(uint32_t slots, uint16_t elementType) {
  return CreateSlots<TQValue>(slots, elementType);
}

TQValue* TQValueAccess::GrowElements(TQValue* elements, uint32_t slots, uint16_t elementType) {
  return GrowSlots(elements, slots, elementType);
}

void TQValueAccess::DestroyElements(TQValue* elements) noexcept { DestroySlots(elements); }

bool TQValueAccess::CreateSetStorage(uint16_t type, uint32_t capacity, void*& storage) {
  storage = nullptr;
  if (capacity == 0) return true;
  if (UsesHandles(type)) {
    storage = CreateHandles(capacity);
  } else {
    storage = Allocate(std::size_t{capacity} * sizeof(int32_t));
    if (storage != nullptr) std::memset(storage, 0, std::size_t{capacity} * sizeof(int32_t));
  }
  return storage != nullptr;
}

bool TQValueAccess::GrowIfFull(TQValue& v) {
  if (v.m_count < v.m_capacity) return true;
  const uint32_t capacity = v.m_count + 4;
  if (UsesHandles(v.m_type)) {
    SharedStringHandle* grown = GrowHandles(v.m_data.handles, capacity);
    if (grown == nullptr) return false;
    v.m_data.handles = grown;
  } else {
    auto* grown = static_cast<int32_t*>(Reallocate(v.m_data.ints, std::size_t{capacity} * sizeof(int32_t)));
    if (grown == nullptr) return false;
    for (uint32_t i = v.m_count; i < capacity; ++i) grown[i] = 0;
    v.m_data.ints = grown;
  }
  v.m_capacity = capacity;
  return true;
}

bool TQValueAccess::InsertInt(TQValue& v, int32_t n, uint32_t at) {
  if (!GrowIfFull(v)) {
    v.m_status = TQValue::kMisfit;
    return false;
  }
  int32_t* a = v.m_data.ints;
  std::memmove(a + at + 1, a + at, std::size_t{v.m_count - at} * sizeof(int32_t));
  a[at] = n;
  ++v.m_count;
  return true;
}

bool TQValueAccess::InsertHandle(TQValue& v, const SharedStringHandle& h, uint32_t at) {
  SharedStringHandle keep(h);  // h may be an element of v, which may move
  if (!GrowIfFull(v)) {
    v.m_status = TQValue::kMisfit;
    return false;
  }
  SharedStringHandle* a = v.m_data.handles;
  // Relocates the handles up one slot; the unused slot overwritten at the
  // end is empty, and slot `at` is then constructed afresh.
  std::memmove(static_cast<void*>(a + at + 1), static_cast<const void*>(a + at),
               std::size_t{v.m_count - at} * sizeof(SharedStringHandle));
  new (&a[at]) SharedStringHandle(std::move(keep));
  ++v.m_count;
  return true;
}

bool TQValueAccess::MakeHandle(const char* text, SharedStringHandle& out) {
  out = SharedStringHandle(text);
  return text == nullptr || !out.Empty();
}

void TQValueAccess::Swap(TQValue& a, TQValue& b) noexcept {
  std::swap(a.m_status, b.m_status);
  std::swap(a.m_type, b.m_type);
  std::swap(a.m_capacity, b.m_capacity);
  std::swap(a.m_data.bits, b.m_data.bits);
  std::swap(a.m_count, b.m_count);
}

void TQValueAccess::RemoveAt(TQValue& v, uint32_t at) {
  const uint32_t last = v.m_count - 1;
  if (UsesHandles(v.m_type)) {
    SharedStringHandle* a = v.m_data.handles;
    a[at].Release();
    std::memmove(static_cast<void*>(a + at), static_cast<const void*>(a + at + 1),
                 std::size_t{last - at} * sizeof(SharedStringHandle));
    new (&a[last]) SharedStringHandle();
  } else {
    int32_t* a = v.m_data.ints;
    std::memmove(a + at, a + at + 1, std::size_t{last - at} * sizeof(int32_t));
  }
  v.m_count = last;
}

void TQValueAccess::Empty(TQValue& v) noexcept {
  if (UsesHandles(v.m_type)) {
    for (uint32_t i = 0; i < v.m_count; ++i) v.m_data.handles[i].Release();
  }
  v.m_count = 0;
}

void TQValueAccess::EmptyForConstruction(TQValue& v) noexcept {
  if (v.m_type != TQValue::kSet) {
    v.FreeStorage();
    v.m_capacity = 0;
  }
  v.m_count = 0;
}

// ---------------------------------------------------------------------------
// Searching

namespace {

// The binary search's answer: the 1-based position, else minus the slot
// where the element belongs (0 when start is already past the end).
template <typename Compare>
int BinarySearch(uint32_t count, int start, Compare compareAt) {
  int low = start < 0 ? 0 : start;
  int high = static_cast<int>(count) - 1;
  int mid = 0;
  bool lastGreater = false;
  bool compared = false;
  while (low <= high) {
    mid = low + (high - low) / 2;
    const int c = compareAt(mid);  // element minus the searched one
    if (c == 0) return mid + 1;
    compared = true;
    lastGreater = c > 0;
    if (lastGreater) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  if (!compared) return 0;
  return lastGreater ? -mid : -(mid + 1);
}

// Ordered: the binary search's answer.  Unordered: the 1-based position of
// the first match from start on, else -1.
template <typename Compare>
int Search(uint32_t count, int start, bool ordered, Compare compareAt) {
  if (ordered) return BinarySearch(count, start, compareAt);
  for (uint32_t i = start < 0 ? 0 : static_cast<uint32_t>(start); i < count; ++i) {
    if (compareAt(static_cast<int>(i)) == 0) return static_cast<int>(i) + 1;
  }
  return -1;
}

}  // namespace

int TQValueAccess::SearchInts(const int32_t* a, uint32_t count, int start, int32_t n, bool ordered) noexcept {
  return Search(count, start, ordered, [a, n](int i) { return a[i] < n ? -1 : (a[i] > n ? 1 : 0); });
}

int TQValueAccess::SearchTexts(const SharedStringHandle* a, uint32_t count, int start, const char* t,
                               bool ordered) noexcept {
  return Search(count, start, ordered, [a, t](int i) { return TQValue::CompareCI(a[i].String(), t); });
}

int TQValue::Find(int n, int start) const noexcept {
  if (Access::KindOf(m_type) == SetKind::Int) return Access::SearchInts(m_data.ints, m_count, start, n, Access::Ordered(m_type));
  if (HasIntegerValue()) return m_data.i == n ? 1 : 0;
  return 0;
}

int TQValue::Find(const char* text, int start) const noexcept {
  if (Access::UsesHandles(m_type)) return Access::SearchTexts(m_data.handles, m_count, start, text, Access::Ordered(m_type));
  if (HasStringValue()) return CompareCI(m_data.text, text) == 0 ? 1 : 0;
  return 0;
}

bool TQValue::SetContains(int n, int& index) const noexcept {
  const int f = Find(n, 0);
  index = f > 0 ? f - 1 : -f;
  return f > 0;
}

bool TQValue::SetContains(const char* text, int& index) const noexcept {
  const int f = Find(text, 0);
  index = f > 0 ? f - 1 : -f;
  return f > 0;
}

bool TQValue::Contains(TQValue v) const noexcept {
  switch (v.m_type) {
    case kInteger:
    case kLogical:
      return Contains(v.m_data.i);
    case kString:
    case kName:
      return Contains(v.m_data.text);
    case kSet:
      return m_type == kSet;
    default:
      break;
  }
  // A set operand that could not be copied (out of memory) is not judged.
  if (v.m_status == kMisfit) return false;
  // Each later operand element is searched from the slot after the previous
  // hit: one pass over both sorted sequences.  An unordered operand is held
  // only when its elements lie in this set's order.
  const SetKind kind = Access::KindOf(v.m_type);
  int start = 0;
  if (kind == SetKind::Int) {
    if (m_type != kIntegerSet) return false;
    for (uint32_t i = 0; i < v.m_count; ++i) {
      start = Find(v.m_data.ints[i], start);
      if (start <= 0) return false;
    }
    return true;
  }
  if (kind == SetKind::Str) {
    if (m_type != kStringSet) return false;
    for (uint32_t i = 0; i < v.m_count; ++i) {
      start = Find(v.m_data.handles[i].String(), start);
      if (start <= 0) return false;
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Set storage operations

// The new storage is obtained before the old is freed, so that a set that
// cannot have it keeps its elements (and reports status -2).
void TQValue::CreateSet(int n) {
  if (!IsASet()) return;
  const uint32_t capacity = RoundUp4(n < 0 ? 0u : static_cast<uint32_t>(n));
  void* storage = nullptr;
  if (!Access::CreateSetStorage(m_type, capacity, storage)) {
    m_status = kMisfit;
    return;
  }
  FreeStorage();
  m_data.p = storage;
  m_capacity = capacity;
  m_count = 0;
  m_status = kDefined;
}

void TQValue::Clear(int n) {
  if (!IsASet()) return;
  if (n < 0) {
    m_status = kMisfit;
    return;
  }
  if (static_cast<uint32_t>(n) == m_count) return;
  CreateSet(n);
  if (m_status != kMisfit) m_count = static_cast<uint32_t>(n);
}

void TQValue::SetAddAtOffset(int n, int i) {
  if (!IsASet() || Access::UsesHandles(m_type) || i < 0 || static_cast<uint32_t>(i) > m_count) {
    m_status = kMisfit;
    return;
  }
  Access::InsertInt(*this, n, static_cast<uint32_t>(i));
}

void TQValue::SetAddAtOffset(const char* text, int i) {
  SharedStringHandle handle;
  if (!Access::UsesHandles(m_type) || i < 0 || static_cast<uint32_t>(i) > m_count || !Access::MakeHandle(text, handle)) {
    m_status = kMisfit;
    return;
  }
  Access::InsertHandle(*this, handle, static_cast<uint32_t>(i));
}

// Both forms remove slot i by the set's own storage kind, so a handle is
// always released.
void TQValue::SetRemoveAtOffset(int, int i) {
  if (!IsASet() || i < 0 || static_cast<uint32_t>(i) >= m_count) {
    m_status = kMisfit;
    return;
  }
  Access::RemoveAt(*this, static_cast<uint32_t>(i));
}

void TQValue::SetRemoveAtOffset(const char*, int i) { SetRemoveAtOffset(0, i); }

void TQValue::AddToSetEnd(int n) {
  if (!IsASet() || Access::UsesHandles(m_type)) {
    m_status = kMisfit;
    return;
  }
  Access::InsertInt(*this, n, m_count);
}

void TQValue::AddToSetEnd(const char* text) {
  SharedStringHandle handle;
  if (!Access::MakeHandle(text, handle)) {
    m_status = kMisfit;
    return;
  }
  AddToSetEnd(handle);
}

void TQValue::AddToSetEnd(const SharedStringHandle& handle) {
  if (!Access::UsesHandles(m_type)) {
    m_status = kMisfit;
    return;
  }
  Access::InsertHandle(*this, handle, m_count);
}

void TQValue::SetSlice(int lo, int hi) {
  const int64_t count = hi < lo ? 0 : int64_t{hi} - lo + 1;
  if (count > kMaxSetElements) {
    m_status = kMisfit;
    return;
  }
  TQValue slice(Access::KindOf(m_type) == SetKind::Int ? m_type : kIntegerSet);
  slice.CreateSet(static_cast<int>(count));
  if (slice.m_status == kMisfit) {
    m_status = kMisfit;  // out of memory: the value stays as it was
    return;
  }
  for (int64_t k = 0; k < count; ++k) slice.m_data.ints[k] = static_cast<int32_t>(lo + k);
  slice.m_count = static_cast<uint32_t>(count);
  Access::Swap(*this, slice);
}

// ---------------------------------------------------------------------------
// Element forms of the set operators

TQValue& TQValueAccess::AddElement(TQValue& v, int n) {
  const SetKind kind = KindOf(v.m_type);
  if (kind != SetKind::Int && v.m_type != TQValue::kSet) {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  // A Set of unknown kind keeps its integers in order too.
  const bool ordered = v.m_type == TQValue::kSet || Ordered(v.m_type);
  const int f = SearchInts(v.m_data.ints, v.m_count, 0, n, ordered);
  if (f <= 0 && !InsertInt(v, n, ordered ? static_cast<uint32_t>(-f) : v.m_count)) return v;
  v.m_status = TQValue::kDefined;
  return v;
}

TQValue& TQValueAccess::AddHandle(TQValue& v, const SharedStringHandle& h) {
  if (!UsesHandles(v.m_type)) {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  const bool ordered = Ordered(v.m_type);
  const int f = SearchTexts(v.m_data.handles, v.m_count, 0, h.String(), ordered);
  if (f <= 0 && !InsertHandle(v, h, ordered ? static_cast<uint32_t>(-f) : v.m_count)) return v;
  v.m_status = TQValue::kDefined;
  return v;
}

TQValue& TQValueAccess::AddElement(TQValue& v, const char* text) {
  if (!UsesHandles(v.m_type)) {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  const bool ordered = Ordered(v.m_type);
  const int f = SearchTexts(v.m_data.handles, v.m_count, 0, text, ordered);
  if (f <= 0) {
    SharedStringHandle handle;
    if (!MakeHandle(text, handle)) {
      v.m_status = TQValue::kMisfit;
      return v;
    }
    if (!InsertHandle(v, handle, ordered ? static_cast<uint32_t>(-f) : v.m_count)) return v;
  }
  v.m_status = TQValue::kDefined;
  return v;
}

bool TQValueAccess::ElementsAre(TQValue& v, SetKind wanted) noexcept {
  const SetKind kind = KindOf(v.m_type);
  if (kind == wanted) return true;
  if (kind != SetKind::Unknown) v.m_status = TQValue::kMisfit;
  return false;
}

TQValue& TQValueAccess::RemoveElement(TQValue& v, int n) {
  if (!ElementsAre(v, SetKind::Int)) return v;
  if (const int f = v.Find(n, 0); f > 0) RemoveAt(v, static_cast<uint32_t>(f - 1));
  return v;
}

TQValue& TQValueAccess::RemoveElement(TQValue& v, const char* text) {
  if (!ElementsAre(v, SetKind::Str)) return v;
  if (const int f = v.Find(text, 0); f > 0) RemoveAt(v, static_cast<uint32_t>(f - 1));
  return v;
}

TQValue& TQValueAccess::KeepElement(TQValue& v, int n) {
  if (!ElementsAre(v, SetKind::Int)) return v;
  if (v.Find(n, 0) > 0) {
    v.m_data.ints[0] = n;
    v.m_count = 1;
  } else {
    v.m_count = 0;
  }
  return v;
}

TQValue& TQValueAccess::KeepElement(TQValue& v, const char* text) {
  if (!ElementsAre(v, SetKind::Str)) return v;
  const int f = v.Find(text, 0);
  if (f <= 0) {
    Empty(v);
    return v;
  }
  SharedStringHandle keep(v.m_data.handles[f - 1]);
  Empty(v);
  v.m_data.handles[0] = std::move(keep);
  v.m_count = 1;
  return v;
}

TQValue& TQValueAccess::ToggleElement(TQValue& v, int n) {
  if (KindOf(v.m_type) != SetKind::Int) {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  const bool ordered = Ordered(v.m_type);
  const int f = v.Find(n, 0);
  if (f > 0) {
    RemoveAt(v, static_cast<uint32_t>(f - 1));
  } else {
    InsertInt(v, n, ordered ? static_cast<uint32_t>(-f) : v.m_count);
  }
  return v;
}

TQValue& TQValueAccess::ToggleElement(TQValue& v, const char* text) {
  if (!UsesHandles(v.m_type)) {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  const bool ordered = Ordered(v.m_type);
  const int f = v.Find(text, 0);
  if (f > 0) {
    RemoveAt(v, static_cast<uint32_t>(f - 1));
    return v;
  }
  SharedStringHandle handle;
  if (!MakeHandle(text, handle)) {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  InsertHandle(v, handle, ordered ? static_cast<uint32_t>(-f) : v.m_count);
  return v;
}

// ---------------------------------------------------------------------------
// Set operands

bool TQValueAccess::AcceptsOperand(uint16_t target, uint16_t operand) noexcept {
  const SetKind op = KindOf(operand);
  switch (KindOf(target)) {
    case SetKind::Str:
      return op == SetKind::Str || operand == TQValue::kSet || operand == TQValue::kString || operand == TQValue::kName;
    case SetKind::Int:
      return op == SetKind::Int || operand == TQValue::kSet || operand == TQValue::kInteger || operand == TQValue::kLogical;
    case SetKind::Unknown:
      return operand != TQValue::kReal && operand != TQValue::kSpec && operand != TQValue::kSameType;
    default:
      return false;
  }
}

void TQValueAccess::AddAllElements(TQValue& v, const TQValue& o) {
  switch (KindOf(o.m_type)) {
    case SetKind::Int:
    case SetKind::Unknown:
      // The integers a Set of unknown kind may hold count for integer targets only.
      if (KindOf(o.m_type) == SetKind::Unknown && KindOf(v.m_type) != SetKind::Int) return;
      if (MergeAllElements(v, o)) return;
      for (uint32_t i = 0; i < o.m_count; ++i) AddElement(v, o.m_data.ints[i]);
      return;
    case SetKind::Str:
      if (MergeAllElements(v, o)) return;
      for (uint32_t i = 0; i < o.m_count; ++i) AddHandle(v, o.m_data.handles[i]);
      return;
    case SetKind::Other:
      return;
    case SetKind::None:
      break;
  }
  if (o.HasIntegerValue()) {
    AddElement(v, o.m_data.i);
  } else if (o.HasStringValue()) {
    AddElement(v, o.m_data.text);
  }
}

namespace {

// Below this many operand elements, adding them one by one costs less than
// sorting them.
constexpr uint32_t kMergeFrom = 16;

// True when every element is below the next one: the order an ordered set
// keeps, without duplicates.
template <typename T, typename Compare>
bool StrictlyAscending(const T* a, uint32_t n, Compare compare) {
  for (uint32_t i = 1; i < n; ++i)
    if (compare(a[i - 1], a[i]) >= 0) return false;
  return true;
}

// The slots of the operand's elements that adding them one by one would
// keep, in ascending order: for elements that compare equal, the first.
template <typename T, typename Compare>
std::vector<uint32_t> FirstOfEachInOrder(const T* a, uint32_t n, Compare compare) {
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  if (StrictlyAscending(a, n, compare)) return order;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return compare(a[x], a[y]) < 0; });
  order.erase(std::unique(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return compare(a[x], a[y]) == 0; }),
              order.end());
  return order;
}

// The capacity one-by-one insertion reaches: kept while the elements fit,
// then grown by four slots whenever the set is full.
uint32_t InsertedCapacity(uint32_t capacity, uint32_t size) {
  return size > capacity ? capacity + RoundUp4(size - capacity) : capacity;
}

// A copy of an operand that is the target itself; status -2 on the copy
// means memory ran out while copying.
bool CopiedWhole(const TQValue& copy) { return copy.StatusCode() != TQValue::kMisfit; }

}  // namespace

template <typename T, typename Compare>
bool TQValueAccess::MergeInto(TQValue& v, T*& storage, const T* operand, uint32_t count, Compare compare) {
  const T* own = storage;
  const uint32_t n = v.m_count;
  const bool ordered = Ordered(v.m_type);
  // A target that is not in its order (built slot by slot) gets what
  // one-by-one insertion into it gives, which a merge would not.
  if (ordered && !StrictlyAscending(own, n, compare)) return false;
  std::vector<uint32_t> added;
  try {
    const std::vector<uint32_t> candidates = FirstOfEachInOrder(operand, count, compare);
    // Which candidates the target lacks: a merge walk for an ordered
    // target, a search in a sorted view of it for an unordered one.
    std::vector<uint32_t> view;
    if (!ordered) {
      view.resize(n);
      for (uint32_t i = 0; i < n; ++i) view[i] = i;
      std::sort(view.begin(), view.end(), [&](uint32_t x, uint32_t y) { return compare(own[x], own[y]) < 0; });
    }
    uint32_t i = 0;
    for (const uint32_t c : candidates) {
      bool present = false;
      if (ordered) {
        while (i < n && compare(own[i], operand[c]) < 0) ++i;
        present = i < n && compare(own[i], operand[c]) == 0;
      } else {
        const auto at = std::lower_bound(view.begin(), view.end(), c, [&](uint32_t slot, uint32_t candidate) {
          return compare(own[slot], operand[candidate]) < 0;
        });
        present = at != view.end() && compare(own[*at], operand[c]) == 0;
      }
      if (!present) added.push_back(c);
    }
    // One by one, an unordered target appends in the operand's order.
    if (!ordered) std::sort(added.begin(), added.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (added.empty()) return true;
  const uint64_t size = uint64_t{n} + added.size();
  if (size > UINT32_MAX - 4) return false;
  const uint32_t capacity = InsertedCapacity(v.m_capacity, static_cast<uint32_t>(size));
  T* out = nullptr;
  if constexpr (std::is_same_v<T, SharedStringHandle>) {
    out = CreateHandles(capacity);
  } else {
    out = static_cast<T*>(Allocate(std::size_t{capacity} * sizeof(T)));
    if (out != nullptr) std::fill(out, out + capacity, T{});
  }
  if (out == nullptr) {
    v.m_status = TQValue::kMisfit;  // out of memory: the target stays as it was
    return true;
  }
  uint32_t k = 0;
  if (ordered) {
    uint32_t i = 0;
    for (const uint32_t c : added) {
      while (i < n && compare(storage[i], operand[c]) < 0) out[k++] = std::move(storage[i++]);
      out[k++] = operand[c];
    }
    while (i < n) out[k++] = std::move(storage[i++]);
  } else {
    for (uint32_t i = 0; i < n; ++i) out[k++] = std::move(storage[i]);
    for (const uint32_t c : added) out[k++] = operand[c];
  }
  if constexpr (std::is_same_v<T, SharedStringHandle>) {
    DestroyHandles(storage);
  } else {
    MyFree(storage);
  }
  storage = out;
  v.m_capacity = capacity;
  v.m_count = static_cast<uint32_t>(size);
  return true;
}

bool TQValueAccess::MergeAllElements(TQValue& v, const TQValue& o) {
  if (o.m_count < kMergeFrom || &v == &o) return false;
  const SetKind target = KindOf(v.m_type);
  if (target == SetKind::Int && (KindOf(o.m_type) == SetKind::Int || KindOf(o.m_type) == SetKind::Unknown)) {
    auto compare = [](int32_t x, int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (!MergeInto(v, v.m_data.ints, o.m_data.ints, o.m_count, compare)) return false;
  } else if (target == SetKind::Str && KindOf(o.m_type) == SetKind::Str) {
    auto compare = [](const SharedStringHandle& x, const SharedStringHandle& y) {
      return TQValue::CompareCI(x.String(), y.String());
    };
    if (!MergeInto(v, v.m_data.handles, o.m_data.handles, o.m_count, compare)) return false;
  } else {
    return false;
  }
  if (v.m_status != TQValue::kMisfit) v.m_status = TQValue::kDefined;
  return true;
}

TQValue& TQValueAccess::WithCopyOfItself(TQValue& v, TQValue& (*op)(TQValue&, const TQValue&)) {
  const TQValue copy(v);
  if (!CopiedWhole(copy)) {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  return op(v, copy);
}

TQValue& TQValueAccess::UniteWith(TQValue& v, const TQValue& o) {
  if (&v == &o) return WithCopyOfItself(v, UniteWith);
  if (!AcceptsOperand(v.m_type, o.m_type)) {
    v.m_status = TQValue::kIncompatible;
    return v;
  }
  v.m_status = TQValue::kDefined;
  if (KindOf(v.m_type) == SetKind::Unknown) return v;  // takes no elements
  const StorageWatch watch;
  AddAllElements(v, o);
  // Out of memory part way: the elements added so far stay, the status says so.
  if (watch.Failed()) v.m_status = TQValue::kMisfit;
  return v;
}

TQValue& TQValueAccess::DifferenceWith(TQValue& v, const TQValue& o) {
  if (&v == &o) return WithCopyOfItself(v, DifferenceWith);
  if (!AcceptsOperand(v.m_type, o.m_type)) {
    v.m_status = TQValue::kIncompatible;
    return v;
  }
  switch (KindOf(o.m_type)) {
    case SetKind::Int:
      for (uint32_t i = 0; i < o.m_count; ++i) RemoveElement(v, o.m_data.ints[i]);
      break;
    case SetKind::Str:
      for (uint32_t i = 0; i < o.m_count; ++i) RemoveElement(v, o.m_data.handles[i].String());
      break;
    case SetKind::None:
      if (o.HasIntegerValue()) RemoveElement(v, o.m_data.i);
      if (o.HasStringValue()) RemoveElement(v, o.m_data.text);
      break;
    default:
      break;  // a Set of unknown kind counts as empty
  }
  return v;
}

TQValue& TQValueAccess::IntersectWith(TQValue& v, const TQValue& o) {
  const SetKind kind = KindOf(v.m_type);
  if (kind == SetKind::Unknown) return v;
  if (!o.IsASet()) {
    if (o.HasIntegerValue()) return KeepElement(v, o.m_data.i);
    if (o.HasStringValue()) return KeepElement(v, o.m_data.text);
    v.m_status = TQValue::kMisfit;
    return v;
  }
  if (&v == &o) return v;  // every element is in itself
  uint32_t kept = 0;
  if (kind == SetKind::Int) {
    for (uint32_t r = 0; r < v.m_count; ++r) {
      const int32_t n = v.m_data.ints[r];
      if (o.Find(n, 0) > 0) v.m_data.ints[kept++] = n;
    }
  } else if (kind == SetKind::Str) {
    SharedStringHandle* a = v.m_data.handles;
    for (uint32_t r = 0; r < v.m_count; ++r) {
      if (o.Find(a[r].String(), 0) > 0) {
        if (kept != r) a[kept] = std::move(a[r]);
        ++kept;
      } else {
        a[r].Release();
      }
    }
  } else {
    v.m_status = TQValue::kMisfit;
    return v;
  }
  v.m_count = kept;
  return v;
}

namespace {

// One pass over two ascending runs for their symmetric difference:
// compare(x, y) answers <0, 0 or >0.  Answers the size of the result; with
// kWrite, also writes it to out, a's elements moved and b's copied.
template <bool kWrite, typename T, typename Compare>
uint32_t SymmetricMerge(T* a, uint32_t na, const std::remove_const_t<T>* b, uint32_t nb, Compare compare, T* out) {
  uint32_t i = 0, j = 0, k = 0;
  auto emit = [&](auto&& element) {
    if constexpr (kWrite) out[k] = std::forward<decltype(element)>(element);
    ++k;
  };
  while (i < na && j < nb) {
    const int c = compare(a[i], b[j]);
    if (c == 0) {
      ++i;
      ++j;
    } else if (c < 0) {
      emit(std::move(a[i++]));
    } else {
      emit(b[j++]);
    }
  }
  while (i < na) emit(std::move(a[i++]));
  while (j < nb) emit(b[j++]);
  return k;
}

// The size of the symmetric difference, nothing written.
template <typename T, typename Compare>
uint32_t SymmetricSize(const T* a, uint32_t na, const T* b, uint32_t nb, Compare compare) {
  return SymmetricMerge<false>(a, na, b, nb, compare, static_cast<const T*>(nullptr));
}

// The capacity a merge of `size` elements needs: the target's own while it
// holds them, else grown by what is missing, at least by 4.
uint32_t MergedCapacity(uint32_t capacity, uint32_t size) {
  return size > capacity ? capacity + std::max(size - capacity, 4u) : capacity;
}

}  // namespace

void TQValueAccess::MergeInts(TQValue& v, const TQValue& o) {
  int32_t* a = v.m_data.ints;
  const int32_t* b = o.m_data.ints;
  auto compare = [](int32_t x, int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  const uint32_t size = SymmetricSize(a, v.m_count, b, o.m_count, compare);
  const uint32_t capacity = MergedCapacity(v.m_capacity, size);
  auto* out = capacity != 0 ? static_cast<int32_t*>(Allocate(std::size_t{capacity} * sizeof(int32_t))) : nullptr;
  if (capacity != 0 && out == nullptr) {
    v.m_status = TQValue::kMisfit;  // out of memory: the target stays as it was
    return;
  }
  SymmetricMerge<true>(a, v.m_count, b, o.m_count, compare, out);
  for (uint32_t z = size; z < capacity; ++z) out[z] = 0;
  MyFree(a);
  v.m_data.ints = out;
  v.m_capacity = capacity;
  v.m_count = size;
}

void TQValueAccess::MergeTexts(TQValue& v, const TQValue& o) {
  SharedStringHandle* a = v.m_data.handles;
  const SharedStringHandle* b = o.m_data.handles;
  auto compare = [](const SharedStringHandle& x, const SharedStringHandle& y) {
    return TQValue::CompareCI(x.String(), y.String());
  };
  const uint32_t size = SymmetricSize(a, v.m_count, b, o.m_count, compare);
  const uint32_t capacity = MergedCapacity(v.m_capacity, size);
  SharedStringHandle* out = CreateHandles(capacity);
  if (capacity != 0 && out == nullptr) {
    v.m_status = TQValue::kMisfit;  // out of memory: the target stays as it was
    return;
  }
  SymmetricMerge<true>(a, v.m_count, b, o.m_count, compare, out);
  DestroyHandles(a);  // releases the elements that were in both
  v.m_data.handles = out;
  v.m_capacity = capacity;
  v.m_count = size;
}

TQValue& TQValueAccess::SymmetricDifferenceWith(TQValue& v, const TQValue& o) {
  if (!o.IsASet()) {
    if (o.HasIntegerValue()) return ToggleElement(v, o.m_data.i);
    if (o.HasStringValue()) return ToggleElement(v, o.m_data.text);
    v.m_status = TQValue::kMisfit;
    return v;
  }
  if (&v == &o) return WithCopyOfItself(v, SymmetricDifferenceWith);
  const SetKind target = KindOf(v.m_type);
  const SetKind operand = KindOf(o.m_type);
  // Only ordered targets with ordered operands merge; everything else stays.
  if (!Ordered(v.m_type) || !Ordered(o.m_type) || (target != SetKind::Int && target != SetKind::Str)) return v;
  if (operand == target) {
    (target == SetKind::Int) ? MergeInts(v, o) : MergeTexts(v, o);
  } else if (operand == SetKind::Int || operand == SetKind::Str) {
    v.m_status = TQValue::kIncompatible;  // integers and texts do not merge
  }
  return v;
}

uint16_t TQValueAccess::SetKindForUnknownSet(uint16_t source) noexcept {
  if (TQValue::IsASet(source)) return static_cast<uint16_t>(TQValue::kSet | source);
  if (source == TQValue::kInteger || source == TQValue::kLogical) return TQValue::kIntegerSet;
  if (source == TQValue::kString || source == TQValue::kName) return TQValue::kStringSet;
  return TQValue::kSet;
}

// The target's storage is renewed only once the new storage is obtained:
// when memory is exhausted the target keeps its elements and reports -2.
void TQValueAccess::AssignSet(TQValue& t, const TQValue& s) {
  if (!AcceptsOperand(t.m_type, s.m_type)) {
    t.m_status = TQValue::kIncompatible;
    return;
  }
  const SetKind target = KindOf(t.m_type);
  const SetKind source = KindOf(s.m_type);
  const bool sourceIsSet = s.IsASet();
  const auto renewed = [&t](uint32_t n) {
    t.CreateSet(static_cast<int>(n));
    return t.m_status != TQValue::kMisfit;
  };
  if (target == SetKind::Unknown) {
    renewed(sourceIsSet ? s.m_count : 1);  // no elements are copied
    return;
  }
  if (!sourceIsSet) {
    if (target == SetKind::Int) {
      if (renewed(1)) InsertInt(t, s.m_data.i, 0);
    } else {
      SharedStringHandle handle;
      if (!MakeHandle(s.m_data.text, handle)) {
        t.m_status = TQValue::kMisfit;
        return;
      }
      if (renewed(1)) InsertHandle(t, handle, 0);
    }
    return;
  }
  if (target == SetKind::Int) {
    if (!renewed(s.m_count)) return;
    if (Ordered(t.m_type) && !Ordered(s.m_type)) {
      for (uint32_t i = 0; i < s.m_count; ++i) AddElement(t, s.m_data.ints[i]);
    } else if (s.m_count != 0) {
      std::memcpy(t.m_data.ints, s.m_data.ints, std::size_t{s.m_count} * sizeof(int32_t));
      t.m_count = s.m_count;
    }
    return;
  }
  // String-set target.  The integers a Set of unknown kind may hold are not
  // texts: such a source gives no elements.
  const uint32_t n = source == SetKind::Str ? s.m_count : 0;
  if (!renewed(n) || n == 0) return;
  if (Ordered(t.m_type) && !Ordered(s.m_type)) {
    for (uint32_t i = 0; i < n; ++i) AddHandle(t, s.m_data.handles[i]);
  } else {
    for (uint32_t i = 0; i < n; ++i) t.m_data.handles[i] = s.m_data.handles[i];
    t.m_count = n;
  }
}

// ---------------------------------------------------------------------------
// Set comparisons

namespace {

// The elements of a value for set comparisons: a set's own, a scalar as a
// one-element set, a Set of unknown kind as the empty set.
struct ElementView {
  SetKind kind = SetKind::Other;
  uint32_t count = 0;
  bool ordered = true;
  const int32_t* ints = nullptr;
  const SharedStringHandle* handles = nullptr;
  int32_t one = 0;
  const char* oneText = nullptr;

  int32_t IntAt(uint32_t i) const { return ints != nullptr ? ints[i] : one; }
  const char* TextAt(uint32_t i) const { return handles != nullptr ? handles[i].String() : oneText; }
  bool FoundIn(uint32_t i, const TQValue& set) const {
    if (kind == SetKind::Int) return set.Find(IntAt(i), 0) > 0;
    if (kind == SetKind::Str) return set.Find(TextAt(i), 0) > 0;
    return false;
  }
  bool EqualAt(uint32_t i, const ElementView& other, uint32_t j) const {
    if (kind != other.kind) return false;
    if (kind == SetKind::Int) return IntAt(i) == other.IntAt(j);
    if (kind == SetKind::Str) return TQValue::CompareCI(TextAt(i), other.TextAt(j)) == 0;
    return false;
  }
};

ElementView ViewOf(const TQValue& v) {
  ElementView e;
  const uint16_t t = v.ValueType();
  if (v.IsASet()) {
    e.kind = TQValueAccess::KindOf(t);
    e.ordered = TQValueAccess::Ordered(t);
    if (e.kind == SetKind::Int) {
      e.ints = v.IntegerElements();
      e.count = v.SetSize();
    } else if (e.kind == SetKind::Str) {
      e.handles = v.StringElements();
      e.count = v.SetSize();
    }
    return e;
  }
  e.count = 1;
  if (t == TQValue::kInteger || t == TQValue::kLogical || t == TQValue::kSpec) {
    e.kind = SetKind::Int;
    e.one = v.Integer();
  } else if (v.HasStringValue()) {
    e.kind = SetKind::Str;
    e.oneText = v.String();
  }
  return e;
}

bool AllFoundIn(const ElementView& e, const TQValue& set) {
  for (uint32_t i = 0; i < e.count; ++i) {
    if (!e.FoundIn(i, set)) return false;
  }
  return true;
}

}  // namespace

bool TQValueAccess::CompareSets(const TQValue& a, const TQValue& o, int op) noexcept {
  const bool aEmptySet = a.IsASet() && ViewOf(a).count == 0;
  if (o.m_type == TQValue::kSet) {
    switch (op) {
      case kEq: return aEmptySet;
      case kLt: return false;
      case kLe: return aEmptySet;
      case kGt: return !a.IsASet() || !aEmptySet;
      default: return true;
    }
  }
  const ElementView va = ViewOf(a);
  const ElementView vo = ViewOf(o);
  switch (op) {
    case kEq:
      if (va.count != vo.count) return false;
      if (!vo.ordered) return AllFoundIn(vo, a);
      for (uint32_t i = 0; i < va.count; ++i) {
        if (!va.EqualAt(i, vo, i)) return false;
      }
      return true;
    case kLt: return va.count < vo.count && AllFoundIn(va, o);
    case kLe: return va.count <= vo.count && AllFoundIn(va, o);
    case kGt: return va.count > vo.count && AllFoundIn(vo, a);
    default: return va.count >= vo.count && AllFoundIn(vo, a);
  }
}

bool TQValueAccess::CompareArrays(const TQValue& a, const TQValue& o, int op) noexcept {
  const int n = a.VectorSize();
  const int available = o.VectorSize();
  for (int i = 0; i < n; ++i) {
    // A pair the operand lacks fails the comparison rather than being read
    // from beyond the operand's elements.
    if (i >= available) return false;
    const TQValue& x = a[i];
    const TQValue& y = o[i];
    bool fails = false;
    switch (op) {
      case kEq: fails = x != y; break;
      case kLt: fails = x >= y; break;
      case kLe: fails = x > y; break;
      case kGt: fails = x <= y; break;
      default: fails = x < y; break;
    }
    if (fails) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Set construction and reductions

namespace {

// The operands of a construction that fills its target afresh.  An operand
// that is the target itself is copied before the target is emptied.  Not
// ready (the target's status -2) when the target is no set or such a copy
// ran out of memory; else the target is empty.
class ConstructionOperands {
 public:
  ConstructionOperands(TQValue& target, const TQValue& a, const TQValue& b) {
    if (target.IsASet()) {
      m_a = Stable(a, target, m_copyA);
      m_b = Stable(b, target, m_copyB);
      m_ready = Whole(m_copyA) && Whole(m_copyB);
    }
    if (!m_ready) {
      target.Status(TQValue::kMisfit);
      return;
    }
    Access::EmptyForConstruction(target);
  }
  ConstructionOperands(const ConstructionOperands&) = delete;
  ConstructionOperands& operator=(const ConstructionOperands&) = delete;

  bool Ready() const { return m_ready; }
  const TQValue& A() const { return *m_a; }
  const TQValue& B() const { return *m_b; }

 private:
  static const TQValue* Stable(const TQValue& v, const TQValue& target, std::optional<TQValue>& copy) {
    return &v == &target ? &copy.emplace(v) : &v;
  }
  static bool Whole(const std::optional<TQValue>& copy) { return !copy.has_value() || CopiedWhole(*copy); }

  std::optional<TQValue> m_copyA;
  std::optional<TQValue> m_copyB;
  const TQValue* m_a = nullptr;
  const TQValue* m_b = nullptr;
  bool m_ready = false;
};

}  // namespace

void TQValue::Intersect(const TQValue& a, const TQValue& b) {
  const ConstructionOperands operands(*this, a, b);
  if (!operands.Ready()) return;
  if (operands.A().m_type == kSet || operands.B().m_type == kSet) return;
  const ElementView va = ViewOf(operands.A());
  const TQValue& vb = operands.B();
  const StorageWatch watch;
  // Each search in b starts after the previous hit.
  int start = 0;
  for (uint32_t i = 0; i < va.count; ++i) {
    const int f = va.kind == SetKind::Int ? vb.Find(va.IntAt(i), start)
                : va.kind == SetKind::Str ? vb.Find(va.TextAt(i), start)
                                          : 0;
    if (f <= 0) continue;
    start = f;
    // An ordered target takes each element in its place; the hits come in
    // b's order, which is already ascending when b is ordered.
    if (va.kind == SetKind::Int) {
      Access::AddElement(*this, va.IntAt(i));
    } else if (va.handles != nullptr) {
      Access::AddHandle(*this, va.handles[i]);
    } else {
      Access::AddElement(*this, va.TextAt(i));
    }
  }
  if (watch.Failed()) m_status = kMisfit;
}

void TQValue::Unite(const TQValue& a, const TQValue& b) {
  const ConstructionOperands operands(*this, a, b);
  if (!operands.Ready()) return;
  const StorageWatch watch;
  // The elements of a are taken in their places (appending them would break
  // an ordered target's order when a is unordered).
  const SetKind ka = Access::KindOf(operands.A().m_type);
  if (ka == SetKind::Str || ka == SetKind::Int) {
    Access::AddAllElements(*this, operands.A());
    Access::AddAllElements(*this, operands.B());
  } else if (ka == SetKind::None) {
    Access::AddAllElements(*this, operands.B());
    Access::AddAllElements(*this, operands.A());
  }
  if (watch.Failed()) m_status = kMisfit;
}

namespace {

enum class Reduction { Union, Intersection, Difference, SymmetricDifference };

void Reduce(const TQValue& v, TQValue& result, Reduction how, int& met) {
  if (v.IsAnArray()) {
    const int n = v.VectorSize();
    for (int i = 0; i < n; ++i) Reduce(v[i], result, how, met);
    return;
  }
  if (met++ == 0) {
    result = v;
    return;
  }
  switch (how) {
    case Reduction::Union: result += v; break;
    case Reduction::Intersection: result *= v; break;
    case Reduction::Difference: result -= v; break;
    case Reduction::SymmetricDifference: result /= v; break;
  }
}

int ReduceAll(const TQValue& v, TQValue& result, Reduction how) {
  int met = 0;
  Reduce(v, result, how, met);
  if (met == 0) result.Status(TQValue::kDefined);
  return met;
}

}  // namespace

void TQValue::SetUnion(TQValue& result) const { ReduceAll(*this, result, Reduction::Union); }

void TQValue::SetIntersection(TQValue& result) const {
  if (ReduceAll(*this, result, Reduction::Intersection) == 1) result.Status(kDefined);
}

void TQValue::SetDifference(TQValue& result) const { ReduceAll(*this, result, Reduction::Difference); }

void TQValue::SetSymmetricDifference(TQValue& result) const { ReduceAll(*this, result, Reduction::SymmetricDifference); }

namespace {

// The leaf whose real value beats every other (0 for no leaves).
template <typename Beats>
double ExtremeLeaf(const TQValue& v, Beats beats) noexcept {
  bool first = true;
  double best = 0.0;
  Access::ForEachLeaf(v, [&](const TQValue& leaf) {
    const double x = leaf.Real();
    if (first || beats(x, best)) best = x;
    first = false;
  });
  return best;
}

}  // namespace

double TQValue::MaxElement() const noexcept {
  return ExtremeLeaf(*this, [](double x, double best) { return x > best; });
}

double TQValue::MinElement() const noexcept {
  return ExtremeLeaf(*this, [](double x, double best) { return x < best; });
}

double TQValue::Sumation() const noexcept {
  double sum = 0.0;
  Access::ForEachLeaf(*this, [&](const TQValue& leaf) { sum += leaf.Real(); });
  return sum;
}

double TQValue::Product() const noexcept {
  double product = 1.0;
  Access::ForEachLeaf(*this, [&](const TQValue& leaf) { product *= leaf.Real(); });
  return product;
}

// ---------------------------------------------------------------------------
// Arrays

namespace {

// The code of an array of one more dimension; 0 when the high byte is full.
uint16_t OneDimensionMore(uint16_t code) { return code >= 0xFF00 ? 0 : static_cast<uint16_t>(code + TQValue::kArray); }

}  // namespace

namespace {

uint32_t CountOf(int n) { return n < 0 ? 0u : static_cast<uint32_t>(n); }

}  // namespace

// Gives an array its elements: count in use, slots allocated, every slot a
// constructed value of elementType.  When memory is exhausted the array is
// left empty with status -2.
bool TQValueAccess::InitArray(TQValue& v, uint32_t count, uint32_t slots, uint16_t elementType) {
  v.m_data.elements = CreateElements(slots, elementType);
  if (slots != 0 && v.m_data.elements == nullptr) {
    v.m_count = 0;
    v.m_status = TQValue::kMisfit;
    return false;
  }
  v.m_count = count;
  return true;
}

TQValue::TQValue(int n, const TQValue& init) : TQValue() {
  if (init.Dimensions() >= 255) {
    m_status = kMisfit;
    return;
  }
  const uint32_t count = CountOf(n);
  m_type = static_cast<uint16_t>(((init.Dimensions() + 1) << 8) | (init.m_type & 15));
  m_status = kDefined;
  if (!Access::InitArray(*this, count, RoundUp4(count), ElementType(m_type))) return;
  if ((init.m_type & 15) == 0) return;
  const StorageWatch watch;
  Access::ForEachSlot(*this, [&init](TQValue& slot) { slot = init; });
  if (watch.Failed()) m_status = kMisfit;
}

template <typename Fill>
void TQValueAccess::InitFilledArray(TQValue& v, int n, uint16_t elementType, Fill fill) {
  const uint16_t code = OneDimensionMore(elementType);
  if (code == 0) {
    v.m_status = TQValue::kMisfit;
    return;
  }
  const uint32_t count = CountOf(n);
  v.m_type = code;
  v.m_status = TQValue::kDefined;
  if (!InitArray(v, count, RoundUp4(count), elementType)) return;
  const StorageWatch watch;
  ForEachSlot(v, [fill](TQValue& slot) { slot = fill; });
  if (watch.Failed()) v.m_status = TQValue::kMisfit;
}

TQValue::TQValue(int n, int value, uint16_t elementType) : TQValue() {
  Access::InitFilledArray(*this, n, elementType, value);
}

TQValue::TQValue(int n, const char* text, uint16_t elementType) : TQValue() {
  Access::InitFilledArray(*this, n, elementType, text);
}

TQValue::TQValue(int dims, const int* sizes, uint16_t elementType) : TQValue(elementType) {
  if (dims <= 0 || sizes == nullptr) return;
  if ((elementType >> 8) + dims > 255) {
    m_status = kMisfit;
    return;
  }
  const StorageWatch watch;
  Access::BuildNested(*this, dims, sizes, elementType);
  m_status = watch.Failed() ? kMisfit : kNotSet;
}

void TQValueAccess::BuildNested(TQValue& v, int dims, const int* sizes, uint16_t elementType) {
  const uint32_t count = CountOf(sizes[0]);
  v.m_type = static_cast<uint16_t>(elementType + (dims << 8));
  v.m_status = TQValue::kDefined;
  if (dims == 1) {
    InitArray(v, count, RoundUp4(count), elementType);  // not-set leaves
    return;
  }
  if (!InitArray(v, count, count, static_cast<uint16_t>(elementType + ((dims - 1) << 8)))) return;
  for (uint32_t i = 0; i < count; ++i) BuildNested(v.m_data.elements[i], dims - 1, sizes + 1, elementType);
}

void TQValue::LimitStorageRequests(int64_t n) noexcept { g_storageBudget = n < 0 ? -1 : n; }

uint32_t TQValue::ArraySlots() const noexcept { return IsAnArray() ? Access::Slots(*this) : 0; }

int TQValue::VectorSize() const noexcept {
  if (IsAnArray()) return static_cast<int>(m_count);
  return m_type == kNoType ? 0 : 1;
}

int TQValue::VectorSize(int n) {
  if (m_type == kNoType) ResetType(kArray);
  if (!IsAnArray()) return VectorSize();
  if (n < 0) {
    m_status = kMisfit;
    return VectorSize();
  }
  const uint32_t want = static_cast<uint32_t>(n);
  const uint16_t elementType = ElementType(m_type);
  if (want == 0) {
    Access::DestroyElements(m_data.elements);
    m_data.elements = nullptr;
    m_count = 0;
    return 0;
  }
  if (m_count == 0) {
    TQValue* fresh = Access::CreateElements(RoundUp4(want), elementType);
    if (fresh == nullptr) {
      m_status = kMisfit;  // out of memory: the array stays empty
      return 0;
    }
    Access::DestroyElements(m_data.elements);
    m_data.elements = fresh;
    m_count = want;
    return n;
  }
  if (want > m_count) {
    m_status = kIncompatible;  // a non-empty array does not grow this way
    return static_cast<int>(m_count);
  }
  if (want == m_count) return n;
  TQValue* old = m_data.elements;
  const uint32_t slots = RoundUp4(want);
  if (slots != Access::Slots(*this)) {
    TQValue* fresh = Access::CreateElements(slots, elementType);
    if (fresh == nullptr) {
      m_status = kMisfit;  // out of memory: the array keeps its elements
      return static_cast<int>(m_count);
    }
    for (uint32_t i = 0; i < want; ++i) {
      fresh[i].~TQValue();
      new (&fresh[i]) TQValue(std::move(old[i]));
    }
    Access::DestroyElements(old);
    m_data.elements = fresh;
  } else {
    for (uint32_t i = want; i < m_count; ++i) {
      old[i].~TQValue();
      new (&old[i]) TQValue(elementType);
    }
  }
  m_count = want;
  return n;
}

TQValue& TQValue::SetVectorElement(int i, const TQValue& v) {
  if (!IsAnArray()) return *this;
  if (i < 0 || static_cast<uint32_t>(i) > m_count) {
    m_status = kIncompatible;  // only the next element can be appended
    return *this;
  }
  const uint32_t at = static_cast<uint32_t>(i);
  if (at < m_count) return m_data.elements[at] = v;
  const uint32_t slots = Access::Slots(*this);
  if (at < slots) {
    m_data.elements[at] = v;
  } else {
    const StorageWatch watch;
    const TQValue source(v);  // v may be one of the elements that move
    TQValue* grown = watch.Failed() ? nullptr : Access::GrowElements(m_data.elements, slots + 4, ElementType(m_type));
    if (grown == nullptr) {
      m_status = kMisfit;  // out of memory: nothing appended
      return *this;
    }
    m_data.elements = grown;
    for (uint32_t k = at; k < slots + 4; ++k) m_data.elements[k] = source;
    if (watch.Failed()) m_status = kMisfit;
  }
  ++m_count;
  return m_data.elements[at];
}

bool TQValueAccess::WalkLeaves(TQValue& v, int& k, TQValue*& found) noexcept {
  if (!v.IsAnArray()) {
    if (--k == 0) {
      found = &v;
      return true;
    }
    return false;
  }
  for (uint32_t i = 0; i < v.m_count; ++i) {
    if (WalkLeaves(v.m_data.elements[i], k, found)) return true;
  }
  return false;
}

TQValue* TQValue::FindElement(int& k) noexcept {
  TQValue* found = nullptr;
  Access::WalkLeaves(*this, k, found);
  return found;
}

int* TQValue::DimData(int& dims, int*& sizes) const {
  int levels = 0;
  for (const TQValue* level = this; level->IsAnArray(); level = &level->m_data.elements[0]) {
    ++levels;
    if (level->m_count == 0) break;  // nothing below an empty level to look at
  }
  dims += levels;
  const int total = std::max({dims, levels, 1});
  sizes = static_cast<int*>(Allocate(std::size_t(total) * sizeof(int)));
  if (sizes == nullptr) return nullptr;  // out of memory
  std::fill(sizes, sizes + total, 0);
  int at = std::max(0, dims - levels);
  for (const TQValue* level = this; level->IsAnArray() && at < total; level = &level->m_data.elements[0]) {
    sizes[at++] = static_cast<int>(level->m_count);
    if (level->m_count == 0) break;
  }
  return sizes;
}

void TQValueAccess::AssignArray(TQValue& t, const TQValue& s) {
  t.m_status = TQValue::kDefined;
  const StorageWatch watch;
  const uint32_t sourceSlots = Slots(s);
  if (t.m_count > 0) {
    // Position by position over the slots both sides have.
    const uint32_t n = std::min(Slots(t), sourceSlots);
    for (uint32_t i = 0; i < n; ++i) t.m_data.elements[i] = s.m_data.elements[i];
  } else {
    const uint32_t count = s.m_count;
    const uint32_t slots = s.Dimensions() == 1 ? RoundUp4(count) : count;
    TQValue* fresh = CreateElements(slots, TQValue::ElementType(t.m_type));
    if (slots != 0 && fresh == nullptr) {
      t.m_status = TQValue::kMisfit;  // out of memory: the target stays empty
      return;
    }
    const uint32_t n = std::min(slots, sourceSlots);
    for (uint32_t i = 0; i < n; ++i) fresh[i] = s.m_data.elements[i];
    DestroyElements(t.m_data.elements);
    t.m_data.elements = fresh;
    t.m_count = count;
  }
  if (watch.Failed()) t.m_status = TQValue::kMisfit;
}
