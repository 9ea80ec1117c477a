// The model specification string: items, keys, the bare model name, MODEL,
// and the console prompt for a specification that names no model.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "block/modelspecification.h"

namespace {

using velt::ModelSpecification;
using velt::NormaliseModelName;
using velt::ParseModelSpecification;

// The order of items matters for a bare name: it may follow keyed items but nothing may follow it.
// "runmode=S,Reactor" names Reactor, while "Reactor,runmode=S" is refused. An empty model is
// accepted when a library is given.
TEST(ModelSpecificationString, ItemsKeysAndTheBareModelName) {
  // This string must outlive the rows, since one of them keeps pointers from its c_str().
  const std::string longValue(1023, 'a');
  const std::string tooLong(1024, 'a');
  const struct Row {
    std::string text;
    bool refused;
    const char* model;    // as given
    const char* library;  // the library loaded
    const char* upper;    // MODEL
  } rows[] = {
      {"fixconnectedinletports=yes,model=D:\\Models\\Reactor.dll", false, "D:\\Models\\Reactor.dll",
       "D:\\Models\\Reactor.dll", "REACTOR"},
      {"model=reactor,library=lib2", false, "reactor", "lib2", "REACTOR"},
      {"Reactor", false, "Reactor", "Reactor", "REACTOR"},
      {"Reactor,other", true, "", "", ""},
      {"Reactor,runmode=S", true, "", "", ""},
      {"runmode=S,Reactor", false, "Reactor", "Reactor", "REACTOR"},
      {"model=", true, "", "", ""},
      {"model=,library=lib2", false, "", "lib2", ""},
      {"MODEL=x", false, "x", "x", "X"},
      {"Model=x", false, "x", "x", "X"},
      // A path seen, even empty, refuses later bare items.
      {"path=,Reactor", true, "", "", ""},
      {"model=a/b/c.DLL", false, "a/b/c.DLL", "a/b/c.DLL", "C"},
      {"model=c:reactor.so", false, "c:reactor.so", "c:reactor.so", "REACTOR.SO"},
      {"unknown=1,model=x", true, "", "", ""},
      {"checktype=a,checkversion=b,model=x", false, "x", "x", "X"},
      // Values fill the 1024-character buffer at most: one over is refused.
      {"model=" + longValue, false, longValue.c_str(), longValue.c_str(), nullptr},
      {"model=" + tooLong, true, "", "", ""},
      {"model=x,library=" + tooLong, true, "", "", ""},
      {tooLong, true, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 60));
    const ModelSpecification parsed = ParseModelSpecification(row.text);
    EXPECT_EQ(parsed.refused, row.refused);
    // A refused row has no further expectations; its empty strings are only fillers.
    if (row.refused) continue;
    EXPECT_EQ(parsed.model, row.model);
    // The library item wins when there is one, otherwise the model text is the library:
    // "model=reactor,library=lib2" loads lib2, "MODEL=x" loads x.
    EXPECT_EQ(parsed.LibraryToLoad(), row.library);
    if (row.upper != nullptr) {
      // The directory or drive and a .dll ending in any case are dropped, and the rest is put in
      // capitals: "a/b/c.DLL" gives "C". Other endings stay, so "c:reactor.so" gives "REACTOR.SO".
      EXPECT_EQ(NormaliseModelName(parsed.model), row.upper);
    }
  }
}

TEST(ModelSpecificationString, FlagsAndOptionValues) {
  const ModelSpecification first = ParseModelSpecification("fixconnectedinletports=yes,model=D:\\Models\\Reactor.dll");
  EXPECT_TRUE(first.FixesConnectedInletPorts());
  EXPECT_FALSE(first.EOModel());

  const ModelSpecification parsed =
      ParseModelSpecification("model=x,eomodel=Yes,fixconnectedinletports=no,host=corvane,runmode=Dyn,cfg=c1,create=k");
  EXPECT_TRUE(parsed.EOModel());
  EXPECT_FALSE(parsed.FixesConnectedInletPorts());
  EXPECT_EQ(parsed.host, "corvane");
  EXPECT_EQ(parsed.runMode, "Dyn");
  EXPECT_EQ(parsed.cfg, "c1");
  EXPECT_EQ(parsed.create, "k");

  // Case does not matter but the whole word does: "Yes" sets the flag above, "yess" does not.
  EXPECT_FALSE(ParseModelSpecification("model=x,eomodel=yess").EOModel());
  const ModelSpecification none = ParseModelSpecification("path=p,runmode=S");
  EXPECT_FALSE(none.hasModel || none.hasLibrary) << "nothing named: the console is asked";
}

struct Console {
  // The input stream reads the caller's string in place, so that string must outlive the console.
  explicit Console(const std::string& input) {
    in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    out = open_memstream(&text, &size);
  }
  // The output stream is closed before its buffer is freed, because closing still writes to that
  // buffer.
  ~Console() {
    std::fclose(in);
    std::fclose(out);
    std::free(text);
  }
  std::string Written() {
    // Without the flush, text and size might not yet show what was written.
    std::fflush(out);
    return std::string(text, size);
  }
  std::FILE* in;
  std::FILE* out;
  char* text = nullptr;
  std::size_t size = 0;
};

TEST(ModelSpecificationString, ConsolePromptReadsAtMostTheBuffer) {
  // Reading stops at the first character that the prompt does not take, so "my model_1 "x";more"
  // ends before the semicolon. A bare newline and an empty input are both accepted as an empty
  // name.
  const struct Row {
    std::string input;
    bool accepted;
    std::string name;
  } rows[] = {
      {"C:\\Models\\Reactor.dll\nrest", true, "C:\\Models\\Reactor.dll"},
      {"my model_1 \"x\";more", true, "my model_1 \"x\""},
      {"\n", true, ""},
      {"", true, ""},
      {std::string(1023, 'm') + "\n", true, std::string(1023, 'm')},
      {std::string(1024, 'm') + "\n", false, ""},
      {std::string(5000, 'm'), false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.substr(0, 40));
    Console console(row.input);
    // A refused answer must clear the name as well, not leave the old text in it.
    std::string name = "stale";
    EXPECT_EQ(velt::PromptForModelName(console.in, console.out, name), row.accepted);
    EXPECT_EQ(name, row.name);
    EXPECT_EQ(console.Written(), "Missing (\"model=exported_block_name\"), Please provide model dll: ");
  }
}

TEST(ModelSpecificationString, ARefusedAnswerIsReadWholeAndNotTakenForTheNext) {
  const std::string input = std::string(2000, 'a') + "\nnext\n";
  Console console(input);
  std::string name;
  EXPECT_FALSE(velt::PromptForModelName(console.in, console.out, name));
  // All 2000 letters are consumed although the answer is refused, and reading stops just before
  // the newline.
  EXPECT_EQ(std::fgetc(console.in), '\n');
}

}  // namespace
