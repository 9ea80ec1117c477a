// The block attribute table: lookup, reads, assignments and defaults.
#include <limits>

#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockTest;
using blocktest::Identifier;
using blocktest::Int;
using blocktest::Logical;
using blocktest::Real;

// The table's names run from 4 letters (PERT, MOVE) to 19 (SECOND_DERIV_METHOD). "PER" and the 20
// letters of "SECOND_DERIV_METHODX" fall outside that; "Zerotols" has a fitting length but matches
// no name. After the first letter case is ignored, so "Deriv_Method" is found.
TEST_F(BlockTest, KeywordLookupNeedsAnUpperCaseFirstLetterAndATableLength) {
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"deriv_method", false}, {"Deriv_Method", true}, {"DERIV_method", true}, {"PER", false},
      {"SECOND_DERIV_METHODX", false}, {"SECOND_DERIV_METHOD", true}, {"ZEROTOL", true}, {"Zerotols", false},
  };
  for (const auto& c : cases) EXPECT_EQ(block->attr_lookup_info(c.name) != nullptr, c.found) << c.name;
  const orx_attr_info_t* info = block->attr_lookup_info("Sparsity_File");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->description, "Sparsity file");
  EXPECT_TRUE(info->readOnly);
  EXPECT_EQ(info->type, 2);
}

TEST_F(BlockTest, AssignmentsFollowEachAttributesRule) {
  const struct {
    const char* name;
    value_t value;
    const char* message;  // what the history device shows; "" nothing
  } cases[] = {
      {"DERIV_METHOD", Identifier("NUMERIC"), ""},
      {"DERIV_METHOD", Identifier("numeric"), "Unknown derivative type: B1.DERIV_METHOD = numeric\n"},
      {"PERT", Logical(true), "Type mismatch in assignment: B1.PERT = TRUE\n"},
      {"DIAG_LEVEL", Real(2.9), ""},
      {"ZEROTOL", Int(1), ""},
      {"MOVE", Logical(false), ""},
      {"INCLUDED", Logical(false),
       "Assignment to B1.INCLUDED no longer allowed.\n  Use EXCLUDE BLOCK or INCLUDE BLOCK instead.\n"},
      {"MODEL", Identifier("X"), "The MODEL attribute is read-only: B1.MODEL\n"},
      {"SPARSITY_GEN", Identifier("NUMERIC"), "The model attribute is read-only: B1.SPARSITY_GEN\n"},
      {"NLRATIO", Real(2.0), "The model attribute is read-only: B1.NLRATIO\n"},
      {"Sparsity_Type", Identifier("NUMERIC"), "The model attribute is read-only: B1.SPARSITY_TYPE\n"},
      {"SECOND_DERIV_METHOD", Identifier("UPDATE_NUMERIC"),
       "Unknown derivative type: B1.SECOND_DERIV_METHOD = UPDATE_NUMERIC\n"},
      {"DIAG_LEVEL", Identifier("HIGH"), "Type mismatch in assignment: B1.DIAG_LEVEL = HIGH\n"},
      {"MOVE", Int(1), "Type mismatch in assignment: B1.MOVE = 1\n"},
      {"DERIV_METHOD", Real(2.0), "Type mismatch in assignment: B1.DERIV_METHOD = 2\n"},
  };
  for (const auto& c : cases) {
    // The rows share one block and one history, so the history is emptied to compare each message
    // alone. The block's values carry over from row to row.
    history.clear();
    // True means that the attribute exists, not that the value was taken: refused assignments
    // return true as well and differ only by their message. An unknown name gives false, as the
    // last check shows.
    EXPECT_TRUE(block->attr_assign_value(c.name, &c.value)) << c.name;
    EXPECT_EQ(History(), c.message) << c.name;
  }
  // The state after all rows: the accepted NUMERIC survives the later refused assignments to the
  // same attribute, and PERT keeps its 1e-6.
  EXPECT_EQ(block->deriv_method(), ORXEOBlockImpl::NUMERIC);
  // A real given to this whole-number attribute is cut, not rounded: 2.9 becomes 2.
  EXPECT_EQ(block->diag_level(), 2);
  EXPECT_EQ(block->pert(), 1e-6);
  EXPECT_TRUE(block->included());
  EXPECT_EQ(block->sparsity_gen(), ORXEOBlockImpl::GEN_SELF);
  value_t v;
  ASSERT_TRUE(block->attr_lookup_value("ZEROTOL", &v));
  // The whole number 1 was accepted for this real attribute and reads back as 1.0.
  EXPECT_EQ(value_inq_real(&v), 1.0);
  ASSERT_TRUE(block->attr_lookup_value("MOVE", &v));
  EXPECT_FALSE(value_inq_logical(&v));
  EXPECT_FALSE(block->attr_assign_value("NO_SUCH_ATTRIBUTE", &v));
}

