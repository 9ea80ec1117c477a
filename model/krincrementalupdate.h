// The update controller: the block that hosts a model.  Every node of the
// tree reaches it through its container.  The model side uses it for the
// queue of nodes waiting for an update pass, for a few process-wide statics
// and for the services the host block offers; the block adapter implements
// the pure operations.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "foundation/dllinitdata.h"
#include "foundation/dllloader.h"
#include "foundation/krptrvector.h"
#include "foundation/veltexp_api.h"
#include "platform/comtypes.h"

class KR_Containable;
class KR_Container;
class KR_ModelType;
class KR_Update;
class KR_Variable;
class RTOContainer;

class VELTEXP_CLASS KR_IncrementalUpdate {
 public:
  KR_IncrementalUpdate();
  // The queue is owned: controllers are not copied.
  KR_IncrementalUpdate(const KR_IncrementalUpdate&) = delete;
  KR_IncrementalUpdate& operator=(const KR_IncrementalUpdate&) = delete;

  // Slot 0: frees the queue, clearing the marks of the nodes still in it.
  virtual ~KR_IncrementalUpdate();
  // Removes the node from the queue (clearing its mark); always S_OK.
  virtual HRESULT Remove(KR_Update* node);
  virtual int RunDeferredUpdates() = 0;
  virtual void PerformStructuralChange() = 0;
  virtual void UpdateHostVariable(KR_Variable* variable, bool flag) = 0;
  virtual void DegreesOfFreedom() = 0;
  // The Parts leave the argument open: the variable asked about, or null.
  virtual bool HasGlobalData(const KR_Variable* variable = nullptr) = 0;
  virtual void UpdateAfterStructuralChange() = 0;
  virtual void UpdateHostActivity() = 0;
  virtual bool CheckPort(KR_Containable* object, bool flag) = 0;
  virtual void SetFixConnectedInletPorts(bool on) = 0;
  virtual bool FixConnectedInletPorts() = 0;
  virtual void SetHost(const char* host) = 0;
  virtual void SetRunMode(const char* mode, bool notify) = 0;
  virtual void SetRunModeValue(int mode) = 0;
  virtual const char* Host() = 0;
  // 0 dynamic, 1 initialization, 2 steady state.
  virtual int RunMode() = 0;
  virtual void SetEOStatus(const char* status) = 0;
  virtual void SetSMStatus(const char* status) = 0;
  virtual const char* SMStatus() = 0;
  virtual const char* EOStatus() = 0;
  virtual void SetSolutionModeToEO(bool on) = 0;
  virtual bool SolutionModeToEO() = 0;
  virtual const char* SolutionMode() = 0;
  virtual void RegisterGlobalStructure(KR_ModelType* model) = 0;
  virtual void RegisterGlobalStructureReference(KR_Containable* reference, bool flag) = 0;
  virtual void DeregisterGlobalStructure(KR_ModelType* model) = 0;
  virtual void DeregisterGlobalStructureReference(KR_Containable* reference) = 0;
  virtual KR_ModelType* ResolveGlobalStructureReference(KR_Containable* reference) = 0;
  virtual void OnModelDestroyed(KR_ModelType* model) = 0;
  // Null means the type was not found.
  virtual KR_ModelType* CreateModel(const char* specification, const char* name, int& error) = 0;
  virtual DLLFunction* FindDLLFunction(const char* function, const char* library, DLLInitializationData* data,
                                       const char* signature) = 0;
  virtual bool IsVariableFree(KR_Variable* variable) = 0;
  virtual bool Rtti();
  // Context name for messages; the base answers the empty text.
  virtual const char* Context();

  // Facts about the block behind a controller that the model side needs;
  // the neutral answers suit a controller that is no block adapter.
  virtual bool IsBlockAdapter() const;
  // The host's vector of variable values of this block (null when none).
  virtual const double* HostValueVector() const;
  virtual int GlobalVariableOffset() const;
  virtual bool IsStructureOnlyBlock() const;
  // Called by a global-structure reference that lets go of a shared model
  // of another block: the block drops what it holds on that model's block.
  virtual void UnlinkGlobalStructureReference(KR_ModelType* model);
  // A block adapter copies the host's values of its variables into the
  // model scope; a controller without a host has nothing to copy.
  virtual void UpdateValuesFromHost(KR_Containable* scope);
  // The host frame of the block this controller runs, which host events
  // name; null without a host.
  virtual RTOContainer* HostContainer();

