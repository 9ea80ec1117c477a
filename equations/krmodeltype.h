// The model types a model library derives its models from: KR_ModelType (a
// container that keeps the equation bookkeeping of one model and a reference
// count), the task, port and structure types, and their extended forms for
// libraries that send their equations as expression trees.
//
// Bookkeeping written on behalf of the model library (equation entries, the
// group table, the conditional non-zero counts, raw non-zeros) is bounded:
// a write that falls outside what was sized is refused with a message, so
// that counts that disagree between set-up and pattern cannot corrupt
// memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "equations/expressionbuilder.h"
#include "equations/krequationtype.h"
#include "equations/krmodelextensions.h"
#include "equations/krvarparamterm.h"
#include "foundation/dllloader.h"
#include "foundation/lifetimelink.h"
#include "model/krcontainer.h"
#include "model/krincrementalupdate.h"

class KR_Connection;
class KR_GlobalStructureRefBase;
class KR_ProcedureType;
class KR_StructureType;
class KR_Variable;

class VELTEXP_CLASS KR_ModelType : public KR_Container {
 public:
  // Per group: equations, non-zeros and procedure calls.
  struct GroupCounts {
    int32_t equations = 0;
    int32_t nonZeros = 0;
    int32_t procedureCalls = 0;
  };
  // The Jacobian arrays of one equation context.
  struct JacobianArrays {
    std::vector<double> rawValues;
    std::vector<int32_t> compactMap;  // raw non-zero -> compact position, -1 for none
    std::vector<int64_t> rawRows;
    std::vector<int64_t> rawColumns;
    uint64_t mapSerial = 0;  // taken anew whenever compactMap is rebuilt
  };

  static constexpr int kCallStateOpen = 1;     // between Precall and Postcall
  static constexpr int kCallStateStarted = 2;  // the first pre-call was made
  static constexpr int kCallOutOfOrder = 0x310000;
  static constexpr int kEmptyGroupLow = 0x7FFFFFFF;

  KR_ModelType();
  ~KR_ModelType() override;
  KR_ModelType(const KR_ModelType&) = delete;
  KR_ModelType& operator=(const KR_ModelType&) = delete;

  // --- reference count and release --------------------------------------
  ULONG AddRef() override;
  // At zero: phase 512, a structure type leaves its controller's registry,
  // then Destroy.  A Release without a reference answers 0 and does nothing.
  ULONG Release() override;
  // Phase 512, leaves the controller's queue, deletes the model, then
  // releases the model library's handle (which may unload the library).
  void Destroy() override;
  uint32_t RefCount() const noexcept { return m_refCount; }
  // Also remembers a stored controller for the last release, which must
  // not call one that went first.
  void SetUpdateController(KR_IncrementalUpdate* controller, bool store) override;

  KR_AssignStatus RefreshComponents(const char* name) override;
  KR_AssignStatus RefreshOptions(const char* name) override;
  // Closes an open call (Postcall(true)), then the container's reset.
  void Reset(const KR_IncrementalUpdate* context) override;
  // Instancing of a model-array element by the type text assigned to it
  // (equations/krinstancing.cpp): the element may be replaced and destroyed.
  void PropertyChanged(bool force) override;

  // The equation system's walks over the model (equations/krmodelsystem.h);
  // a model library's override calls these and then adds its own rows.
  int JacPattern(int64_t*& rows, int64_t*& columns, KR_EquationType** equations) override;
  int Jacobian(double* values, int n, int row) override;
  int Residuals(double* values, int n, int row) override;
  void CountEqnsAndNZs(int& equations, int& nonZeros) override;
  void MaxGroupNo(int& group) override;
  // Starts recording what the equations read, then empties the bookkeeping
  // the library's registration fills again.
  int SetUpEquations() override;

  // Published scripts; the base answers null except for a reaction
  // container, which answers its "IRxnModel" property's scripts.
  virtual const wchar_t* Script(const wchar_t* name, int index);
  virtual int Precall(bool flag);
  virtual int Postcall(bool flag);

