// The update controller's queue, state events and the update passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/krexternal.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// Drives containers, arrays and their controller through the update cycle. UpdateStatus turns an
// event number into bits of a node's status word and can put the node in the controller's queue;
// UpdateProblem works those bits off, running assignments from the top down and equations from the
// bottom up. Status holds the pending work and Action the current phase, with 1 meaning idle. The
// tests often set these by hand to start from a known state, then compare return codes, queue
// contents, captured messages and PassLog, which has to be cleared before a second pass is
// measured.
class UpdateTest : public ModelTest {};

// A controller may have no queue yet, and that counts as not queued. Find also reports a position,
// which is ignored here.
bool Queued(const RecordingController& c, const KR_Update* node) {
  if (c.Queue() == nullptr) return false;
  uint32_t index = 0;
  return c.Queue()->Find(node, index);
}

TEST_F(UpdateTest, ContainerStateEvents) {
  struct Case {
    int word;
    int phase;
    int event;
    bool queue;
    int result;
    bool queued;
    const char* message;
  };
  // The words are sums of bits. Event 0 turns the uninitialised word 1 into 54 = 2 + 4 + 16 + 32,
  // and events 2, 3, 4 and 5 each take one of those bits away: 52, 50, 38, 22. Event 7 adds 2,
  // events 8 and 13 add 4, and event 14 gives 70 = 64 + 4 + 2. On a word of 1, event 7 changes no
  // bit yet still queues the node. In phase 16 the bit is set without queueing; in phase 32, event
  // 8 is dropped with a warning.
  const Case cases[] = {
      {1, 1, 7, true, 1, true, nullptr},   // never initialised: only event 0 counts
      {1, 1, 0, false, 54, false, nullptr},
      {0, 1, 7, true, 2, true, nullptr},
      {0, 1, 7, false, 2, false, nullptr},
      {0, 16, 7, true, 2, false, nullptr},  // busy: not queued
      {0, 32, 8, true, 0, false, "WARNING: possible cycle detected in updating equations"},
      {0, 1, 8, true, 4, true, nullptr},
      {0, 1, 13, true, 4, true, nullptr},
      {54, 1, 2, false, 52, false, nullptr},
      {54, 1, 3, false, 50, false, nullptr},
      {54, 1, 4, false, 38, false, nullptr},
      {54, 1, 5, false, 22, false, nullptr},
      {64, 1, 0, false, 0, false, nullptr},
      {0, 1, 12, true, 0, false, nullptr},
      {0, 1, 14, false, 70, false, nullptr},
      {0, 1, 9, true, 0, false, "WARNING: Unexpected state event 9"},
  };
  for (const Case& c : cases) {
    PrintCapture capture;
    RecordingController controller;
    ScriptedModel node;
    node.SetUpdateController(&controller, true);
    node.Status(c.word);
    node.Action(c.phase);
    EXPECT_EQ(node.UpdateStatus(c.event, c.queue), c.result) << c.word << "/" << c.event;
    EXPECT_EQ(Queued(controller, &node), c.queued) << c.word << "/" << c.event;
    if (c.message != nullptr) {
      EXPECT_TRUE(capture.Saw(c.message));
    } else {
      EXPECT_TRUE(capture.messages.empty());
    }
  }
}

TEST_F(UpdateTest, ArrayStateEvents) {
  struct Case {
    int word;
    int event;
    int result;
  };
  // Arrays answer the same event numbers with other bits: event 0 gives 48 = 16 + 32, event 14
  // gives 112 = 16 + 32 + 64, and events 10, 11 and 15 set 128, which event 6 clears. Event 9,
  // which makes a container warn, passes silently here.
  const Case cases[] = {{1, 0, 48}, {1, 10, 1}, {128, 6, 0}, {0, 10, 128}, {0, 11, 128},
                        {0, 14, 112}, {0, 15, 128}, {16, 4, 0}, {32, 5, 0}, {0, 9, 0}};
  for (const Case& c : cases) {
    PrintCapture capture;
    RealArray array;
    array.Status(c.word);
    EXPECT_EQ(array.UpdateStatus(c.event, false), c.result) << c.word << "/" << c.event;
    EXPECT_TRUE(capture.messages.empty());
  }
}

