#include "equations/krglobalstructureref.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"

namespace {

constexpr int kFullNameSize = 256;
// Word carried by the VALID lists that the three list methods below assign, whatever word the list
// had before.
constexpr uint32_t kSystemWord = KR_AssignmentPrecedence::MakeWord(127, 0, 0);
constexpr std::string_view kCheckTypeSuffix = ",checktype=no";

std::string FullNameOf(const KR_Containable& node) {
  char name[kFullNameSize];
  return node.FullName(name, kFullNameSize);
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (velt::FoldCase(text[i]) != velt::FoldCase(prefix[i])) return false;
  }
  return true;
}

// The position of the first element equal to text ignoring case, or -1.
int FoldedIndex(const KR_SetValue& set, const char* text) {
  // A null element compares as an empty text, so it matches only when text is empty too.
  for (uint32_t i = 0; i < set.SetSize(); ++i) {
    const char* element = set.String(static_cast<int>(i));
    if (velt::EqualFolded(element != nullptr ? element : "", text)) return static_cast<int>(i);
  }
  return -1;
}

// Removes every element equal to text ignoring case.
void RemoveFolded(KR_SetValue& set, const char* text) {
  // Each removal can shift later positions, so the search starts again from the front. The
  // element's own spelling is passed on, since it may differ from text in case.
  for (int at = FoldedIndex(set, text); at >= 0; at = FoldedIndex(set, text)) set.SetRemoveAtOffset(set.String(at), at);
}

// Replaces the text of v by an owned copy of text, keeping its word.
void ReplaceText(KR_Value& v, const std::string& text) {
  // The copy is complete before v is overwritten, so v's word can still be read from it.
  KR_Value owned(text.c_str(), 0u);
  owned.SetWord(v.Word());
  v = owned;
}

// The path segments of text after a block name: dots separate (and are
// dropped), "(" starts an index segment that runs to its ")" (quotes inside
// are skipped over).  Unbalanced brackets and quotes end at the text's end;
// empty segments are left out.
std::vector<std::string> PathSegments(std::string_view text) {
  // Example: .a.b("x.y").c gives a, b, ("x.y") and c. The dot inside the brackets does not split,
  // because the inner loop consumes everything up to the closing bracket.
  std::vector<std::string> segments;
  std::string current;
  const auto flush = [&] {
    // The moved-from string is cleared before it collects the next segment.
    if (!current.empty()) segments.push_back(std::move(current));
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      flush();
    } else if (c == '(') {
      flush();
      size_t j = i;
      bool quoted = false;
      for (; j < text.size(); ++j) {
        if (text[j] == '"') quoted = !quoted;
        if (!quoted && text[j] == ')') break;
      }
      current.assign(text.substr(i, j < text.size() ? j - i + 1 : text.size() - i));
      flush();
      // At a closing bracket the outer loop goes on with the character after it. Without one, i is
      // set to the text's size and the outer loop ends, since the segment has already taken the
      // rest.
      i = j < text.size() ? j : text.size();
    } else {
      current += c;
    }
  }
  flush();
  return segments;
}

// An index segment "(x)" or "("x")" without its brackets and quotes.
std::string IndexText(const std::string& segment) {
  // Each end is stripped on its own, so an index cut short, such as ("x without its end, still
  // gives x. At most one bracket and one quote go from each side.
  std::string_view inner(segment);
  if (!inner.empty() && inner.front() == '(') inner.remove_prefix(1);
  if (!inner.empty() && inner.back() == ')') inner.remove_suffix(1);
  if (!inner.empty() && inner.front() == '"') inner.remove_prefix(1);
  if (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  return std::string(inner);
}

// Number of CheckTypeScope objects alive; the one that finds it at 0 is the outermost.
int g_checkTypeScopes = 0;

}  // namespace

// One flag for all references: a suffix seen by one of them lifts the check for the others
// assigned later within the same outermost scope.
bool KR_GlobalStructureRefBase::m_bCheckTypeOff = false;