TEST_F(BlockTest, ReadsGiveTheKindsTheHostExpects) {
  // A fresh block, every table attribute: the kind and the value as printed.
  const struct {
    const char* name;
    int kind;
    const char* printed;
  } cases[] = {
      {"DERIV_METHOD", VALUE_IDENTIFIER, "ANALYTIC"}, {"SECOND_DERIV_METHOD", VALUE_IDENTIFIER, "NUMERIC"},
      {"SPARSITY_GEN", VALUE_IDENTIFIER, "SELF"},     {"SPARSITY_TYPE", VALUE_IDENTIFIER, "ANALYTIC"},
      {"INCLUDED", VALUE_LOGICAL, "TRUE"},            {"MOVE", VALUE_LOGICAL, "TRUE"},
      {"DIAG_LEVEL", VALUE_NUMBER, "4"},              {"PERT", VALUE_NUMBER, "1e-06"},
      {"ZEROTOL", VALUE_NUMBER, "1e-12"},             {"NLRATIO", VALUE_NUMBER, "1"},
      {"NLRATIODEV", VALUE_NUMBER, "0.01"},           {"MOVEAMOUNT", VALUE_NUMBER, "0.01"},
      {"MODEL", VALUE_STRING, "\"\""},               {"SPARSITY_FILE", VALUE_EMPTY, "<empty>"},
  };
  for (const auto& c : cases) {
    value_t v = Logical(false);  // what was there before is emptied
    ASSERT_TRUE(block->attr_lookup_value(c.name, &v)) << c.name;
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(value_print(&v), c.printed) << c.name;
  }
  value_t v;
  ASSERT_TRUE(block->attr_lookup_value("DIAG_LEVEL", &v));
  EXPECT_TRUE(v.number.isInt);
  EXPECT_EQ(v.number.code, 44);
  ASSERT_TRUE(block->attr_lookup_value("PERT", &v));
  EXPECT_FALSE(v.number.isInt);
  EXPECT_EQ(v.number.code, 0);
  EXPECT_EQ(v.number.rval, 1e-6);
  const value_t update = Identifier("UPDATE_NUMERIC");
  block->attr_assign_value("DERIV_METHOD", &update);
  ASSERT_TRUE(block->attr_lookup_value("DERIV_METHOD", &v));
  EXPECT_EQ(v.text, "UPDATE_NUMERIC");
  // A null value pointer is allowed and turns the call into a question whether the attribute
  // exists.
  EXPECT_TRUE(block->attr_lookup_value("PERT", nullptr));
  EXPECT_FALSE(block->attr_lookup_value("pert", &v));
  // 1e35 stands for an unset real.
  value_t unset = Real(1e35);
  block->attr_assign_value("MOVEAMOUNT", &unset);
  // The 5 is put in first so that an empty result can only come from the lookup having emptied the
  // value.
  value_set_int(&v, 5);
  ASSERT_TRUE(block->attr_lookup_value("MOVEAMOUNT", &v));
  EXPECT_TRUE(value_is_empty(&v));
}

