// Links between objects of the tree that neither side owns, destroyed in
// both orders: externals and what they link to, virtual holders with their
// externals and instances, globals and the shared members of the top model,
// arrays (and arrays of arrays) and their declared sets.  Under ASan a link
// left behind by either side shows as a use after free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/krdeferreddestroy.h"
#include "model/krexternal.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class LifetimeTest : public ModelTest {
 protected:
  void TearDown() override {
    velt::ResetDeferredDestructionForTests();
    ModelTest::TearDown();
  }
};

// Destroys a heap node (tree nodes are released with Destroy).
template <class T>
void Release(T*& node) {
  KR_PtrVectorObject::DestroyObject(node);
  node = nullptr;
}

KR_Value IntegerSet(std::initializer_list<int> members) {
  auto* set = new KR_IntSetValue();
  for (int m : members) *set += m;
  KR_Value v(set, false, 0u);
  v.SetWord(123u << 23);
  return v;
}

void AssignSet(KR_Set& set, std::initializer_list<int> members) {
  KR_Value value = IntegerSet(members);
  set.Assign(&value);
}

// --- externals, holders, globals ---------------------------------------------

class AnyExternal : public KR_ExternalBase {
 public:
  const char* ExternalTypeName() override { return "Any Type"; }
};

template <class T>
class Global : public KR_GlobalBase {
 public:
  KR_Type* NewDefaultGlobal() override { return new T(true); }
};

// A top model whose sub-model declares an external X, linked to the top
// model's variable X.
struct ExternalOfAVariable {
  ScriptedModel top;
  KR_REALVARIABLE* x = new KR_REALVARIABLE(true);
  ScriptedModel* sub = new ScriptedModel();
  KR_External<KR_REALVARIABLE>* external = new KR_External<KR_REALVARIABLE>();
  ExternalOfAVariable() {
    top.SetName("TOP", false);
    x->AddProperty(&top, "X", "", KR_DirectionNone, false);
    sub->AddProperty(&top, "SUB", "", KR_DirectionNone, false);
    external->AddProperty(sub, "X", "", KR_DirectionNone, false);
  }
  ~ExternalOfAVariable() {
    Release(external);
    Release(sub);
    Release(x);
  }
};

TEST_F(LifetimeTest, ExternalAndTheVariableItLinksTo) {
  {
    SCOPED_TRACE("the variable goes first");
    ExternalOfAVariable m;
    ASSERT_EQ(m.external->ExternalLink(), m.x);
    Release(m.x);
    EXPECT_EQ(m.external->Link(), nullptr);
    // The sub-model that lists the external goes before it, too.
    Release(m.sub);
    Release(m.external);
  }
  {
    SCOPED_TRACE("the external goes first");
    ExternalOfAVariable m;
    ASSERT_EQ(m.external->ExternalLink(), m.x);
    ASSERT_EQ(m.sub->Externals(), 1u);
    Release(m.external);
    // It left the list of the sub-model that declared it, so that the
    // sub-model's next pass does not resolve it.
    EXPECT_EQ(m.sub->Externals(), 0u);
    EXPECT_EQ(m.sub->UpdateInitialise(), 0);
    Release(m.sub);
    EXPECT_EQ(NodeWatch::WatchedNodes(), 0u);
    m.x->SetCurrentValue(2.0);
  }
}

// A virtual sub-model UNIT in the top model and an external UNIT of the
// sub-model, listed with the holder.
struct ExternalOfAVirtual {
  ScriptedModel top;
  ScriptedModel sub;
  MixerHolder* holder = new MixerHolder();
  AnyExternal* external = new AnyExternal();
  KR_Type* instance = nullptr;
  ExternalOfAVirtual() {
    top.SetName("TOP", false);
    sub.AddProperty(&top, "SUB", "", KR_DirectionNone, false);
    instance = holder->AddProperty(&top, "UNIT", "", KR_DirectionNone, false);
    external->AddProperty(&sub, "UNIT", "", KR_DirectionNone, false);
  }
  ~ExternalOfAVirtual() {
    Release(external);
    Release(holder);
  }
};

