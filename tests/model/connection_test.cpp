// Connections: pairing the variables of two ports by name, the bookkeeping
// of making a connection, and how a model numbers its ports.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/krconnection.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// Builds small trees of ports and variables by hand and connects them. Constructing a
// KR_Connection pairs the variables below its two ends; Connect then either counts equations for a
// model or marks the ports and variables, depending on its arguments. The last two tests turn to
// the model: how it numbers the ports below it, and how its assignment pass takes over the
// connections made during it. Parents are declared before their children, so the children are
// destroyed first.
class ConnectionTest : public ModelTest {
 protected:
  // The counter is global, so one left in place would go on being called by the connections of
  // later tests.
  void TearDown() override {
    velt::SetModelNonZeroCounter(nullptr);
    ModelTest::TearDown();
  }
};

// A port as the model types make it: one port, answered by GetPort, with
// its connection flags.
class Port : public TestPort {
 public:
  KR_LogicalVarParamProp connected;
  KR_FalseLOGICALPARAMETER linked;
  // Connect's choice between connecting and linking goes by this field, through Direction(); the
  // direction given to AddProperty does not change it.
  KR_Direction direction = KR_DirectionInlet;

  // Only the link flag becomes a named property of the port; the connected flag is reached through
  // IsConnected().
  Port() { linked.AddProperty(this, "ISLINKED", "", KR_DirectionNone, false); }
  KR_Direction Direction() override { return direction; }
  KR_VarParamProp* IsConnected() override { return &connected; }
  int PortCount(bool) const override { return 1; }
  // Takes one off the caller's index and answers itself when that falls below zero. Index 0 is
  // this port; index 2 becomes 1, and the caller carries that rest on to the next port.
  KR_Type* GetPort(int& index, bool) override { return --index < 0 ? this : nullptr; }
};

class PortArray3 : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new Port(); }
};

// A variable with declared units (a unit column).
class DeclaredVariable : public KR_REALVARIABLE {
 public:
  int KR_PQCol() const override { return 2; }
  int KR_PQRow() const override { return 22; }
};

// Gives the pairs in the order they were made, with the first end on the left. The index has 16
// bits like the pair count itself.
std::vector<std::pair<std::string, std::string>> PairsOf(const KR_Connection& c) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (uint16_t i = 0; i < c.Pairs(); ++i) pairs.emplace_back(FullNameOf(*c.From(i)), FullNameOf(*c.To(i)));
  return pairs;
}

// The root is declared first and so is destroyed last, after the ports that hang below it.
struct TwoPorts {
  ScriptedModel root;
  Port in;
  Port out;
  TwoPorts() {
    root.SetName("M", false);
    in.AddProperty(&root, "IN", "", KR_DirectionInlet, false);
    out.AddProperty(&root, "OUT", "", KR_DirectionOutlet, false);
  }
};

// F has no partner and "p" differs from "P" in case, so both stay alone. The element (1) of Y has
// the same own name as that of Z and was added earlier, which would mislead a match that looked at
// the element name only.
TEST_F(ConnectionTest, VariablesPairByExactName) {
  TwoPorts m;
  KR_REALVARIABLE f, t1, t2, p, lower;
  f.AddProperty(&m.in, "F", "", KR_DirectionNone, false);
  t1.AddProperty(&m.in, "T", "", KR_DirectionNone, false);
  lower.AddProperty(&m.in, "p", "", KR_DirectionNone, false);
  t2.AddProperty(&m.out, "T", "", KR_DirectionNone, false);
  p.AddProperty(&m.out, "P", "", KR_DirectionNone, false);
  // Elements pair only with the element of an array of the same name.
  RealArray zIn, zOut, other;
  zIn.AddProperty(&m.in, "Z", "", KR_DirectionNone, false);
  other.AddProperty(&m.out, "Y", "", KR_DirectionNone, false);
  zOut.AddProperty(&m.out, "Z", "", KR_DirectionNone, false);
  zIn.Find(1);
  other.Find(1);
  zOut.Find(1);
  KR_Connection c(m.in, m.out, 3);
  EXPECT_EQ(PairsOf(c), (std::vector<std::pair<std::string, std::string>>{{"M.IN.T", "M.OUT.T"},
                                                                           {"M.IN.Z(1)", "M.OUT.Z(1)"}}));
  EXPECT_EQ(c.GroupNo(), 3);
  EXPECT_EQ(c.Input(), &m.in);
}

