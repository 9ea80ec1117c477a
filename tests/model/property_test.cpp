// Property objects: class selection, current record, accessors, defaults,
// shared defaults, copies and the destructor's unlinking.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "model/krvarparamprop.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// Assigns values to property objects and checks which record is then read, who is told of the
// change and what is left after a copy or a destruction. Each assignment carries a word that ranks
// it, so a property can hold several records at once, with a separate one for equation-oriented
// access. Some state is shared by all nodes: the table that records reads, the class defaults and
// the one description property. Tests that touch it must restore it or expect other nodes to see
// the change.
class PropertyTest : public ModelTest {};

// A dependent that counts notifications and the dependences it drops.
class CountingNode : public KR_Containable {
 public:
  // This class hides the CountingNode of model_fixtures.h inside the unnamed namespace; that one
  // does not count drops.
  int notified = 0;
  int dropped = 0;
  HRESULT OnDependencyChange(KR_VarParamProp*) override {
    ++notified;
    return 0;
  }
  void RemoveDependenceOn(KR_VarParamProp*) override { ++dropped; }
};

KR_Value ValueOfType(uint16_t code) {
  switch (code) {
    case TQValue::kInteger:
      return KR_Value(1, 0u);
    case TQValue::kLogical:
      return KR_Value(true, 0u);
    case TQValue::kReal:
      return KR_Value(1.0, 0u);
    case TQValue::kString:
      return KR_Value("x", 0u);
    case TQValue::kSpec:
      return KR_Value(KR_SpecFixed, 0u);
    case TQValue::kIntegerSet:
      return KR_Value(new KR_IntSetValue(), false, 0u);
    case TQValue::kStringSet:
      return KR_Value(new KR_StrSetValue(), false, 0u);
    // The unordered string set arrives here, as would a code without a case of its own.
    default:
      return KR_Value(new KR_StrUSetValue(), false, 0u);
  }
}

