// Model, port, structure and task types: equation bookkeeping, calls around
// a solve, scripts, reference counts and release, and the builder calls that
// reach real model variables.
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>

#include "block/modellibrary.h"
#include "foundation/dllloader.h"
#include "tests/equations/typestestsupport.h"

namespace {

using exprtest::CapturedMessages;
using typestest::EquationArray;
using typestest::Pattern;
using typestest::Send;
using typestest::SmallModel;

using TypesTest = typestest::Fixture;

// --- equation registration ------------------------------------------------------

TEST_F(TypesTest, EquationsAtOneIndexBecomeOneConditionalRow) {
  // Every pass registers at the same index, so the number of entries decides the row's form: one
  // entry stays a plain equation, and two or three become one conditional with that many branches.
  struct Case {
    int entriesAtIndex;
    int branches;  // 0: a plain equation
  };
  for (const Case c : {Case{1, 0}, Case{2, 2}, Case{3, 3}}) {
    SmallModel model;
    EquationArray array(2);
    model.SetLocalEqnCount(2);
    model.SetLocalEquationBase(array.entries.data());
    model.SetGroupLimits(1);
    // The limits have to cover group 3 before the table is reset, because the equations below are
    // registered in that group and counted there.
    model.SetGroupLimits(3);
    model.ResetGroupTable();
    for (int i = 0; i < c.entriesAtIndex; ++i) {
      // AddEquation advances the index it is given, from 0 to 1 here. Starting again from 0 on
      // each pass sends every entry to row 1; an index kept across passes would move on to row 2.
      int index = 0;
      model.AddEquation("FLOW", index, 3);
      EXPECT_EQ(index, 1);
    }
    KR_EquationType* first = model.Equation(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Group(), 3);
    // Rows are numbered from 1. Row 2 is sized but empty, row 3 is past the two rows, and row 0 is
    // below the first; all three answer null.
    EXPECT_EQ(model.Equation(2), nullptr);
    EXPECT_EQ(model.Equation(3), nullptr);
    EXPECT_EQ(model.Equation(0), nullptr);
    // The group counts rows, not entries: three registrations at one index still add 1.
    int rows = 0;
    model.AddEqnsInGroup(3, rows);
    EXPECT_EQ(rows, 1) << c.entriesAtIndex;
    if (c.branches == 0) {
      EXPECT_STREQ(first->Name(), "FLOW_1");
      EXPECT_FALSE(first->IsConditional());
    } else {
      EXPECT_STREQ(first->Name(), "IFIFIF_1");
      // The conditional takes over the row under its own name, while the equation registered first
      // lives on as branch 0 and keeps the name FLOW_1.
      auto* conditional = dynamic_cast<KR_ConditionalEquationType*>(first);
      ASSERT_NE(conditional, nullptr);
      EXPECT_EQ(conditional->Branches(), c.branches);
      EXPECT_STREQ(conditional->Branch(0)->Name(), "FLOW_1");
    }
  }
}

TEST_F(TypesTest, RegistrationOutsideWhatWasSizedIsRefused) {
  SmallModel model;
  EquationArray array(2);
  model.SetLocalEqnCount(2);
  model.SetLocalEquationBase(array.entries.data());
  CapturedMessages messages;
  int index = 2;  // past the two rows
  model.AddEquation("E", index, 0);
  // The index moves on from 2 to 3 although the registration is refused, so a caller's numbering
  // goes on past the bad row.
  EXPECT_EQ(index, 3);
  // Advancing -1 gives 0, which lies below the first row. Each of the two refusals writes one
  // message and leaves the array untouched.
  index = -1;
  model.AddEquation("E", index, 0);
  EXPECT_EQ(messages.lines.size(), 2u);
  EXPECT_EQ(array.entries[0], nullptr);
  EXPECT_EQ(array.entries[1], nullptr);

  // Groups outside the table and conditionals past the counted ones are
  // not written either.
  int n = 0;
  model.AddEqnsInGroup(7, n);
  model.AddNZsInGroup(7, n);
  EXPECT_EQ(n, 0);
  // Two counters are set up, both starting at 10. After two AddConditional calls the position is
  // past the second counter, so counting a non-zero changes neither of them.
  model.ResetConditionalCounts(2, 10);
  model.AddConditional();
  model.AddConditional();
  model.CountConditionalNonZero();
  EXPECT_EQ(model.ConditionalCounts(), (std::vector<int32_t>{10, 10}));
}

TEST_F(TypesTest, GroupsAndCounters) {
  SmallModel model;
  // Group 0 is contained before any limits are set and stays so afterwards. The limits 2 and 5
  // then add those two groups, while 6 is still outside, and the static last group follows the
  // higher limit.
  EXPECT_EQ(model.ContainsGroup(0), 1);
  EXPECT_EQ(model.ContainsGroup(1), 0);
  model.SetGroupLimits(2);
  model.SetGroupLimits(5);
  EXPECT_EQ(model.ContainsGroup(0), 1);
  EXPECT_EQ(model.ContainsGroup(2), 1);
  EXPECT_EQ(model.ContainsGroup(5), 1);
  EXPECT_EQ(model.ContainsGroup(6), 0);
  EXPECT_EQ(KR_ModelType::m_stLastGroup, 5);
  EXPECT_EQ(model.SetLocalEqnCount(4), 4);
  EXPECT_EQ(model.EqnCount(), 4);

  // The first base type given sticks: asking again with another name still answers the first one.
  EXPECT_STREQ(model.KR_DefaultElementBaseType("FIRST"), "FIRST");
  EXPECT_STREQ(model.KR_DefaultElementBaseType("SECOND"), "FIRST");

  // The conditional counts: zeros written up to the current start.
  model.ResetConditionalCounts(3, 2);
  // The nines mark untouched slots. With a start of 2, k moves from 0 to 2 and slots 0 and 1
  // become zero, while slot 2 keeps its 9.
  double values[4] = {9, 9, 9, 9};
  int k = 0;
  model.SetConditionalNZCount(values, k);
  EXPECT_EQ(k, 2);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 0.0);
  EXPECT_EQ(values[2], 9.0);
}