TEST_F(LifetimeTest, ExternalAndTheVirtualHolderItIsListedWith) {
  {
    SCOPED_TRACE("the holder goes first");
    ExternalOfAVirtual m;
    ASSERT_EQ(m.external->UpdateInitialise(), 0);
    ASSERT_EQ(m.external->Holder(), m.holder);
    // A copy is listed too, so that the holder cuts its link as well.
    AnyExternal copy(*m.external);
    EXPECT_EQ(m.holder->ExternalReferences(), 2);
    Release(m.holder);
    EXPECT_EQ(m.external->Link(), nullptr);
    EXPECT_EQ(m.external->Holder(), nullptr);
    EXPECT_EQ(copy.Link(), nullptr);
    // The owned instance went with the holder, and out of its container.
    EXPECT_EQ(m.top.FindProperty("UNIT"), nullptr);
    EXPECT_EQ(m.top.ContainedObjects(), 1);
  }
  {
    SCOPED_TRACE("the external goes first");
    ExternalOfAVirtual m;
    ASSERT_EQ(m.external->UpdateInitialise(), 0);
    Release(m.external);
    EXPECT_EQ(m.holder->ExternalReferences(), 0);
    m.holder->RelinkExternals(m.instance);
  }
}

// A holder given an instance it does not own, and the instance.
TEST_F(LifetimeTest, VirtualHolderAndAnInstanceItDoesNotOwn) {
  ScriptedModel top;
  MixerHolder* holder = new MixerHolder();
  KR_Type* own = holder->AddProperty(&top, "UNIT", "", KR_DirectionNone, false);
  {
    SCOPED_TRACE("the instance goes first");
    Mixer* other = new Mixer();
    holder->SetVirtual(other);
    other->SetVirtualHolder(holder);
    Release(other);
    EXPECT_EQ(holder->VirtualLink(), nullptr);
  }
  {
    SCOPED_TRACE("the holder goes first");
    Mixer other;
    holder->SetVirtual(&other);
    other.SetVirtualHolder(holder);
    Release(holder);
    EXPECT_EQ(other.VirtualHolder(), nullptr);
    // The first instance was handed over by SetVirtual: it is not owned any
    // more, and its holder pointer was cut when the holder went.
    EXPECT_EQ(own->VirtualHolder(), nullptr);
  }
  top.ForgetChild(own);
  own->Destroy();
}

// Globals of a sub-model link to the shared member of the top model's
// "GLOBAL" container, which goes with the top model.
TEST_F(LifetimeTest, GlobalAndTheSharedMember) {
  {
    SCOPED_TRACE("the top model goes first");
    auto* top = new ScriptedModel();
    ScriptedModel sub;
    sub.AddProperty(top, "SUB", "", KR_DirectionNone, false);
    Global<KR_REALVARIABLE> g;
    g.AddProperty(&sub, "G", "", KR_DirectionNone, false);
    ASSERT_EQ(g.UpdateInitialise(), 0);
    ASSERT_NE(g.Link(), nullptr);
    Release(top);
    EXPECT_EQ(g.Link(), nullptr);
    sub.SetParent(nullptr, false);
  }
  {
    SCOPED_TRACE("the global goes first");
    ScriptedModel top;
    ScriptedModel sub;
    sub.AddProperty(&top, "SUB", "", KR_DirectionNone, false);
    auto* g = new Global<KR_REALVARIABLE>();
    g->AddProperty(&sub, "G", "", KR_DirectionNone, false);
    ASSERT_EQ(g->UpdateInitialise(), 0);
    KR_Containable* shared = g->Link();
    Release(g);
    EXPECT_EQ(top.FindProperty("GLOBAL.G"), shared);
  }
}

// A global whose own default is replaced by LinkChanging keeps owning the
// default (and never destroys the node it was pointed at).
TEST_F(LifetimeTest, AGlobalOwnsOnlyItsOwnDefault) {
  KR_REALVARIABLE elsewhere;
  {
    Global<KR_REALVARIABLE> g;
    PrintCapture capture;
    EXPECT_EQ(g.UpdateInitialise(), E_FAIL);
    ASSERT_TRUE(g.OwnsLink());
    g.LinkChanging(&elsewhere);
    EXPECT_EQ(g.Link(), &elsewhere);
    EXPECT_FALSE(g.OwnsLink());
  }
  elsewhere.SetCurrentValue(3.0);
  EXPECT_EQ(elsewhere.Real(), 3.0);
}

