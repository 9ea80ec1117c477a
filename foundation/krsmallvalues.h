// Three small value holders of the object tree and the procedures: the
// description text of a type, an owned concatenation of two texts, and a
// constant argument of a procedure call.
#pragma once

#include <cstdint>

#include "foundation/krvalue.h"
#include "foundation/veltexp_api.h"

// The description of a type: a text that is not owned (null when none was
// given).  Texts assigned through Assign live in a process-wide pool, so the
// description stays valid however long the assigned value lives; a text
// given with operator= must outlive the description.
class VELTEXP_CLASS KR_Description {
 public:
  KR_Description() noexcept = default;

  // Keeps the pointer; answers 0.
  int operator=(const char* text) noexcept {
    m_text = text;
    return 0;
  }
  operator const char*() const noexcept { return m_text; }
  // The text, or "No description" when none was given.
  const char* v() const noexcept { return m_text != nullptr ? m_text : "No description"; }
  const char* fv() const noexcept { return v(); }

  // Unchanged (5) when the current text equals the value's text ignoring
  // case; otherwise the description points at the pooled copy of the text
  // (added to the pool when absent) and the answer is changed (4).  A null
  // value is rejected (0).
  KR_AssignStatus Assign(const KR_Value* value);

  // Number of texts in the description pool.
  static uint32_t PoolSize() noexcept;
  // Empties the pool.  Only for tests, and only when no description points
  // into it any more.
  static void ResetPoolForTests() noexcept;

 private:
  const char* m_text = nullptr;
};

// An owned text: a followed by b.  Copies are deep; a move hands the text over.
class VELTEXP_CLASS KR_Concat {
 public:
  // A null part counts as the empty text.
  KR_Concat(const char* a, const char* b) noexcept;
  KR_Concat(const KR_Concat& other) noexcept;
  KR_Concat(KR_Concat&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
  KR_Concat& operator=(const KR_Concat& other) noexcept;
  KR_Concat& operator=(KR_Concat&& other) noexcept;
  ~KR_Concat();

  // The text; the empty text when memory ran out (or after a move).
  operator const char*() const noexcept { return m_text != nullptr ? m_text : ""; }

 private:
  char* m_text = nullptr;
};

// A constant argument of a procedure call: an integer (type 2), a real (4)
// or a text that is not owned (5); type 0 when default-constructed.
class VELTEXP_CLASS ConstProcValue {
 public:
  static constexpr int32_t kNone = 0;
  static constexpr int32_t kInteger = 2;
  static constexpr int32_t kReal = 4;
  static constexpr int32_t kString = 5;

  ConstProcValue() noexcept { m_value.bits = 0; }

  ConstProcValue& operator=(int n) noexcept {
    m_value.bits = 0;
    m_value.i = n;
    m_type = kInteger;
    return *this;
  }
  ConstProcValue& operator=(double x) noexcept {
    m_value.d = x;
    m_type = kReal;
    return *this;
  }
  ConstProcValue& operator=(const char* text) noexcept {
    m_value.text = text;
    m_type = kString;
    return *this;
  }

  int32_t Type() const noexcept { return m_type; }
  // The text of a String argument; null for the other types.
  const char* String() const noexcept { return m_type == kString ? m_value.text : nullptr; }
  // The double of a Real, the integer of an Integer converted; 0 otherwise.
  double Real() const noexcept {
    if (m_type == kReal) return m_value.d;
    if (m_type == kInteger) return static_cast<double>(m_value.i);
    return 0.0;
  }
  // The integer of an Integer argument; 0 otherwise.
  int32_t Integer() const noexcept { return m_type == kInteger ? m_value.i : 0; }

 private:
  union {
    int32_t i;
    double d;
    const char* text;
    uint64_t bits;
  } m_value;
  int32_t m_type = kNone;
};
static_assert(sizeof(ConstProcValue) == 16);
