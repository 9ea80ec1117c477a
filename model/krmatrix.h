// Arrays indexed by sets.  Each dimension has a declared index set (a set
// parameter) and the array's own copy of its value (the proxy set); the
// elements are held flat, row-major, one slot per combination of index
// values, null until created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/krptrvector.h"
#include "foundation/krsetvalue.h"
#include "model/krtype.h"

class KR_Set;

class VELTEXP_CLASS KR_Matrix : public KR_Type {
 public:
  KR_Matrix(int dimensions, KR_SetValue* proxySets);
  KR_Matrix(const KR_Matrix&) = delete;
  KR_Matrix& operator=(const KR_Matrix&) = delete;
  ~KR_Matrix() override;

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
  void SetDescription(const char* text) override;
  KR_Containable* Containment() override;
  int ContainedObjects() const override;
  KR_Containable* ContainedObject(int i) const override;
  void AddPropertyToContainer(KR_Type* node) override;
  void ReplacePropertyInContainer(KR_Type* oldNode, KR_Type* newNode) override;
  void ExternalsMap(const char* map) override;
  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* CreateMissingProperty(const char* path) override;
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
  KR_COMPONENTLISTNAME* ComponentList() override;
  KR_AssignStatus RefreshComponents(const char* name) override;
  KR_AssignStatus RefreshOptions(const char* name) override;
  bool IsAnArray() const override;
  bool FindPortVariable(KR_Connection* connection, KR_Variable* variable) override;
  void MatchPortVariables(KR_Connection* connection, KR_Containable& other) override;
  void DumpStructure() override;
  void PropertyIterator(PropertyIteratorFunction& visitor) override;
  void RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) override;

  int GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                             KR_Variable** vars, int& nVars) override;
  void SetDims() override;
  void SetDirection(KR_Direction direction) override;
  KR_Direction Direction() override;
  bool IsToBeExported() const override;
  KR_Type* UnsetIsToBeExported() override;
  KR_Type* HostPortType(KR_HostPortType kind) override;
  const char* KR_DefaultDESCRIPTION() const override;
  bool ContainerDerivesFrom(const char* typeText) override;
  int PortCount(bool nested) const override;
  KR_Type* GetPort(int& index, bool nested) override;
  void Reset(const KR_IncrementalUpdate* context) override;
  int Dimensions() const override;

  // One element object of the element type, unnamed and unattached.
  virtual KR_Type* NewElement() = 0;
  virtual int NewElements() = 0;
  virtual void CreateMissingArrayElement(const char* text);

  KR_Set* IndexSet(int dimension) const;
  void SetIndexSet(int dimension, KR_Set* set);
  KR_Type* Element(uint32_t i) const;
  KR_Type* operator[](uint32_t i) const { return Element(i); }
  int Status() const { return m_status; }
  void Status(int word) { m_status = word; }
  int Action() const { return m_action; }
  void Action(int phase) { m_action = phase; }

  KR_Type* AddElement();
  void AddIndexToString(int index, int dimension);
  void AddIndexToString(const char* index, int dimension);
  // The element name composed so far.
  static const char* BuiltIndexString();

  // Reads one index from text positioned at the '(' or ',' before it.
  static bool ReadIndex(const char*& text, int& index, char terminator);
  // The text form into a buffer of capacity bytes; false for an empty,
  // malformed or too long index.
  static bool ReadIndex(const char*& text, char* index, int capacity, char terminator);
  // Copies an element name upper-cased, string indices in double quotes.
  void QuotedIndexing(char*& out, const char* elementName, int& remaining) const;

  HRESULT Synchronise(bool force, int& mode);
  bool ValidateProxySet(KR_SetValue& proxy, const KR_SetValue& declared, int stride, bool firstDimension,
                        int& mode);

  void AddDependenceOnDeclaredSets();
  void CancelDependenceOnDeclaredSets();

  // Set changes that reach arrays while active variables are numbered are
  // held and run (mode -2) when the walk is over.
  static void RunHeldSynchronisations();

  static bool st_resolveMissingProperties;
  static void ResolveMissingProperties(bool on) { st_resolveMissingProperties = on; }

 protected:
  // Creates the element of every null slot, named after the index values
  // of its position (the last dimension varies fastest), from the last slot
  // to the first; answers the number created.  Arrays of any number of
  // dimensions can implement NewElements with it.
  int CreateElementsInNullSlots();
  KR_LongPtrVectorOwnsData& Elements() { return m_elements; }
  KR_SetValue* ProxySets() const { return m_proxySets; }
  uint32_t CurrentPosition() const { return m_position; }
  void CurrentPosition(uint32_t position) { m_position = position; }
  void NewElementsAdded() { m_newElements = true; }

 private:
  // Lays the flat slots out again for one dimension whose values became
  // order (the old position of each new value, -1 for a new one); the
  // elements of values that left are retired.  True when slots changed.
  bool RebuildSlots(const std::vector<int>& order, uint32_t oldSize, int stride, bool firstDimension);
  // Unlinks an element that left the array and destroys it when safe.
  static void RetireElement(KR_Type* element);
  // The array's registration as a dependent of a declared set (a set
  // declared for several dimensions is registered once).  The entry filed
  // is remembered and removed as it was filed: the array may have moved in
  // the tree since.
  void RegisterWithSet(KR_Set* set);
  void UnregisterFromSet(KR_Set* set);
  struct SetRegistration {
    KR_Set* set;
    uintptr_t entry;
  };
  std::vector<SetRegistration> m_setRegistrations;
  static std::vector<KR_Matrix*>& HeldSynchronisations();

  IVELTAdapterComponentListManager* m_manager = nullptr;
  KR_IncrementalUpdate* m_controller = nullptr;
  KR_HostPortType m_hostPortType = KR_HostPortUser;
  int32_t m_status = 1;
  int32_t m_action = 1;
  int32_t m_dimensions = 0;
  uint32_t m_position = 0;
  KR_Set** m_declaredSets = nullptr;
  KR_SetValue* m_proxySets = nullptr;
  KR_LongPtrVectorOwnsData m_elements;
  const char* m_elementExternalsMap = "";
  KR_Direction m_direction = KR_DirectionNone;
  const char* m_elementDescription = nullptr;
  bool m_toBeExported = true;
  bool m_newElements = false;
};

// A one-dimensional array over an integer set.
class VELTEXP_CLASS KR_BASE_I : public KR_Matrix {
 public:
  KR_BASE_I();
  ~KR_BASE_I() override;
  int NewElements() override;
  void CreateMissingArrayElement(const char* text) override;
  KR_Type* Find(int index);
  void SetDim(KR_Set& set);
  void BuildIndexString(int index) { AddIndexToString(index, 0); }

 private:
  KR_SetValue m_proxy;
};

// A one-dimensional array over a string set.
class VELTEXP_CLASS KR_BASE_S : public KR_Matrix {
 public:
  KR_BASE_S();
  ~KR_BASE_S() override;
  int NewElements() override;
  void CreateMissingArrayElement(const char* text) override;
  KR_Type* Find(const char* index);
  void SetDim(KR_Set& set);
  void BuildIndexString(const char* index) { AddIndexToString(index, 0); }

 private:
  KR_SetValue m_proxy;
};