TEST_F(BlockTest, ModifiedMeansDifferentFromTheDefault) {
  // Walking the table by index makes sure that no attribute of a fresh block counts as modified,
  // including ones that the rows below do not change.
  for (int i = 0; i < block->attr_num(); ++i)
    EXPECT_FALSE(block->attr_lookup_ismodified(block->attr_name(i))) << block->attr_name(i);
  const struct {
    const char* name;
    value_t value;
  } changes[] = {
      {"SECOND_DERIV_METHOD", Identifier("ANALYTIC")}, {"DERIV_METHOD", Identifier("UPDATE_ANALYTIC")},
      {"PERT", Real(1e-5)}, {"DIAG_LEVEL", Int(5)}, {"MOVE", Logical(false)}, {"NLRATIODEV", Real(0.5)},
  };
  for (const auto& c : changes) {
    block->attr_assign_value(c.name, &c.value);
    // The new value has to differ from the default for this to hold, so each row picks one that
    // does: DIAG_LEVEL starts at 4 and gets 5, MOVE starts true and gets false.
    EXPECT_TRUE(block->attr_lookup_ismodified(c.name)) << c.name;
  }
  EXPECT_FALSE(block->attr_lookup_ismodified("MODEL"));
  // The table marks this attribute read-only, so the test changes it through the block's own
  // setter instead of an assignment.
  block->set_sparsity_file("b1.spa");
  EXPECT_TRUE(block->attr_lookup_ismodified("SPARSITY_FILE"));
}

TEST_F(BlockTest, NamesAndReferences) {
  EXPECT_EQ(block->attr_num(), 14);
  EXPECT_STREQ(block->attr_name(0), "DERIV_METHOD");
  EXPECT_STREQ(block->attr_name(13), "SECOND_DERIV_METHOD");
  EXPECT_EQ(block->attr_name(14), nullptr);
  EXPECT_EQ(block->attr_name(-1), nullptr);
  // References are numbered after the 14 table attributes in the order they were added: FEED
  // becomes index 14 and PROPS index 15, which raises the count to 16.
  block->add_global_struct_ref("FEED", "STREAMTYPE");
  block->add_global_struct_ref("PROPS", "PROPERTYSET");
  EXPECT_EQ(block->attr_num(), 16);
  EXPECT_STREQ(block->attr_name(15), "PROPS");
  // A reference is found by a name in small letters, unlike a table attribute, whose first letter
  // must be a capital. Its description is the type it was added with.
  const orx_attr_info_t* info = block->attr_lookup_info("props");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->description, "PROPERTYSET");
  EXPECT_FALSE(info->readOnly);
  EXPECT_EQ(block->attr_lookup_info("NOTHING"), nullptr);
  value_t v;
  ASSERT_TRUE(block->attr_lookup_value("FEED", &v));  // unbound: an empty name
  EXPECT_EQ(v.kind, VALUE_STRING);
  EXPECT_EQ(v.text, "");
  EXPECT_FALSE(block->attr_lookup_ismodified("FEED"));
  // Bound, the reference answers its structure block's name until that goes.
  auto structure = blocktest::MakeBlock("S1", 1);
  // The binding is made by hand in two steps: the reference gets the pointer, and the structure is
  // told which block uses it. Once the structure is destroyed, the lookup must answer an empty
  // name and not follow the old pointer.
  block->m_globalRefs[0].bound = structure.get();
  structure->LinkUser(block.get(), true);
  ASSERT_TRUE(block->attr_lookup_value("FEED", &v));
  EXPECT_EQ(v.text, "S1");
  EXPECT_TRUE(block->attr_lookup_ismodified("FEED"));
  structure.reset();
  ASSERT_TRUE(block->attr_lookup_value("FEED", &v));
  EXPECT_EQ(v.text, "");
  EXPECT_FALSE(block->attr_lookup_ismodified("FEED"));
}

