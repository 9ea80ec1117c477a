// What the fuzz targets share: a check that stops the run with a message
// when an input breaks a property the target states (a failed round trip, a
// result that contradicts another), so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define VELT_FUZZ_CHECK(condition)                                                              \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (false)