TEST_F(TypesTest, CallsAroundASolve) {
  SmallModel model;
  const int kOut = KR_ModelType::kCallOutOfOrder;
  struct Step {
    bool pre;
    int answer;
  };
  // The steps run in order on one model. Precall opens a call and a second one is out of order;
  // Postcall closes it and a second one is out of order again. The last Precall leaves a call open
  // for the Reset check below.
  const Step steps[] = {{true, 0}, {true, kOut}, {false, 0}, {false, kOut}, {true, 0}};
  for (const Step& s : steps) EXPECT_EQ(s.pre ? model.Precall(false) : model.Postcall(false), s.answer);
  // Reset closes the open call.
  model.Reset(nullptr);
  EXPECT_EQ(model.Postcall(false), kOut);
  EXPECT_EQ(model.CallState(), KR_ModelType::kCallStateStarted);
}

// --- scripts ---------------------------------------------------------------------

TEST_F(TypesTest, ScriptTable) {
  // The strings form one flat list: a script's name, then the pieces of its text, then a null that
  // ends it. Each KR_Script gets the offset of its name and a text length; a length of -1 marks an
  // entry without text here, and offset -1 ends the table.
  const char* strings[] = {"Init", "x = 1", nullptr, "Solve", "a", "b", nullptr, "LibOnly", nullptr};
  KR_Script table[4] = {KR_Script(strings, 0, 5), KR_Script(strings, 3, 10), KR_Script(strings, 7, -1),
                        KR_Script(strings, -1, 0)};
  // The pieces "a" and "b" are joined without a separator.
  EXPECT_STREQ(table[1].Text(), L"ab");
  struct Case {
    const wchar_t* name;
    int index;
    const wchar_t* answer;
    int named;
  };
  // Names match without regard to case and report the entry's position from 1, so "solve" gives 2;
  // an unknown name gives 0. Without a name the index selects: 1 and 2 answer the entry's name,
  // and -1 answers the entry without text. Indexes that match nothing, 4 and -2, answer null but
  // are still reported back.
  const Case cases[] = {
      {L"solve", 0, L"ab", 2},       {L"INIT", 0, L"x = 1", 1}, {L"none", 0, nullptr, 0},
      {L"libonly", 0, nullptr, -1},  {nullptr, 1, L"Init", 1},  {nullptr, 2, L"Solve", 2},
      {nullptr, 4, nullptr, 4},      {nullptr, -1, L"LibOnly", -1}, {nullptr, -2, nullptr, -2},
  };
  for (const Case& c : cases) {
    const wchar_t* answer = KR_Script::Script(table, c.name, c.index);
    if (c.answer == nullptr) {
      EXPECT_EQ(answer, nullptr) << c.index;
    } else {
      ASSERT_NE(answer, nullptr) << c.index;
      EXPECT_EQ(std::wcscmp(answer, c.answer), 0) << c.index;
    }
    // The position is left in a static member by the lookup, so it has to be read before the next
    // lookup replaces it.
    EXPECT_EQ(KR_Script::m_iNamedScript, c.named) << c.index;
  }
  // A text longer than the given length is cut, never written past it.
  const char* longText[] = {"S", "0123456789", "0123456789", nullptr};
  // The two pieces hold 20 characters; the length 12 keeps the first piece and two characters of
  // the second.
  KR_Script cut(longText, 0, 12);
  EXPECT_EQ(std::wcscmp(cut.Text(), L"012345678901"), 0);
  const char* latin[] = {"N", "\xE9", nullptr};
  KR_Script widened(latin, 0, 4);
  // The byte has to widen as unsigned. Where char is signed, a plain conversion would extend the
  // sign and give a different character.
  EXPECT_EQ(widened.Text()[0], static_cast<wchar_t>(0xE9));
}

