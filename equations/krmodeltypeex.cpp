// The extended model, port and structure types: the builder calls that turn
// a model library's equations into expression trees, the gathering of the
// trees of a whole model, and its conditional trees.
#include <algorithm>

#include "equations/krequationsystem.h"
#include "equations/krmodeltype.h"
#include "equations/krprocedure.h"
#include "model/krincrementalupdate.h"
#include "model/krvariable.h"
#include "model/krvarparam.h"

namespace {

// Optional hook, empty until SetUnlinkedReferenceInstance fills it. CollectNode asks it for the
// instance behind a node that has no builder of its own; while it is null, or when it answers
// null, the walk goes on into the node's own contents instead.
velt::UnlinkedReferenceInstance g_followReference = nullptr;

// The gathered lists being filled: every builder whose trees go into them
// is linked to them.
velt::LinkWatcher* g_gathering = nullptr;

// Makes one watcher the current gatherer for as long as the scope lives and then puts the previous
// one back, so a gathering started inside another hands control back correctly on every way out.
// It only borrows the watcher. Copying is barred because a second destructor would restore the
// saved pointer again at the wrong moment.
class GatheringScope {
 public:
  explicit GatheringScope(velt::LinkWatcher& gatherer) : m_saved(g_gathering) { g_gathering = &gatherer; }
  ~GatheringScope() { g_gathering = m_saved; }
  GatheringScope(const GatheringScope&) = delete;
  GatheringScope& operator=(const GatheringScope&) = delete;

 private:
  velt::LinkWatcher* m_saved;
};

// The "GLOBAL" container of a top model is a model type, so that the
// shared instances it holds take part in the gathering of trees like any
// sub-model.
KR_Container* MakeGlobalsModel() { return new KR_ModelTypeEx(); }

// The constructor of the single object below runs during static initialisation, which registers
// the factory without any call from elsewhere.
struct GlobalsFactoryRegistration {
  GlobalsFactoryRegistration() { velt::SetGlobalsFactory(&MakeGlobalsModel); }
} g_globalsFactoryRegistration;

}  // namespace

