// Short scripts through the VBScript engine against a model library that a
// block has loaded: variables with units and a physical quantity, a
// sub-model, arrays over integer and string sets, logical and string
// parameters with valid values, a component list, an inlet port, and the
// variable search.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automationkit.h"
#include "block/orxveltexp.h"
#include "framework/utils/rtovalue.h"

namespace {

using velt::automation::testing::BlockPtr;
using velt::automation::testing::LoadedLibraryBlock;
using velt::automation::testing::ScriptRun;

// Runs one-line scripts against a loaded model library and compares what each one echoes with the
// expected text. A row pairs a script with its output, and RunRows plays a table of rows in order
// through one engine on one freshly loaded block. Rows of a table therefore share the model, and a
// value written by one row is seen by the next, while the two tests do not affect each other.
struct Row {
  const wchar_t* script;
  const char* output;
};

// A missing model ends the run at once, since the engine needs it. A row with the wrong output is
// only reported, and the rows after it still run.
void RunRows(const Row* rows, size_t count) {
  BlockPtr block = LoadedLibraryBlock();
  ASSERT_NE(block->Model(), nullptr);
  ScriptRun run(*block->Model());
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(velt::platform::ToUtf8(rows[i].script));
    EXPECT_EQ(run.Run(rows[i].script), rows[i].output);
  }
}

TEST(ModelLibraryScripts, ReadNodesOfEveryKind) {
  // These rows only read, so their order is free. T holds 25.5 in C, which is 25.5 * 1.8 + 32 =
  // 77.9 in F, and 32 F converts back to 0; Round hides the floating-point remainder. X(-2) picks
  // an element by its index value, whereas Item(1) on a set picks by position, counted from 1.
  const Row rows[] = {
      {L"Out.Echo Model.T.Value, Model.T.Units, Model.T.DefaultUnit", "25.5 F C"},
      {L"Out.Echo Round(Model.T.Value(\"F\"), 6), Round(Model.T.ConvertToBaseUOM(32, \"F\"), 6)", "77.9 0"},
      {L"Out.Echo Model.T.IsKindOf(\"RealVariable\"), Model.T.IsParameter, Model.N.IsParameter", "True False True"},
      {L"Out.Echo Model.SUB.DEEP.T.Value, Model.SUB.DEEP.T.Name", "50 B1.SUB.DEEP.T"},
      {L"Out.Echo Model.X(-2).Value, Model.X(10).Name", "-2 B1.X(10)"},
      {L"s = \"\" : For Each e In Model.X : s = s & e.Value & \",\" : Next : Out.Echo s", "-10,-2,1,2,10,"},
      {L"Out.Echo Model.Y(\"A\").Value, Model.Y(\"A\").Name", "7 B1.Y(\"A\")"},
      {L"Out.Echo Model.I.Count, Model.I.Item(1), Model.S.Item(2)", "5 -10 B.C"},
      {L"Out.Echo Model.FLAG.Value, Model.FLAG.IsKindOf(\"LogicalParameter\")", "True True"},
      {L"s = \"\" : For Each v In Model.COLOR.ValidValues : s = s & v & \" \" : Next : Out.Echo s", "BLUE GREEN RED "},
      {L"Out.Echo Model.CL.Value", "DEFAULT"},
      {L"Out.Echo Model.FEED.IsInput, Model.FEED.IsOutput, Model.FEED.T.Value", "True False 30"},
      {L"Set c = Model.FindMatchingVariables(\"~.T\") : Out.Echo c.Count, c.Item(1).Name, c.Item(4).Name",
       "4 B1.FEED.T B1.T"},
      {L"v = Model.GetVariableValues(Model.FindMatchingVariables(\"T*\")) : Out.Echo UBound(v), v(0), v(3)",
       "3 25.5 10.0"},
      {L"v = Model.GetVariableValues(\"B1.SUB.~\") : Out.Echo v(0), v(1)", "50.0 40.0"},
  };
  RunRows(rows, std::size(rows));
}

TEST(ModelLibraryScripts, WriteThroughUnitsSetsAndValidValues) {
  // The order matters here. T is written as 300 K, which reads back as 300 - 273.15 = 26.85, then
  // as 20, which clears IsDefaulted. The last row needs those writes to show that Reset restores
  // both the 25.5 and the flag.
  const Row rows[] = {
      {L"Model.T.Value(\"K\") = 300 : Out.Echo Model.T.Value", "26.85"},
      {L"Model.T.Value = 20 : Out.Echo Model.T.Value, Model.T.IsDefaulted", "20 False"},
      {L"Model.FLAG.Value = False : Out.Echo Model.FLAG.Value", "False"},
      {L"Model.COLOR.Value = \"GREEN\" : Out.Echo Model.COLOR.Value", "GREEN"},
      {L"Model.N.Value = 7 : Out.Echo Model.N.Value", "7"},
      {L"Model.SUB.DEEP.T.Value = 55 : v = Model.GetVariableValues(\"B1.SUB.DEEP.T\") : Out.Echo v(0)", "55.0"},
      {L"Model.T.Reset \"value\" : Out.Echo Model.T.Value, Model.T.IsDefaulted", "25.5 True"},
  };
  RunRows(rows, std::size(rows));
}

}  // namespace
