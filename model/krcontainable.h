// The root of the model object tree: the update interface every node answers
// (KR_Update) and the named, contained node (KR_Containable).  Every model
// object (model, port, structure, variable, parameter, set, array, external,
// global and virtual reference, equation) derives from KR_Containable.
//
// Virtual operations are declared in the order model libraries call them
// through; each class adds its own after those of its base.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/krptrvector.h"
#include "foundation/krvalue.h"
#include "foundation/veltexp_api.h"
#include "platform/comtypes.h"

class KR_COMPONENTLISTNAME;
class KR_Connection;
class KR_Container;
class KR_Containable;
class KR_DependencyTable;
class KR_ExternalBase;
class KR_IncrementalUpdate;
class KR_Type;
class KR_VarParam;
class KR_VarParamProp;
class KR_Variable;
class KR_VirtualBase;
class IVELTAdapterComponentListManager;

// Port directions, a bit set.
enum KR_Direction : int32_t {
  KR_DirectionNone = 0,
  KR_DirectionInlet = 4,
  KR_DirectionOutlet = 8,
  KR_DirectionAny = 12,
};

// The kind of host port an exported node becomes; stored and handed on only.
enum KR_HostPortType : int32_t {
  KR_HostPortMoleFraction = 0,
  KR_HostPortPolymer = 1,
  KR_HostPortInformation = 2,
  KR_HostPortUser = 4,
  KR_HostPortMixedSolid = 8,
};

// A visitor of the variables and parameters of a tree (PropertyIterator).
class VELTEXP_CLASS PropertyIteratorFunction {
 public:
  virtual ~PropertyIteratorFunction();
  // Called with each variable or parameter reached; the answer does not stop
  // the walk.  The base answers false.
  virtual bool Visit(KR_VarParam* node);
};

// The update passes a node answers.  Containers and arrays implement them;
// the base answers 0 everywhere.
class VELTEXP_CLASS KR_Update : public KR_PtrVectorObject {
 public:
  KR_Update() = default;
  // A copy is a new node: it is not queued.
  KR_Update(const KR_Update&) : KR_PtrVectorObject() {}
  KR_Update& operator=(const KR_Update&) { return *this; }
  ~KR_Update() override;

  virtual HRESULT UpdateInitialise();
  virtual HRESULT UpdateAssignments(bool force);
  virtual HRESULT UpdateEquations(bool force);
  virtual HRESULT ValidateProblem(int& counter);
  virtual HRESULT UpdateProblem();
  virtual HRESULT OnDependencyChange(KR_VarParamProp* property);
  virtual bool IsTopObject();

  // The in-update-list word: 1 while the node waits in a controller's queue.
  uint32_t InUpdateList() const { return m_inUpdateList; }
  void SetInUpdateList(uint32_t word) { m_inUpdateList = word; }
  // The controller whose queue holds the node, null when none.  Set and
  // cleared by the controller (which clears it for every node it still
  // holds when it goes), so that a node leaves exactly the queue it is in,
  // whatever its controller is by then.
  KR_IncrementalUpdate* QueuedIn() const { return m_queuedIn; }
  void SetQueuedIn(KR_IncrementalUpdate* controller) { m_queuedIn = controller; }
  // Leaves the queue the node waits in, if any.
  void LeaveQueue();

 private:
  uint32_t m_inUpdateList = 0;
  KR_IncrementalUpdate* m_queuedIn = nullptr;
};

class VELTEXP_CLASS KR_Containable : public KR_Update {
 public:
  KR_Containable() = default;
  // Name and container are taken over as they are (the name not copied: the
  // copy does not own it).
  KR_Containable(const KR_Containable& other);
  KR_Containable& operator=(const KR_Containable& other);
  ~KR_Containable() override;

  // "Unnamed" when no name is set; a root answers the text after the last
  // '.' of its name unless g_bForceNameToReturnQualifiedName is set.
  const char* Name() const override;
  // True when there is no container.
  bool IsTopObject() override;