  // --- queue ------------------------------------------------------------
  // Marks the node and appends it when it was not yet marked; then counts a
  // pending structural change.  Always S_OK.
  HRESULT Add(KR_Update* node);
  // The queued nodes (null while nothing was ever queued).
  KR_LongPtrVector* Queue() const { return m_queue; }
  // Takes the queue over for running: the caller owns the answered vector
  // (delete) and the nodes' marks are cleared.  Null when nothing waits.
  KR_LongPtrVector* DetachQueue();
  bool NeedsUpdating() const { return m_queue != nullptr; }

  int Disable();
  int Enable();
  void PendingStructuralChange();
  int LockCount() const { return m_lockCount; }
  int PendingStructuralChanges() const { return m_pendingChanges; }
  const char* RunModeString();

  // --- state ------------------------------------------------------------
  // A number no other controller of the process has had, so that what was
  // worked out for one controller is never taken for another's, even at a
  // reused address.
  uint64_t Serial() const { return m_serial; }
  int64_t KernelId() const { return m_kernelId; }
  void SetKernelId(int64_t id) { m_kernelId = id; }
  bool Active() const { return m_active; }
  void Active(bool on) { m_active = on; }
  bool ValidateOnUpdate() const { return m_validateOnUpdate; }
  void MustValidateOnUpdate() { m_validateOnUpdate = true; }
  void DontValidateOnUpdate() { m_validateOnUpdate = false; }
  bool IsEOInstance() const { return m_eoInstance; }
  void SetEOInstance(bool on) { m_eoInstance = on; }
  // The links to the twin and to the controller this one was cloned from
  // are cut when either end goes.
  KR_IncrementalUpdate* AlterEgo() const { return m_alterEgo; }
  void SetAlterEgo(KR_IncrementalUpdate* other) { Relink(m_alterEgo, other); }
  KR_IncrementalUpdate* ClonedOriginal() const { return m_clonedOriginal; }
  void SetClonedOriginal(KR_IncrementalUpdate* other) { Relink(m_clonedOriginal, other); }
  bool IsEOAlterEgo() const { return m_eoInstance && m_alterEgo != nullptr; }
  bool IsSMAlterEgo() const { return !m_eoInstance && m_alterEgo != nullptr; }
  void SetRtti(bool on) { m_rtti = on; }

  static void SetStructuralChangeTrigger(KR_Update* node) { m_pCurrentTrigger = node; }

  // The controller of the block whose model is being evaluated; a
  // controller that goes while current leaves it null.
  static KR_IncrementalUpdate* m_pCurrentContext;
  // The node whose change is being propagated.
  static KR_Update* m_pCurrentTrigger;
  // Cleared while values are pushed to sharing contexts and during a
  // pre-solve.
  static bool m_bSetModified;

  // The serial of the controller living at that address, 0 when none does
  // (the address is never read): another controller may later live at the
  // address of one that went, under another serial.
  static uint64_t LiveSerial(const KR_IncrementalUpdate* controller);
  // Takes node out of the queue it waits in and out of every queue being
  // run (RunningQueueScope); for nodes that go.  Which controller the node
  // last named is not asked: it may have gone first.
  static void Withdraw(KR_Update* node);

  // Marks the controller as running a queue it took over (DetachQueue) for
  // the scope's life: a node that goes meanwhile is handed to its Remove,
  // so that the run never visits it.
  class VELTEXP_CLASS RunningQueueScope {
   public:
    explicit RunningQueueScope(KR_IncrementalUpdate& controller);
    ~RunningQueueScope();
    RunningQueueScope(const RunningQueueScope&) = delete;
    RunningQueueScope& operator=(const RunningQueueScope&) = delete;

   private:
    KR_IncrementalUpdate& m_controller;
  };
  // The controller that acts for `controller` now.  An equation-oriented
  // twin shares its block's model, whose nodes still name the block; while
  // the twin is the current context it is the twin that acts, so that what
  // a script changes reaches the host records of the form it runs in.
  static KR_IncrementalUpdate* Acting(KR_IncrementalUpdate* controller);

  // Restores the statics to their start-up values.
  static void ResetProcessStateForTests();