TEST_F(BlockTest, ShiftOfTheVariableRange) {
  // The assigned number is added to the start of the range, not stored as the start: 1 + 3 gives
  // 4, and the range stays empty.
  value_t three = Int(3);
  EXPECT_TRUE(block->attr_assign_value("FMYYGVNO", &three));
  EXPECT_EQ(block->vstart(), 4);
  EXPECT_EQ(block->num_vars(), 0);
  // A real shift is cut toward zero, so -3.7 counts as -3 and 4 - 3 gives 1. Rounded to -4 it
  // would reach 0, below the first variable.
  value_t back = Real(-3.7);
  block->attr_assign_value("FMYYGVNO", &back);
  EXPECT_EQ(block->vstart(), 1);
  // Neither a non-number nor a shift below variable 1 moves the range.
  value_t text = Identifier("3"), below = Int(-1);
  history.clear();
  EXPECT_TRUE(block->attr_assign_value("FMYYGVNO", &text));
  EXPECT_TRUE(block->attr_assign_value("FMYYGVNO", &below));
  EXPECT_EQ(block->vstart(), 1);
  EXPECT_NE(History().find("Type mismatch in assignment: B1.FMYYGVNO = 3\n"), std::string::npos);
}

// An empty range ends one below its start: a shift may take its end to the
// largest number, but its start only as far.
TEST_F(BlockTest, ShiftOfAnEmptyRangeStopsAtTheLargestStart) {
  ASSERT_EQ(block->num_vars(), 0);
  value_t past = Int(std::numeric_limits<int>::max());
  EXPECT_TRUE(block->attr_assign_value("FMYYGVNO", &past));
  EXPECT_EQ(block->vstart(), 1);
  EXPECT_EQ(block->num_vars(), 0);
  // With a 32-bit int, starting from 1, the shift of 2147483647 above would need a start of
  // 2147483648 and is ignored. One less lands exactly on 2147483647, the largest start there is.
  value_t last = Int(std::numeric_limits<int>::max() - 1);
  EXPECT_TRUE(block->attr_assign_value("FMYYGVNO", &last));
  EXPECT_EQ(block->vstart(), std::numeric_limits<int>::max());
  EXPECT_EQ(block->num_vars(), 0);
}

TEST_F(BlockTest, SettersRefuseWhatTheBlockCannotGive) {
  // Clearing both flags makes this a block with neither analytic derivatives nor an analytic
  // pattern, so the setters below have something to refuse.
  block->m_analyticDerivs = false;
  block->m_analyticPattern = false;
  block->jac_set_deriv_type(ORXEOBlockImpl::UPDATE_ANALYTIC);
  block->jac_set_deriv_type(7);
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_NUMERIC);
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_SELF);
  block->pat_set_ini_type(0);
  // Five calls give four messages, because GEN_NUMERIC is accepted silently. A refusal leaves the
  // earlier value: the derivative method stays ANALYTIC and the generator stays GEN_NUMERIC. The
  // message calls GEN_SELF "AUTO", though the attribute itself reads as SELF.
  EXPECT_EQ(History(),
            "Block B1 does not support \"DERIV_METHOD = UPDATE_ANALYTIC\".\n"
            "!! ORXEOBlockImpl::jac_set_deriv_type: Unknown option.\n"
            "Block B1 does not support \"SPARSITY_GEN = AUTO\".\n"
            "!! ORXEOBlockImpl::pat_set_ini_type: Unknown option.\n");
  EXPECT_EQ(block->deriv_method(), ORXEOBlockImpl::ANALYTIC);
  EXPECT_EQ(block->sparsity_gen(), ORXEOBlockImpl::GEN_NUMERIC);
}

TEST_F(BlockTest, NullNamesAreReported) {
  ::testing::internal::CaptureStderr();
  value_t v;
  // A null name makes each of the three calls return false, and the test goes on running although
  // the text speaks of a failed assertion. That text goes to stderr, not to the history device,
  // hence the capture.
  EXPECT_FALSE(block->attr_assign_value(nullptr, &v));
  EXPECT_FALSE(block->attr_lookup_value(nullptr, &v));
  EXPECT_FALSE(block->attr_lookup_ismodified(nullptr));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion 'ORXEOBlockImpl::attr_lookup_value: NULL attribute name' failed in orxeoblockimpl:"),
            std::string::npos);
}

}  // namespace
