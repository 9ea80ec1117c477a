/*
 * Creates, updates and tears down the block adapter that runs a model and acts as its update
 * controller. A block, its equation-oriented twin and its structure blocks each hold their own
 * reference on the shared model, while control of that model passes between them. Model changes
 * are queued and worked off by RunDeferredUpdates, which repeats update tries and validation until
 * the model settles or a limit is reached. Destruction makes the post-calls and releases the
 * equations while the model is still held, then takes one teardown path, and cuts the remaining
 * links to partner and structure blocks last. Counters and the PATH flag are process-wide, shared
 * by all adapters.
 */
#include "block/orxveltexp.h"
#include "block/veltebsolvecmd.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "equations/krequationtype.h"
#include "equations/krmodeltype.h"
#include "foundation/krvalue.h"
#include "foundation/tqprint.h"
#include "framework/core/rtoconfig.h"
#include "model/krvariable.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace velt {
namespace {

// A function-local static exists from its first use, so a block constructed during static
// initialisation already finds the state.
AdapterProcessState& MutableState() {
  static AdapterProcessState state;
  return state;
}

// The program-directory versions looked for, newest first.
constexpr const char* kProgramVersions[] = {"38.0"};
constexpr uint32_t kBinDirectorySize = 252;

std::string EnvironmentValue(const char* name) {
  // With no buffer the call answers the size including the terminator; the second call answers the
  // length without it. A six-character value gives needed 7, then length 6. If the variable grew
  // in between, length is at least needed and the result is empty instead of partial.
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) return {};
  std::string value(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name, value.data(), needed);
  value.resize(length < needed ? length : 0);
  return value;
}

// Combining the answers of update passes: a failure (negative) wins, then
// any other non-zero answer.
int CombineUpdateResult(int result, int answer) {
  // The first failure is kept: -1 followed by -2 stays -1. A failure replaces a positive answer,
  // so 1 then -2 gives -2, while 1 then 2 stays 1.
  if (answer < 0 && result >= 0) return answer;
  if (answer != 0 && result == 0) return answer;
  return result;
}

}  // namespace

// Only records the three values. The guarded entry sets its own afterwards, as the twin's
// constructor does with the equation context.
CurrentControllerGuard::CurrentControllerGuard() noexcept
    : m_context(KR_IncrementalUpdate::m_pCurrentContext),
      m_eqnContext(KR_ModelType::m_iEqnContext),
      m_eoAccess(KR_AssignmentPrecedence::m_iEOAccess) {}

CurrentControllerGuard::~CurrentControllerGuard() {
  KR_IncrementalUpdate::m_pCurrentContext = m_context.Get();
  KR_ModelType::m_iEqnContext = m_eqnContext;
  KR_AssignmentPrecedence::m_iEOAccess = m_eoAccess;
}

const AdapterProcessState& AdapterState() { return MutableState(); }

HostNotificationSuppression::HostNotificationSuppression() noexcept { ++MutableState().hostNotificationsSuppressed; }
HostNotificationSuppression::~HostNotificationSuppression() {
  int& counter = MutableState().hostNotificationsSuppressed;
  // The test reset can zero the counter while a suppression object still lives; its destructor
  // then leaves 0 rather than going negative.
  if (counter > 0) --counter;
}

void RaiseHostNotificationSuppression() noexcept { ++MutableState().hostNotificationsSuppressed; }
bool LowerHostNotificationSuppression() noexcept {
  int& counter = MutableState().hostNotificationsSuppressed;
  if (counter <= 0) return false;
  return --counter == 0;
}

// liveBlocks is left alone because blocks still alive will lower it when they are destroyed.
void ResetAdapterProcessStateForTests() {
  AdapterProcessState& state = MutableState();
  state.binDirInPath = false;
  state.hostNotificationsSuppressed = 0;
}

