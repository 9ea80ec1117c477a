// Lifetimes in the equations layer: every link between trees, terms,
// variables, model types, ports and notifiers is cut from either side when
// either goes, and every copy of trees or of unknown indices (gathered
// rows, compiled sets) is dropped or taken again when what it copied
// changes or goes.  Run under AddressSanitizer, a stale copy read is a
// failure of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "block/modellibrary.h"
#include "equations/krmodelsystem.h"
#include "equations/krmultiport.h"
#include "model/krexternal.h"
#include "tests/equations/typestestsupport.h"

namespace {

using typestest::EquationArray;
using typestest::Pattern;
using typestest::Send;
using typestest::SmallModel;

class LifetimesTest : public typestest::Fixture {
 protected:
  velt::test::RecordingController controller;
};

// A model with one variable of its own; sub-models are added by the tests.
class Parent : public KR_ModelTypeEx {
 public:
  Parent() {
    SetName("PARENT", false);
    a.AddProperty(this, "A", "", KR_DirectionNone, false);
  }
  KR_REALVARIABLE a{true};
};

// A parent whose row 2 is "A - 1" and a sub-model whose row 1 is given by
// the test, both sent; the sub-model is a counted heap object so that it
// can go before the parent.
struct Assembly {
  explicit Assembly(const std::string& childRow) : child(velt::modellib::NewModel<SmallModel>("INNER")) {
    child->AddProperty(&parent, "INNER", "", KR_DirectionNone, false);
    typestest::SetValue(parent.a, 4.0);
    typestest::SetValue(child->x, 10.0);
    typestest::RegisterEquations(*child, array, 0, 1);
    typestest::RegisterEquations(parent, array, 1, 1);
    Pattern p(8);
    Send(*child, *child, p, childRow, 0);
    Send(parent, parent, p, "Sub A 1", 0);
  }
  ~Assembly() {
    if (child != nullptr) child->Release();
  }
  // Both residuals through the parent's equation system.
  std::vector<double> Residuals() {
    std::vector<double> r(2, -99.0);
    ok = parent.Evaluate(r.data(), nullptr, 1, 0);
    return r;
  }
  EquationArray array{2};
  Parent parent;
  SmallModel* child;
  bool ok = false;
};

// --- contained and enclosing types -------------------------------------------------

// A sub-model that resets and sends its equations again: the parent's
// gathered rows and compiled set took the old trees and must not read them.
TEST_F(LifetimesTest, AContainedTypeThatResendsItsEquationsIsGatheredAgain) {
  Assembly plant("Sub X 2");
  EXPECT_EQ(plant.Residuals(), (std::vector<double>{8.0, 3.0}));
  EXPECT_TRUE(plant.ok);
  const velt::ModelEquationSystem& lists = plant.parent.Equations();
  EXPECT_EQ(lists.LinkedBuilders(), 2u);  // the parent's own and the sub-model's

  plant.child->ResetExpressions();
  EXPECT_FALSE(lists.Gathered());
  EXPECT_EQ(lists.LinkedBuilders(), 0u);
  EXPECT_TRUE(plant.parent.RowTrees().empty());
  Pattern again(4);
  Send(*plant.child, *plant.child, again, "Sub X 7", 0);
  EXPECT_EQ(plant.Residuals(), (std::vector<double>{3.0, 3.0}));
  EXPECT_TRUE(plant.ok);
  // The rows now hold the new tree.
  ASSERT_EQ(plant.parent.RowTrees().size(), 2u);
  EXPECT_EQ(plant.parent.RowTrees()[0], plant.child->TreeBuilder().Builder().Tree(0));
}

// The parent's list of conditional trees holds the sub-model's condition
// trees: after the sub-model resets, they are not read.
TEST_F(LifetimesTest, TheDiscontinuitiesOfAResetSubModelAreDropped) {
  Assembly plant("Sub X 1");
  plant.child->ResetExpressions();
  plant.child->ResetConditionalCounts(3, 0);
  Pattern p(8);
  // if X > 1 then X - 1 else Y.
  Send(*plant.child, *plant.child, p, "Sub X 1", 0);
  plant.child->AddCondExpress(0, "C1", 1);
  Send(*plant.child, *plant.child, p, "Gt X 1", 0);
  plant.child->EndCondExpress(0);
  Send(*plant.child, *plant.child, p, "Sub Y 0", 0);
  plant.Residuals();
  ASSERT_TRUE(plant.parent.HasDiscontinuity());
  plant.parent.EventReset();

  plant.child->ResetExpressions();
  EXPECT_FALSE(plant.parent.HasDiscontinuity());
  EXPECT_FALSE(plant.parent.Tripped());
  EXPECT_FALSE(plant.parent.Changed());
  plant.parent.EventReset();
  Pattern plain(4);
  Send(*plant.child, *plant.child, plain, "Sub X 2", 0);
  EXPECT_EQ(plant.Residuals(), (std::vector<double>{8.0, 3.0}));
  EXPECT_FALSE(plant.parent.HasDiscontinuity());
}

// Either type may go first.  A sub-model replaced in the parent (as an
// element is re-instanced) and destroyed leaves the parent evaluating the
// new one; a parent that goes first leaves the sub-model free to reset,
// send and go without touching it.
TEST_F(LifetimesTest, ContainedAndEnclosingTypesGoInEitherOrder) {
  {
    Assembly plant("Sub X 2");
    EXPECT_EQ(plant.Residuals(), (std::vector<double>{8.0, 3.0}));
    SmallModel* replacement = velt::modellib::NewModel<SmallModel>("INNER");
    replacement->ReplaceProperty(plant.child);
    plant.child->Release();
    plant.child = replacement;
    typestest::SetValue(replacement->x, 1.0);
    typestest::RegisterEquations(*replacement, plant.array, 0, 1);
    Pattern p(4);
    Send(*replacement, *replacement, p, "Sub X 5", 0);
    EXPECT_EQ(plant.Residuals(), (std::vector<double>{-4.0, 3.0}));
    EXPECT_TRUE(plant.ok);
  }
  {
    SmallModel* child = nullptr;
    {
      Assembly plant("Sub X 2");
      EXPECT_EQ(plant.Residuals(), (std::vector<double>{8.0, 3.0}));
      // The sub-model leaves the parent's tree and outlives it.
      child = plant.child;
      plant.child = nullptr;
      child->SetParent(nullptr, false);
      EXPECT_EQ(child->TreeBuilder().TreesChanged().WatcherCount(), 1u);
    }
    // The parent's lists went with it and left no link behind.
    EXPECT_EQ(child->TreeBuilder().TreesChanged().WatcherCount(), 0u);
    child->ResetExpressions();
    EquationArray array(1);
    typestest::RegisterEquations(*child, array, 0, 1);
    Pattern p(4);
    Send(*child, *child, p, "Sub X 3", 0);
    double r = 0.0;
    EXPECT_TRUE(child->Evaluate(&r, nullptr, 1, 0));
    EXPECT_EQ(r, 7.0);
    child->Release();
  }
}

// A global the top model shares through its "GLOBAL" container: a model
// type there is gathered like a sub-model, through the container's own
// gathering, and is linked to the top model's lists all the same.
class SharedGlobal : public KR_GlobalBase {
 public:
  KR_Type* NewDefaultGlobal() override { return new SmallModel("SHARED"); }
};

TEST_F(LifetimesTest, AModelOfTheGlobalContainerThatResendsIsGatheredAgain) {
  Parent parent;
  SharedGlobal global;
  global.AddProperty(&parent, "SHARED", "", KR_DirectionNone, false);
  auto* shared = dynamic_cast<SmallModel*>(parent.FindGlobal(&global));
  ASSERT_NE(shared, nullptr);
  typestest::SetValue(parent.a, 4.0);
  typestest::SetValue(shared->x, 10.0);
  EquationArray array(2);
  typestest::RegisterEquations(*shared, array, 0, 1);
  typestest::RegisterEquations(parent, array, 1, 1);
  Pattern p(8);
  Send(*shared, *shared, p, "Sub X 2", 0);
  Send(parent, parent, p, "Sub A 1", 0);
  std::vector<double> r(2, -99.0);
  EXPECT_TRUE(parent.Evaluate(r.data(), nullptr, 1, 0));
  EXPECT_EQ(r, (std::vector<double>{8.0, 3.0}));

  shared->ResetExpressions();
  Pattern again(4);
  Send(*shared, *shared, again, "Sub X 9", 0);
  EXPECT_TRUE(parent.Evaluate(r.data(), nullptr, 1, 0));
  EXPECT_EQ(r, (std::vector<double>{1.0, 3.0}));
}

// The parent names the variables of a request by terms of its own; the
// rows of a sub-model hold the sub-model's terms for the same variables.
TEST_F(LifetimesTest, AnActivityRequestFindsTheVariablesOfASubModelsRows) {
  Assembly plant("Sub Mul X X Y");
  KR_Variable* vars[3] = {&plant.child->y, &plant.child->x, &plant.parent.a};
  uint8_t pattern[3] = {0, 0, 0};
  ASSERT_TRUE(plant.parent.ActivityPattern(1, false, false, 3, vars, pattern));
  EXPECT_EQ(pattern[0], 1);  // linear
  EXPECT_EQ(pattern[1], 3);  // non-linear
  EXPECT_EQ(pattern[2], 0);  // not in the row
  uint8_t own[3] = {0, 0, 0};
  ASSERT_TRUE(plant.parent.ActivityPattern(2, false, false, 3, vars, own));
  EXPECT_EQ(own[2], 1);
}

// Lists gathered for one count of rows are not used for another.
TEST_F(LifetimesTest, GatheredListsFollowTheCountOfRows) {
  Assembly plant("Sub X 2");
  ASSERT_TRUE(plant.parent.BuildLists(2));
  EXPECT_EQ(plant.parent.RowTrees().size(), 2u);
  ASSERT_TRUE(plant.parent.BuildLists(3));
  ASSERT_EQ(plant.parent.RowTrees().size(), 3u);
  EXPECT_EQ(plant.parent.RowTrees()[2], nullptr);
  // Evaluation gathers for the model's own count again.
  EXPECT_EQ(plant.Residuals(), (std::vector<double>{8.0, 3.0}));
  EXPECT_EQ(plant.parent.RowTrees().size(), 2u);
}

// The model a walk ran over last is forgotten when it goes.
TEST_F(LifetimesTest, TheLastModelWalkedIsForgottenWhenItGoes) {
  SmallModel* model = velt::modellib::NewModel<SmallModel>();
  double r[1] = {0.0};
  static_cast<KR_Type&>(*model).Residuals(r, 1, 0);
  EXPECT_EQ(velt::eqsys::LastModelWalked(), model);
  model->Release();
  EXPECT_EQ(velt::eqsys::LastModelWalked(), nullptr);
}

// The base type an element keeps is its own copy: the description it was
// given may go with the element or library that gave it.
TEST_F(LifetimesTest, TheDefaultElementBaseTypeOutlivesTheTextItWasGiven) {
  SmallModel model;
  const char* kept = nullptr;
  {
    const std::string description = "Model FLASHDRUM\tV12 from a library that goes";
    kept = model.KR_DefaultElementBaseType(description.c_str());
  }
  EXPECT_STREQ(model.KR_DefaultElementBaseType("Model OTHER"), "Model FLASHDRUM\tV12 from a library that goes");
  EXPECT_STREQ(kept, "Model FLASHDRUM\tV12 from a library that goes");
}

// --- terms and variables -------------------------------------------------------------

// A model whose equation reads a variable of another model: the variable
// may go while the tree is built, or the tree's model may go first.
// A model whose one row is foreign - X, foreign a variable of another
// model (as a port's or a global's variable is).
struct Reader {
  explicit Reader(KR_VarParam& foreign) {
    typestest::SetValue(model.x, 1.0);
    typestest::RegisterEquations(model, array, 0, 1);
    Pattern p(4);
    model.AddOp(opSub, 0);
    model.AddTerm(foreign, p.r, p.c, 0);
    model.AddTerm(model.x, p.r, p.c, 0);
  }
  double Residual() {
    double r = 0.0;
    ok = model.Evaluate(&r, nullptr, 1, 0);
    return r;
  }
  EquationArray array{1};
  SmallModel model;
  bool ok = false;
};

// The variable may go while the tree is built, or the tree's model first.
TEST_F(LifetimesTest, ATermAndItsVariableGoInEitherOrder) {
  {
    SmallModel* other = velt::modellib::NewModel<SmallModel>("OTHER");
    typestest::SetValue(other->x, 6.0);
    Reader reader(other->x);
    EXPECT_EQ(reader.Residual(), 5.0);
    EXPECT_TRUE(reader.ok);
    EXPECT_EQ(reader.model.TreeBuilder().Terms().Size(), 2u);

    other->Release();
    // The term is cut: the row has no number and fails, without reading
    // the variable that went; the term is no longer found by its address.
    EXPECT_TRUE(std::isnan(reader.Residual()));
    EXPECT_FALSE(reader.ok);
    EXPECT_EQ(reader.model.TreeBuilder().Terms().Size(), 1u);
    EXPECT_EQ(reader.model.TreeBuilder().Terms().CutCount(), 1u);
  }
  {
    SmallModel* other = velt::modellib::NewModel<SmallModel>("OTHER");
    {
      Reader reader(other->x);
      reader.Residual();
      EXPECT_EQ(other->x.Links().WatcherCount(), 1u);
    }
    // The model and its terms went first: the variable keeps no link.
    EXPECT_EQ(other->x.Links().WatcherCount(), 0u);
    other->Release();
  }
}

// --- outputs of one procedure call -------------------------------------------------------

// A procedure of two outputs, counting its calls and references.
class TwoOutputs : public ExpressionProcedure {
 public:
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  int OutputCount() const override { return 2; }
  int InputCount() const override { return 0; }
  const char* Name() const override { return "TWO"; }
  int CallEvaluate(double* outputs, int*) override {
    ++calls;
    outputs[0] = 1.0;
    outputs[1] = 2.0;
    return 0;
  }
  int CallDerivatives(double*, int*) override { return 0; }
  uint32_t references = 0;
  int calls = 0;
};

// A later output reads the call made for output 1 through its first node:
// either node may go first.
TEST_F(LifetimesTest, TheOutputsOfOneCallGoInEitherOrder) {
  TwoOutputs procedure;
  for (const bool firstGoesFirst : {true, false}) {
    auto first = std::make_unique<ExpressTree>("OUT1", 0);
    ASSERT_TRUE(first->AddProcedureNode(&procedure, 1));
    auto later = std::make_unique<ExpressTree>("OUT2", 1);
    ASSERT_TRUE(later->AddProcedureNode(&procedure, 2));
    auto* node = dynamic_cast<ProceduralExpressionNode*>(later->Root());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->FirstNode(), first->Root());
    if (firstGoesFirst) {
      first.reset();
      EXPECT_EQ(node->FirstNode(), nullptr);
      // Without its first node the later output calls the procedure itself.
      procedure.calls = 0;
      EXPECT_EQ(later->EvaluateReal(nullptr, false), 2.0);
      EXPECT_EQ(procedure.calls, 1);
    } else {
      later.reset();
      EXPECT_EQ(first->EvaluateReal(nullptr, false), 1.0);
    }
  }
  EXPECT_EQ(procedure.references, 0u);
}

