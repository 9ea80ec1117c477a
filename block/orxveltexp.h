// The block adapter: one framework block per host block that runs a model,
// and at the same time that model's update controller.  It loads the model
// from a model specification string, holds the one reference its block
// keeps, and shares the model with an equation-oriented twin or with the
// blocks made for its global structures.
//
// Links kept as plain pointers, and who cuts them:
//   twin <-> block (alter egos): whichever goes first clears the other's;
//     a block going first takes the model away from its twin, which is then
//     detached and keeps no pointer into the model.
//   structure block -> creator: the creator clears it when it goes first.
//   model -> controller: a block going while the model lives on leaves the
//     model without a controller (or gives it back to the block, for a twin).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "foundation/krsetvalue.h"
#include "foundation/krvalue.h"
#include "foundation/veltexp_api.h"
#include "model/krincrementalupdate.h"
#include "model/krset.h"

class KR_EquationType;
class KR_ORX_Port;
class KR_PortType;
class ORXVELTPort;
class KR_ModelDiscontinuity;
class KR_ModelExtensions;
class KR_ModelExtensions2;
class KR_ModelType;
class KR_VarParam;
class KR_VarParamProp;
class KR_Variable;
class ORXVELTExp;
class RTOCfg;
class VarProfile;
class rtproc_table_t;
class EBSContext;
class VELTEBSolveCmd;
struct rtopipe;
struct value_t;
struct rto_varlst_t;
struct rto_eqnlst_t;

namespace velt {

// Sets the current context, the equation-context flag and the EO-access
// flag for one adapter entry and puts back, when the entry ends, the values
// they had when it began: entries nest (a twin forwarding to its block, a
// block changing a connected one), and none may leave the process-wide
// state changed for its caller.
class VELTEXP_CLASS CurrentControllerGuard {
 public:
  CurrentControllerGuard() noexcept;
  ~CurrentControllerGuard();
  CurrentControllerGuard(const CurrentControllerGuard&) = delete;
  CurrentControllerGuard& operator=(const CurrentControllerGuard&) = delete;

