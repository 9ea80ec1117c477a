// Host commands, the command table and the EBS context.
#include "framework/core/rtoproc.h"

#include <algorithm>
#include <charconv>

#include "framework/core/orxeoblock.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtovalue.h"
#include "framework/utils/textcase.h"

namespace {

std::vector<std::string> CopyList(const char* const* list) {
  std::vector<std::string> out;
  for (; list != nullptr && *list != nullptr; ++list) out.emplace_back(*list);
  return out;
}

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return qarn::FoldAscii(x) == qarn::FoldAscii(y); });
}

// A host value of the text a user typed: a number when the whole word reads
// as one (C locale), else an identifier; a quoted word was a string.
void ValueOfWord(const std::string& word, bool quoted, value_t* out) {
  if (quoted) {
    value_set_string(out, word.c_str());
    return;
  }
  // The integer is tried first and must use up the word: "12" becomes an int, while "12.5" stops
  // at the point and "3000000000" overflows, so both go on to the real.
  int i = 0;
  const char* end = word.data() + word.size();
  if (auto [p, ec] = std::from_chars(word.data(), end, i); ec == std::errc() && p == end) {
    value_set_int(out, i);
    return;
  }
  double r = 0;
  if (auto [p, ec] = std::from_chars(word.data(), end, r); ec == std::errc() && p == end) {
    value_set_real(out, r);
    return;
  }
  // A leading plus is not accepted by from_chars, so "+5" ends here as an identifier, whereas
  // "inf" and "nan" were already taken as reals.
  value_set_identifier(out, word.c_str());
}

class SetCommand final : public rtproc_t {
 public:
  SetCommand() : rtproc_t(kNames, kPatterns, "SET attribute value\nAssigns an attribute of the block.\n", 0) {}
  int execute(const rtproc_args_t& args, EBSContext* context) override {
    ORXEOBlock* block = context != nullptr ? context->current_block() : nullptr;
    // Exactly three words are required, so a value holding blanks has to be quoted.
    if (block == nullptr || args.size() != 3) {
      if (context != nullptr) rtoprintf(context->output(), "SET needs a block, an attribute and a value\n");
      return 0;
    }
    value_t value;
    // The splitter keeps the opening quote and drops the closing one: a typed "12" arrives with
    // its first quote only and is assigned as the string 12, not as a number.
    const bool quoted = !args[2].empty() && args[2].front() == '"';
    ValueOfWord(quoted ? args[2].substr(1) : args[2], quoted, &value);
    if (block->attr_assign_value(args[1].c_str(), &value)) return 1;
    rtoprintf(context->output(), "Unable to set %s of block %s\n", args[1].c_str(),
              context->current_block_name().c_str());
    return 0;
  }

 private:
  static constexpr const char* kNames[] = {"SET", nullptr};
  static constexpr const char* kPatterns[] = {"^SET$", nullptr};
};

class MethodCommand final : public rtproc_t {
 public:
  MethodCommand() : rtproc_t(kNames, kPatterns, "METHOD name\nRuns a block method.\n", 0) {}
  int execute(const rtproc_args_t& args, EBSContext* context) override {
    ORXEOBlock* block = context != nullptr ? context->current_block() : nullptr;
    if (block == nullptr || args.size() != 2) return 0;
    // The context goes along so that the method can run command texts through it; the command
    // answers 1 whatever the method did.
    block->method(args[1].c_str(), nullptr, 0, context);
    return 1;
  }

 private:
  static constexpr const char* kNames[] = {"METHOD", nullptr};
  static constexpr const char* kPatterns[] = {"^METHOD$", nullptr};
};

class PrintCommand final : public rtproc_t {
 public:
  PrintCommand() : rtproc_t(kNames, kPatterns, "PRINT words\nWrites the words.\n", 0) {}
  int execute(const rtproc_args_t& args, EBSContext* context) override {
    if (context == nullptr) return 0;
    std::string line;
    // Words are joined by single blanks however they were spaced on the line; blanks inside a
    // quoted word survive.
    for (size_t i = 1; i < args.size(); ++i) {
      if (i > 1) line += ' ';
      line += args[i].starts_with('"') ? args[i].substr(1) : args[i];
    }
    line += '\n';
    // Written by length and not as a format, so a percent sign in the words stays plain text.
    rtowrite(context->output(), line.data(), static_cast<int64_t>(line.size()));
    return 1;
  }