  // --- equation registration -----------------------------------------------
  // Stores eq at index (merging a second equation at one index into a
  // conditional "IFIFIF"), sets its group and advances index.  Takes over
  // the caller's reference; a refused entry is released.
  void AddEquation(KR_EquationType* eq, int& index, int group);
  void AddEquation(const char* name, int& index, int group);
  void AddConditional();
  // Holds one reference on proc until the list is emptied.
  void AddProcCall(KR_ProcedureType* proc);
  void AddNonZero(KR_VarParam& object);
  void AddNonZero(KR_SetIter& iterator);
  void AddNonZero(KR_StructureType& structure);
  // One raw pattern entry for own equation k (row equation base + k);
  // false, with nothing written, outside the pattern arrays.
  bool AddNonZero(KR_VarParam& object, int64_t*& rows, int64_t*& cols, int k);
  bool AddNonZero(KR_SetIter& iterator, int64_t*& rows, int64_t*& cols, int k);
  // A placeholder entry (the given global row, column 0).
  bool AddPlaceholderNonZero(int64_t*& rows, int64_t*& cols, int64_t row);
  // Counts one entry for the current conditional equation.
  void CountConditionalNonZero();

  void SetGroupLimits(int group);
  int SetLocalEqnCount(int count);
  int EqnCount() const noexcept { return m_localEqnCount; }
  int NonZeros() const noexcept { return m_nonZeroCount; }
  int ContainsGroup(int group) const;
  void AddEqnsInGroup(int group, int& n) const;
  void AddNZsInGroup(int group, int& n) const;
  // Own equation i (from 1) of the current context; null outside.
  KR_EquationType* Equation(int i) const;
  // Where this model's equation entries start in the block's equation
  // array of the current context, and how many there are room for (the
  // local equation count when not given).
  void SetLocalEquationBase(KR_EquationType** base);
  void SetLocalEquationBase(KR_EquationType** base, int capacity);
  // Forgets the current context's equation base of this model and of every
  // model it contains: called by whoever frees the equation array they
  // point into.
  void ForgetLocalEquationBases();
  void SetConditionalNZCount(double* values, int& k);
  void ResetConnectionsCounter() { m_connectionsCounter = 0; }
  void ResetProcCallsCounter() { m_procCallsCounter = 0; }
  void GetCurrentConnections(KR_ShortPtrVectorOwnsData& out);
  void TakeConnectionsMade(std::vector<KR_Connection*>& connections) override;
  // The first description given is kept, as a copy of its own: the text
  // may belong to an element or a library that goes before this model.
  const char* KR_DefaultElementBaseType(const char* name);
  DLLFunction* JacDataSupplier() const noexcept { return m_dataSupplier; }
  // Takes over the handle (the one it replaces is released).
  void SetJacDataSupplier(DLLFunction* handle);

  // --- user procedures --------------------------------------------------------
  KR_ProcedureType* ProcedureEquation(int row, int call);
  void ForceUserProceduresToReCall();
  // Empties the current context's procedure-call list (its references
  // released).
  void ClearProcedureCalls() { ReleaseProcedureCalls(Context()); }
  const std::vector<KR_ProcedureType*>& ProcedureCalls() const { return m_procCalls[Context()]; }

  // --- state the equation system sizes and reads ----------------------------------
  int EquationBase() const noexcept { return m_equationBase; }
  int NonZeroBase() const noexcept { return m_nonZeroBase; }
  void SetEquationBase(int base) noexcept { m_equationBase = base; }
  void SetNonZeroBase(int base) noexcept { m_nonZeroBase = base; }
  int LowestGroup() const noexcept { return m_lowestGroup; }
  int HighestGroup() const noexcept { return m_highestGroup; }
  // Replaces the group table by a zeroed one over the group range (none
  // while the range is empty); FreeGroupTable drops it and empties the range.
  void ResetGroupTable();
  void FreeGroupTable();
  const std::vector<GroupCounts>& GroupTable() const noexcept { return m_groups; }
  // The conditional non-zero counts: entries, all 0 but the first; none
  // for 0.  The counter is rewound.
  void ResetConditionalCounts(int entries, int first);
  const std::vector<int32_t>& ConditionalCounts() const noexcept { return m_conditionalNZ; }
  int ConditionalCounter() const noexcept { return m_conditionalCounter; }
  void SetConditionalCounter(int counter) noexcept { m_conditionalCounter = counter; }
  void SetNonZeroCount(int count) noexcept { m_nonZeroCount = count; }
  JacobianArrays& JacobianArraysOf(int context) { return m_jacobian[context != 0 ? 1 : 0]; }
  int CallState() const noexcept { return m_callState; }
  int ConnectionsCounter() const noexcept { return m_connectionsCounter; }
  int ProcCallsCounter() const noexcept { return m_procCallsCounter; }
  // The model's connections in order and the cursor the walks advance.
  const std::vector<KR_Connection*>& Connections() const noexcept { return m_connections; }
  int& ConnectionsCursor() noexcept { return m_connectionsCounter; }

