/* A small library in the shape of a model library, for the host's demo: the
   compatibility number as data, the initialisation and finalisation entries
   the loader calls, and two functions. */
#include <stdint.h>

#define DEMO_EXPORT __attribute__((visibility("default")))

DEMO_EXPORT const uint32_t _Compatibility = 6;

static int g_initialised;

DEMO_EXPORT int DLLINITIALIZE(void) {
  g_initialised = 1;
  return 0;
}

DEMO_EXPORT int DLLFINALIZE(void) {
  g_initialised = 0;
  return 0;
}

/* Area of a circle of radius r. */
DEMO_EXPORT double AREA(double r) { return 3.14159265358979323846 * r * r; }

/* 1 once DLLINITIALIZE ran. */
DEMO_EXPORT int INITIALISED(void) { return g_initialised; }
