// The library's allocator.  Expression nodes, trees and the objects the
// model classes allocate through it are released with MyFree; classes that
// allocate this way define class-level operator new and delete over these
// two (the global operators stay the platform's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "foundation/veltexp_api.h"

extern "C" {
// The platform malloc: null when memory is exhausted, no exception, no retry.
VELTEXP_API void* MyAllocate(uint64_t size);
// Nothing for null, else the platform free.
VELTEXP_API void MyFree(void* p);
}

namespace velt {

// Mix-in giving a class operator new and delete over MyAllocate and MyFree.
// A failed allocation answers null, as the plain allocator does; the
// constructor is then not run.
struct MyAllocated {
  static void* operator new(std::size_t size) noexcept { return MyAllocate(size); }
  static void* operator new[](std::size_t size) noexcept { return MyAllocate(size); }
  static void operator delete(void* p) noexcept { MyFree(p); }
  static void operator delete[](void* p) noexcept { MyFree(p); }
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

}  // namespace velt