  // The equation context (0, or 1 while the equation-oriented twin of a
  // block with a partner is evaluated); every per-context member is indexed
  // by it.  The constructor resets it: whoever creates a model while a
  // context is set keeps it with velt::EqnContextScope.
  static int m_iEqnContext;
  static int m_stLastGroup;
  static int m_iDebugNZs;
  static FILE* m_fDebugNZs;

  // The bounds of the raw pattern arrays a pattern pass writes through;
  // raw non-zeros are refused while none are set.
  static void SetPatternArrays(int64_t* rows, int64_t* cols, size_t count);
  static void ClearPatternArrays();

  static void ResetProcessStateForTests();

  // Orders pairs of a 64-bit key and a variable (JacMapEntry): by key, then
  // by the variables' active-variable numbers in the current context, a
  // missing variable counting as 0.  Negative, 0 or positive.
  struct JacMapEntry {
    int64_t key;
    KR_Variable* variable;
  };
  static int64_t JacMapCompare(const void* a, const void* b);

 protected:
  // --- model-level connections, called by the model library ------------------
  // The connections of stream between the ends a and b (either may be the
  // empty container), kept in the model; answers the first of them (the
  // counter moves past it), null when none was made.
  KR_Connection* Connection(KR_Container& stream, KR_Container& a, KR_Container& b, int group);
  // Counts the equations the stream connections would give (temporary
  // connections; two non-zeros a pair on the model).
  void Connection(KR_Container& stream, KR_Container& a, KR_Container& b, int group, int& count);
  // While assignments run: multiport ends get their connection port and
  // the stream in their CONNECTIONSET, and each connection is connected
  // with true at the precedence of (l1, l2, l3).  Answers the first made.
  KR_Connection* Connection(int l1, int l2, int l3, KR_Container& stream, KR_Container& a, KR_Container& b);
  // A connection of two variables, kept in the model (the counter moves
  // past it).
  KR_Connection* Connection(KR_Container& c, KR_Variable& x, KR_Variable& y, int group);
  void Connection(KR_Container& c, KR_Variable& x, KR_Variable& y, int group, int& count);
  KR_Connection* Connection(int l1, int l2, int l3, KR_Container& c, KR_Variable& x, KR_Variable& y);
  // The next connection at the counter (with a non-zero tag, the next one
  // with that tag), advancing it; null when none is left.
  KR_Connection* Connection(int tag);

  static int Context() noexcept { return m_iEqnContext != 0 ? 1 : 0; }
  // A message about bookkeeping refused on behalf of the model library.
  void RefuseBookkeeping(const char* what, int value) const;
  GroupCounts* GroupEntry(int group);
  // Advances the procedure-calls counter, stopping at its 16-bit top.
  void AdvanceProcCallsCounter(int n);

 private:
  void ReleaseProcedureCalls(int context);
  // Keeps made in the model and answers the first, the counter past it.
  KR_Connection* KeepConnections(const std::vector<KR_Connection*>& made);
  bool WriteRawNonZero(int64_t*& rows, int64_t*& cols, int64_t row, int64_t column);
  void CountGroupNonZeroOfEquation(int k);

