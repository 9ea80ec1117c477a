// The host's frame and configuration as a block reaches them: its container 0
// leads to the frame, the frame to the configuration, which adds, renames and
// removes the blocks of the flowsheet.
#pragma once

#include <string>
#include <vector>

#include "framework/core/rtocontainer.h"

class ORXEOBlock;

class RTOCfg : public RTOContainer {
 public:
  static constexpr const char* kTypeName = "RTOCfg";
  bool is_type(const char* type) const override;

  // Removes the named blocks from the flowsheet; the answer is the host's.
  virtual int remove_blocks(const std::vector<std::string>& names) = 0;
  // The block of that name in this (root) configuration, null when none;
  // the names are the host's (upper case).
  virtual ORXEOBlock* find_block(const char* name);
  // A block of the flowsheet was renamed; 0 when the configuration followed
  // it, 1 when it keeps no names of its own (so nothing to follow).
  virtual int blk_rename(const char* oldName, const char* newName);
};

struct rtocvgsum_t;
class ORXRunControl;

class ORXFrame : public RTOContainer {
 public:
  static constexpr const char* kTypeName = "ORXFrame";
  bool is_type(const char* type) const override;

  virtual RTOCfg* configuration() = 0;
  // The summary of the last convergence, and the run-control object (the
  // simulation time and the pause switch); null when the frame has none.
  virtual rtocvgsum_t* get_convergence_summary();
  virtual ORXRunControl* run_control();
};

// A block's container 0 when it leads to a frame.
class RTOFramedContainer : public RTOContainer {
 public:
  static constexpr const char* kTypeName = "RTOFramedContainer";
  bool is_type(const char* type) const override;

  virtual ORXFrame* frame() = 0;
};

// The frame behind a block's container 0, or null.
ORXFrame* FrameOf(RTOContainer* container0);

// The configuration behind a block's container 0: its frame's configuration,
// or null when any step is missing.
RTOCfg* RootConfig(RTOContainer* container0);