namespace velt {

// The count is compared before it is raised. A first scope sees 0 and is outermost; one opened
// inside it sees 1 and leaves the flag as it is, at its start and at its end.
CheckTypeScope::CheckTypeScope() noexcept : m_outermost(g_checkTypeScopes++ == 0) {
  if (m_outermost) KR_GlobalStructureRefBase::m_bCheckTypeOff = false;
}

CheckTypeScope::~CheckTypeScope() {
  --g_checkTypeScopes;
  if (m_outermost) KR_GlobalStructureRefBase::m_bCheckTypeOff = false;
}

void SplitTypeDescription(const char* description, std::string& name, std::string& version) {
  const std::string_view text(description != nullptr ? description : "");
  const size_t tab = text.rfind('\t');
  // Without a tab, rfind answers npos and the whole text becomes the name. With several tabs only
  // the last one splits: A, tab, B, tab, 1.0 gives the name A, tab, B and the version 1.0.
  name.assign(text.substr(0, tab));
  // The test for npos is needed because npos + 1 wraps to 0, which would make the whole text the
  // version.
  version.assign(tab == std::string_view::npos ? std::string_view() : text.substr(tab + 1));
}

}  // namespace velt

// ---------------------------------------------------------------------------

KR_GlobalStructureRefBase::KR_GlobalStructureRefBase(KR_ModelType* instance) : m_instance(instance) {}

// Instance and controller are read into locals first, because the branches below clear m_instance
// before they call out. A dummy is destroyed; a shared instance is never destroyed here, and the
// controller hears of it only when the instance belongs to a different one.
KR_GlobalStructureRefBase::~KR_GlobalStructureRefBase() {
  KR_StructureType::ForgetReference(this);
  KR_ModelType* instance = Instance();
  KR_IncrementalUpdate* controller = m_controller.Get();
  if (!m_resolved) {
    DestroyDummyInstance();
  } else if (instance != nullptr && controller != nullptr && instance->UpdateController() != controller) {
    // The use this reference counted on the other block goes with it.
    m_instance.Set(nullptr);
    m_resolved = false;
    controller->UnlinkGlobalStructureReference(instance);
  }
  // The list is moved out so that the loop walks a local copy. A ForgetController that arrives
  // during a deregistration then edits the emptied member and cannot upset the iteration.
  const std::vector<velt::ControllerRef> registered = std::move(m_registeredWith);
  for (const velt::ControllerRef& with : registered) {
    if (KR_IncrementalUpdate* live = with.Get()) live->DeregisterGlobalStructureReference(this);
  }
}

const char* KR_GlobalStructureRefBase::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

bool KR_GlobalStructureRefBase::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_STRINGPARAMETER::ContainerDerivesFrom(typeText);
}

// The value is built at the first call and is the same object for every reference, so a caller
// must not delete it.
KR_Value* KR_GlobalStructureRefBase::KR_DefaultVALID() const {
  static velt::SharedDefaultValue shared{KR_Value(new KR_StrSetValue("\""), false, 0u)};
  return &shared;
}

KR_ModelType* KR_GlobalStructureRefBase::Dereference() {
  KR_StructureType::SetLastReference(this);
  return Instance();
}

// The constructor only stores the dummy. It is attached here because the name, parent, description
// and direction it copies are set by the base call just before.
KR_GlobalStructureRefBase* KR_GlobalStructureRefBase::AddProperty(KR_Containable* parent, const char* name,
                                                                  const char* description, KR_Direction direction,
                                                                  bool copyName) {
  KR_STRINGPARAMETER::AddProperty(parent, name, description, direction, copyName);
  if (!m_resolved) {
    if (KR_ModelType* dummy = Instance()) AttachDummy(dummy);
  }
  return this;
}

// --- valid list ----------------------------------------------------------------