int GetBinDirectory(char* out, const char* version, uint32_t size) {
  if (out == nullptr || size == 0) return 1;
  // Emptied before the version is looked at, so a null version also leaves an empty text behind.
  out[0] = '\0';
  if (version == nullptr) return 1;
  const std::string key = std::string("SOFTWARE\\Brevanto\\KRSystem\\") + version + "\\Dir";
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return 1;
  DWORD type = REG_NONE;
  DWORD bytes = size;
  const LSTATUS status = RegQueryValueExA(handle, "Bin", nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes);
  RegCloseKey(handle);
  // A value that does not fit is not read at all: a cut directory names
  // another one.
  if (status != ERROR_SUCCESS) {
    out[0] = '\0';
    return 1;
  }
  out[size - 1] = '\0';
  return 0;
}

// Entries are compared exactly, case included: an entry "/kr/bin" is not found in
// "/kr/bin2:/usr/bin", where a plain substring search would find it.
bool PathListHoldsEntry(const std::string& list, const std::string& entry) {
  const std::vector<std::string> entries = platform::SplitPathList(list);
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

}  // namespace velt

using velt::CurrentControllerGuard;

// ---- Construction ---------------------------------------------------------

ORXVELTExp::LiveBlock::LiveBlock() { ++velt::MutableState().liveBlocks; }
// The counter object is a member, so it is lowered only after the block's destructor body has run,
// and also when a constructor fails after the member was made.
ORXVELTExp::LiveBlock::~LiveBlock() { --velt::MutableState().liveBlocks; }

void ORXVELTExp::CommonInitialisation(const char* name, bool eoInstance) {
  if (name != nullptr) {
    // Only the part after the last dot becomes the block's name: "A.B.C" gives "C". A name without
    // a dot is left as the base constructor took it.
    if (const char* dot = std::strrchr(name, '.')) set_name(dot + 1);
  }
  m_userPatternElsewhere = true;
  SetEOInstance(eoInstance);
}

ORXVELTExp::ORXVELTExp(const char* name, bool eoInstance, rtproc_table_t* commandTable) : ORXEOBlockImpl(name) {
  CommonInitialisation(name, eoInstance);
  m_commandTable = commandTable;
  m_compatibility = 4;
  if (eoInstance) m_smStatus = "Built in";
  PrependProgramDirectoryToPath();
  RegisterEBSolveCommand(m_commandTable);
}

ORXVELTExp::ORXVELTExp(const char* name, KR_ModelType* model, int compatibility) : ORXEOBlockImpl(name) {
  // Taken before the equation context is set to 1, so that each of the returns below puts the
  // caller's value back.
  const CurrentControllerGuard guard;
  CommonInitialisation(name, true);
  m_compatibility = compatibility;
  SetRtti(compatibility >= 5);
  KR_ModelType::m_iEqnContext = 1;
  if (model == nullptr) return;

  // Null when the model has no controller or one that is not a block adapter. The twin then takes
  // its reference but gets no partner and leaves the model's controller as it is.
  ORXVELTExp* const block = AdapterOf(model->UpdateController());
  // A block has one twin, and a twin has none: a second twin would take the
  // first one's place as the block's alter ego and leave it pointing at a
  // block that no longer knows it.
  if (block != nullptr && (block->AlterEgo() != nullptr || block->IsEOInstance())) {
    TqPrint(0, "Block %s already has an equation-oriented form; %s is left without a model", block->name(),
            this->name());
    // No reference has been taken yet, so m_model stays null and the destructor skips the model
    // teardown.
    return;
  }
  model->AddRef();
  m_model = model;
  CacheModelTypeName();
  if (block != nullptr) {
    block->SetAlterEgo(this);
    SetAlterEgo(block);
    block->m_dof = kDofUnknown;
    m_eoStatus = "Not solved";
    m_smStatus = block->m_smStatus;
    m_forceEO = block->m_forceEO;
    ShareComponentListManager(*block);
    m_modelLibraryFile = block->m_modelLibraryFile;
    // From here the model reports to the twin. TearDownTwinOfLiveBlock gives control back to the
    // block.
    model->SetUpdateController(this, false);
  }
  TakeExtensionViews();
}

