// Dispatch of variables, parameters, set parameters and property objects:
// members, script puts with their precedence and announcements, units.
#include <gtest/gtest.h>

#include <cmath>

#include "automation/nodevalue.h"
#include "framework/qarnformats.h"
#include "model/krcomponentlist.h"
#include "tests/automation/automationkit.h"

namespace velt::automation::testing {
namespace {

class VariableDispatchTest : public velt::test::ModelTest {};

// A temperature variable whose base units are K.
class Temperature : public KR_REALVARIABLE {
 public:
  // Row and column together pick the physical quantity and its unit. Column 1 goes with K here,
  // which is why the default unit member answers "K" further down even after the current unit has
  // become F.
  int KR_PQRow() const override { return qarn::kPqTemperature; }
  int KR_PQCol() const override { return 1; }
};

// One block-like root with a node of each kind under test. The members are destroyed in reverse
// order, so the nodes go before the root they hang from, and the controller outlives them all.
struct VariableModel {
  velt::test::RecordingController controller;
  ScriptedModelType root;
  Temperature t;
  KR_INTEGERPARAMETER n;
  KR_LOGICALPARAMETER flag;
  KR_INTEGERSET index;
  VariableModel() {
    root.SetName("B1", false);
    t.AddProperty(&root, "T", "", KR_DirectionNone, false);
    n.AddProperty(&root, "N", "", KR_DirectionNone, false);
    flag.AddProperty(&root, "FLAG", "", KR_DirectionNone, false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    KR_Value members = IntegerSetAt({1, 2, 3}, 123);
    index.Assign(&members);
    // Attached last, so the recorded calls start after the set has been given its members and hold
    // what a test does, not what the set-up did.
    root.SetUpdateController(&controller, true);
  }
  // A destructor's body runs before its members are destroyed. Detaching here means that no node
  // being torn down can still reach the controller through the root.
  ~VariableModel() { root.SetUpdateController(nullptr, true); }
};

TEST_F(VariableDispatchTest, NamesResolve) {
  VariableModel m;
  // The id is checked for failures too: an unknown name does not leave the caller's 0 in place but
  // writes 77777. Since 0 is the id of Value, an untouched id could be mistaken for a hit.
  struct Case { const wchar_t* name; HRESULT hr; DISPID id; };
  for (const Case& c : {Case{L"count", S_OK, 8202}, Case{L"VALUE", S_OK, 0}, Case{L"Units", S_OK, 8301},
                        Case{L"isdefaulted", S_OK, 8334}, Case{L"Parent", S_OK, 8197},
                        Case{L"Nonsense", DISP_E_MEMBERNOTFOUND, 77777}}) {
    DISPID id = 0;
    EXPECT_EQ(IdOf(m.t, c.name, id), c.hr) << velt::platform::ToUtf8(c.name);
    EXPECT_EQ(id, c.id) << velt::platform::ToUtf8(c.name);
  }
  // Properties without a fixed member id are reached by their own number plus one. The shift keeps
  // a property numbered 0 from colliding with Value, which resolves to 0.
  int upper = 0;
  m.t.PropertyNameToId("UPPER", upper);
  DISPID id = 0;
  EXPECT_EQ(IdOf(m.t, L"upper", id), S_OK);
  EXPECT_EQ(id, upper + 1);
  // The parent is resolved but has no member of its own here.
  Call parent;
  EXPECT_EQ(parent.Get(m.t, 8197), DISP_E_MEMBERNOTFOUND);
}

TEST_F(VariableDispatchTest, ValueGetAndPutWithPrecedenceAndAnnouncement) {
  VariableModel m;
  // The flag is static and decides whether a put counts as the user's, so both halves of the test
  // set it themselves instead of relying on what ran before.
  KR_IncrementalUpdate::m_bSetModified = false;
  Call put;
  put.Real(350.0);
  EXPECT_EQ(put.Put(m.t, 0), S_OK);
  EXPECT_EQ(m.t.Real(), 350.0);
  // While no session marks edits as the user's, a script put is level 124
  // without the user bit.
  EXPECT_FALSE(m.t.GetCurrentValue()->IsUserAssignment());
  // Assigning a variable's value ends in a degrees of freedom update. A set parameter ends in a
  // structural change instead, as SetParameters shows.
  EXPECT_EQ(m.controller.calls.back(), "DegreesOfFreedom");
  Call get;
  EXPECT_EQ(get.Get(m.t, 0), S_OK);
  EXPECT_EQ(get.result.vt, VT_R8);
  EXPECT_EQ(get.result.dblVal, 350.0);
  Call defaulted;
  EXPECT_EQ(defaulted.Get(m.t, 8334), S_OK);
  EXPECT_EQ(defaulted.result.boolVal, VARIANT_FALSE);  // level 124 counts as an external assignment

  KR_IncrementalUpdate::m_bSetModified = true;
  Call userPut;
  userPut.Int(7);
  EXPECT_EQ(userPut.Put(m.n, 0), S_OK);
  EXPECT_TRUE(m.n.GetCurrentValue()->IsUserAssignment());
  EXPECT_EQ(m.n.Integer(), 7);

  // A text is not turned into a logical, not even "yes": the conversion fails and the put answers
  // E_FAIL.
  Call bad;
  bad.Str("yes");
  EXPECT_EQ(bad.Put(m.flag, 0), E_FAIL);
  Call noValue;  // a put without its value is refused before any read
  EXPECT_EQ(noValue.Put(m.n, 0), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(m.n.Integer(), 7);
}

TEST_F(VariableDispatchTest, UnitsConversionsAndTheirBounds) {
  VariableModel m;
  Call setUnits;
  // Unit names are taken in any case and read back in the table's spelling, here "F".
  setUnits.Str("f");
  EXPECT_EQ(setUnits.Put(m.t, 8301), S_OK);
  Call units;
  EXPECT_EQ(units.Get(m.t, 8301), S_OK);
  EXPECT_EQ(units.Text(), "F");
  // Assigned directly and not through a put, so the 300 is in the base unit K although the current
  // unit is F by now.
  KR_Value kelvin(300.0, KR_Value::kDefaultWord);
  m.t.Assign(&kelvin);
  struct Case { const char* units; double expected; };
  // 300 K is (300 - 273.15) * 1.8 + 32 = 80.33 F. The base and global units leave it at 300, and
  // so does a unit name that is not known: a read falls back to the base value and still succeeds.
  for (const Case& c : {Case{"CURRENTUNITS", 80.33}, Case{"BASEUNITS", 300.0}, Case{"GLOBALUNITS", 300.0},
                        Case{"nonsense", 300.0}}) {
    Call get;
    get.Str(c.units);
    EXPECT_EQ(get.Get(m.t, 0), S_OK);
    EXPECT_NEAR(get.result.dblVal, c.expected, 1e-9) << c.units;
  }
  Call putInF;
  // In a put the unit comes first as an index and the new value last, as in Value("F") = 32. 32 F
  // is stored as 273.15 K.
  putInF.Str("F").Real(32.0);
  EXPECT_EQ(putInF.Put(m.t, 0), S_OK);
  EXPECT_NEAR(m.t.Real(), 273.15, 1e-9);
  Call putOnInteger;  // units are ignored where a node has none
  putOnInteger.Str("F").Int(5);
  EXPECT_EQ(putOnInteger.Put(m.n, 0), S_OK);
  EXPECT_EQ(m.n.Integer(), 5);

  // A units text past its buffer is refused, never cut.
  const std::string fits(63, 'K');
  const std::string over(64, 'K');
  double out = 0.0;
  // The two codes tell the checks apart. 63 characters pass the length check and fail as an
  // unknown unit with E_FAIL; 64 are stopped by the length check with E_INVALIDARG.
  EXPECT_EQ(ConvertAutomationUnits(&m.t, 1.0, &out, fits.c_str(), true), E_FAIL);
  EXPECT_EQ(ConvertAutomationUnits(&m.t, 1.0, &out, over.c_str(), true), E_INVALIDARG);
  Call longUnits;
  longUnits.Str(over);
  EXPECT_EQ(longUnits.Put(m.t, 8301), DISP_E_EXCEPTION);
  EXPECT_EQ(longUnits.Message(), "UOM string not valid for this physical type.");
  Call stillF;
  EXPECT_EQ(stillF.Get(m.t, 8301), S_OK);
  EXPECT_EQ(stillF.Text(), "F");  // the refused put assigned nothing
  Call longPut;
  longPut.Str(std::string(80, 'F')).Real(1.0);
  EXPECT_EQ(longPut.Put(m.t, 0), DISP_E_EXCEPTION);
  EXPECT_EQ(longPut.Message(), "Unrecognised UOM in assignment.");
  EXPECT_NEAR(m.t.Real(), 273.15, 1e-9);

  // These two conversions take the number first and the unit second, the other way round from a
  // put. Member 8310 goes from the base unit to the named one, 300 K to 26.85 C, and 8311 goes
  // back, 0 C to 273.15 K. Neither touches the variable's value.
  Call from;
  from.Real(300.0).Str("C");
  EXPECT_EQ(from.Get(m.t, 8310), S_OK);
  EXPECT_NEAR(from.result.dblVal, 26.85, 1e-9);
  Call to;
  to.Real(0.0).Str("C");
  EXPECT_EQ(to.Get(m.t, 8311), S_OK);
  EXPECT_NEAR(to.result.dblVal, 273.15, 1e-9);
  Call notReal;
  notReal.Real(0.0).Str("C");
  EXPECT_TRUE(RefusedGet(notReal, m.n, 8311, "Not a property with UOMs."));
  Call defaultUnit;
  EXPECT_EQ(defaultUnit.Get(m.t, 8312), S_OK);
  EXPECT_EQ(defaultUnit.Text(), "K");
}

TEST_F(VariableDispatchTest, MembersOfVariablesAndParameters) {
  VariableModel m;
  // A node answers to its exact kind and to a more general one: the temperature is both a
  // RealVariable and a Variable, but not a Block.
  struct KindCase { KR_Containable* node; const char* type; bool expected; };
  for (const KindCase& c : {KindCase{&m.t, "RealVariable", true}, KindCase{&m.t, "Variable", true},
                            KindCase{&m.n, "IntegerParameter", true}, KindCase{&m.n, "StringParameter", false},
                            KindCase{&m.t, "Block", false}}) {
    Call kind;
    kind.Str(c.type);
    EXPECT_EQ(kind.Get(*c.node, 8198), S_OK);
    EXPECT_EQ(kind.result.boolVal != 0, c.expected) << c.type;
  }
  Call isParameter;
  EXPECT_EQ(isParameter.Get(m.n, 8287), S_OK);
  EXPECT_NE(isParameter.result.boolVal, 0);
  Call count;
  EXPECT_EQ(count.Get(m.t, 8202), S_OK);
  // The same id is refused with E_FAIL when it is asked for as a property get, so the way of
  // invoking matters as well as the id.
  Call countProperty;
  EXPECT_EQ(countProperty.PropertyGet(m.t, 8202), E_FAIL);
  Call name;
  EXPECT_EQ(name.Get(m.t, 8194), S_OK);
  EXPECT_EQ(name.Text(), "B1.T");
  Call typeName;
  EXPECT_TRUE(RefusedGet(typeName, m.t, 8196, "TypeName is not Implemented."));
  // Member 8207 lists the values that a property may take, as a collection object. A parameter has
  // three specs where a variable has four.
  Call spec;
  spec.Str("Spec");
  EXPECT_EQ(spec.Get(m.n, 8207), S_OK);
  ASSERT_EQ(spec.result.vt, VT_DISPATCH);
  auto* texts = dynamic_cast<KR_COMSetValueWrapper*>(spec.result.pdispVal);
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(texts->Value().SetSize(), 3u);
  Call varSpec;
  varSpec.Str("Spec");
  EXPECT_EQ(varSpec.Get(m.t, 8207), S_OK);
  EXPECT_EQ(dynamic_cast<KR_COMSetValueWrapper*>(varSpec.result.pdispVal)->Value().SetSize(), 4u);
  Call unitsList;
  unitsList.Str("Units");
  EXPECT_EQ(unitsList.Get(m.t, 8207), S_OK);
  EXPECT_EQ(dynamic_cast<KR_COMSetValueWrapper*>(unitsList.result.pdispVal)->Value().SetSize(), 4u);

  // Property: a put of Lower assigns LOWER; an unknown name answers nothing.
  Call lower;
  lower.Str("Lower").Real(3.0);
  EXPECT_EQ(lower.Put(m.t, 8309), S_OK);
  EXPECT_EQ(static_cast<KR_VarParamProp*>(m.t.FindProperty("LOWER"))->Real(), 3.0);
  Call unknown;
  unknown.Str("NoSuch");
  EXPECT_EQ(unknown.Get(m.t, 8309), S_OK);
  EXPECT_EQ(unknown.result.vt, VT_EMPTY);

  // Reset of one property and of an unknown one.
  Call reset;
  reset.Str("Upper");
  EXPECT_EQ(reset.Get(m.t, 8261), S_OK);
  Call badReset;
  badReset.Str("bounds");
  EXPECT_EQ(badReset.Get(m.t, 8261), DISP_E_PARAMNOTFOUND);
}

TEST_F(VariableDispatchTest, SetParameters) {
  VariableModel m;
  Call count;
  EXPECT_EQ(count.Get(m.index, 8202), S_OK);
  EXPECT_EQ(count.result.lVal, 3);
  // Items are counted from 1, so 0 and 4 are the nearest positions outside a set of three.
  for (int n : {0, 4}) {
    Call item;
    item.Int(n);
    EXPECT_TRUE(RefusedGet(item, m.index, 0, "Item not found"));
  }
  Call second;
  second.Int(2);
  EXPECT_EQ(second.Get(m.index, 0), S_OK);
  EXPECT_EQ(second.result.lVal, 2);
  // Without an index the default member answers the whole set as a collection, which remembers the
  // set parameter it came from as its owner.
  Call whole;
  EXPECT_EQ(whole.Get(m.index, 0), S_OK);
  auto* copy = dynamic_cast<KR_COMSetValueWrapper*>(whole.result.pdispVal);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner(), &m.index);

  // A put of a collection replaces the value and runs a structural change.
  auto* replacement = new KR_COMSetValueWrapper(nullptr, TQValue(TQValue::kIntegerSet));
  Call fill;
  fill.Str("5:6");
  // Nothing is added, so the collection stays empty. The size of 0 checked below can then only
  // come from the replacement, as the set held three members until then.
  replacement->AddValues(nullptr, nullptr, nullptr);
  Call put;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = replacement;
  // Automation requires the new value of a property put to be a named argument with this id;
  // without it the value would look like an index.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&v, &named, 1, 1};
  EXPECT_EQ(m.index.Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(m.index.GetCurrentValue()->TQSet()->SetSize(), 0u);
  EXPECT_EQ(m.controller.calls.back(), "PerformStructuralChange");
  // The VARIANT is never cleared, so the reference from the creation is still the test's own to
  // give back.
  replacement->Release();
}

TEST_F(VariableDispatchTest, PropertyObjectsAndTheUsePropertyForm) {
  VariableModel m;
  auto* upper = dynamic_cast<KR_VarParamProp*>(m.t.FindProperty("UPPER"));
  ASSERT_NE(upper, nullptr);
  Call name;
  EXPECT_EQ(name.Get(*upper, 8194), S_OK);
  EXPECT_EQ(name.Text(), "B1.T.UPPER");
  Call put;
  put.Real(900.0);
  EXPECT_EQ(put.Put(*upper, 0), S_OK);
  EXPECT_EQ(upper->Real(), 900.0);
  // Through a use-property wrapper a variable answers only Name and Value.
  auto* wrapper = new KR_COMWrapper(&m.t, true);
  DISPID id = 0;
  EXPECT_EQ(IdOf(*wrapper, L"Units", id), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(IdOf(*wrapper, L"Name", id), S_OK);
  Call viaWrapper;
  EXPECT_EQ(viaWrapper.Get(*wrapper, id), S_OK);
  // In this form Name answers the property that the wrapper stands for, "VALUE", and not the
  // variable's full name "B1.T".
  EXPECT_EQ(viaWrapper.Text(), "VALUE");
  wrapper->Release();
  // The flag is shared by all wrappers, so it is put back for the tests that follow.
  KR_COMWrapper::g_bUseProperty = false;
}

TEST_F(VariableDispatchTest, ScriptsSetAndReadVariables) {
  VariableModel m;
  ScriptRun run(m.root);
  // Model.T inside an expression reads the default member, the value: 320 is put, then 320 + 1 =
  // 321. The three echoed items come out separated by blanks.
  EXPECT_EQ(run.Run(L"Model.T.Value = 320\nModel.T.Value = Model.T + 1\nOut.Echo Model.T, Model.T.Name, Model.I.Count()"),
            "321 B1.T 3");
  EXPECT_EQ(m.t.Real(), 321.0);
  // 321 K is 47.85 C. The expected text is cut to five characters because std::to_string writes
  // six decimals.
  EXPECT_EQ(run.Run(L"Model.T.Units = \"C\"\nOut.Echo Model.T.Units, Model.T.Value(\"CURRENTUNITS\")"),
            "C " + std::to_string(321.0 - 273.15).substr(0, 5));
  // For Each walks the members themselves: 1 + 2 + 3 = 6.
  EXPECT_EQ(run.Run(L"n = 0\nFor Each e In Model.I\nn = n + e\nNext\nOut.Echo n"), "6");
}

}  // namespace
}  // namespace velt::automation::testing