  int32_t m_connectionsCounter = 0;
  uint16_t m_procCallsCounter = 0;
  uint16_t m_callState = 0;
  int32_t m_localEqnCount = 0;
  int32_t m_equationBase = 0;
  int32_t m_nonZeroBase = 0;
  std::vector<KR_Connection*> m_connections;  // owned
  std::vector<KR_ProcedureType*> m_procCalls[2];  // one reference each
  std::vector<int32_t> m_conditionalNZ;
  int32_t m_conditionalCounter = 0;
  int32_t m_lowestGroup = kEmptyGroupLow;
  int32_t m_highestGroup = 0;
  std::vector<GroupCounts> m_groups;
  DLLFunction* m_dataSupplier = nullptr;  // owned
  JacobianArrays m_jacobian[2];
  KR_EquationType** m_localEquationBase[2] = {nullptr, nullptr};
  int32_t m_localEquationCapacity[2] = {0, 0};
  std::string m_defaultElementBaseType;
  bool m_hasDefaultElementBaseType = false;
  uint32_t m_refCount = 0;
  int32_t m_nonZeroCount = 0;
  velt::ControllerRef m_storedController;
};

class VELTEXP_CLASS KR_TaskType : public KR_ModelType {
 public:
  KR_TaskType();
  ~KR_TaskType() override;
};

class VELTEXP_CLASS KR_PortType : public KR_ModelType {
 public:
  KR_PortType();
  ~KR_PortType() override;

  bool IsAPort() const override;
  void SetDirection(KR_Direction direction) override;
  KR_Direction Direction() override;
  bool IsToBeExported() const override;
  KR_Type* UnsetIsToBeExported() override;
  KR_Type* HostPortType(KR_HostPortType kind) override;
  int PortCount(bool nested) const override;
  KR_Type* GetPort(int& index, bool nested) override;

  // Replaces notifier number which; the one there is then released with
  // flag.  The destructor releases notifier 0 with false and 1 with true.
  virtual void RegisterNotifier(KR_AdapterNotify* notifier, bool which, bool flag);
  // Model-level connections of the port; without a notifier both answer
  // false and change nothing.
  virtual bool Connect(const char* stream, bool flag);
  virtual bool Disconnect(const char* stream, bool flag);

  KR_HostPortType HostPortType() const noexcept { return m_hostPortType; }
  KR_AdapterNotify* Notifier(bool which) const noexcept { return m_notifiers[which ? 1 : 0]; }

 private:
  friend class KR_AdapterNotify;
  // Cuts the link to notifier number which from both sides; answers it.
  KR_AdapterNotify* UnlinkNotifier(bool which) noexcept;

  KR_HostPortType m_hostPortType = KR_HostPortUser;
  int32_t m_toBeExported = 1;
  KR_AdapterNotify* m_notifiers[2] = {nullptr, nullptr};
  KR_Direction m_direction = KR_DirectionNone;
};

class VELTEXP_CLASS KR_StructureType : public KR_ModelType {
 public:
  KR_StructureType();
  ~KR_StructureType() override;

  bool IsStructureType() const override;
  // Clears the collection counter, then the model's reset.
  void Reset(const KR_IncrementalUpdate* context) override;

  // The reference through which a structure was last reached.
  static void SetLastReference(KR_GlobalStructureRefBase* reference);
  static KR_GlobalStructureRefBase* LastReference() { return m_pLastRefUsed; }
  // A reference being destroyed is forgotten, so that it is never used again.
  static void ForgetReference(const KR_GlobalStructureRefBase* reference);
  KR_GlobalStructureRefBase* fv() const { return m_pLastRefUsed; }

  int CollectionCounter() const noexcept { return m_collectionCounter; }
  void SetCollectionCounter(int n) noexcept { m_collectionCounter = n; }

  static KR_GlobalStructureRefBase* m_pLastRefUsed;

 private:
  int32_t m_collectionCounter = 0;
};

