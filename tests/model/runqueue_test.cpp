// The standalone controller's queue runner when queued nodes go while it
// runs: under ASan a visit of a node that went shows as a use after free.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// A queued node whose update logs its label and may destroy other nodes,
// itself (last, touching nothing after) or start a nested run.
class ActingNode : public KR_Container {
 public:
  ActingNode(std::string label, std::vector<std::string>& runs) : m_label(std::move(label)), m_runs(runs) {}

  std::vector<ActingNode*> destroys;
  // Taken out of the queue and queued again, as a node that leaves the
  // dependency system and comes back is.
  std::vector<ActingNode*> requeues;
  bool destroySelf = false;
  // Queued in the controller and run at once, from inside this update.
  ActingNode* nested = nullptr;
  StandaloneController* controller = nullptr;

  HRESULT UpdateProblem() override {
    m_runs.push_back(m_label);
    if (nested != nullptr) {
      controller->Add(nested);
      controller->RunQueue();
    }
    for (ActingNode* node : requeues) {
      controller->Remove(node);
      controller->Add(node);
    }
    for (ActingNode*& node : destroys) Destroy(node);
    if (destroySelf) KR_PtrVectorObject::DestroyObject(this);
    return 0;
  }

  // Destroys the node held by pointer and forgets it.
  static void Destroy(ActingNode*& node) {
    KR_PtrVectorObject::DestroyObject(node);
    node = nullptr;
  }

 private:
  std::string m_label;
  std::vector<std::string>& m_runs;
};

class RunQueueTest : public ModelTest {
 protected:
  ActingNode* Node(const char* label) {
    auto* node = new ActingNode(label, runs);
    node->SetUpdateController(&controller, true);
    node->controller = &controller;
    nodes.push_back(node);
    return node;
  }
  void QueueAll() {
    for (ActingNode* node : nodes) controller.Add(node);
  }
  void TearDown() override {
    for (ActingNode* node : nodes) {
      if (!IsGone(node)) ActingNode::Destroy(node);
    }
    ModelTest::TearDown();
  }
  bool IsGone(const ActingNode* node) const { return std::find(gone.begin(), gone.end(), node) != gone.end(); }

  StandaloneController controller;
  std::vector<std::string> runs;
  std::vector<ActingNode*> nodes;
  // Nodes destroyed by the run, not to be destroyed again.
  std::vector<const ActingNode*> gone;
};

TEST_F(RunQueueTest, NodesDestroyedDuringTheRunAreNotVisited) {
  ActingNode* a = Node("a");
  ActingNode* b = Node("b");
  ActingNode* c = Node("c");
  ActingNode* d = Node("d");
  gone = {b, c};
  a->destroys = {c};  // later in the run
  b->destroySelf = true;
  QueueAll();
  controller.RunQueue();
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(controller.Queue(), nullptr);
  EXPECT_EQ(d->InUpdateList(), 0u);
}

// A node run by a nested run destroys one still waiting in the outer run.
TEST_F(RunQueueTest, ANodeDestroyedInANestedRunIsNotVisitedByTheOuterRun) {
  ActingNode* a = Node("a");
  ActingNode* b = Node("b");
  ActingNode* inner = Node("inner");
  gone = {b};
  a->nested = inner;
  inner->destroys = {b};
  controller.Add(a);
  controller.Add(b);
  controller.RunQueue();
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "inner"}));
  EXPECT_EQ(controller.Queue(), nullptr);
}

// A node taken out of the queue during the run and queued again is not
// lost: it runs once, in the next round.
TEST_F(RunQueueTest, ANodeRemovedAndQueuedAgainRunsOnceInTheNextRound) {
  ActingNode* a = Node("a");
  ActingNode* b = Node("b");
  Node("c");
  a->requeues = {b};
  QueueAll();
  controller.RunQueue();
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(controller.Queue(), nullptr);
}

}  // namespace
}  // namespace velt::test
