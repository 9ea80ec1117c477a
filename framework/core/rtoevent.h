// Host events that blocks raise (16 a parameter changed, 18 a variable
// changed, 28 the degrees of freedom), delivered to the callback the host
// registered.  Without a callback an event goes nowhere.
#pragma once

#include <functional>

class RTOContainer;

using rtoevent_callback_t = std::function<void(int event, const char* data, int size, RTOContainer* frame)>;

// Installs the host's callback (an empty one removes it) and answers the
// previous one.
rtoevent_callback_t rtoevent_set_callback(rtoevent_callback_t callback);
// 0 when a callback received the event, 1 when there was none.
int rtoevent_do_callback(int event, const char* data, int size, RTOContainer* frame);