// --- arrays and sets ------------------------------------------------------------

// X(I): real variables over I.
struct ArrayOverASet {
  ScriptedModel root;
  KR_INTEGERSET* index = new KR_INTEGERSET();
  RealArray* x = new RealArray();
  ArrayOverASet() {
    index->AddProperty(&root, "I", "", KR_DirectionNone, false);
    x->AddProperty(&root, "X", "", KR_DirectionNone, false);
    x->SetDim(*index);
    AssignSet(*index, {1, 2});
  }
  ~ArrayOverASet() {
    Release(x);
    Release(index);
  }
};

TEST_F(LifetimeTest, ArrayAndItsDeclaredSet) {
  {
    SCOPED_TRACE("the set goes first");
    ArrayOverASet m;
    ASSERT_EQ(m.x->ContainedObjects(), 2);
    ASSERT_EQ(m.index->Dependents(), 1u);
    Release(m.index);
    EXPECT_EQ(m.x->IndexSet(0), nullptr);
  }
  {
    SCOPED_TRACE("the array goes first");
    ArrayOverASet m;
    Release(m.x);
    EXPECT_EQ(m.index->Dependents(), 0u);
    AssignSet(*m.index, {3});
  }
}

// Y(I)(J): an outer array over I whose elements are arrays over J.  The
// inner arrays declare J when they are made (before they are attached), or
// later, once attached, when declareLater is set.
class ArrayOfArrays : public KR_BASE_I {
 public:
  KR_Set* innerSet = nullptr;
  bool declareLater = false;
  KR_Type* NewElement() override {
    auto* inner = new RealArray();
    if (innerSet != nullptr && !declareLater) inner->SetDim(*innerSet);
    return inner;
  }
};

struct NestedArrays {
  ScriptedModel root;
  KR_INTEGERSET outerIndex;
  KR_INTEGERSET* innerIndex = new KR_INTEGERSET();
  ArrayOfArrays* y = new ArrayOfArrays();
  explicit NestedArrays(bool declareLater) {
    outerIndex.AddProperty(&root, "I", "", KR_DirectionNone, false);
    innerIndex->AddProperty(&root, "J", "", KR_DirectionNone, false);
    y->AddProperty(&root, "Y", "", KR_DirectionNone, false);
    y->innerSet = innerIndex;
    y->declareLater = declareLater;
    y->SetDim(outerIndex);
    AssignSet(*innerIndex, {1, 2});
    AssignSet(outerIndex, {1, 2});
    if (declareLater) {
      for (int i = 0; i < y->ContainedObjects(); ++i) {
        Inner(i)->SetDim(*innerIndex);
        int mode = 0;
        Inner(i)->Synchronise(false, mode);
      }
    }
  }
  RealArray* Inner(int i) const { return static_cast<RealArray*>(y->Element(static_cast<uint32_t>(i))); }
  ~NestedArrays() {
    Release(y);
    Release(innerIndex);
  }
};

// Wherever the inner arrays stood when they declared J, the outer array
// going takes every registration with it, and a later change of J
// notifies nothing that has gone.
TEST_F(LifetimeTest, ArraysOfArraysAndTheInnerSet) {
  for (const bool declareLater : {false, true}) {
    SCOPED_TRACE(declareLater ? "declared once attached" : "declared before attached");
    {
      SCOPED_TRACE("the outer array goes first");
      NestedArrays m(declareLater);
      ASSERT_EQ(m.y->ContainedObjects(), 2);
      ASSERT_EQ(m.Inner(1)->ContainedObjects(), 2);
      Release(m.y);
      EXPECT_EQ(m.innerIndex->Dependents(), 0u);
      AssignSet(*m.innerIndex, {1, 2, 3});
    }
    {
      SCOPED_TRACE("the inner set goes first");
      NestedArrays m(declareLater);
      Release(m.innerIndex);
      EXPECT_EQ(m.Inner(0)->IndexSet(0), nullptr);
      EXPECT_EQ(m.Inner(1)->IndexSet(0), nullptr);
    }
  }
}

