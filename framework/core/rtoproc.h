// Host commands: a command (`rtproc_t`) answers to the names and patterns
// it was made with; the command table (`rtproc_table_t`) holds the commands
// a host offers; an EBS context (`EBSContext`) runs command texts read from
// a pipe, each line one command, for a block as its method.
//
// The table does not own its commands: whoever adds one removes it and
// deletes it.  A command remembers the table it is in, so that either side
// can cut the link: a command going removes itself, a table going empties
// itself and the commands forget it.
#pragma once

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

struct rtopipe;
struct value_t;
class EBSContext;
class ORXEOBlock;
class ORXFrame;
class rtproc_table_t;

// The words of one command line: the command word first.
using rtproc_args_t = std::vector<std::string>;

class rtproc_t {
 public:
  // Both lists end with a null pointer; patterns are regular expressions
  // matched against the command word ignoring case.  A pattern that does
  // not compile matches nothing.
  rtproc_t(const char* const* names, const char* const* patterns, const char* help, int flags);
  rtproc_t(const rtproc_t&) = delete;
  rtproc_t& operator=(const rtproc_t&) = delete;

  // 0 refused, other values the command's own answers.
  virtual int execute(const rtproc_args_t& args, EBSContext* context) = 0;
  virtual ~rtproc_t();
  // Deletes the command (through its destructor).
  virtual void destroy();
  // Writes the command to the journal pipe, as a user would type it.
  virtual void journal(rtopipe* pipe) const;
  virtual std::string unparse() const;
  virtual void write_name(rtopipe* pipe) const;
  virtual void help_detailed(rtopipe* pipe) const;
  virtual void help_line(rtopipe* pipe) const;
  virtual bool hidden() const;
  virtual int proc_class() const;

  // Whether a command word selects this command.
  bool matches(std::string_view word) const;
  // Whether the command is known by this name (ignoring case).
  bool has_name(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }
  const std::string& help() const { return help_; }
  rtproc_table_t* table() const { return table_; }

 private:
  friend class rtproc_table_t;
  std::vector<std::string> names_;
  std::vector<std::regex> patterns_;
  std::string help_;
  int flags_;
  rtproc_table_t* table_ = nullptr;
};

class rtproc_table_t {
 public:
  rtproc_table_t() = default;
  rtproc_table_t(const rtproc_table_t&) = delete;
  rtproc_table_t& operator=(const rtproc_table_t&) = delete;
  // The commands still in the table forget it; none is deleted.
  ~rtproc_table_t();

  // The first command known by any of the names (a null-terminated list),
  // or null.
  rtproc_t* lookup_command(const char* const* names) const;
  // The first command whose patterns select the word, or null.
  rtproc_t* find_for_word(std::string_view word) const;
  // A command already in a table (this or another) is not added again.
  void add(rtproc_t* command);
  // Takes the command out; it is not deleted.  Nothing for one not here.
  void remove(rtproc_t* command);
  size_t size() const { return commands_.size(); }

 private:
  std::vector<rtproc_t*> commands_;
};

// Runs command texts for blocks.  A line is split into words at blanks
// (a double-quoted word may hold blanks); an empty line or one starting
// with '#' or ';' is skipped.  Words are looked up in the command table.
class EBSContext {
 public:
  static constexpr int kUnknownCommand = -1;
  // Command texts that run command texts (a method whose text runs the same
  // method) are refused below this depth instead of exhausting the stack.
  static constexpr int kMaxNesting = 32;

  EBSContext(rtproc_table_t* table, ORXFrame* frame, rtopipe* output);
  EBSContext(const EBSContext&) = delete;
  EBSContext& operator=(const EBSContext&) = delete;
  virtual ~EBSContext();

  // The frame the commands run in.
  virtual ORXFrame* frame();
  // Reads the pipe to its end-of-input flag and runs each line with the
  // block as the current block; answers the number of commands that
  // failed (answered 0 or were unknown), 1 for a text refused for its
  // nesting.  The pipe is not destroyed.
  virtual int execute_blk_method(ORXFrame* frame, ORXEOBlock* block, const char* blockName, rtopipe* input, int flags,
                                 const value_t* args);
  // Runs one command line; the command's answer, kUnknownCommand for a
  // word no command takes, 1 for a line with nothing to run.
  virtual int execute_line(std::string_view line);

  // The block and its name while execute_blk_method runs, else null.
  ORXEOBlock* current_block() const { return block_; }
  const std::string& current_block_name() const { return blockName_; }
  rtproc_table_t* table() const { return table_; }
  // Where commands and the context write their messages (the history
  // device unless the host gave another pipe).
  rtopipe* output() const;

 private:
  rtproc_table_t* table_;
  ORXFrame* frame_;
  rtopipe* output_;
  ORXEOBlock* block_ = nullptr;
  std::string blockName_;
  int depth_ = 0;
};

// Splits a command line into words as EBSContext does.
rtproc_args_t rtproc_split_line(std::string_view line);

// The framework's own commands, for a host to put into its table: "SET
// attribute value" assigns an attribute of the current block, "METHOD name"
// runs a block method of it, "PRINT words..." writes the words.  A command
// takes itself out of its table when it goes.
std::vector<std::unique_ptr<rtproc_t>> rtproc_standard_commands();