bool KR_GlobalStructureRefBase::CheckTypeAndAddToValidList(KR_ModelType* instance) {
  if (instance == nullptr || !IsReferencedType(instance)) return false;
  const std::string name = FullNameOf(*instance);
  const size_t dot = name.rfind('.');
  // An instance whose full name has no dot skips the scope test and is listed for every reference
  // of its type.
  if (dot != std::string::npos) {
    // Only instances below the reference's own top object's parent are in
    // scope.
    const KR_Containable* top = TopParent();
    const std::string topName = FullNameOf(top != nullptr ? *top : *this);
    const size_t topDot = topName.rfind('.');
    if (topDot == std::string::npos) return false;
    // Example: a reference with top object Plant.B1 has the scope Plant. Plant.G1 and Plant.Sub.G1
    // are accepted. Plant2.G1 also starts with Plant, but the next character is 2 instead of a
    // dot, so it is refused.
    const std::string_view parentPath(name.data(), dot);
    const std::string_view scope(topName.data(), topDot);
    if (!parentPath.starts_with(scope)) return false;
    if (parentPath.size() != scope.size() && parentPath[scope.size()] != '.') return false;
  }
  KR_StrSetValue valid(KR_VALIDValue());
  // A name already listed in any case is not added twice, though the list is assigned and true
  // answered all the same.
  if (FoldedIndex(valid, name.c_str()) < 0) valid += name.c_str();
  KR_Value v(new KR_StrSetValue(valid), false, kSystemWord);
  VALID().Assign(&v);
  return true;
}

bool KR_GlobalStructureRefBase::CheckTypeAndRemoveFromValidList(KR_ModelType* instance) {
  if (instance == nullptr || !IsReferencedType(instance)) return false;
  const std::string name = FullNameOf(*instance);
  const KR_SetValue& current = KR_VALIDValue();
  // The copy keeps the kind of the current set, so removing a name does not turn an unordered list
  // into an ordered one.
  const bool unordered = current.ValueType() == TQValue::kUnorderedStringSet;
  KR_SetValue* copy = unordered ? static_cast<KR_SetValue*>(new KR_StrUSetValue(current))
                                : static_cast<KR_SetValue*>(new KR_StrSetValue(current));
  RemoveFolded(*copy, name.c_str());
  KR_Value v(copy, false, kSystemWord);
  VALID().Assign(&v);
  if (!velt::EqualFolded(fv(), name.c_str())) return false;
  // The empty value takes over the word of the name it replaces, so clearing it does not change
  // the assignment's precedence.
  KR_Value empty("", GetCurrentValue()->Word());
  Assign(&empty);
  return true;
}

// Must run after the rename, since the new name is read from the instance itself. Example: with G1
// and G2 listed and G1 renamed to G3, the list becomes G2 and G3, and a current value of g1
// becomes G3. If the old name is not listed, nothing changes, the value included.
void KR_GlobalStructureRefBase::CheckTypeAndUpdateValidListAfterGSIRename(KR_ModelType* instance,
                                                                         const char* oldName) {
  if (instance == nullptr || oldName == nullptr || !IsReferencedType(instance)) return;
  const KR_SetValue& current = KR_VALIDValue();
  if (FoldedIndex(current, oldName) < 0) return;
  const std::string name = FullNameOf(*instance);
  KR_StrSetValue valid(current);
  RemoveFolded(valid, oldName);
  if (FoldedIndex(valid, name.c_str()) < 0) valid += name.c_str();
  KR_Value v(new KR_StrSetValue(valid), false, kSystemWord);
  // The list is assigned before the value, so that a check of the new name in ClipValue finds it
  // there.
  VALID().Assign(&v);
  if (!velt::EqualFolded(fv(), oldName)) return;
  KR_Value renamed(name.c_str(), GetCurrentValue()->Word());
  Assign(&renamed);
}

// --- assignment ------------------------------------------------------------------

KR_AssignStatus KR_GlobalStructureRefBase::ClipValue(KR_VarParamProp* property, KR_Value* value) {
  if (property != this || value == nullptr || value->String() == nullptr) {
    return KR_STRINGPARAMETER::ClipValue(property, value);
  }
  const std::string_view text(value->String());
  // The suffix is searched with exact case, and everything from it onwards is cut: G1,checktype=no
  // becomes G1. That value is accepted without a look at the valid list, and so are later ones
  // while the flag stays set.
  const size_t suffix = text.find(kCheckTypeSuffix);
  if (suffix != std::string_view::npos) {
    m_bCheckTypeOff = true;
    ReplaceText(*value, std::string(text.substr(0, suffix)));
    return KR_AssignUnchanged;
  }
  if (m_bCheckTypeOff) return KR_AssignUnchanged;
  const KR_SetValue& valid = KR_VALIDValue();
  // An empty valid list counts as listed, which skips the search of the own block and leaves the
  // decision to the base class.
  const bool listed = valid.SetSize() == 0 || FoldedIndex(valid, value->String()) >= 0;
  if (!listed && NamesStructureInOwnBlock(value->String())) return KR_AssignUnchanged;
  return KR_STRINGPARAMETER::ClipValue(property, value);
}