// --- ports and notifiers ------------------------------------------------------------------

class CountingNotifier : public KR_AdapterNotify {
 public:
  void Release(bool flag) override { released.push_back(flag); }
  void Connect(KR_PtrVectorObject*, bool) override { ++connects; }
  bool ConfirmConnect(KR_PtrVectorObject*, const char*) override { return true; }
  void DisableNotify(const char*, bool) override {}
  bool EnableNotify() override { return true; }
  std::vector<bool> released;
  int connects = 0;
};

TEST_F(LifetimesTest, APortAndItsNotifiersGoInEitherOrder) {
  {
    // The port goes first: notifier 0 is released with false, 1 with true.
    CountingNotifier first;
    CountingNotifier second;
    auto* port = velt::modellib::NewModel<KR_PortTypeEx>();
    port->RegisterNotifier(&first, false, false);
    port->RegisterNotifier(&second, true, false);
    port->Release();
    EXPECT_EQ(first.released, std::vector<bool>{false});
    EXPECT_EQ(second.released, std::vector<bool>{true});
  }
  {
    // One notifier in both places is released once for each.
    CountingNotifier both;
    auto* port = velt::modellib::NewModel<KR_PortTypeEx>();
    port->RegisterNotifier(&both, false, false);
    port->RegisterNotifier(&both, true, false);
    port->Release();
    EXPECT_EQ(both.released, (std::vector<bool>{false, true}));
  }
  {
    // The notifiers go first: the port forgets them and tells nobody.
    auto* port = velt::modellib::NewModel<KR_PortTypeEx>();
    {
      CountingNotifier first;
      CountingNotifier second;
      port->RegisterNotifier(&first, false, false);
      port->RegisterNotifier(&second, true, false);
    }
    EXPECT_EQ(port->Notifier(false), nullptr);
    EXPECT_EQ(port->Notifier(true), nullptr);
    EXPECT_FALSE(port->Connect("S1", false));
    EXPECT_FALSE(port->Disconnect("S1", true));
    port->Release();
  }
  {
    // A notifier replaced is released once and no longer linked: its going
    // later leaves the new one in place.
    auto* port = velt::modellib::NewModel<KR_PortTypeEx>();
    CountingNotifier kept;
    {
      CountingNotifier replaced;
      port->RegisterNotifier(&replaced, true, false);
      port->RegisterNotifier(&kept, true, true);
      EXPECT_EQ(replaced.released, std::vector<bool>{true});
    }
    EXPECT_EQ(port->Notifier(true), &kept);
    port->Release();
    EXPECT_EQ(kept.released, std::vector<bool>{true});
  }
}