TEST_F(UpdateTest, StructuralEventsClimbToTheTop) {
  RecordingController controller;
  ScriptedModel top;
  ScriptedModel sub;
  sub.AddProperty(&top, "SUB", "", KR_DirectionNone, false);
  RealArray array;
  array.AddProperty(&sub, "X", "", KR_DirectionNone, false);
  top.SetUpdateController(&controller, true);
  // Zero words make the nodes count as initialised; a word still at 1 would ignore the structural
  // event. The casts give the list a single element type.
  for (KR_Container* c : {static_cast<KR_Container*>(&top), static_cast<KR_Container*>(&sub)}) c->Status(0);
  array.Status(0);
  array.UpdateStatus(15, true);
  EXPECT_EQ(array.Status(), 128);
  // Both enclosing models end at 70 = 64 + 4 + 2, the word event 14 gives a clean container, while
  // the array keeps its own 128. The controller was given to the top alone, so the lower nodes
  // reach it through the tree.
  EXPECT_EQ(sub.Status(), 70);
  EXPECT_EQ(top.Status(), 70);
  EXPECT_TRUE(Queued(controller, &array));
  EXPECT_TRUE(Queued(controller, &sub));
  EXPECT_TRUE(Queued(controller, &top));
}

// Factories build trees before they have a controller: events then queue
// nothing and the bits wait for the first pass.
TEST_F(UpdateTest, EventsWithoutAControllerOnlySetBits) {
  ScriptedModel node;
  node.Status(0);
  EXPECT_EQ(node.UpdateStatus(7, true), 2);
}

TEST_F(UpdateTest, QueueLockAndRunMode) {
  ScriptedModel node;  // outlives the controller, which clears its mark
  RecordingController controller;
  controller.Add(&node);
  // Adding a node twice must leave one entry; the node's own InUpdateList mark follows the queue
  // in both directions.
  controller.Add(&node);
  ASSERT_NE(controller.Queue(), nullptr);
  EXPECT_EQ(controller.Queue()->Elements(), 1u);
  EXPECT_EQ(node.InUpdateList(), 1u);
  controller.Remove(&node);
  EXPECT_EQ(controller.Queue()->Elements(), 0u);
  EXPECT_EQ(node.InUpdateList(), 0u);
  controller.Add(&node);  // a removed node can be queued again
  EXPECT_EQ(controller.Queue()->Elements(), 1u);

  // Enable on an unlocked controller stays at 0 and does not go negative, so the next Disable
  // returns 1. Locks nest: two Disable calls need two Enable calls.
  EXPECT_EQ(controller.Enable(), 0);
  EXPECT_EQ(controller.Disable(), 1);
  EXPECT_EQ(controller.Disable(), 2);
  // The trigger is set before the Add made under the lock, which then counts one pending
  // structural change. The count survives the first Enable, at depth 1, and is reset when the
  // depth reaches 0.
  KR_IncrementalUpdate::SetStructuralChangeTrigger(&node);
  controller.Add(&node);
  EXPECT_EQ(controller.PendingStructuralChanges(), 1);
  EXPECT_EQ(controller.Enable(), 1);
  EXPECT_EQ(controller.PendingStructuralChanges(), 1);
  EXPECT_EQ(controller.Enable(), 0);
  EXPECT_EQ(controller.PendingStructuralChanges(), 0);

  const std::pair<int, const char*> modes[] = {{0, "Dynamic"}, {1, "Initialization"}, {2, "Steady State"}, {7, "Unknown"}};
  for (const auto& [mode, text] : modes) {
    controller.runMode = mode;
    EXPECT_STREQ(controller.RunModeString(), text);
  }
}

