// Typed set values and their iterators.
//
// The set classes are TQValues with a set code fixed at construction; they
// add no fields, so a KR_SetValue is laid out exactly as a TQValue and
// assignment between them is TQValue assignment.  Compiled models hand their
// set constants over as texts, which the typed classes parse (see the text
// constructors).
//
// An iterator either takes a set's element storage over (the set is left
// empty and the iterator frees the storage when it dies), shares it (the set
// must outlive the iterator and stay unchanged) or walks a copy of its own.
// Only a set handed over gives its storage up:
//   - takes over: a non-const set or value (a KR_SetValue*, a temporary);
//   - shares: a const set (KR_SetValue or a typed set) that outlives it;
//   - copies: a const TQValue, which may be a transient result, and a
//     const temporary.
// A const source is never emptied.  The constructors are explicit, so that
// no set is given up by an implicit conversion.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "foundation/allocation.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

// A TQValue meant to hold a set.
class VELTEXP_CLASS KR_SetValue : public TQValue, public velt::MyAllocated {
 public:
  // A set code gives a defined empty set, anything else a not-set value.
  explicit KR_SetValue(uint16_t code) noexcept : TQValue(code) {}
  // The IntegerSet {n}.
  explicit KR_SetValue(int n) : TQValue(n, kIntegerSet) {}
  // The StringSet {text}.
  explicit KR_SetValue(const char* text) : TQValue(text, kStringSet) {}
  KR_SetValue(const KR_SetValue& other) : TQValue(other) {}
  // A copy as well: the source keeps its elements.
  KR_SetValue(KR_SetValue&& other) : TQValue(static_cast<const TQValue&>(other)) {}

  KR_SetValue& operator=(const KR_SetValue& other) {
    TQValue::operator=(other);
    return *this;
  }
  KR_SetValue& operator=(KR_SetValue&& other) {
    TQValue::operator=(static_cast<const TQValue&>(other));
    return *this;
  }
  using TQValue::operator=;

  // Element i of the integer storage; 0 when i is negative, not below the
  // count, or the set holds texts.
  int Integer(int i) const noexcept;
  // The text of element i: null for an empty element, the empty text when i
  // is negative or not below the count.
  const char* String(int i) const noexcept;
  // For a set of integers the decimal text of element i (of 0 past the
  // count) in a process-wide buffer that a later call reuses; otherwise
  // String(i).  The last few answers stay valid together, so two calls may
  // appear in one argument list.
  const char* PrintMember(int i) const noexcept;

  using TQValue::Integer;
  using TQValue::String;

  // True for the codes whose storage is an integer buffer (8, 10, 40, 42)
  // and for those whose storage is a handle array (13, 45).
  static bool HoldsIntegers(uint16_t code) noexcept {
    return code == kSet || code == kIntegerSet || code == kUnorderedSet || code == kUnorderedIntSet;
  }
  static bool HoldsStrings(uint16_t code) noexcept { return code == kStringSet || code == kUnorderedStringSet; }

  // Clears the process-wide PrintMember buffers.
  static void ResetProcessStateForTests() noexcept;
};
static_assert(sizeof(KR_SetValue) == sizeof(TQValue), "a set value adds no fields");

// An IntegerSet (code 10).
class VELTEXP_CLASS KR_IntSetValue : public KR_SetValue {
 public:
  KR_IntSetValue() noexcept : KR_SetValue(kIntegerSet) {}
  // An empty IntegerSet (status 0) assigned from the source.
  KR_IntSetValue(const TQValue& source) : KR_SetValue(kIntegerSet) { TQValue::operator=(source); }
  KR_IntSetValue(const KR_SetValue& source) : KR_SetValue(kIntegerSet) { TQValue::operator=(source); }
  KR_IntSetValue(const KR_IntSetValue& other) : KR_SetValue(other) {}
  KR_IntSetValue(KR_IntSetValue&& other) : KR_SetValue(other) {}
  // lo..hi; {lo} when hi is the smallest int; empty when lo > hi otherwise.
  KR_IntSetValue(int lo, int hi);
  // The text form: tokens each ended by a double-quote character; a token is
  // an integer, which becomes the previous integer, or ":N", which adds every
  // integer after the previous one up to N and leaves the previous at N + 1.
  explicit KR_IntSetValue(const char* text);

  KR_IntSetValue& operator=(const KR_IntSetValue& other) {
    TQValue::operator=(other);
    return *this;
  }
  KR_IntSetValue& operator=(KR_IntSetValue&& other) {
    TQValue::operator=(static_cast<const TQValue&>(other));
    return *this;
  }
  using TQValue::operator=;
};

// A StringSet (code 13), ordered ignoring case.
class VELTEXP_CLASS KR_StrSetValue : public KR_SetValue {
 public:
  KR_StrSetValue() noexcept : KR_SetValue(kStringSet) {}
  // An empty StringSet assigned from the source.
  KR_StrSetValue(const TQValue& source) : KR_SetValue(kStringSet) { TQValue::operator=(source); }
  // The same, except that an Unordered StringSet source keeps the new value
  // unordered too.
  KR_StrSetValue(const KR_SetValue& source);
  KR_StrSetValue(const KR_StrSetValue& other) : KR_SetValue(other) {}
  KR_StrSetValue(KR_StrSetValue&& other) : KR_SetValue(other) {}
  // The text form: every token, the empty one included, added in order.
  explicit KR_StrSetValue(const char* text);

