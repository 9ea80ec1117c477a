// The adapter's attribute table over a model with one parameter of each
// kind: numbering, the adapter's own settings and states, parameters read
// and assigned as attributes, their records, and host value conversion.
// Before the test framework, whose system headers define a macro of a
// parameter name the units header uses.
#include "framework/utils/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adaptersupport.h"
#include "automation/comwrapper.h"
#include "equations/krmodeltype.h"
#include "foundation/krvalue.h"
#include "foundation/tqvalue.h"
#include "model/krexternal.h"
#include "model/krmatrix.h"
#include "model/krparameter.h"
#include "model/krset.h"
#include "model/krvariable.h"

namespace {

using adaptertest::AdapterPtr;

// The framework's attributes take the indices 0 to 13. The adapter's own start at 14, and the
// model's parameters follow those.
constexpr int kFrameworkAttributes = 14;

std::string Spec() { return "model=" + adaptertest::FixtureLibrary("attr_params"); }

// A loaded and counted block: its parameters are known after dimensioning.
AdapterPtr CountedBlock(bool eoInstance = false) {
  AdapterPtr block(new ORXVELTExp("B1", eoInstance, nullptr));
  // Kept in a named variable because LoadModel takes a pointer to the value.
  const value_t spec = adaptertest::StringValue(Spec());
  EXPECT_EQ(block->LoadModel(&spec, "B1"), nullptr);
  int nv = 0, ne = 0, nnz = 0;
  orx_status_t status = 0;
  block->user_dim(nv, ne, nnz, status);
  return block;
}

// A failed lookup is reported but does not stop the test; the caller then goes on with a default
// value.
value_t Lookup(ORXVELTExp& block, const char* name) {
  value_t v;
  EXPECT_TRUE(block.attr_lookup_value(name, &v)) << name;
  return v;
}

value_t Int(int i) {
  value_t v;
  value_set_int(&v, i);
  return v;
}
value_t Real(double x) {
  value_t v;
  value_set_real(&v, x);
  return v;
}
value_t Logical(bool b) {
  value_t v;
  value_set_logical(&v, b);
  return v;
}

TEST(AdapterAttributes, NumberingPutsOwnAttributesThenParametersAfterTheFrameworks) {
  AdapterPtr block = CountedBlock();
  // The later counts build on this one: 14 framework attributes, 7 of the adapter's own and 8
  // parameters make 29, with the parameters at 21 to 28.
  ASSERT_EQ(block->Parameters(), 8);
  EXPECT_EQ(block->attr_num(), kFrameworkAttributes + 7 + 8);
  EXPECT_STREQ(block->attr_name(kFrameworkAttributes), "RUNMODE");
  EXPECT_STREQ(block->attr_name(kFrameworkAttributes + 6), "INCREMENTALUPDATE");
  std::vector<std::string> params;
  for (int i = kFrameworkAttributes + 7; i < block->attr_num(); ++i) params.emplace_back(block->attr_name(i));
  // Sorted before the comparison, so the test does not depend on the order in which the model
  // lists its parameters.
  std::sort(params.begin(), params.end());
  EXPECT_EQ(params, (std::vector<std::string>{"C", "I", "L", "N", "R", "S", "T", "TEMP"}));
  EXPECT_EQ(block->attr_name(block->attr_num()), nullptr);
  EXPECT_EQ(block->attr_name(-1), nullptr);
  // Every name the table hands out is found again.
  for (int i = 0; i < block->attr_num(); ++i) EXPECT_TRUE(block->attr_lookup_value(block->attr_name(i), nullptr)) << i;

  // An equation oriented block has an eighth attribute of its own at index 21, which moves its
  // parameters up by one to start at 22. The other kind of block does not know that name at all.
  AdapterPtr eo = CountedBlock(true);
  EXPECT_EQ(eo->attr_num(), kFrameworkAttributes + 8 + eo->Parameters());
  EXPECT_STREQ(eo->attr_name(kFrameworkAttributes + 7), "PROTECTSTRUCTURE");
  EXPECT_EQ(block->attr_lookup_info("PROTECTSTRUCTURE"), nullptr);
  ASSERT_NE(eo->attr_lookup_info("PROTECTSTRUCTURE"), nullptr);
}

TEST(AdapterAttributes, RunModeProcedureModeAndStatuses) {
  AdapterPtr block = CountedBlock();
  EXPECT_EQ(Lookup(*block, "runmode").text, "Steady State");
  // The cast gives the temporary a name whose address can be taken. The temporary lives until the
  // end of the full expression, so the pointer is valid for the call but must not be kept beyond
  // it.
  EXPECT_TRUE(block->attr_assign_value("RUNMODE", &static_cast<const value_t&>(adaptertest::StringValue("Dynamic"))));
  EXPECT_EQ(Lookup(*block, "RUNMODE").text, "Dynamic");
  EXPECT_FALSE(block->attr_assign_value("RUNMODE", &static_cast<const value_t&>(Real(1.5))));

  // An assignment leaves the caller's equation context as it found it.
  KR_ModelType::m_iEqnContext = 5;
  EXPECT_TRUE(block->attr_assign_value("RUNMODE", &static_cast<const value_t&>(adaptertest::StringValue("S"))));
  EXPECT_EQ(KR_ModelType::m_iEqnContext, 5);
  // The context is static and shared by all models, so it goes back to 0 for the tests that
  // follow.
  KR_ModelType::m_iEqnContext = 0;
  EXPECT_EQ(Lookup(*block, "PROCEDURE_MODE").text, "ALL");
  const value_t always = adaptertest::StringValue("always");
  EXPECT_TRUE(block->attr_assign_value("PROCEDURE_MODE", &always));
  EXPECT_EQ(Lookup(*block, "PROCEDURE_MODE").text, "ALWAYS");
  const value_t bad = adaptertest::StringValue("bad");
  // An unknown mode is answered with true as well, so the answer alone does not show whether the
  // mode changed; the lookup does.
  EXPECT_TRUE(block->attr_assign_value("PROCEDURE_MODE", &bad));
  EXPECT_EQ(Lookup(*block, "PROCEDURE_MODE").text, "ALWAYS");

  const value_t notConverged = adaptertest::StringValue("Not Converged");
  // The answer is false although the status is taken over: it reads back in its own spelling and
  // counts as modified. With an unknown text the answer is the same, but the status stays as it
  // was.
  EXPECT_FALSE(block->attr_assign_value("SM_STATUS", &notConverged));
  EXPECT_EQ(Lookup(*block, "SM_STATUS").text, "Not converged");
  EXPECT_TRUE(block->attr_lookup_ismodified("SM_STATUS"));
  EXPECT_FALSE(block->attr_assign_value("SM_STATUS", &bad));
  EXPECT_EQ(Lookup(*block, "SM_STATUS").text, "Not converged");
  EXPECT_FALSE(block->attr_lookup_ismodified("EO_STATUS"));

  adaptertest::PrintCapture capture;
  const value_t two = Int(2);
  // A read-only attribute answers true and reports the refusal as a printed message. Both attempts
  // must therefore leave a message behind, which is why the messages are counted.
  EXPECT_TRUE(block->attr_assign_value("DOF", &two));
  EXPECT_TRUE(block->attr_assign_value("SOLUTION_MODE", &bad));
  ASSERT_EQ(capture.Messages().size(), 2u);
  EXPECT_EQ(capture.Messages()[0].text, "Assignment failed: property DOF is read only");
  EXPECT_EQ(Lookup(*block, "SOLUTION_MODE").text, "Sequential Modular");
}

TEST(AdapterAttributes, IncrementalUpdateSwitchesPairUp) {
  AdapterPtr block = CountedBlock();
  // A switch may be given as an integer or as a logical. A text is not a switch, even if it reads
  // "1".
  const value_t off = Int(0), on = Logical(true), text = adaptertest::StringValue("1");
  EXPECT_TRUE(Lookup(*block, "INCREMENTALUPDATE").logical);
  // Switching is counted. Two offs need two ons: after the first on one off is still open and
  // updates remain held, and the second on releases them.
  EXPECT_TRUE(block->attr_assign_value("INCREMENTALUPDATE", &off));
  EXPECT_TRUE(block->attr_assign_value("INCREMENTALUPDATE", &off));
  EXPECT_TRUE(block->attr_assign_value("INCREMENTALUPDATE", &on));
  EXPECT_FALSE(Lookup(*block, "INCREMENTALUPDATE").logical);
  // A value that is no switch does nothing and still answers true.
  EXPECT_TRUE(block->attr_assign_value("INCREMENTALUPDATE", &text));
  EXPECT_FALSE(Lookup(*block, "INCREMENTALUPDATE").logical);
  EXPECT_TRUE(block->attr_assign_value("INCREMENTALUPDATE", &on));
  EXPECT_TRUE(Lookup(*block, "INCREMENTALUPDATE").logical);

  // An unmatched switch-on of the port counter keeps it at zero, so the
  // next switch-off still takes effect.
  EXPECT_TRUE(block->attr_assign_value("PORTINCREMENTALUPDATE", &on));
  // Read directly because the attribute is a logical and could not show a counter that had gone
  // below zero.
  EXPECT_EQ(KR_VarParamProp::m_iAlwaysNotifyAssignmentDependents, 0);
  EXPECT_TRUE(block->attr_assign_value("PORTINCREMENTALUPDATE", &off));
  EXPECT_FALSE(Lookup(*block, "PORTINCREMENTALUPDATE").logical);
  EXPECT_TRUE(block->attr_assign_value("PORTINCREMENTALUPDATE", &on));
  EXPECT_TRUE(Lookup(*block, "PORTINCREMENTALUPDATE").logical);
  EXPECT_TRUE(Lookup(*block, "INCREMENTALUPDATE").logical);

  // The mode can be changed through this name, while an assignment to SOLUTION_MODE itself is
  // refused as read only.
  EXPECT_TRUE(block->attr_assign_value("__SET_MODE_TO_EO__", &on));
  EXPECT_EQ(Lookup(*block, "SOLUTION_MODE").text, "Equation Oriented");
}

TEST(AdapterAttributes, ParametersReadAndAssignInTheirOwnKinds) {
  AdapterPtr block = CountedBlock();
  const value_t n = Lookup(*block, "N");
  EXPECT_EQ(n.kind, VALUE_NUMBER);
  EXPECT_TRUE(n.number.isInt);
  EXPECT_EQ(n.number.ival, 3);
  // Names are found in any case: "r" is the parameter R.
  EXPECT_DOUBLE_EQ(value_inq_real(&static_cast<const value_t&>(Lookup(*block, "r"))), 2.5);
  EXPECT_TRUE(Lookup(*block, "L").logical);
  EXPECT_EQ(Lookup(*block, "S").text, "abc");

  struct Row {
    const char* name;
    value_t value;
    bool answer;
    std::string after;
  };
  // The rows build on each other, so their order matters. A refused row expects the value that the
  // row before it left behind: N takes 7, then refuses 1.5 and "12" and still reads 7. Numbers and
  // logicals convert into each other, with false as 0 and true as 1, but a real is never cut to an
  // integer.
  const std::vector<Row> rows = {
      {"N", Int(7), true, "7"},
      {"N", Real(1.5), false, "7"},  // a real is no integer
      {"N", adaptertest::StringValue("12"), false, "7"},  // a text is no integer
      {"N", Logical(false), true, "0"},
      {"R", Int(4), true, "4"},
      {"R", Real(0.25), true, "0.25"},
      {"R", Logical(true), true, "1"},
      {"R", adaptertest::StringValue("1"), false, "1"},
      {"L", Logical(false), true, "FALSE"},
      {"L", Int(1), true, "TRUE"},
      {"S", adaptertest::StringValue("xyz"), true, "\"xyz\""},
      {"S", Int(1), false, "\"xyz\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(block->attr_assign_value(row.name, &row.value), row.answer) << row.name << " = " << value_print(&row.value);
    const value_t now = Lookup(*block, row.name);
    EXPECT_EQ(value_print(&now), row.after) << row.name << " = " << value_print(&row.value);
  }
  EXPECT_TRUE(block->attr_lookup_ismodified("S"));
  // Names that are neither the adapter's nor the model's go to the framework.
  EXPECT_FALSE(block->attr_lookup_value("NOSUCH", nullptr));
  EXPECT_TRUE(block->attr_lookup_value("DIAG_LEVEL", nullptr));
}

TEST(AdapterAttributes, SetsReadBackAsRunsAndTakeStrictRanges) {
  AdapterPtr block = CountedBlock();
  value_t five = Int(5);
  value_t list;
  value_t range;
  // The range 1 to 3 and the single 5 give the set {1, 2, 3, 5}. It reads back in the same form,
  // neighbouring members joined into a range and a lone member as a plain number.
  value_assign_range(&range, 1, 3);
  value_assign_list(&list, {range, five});
  ASSERT_TRUE(block->attr_assign_value("I", &list));
  const value_t runs = Lookup(*block, "I");
  ASSERT_EQ(runs.kind, VALUE_LIST);
  ASSERT_EQ(runs.items.size(), 2u);
  EXPECT_EQ(runs.items[0].kind, VALUE_RANGE);
  EXPECT_EQ(runs.items[0].lo, 1);
  EXPECT_EQ(runs.items[0].hi, 3);
  EXPECT_EQ(value_print(&runs.items[1]), "5");

  // "lo:hi" adds the range; malformed, reversed and oversized ones are
  // refused and leave the set as it was.
  const value_t twoToFour = adaptertest::StringValue("2:4");
  // The earlier members do not survive this. Had 2:4 been joined to {1, 2, 3, 5}, the set would
  // read back as 1:5.
  ASSERT_TRUE(block->attr_assign_value("I", &twoToFour));
  EXPECT_EQ(Lookup(*block, "I").text, "2:4");
  // The last one would have 1,000,001 members, one more than the largest range accepted below.
  // Since the set must still read "2:4" after every refusal, a range has to be checked in full
  // before the old members are given up.
  for (const char* bad : {"4:2", "a:3", "1:", ":3", "2:4x", "0:2000000000", "1:1000001"}) {
    const value_t v = adaptertest::StringValue(bad);
    EXPECT_FALSE(block->attr_assign_value("I", &v)) << bad;
    EXPECT_EQ(Lookup(*block, "I").text, "2:4") << bad;
  }
  const value_t largest = adaptertest::StringValue("1:1000000");
  EXPECT_TRUE(block->attr_assign_value("I", &largest));
  EXPECT_EQ(Lookup(*block, "I").text, "1:1000000");

  value_t texts;
  value_assign_list(&texts, {adaptertest::StringValue("a"), adaptertest::StringValue("b")});
  ASSERT_TRUE(block->attr_assign_value("T", &texts));
  EXPECT_EQ(Lookup(*block, "T").text, "a,b");
  // A number is not turned into a text for a set of texts.
  const value_t number = Int(1);
  EXPECT_FALSE(block->attr_assign_value("T", &number));
}

TEST(AdapterAttributes, HiddenQueriesAboutTheModelLibrary) {
  AdapterPtr block = CountedBlock();
  EXPECT_EQ(Lookup(*block, "KR_AST_LIBRARIES").text, "");
  EXPECT_FALSE(Lookup(*block, "kr_ast_is_global_structure").logical);
  // The library describes no types, so every index is out of range in the queries that follow, 0
  // as well as 1.
  EXPECT_EQ(value_print(&static_cast<const value_t&>(Lookup(*block, "KR_AST_TYPES"))), "0");
  for (const char* missing : {"KR_AST_TYPENAME(0)", "KR_AST_TYPENAME(1)", "KR_AST_TYPETEXT(1)", "KR_AST_TYPENAME(x)",
                              "KR_AST_NOSUCH"})
    EXPECT_FALSE(block->attr_lookup_value(missing, nullptr)) << missing;
  // Gives the list of assignments something to show. The list names parameters relative to the
  // model, without the "B1." of the full name.
  const value_t seven = Int(7);
  ASSERT_TRUE(block->attr_assign_value("N", &seven));
  const std::string params = Lookup(*block, "KR_AST_PARAMETER_ASSIGNMENTS").text;
  EXPECT_NE(params.find("N"), std::string::npos) << params;
  EXPECT_EQ(params.find("B1."), std::string::npos) << params;
  // None of them counts as an attribute of the table.
  for (int i = 0; i < block->attr_num(); ++i) EXPECT_NE(std::string(block->attr_name(i)).rfind("KR_AST", 0), 0u);
  // Degrees of freedom 0 and no inlet ports: nothing to bypass.
  EXPECT_FALSE(block->attr_lookup_value("__BYPASS__", nullptr));
}

TEST(AdapterAttributes, TextWithValidValuesReadsAsAChoice) {
  AdapterPtr block = CountedBlock();
  // The valid values are GREEN and RED, and BLUE is current, hence three entries. A choice has to
  // contain its own current text, so a value from outside the valid ones is appended.
  value_t choice = Lookup(*block, "C");
  ASSERT_EQ(choice.kind, VALUE_ENUM);
  // The current value is not among the valid ones: it is added at the end.
  ASSERT_EQ(choice.items.size(), 3u);
  EXPECT_EQ(choice.items[0].text + "," + choice.items[1].text, "GREEN,RED");  // in the set's order
  EXPECT_EQ(choice.items[2].text, "BLUE");
  EXPECT_EQ(choice.text, "BLUE");
  // A choice assigned back is its chosen text.
  ASSERT_TRUE(value_enum_setvalue_asString(&choice, "green"));
  EXPECT_TRUE(block->attr_assign_value("C", &choice));
  choice = Lookup(*block, "C");
  // With GREEN current nothing needs to be appended, and BLUE is gone from the choice. The entries
  // are worked out anew at each lookup, so a choice read earlier can be out of date.
  EXPECT_EQ(choice.items.size(), 2u);
  EXPECT_EQ(choice.text, "GREEN");
  // S has no valid values and therefore stays a plain text.
  EXPECT_EQ(Lookup(*block, "S").kind, VALUE_STRING);
}

TEST(AdapterAttributes, InformationRecordNamesTheAdapterAndItsModel) {
  AdapterPtr block = CountedBlock();
  rto_blkinfo_t record{};
  block->info(record);
  EXPECT_STREQ(record.type, "VELTExp");
  EXPECT_STRNE(record.subid, "UNDEFINED MODEL");
  EXPECT_EQ(Lookup(*block, "MODEL").text, "VELTExp");
  // A block without a model can still be asked for its record, and has a fixed text to put in
  // place of the model's name.
  AdapterPtr bare = adaptertest::NewBlock("B2");
  rto_blkinfo_t empty{};
  bare->info(empty);
  EXPECT_STREQ(empty.subid, "UNDEFINED MODEL");
}

TEST(AdapterAttributes, RealsWithAQuantityTravelInSI) {
  constexpr int kTemperature = 1, kKelvin = 1, kCelsius = 2;
  AdapterPtr block = CountedBlock();
  value_t t = Lookup(*block, "TEMP");
  // The parameter holds 25 in Celsius, and the value handed out is the SI one, 298.15 K. The
  // display unit travels along as a number, so the receiver can convert it back.
  EXPECT_DOUBLE_EQ(value_inq_real(&t), rtouom_pair2si(25.0, kTemperature, kCelsius));
  EXPECT_EQ(value_number_quantity(&t), kTemperature);
  EXPECT_EQ(value_number_unit(&t), kCelsius);
  value_t kelvin;
  value_assign_double(&kelvin, 300.0, kTemperature, kKelvin);
  ASSERT_TRUE(block->attr_assign_value("TEMP", &kelvin));
  t = Lookup(*block, "TEMP");
  EXPECT_NEAR(value_inq_real(&t), 300.0, 1e-9);
  // A real without a quantity is taken in the base unit as it stands.
  const value_t plain = Real(30.0);
  // The base unit of this parameter is Celsius, so a bare 30 means 30 C and reads back as 303.15
  // K. The same 30 with the kelvin unit attached would be a different temperature.
  ASSERT_TRUE(block->attr_assign_value("TEMP", &plain));
  EXPECT_NEAR(value_inq_real(&static_cast<const value_t&>(Lookup(*block, "TEMP"))),
              rtouom_pair2si(30.0, kTemperature, kCelsius), 1e-9);

  // ".units" picks the display unit among the quantity's units; an unknown
  // unit leaves it.
  const value_t fahrenheit = adaptertest::StringValue("f");
  EXPECT_TRUE(block->attr_assign_value("TEMP.units", &fahrenheit));
  int unit = 0;
  // The unit's number is looked up in the table and not written down, so the test does not depend
  // on where F stands in it.
  ASSERT_EQ(rtouom_ptype_locate("F", kTemperature, &unit), qarn::kUomFound);
  EXPECT_EQ(value_number_unit(&static_cast<const value_t&>(Lookup(*block, "TEMP"))), unit);
  const value_t nonsense = adaptertest::StringValue("parsec");
  // The answer is true although nothing changes. Only the unit number read afterwards shows that F
  // has been kept.
  EXPECT_TRUE(block->attr_assign_value("TEMP.UNITS", &nonsense));
  EXPECT_EQ(value_number_unit(&static_cast<const value_t&>(Lookup(*block, "TEMP"))), unit);
  // On a parameter without a quantity the whole name is a property name.
  EXPECT_FALSE(block->attr_assign_value("N.units", &fahrenheit));
}

TEST(AdapterAttributes, StructureShapingPropertiesAreProtectedWhenAsked) {
  AdapterPtr eo = CountedBlock(true);
  auto* n = dynamic_cast<KR_VarParamProp*>(eo->Model()->FindProperty("N"));
  KR_Containable* x = eo->Model()->FindProperty("X");
  ASSERT_NE(n, nullptr);
  ASSERT_NE(x, nullptr);
  n->AddDependent(x);  // N now shapes a named node
  const value_t seven = Int(7), on = Logical(true);
  // Having a dependent is not enough to make N read only; the protection must be switched on as
  // well. The record has to follow that switch, so it is asked for again afterwards.
  EXPECT_FALSE(eo->attr_lookup_info("N")->readOnly);
  ASSERT_TRUE(eo->attr_assign_value("PROTECTSTRUCTURE", &on));
  EXPECT_TRUE(Lookup(*eo, "PROTECTSTRUCTURE").logical);
  EXPECT_TRUE(eo->attr_lookup_info("N")->readOnly);
  {
    // The inner block limits the capture to this one assignment, so the count of one message
    // cannot include anything printed later.
    adaptertest::PrintCapture capture;
    // The refusal is again a message and not an answer of false. N keeps its 3.
    EXPECT_TRUE(eo->attr_assign_value("N", &seven));
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0].text, "Assignment failed: property N is read only for the EO model");
  }
  EXPECT_EQ(value_print(&static_cast<const value_t&>(Lookup(*eo, "N"))), "3");
  // A property that shapes nothing stays assignable.
  EXPECT_TRUE(eo->attr_assign_value("R", &seven));
  EXPECT_EQ(value_print(&static_cast<const value_t&>(Lookup(*eo, "R"))), "7");
  // The link was made by hand, so it is taken away by hand before the block and its nodes are torn
  // down.
  n->RemoveDependent(x);
}