namespace velt {

// The model a node of a model's tree is, or null.  Values (variables and
// parameters) are never models: they are passed over without a cross-cast,
// which walks their whole class tree and would be paid once per variable by
// every walk over a model.
inline KR_ModelType* ModelTypeOf(KR_Containable* node) {
  return node == nullptr || node->IsValue() ? nullptr : dynamic_cast<KR_ModelType*>(node);
}

// Sets the equation context for a scope and restores it.
class EqnContextScope {
 public:
  explicit EqnContextScope(int context) noexcept : m_saved(KR_ModelType::m_iEqnContext) {
    KR_ModelType::m_iEqnContext = context;
  }
  ~EqnContextScope() { KR_ModelType::m_iEqnContext = m_saved; }
  EqnContextScope(const EqnContextScope&) = delete;
  EqnContextScope& operator=(const EqnContextScope&) = delete;

 private:
  int m_saved;
};

// The instance a contained node leads to when it is a global-structure
// reference that is not linked (it is then made the last reference used);
// null for every other node.  Registered by the global-structure
// references; without one no node is followed.
using UnlinkedReferenceInstance = KR_Containable* (*)(KR_Containable* node);
VELTEXP_API void SetUnlinkedReferenceInstance(UnlinkedReferenceInstance follow);

// What the extended types share: the builder, its adapters of model nodes
// and its view of the owning type.
//
// Whoever gathers the trees (the gathered lists of this type or of a type
// that contains it) is linked to the builder while it holds them, and is
// told to drop them when the trees are destroyed (ResetExpressions, the
// type going) or a node one of them reads goes.
class VELTEXP_CLASS ModelTreeBuilder final : private ExpressionBuilderHost {
 public:
  ModelTreeBuilder(KR_ModelType& owner, ExpressionBuilder::Kind kind);
  ~ModelTreeBuilder();
  ModelTreeBuilder(const ModelTreeBuilder&) = delete;
  ModelTreeBuilder& operator=(const ModelTreeBuilder&) = delete;

  ExpressionBuilder& Builder() noexcept { return m_builder; }
  const ExpressionBuilder& Builder() const noexcept { return m_builder; }
  KR_VarParamTermCache& Terms() noexcept { return m_terms; }
  // Told whenever the trees that were gathered can no longer be used.
  LinkSubject& TreesChanged() noexcept { return m_treesChanged; }

  // Tells the gatherers, then destroys every tree.
  void ResetExpressions();
  void AddVarParam(KR_VarParam& object, int64_t*& rows, int64_t*& cols, int eq);
  // The contained objects first (extended types through their own
  // ConcatLists, unlinked global references followed to their instance,
  // anything else with contents walked), then the owner's own trees.  The
  // gathering under way (GatheringScope) is linked to this builder.
  bool ConcatLists(ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions);

 private:
  uint32_t EquationBase() const override;
  uint32_t NonZeroBase() const override;
  int EquationCount() const override;
  const char* EquationName(int eq) const override;
  bool AddNonZero(ExpressionTerm& variable, int64_t*& rows, int64_t*& cols, int64_t row) override;
  bool AddPlaceholderNonZero(int64_t*& rows, int64_t*& cols, int64_t row) override;
  void RegisterConditionTerm(ExpressionTerm& variable) override;
  void CountConditionalNonZero() override;

  KR_ModelType& m_owner;
  LinkSubject m_treesChanged;
  KR_VarParamTermCache m_terms{&m_treesChanged};  // outlives the trees (declared first)
  ExpressionBuilder m_builder;
  // The term AddVarParam hands the builder and its node, for the non-zero
  // the builder asks for in the same call (no cast back from the term).
  const ExpressionTerm* m_addingTerm = nullptr;
  KR_VarParam* m_addingNode = nullptr;
};

class TreeEquationSystem;

// The trees of a model or structure gathered by global row, with its
// conditional trees, and the residuals, derivatives, linearity, groups and
// activity over them, in the model's terms (KR_Variable, the raw Jacobian
// arrays of the current equation context).
//
// The gathered lists and their compiled form copy pointers to the trees of
// this type and of every type it contains.  They are linked to each of
// those types' builders and dropped, all together, as soon as any of them
// resets its trees, loses a node a term reads, or goes; the next use
// gathers again.
class VELTEXP_CLASS ModelEquationSystem final : private LinkWatcher {
 public:
  ModelEquationSystem(KR_ModelType& owner, ModelTreeBuilder& builder);
  ~ModelEquationSystem() override;
  ModelEquationSystem(const ModelEquationSystem&) = delete;
  ModelEquationSystem& operator=(const ModelEquationSystem&) = delete;