namespace velt {

// Takes effect for gatherings that start afterwards. Lists already gathered are not told of the
// change and stay as they are until something clears them.
void SetUnlinkedReferenceInstance(UnlinkedReferenceInstance follow) { g_followReference = follow; }

// --- ModelTreeBuilder ------------------------------------------------------------

ModelTreeBuilder::ModelTreeBuilder(KR_ModelType& owner, ExpressionBuilder::Kind kind)
    : m_owner(owner), m_builder(*this, kind) {}

// The gatherers let go of the trees before they are destroyed.
ModelTreeBuilder::~ModelTreeBuilder() { m_treesChanged.Changed(); }

// The announcement must come first: a watching ModelEquationSystem answers it by clearing its
// lists of raw tree pointers. With the two calls swapped, those lists would for a moment point at
// trees the builder has already dropped.
void ModelTreeBuilder::ResetExpressions() {
  m_treesChanged.Changed();
  m_builder.ResetExpressions();
}

uint32_t ModelTreeBuilder::EquationBase() const {
  // A base of zero or below becomes 0. Without the test, a base of -1 would turn into 4294967295
  // in the unsigned cast and be used as an enormous row offset.
  return m_owner.EquationBase() > 0 ? static_cast<uint32_t>(m_owner.EquationBase()) : 0u;
}

uint32_t ModelTreeBuilder::NonZeroBase() const {
  return m_owner.NonZeroBase() > 0 ? static_cast<uint32_t>(m_owner.NonZeroBase()) : 0u;
}

int ModelTreeBuilder::EquationCount() const { return m_owner.EqnCount(); }

// The builder counts equations from 0 and the owner from 1, so eq 0 asks for Equation(1) and eq 4
// for Equation(5). The result is null when the owner has no such equation.
const char* ModelTreeBuilder::EquationName(int eq) const {
  const KR_EquationType* equation = m_owner.Equation(eq + 1);
  return equation != nullptr ? equation->Name() : nullptr;
}

// Called back while a term is being added. The term that AddVarParam has just announced is
// recognised by its address, which spares the cast; any other term has to prove that it is a
// KR_VarParamTerm still holding its object. If it can't, the answer is false and neither the row
// nor the column cursor moves.
bool ModelTreeBuilder::AddNonZero(ExpressionTerm& variable, int64_t*& rows, int64_t*& cols, int64_t row) {
  if (&variable == m_addingTerm) return m_owner.AddNonZero(*m_addingNode, rows, cols, static_cast<int>(row));
  auto* term = dynamic_cast<KR_VarParamTerm*>(&variable);
  if (term == nullptr || term->VarParam() == nullptr) return false;
  return m_owner.AddNonZero(*term->VarParam(), rows, cols, static_cast<int>(row));
}

bool ModelTreeBuilder::AddPlaceholderNonZero(int64_t*& rows, int64_t*& cols, int64_t row) {
  return m_owner.AddPlaceholderNonZero(rows, cols, row);
}

void ModelTreeBuilder::RegisterConditionTerm(ExpressionTerm& variable) {
  // Asking for the column registers the variable with the current context.
  auto* term = dynamic_cast<KR_VarParamTerm*>(&variable);
  if (term != nullptr && term->VarParam() != nullptr) term->VarParam()->VarPtr(KR_IncrementalUpdate::m_pCurrentContext);
}

void ModelTreeBuilder::CountConditionalNonZero() { m_owner.CountConditionalNonZero(); }

// Finds the term that stands for the object and leaves both in m_addingTerm and m_addingNode for
// the length of the builder call, so that AddNonZero can match them. They are reset afterwards
// because the pair is only meaningful during this call; a later request for the same term goes
// through the cast.
void ModelTreeBuilder::AddVarParam(KR_VarParam& object, int64_t*& rows, int64_t*& cols, int eq) {
  KR_VarParamTerm& term = m_terms.TermFor(object);
  m_addingTerm = &term;
  m_addingNode = &object;
  m_builder.AddTerm(term, rows, cols, eq);
  m_addingTerm = nullptr;
  m_addingNode = nullptr;
}

// Fills the caller's row and condition lists with the trees of everything the owner contains, then
// with the owner's own. Both results are stored before they are combined, so a failure among the
// contents doesn't keep the owner's trees out of the lists; it only makes the final answer false.
bool ModelTreeBuilder::ConcatLists(ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions) {
  // Each builder reached during the walk passes through here, so the gatherer ends up linked to
  // all of those whose trees it holds, nested ones included. With no gathering under way, the
  // lists are filled without any link, and the caller has to know by itself when the trees go.
  if (g_gathering != nullptr) g_gathering->Watch(m_treesChanged);
  const bool contents = CollectExtensionLists(m_owner, all, allCount, conditions);
  const bool own = m_builder.ConcatLists(all, allCount, conditions);
  return contents && own;
}

namespace {

// Declared ahead because the two functions call each other: CollectContents visits the children of
// a node and CollectNode decides what to do with each one.
bool CollectNode(KR_Containable& node, ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions,
                 int depth);

// Visits every child even after one has failed, so the lists are as complete as they can be, and
// reports the failure at the end. Null children are skipped and don't count as failures. The depth
// is passed on unchanged, since CollectNode raises it whenever it goes down a level.
bool CollectContents(KR_Containable& node, ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions,
                     int depth) {
  bool ok = true;
  // By index with the count read again: a followed reference may change
  // what a container holds.
  for (int i = 0; i < node.ContainedObjects(); ++i) {
    KR_Containable* child = node.ContainedObject(i);
    if (child != nullptr && !CollectNode(*child, all, allCount, conditions, depth)) ok = false;
  }
  return ok;
}

// Takes the first case that fits. A node with a builder gathers itself and its contents through
// its own ConcatLists, so it must return there, or its contents would be walked twice. Next comes
// a reference that leads to an instance, then a plain container. A node that is none of these has
// nothing to add and counts as a success.
bool CollectNode(KR_Containable& node, ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions,
                 int depth) {
  // Guards a cycle of references (a structure reached from inside itself).
  constexpr int kMaxDepth = 256;
  // The contents of the starting node are visited at depth 0, and each container or followed
  // reference adds one. Depth 256 is still walked and 257 is refused. The refusal travels up as
  // false, so the whole gathering is reported as failed rather than as complete with rows left
  // out.
  if (depth > kMaxDepth) return false;
  // A variable or parameter holds no equations (and a failed cast through
  // its class tree is dear).
  if (auto* extensions = node.IsValue() ? nullptr : dynamic_cast<KR_ModelExtensions*>(&node))
    return extensions->ConcatLists(all, allCount, conditions);
  // When an instance is found, it is walked in place of the node, and whatever the node itself
  // contains is left alone.
  if (g_followReference != nullptr) {
    if (KR_Containable* instance = g_followReference(&node))
      return CollectNode(*instance, all, allCount, conditions, depth + 1);
  }
  if (node.ContainedObjects() > 0) return CollectContents(node, all, allCount, conditions, depth + 1);
  return true;
}

}  // namespace

// Each of the three extended types has its own tree builder member, hence one cast for each. A
// model of none of these types gives null, which callers must expect. The pointer refers to a
// member of the model and is valid only as long as the model is.
const ExpressionBuilder* ExpressionBuilderOf(const KR_ModelType& model) {
  if (const auto* m = dynamic_cast<const KR_ModelTypeEx*>(&model)) return &m->TreeBuilder().Builder();
  if (const auto* p = dynamic_cast<const KR_PortTypeEx*>(&model)) return &p->TreeBuilder().Builder();
  if (const auto* s = dynamic_cast<const KR_StructureTypeEx*>(&model)) return &s->TreeBuilder().Builder();
  return nullptr;
}

// A model without a builder has nothing that could fail, so it answers false. False therefore
// doesn't prove that the model has a builder.
bool BuilderFailed(const KR_ModelType& model) {
  const ExpressionBuilder* builder = ExpressionBuilderOf(model);
  return builder != nullptr && builder->Failed();
}

// Starts with the contents of the node and never with the node itself.
// ModelTreeBuilder::ConcatLists calls this with its own owner; starting at the owner would lead
// straight back into that ConcatLists and recurse without end.
bool CollectExtensionLists(KR_Containable& node, ExpressTree** all, size_t allCount,
                           std::vector<ExpressTree*>& conditions) {
  return CollectContents(node, all, allCount, conditions, 0);
}

// --- ModelEquationSystem -------------------------------------------------------------

ModelEquationSystem::ModelEquationSystem(KR_ModelType& owner, ModelTreeBuilder& builder)
    : m_owner(owner), m_builder(builder), m_system(std::make_unique<TreeEquationSystem>()) {}

ModelEquationSystem::~ModelEquationSystem() = default;

// Gathers at most once for a given row count and repeats the stored answer after that, a failure
// included. After a gathering for 10 rows, another call with 10 returns at once, while 12 clears
// everything and starts again. A negative count is treated as 0, since it would otherwise become a
// huge vector size.
bool ModelEquationSystem::Gather(int rows) {
  rows = std::max(rows, 0);
  if (m_gathered && rows == m_gatheredRows) return m_usable;
  // Lists sized for another count of rows are gathered again.
  if (m_gathered) Clear();
  // Every row starts as null and stays null if no builder supplies a tree for it, so code that
  // reads the row list has to test each entry, as EventReset does.
  m_rowTrees.assign(static_cast<size_t>(rows), nullptr);
  m_discontinuities.clear();
  m_gathered = true;
  m_gatheredRows = rows;
  const GatheringScope gathering(*this);
  // Going through the owner's virtual ConcatLists lets its class decide how it is gathered. The
  // builder is asked directly only when the owner doesn't offer that interface.
  auto* extensions = dynamic_cast<KR_ModelExtensions*>(&m_owner);
  // A failed gathering stays failed until the lists are dropped.
  m_usable = extensions != nullptr ? extensions->ConcatLists(m_rowTrees.data(), m_rowTrees.size(), m_discontinuities)
                                   : m_builder.ConcatLists(m_rowTrees.data(), m_rowTrees.size(), m_discontinuities);
  return m_usable;
}

// Gathering and handing the rows to the equation system are tracked separately, because Gather can
// also run alone and leave m_hasRows false. In that case Gather returns its stored answer here and
// only SetRows is still to be done. The result of Gather is not looked at: rows from a failed
// gathering are handed over too, so callers must check Usable before evaluating.
void ModelEquationSystem::Ready(int rows) {
  if (m_hasRows && std::max(rows, 0) == m_gatheredRows) return;
  Gather(rows);
  m_system->SetRows(m_rowTrees);
  m_hasRows = true;
}

// Returns the object to its state before the first gathering, and the next Ready or Gather builds
// it anew. The links are dropped together with the pointers they protect. The vector handed out by
// GroupVars is emptied as well, so a result obtained earlier must not be used across this call.
void ModelEquationSystem::Clear() {
  UnwatchAll();
  m_system->Clear();
  m_hasRows = false;
  m_rowTrees.clear();
  m_discontinuities.clear();
  m_gathered = false;
  m_usable = false;
  m_gatheredRows = 0;
  m_groupVars.clear();
  m_activityTerms.clear();
}

// It makes no difference which builder changed: the lists mix the trees of all of them, so they
// are dropped as a whole. Nothing is rebuilt here, since the new trees may not exist yet; the next
// request does that.
void ModelEquationSystem::SubjectChanged(LinkSubject&, bool) { Clear(); }

namespace {

// The raw arrays of the current equation context.
KR_ModelType::JacobianArrays& CurrentArrays(KR_ModelType& model) {
  // The context index is shared by all models and can change between calls, so the arrays are
  // looked up for each call and the reference is not kept.
  return model.JacobianArraysOf(KR_ModelType::m_iEqnContext);
}

// The variable a term reads; null for a parameter, a foreign term or a
// node that went.
KR_Variable* VariableOf(ExpressionTerm* t) {
  // Both casts accept null and yield null, so an empty term or one that lost its object needs no
  // test of its own.
  auto* term = dynamic_cast<KR_VarParamTerm*>(t);
  return term != nullptr ? dynamic_cast<KR_Variable*>(term->VarParam()) : nullptr;
}

// The raw entries a derivative pass may write: the context's raw values,
// or as many as its raw pattern has when the caller brings its own array.
size_t RawCount(KR_ModelType& model, const double* raw) {
  // With 40 raw values and a pattern of 60 rows, the context's own array is limited to 40, its
  // real size, while an array brought by the caller is taken to hold 60. Such an array must
  // therefore have room for the larger of the two counts.
  KR_ModelType::JacobianArrays& arrays = CurrentArrays(model);
  if (raw != nullptr && raw == arrays.rawValues.data()) return arrays.rawValues.size();
  return std::max(arrays.rawValues.size(), arrays.rawRows.size());
}

}  // namespace

// A null x comes from the calls that bring no vector of their own, and Evaluate2 passes the
// caller's. The count sent along with raw tells the system how far that array may be written.
bool ModelEquationSystem::Evaluate(const double* x, double* r, double* raw, int flags, int row) {
  return m_system->Evaluate(x, r, raw, RawCount(m_owner, raw), flags, row);
}

int ModelEquationSystem::JacEx(const double* x, double* out, int size, int n, int row) {
  KR_ModelType::JacobianArrays& arrays = CurrentArrays(m_owner);
  RawJacobian raw;
  raw.values = arrays.rawValues.data();
  raw.map = arrays.compactMap.data();
  // Values and map are read with the same index, so the shorter one sets the limit: 50 values with
  // 48 map entries give 48. This matters while one of them has been resized and the other has not.
  raw.count = std::min(arrays.rawValues.size(), arrays.compactMap.size());
  raw.mapSerial = arrays.mapSerial;
  return m_system->JacEx(x, out, size, n, row, raw);
}

bool ModelEquationSystem::Linearity(int* eqnLinear, int nEqns, int* nzLinear, int nNz) {
  const KR_ModelType::JacobianArrays& arrays = CurrentArrays(m_owner);
  return m_system->Linearity(eqnLinear, nEqns, nzLinear, nNz, arrays.compactMap.data(), arrays.compactMap.size());
}

// The result points to a member that the next call overwrites and Clear empties, so a caller who
// needs it for longer must copy it. Null means that the system has no group for the row, whereas
// an empty vector means a group without variables, for instance one that holds only parameters.
const std::vector<KR_Variable*>* ModelEquationSystem::GroupVars(int row) {
  const ExpressionVariableSet* terms = m_system->GroupVars(row);
  if (terms == nullptr) return nullptr;
  m_groupVars.clear();
  for (ExpressionTerm* t : *terms) {
    if (KR_Variable* variable = VariableOf(t)) m_groupVars.push_back(variable);
  }
  return &m_groupVars;
}

// The vars array is both input and output: entry j is turned into its term, the system may
// exchange that term, and the variable behind the result is written back to the same place. Null
// entries keep their position, so the indices of vars and terms stay in step.
bool ModelEquationSystem::ActivityPattern(int row, bool mapStates, bool flag, int n, KR_Variable** vars,
                                          uint8_t* pattern) {
  // No variables at all is a valid request, even with a null array. A negative n has to be refused
  // before the assign below, where the cast would make it an enormous size.
  if (n < 0 || (n > 0 && vars == nullptr)) return false;
  m_activityTerms.assign(static_cast<size_t>(n), nullptr);
  for (int j = 0; j < n; ++j) {
    if (vars[j] != nullptr) m_activityTerms[static_cast<size_t>(j)] = &m_builder.Terms().TermFor(*vars[j]);
  }
  const bool ok = m_system->ActivityPattern(row, mapStates, flag, n, m_activityTerms.data(), pattern);
  // A state replaced by its derivative is handed back as that variable.
  for (int j = 0; j < n; ++j) {
    // The write-back happens even when the system answered false. An entry whose term is null or
    // doesn't lead to a variable keeps what the caller put there.
    if (KR_Variable* variable = VariableOf(m_activityTerms[static_cast<size_t>(j)])) vars[j] = variable;
  }
  return ok;
}

}  // namespace velt

