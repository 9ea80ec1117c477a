// Reads a fuzz input front to back as the arguments of a call sequence;
// past the end every read gives zeros, so any input decodes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace veltfuzz {

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  // The next bytes as a value of T (zeros past the end).
  template <class T>
  T Raw() {
    T value{};
    const size_t n = std::min(sizeof value, m_size - m_at);
    std::memcpy(&value, m_data + m_at, n);
    m_at += n;
    return value;
  }
  // A length byte (below 16) and that many bytes.
  std::string Text() {
    const size_t length = Byte() % 16;
    std::string out;
    for (size_t i = 0; i < length && More(); ++i) out += static_cast<char>(Byte());
    return out;
  }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    return from[Byte() % from.size()];
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

}  // namespace veltfuzz