  // Gathers the lists (rows entries) unless they are gathered for as many
  // rows; false when a type's trees could not be used.
  bool Gather(int rows);
  bool Gathered() const noexcept { return m_gathered; }
  // Gathered, and every type's trees could be used.
  bool Usable() const noexcept { return m_gathered && m_usable; }
  const std::vector<ExpressTree*>& RowTrees() const noexcept { return m_rowTrees; }
  const std::vector<ExpressTree*>& Discontinuities() const noexcept { return m_discontinuities; }
  // Gathers as needed and compiles the rows for evaluation.
  void Ready(int rows);
  bool HasRows() const noexcept { return m_hasRows; }
  // Drops everything gathered and compiled, and the links.
  void Clear();
  // How many builders the lists are linked to (for diagnostics and tests).
  size_t LinkedBuilders() const noexcept { return SubjectCount(); }

  // The unknowns come from x, or from the variables' values when x is null.
  bool Evaluate(const double* x, double* r, double* raw, int flags, int row);
  int JacEx(const double* x, double* out, int size, int n, int row);
  bool Linearity(int* eqnLinear, int nEqns, int* nzLinear, int nNz);
  const std::vector<KR_Variable*>* GroupVars(int row);
  bool ActivityPattern(int row, bool mapStates, bool flag, int n, KR_Variable** vars, uint8_t* pattern);

 private:
  void SubjectChanged(LinkSubject& subject, bool gone) override;

  KR_ModelType& m_owner;
  ModelTreeBuilder& m_builder;
  std::vector<ExpressTree*> m_rowTrees;         // not owned
  std::vector<ExpressTree*> m_discontinuities;  // not owned
  bool m_gathered = false;
  bool m_usable = false;
  int m_gatheredRows = 0;
  std::unique_ptr<TreeEquationSystem> m_system;
  bool m_hasRows = false;
  std::vector<KR_Variable*> m_groupVars;
  std::vector<ExpressionTerm*> m_activityTerms;
};

// The builder of an extended model, port or structure type; null for the
// other model types.
VELTEXP_API const ExpressionBuilder* ExpressionBuilderOf(const KR_ModelType& model);
// Whether model's own builder refused a call: its trees are not used.
VELTEXP_API bool BuilderFailed(const KR_ModelType& model);

// Walks the contents of node for ConcatLists.
VELTEXP_API bool CollectExtensionLists(KR_Containable& node, ExpressTree** all, size_t allCount,
                                       std::vector<ExpressTree*>& conditions);

}  // namespace velt

// The builder calls of the extended types, one definition for the three.
#define VELT_MODEL_EXTENSION_BUILDER_CALLS                                                                   \
  void ResetExpressions() override;                                                                          \
  void AddOp(EOp op, int eq) override;                                                                       \
  void AddTerm(KR_SetValue& set, int eq) override;                                                           \
  void AddTerm(KR_IntSetValue& set, int eq) override;                                                        \
  void AddTerm(KR_StrSetValue& set, int eq) override;                                                        \
  void AddTerm(KR_SpecType spec, int eq) override;                                                           \
  void AddTerm(const char* text, int eq) override;                                                           \
  void AddTerm(double value, int eq) override;                                                               \
  void AddTerm(int value, int eq) override;                                                                  \
  void AddTerm(KR_VarParam& object, int64_t*& rows, int64_t*& cols, int eq) override;                       \
  void AddTerm(KR_IntegerSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) override;               \
  void AddTerm(KR_StringSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) override;                \
  void AddCondExpress(int eq, const char* name, int level) override;                                         \
  void EndCondExpress(int eqEnd) override;                                                                   \
  bool Linearity(int* eqnLinear, int nEqns, int* nzLinear, int nNz) override;                                \
  bool Evaluate(double* residuals, double* raw, int flags, int row) override;                                \
  bool ConcatLists(ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions) override;      \
  void AddProcExpression(KR_ProcedureType* procedure, int output, int eq, const char* name) override;        \
  const std::vector<KR_Variable*>* GroupVars(int group) override;                                            \
  bool ActivityPattern(int row, bool mapStates, bool flag, int n, KR_Variable** vars, uint8_t* pattern)      \
      override;                                                                                              \
  int JacEx(double* out, int size, int n, int row) override;                                                 \
  velt::ModelTreeBuilder& TreeBuilder() noexcept { return m_treeBuilder; }                                   \
  const velt::ModelTreeBuilder& TreeBuilder() const noexcept { return m_treeBuilder; }

