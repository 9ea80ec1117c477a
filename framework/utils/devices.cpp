/*
 * Moves text through pipe records, each a small table of callbacks plus an owner pointer that the
 * callbacks cast back to their own state. Formatted output goes from rtoprintf through rtovprintf
 * to rtowrite, which calls the record's write callback and so reaches a sink or standard output.
 * The two devices are static records over global states that ExchangeOutputSink changes. Created
 * pipes live on the heap and own their state until rtodestroy closes and then frees them. The
 * casts are unchecked, so a record's callbacks and its owner must belong together.
 */
#include "framework/utils/devices.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

using qarn::OutputSink;

// Where a device's text goes.  Held through a shared pointer so that a sink
// replaced from inside its own call stays alive until that call returns.
struct DeviceState {
  std::shared_ptr<const OutputSink> sink;
};

DeviceState g_historyState;
DeviceState g_reportState;

void ToStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushing after each piece keeps device text in order with output that reaches the same place
  // by another route.
  std::fflush(stdout);
}

void Deliver(const OutputSink* sink, std::string_view text) {
  // Calling an empty std::function throws, so the function is tested as well as the pointer.
  if (sink != nullptr && *sink) {
    (*sink)(text);
  } else {
    ToStandardOutput(text);
  }
}

// Null text passes only with size 0, which is what a default-built string_view hands over.
bool IsWritable(const char* text, int64_t size) { return size >= 0 && (text != nullptr || size == 0); }

int WriteDevice(rtopipe* pipe, const char* text, int64_t size) {
  // The answer is an int, so a larger size is refused here; rtowrite cuts long text into pieces
  // that fit.
  if (!IsWritable(text, size) || size > INT_MAX) return qarn::kPipeNoWriter;
  const std::shared_ptr<const OutputSink> sink = static_cast<DeviceState*>(pipe->owner)->sink;
  Deliver(sink.get(), std::string_view(text, static_cast<std::size_t>(size)));
  return static_cast<int>(size);
}

const char* HistoryName() { return qarn::kHistoryDeviceName; }
const char* ReportName() { return qarn::kReportDeviceName; }

// constinit has the record filled before dynamic initialisation starts, so static constructors
// elsewhere can already write to it. A device has no read or close callback.
constinit rtopipe g_historyRecord = {nullptr, nullptr, nullptr, &WriteDevice, &HistoryName,
                                     &g_historyState, qarn::kPipeRecordVersion, 0};
constinit rtopipe g_reportRecord = {nullptr, nullptr, nullptr, &WriteDevice, &ReportName,
                                    &g_reportState, qarn::kPipeRecordVersion, 0};

// Devices are recognised by address, so a copy of a device's record would not count as one.
DeviceState* StateOf(rtopipe* device) {
  if (device == &g_historyRecord) return &g_historyState;
  if (device == &g_reportRecord) return &g_reportState;
  return nullptr;
}

// Pipes made by CreateSinkPipe own one of these.
struct SinkPipeOwner {
  OutputSink sink;
};

int WriteSinkPipe(rtopipe* pipe, const char* text, int64_t size) {
  const auto* owner = static_cast<const SinkPipeOwner*>(pipe->owner);
  if (owner == nullptr || !IsWritable(text, size) || size > INT_MAX) return qarn::kPipeNoWriter;
  Deliver(&owner->sink, std::string_view(text, static_cast<std::size_t>(size)));
  return static_cast<int>(size);
}

int CloseSinkPipe(rtopipe* pipe) {
  if (pipe->owner == nullptr) return -1;
  std::unique_ptr<SinkPipeOwner> owner(static_cast<SinkPipeOwner*>(pipe->owner));
  // With the owner cleared, a second close answers -1 instead of deleting twice, and later writes
  // are refused.
  pipe->owner = nullptr;
  return 1;
}

const char* SinkPipeName() { return qarn::kSinkPipeName; }

// Pipes made by CreateTextPipe own one of these.
struct TextPipeOwner {
  std::string text;
  std::string label;
  std::size_t cursor = 0;
};

int ReadTextPipe(rtopipe* pipe, char* buffer, int64_t size) {
  auto* owner = static_cast<TextPipeOwner*>(pipe->owner);
  if (owner == nullptr) return -1;
  const std::size_t left = owner->text.size() - owner->cursor;
  // End of input is flagged by the read that finds nothing left, not by the one that takes the
  // last character: over 5 characters, reads of size 4 answer 4, then 1, then 0 with the flag. A
  // size of 0 with text remaining answers 0 without it.
  if (buffer == nullptr || size <= 0 || left == 0) {
    if (left == 0 || buffer == nullptr) pipe->flags |= qarn::kPipeEndOfInput;
    return 0;
  }
  const std::size_t n = std::min<std::size_t>({left, static_cast<std::size_t>(size), static_cast<std::size_t>(INT_MAX)});
  std::memcpy(buffer, owner->text.data() + owner->cursor, n);
  owner->cursor += n;
  return static_cast<int>(n);
}

int CloseTextPipe(rtopipe* pipe) {
  if (pipe->owner == nullptr) return -1;
  std::unique_ptr<TextPipeOwner> owner(static_cast<TextPipeOwner*>(pipe->owner));
  pipe->owner = nullptr;
  return 1;
}

const char* TextPipeName() { return qarn::kTextPipeName; }

