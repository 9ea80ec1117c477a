// Storage that objects are made in one after another, so that each sits at
// the address of the one destroyed before it: what a heap that reuses a
// freed block does, made certain.
#pragma once

#include <new>
#include <utility>

namespace velt::test {

template <class T>
class ReusedAddress {
 public:
  ReusedAddress() = default;
  ReusedAddress(const ReusedAddress&) = delete;
  ReusedAddress& operator=(const ReusedAddress&) = delete;
  ~ReusedAddress() { Destroy(); }

  // Destroys the object living here, if any, and makes a new one.
  template <class... Args>
  T& Make(Args&&... args) {
    Destroy();
    m_live = ::new (static_cast<void*>(m_bytes)) T(std::forward<Args>(args)...);
    return *m_live;
  }
  void Destroy() {
    if (m_live == nullptr) return;
    m_live->~T();
    m_live = nullptr;
  }
  const void* Address() const { return m_bytes; }

 private:
  alignas(T) unsigned char m_bytes[sizeof(T)];
  T* m_live = nullptr;
};

}  // namespace velt::test
