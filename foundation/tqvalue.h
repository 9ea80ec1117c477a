// The value of the modelling language: one atomic value (integer, logical,
// real, string, name, spec), a set (ordered or unordered, of integers or of
// texts) or an array of such values, in a 24-byte tagged record that model
// libraries build and read directly.
//
// No operation throws or prints.  An operation that does not apply to the
// value's type (a misfit) is reported through the value's status field and
// leaves the value as it was; callers test Status() afterwards.  Running out
// of memory is reported the same way (status -2): the value stays valid, and
// as it was where the operation can arrange it.
//
// Ownership: a String or Name owns its text, a set its element storage and
// an array its elements.  Copies are deep (string-set elements are shared
// through counted handles, which is sharing by reference count, not two
// owners); moves hand the storage over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/casefold.h"
#include "foundation/numeric.h"
#include "foundation/veltexp_api.h"

// Handle on a counted, immutable text shared by the elements of string sets.
// Copying shares the record; the last handle released frees it.  An empty
// handle reads as a null text.
class VELTEXP_CLASS SharedStringHandle {
 public:
  SharedStringHandle() noexcept = default;
  // A new record holding a copy of text; a null text gives an empty handle.
  explicit SharedStringHandle(const char* text);
  SharedStringHandle(const SharedStringHandle& other) noexcept;
  SharedStringHandle(SharedStringHandle&& other) noexcept : m_record(other.m_record) { other.m_record = nullptr; }
  SharedStringHandle& operator=(const SharedStringHandle& other) noexcept;
  SharedStringHandle& operator=(SharedStringHandle&& other) noexcept;
  // Releases the held record and takes a new one holding a copy of text.
  SharedStringHandle& operator=(const char* text);
  ~SharedStringHandle() { Release(); }

  const char* String() const noexcept;
  bool Empty() const noexcept { return m_record == nullptr; }
  // Number of handles sharing the record (0 for an empty handle).
  uint32_t ShareCount() const noexcept;
  // Lets go of the record; the handle becomes empty.
  void Release() noexcept;

 private:
  struct Record;
  Record* m_record = nullptr;
};
static_assert(sizeof(SharedStringHandle) == 8);

// Element storage of a set, handed out by TQValue::SetData.
struct TQSetData {
  void* data = nullptr;    // int32_t buffer (codes 8, 10, 40, 42) or SharedStringHandle array (13, 45)
  uint32_t count = 0;      // elements in use
  uint32_t capacity = 0;   // slots allocated
  uint16_t type = 0;       // the set's type code
};

// Scope type byte of an index value (what an index refers to).
enum EScopeType : uint8_t {
  eNoScope = 0,
  eParentScope = 1,    // an index of an enclosing scope
  eIteratorScope = 3,  // a loop iterator
};

class VELTEXP_CLASS TQValue {
 public:
  // Type codes.  Bits 0-2 the atomic kind, bit 3 a set, bit 4 a list, bit 5
  // unordered, the high byte the number of array dimensions.
  static constexpr uint16_t kNoType = 0;
  static constexpr uint16_t kSameType = 1;
  static constexpr uint16_t kInteger = 2;
  static constexpr uint16_t kLogical = 3;
  static constexpr uint16_t kReal = 4;
  static constexpr uint16_t kString = 5;
  static constexpr uint16_t kName = 6;
  static constexpr uint16_t kSpec = 7;
  static constexpr uint16_t kSet = 8;
  static constexpr uint16_t kIntegerSet = 10;
  static constexpr uint16_t kStringSet = 13;
  static constexpr uint16_t kList = 16;
  static constexpr uint16_t kUnorderedBit = 32;
  static constexpr uint16_t kUnorderedSet = 40;
  static constexpr uint16_t kUnorderedIntSet = 42;
  static constexpr uint16_t kUnorderedStringSet = 45;
  static constexpr uint16_t kArray = 256;  // one array dimension

