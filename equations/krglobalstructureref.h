// A global-structure reference: a string parameter of a model whose value
// names a shared structure instance (a block of global data elsewhere in the
// flowsheet) and whose VALID set lists the instances in scope.  While the
// name resolves, the reference leads to the shared instance; otherwise it
// keeps a private dummy instance of the referenced type and forwards the
// update passes and the equation-system walks to it.
//
// Links and who cuts them:
//   reference -> instance: a dummy is owned and destroyed by the reference;
//     a shared instance is watched (NodeWatch), and the registry unlinks
//     every reference from a model that goes (UnlinkGSIData).
//   reference -> controller: registered with the controller; the reference
//     deregisters on its way out, and a block that goes first forgets it
//     (ForgetController).  Other controllers are not bound to tell, so the
//     controllers are kept with their serials and called only while they
//     live.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "equations/krmodeltype.h"
#include "foundation/veltexp_api.h"
#include "model/krparameter.h"

class VELTEXP_CLASS KR_GlobalStructureRefBase : public KR_STRINGPARAMETER {
 public:
  // Keeps the instance (the model library's dummy, owned); not resolved.
  explicit KR_GlobalStructureRefBase(KR_ModelType* instance);
  ~KR_GlobalStructureRefBase() override;
  KR_GlobalStructureRefBase(const KR_GlobalStructureRefBase&) = delete;
  KR_GlobalStructureRefBase& operator=(const KR_GlobalStructureRefBase&) = delete;

  // --- the model library's typed reference ------------------------------------
  virtual KR_ModelType* NewDummyInstance() = 0;
  virtual bool IsReferencedType(KR_ModelType* model) = 0;
  void RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) override;

  static const char* KR_ContainerId() { return "Global structure reference name exported from VELT"; }
  const char* KR_DefaultDESCRIPTION() const override;
  bool ContainerDerivesFrom(const char* typeText) override;
  KR_Value* KR_DefaultVALID() const override;

  // The instance in use, after remembering this reference as the last used.
  KR_ModelType* Dereference();
  KR_ModelType* Instance() const { return static_cast<KR_ModelType*>(m_instance.Get()); }
  bool IsResolved() const { return m_resolved; }
  KR_GlobalStructureRefBase* AddProperty(KR_Containable* parent, const char* name, const char* description,
                                         KR_Direction direction, bool copyName);

  // --- the valid list -------------------------------------------------------------
  bool CheckTypeAndAddToValidList(KR_ModelType* instance);
  // True when the current value named the instance and was cleared.
  bool CheckTypeAndRemoveFromValidList(KR_ModelType* instance);
  void CheckTypeAndUpdateValidListAfterGSIRename(KR_ModelType* instance, const char* oldName);

  KR_AssignStatus ClipValue(KR_VarParamProp* property, KR_Value* value) override;
  // Resolution after the name changed.
  void PropertyChanged(bool force) override;

  void MakeDummy();
  void DestroyDummyInstance();
  // Lets go of a shared instance: the controller's activity and dependencies
  // in it are cancelled and the controller is told.  The fields are cleared
  // before anything is called, so a call that comes back finds nothing.
  void UnlinkGSIData(KR_ModelType* model);

  // --- controller -----------------------------------------------------------------
  void SetUpdateController(KR_IncrementalUpdate* controller, bool store) override;
  KR_IncrementalUpdate* UpdateController() override;
  // The controller went first: nothing of it is called again.
  void ForgetController(const KR_IncrementalUpdate* controller);
  bool RegisteredWithAny() const { return !m_registeredWith.empty(); }

  // --- forwarded to an unresolved instance -----------------------------------------
  HRESULT UpdateInitialise() override;
  HRESULT UpdateAssignments(bool force) override;
  HRESULT UpdateEquations(bool force) override;
  HRESULT ValidateProblem(int& counter) override;
  HRESULT UpdateProblem() override;
  void CountEqnsAndNZs(int& equations, int& nonZeros) override;
  void MaxGroupNo(int& group) override;
  int Residuals(double* values, int n, int row) override;
  int Jacobian(double* values, int n, int row) override;
  int JacPattern(int64_t*& rows, int64_t*& columns, KR_EquationType** equations) override;
  void CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) override;
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;
  KR_Containable* CreateMissingProperty(const char* path) override;
  void Reset(const KR_IncrementalUpdate* context) override;

  // Set while the current top-level assignment carries ",checktype=no":
  // every later reference assignment of it is accepted unchecked.
  static bool m_bCheckTypeOff;

 private:
  // The instance to forward to: an unresolved one, else null.
  KR_ModelType* Forwarded() const { return m_resolved ? nullptr : Instance(); }
  // Whether text names a structure of the referenced type inside the
  // reference's own block.
  bool NamesStructureInOwnBlock(const char* text);
  void AttachDummy(KR_ModelType* dummy);

  velt::NodeWatch m_instance;
  velt::ControllerRef m_controller;
  // Every controller this reference registered with, stored or not, so
  // that it leaves exactly those.
  std::vector<velt::ControllerRef> m_registeredWith;
  bool m_resolved = false;
  bool m_unlinking = false;
};

namespace velt {

// Clears the checktype flag when a top-level assignment ends (and when it
// begins), so that a suffixed value never leaves later assignments
// unchecked.  Nested scopes leave the flag to the outermost.
class VELTEXP_CLASS CheckTypeScope {
 public:
  CheckTypeScope() noexcept;
  ~CheckTypeScope();
  CheckTypeScope(const CheckTypeScope&) = delete;
  CheckTypeScope& operator=(const CheckTypeScope&) = delete;

 private:
  bool m_outermost;
};

// Splits a type description at its last tab into name and version; a
// missing tab leaves the version empty.
VELTEXP_API void SplitTypeDescription(const char* description, std::string& name, std::string& version);

}  // namespace velt