// --- builder calls, one definition for the three extended types -----------------------

#define VELT_DEFINE_MODEL_EXTENSION_BUILDER_CALLS(Class)                                                        \
  void Class::AddOp(EOp op, int eq) { m_treeBuilder.Builder().AddOp(op, eq); }                                  \
  void Class::AddTerm(KR_SetValue& set, int eq) { m_treeBuilder.Builder().AddTerm(static_cast<const TQValue&>(set), eq); } \
  void Class::AddTerm(KR_IntSetValue& set, int eq) {                                                            \
    m_treeBuilder.Builder().AddTerm(static_cast<const TQValue&>(set), eq);                                      \
  }                                                                                                             \
  void Class::AddTerm(KR_StrSetValue& set, int eq) {                                                            \
    m_treeBuilder.Builder().AddTerm(static_cast<const TQValue&>(set), eq);                                      \
  }                                                                                                             \
  void Class::AddTerm(KR_SpecType spec, int eq) { m_treeBuilder.Builder().AddTerm(spec, eq); }                  \
  void Class::AddTerm(const char* text, int eq) { m_treeBuilder.Builder().AddTerm(text, eq); }                  \
  void Class::AddTerm(double value, int eq) { m_treeBuilder.Builder().AddTerm(value, eq); }                     \
  void Class::AddTerm(int value, int eq) { m_treeBuilder.Builder().AddTerm(value, eq); }                        \
  void Class::AddTerm(KR_VarParam& object, int64_t*& rows, int64_t*& cols, int eq) {                            \
    m_treeBuilder.AddVarParam(object, rows, cols, eq);                                                          \
  }                                                                                                             \
  void Class::AddTerm(KR_IntegerSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) {                    \
    m_treeBuilder.Builder().AddTerm(iterator, rows, cols, eq);                                                  \
  }                                                                                                             \
  void Class::AddTerm(KR_StringSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) {                     \
    m_treeBuilder.Builder().AddTerm(iterator, rows, cols, eq);                                                  \
  }                                                                                                             \
  void Class::AddCondExpress(int eq, const char* name, int level) {                                             \
    m_treeBuilder.Builder().AddCondExpress(eq, name, level);                                                    \
  }                                                                                                             \
  void Class::EndCondExpress(int eqEnd) { m_treeBuilder.Builder().EndCondExpress(eqEnd); }                      \
  bool Class::ConcatLists(ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions) {          \
    return m_treeBuilder.ConcatLists(all, allCount, conditions);                                                \
  }                                                                                                             \
  void Class::AddProcExpression(KR_ProcedureType* procedure, int output, int eq, const char* name) {            \
    m_treeBuilder.Builder().AddProcExpression(procedure, output, eq, name);                                     \
  }