bool KR_GlobalStructureRefBase::NamesStructureInOwnBlock(const char* text) {
  KR_Containable* block = TopParent();
  const char* blockName = block != nullptr ? block->StoredName() : nullptr;
  if (blockName == nullptr || *blockName == '\0') return false;
  const std::string_view value(text);
  if (!StartsWithFolded(value, blockName)) return false;
  const std::string_view rest = value.substr(std::string_view(blockName).size());
  // The dot must follow the block name directly, so in block B1 the text B10.S is not taken for
  // something inside it.
  if (rest.empty() || rest.front() != '.') return false;
  KR_Containable* node = block;
  for (const std::string& segment : PathSegments(rest)) {
    KR_Containable* found = node->FindProperty(segment.c_str());
    // An index segment is looked up first with its brackets and then bare. A bare index with a dot
    // in it is not tried, since FindProperty could be handed a path instead of one name.
    if (found == nullptr && segment.front() == '(') {
      const std::string index = IndexText(segment);
      if (!index.empty() && index.find('.') == std::string::npos) found = node->FindProperty(index.c_str());
    }
    if (found == nullptr) return false;
    node = found;
  }
  auto* model = dynamic_cast<KR_ModelType*>(node);
  return model != nullptr && model->IsStructureType() && IsReferencedType(model);
}

// The old instance is let go before the new name is resolved. An empty name goes straight to
// MakeDummy, which does its own letting go.
void KR_GlobalStructureRefBase::PropertyChanged(bool force) {
  const char* text = fv();
  if (*text != '\0') {
    if (m_resolved) {
      UnlinkGSIData(Instance());
    } else {
      DestroyDummyInstance();
    }
    KR_IncrementalUpdate* controller = UpdateController();
    KR_ModelType* found = controller != nullptr ? controller->ResolveGlobalStructureReference(this) : nullptr;
    if (found != nullptr) {
      m_instance.Set(found);
      m_resolved = true;
    } else {
      m_resolved = false;
      MakeDummy();
    }
  } else {
    MakeDummy();
  }
  // A default assignment that is not forced stops here: the instance has been exchanged, but
  // dependents are not told.
  if (IsDefaultAssignment() && !force) return;
  NotifyDependents(nullptr);
}

// --- instances ---------------------------------------------------------------------

void KR_GlobalStructureRefBase::AttachDummy(KR_ModelType* dummy) {
  if (const char* name = StoredName()) dummy->SetName(name, true);
  KR_Containable* container = Parent();
  // The dummy gets the reference's parent, not the reference itself, so it stands in the same
  // place in the tree under the same name.
  dummy->SetParent(container, false);
  for (int i = 0; i < dummy->ContainedObjects(); ++i) {
    if (KR_Containable* child = dummy->ContainedObject(i)) child->SetParent(dummy, true);
  }
  dummy->SetDescription(KR_DESCRIPTIONValue());
  dummy->SetDirection(Direction());
  if (IVELTAdapterComponentListManager* manager = ComponentListManager()) dummy->RegisterComponentListManager(manager);
}

void KR_GlobalStructureRefBase::MakeDummy() {
  if (m_resolved) {
    UnlinkGSIData(Instance());
  } else {
    DestroyDummyInstance();
  }
  // Needed although UnlinkGSIData clears the flag too: that method returns early for a null
  // instance and would leave it set, and the new dummy would then pass for a shared instance.
  m_resolved = false;
  KR_ModelType* dummy = NewDummyInstance();
  // Without a dummy the reference stays unresolved and empty, and the forwarding methods fall back
  // to their neutral answers.
  if (dummy == nullptr) return;
  m_instance.Set(dummy);
  AttachDummy(dummy);
  if (KR_IncrementalUpdate* controller = m_controller.Get()) {
    dummy->SetUpdateController(controller, true);
    dummy->UpdateStatus(12, true);
  }
}

