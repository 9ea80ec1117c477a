// The library's messages are what a bad input is answered with, and the
// fuzzer produces millions of them: a sink that drops them keeps the run
// fast and its log readable, while every message is still composed.
#pragma once

#include "foundation/dllinitdata.h"
#include "foundation/tqprint.h"

namespace veltfuzz {

class DroppedMessages final : public PrintSink {
 public:
  void ReceiveLine(const char*) override {}
  void EndOfMessage(int) override {}
};

inline void DropMessages() {
  static DroppedMessages sink;
  velt::SetPrintSink(&sink);
}

}  // namespace veltfuzz
