/*
 * Holds a node's children, finds properties by dotted path, and brings the subtree up to date in
 * stages: initialisation, assignments, equations. The bits of m_status say which stages are due;
 * events set or clear them, queue the node with its controller, and UpdateProblem runs stages
 * until none is left. While local assignments or equations run, m_dependencies is the current
 * recording table, and a later change to a recorded property comes back through OnDependencyChange
 * to set the bits again. A child that leaves empties its slot, and the gaps are closed before the
 * list is next counted or indexed.
 */
#include "model/krcontainer.h"

#include <cstring>
#include <string_view>

#include "foundation/tqprint.h"
#include "model/krcomponentlist.h"
#include "model/krconnection.h"
#include "model/krexternal.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"
#include "model/krnames.h"
#include "model/krset.h"

namespace {

// Room for a full name in messages; FullName cuts longer ones to 255 characters.
constexpr int kFullNameSize = 256;
constexpr int kErrorCode = static_cast<int>(0x8000FFFFu);

KR_Container* MakePlainGlobals() { return new KR_Container(); }
// Not null at any time, because SetGlobalsFactory puts the plain factory back when given null;
// FindGlobal calls it without a test.
velt::GlobalsFactory g_globalsFactory = &MakePlainGlobals;

// Gives null for a null node as well as for one that is not a KR_Type, so callers need just one
// test.
KR_Type* AsType(KR_Containable* node) { return dynamic_cast<KR_Type*>(node); }

}  // namespace

namespace velt {

void SetGlobalsFactory(GlobalsFactory factory) { g_globalsFactory = factory != nullptr ? factory : &MakePlainGlobals; }

KR_Container& EmptyContainer() { return _veltexpEmptyContainer; }

// One flag for the whole process, returned by reference so that GetParamsAndActiveVars can both
// test and set it.
bool& InsideExportedPort() {
  static bool inside = false;
  return inside;
}

}  // namespace velt

KR_Container _veltexpEmptyContainer;

// The copy shares the source's name text unless the source owns it: an
// owned text goes with the source, so the copy keeps a copy of its own.
KR_Container::KR_Container(const KR_Container& other) : KR_Type() { SetName(other.Name(), other.OwnsName()); }

// The container first leaves the dependency system and the queue, so no notice reaches a node half
// torn down. The shared recording pointer is cleared if it still points at this table, which is
// about to go. Children are released, not destroyed.
KR_Container::~KR_Container() {
  RemoveFromDependencySystem();
  DestroyGlobals();
  if (KR_VarParamProp::m_pCurrentDependent == &m_dependencies) KR_VarParamProp::m_pCurrentDependent = nullptr;
  ReleaseChildren();
}

// A node sits in one children list at a time, so it first leaves the list that holds it. Its place
// is the count before the append: with three slots in use it gets offset 3.
void KR_Container::HoldChild(KR_Type* node) {
  if (node == nullptr) return;
  if (node->m_heldBy != nullptr) node->m_heldBy->LetGo(*node);
  const uint32_t at = m_children.Elements();
  if (!m_children.Append(node)) {
    Hold(m_children, node);  // reports the loss
    return;
  }
  node->m_heldBy = this;
  node->m_heldAt = at;
}

// Leaves a null in the slot instead of closing the gap, so the offsets stored in the other
// children stay right and leaving costs the same for a list of any length. The slot is emptied
// only if it really holds this child.
void KR_Container::LetGo(KR_Containable& child) {
  const uint32_t at = child.m_heldAt;
  child.m_heldBy = nullptr;
  if (at >= m_children.Elements() || m_children[at] != &child) return;
  m_children.SetAtOffset(at, nullptr);
  ++m_emptiedChildren;
}

// Moves live children down in order and renumbers them: A, null, C, null, D becomes A, C, D at 0,
// 1, 2, and the two spare slots are cut from the end. Since kept never passes i, no unread slot is
// overwritten.
void KR_Container::CloseUp() const {
  if (m_emptiedChildren == 0) return;
  m_emptiedChildren = 0;
  uint32_t kept = 0;
  const uint32_t n = m_children.Elements();
  for (uint32_t i = 0; i < n; ++i) {
    auto* child = static_cast<KR_Containable*>(m_children[i]);
    if (child == nullptr) continue;
    if (child->m_heldBy == this) child->m_heldAt = kept;
    m_children.SetAtOffset(kept++, child);
  }
  while (m_children.Elements() > kept) m_children.RemoveAtOffset(m_children.Elements() - 1);
}

