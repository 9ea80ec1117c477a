// Scripts pause, resume and read the time of a dynamic run through the
// application's simulation object, which reaches the frame's run control
// behind the model's block.
#include <gtest/gtest.h>

#include <string>

#include "automation/appobjects.h"
#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "host/hostframe.h"
#include "tests/block/adaptersupport.h"

namespace {

using FramedHost = velthost::FramedHostDriver;

HRESULT CallSimulation(DISPID id, VARIANT* result) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO info{};
  UINT argErr = 0;
  return GetSimulationObject()->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, result, &info,
                                       &argErr);
}

TEST(AdapterRunControl, PauseResumeAndTimeReachTheFrameInADynamicRun) {
  FramedHost host;
  adaptertest::AdapterPtr block = adaptertest::LoadedBlock("model=" + adaptertest::FixtureLibrary("solve_tank"));
  host.Attach(block.get());
  GetSimulationObject()->SetModel(block->Model());
  host.run_control().set_time(12.5);

  block->SetRunModeValue(0);  // dynamic
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(CallSimulation(8259, &result), S_OK);
  EXPECT_EQ(host.run_control().pause_state(), ORXRunControl::kPaused);
  EXPECT_EQ(CallSimulation(8265, &result), S_OK);
  EXPECT_EQ(host.run_control().pause_state(), ORXRunControl::kRunning);
  EXPECT_EQ(CallSimulation(8273, &result), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 12.5);

  // A steady-state run has no run to pause and no time.
  block->SetRunModeValue(2);
  EXPECT_EQ(CallSimulation(8259, &result), S_OK);
  EXPECT_EQ(host.run_control().pause_state(), ORXRunControl::kRunning);
  EXPECT_EQ(CallSimulation(8273, &result), S_OK);
  EXPECT_EQ(result.dblVal, 0.0);
  GetSimulationObject()->SetModel(nullptr);
}

}  // namespace