 private:
  // Restored only while it lives: the guarded call may remove its block.
  ControllerRef m_context;
  int m_eqnContext;
  uint32_t m_eoAccess;
};

// Process-wide state of the adapters.
struct AdapterProcessState {
  int liveBlocks = 0;             // adapters constructed and not yet destroyed
  bool binDirInPath = false;      // the program directory was put on PATH
  int hostNotificationsSuppressed = 0;
};
VELTEXP_API const AdapterProcessState& AdapterState();

// Raises the host-notification suppression counter for its lifetime: while
// a block writes to the host, the host's echo of that write is not taken
// for an edit.  Raised and lowered in pairs on every path.
class VELTEXP_CLASS HostNotificationSuppression {
 public:
  HostNotificationSuppression() noexcept;
  ~HostNotificationSuppression();
  HostNotificationSuppression(const HostNotificationSuppression&) = delete;
  HostNotificationSuppression& operator=(const HostNotificationSuppression&) = delete;
};
// The same counter raised and lowered apart (by a port notifier, around a
// model's disconnection); lowering never goes below 0 and answers true
// when it went from 1 to 0.
VELTEXP_API void RaiseHostNotificationSuppression() noexcept;
VELTEXP_API bool LowerHostNotificationSuppression() noexcept;
// Back to the start-up values (for tests; live blocks are not counted again).
VELTEXP_API void ResetAdapterProcessStateForTests();

// The equations' post-calls in order, each told true while none failed;
// more than one failure is reported with their count.  Answers the failures.
VELTEXP_API int PostCallEquations(const std::vector<KR_EquationType*>& equations);

// The host's specification code of a variable for a block: 7 Initial, 1
// Fixed or Vary (and for a variable not active in the block), 0 otherwise.
// One function for the initialise hook and every push to the host.
int HostSpecificationCode(KR_Variable& variable, const KR_IncrementalUpdate* block);
// The host record bits of the attributes the user assigned (the user bit
// of their precedence words set).
int64_t UserAssignmentMask(KR_Variable& variable);
// The property that holds the assignment of a property flag (2 value, 4
// lower, 8 upper, 1 specification, 0x10 scale, 0x20 units), when it exists
// and holds one; never creates a property.
KR_VarParamProp* AssignedProperty(KR_Variable& variable, uint32_t flag);

// Reads registry value "Bin" of HKLM "SOFTWARE\Brevanto\KRSystem\<version>\Dir"
// into out (at most size bytes with the terminator; out is emptied first).
// 0 on success; 1 when the key or value cannot be read or does not fit.
VELTEXP_API int GetBinDirectory(char* out, const char* version, uint32_t size);

// Whether a ':'-separated list holds the entry exactly (whole entries only).
VELTEXP_API bool PathListHoldsEntry(const std::string& list, const std::string& entry);

// The model's fully qualified name: upper case, with its parent path.
VELTEXP_API std::string QualifiedModelName(const KR_ModelType& model);

// Reads a text file whole into *text (a new BSTR; the file's bytes read in
// the ANSI code page, ending at the first NUL).  0, or E_FAIL when the file
// cannot be opened or read or is larger than kMaxScriptFileBytes; *text is
// then unchanged.
inline constexpr uint32_t kMaxScriptFileBytes = 16u * 1024u * 1024u;
VELTEXP_API HRESULT ReadTextFile(BSTR path, BSTR* text);

// The exported script entry point's work (block: the adapter, or null for
// a handle that is not one).
int RunVBScript(ORXVELTExp* block, const char* name, const char* path);

// The document scripts of the process have been looked for (for tests: a
// reset lets a test see the first run again).
VELTEXP_API bool DocumentScriptsDone();
VELTEXP_API void ResetDocumentScriptsForTests();

// The sizes of the process-wide global-structure tables.
VELTEXP_API size_t RegisteredGlobalStructures();
VELTEXP_API size_t RegisteredGlobalStructureReferences();

}  // namespace velt

