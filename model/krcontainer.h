// KR_Container: a model node with children (models, ports, structures).  It
// runs the update passes over its children, records what its assignments and
// equations read, and resolves the externals and globals it declares.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/krptrvector.h"
#include "model/krdependency.h"
#include "model/krtype.h"

class KR_Connection;
class KR_GlobalBase;
class KR_PortType;
class KR_Set;

class VELTEXP_CLASS KR_Container : public KR_Type {
 public:
  // Update flag word bits.
  static constexpr int kNeverInitialised = 1;
  static constexpr int kLocalAssignments = 2;
  static constexpr int kLocalEquations = 4;
  static constexpr int kChildAssignments = 16;
  static constexpr int kChildEquations = 32;
  static constexpr int kInitialisation = 64;
  static constexpr int kResynchronise = 128;
  // Phase words.
  static constexpr int kIdle = 1;
  static constexpr int kInitialising = 2;
  static constexpr int kArrayInitialising = 4;
  static constexpr int kSynchronising = 8;
  static constexpr int kRunningLocalAssignments = 16;
  static constexpr int kRunningLocalEquations = 32;
  static constexpr int kRunningChildAssignments = 128;
  static constexpr int kRunningChildEquations = 256;
  static constexpr int kReleasing = 512;

  KR_Container() = default;
  KR_Container& operator=(const KR_Container&) = delete;
  ~KR_Container() override;

  // --- update passes ------------------------------------------------------
  HRESULT UpdateInitialise() override;
  HRESULT UpdateAssignments(bool force) override;
  HRESULT UpdateEquations(bool force) override;
  HRESULT ValidateProblem(int& counter) override;
  HRESULT UpdateProblem() override;
  HRESULT OnDependencyChange(KR_VarParamProp* property) override;
  int UpdateStatus(int event, bool queue) override;

