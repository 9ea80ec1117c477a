// Units of measure of real variables and parameters.
#include <gtest/gtest.h>

#include "framework/qarnformats.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// Checks how a variable settles its physical quantity, base unit and display unit from several
// sources: the row and column its class declares, properties set later, another variable named
// when it is added, or values handed over by a link. Declared feeds chosen rows and columns in
// through the two virtual getters, and Text builds a text value with a chosen word for assignment.
// The cases then read numbers and names back through the getters. Zero and the empty string stand
// for no quantity or unit, and a refused number must not disturb the neighbouring fields of the
// flag word.
class UnitsTest : public ModelTest {};

class Declared : public KR_REALVARIABLE {
 public:
  Declared(int quantity, int column) : m_quantity(quantity), m_column(column) {}
  int KR_PQRow() const override { return m_quantity; }
  int KR_PQCol() const override { return m_column; }

 private:
  int m_quantity;
  int m_column;
};

KR_Value Text(const char* text, uint32_t word) {
  KR_Value v(text, 0u);
  v.SetWord(word);
  return v;
}

TEST_F(UnitsTest, DeclaredQuantities) {
  struct Case {
    int quantity;
    int column;
    int pq;
    const char* units;
    const char* quantityName;
    bool inProperties;
  };
  // Rows 150 and -3 are rejected as quantities, and column 200 spoils an otherwise good
  // temperature row. These three read as quantity 0 with empty texts and raise
  // kQuantityInProperties, while the plain 0, 0 declaration reads the same but leaves the flag
  // clear.
  const Case cases[] = {
      {0, 0, 0, "", "", false},
      {qarn::kPqTemperature, 1, qarn::kPqTemperature, "K", "TEMPERATURE", false},
      {qarn::kPqPressure, 4, qarn::kPqPressure, "Pa", "PRESSURE", false},
      {150, 1, 0, "", "", true},
      {-3, 1, 0, "", "", true},
      {qarn::kPqTemperature, 200, 0, "", "", true},
  };
  for (const Case& c : cases) {
    Declared v(c.quantity, c.column);
    EXPECT_EQ(v.KR_GetPQNum(), c.pq) << c.quantity;
    EXPECT_STREQ(v.KR_UNITSValue(), c.units) << c.quantity;
    EXPECT_STREQ(v.KR_PHYSICALQUANTITYValue(), c.quantityName) << c.quantity;
    EXPECT_EQ((v.Flags() & KR_REALVARIABLE::kQuantityInProperties) != 0, c.inProperties) << c.quantity;
  }
}

TEST_F(UnitsTest, AnInvalidQuantityIsTakenFromProperties) {
  Declared v(150, 1);
  EXPECT_EQ(v.KR_GetPQNum(), 0);
  EXPECT_TRUE(v.KR_PQChanged());
  v.KR_SetPQNum(qarn::kPqTemperature);
  EXPECT_EQ(v.KR_GetPQNum(), qarn::kPqTemperature);
  v.KR_SetPQNum(9999);  // refused by the table: no units, no crash
  EXPECT_STREQ(v.KR_UNITSValue(), "");
}

TEST_F(UnitsTest, UnitsTextSelectsTheDisplayUnit) {
  Declared v(qarn::kPqTemperature, 1);
  v.UNITS();
  // Lower-case c selects the unit spelled C, display number 2, while the base unit stays at the
  // declared column 1, K.
  KR_Value c = Text("c", 0xBE000000u);
  v.UNITS().Assign(&c);
  EXPECT_EQ(v.KR_GetDisplayUOMNum(), 2);
  EXPECT_STREQ(v.KR_UNITSValue(), "C");
  EXPECT_EQ(v.KR_GetBaseUOMNum(), 1);
  EXPECT_STREQ(v.KR_BASEUOMNAMEValue(), "K");
  // A later assignment of the text changes the display unit again.
  KR_Value f = Text("F", 0xBE000001u);
  v.UNITS().Assign(&f);
  EXPECT_STREQ(v.KR_UNITSValue(), "F");
}

TEST_F(UnitsTest, UseUnitsOfFollowsAChainAndEndsACycle) {
  ScriptedModel root;
  Declared t(qarn::kPqPressure, 4);
  t.AddProperty(&root, "T", "", KR_DirectionNone, false);
  Declared u(0, 0);
  u.AddProperty(&root, "U", "", "T", KR_DirectionNone, false);
  Declared w(0, 0);
  // W names U and U names T, so W reports T's pressure and base unit 4, taken from T's column,
  // although W and U declare 0, 0 themselves.
  w.AddProperty(&root, "W", "", "U", KR_DirectionNone, false);
  EXPECT_EQ(w.KR_GetPQNum(), qarn::kPqPressure);
  EXPECT_EQ(w.KR_GetBaseUOMNum(), 4);

  // A and B name each other and S names itself: following the names has to end with 0 instead of
  // looping.
  Declared a(0, 0);
  a.AddProperty(&root, "A", "", "B", KR_DirectionNone, false);
  Declared b(0, 0);
  b.AddProperty(&root, "B", "", "A", KR_DirectionNone, false);
  Declared self(0, 0);
  self.AddProperty(&root, "S", "", "S", KR_DirectionNone, false);
  EXPECT_EQ(a.KR_GetPQNum(), 0);
  EXPECT_EQ(a.KR_GetBaseUOMNum(), 0);
  EXPECT_EQ(a.KR_GetDisplayUOMNum(), 0);
  EXPECT_EQ(self.KR_GetPQNum(), 0);
}

