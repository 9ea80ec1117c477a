/*
 * Keeps one process-wide callback: installing swaps it and hands back the old one, and raising an
 * event calls it before returning.
 */
#include "framework/core/rtoevent.h"

#include <utility>

namespace {

// Built on first use, so another file's static initializer can already install a callback.
rtoevent_callback_t& Callback() {
  static rtoevent_callback_t callback;
  return callback;
}

}  // namespace

rtoevent_callback_t rtoevent_set_callback(rtoevent_callback_t callback) {
  return std::exchange(Callback(), std::move(callback));
}

int rtoevent_do_callback(int event, const char* data, int size, RTOContainer* frame) {
  const rtoevent_callback_t& callback = Callback();
  if (!callback) return 1;
  callback(event, data, size, frame);
  return 0;
}
