// Assignment with precedence and clipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/krmodelstate.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// Drives Assign on single properties and on variables and parameters, checking the returned
// status, the records left behind, the dependents notified and the text printed. Each value
// carries a 32-bit word holding its precedence level, and that word decides whether the value
// becomes current, is stored lower down or is turned away. Later tests add bounds, valid sets and
// the printing of user assignments. The table tests build new properties for each case, since
// records pile up on a property, and open a PrintCapture before assigning so that the messages
// land in it.
class AssignTest : public ModelTest {};

// The level sits from bit 23 upwards: Level(124) is 124 * 2^23 = 0x3E000000, the same word as
// kServer124. kUser124 is that word with the top bit set, so the two share a level and differ in
// class.
constexpr uint32_t Level(uint32_t level) { return level << 23; }
constexpr uint32_t kUser124 = 0xBE000000u;
constexpr uint32_t kServer124 = 0x3E000000u;
constexpr uint32_t kEO = KR_AssignmentPrecedence::kEOBit;

struct Record {
  double value;
  uint32_t word;
};

// Reads the records from index 0, the current value, down to the weakest. In the tables {5, 2, 1}
// therefore means that 5 is in force, 2 waits below it and 1 is the default.
std::vector<double> Values(const KR_VarParamProp& p) {
  std::vector<double> values;
  for (uint32_t i = 0; i < p.ValueRecords(); ++i) values.push_back(p.ValueRecord(i)->Real());
  return values;
}

