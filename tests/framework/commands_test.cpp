// Host commands: names and patterns, the table and its commands going in
// either order, command lines split and run by the EBS context from a pipe,
// the framework's own commands, the host-method service and the interrupt
// flag.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "framework/core/hostmethods.h"
#include "framework/core/rtoproc.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtosignal.h"

namespace {

// Counts its runs and answers a fixed number.
class CountingCommand final : public rtproc_t {
 public:
  // Both arrays must end in a null pointer, since no count goes with them. The 7 handed to the
  // base is the number that proc_class() gives back below.
  CountingCommand(const char* const* names, const char* const* patterns, int answer)
      : rtproc_t(names, patterns, "counting\nmore help\n", 7), answer_(answer) {}
  int execute(const rtproc_args_t& args, EBSContext*) override {
    // Copied because the words arrive by reference. A test can then look at them after the line
    // has been run, though just the latest run is kept.
    lastArgs = args;
    ++runs;
    return answer_;
  }
  int runs = 0;
  rtproc_args_t lastArgs;

 private:
  // The EBS context takes 0 as a failed command and adds it to its failure count, while 1 passes
  // as success.
  int answer_;
};

constexpr const char* kGoNames[] = {"GO", "START", nullptr};
// The anchors make a pattern cover the whole word: RUN12 fits "^RUN[0-9]+$", RUN lacks the digit
// and GOX runs past "^GO$". The last entry is not a well-formed regular expression. It must select
// nothing, not even the same two characters typed as a word, and must not spoil the patterns
// beside it.
constexpr const char* kGoPatterns[] = {"^GO$", "^RUN[0-9]+$", "([", nullptr};

TEST(HostCommands, NamesAndPatternsSelectCommands) {
  rtproc_table_t table;
  CountingCommand go(kGoNames, kGoPatterns, 1);
  table.add(&go);
  table.add(&go);  // once only
  EXPECT_EQ(table.size(), 1u);
  const struct {
    const char* word;
    bool selects;
  } words[] = {{"GO", true}, {"go", true}, {"RUN12", true}, {"RUN", false}, {"GOX", false}, {"([", false}};
  // Each row compares two truth values, so a word that should select nothing fails the test if it
  // finds the command. The lower-case "go" shows that case does not matter.
  for (const auto& w : words) EXPECT_EQ(table.find_for_word(w.word) == &go, w.selects) << w.word;
  // lookup_command takes a null-ended list of words. No pattern fits "start", so just the name
  // START, compared without case, can bring the command here.
  const char* start[] = {"start", nullptr};
  const char* none[] = {"STOP", nullptr};
  EXPECT_EQ(table.lookup_command(start), &go);
  EXPECT_EQ(table.lookup_command(none), nullptr);
  EXPECT_EQ(table.lookup_command(nullptr), nullptr);
  EXPECT_EQ(go.proc_class(), 7);
  table.remove(&go);
  // Removing a command that is no longer in the table does nothing. The command's own link to the
  // table must be cleared as well, which the last check covers.
  table.remove(&go);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(go.table(), nullptr);
}

TEST(HostCommands, TableAndCommandGoInEitherOrder) {
  // Table and command point at each other and neither owns the other, so whichever goes first has
  // to undo the link on the other side.
  for (const bool tableFirst : {false, true}) {
    auto table = std::make_unique<rtproc_table_t>();
    auto command = std::make_unique<CountingCommand>(kGoNames, kGoPatterns, 1);
    table->add(command.get());
    if (tableFirst) {
      table.reset();
      EXPECT_EQ(command->table(), nullptr);
      // The command now goes after its table. If its link had not been cleared, its destructor
      // would reach into freed memory.
      command.reset();
    } else {
      // Here the command goes first and must take itself out, or the table would keep a pointer to
      // a dead object.
      command.reset();
      EXPECT_EQ(table->size(), 0u);
    }
  }
}

TEST(HostCommands, TheContextRunsEachLineOfAPipe) {
  rtproc_table_t table;
  CountingCommand go(kGoNames, kGoPatterns, 1);
  constexpr const char* kNoNames[] = {"NO", nullptr};
  constexpr const char* kNoPatterns[] = {"^NO$", nullptr};
  // Answers 0, so its line counts as failed although the command was found and run.
  CountingCommand no(kNoNames, kNoPatterns, 0);
  table.add(&go);
  table.add(&no);
  std::string output;
  rtopipe* out = qarn::CreateSinkPipe([&](std::string_view text) { output.append(text); });
  EBSContext context(&table, nullptr, out);
  // Four of the seven lines reach command lookup: GO, NO, WHAT and RUN7. The blank line and those
  // starting with # or ; are passed over without counting as failures, the \r before a line end is
  // not part of the word, and blanks before RUN7 are dropped.
  const std::string text = "GO a \"two words\" b\n\n# a comment\n; another\r\nNO\nWHAT now\n  RUN7\n";
  // A text longer than one read of the context, so that it comes in pieces.
  const std::string longText = std::string(300, ' ') + "GO\n" + text;
  for (const std::string& t : {text, longText}) {
    // The context, table and commands serve both passes, so the counts and the gathered output
    // must start afresh each time.
    go.runs = 0;
    output.clear();
    rtopipe* in = qarn::CreateTextPipe(t);
    // Two failures: NO answers 0, WHAT is unknown.
    EXPECT_EQ(context.execute_blk_method(nullptr, nullptr, "B1", in, 0, nullptr), 2);
    // GO and RUN7 make two runs. The longer text has one more GO behind its 300 blanks, which
    // makes three.
    EXPECT_EQ(go.runs, t == text ? 2 : 3);
    EXPECT_EQ(go.lastArgs, (rtproc_args_t{"RUN7"}));
    EXPECT_EQ(output, "Unknown command: WHAT\n");
    EXPECT_EQ(context.current_block(), nullptr);
    // The context reads the pipe to its end but leaves it to the caller to destroy.
    rtodestroy(in);
  }
  // A quoted part stays one word. Its opening quote is kept as a mark that the word was quoted and
  // the closing one is dropped. Without a closing quote the word runs to the end of the line.
  EXPECT_EQ((rtproc_split_line("GO a \"two words\" b")), (rtproc_args_t{"GO", "a", "\"two words", "b"}));
  EXPECT_EQ(rtproc_split_line("  \"unclosed text"), (rtproc_args_t{"\"unclosed text"}));
  // A null pipe counts as an empty text: nothing runs and nothing fails.
  EXPECT_EQ(context.execute_blk_method(nullptr, nullptr, "B1", nullptr, 0, nullptr), 0);
  rtodestroy(out);
}

TEST(HostCommands, StandardPrintWritesItsWords) {
  rtproc_table_t table;
  const auto commands = rtproc_standard_commands();
  // The table gets bare pointers, so the container of commands must stay alive as long as lines
  // are run.
  for (const auto& command : commands) table.add(command.get());
  std::string output;
  rtopipe* out = qarn::CreateSinkPipe([&](std::string_view text) { output.append(text); });
  EBSContext context(&table, nullptr, out);
  // The words are joined by single blanks, and the quote mark kept on "big world" by the splitter
  // must not be printed.
  EXPECT_EQ(context.execute_line("print hello \"big world\""), 1);
  EXPECT_EQ(output, "hello big world\n");
  // Without a block, SET and METHOD refuse.
  EXPECT_EQ(context.execute_line("SET X 1"), 0);
  EXPECT_EQ(context.execute_line("METHOD SOLVE"), 0);
  rtodestroy(out);
}

// Runs its own text again, as a method whose text runs the same method.
class AgainCommand final : public rtproc_t {
 public:
  AgainCommand() : rtproc_t(kNames, kPatterns, "", 0) {}
  int execute(const rtproc_args_t&, EBSContext* context) override {
    ++runs;
    rtopipe* in = qarn::CreateTextPipe("AGAIN\n");
    // The inner text runs on the same context, which is how the context can count the depth.
    const int failures = context->execute_blk_method(nullptr, nullptr, "B1", in, 0, nullptr);
    rtodestroy(in);
    // Turns a count of failed lines into a command's answer, so a failure at the deepest level
    // makes each level above it fail too.
    return failures == 0 ? 1 : 0;
  }
  int runs = 0;