// The "C" locale, for formatting numbers the same whatever the process uses.
class CLocale {
 public:
  CLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
  ~CLocale() {
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

// Switches the calling thread to the C locale for its lifetime.
class ScopedCLocale {
 public:
  ScopedCLocale() {
    // Built on first use and shared by later scopes. If newlocale fails, previous_ stays null, the
    // destructor does nothing and formatting uses the thread's current locale.
    static const CLocale c;
    if (c.get() != static_cast<locale_t>(nullptr)) previous_ = uselocale(c.get());
  }
  ~ScopedCLocale() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

rtopipe* const rtHisDev = &g_historyRecord;
rtopipe* const rtRepDev = &g_reportRecord;

extern "C" {

// Resumes wherever the callback stopped: if it takes 3 of 10 characters, the next call gets the
// other 7. A negative answer is passed on even when earlier pieces went out, and a zero ends the
// loop so that a stalled pipe cannot hold it forever.
int rtowrite(rtopipe* pipe, const char* text, int64_t size) {
  if (pipe == nullptr || pipe->write == nullptr || !IsWritable(text, size)) return qarn::kPipeNoWriter;
  int64_t done = 0;
  while (done < size) {
    const int64_t piece = std::min<int64_t>(size - done, INT_MAX);
    const int taken = pipe->write(pipe, text + done, piece);
    if (taken < 0) return taken;
    if (taken == 0) break;
    // Clamped so that a callback claiming more than it was given cannot push done past size.
    done += std::min<int64_t>(taken, piece);
  }
  return static_cast<int>(std::min<int64_t>(done, INT_MAX));
}

int rtovprintf(rtopipe* pipe, const char* format, va_list args) {
  if (pipe == nullptr || pipe->write == nullptr) return qarn::kPipeNoWriter;
  if (format == nullptr) return qarn::kPipeBadFormat;

  // Most messages fit the local buffer; longer ones are formatted again.
  char local[512];
  std::string longer;
  const char* text = local;
  int length = 0;
  {
    // This scope closes before rtowrite is called, so the sink runs in the caller's locale.
    const ScopedCLocale c_locale;
    va_list again;
    // The first vsnprintf uses up args, so the copy for a second pass has to be taken beforehand.
    va_copy(again, args);
    length = std::vsnprintf(local, sizeof local, format, args);
    // vsnprintf answers the full length without the terminator: 511 fits the buffer, while 512
    // does not and needs a string of 513.
    if (length >= static_cast<int>(sizeof local)) {
      longer.resize(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(longer.data(), longer.size(), format, again);
      text = longer.data();
    }
    va_end(again);
  }
  if (length < 0) return qarn::kPipeBadFormat;
  return rtowrite(pipe, text, length);
}

int rtoprintf(rtopipe* pipe, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int answer = rtovprintf(pipe, format, args);
  va_end(args);
  return answer;
}

void rtodestroy(rtopipe* pipe) {
  // The devices are static records and must not reach free.
  if (pipe == nullptr || StateOf(pipe) != nullptr) return;
  if (pipe->close != nullptr) pipe->close(pipe);
  std::free(pipe);
}

}  // extern "C"

namespace qarn {

OutputSink ExchangeOutputSink(rtopipe* device, OutputSink sink) {
  DeviceState* state = StateOf(device);
  if (state == nullptr) return {};
  std::shared_ptr<const OutputSink> previous = std::move(state->sink);
  state->sink = sink ? std::make_shared<const OutputSink>(std::move(sink)) : nullptr;
  // The answer is a copy because a sink that is still running may share the object.
  return previous ? *previous : OutputSink{};
}

rtopipe* CreateSinkPipe(OutputSink sink) {
  // The owner is released only once the record exists, so it is freed on return if calloc fails.
  auto owner = std::make_unique<SinkPipeOwner>(SinkPipeOwner{std::move(sink)});
  // calloc matches the free in rtodestroy and leaves the fields not set below null or zero.
  auto* pipe = static_cast<rtopipe*>(std::calloc(1, sizeof(rtopipe)));
  if (pipe == nullptr) return nullptr;
  pipe->close = &CloseSinkPipe;
  pipe->write = &WriteSinkPipe;
  pipe->name = &SinkPipeName;
  pipe->owner = owner.release();
  pipe->version = kPipeRecordVersion;
  return pipe;
}

rtopipe* CreateTextPipe(std::string_view text, std::string_view label) {
  auto owner = std::make_unique<TextPipeOwner>(TextPipeOwner{std::string(text), std::string(label), 0});
  auto* pipe = static_cast<rtopipe*>(std::calloc(1, sizeof(rtopipe)));
  if (pipe == nullptr) return nullptr;
  pipe->read = &ReadTextPipe;
  pipe->close = &CloseTextPipe;
  pipe->name = &TextPipeName;
  pipe->owner = owner.release();
  pipe->version = kPipeRecordVersion;
  return pipe;
}

const char* TextPipeLabel(const rtopipe* pipe) {
  // The name callback's address marks the kind of pipe, which is what makes the cast below valid.
  // The label pointer lasts until the pipe is closed.
  if (pipe == nullptr || pipe->name != &TextPipeName || pipe->owner == nullptr) return nullptr;
  return static_cast<const TextPipeOwner*>(pipe->owner)->label.c_str();
}

void ResetDevicesForTests() {
  g_historyState.sink.reset();
  g_reportState.sink.reset();
}

}  // namespace qarn