// A node destroyed while it waits in the queue leaves it.
TEST_F(UpdateTest, DestroyedNodesLeaveTheQueue) {
  RecordingController controller;
  auto* node = new ScriptedModel();
  node->SetUpdateController(&controller, true);
  node->Status(0);
  // The word was set to 0 first, so event 7 is an ordinary change that queues the node.
  node->UpdateStatus(7, true);
  ASSERT_EQ(controller.Queue()->Elements(), 1u);
  node->Destroy();
  EXPECT_EQ(controller.Queue()->Elements(), 0u);
}

TEST_F(UpdateTest, CombiningResults) {
  // A failure replaces a success code and is then kept: 0, 1, E_FAIL, 2 ends as E_FAIL, and a
  // later E_NOTIMPL does not displace it. Among successes the first non-zero code stays, so 0, 2,
  // 3 gives 2.
  const std::vector<std::pair<std::vector<HRESULT>, HRESULT>> cases = {
      {{S_OK, 1, E_FAIL, 2}, E_FAIL}, {{0, 2, 3}, 2}, {{0, 0}, 0}, {{E_FAIL, E_NOTIMPL}, E_FAIL}};
  for (const auto& [results, expected] : cases) {
    HRESULT running = 0;
    for (HRESULT r : results) CombineResults(running, r);
    EXPECT_EQ(running, expected);
  }
}

// A root, sub-model and leaf under one controller. Members are destroyed in reverse order, so the
// leaf goes first and the controller outlives the nodes that may still be in its queue. The
// controller is attached last, to the root alone, once the tree is complete.
struct TwoLevels {
  RecordingController controller;
  ScriptedModel root;
  ScriptedModel sub;
  ScriptedModel leaf;
  TwoLevels() {
    root.SetName("ROOT", false);
    sub.AddProperty(&root, "SUB", "", KR_DirectionNone, false);
    leaf.AddProperty(&sub, "LEAF", "", KR_DirectionNone, false);
    root.SetUpdateController(&controller, true);
  }
};

TEST_F(UpdateTest, FirstPassRunsInitialisationAssignmentsThenEquations) {
  TwoLevels m;
  EXPECT_EQ(m.root.UpdateProblem(), S_OK);
  EXPECT_EQ(PassLog(), (std::vector<std::string>{"assign ROOT", "assign SUB", "assign LEAF", "equations LEAF",
                                                 "equations SUB", "equations ROOT"}));
  for (KR_Container* c : {static_cast<KR_Container*>(&m.root), static_cast<KR_Container*>(&m.sub),
                          static_cast<KR_Container*>(&m.leaf)}) {
    // A completed pass leaves no pending bits and returns the phase to idle, which is why the
    // second call below finds nothing to run.
    EXPECT_EQ(c->Status(), 0);
    EXPECT_EQ(c->Action(), 1);
  }
  PassLog().clear();
  EXPECT_EQ(m.root.UpdateProblem(), S_OK);  // nothing due: nothing runs
  EXPECT_TRUE(PassLog().empty());
}

TEST_F(UpdateTest, ChildrenAssignmentsAreForcedThroughCleanLevels) {
  TwoLevels m;
  m.root.UpdateProblem();
  PassLog().clear();
  // The leaf is marked without being queued and the root gets only the child bit, so the pass has
  // to descend through SUB, which has no work of its own, to reach the leaf.
  m.leaf.UpdateStatus(7, false);
  m.root.Status(KR_Container::kChildAssignments);
  m.root.UpdateProblem();
  EXPECT_EQ(PassLog(), (std::vector<std::string>{"assign LEAF"}));
}