ORXVELTExp::ORXVELTExp(const char* name, ORXVELTExp* creator) : ORXEOBlockImpl(name) {
  CommonInitialisation(name, false);
  m_isStructureBlock = true;
  if (creator == nullptr) return;
  m_commandTable = creator->m_commandTable;
  m_compatibility = creator->m_compatibility;
  SetRtti(creator->Rtti());
  m_diagLevel = creator->m_diagLevel;
  m_creator = creator;
  // The creator needs this entry to clear m_creator here if it is destroyed first; the destructor
  // takes the entry out again.
  creator->m_structureBlocks.push_back(this);
  SetClonedOriginal(creator);
  m_model = creator->m_model;
  m_modelExt = creator->m_modelExt;
  m_modelExt2 = creator->m_modelExt2;
  ShareComponentListManager(*creator);
  m_modelLibraryFile = creator->m_modelLibraryFile;
  if (m_model != nullptr) {
    m_model->AddRef();
    m_model->SetUpdateController(this, false);
  }
}

void ORXVELTExp::PrependProgramDirectoryToPath() {
  if (BinDirInPath()) return;
  for (const char* version : velt::kProgramVersions) {
    char directory[velt::kBinDirectorySize];
    // A directory that is not registered changes nothing; the next block
    // looks again.
    if (velt::GetBinDirectory(directory, version, sizeof directory) != 0 || directory[0] == '\0') continue;
    const std::string path = velt::EnvironmentValue("PATH");
    if (velt::PathListHoldsEntry(path, directory)) continue;
    // No empty entry is made: on this platform it would put the current
    // directory on the search path.
    const std::string updated = path.empty() ? std::string(directory) : std::string(directory) + ":" + path;
    // The flag is set only when PATH was really changed. After a failure, or when the directory
    // was already listed, the next block checks again.
    if (SetEnvironmentVariableA("PATH", updated.c_str())) SetBinDirInPath(true);
  }
}

void ORXVELTExp::SetBinDirInPath(bool on) { velt::MutableState().binDirInPath = on; }
bool ORXVELTExp::BinDirInPath() { return velt::MutableState().binDirInPath; }

ORXVELTExp* ORXVELTExp::AdapterOf(KR_IncrementalUpdate* controller) {
  // Accepts null, so callers can pass a controller or alter ego straight in and test only the
  // result.
  return controller != nullptr && controller->IsBlockAdapter() ? dynamic_cast<ORXVELTExp*>(controller) : nullptr;
}

void ORXVELTExp::TakeExtensionViews() {
  // Cleared first so that each early return leaves null views. Compatibility 4 gets neither view,
  // 5 can get m_modelExt only, and 6 can get both.
  m_modelExt = nullptr;
  m_modelExt2 = nullptr;
  if (m_model == nullptr || m_compatibility < 5) return;
  if (auto* ex = dynamic_cast<KR_ModelTypeEx*>(m_model)) m_modelExt = ex;
  else if (auto* structure = dynamic_cast<KR_StructureTypeEx*>(m_model)) m_modelExt = structure;
  if (m_compatibility >= 6) {
    if (auto* ex2 = dynamic_cast<KR_ModelTypeEx2*>(m_model)) m_modelExt2 = ex2;
  }
}

// ---- Teardown -----------------------------------------------------------------

ORXVELTExp::~ORXVELTExp() {
  // First: the host's table may not run the command on a block going away.
  RemoveEBSolveCommand();
  const CurrentControllerGuard guard;
  // One answer chooses the equation context, the EO access and the teardown path, so that the
  // three agree.
  const bool twinOfLiveBlock = IsEOAlterEgo();
  KR_ModelType::m_iEqnContext = twinOfLiveBlock ? 1 : 0;
  {
    const velt::EOAccessScope eoAccess(twinOfLiveBlock);
    if (m_model != nullptr) m_model->Postcall(true);
    PostCallProcedures();
    // Comes after the post-calls because it empties the equation list.
    ReleaseEquationObjects();
  }
  if (m_model != nullptr) {
    // A twin already cut off by DetachTwin has no model left and takes none of these paths.
    if (twinOfLiveBlock) TearDownTwinOfLiveBlock();
    else if (IsEOInstance()) TearDownDetachedTwin();
    else TearDownBlock();
  }
  ReleaseComponentListManager();
  // A twin refused its model, or a block whose twin never had one: the
  // other side forgets this one all the same.
  if (ORXVELTExp* other = AdapterOf(AlterEgo()); other != nullptr && other->AlterEgo() == this) {
    other->SetAlterEgo(nullptr);
  }
  SetAlterEgo(nullptr);
  if (m_creator != nullptr) std::erase(m_creator->m_structureBlocks, this);
  for (ORXVELTExp* structure : m_structureBlocks) {
    structure->m_creator = nullptr;
    if (structure->ClonedOriginal() == this) structure->SetClonedOriginal(nullptr);
  }
  ReleaseGlobalStructureLinks();
  // Notifiers on model ports that outlive this block reach it no more.
  ReleasePortNotifiers(true);
}