// Children may outlive the container. Without their back link cleared, a child's destructor would
// call LetGo on freed memory.
void KR_Container::ReleaseChildren() {
  for (uint32_t i = 0; i < m_children.Elements(); ++i) {
    auto* child = static_cast<KR_Containable*>(m_children[i]);
    if (child != nullptr && child->m_heldBy == this) child->m_heldBy = nullptr;
  }
  m_children.Clear();
}

void KR_Container::DestroyGlobals() {
  if (m_globals == nullptr) return;
  // Runs from the last member down: one that leaves the list while being destroyed cannot shift
  // those still to be visited.
  for (int i = m_globals->ContainedObjects(); i-- > 0;) {
    KR_Containable* member = m_globals->ContainedObject(i);
    if (member != nullptr) member->Destroy();
  }
  m_globals->m_children.Clear();
  KR_Container* globals = m_globals;
  // Cleared before the globals container is destroyed, so this node no longer refers to it during
  // the teardown.
  m_globals = nullptr;
  ForgetChild(globals);
  globals->Destroy();
}

void KR_Container::Forget(KR_LongPtrVector& members, const KR_Containable* member) {
  if (member == nullptr) return;
  for (uint32_t i = members.Elements(); i-- > 0;) {
    if (members[i] != member) continue;
    members.RemoveAtOffset(i);
    return;
  }
}

// A child held here leaves through LetGo, which needs no search and keeps its siblings' offsets
// valid.
void KR_Container::ForgetChild(const KR_Containable* child) {
  if (child != nullptr && child->m_heldBy == this) {
    LetGo(*const_cast<KR_Containable*>(child));
    return;
  }
  CloseUp();
  Forget(m_children, child);
}

void KR_Container::ForgetExternal(const KR_ExternalBase* external) { Forget(m_externals, external); }

KR_ExternalBase* KR_Container::External(uint32_t i) const { return static_cast<KR_ExternalBase*>(m_externals[i]); }

// --- containment ------------------------------------------------------------

int KR_Container::ContainedObjects() const {
  // Gaps are closed before counting, so the loops below can use each child without a null test.
  // They ask for the count again on every turn, since a call on a child may change the list.
  CloseUp();
  return m_children.Elements();
}

// The index goes on as given: -1 would become offset 4294967295, so callers stay between 0 and the
// count.
KR_Containable* KR_Container::ContainedObject(int i) const {
  CloseUp();
  return static_cast<KR_Type*>(m_children[static_cast<uint32_t>(i)]);
}

// A failed append is remembered as well as reported. UpdateInitialise then refuses the model,
// because running it without the member would give wrong results without notice.
void KR_Container::Hold(KR_LongPtrVector& members, KR_Containable* member) {
  if (member == nullptr || members.Append(member)) return;
  m_lostMembers = true;
  char name[kFullNameSize];
  TqPrint(kErrorCode, "%s cannot hold %s: the model is incomplete", FullName(name, kFullNameSize), member->Name());
}

void KR_Container::AddPropertyToContainer(KR_Type* node) { HoldChild(node); }

void KR_Container::ReplacePropertyInContainer(KR_Type* oldNode, KR_Type* newNode) {
  if (oldNode == nullptr || newNode == nullptr) return;
  // Taken out of wherever it was first, so that the place found is current.
  if (newNode->m_heldBy != nullptr) newNode->m_heldBy->LetGo(*newNode);
  // Closed up first, so that the name search meets no empty slot and the offset found holds for
  // the write below.
  CloseUp();
  uint32_t index = 0;
  // The old node is looked up by name, not by address. If no child has that name, the new node is
  // added at the end instead.
  if (!m_children.FindByName(oldNode->Name(), index)) {
    HoldChild(newNode);
    return;
  }
  // The replaced child loses its back link but is not destroyed here; the new node takes over the
  // same offset, so the order of the children is kept.
  if (auto* replaced = static_cast<KR_Containable*>(m_children[index]); replaced != nullptr && replaced->m_heldBy == this) {
    replaced->m_heldBy = nullptr;
  }
  m_children.SetAtOffset(index, newNode);
  newNode->m_heldBy = this;
  newNode->m_heldAt = index;
}

