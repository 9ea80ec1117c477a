// The initialisation block a host gives to BVInitialize and the loader hands
// on to every library it initialises, with the two interfaces it carries.
// Its layout is shared with the libraries the loader loads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/veltexp_api.h"

// The host's receiver of finished message lines.
class VELTEXP_CLASS PrintSink {
 public:
  // One finished line, NUL-terminated, without a newline.
  virtual void ReceiveLine(const char* line) = 0;
  // The end of one message, with the code given to TqPrint.
  virtual void EndOfMessage(int code) = 0;

 protected:
  ~PrintSink() = default;
};

// A query service the host hands through the library to the libraries it
// loads.  The library never queries it itself.
class VELTEXP_CLASS VELTOptionsHandler {
 public:
  // Answers -1 when the query is not handled.
  virtual int Query(int what, int arg, void* in, void* out) = 0;

 protected:
  ~VELTOptionsHandler() = default;
};

struct DLLInitializationData {
  uint32_t version;  // 1, 2 or 3
  uint32_t reserved;  // not read
  PrintSink* printSink;  // may be null
  VELTOptionsHandler* optionsHandler;  // may be null
  void* further;  // meaningful for versions 2 and 3
};
static_assert(sizeof(DLLInitializationData) == 32);
static_assert(offsetof(DLLInitializationData, printSink) == 8);
static_assert(offsetof(DLLInitializationData, optionsHandler) == 16);
static_assert(offsetof(DLLInitializationData, further) == 24);
