// Variable search over a model library loaded by a block: patterns with
// wildcards at every level, array indices, block references and bad
// patterns, as FindMatchingVariables answers them and GetVariableValues
// reads them; and the pattern matcher and natural order on their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "automation/comwrapper.h"
#include "automation/ptrvectorwrapper.h"
#include "automation/nodevalue.h"
#include "automation/variablesearch.h"
#include "automationkit.h"
#include "block/orxveltexp.h"
#include "framework/utils/rtovalue.h"
#include "model/krvariable.h"
#include "platform/safearray.h"

namespace {

using velt::automation::testing::BlockPtr;
using velt::automation::testing::Call;
using velt::automation::testing::LoadedLibraryBlock;

// The first member answers a collection of the variables found. The second takes either such a
// collection or a pattern text and answers the values as an array of texts.
constexpr DISPID kFindMatchingVariables = 8279;
constexpr DISPID kGetVariableValues = 8299;

// The texts of a VT_ARRAY | VT_VARIANT result; "<empty>" for an Empty
// element.
std::vector<std::string> Texts(const VARIANT& result) {
  std::vector<std::string> texts;
  // A marker of its own keeps "no array at all" apart from an array without elements, which gives
  // an empty vector.
  if (result.vt != (VT_ARRAY | VT_VARIANT) || result.parray == nullptr) return {"<no array>"};
  // These start values describe an empty array, so the loop does nothing if the bounds cannot be
  // read.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(result.parray, 1, &lower);
  SafeArrayGetUBound(result.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  for (LONG i = lower; i <= upper; ++i) {
    // SafeArrayGetElement hands out a copy of the element, whose string belongs to this function.
    // It is cleared in every round, after its text has been taken.
    VARIANT element;
    VariantInit(&element);
    SafeArrayGetElement(result.parray, &i, &element);
    texts.push_back(element.vt == VT_BSTR ? velt::platform::BstrToUtf8(element.bstrVal) : "<empty>");
    VariantClear(&element);
  }
  return texts;
}

// The collection watches its variables and does not keep them alive, so a watch can come back null
// once the model has gone.
std::vector<std::string> Names(const KR_COMPtrVectorWrapper& collection) {
  std::vector<std::string> names;
  for (const velt::NodeWatch& watch : collection.Objects())
    names.push_back(watch.Get() != nullptr ? velt::automation::FullVeltNameOf(*watch.Get()) : "<gone>");
  return names;
}

class VariableSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    block = LoadedLibraryBlock();
    // A fatal failure here makes the framework skip the test body, so Model() is not called on a
    // block without a model.
    ASSERT_NE(block->Model(), nullptr);
  }
  KR_ModelType& Model() { return *block->Model(); }

  BlockPtr block;
};