void KR_Container::AddExternalToContainer(KR_ExternalBase* external) { Hold(m_externals, external); }

// Only the pointer is kept, so the map text must outlive the container. Null is replaced, because
// FindExternal reads through the pointer without a test.
void KR_Container::ExternalsMap(const char* map) { m_externalsMap = map != nullptr ? map : ""; }

// Resolves the first segment here and hands the rest to that child through next. "feed.T" finds
// "feed" and passes "T"; "x(3).y" finds "x" and passes "(3).y". The virtual call lets each kind of
// child read its own part, and next keeps the same operation going all the way down.
KR_Containable* KR_Container::LookUpPath(const char* path, KR_Containable* (KR_Containable::*next)(const char*)) {
  if (path == nullptr) return nullptr;
  // The path is read in segments, never cut: the caller's text may be
  // read-only.
  const std::string_view text(path);
  CloseUp();
  const size_t sep = text.find_first_of(".(");
  uint32_t index = 0;
  // A single name is looked for among the children, then by KR_Type. This holds for
  // CreateMissingProperty too, so nothing is created at this level.
  if (sep == std::string_view::npos) {
    if (velt::FindNamed(m_children, text, index)) return ContainedObject(static_cast<int>(index));
    return KR_Type::FindProperty(path);
  }
  // With more segments to come, an unknown first name ends the search; KR_Type is not asked.
  if (!velt::FindNamed(m_children, text.substr(0, sep), index)) return nullptr;
  KR_Containable* child = ContainedObject(static_cast<int>(index));
  // After '.' the rest is the child's; a '(' stays with the element name.
  return (child->*next)(text[sep] == '.' ? path + sep + 1 : path + sep);
}

KR_Containable* KR_Container::FindProperty(const char* path) { return LookUpPath(path, &KR_Containable::FindProperty); }

KR_Containable* KR_Container::CreateMissingProperty(const char* path) {
  return LookUpPath(path, &KR_Containable::CreateMissingProperty);
}

KR_Containable* KR_Container::FindExternal(const char* name) {
  KR_Containable* enclosing = Container();
  // A container with nothing around it has nowhere to look for an external.
  if (enclosing == nullptr || name == nullptr) return nullptr;
  const char* lookup = name;
  // Pairs of terminated texts, ended by an empty text.
  for (const char* p = m_externalsMap; *p != '\0';) {
    // In a map holding a, b, c, d as terminated texts, a stands for b and c for d. Looking up "c"
    // steps over the first pair and searches for "d". Keys are compared with case, and an empty
    // second text leaves the name as it is.
    const char* second = p + std::strlen(p) + 1;
    if (std::strcmp(p, name) == 0) {
      if (*second != '\0') lookup = second;
      break;
    }
    p = second + std::strlen(second) + 1;
  }
  // The search goes from near to far: properties of the enclosing node, then its own externals,
  // then whatever encloses it. The mapped name is the one carried outward.
  if (KR_Containable* found = enclosing->FindProperty(lookup)) return found;
  if (auto* outer = dynamic_cast<KR_Container*>(enclosing)) {
    uint32_t index = 0;
    // A matching external ends the search even when its link is null; outer levels are not tried.
    if (velt::FindNamed(outer->m_externals, lookup, index)) return outer->External(index)->ExternalLink();
  }
  return enclosing->FindExternal(lookup);
}

KR_Containable* KR_Container::FindGlobal(KR_GlobalBase* global) {
  if (global == nullptr) return nullptr;
  // The globals container is made at the first request. It gets this node's controller at once,
  // because a container answers UpdateController() from its own field and does not climb.
  if (m_globals == nullptr) {
    m_globals = g_globalsFactory();
    if (m_globals == nullptr) return nullptr;
    m_globals->AddProperty(this, "GLOBAL", "Contains referenced global properties", KR_DirectionNone, false);
    m_globals->SetUpdateController(UpdateController(), true);
  }
  // Every request for the same name gets the same member, which is how references share one
  // global.
  if (KR_Containable* member = m_globals->FindProperty(global->Name())) return member;
  KR_Type* instance = global->NewDefaultGlobal();
  if (instance == nullptr) return nullptr;
  // The name is copied: the global that asked may go before the top model.
  instance->AddProperty(m_globals, global->Name(), global->GetDescription(), KR_DirectionNone, true);
  instance->SetUpdateController(UpdateController(), true);
  return instance;
}