  // Status values.
  static constexpr int16_t kDefined = 0;
  static constexpr int16_t kNotSet = 1;
  static constexpr int16_t kUnsupported = -1;
  static constexpr int16_t kMisfit = -2;
  static constexpr int16_t kIncompatible = -3;
  static constexpr int16_t kIndeterminate = -4;

  // Spec bits.
  static constexpr int kSpecFree = 1;
  static constexpr int kSpecInitial = 2;
  static constexpr int kSpecFixed = 4;
  static constexpr int kSpecRateInitial = 8;
  static constexpr int kSpecObjective = 16;
  static constexpr int kSpecVary = 32;

  // --- construction -------------------------------------------------------
  TQValue() noexcept : m_status(kNotSet), m_type(kNoType), m_capacity(0), m_count(0) { m_data.bits = 0; }
  // The given type, not set; a set type starts as a defined empty set.
  explicit TQValue(uint16_t type) noexcept;
  // The given type assigned n (a Real holds n converted, a set type {n}).
  TQValue(int n, uint16_t type);
  explicit TQValue(double x) noexcept : m_status(kDefined), m_type(kReal), m_capacity(0), m_count(0) { m_data.d = x; }
  // The given type assigned the text.
  explicit TQValue(const char* text, uint16_t type = kString);
  // The source's type, then assignment from the source (so the copy of a
  // not-set scalar is defined).
  TQValue(const TQValue& other) : m_status(kDefined), m_type(other.m_type), m_capacity(0), m_count(0) {
    m_data.bits = other.m_data.bits;
    if (!IsPlainNumber(other.m_type)) CopyConstructSlow(other);
  }
  // Takes the storage over, status included; the source becomes NoType.
  TQValue(TQValue&& other) noexcept;
  ~TQValue() {
    if (OwnsStorage()) FreeStorage();
  }

  // Arrays.  An array of one more dimension than init, n elements, every
  // slot assigned from init.
  TQValue(int n, const TQValue& init);
  // One dimension of n elements of elementType, every slot assigned value.
  TQValue(int n, int value, uint16_t elementType);
  TQValue(int n, const char* text, uint16_t elementType);
  // dims dimensions with sizes[0] elements on the outer level; not set.
  TQValue(int dims, const int* sizes, uint16_t elementType);

  // --- type tests ---------------------------------------------------------
  uint16_t ValueType() const noexcept { return m_type; }
  static bool IsASet(uint16_t code) noexcept { return (code & 0xFF08) == 8; }
  static bool IsAnArray(uint16_t code) noexcept { return code >= kArray; }
  static bool HasIntegerValue(uint16_t code) noexcept { return code == kInteger || code == kLogical; }
  static bool HasRealValue(uint16_t code) noexcept { return code >= kInteger && code <= kReal; }
  static bool HasStringValue(uint16_t code) noexcept { return code == kString || code == kName; }
  bool IsASet() const noexcept { return IsASet(m_type); }
  bool IsAnArray() const noexcept { return IsAnArray(m_type); }
  bool HasIntegerValue() const noexcept { return HasIntegerValue(m_type); }
  bool HasRealValue() const noexcept { return HasRealValue(m_type); }
  bool HasStringValue() const noexcept { return HasStringValue(m_type); }
  // Number of array dimensions (the high byte of the code).
  int Dimensions() const noexcept { return m_type >> 8; }
  // The code of an array's elements: one dimension less, list and
  // unordered bits dropped.
  static uint16_t ElementType(uint16_t arrayCode) noexcept {
    return static_cast<uint16_t>((((arrayCode >> 8) - 1) << 8) | (arrayCode & 15));
  }

  static uint16_t GetSetTypeFromBaseType(uint16_t kind) noexcept;
  static bool ValidSetBaseType(uint16_t set, uint16_t kind) noexcept;
  static bool CompatibleSetTypes(uint16_t a, uint16_t b) noexcept;