TEST(AdapterAttributes, MovingTheVariableRangeMovesTheModelsNumbersWithIt) {
  AdapterPtr block = adaptertest::LoadedBlock("model=" + adaptertest::FixtureLibrary("solve_tank"));
  int nv = 0, ne = 0, nnz = 0;
  orx_status_t status = 0;
  block->user_dim(nv, ne, nnz, status);
  // Without an active variable there would be nothing at index 0 to follow.
  ASSERT_GT(block->ActiveVariables(), 0);
  KR_Variable* first = block->ActiveVariable(0);
  ASSERT_NE(first, nullptr);
  // Comparing with the number found here keeps the test free of where the numbering starts.
  const int before = first->ActiveVarNumber(block.get());
  const value_t five = Int(5);
  // The assigned number is a distance and not a new position: 5 moves the variable from its old
  // number to that number plus 5.
  EXPECT_TRUE(block->attr_assign_value("FMYYGVNO", &five));
  EXPECT_EQ(first->ActiveVarNumber(block.get()), before + 5);
  // A shift the framework refuses (below variable 1) moves nothing.
  const value_t tooFar = Int(-1000);
  EXPECT_TRUE(block->attr_assign_value("FMYYGVNO", &tooFar));
  EXPECT_EQ(first->ActiveVarNumber(block.get()), before + 5);
}