 protected:
  // Runs a queue taken over by DetachQueue, which it owns from here on:
  // runNode(KR_Update*) is called for each node in order.  A node removed
  // meanwhile (Remove, through RemoveAlsoFromRunningQueues) leaves an empty slot
  // behind that the run passes over, so that no node is visited after it
  // went and no later node moves under the run's position.  Runs may nest.
  template <class RunNode>
  void RunDetachedQueue(KR_LongPtrVector* queue, RunNode&& runNode) {
    RunQueueSkippingRemoved(
        queue, [](void* context, KR_Update* node) { (*static_cast<std::remove_reference_t<RunNode>*>(context))(node); },
        const_cast<void*>(static_cast<const void*>(std::addressof(runNode))));
  }
  // Remove for a controller that runs queues: takes the node out of the
  // queue (KR_IncrementalUpdate::Remove) and empties its slots in the part
  // not yet run of every queue this controller is running.  Always S_OK.
  HRESULT RemoveAlsoFromRunningQueues(KR_Update* node);

 private:
  // One queue being run, on the runner's stack; the innermost run links
  // to the run it interrupted.
  struct QueueRun {
    KR_LongPtrVector* queue;
    uint32_t nextIndex;  // the slots from here on are not yet run
    QueueRun* outer;
  };
  void RunQueueSkippingRemoved(KR_LongPtrVector* queue, void (*runNode)(void*, KR_Update*), void* context);

  static uint64_t NextSerial() noexcept;

  uint64_t m_serial = NextSerial();

  static void Unmark(KR_Update* node);
  // Points link (m_alterEgo or m_clonedOriginal) at target, keeping the
  // targets' lists of the controllers that point at them.
  void Relink(KR_IncrementalUpdate*& link, KR_IncrementalUpdate* target);
  void Unreference(KR_IncrementalUpdate* target);

  KR_LongPtrVector* m_queue = nullptr;
  int32_t m_lockCount = 0;
  int32_t m_pendingChanges = 0;
  int64_t m_kernelId = 0;
  bool m_active = false;
  bool m_validateOnUpdate = false;
  bool m_eoInstance = false;
  KR_IncrementalUpdate* m_alterEgo = nullptr;
  KR_IncrementalUpdate* m_clonedOriginal = nullptr;
  // The controllers whose alter ego or cloned-from link points here.
  std::vector<KR_IncrementalUpdate*> m_pointedAtBy;
  KR_Update* m_lastTrigger = nullptr;
  bool m_rtti = false;
  QueueRun* m_innermostRun = nullptr;
};

namespace velt {

// A controller kept across calls by something that is not told when the
// controller goes: the address with the serial the controller had.  Get
// answers the controller only while that very controller lives, never one
// made later at the same address.  Trivially copyable, so that it can sit
// in arrays moved with memmove.
class VELTEXP_CLASS ControllerRef {
 public:
  ControllerRef() = default;
  // controller must be live (or null).
  explicit ControllerRef(const KR_IncrementalUpdate* controller) noexcept
      : m_controller(controller), m_serial(controller != nullptr ? controller->Serial() : 0) {}

  // The controller, or null once it has gone.
  KR_IncrementalUpdate* Get() const;
  // True when this names live (a live controller, or null for null); no
  // look-up, so it suits hot paths that hold a live controller already.
  bool Names(const KR_IncrementalUpdate* live) const noexcept {
    return live == m_controller && (live == nullptr || live->Serial() == m_serial);
  }
  // The address kept, for ordering only: never to be called through.
  const KR_IncrementalUpdate* Address() const noexcept { return m_controller; }
  uint64_t Serial() const noexcept { return m_serial; }

 private:
  const KR_IncrementalUpdate* m_controller = nullptr;
  uint64_t m_serial = 0;
};

// Sets the current context for a scope and restores the previous one,
// unless that one went meanwhile (then none).
class CurrentContextScope {
 public:
  explicit CurrentContextScope(KR_IncrementalUpdate* context) : m_saved(KR_IncrementalUpdate::m_pCurrentContext) {
    KR_IncrementalUpdate::m_pCurrentContext = context;
  }
  ~CurrentContextScope() { KR_IncrementalUpdate::m_pCurrentContext = m_saved.Get(); }
  CurrentContextScope(const CurrentContextScope&) = delete;
  CurrentContextScope& operator=(const CurrentContextScope&) = delete;

 private:
  ControllerRef m_saved;
};

}  // namespace velt