  static const char* AtomicTypeName(uint16_t code) noexcept;
  const char* AtomicTypeName() const noexcept { return AtomicTypeName(m_type); }

  static const char* SpecToString(int spec) noexcept;
  static int StringToSpec(const char* text) noexcept;
  static bool ValidSpec(int spec) noexcept { return spec == 1 || spec == 2 || spec == 4 || spec == 8; }

  // --- status -------------------------------------------------------------
  // The status mapped to its status word (0, 0x231, 0x80000238, ...).
  int32_t Status() const noexcept { return StatusWord(m_status); }
  // Stores s and answers its word.
  int32_t Status(int16_t s) noexcept {
    m_status = s;
    return StatusWord(s);
  }
  // The raw status (0, 1, -1 ... -4).
  int16_t StatusCode() const noexcept { return m_status; }
  static int32_t StatusWord(int16_t s) noexcept;
  void Indeterminate() noexcept { m_status = kIndeterminate; }

  // --- scope bytes (scalars: the count field) -----------------------------
  // Sets and arrays keep their element count in these bytes, so on them the
  // write forms only answer and change nothing.
  int8_t ParentScopeNesting(int8_t n) noexcept {
    if (!HoldsCount()) {
      m_scope.nesting = n;
      m_scope.type = eParentScope;
    }
    return n;
  }
  int8_t ParentScopeNesting() const noexcept { return m_scope.nesting; }
  int8_t IteratorScopeNesting(int n) noexcept {
    const auto nesting = static_cast<int8_t>(static_cast<uint32_t>(n) - 1u);  // a signed byte, wrapping
    if (!HoldsCount()) {
      m_scope.nesting = nesting;
      m_scope.type = eIteratorScope;
    }
    return nesting;
  }
  int8_t IteratorScopeNesting() const noexcept { return m_scope.nesting; }
  uint8_t ScopeType() const noexcept { return m_scope.type; }
  void SetScopeType(uint8_t type) noexcept {
    if (!HoldsCount()) m_scope.type = type;
  }
  // The 16-bit word a Name carries along unchanged.
  uint16_t ScopeWord() const noexcept { return m_scope.word; }
  void SetScopeWord(uint16_t word) noexcept {
    if (!HoldsCount()) m_scope.word = word;
  }

  // --- case-insensitive text comparison -----------------------------------
  // The library's one fold table (ASCII letters only), indexed by the
  // unsigned byte.
  static constexpr const unsigned char* CaseFoldTable = velt::kCaseFold.data();
  // The table is built at compile time; kept for callers that initialise it.
  static void InitCaseFoldTable() noexcept {}
  // Difference of the first differing folded bytes; null compares as "".
  static int CompareCI(const char* a, const char* b) noexcept { return velt::CompareFolded(a, b); }

  // --- reading ------------------------------------------------------------
  // A Real truncated toward zero (NaN and out of range give INT32_MIN),
  // otherwise the integer payload; 0 for texts, sets and arrays.
  int Integer() const noexcept {
    if (m_type == kReal) return velt::TruncateToInt32(m_data.d);
    return OwnsStorage() ? 0 : m_data.i;
  }
  // Element i of an integer set (0 past the count), the value of an Integer
  // or Logical, otherwise 0.
  int Integer(int i) const noexcept;
  // The double of a Real, otherwise the integer payload converted (0 for
  // texts, sets and arrays).
  double Real() const noexcept {
    if (m_type == kReal) return m_data.d;
    return OwnsStorage() ? 0.0 : static_cast<double>(m_data.i);
  }
  // The text of a String or Name, else null.
  const char* String() const noexcept { return HasStringValue() ? m_data.text : nullptr; }
  // Element i of a string set (null past the count or for an empty
  // element), the text of a String or Name, else null.
  const char* String(int i) const noexcept;
  // The integer payload is non-zero; a Real tests its value (its low four
  // bytes are no truth value).
  bool Boolean() const noexcept { return m_type == kReal ? m_data.d != 0.0 : m_data.i != 0; }
  bool operator!() const noexcept { return !Boolean(); }
  // Stores the double without touching type or status.
  void SetRealValue(double x) noexcept { m_data.d = x; }
  void* DataAddress() noexcept { return &m_data; }
  const void* DataAddress() const noexcept { return &m_data; }
  uint32_t& MaxSetSize() noexcept { return m_capacity; }
  // The count of a set, 1 for any other value.
  uint32_t SetSize() const noexcept { return IsASet() ? m_count : 1; }
  // Copies the element storage and count into out.  With takeOver the value
  // gives the storage up (capacity, payload and count become 0) and the
  // caller releases it with FreeSetData.
  void SetData(TQSetData* out, bool takeOver) noexcept;
  void* SetData() const noexcept { return m_data.p; }
  // Releases storage given up by SetData(out, true); out becomes empty.
  static void FreeSetData(TQSetData& data) noexcept;
  // Typed views of a set's storage (null when none or of the other kind).
  const int32_t* IntegerElements() const noexcept;
  const SharedStringHandle* StringElements() const noexcept;