// Each container keeps the manager itself as well as passing it on. A child with the base version
// ignores the call and finds the manager by climbing.
void KR_Container::RegisterComponentListManager(IVELTAdapterComponentListManager* manager) {
  m_manager = manager;
  for (int i = 0; i < ContainedObjects(); ++i) ContainedObject(i)->RegisterComponentListManager(manager);
}

IVELTAdapterComponentListManager* KR_Container::ComponentListManager() { return m_manager; }

// With store false the controller travels down the tree but this container's own field stays as it
// was.
void KR_Container::SetUpdateController(KR_IncrementalUpdate* controller, bool store) {
  if (store) m_controller = controller;
  for (int i = 0; i < ContainedObjects(); ++i) ContainedObject(i)->SetUpdateController(controller, store);
}

KR_IncrementalUpdate* KR_Container::UpdateController() { return m_controller; }

void KR_Container::SetVirtualHolder(KR_VirtualBase* holder) { m_virtualHolder.Set(holder); }
// The static_cast is valid because SetVirtualHolder accepts only a KR_VirtualBase. The watch turns
// null when the holder goes.
KR_VirtualBase* KR_Container::VirtualHolder() { return static_cast<KR_VirtualBase*>(m_virtualHolder.Get()); }

void KR_Container::DumpStructure() {
  char name[kFullNameSize];
  TqPrint(0, "%s ", FullName(name, kFullNameSize));
  for (int i = 0; i < ContainedObjects(); ++i) ContainedObject(i)->DumpStructure();
}

void KR_Container::PropertyIterator(PropertyIteratorFunction& visitor) {
  for (int i = 0; i < ContainedObjects(); ++i) ContainedObject(i)->PropertyIterator(visitor);
}

// Goes on after the first change, since every child has to be refreshed, not just tested.
KR_AssignStatus KR_Container::RefreshComponents(const char* name) {
  KR_AssignStatus status = KR_AssignUnchanged;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (ContainedObject(i)->RefreshComponents(name) == KR_AssignChanged) status = KR_AssignChanged;
  }
  return status;
}

KR_AssignStatus KR_Container::RefreshOptions(const char* name) {
  KR_AssignStatus status = KR_AssignUnchanged;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (ContainedObject(i)->RefreshOptions(name) == KR_AssignChanged) status = KR_AssignChanged;
  }
  return status;
}

// Unlike the refresh walks, this one stops at the first child that answers true.
bool KR_Container::FindPortVariable(KR_Connection* connection, KR_Variable* variable) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (ContainedObject(i)->FindPortVariable(connection, variable)) return true;
  }
  return false;
}

void KR_Container::MatchPortVariables(KR_Connection* connection, KR_Containable& other) {
  for (int i = 0; i < ContainedObjects(); ++i) ContainedObject(i)->MatchPortVariables(connection, other);
}

void KR_Container::SetDims() {
  for (int i = 0; i < ContainedObjects(); ++i) static_cast<KR_Type*>(ContainedObject(i))->SetDims();
}

// Counts ports one level down. Children are asked with nested true, and a plain container answers
// 0 to that, so ports inside a submodel do not count for the outer model.
int KR_Container::PortCount(bool nested) const {
  if (nested) return 0;
  int count = 0;
  for (int i = 0; i < ContainedObjects(); ++i) count += static_cast<KR_Type*>(ContainedObject(i))->PortCount(true);
  return count;
}

// The index is passed by reference from child to child, so what one does to it is seen by the
// next. The nested rule matches PortCount, which keeps both talking about the same set of ports.
KR_Type* KR_Container::GetPort(int& index, bool nested) {
  if (nested) return nullptr;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Type* port = static_cast<KR_Type*>(ContainedObject(i))->GetPort(index, true)) return port;
  }
  return nullptr;
}

// --- tree walks ---------------------------------------------------------------

void KR_Container::CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) {
  for (int i = 0; i < ContainedObjects(); ++i) ContainedObject(i)->CheckForInactiveAssignmentsNeedingResetting(level, table);
}

bool KR_Container::RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                             unsigned properties) {
  bool changed = false;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (ContainedObject(i)->RetractNonModelAssignment(controller, precedence, kinds, properties)) changed = true;
  }
  return changed;
}