 private:
  static constexpr const char* kNames[] = {"PRINT", nullptr};
  static constexpr const char* kPatterns[] = {"^PRINT$", nullptr};
};

}  // namespace

// ---- commands ----------------------------------------------------------------

rtproc_t::rtproc_t(const char* const* names, const char* const* patterns, const char* help, int flags)
    : names_(CopyList(names)), help_(help != nullptr ? help : ""), flags_(flags) {
  // Each pattern is compiled on its own, so an unreadable one drops out without losing the others.
  for (const std::string& pattern : CopyList(patterns)) {
    try {
      patterns_.emplace_back(pattern, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
      // A pattern that cannot be read selects nothing.
    }
  }
}

rtproc_t::~rtproc_t() {
  // A table that goes first clears this pointer in its commands, so a non-null one still refers to
  // a living table.
  if (table_ != nullptr) table_->remove(this);
}

// Only for a command made with new that nothing else owns; one still held by a unique_ptr would be
// deleted twice.
void rtproc_t::destroy() { delete this; }

// The text comes from the virtual unparse, so a command that overrides it changes its journal
// entry and its written name together.
void rtproc_t::journal(rtopipe* pipe) const { rtoprintf(pipe, "%s\n", unparse().c_str()); }
std::string rtproc_t::unparse() const { return names_.empty() ? std::string() : names_.front(); }
void rtproc_t::write_name(rtopipe* pipe) const { rtoprintf(pipe, "%s", unparse().c_str()); }
void rtproc_t::help_detailed(rtopipe* pipe) const { rtoprintf(pipe, "%s", help_.c_str()); }
void rtproc_t::help_line(rtopipe* pipe) const {
  // Help without a line break gives npos, and substr then takes the whole text.
  const size_t end = help_.find('\n');
  rtoprintf(pipe, "%s\n", help_.substr(0, end).c_str());
}
bool rtproc_t::hidden() const { return false; }
int rtproc_t::proc_class() const { return flags_; }

bool rtproc_t::matches(std::string_view word) const {
  const std::string text(word);
  // The search accepts a match anywhere in the word, so a pattern needs its own anchors: "^SET$"
  // refuses RESET, a bare "SET" would take it.
  return std::any_of(patterns_.begin(), patterns_.end(),
                     [&](const std::regex& p) { return std::regex_search(text, p); });
}

bool rtproc_t::has_name(std::string_view name) const {
  return std::any_of(names_.begin(), names_.end(), [&](const std::string& n) { return SameWord(n, name); });
}

// ---- the table -------------------------------------------------------------------

rtproc_table_t::~rtproc_table_t() {
  for (rtproc_t* command : commands_) command->table_ = nullptr;
}

rtproc_t* rtproc_table_t::lookup_command(const char* const* names) const {
  // The order of the names counts before the order of the table: for the list B, A a command named
  // B is found even when A was added earlier.
  for (const std::string& name : CopyList(names)) {
    for (rtproc_t* command : commands_) {
      if (command->has_name(name)) return command;
    }
  }
  return nullptr;
}

rtproc_t* rtproc_table_t::find_for_word(std::string_view word) const {
  // Commands are tried in the order they were added, so when patterns overlap the earlier command
  // wins.
  for (rtproc_t* command : commands_) {
    if (command->matches(word)) return command;
  }
  return nullptr;
}

void rtproc_table_t::add(rtproc_t* command) {
  // A command has room for one table pointer, so it must leave its table before it can join
  // another.
  if (command == nullptr || command->table_ != nullptr) return;
  commands_.push_back(command);
  command->table_ = this;
}

void rtproc_table_t::remove(rtproc_t* command) {
  if (command == nullptr || command->table_ != this) return;
  std::erase(commands_, command);
  command->table_ = nullptr;
}

// ---- the context ------------------------------------------------------------------

rtproc_args_t rtproc_split_line(std::string_view line) {
  rtproc_args_t words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      // Kept with its opening quote, so that commands can tell a string.
      const size_t close = line.find('"', i + 1);
      // Without a closing quote the word runs to the end of the line.
      const size_t end = close == std::string_view::npos ? line.size() : close;
      words.emplace_back(line.substr(i, end - i));
      // Reading resumes right behind the closing quote, so text touching it starts a new word even
      // without a blank.
      i = close == std::string_view::npos ? line.size() : close + 1;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // A quote inside an unquoted word is an ordinary character and does not protect the blanks
    // after it.
    words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// The pointers are borrowed: table, frame and output must outlive their use through the context.
EBSContext::EBSContext(rtproc_table_t* table, ORXFrame* frame, rtopipe* output)
    : table_(table), frame_(frame), output_(output) {}

EBSContext::~EBSContext() = default;

ORXFrame* EBSContext::frame() { return frame_; }

rtopipe* EBSContext::output() const { return output_ != nullptr ? output_ : rtHisDev; }

int EBSContext::execute_line(std::string_view line) {
  const rtproc_args_t words = rtproc_split_line(line);
  if (words.empty() || words.front().starts_with('#') || words.front().starts_with(';')) return 1;
  rtproc_t* command = table_ != nullptr ? table_->find_for_word(words.front()) : nullptr;
  if (command == nullptr) {
    rtoprintf(output(), "Unknown command: %s\n", words.front().c_str());
    // Being negative, this answer counts as a failure in execute_blk_method, just as a command's 0
    // does.
    return kUnknownCommand;
  }
  return command->execute(words, this);
}

int EBSContext::execute_blk_method(ORXFrame*, ORXEOBlock* block, const char* blockName, rtopipe* input, int,
                                   const value_t*) {
  if (input == nullptr || input->read == nullptr) return 0;
  if (depth_ >= kMaxNesting) {
    rtoprintf(output(), "Command texts nested more than %d deep: %s not run\n", kMaxNesting,
              blockName != nullptr ? blockName : "");
    return 1;
  }
  // The whole text first: a command may read or replace the pipe's owner.
  std::string text;
  char buffer[256];
  // A flag left set by an earlier read would skip the loop and run nothing.
  input->flags &= ~qarn::kPipeEndOfInput;
  while ((input->flags & qarn::kPipeEndOfInput) == 0) {
    const int n = input->read(input, buffer, static_cast<int64_t>(sizeof buffer));
    // A read that fails or delivers nothing also ends the input; what was gathered until then is
    // still run.
    if (n <= 0) break;
    // The count is capped at the buffer size, so a callback reporting more than it was offered
    // cannot cause a read past the buffer.
    text.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer));
  }
  // A command may enter this method again through the same context, so the outer block and name
  // are saved and put back for the remaining lines of the outer text.
  ORXEOBlock* const savedBlock = block_;
  std::string savedName = std::move(blockName_);
  ++depth_;
  block_ = block;
  blockName_ = blockName != nullptr ? blockName : "";
  int failures = 0;
  size_t start = 0;
  while (start <= text.size()) {
    // The cap turns npos into the text's end; otherwise end + 1 would wrap to 0 and the loop would
    // start over. For "A\nB" the lines begin at 0 and 2, then start becomes 4, beyond size 3, and
    // the loop ends.
    const size_t end = std::min(text.find('\n', start), text.size());
    // A failed line does not stop the ones after it. The empty line behind a final line break
    // answers 1 and so adds no failure.
    if (execute_line(std::string_view(text).substr(start, end - start)) <= 0) ++failures;
    start = end + 1;
  }
  --depth_;
  block_ = savedBlock;
  blockName_ = std::move(savedName);
  return failures;
}

// The caller owns the commands and adds them to a table itself; they must stay alive for as long
// as the table should find them.
std::vector<std::unique_ptr<rtproc_t>> rtproc_standard_commands() {
  std::vector<std::unique_ptr<rtproc_t>> commands;
  commands.push_back(std::make_unique<SetCommand>());
  commands.push_back(std::make_unique<MethodCommand>());
  commands.push_back(std::make_unique<PrintCommand>());
  return commands;
}