  // --- assignment ---------------------------------------------------------
  TQValue& operator=(int n) {
    if (m_type == kInteger || m_type == kLogical) {
      m_status = kDefined;
      m_data.i = n;
      return *this;
    }
    if (m_type == kReal) {
      m_status = kDefined;
      m_data.d = n;
      return *this;
    }
    return AssignInteger(n);
  }
  TQValue& operator=(double x) {
    if (m_type == kReal) {
      m_status = kDefined;
      m_data.d = x;
      return *this;
    }
    return AssignReal(x);
  }
  TQValue& operator=(const char* text);
  TQValue& operator=(const TQValue& other) {
    if (IsPlainNumber(m_type) && IsPlainNumber(other.m_type)) {
      CopyNumberFrom(other);
      return *this;
    }
    return AssignValue(other);
  }
  // Hands the storage over when the target could take the source's state
  // by plain assignment of the same type; otherwise assigns.
  TQValue& operator=(TQValue&& other) noexcept;

  // Frees the payload of the old type and takes the new type: a set type
  // becomes a defined empty set, String and Name a null text, any other
  // scalar type keeps the payload word.
  void ResetType(uint16_t code) noexcept;

  // --- comparisons (never change the value) -------------------------------
  bool operator==(int n) const noexcept {
    if (m_type == kInteger || m_type == kLogical || m_type == kSpec) return m_data.i == n;
    if (m_type == kReal) return m_data.d == n;
    return EqualsIntegerSlow(n);
  }
  bool operator==(double x) const noexcept {
    if (m_type == kReal) return m_data.d == x;
    if (m_type == kInteger || m_type == kLogical) return m_data.i == x;
    return false;
  }
  bool operator==(const char* text) const noexcept;
  bool operator==(const TQValue& other) const noexcept {
    if (other.m_type == kReal) return *this == other.m_data.d;
    if (other.m_type == kInteger || other.m_type == kLogical || other.m_type == kSpec) return *this == other.m_data.i;
    return EqualsValue(other);
  }
  bool operator!=(int n) const noexcept { return !(*this == n); }
  bool operator!=(double x) const noexcept { return !(*this == x); }
  bool operator!=(const char* text) const noexcept;
  bool operator!=(const TQValue& other) const noexcept;
  bool operator<(int n) const noexcept;
  bool operator<=(int n) const noexcept;
  bool operator>(int n) const noexcept;
  bool operator>=(int n) const noexcept;
  bool operator<(double x) const noexcept;
  bool operator<=(double x) const noexcept;
  bool operator>(double x) const noexcept;
  bool operator>=(double x) const noexcept;
  bool operator<(const char* text) const noexcept;
  bool operator<=(const char* text) const noexcept;
  bool operator>(const char* text) const noexcept;
  bool operator>=(const char* text) const noexcept;
  bool operator<(const TQValue& other) const noexcept {
    if (m_type == kReal && other.m_type == kReal) return m_data.d < other.m_data.d;
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return m_data.i < other.m_data.i;
    return CompareLess(other);
  }
  bool operator<=(const TQValue& other) const noexcept {
    if (m_type == kReal && other.m_type == kReal) return m_data.d <= other.m_data.d;
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return m_data.i <= other.m_data.i;
    return CompareLessEqual(other);
  }
  bool operator>(const TQValue& other) const noexcept {
    if (m_type == kReal && other.m_type == kReal) return m_data.d > other.m_data.d;
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return m_data.i > other.m_data.i;
    return CompareGreater(other);
  }
  bool operator>=(const TQValue& other) const noexcept {
    if (m_type == kReal && other.m_type == kReal) return m_data.d >= other.m_data.d;
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return m_data.i >= other.m_data.i;
    return CompareGreaterEqual(other);
  }