TEST_F(PropertyTest, ClassSelectionByTypeAndFlags) {
  struct Case {
    uint16_t code;
    int flags;
    bool readOnly;
    bool qarn;
    const char* description;
    std::function<bool(KR_VarParamProp*)> isClass;
  };
  // In flags, 1 asks for read-only and 2 for QARN support, so 3 asks for both. Two rows stand out:
  // a spec supports QARN even with flags 0, and an unordered string set gets the general class and
  // description.
  const Case cases[] = {
      {TQValue::kReal, 0, false, false, "Variable or parameter sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_RealVarParamProp*>(p) != nullptr; }},
      {TQValue::kReal, 2, false, true, "Variable or parameter sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_QARNRealVarParamProp*>(p) != nullptr; }},
      {TQValue::kInteger, 1, true, false, "Variable or parameter integer sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_ReadOnlyIntegerVarParamProp*>(p) != nullptr; }},
      {TQValue::kLogical, 3, true, true, "Variable or parameter logical sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_ReadOnlyQARNLogicalVarParamProp*>(p) != nullptr; }},
      {TQValue::kString, 0, false, false, "Variable or parameter string sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_StringVarParamProp*>(p) != nullptr; }},
      {TQValue::kSpec, 0, false, true, "Variable spec sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_SpecVarParamProp*>(p) != nullptr; }},
      {TQValue::kIntegerSet, 1, true, false, "Variable or parameter set sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_ReadOnlySetVarParamProp*>(p) != nullptr; }},
      {TQValue::kStringSet, 2, false, true, "Variable or parameter set sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_QARNSetVarParamProp*>(p) != nullptr; }},
      {TQValue::kUnorderedStringSet, 3, true, true, "Variable or parameter sub-property exported from VELT",
       [](KR_VarParamProp* p) { return dynamic_cast<KR_ReadOnlyQARNVarParamProp*>(p) != nullptr; }},
  };
  for (const Case& c : cases) {
    // A new owner for each case: GetProperty answers an existing property of the same name, so a
    // shared owner would hand back the first "P" for every row.
    KR_REALVARIABLE owner;
    KR_Value value = ValueOfType(c.code);
    KR_VarParamProp* p = owner.Properties().GetProperty("P", &owner, &value, c.flags);
    ASSERT_NE(p, nullptr);
    // The flags are the last digit of the trace, the type code the digits before it.
    SCOPED_TRACE(c.code * 10 + c.flags);
    EXPECT_TRUE(c.isClass(p));
    EXPECT_EQ(p->IsReadOnly(), c.readOnly);
    EXPECT_EQ(p->IsQARNSupported(), c.qarn);
    EXPECT_STREQ(p->KR_DESCRIPTIONValue(), c.description);
    EXPECT_EQ(p->Parent(), &owner);
    EXPECT_EQ(p->ValueType(), c.code);
  }
}

TEST_F(PropertyTest, GetPropertyAnswersAnExistingPropertyUnchanged) {
  KR_REALVARIABLE owner;
  KR_Value first(2.5, 0u);
  KR_VarParamProp* p = owner.Properties().GetProperty("Lower", &owner, &first, 0);
  KR_Value other("text", 0u);
  // The name matches regardless of case, and the text value and flags 3 of this call are ignored:
  // the property stays a real of 2.5.
  EXPECT_EQ(owner.Properties().GetProperty("LOWER", &owner, &other, 3), p);
  EXPECT_EQ(p->ValueType(), TQValue::kReal);
  EXPECT_EQ(p->Real(), 2.5);
  EXPECT_EQ(owner.Properties().Elements(), 1);
}

TEST_F(PropertyTest, EquationOrientedRecordIsReadOnlyWhileEOAccessIsOn) {
  KR_RealVarParamProp p;
  KR_Value first(1.0, 0u);
  p.Assign(&first);
  {
    // With access on but no equation-oriented record present, the read falls back to the ordinary
    // record.
    EOAccessScope eo(true);
    EXPECT_EQ(p.Real(), 1.0);  // no EO record yet
  }
  // 0x3E000000 is level 124, where the equation-oriented bit is kept; the multiport tests show it
  // dropped at 123.
  KR_Value eoValue = WithWord(2.0, 0x3E000000u | KR_AssignmentPrecedence::kEOBit);
  EXPECT_EQ(p.Assign(&eoValue), KR_AssignChanged);
  ASSERT_NE(p.EORecord(), nullptr);
  // Access is off again here, so the new record does not show. The scope opened next lasts to the
  // end of the test and brings 2.0 into view.
  EXPECT_EQ(p.Real(), 1.0);
  EOAccessScope eo(true);
  EXPECT_EQ(p.Real(), 2.0);
  EXPECT_EQ(p.fv(), 2.0);
}

TEST_F(PropertyTest, ReadsRecordOnlyWhileATableRecords) {
  KR_REALVARIABLE v;
  EXPECT_EQ(v.v(), 1.0);
  KR_DependencyTable table;
  table.DerefFlags(KR_DependencyRecord::kAssignment);
  // From here each read of a property reports to the table. The pointer is static, so it must be
  // cleared before the table goes out of scope, and before the ASSERT below, which can leave the
  // test early.
  KR_VarParamProp::m_pCurrentDependent = &table;
  v.v();
  v.v();
  KR_VarParamProp::m_pCurrentDependent = nullptr;
  // Two reads of the same property leave one record, stamped with the flags given to the table.
  ASSERT_EQ(table.Records(), 1u);
  EXPECT_EQ(table[0].Property(), &v);
  EXPECT_EQ(table[0].Flags(), KR_DependencyRecord::kAssignment);
}

TEST_F(PropertyTest, NumericReadsConvert) {
  KR_IntegerVarParamProp i;
  KR_Value real(3.99, 0u);
  i.Assign(&real);
  // The fraction is cut off, not rounded: 3.99 reads as 3.
  EXPECT_EQ(i.Integer(), 3);
  KR_RealVarParamProp r;
  KR_Value two(2, 0u);
  r.Assign(&two);
  EXPECT_EQ(r.Real(), 2.0);
}

TEST_F(PropertyTest, DefaultValueSkipsUserAndServerRecords) {
  KR_REALPARAMETER p;  // default record 1.0
  KR_Value model = AtLevel(7.0, 123);
  p.Assign(&model);
  KR_Value user = WithWord(9.0, 0xBE000000u);
  p.Assign(&user);
  ASSERT_EQ(p.ValueRecords(), 3u);
  // Of the records 1.0, 7.0 and 9.0, the user's 9.0 is passed over and the model's 7.0 below it
  // answers.
  EXPECT_EQ(p.GetDefaultValue()->Real(), 7.0);

  KR_REALPARAMETER q;
  q.Assign(&user);
  // With no model record between, the search goes down to the class default.
  EXPECT_EQ(q.GetDefaultValue()->Real(), 1.0);
}

TEST_F(PropertyTest, PropertyChangedWithoutForceSkipsServerRecords) {
  struct Case {
    uint32_t word;
    bool notified;
  };
  // Levels 125 and 124 stay silent and 123 notifies. 0xBE000000 is level 124 with the top bit set,
  // and that bit makes the difference: the same level then notifies.
  const Case cases[] = {{125u << 23, false}, {124u << 23, false}, {0xBE000000u, true}, {123u << 23, true}};
  for (const Case& c : cases) {
    KR_RealVarParamProp p;
    KR_Value value = WithWord(1.0, c.word);
    p.Assign(&value);
    CountingNode node;
    // Linked after the assignment, so that only the call to PropertyChanged can be counted.
    p.AddDependent(&node);
    p.PropertyChanged(false);
    EXPECT_EQ(node.notified, c.notified ? 1 : 0) << std::hex << c.word;
    // The node is destroyed before p at the end of each pass, so it is unlinked first; otherwise p
    // would still hold a pointer to it.
    p.RemoveDependent(&node);
  }
}

TEST_F(PropertyTest, WritesNeverChangeASharedDefault) {
  KR_REALVARIABLE a;
  KR_REALVARIABLE b;
  a.SetCurrentValue(5.0);
  // The write gives a a record of its own; b and the class default still read 1.0.
  EXPECT_EQ(a.Real(), 5.0);
  EXPECT_EQ(b.Real(), 1.0);
  EXPECT_EQ(b.KR_DefaultVALUE()->Real(), 1.0);

  KR_INTEGERPARAMETER n;
  n.SetCurrentValue(2.7);
  // The value is converted to the record's type, so 2.7 is stored as the integer 2 and the type
  // does not change.
  EXPECT_EQ(n.ValueType(), TQValue::kInteger);
  EXPECT_EQ(n.Integer(), 2);
  EXPECT_EQ(n.KR_DefaultVALUE()->Integer(), 1);

  KR_INTEGERSET s;
  KR_INTEGERSET t;
  // Adding in place must also work on a copy, or t, which starts from the same empty default,
  // would gain the 3.
  s += 3;
  EXPECT_EQ(s.fv().SetSize(), 1u);
  EXPECT_EQ(t.fv().SetSize(), 0u);
}

TEST_F(PropertyTest, TextWritesAreCopiesInTheRecordsType) {
  KR_STRINGPARAMETER p;
  std::string text = "abc";
  p.SetCurrentValue(text.c_str());
  // Overwrites the caller's text after the write; a property that had kept only the pointer would
  // no longer read "abc".
  text = "xyz";
  EXPECT_STREQ(p.fv(), "abc");
  p.SetCurrentValue(4.0);  // a number into a text is refused
  EXPECT_EQ(p.ValueType(), TQValue::kString);
  EXPECT_STREQ(p.fv(), "abc");
  EXPECT_STREQ(p.KR_DefaultVALUE()->String(), "");
}

TEST_F(PropertyTest, CopiesOwnTheirRecords) {
  auto source = std::make_unique<KR_RealVarParamProp>();
  KR_Value value = AtLevel(4.0, 123);
  source->Assign(&value);
  CountingNode node;
  source->AddDependent(&node);
  KR_RealVarParamProp copy(*source);
  EXPECT_EQ(copy.Real(), 4.0);
  // The copy takes the value but not the links: the node still depends on the source alone.
  EXPECT_EQ(copy.Dependents(), 0u);
  source.reset();  // both can be destroyed (ASan checks the double free)
  EXPECT_EQ(copy.Real(), 4.0);
}

TEST_F(PropertyTest, DestructionUnlinksDependentsAndTables) {
  CountingNode node;
  KR_DependencyTable table;
  table.DerefFlags(KR_DependencyRecord::kAssignment);
  auto p = std::make_unique<KR_RealVarParamProp>();
  table.AddDependency(p.get());
  p->AddDependent(&node);
  // Both kinds of link are undone from the property's side: the node is told once to drop its
  // dependence, and the table loses its record. Node and table are declared before p, so they are
  // still alive for this.
  p.reset();
  EXPECT_EQ(node.dropped, 1);
  EXPECT_EQ(table.Records(), 0u);
}

TEST_F(PropertyTest, DescriptionPropertyIsSharedAndRetargeted) {
  KR_REALVARIABLE a;
  a.SetDescription("first");
  KR_REALVARIABLE b;
  b.SetDescription("second");
  KR_Containable* da = a.FindProperty("Description");
  KR_Containable* db = b.FindProperty("DESCRIPTION");
  // One static object serves both nodes, and each lookup points it at the node asked. After the
  // second lookup da shows b's text too, so a result must be read before the next lookup.
  EXPECT_EQ(da, db);
  EXPECT_STREQ(static_cast<KR_VarParamProp*>(db)->String(), "second");
  EXPECT_EQ(db->Parent(), &b);
}

// A node that goes away while the description property shows it leaves
// nothing pointing at it.
TEST_F(PropertyTest, DescriptionPropertyForgetsADestroyedNode) {
  auto node = std::make_unique<KR_REALVARIABLE>();
  // The result is not needed; the call points the shared property at this node, so that its
  // destruction has something to undo.
  node->FindProperty("DESCRIPTION");
  node.reset();
  EXPECT_EQ(KR_Type::DescriptionProperty.Parent(), nullptr);
  EXPECT_STREQ(KR_Type::DescriptionProperty.String(), "");
}

}  // namespace
}  // namespace velt::test
