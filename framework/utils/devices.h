// The framework's pipes and its two output devices: the history device
// `rtHisDev` for block messages and the report device `rtRepDev` for block
// reports.  What a device is written goes, unchanged, to a replaceable sink
// (standard output by default).  The record layout, names and answers are
// written down in framework/qarnformats.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/qarnformats.h"

struct rtopipe {
  void* reserved;
  int (*read)(rtopipe* pipe, char* buffer, int64_t size);
  int (*close)(rtopipe* pipe);
  int (*write)(rtopipe* pipe, const char* text, int64_t size);
  const char* (*name)();
  void* owner;
  int32_t version;
  uint32_t flags;
};
static_assert(offsetof(rtopipe, read) == 8 && offsetof(rtopipe, close) == 16 &&
              offsetof(rtopipe, write) == 24 && offsetof(rtopipe, name) == 32 &&
              offsetof(rtopipe, owner) == 40 && offsetof(rtopipe, version) == 48 &&
              offsetof(rtopipe, flags) == 52 && sizeof(rtopipe) == 56,
              "the host's pipe record layout");

// The two devices; static records that live as long as the process.
extern rtopipe* const rtHisDev;
extern rtopipe* const rtRepDev;

extern "C" {

// Formats in the C locale and writes the text to the pipe.  Answers the
// number of characters delivered or a negative code.
int rtoprintf(rtopipe* pipe, const char* format, ...) __attribute__((format(printf, 2, 3)));
int rtovprintf(rtopipe* pipe, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Writes `size` characters of `text` to the pipe.
int rtowrite(rtopipe* pipe, const char* text, int64_t size);

// Closes (close callback) and frees a malloc'ed pipe record; null and the two
// devices are left alone.
void rtodestroy(rtopipe* pipe);

}  // extern "C"

namespace qarn {

// Receives each piece of text written to a device, as written.
using OutputSink = std::function<void(std::string_view text)>;

// Installs the sink of a device (an empty sink restores standard output) and
// answers the previous one (empty when it was standard output).  For a pipe
// that is not one of the two devices nothing changes and the answer is empty.
OutputSink ExchangeOutputSink(rtopipe* device, OutputSink sink);

// An output pipe of its own that hands what is written to `sink`; the host
// gives such a pipe to a library's entry points.  Free it with `rtodestroy`.
// Null when memory runs out.
rtopipe* CreateSinkPipe(OutputSink sink);

// An input pipe over a copy of `text`, read from the start; the label goes
// with it (host method objects are such pipes, labelled with the method's
// name).  Free it with `rtodestroy`.  Null when memory runs out.
rtopipe* CreateTextPipe(std::string_view text, std::string_view label = {});
// The label of a pipe made by CreateTextPipe; null for any other pipe.
const char* TextPipeLabel(const rtopipe* pipe);

// Restores standard output on both devices.
void ResetDevicesForTests();

// Installs a sink for the life of the object and puts the previous one back.
class ScopedOutputSink {
 public:
  ScopedOutputSink(rtopipe* device, OutputSink sink)
      : device_(device), previous_(ExchangeOutputSink(device, std::move(sink))) {}
  ~ScopedOutputSink() { ExchangeOutputSink(device_, std::move(previous_)); }
  ScopedOutputSink(const ScopedOutputSink&) = delete;
  ScopedOutputSink& operator=(const ScopedOutputSink&) = delete;

 private:
  rtopipe* device_;
  OutputSink previous_;
};

// Collects what a device is written while the object lives.
class ScopedOutputCapture {
 public:
  explicit ScopedOutputCapture(rtopipe* device)
      : sink_(device, [this](std::string_view piece) { text_.append(piece); }) {}
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;  // declared first: outlives the sink that fills it
  ScopedOutputSink sink_;
};

}  // namespace qarn