TEST(AdapterAttributes, InformationRecords) {
  AdapterPtr block = CountedBlock();
  EXPECT_EQ(block->attr_lookup_info(nullptr), nullptr);
  EXPECT_EQ(block->attr_lookup_info(""), nullptr);
  struct Row {
    const char* name;
    bool readOnly;
    int type;
  };
  for (const Row& row : {Row{"RUNMODE", false, 2}, Row{"solution_mode", true, 2}, Row{"DOF", true, 1},
                         Row{"INCREMENTALUPDATE", false, 3}, Row{"N", false, 1}, Row{"R", false, 0},
                         Row{"L", false, 3}, Row{"S", false, 2}, Row{"I", false, 1}, Row{"T", false, 2}}) {
    const orx_attr_info_t* info = block->attr_lookup_info(row.name);
    ASSERT_NE(info, nullptr) << row.name;
    EXPECT_EQ(info->readOnly, row.readOnly) << row.name;
    EXPECT_EQ(info->type, row.type) << row.name;
    EXPECT_NE(info->description, nullptr);
  }
  EXPECT_STREQ(block->attr_lookup_info("DOF")->description, "Degrees of freedom in SM (-ve is over specified)");
  EXPECT_NE(block->attr_lookup_info("DERIV_METHOD"), nullptr);
}