void ORXVELTExp::ReleaseEquationObjects() {
  std::vector<KR_EquationType*> equations;
  // Swapped out first, so the member is already empty while the references are released. A second
  // call, as when a detached twin is destroyed later, finds nothing to release twice.
  equations.swap(m_equations);
  // The model's equation bases point into the array that goes.
  if (m_model != nullptr) m_model->ForgetLocalEquationBases();
  for (KR_EquationType* equation : equations)
    if (equation != nullptr) equation->Release();
  m_nEquations = 0;
}

// Callers take m_model out themselves first. Since the counts stay, m_nActiveVars can exceed the
// size of m_activeVars afterwards; loops must go by the vector.
void ORXVELTExp::DropModelViews() {
  m_modelExt = nullptr;
  m_modelExt2 = nullptr;
  m_propertyInfo = nullptr;
  m_params.clear();
  m_activeVars.clear();
  m_patternEqns.clear();
  m_patternVars.clear();
  m_modelGlobalRefs.clear();
}

void ORXVELTExp::ReleaseModelReference(KR_ModelType* model, KR_IncrementalUpdate* handTo) {
  if (model == nullptr) return;
  // A count of 1 means the release below is the last one, so there is no control to hand over. A
  // controller other than this block is left in place.
  if (model->RefCount() > 1 && model->UpdateController() == this) {
    // A structure left without a controller could not leave the registry
    // when it is finally released: it leaves now.
    if (handTo == nullptr) DeregisterGlobalStructure(model);
    model->SetUpdateController(handTo, true);
  }
  // Last, because it may destroy the model.
  model->Release();
}

void ORXVELTExp::TearDownTwinOfLiveBlock() {
  // Used without a null check below: the destructor comes here only when IsEOAlterEgo answered
  // true.
  KR_IncrementalUpdate* const block = AlterEgo();
  if (ORXVELTExp* adapter = AdapterOf(block)) {
    for (KR_Variable* variable : adapter->m_activeVars) variable->RemoveActivityForPropertiesControlledBy(this);
  }
  m_model->DestroyingEO();
  ReleasePortNotifiers(false);
  // A twin that attached the lists itself takes them back; the block
  // attaches its own on its next dimension request.
  UnregisterComponentListManagerOnModel();
  // Done before the reference is released, so ReleaseModelReference finds the block as controller
  // and merely drops the count.
  m_model->SetUpdateController(block, true);
  // Updates queued while the twin had control are the block's now.
  if (KR_LongPtrVector* queued = DetachQueue()) {
    for (uint32_t i = 0; i < queued->Elements(); ++i) {
      if (auto* node = static_cast<KR_Update*>((*queued)[i])) block->Add(node);
    }
    // Only the container goes; its nodes were passed to the block.
    delete queued;
  }
  block->SetAlterEgo(nullptr);
  SetAlterEgo(nullptr);
  KR_ModelType* const model = std::exchange(m_model, nullptr);
  DropModelViews();
  ReleaseModelReference(model, block);
  // Runs once the model and the partner links are gone from this twin. Called from a destructor,
  // it binds to this class's version, not to an override in a derived class.
  PerformStructuralChange();
}