TEST_F(UpdateTest, AFailedStepRequeuesTheNodeAndReturnsToIdle) {
  TwoLevels m;
  m.sub.assignments = [](ScriptedModel&, int) { return E_FAIL; };
  EXPECT_EQ(m.root.UpdateProblem(), E_FAIL);
  EXPECT_TRUE(Queued(m.controller, &m.root));
  EXPECT_EQ(m.root.Action(), 1);
  EXPECT_EQ(m.sub.Action(), 1);
  // The failed model keeps its assignment bit, so its work is still due when the requeued root is
  // updated again.
  EXPECT_NE(m.sub.Status() & KR_Container::kLocalAssignments, 0);
}

TEST_F(UpdateTest, AssignmentLevelsFollowTheNesting) {
  TwoLevels m;
  std::vector<int> levels;
  for (ScriptedModel* c : {&m.root, &m.sub, &m.leaf}) {
    // The level passed in starts at 123 for the root and drops by one per nesting step, so the
    // recorded order also shows that parents run before children.
    c->assignments = [&levels](ScriptedModel&, int level) {
      levels.push_back(level);
      return 0;
    };
  }
  m.root.UpdateProblem();
  EXPECT_EQ(levels, (std::vector<int>{123, 122, 121}));
}

TEST_F(UpdateTest, ASelfFeedingAssignmentStopsAfterTenRounds) {
  PrintCapture capture;
  TwoLevels m;
  KR_REALPARAMETER x;
  x.AddProperty(&m.root, "X", "", KR_DirectionNone, false);
  // The model reads x and then writes x + 1, so each round changes its own input and makes the
  // assignments due again.
  m.root.assignments = [&x](ScriptedModel&, int level) {
    KR_Value next = AtLevel(x.v() + 1.0, level);
    x.Assign(&next);
    return 0;
  };
  m.root.UpdateProblem();
  EXPECT_EQ(m.root.executions, 10);
  EXPECT_TRUE(capture.Saw("Possible assignment cycle detected in ROOT"));
  // The cut round keeps what it read: a later change still reaches the model.
  EXPECT_EQ(x.Dependents(), 1u);
  // Clearing the word first ensures that the bit seen below comes from the user's assignment,
  // through the dependency recorded in the cut round.
  m.root.Status(0);
  KR_Value user = WithWord(-5.0, 0xBE000000u);
  x.Assign(&user);
  EXPECT_NE(m.root.Status() & KR_Container::kLocalAssignments, 0);
}

// An array whose declared set is missing never clears its synchronisation
// bit: the pass is cut with the cycle message instead of hanging the host.
TEST_F(UpdateTest, AnArrayThatNeverSettlesIsCut) {
  PrintCapture capture;
  RecordingController controller;
  ScriptedModel top;
  top.SetName("TOP", false);
  RealArray x;
  x.AddProperty(&top, "X", "", KR_DirectionNone, false);
  top.SetUpdateController(&controller, true);
  // Both bits are set by hand and SetDim is never called, so the array has synchronisation work
  // that cannot complete.
  x.Status(KR_Container::kResynchronise | KR_Container::kChildAssignments);
  EXPECT_EQ(x.UpdateProblem(), E_FAIL);
  EXPECT_TRUE(capture.Saw("Possible assignment cycle detected in TOP.X"));
  EXPECT_TRUE(Queued(controller, &x));
}

class TestMultiport : public TestPort {
 public:
  bool IsAMultiport() const override { return true; }
};

// Returns a value holding the integer set {1}, with 123 placed from bit 23 of its word upwards.
// The single member is the index that the port arrays are later searched for.
KR_Value OneElementSet() {
  auto* set = new KR_IntSetValue();
  *set += 1;
  KR_Value v(set, false, 0u);
  v.SetWord(123u << 23);
  return v;
}