TEST(AdapterAttributes, DispatchQueryAndTypeTest) {
  AdapterPtr block = CountedBlock();
  value_t v;
  ASSERT_TRUE(block->attr_lookup_value("IDispatch", &v));
  ASSERT_EQ(v.kind, VALUE_GLOB);
  // The value carries an untyped pointer. It must be cast to IDispatch first, and from there to
  // the wrapper's class; a direct cast from the untyped pointer could give a wrong address.
  auto* wrapper = static_cast<IDispatch*>(v.glob);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(static_cast<KR_COMWrapper*>(wrapper)->Object(), static_cast<KR_Containable*>(block->Model()));
  // The lookup hands over a reference, which the caller has to release.
  wrapper->Release();
  EXPECT_TRUE(block->is_a("veltexp"));
  EXPECT_TRUE(block->is_a("RTOBLK"));
  EXPECT_FALSE(block->is_a("nonsense"));
  EXPECT_FALSE(block->is_a(nullptr));

  // Without a model the query is no attribute of the adapter.
  AdapterPtr bare = adaptertest::NewBlock("B2");
  EXPECT_FALSE(bare->attr_lookup_value("IDispatch", nullptr));
  // Without a model the table ends after the adapter's own seven attributes, 14 + 7 = 21.
  EXPECT_EQ(bare->attr_num(), kFrameworkAttributes + 7);
}

