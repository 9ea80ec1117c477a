// A test host whose container 0 leads to a frame with a convergence summary
// and a run-control object (shared by the block tests that need a frame).
#pragma once

#include "framework/core/orxframe.h"
#include "framework/core/rtoconfig.h"
#include "host/hostdriver.h"

namespace adaptertest {

class FramedHost : public velthost::HostDriver {
 public:
  class Frame : public ORXFrame {
   public:
    RTOCfg* configuration() override { return nullptr; }
    rtocvgsum_t* get_convergence_summary() override { return &summary; }
    ORXRunControl* run_control() override { return &control; }
    rtocvgsum_t summary;
    ORXRunControl control;
  };
  class Container : public RTOFramedContainer {
   public:
    explicit Container(Frame& f) : frame_(f) {}
    ORXFrame* frame() override { return &frame_; }

   private:
    Frame& frame_;
  };
  RTOContainer* inner_container(int index) override { return index == 0 ? &container : nullptr; }
  Frame frame;
  Container container{frame};
};

}  // namespace adaptertest