// --- reference counts and release --------------------------------------------------

class DeregisteringController : public velt::test::RecordingController {
 public:
  // Notes whether the structure is still queued at the moment of the call, since the object is
  // gone by the time the test can look.
  void DeregisterGlobalStructure(KR_ModelType* model) override {
    deregistered = model;
    queuedAtDeregistration = model->InUpdateList();
  }
  KR_ModelType* deregistered = nullptr;
  uint32_t queuedAtDeregistration = 0;
};

class SmallStructure : public KR_StructureTypeEx {
 public:
  ~SmallStructure() override { ++destroyed; }
  // Static, because the count has to outlive the objects it counts. Tests set it to zero before
  // they rely on it.
  static inline int destroyed = 0;
};

TEST_F(TypesTest, LastReleaseDestroysAndStructuresLeaveTheRegistry) {
  SmallModel::destroyed = 0;
  auto* model = new SmallModel();
  // A model made with plain new starts at zero references, so the first AddRef gives 1 and the
  // Release that returns to 0 deletes it.
  EXPECT_EQ(model->RefCount(), 0u);
  EXPECT_EQ(model->AddRef(), 1u);
  EXPECT_EQ(model->AddRef(), 2u);
  EXPECT_EQ(model->Release(), 1u);
  EXPECT_EQ(SmallModel::destroyed, 0);
  EXPECT_EQ(model->Release(), 0u);
  EXPECT_EQ(SmallModel::destroyed, 1);

  // A model without a reference (a sub-model) is not released into a wrap.
  SmallModel sub;
  // This model is on the stack, so a release at zero must neither delete it nor take the unsigned
  // count below zero.
  EXPECT_EQ(sub.Release(), 0u);
  EXPECT_EQ(sub.RefCount(), 0u);

  DeregisteringController controller;
  SmallStructure::destroyed = 0;
  auto* structure = new SmallStructure();
  // The structure needs its controller before the last release, because that release reports to
  // the controller. The recorded 1 shows that the report comes while the structure is still
  // queued, and the empty queue below shows that it is taken out afterwards.
  structure->SetUpdateController(&controller, true);
  controller.Add(structure);
  structure->AddRef();
  EXPECT_EQ(structure->Release(), 0u);
  EXPECT_EQ(controller.deregistered, structure);
  EXPECT_EQ(controller.queuedAtDeregistration, 1u);
  EXPECT_EQ(SmallStructure::destroyed, 1);
  // Destroy took it out of the queue.
  ASSERT_NE(controller.Queue(), nullptr);
  EXPECT_EQ(controller.Queue()->Elements(), 0u);
}

