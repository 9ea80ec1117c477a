// An update controller for a model evaluated outside any block: the demo,
// the benchmarks and the tests.  Every call the model side makes is answered
// as by a steady-state block that has no host behind it; a subclass
// overrides what it wants to watch or answer otherwise.
#pragma once

#include "foundation/veltexp_api.h"
#include "model/krincrementalupdate.h"

namespace velt {

class VELTEXP_CLASS StandaloneController : public KR_IncrementalUpdate {
 public:
  StandaloneController();
  ~StandaloneController() override;

  // Runs the queue as a block's runner does: every queued node's
  // UpdateProblem (a node removed meanwhile is not visited) until nothing
  // is queued (at most 100 rounds, so that two nodes that keep queueing
  // each other cannot hold the caller).
  void RunQueue();

  // Also skips the node in the queues being run, so that a node that goes
  // during RunQueue is not visited.
  HRESULT Remove(KR_Update* node) override;

  int RunDeferredUpdates() override { return 0; }
  void PerformStructuralChange() override {}
  void UpdateHostVariable(KR_Variable*, bool) override {}
  void DegreesOfFreedom() override {}
  bool HasGlobalData(const KR_Variable*) override { return false; }
  void UpdateAfterStructuralChange() override {}
  void UpdateHostActivity() override {}
  bool CheckPort(KR_Containable*, bool) override { return true; }
  void SetFixConnectedInletPorts(bool) override {}
  bool FixConnectedInletPorts() override { return false; }
  void SetHost(const char*) override {}
  void SetRunMode(const char*, bool) override {}
  void SetRunModeValue(int) override {}
  const char* Host() override { return ""; }
  int RunMode() override { return 2; }  // "Steady State"
  void SetEOStatus(const char*) override {}
  void SetSMStatus(const char*) override {}
  const char* SMStatus() override { return ""; }
  const char* EOStatus() override { return ""; }
  void SetSolutionModeToEO(bool) override {}
  bool SolutionModeToEO() override { return false; }
  const char* SolutionMode() override { return ""; }
  void RegisterGlobalStructure(KR_ModelType*) override {}
  void RegisterGlobalStructureReference(KR_Containable*, bool) override {}
  void DeregisterGlobalStructure(KR_ModelType*) override {}
  void DeregisterGlobalStructureReference(KR_Containable*) override {}
  KR_ModelType* ResolveGlobalStructureReference(KR_Containable*) override { return nullptr; }
  void OnModelDestroyed(KR_ModelType*) override {}
  KR_ModelType* CreateModel(const char*, const char*, int&) override { return nullptr; }
  DLLFunction* FindDLLFunction(const char*, const char*, DLLInitializationData*, const char*) override {
    return nullptr;
  }
  bool IsVariableFree(KR_Variable*) override { return true; }
};

}  // namespace velt