// Residuals, derivatives, linearity, groups and activity over the rows.
// Derivatives are taken at the point of the last evaluation of each row:
// a Jacobian asked for without a residual pass before it is taken at the
// values of the last one.
#define VELT_DEFINE_MODEL_EXTENSION_EVALUATION(Class)                                                         \
  velt::ModelEquationSystem& Class::Equations() {                                                            \
    m_equations.Ready(EquationBase() + EqnCount());                                                          \
    return m_equations;                                                                                      \
  }                                                                                                          \
  bool Class::EquationsUsable() {                                                                            \
    Equations();                                                                                             \
    return m_equations.Usable() && !m_treeBuilder.Builder().Failed();                                        \
  }                                                                                                          \
  bool Class::Evaluate(double* r, double* raw, int flags, int row) {                                         \
    return EquationsUsable() && m_equations.Evaluate(nullptr, r, raw, flags, row);                           \
  }                                                                                                          \
  int Class::JacEx(double* out, int size, int n, int row) {                                                  \
    return EquationsUsable() ? m_equations.JacEx(nullptr, out, size, n, row) : -1;                           \
  }                                                                                                          \
  bool Class::Linearity(int* eqnLinear, int nEqns, int* nzLinear, int nNz) {                                 \
    return EquationsUsable() && m_equations.Linearity(eqnLinear, nEqns, nzLinear, nNz);                      \
  }                                                                                                          \
  const std::vector<KR_Variable*>* Class::GroupVars(int row) {                                               \
    return EquationsUsable() ? m_equations.GroupVars(row) : nullptr;                                         \
  }                                                                                                          \
  bool Class::ActivityPattern(int row, bool mapStates, bool flag, int n, KR_Variable** vars, uint8_t* pattern) { \
    return EquationsUsable() && m_equations.ActivityPattern(row, mapStates, flag, n, vars, pattern);         \
  }