  virtual void SetDescription(const char* text);
  virtual KR_Containable* Containment();
  virtual int ContainedObjects() const;
  virtual KR_Containable* ContainedObject(int i) const;
  virtual void AddPropertyToContainer(KR_Type* node);
  virtual void ReplacePropertyInContainer(KR_Type* oldNode, KR_Type* newNode);
  virtual void AddExternalToContainer(KR_ExternalBase* external);
  virtual void ExternalsMap(const char* map);
  virtual KR_Containable* FindProperty(const char* path);
  virtual KR_Containable* FindPropertyById(int id);
  virtual void PropertyNameToId(const char* name, int& id);
  virtual KR_Containable* CreateMissingProperty(const char* path);
  virtual KR_Containable* FindExternal(const char* name);
  virtual void RegisterComponentListManager(IVELTAdapterComponentListManager* manager);
  virtual IVELTAdapterComponentListManager* ComponentListManager();
  virtual void SetUpdateController(KR_IncrementalUpdate* controller, bool store);
  virtual KR_IncrementalUpdate* UpdateController();
  virtual void RemoveDependenceOn(KR_VarParamProp* property);
  virtual void CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table);
  virtual bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                         unsigned properties);
  virtual KR_AssignStatus ClipValue(KR_VarParamProp* property, KR_Value* value);
  virtual bool ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties);
  virtual void DestroyingEO();
  virtual KR_COMPONENTLISTNAME* ComponentList();
  virtual KR_VarParamProp* IsMatched();
  virtual KR_VarParamProp* IsConnected();
  virtual KR_AssignStatus RefreshComponents(const char* name);
  virtual KR_AssignStatus RefreshOptions(const char* name);
  virtual void SetVirtualHolder(KR_VirtualBase* holder);
  virtual KR_VirtualBase* VirtualHolder();
  virtual bool IsAnArray() const;
  virtual bool IsAMultiport() const;
  virtual bool IsAPort() const;
  virtual bool IsComponentListName() const;
  virtual bool IsStructureType() const;
  virtual bool HasValue() const;
  virtual bool IsValue() const;
  virtual bool IsSolverVariable() const;
  virtual bool IsActive(const KR_IncrementalUpdate* context);
  virtual bool FindPortVariable(KR_Connection* connection, KR_Variable* variable);
  virtual void MatchPortVariables(KR_Connection* connection, KR_Containable& other);
  virtual void DumpStructure();
  virtual void PropertyIterator(PropertyIteratorFunction& visitor);

  // Stores the name.  Without copy the caller keeps the text; with copy a
  // name equal to the stored one ignoring case changes nothing, otherwise
  // the node keeps (and later frees) a copy of its own.
  void SetName(const char* name, bool copy);
  // The stored name, null when none is set.
  const char* StoredName() const { return m_name; }
  // True when the node keeps (and will free) a copy of its name.
  bool OwnsName() const { return m_ownsName; }
  // Stores the container; with recursive, every contained object is
  // reparented to this node in turn.
  void SetParent(KR_Containable* parent, bool recursive);
  KR_Containable* Parent() const { return m_container; }
  // The topmost ancestor; null for a root.
  KR_Containable* TopParent() const;
  // True when other is a strict ancestor.
  bool IsContainedBy(const KR_Containable* other) const;
  int GetParentCount() const;
  // Null for a root, else the container's Containment(): for an element of
  // an array the node that holds the array.
  KR_Containable* Container() const;

  // Upper-cased dotted full names, at most size-1 characters, always
  // terminated (nothing is written when size is not positive).
  const char* FullName(char* buffer, int size) const;
  // The same with string indices of array elements in double quotes.
  const char* FullVELTName(char* buffer, int size) const;
  // The recursive builders: write at out, at most remaining-1 characters,
  // advancing out and decreasing remaining.
  void MakeFullName(char*& out, int& remaining) const;
  void MakeFullVELTName(char*& out, int& remaining) const;
  // Copies text upper-cased while more than one byte remains; terminates.
  static void StringCopy(char*& out, const char* text, int& remaining);
  // A heap copy (MyAllocate), null for null.
  static char* DuplicateString(const char* text);

  // While true, Name() of a root answers its whole stored name.
  static bool g_bForceNameToReturnQualifiedName;

 private:
  friend class KR_Container;
  void ReleaseOwnedName();

  const char* m_name = nullptr;
  KR_Containable* m_container = nullptr;
  // The container whose children list this node, and where: a node that
  // goes first leaves the list; a container that goes first clears it.
  KR_Container* m_heldBy = nullptr;
  uint32_t m_heldAt = 0;
  bool m_ownsName = false;
};

namespace velt {

// A pointer from one node of the tree to another that it does not own (an
// external's or a global's link, a virtual holder's instance, an instance's
// holder).  The pointed-to node clears every watch on it when it goes, so
// the holder of the pointer never reads freed memory, whichever of the two
// goes first.  A copy watches the same node.
class VELTEXP_CLASS NodeWatch {
 public:
  NodeWatch() = default;
  explicit NodeWatch(KR_Containable* node) { Set(node); }
  NodeWatch(const NodeWatch& other) { Set(other.m_node); }
  NodeWatch& operator=(const NodeWatch& other) {
    Set(other.m_node);
    return *this;
  }
  ~NodeWatch() { Set(nullptr); }

  void Set(KR_Containable* node);
  KR_Containable* Get() const { return m_node; }

  // Clears every watch on node (called by the node's destructor).
  static void NodeGone(const KR_Containable* node);
  // The number of watched nodes (test support).
  static size_t WatchedNodes();

 private:
  KR_Containable* m_node = nullptr;
  // Its place among the watches of m_node: leaving costs the same however
  // many watch the node (a connection's pairs may share one variable).
  size_t m_slot = 0;
};

// Sets g_bForceNameToReturnQualifiedName for a scope and restores it.
class ForceQualifiedNameScope {
 public:
  explicit ForceQualifiedNameScope(bool on) : m_saved(KR_Containable::g_bForceNameToReturnQualifiedName) {
    KR_Containable::g_bForceNameToReturnQualifiedName = on;
  }
  ~ForceQualifiedNameScope() { KR_Containable::g_bForceNameToReturnQualifiedName = m_saved; }
  ForceQualifiedNameScope(const ForceQualifiedNameScope&) = delete;
  ForceQualifiedNameScope& operator=(const ForceQualifiedNameScope&) = delete;

 private:
  bool m_saved;
};

}  // namespace velt