TEST_F(TypesTest, EachEquationContextHasItsOwnRows) {
  KR_ModelType::m_iEqnContext = 1;
  { SmallModel model; }
  EXPECT_EQ(KR_ModelType::m_iEqnContext, 0);
  // A caller that creates a model while a context is set keeps it.
  KR_ModelType::m_iEqnContext = 1;
  {
    // Declared before the model, the scope is destroyed after it, so it puts back the 1 whatever
    // the model did to the context.
    velt::EqnContextScope keep(KR_ModelType::m_iEqnContext);
    SmallModel model;
  }
  EXPECT_EQ(KR_ModelType::m_iEqnContext, 1);

  SmallModel model;
  // One row count serves both contexts, but each gets its own array: SetLocalEquationBase attaches
  // the array to the context in force when it is called.
  EquationArray sm(1), eo(1);
  model.SetLocalEqnCount(1);
  int index = 0;
  {
    velt::EqnContextScope context(0);
    model.SetLocalEquationBase(sm.entries.data());
    model.AddEquation("SM", index, 0);
  }
  // Restarting the index puts both equations at row 1, so the two names can differ only if the
  // contexts keep separate rows.
  index = 0;
  {
    velt::EqnContextScope context(1);
    model.SetLocalEquationBase(eo.entries.data());
    model.AddEquation("EO", index, 0);
    EXPECT_STREQ(model.Equation(1)->Name(), "EO_1");
  }
  velt::EqnContextScope context(0);
  // Back in context 0 the first equation is still there; the registration in context 1 did not
  // replace it.
  EXPECT_STREQ(model.Equation(1)->Name(), "SM_1");
}

// A reaction container answers the scripts of its "IRxnModel" property.
class ScriptedReactions : public KR_ModelType {
 public:
  const wchar_t* Script(const wchar_t*, int index) override { return index == 1 ? L"RXN" : nullptr; }
};

class ReactionContainer : public KR_ModelType {
 public:
  // The property name is what links the reactions to the container. The plain model used for
  // comparison has no such property and answers null.
  ReactionContainer() { reactions.AddProperty(this, "IRxnModel", "", KR_DirectionNone, false); }
  const char* KR_DefaultDESCRIPTION() const override { return "model qelrxncontainer"; }
  ScriptedReactions reactions;
};

TEST_F(TypesTest, ReactionContainersAnswerTheirReactionsScripts) {
  ReactionContainer container;
  EXPECT_EQ(std::wcscmp(container.Script(nullptr, 1), L"RXN"), 0);
  SmallModel plain;
  EXPECT_EQ(plain.Script(nullptr, 1), nullptr);
}

TEST_F(TypesTest, FactoryReferenceAndLibraryHandle) {
  // Starts from an unloaded state, so that the checks on the loaded library below depend on this
  // test alone.
  velt::ResetDllLoaderForTests();
  AddDLLSearchPath(VELT_PROCEDURE_FIXTURE_DIR);
  SmallModel::destroyed = 0;
  SmallModel* model = velt::modellib::NewModel<SmallModel>();
  ASSERT_NE(model, nullptr);
  // Unlike plain new, the factory hands over a model that already has one reference, so a single
  // Release destroys it.
  EXPECT_EQ(model->RefCount(), 1u);
  // The handle keeps the library loaded until the model is gone.
  model->SetJacDataSupplier(FindFunctionInNamedDLL("CALC", "procfixture", nullptr, nullptr));
  ASSERT_NE(model->JacDataSupplier(), nullptr);
  EXPECT_NE(velt::FindLoadedDynamicLibrary("procfixture"), nullptr);
  EXPECT_EQ(model->Release(), 0u);
  EXPECT_EQ(SmallModel::destroyed, 1);
  // The model's supplier held the last handle, so destroying the model also unloads the library.
  EXPECT_EQ(velt::FindLoadedDynamicLibrary("procfixture"), nullptr);
  velt::ResetDllLoaderForTests();
}

