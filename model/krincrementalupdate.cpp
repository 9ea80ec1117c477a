/*
 * Queues nodes for updating on behalf of a controller, and keeps marks, running queues and links
 * between controllers consistent when a node or controller goes. Add appends a node and marks it
 * with its queue; DetachQueue hands the list over with the marks cleared, and
 * RunQueueSkippingRemoved can then run it while a new queue fills. Tables of live and running
 * controllers let callers check a controller or withdraw a node from runs in progress. A link
 * between controllers is also recorded at its target, so either side can go first.
 */
#include "model/krincrementalupdate.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "foundation/staticregistry.h"
#include "model/krcontainable.h"

KR_IncrementalUpdate* KR_IncrementalUpdate::m_pCurrentContext = nullptr;
KR_Update* KR_IncrementalUpdate::m_pCurrentTrigger = nullptr;
bool KR_IncrementalUpdate::m_bSetModified = true;

// Serials start at 1, which leaves 0 free for LiveSerial to mean that no such controller is live.
uint64_t KR_IncrementalUpdate::NextSerial() noexcept {
  static uint64_t last = 0;
  return ++last;
}

namespace {

struct ControllerTables {
  // Each live controller with its serial.
  std::unordered_map<const KR_IncrementalUpdate*, uint64_t> live;
  // The controllers running a queue they took over, innermost last.
  std::vector<KR_IncrementalUpdate*> running;
};

// Null once unload has destroyed the tables: controllers that are static
// objects may go after them.
ControllerTables* Tables() { return velt::StaticRegistry<ControllerTables>::Get(); }

}  // namespace

KR_IncrementalUpdate::KR_IncrementalUpdate() {
  if (ControllerTables* tables = Tables()) tables->live[this] = m_serial;
}

KR_IncrementalUpdate* KR_IncrementalUpdate::Acting(KR_IncrementalUpdate* controller) {
  // The current context is cleared when its controller goes: never stale.
  KR_IncrementalUpdate* const current = m_pCurrentContext;
  if (controller == nullptr || current == nullptr || current == controller) return controller;
  return current->IsEOAlterEgo() && current->AlterEgo() == controller ? current : controller;
}

uint64_t KR_IncrementalUpdate::LiveSerial(const KR_IncrementalUpdate* controller) {
  const ControllerTables* tables = Tables();
  if (controller == nullptr || tables == nullptr) return 0;
  const auto it = tables->live.find(controller);
  return it != tables->live.end() ? it->second : 0;
}

// DetachQueue clears the marks of the nodes it hands over, so a node's mark cannot tell that it
// still waits in a running queue; the running controllers are therefore asked one by one to remove
// it.
void KR_IncrementalUpdate::Withdraw(KR_Update* node) {
  if (node == nullptr) return;
  node->LeaveQueue();
  ControllerTables* tables = Tables();
  if (tables == nullptr) return;
  // By index, the count read again: a Remove may end another run.
  for (size_t i = 0; i < tables->running.size(); ++i) tables->running[i]->Remove(node);
}

KR_IncrementalUpdate::RunningQueueScope::RunningQueueScope(KR_IncrementalUpdate& controller)
    : m_controller(controller) {
  if (ControllerTables* tables = Tables()) tables->running.push_back(&controller);
}

KR_IncrementalUpdate::RunningQueueScope::~RunningQueueScope() {
  ControllerTables* tables = Tables();
  if (tables == nullptr) return;
  // The innermost run of this controller; none when it went meanwhile.
  auto& running = tables->running;
  // One controller can be listed several times. With A, B, A running, the end of the inner A finds
  // the last entry, and next(it).base() is the forward iterator to that same entry, so A, B
  // remain.
  const auto it = std::find(running.rbegin(), running.rend(), &m_controller);
  if (it != running.rend()) running.erase(std::next(it).base());
}

KR_IncrementalUpdate::~KR_IncrementalUpdate() {
  if (m_pCurrentContext == this) m_pCurrentContext = nullptr;
  if (ControllerTables* tables = Tables()) {
    tables->live.erase(this);
    std::erase(tables->running, this);
  }
  SetAlterEgo(nullptr);
  SetClonedOriginal(nullptr);
  for (KR_IncrementalUpdate* other : m_pointedAtBy) {
    // The links are cleared directly: Relink would go through Unreference and erase from
    // m_pointedAtBy while it is being walked. A controller pointing here through both links has
    // one entry, so both are tested.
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

HRESULT KR_IncrementalUpdate::RemoveAlsoFromRunningQueues(KR_Update* node) {
  KR_IncrementalUpdate::Remove(node);
  if (node == nullptr) return S_OK;
  // A slot left empty rather than taken out: no later node moves under a
  // run's position.
  for (QueueRun* run = m_innermostRun; run != nullptr; run = run->outer) {
    KR_LongPtrVector& queue = *run->queue;
    // Slots before nextIndex have been taken already. With nextIndex 2 in A, B, C, A, removing A
    // empties only the last slot, and the run passes over it.
    for (uint32_t i = run->nextIndex; i < queue.Elements(); ++i) {
      if (queue[i] == node) queue[i] = nullptr;
    }
  }
  return S_OK;
}

void KR_IncrementalUpdate::RunQueueSkippingRemoved(KR_LongPtrVector* queue, void (*runNode)(void*, KR_Update*),
                                                   void* context) {
  const std::unique_ptr<KR_LongPtrVector> owned(queue);
  if (queue == nullptr) return;
  const RunningQueueScope running(*this);
  QueueRun run{queue, 0, m_innermostRun};
  m_innermostRun = &run;
  // Unlinked however the run ends.
  const auto unlink = [this](QueueRun* r) { m_innermostRun = r->outer; };
  // Locals are destroyed in reverse order: the run is unlinked, then the scope ends, then the
  // queue is deleted. A removal therefore does not walk a run whose queue has gone.
  const std::unique_ptr<QueueRun, decltype(unlink)> linked(&run, unlink);
  while (run.nextIndex < queue->Elements()) {
    // The slot is taken before it runs: the running node's own removal
    // needs no tombstone.
    auto* node = static_cast<KR_Update*>((*queue)[run.nextIndex++]);
    if (node != nullptr) runNode(context, node);
  }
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

// The order matters: listed is read before link changes, and Unreference needs the new value to
// see whether old is still in use. If both links point at T and one moves to U, T keeps its single
// entry and U gains one.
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
  // A marked node already waits in some queue, perhaps another controller's, and is not added
  // twice. If Append fails the mark stays 0, so a later Add can try again.
  if (node->InUpdateList() == 0) {
    if (m_queue->Append(node)) {
      node->SetInUpdateList(1);
      node->SetQueuedIn(this);
    }
  }
  PendingStructuralChange();
  return S_OK;
}

// The caller owns the result, which is null when there is no queue. Clearing the marks lets a node
// be added again, to a new queue, while the old list is still being run.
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

// Calls nest: after two Disable calls the first Enable gives 1 and the second 0, where the pending
// count is dropped. A surplus Enable changes nothing.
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
  // Counts changes of trigger, not calls: starting with no last trigger, A, A, B, A gives 3. A
  // null trigger adds nothing.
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

namespace velt {

KR_IncrementalUpdate* ControllerRef::Get() const {
  // The serial tells apart two controllers at the same address: a reference holding serial 5
  // answers null when a later controller, with serial 9, lives there.
  if (m_controller == nullptr || KR_IncrementalUpdate::LiveSerial(m_controller) != m_serial) return nullptr;
  return const_cast<KR_IncrementalUpdate*>(m_controller);
}

}  // namespace velt