  // --- arithmetic ---------------------------------------------------------
  // On sets the operators are the set algebra: += union / insertion,
  // -= difference / removal, *= intersection, /= symmetric difference.
  TQValue& operator+=(int n) {
    if (m_type == kInteger || m_type == kLogical) {
      m_data.i = velt::WrappingAdd(m_data.i, n);
      return *this;
    }
    if (m_type == kReal) {
      m_data.d += n;
      return *this;
    }
    return AddIntegerSlow(n);
  }
  TQValue& operator-=(int n) {
    if (m_type == kInteger || m_type == kLogical) {
      m_data.i = velt::WrappingSub(m_data.i, n);
      return *this;
    }
    if (m_type == kReal) {
      m_data.d -= n;
      return *this;
    }
    return SubtractIntegerSlow(n);
  }
  TQValue& operator*=(int n) {
    if (m_type == kInteger || m_type == kLogical) {
      m_data.i = velt::WrappingMul(m_data.i, n);
      return *this;
    }
    if (m_type == kReal) {
      m_data.d *= n;
      return *this;
    }
    return MultiplyIntegerSlow(n);
  }
  // Integer division truncates toward zero; a zero divisor or INT_MIN / -1
  // gives status -4 (indeterminate) and keeps the value.
  TQValue& operator/=(int n) {
    if (m_type == kInteger || m_type == kLogical) {
      if (!velt::SafeDivide(m_data.i, n, m_data.i)) m_status = kIndeterminate;
      return *this;
    }
    if (m_type == kReal) {
      m_data.d /= n;
      return *this;
    }
    return DivideIntegerSlow(n);
  }
  TQValue& operator+=(double x) {
    if (m_type == kReal) {
      m_data.d += x;
      return *this;
    }
    return AddRealSlow(x);
  }
  TQValue& operator-=(double x) {
    if (m_type == kReal) {
      m_data.d -= x;
      return *this;
    }
    return RealArithmeticSlow('-', x);
  }
  TQValue& operator*=(double x) {
    if (m_type == kReal) {
      m_data.d *= x;
      return *this;
    }
    return RealArithmeticSlow('*', x);
  }
  TQValue& operator/=(double x) {
    if (m_type == kReal) {
      m_data.d /= x;
      return *this;
    }
    return RealArithmeticSlow('/', x);
  }
  TQValue& operator+=(const char* text);
  TQValue& operator-=(const char* text);
  TQValue& operator*=(const char* text);
  TQValue& operator/=(const char* text);
  TQValue& operator+=(const TQValue& other) {
    if (m_type == kReal && HasRealValue(other.m_type)) return *this += other.Real();
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return *this += other.m_data.i;
    return AddValue(other);
  }
  TQValue& operator-=(const TQValue& other) {
    if (m_type == kReal && HasRealValue(other.m_type)) return *this -= other.Real();
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return *this -= other.m_data.i;
    return SubtractValue(other);
  }
  TQValue& operator*=(const TQValue& other) {
    if (m_type == kReal && HasRealValue(other.m_type)) return *this *= other.Real();
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return *this *= other.m_data.i;
    return MultiplyValue(other);
  }
  TQValue& operator/=(const TQValue& other) {
    if (m_type == kReal && HasRealValue(other.m_type)) return *this /= other.Real();
    if (IsIntegral(m_type) && IsIntegral(other.m_type)) return *this /= other.m_data.i;
    return DivideValue(other);
  }