// The conditional trees of a model or structure, gathered by BuildLists.
#define VELT_MODEL_DISCONTINUITY_CALLS     \
  bool HasDiscontinuity() override;        \
  void EventReset() override;              \
  bool Changed() override;                 \
  bool Tripped() override;                 \
  /* The trees by global row, and the conditional trees of the whole model, */ \
  /* gathered once (rows: equation base plus local equation count) and */      \
  /* again after any of the types they came from changed its trees. */         \
  bool BuildLists(int rows) { return m_equations.Gather(rows); } \
  const std::vector<ExpressTree*>& RowTrees() const noexcept { return m_equations.RowTrees(); } \
  const std::vector<ExpressTree*>& DiscontinuityList() const noexcept { return m_equations.Discontinuities(); } \
  /* The equation system over the rows, gathered on first use. */ \
  velt::ModelEquationSystem& Equations(); \
  /* Whether the rows may be used: gathered, and no type's builder failed. */ \
  bool EquationsUsable();

class VELTEXP_CLASS KR_ModelTypeEx : public KR_ModelType, public KR_ModelExtensions, public KR_ModelDiscontinuity {
 public:
  KR_ModelTypeEx();
  ~KR_ModelTypeEx() override;

  VELT_MODEL_EXTENSION_BUILDER_CALLS
  VELT_MODEL_DISCONTINUITY_CALLS
  // The same with the unknowns taken from x.
  bool Evaluate2(double* x, double* residuals, double* raw, int flags, int row);
  int JacEx2(double* x, double* out, int size, int n, int row);

  // Also counts one procedure call in group.
  void AddProcCall(KR_ProcedureType* proc, int group);
  using KR_ModelType::AddProcCall;
  void AddNZsandProcsInGroup(int group, int& n);

  // Diagnostic level of the model side (the home is velt::ModelDiagLevel).
  static int& m_stDiagLevel;

 private:
  velt::ModelTreeBuilder m_treeBuilder;
  velt::ModelEquationSystem m_equations{*this, m_treeBuilder};
};

class VELTEXP_CLASS KR_ModelTypeEx2 : public KR_ModelTypeEx, public KR_ModelExtensions2 {
 public:
  KR_ModelTypeEx2();
  ~KR_ModelTypeEx2() override;
  int Compatibility() override;
  bool Evaluate2(double* x, double* residuals, double* raw, int flags, int row) override;
  int JacEx2(double* x, double* out, int size, int n, int row) override;
};

class VELTEXP_CLASS KR_TaskTypeEx : public KR_ModelTypeEx {
 public:
  KR_TaskTypeEx();
  ~KR_TaskTypeEx() override;
};

class VELTEXP_CLASS KR_PortTypeEx : public KR_PortType, public KR_ModelExtensions {
 public:
  KR_PortTypeEx();
  ~KR_PortTypeEx() override;

  VELT_MODEL_EXTENSION_BUILDER_CALLS

 private:
  velt::ModelTreeBuilder m_treeBuilder;
};

class VELTEXP_CLASS KR_StructureTypeEx : public KR_StructureType,
                                         public KR_ModelExtensions,
                                         public KR_ModelDiscontinuity {
 public:
  KR_StructureTypeEx();
  ~KR_StructureTypeEx() override;

  VELT_MODEL_EXTENSION_BUILDER_CALLS
  VELT_MODEL_DISCONTINUITY_CALLS

 private:
  velt::ModelTreeBuilder m_treeBuilder;
  velt::ModelEquationSystem m_equations{*this, m_treeBuilder};
};