namespace {

// Under a block adapter, the conditions are judged on the host's value vector. In every other
// case, a missing controller included, the result is null and is passed to the trees as it is.
const double* ValuesToJudgeConditions(KR_ModelType& model) {
  KR_IncrementalUpdate* controller = model.UpdateController();
  return controller != nullptr && controller->IsBlockAdapter() ? controller->HostValueVector() : nullptr;
}

}  // namespace

// Shared by the model and structure types; ports don't get these calls. Tripped stops at the first
// condition that says yes, while Changed asks every one of them even after the answer is settled.
// EventReset first activates all row trees and only then commits the branches, so both steps use
// the same gathered lists.
#define VELT_DEFINE_MODEL_DISCONTINUITY_CALLS(Class)                                                       \
  bool Class::HasDiscontinuity() { return !DiscontinuityList().empty(); }                                  \
  bool Class::Tripped() {                                                                                  \
    const std::vector<ExpressTree*>& conditions = DiscontinuityList();                                     \
    return std::any_of(conditions.begin(), conditions.end(),                                               \
                       [](ExpressTree* c) { return c != nullptr && c->Tripped(); });                       \
  }                                                                                                        \
  bool Class::Changed() {                                                                                  \
    const double* x = ValuesToJudgeConditions(*this);                                                      \
    bool changed = false;                                                                                  \
    for (ExpressTree* c : DiscontinuityList()) {                                                           \
      if (c != nullptr && c->Changed(x)) changed = true;                                                   \
    }                                                                                                      \
    return changed;                                                                                        \
  }                                                                                                        \
  void Class::EventReset() {                                                                               \
    const double* x = ValuesToJudgeConditions(*this);                                                      \
    for (ExpressTree* t : RowTrees()) {                                                                    \
      if (t != nullptr) t->SetActive(true, x);                                                             \
    }                                                                                                      \
    for (ExpressTree* c : DiscontinuityList()) {                                                           \
      if (c != nullptr) c->CommitBranch();                                                                 \
    }                                                                                                      \
  }