void ORXVELTExp::TearDownDetachedTwin() {
  UnregisterComponentListManagerOnModel();
  KR_ModelType* const model = std::exchange(m_model, nullptr);
  DropModelViews();
  ReleaseModelReference(model, nullptr);
}

void ORXVELTExp::TearDownBlock() {
  UnregisterComponentListManagerOnModel();
  ReleasePortNotifiers(false);
  // Needs m_model, so it precedes the exchange. It also drops the twin's reference: if only these
  // two hold the model, the count goes from 2 to 1 and the release below is the last.
  if (ORXVELTExp* twin = AdapterOf(AlterEgo())) DetachTwin(*twin);
  KR_ModelType* const model = std::exchange(m_model, nullptr);
  DropModelViews();
  ReleaseModelReference(model, nullptr);
}

void ORXVELTExp::DetachTwin(ORXVELTExp& twin) {
  // Must run while twin.m_model is set, because the model is asked to forget its pointers into the
  // equation array being released.
  twin.ReleaseEquationObjects();
  {
    const velt::HostNotificationSuppression quiet;
    if (m_model != nullptr) m_model->RemoveActivityAndCancelDependencyForPropertiesControlledBy(&twin);
    twin.m_detached = true;
    // The twin's host ports stay with it, reaching no model port.
    twin.ReleasePortNotifiers(true);
  }
  KR_ModelType* const model = std::exchange(twin.m_model, nullptr);
  twin.DropModelViews();
  // Nodes the twin still has queued belong to the model that goes with it.
  delete twin.DetachQueue();
  twin.SetAlterEgo(nullptr);
  SetAlterEgo(nullptr);
  if (model != nullptr) model->Release();  // this block still holds one
}

// The framework block's destructor removes the dependents through their
// configuration, each cut from this block first.
void ORXVELTExp::Destroy() { delete this; }

// ---- The update runner ----------------------------------------------------------

void ORXVELTExp::RunQueueOnce(int& result) {
  // Detached before anything runs, so updates added meanwhile collect in a new queue, which
  // RunUpdateTries checks to decide on another try.
  KR_LongPtrVector* const queue = DetachQueue();
  if (m_model != nullptr && m_model->Status() != 0) {
    MustValidateOnUpdate();
    result = velt::CombineUpdateResult(result, m_model->UpdateProblem());
  }
  RunDetachedQueue(queue, [this, &result](KR_Update* node) {
    MustValidateOnUpdate();
    result = velt::CombineUpdateResult(result, node->UpdateProblem());
  });
}

int ORXVELTExp::RunUpdateTries() {
  int result = 0;
  // Allows five tries, budget 4 down to 0. The result is reset for each, so only the last try
  // counts: an answer of 1 followed by a settled try answering 0 gives 0.
  for (int budget = 4; budget >= 0; --budget) {
    result = 0;
    RunQueueOnce(result);
    const bool modelSettled = m_model == nullptr || m_model->Status() == 0;
    if (modelSettled && (Queue() == nullptr || Queue()->Elements() == 0)) break;
  }
  return result;
}

int ORXVELTExp::RunDeferredUpdates() {
  // A nested or locked call answers 1 and runs nothing; the queue stays for a later run.
  if (Active() || LockCount() > 0) return 1;
  Active(true);
  bool secondPass = false;
  int counter = 1;
  int restarts = 0;
  int result = 0;
  for (;;) {
    result = RunUpdateTries();
    if (!ValidateOnUpdate()) break;
    if (m_model == nullptr) {
      DontValidateOnUpdate();
      break;
    }
    // The counter is read back after validation: negative asks for a restart, above 2 for one more
    // full pass.
    result = velt::CombineUpdateResult(result, m_model->ValidateProblem(counter));
    if (counter < 0) {
      // The arrays changed while they were validated: initialise again,
      // but not for ever.
      if (++restarts > kMaxValidationRestarts) {
        TqPrint(-1, "The model of block %s kept changing while it was validated; updating stopped after %d restarts",
                name(), kMaxValidationRestarts);
        result = 1;
        DontValidateOnUpdate();
        break;
      }
      // Marks the model as uninitialised, so the next try runs its update again even with an empty
      // queue.
      m_model->Status(KR_Container::kNeverInitialised);
      m_model->UpdateStatus(0, true);
      counter = 2;
      continue;
    }
    if (counter > 2 && result == 0) {
      // The full pass is repeated once only. If the counter again ends above 2 with no other
      // error, the run answers 1.
      if (!secondPass) {
        secondPass = true;
        m_model->Status(KR_Container::kNeverInitialised);
        counter = 1;
        continue;
      }
      result = 1;
    }
    DontValidateOnUpdate();
    break;
  }
  // Every way out of the loop is a break, so the active mark is taken off whatever the result.
  Active(false);
  if (Queue() != nullptr && Queue()->Elements() == 0) delete DetachQueue();
  return result;
}

