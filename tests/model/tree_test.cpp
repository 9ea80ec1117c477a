// Object tree core: names, full names, containment, AddProperty and
// ReplaceProperty.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/krcontainer.h"
#include "model/krmatrix.h"
#include "model/krvariable.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class TreeTest : public ModelTest {};

// An array without declared index sets. Find() gets its elements from NewElement, so a lookup by a
// string creates the element.
class StringArray : public KR_BASE_S {
 public:
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
};

TEST_F(TreeTest, NamesAndFullNames) {
  KR_Container root;
  root.SetName("FS.B1", false);
  KR_REALVARIABLE temp;
  temp.AddProperty(&root, "Temp", "", KR_DirectionNone, false);
  KR_REALVARIABLE unnamed;
  unnamed.AddProperty(&root, nullptr, "", KR_DirectionNone, false);
  RealArray x;
  x.AddProperty(&root, "x", "", KR_DirectionNone, false);
  KR_INTEGERSET index;
  // The integer set is declared as the dimension before Find(1) makes the element, which is then
  // named by number.
  x.SetDim(index);
  x.Find(1);
  StringArray s;
  s.AddProperty(&root, "s", "", KR_DirectionNone, false);
  s.Find("a");

  struct Case {
    const KR_Containable* node;
    bool force;
    const char* name;
    const char* full;
    const char* velt;
  };
  // The rows show three rules. A dotted name such as FS.B1 is cut to B1 unless qualified names are
  // forced. Name() keeps the case of a plain name, while full names are in capitals. String
  // indices are quoted only in the VELT form, so (A) becomes ("A") while (1) stays bare.
  const Case cases[] = {
      {&root, false, "B1", "B1", "B1"},
      {&root, true, "FS.B1", "FS.B1", "FS.B1"},
      {&temp, false, "Temp", "B1.TEMP", "B1.TEMP"},
      {&temp, true, "Temp", "FS.B1.TEMP", "FS.B1.TEMP"},
      {&unnamed, false, "Unnamed", "B1.UNNAMED", "B1.UNNAMED"},
      {x.Element(0), false, "(1)", "B1.X(1)", "B1.X(1)"},
      {s.Element(0), false, "(A)", "B1.S(A)", "B1.S(\"A\")"},
  };
  for (const Case& c : cases) {
    // The setting lasts for one round and is restored before the next case, so the order of the
    // rows does not matter.
    ForceQualifiedNameScope force(c.force);
    char buffer[256];
    EXPECT_STREQ(c.node->Name(), c.name);
    EXPECT_STREQ(c.node->FullName(buffer, sizeof buffer), c.full);
    EXPECT_STREQ(c.node->FullVELTName(buffer, sizeof buffer), c.velt);
  }
}