void KR_GlobalStructureRefBase::DestroyDummyInstance() {
  // For a resolved reference the local is null, so a shared instance is only dropped from the
  // watch and never destroyed. The member is cleared before the calls below, which may look at it
  // again.
  KR_ModelType* dummy = m_resolved ? nullptr : Instance();
  m_instance.Set(nullptr);
  if (dummy == nullptr) return;
  if (KR_IncrementalUpdate* controller = m_controller.Get()) {
    // The controller must let go of the dummy while it still exists, so both calls come before
    // Destroy.
    dummy->RemoveActivityAndCancelDependencyForPropertiesControlledBy(controller);
    controller->DeregisterGlobalStructure(dummy);
  }
  dummy->Destroy();
}

void KR_GlobalStructureRefBase::UnlinkGSIData(KR_ModelType* model) {
  if (m_unlinking || model == nullptr) return;
  // Cleared before calling out: the calls below may come back here, or
  // remove the structure block that owns model.
  m_unlinking = true;
  // The model may be one this reference no longer holds; then its present instance is left alone
  // and only the controller is told.
  if (Instance() == model) {
    m_instance.Set(nullptr);
    m_resolved = false;
  }
  KR_IncrementalUpdate* controller = UpdateController();
  if (controller != nullptr) {
    model->RemoveActivityAndCancelDependencyForPropertiesControlledBy(controller);
    // Read before OnModelDestroyed, after which the model may be gone. From there on it is only
    // handed over as a pointer.
    const bool otherBlock = model->UpdateController() != controller;
    controller->OnModelDestroyed(model);
    if (otherBlock && controller->IsBlockAdapter()) controller->UnlinkGlobalStructureReference(model);
  }
  m_unlinking = false;
}

// --- controller ---------------------------------------------------------------------

void KR_GlobalStructureRefBase::SetUpdateController(KR_IncrementalUpdate* controller, bool store) {
  // Only a stored controller becomes the reference's own, but registration below happens either
  // way, so the destructor has to leave both kinds.
  if (store) m_controller = velt::ControllerRef(controller);
  if (controller != nullptr) {
    // Controllers that went without telling are of no more use.
    std::erase_if(m_registeredWith, [](const velt::ControllerRef& with) { return with.Get() == nullptr; });
    const auto named = [controller](const velt::ControllerRef& with) { return with.Names(controller); };
    // Each controller is entered once, however often it is set, so the destructor deregisters from
    // it once. The registration call itself is repeated, as store may differ.
    if (std::none_of(m_registeredWith.begin(), m_registeredWith.end(), named)) {
      m_registeredWith.emplace_back(controller);
    }
    controller->RegisterGlobalStructureReference(this, store);
  }
  // A dummy follows the reference's controller, while a shared instance keeps that of its own
  // block.
  if (!m_resolved) {
    if (KR_ModelType* instance = Instance()) instance->SetUpdateController(controller, store);
  }
}

KR_IncrementalUpdate* KR_GlobalStructureRefBase::UpdateController() {
  // A stored controller that went answers nothing rather than another's.
  if (m_controller.Address() != nullptr) return m_controller.Get();
  // Reached only when no controller is stored, for instance after ForgetController has emptied the
  // member.
  return KR_STRINGPARAMETER::UpdateController();
}

void KR_GlobalStructureRefBase::ForgetController(const KR_IncrementalUpdate* controller) {
  std::erase_if(m_registeredWith, [controller](const velt::ControllerRef& with) { return with.Names(controller); });
  if (m_controller.Names(controller)) m_controller = velt::ControllerRef();
  // The dummy was given the controller too.
  KR_ModelType* dummy = m_resolved ? nullptr : Instance();
  // The dummy is cut loose only if it still uses this controller; one it got from elsewhere stays.
  if (dummy != nullptr && dummy->UpdateController() == controller) dummy->SetUpdateController(nullptr, true);
}

// --- forwarding -----------------------------------------------------------------------