// ---- Controller operations --------------------------------------------------------

// Structural change and degrees of freedom: block/orxveltexpstructure.cpp.

bool ORXVELTExp::CheckPort(KR_Containable*, bool) { return true; }
void ORXVELTExp::SetFixConnectedInletPorts(bool on) { m_fixConnectedInletPorts = on; }
bool ORXVELTExp::FixConnectedInletPorts() { return m_fixConnectedInletPorts; }

void ORXVELTExp::SetHost(const char* host) {
  m_host = host != nullptr && host[0] != '\0' ? host : "Corvane";
  m_hostSet = true;
}

// Null means SetHost was never called, which differs from the default name stored for a null or
// empty host.
const char* ORXVELTExp::Host() { return m_hostSet ? m_host.c_str() : nullptr; }

void ORXVELTExp::SetRunMode(const char* mode, bool notify) {
  if (mode == nullptr) return;
  int value = m_runMode;
  // Only the first letter counts, in either case; other text leaves the mode unchanged.
  switch (mode[0]) {
    case 'D': case 'd': value = 0; break;
    case 'I': case 'i': value = 1; break;
    case 'S': case 's': value = 2; break;
    default: return;
  }
  const bool changed = value != m_runMode;
  m_runMode = value;
  // The model is queued only on a real change: a new block starts at mode 2, so "S" queues
  // nothing.
  if (notify && changed && m_model != nullptr) Add(m_model);
}

void ORXVELTExp::SetRunModeValue(int mode) { m_runMode = mode; }
int ORXVELTExp::RunMode() { return m_runMode; }

void ORXVELTExp::SetEOStatus(const char* status) { m_eoStatus = status != nullptr ? status : ""; }
void ORXVELTExp::SetSMStatus(const char* status) { m_smStatus = status != nullptr ? status : ""; }
const char* ORXVELTExp::SMStatus() { return m_smStatus.c_str(); }
const char* ORXVELTExp::EOStatus() { return m_eoStatus.c_str(); }

// Calls the partner's single setters rather than its SetStatus, so the two sides do not call each
// other without end.
void ORXVELTExp::SetStatus(const char* status, bool eoSide) {
  KR_IncrementalUpdate* const other = AlterEgo();
  if (eoSide) {
    SetEOStatus(status);
    if (other != nullptr) other->SetEOStatus(status);
  } else {
    SetSMStatus(status);
    if (other != nullptr) other->SetSMStatus(status);
  }
}

void ORXVELTExp::SetSolutionModeToEO(bool on) { m_forceEO = on; }
bool ORXVELTExp::SolutionModeToEO() { return m_forceEO; }

const char* ORXVELTExp::SolutionMode() {
  // A twin answers as equation oriented whatever m_forceEO says.
  return m_forceEO || IsEOInstance() ? "Equation Oriented" : "Sequential Modular";
}

// The registry of global structures: block/orxveltexpglobal.cpp.


const char* ORXVELTExp::Context() {
  if (m_model == nullptr) return "";
  char name[1024];
  // Copied into a member because the buffer ends with this call. The returned pointer holds until
  // the next call replaces the text.
  m_contextName = m_model->FullName(name, static_cast<int>(sizeof name));
  return m_contextName.c_str();
}

// AdapterOf asks this before casting, so a controller answering false is treated as no adapter.
bool ORXVELTExp::IsBlockAdapter() const { return true; }
