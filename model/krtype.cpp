/*
 * Supplies the common behaviour of named model nodes: their description, the lookup of it, neutral
 * answers for the equation-system slots, and the steps that put a node into a container. Every
 * description lookup answers one static property, aimed afresh at the node asked, so a node must
 * detach it on destruction. AddProperty and ReplaceProperty prepare the node before the container
 * is told of it.
 */
#include "model/krtype.h"

#include "model/krnames.h"
#include "model/krvariable.h"

// A second lookup changes what a pointer kept from the first one shows: after DescriptionOf(a) and
// DescriptionOf(b), both pointers describe b.
KR_ReadOnlyDescriptionVarParamProp KR_Type::DescriptionProperty;

namespace {

// Static nodes of other files may be destroyed after the description
// property at unload; this flag (destroyed just before it) tells them.
bool g_descriptionPropertyAlive = false;
// Must stay defined below DescriptionProperty: statics of one file are destroyed in reverse order,
// so the flag falls while the property still exists. The flag is a plain bool and can be read even
// after that.
struct DescriptionPropertyLifetime {
  DescriptionPropertyLifetime() { g_descriptionPropertyAlive = true; }
  ~DescriptionPropertyLifetime() { g_descriptionPropertyAlive = false; }
} g_descriptionPropertyLifetime;

}  // namespace

// The flag is tested first because Parent() must not be called on a destroyed property.
KR_Type::~KR_Type() {
  // The shared description property must not keep pointing at this node.
  if (g_descriptionPropertyAlive && DescriptionProperty.Parent() == this) {
    DescriptionProperty.SetParent(nullptr, false);
    DescriptionProperty.ResetValue("");
  }
}

KR_ReadOnlyDescriptionVarParamProp* KR_Type::DescriptionOf(KR_Type* node) {
  DescriptionProperty.ResetValue(node->KR_DESCRIPTIONValue());
  DescriptionProperty.SetParent(node, false);
  return &DescriptionProperty;
}

// The default comes from a virtual call, so it is the text of the node's actual class. A text
// passed in must outlive its use here, as only the pointer is kept.
void KR_Type::SetDescription(const char* text) {
  if (text != nullptr && *text != '\0') {
    m_description = text;
  } else {
    m_description = KR_DefaultDESCRIPTION();
  }
}

const char* KR_Type::KR_DESCRIPTIONValue() const { return m_description.v(); }
KR_Containable* KR_Type::OwnerVarParam() { return this; }
bool KR_Type::HasValue() const { return false; }

KR_Containable* KR_Type::FindProperty(const char* path) {
  if (path != nullptr && velt::LookupNameMatches(path, "DESCRIPTION")) return DescriptionOf(this);
  return nullptr;
}

KR_Containable* KR_Type::FindPropertyById(int id) { return id == 1 ? DescriptionOf(this) : nullptr; }

// The id is a running count that must agree with FindPropertyById: starting from 0, "DESCRIPTION"
// stops at 1, and any other name goes on to the base with 1 already used.
void KR_Type::PropertyNameToId(const char* name, int& id) {
  ++id;
  if (name != nullptr && velt::LookupNameMatches(name, "DESCRIPTION")) return;
  KR_Containable::PropertyNameToId(name, id);
}

void KR_Type::RemoveFromDependencySystem() {}
int KR_Type::GetParamsAndActiveVars(const KR_IncrementalUpdate*, KR_VarParam**, int&, KR_Variable**, int&) { return 0; }
void KR_Type::SetDims() {}
void KR_Type::SetDirection(KR_Direction) {}
KR_Direction KR_Type::Direction() { return KR_DirectionNone; }
bool KR_Type::IsToBeExported() const { return true; }
KR_Type* KR_Type::UnsetIsToBeExported() { return this; }
KR_Type* KR_Type::HostPortType(KR_HostPortType) { return this; }
int KR_Type::UpdateStatus(int, bool) { return 0; }
const char* KR_Type::KR_DefaultDESCRIPTION() const { return "KR_Type"; }
bool KR_Type::ContainerDerivesFrom(const char*) { return false; }
int KR_Type::PortCount(bool) const { return 0; }
KR_Type* KR_Type::GetPort(int&, bool) { return nullptr; }
int KR_Type::JacPattern(int64_t*&, int64_t*&, KR_EquationType**) { return 0; }
// Hands count back unchanged and writes no values: a count of 7 stays 7.
int KR_Type::Jacobian(double*, int, int count) { return count; }
int KR_Type::Residuals(double*, int, int count) { return count; }
void KR_Type::Reset(const KR_IncrementalUpdate*) {}
void KR_Type::CountEqnsAndNZs(int&, int&) {}
int KR_Type::Dimensions() const { return 0; }
void KR_Type::MaxGroupNo(int&) {}

namespace {

velt::GlobalStructureReferenceHook g_referenceHook = nullptr;

}  // namespace

namespace velt {

// There is one hook: a new one replaces the last, null turns it off, and nodes added earlier are
// not revisited.
void SetGlobalStructureReferenceHook(GlobalStructureReferenceHook hook) { g_referenceHook = hook; }

}  // namespace velt

KR_Type* KR_Type::AddProperty(KR_Containable* container, const char* name, const char* description,
                              KR_Direction direction, bool copyName) {
  SetName(name, copyName);
  SetParent(container, false);
  const int n = ContainedObjects();
  for (int i = 0; i < n; ++i) {
    KR_Containable* child = ContainedObject(i);
    if (child != nullptr) child->SetParent(this, true);
  }
  SetDescription(description);
  SetDirection(direction);
  // Comes after the name, parent, description and direction, so the container receives a node that
  // is already set up. With a null container the node is prepared but joins nothing.
  if (container != nullptr) container->AddPropertyToContainer(this);
  if (g_referenceHook != nullptr && ContainerDerivesFrom("Global structure reference name exported from VELT")) {
    g_referenceHook(this);
  }
  return this;
}

KR_Type* KR_Type::AddProperty(KR_Containable* container, const char* name, const char* description,
                              const char* unitReference, KR_Direction direction, bool copyName) {
  AddProperty(container, name, description, direction, copyName);
  if (unitReference != nullptr && *unitReference != '\0') {
    // For a node that is not a real variable the reference is silently ignored.
    if (auto* variable = dynamic_cast<KR_REALVARIABLE*>(this)) variable->UseUnitsOf(unitReference);
  }
  return this;
}

KR_Type* KR_Type::ReplaceProperty(KR_Type* old) {
  if (old == nullptr || old == this) return this;
  // The name is copied, so it does not depend on old staying alive.
  SetName(old->Name(), true);
  KR_Containable* container = old->Parent();
  SetParent(container, false);
  const int n = ContainedObjects();
  for (int i = 0; i < n; ++i) {
    KR_Containable* child = ContainedObject(i);
    if (child != nullptr) child->SetParent(this, true);
  }
  // The description is taken as old answers it, so an old node without one passes on "No
  // description" and not this class's default.
  SetDescription(old->KR_DESCRIPTIONValue());
  SetDirection(old->Direction());
  if (container != nullptr) container->ReplacePropertyInContainer(old, this);
  // These still read from old, so it must survive its replacement in the container.
  SetUpdateController(old->UpdateController(), true);
  RegisterComponentListManager(old->ComponentListManager());
  return this;
}