void KR_GlobalStructureRefBase::RemoveActivityAndCancelDependencyForPropertiesControlledBy(
    const KR_IncrementalUpdate* context) {
  // Uses Instance and not Forwarded, so a shared instance is reached as well, unlike in the update
  // passes below.
  if (KR_ModelType* instance = Instance()) instance->RemoveActivityAndCancelDependencyForPropertiesControlledBy(context);
}

// This and the following passes go to a dummy only. With a resolved reference they answer 0, so a
// shared instance is not updated again through each reference that names it.
HRESULT KR_GlobalStructureRefBase::UpdateInitialise() {
  KR_ModelType* instance = Forwarded();
  return instance != nullptr ? instance->UpdateInitialise() : 0;
}
HRESULT KR_GlobalStructureRefBase::UpdateAssignments(bool force) {
  KR_ModelType* instance = Forwarded();
  return instance != nullptr ? instance->UpdateAssignments(force) : 0;
}
HRESULT KR_GlobalStructureRefBase::UpdateEquations(bool force) {
  KR_ModelType* instance = Forwarded();
  return instance != nullptr ? instance->UpdateEquations(force) : 0;
}
HRESULT KR_GlobalStructureRefBase::ValidateProblem(int& counter) {
  KR_ModelType* instance = Forwarded();
  return instance != nullptr ? instance->ValidateProblem(counter) : 0;
}
HRESULT KR_GlobalStructureRefBase::UpdateProblem() {
  KR_ModelType* instance = Forwarded();
  return instance != nullptr ? instance->UpdateProblem() : 0;
}
// Counting, Residuals, Jacobian and JacPattern must all choose the instance in the same way. If
// one of them reached a shared instance and the others did not, counts and rows would no longer
// agree.
void KR_GlobalStructureRefBase::CountEqnsAndNZs(int& equations, int& nonZeros) {
  if (KR_ModelType* instance = Forwarded()) instance->CountEqnsAndNZs(equations, nonZeros);
}
void KR_GlobalStructureRefBase::MaxGroupNo(int& group) {
  if (KR_ModelType* instance = Forwarded()) instance->MaxGroupNo(group);
}
int KR_GlobalStructureRefBase::Residuals(double* values, int n, int row) {
  KR_ModelType* instance = Forwarded();
  // With nothing to forward to, row is answered unchanged, so a caller at row 5 goes on at row 5.
  return instance != nullptr ? instance->Residuals(values, n, row) : row;
}
int KR_GlobalStructureRefBase::Jacobian(double* values, int n, int row) {
  KR_ModelType* instance = Forwarded();
  return instance != nullptr ? instance->Jacobian(values, n, row) : row;
}
int KR_GlobalStructureRefBase::JacPattern(int64_t*& rows, int64_t*& columns, KR_EquationType** equations) {
  // The pointers are passed by reference, so the instance can move them on for the caller. Its own
  // answer is dropped and 0 is returned in both cases.
  if (KR_ModelType* instance = Forwarded()) instance->JacPattern(rows, columns, equations);
  return 0;
}
void KR_GlobalStructureRefBase::CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) {
  if (KR_ModelType* instance = Forwarded()) instance->CheckForInactiveAssignmentsNeedingResetting(level, table);
}
bool KR_GlobalStructureRefBase::RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence,
                                                          int kinds, unsigned properties) {
  KR_ModelType* instance = Forwarded();
  return instance != nullptr && instance->RetractNonModelAssignment(controller, precedence, kinds, properties);
}
KR_Containable* KR_GlobalStructureRefBase::CreateMissingProperty(const char* path) {
  KR_ModelType* instance = Forwarded();
  // A resolved reference does not create properties in the shared instance; the path goes to the
  // base class instead.
  return instance != nullptr ? instance->CreateMissingProperty(path) : KR_STRINGPARAMETER::CreateMissingProperty(path);
}
void KR_GlobalStructureRefBase::Reset(const KR_IncrementalUpdate* context) {
  // Reaches a shared instance too, so context tells it on whose behalf the reset is made.
  if (KR_ModelType* instance = Instance()) instance->Reset(context);
}