bool KR_Container::ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) {
  bool changed = false;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (ContainedObject(i)->ReconcileEOToSM(controller, properties)) changed = true;
  }
  return changed;
}

void KR_Container::DestroyingEO() {
  for (int i = 0; i < ContainedObjects(); ++i) ContainedObject(i)->DestroyingEO();
}

void KR_Container::Reset(const KR_IncrementalUpdate* context) {
  for (int i = 0; i < ContainedObjects(); ++i) static_cast<KR_Type*>(ContainedObject(i))->Reset(context);
}

void KR_Container::RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    // Only direct children that are properties are handled; other kinds, nested containers among
    // them, are passed over.
    if (auto* property = dynamic_cast<KR_VarParamProp*>(ContainedObject(i))) {
      property->RemoveActivityAndCancelDependencyForPropertiesControlledBy(context);
    }
  }
}

int KR_Container::GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                                         KR_Variable** vars, int& nVars) {
  bool& inside = velt::InsideExportedPort();
  // Only the outermost exported port raises the flag, and only the call that raised it lowers it.
  // A port nested inside finds it set and leaves it alone, so it stays up for the whole of the
  // outer walk.
  const bool entered = !inside && IsAPort() && IsToBeExported();
  if (entered) inside = true;
  int answer = 0;
  for (int i = 0; i < ContainedObjects(); ++i) {
    const int a = static_cast<KR_Type*>(ContainedObject(i))->GetParamsAndActiveVars(context, params, nParams, vars, nVars);
    // The first answer other than 0 is kept, but the remaining children are still visited.
    if (answer == 0) answer = a;
  }
  if (entered) inside = false;
  return answer;
}

// --- dependencies ---------------------------------------------------------------

void KR_Container::RemoveDependenceOn(KR_VarParamProp* property) { m_dependencies.RemoveDependency(property); }

// Drops both kinds of registration and withdraws the node from the controllers, so that neither a
// property change nor a queue can reach it afterwards.
void KR_Container::RemoveFromDependencySystem() {
  m_dependencies.ClearDependencyRegistration(this, KR_DependencyRecord::kAssignment | KR_DependencyRecord::kEquation);
  KR_IncrementalUpdate::Withdraw(this);
}

// Answers 0 when the change concerns this node and 1 when it does not. A property read by both
// assignments and equations marks both stages, so the two tests are separate.
HRESULT KR_Container::OnDependencyChange(KR_VarParamProp* property) {
  if (m_action == kReleasing) return 1;
  const KR_DependencyRecord* record = m_dependencies.FindDependency(property, false);
  if (record == nullptr) return 1;
  const bool assignment = record->IsAssignmentDependency();
  const bool equation = record->IsEquationDependency();
  if (assignment) UpdateStatus(7, true);
  if (equation) {
    UpdateStatus(8, true);
    return 0;
  }
  return assignment ? 0 : 1;
}

// --- state events -----------------------------------------------------------------

int KR_Container::UpdateStatus(int event, bool queue) {
  // Before the first initialisation only event 0 counts: it replaces the whole word with 54, that
  // is 32 + 16 + 4 + 2. Other events are dropped, which loses nothing, as every stage is still to
  // come.
  if ((m_status & kNeverInitialised) != 0) {
    if (event == 0) m_status = 54;
  } else {
    switch (event) {
      case 0:
        m_status &= ~kInitialisation;
        break;
      case 2:
        m_status &= ~kLocalAssignments;
        break;
      case 3:
        m_status &= ~kLocalEquations;
        break;
      case 4:
        m_status &= ~kChildAssignments;
        break;
      case 5:
        m_status &= ~kChildEquations;
        break;
      case 7:
        m_status |= kLocalAssignments;
        break;
      case 8:
      case 13:
        // A request for new equations while they are being set up would repeat forever, so it is
        // reported and no bit is set.
        if (m_action == kRunningLocalEquations) {
          TqPrint(0, "WARNING: possible cycle detected in updating equations");
        } else {
          m_status |= kLocalEquations;
        }
        break;
      // Accepted without effect; listed so that it does not reach the warning below.
      case 12:
        break;
      case 14:
        m_status |= 70;
        // Adds 64, 4 and 2 to the bits already waiting: 54 would become 118.
        break;
      case 15: {
        m_status |= 70;
        // Passes the event upward from parent to parent. It ends at a root, at a parent that is
        // not a KR_Type, or at one not yet initialised, which ignores it.
        if (KR_Type* parent = AsType(Parent())) parent->UpdateStatus(15, true);
        break;
      }
      default:
        TqPrint(0, "WARNING: Unexpected state event %d", event);
        break;
    }
  }
  // Without a controller (a tree still being built) nothing is queued; the
  // bits stay set and the first pass catches up.
  if (queue && m_action == kIdle && m_status != 0 && m_controller != nullptr) m_controller->Add(this);
  return m_status;
}