// --- KR_ModelTypeEx ---------------------------------------------------------------------

KR_ModelTypeEx::KR_ModelTypeEx() : m_treeBuilder(*this, ExpressionBuilder::Kind::kModelType) {}
KR_ModelTypeEx::~KR_ModelTypeEx() = default;

// Of the three sets of definitions, this one builds trees, the next evaluates them and the last
// deals with discontinuities. The evaluation calls prepare the rows first, sized as base plus own
// count: a base of 10 with 5 equations gives 15 row slots. If the gathering or the own builder
// failed, they answer false, null or -1 without touching the system.
VELT_DEFINE_MODEL_EXTENSION_BUILDER_CALLS(KR_ModelTypeEx)
VELT_DEFINE_MODEL_EXTENSION_EVALUATION(KR_ModelTypeEx)
VELT_DEFINE_MODEL_DISCONTINUITY_CALLS(KR_ModelTypeEx)

bool KR_ModelTypeEx::Evaluate2(double* x, double* r, double* raw, int flags, int row) {
  return EquationsUsable() && m_equations.Evaluate(x, r, raw, flags, row);
}

// Works like JacEx, except that the derivatives are taken with the caller's x instead of null. The
// answer -1 means that the equations can't be used.
int KR_ModelTypeEx::JacEx2(double* x, double* out, int size, int n, int row) {
  return EquationsUsable() ? m_equations.JacEx(x, out, size, n, row) : -1;
}