TEST_F(UpdateTest, PortsAreExportedOnlyNearTheTop) {
  // top: port P, port array PA, multiport M with port array MA, sub-model S
  // with port SP, port array SA, and multiport SM with port array SMA.
  ScriptedModel top;
  TestPort p;
  p.AddProperty(&top, "P", "", KR_DirectionNone, false);
  KR_INTEGERSET index;
  KR_Value members = OneElementSet();
  index.Assign(&members);
  index.AddProperty(&top, "I", "", KR_DirectionNone, false);
  PortArray pa;
  pa.AddProperty(&top, "PA", "", KR_DirectionNone, false);
  TestMultiport m;
  m.AddProperty(&top, "M", "", KR_DirectionNone, false);
  PortArray ma;
  ma.AddProperty(&m, "MA", "", KR_DirectionNone, false);
  ScriptedModel s;
  s.AddProperty(&top, "S", "", KR_DirectionNone, false);
  TestPort sp;
  sp.AddProperty(&s, "SP", "", KR_DirectionNone, false);
  PortArray sa;
  sa.AddProperty(&s, "SA", "", KR_DirectionNone, false);
  TestMultiport sm;
  sm.AddProperty(&s, "SM", "", KR_DirectionNone, false);
  PortArray sma;
  sma.AddProperty(&sm, "SMA", "", KR_DirectionNone, false);
  // The four arrays share the index set {1}. Find(1) asks for that member before the pass, and
  // Element(0) below reads the same element by its zero-based position.
  for (PortArray* a : {&pa, &ma, &sa, &sma}) {
    a->SetDim(index);
    a->Find(1);
  }
  top.UpdateProblem();
  struct Case {
    const char* what;
    const KR_Type* node;
    bool exported;
  };
  // What counts is the depth of the owner: a port is exported when it belongs to the top model
  // directly, through a port array, or through an array in a multiport of the top. One sub-model
  // in between is enough to stop it, and the array and multiport containers listed here are not
  // exported either.
  const Case cases[] = {
      {"port of the top model", &p, true},
      {"element of a port array of the top", pa.Element(0), true},
      {"element of the port array of a top multiport", ma.Element(0), true},
      {"port of a sub-model", &sp, false},
      {"element of a port array of a sub-model", sa.Element(0), false},
      {"the port array of a sub-model", &sa, false},
      {"element in a multiport below the top", sma.Element(0), false},
      {"the multiport below the top", &sm, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node->IsToBeExported(), c.exported) << c.what;
}

TEST_F(UpdateTest, AMissingExternalFailsTheFirstPass) {
  PrintCapture capture;
  RecordingController controller;
  ScriptedModel top;
  top.SetUpdateController(&controller, true);
  KR_External<KR_REALVARIABLE> external;
  // No map or variable in the enclosing model supplies FEED, so resolving it fails and the pass
  // ends with the model back in the queue.
  external.AddProperty(&top, "FEED", "", KR_DirectionNone, false);
  EXPECT_EQ(top.UpdateProblem(), E_FAIL);
  EXPECT_TRUE(capture.Saw("Missing external FEED"));
  EXPECT_TRUE(Queued(controller, &top));
}

TEST_F(UpdateTest, ExternalsResolveInTheEnclosingModel) {
  ScriptedModel top;
  KR_REALVARIABLE y;
  y.AddProperty(&top, "Y", "", KR_DirectionNone, false);
  ScriptedModel sub;
  sub.AddProperty(&top, "SUB", "", KR_DirectionNone, false);
  // The map is a run of NUL-terminated pairs, the external's name and then the name in the
  // enclosing model, closed by an empty string: here X in SUB stands for Y in the top model.
  static const char map[] = "X\0Y\0\0";
  sub.ExternalsMap(map);
  KR_External<KR_REALVARIABLE> x;
  x.AddProperty(&sub, "X", "", KR_DirectionNone, false);
  EXPECT_EQ(top.UpdateProblem(), S_OK);
  // Comparing addresses shows that the external refers to Y itself and not to a copy of it.
  EXPECT_EQ(&*x, &y);
}

}  // namespace
}  // namespace velt::test