// Status, stored records and notification are checked separately because they do not follow one
// another. A 2 at level 122 under a user 5 is stored although the status is Unchanged, while a new
// default 7 over the default 1 reports Changed and notifies nobody.
TEST_F(AssignTest, PrecedenceMatrix) {
  struct Case {
    const char* what;
    std::vector<Record> stack;  // assigned in order over the default 1.0
    Record v;
    KR_AssignStatus status;
    std::vector<double> records;
    bool notified;
    const char* message;
  };
  // A server value at 124 against a connection value at 126 shows that the numbers count too: an
  // equal 4 passes quietly as Unchanged, a different 6 is rejected with a message. In both cases
  // the records stay {4, 1}, so the weaker value is not kept below.
  const Case cases[] = {
      {"model value over the default", {}, {2, Level(122)}, KR_AssignChanged, {2, 1}, true, nullptr},
      {"model value under a user value", {{5, kUser124}}, {2, Level(122)}, KR_AssignUnchanged, {5, 2, 1}, false, nullptr},
      {"same level, equal value", {{2, Level(123)}}, {2, Level(123)}, KR_AssignUnchanged, {2, 1}, false, nullptr},
      {"same level, new value", {{2, Level(123)}}, {3, Level(123)}, KR_AssignChanged, {3, 1}, true, nullptr},
      {"server value equal to a connection value", {{4, Level(126)}}, {4, kServer124}, KR_AssignUnchanged, {4, 1}, false,
       nullptr},
      {"server value under a connection value", {{4, Level(126)}}, {6, kServer124}, KR_AssignRejected, {4, 1}, false,
       "a system assignment to this property has higher precedence"},
      {"system value overwrites", {{4, Level(127)}}, {5, Level(127)}, KR_AssignChanged, {5, 1}, true, nullptr},
      {"a default replaces the default record", {}, {7, 0}, KR_AssignChanged, {7}, false, nullptr},
      {"a default under a model value", {{3, Level(123)}}, {7, 0}, KR_AssignUnchanged, {3, 7}, false, nullptr},
      {"user value over a model value", {{3, Level(123)}}, {8, kUser124}, KR_AssignChanged, {8, 3, 1}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrintCapture capture;
    KR_RealVarParamProp p;
    KR_Value base(1.0, 0u);
    // Word 0 makes this the default record, which the expected lists show as their trailing 1
    // unless the case replaces it.
    p.Assign(&base);
    for (const Record& r : c.stack) {
      KR_Value value = WithWord(r.value, r.word);
      p.Assign(&value);
    }
    CountingNode node;
    // Joined only after the stack is in place, so that the count covers the assignment under test
    // and not its preparation.
    p.AddDependent(&node);
    KR_Value v = WithWord(c.v.value, c.v.word);
    EXPECT_EQ(p.Assign(&v), c.status);
    EXPECT_EQ(Values(p), c.records);
    EXPECT_EQ(node.notified > 0, c.notified);
    if (c.message != nullptr) {
      EXPECT_TRUE(capture.Saw(c.message));
    } else {
      // The capture was opened before the stack was built, so a message from a preparing
      // assignment would fail the case as well.
      EXPECT_TRUE(capture.messages.empty());
    }
    // The node is declared after the property and so is destroyed first; it has to leave the
    // dependents before that.
    p.RemoveDependent(&node);
  }
}

// A text shows the copy best: had the property kept only a pointer to the caller's value, fv()
// would read destroyed storage after the inner block.
TEST_F(AssignTest, TheCallerKeepsItsValue) {
  KR_StringVarParamProp p;
  {
    KR_Value text("first", 0u);
    text.SetWord(Level(123));
    p.Assign(&text);
  }  // the value is gone: the property kept a copy
  EXPECT_STREQ(p.fv(), "first");
}

// The default 1 is an integer, so the real 2.9 is converted on its way in and truncated to 2, not
// rounded to 3. The conversion does not count against the assignment, which still reports Changed.
TEST_F(AssignTest, CopiesTakeTheTypeOfTheFirstRecord) {
  KR_IntegerVarParamProp p;
  KR_Value one(1, 0u);
  p.Assign(&one);
  KR_Value real = WithWord(2.9, Level(123));
  EXPECT_EQ(p.Assign(&real), KR_AssignChanged);
  EXPECT_EQ(p.GetCurrentValue()->ValueType(), TQValue::kInteger);
  EXPECT_EQ(p.Integer(), 2);
}

TEST_F(AssignTest, EquationOrientedWrites) {
  ScriptedModel root;
  RealArray array;
  array.AddProperty(&root, "A", "", KR_DirectionNone, false);
  // The structural flag means that an array depends on the property. Only the user write at 124 is
  // refused for that; the server write at the same level goes through with or without the array.
  struct Case {
    uint32_t word;
    bool structural;
    KR_AssignStatus status;
    bool hasEORecord;
  };
  const Case cases[] = {
      {kServer124 | kEO, false, KR_AssignChanged, true},
      {kServer124 | kEO, true, KR_AssignChanged, true},
      {kUser124 | kEO, false, KR_AssignChanged, true},
      {kUser124 | kEO, true, KR_AssignRejected, false},
      {Level(123) | kEO, false, KR_AssignChanged, false},  // only 124 and 125 stay EO
  };
  for (const Case& c : cases) {
    PrintCapture capture;
    KR_RealVarParamProp p;
    KR_Value base(1.0, 0u);
    p.Assign(&base);
    if (c.structural) p.AddArrayDependent(&array);
    KR_Value v = WithWord(3.0, c.word);
    EXPECT_EQ(p.Assign(&v), c.status) << std::hex << c.word;
    EXPECT_EQ(p.EORecord() != nullptr, c.hasEORecord) << std::hex << c.word;
    // Compares two booleans, so the message must appear for the rejected case and must be absent
    // for the others.
    EXPECT_EQ(capture.Saw("EO user assignment to"), c.status == KR_AssignRejected);
    // The array outlives p, which is made anew for each case, so the link is undone while both
    // still exist.
    if (c.structural) p.RemoveArrayDependent(&array);
  }
}

// Each case builds its object under a root named B1, assigns and returns the status, and the loop
// compares that status and the printed text. Checks on the stored number sit inside the lambdas
// because the object is gone once they return.
TEST_F(AssignTest, ClippingPerClassAndDiagnosticLevel) {
  struct Case {
    const char* what;
    int diag;
    std::function<KR_AssignStatus(KR_Containable& root)> run;
    KR_AssignStatus status;
    const char* message;  // null: nothing printed
  };
  // Returns a runner for a given word, so that one scenario, -1 against a LOWER of 0, can be run
  // as a model and as a user assignment. The word is captured by value because the runner is
  // called long after this call has ended.
  auto realVariableBelowLower = [](uint32_t word) {
    return [word](KR_Containable& root) {
      auto* v = new KR_REALVARIABLE(true);
      v->AddProperty(&root, "V", "", KR_DirectionNone, false);
      KR_Value lower = AtLevel(0.0, 123);
      v->LOWER().Assign(&lower);
      KR_Value value = WithWord(-1.0, word);
      const KR_AssignStatus status = v->Assign(&value);
      EXPECT_EQ(v->fv(), 0.0);
      // The variable lives on the heap and is ended through Destroy, so its value has to be read
      // before this.
      v->Destroy();
      return status;
    };
  };
  // The first three cases differ only in word and diagnostic level. The clip is the same in all,
  // but a model value is reported at 8 and not at 5, while a user value is already reported at 5.
  const Case cases[] = {
      {"model value below LOWER, diag 5", 5, realVariableBelowLower(Level(123)), KR_AssignClippedToLower, nullptr},
      {"model value below LOWER, diag 8", 8, realVariableBelowLower(Level(123)), KR_AssignClippedToLower,
       "Assignment of -1 to B1.V is less than lower bound of 0, clipping VALUE to LOWER"},
      {"user value below LOWER, diag 5", 5, realVariableBelowLower(kUser124), KR_AssignClippedToLower,
       "clipping VALUE to LOWER"},
      {"lower bound above a user VALUE", 5,
       [](KR_Containable& root) {
         // A user VALUE holds against a weaker bound: LOWER is asked to be 5, VALUE is 2 at user
         // 124, so the bound gives way and is stored as 2.
         KR_REALVARIABLE v;
         v.AddProperty(&root, "V", "", KR_DirectionNone, false);
         KR_Value value = WithWord(2.0, kUser124);
         v.Assign(&value);
         KR_Value lower = AtLevel(5.0, 123);
         const KR_AssignStatus status = v.LOWER().Assign(&lower);
         EXPECT_EQ(v.KR_LOWERValue(), 2.0);
         return status;
       },
       KR_AssignBoundClippedToValue,
       "Assignment of 5 to B1.V.LOWER exceeds the variable's VALUE of 2, clipping bound to VALUE"},
      {"lower bound of higher precedence, diag 8", 8,
       [](KR_Containable& root) {
         // Here VALUE is still the default 1, which is weaker than the bound at 123. The bound
         // stays at 5 and only a warning is printed, so VALUE lies below LOWER when the assignment
         // returns.
         KR_REALVARIABLE v;
         v.AddProperty(&root, "V", "", KR_DirectionNone, false);
         KR_Value lower = AtLevel(5.0, 123);
         const KR_AssignStatus status = v.LOWER().Assign(&lower);
         EXPECT_EQ(v.KR_LOWERValue(), 5.0);
         return status;
       },
       // The clip answers 5: the bound keeps its number and is assigned.
       KR_AssignChanged, "Warning, assignment of 5 to B1.V.LOWER exceeds the variable's current VALUE of 1"},
      {"slack always reports", 5,
       [](KR_Containable& root) {
         // A model value at level 123 is reported at diagnostic level 5 here, where the same class
         // of value on a real variable clips silently.
         KR_SLACKVARIABLE v;
         v.AddProperty(&root, "S", "", KR_DirectionNone, false);
         KR_Value upper = AtLevel(3.0, 123);
         v.UPPER().Assign(&upper);
         KR_Value value = AtLevel(4.0, 123);
         return v.Assign(&value);
       },
       KR_AssignClippedToUpper, "Assignment of 4 to B1.S exceeds upper bound of 3, clipping VALUE to UPPER"},
      {"real parameter above UPPER", 5,
       [](KR_Containable& root) {
         KR_REALPARAMETER p;
         p.AddProperty(&root, "P", "", KR_DirectionNone, false);
         KR_Value upper = AtLevel(3.0, 123);
         p.UPPER().Assign(&upper);
         KR_Value value = AtLevel(4.5, 123);
         const KR_AssignStatus status = p.Assign(&value);
         EXPECT_EQ(p.fv(), 3.0);
         return status;
       },
       KR_AssignClippedToUpper, "Assignment of 4.5 to B1.P exceeds upper bound of 3, clipping VALUE to UPPER"},
      {"integer parameter saturates a huge real", 5,
       [](KR_Containable& root) {
         // 1e20 does not fit an int, so it has to be limited before it is stored as one. The
         // result is the bound 100, and the value type stays integer although a real was assigned.
         KR_INTEGERPARAMETER p;
         p.AddProperty(&root, "N", "", KR_DirectionNone, false);
         KR_Value upper(100, 0u);
         upper.SetWord(Level(123));
         p.UPPER().Assign(&upper);
         KR_Value value = AtLevel(1e20, 123);
         const KR_AssignStatus status = p.Assign(&value);
         EXPECT_EQ(p.fv(), 100);
         EXPECT_EQ(p.ValueType(), TQValue::kInteger);
         return status;
       },
       KR_AssignClippedToUpper, "exceeds upper bound of 100, clipping VALUE to UPPER"},
      {"integer value clipped to a bound past the int range", 8,
       [](KR_Containable& root) {
         // The bound itself does not fit: LOWER is 3e9 and the largest int is 2147483647. The
         // value 5 is below LOWER and is raised towards it, but stops at 2147483647 instead of
         // wrapping round.
         KR_INTEGERVARIABLE v;
         v.AddProperty(&root, "I", "", KR_DirectionNone, false);
         KR_Value lower = AtLevel(3e9, 127);
         v.LOWER().Assign(&lower);
         KR_Value value(5, 0u);
         value.SetWord(Level(123));
         const KR_AssignStatus status = v.Assign(&value);
         EXPECT_EQ(v.Integer(), 2147483647);
         return status;
       },
       KR_AssignClippedToLower, "clipping VALUE to LOWER"},
      {"a text for a real variable", 5,
       [](KR_Containable& root) {
         // A text that is no number is refused outright, and the variable goes on answering its
         // default 1.
         KR_REALVARIABLE v;
         v.AddProperty(&root, "V", "", KR_DirectionNone, false);
         KR_Value text("abc", 0u);
         text.SetWord(Level(123));
         const KR_AssignStatus status = v.Assign(&text);
         EXPECT_EQ(v.fv(), 1.0);
         return status;
       },
       KR_AssignRejected, "has been rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the case runs, as the same assignment may print or stay silent depending on this
    // level.
    ModelDiagLevelScope diag(c.diag);
    PrintCapture capture;
    ScriptedModel root;
    root.SetName("B1", false);
    EXPECT_EQ(c.run(root), c.status);
    if (c.message != nullptr) {
      // The streamed part is evaluated only on failure, and failure may mean that nothing was
      // printed at all, hence the test for an empty list before front().
      EXPECT_TRUE(capture.Saw(c.message)) << (capture.messages.empty() ? "" : capture.messages.front());
    } else {
      // No such test is needed here, because this check fails only when there is at least one
      // message.
      EXPECT_TRUE(capture.messages.empty()) << capture.messages.front();
    }
  }
}

// Clipping a shared default (InitializeSystemAttributes) happens in a copy.
TEST_F(AssignTest, ClippingNeverWritesASharedDefault) {
  // LOWER at 5 lies above the default VALUE of 1, which gives InitializeSystemAttributes something
  // to clip. The default must still read 1 afterwards, both through this variable and through a
  // fresh one, which would show 5 if the shared record had been written.
  KR_REALVARIABLE v;
  KR_Value lower = AtLevel(5.0, 123);
  v.LOWER().Assign(&lower);
  v.InitializeSystemAttributes();
  EXPECT_EQ(v.KR_DefaultVALUE()->Real(), 1.0);
  KR_REALVARIABLE fresh;
  EXPECT_EQ(fresh.fv(), 1.0);
}

// The match with VALID ignores case and the stored text takes the set's spelling, so "alpha"
// becomes "Alpha". A text outside the set is rejected and leaves the parameter empty; the message
// comes only at level 8, and not even there for a parameter named GLOBALPROPMODE.
TEST_F(AssignTest, StringParametersTakeTheSpellingOfTheirValidSet) {
  struct Case {
    const char* name;
    const char* value;
    int diag;
    KR_AssignStatus status;
    const char* stored;
    bool message;
  };
  const Case cases[] = {
      {"MODE", "alpha", 5, KR_AssignChanged, "Alpha", false},
      {"MODE", "gamma", 5, KR_AssignRejected, "", false},
      {"MODE", "gamma", 8, KR_AssignRejected, "", true},
      {"GLOBALPROPMODE", "local", 8, KR_AssignRejected, "", false},
  };
  for (const Case& c : cases) {
    ModelDiagLevelScope diag(c.diag);
    PrintCapture capture;
    KR_STRINGPARAMETER p;
    p.SetName(c.name, false);
    auto* set = new KR_StrSetValue();
    *set += "Alpha";
    *set += "Beta";
    KR_Value valid(set, false, 0u);
    valid.SetWord(Level(127));
    p.VALID().Assign(&valid);
    KR_Value value(c.value, 0u);
    value.SetWord(Level(123));
    EXPECT_EQ(p.Assign(&value), c.status) << c.value;
    EXPECT_STREQ(p.fv(), c.stored);
    EXPECT_EQ(capture.Saw("VALID does not contain the value"), c.message) << c.value;
  }
  // No VALID has been assigned here, so there is no set to match against and the text is accepted.
  KR_STRINGPARAMETER open;
  KR_Value anything("whatever", 0u);
  anything.SetWord(Level(123));
  EXPECT_EQ(open.Assign(&anything), KR_AssignChanged);
}

// Printing takes two passes: a null buffer only counts the characters, then the same call fills a
// buffer of that size. If the two passes counted differently, the second could write past the end.
TEST_F(AssignTest, PrintUserAssignmentsMeasuresWhatItPrints) {
  KR_REALVARIABLE v;
  KR_Value value = WithWord(3.5, kUser124);
  v.Assign(&value);
  KR_Value lower = WithWord(-2.0, kUser124);
  v.LOWER().Assign(&lower);
  KR_Value spec(KR_SpecFixed, 0u);
  spec.SetWord(kUser124);
  v.SPEC().Assign(&spec);
  int measured = 0;
  v.PrintUserAssignments("B1.V", measured, nullptr);
  // One more than measured, since the count leaves out the terminating zero.
  std::string buffer(static_cast<size_t>(measured) + 1, '\0');
  int printed = 0;
  v.PrintUserAssignments("B1.V", printed, buffer.data());
  EXPECT_EQ(printed, measured);
  // Measures up to the first zero, so a zero in the middle of the text or a short write would show
  // here.
  EXPECT_EQ(std::string(buffer.c_str()).size(), static_cast<size_t>(measured));
  EXPECT_NE(buffer.find("B1.V.LOWER:"), std::string::npos);
  // The colon matters: "B1.V" alone would also be found in "B1.V.LOWER:", while "B1.V:" proves
  // that VALUE has a line of its own.
  EXPECT_NE(buffer.find("B1.V:"), std::string::npos);
}

}  // namespace
}  // namespace velt::test