// The gathered lists of this type, and of every type that gathered these
// trees, are dropped with them.
void KR_ModelTypeEx::ResetExpressions() { m_treeBuilder.ResetExpressions(); }

// The base class counts the call for the whole model, and the group entry counts it a second time
// for its group. Without an entry for the group, only the first count is made.
void KR_ModelTypeEx::AddProcCall(KR_ProcedureType* proc, int group) {
  KR_ModelType::AddProcCall(proc);
  if (GroupCounts* counts = GroupEntry(group)) ++counts->procedureCalls;
}

// Adds to n rather than setting it, so a caller can sum several groups or skip past one. With n at
// 10 and a group of 3 non-zeros and 2 procedure calls, n becomes 13 and the procedure call counter
// moves on by 2. A group without an entry changes neither.
void KR_ModelTypeEx::AddNZsandProcsInGroup(int group, int& n) {
  const GroupCounts* counts = GroupEntry(group);
  if (counts == nullptr) return;
  n += counts->nonZeros;
  AdvanceProcCallsCounter(counts->procedureCalls);
}

// --- KR_ModelTypeEx2, KR_TaskTypeEx -------------------------------------------------------------

KR_ModelTypeEx2::KR_ModelTypeEx2() = default;
KR_ModelTypeEx2::~KR_ModelTypeEx2() = default;
int KR_ModelTypeEx2::Compatibility() { return 6; }
bool KR_ModelTypeEx2::Evaluate2(double* x, double* r, double* raw, int flags, int row) {
  return KR_ModelTypeEx::Evaluate2(x, r, raw, flags, row);
}

int KR_ModelTypeEx2::JacEx2(double* x, double* out, int size, int n, int row) {
  return KR_ModelTypeEx::JacEx2(x, out, size, n, row);
}

KR_TaskTypeEx::KR_TaskTypeEx() = default;
KR_TaskTypeEx::~KR_TaskTypeEx() = default;

// --- KR_PortTypeEx -------------------------------------------------------------------------------

KR_PortTypeEx::KR_PortTypeEx() : m_treeBuilder(*this, ExpressionBuilder::Kind::kPortOrStructure) {}
KR_PortTypeEx::~KR_PortTypeEx() = default;

VELT_DEFINE_MODEL_EXTENSION_BUILDER_CALLS(KR_PortTypeEx)

void KR_PortTypeEx::ResetExpressions() { m_treeBuilder.ResetExpressions(); }
// A port builds trees but doesn't evaluate them itself; they are evaluated in the rows of the
// model that gathers them through ConcatLists. The answers here and below are the same ones the
// other types give when their equations are unusable, so callers need no special case for ports.
bool KR_PortTypeEx::Linearity(int*, int, int*, int) { return false; }
bool KR_PortTypeEx::Evaluate(double*, double*, int, int) { return false; }
const std::vector<KR_Variable*>* KR_PortTypeEx::GroupVars(int) { return nullptr; }
bool KR_PortTypeEx::ActivityPattern(int, bool, bool, int, KR_Variable**, uint8_t*) { return false; }
int KR_PortTypeEx::JacEx(double*, int, int, int) { return -1; }

// --- KR_StructureTypeEx ---------------------------------------------------------------------------

KR_StructureTypeEx::KR_StructureTypeEx() : m_treeBuilder(*this, ExpressionBuilder::Kind::kPortOrStructure) {}
KR_StructureTypeEx::~KR_StructureTypeEx() = default;

// A structure builds its trees with the same kind of builder as a port, yet it also gets the
// evaluation and discontinuity calls, so it can be evaluated on its own as well as be gathered
// into an enclosing model.
VELT_DEFINE_MODEL_EXTENSION_BUILDER_CALLS(KR_StructureTypeEx)
VELT_DEFINE_MODEL_EXTENSION_EVALUATION(KR_StructureTypeEx)
VELT_DEFINE_MODEL_DISCONTINUITY_CALLS(KR_StructureTypeEx)

// The discontinuity list points at condition trees just destroyed: it goes
// with the other gathered lists rather than being read stale until the
// next gathering.
void KR_StructureTypeEx::ResetExpressions() { m_treeBuilder.ResetExpressions(); }