 private:
  static constexpr const char* kNames[] = {"AGAIN", nullptr};
  static constexpr const char* kPatterns[] = {"^AGAIN$", nullptr};
};

TEST(HostCommands, ATextThatRunsItselfEndsAtTheNestingBound) {
  rtproc_table_t table;
  AgainCommand again;
  table.add(&again);
  std::string output;
  rtopipe* out = qarn::CreateSinkPipe([&](std::string_view text) { output.append(text); });
  EBSContext context(&table, nullptr, out);
  // The refused text counts as a failure, and that 0 is passed up through all the levels to this
  // first line.
  EXPECT_EQ(context.execute_line("AGAIN"), 0);
  // The outer line runs once, then once in each text at depths 1 to the
  // bound; the text one deeper is refused.
  EXPECT_EQ(again.runs, EBSContext::kMaxNesting + 1);
  // The message appears once: the levels above just pass the failure on and print nothing. Its 32
  // ties the bound to the run count, giving 33 runs.
  EXPECT_EQ(output, "Command texts nested more than 32 deep: B1 not run\n");
  rtodestroy(out);
}

TEST(HostMethodService, HandsOutMethodPipesByName) {
  RTOHostMethods host;
  // Defined in lower case and asked for in upper case below, so names are matched without case.
  // The pipe's label is the name as asked for.
  host.Define("b1.ebsolve", "PRINT x\n");
  void* service = nullptr;
  EXPECT_EQ(host.QueryService(IID_IUnknown, &service), E_NOINTERFACE);
  ASSERT_EQ(host.QueryService(IID_IRTOHostMethodService, &service), S_OK);
  auto* methods = static_cast<IRTOHostMethodService*>(service);
  IRTOHostMethodAccessor* accessor = nullptr;
  ASSERT_EQ(methods->GetAccessor(&host, IID_IRTOHostMethodService, IID_IRTOHostMethodService, &accessor), S_OK);
  // Given back before the accessor is used, so the accessor has to work without the caller holding
  // the service.
  methods->Release();
  rtopipe* method = nullptr;
  // S_FALSE passes the SUCCEEDED test, so a caller has to look at the code itself or at the
  // pointer, which stays null.
  EXPECT_EQ(accessor->GetMethod(&method, "NOSUCH"), S_FALSE);
  EXPECT_EQ(method, nullptr);
  ASSERT_EQ(accessor->GetMethod(&method, "B1.EBSOLVE"), S_OK);
  accessor->Release();
  // Both helpers are gone while the pipe is still open, so reading the pipe must not depend on
  // them.
  EXPECT_EQ(host.LiveHelpers(), 0);
  EXPECT_STREQ(qarn::TextPipeLabel(method), "B1.EBSOLVE");
  char buffer[16] = {};
  // Seven characters and the line feed make 8. A read gives a byte count, so the string below is
  // built with that length.
  EXPECT_EQ(method->read(method, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer, 8), "PRINT x\n");
  EXPECT_EQ(method->read(method, buffer, sizeof buffer), 0);
  EXPECT_NE(method->flags & qarn::kPipeEndOfInput, 0u);
  rtodestroy(method);
}

TEST(Interrupt, CtrlCSetsTheFlagUntilCleared) {
  // Must succeed before the signal is raised, because the default action of SIGINT ends the
  // process.
  ASSERT_TRUE(qarn::InstallCtrlCHandler());
  qarn::ClearCtrlC();
  EXPECT_EQ(rtosignal_ctrlc_pressed(), 0);
  // raise returns after the handler has run in this thread, so the flag can be read at once
  // without waiting.
  std::raise(SIGINT);
  EXPECT_EQ(rtosignal_ctrlc_pressed(), 1);
  qarn::ClearCtrlC();
  EXPECT_EQ(rtosignal_ctrlc_pressed(), 0);
}

}  // namespace