// --- port and structure types --------------------------------------------------------

class RecordingNotifier : public KR_AdapterNotify {
 public:
  void Release(bool flag) override { released.push_back(flag); }
  void Connect(KR_PtrVectorObject*, bool) override {}
  bool ConfirmConnect(KR_PtrVectorObject*, const char*) override { return true; }
  void DisableNotify(const char*, bool) override {}
  bool EnableNotify() override { return true; }
  std::vector<bool> released;
};

TEST_F(TypesTest, PortDefaultsAndNotifiers) {
  KR_PortTypeEx port;
  EXPECT_TRUE(port.IsAPort());
  EXPECT_EQ(port.HostPortType(), KR_HostPortUser);
  EXPECT_TRUE(port.IsToBeExported());
  EXPECT_EQ(port.Direction(), KR_DirectionNone);
  // A single port counts as one port, and asking it for port 0 answers the port itself.
  EXPECT_EQ(port.PortCount(false), 1);
  int index = 0;
  EXPECT_EQ(port.GetPort(index, true), &port);
  port.UnsetIsToBeExported();
  port.HostPortType(KR_HostPortInformation);
  port.SetDirection(KR_DirectionOutlet);
  EXPECT_FALSE(port.IsToBeExported());
  EXPECT_EQ(port.HostPortType(), KR_HostPortInformation);
  EXPECT_EQ(port.Direction(), KR_DirectionOutlet);
  EXPECT_EQ(port.Compatibility(), 5);

  RecordingNotifier first, second;
  port.RegisterNotifier(&first, true, false);
  // Notifiers are kept in two slots chosen by the flag, so filling one leaves the other empty.
  EXPECT_EQ(port.Notifier(true), &first);
  EXPECT_EQ(port.Notifier(false), nullptr);
  port.RegisterNotifier(&second, true, true);
  // Registering into an occupied slot releases the earlier notifier once before the new one takes
  // its place.
  EXPECT_EQ(first.released, std::vector<bool>{true});
  EXPECT_EQ(port.Notifier(true), &second);
  // With its notifier the port connects; without an ISCONNECTED flag
  // nothing changed, so nobody is told.
  EXPECT_TRUE(port.Connect("S1", true));
  EXPECT_FALSE(port.Connect("S1", false));

  SmallStructure structure;
  EXPECT_TRUE(structure.IsStructureType());
  structure.SetCollectionCounter(4);
  structure.Reset(nullptr);
  EXPECT_EQ(structure.CollectionCounter(), 0);
  // The cast pointer serves as an identity to store and compare; the test does not use it as a
  // reference object. It is forgotten at the end because the static member would otherwise still
  // point at this local structure.
  auto* reference = reinterpret_cast<KR_GlobalStructureRefBase*>(&structure);
  KR_StructureType::SetLastReference(reference);
  EXPECT_EQ(structure.fv(), reference);
  KR_StructureType::ForgetReference(reference);
  EXPECT_EQ(KR_StructureType::LastReference(), nullptr);
}

// --- the builder on real model variables --------------------------------------------