TEST_F(TreeTest, FullNamesAreBoundedAndTerminated) {
  KR_Container root;
  root.SetName("MODEL", false);
  KR_REALVARIABLE v;
  v.AddProperty(&root, "VARIABLE", "", KR_DirectionNone, false);
  // The size includes the terminator. MODEL.VARIABLE has 14 characters, so size 14 still drops the
  // final E, 15 is the first that fits it all, and size 1 leaves an empty string.
  for (int size : {1, 2, 7, 14, 15, 64}) {
    char buffer[64];
    // A known fill makes a write past the given size visible: the byte at buffer[size] must still
    // be an x. For size 64 there is no such byte in the array, so that check is skipped.
    std::memset(buffer, 'x', sizeof buffer);
    v.FullName(buffer, size);
    const std::string expected = std::string("MODEL.VARIABLE").substr(0, static_cast<size_t>(size - 1));
    EXPECT_EQ(std::string(buffer), expected) << size;
    if (size < 64) {
      EXPECT_EQ(buffer[size], 'x') << "wrote past the buffer at size " << size;
    }
  }
  char untouched = 'x';
  // With size 0 there is no room even for the terminator, so nothing may be written.
  v.FullName(&untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

// A component name with a comma never walks the quoting past the last
// dimension (nor reads past the declared sets).
TEST_F(TreeTest, QuotingSurvivesACommaInAStringIndex) {
  KR_Container root;
  root.SetName("B1", false);
  StringArray s;
  s.AddProperty(&root, "Z", "", KR_DirectionNone, false);
  // The index is a single component name, but its comma reads like a separator between two
  // indices. The quoting therefore closes and reopens around it.
  KR_Type* e = s.Find("1,3-BUTADIENE");
  ASSERT_NE(e, nullptr);
  char buffer[256];
  EXPECT_STREQ(e->FullVELTName(buffer, sizeof buffer), "B1.Z(\"1\",\"3-BUTADIENE\")");
}

TEST_F(TreeTest, Containment) {
  KR_Container top;
  top.SetName("TOP", false);
  KR_Container sub;
  sub.AddProperty(&top, "SUB", "", KR_DirectionNone, false);
  KR_REALVARIABLE v;
  v.AddProperty(&sub, "V", "", KR_DirectionNone, false);

  // A top object has no top parent; the answer is null, not the object itself. Containment is
  // strict in the same way: a node does not contain itself, and the parent count covers only its
  // ancestors, here SUB and TOP.
  EXPECT_EQ(top.TopParent(), nullptr);
  EXPECT_EQ(v.TopParent(), &top);
  EXPECT_FALSE(v.IsContainedBy(&v));
  EXPECT_TRUE(v.IsContainedBy(&top));
  EXPECT_FALSE(top.IsContainedBy(&v));
  EXPECT_EQ(v.GetParentCount(), 2);
  EXPECT_EQ(top.GetParentCount(), 0);
  EXPECT_TRUE(top.IsTopObject());
  EXPECT_FALSE(sub.IsTopObject());
  // Only direct children count, so V inside SUB does not add to the total.
  EXPECT_EQ(top.ContainedObjects(), 1);
  EXPECT_EQ(top.ContainedObject(0), &sub);
  EXPECT_EQ(v.Container(), &sub);
}

TEST_F(TreeTest, ElementContainerIsTheArraysHolder) {
  KR_Container top;
  RealArray x;
  x.AddProperty(&top, "X", "", KR_DirectionNone, false);
  KR_INTEGERSET set;
  x.SetDim(set);
  KR_Type* e = x.Find(3);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Parent(), &x);
  // Parent() is the next node up, the array. Container() skips the array and answers with the node
  // that holds it.
  EXPECT_EQ(e->Container(), &top);
}

TEST_F(TreeTest, SetNameCopiesAndKeepsCaseOnlyRenames) {
  KR_REALVARIABLE v;
  std::string text = "Flow";
  v.SetName(text.c_str(), true);
  // Overwriting the source text shows that the name was copied and not referred to.
  text = "xxxx";
  EXPECT_STREQ(v.Name(), "Flow");
  const char* stored = v.StoredName();
  v.SetName("FLOW", true);
  // This compares addresses, not text. A rename that differs only in case leaves the stored string
  // alone, so pointers to it stay valid and the spelling remains Flow.
  EXPECT_EQ(v.StoredName(), stored);
  v.SetName("Other", true);  // the old copy is freed (leak check under ASan)
  EXPECT_STREQ(v.Name(), "Other");
  // Passing false borrows the literal, and the owned copy of "Other" has to be released at this
  // point.
  v.SetName("Literal", false);
  EXPECT_STREQ(v.Name(), "Literal");
}

// A copy of a node whose name is an owned copy outlives the source's text.
class CopiedModel : public ScriptedModel {
 public:
  // Declaring the copy constructor below suppresses the implicit default one, so it is asked for
  // explicitly.
  CopiedModel() = default;
  CopiedModel(const CopiedModel& other) : ScriptedModel(other) {}
};

TEST_F(TreeTest, ACopyKeepsItsNameAfterTheSourceGoes) {
  // The source lives on the heap so that it can be destroyed before the copy is read. If the copy
  // shared the source's text, Name() would then read freed memory.
  auto source = std::make_unique<CopiedModel>();
  // The temporary string dies at the end of this statement, so the model needs its own copy of the
  // name from the start.
  source->SetName(std::string("FS.B1").c_str(), true);
  CopiedModel copy(*source);
  auto property = std::make_unique<KR_RealVarParamProp>();
  property->SetName(std::string("T").c_str(), true);
  const KR_RealVarParamProp propertyCopy(*property);
  KR_RealVarParamProp literal;
  literal.SetName("L", false);
  const KR_RealVarParamProp literalCopy(literal);
  source.reset();
  property.reset();
  EXPECT_STREQ(copy.Name(), "B1");
  EXPECT_STREQ(propertyCopy.Name(), "T");
  EXPECT_EQ(literalCopy.StoredName(), literal.StoredName());  // a borrowed name stays borrowed
}

TEST_F(TreeTest, DescriptionsDefaultToTheClassText) {
  KR_Container root;
  KR_REALVARIABLE described;
  described.AddProperty(&root, "A", "The flow", KR_DirectionNone, false);
  KR_REALVARIABLE plain;
  plain.AddProperty(&root, "B", "", KR_DirectionNone, false);
  KR_REALVARIABLE loose;
  // There are three sources, in order: the node's own text, the class text when an empty one was
  // given, and a fixed phrase for a node that was never added to a parent.
  EXPECT_STREQ(described.KR_DESCRIPTIONValue(), "The flow");
  EXPECT_STREQ(plain.KR_DESCRIPTIONValue(), "Real variable exported from VELT");
  EXPECT_STREQ(loose.KR_DESCRIPTIONValue(), "No description");
}

TEST_F(TreeTest, AddPropertyWithDirectionAndUnitReference) {
  KR_Container root;
  KR_REALVARIABLE t;
  // The fourth argument names the variable whose units this one uses. It is stored as a created
  // property, USEUOMOF, which is why the test looks for it there.
  t.AddProperty(&root, "T", "", "T2", KR_DirectionInlet, false);
  EXPECT_EQ(t.Direction(), KR_DirectionInlet);
  EXPECT_TRUE(t.CanBeInlet());
  EXPECT_TRUE(t.IsInlet());
  EXPECT_FALSE(t.CanBeOutlet());
  ASSERT_NE(t.CreatedProperty("USEUOMOF"), nullptr);
  EXPECT_STREQ(t.CreatedProperty("USEUOMOF")->String(), "T2");
}

TEST_F(TreeTest, ReplacePropertyTakesThePlaceOfTheOldNode) {
  RecordingController controller;
  KR_Container root;
  root.SetUpdateController(&controller, true);
  KR_REALVARIABLE old;
  old.AddProperty(&root, "X", "Old one", KR_DirectionOutlet, false);
  KR_REALVARIABLE fresh;
  // The new node gets no name, description, direction or controller of its own: it takes all four
  // from the old node, along with its slot in the parent, so the count stays at 1.
  fresh.ReplaceProperty(&old);
  EXPECT_EQ(root.ContainedObjects(), 1);
  EXPECT_EQ(root.ContainedObject(0), &fresh);
  EXPECT_STREQ(fresh.Name(), "X");
  EXPECT_STREQ(fresh.KR_DESCRIPTIONValue(), "Old one");
  EXPECT_EQ(fresh.Direction(), KR_DirectionOutlet);
  EXPECT_EQ(fresh.UpdateController(), &controller);
}

// A container holds every child it is given: a model of more variables
// than a 16-bit vector can hold finds, walks and numbers all of them.
TEST_F(TreeTest, AContainerHoldsMoreThanSixtyFiveThousandChildren) {
  // Above 65535, the largest count that 16 bits can hold.
  constexpr int kChildren = 70000;
  RecordingController controller;
  ScriptedModel top;
  TestPort port;
  port.AddProperty(&top, "P", "", KR_DirectionNone, false);
  // Declared after the port, so the variables are destroyed while the port they were added to
  // still exists.
  std::vector<std::unique_ptr<KR_REALVARIABLE>> variables;
  variables.reserve(kChildren);
  PrintCapture capture;
  for (int i = 0; i < kChildren; ++i) {
    variables.push_back(std::make_unique<KR_REALVARIABLE>(true));
    const std::string name = "V" + std::to_string(i);
    // name lives for one round only, so the last argument is true and the node keeps its own copy.
    variables.back()->AddProperty(&port, name.c_str(), "", KR_DirectionNone, true);
  }
  top.SetUpdateController(&controller, true);
  // A child that could not be added would have been reported, so silence up to here is part of the
  // check. Messages from the later calls are not looked at.
  EXPECT_TRUE(capture.messages.empty());
  EXPECT_EQ(port.ContainedObjects(), kChildren);
  // Names start at V0, so V69999 is the last of the 70000, at index kChildren - 1. Finding it by
  // name and by index shows that neither route stops or wraps at 16 bits.
  EXPECT_EQ(top.FindProperty("P.V69999"), variables.back().get());
  EXPECT_EQ(port.ContainedObject(kChildren - 1), variables.back().get());
  EXPECT_GE(top.UpdateInitialise(), 0);
  // Every variable of an exported port is numbered.
  int nParams = 0;
  int nVars = 0;
  top.GetParamsAndActiveVars(&controller, nullptr, nParams, nullptr, nVars);
  EXPECT_EQ(nVars, kChildren);
}

}  // namespace
}  // namespace velt::test