// A multiport whose connection ports are plain ports, one per stream.
class Multiport : public KR_MULTIPORT_BaseType {
 public:
  ~Multiport() override {
    for (KR_PortType* p : ports) p->Destroy();
  }
  KR_PortType* CreateConnectionPort(const char* name, unsigned) override {
    auto* port = velt::modellib::NewModel<KR_PortType>();
    port->AddProperty(this, name, nullptr, KR_DirectionNone, true);
    ports.push_back(port);
    return port;
  }
  std::vector<KR_PortType*> ports;
};

// A notifier that the block drops while it is being told: it unregisters
// itself, and releasing it destroys it.
class DroppedNotifier : public KR_AdapterNotify {
 public:
  DroppedNotifier(std::unique_ptr<DroppedNotifier>& owner, KR_PortType& port, std::vector<std::string>& log)
      : m_owner(owner), m_port(port), m_log(log) {}
  void Release(bool) override {
    m_log.push_back("Release");
    m_owner.reset();
  }
  void Connect(KR_PtrVectorObject*, bool) override { m_log.push_back("Connect"); }
  bool ConfirmConnect(KR_PtrVectorObject*, const char*) override { return true; }
  void DisableNotify(const char*, bool which) override {
    m_log.push_back("Disable");
    m_port.RegisterNotifier(nullptr, which, false);
  }
  bool EnableNotify() override {
    m_log.push_back("Enable");
    return true;
  }