// An inner array whose outer index is removed leaves nothing filed with J,
// even while its destruction waits and the outer array goes first.
TEST_F(LifetimeTest, ARetiredInnerArrayLeavesNoRegistration) {
  for (const bool declareLater : {false, true}) {
    SCOPED_TRACE(declareLater ? "declared once attached" : "declared before attached");
    NestedArrays m(declareLater);
    {
      DeferredDestroyScope pass;
      m.outerIndex -= 1;
      int mode = 0;
      m.y->Synchronise(false, mode);
      ASSERT_EQ(m.y->ContainedObjects(), 1);
      EXPECT_EQ(velt::PendingDestructions(), 1u);
      Release(m.y);
      EXPECT_EQ(m.innerIndex->Dependents(), 0u);
      AssignSet(*m.innerIndex, {4});
    }
    AssignSet(*m.innerIndex, {5});
  }
}

// A removed element waits for its destruction detached from everything:
// its array and its controller may go first.
TEST_F(LifetimeTest, ARemovedElementOutlivesItsArrayAndController) {
  class ModelArray : public KR_BASE_I {
   public:
    KR_Type* NewElement() override { return new ScriptedModel(); }
  };
  auto* controller = new RecordingController();
  ScriptedModel root;
  KR_INTEGERSET index;
  index.AddProperty(&root, "I", "", KR_DirectionNone, false);
  auto* x = new ModelArray();
  x->AddProperty(&root, "X", "", KR_DirectionNone, false);
  x->SetDim(index);
  root.SetUpdateController(controller, true);
  AssignSet(index, {1, 2});
  ASSERT_EQ(x->ContainedObjects(), 2);
  {
    DeferredDestroyScope pass;
    index -= 1;
    int mode = 0;
    x->Synchronise(false, mode);
    ASSERT_EQ(velt::PendingDestructions(), 1u);
    // Containers do not own their children: the code that made the array
    // takes it out before it destroys it.
    root.ForgetChild(x);
    Release(x);
    delete controller;
  }
  EXPECT_EQ(velt::PendingDestructions(), 0u);
}

// --- the update queue --------------------------------------------------------

TEST_F(LifetimeTest, QueuedNodeAndItsController) {
  {
    SCOPED_TRACE("the node goes first");
    RecordingController controller;
    auto* node = new ScriptedModel();
    node->SetUpdateController(&controller, true);
    node->UpdateStatus(7, true);
    ASSERT_NE(controller.Queue(), nullptr);
    ASSERT_EQ(controller.Queue()->Elements(), 1u);
    Release(node);
    EXPECT_EQ(controller.Queue()->Elements(), 0u);
  }
  {
    SCOPED_TRACE("the controller goes first");
    auto* controller = new RecordingController();
    auto* node = new ScriptedModel();
    node->SetUpdateController(controller, true);
    node->UpdateStatus(7, true);
    ASSERT_EQ(node->QueuedIn(), controller);
    delete controller;
    EXPECT_EQ(node->QueuedIn(), nullptr);
    EXPECT_EQ(node->InUpdateList(), 0u);
    Release(node);
  }
}

// A controller running a queue it took over still hears of a node that
// goes meanwhile, so that it does not visit it.
TEST_F(LifetimeTest, ANodeThatGoesWhileItsQueueRunsIsWithdrawn) {
  RemovalRecorder controller;
  auto* node = new ScriptedModel();
  node->SetUpdateController(&controller, true);
  node->UpdateStatus(7, true);
  KR_LongPtrVector* running = controller.DetachQueue();
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(node->QueuedIn(), nullptr);
  KR_Update* gone = node;
  {
    const KR_IncrementalUpdate::RunningQueueScope run(controller);
    Release(node);
  }
  EXPECT_EQ(controller.removed, std::vector<KR_Update*>{gone});
  delete running;
}