  // --- set storage --------------------------------------------------------
  // The most elements a set built in one go (a range, a set text) may hold:
  // beyond it the storage would pass 2 GB, and the value is refused with
  // status -2 rather than exhausting memory.
  static constexpr int64_t kMaxSetElements = int64_t{1} << 29;
  // Fresh storage for n elements (capacity n rounded up to 4), count 0,
  // status 0; nothing allocated for n = 0.
  void CreateSet(int n);
  // When n differs from the count: fresh storage for n elements (empty
  // handles, zeroed integers) and count n.  Clear(0) empties a set.
  void Clear(int n = 0);
  // Insert at / remove slot i without any order or duplicate check.
  void SetAddAtOffset(int n, int i);
  void SetAddAtOffset(const char* text, int i);
  void SetRemoveAtOffset(int n, int i);
  void SetRemoveAtOffset(const char* text, int i);
  // Appends without any check.
  void AddToSetEnd(int n);
  void AddToSetEnd(const char* text);
  void AddToSetEnd(const SharedStringHandle& handle);
  // The integer set lo..hi (empty when hi < lo); NoType becomes IntegerSet.
  void SetSlice(int lo, int hi);

  // --- searching ----------------------------------------------------------
  // Ordered sets: the 1-based position, otherwise minus the slot where the
  // element belongs.  Unordered sets: the position, or -1.  Scalars: 1 when
  // equal, else 0.
  int Find(int n, int start = 0) const noexcept;
  int Find(const char* text, int start = 0) const noexcept;
  bool Contains(int n) const noexcept { return Find(n, 0) > 0; }
  bool Contains(const char* text) const noexcept { return Find(text, 0) > 0; }
  // A scalar operand: it is an element.  A set operand: this is an ordered
  // set of its kind holding every operand element, each searched after the
  // previous hit (so an unordered operand must come in this set's order).
  bool Contains(TQValue v) const noexcept;
  // True with index = the 0-based slot; otherwise false with index = minus
  // the Find answer.
  bool SetContains(int n, int& index) const noexcept;
  bool SetContains(const char* text, int& index) const noexcept;
  // Element i of an array (any allocated slot); a non-array answers itself,
  // and so does an array asked for a slot it does not have.
  TQValue& operator[](int i) noexcept { return HasSlot(i) ? m_data.elements[i] : *this; }
  const TQValue& operator[](int i) const noexcept { return HasSlot(i) ? m_data.elements[i] : *this; }

  // --- set construction and reductions ------------------------------------
  // The target keeps its type.  Intersect: the elements of a found in b, each
  // search in b starting after the previous hit.  Unite: a's elements, then
  // b's.  An ordered target takes each element in its place.
  void Intersect(const TQValue& a, const TQValue& b);
  void Unite(const TQValue& a, const TQValue& b);
  void SetUnion(TQValue& result) const;
  void SetIntersection(TQValue& result) const;
  void SetDifference(TQValue& result) const;
  void SetSymmetricDifference(TQValue& result) const;
  double MaxElement() const noexcept;
  double MinElement() const noexcept;
  double Sumation() const noexcept;
  double Product() const noexcept;