TEST(AdapterAttributes, ConvertHostValueTable) {
  // The conversion needs no model, so a bare block is enough.
  AdapterPtr block = adaptertest::NewBlock();
  value_t enumeration;
  value_assign_enum(&enumeration, {"ONE", "TWO"});
  ASSERT_TRUE(value_enum_setvalue_asString(&enumeration, "two"));
  // Host specifications come as names, in any case.
  const auto spec = [](const char* name) {
    value_t v;
    value_set_identifier(&v, name);
    return v;
  };
  struct Row {
    value_t value;
    uint16_t type;
    bool answer;
    std::string text;
  };
  // The third column says whether the conversion is possible and the last how the result prints. A
  // real does not become an integer, since 2.5 would lose its fraction. A specification also
  // converts to its integer code, 1 for free and 4 for fixed, and must be written in full: "Fixe"
  // is refused.
  const std::vector<Row> rows = {
      {Real(2.5), TQValue::kReal, true, "2.5"},
      {Int(3), TQValue::kReal, true, "3"},
      {Int(3), TQValue::kInteger, true, "3"},
      {Int(1), TQValue::kLogical, true, "TRUE"},
      {Real(2.5), TQValue::kInteger, false, ""},
      {adaptertest::StringValue("abc"), TQValue::kString, true, "\"abc\""},
      {Logical(true), TQValue::kInteger, true, "1"},
      {Logical(false), TQValue::kReal, true, "0"},
      {Logical(true), TQValue::kString, false, ""},
      {enumeration, TQValue::kString, true, "\"TWO\""},
      {enumeration, TQValue::kInteger, false, ""},
      {value_t(), TQValue::kReal, false, ""},
      {spec("FIXED"), TQValue::kSpec, true, "FIXED"},
      {spec("Initial"), TQValue::kSpec, true, "INITIAL"},
      {spec("free"), TQValue::kInteger, true, "1"},
      {spec("Fixed"), TQValue::kInteger, true, "4"},
      {spec("Fixe"), TQValue::kSpec, false, ""},
      {spec("Fixed"), TQValue::kReal, false, ""},
      {spec("Fixed"), TQValue::kString, false, ""},
  };
  for (const Row& row : rows) {
    // A new value for each row, because a scalar target that already has a type is refused and the
    // second row would fail whatever it held.
    KR_Value out;
    EXPECT_EQ(block->ConvertHostValue(&row.value, &out, row.type), row.answer) << value_print(&row.value);
    if (row.answer) {
      EXPECT_EQ(out.ValueType(), row.type);
      EXPECT_STREQ(out.VarVal(), row.text.c_str()) << value_print(&row.value);
    }
  }
  // A scalar target that already has a type is refused.
  KR_Value typed(1.0, 0u);
  const value_t one = Int(1);
  EXPECT_FALSE(block->ConvertHostValue(&one, &typed, TQValue::kReal));
  // A missing target is refused in the same way, before anything is written.
  EXPECT_FALSE(block->ConvertHostValue(&one, nullptr, TQValue::kReal));
}

