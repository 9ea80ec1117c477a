#include "foundation/krsmallvalues.h"

#include <cstring>
#include <new>

#include "foundation/allocation.h"

namespace {

// The pool of description texts: a StringSet created on first use and kept
// for the life of the process (never destroyed, so descriptions held by
// static objects stay valid while the process shuts down).  The pooled texts
// do not move when the set grows: its handles share counted text records.
class DescriptionPool {
 public:
  static TQValue& Texts() {
    static TQValue* const texts = new (storage()) TQValue(TQValue::kStringSet);
    return *texts;
  }
  static void Reset() noexcept { Texts().Clear(0); }

 private:
  static void* storage() noexcept {
    alignas(TQValue) static unsigned char bytes[sizeof(TQValue)];
    return bytes;
  }
};

// The pooled copy of text, added when absent; null when memory ran out.
const char* PooledText(const char* text) {
  TQValue& pool = DescriptionPool::Texts();
  int slot = 0;
  if (!pool.SetContains(text, slot)) {
    pool += text;
    if (!pool.SetContains(text, slot)) return nullptr;
  }
  return pool.String(slot);
}

char* Concatenate(const char* a, const char* b) noexcept {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  const std::size_t lengthA = std::strlen(a);
  const std::size_t lengthB = std::strlen(b);
  auto* text = static_cast<char*>(MyAllocate(lengthA + lengthB + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, a, lengthA);
  std::memcpy(text + lengthA, b, lengthB + 1);
  return text;
}

}  // namespace

// --- KR_Description ----------------------------------------------------------

KR_AssignStatus KR_Description::Assign(const KR_Value* value) {
  if (value == nullptr) return KR_AssignRejected;
  const char* text = value->String();
  if (text == nullptr) text = "";
  if (TQValue::CompareCI(m_text, text) == 0) return KR_AssignUnchanged;
  const char* pooled = PooledText(text);
  if (pooled == nullptr) return KR_AssignRejected;
  m_text = pooled;
  return KR_AssignChanged;
}

uint32_t KR_Description::PoolSize() noexcept { return DescriptionPool::Texts().SetSize(); }

void KR_Description::ResetPoolForTests() noexcept { DescriptionPool::Reset(); }

// --- KR_Concat -----------------------------------------------------------------

KR_Concat::KR_Concat(const char* a, const char* b) noexcept : m_text(Concatenate(a, b)) {}

KR_Concat::KR_Concat(const KR_Concat& other) noexcept : m_text(Concatenate(other.m_text, nullptr)) {}

KR_Concat& KR_Concat::operator=(const KR_Concat& other) noexcept {
  if (this == &other) return *this;
  char* copy = Concatenate(other.m_text, nullptr);
  MyFree(m_text);
  m_text = copy;
  return *this;
}

KR_Concat& KR_Concat::operator=(KR_Concat&& other) noexcept {
  if (this == &other) return *this;
  MyFree(m_text);
  m_text = other.m_text;
  other.m_text = nullptr;
  return *this;
}

KR_Concat::~KR_Concat() { MyFree(m_text); }
