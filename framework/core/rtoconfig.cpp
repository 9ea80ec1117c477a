/*
 * Walks from a block's container 0 to its frame and on to the configuration, ending in null when a
 * step fails, and supplies default answers for hosts that override nothing.
 */
#include "framework/core/rtoconfig.h"

#include <cstring>

namespace {

bool IsNamed(const char* type, const char* name) { return type != nullptr && std::strcmp(type, name) == 0; }

}  // namespace

ORXEOBlock* RTOCfg::find_block(const char*) { return nullptr; }
int RTOCfg::blk_rename(const char*, const char*) { return 1; }

bool RTOCfg::is_type(const char* type) const { return IsNamed(type, kTypeName); }
bool ORXFrame::is_type(const char* type) const { return IsNamed(type, kTypeName); }
bool RTOFramedContainer::is_type(const char* type) const { return IsNamed(type, kTypeName); }

rtocvgsum_t* ORXFrame::get_convergence_summary() { return nullptr; }
ORXRunControl* ORXFrame::run_control() { return nullptr; }

ORXFrame* FrameOf(RTOContainer* container0) {
  if (container0 == nullptr || !container0->is_type(RTOFramedContainer::kTypeName)) return nullptr;
  // The name test alone does not prove the C++ type; the cast gives null for an object that merely
  // answers to the name.
  auto* framed = dynamic_cast<RTOFramedContainer*>(container0);
  return framed != nullptr ? framed->frame() : nullptr;
}

RTOCfg* RootConfig(RTOContainer* container0) {
  ORXFrame* frame = FrameOf(container0);
  return frame != nullptr ? frame->configuration() : nullptr;
}