 private:
  std::unique_ptr<DroppedNotifier>& m_owner;
  KR_PortType& m_port;
  std::vector<std::string>& m_log;
};

TEST_F(LifetimesTest, ANotifierDroppedWhileToldIsNotToldAgain) {
  Multiport* multiport = velt::modellib::NewModel<Multiport>();
  std::vector<std::string> log;
  std::unique_ptr<DroppedNotifier> notifier;
  notifier = std::make_unique<DroppedNotifier>(notifier, *multiport, log);
  multiport->RegisterNotifier(notifier.get(), false, false);
  multiport->AddInternalConnectionStream("S1", 127, 0, 0);
  EXPECT_TRUE(multiport->Disconnect("S1", false));
  EXPECT_EQ(notifier, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"Disable", "Release"}));
  EXPECT_EQ(multiport->Notifier(false), nullptr);
  multiport->Release();
}

// --- unknown indices of the compiled set -------------------------------------------------

// A model whose row is 2 X + 5 Y, with both variables free unknowns.
class IndexedModel : public LifetimesTest {
 protected:
  void SetUp() override {
    LifetimesTest::SetUp();
    for (KR_REALVARIABLE* v : {&model.x, &model.y}) {
      KR_Value free(KR_SpecFree, 0x3E000000u);
      v->SPEC().Assign(&free);
    }
    Number(controller, 1, 2);
    velt::CurrentContextScope scope(&controller);
    typestest::RegisterEquations(model, array, 0, 1);
    Pattern p(4);
    Send(model, model, p, "Add Mul 2 X Mul 5 Y", 0);
  }
  void Number(KR_IncrementalUpdate& context, int x, int y) {
    model.x.Activity().SetActiveVarNumber(&context, x);
    model.y.Activity().SetActiveVarNumber(&context, y);
  }
  // The row through the model's equation system, and through its tree.
  double SystemValue() {
    double r = 0.0;
    EXPECT_TRUE(model.Evaluate2(const_cast<double*>(kPoint), &r, nullptr, 1, 0));
    return r;
  }
  double TreeValue() { return model.RowTrees().at(0)->EvaluateReal(kPoint, false); }