// --- update passes ------------------------------------------------------------------

HRESULT KR_Container::UpdateProblem() {
  HRESULT result = 0;
  int rounds = 0;
  // The status is read afresh each round because a stage can set bits for an earlier one.
  // Equations run only when no initialisation or assignment is due, so they are not built from
  // stale values.
  while (m_status != 0) {
    if ((m_status & (kNeverInitialised | kInitialisation)) != 0) {
      result = UpdateInitialise();
    } else if ((m_status & (kLocalAssignments | kChildAssignments)) != 0) {
      result = UpdateAssignments(false);
    } else if ((m_status & (kLocalEquations | kChildEquations)) != 0) {
      result = UpdateEquations(false);
    } else {
      // Bits outside the three stages cannot be worked off here; leaving the loop avoids spinning
      // on them.
      break;
    }
    if (result < 0) {
      // The bits of the failed stage are still set, and queueing the node lets a later pass try
      // again.
      if (m_controller != nullptr) m_controller->Add(this);
      return result;
    }
    // Values that keep flipping each other never settle: cut the pass
    // instead of hanging the host.
    if (++rounds >= kMaxUpdateRounds && m_status != 0) {
      char name[kFullNameSize];
      TqPrint(0, "Possible assignment cycle detected in %s", FullName(name, kFullNameSize));
      if (m_controller != nullptr) m_controller->Add(this);
      return E_FAIL;
    }
  }
  return result;
}

HRESULT KR_Container::UpdateInitialise() {
  if ((m_status & (kNeverInitialised | kInitialisation)) == 0) return 0;
  // Ports are exposed to the host only in the top model, as elements of a
  // port array of the top model, or of the port array of a multiport of the
  // top model.
  KR_Containable* container = Parent();
  // For a port p in submodel s of the top model, the container s is not the top, so p is not
  // exported. In an array directly in the top model p stays exported; in an array inside s, both
  // array and port lose the mark. A multiport inside s loses it too.
  if (container != nullptr && IsAPort() && IsToBeExported() && !container->IsTopObject()) {
    if (container->IsAnArray()) {
      KR_Containable* holder = container->Parent();
      if (holder != nullptr && !holder->IsTopObject()) {
        if (holder->IsAMultiport()) {
          KR_Containable* outer = holder->Parent();
          if (outer != nullptr && !outer->IsTopObject()) {
            if (KR_Type* multiport = AsType(holder)) multiport->UnsetIsToBeExported();
            if (KR_Type* array = AsType(container)) array->UnsetIsToBeExported();
            UnsetIsToBeExported();
          }
        } else {
          if (KR_Type* array = AsType(container)) array->UnsetIsToBeExported();
          UnsetIsToBeExported();
        }
      }
    } else {
      UnsetIsToBeExported();
    }
  }

  // Fails before anything is touched, so the initialisation bit stays set and each later attempt
  // fails in the same way.
  if (m_lostMembers) {
    char name[kFullNameSize];
    TqPrint(kErrorCode, "%s is incomplete: members could not be held", FullName(name, kFullNameSize));
    return E_FAIL;
  }
  // Any action other than idle keeps UpdateStatus from queueing this node while its own pass is
  // running.
  m_action = kInitialising;
  HRESULT result = 0;
  for (uint32_t i = 0; i < m_externals.Elements(); ++i) velt::CombineResults(result, External(i)->UpdateInitialise());
  SetDims();
  for (int i = 0; i < ContainedObjects(); ++i) velt::CombineResults(result, ContainedObject(i)->UpdateInitialise());
  m_action = kIdle;
  // A failure leaves the initialisation bit set, and the assignment pass does not start.
  if (result < 0) return E_FAIL;
  // Not queued here: the caller goes on to the next stage itself.
  UpdateStatus(0, false);
  return result;
}