  // --- arrays -------------------------------------------------------------
  // The count of an array; 1 for a scalar of known type, 0 for NoType.
  int VectorSize() const noexcept;
  // Resizes an array (see the source); answers the new count.
  int VectorSize(int n);
  // Assigns element i (i < count) or appends (i == count); a larger i is
  // refused with status -3.  A non-array answers itself.
  TQValue& SetVectorElement(int i, const TQValue& v);
  // The scalar leaf at which k, decremented at each leaf, reaches 0.
  TQValue* FindElement(int& k) noexcept;
  // Dimensions and the element count of each level; sizes is allocated with
  // MyAllocate (the caller frees it with MyFree) and also answered.
  int* DimData(int& dims, int*& sizes) const;
  // Slots allocated for an array's elements (0 for other values).
  uint32_t ArraySlots() const noexcept;

  // --- storage exhaustion (tests) -----------------------------------------
  // After n more storage requests of values are granted, every further one
  // fails as if memory were exhausted; a negative n lifts the limit (the
  // state at start-up).
  static void LimitStorageRequests(int64_t n) noexcept;

 private:
  struct ScopeBytes {
    uint16_t word;
    int8_t nesting;
    uint8_t type;
  };
  union Payload {
    int32_t i;
    double d;
    char* text;
    int32_t* ints;
    SharedStringHandle* handles;
    TQValue* elements;
    void* p;
    uint64_t bits;
  };

  bool HoldsCount() const noexcept { return IsASet() || IsAnArray(); }
  // Element arrays keep their slot count in the 8 bytes before the first slot.
  bool HasSlot(int i) const noexcept {
    if (!IsAnArray() || m_data.elements == nullptr || i < 0) return false;
    const uint64_t slots = *reinterpret_cast<const uint64_t*>(reinterpret_cast<const char*>(m_data.elements) - 8);
    return static_cast<uint64_t>(i) < slots;
  }
  static bool IsIntegral(uint16_t code) noexcept { return code == kInteger || code == kLogical; }
  static bool IsPlainNumber(uint16_t code) noexcept { return code >= kInteger && code <= kReal; }
  bool OwnsStorage() const noexcept { return m_type >= kArray || (m_type & 0xFF08) == 8 || m_type == kString || m_type == kName; }
  void CopyNumberFrom(const TQValue& other) noexcept {
    m_status = kDefined;
    if (other.m_type == kReal) {
      if (m_type == kReal) {
        m_data.d = other.m_data.d;
      } else {
        m_status = kMisfit;  // a real into an Integer or Logical
      }
    } else if (m_type == kReal) {
      m_data.d = other.m_data.i;
    } else {
      m_data.i = other.m_data.i;
    }
  }

  void FreeStorage() noexcept;
  void CopyConstructSlow(const TQValue& other);
  TQValue& AssignInteger(int n);
  TQValue& AssignReal(double x);
  TQValue& AssignValue(const TQValue& other);
  bool EqualsIntegerSlow(int n) const noexcept;
  TQValue& AddIntegerSlow(int n);
  TQValue& SubtractIntegerSlow(int n);
  TQValue& MultiplyIntegerSlow(int n);
  TQValue& DivideIntegerSlow(int n);
  TQValue& AddRealSlow(double x);
  TQValue& RealArithmeticSlow(char op, double x);
  bool EqualsValue(const TQValue& other) const noexcept;
  bool CompareLess(const TQValue& other) const noexcept;
  bool CompareLessEqual(const TQValue& other) const noexcept;
  bool CompareGreater(const TQValue& other) const noexcept;
  bool CompareGreaterEqual(const TQValue& other) const noexcept;
  TQValue& AddValue(const TQValue& other);
  TQValue& SubtractValue(const TQValue& other);
  TQValue& MultiplyValue(const TQValue& other);
  TQValue& DivideValue(const TQValue& other);

  friend class TQValueAccess;  // the implementation's helpers (tqvalue.cpp)

  int16_t m_status;
  uint16_t m_type;
  uint32_t m_capacity;
  Payload m_data;
  union {
    uint32_t m_count;
    ScopeBytes m_scope;
  };
};
static_assert(sizeof(TQValue) == 24);
