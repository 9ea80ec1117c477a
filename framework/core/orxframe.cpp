/*
 * Finds and updates a summary's named integers by linear scan, and keeps the run control's time
 * and pause state as plain stored values.
 */
#include "framework/core/orxframe.h"

#include <cstring>

bool rtocvgsum_get_int_item(const rtocvgsum_t* summary, const char* name, int* value) {
  if (summary == nullptr || name == nullptr || value == nullptr) return false;
  for (const auto& [item, number] : summary->items) {
    if (item == name) {
      *value = number;
      return true;
    }
  }
  return false;
}

void rtocvgsum_set_int_item(rtocvgsum_t* summary, const char* name, int value) {
  if (summary == nullptr || name == nullptr) return;
  // Overwriting in place keeps one entry per name; a new name goes to the end, so items stay in
  // first-set order.
  for (auto& [item, number] : summary->items) {
    if (item == name) {
      number = value;
      return;
    }
  }
  summary->items.emplace_back(name, value);
}

ORXRunControl::~ORXRunControl() = default;
void ORXRunControl::store_time(double& out) const { out = time_; }
void ORXRunControl::set_time(double time) { time_ = time; }
void ORXRunControl::set_pause(int state) { pause_ = state; }
int ORXRunControl::pause_state() const { return pause_; }