// A sub-model that a holder instances by the type text it holds.
class SubModel : public KR_ModelTypeEx {};
// Stands in the model under a property name but has another object take its place: it supplies the
// sub-model and the name of that model's type.
class SubHolder : public KR_VirtualBase {
 public:
  SubHolder() : KR_VirtualBase(nullptr) { InitializeSystemAttributes(); }
  KR_Type* NewDefaultVirtual() override { return new SubModel(); }
  const char* VirtualBaseType() override { return "SubModel"; }
};

TEST(AdapterAttributes, AVirtualSubModelAnswersThroughItsHolder) {
  AdapterPtr block = CountedBlock();
  SubHolder holder;
  // Adding the holder answers the sub-model it made, and the model finds that same object under
  // "SUB". The attribute lookup starts from the sub-model and has to get back to the holder for
  // its text.
  KR_Type* instance = holder.AddProperty(block->Model(), "SUB", "", KR_DirectionNone, false);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(block->Model()->FindProperty("SUB"), instance);
  const value_t v = Lookup(*block, "SUB");
  EXPECT_EQ(v.kind, VALUE_STRING);
  // The holder has been given no type text yet, so the attribute is an empty text and not a
  // missing one.
  EXPECT_EQ(v.text, "");
  const orx_attr_info_t* info = block->attr_lookup_info("SUB");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->type, 2);
}