class ModelBuilderTest : public TypesTest {
 protected:
  void SetUp() override {
    // The base SetUp resets the process-wide state, so it runs before the model gets its
    // controller and values. The values X = 5, Y = 2 and K = 3 are the ones behind the expected
    // numbers in the tests below.
    TypesTest::SetUp();
    model.SetUpdateController(&controller, true);
    typestest::SetValue(model.x, 5.0);
    typestest::SetValue(model.y, 2.0);
    typestest::SetValue(model.k, 3.0);
  }
  // Declared before the model so that it is destroyed after it; the model holds a pointer to the
  // controller.
  velt::test::RecordingController controller;
  SmallModel model;
};

TEST_F(ModelBuilderTest, EquationsReachTheModelsVariables) {
  velt::CurrentContextScope context(&controller);
  EquationArray array(3);
  // With base 1 and two equations the model owns global rows 2 and 3 of the three, and row 1 stays
  // empty.
  typestest::RegisterEquations(model, array, 1, 2);
  model.SetNonZeroBase(10);
  Pattern p(8);
  Send(model, model, p, "Sub X Mul K Y", 0);
  Send(model, model, p, "Add X X", 1);
  // X, K and Y from the first equation and X twice from the second make five entries. A parameter
  // takes an entry too, and a repeated variable takes one for each use.
  ASSERT_EQ(p.Written(), 5u);
  // Rows are global and 1-based, columns the variables' addresses.
  const auto addr = [](const KR_VarParam& v) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(&v)); };
  // Equation 0 plus base 1 gives row 2 when counted from 1. The trailing -1 values are the fill
  // that Pattern starts with.
  EXPECT_EQ(p.rows, (std::vector<int64_t>{2, 2, 2, 3, 3, -1, -1, -1}));
  EXPECT_EQ(p.cols[0], addr(model.x));
  EXPECT_EQ(p.cols[1], 0);  // a parameter has no column
  EXPECT_EQ(p.cols[2], addr(model.y));
  // Terms are shared between uses: five entries, but only X, K and Y as distinct terms.
  EXPECT_EQ(model.TreeBuilder().Terms().Size(), 3u);

  for (KR_REALVARIABLE* v : {&model.x, &model.y}) {
    KR_Value free(KR_SpecFree, 0x3E000000u);
    v->SPEC().Assign(&free);
  }
  // Active numbers count from 1 and give the position in a solver vector, so X is read from
  // element 0 and Y from element 1.
  model.x.Activity().SetActiveVarNumber(&controller, 1);
  model.y.Activity().SetActiveVarNumber(&controller, 2);
  const KR_VarParamTerm* tx = model.TreeBuilder().Terms().Find(model.x);
  ASSERT_NE(tx, nullptr);
  EXPECT_TRUE(tx->IsSolverVariable());
  EXPECT_TRUE(tx->IsActive());
  EXPECT_EQ(tx->ActiveVarNumber(), 1);
  EXPECT_EQ(tx->CurrSpec(), KR_SpecFree);
  ASSERT_TRUE(model.BuildLists(3));
  ASSERT_EQ(model.RowTrees().size(), 3u);
  // Trees are stored by global row counted from 0, so the first slot stands for the row this model
  // does not own.
  EXPECT_EQ(model.RowTrees()[0], nullptr);
  ExpressTree* first = model.RowTrees()[1];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), "E_1");
  EXPECT_DOUBLE_EQ(first->EvaluateCurrent()->Real(), 5.0 - 3.0 * 2.0);
  // A change of a model value is seen at the next evaluation.
  typestest::SetValue(model.x, 7.0);
  EXPECT_DOUBLE_EQ(first->EvaluateReal(nullptr, false), 1.0);
  // The same residuals through the model's equation system, one row at a
  // time (row 1 belongs to no tree of this model).
  double r[3] = {9, 9, 9};
  // Rows are counted from 1 here while the results are stored from 0: row 2 fills r[1] with 7 - 3
  // * 2 = 1, and row 3 fills r[2] with 7 + 7 = 14. Row 4 is past the end and fails like row 1.
  EXPECT_TRUE(model.Evaluate(r, nullptr, 1, 2));
  EXPECT_TRUE(model.Evaluate(r, nullptr, 1, 3));
  EXPECT_FALSE(model.Evaluate(r, nullptr, 1, 1));
  EXPECT_FALSE(model.Evaluate(r, nullptr, 1, 4));
  EXPECT_DOUBLE_EQ(r[1], 1.0);
  EXPECT_DOUBLE_EQ(r[2], 14.0);
  const double at[2] = {1.0, 1.0};
  // X and Y come from the given point, but K is still read from the model, which gives 1 - 3 * 1 =
  // -2.
  EXPECT_TRUE(model.Evaluate2(const_cast<double*>(at), r, nullptr, 1, 2));
  EXPECT_DOUBLE_EQ(r[1], 1.0 - 3.0 * 1.0);

  // Derivatives land in the derivative slots (non-zero base + term number).
  const double x[2] = {7.0, 2.0};
  std::vector<double> grad(16, 0.0);
  first->EvaluateReal(x, false);
  ASSERT_TRUE(first->Derivatives2(x, grad.data(), true, nullptr, nullptr, false));
  EXPECT_DOUBLE_EQ(grad[10], 1.0);
  // The entries X, K and Y of the first equation have slots 10, 11 and 12. The derivative for Y is
  // -K, so slot 12 gets -3.
  EXPECT_DOUBLE_EQ(grad[12], -3.0);
  ExpressTree* second = model.RowTrees()[2];
  ASSERT_TRUE(second->EvaluateReal(x, false) == 14.0);
  ASSERT_TRUE(second->Derivatives2(x, grad.data(), true, nullptr, nullptr, false));
  // The two uses of X in X + X keep separate slots, 13 and 14, with 1 in each rather than a single
  // 2.
  EXPECT_DOUBLE_EQ(grad[13], 1.0);
  EXPECT_DOUBLE_EQ(grad[14], 1.0);
}