TEST_F(ConnectionTest, CountingOnlyAddsTwoNonZerosAPair) {
  // Static so that the lambda can reach them without a capture. Statics keep their value if the
  // test is run again, hence the reset below.
  static int counted = 0;
  static KR_ModelType* seen = nullptr;
  counted = 0;
  velt::SetModelNonZeroCounter([](KR_ModelType* model, int n) {
    seen = model;
    counted += n;
  });
  TwoPorts m;
  KR_REALVARIABLE a, b, c, d;
  a.AddProperty(&m.in, "A", "", KR_DirectionNone, false);
  b.AddProperty(&m.in, "B", "", KR_DirectionNone, false);
  c.AddProperty(&m.out, "A", "", KR_DirectionNone, false);
  d.AddProperty(&m.out, "B", "", KR_DirectionNone, false);
  KR_Connection connection(m.in, m.out, 0);
  // The model is only handed on; any address stands for it here.
  auto* model = reinterpret_cast<KR_ModelType*>(&m.root);
  // Two pairs, A and B, give the result 2, and at two non-zeros a pair the counter adds up to 4.
  EXPECT_EQ(connection.Connect(model, true, nullptr), 2);
  EXPECT_EQ(counted, 4);
  EXPECT_EQ(seen, model);
  // Counting must leave no trace: no port is marked as connected and no ISMATCHED property has
  // been created.
  EXPECT_FALSE(m.in.connected.Logical());
  EXPECT_EQ(a.CreatedProperty("ISMATCHED"), nullptr);
}

TEST_F(ConnectionTest, MakingAConnectionMarksTheEnds) {
  struct Case {
    bool match;
    KR_Direction outDirection;
    bool inConnected;
    bool outConnected;
    bool linked;
    bool matched;
  };
  // The first port is an inlet in all three cases. With an outlet opposite, the ports become
  // connected, and match decides only whether the variables are marked as matched. With two inlets
  // and match set, the ports are linked instead and their connected flags stay off.
  const Case cases[] = {
      {false, KR_DirectionOutlet, true, true, false, false},
      {true, KR_DirectionOutlet, true, true, false, true},
      {true, KR_DirectionInlet, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.match << c.outDirection);
    TwoPorts m;
    m.out.direction = c.outDirection;
    KR_REALVARIABLE a, b;
    a.AddProperty(&m.in, "A", "", KR_DirectionNone, false);
    b.AddProperty(&m.out, "A", "", KR_DirectionNone, false);
    KR_Connection connection(m.in, m.out, 0);
    KR_Value yes(true, 0u);
    // Level 126 in the precedence bits, the level at which the marks are assigned.
    yes.SetWord(0x3F000000u);
    EXPECT_EQ(connection.Connect(nullptr, c.match, &yes), 1);
    EXPECT_EQ(m.in.connected.Logical(), c.inConnected);
    EXPECT_EQ(m.out.connected.Logical(), c.outConnected);
    EXPECT_EQ(m.in.linked.Logical(), c.linked);
    EXPECT_EQ(m.out.linked.Logical(), c.linked);
    EXPECT_EQ(a.KR_ISMATCHEDValue(), c.matched);
    EXPECT_EQ(b.KR_ISMATCHEDValue(), c.matched);
  }
}

// Linked ports of one direction: the outer port's ISCONNECTED goes inward.
TEST_F(ConnectionTest, LinkingCopiesTheOuterConnectionInward) {
  // Both orders of the ends are tried because inward is decided by where the ports sit in the
  // tree, not by which end comes first: outer is directly below root, inner one model deeper.
  for (bool outerIsOutput : {true, false}) {
    SCOPED_TRACE(outerIsOutput);
    ScriptedModel root;
    ScriptedModel sub;
    Port outer, inner;
    sub.AddProperty(&root, "SUB", "", KR_DirectionNone, false);
    outer.AddProperty(&root, "P", "", KR_DirectionInlet, false);
    inner.AddProperty(&sub, "Q", "", KR_DirectionInlet, false);
    KR_Value on(true, 0u);
    // Level 124, deliberately different from the 126 of the value passed to Connect, so that the
    // two can be told apart below.
    on.SetWord(0x3E000000u);
    outer.connected.Assign(&on);
    KR_Connection connection = outerIsOutput ? KR_Connection(inner, outer, 0) : KR_Connection(outer, inner, 0);
    KR_Value yes(true, 0u);
    yes.SetWord(0x3F000000u);
    connection.Connect(nullptr, true, &yes);
    EXPECT_TRUE(inner.connected.Logical());
    // The truth value comes from the outer port, but the word comes from the value given to
    // Connect.
    EXPECT_EQ(inner.connected.GetCurrentValue()->Word(), 0x3F000000u);
  }
}