HRESULT KR_Container::UpdateAssignments(bool force) {
  // Each pass first brings the one before it up to date, so it can be called directly in any
  // state.
  HRESULT result = UpdateInitialise();
  if (result < 0) return result;
  if ((m_status & kLocalAssignments) != 0) {
    m_action = kRunningLocalAssignments;
    const HRESULT local = UpdateLocalAssignments();
    m_action = kIdle;
    // A failed local pass keeps its bit, but the children may still run. As the result is already
    // negative, their bit stays set as well.
    if (local >= 0) {
      UpdateStatus(2, true);
    } else {
      result = E_FAIL;
    }
  }
  // A parent passes force true to its children, which makes them run even without a bit of their
  // own; otherwise only a waiting child stage is run.
  if (!force && (m_status & kChildAssignments) == 0) return result;
  m_action = kRunningChildAssignments;
  for (int i = 0; i < ContainedObjects(); ++i) velt::CombineResults(result, ContainedObject(i)->UpdateAssignments(true));
  m_action = kIdle;
  if (result >= 0) UpdateStatus(4, true);
  return result;
}

HRESULT KR_Container::UpdateEquations(bool force) {
  HRESULT result = UpdateAssignments(false);
  if (result < 0) return result;
  // Children go before the local equations here, the reverse of the assignment pass.
  if (force || (m_status & kChildEquations) != 0) {
    m_action = kRunningChildEquations;
    for (int i = 0; i < ContainedObjects(); ++i) velt::CombineResults(result, ContainedObject(i)->UpdateEquations(true));
    m_action = kIdle;
    if (result >= 0) UpdateStatus(5, true);
  }
  if ((m_status & kLocalEquations) != 0) {
    m_action = kRunningLocalEquations;
    const HRESULT local = UpdateLocalEquations();
    m_action = kIdle;
    // Returns with the local equation bit still set, so the work remains due.
    if (local < 0) return E_FAIL;
    UpdateStatus(3, true);
  }
  return result;
}

HRESULT KR_Container::ValidateProblem(int& counter) {
  HRESULT result = 0;
  for (int i = 0; i < ContainedObjects(); ++i) velt::CombineResults(result, ContainedObject(i)->ValidateProblem(counter));
  return result;
}

// An override may skip this base version, as UpdateLocalAssignments sets the recording table
// itself before and after the call.
HRESULT KR_Container::ExecuteAssignments(int, int) {
  KR_VarParamProp::m_pCurrentDependent = &m_dependencies;
  return 0;
}

int KR_Container::SetUpEquations() {
  KR_VarParamProp::m_pCurrentDependent = &m_dependencies;
  return 0;
}

KR_PortType* KR_Container::CreateConnectionPort(const char*, unsigned) { return nullptr; }
KR_PortType* KR_Container::FindConnectionPort(const char*) { return nullptr; }
void KR_Container::TakeConnectionsMade(std::vector<KR_Connection*>&) {}

