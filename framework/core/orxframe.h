// What a frame keeps of a solve: the convergence summary (named integer
// items such as "STATUS") and the run-control object, which holds the
// simulation time and the pause switch of a dynamic run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/core/rtoconfig.h"

struct rtocvgsum_t {
  std::vector<std::pair<std::string, int>> items;
};

// False, with *value untouched, when the summary holds no such item.
bool rtocvgsum_get_int_item(const rtocvgsum_t* summary, const char* name, int* value);
void rtocvgsum_set_int_item(rtocvgsum_t* summary, const char* name, int value);

class ORXRunControl {
 public:
  enum PauseState { kRunning = 0, kPaused = 1 };
  virtual ~ORXRunControl();
  // Stores the simulation time into out.
  virtual void store_time(double& out) const;
  virtual void set_time(double time);
  virtual void set_pause(int state);
  virtual int pause_state() const;

 private:
  double time_ = 0.0;
  int pause_ = kRunning;
};