  // --- automation (defined with the automation objects) --------------------
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // --- containment --------------------------------------------------------
  int ContainedObjects() const override;
  KR_Containable* ContainedObject(int i) const override;
  void AddPropertyToContainer(KR_Type* node) override;
  void ReplacePropertyInContainer(KR_Type* oldNode, KR_Type* newNode) override;
  void AddExternalToContainer(KR_ExternalBase* external) override;
  void ExternalsMap(const char* map) override;
  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* CreateMissingProperty(const char* path) override;
  KR_Containable* FindExternal(const char* name) override;
  void RegisterComponentListManager(IVELTAdapterComponentListManager* manager) override;
  IVELTAdapterComponentListManager* ComponentListManager() override;
  void SetUpdateController(KR_IncrementalUpdate* controller, bool store) override;
  KR_IncrementalUpdate* UpdateController() override;
  void RemoveDependenceOn(KR_VarParamProp* property) override;
  void CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) override;
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;
  bool ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) override;
  void DestroyingEO() override;
  KR_AssignStatus RefreshComponents(const char* name) override;
  KR_AssignStatus RefreshOptions(const char* name) override;
  void SetVirtualHolder(KR_VirtualBase* holder) override;
  KR_VirtualBase* VirtualHolder() override;
  bool FindPortVariable(KR_Connection* connection, KR_Variable* variable) override;
  void MatchPortVariables(KR_Connection* connection, KR_Containable& other) override;
  void DumpStructure() override;
  void PropertyIterator(PropertyIteratorFunction& visitor) override;
  void RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) override;

  void RemoveFromDependencySystem() override;
  int GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                             KR_Variable** vars, int& nVars) override;
  void SetDims() override;
  int PortCount(bool nested) const override;
  KR_Type* GetPort(int& index, bool nested) override;
  void Reset(const KR_IncrementalUpdate* context) override;

  // The compiled model's assignment statements and equation set-up.  The
  // bases make this container's table the one being recorded and answer 0.
  virtual HRESULT ExecuteAssignments(int system, int level);
  virtual int SetUpEquations();
  virtual KR_PortType* CreateConnectionPort(const char* name, unsigned flags);
  virtual KR_PortType* FindConnectionPort(const char* name);
  // The connections the last execution of the assignments made, handed
  // over to the caller (which destroys them).  Model types override it.
  virtual void TakeConnectionsMade(std::vector<KR_Connection*>& connections);

  HRESULT UpdateLocalAssignments();
  HRESULT UpdateLocalEquations();
  void AssignComponentListFromParent(int level);
  // Assigns value to set when the set was never assigned or force is set.
  void InitialiseInternalIndexSet(KR_Set& set, KR_Value* value, int force);
  // The shared member of "GLOBAL" for the global's name (created on first
  // use); asked of the top model.
  KR_Containable* FindGlobal(KR_GlobalBase* global);
  KR_Container* Globals() const { return m_globals; }

  int Status() const { return m_status; }
  void Status(int word) { m_status = word; }
  int Action() const { return m_action; }
  void Action(int phase) { m_action = phase; }
  KR_DependencyTable& DependencyTable() { return m_dependencies; }
  uint32_t Externals() const { return m_externals.Elements(); }
  KR_ExternalBase* External(uint32_t i) const;
  // Takes a child out of the children (a virtual holder's instance that the
  // holder destroys); nothing when it is not a child.
  void ForgetChild(const KR_Containable* child);
  // Takes an external that goes out of the externals list.
  void ForgetExternal(const KR_ExternalBase* external);

  // Passes are cut after this many rounds that leave the flag word set.
  static constexpr int kMaxUpdateRounds = 100;
  static constexpr int kMaxAssignmentRounds = 10;

 protected:
  // A copy takes the source's name (not copied) and starts empty.
  KR_Container(const KR_Container& other);

 private:
  friend class KR_Containable;
  void DestroyGlobals();
  // Lists node as the last child, taking it out of the children of any
  // container that held it before.
  void HoldChild(KR_Type* node);
  // Takes child out of the children (it goes, or is replaced).  Its place
  // is only emptied, and the list closed up at the next look at it: a
  // model's children that go one after the other from the first then cost
  // nothing each.
  void LetGo(KR_Containable& child);
  void CloseUp() const;
  // Tells the children still listed that this container goes.
  void ReleaseChildren();
  // Appends to the children or externals; on failure reports and marks the
  // container so that its first pass fails.
  void Hold(KR_LongPtrVector& members, KR_Containable* member);
  // Removes member from members, searching from the end (members usually
  // go in the reverse order of their addition).
  static void Forget(KR_LongPtrVector& members, const KR_Containable* member);
  // The walk of a dotted path that FindProperty and CreateMissingProperty
  // share; the rest after the first child is handed to next on that child.
  KR_Containable* LookUpPath(const char* path, KR_Containable* (KR_Containable::*next)(const char*));

  KR_DependencyTable m_dependencies;
  int32_t m_status = kNeverInitialised;
  int32_t m_action = kIdle;
  const char* m_externalsMap = "";
  // Counted in 32 bits: a container holds every child it is given.
  KR_LongPtrVector m_externals;
  // Closed up lazily (CloseUp) after children went; every read closes it.
  mutable KR_LongPtrVector m_children;
  mutable uint32_t m_emptiedChildren = 0;
  KR_IncrementalUpdate* m_controller = nullptr;
  KR_Container* m_globals = nullptr;
  velt::NodeWatch m_virtualHolder;
  // Set when a child or an external could not be held (memory ran out):
  // the first pass then fails instead of running a model with parts
  // missing.
  bool m_lostMembers = false;
  IVELTAdapterComponentListManager* m_manager = nullptr;
};

namespace velt {

// The combination rule of results over children, externals or elements:
// the first failure wins, else the first non-zero informational code.
inline void CombineResults(HRESULT& running, HRESULT result) {
  if (result < 0) {
    if (running >= 0) running = result;
  } else if (result != 0 && running == 0) {
    running = result;
  }
}

// Set while the activity walk is inside a port that is exported to the host.
VELTEXP_API bool& InsideExportedPort();

// Makes the "GLOBAL" container of a top model.  The equations layer
// registers one that makes a model type; the default makes a plain
// container.
using GlobalsFactory = KR_Container* (*)();
VELTEXP_API void SetGlobalsFactory(GlobalsFactory factory);

// The empty container handed out by model-level connection operations.
VELTEXP_API KR_Container& EmptyContainer();

}  // namespace velt

// The process-wide empty container.
VELTEXP_API extern KR_Container _veltexpEmptyContainer;
