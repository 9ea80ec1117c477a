#include "model/krincrementalupdate.h"

#include "model/krcontainable.h"

KR_IncrementalUpdate* KR_IncrementalUpdate::m_pCurrentContext = nullptr;
KR_Update* KR_IncrementalUpdate::m_pCurrentTrigger = nullptr;
bool KR_IncrementalUpdate::m_bSetModified = true;

uint64_t KR_IncrementalUpdate::NextSerial() noexcept {
  static uint64_t last = 0;
  return ++last;
}

KR_IncrementalUpdate::~KR_IncrementalUpdate() {
  if (m_queue == nullptr) return;
  // Nodes that outlive their controller can be queued again elsewhere.
  for (uint32_t i = 0; i < m_queue->Elements(); ++i) {
    auto* node = static_cast<KR_Update*>((*m_queue)[i]);
    if (node != nullptr) node->SetInUpdateList(0);
  }
  delete m_queue;
}

HRESULT KR_IncrementalUpdate::Remove(KR_Update* node) {
  // A node that is not marked is not in the queue: nothing to search.
  if (node == nullptr || m_queue == nullptr || node->InUpdateList() == 0) return S_OK;
  uint32_t index = 0;
  if (m_queue->Find(node, index)) m_queue->RemoveAtOffset(index);
  node->SetInUpdateList(0);
  return S_OK;
}

bool KR_IncrementalUpdate::Rtti() { return m_rtti; }
const char* KR_IncrementalUpdate::Context() { return ""; }
bool KR_IncrementalUpdate::IsBlockAdapter() const { return false; }
const double* KR_IncrementalUpdate::HostValueVector() const { return nullptr; }
int KR_IncrementalUpdate::GlobalVariableOffset() const { return 0; }
bool KR_IncrementalUpdate::IsStructureOnlyBlock() const { return false; }

HRESULT KR_IncrementalUpdate::Add(KR_Update* node) {
  if (node == nullptr) return S_OK;
  if (m_queue == nullptr) m_queue = new KR_LongPtrVector();
  if (node->InUpdateList() == 0) {
    if (m_queue->Append(node)) node->SetInUpdateList(1);
  }
  PendingStructuralChange();
  return S_OK;
}

KR_LongPtrVector* KR_IncrementalUpdate::DetachQueue() {
  KR_LongPtrVector* queue = m_queue;
  m_queue = nullptr;
  if (queue != nullptr) {
    for (uint32_t i = 0; i < queue->Elements(); ++i) {
      auto* node = static_cast<KR_Update*>((*queue)[i]);
      if (node != nullptr) node->SetInUpdateList(0);
    }
  }
  return queue;
}

int KR_IncrementalUpdate::Disable() { return ++m_lockCount; }

int KR_IncrementalUpdate::Enable() {
  if (m_lockCount < 1) return m_lockCount;
  --m_lockCount;
  if (m_lockCount == 0 && m_pendingChanges != 0) {
    m_pendingChanges = 0;
    m_lastTrigger = nullptr;
  }
  return m_lockCount;
}

void KR_IncrementalUpdate::PendingStructuralChange() {
  if (m_lockCount == 0) return;
  if (m_pCurrentTrigger != nullptr && m_pCurrentTrigger != m_lastTrigger) {
    ++m_pendingChanges;
    m_lastTrigger = m_pCurrentTrigger;
  }
}

const char* KR_IncrementalUpdate::RunModeString() {
  switch (RunMode()) {
    case 0:
      return "Dynamic";
    case 1:
      return "Initialization";
    case 2:
      return "Steady State";
    default:
      return "Unknown";
  }
}

void KR_IncrementalUpdate::ResetProcessStateForTests() {
  m_pCurrentContext = nullptr;
  m_pCurrentTrigger = nullptr;
  m_bSetModified = true;
}