TEST_F(UnitsTest, ConnectedVariablesFallBackToLinkedUnits) {
  // Nothing is declared here, so once ISCONNECTED is true the quantity and base unit can come from
  // the two LINK_ properties.
  Declared v(0, 0);
  KR_Value yes(true, 0u);
  yes.SetWord(127u << 23);
  v.ISCONNECTED().Assign(&yes);
  KR_Value quantity(qarn::kPqTemperature, 0u);
  v.Properties().GetProperty("LINK_PQNUM", &v, &quantity, KR_VarParamProps::kReadOnly);
  KR_Value base(1, 0u);
  v.Properties().GetProperty("LINK_BASEUOM", &v, &base, KR_VarParamProps::kReadOnly);
  EXPECT_EQ(v.KR_GetPQNum(), qarn::kPqTemperature);
  EXPECT_EQ(v.KR_GetBaseUOMNum(), 1);
}

TEST_F(UnitsTest, UnitSetHasAPlaceOfItsOwn) {
  Declared v(qarn::kPqTemperature, 1);
  v.KR_SetDisplayUOMNum(3);
  v.KR_SetUOMSet(3);
  EXPECT_EQ(v.KR_UOMSetValue(), 3);
  EXPECT_EQ(v.KR_GetDisplayUOMNum(), 3);
}

// Unit numbers live in 7-bit fields: a number that does not fit is refused
// instead of spilling into the neighbouring bits.
TEST_F(UnitsTest, UnitNumbersOutsideTheFieldAreRefused) {
  Declared v(qarn::kPqTemperature, 1);
  v.KR_SetBaseUOMNum(2);
  v.KR_SetBaseUOMNum(133);
  EXPECT_EQ(v.KR_GetBaseUOMNum(), 2);
  v.KR_SetDisplayUOMNum(3);
  // A bad number acts differently on the two fields: base unit 133 left the earlier 2 in place,
  // while display unit -1 drops the earlier 3 to 0.
  v.KR_SetDisplayUOMNum(-1);
  EXPECT_EQ(v.KR_GetDisplayUOMNum(), 0);
  EXPECT_EQ(v.KR_GetBaseUOMNum(), 2);
  KR_REALPARAMETER p;
  p.KR_SetDisplayUOMNum(200);
  EXPECT_EQ(p.KR_GetDisplayUOMNum(), 0);
}

// The base-unit field ends at 127: 128 would spill into the display-unit
// field.  Set directly or declared by the model, it is refused there.
TEST_F(UnitsTest, TheBaseUnitFieldAtItsBound) {
  struct Case {
    int unit;
    bool held;
  };
  const Case cases[] = {{127, true}, {128, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    Declared v(qarn::kPqTemperature, 1);
    // Validation runs first, so the base unit is already 1 from the column. Setting 127 then
    // replaces it, while 128 leaves the 1.
    v.KR_CheckValidPQandUOM();
    v.KR_SetDisplayUOMNum(3);
    v.KR_SetBaseUOMNum(c.unit);
    EXPECT_EQ(v.KR_GetBaseUOMNum(), c.held ? c.unit : 1);
    EXPECT_EQ(v.KR_GetDisplayUOMNum(), 3);
    // When 128 comes in as the declared column there is no earlier unit to keep: the base unit
    // reads 0 and the quantity is marked as changed.
    Declared declared(qarn::kPqTemperature, c.unit);
    declared.KR_CheckValidPQandUOM();
    EXPECT_EQ(declared.KR_GetBaseUOMNum(), c.held ? c.unit : 0);
    EXPECT_EQ(declared.KR_PQChanged(), !c.held);
    EXPECT_EQ(declared.Flags() & 0x8000u, 0u);
    EXPECT_EQ(declared.Flags() >> 25, 0u);
  }
}

TEST_F(UnitsTest, AParameterAskedForItsQuantityPropertyReadsZero) {
  class DeclaredParameter : public KR_REALPARAMETER {
   public:
    int KR_PQRow() const override { return qarn::kPqTemperature; }
    int KR_PQCol() const override { return 1; }
  } p;
  EXPECT_EQ(p.KR_GetPQNum(), qarn::kPqTemperature);
  DeclaredParameter q;
  // Asking for the property is enough to hide the declared temperature, because the quantity is
  // then read from the property; p never asks and still reads its declared row.
  q.PHYSICALQUANTITY();
  EXPECT_EQ(q.KR_GetPQNum(), 0);
  EXPECT_STREQ(q.KR_UNITSValue(), "");
}

}  // namespace
}  // namespace velt::test