// Checks each pattern in three ways that must agree: the names found, the values read from the
// collection, and the values read from the same pattern given as text.
TEST_F(VariableSearch, PatternsFindSortedVariablesAndReadTheirValues) {
  struct Row {
    const char* pattern;  // null: no argument
    std::vector<std::string> names;
    std::vector<std::string> values;
  };
  const std::vector<std::string> noNames;
  // The patterns are relative to the model, so the names carry a "B1." that the patterns lack. The
  // expected order is natural and not by character codes: T2 comes before T10, and X(-10) before
  // X(-2). The values stand in the order of the names, and a variable without a value, such as U,
  // keeps its place as an Empty element.
  const Row rows[] = {
      {nullptr,
       {"B1.A.B.X", "B1.BLOCKS(\"A.B\").X", "B1.CL", "B1.COLOR", "B1.FEED.F", "B1.FEED.T", "B1.FLAG", "B1.I", "B1.N",
        "B1.S", "B1.SUB.DEEP.T", "B1.SUB.T", "B1.T", "B1.T1", "B1.T2", "B1.T10", "B1.U", "B1.X(-10)", "B1.X(-2)",
        "B1.X(1)", "B1.X(2)", "B1.X(10)", "B1.Y(\"A\")", "B1.Y(\"B.C\")"},
       {"70.0", "60.0", "DEFAULT", "RED", "4.0", "30.0", "True", "[-10, -2, 1:2, 10]", "3", "[\"A\", \"B.C\"]", "50.0",
        "40.0", "25.5", "1.5", "2.0", "10.0", "<empty>", "-10.0", "-2.0", "1.0", "2.0", "10.0", "7.0", "8.0"}},
      {"T?", {"B1.T1", "B1.T2"}, {"1.5", "2.0"}},
      {"T*", {"B1.T", "B1.T1", "B1.T2", "B1.T10"}, {"25.5", "1.5", "2.0", "10.0"}},
      {"t1", {"B1.T1"}, {"1.5"}},
      {"*.T", {"B1.FEED.T", "B1.SUB.T"}, {"30.0", "40.0"}},
      {"~.T", {"B1.FEED.T", "B1.SUB.DEEP.T", "B1.SUB.T", "B1.T"}, {"30.0", "50.0", "40.0", "25.5"}},
      {"~2.T", {"B1.FEED.T", "B1.SUB.T", "B1.T"}, {"30.0", "40.0", "25.5"}},
      {"SUB.~", {"B1.SUB.DEEP.T", "B1.SUB.T"}, {"50.0", "40.0"}},
      {"SUB.~1", {"B1.SUB.T"}, {"40.0"}},
      {"SUB.~0", {"B1.SUB.DEEP.T", "B1.SUB.T"}, {"50.0", "40.0"}},
      // An array element is two segments, X and 1): ~1 passes them over.
      {"~1",
       {"B1.CL", "B1.COLOR", "B1.FLAG", "B1.I", "B1.N", "B1.S", "B1.T", "B1.T1", "B1.T2", "B1.T10", "B1.U"},
       {"DEFAULT", "RED", "True", "[-10, -2, 1:2, 10]", "3", "[\"A\", \"B.C\"]", "25.5", "1.5", "2.0", "10.0",
        "<empty>"}},
      {"X(*", {"B1.X(-10)", "B1.X(-2)", "B1.X(1)", "B1.X(2)", "B1.X(10)"}, {"-10.0", "-2.0", "1.0", "2.0", "10.0"}},
      {"X(-?)", {"B1.X(-2)"}, {"-2.0"}},
      {"Y(\"B.C\")", {"B1.Y(\"B.C\")"}, {"8.0"}},
      {"Y(*C*", {"B1.Y(\"B.C\")"}, {"8.0"}},
      // A block reference keeps its dots; a plain part matches its quoted
      // name.
      {"Blocks(\"A.B\").X", {"B1.BLOCKS(\"A.B\").X"}, {"60.0"}},
      {"A?B.X", {"B1.BLOCKS(\"A.B\").X"}, {"60.0"}},
      {"A.B.X", {"B1.A.B.X"}, {"70.0"}},
      {"FEED.*", {"B1.FEED.F", "B1.FEED.T"}, {"4.0", "30.0"}},
      // An unordered set has no script text: its own element stays Empty.
      {"[TU]*", noNames, {}},
      {"?", {"B1.I", "B1.N", "B1.S", "B1.T", "B1.U"}, {"[-10, -2, 1:2, 10]", "3", "[\"A\", \"B.C\"]", "25.5", "<empty>"}},
      {"NOSUCH", noNames, {}},
      {"T..X", noNames, {}},
      {"T.", noNames, {}},
      {"", noNames, {}},  // "B1." ends in a separator
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern != nullptr ? row.pattern : "(no argument)");
    Call find;
    // No argument at all asks for every variable, while an empty text finds none. The two must
    // stay distinct, hence the null pattern in the table.
    if (row.pattern != nullptr) find.Str(row.pattern);
    ASSERT_EQ(find.Get(Model(), kFindMatchingVariables), S_OK) << find.Message();
    ASSERT_EQ(find.result.vt, VT_DISPATCH);
    auto* collection = dynamic_cast<KR_COMPtrVectorWrapper*>(find.result.pdispVal);
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(Names(*collection), row.names);

    // The collection's values, in its order.
    VARIANT arg;
    VariantInit(&arg);
    // The VARIANT borrows the collection that the search result already owns, so it is not cleared
    // afterwards; clearing it would release a reference it never took.
    arg.vt = VT_DISPATCH;
    arg.pdispVal = collection;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT values;
    VariantInit(&values);
    EXPECT_EQ(Model().Invoke(kGetVariableValues, IID_NULL, 0, DISPATCH_METHOD, &params, &values, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(Texts(values), row.values);
    VariantClear(&values);

    // The same pattern from the model's root reads the same values.
    if (row.pattern != nullptr) {
      Call read;
      // GetVariableValues matches full names, so the block's name has to be written out here,
      // where FindMatchingVariables puts it in front by itself.
      read.Str(std::string("B1.") + row.pattern);
      EXPECT_EQ(read.Get(Model(), kGetVariableValues), S_OK);
      EXPECT_EQ(Texts(read.result), row.values);
    }
  }
}

// Values read as the user's locale writes numbers, here with a decimal comma.
TEST_F(VariableSearch, ValuesUseTheLocalesDecimalSeparator) {
  const char* saved = std::getenv("LC_NUMERIC");
  // Copied before the variable is changed, because setenv may invalidate the text that getenv
  // pointed to. The pointer itself is compared with null later but no longer read.
  const std::string keep = saved != nullptr ? saved : "";
  setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
  // The locale in use is remembered, so changing the environment has no effect until it is reset.
  // The same goes for the way back at the end of the test.
  velt::platform::ResetUserLocaleForTests();
  Call read;
  read.Str("B1.T?");
  EXPECT_EQ(read.Get(Model(), kGetVariableValues), S_OK);
  EXPECT_EQ(Texts(read.result), (std::vector<std::string>{"1,5", "2,0"}));
  // A variable that was not set is removed again and not set to an empty text, which would be a
  // different environment for later tests.
  if (saved != nullptr) {
    setenv("LC_NUMERIC", keep.c_str(), 1);
  } else {
    unsetenv("LC_NUMERIC");
  }
  velt::platform::ResetUserLocaleForTests();
}

TEST_F(VariableSearch, PatternLengthIsBoundedAndRefusedNotCut) {
  // "B1." and the pattern: 1,024 characters are taken, one more refused.
  const std::string fits(1024 - 3, '?');
  // 1,022 characters and the three of "B1." make 1,025, one above the limit. The limit applies to
  // the full pattern, so GetVariableValues, which is given "B1." by the caller, turns at the same
  // length.
  const std::string over(1024 - 2, '?');
  struct Row {
    DISPID member;
    std::string pattern;
    bool refused;
  };
  const Row rows[] = {
      {kFindMatchingVariables, fits, false},
      {kFindMatchingVariables, over, true},
      {kFindMatchingVariables, std::string(100000, '*'), true},
      {kGetVariableValues, "B1." + fits, false},
      {kGetVariableValues, "B1." + over, true},
  };
  for (const Row& row : rows) {
    // The size is traced in place of the pattern, which can be 100,000 characters long.
    SCOPED_TRACE(row.pattern.size());
    Call call;
    call.Str(row.pattern);
    const HRESULT hr = call.Get(Model(), row.member);
    if (row.refused) {
      EXPECT_EQ(hr, DISP_E_EXCEPTION);
      // The call itself answers the general DISP_E_EXCEPTION; the real reason travels in the
      // exception record, as a code and a message.
      EXPECT_EQ(call.info.scode, E_INVALIDARG);
      EXPECT_EQ(call.Message(), "Pattern is too long");
      EXPECT_EQ(call.result.vt, VT_EMPTY);
    } else {
      EXPECT_EQ(hr, S_OK);
      // The pattern need not match anything to succeed. The answer is then a collection or an
      // array without elements, which is still not an empty VARIANT.
      EXPECT_NE(call.result.vt, VT_EMPTY);
    }
  }
}

TEST_F(VariableSearch, MembersRefuseWhatTheyCannotUse) {
  struct Row {
    DISPID member;
    int arguments;
    bool put;
    const char* message;
  };
  const Row rows[] = {
      {kFindMatchingVariables, 1, true, "FindMatchingVariables is a method not a property"},
      {kFindMatchingVariables, 8, false, "FindMatchingVariables too many arguments"},
      {kGetVariableValues, 1, true, "GetVariableValues is a method not a property"},
      {kGetVariableValues, 0, false, "GetVariableValues expects a string argument"},
      {kGetVariableValues, 2, false, "GetVariableValues expects a string argument"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    Call call;
    // For a put the single argument is the value being assigned.
    for (int i = 0; i < row.arguments; ++i) call.Str("T*");
    const HRESULT hr = row.put ? call.Put(Model(), row.member) : call.Get(Model(), row.member);
    EXPECT_EQ(hr, DISP_E_EXCEPTION);
    // Wrong use of a member is reported as E_FAIL, while a usable call with bad contents, such as
    // a pattern that is too long or a foreign object, is reported as E_INVALIDARG.
    EXPECT_EQ(call.info.scode, E_FAIL);
    EXPECT_EQ(call.Message(), row.message);
  }
  // Seven arguments are taken; those after the first are ignored.
  Call seven;
  for (int i = 0; i < 7; ++i) seven.Str("T?");
  EXPECT_EQ(seven.Get(Model(), kFindMatchingVariables), S_OK);
  // An object that is not a search's collection is refused, not read as one.
  Call model;
  ASSERT_EQ(model.Get(Model(), 8192), S_OK);  // Application
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  // Borrowed from the earlier result, which keeps the reference; the VARIANT is therefore not
  // cleared.
  arg.pdispVal = model.result.pdispVal;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT values;
  VariantInit(&values);
  EXCEPINFO info{};
  EXPECT_EQ(Model().Invoke(kGetVariableValues, IID_NULL, 0, DISPATCH_METHOD, &params, &values, &info, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_INVALIDARG);
  EXPECT_EQ(values.vt, VT_EMPTY);
  // The exception record holds strings that belong to the caller. This call was made without the
  // Call helper, so the test frees them itself.
  velt::platform::ClearExcepInfo(&info);
  // Without a result nothing is searched.
  Call none;
  none.Str("T*");
  EXPECT_EQ(none.NoResult(Model(), kFindMatchingVariables), S_OK);
}

// The texts of a collection whose variables have gone read Empty, and the
// other values keep their places.
TEST_F(VariableSearch, GoneVariablesLeaveTheirOwnElementEmpty) {
  Call find;
  find.Str("T*");
  ASSERT_EQ(find.Get(Model(), kFindMatchingVariables), S_OK);
  auto* collection = dynamic_cast<KR_COMPtrVectorWrapper*>(find.result.pdispVal);
  ASSERT_NE(collection, nullptr);
  // The test's own reference, given back by the Release at the end, so the collection can be used
  // after the block has gone.
  collection->AddRef();
  block.reset();  // the model and its variables go; the collection stays
  EXPECT_EQ(Names(*collection), (std::vector<std::string>{"<gone>", "<gone>", "<gone>", "<gone>"}));
  // These are four null pointers by now, for T, T1, T2 and T10. They are passed on as they are,
  // because each one must yield an element.
  std::vector<KR_Containable*> nodes;
  for (const velt::NodeWatch& watch : collection->Objects()) nodes.push_back(watch.Get());
  VARIANT values;
  VariantInit(&values);
  // The error code reports that something could not be read, yet the array is delivered all the
  // same with one Empty element per node.
  EXPECT_EQ(velt::automation::CollectValueTexts(nodes, &values), E_INVALIDARG);
  EXPECT_EQ(Texts(values), (std::vector<std::string>(4, "<empty>")));
  VariantClear(&values);
  VariantInit(&values);
  // An empty list is a failure too, but it still delivers an array, one of length zero: Texts
  // would answer "<no array>" otherwise.
  EXPECT_EQ(velt::automation::CollectValueTexts({}, &values), E_FAIL);
  EXPECT_EQ(Texts(values), std::vector<std::string>{});
  VariantClear(&values);
  collection->Release();
}

// Names longer than the name buffers are matched and told apart whole: two
// variables whose full names differ only past 256 characters are both found.
TEST(VariableSearchNames, LongNamesAreNeitherCutNorMerged) {
  velt::automation::testing::FixtureModel model;
  // Longer than 256 characters, so the only difference between the two full names, the final A or
  // B, lies beyond what a buffer of that size could hold.
  const std::string deepName(300, 'D');
  KR_ModelType deep;
  deep.AddProperty(&model.root, deepName.c_str(), "", KR_DirectionNone, false);
  KR_REALVARIABLE a(true), b(true);
  a.AddProperty(&deep, "A", "", KR_DirectionNone, false);
  b.AddProperty(&deep, "B", "", KR_DirectionNone, false);
  Call find;
  find.Str(deepName + ".?");
  ASSERT_EQ(find.Get(model.root, kFindMatchingVariables), S_OK);
  auto* collection = dynamic_cast<KR_COMPtrVectorWrapper*>(find.result.pdispVal);
  ASSERT_NE(collection, nullptr);
  ASSERT_EQ(collection->Objects().size(), 2u);
  EXPECT_EQ(collection->Objects()[0].Get(), &a);
  EXPECT_EQ(collection->Objects()[1].Get(), &b);
  // The nodes are locals and are destroyed at the end of the test. The links are cut from the
  // leaves upwards first, so no parent is left with a pointer to a child that has gone.
  deep.ForgetChild(&a);
  deep.ForgetChild(&b);
  model.root.ForgetChild(&deep);
}

TEST(PathPattern, MatchesNamesSegmentBySegment) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The number after ~ is a reach in segments that includes the part after it: ~2.T accepts
  // B1.X.T, where T is the second segment, but not B1.X.Y.T. At the end of a pattern ~3 takes up
  // to three segments and needs at least one, so B1.~ does not match B1, while ~ in the middle may
  // stand for none. The characters * and ? stay inside one segment: B1.T* matches B1.TEMP but not
  // B1.T.X.
  const Row rows[] = {
      {"B1.~.T", "B1.T", true},
      {"B1.~.T", "B1.X.Y.T", true},
      {"B1.~2.T", "B1.X.T", true},
      {"B1.~2.T", "B1.X.Y.T", false},
      {"B1.T*", "B1.TEMP", true},
      {"B1.T*", "B1.T.X", false},
      {"B1.~1", "B1", false},
      {"B1.~", "B1", false},
      {"B1.~1", "B1.X", true},
      {"B1.~1", "B1.X.Y", false},
      {"B1.~3", "B1.X.Y.Z", true},
      {"B1.~3", "B1.X.Y.Z.W", false},
      {"B1.X(*", "B1.X(1)", true},
      {"B1.X(*", "B1.X", false},
      {"B1.X(1,*)", "B1.X(1,\"a\")", true},
      {"B1.*E*P", "B1.TEMP", true},
      {"B1.*E*P", "B1.TEMPS", false},
      {"b1.t", "B1.T", true},
      {"B1.?", "B1.TT", false},
      {"~", "ANY.NAME(3)", true},
      {"", "ANY", true},
      {".T", "T", false},
      {".T", ".T", true},
      {"Blocks(\"A.B\").X", "BLOCKS(\"A.B\").X", true},
      {"Blocks(\"A.B\").X", "A.B.X", false},
      {"A.B.X", "BLOCKS(\"A.B\").X", false},
      {"B1.X", "BLOCKS(\"B1\").X", true},
      {"Streams(\"S1\")", "STREAMS(\"S1\")", true},
      {"S1", "STREAMS(\"S1\")", true},
      {"S1", "STREAMS(\"S1\"", false},
      {"B1..T", "B1.T", false},
      {"B1.", "B1", false},
      {"B1(", "B1(", false},
      // Many wildcards against a deep name stay fast and answer.
      {"~.~.~.~.~.~.~.~.~.~.~.~.~.~.~.~.Q", "A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.A.Z",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.name);
    velt::automation::PathPattern pattern(row.pattern);
    EXPECT_EQ(pattern.Matches(row.name), row.matches);
  }
  // A name of 20,000 segments against many wildcards: each state is tried
  // once, so the answer comes in time linear in the name.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "A.";
  deep += "Z";
  // The name contains no Q, so false is right only after every way of sharing the segments among
  // the tildes has been ruled out. A matcher that tried the same state again and again would not
  // finish in useful time.
  velt::automation::PathPattern tildes("~.~.~.~.~.~.~.~.~.~.~.~.~.~.~.~.Q");
  EXPECT_FALSE(tildes.Matches(deep));
  velt::automation::PathPattern found("~.~.~.~.A.~.Z");
  EXPECT_TRUE(found.Matches(deep));
  // A doubled separator makes the whole pattern invalid. It then keeps no parts at all, not even
  // the B1 before the fault.
  EXPECT_EQ(velt::automation::PathPattern("B1..T").GetStatus(), velt::automation::PathPattern::kInvalid);
  EXPECT_TRUE(velt::automation::PathPattern("B1..T").Parts().empty());
}

TEST(PathPattern, CompilesPartsWithTheirSeparatorsAndDepths) {
  using velt::automation::PathPattern;
  // Six parts come out of this: B1, ~12, X, *, ~ and Blocks("A.B"). A tilde starts a new part even
  // without a separator before it, and the quoted dot does not split the block reference.
  PathPattern pattern("(B1.~12.X(*~Blocks(\"A.B\")");
  EXPECT_EQ(pattern.LeadingSeparator(), '(');
  const auto& parts = pattern.Parts();
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[0].text, "B1");
  EXPECT_EQ(parts[0].kind, PathPattern::kLiteral);
  EXPECT_EQ(parts[1].kind, PathPattern::kAnyDepth);
  EXPECT_EQ(parts[1].depthLimit, 12);
  EXPECT_EQ(parts[1].separatorBefore, '.');
  EXPECT_EQ(parts[2].text, "X");
  EXPECT_EQ(parts[3].text, "*");
  EXPECT_EQ(parts[3].kind, PathPattern::kWildcard);
  EXPECT_EQ(parts[3].separatorBefore, '(');
  // A tilde without a number has no limit, which is stored as -1.
  EXPECT_EQ(parts[4].depthLimit, -1);
  EXPECT_EQ(parts[5].text, "Blocks(\"A.B\")");
  // A part that is a block reference is not plain. In the matching table a plain part such as S1
  // also matches STREAMS("S1"), while a reference does not match the bare name.
  EXPECT_FALSE(parts[5].plain);
  EXPECT_TRUE(parts[0].plain);
}

TEST(NaturalOrder, NumbersSignsAndPrefixes) {
  // Each row in ascending order.
  const std::vector<std::vector<std::string>> rows = {
      {"X(-10)", "X(-2)", "X(1)", "X(2)", "X(10)"},
      {"A", "AB", "B"},
      {"T", "T1", "T2", "T10"},
      {"X(\"A\")", "X(1)"},
      {"V1", "V01", "V001", "V2"},
      {"a.b", "A.C"},
      {"N99999999999999999999998", "N99999999999999999999999", "N100000000000000000000000"},
  };
  // Neighbours are compared both ways round, so an order that contradicts itself fails. The rows
  // fix that digits compare by value, with fewer leading zeros first on a tie (V1, V01, V001),
  // that a quoted index comes before a number, and that numbers too long for a 64-bit integer
  // still compare correctly.
  for (const auto& row : rows) {
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      SCOPED_TRACE(row[i] + " < " + row[i + 1]);
      EXPECT_LT(velt::automation::CompareNaturally(row[i], row[i + 1]), 0);
      EXPECT_GT(velt::automation::CompareNaturally(row[i + 1], row[i]), 0);
    }
  }
  // Case does not count, so names that differ only in case are equal and not merely next to each
  // other.
  EXPECT_EQ(velt::automation::CompareNaturally("b1.x(2)", "B1.X(2)"), 0);
}

}  // namespace