class VELTEXP_CLASS ORXVELTExp : public ORXEOBlockImpl,
                                 public IComponentListUser,
                                 public IVELTAdapterComponentListManager,
                                 public KR_IncrementalUpdate {
 public:
  static constexpr int32_t kDofUnknown = 0x7FFFFFFF;
  // Another block changed and this one must recount.
  static constexpr int32_t kDofConnected = 999999;
  // Host profiles by variable name, kept across a re-dimensioning.
  using VariableProfiles = std::unordered_map<std::string, std::unique_ptr<VarProfile>>;
  // Restarts of the update runner after the model's arrays changed while it
  // was validated; a model that keeps changing is given up on after these.
  static constexpr int kMaxValidationRestarts = 8;

  // The ordinary block (factory and exported entry points).
  ORXVELTExp(const char* name, bool eoInstance, rtproc_table_t* commandTable);
  // The equation-oriented twin over the model of an existing block.
  ORXVELTExp(const char* name, KR_ModelType* model, int compatibility);
  // A block for a global structure, sharing the creator's model.
  ORXVELTExp(const char* name, ORXVELTExp* creator);
  ~ORXVELTExp() override;

  // Primary table, new operations.
  virtual void SetBinDirInPath(bool on);
  virtual bool BinDirInPath();

  // IORXAttribute: the adapter's own attributes, then the model's
  // parameters, before the framework's.
  int attr_num() override;
  const char* attr_name(int i) override;
  bool attr_lookup_value(const char* name, value_t* out) override;
  bool attr_assign_value(const char* name, const value_t* in) override;
  bool attr_lookup_ismodified(const char* name) override;
  const orx_attr_info_t* attr_lookup_info(const char* name) override;
  bool is_a(const char* type) override;
  // The framework's record with the adapter's block type and the model's
  // type text (or "UNDEFINED MODEL").
  void info(rto_blkinfo_t& record) override;
  // Converts a host value into out as a model value of type (a TQValue
  // code); out must be untyped.  False for a combination it cannot make.
  bool ConvertHostValue(const value_t* v, KR_Value* out, uint16_t type);

  void Destroy() override;
  bool BlockVarAttributeChanged(int variable) override;
  bool EventTripped() override;
  bool HasDiscontinuity() override;
  void EventReset() override;
  bool EventChanged() override;
  using ORXEOBlockImpl::GetEqnActivityPattern;
  bool GetEqnActivityPattern(int row, bool mapStates, bool flag, int* n, const int* varNumbers,
                             uint8_t* pattern) override;

  // --- solve hooks -------------------------------------------------------------
  void user_dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) override;
  void user_ini(orx_status_t& status) override;
  void user_pat(rt_jac_t* jacobian, orx_status_t& status) override;
  void user_pre_solve(orx_status_t& status) override;
  void user_post_solve(orx_status_t& status) override;
  void user_residual(orx_status_t& status) override;
  void user_jac(orx_status_t& status) override;
  void user_jac_group(int group, orx_status_t& status) override;
  void residual_group(int group, orx_status_t& status) override;
  bool CanEvaluateGroups() override;
  void jac_group(int group, orx_status_t& status) override;
  void jac(orx_status_t& status) override;
  void pre_solve(orx_status_t& status) override;
  void post_solve(orx_status_t& status) override;
  void move(int dv, int de, int dnz) override;

  // --- block methods, scripts and the EBSOLVE command (block/orxveltexpmethod.cpp)
  // The adapter's own methods and the model's scripts first, then the
  // host's method of the same name.
  int method(const char* name, const value_t* args = nullptr, int count = 0, EBSContext* context = nullptr) override;
  // The host's method object of the name (an input pipe; destroy it with
  // rtodestroy), or null.
  void* access_host_method(const char* name) override;
  // 1 when the adapter handled the method, 0 or -1 when it did not.
  int DispatchMethod(const char* name, EBSContext* context, int count);
  // The model's script of that name run as a block method: 1 ran, 0 no
  // host could be made, -1 no such script.
  int RunModelScript(const char* name);
  // The model's "EBSOLVE" text run in the context as a method of this
  // block: 1 ran, 0 nothing ran (no text, no context, a text that does not
  // convert).
  int RunEBSolveText(EBSContext* context);
  void RegisterEBSolveCommand(rtproc_table_t* table);
  void RemoveEBSolveCommand();
  // The command this block registered, while it is in a table.
  const VELTEBSolveCmd* EBSolveCommand() const { return m_ebsolveCommand.get(); }
  // Whether the model (or the host) has an "EBSOLVE" to run.
  bool HasEBSolve();
  // The form flags every method and script run sets.
  bool ScriptFormFlag() const { return IsEOAlterEgo(); }

  // --- host variable exchange --------------------------------------------------
  // The host's edit of variable (host number) reaches the model.
  void ApplyHostAttributeChange(int hostVariable);
  void UpdateHostLinearity(bool skipHost);
  void CopyHostValuesToModel(const double* values);
  void CopyHostValuesToModelForGroup(const double* hostValues, int group);
  void UpdateValuesFromHost(KR_Containable* scope) override;
  RTOContainer* HostContainer() override;
  const double* VariableValues(bool useCache);
  const double* HostValueVector() const override;

  // IORXPersist: the model specification and block name beside the
  // framework part, so that a fresh block loads the same model first.
  void instance_class(char* buffer) override;
  int save(IStorage* storage) override;
  int load(IStorage* storage) override;

  // --- model loading ---------------------------------------------------------
  // Loads the model named by a string value (other kinds count as the empty
  // text); the error text, or null on success.  A block loads one model.
  const char* LoadModel(const value_t* specification, const char* blockName);
  // Parses, loads and creates; with a name the model becomes this block's.
  // *error is null, or a fixed text on failure.
  KR_ModelType* CreateModel(const char* specification, const char* name, const char** error);
  void CacheModelTypeName();

  // --- KR_IncrementalUpdate ----------------------------------------------------
  HRESULT Remove(KR_Update* node) override;
  int RunDeferredUpdates() override;
  void PerformStructuralChange() override { (void)ChangeStructure(); }
  void UpdateHostVariable(KR_Variable* variable, bool flag) override;
  void DegreesOfFreedom() override;
  bool HasGlobalData(const KR_Variable* variable) override;
  void UpdateAfterStructuralChange() override;
  void UpdateHostActivity() override;
  bool CheckPort(KR_Containable* object, bool flag) override;
  void SetFixConnectedInletPorts(bool on) override;
  bool FixConnectedInletPorts() override;
  void SetHost(const char* host) override;
  void SetRunMode(const char* mode, bool notify) override;
  void SetRunModeValue(int mode) override;
  const char* Host() override;
  int RunMode() override;
  void SetEOStatus(const char* status) override;
  void SetSMStatus(const char* status) override;
  const char* SMStatus() override;
  const char* EOStatus() override;
  void SetSolutionModeToEO(bool on) override;
  bool SolutionModeToEO() override;
  const char* SolutionMode() override;
  void RegisterGlobalStructure(KR_ModelType* model) override;
  void RegisterGlobalStructureReference(KR_Containable* reference, bool flag) override;
  void DeregisterGlobalStructure(KR_ModelType* model) override;
  void DeregisterGlobalStructureReference(KR_Containable* reference) override;
  KR_ModelType* ResolveGlobalStructureReference(KR_Containable* reference) override;
  void OnModelDestroyed(KR_ModelType* model) override;
  // The model side's form: a non-zero error word when no model was made.
  KR_ModelType* CreateModel(const char* specification, const char* name, int& error) override;
  DLLFunction* FindDLLFunction(const char* function, const char* library, DLLInitializationData* data,
                               const char* signature) override;
  bool IsVariableFree(KR_Variable* variable) override;
  const char* Context() override;
  bool IsBlockAdapter() const override;
  bool IsStructureOnlyBlock() const override;
  void UnlinkGlobalStructureReference(KR_ModelType* model) override;

  // --- degrees of freedom and structural change (block/orxveltexpstructure.cpp)
  // The structural change with its answer: false when the re-dimensioning
  // failed.  PerformStructuralChange runs it for the model side.
  bool ChangeStructure();
  // The change of this block's own placement, whatever its partner did.
  bool ChangeOwnStructure();
  // The partner of a twin the host placed while the partner is outside the
  // matrix: the partner holds the model's queue, the twin the host's slice.
  ORXVELTExp* PlacedTwinsPartner() const;
  // Queued model changes this block must run before it recounts.
  bool UpdatesPending() const;
  // The DOF cache of the block and of its partner: not yet computed, or to
  // be recounted because a connected block changed.
  void MarkDOFUnknown();
  void MarkDOFConnected();
  // Runs DegreesOfFreedom and answers the DOF; nothing while it cannot be
  // known (counts not yet made, incremental update disabled, or a recount
  // owed to a connected block), so that no marker passes for a count.
  std::optional<int32_t> KnownDegreesOfFreedom();
  // Takes each host variable's profile into the map under its name, and
  // hands them back to the variables of the same names.
  void SaveVariableProfiles(VariableProfiles& profiles);
  void RestoreVariableProfiles(VariableProfiles& profiles);
  // For a global-structure block: the blocks whose references use its model
  // recount (structural) and the instances its own references use update.
  void RefreshGlobalStructureUsers(bool structural);
  // Whether updates wait or a connected block's change is to be recounted,
  // outside a running structural change.
  bool StructuralChangeDue() const;
  bool Rename(const char* oldName, const char* newName);
  // The equations' post-calls, when their pre-calls ran.
  void PostCallProcedures();
  // The value last announced to the host (kDofUnknown: none yet).
  int32_t LastReportedDof() const { return m_lastReportedDof; }
  int StructuralNesting() const { return m_structuralNesting; }

  // --- connected inlet ports (block/orxveltexpinlets.cpp) --------------------
  // TransferPortStream (declared with the host ports) fixes the variables
  // of a connected input-only port, and frees them on disconnection, on the
  // block that owns the model's sequential form.
  // Assigns a specification at the precedence value carries; a state's
  // derivative keeps its own specification at that precedence.
  KR_AssignStatus AssignSpec(KR_Variable* variable, KR_Value& value, int spec);
  // Takes back the fixing of a connected inlet; true when one was removed.
  bool RetractInletSpec(KR_Variable* variable);
  // The precedence word of the fixing (and of its retraction).
  uint32_t InletFixingPrecedence() const;

  // --- global-structure registry (block/orxveltexpglobal.cpp) ----------------
  bool CreateGlobalStructure(const char* name, ORXEOBlock*& out, ORXEOBlock* owner) override;
  bool IsGlobalStructureOfType(const char* typeName) override;
  // For a global-structure block: one more use, answering the count (0 for
  // other blocks).
  int AddGlobalStructureUse();
  // One use less; at none the configuration is asked to remove the block
  // (which may destroy it: the caller touches it no more).  0 for other
  // blocks.
  int ReleaseReference();
  void UpdateValidListsAfterRename(const char* oldFullName);
  RTOCfg* RootConfig();
  int GlobalStructureUses() const { return m_globalStructureUses; }
  const std::vector<KR_Containable*>& GlobalStructureReferences() const { return m_gsReferences; }
  const std::vector<ORXVELTExp*>& LinkedInstanceBlocks() const { return m_linkedInstances; }

  // --- component lists --------------------------------------------------------
  // The host's lists as the model reaches them: looked up (or made from the
  // model library's settings) under "<model>.<name>", the block registered
  // as their user while the model holds them.
  IHostComponentList* GetComponentList(const char* name) override;
  void ReleaseComponentList(IHostComponentList* list) override;
  void BeginPropertiesCall() override;
  void EndPropertiesCall() override;
  const KR_SetValue& ValidLists() override;
  // The host's edits.
  void ComponentsEdited(const char* fullName) override;
  void OptionsEdited(const char* fullName) override;
  void ValidListEdited(int operation, const char* name, const char* other) override;
  // Takes the host's manager from the registered container and makes the
  // block the model's manager of lists; once, from the dimension hook.
  void AttachComponentListManager();
  bool ComponentListsAttached() const { return m_componentListsAttached; }
  IHostComponentListManager* HostComponentListManager() const { return m_componentListManager; }
  const std::vector<std::string>& CreatedComponentLists() const { return m_componentListNames; }

  // --- host ports (block/orxveltexpports.cpp, block/orxveltexpinlets.cpp) ---
  // Shows every exported model port as a host port (a port that cannot be
  // created or added sets *status to 1; nothing clears it).
  void ExposePorts(orx_status_t* status);
  // The "ACTIVATEPORTS" entry: the same, with the status ignored.
  void ExposeAllPorts();
  void ExposePort(KR_PortType& port, orx_status_t* status);
  // A mixed/solid port: 1 when the host port cannot be created or added.
  int ExposeSolidPort(KR_PortType& port, const std::string& hostName);
  // Stores the host number of variable at host port position (1-based,
  // then advanced) and answers it; 0 when the block has no variables.
  int AddPortVariable(ORXVELTPort& hostPort, int& position, KR_Variable* variable);
  // Reports connected inlet ports without flow; true when one was reported.
  bool CheckInletPortFlows();
  // Gives every port notifier of this block back (deleting its host port
  // unless keepHostPorts); those on ports no longer exported are detached.
  void ReleasePortNotifiers(bool keepHostPorts);
  // The notifiers this block made and that still live.
  const std::vector<KR_ORX_Port*>& PortNotifiers() const { return m_portNotifiers; }
  void AdoptPortNotifier(KR_ORX_Port* notifier);
  void ForgetPortNotifier(KR_ORX_Port* notifier);
  // Hands the model port's stream over to the host port as it is connected
  // (or disconnected) there; the stream the model should now follow, or null.
  void* TransferPortStream(KR_PortType* port, ORXVELTPort* hostPort, bool connected);
  // Connects the model port to the named stream of the model; false when it
  // cannot be connected.
  bool ConnectPortByName(KR_PortType* port, const char* stream);

  // Sets the EO (eoSide) or SM status of this block and of its alter ego.
  void SetStatus(const char* status, bool eoSide);

  // --- read access -----------------------------------------------------------------
  KR_ModelType* Model() const { return m_model; }
  KR_ModelExtensions* ModelExtensions() const { return m_modelExt; }
  KR_ModelExtensions2* ModelExtensions2() const { return m_modelExt2; }
  int Compatibility() const { return m_compatibility; }
  const void* PropertyInfoAddress() const { return m_propertyInfo; }
  const std::string& ModelLibraryFile() const { return m_modelLibraryFile; }
  const std::string& ModelTypeName() const { return m_modelTypeName; }
  const std::string& Specification() const { return m_specification; }
  const std::string& BlockName() const { return m_blockName; }
  bool Detached() const { return m_detached; }
  bool IsStructureBlock() const { return m_isStructureBlock; }
  ORXVELTExp* Creator() const { return m_creator; }
  int32_t CachedDof() const { return m_dof; }
  bool NeedsRecount() const { return m_needsRecount; }
  int ProcedureMode() const { return m_procedureMode; }
  void set_diag_level(int level) { m_diagLevel = level; }
  int ActiveVariables() const { return m_nActiveVars; }
  int Equations() const { return m_nEquations; }
  int NonZeros() const { return m_nNonZeros; }
  int Parameters() const { return m_nParams; }
  KR_Variable* ActiveVariable(int i) const;
  bool Presolved() const { return m_presolved; }
  bool Initialised() const { return m_initialised; }

 private:
  // Raises the live-block counter for exactly the lifetime of the block.
  class LiveBlock {
   public:
    LiveBlock();
    ~LiveBlock();
    LiveBlock(const LiveBlock&) = delete;
    LiveBlock& operator=(const LiveBlock&) = delete;
  };

  void CommonInitialisation(const char* name, bool eoInstance);
  void PrependProgramDirectoryToPath();
  void TakeExtensionViews();
  // The controller of the model as a block adapter, or null.
  static ORXVELTExp* AdapterOf(KR_IncrementalUpdate* controller);

  // Cuts every registry link of this block: its references forget it, and
  // the blocks it counts a use on (and that count one on it) are unlinked.
  void ReleaseGlobalStructureLinks();

  // Teardown, one path each.
  void TearDownTwinOfLiveBlock();
  void TearDownDetachedTwin();
  void TearDownBlock();
  // The twin loses its model: nothing it keeps points into the model after.
  void DetachTwin(ORXVELTExp& twin);
  // Drops every pointer gathered from the model (the counts stay).
  void DropModelViews();
  void ReleaseEquationObjects();
  // Releases one reference held on model; when the model lives on and its
  // controller is this block, control goes to handTo (null: none).
  void ReleaseModelReference(KR_ModelType* model, KR_IncrementalUpdate* handTo);

  // Component lists: the pieces of teardown and of the host's edits.
  void ShareComponentListManager(const ORXVELTExp& from);
  void UnregisterComponentListManagerOnModel();
  void ReleaseComponentListManager();
  void FollowListEdit(const char* fullName, bool components);
  void FillNewComponentList(IORXComponentList& list, const char* name, const std::string& fullName);

  // The solve hooks' pieces.
  bool FormFlag() const;
  // Sets the process-wide state an evaluation of this block reads.
  void EnterEvaluation();
  void SetSimulationTime();
  void FailDimension(int result);
  void FillVariableRecord(rto_varlst_t* vars, int host, KR_Variable& variable, bool ownModel);
  void FillEquationRecords(rto_varlst_t* vars, rto_eqnlst_t* eqns);
  void ClearHostVectors();
  // What every evaluation entry does first: the time, and the pre-solve
  // when none ran; false (with the status set) when nothing can be
  // evaluated (no model, a group outside the block, a failed pre-solve).
  bool BeginEvaluation(int group, orx_status_t& status);
  // Whether the host's lists hold the block's slice; when they do, the
  // host vectors are fetched and kept.
  bool HostHoldsSlice(bool nonZeros);
  bool EvaluateResiduals(int group);
  int EvaluateJacobian(int group);
  // The block's host position of active variable i, and back; -1 outside.
  int ActiveIndexOfHost(int hostVariable) const;
  void PushVariableIfChanged(KR_Variable& variable, bool force);

  // The attribute table's pieces.
  int OwnAttributes() const;
  bool LookupOwnAttribute(const std::string& name, value_t* out, bool& handled);
  bool LookupHiddenQuery(const std::string& name, value_t* out, bool& handled);
  bool LookupProperty(const char* name, value_t* out);
  bool AssignOwnAttribute(const std::string& name, const value_t* in, bool& handled);
  bool AssignProperty(const char* name, const value_t* in);
  void SwitchIncrementalUpdate(bool on, bool port);
  bool ConvertIntoSet(const value_t* v, KR_Value* out, uint16_t type);
  bool LookupBypass(value_t* out);
  // An EO twin, or a block told to protect its structure, keeps properties
  // that shape the structure from assignment.
  bool IsProtected(const KR_VarParamProp& property) const;

  // The structural change's pieces.
  // Recounts and places the block again at its starts, telling the host
  // the differences; false when the recount, de_ini or ini failed.
  bool Redimension(int& dv, int& de, int& dnz);
  // The "is being removed" case: outside the matrix or inside an edit.
  bool StructureFrozen();
  // The block holds a global-structure instance: made for one, or its model
  // is a structure.
  bool IsGlobalStructureBlock() const;
  // The blocks connected to this one (the users of its structure) recount.
  void TellConnectedBlocks();
  // Profiles filed under a name below oldPrefix move under newPrefix.
  static void RenameProfiles(VariableProfiles& profiles, const std::string& oldPrefix, const std::string& newPrefix);
  // The controllers of other blocks' references whose instance is model,
  // and the controllers of the instances this block's references use;
  // without repeats, never this block (block/orxveltexpglobal.cpp).
  std::vector<KR_IncrementalUpdate*> ControllersUsingInstance(KR_ModelType* model) const;
  std::vector<KR_IncrementalUpdate*> ControllersOfReferencedInstances() const;
  void ReportStructuralChange(int dv, int de, int dnz);
  void AnnounceDof(int32_t dof);
  // The DOF the container's analysis gives; false when there is none.
  bool AnalyseDof(int32_t& dof);
  ORXVELTExp* Partner() const;

  // The host hears of a variable's changed specification (event 18).
  void AnnounceVariableSpecification(const std::string& hostName);
  // The inlet transfer on the block that owns the model's sequential form.
  void TransferOnOwner(KR_PortType& port, bool connected);
  // Writes host code to the host record of an active variable; announced
  // when the record changed.
  void PushInletSpecification(rto_varlst_t* vars, KR_Variable& variable, int code);

  // The update runner's pieces.
  int RunUpdateTries();
  void RunQueueOnce(int& result);

  LiveBlock m_liveBlock;

  KR_ModelType* m_model = nullptr;  // one reference held
  // The model's discontinuity part for compatibility 5 and up, else null.
  KR_ModelDiscontinuity* ModelDiscontinuity() const;
  KR_ModelExtensions* m_modelExt = nullptr;
  KR_ModelExtensions2* m_modelExt2 = nullptr;
  IHostComponentListManager* m_componentListManager = nullptr;  // one reference held
  const void* m_propertyInfo = nullptr;  // valid while the model keeps its library
  int32_t m_runMode = 2;
  bool m_componentListsAttached = false;
  bool m_needsRecount = true;
  bool m_presolved = false;
  bool m_initialised = false;
  bool m_hostListsBuilt = false;
  bool m_nzTableCurrent = true;
  bool m_forceEO = false;
  bool m_detached = false;
  bool m_fixConnectedInletPorts = false;
  bool m_hostSet = false;
  std::string m_host;
  // Copies: model code may hand texts that do not outlive the call.
  std::string m_smStatus = "Incomplete";
  std::string m_eoStatus = "Incomplete";
  std::string m_modelLibraryFile;
  KR_StrSetValue m_validLists{"Default"};
  std::vector<KR_VarParam*> m_params;
  int32_t m_nParams = 0;
  std::vector<KR_Variable*> m_activeVars;
  int32_t m_nActiveVars = 0;
  std::vector<KR_EquationType*> m_equations;  // one reference each
  int32_t m_nEquations = 0;
  int32_t m_dof = kDofUnknown;
  int32_t m_lastReportedDof = kDofUnknown;
  // Raised while a structural change of this block runs.
  int32_t m_structuralNesting = 0;
  // A change was asked for while one ran: the running one recounts again.
  bool m_structuralChangeAgain = false;
  int32_t m_nNonZeros = 0;
  std::vector<int64_t> m_patternEqns;
  std::vector<int64_t> m_patternVars;
  int32_t m_nRawNonZeros = 0;
  std::vector<KR_Containable*> m_modelGlobalRefs;
  rtproc_table_t* m_commandTable = nullptr;  // not owned
  int32_t m_compatibility = 4;
  std::vector<int32_t> m_eqnLinearity;
  std::vector<int32_t> m_nzLinearity;
  std::string m_modelTypeName;
  std::string m_specification;
  std::string m_blockName;
  bool m_isStructureBlock = false;
  ORXVELTExp* m_creator = nullptr;  // not owned
  std::vector<ORXVELTExp*> m_structureBlocks;  // made from this block, not owned
  int32_t m_procedureMode = 0;
  const double* m_values = nullptr;
  double* m_residuals = nullptr;
  double* m_jacobian = nullptr;
  std::vector<std::string> m_componentListNames;  // host lists made for the model
  // The command this block made and added, owned; the table only lists it.
  std::unique_ptr<VELTEBSolveCmd> m_ebsolveCommand;
  bool m_protectStructure = false;
  // Registry: the references registered through this block, the structure
  // blocks of other configurations it counts a use on, the blocks that count
  // one on it, and its own use count as a global-structure block.
  std::vector<KR_Containable*> m_gsReferences;
  std::vector<ORXVELTExp*> m_linkedInstances;
  std::vector<ORXVELTExp*> m_linkedBy;
  int32_t m_globalStructureUses = 0;
  std::string m_contextName;
  // A host record name and its user mask kept across a structural change
  // that an edit started, so the re-created record keeps the user's marks.
  std::string m_keptRecordName;
  int64_t m_keptUserMask = 0;
  bool m_keepUserMask = false;
  // Parameter attribute names, built for the parameters of the last count;
  // each stays valid until the parameters are counted again.
  std::vector<std::string> m_paramNames;
  // The record attr_lookup_info answers, and the text it points at.
  orx_attr_info_t m_attrInfo{"", false, 2};
  std::string m_attrInfoText;
  bool m_retryingAssignment = false;
  // Host ports: the notifiers made for this block's model ports (not
  // owned: each model port owns its own).
  std::vector<KR_ORX_Port*> m_portNotifiers;
};
