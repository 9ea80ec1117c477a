#include "model/krincrementalupdate.h"

#include <unordered_set>

#include "model/krcontainable.h"

KR_IncrementalUpdate* KR_IncrementalUpdate::m_pCurrentContext = nullptr;
KR_Update* KR_IncrementalUpdate::m_pCurrentTrigger = nullptr;
bool KR_IncrementalUpdate::m_bSetModified = true;

uint64_t KR_IncrementalUpdate::NextSerial() noexcept {
  static uint64_t last = 0;
  return ++last;
}

namespace {

// The live controllers.  Controllers that are static objects may go at
// unload after the set: the flag (constant-initialised) tells them.
bool g_controllerSetAlive = false;

struct ControllerSet {
  std::unordered_set<const KR_IncrementalUpdate*> live;
  ControllerSet() { g_controllerSetAlive = true; }
  ~ControllerSet() { g_controllerSetAlive = false; }
};

ControllerSet& Controllers() {
  static ControllerSet set;
  return set;
}

}  // namespace

KR_IncrementalUpdate::KR_IncrementalUpdate() { Controllers().live.insert(this); }

bool KR_IncrementalUpdate::IsAlive(const KR_IncrementalUpdate* controller) {
  return controller != nullptr && g_controllerSetAlive && Controllers().live.count(controller) != 0;
}

KR_IncrementalUpdate* KR_IncrementalUpdate::Acting(KR_IncrementalUpdate* controller) {
  KR_IncrementalUpdate* const current = m_pCurrentContext;
  if (controller == nullptr || current == nullptr || current == controller || !IsAlive(current)) return controller;
  return current->IsEOAlterEgo() && current->AlterEgo() == controller ? current : controller;
}

void KR_IncrementalUpdate::Withdraw(KR_Update* node, KR_IncrementalUpdate* controller) {
  if (node == nullptr) return;
  KR_IncrementalUpdate* queuedIn = node->QueuedIn();
  node->LeaveQueue();
  // The node's own controller may be running a queue it took over, which
  // still lists the node.
  if (controller != nullptr && controller != queuedIn && IsAlive(controller)) controller->Remove(node);
}

KR_IncrementalUpdate::~KR_IncrementalUpdate() {
  if (g_controllerSetAlive) Controllers().live.erase(this);
  SetAlterEgo(nullptr);
  SetClonedOriginal(nullptr);
  for (KR_IncrementalUpdate* other : m_pointedAtBy) {
    if (other->m_alterEgo == this) other->m_alterEgo = nullptr;
    if (other->m_clonedOriginal == this) other->m_clonedOriginal = nullptr;
  }
  m_pointedAtBy.clear();
  if (m_queue == nullptr) return;
  // Nodes that outlive their controller can be queued again elsewhere.
  for (uint32_t i = 0; i < m_queue->Elements(); ++i) {
    auto* node = static_cast<KR_Update*>((*m_queue)[i]);
    if (node != nullptr) Unmark(node);
  }
  delete m_queue;
}

void KR_IncrementalUpdate::Unmark(KR_Update* node) {
  node->SetInUpdateList(0);
  node->SetQueuedIn(nullptr);
}

HRESULT KR_IncrementalUpdate::Remove(KR_Update* node) {
  // A node that is not in this queue has nothing to search for here (its
  // mark may belong to another controller's queue).
  if (node == nullptr || m_queue == nullptr || node->InUpdateList() == 0 || node->QueuedIn() != this) return S_OK;
  uint32_t index = 0;
  if (m_queue->Find(node, index)) m_queue->RemoveAtOffset(index);
  Unmark(node);
  return S_OK;
}

void KR_IncrementalUpdate::Unreference(KR_IncrementalUpdate* target) {
  // Still pointed at through the other link: the entry stays.
  if (target == nullptr || target == m_alterEgo || target == m_clonedOriginal) return;
  auto& list = target->m_pointedAtBy;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it != this) continue;
    list.erase(it);
    return;
  }
}

void KR_IncrementalUpdate::Relink(KR_IncrementalUpdate*& link, KR_IncrementalUpdate* target) {
  if (link == target) return;
  KR_IncrementalUpdate* old = link;
  const bool listed = target != nullptr && (target == m_alterEgo || target == m_clonedOriginal);
  link = target;
  Unreference(old);
  if (target != nullptr && !listed) target->m_pointedAtBy.push_back(this);
}

bool KR_IncrementalUpdate::Rtti() { return m_rtti; }
const char* KR_IncrementalUpdate::Context() { return ""; }
bool KR_IncrementalUpdate::IsBlockAdapter() const { return false; }
const double* KR_IncrementalUpdate::HostValueVector() const { return nullptr; }
int KR_IncrementalUpdate::GlobalVariableOffset() const { return 0; }
bool KR_IncrementalUpdate::IsStructureOnlyBlock() const { return false; }
void KR_IncrementalUpdate::UnlinkGlobalStructureReference(KR_ModelType*) {}

HRESULT KR_IncrementalUpdate::Add(KR_Update* node) {
  if (node == nullptr) return S_OK;
  if (m_queue == nullptr) m_queue = new KR_LongPtrVector();
  if (node->InUpdateList() == 0) {
    if (m_queue->Append(node)) {
      node->SetInUpdateList(1);
      node->SetQueuedIn(this);
    }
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
      if (node != nullptr) Unmark(node);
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

void KR_IncrementalUpdate::UpdateValuesFromHost(KR_Containable*) {}
RTOContainer* KR_IncrementalUpdate::HostContainer() { return nullptr; }
