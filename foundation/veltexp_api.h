// Export control of libveltexp.so.  The library builds with hidden
// visibility; what model libraries and the host link against is marked here.
#pragma once

#define VELTEXP_API __attribute__((visibility("default")))

// Classes that model libraries derive from or cast to: one virtual table and
// one type_info across shared objects.
#define VELTEXP_CLASS __attribute__((visibility("default")))
