// Scripts reaching the host: change events of parameters and variables,
// and UpdateVariables, which reaches the host values only through a block adapter, for
// a model node, and only without arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/rtoevent.h"
#include "tests/automation/automationkit.h"

namespace velt::automation::testing {
namespace {

// Acts as a block adapter that can be switched off during a test. Each update request leaves its
// scope in the list, so requests can be both counted and checked.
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
    // Called without arguments, the request reaches the controller once, with the model itself as
    // the scope.
    EXPECT_EQ(call.Get(model, 8280), S_OK);
  }
  ASSERT_EQ(controller.scopes.size(), 1u);
  EXPECT_EQ(controller.scopes[0], static_cast<KR_Containable*>(&model));
  {
    Call withArgument;
    withArgument.Int(1);
    // An extra argument gives S_FALSE, which COM counts as a success, so a script would see no
    // error. The controller is not asked.
    EXPECT_EQ(withArgument.Get(model, 8280), S_FALSE);
  }
  // With a controller that is no block adapter the call still succeeds but updates nothing. The
  // count checked below stays at 1 and so covers this call and the one with an argument.
  controller.adapter = false;
  {
    Call call;
    EXPECT_EQ(call.Get(model, 8280), S_OK);
  }
  EXPECT_EQ(controller.scopes.size(), 1u);
  // Detaches the controller before the locals are destroyed, so the model does not hold its
  // address while going away.
  model.SetUpdateController(nullptr, true);
}

// The value is the number the callback receives as its size argument.
struct HostEvent {
  int event;
  std::string name;  // "<null>" for none
  int value;
};

// Records the host events raised while it lives.
class EventRecorder {
 public:
  EventRecorder() {
    // The callback holds the address of this recorder, which is why copying is deleted. The
    // earlier callback is kept and put back by the destructor, so recorders must end in the
    // reverse order of their creation.
    previous_ = rtoevent_set_callback([this](int event, const char* data, int size, RTOContainer*) {
      events.push_back({event, data != nullptr ? data : "<null>", size});
    });
  }
  ~EventRecorder() { rtoevent_set_callback(previous_); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;
  std::vector<HostEvent> events;

 private:
  rtoevent_callback_t previous_;
};

TEST(HostEvents, ParameterAndVariableChangesReachTheHost) {
  FixtureModel m;
  // Created after the fixture, so that events raised while the model is built would not be
  // counted.
  EventRecorder recorder;
  {
    Call call;
    // The name goes out in upper case with the block's name before it, so "t" becomes "B1.T", and
    // the number is passed on as it is.
    call.Str("t").Int(7);
    EXPECT_EQ(call.Get(m.root, 8326), S_OK);
  }
  {
    Call call;
    // Leaving out the number sends 1024 in its place.
    call.Str("t");
    EXPECT_EQ(call.Get(m.root, 8326), S_OK);
  }
  {
    Call call;
    EXPECT_EQ(call.Get(m.root, 8326), S_OK);
  }
  {
    Call call;
    // This id sends its name in upper case too, but without the block's name, and its value is 0.
    call.Str("speed");
    EXPECT_EQ(call.Get(m.root, 8325), S_OK);
  }
  ASSERT_EQ(recorder.events.size(), 4u);
  EXPECT_EQ(recorder.events[0].event, 18);
  EXPECT_EQ(recorder.events[0].name, "B1.T");
  EXPECT_EQ(recorder.events[0].value, 7);
  EXPECT_EQ(recorder.events[1].value, 1024);
  EXPECT_EQ(recorder.events[2].name, "<null>");
  EXPECT_EQ(recorder.events[3].event, 16);
  EXPECT_EQ(recorder.events[3].name, "SPEED");
  EXPECT_EQ(recorder.events[3].value, 0);
  Call put;
  put.Str("x");
  // Assigning to it is a script error and not a silent success.
  EXPECT_EQ(put.Put(m.root, 8325), DISP_E_EXCEPTION);
  EXPECT_EQ(put.info.scode, E_FAIL);
  EXPECT_EQ(put.Message(), "RaiseParameterChanged is a method not a property.");
}

// A name of 255 characters goes out whole; one more is refused, not cut
// (a cut name could name another variable).
TEST(HostEvents, AnOverLongEventNameIsRefused) {
  FixtureModel m;
  EventRecorder recorder;
  const std::string fits(255, 'A');
  const std::string over(256, 'A');
  const std::string variableFits(255 - 3, 'A');  // "B1." + name
  struct Row {
    DISPID id;
    const std::string* text;
    bool raised;
  };
  const std::string variableOver(256 - 3, 'A');
  // The limit holds for the name as sent. For 8326 the prefix takes three characters, so 252 + 3 =
  // 255 goes out and 253 + 3 = 256 is refused.
  for (const Row& row : {Row{8325, &fits, true}, Row{8325, &over, false}, Row{8326, &variableFits, true},
                         Row{8326, &variableOver, false}}) {
    // The recorder gathers events across all rows, so each row compares with the count just before
    // its call.
    const std::size_t before = recorder.events.size();
    Call call;
    call.Str(*row.text);
    EXPECT_EQ(SUCCEEDED(call.Get(m.root, row.id)), row.raised) << row.id << " " << row.text->size();
    EXPECT_EQ(recorder.events.size(), before + (row.raised ? 1 : 0));
    if (row.raised) {
      EXPECT_EQ(recorder.events.back().name.size(), 255u);
    }
  }
}

}  // namespace
}  // namespace velt::automation::testing
