// The host command "CUSTOMEBSOLVE": runs the "EBSOLVE" of the block that
// registered it (the host's method of that name, else the model's text) in
// the host's command context.  The block owns the command; the host's table
// only lists it, and the block takes it out before it deletes it.
#pragma once

#include <string>

#include "foundation/veltexp_api.h"
#include "framework/core/rtoproc.h"

class ORXVELTExp;

class VELTEXP_CLASS VELTEBSolveCmd final : public rtproc_t {
 public:
  static constexpr int kRefused = 0;
  static constexpr int kRan = 1;
  static constexpr int kNothingToRun = 2;

  explicit VELTEBSolveCmd(ORXVELTExp* block);
  // 0 while it runs or while the block is forced to equation-oriented mode
  // (or has no context to run in), 1 ran, 2 nothing to run.
  int execute(const rtproc_args_t& args, EBSContext* context) override;

  ORXVELTExp* block() const { return m_block; }
  bool running() const { return m_running; }

 private:
  ORXVELTExp* m_block;  // not owned: the block owns this command
  bool m_running = false;
};

// A reader over an 8-bit text that owns an input pipe of the host: the
// host reads the text through the pipe and destroys the pipe record
// (rtodestroy), which makes the reader forget it; a record the host did not
// destroy goes with the reader.
class VELTEXP_CLASS CharArrayPipe {
 public:
  explicit CharArrayPipe(std::string text);
  ~CharArrayPipe();
  CharArrayPipe(const CharArrayPipe&) = delete;
  CharArrayPipe& operator=(const CharArrayPipe&) = delete;

  // Null when the record could not be made, or once it was destroyed.
  rtopipe* Pipe() const { return m_pipe; }

 private:
  static int Read(rtopipe* pipe, char* buffer, int64_t size);
  static int Close(rtopipe* pipe);
  static const char* Name();

  std::string m_text;
  rtopipe* m_pipe = nullptr;
  const char* m_cursor = nullptr;
};