// An array of real parameters over {1, 2, 3} with no element made yet.
class RealArray : public KR_BASE_I {
 public:
  // Called when an element is needed and not when the array gets its index set, which lets the
  // test below tell an element that was made from one that could be made.
  KR_Type* NewElement() override { return new KR_REALPARAMETER(true); }
};

TEST(AdapterAttributes, MissingElementsAreMadeOnLookupOnlyWhileUpdatesAreHeld) {
  AdapterPtr block = CountedBlock();
  KR_INTEGERSET index;
  RealArray array;
  index.AddProperty(block->Model(), "J", "", KR_DirectionNone, false);
  auto* members = new KR_IntSetValue();
  for (int m : {1, 2, 3}) *members += m;
  KR_Value membersValue(members, false, 0u);
  index.Assign(&membersValue);
  array.AddProperty(block->Model(), "A", "", KR_DirectionNone, false);
  // The index set has its members by now, so A(2) is a valid element. What the next lines test is
  // whether it has been made, not whether it may exist.
  array.SetDim(index);

  EXPECT_FALSE(block->attr_lookup_value("A(2)", nullptr));
  EXPECT_EQ(block->Model()->FindProperty("A(2)"), nullptr);
  const value_t off = Int(0);
  const value_t on = Int(1);
  ASSERT_TRUE(block->attr_assign_value("INCREMENTALUPDATE", &off));
  // The null target makes this a question about existence. While updates are held, the question
  // itself makes the element, so the lookup has a lasting effect on the model.
  EXPECT_TRUE(block->attr_lookup_value("A(2)", nullptr));
  EXPECT_NE(block->Model()->FindProperty("A(2)"), nullptr);
  EXPECT_EQ(Lookup(*block, "A(2)").kind, VALUE_NUMBER);
  // A lookup that wants the value makes nothing.
  value_t out;
  EXPECT_FALSE(block->attr_lookup_value("A(3)", &out));
  EXPECT_EQ(block->Model()->FindProperty("A(3)"), nullptr);
  // Pairs with the switch-off above, so the count of held updates is level again when the test
  // ends.
  ASSERT_TRUE(block->attr_assign_value("INCREMENTALUPDATE", &on));
}

}  // namespace
