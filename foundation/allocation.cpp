/*
 * Passes allocation and release to malloc and free, refusing sizes beyond size_t.
 */
#include "foundation/allocation.h"

#include <cstdlib>

extern "C" {

VELTEXP_API void* MyAllocate(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return std::malloc(static_cast<std::size_t>(size));
}

VELTEXP_API void MyFree(void* p) { std::free(p); }

}