  static constexpr double kPoint[2] = {2.0, 3.0};
  EquationArray array{1};
  SmallModel model;
};

TEST_F(IndexedModel, TheCompiledSetTakesTheIndicesAgainAfterTheTermsAreReindexed) {
  struct Reindex {
    const char* what;
    void (*run)(SmallModel&);
  };
  const Reindex reindexes[] = {
      {"linearity",
       [](SmallModel& m) {
         int linear = -1;
         EXPECT_TRUE(m.Linearity(&linear, 1, nullptr, 0));
       }},
      {"activity pattern",
       [](SmallModel& m) {
         KR_Variable* vars[2] = {&m.x, &m.y};
         uint8_t pattern[2] = {0, 0};
         EXPECT_TRUE(m.ActivityPattern(1, false, false, 2, vars, pattern));
       }},
  };
  velt::CurrentContextScope scope(&controller);
  bool swapped = false;
  for (const Reindex& r : reindexes) {
    EXPECT_EQ(SystemValue(), swapped ? 16.0 : 19.0) << r.what;
    // The active variables are numbered again the other way round; the
    // re-indexing call takes the new numbers into the terms.
    swapped = !swapped;
    Number(controller, swapped ? 2 : 1, swapped ? 1 : 2);
    r.run(model);
    const double expected = swapped ? 2.0 * 3.0 + 5.0 * 2.0 : 2.0 * 2.0 + 5.0 * 3.0;
    EXPECT_EQ(TreeValue(), expected) << r.what;
    EXPECT_EQ(SystemValue(), expected) << r.what;
  }
}

TEST_F(IndexedModel, RowsPreparedUnderAnotherContextAreIndexedForTheOneInUse) {
  // A second block of its own kernel numbers the variables the other way.
  velt::test::RecordingController twin;
  controller.SetKernelId(1);
  twin.SetKernelId(2);
  Number(controller, 1, 2);
  Number(twin, 2, 1);
  {
    velt::CurrentContextScope scope(&controller);
    EXPECT_EQ(SystemValue(), 19.0);
  }
  {
    velt::CurrentContextScope scope(&twin);
    EXPECT_EQ(SystemValue(), 16.0);
    EXPECT_EQ(TreeValue(), 16.0);
  }
  velt::CurrentContextScope scope(&controller);
  EXPECT_EQ(SystemValue(), 19.0);
}

}  // namespace