TEST_F(ModelBuilderTest, NonZerosPastThePatternFailTheBuilder) {
  EquationArray array(1);
  typestest::RegisterEquations(model, array, 0, 1);
  CapturedMessages messages;
  // There is room for one entry while the equation needs two: X is written, Y is refused, and that
  // refusal makes the builder and then BuildLists fail.
  Pattern p(1);
  Send(model, model, p, "Sub X Y", 0);
  EXPECT_EQ(p.Written(), 1u);
  EXPECT_TRUE(model.TreeBuilder().Builder().Failed());
  EXPECT_FALSE(messages.lines.empty());
  EXPECT_FALSE(model.BuildLists(1));
  EXPECT_EQ(model.RowTrees()[0], nullptr);

  // No pattern pass under way: nothing is written at all.
  model.ResetExpressions();
  int64_t rows[2] = {0, 0};
  // These cursors point into local arrays and not into the ones Pattern registered. The term must
  // leave the cursor where it was and fail the builder.
  int64_t cols[2] = {0, 0};
  int64_t* r = rows;
  int64_t* c = cols;
  model.AddOp(opSub, 0);
  model.AddTerm(model.x, r, c, 0);
  EXPECT_EQ(r, rows);
  EXPECT_TRUE(model.TreeBuilder().Builder().Failed());
}

