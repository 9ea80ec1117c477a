// The test host with a frame behind its container 0: the convergence
// summary whose "STATUS" a block reads in its post-solve, and the
// run-control object with the simulation time; the frame is also the host
// object that offers the host's own block methods through the host-method
// service.
#pragma once

#include "framework/core/hostmethods.h"
#include "framework/core/orxframe.h"
#include "framework/core/rtoconfig.h"
#include "host/hostdriver.h"

namespace velthost {

class FramedHostDriver : public HostDriver {
 public:
  // The summary's "STATUS" after a solve: 1 converged, 0 not.
  static constexpr int kConverged = 1;
  static constexpr int kNotConverged = 0;

  RTOContainer* inner_container(int index) override { return index == 0 ? &container_ : nullptr; }
  rtocvgsum_t& summary() { return frame_.summary; }
  ORXRunControl& run_control() { return frame_.control; }
  // The host's methods, by the name a block asks for ("<model>.<method>").
  RTOHostMethods& host_methods() { return frame_; }
  ORXFrame& frame() { return frame_; }

 private:
  class Frame : public ORXFrame, public RTOHostMethods {
   public:
    RTOCfg* configuration() override { return nullptr; }
    rtocvgsum_t* get_convergence_summary() override { return &summary; }
    ORXRunControl* run_control() override { return &control; }
    rtocvgsum_t summary;
    ORXRunControl control;
  };
  class Container : public RTOFramedContainer {
   public:
    explicit Container(Frame& frame) : frame_(frame) {}
    ORXFrame* frame() override { return &frame_; }

   private:
    Frame& frame_;
  };
  Frame frame_;
  Container container_{frame_};
};

}  // namespace velthost