TEST_F(ConnectionTest, APartnerWithoutUnitsBorrowsThem) {
  TwoPorts m;
  DeclaredVariable declared;
  KR_REALVARIABLE plain;
  declared.AddProperty(&m.in, "T", "", KR_DirectionNone, false);
  plain.AddProperty(&m.out, "T", "", KR_DirectionNone, false);
  KR_Connection connection(m.in, m.out, 0);
  KR_Value yes(true, 0u);
  yes.SetWord(0x3F000000u);
  connection.Connect(nullptr, false, &yes);
  // The partner gets the three unit numbers as properties of its own, read-only so that a later
  // assignment cannot part them from the variable they came from.
  const std::pair<const char*, int> links[] = {{"LINK_PQNUM", declared.KR_GetPQNum()},
                                               {"LINK_BASEUOM", declared.KR_GetBaseUOMNum()},
                                               {"LINK_DISPLAYUOM", declared.KR_GetDisplayUOMNum()}};
  for (const auto& [name, number] : links) {
    KR_VarParamProp* link = plain.CreatedProperty(name);
    ASSERT_NE(link, nullptr) << name;
    EXPECT_TRUE(link->IsReadOnly());
    EXPECT_EQ(link->Integer(), number) << name;
  }
  // Borrowing goes one way: the variable with declared units gets no link properties.
  EXPECT_EQ(declared.CreatedProperty("LINK_PQNUM"), nullptr);
}

// A port, an array of three ports and a sub-model with two ports: the
// sub-model's ports are not the model's.
TEST_F(ConnectionTest, PortsOfAModel) {
  ScriptedModel root;
  Port first;
  first.AddProperty(&root, "P", "", KR_DirectionInlet, false);
  PortArray3 ports;
  ports.AddProperty(&root, "PA", "", KR_DirectionNone, false);
  for (int i = 1; i <= 3; ++i) ports.Find(i);
  ScriptedModel sub;
  sub.AddProperty(&root, "SUB", "", KR_DirectionNone, false);
  Port s1, s2;
  s1.AddProperty(&sub, "S1", "", KR_DirectionInlet, false);
  s2.AddProperty(&sub, "S2", "", KR_DirectionInlet, false);
  RealArray values;
  values.AddProperty(&root, "X", "", KR_DirectionNone, false);
  // Gives the array a real element, so that the count below also shows that elements which are not
  // ports are passed over.
  values.Find(1);
  // One single port and three elements make 4; S1 and S2 below the sub-model would make it 6.
  EXPECT_EQ(root.PortCount(false), 4);
  EXPECT_EQ(root.PortCount(true), 0);
  // The index runs through the ports in tree order. For 3, the single port leaves 2, the first two
  // elements leave 1 and 0, and the third element answers. For 4 a rest remains after the last
  // port, so the result is null.
  const std::pair<int, KR_Type*> expected[] = {
      {0, &first}, {1, ports.Element(0)}, {3, ports.Element(2)}, {4, nullptr}};
  for (const auto& [index, port] : expected) {
    // GetPort counts its argument down, so it gets a copy and the original is kept for the
    // message.
    int i = index;
    EXPECT_EQ(root.GetPort(i, false), port) << index;
  }
}

// The pair lists count in 16 bits: the last pair they hold is kept, the
// next is reported and marks the connection incomplete, and the pass that
// made it fails instead of running with equations missing.
class ConnectingModel : public ScriptedModel {
 public:
  KR_Connection* made = nullptr;
  void TakeConnectionsMade(std::vector<KR_Connection*>& connections) override {
    if (made != nullptr) connections.push_back(made);
    // Cleared after it is handed over, so that a further call does not give out the same
    // connection twice.
    made = nullptr;
  }
};

TEST_F(ConnectionTest, AConnectionBeyondItsPairLimitFailsThePass) {
  ConnectingModel root;
  root.SetName("B1", false);
  KR_REALVARIABLE a;
  KR_REALVARIABLE b;
  a.AddProperty(&root, "A", "", KR_DirectionNone, false);
  b.AddProperty(&root, "B", "", KR_DirectionNone, false);
  PrintCapture capture;
  // Runs inside UpdateLocalAssignments and leaves the connection in root.made, from where the pass
  // collects it.
  root.assignments = [&](ScriptedModel&, int) {
    auto* c = new KR_Connection(a, b, 0);
    while (c->Pairs() < velt::kShortVectorMaxSlots) c->AddVariableConnection(&a, &b);
    // Exactly full is still complete; only the pair after that is dropped and turns the flag,
    // while the count stays at the limit.
    EXPECT_TRUE(c->Complete());
    c->AddVariableConnection(&a, &b);
    EXPECT_EQ(c->Pairs(), velt::kShortVectorMaxSlots);
    EXPECT_FALSE(c->Complete());
    root.made = c;
    // The callback reports success, so the E_FAIL below can only come from the incomplete
    // connection.
    return 0;
  };
  EXPECT_EQ(root.UpdateLocalAssignments(), E_FAIL);
  EXPECT_TRUE(capture.Saw("The connection of B1.A and B1.B cannot hold more than 65024 variable pairs"));
}

}  // namespace
}  // namespace velt::test