TEST_F(ModelBuilderTest, ConditionTermsWriteNoNonZeros) {
  EquationArray array(1);
  typestest::RegisterEquations(model, array, 0, 1);
  model.ResetConditionalCounts(3, 0);
  Pattern p(8);
  // if X > 1 then X - 1 else Y.
  Send(model, model, p, "Sub X 1", 0);
  // The order of calls defines the conditional: the first branch comes before this call, the
  // condition between it and EndCondExpress, and the other branch after that.
  model.AddCondExpress(0, "C1", 1);
  Send(model, model, p, "Gt X 1", 0);
  model.EndCondExpress(0);
  Send(model, model, p, "Sub Y 0", 0);
  EXPECT_EQ(p.Written(), 2u);  // the condition's X writes none
  ASSERT_TRUE(model.BuildLists(1));
  EXPECT_TRUE(model.HasDiscontinuity());
  EXPECT_EQ(model.DiscontinuityList().size(), 1u);
  // Settles the branch for the current values before evaluating: X = 5 is above 1, so the row
  // gives 5 - 1 = 4.
  model.EventReset();
  EXPECT_DOUBLE_EQ(model.RowTrees()[0]->EvaluateCurrent()->Real(), 4.0);
  EXPECT_FALSE(model.Tripped());
  typestest::SetValue(model.x, 0.5);
  // X = 0.5 has crossed the limit, which Changed reports. After another EventReset the other
  // branch applies and the row gives Y - 0 = 2.
  EXPECT_TRUE(model.Changed());
  model.EventReset();
  EXPECT_DOUBLE_EQ(model.RowTrees()[0]->EvaluateCurrent()->Real(), 2.0);
  // Conditional counts: the plain X and Y of the row were counted.
  EXPECT_EQ(model.ConditionalCounts()[0], 2);
}

// A model that holds a sub-model inside a plain container, and a port.
class Plant : public KR_ModelTypeEx {
 public:
  Plant() {
    SetName("PLANT", false);
    a.AddProperty(this, "A", "", KR_DirectionNone, false);
    unit.AddProperty(this, "UNIT", "", KR_DirectionNone, false);
    // INNER belongs to UNIT and not to the plant itself, so gathering has to go down two levels to
    // find its equation. F is likewise reached through the port.
    inner.AddProperty(&unit, "INNER", "", KR_DirectionNone, false);
    port.AddProperty(this, "FEED", "", KR_DirectionInlet, false);
    f.AddProperty(&port, "F", "", KR_DirectionNone, false);
  }
  KR_REALVARIABLE a{true};
  velt::test::ScriptedModel unit;
  SmallModel inner{"INNER"};
  KR_PortTypeEx port;
  KR_REALVARIABLE f{true};
};

TEST_F(TypesTest, GatheringWalksContainedTypes) {
  Plant plant;
  typestest::SetValue(plant.a, 1.0);
  typestest::SetValue(plant.inner.x, 2.0);
  typestest::SetValue(plant.f, 3.0);
  EquationArray array(3);
  Pattern p(8);
  // Each type takes one row of the same array through its own base, 0, 1 and 2. Overlapping bases
  // would put two types on one row.
  typestest::RegisterEquations(plant, array, 0, 1);
  typestest::RegisterEquations(plant.inner, array, 1, 1);
  typestest::RegisterEquations(plant.port, array, 2, 1);
  Send(plant, plant, p, "Sub A 1", 0);
  Send(plant.inner, plant.inner, p, "Sub X 2", 0);
  Send(plant.port, plant.port, p, "Sub F 3", 0);
  EXPECT_EQ(p.rows, (std::vector<int64_t>{1, 2, 3, -1, -1, -1, -1, -1}));
  // Called on the plant alone, this collects the trees of the inner model and the port as well.
  ASSERT_TRUE(plant.BuildLists(3));
  const std::vector<std::string> names = {"E_1", "E_1", "E_1"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(plant.RowTrees()[i], nullptr) << i;
    // The index is the global row counted from 0, not the position within the type that registered
    // the equation.
    EXPECT_EQ(plant.RowTrees()[i]->EquationIndex(), i) << i;
    // Each equation subtracts the value its variable was given, so a tree placed in the wrong row
    // or tied to the wrong variable would tend to show here.
    EXPECT_DOUBLE_EQ(plant.RowTrees()[i]->EvaluateCurrent()->Real(), 0.0) << i;
  }
  // Too small an array takes nothing past its end.
  std::vector<ExpressTree*> small(2, nullptr);
  std::vector<ExpressTree*> conditions;
  CapturedMessages messages;
  // Three trees do not fit into two slots, and the call reports that by answering false.
  EXPECT_FALSE(plant.ConcatLists(small.data(), small.size(), conditions));
}

}  // namespace
