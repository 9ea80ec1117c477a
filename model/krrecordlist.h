// The value records of a property, in precedence order.  Nearly every
// property holds exactly one record, so the list keeps its first one in its
// own 16 bytes and takes a heap array (MyAllocate) only for a second: a
// property with one record allocates nothing for its list.  The records are
// not owned: the property releases them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/allocation.h"

class KR_Value;

namespace velt {

class RecordList {
 public:
  using iterator = KR_Value**;
  using const_iterator = KR_Value* const*;

  RecordList() noexcept : m_one(nullptr) {}
  ~RecordList() {
    if (OnHeap()) MyFree(m_heap);
  }
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  KR_Value*& front() noexcept { return *data(); }
  KR_Value* front() const noexcept { return *data(); }
  KR_Value*& back() noexcept { return data()[m_size - 1]; }
  KR_Value* back() const noexcept { return data()[m_size - 1]; }
  KR_Value*& operator[](size_t i) noexcept { return data()[i]; }
  KR_Value* operator[](size_t i) const noexcept { return data()[i]; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + m_size; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + m_size; }

  // Throws std::bad_alloc without memory, as the containers do.
  void push_back(KR_Value* record) { insert(end(), record); }
  iterator insert(const_iterator position, KR_Value* record) {
    const size_t at = static_cast<size_t>(position - begin());
    if (m_size == m_capacity) Grow();
    KR_Value** d = data();
    std::memmove(d + at + 1, d + at, (m_size - at) * sizeof(KR_Value*));
    d[at] = record;
    ++m_size;
    return d + at;
  }
  iterator erase(const_iterator position) noexcept {
    const size_t at = static_cast<size_t>(position - begin());
    KR_Value** d = data();
    std::memmove(d + at, d + at + 1, (m_size - at - 1) * sizeof(KR_Value*));
    --m_size;
    return d + at;
  }
  // Keeps the array for the records to come.
  void clear() noexcept { m_size = 0; }

 private:
  bool OnHeap() const noexcept { return m_capacity > 1; }
  KR_Value** data() noexcept { return OnHeap() ? m_heap : &m_one; }
  KR_Value* const* data() const noexcept { return OnHeap() ? m_heap : &m_one; }
  void Grow() {
    if (m_capacity > UINT32_MAX / 2) throw std::bad_alloc();
    const uint32_t capacity = m_capacity * 2;
    auto* grown = static_cast<KR_Value**>(MyAllocate(capacity * sizeof(KR_Value*)));
    if (grown == nullptr) throw std::bad_alloc();
    std::memcpy(grown, data(), m_size * sizeof(KR_Value*));
    if (OnHeap()) MyFree(m_heap);
    m_heap = grown;
    m_capacity = capacity;
  }

  uint32_t m_size = 0;
  uint32_t m_capacity = 1;  // 1: the record inline
  union {
    KR_Value* m_one;
    KR_Value** m_heap;
  };
};

}  // namespace velt