  KR_StrSetValue& operator=(const KR_StrSetValue& other) {
    TQValue::operator=(other);
    return *this;
  }
  KR_StrSetValue& operator=(KR_StrSetValue&& other) {
    TQValue::operator=(static_cast<const TQValue&>(other));
    return *this;
  }
  using TQValue::operator=;
};

// An Unordered StringSet (code 45), in insertion order.
class VELTEXP_CLASS KR_StrUSetValue : public KR_SetValue {
 public:
  KR_StrUSetValue() noexcept : KR_SetValue(kUnorderedStringSet) {}
  // An empty Unordered StringSet assigned from the source.
  KR_StrUSetValue(const TQValue& source) : KR_SetValue(kUnorderedStringSet) { TQValue::operator=(source); }
  KR_StrUSetValue(const KR_SetValue& source) : KR_SetValue(kUnorderedStringSet) { TQValue::operator=(source); }
  KR_StrUSetValue(const KR_StrUSetValue& other) : KR_SetValue(other) {}
  KR_StrUSetValue(KR_StrUSetValue&& other) : KR_SetValue(other) {}
  // The text form: tokens appended in order unless already present.
  explicit KR_StrUSetValue(const char* text);

  KR_StrUSetValue& operator=(const KR_StrUSetValue& other) {
    TQValue::operator=(other);
    return *this;
  }
  KR_StrUSetValue& operator=(KR_StrUSetValue&& other) {
    TQValue::operator=(static_cast<const TQValue&>(other));
    return *this;
  }
  using TQValue::operator=;
};

// Cursor over the elements of a set, -1 before the first Next().
class VELTEXP_CLASS KR_SetIter {
 public:
  // How the source is treated follows its kind (see the top of this file).
  template <typename Source>
    requires std::derived_from<std::remove_cvref_t<Source>, TQValue>
  explicit KR_SetIter(Source&& set) {
    using Value = std::remove_reference_t<Source>;
    if constexpr (!std::is_const_v<Value>) {
      TakeOver(set);
    } else if constexpr (std::is_lvalue_reference_v<Source> && std::derived_from<Value, KR_SetValue>) {
      PointAt(set);
    } else {
      TakeOverCopy(set);
    }
  }
  explicit KR_SetIter(KR_SetValue* set) noexcept {
    if (set != nullptr) TakeOver(*set);
  }

  KR_SetIter(const KR_SetIter&) = delete;
  KR_SetIter& operator=(const KR_SetIter&) = delete;
  // Hands the storage (and its ownership) over; other becomes empty.
  KR_SetIter(KR_SetIter&& other) noexcept;
  KR_SetIter& operator=(KR_SetIter&& other) noexcept;
  ~KR_SetIter() { ReleaseStorage(); }

  // Advances and answers whether the index is below the count.
  bool Next() noexcept {
    if (m_index < static_cast<int64_t>(m_storage.count)) ++m_index;
    return m_index < static_cast<int64_t>(m_storage.count);
  }
  void Reset() noexcept { m_index = -1; }
  uint32_t Elements() const noexcept { return m_storage.count; }
  // The current index (-1 before the first Next()).
  int32_t Index() const noexcept { return m_index; }
  bool OwnsStorage() const noexcept { return m_owns != 0; }

  // The integer at the current index; 0 off the elements or for a set of texts.
  int Integer() const noexcept {
    const auto* ints = static_cast<const int32_t*>(m_storage.data);
    return (KR_SetValue::HoldsIntegers(m_storage.type) && InRange()) ? ints[m_index] : 0;
  }
  // The text at the current index; null for an empty element, off the
  // elements, or for a set of integers.
  const char* String() const noexcept {
    const auto* handles = static_cast<const SharedStringHandle*>(m_storage.data);
    return (KR_SetValue::HoldsStrings(m_storage.type) && InRange()) ? handles[m_index].String() : nullptr;
  }

 protected:
  bool InRange() const noexcept {
    return m_storage.data != nullptr && m_index >= 0 && m_index < static_cast<int64_t>(m_storage.count);
  }

 private:
  void TakeOver(TQValue& set) noexcept;
  void TakeOverCopy(const TQValue& set);
  void PointAt(const TQValue& set) noexcept;
  void ReleaseStorage() noexcept;

  // The set's storage: element pointer, count, the slots allocated (needed
  // to release a taken-over handle array) and the set's type code.
  TQSetData m_storage;
  int32_t m_index = -1;
  uint8_t m_owns = 0;
};

class VELTEXP_CLASS KR_IntegerSetIter : public KR_SetIter {
 public:
  using KR_SetIter::KR_SetIter;
  explicit KR_IntegerSetIter(KR_IntSetValue* set) noexcept : KR_SetIter(static_cast<KR_SetValue*>(set)) {}

  int v() const noexcept { return Integer(); }
  int fv() const noexcept { return Integer(); }
};

class VELTEXP_CLASS KR_StringSetIter : public KR_SetIter {
 public:
  using KR_SetIter::KR_SetIter;

  const char* v() const noexcept { return String(); }
  const char* fv() const noexcept { return String(); }
};