// A node queued by one controller and then given another leaves the queue
// it is in, not the queue of its current controller.
TEST_F(LifetimeTest, ANodeLeavesTheQueueItIsIn) {
  RecordingController first;
  RecordingController second;
  RealArray* x = new RealArray();
  auto* node = new ScriptedModel();
  for (KR_Type* n : {static_cast<KR_Type*>(x), static_cast<KR_Type*>(node)}) {
    n->SetUpdateController(&first, true);
    n->UpdateStatus(14, true);
    n->SetUpdateController(&second, true);
  }
  ASSERT_EQ(first.Queue()->Elements(), 2u);
  Release(x);
  Release(node);
  EXPECT_EQ(first.Queue()->Elements(), 0u);
}

// A controller's twin and the controller it was cloned from.
TEST_F(LifetimeTest, ControllersAndTheirTwinsOrOriginals) {
  for (const bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "the original goes first" : "the twin goes first");
    auto* original = new RecordingController();
    auto* twin = new RecordingController();
    auto* clone = new RecordingController();
    original->SetAlterEgo(twin);
    twin->SetAlterEgo(original);
    clone->SetClonedOriginal(original);
    clone->SetAlterEgo(original);
    if (firstGoesFirst) {
      delete original;
      EXPECT_EQ(twin->AlterEgo(), nullptr);
      EXPECT_EQ(clone->ClonedOriginal(), nullptr);
      EXPECT_EQ(clone->AlterEgo(), nullptr);
      delete twin;
      delete clone;
    } else {
      delete twin;
      delete clone;
      EXPECT_EQ(original->AlterEgo(), nullptr);
      delete original;
    }
  }
}

// --- activity -------------------------------------------------------------

// A context that goes without removing its entries leaves them behind; they
// are never called, and share numbers with no other context.
TEST_F(LifetimeTest, ActivityEntriesOfAContextThatWent) {
  RecordingController kept;
  auto* gone = new RecordingController();
  gone->SetKernelId(7);
  kept.SetKernelId(7);
  KR_REALVARIABLE v;
  v.Activity().SetActiveVarNumber(gone, 3);
  v.Activity().SetActiveVarNumber(&kept, 4);
  ASSERT_EQ(v.Activity().Count(), 2);
  delete gone;
  v.Activity().SetActiveVarNumber(&kept, 5);
  v.Activity().AdjustActiveVarNumber(&kept, 1);
  EXPECT_EQ(v.ActiveVarNumber(&kept), 6);
  kept.globalData = true;
  v.UpdateContextsSharingThisVar(&kept);
  EXPECT_TRUE(kept.calls.empty());
}

// --- dependents ------------------------------------------------------------

// A sub-model that registered with what its assignments read, and then
// moved in the tree (into an array, where it would be represented by the
// array), removes the entry it filed, not one chosen from its new place.
TEST_F(LifetimeTest, ADependentThatMovedRemovesWhatItFiled) {
  ScriptedModel root;
  KR_REALPARAMETER p;
  p.AddProperty(&root, "P", "", KR_DirectionNone, false);
  RealArray x;
  x.AddProperty(&root, "X", "", KR_DirectionNone, false);
  for (const bool propertyFirst : {false, true}) {
    SCOPED_TRACE(propertyFirst ? "the property goes first" : "the dependent goes first");
    auto* read = new KR_REALPARAMETER();
    read->AddProperty(&root, "R", "", KR_DirectionNone, false);
    auto* sub = new ScriptedModel();
    sub->assignments = [&](ScriptedModel&, int) {
      read->v();
      p.v();
      return 0;
    };
    sub->UpdateLocalAssignments();
    ASSERT_EQ(p.Dependents(), 1u);
    sub->SetParent(&x, false);
    if (propertyFirst) {
      Release(read);
      EXPECT_EQ(sub->DependencyTable().Records(), 1u);
      Release(sub);
    } else {
      Release(sub);
      EXPECT_EQ(read->Dependents(), 0u);
      read->SetCurrentValue(1.0);
      read->PropertyChanged(true);
      Release(read);
    }
    EXPECT_EQ(p.Dependents(), 0u);
    p.PropertyChanged(true);
  }
}

}  // namespace
}  // namespace velt::test