HRESULT KR_Container::UpdateLocalAssignments() {
  const int depth = GetParentCount();
  // Outer nodes get higher levels: 123 for a root, 118 at depth 5, and 0 from depth 123 on, so the
  // level never turns negative.
  const int level = depth < 123 ? 123 - depth : 0;
  velt::RecordingScope restore;
  KR_DependencyTable& table = m_dependencies;
  table.ClearDependencyRegistration(this, KR_DependencyRecord::kAssignment);
  table.DerefFlags(KR_DependencyRecord::kAssignment);
  // Raised so that the loop is entered. Each round lowers the flag first, and anything that raises
  // it again during the round asks for another.
  table.ReExecute(true);

  HRESULT result = 0;
  std::vector<KR_Connection*> connections;
  for (int round = 0; round < kMaxAssignmentRounds && table.ReExecute(); ++round) {
    table.ReExecute(false);
    KR_VarParamProp::m_pCurrentDependent = &table;
    AssignComponentListFromParent(level);

    connections.clear();
    // Connections left from before this round are destroyed unread, so the second collection holds
    // only those made by ExecuteAssignments.
    TakeConnectionsMade(connections);
    for (KR_Connection* c : connections) c->Destroy();

    // Recording does not rely on the override calling the base.
    KR_VarParamProp::m_pCurrentDependent = &table;
    velt::CombineResults(result, ExecuteAssignments(127, level));
    KR_VarParamProp::m_pCurrentDependent = &table;

    connections.clear();
    TakeConnectionsMade(connections);
    for (KR_Connection* c : connections) {
      // A connection that lost pairs would give wrong equations.
      if (!c->Complete()) velt::CombineResults(result, E_FAIL);
      auto* in = AsType(c->Input());
      auto* out = AsType(c->Output());
      // Two ends with the same direction join a port to one on an enclosing level, such as a
      // model's inlet to the inlet of a block inside it. If the output's container is the model
      // and the input's is the block, the output is the outer port. Equal containers also choose
      // the output.
      if (in != nullptr && out != nullptr && in->Direction() == out->Direction()) {
        KR_Containable* inner = in->Container();
        const bool outputIsOuter = out->Container() != nullptr && inner != nullptr &&
                                   (out->Container() == inner || inner->IsContainedBy(out->Container()));
        KR_Type* outer = outputIsOuter ? out : in;
        // The node depends on how the outer port is connected, so a change there brings the
        // assignments round again.
        if (KR_VarParamProp* connected = outer->IsConnected()) table.AddDependency(connected);
      }
      c->Destroy();
    }

    // Done only once the values have settled. The table goes along, and its flag is asked again
    // below, so a reset can still call for another round.
    if (!table.ReExecute()) CheckForInactiveAssignmentsNeedingResetting(level, &table);
    // The reads of a round that is cut keep their registrations, so that a
    // later change of what they read still reaches this node.
    const bool another = round + 1 < kMaxAssignmentRounds;
    if (table.ReExecute() && another) table.ClearDependencyRegistration(this, KR_DependencyRecord::kAssignment);
  }
  // Reaching the limit of rounds is reported but does not by itself make the pass fail; only
  // results combined above do.
  const bool cycle = table.ReExecute();
  table.UpdateDependencyRegistration(this);
  if (cycle) {
    char name[kFullNameSize];
    TqPrint(0, "Possible assignment cycle detected in %s", FullName(name, kFullNameSize));
  }
  return result;
}

HRESULT KR_Container::UpdateLocalEquations() {
  velt::RecordingScope restore;
  KR_DependencyTable& table = m_dependencies;
  // Assignments and equations share one table, so only the equation records are withdrawn; those
  // of the assignment pass must survive.
  table.ClearDependencyRegistration(this, KR_DependencyRecord::kEquation);
  table.DerefFlags(KR_DependencyRecord::kEquation);
  KR_VarParamProp::m_pCurrentDependent = &table;
  const int answer = SetUpEquations();
  const HRESULT result = answer < 0 ? E_FAIL : 0;
  // Registered even when SetUpEquations failed, so a later change to what it read can trigger a
  // new attempt.
  table.UpdateDependencyRegistration(this);
  return result;
}

void KR_Container::AssignComponentListFromParent(int level) {
  KR_COMPONENTLISTNAME* own = ComponentList();
  if (own == nullptr) return;
  KR_COMPONENTLISTNAME* enclosing = nullptr;
  // Climbs to the nearest ancestor that has a component list, passing over levels without one.
  for (KR_Containable* p = Container(); p != nullptr && enclosing == nullptr; p = p->Container()) {
    enclosing = p->ComponentList();
  }
  if (enclosing == nullptr || enclosing == own) return;
  // Works on a copy, because the word set next must not alter the parent's value.
  KR_Value value(*enclosing->GetCurrentValue());
  // The level goes into bits 23 to 29 with all others zero: level 123 gives 0x3D800000. The mask
  // keeps a larger number from spilling into higher bits.
  value.SetWord(static_cast<uint32_t>(level & 0x7F) << 23);
  static_cast<KR_VarParamProp*>(own)->Assign(&value);
  // Recorded explicitly, so that a change of the parent's list runs this node's assignments again.
  m_dependencies.AddDependency(enclosing);
}

void KR_Container::InitialiseInternalIndexSet(KR_Set& set, KR_Value* value, int force) {
  if (value == nullptr) return;
  // A current value whose word is not 0 is kept, so the default does not overwrite it unless force
  // is given.
  if (set.GetCurrentValue()->Word() == 0 || force != 0) set.Assign(value);
}
