// UpdateVariables reaches the host values only through a block adapter, for
// a model node, and only without arguments.
#include <gtest/gtest.h>

#include "tests/automation/automationkit.h"

namespace velt::automation::testing {
namespace {

class AdapterLikeController : public velt::test::RecordingController {
 public:
  bool adapter = true;
  std::vector<KR_Containable*> scopes;
  bool IsBlockAdapter() const override { return adapter; }
  void UpdateValuesFromHost(KR_Containable* scope) override { scopes.push_back(scope); }
};

TEST(UpdateVariables, ReachesTheAdapterForAModelNode) {
  AdapterLikeController controller;
  ScriptedModelType model;
  model.SetName("B1", false);
  model.SetUpdateController(&controller, true);
  {
    Call call;
    EXPECT_EQ(call.Get(model, 8280), S_OK);
  }
  ASSERT_EQ(controller.scopes.size(), 1u);
  EXPECT_EQ(controller.scopes[0], static_cast<KR_Containable*>(&model));
  {
    Call withArgument;
    withArgument.Int(1);
    EXPECT_EQ(withArgument.Get(model, 8280), S_FALSE);
  }
  controller.adapter = false;
  {
    Call call;
    EXPECT_EQ(call.Get(model, 8280), S_OK);
  }
  EXPECT_EQ(controller.scopes.size(), 1u);
  model.SetUpdateController(nullptr, true);
}

}  // namespace
}  // namespace velt::automation::testing
