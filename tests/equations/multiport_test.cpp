// Model-level connections and multiports: connection rows named after the
// connection and the pair, residuals end one minus end two, Jacobian
// entries 1 and -1, on the compiled path and as expression trees; stream
// connections and the continuation that gives the two halves of a stream
// consecutive rows; the variables a port must offer to be exposed; the
// multiport's properties, connect and disconnect.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block/modellibrary.h"
#include "equations/krconnectionequations.h"
#include "equations/krequationsystem.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "equations/krmultiport.h"
#include "model/krconnection.h"
#include "model/krparameter.h"
#include "model/krvariable.h"
#include "tests/equations/expressiontestsupport.h"
#include "tests/equations/typestestsupport.h"

namespace {

// Answers true to a single exact text, tab and suffix included. That answer is what lets
// IsGenericStream accept this class, so the text has to match the library's question character for
// character.
class GenericStream : public KR_Container {
 public:
  bool ContainerDerivesFrom(const char* text) override { return std::strcmp(text, "Stream GENERICSTREAM\tV12") == 0; }
};

// Holds no variables of its own. It exists so that a stream can contain a port which must be left
// out when the library looks for the stream's real ends.
class ControlPort : public KR_PortType {
 public:
  bool ContainerDerivesFrom(const char* text) override { return std::strcmp(text, "Port CONTROLPORT") == 0; }
};

// Nodes made by the test and destroyed by it (containers do not destroy
// their contents).
class Made {
 public:
  // Nodes go in reverse order of creation. A variable is added after the port that owns it, so it
  // is destroyed first and no owner disappears while it still has children.
  ~Made() {
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) (*it)->Destroy();
  }
  // Attaches the node to its owner under the name, records it for destruction and hands the same
  // pointer back. The caller may use the pointer but must not destroy it, since the destructor
  // will.
  template <class T>
  T* Add(T* node, KR_Containable* owner, const char* name) {
    node->AddProperty(owner, name, nullptr, KR_DirectionNone, true);
    m_nodes.push_back(node);
    return node;
  }
  KR_REALVARIABLE* Real(KR_Containable* owner, const char* name, double value) {
    auto* v = Add(new KR_REALVARIABLE(true), owner, name);
    KR_Value x(value, 0u);
    v->Assign(&x);
    return v;
  }

 private:
  std::vector<KR_Containable*> m_nodes;
};

// Shared setup for tests that write connection rows. The pattern arrays are registered through a
// static call, so they outlive a test body unless they are cleared.
class ConnectionRows : public exprtest::InNamedContext {
 protected:
  ConnectionRows() : InNamedContext("CONN") {}
  void TearDown() override {
    // The registered arrays are vectors local to a test and are already gone here. Clearing the
    // registration keeps the next test from writing through dangling pointers.
    KR_ModelType::ClearPatternArrays();
    InNamedContext::TearDown();
  }

  // A port with the variables A, B, C at base, base + 1, base + 2.
  static KR_PortType* Port(Made& made, KR_Containable* owner, const char* name, double base) {
    // Distinct values per variable make a wrong pairing visible: A against B would change a
    // residual by one.
    KR_PortType* port = made.Add(new KR_PortType(), owner, name);
    made.Real(port, "A", base);
    made.Real(port, "B", base + 1.0);
    made.Real(port, "C", base + 2.0);
    return port;
  }
};

TEST_F(ConnectionRows, ThreePairsOnTheCompiledPath) {
  KR_ModelType* model = velt::modellib::NewModel<KR_ModelType>();
  {
    // The inner block makes these nodes die before the model is released, while their owner still
    // exists. The other tests here nest their scopes for the same reason.
    Made made;
    KR_PortType* in = Port(made, model, "IN", 10.0);
    KR_PortType* out = Port(made, model, "OUT", 1.0);
    // The first argument is end one. With IN at 10, 11, 12 and OUT at 1, 2, 3, each residual is 9;
    // swapping the ports would give -9.
    KR_Connection connection(*in, *out, 0);
    ASSERT_EQ(connection.Pairs(), 3);

    std::vector<double> r(4, 0.0);
    // The row is a zero-based position that the call advances. Starting at 1 leaves r[0]
    // untouched, fills r[1] to r[3] and ends at 4, the next free position.
    int row = 1;
    EXPECT_TRUE(velt::connections::Residuals(connection, row, r.data(), r.size(), nullptr));
    EXPECT_EQ(row, 4);
    EXPECT_EQ(r, (std::vector<double>{0.0, 9.0, 9.0, 9.0}));
    // No room for the last pair: refused, nothing written past the end.
    row = 2;
    // From row 2 the first two pairs fill r[2] and r[3]; the third would need r[4]. The row
    // therefore stops at 4 although the call reports failure, so a caller must check the answer
    // and not just the row.
    EXPECT_FALSE(velt::connections::Residuals(connection, row, r.data(), r.size(), nullptr));
    EXPECT_EQ(row, 4);

    std::vector<double> values(6, 0.0);
    int k = 0;
    EXPECT_TRUE(velt::connections::Jacobian(connection, k, values.data(), values.size(), nullptr));
    EXPECT_EQ(values, (std::vector<double>{1.0, -1.0, 1.0, -1.0, 1.0, -1.0}));
    // Three pairs need six values. Starting at 1 they would end at position 6, one past the array,
    // so the call has to refuse.
    k = 1;
    EXPECT_FALSE(velt::connections::Jacobian(connection, k, values.data(), values.size(), nullptr));

    // Rows named after the connection and the pair, two raw entries each.
    model->SetLocalEqnCount(3);
    std::vector<KR_EquationType*> equations(3, nullptr);
    // The model writes its new equations into this borrowed array. It must be detached before the
    // vector goes out of scope, which the call with nullptr further down does.
    model->SetLocalEquationBase(equations.data(), 3);
    std::vector<int64_t> rows(6, -1);
    std::vector<int64_t> columns(6, -1);
    // Six raw entries are room for three rows with two non-zeros each. The size is passed along
    // with the pointers because the row and column cursors alone carry no bound.
    KR_ModelType::SetPatternArrays(rows.data(), columns.data(), rows.size());
    int64_t* rc = rows.data();
    int64_t* cc = columns.data();
    int index = 0;
    EXPECT_TRUE(velt::connections::AddEquations(connection, *model, rc, cc, index, "C"));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(rows, (std::vector<int64_t>{1, 1, 2, 2, 3, 3}));
    // In the raw pattern a column is the address of the connected variable cast to an integer, not
    // a column number. End one comes first, matching the 1 before the -1 in the Jacobian.
    EXPECT_EQ(columns[0], static_cast<int64_t>(reinterpret_cast<intptr_t>(connection.From(0))));
    EXPECT_EQ(columns[1], static_cast<int64_t>(reinterpret_cast<intptr_t>(connection.To(0))));
    // The number in brackets is the pair within the connection, the one after the underscore the
    // equation within the model. They agree here because this is the model's first connection.
    const char* expected[] = {"C(1)_1", "C(2)_2", "C(3)_3"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(equations[static_cast<size_t>(i)], nullptr);
      EXPECT_STREQ(equations[static_cast<size_t>(i)]->Name(), expected[i]);
    }
    // The equations made by AddEquations are released by the test. This happens while the array
    // still holds their pointers, before it is detached.
    for (KR_EquationType* eq : equations)
      if (eq != nullptr) eq->Release();
    model->SetLocalEquationBase(nullptr, 0);
  }
  model->Release();
}

TEST_F(ConnectionRows, ThreePairsAsExpressionTrees) {
  KR_ModelTypeEx* model = velt::modellib::NewModel<KR_ModelTypeEx>();
  {
    Made made;
    KR_PortType* in = Port(made, model, "IN", 10.0);
    KR_PortType* out = Port(made, model, "OUT", 1.0);
    KR_Connection connection(*in, *out, 0);
    model->SetLocalEqnCount(3);
    std::vector<KR_EquationType*> equations(3, nullptr);
    model->SetLocalEquationBase(equations.data(), 3);
    std::vector<int64_t> rows(6, -1);
    std::vector<int64_t> columns(6, -1);
    KR_ModelType::SetPatternArrays(rows.data(), columns.data(), rows.size());
    int64_t* rc = rows.data();
    int64_t* cc = columns.data();
    int index = 0;
    EXPECT_TRUE(velt::connections::AddEquations(connection, *model, rc, cc, index, "C"));
    EXPECT_EQ(rows, (std::vector<int64_t>{1, 1, 2, 2, 3, 3}));
    // The same AddEquations call that wrote the pattern also gave this kind of model its
    // expressions. They have to be gathered into row trees before the evaluating system can take
    // them.
    ASSERT_TRUE(model->BuildLists(3));
    velt::TreeEquationSystem system;
    system.SetRows(model->RowTrees());
    std::vector<double> r(3, 0.0);
    // With 1 as the fifth argument the system fills the residuals; the later call with 2 fills the
    // raw derivatives instead. The array that is not wanted is passed as nullptr.
    EXPECT_TRUE(system.Evaluate(nullptr, r.data(), nullptr, 0, 1, 0));
    EXPECT_EQ(r, (std::vector<double>{9.0, 9.0, 9.0}));
    std::vector<double> raw(6, 0.0);
    EXPECT_TRUE(system.Evaluate(nullptr, nullptr, raw.data(), raw.size(), 2, 0));
    EXPECT_EQ(raw, (std::vector<double>{1.0, -1.0, 1.0, -1.0, 1.0, -1.0}));
    // The system was handed the model's row trees, so it lets go of them before the model resets
    // the expressions they belong to.
    system.Clear();
    model->ResetExpressions();
    for (KR_EquationType* eq : equations)
      if (eq != nullptr) eq->Release();
    model->SetLocalEquationBase(nullptr, 0);
  }
  model->Release();
}

TEST_F(ConnectionRows, AStreamsTwoHalvesGiveConsecutiveRows) {
  KR_ModelType* model = velt::modellib::NewModel<KR_ModelType>();
  {
    Made made;
    GenericStream* stream = made.Add(new GenericStream(), model, "S1");
    KR_PortType* streamIn = Port(made, stream, "IN", 5.0);
    KR_PortType* streamOut = Port(made, stream, "OUT", 5.0);
    ControlPort* control = made.Add(new ControlPort(), stream, "CTRL");
    KR_PortType* feed = Port(made, model, "FEED", 7.0);
    KR_PortType* product = Port(made, model, "PRODUCT", 2.0);
    EXPECT_TRUE(velt::connections::IsGenericStream(stream));
    EXPECT_TRUE(velt::connections::IsControlPort(*control));
    EXPECT_FALSE(velt::connections::IsControlPort(*streamIn));

    // Outlet of the feed into the stream, then out of the stream.
    KR_Connection first(*feed, *streamIn, 3);
    KR_Connection second(*streamOut, *product, 3);
    KR_Connection otherTag(*streamOut, *product, 4);
    std::vector<KR_Connection*> list = {&first, &second};
    // The cursor is the index of the next connection to look at. It starts at 1 because entry 0,
    // the first half, is the one being evaluated directly.
    int counter = 1;
    // Both members refer to the local variables rather than copying them. That is why the second
    // part of the test can replace the list and reset the counter and still pass the same object.
    velt::connections::ConnectionList next{list, counter};
    std::vector<double> r(6, 0.0);
    int row = 0;
    EXPECT_TRUE(velt::connections::Residuals(first, row, r.data(), r.size(), &next));
    EXPECT_EQ(row, 6);
    EXPECT_EQ(counter, 2);
    // The first half gives 7 - 5, 8 - 6 and 9 - 7, so 2 each. The second half, taken from the list
    // because it has the same tag 3, gives 5 - 2 and so on, so 3 each.
    EXPECT_EQ(r, (std::vector<double>{2.0, 2.0, 2.0, 3.0, 3.0, 3.0}));

    // Another tag is not consumed: the cursor stays.
    list = {&first, &otherTag};
    counter = 1;
    row = 0;
    EXPECT_TRUE(velt::connections::Residuals(first, row, r.data(), r.size(), &next));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(counter, 1);
  }
  model->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// The variables a port must offer before it is exposed.

namespace {

// One lookup and its expected outcome. The flags are passed on to the call, apart from globalData,
// which is set on the controller beforehand.
struct RequiredCase {
  const char* variable;
  bool mustBeArray;
  // Matters for arrays: the empty Z is accepted without this flag and refused with it.
  bool rejectEmpty;
  // When false, even a variable that exists, such as T, is refused as not active.
  bool globalData;
  bool found;
  const char* reason;  // the message's reason, when not found
};

TEST(FindRequiredPortVariable, Table) {
  exprtest::ResetProcessState();
  velt::test::RecordingController context;
  KR_PortType* port = velt::modellib::NewModel<KR_PortType>();
  {
    Made made;
    made.Real(port, "T", 300.0);
    // A parameter under a name that will be asked for. The lookup must report it as not found,
    // because a name match alone does not make it a variable.
    made.Add(new KR_REALPARAMETER(), port, "P");
    // Left without elements, so that one array serves both the accepted and the rejected empty
    // case.
    made.Add(new velt::test::RealArray(), port, "Z");

    const RequiredCase cases[] = {
        {"T", false, false, true, true, nullptr},
        {"T", false, false, false, false, "T variable is not active"},
        {"MISSING", false, false, true, false, "MISSING variable is not found"},
        {"P", false, false, true, false, "P variable is not found"},
        {"T", true, false, true, false, "T is not an array"},
        {"Z", false, false, true, false, "Z is an array"},
        {"Z", true, false, true, true, nullptr},
        {"Z", true, true, true, false, "Z array has no elements"},
    };
    for (const RequiredCase& c : cases) {
      context.globalData = c.globalData;
      // Constructed anew in each round so that its lines belong to this case alone. A success must
      // leave it empty and a failure must add exactly one message.
      exprtest::CapturedMessages messages;
      int count = 0;
      KR_Containable* answer =
          velt::FindRequiredPortVariable(*port, &context, "FEED", c.variable, count, c.mustBeArray, c.rejectEmpty);
      EXPECT_EQ(answer != nullptr, c.found) << c.variable << " " << c.mustBeArray;
      if (c.found) {
        EXPECT_TRUE(messages.lines.empty());
        continue;
      }
      ASSERT_EQ(messages.lines.size(), 1u) << c.variable;
      EXPECT_EQ(messages.lines[0], std::string("Cannot expose FEED as a User port: ") + c.reason +
                                       " (port type will be UNSPECIFIED)");
    }
    // The scalar that counts adds one.
    context.globalData = true;
    // Starting from 5 rather than 0 shows that the lookup adds to the caller's count and does not
    // overwrite it.
    int count = 5;
    EXPECT_NE(velt::FindRequiredPortVariable(*port, &context, "FEED", "T", count, false, false), nullptr);
    EXPECT_EQ(count, 6);

    // A polymer port asked for an array other than Z falls back to mole fractions.
    port->HostPortType(KR_HostPortPolymer);
    exprtest::CapturedMessages messages;
    // The same failure as in the table, but the port's type now changes both the kind named in the
    // message and the type it falls back to.
    EXPECT_EQ(velt::FindRequiredPortVariable(*port, &context, "FEED", "T", count, true, false), nullptr);
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_EQ(messages.lines[0], "Cannot expose FEED as a Polymer port: T is not an array (port type will be MOLEFRACTION)");
  }
  port->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream connections: which end is the inlet, generic streams and their
// control ports, the empty container for a missing end.

namespace {

TEST_F(ConnectionRows, StreamConnectionsThroughAGenericStream) {
  KR_ModelType* model = velt::modellib::NewModel<KR_ModelType>();
  {
    Made made;
    GenericStream* stream = made.Add(new GenericStream(), model, "S1");
    // The control port comes first and faces the same way as OUT: it must
    // be passed over.
    ControlPort* control = made.Add(new ControlPort(), stream, "CTRL");
    // Sharing OUT's direction makes this port a candidate if the search goes by direction alone.
    // Chosen by mistake it would offer no A, B or C, and the expected three pairs would not
    // appear.
    control->SetDirection(KR_DirectionOutlet);
    KR_PortType* streamIn = Port(made, stream, "IN", 5.0);
    streamIn->SetDirection(KR_DirectionInlet);
    KR_PortType* streamOut = Port(made, stream, "OUT", 5.0);
    streamOut->SetDirection(KR_DirectionOutlet);
    KR_PortType* product = Port(made, model, "PRODUCT", 2.0);
    product->SetDirection(KR_DirectionOutlet);
    KR_PortType* feed = Port(made, model, "FEED", 7.0);
    feed->SetDirection(KR_DirectionInlet);
    EXPECT_EQ(velt::connections::StreamLocalName(*stream), "S1");

    // Two ends as handed to the call, in either order, and the connections they must give as input
    // and output ports.
    struct Case {
      KR_Container* a;
      KR_Container* b;
      std::vector<std::pair<KR_Containable*, KR_Containable*>> ends;
    };
    KR_Container& none = velt::EmptyContainer();
    // In each expected pair the inlet port stands first. The feed, an inlet, meets the stream's
    // outlet, and the stream's inlet meets the product, an outlet. The first two cases swap the
    // arguments and expect the same result, so direction decides and not position. A missing end
    // drops its half.
    const Case cases[] = {
        {product, feed, {{feed, streamOut}, {streamIn, product}}},
        {feed, product, {{feed, streamOut}, {streamIn, product}}},
        {&none, feed, {{feed, streamOut}}},
        {product, &none, {{streamIn, product}}},
        {&none, &none, {}},
    };
    for (const Case& c : cases) {
      // The call returns bare pointers which the test destroys at the end of each round. The last
      // argument becomes the group number of every connection made.
      std::vector<KR_Connection*> connections = velt::connections::MakeStreamConnections(*model, *stream, *c.a, *c.b, 2);
      ASSERT_EQ(connections.size(), c.ends.size());
      for (size_t i = 0; i < connections.size(); ++i) {
        EXPECT_EQ(connections[i]->Input(), c.ends[i].first) << i;
        EXPECT_EQ(connections[i]->Output(), c.ends[i].second) << i;
        EXPECT_EQ(connections[i]->Pairs(), 3);
        EXPECT_EQ(connections[i]->GroupNo(), 2);
      }
      if (connections.size() == 2) {
        // The two halves give consecutive rows.
        int counter = 1;
        velt::connections::ConnectionList next{connections, counter};
        std::vector<double> r(6, 0.0);
        int row = 0;
        // One call on the first half must also take in the second, giving six rows, as both carry
        // group 2.
        EXPECT_TRUE(velt::connections::Residuals(*connections[0], row, r.data(), r.size(), &next));
        EXPECT_EQ(row, 6);
      }
      for (KR_Connection* connection : connections) KR_PtrVectorObject::DestroyObject(connection);
    }
    // The model's group range is still 2 to 2 after the connections have been destroyed, so it is
    // kept apart from them.
    EXPECT_EQ(model->LowestGroup(), 2);
    EXPECT_EQ(model->HighestGroup(), 2);

    // A plain stream connects the two ends directly.
    KR_Container* plain = made.Add(new KR_Container(), model, "UNNAMED");
    EXPECT_EQ(velt::connections::StreamLocalName(*plain), "UNNAMED");
    // The product is passed first, yet the feed is expected as input: the inlet end comes first
    // for a plain stream too.
    std::vector<KR_Connection*> direct = velt::connections::MakeStreamConnections(*model, *plain, *product, *feed, 0);
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0]->Input(), feed);
    EXPECT_EQ(direct[0]->Output(), product);
    KR_PtrVectorObject::DestroyObject(direct[0]);
  }
  model->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Multiports: their properties, and the connect and disconnect operations
// that the block's port notifications drive.

namespace {

// Writes each callback down as text in order of arrival, so that a test can compare a whole
// sequence at once. The flag is appended as 1 or 0, and lastObject remembers whom the latest
// Connect was about.
class RecordingNotifier : public KR_AdapterNotify {
 public:
  void Release(bool flag) override { calls.push_back(std::string("Release ") + (flag ? "1" : "0")); }
  void Connect(KR_PtrVectorObject* object, bool flag) override {
    calls.push_back(std::string("Connect ") + (flag ? "1" : "0"));
    lastObject = object;
  }
  // The answer is taken from a field, so a test can decide whether the multiport may go ahead. The
  // object itself is ignored.
  bool ConfirmConnect(KR_PtrVectorObject*, const char* stream) override {
    calls.push_back(std::string("Confirm ") + stream);
    return confirm;
  }
  void DisableNotify(const char* stream, bool) override { calls.push_back(std::string("Disable ") + stream); }
  bool EnableNotify() override {
    calls.push_back("Enable");
    return true;
  }

  std::vector<std::string> calls;
  KR_PtrVectorObject* lastObject = nullptr;
  bool confirm = true;
};

// A model library's multiport: one connection port per stream, named
// after it.
class TestMultiport : public KR_MULTIPORT_BaseType {
 public:
  // The ports were created with this multiport as owner, so they are destroyed here, before the
  // base class part is taken apart.
  ~TestMultiport() override {
    for (KR_PortType* p : ports) p->Destroy();
  }
  // Makes a new port at each call without looking for one of the same name. The vector keeps them
  // in order of creation, which the tests rely on when they index it.
  KR_PortType* CreateConnectionPort(const char* name, unsigned) override {
    auto* port = new KR_PortType();
    port->AddProperty(this, name, nullptr, KR_DirectionNone, true);
    ports.push_back(port);
    return port;
  }
  std::vector<KR_PortType*> ports;
};

// Copies the names out of the connection set so that a test can compare them in order with a plain
// vector.
std::vector<std::string> Streams(KR_MULTIPORT_BaseType& multiport) {
  const KR_SetValue& set = multiport.CONNECTIONSET;
  std::vector<std::string> out;
  for (uint32_t i = 0; i < set.SetSize(); ++i) out.emplace_back(set.String(static_cast<int>(i)));
  return out;
}

TEST(Multiport, PropertiesAndType) {
  exprtest::ResetProcessState();
  TestMultiport* multiport = velt::modellib::NewModel<TestMultiport>();
  EXPECT_TRUE(multiport->IsAMultiport());
  EXPECT_TRUE(multiport->ContainerDerivesFrom("MULTIPORT exported from velt"));
  EXPECT_FALSE(multiport->ContainerDerivesFrom("Port CONTROLPORT"));
  EXPECT_STREQ(multiport->KR_DefaultDESCRIPTION(), "Multiport exported from VELT");
  EXPECT_EQ(multiport->FindProperty("MIN_CONNECTIONS"), &multiport->MIN_CONNECTIONS);
  EXPECT_EQ(multiport->MIN_CONNECTIONS.Integer(), 0);
  EXPECT_EQ(multiport->MAX_CONNECTIONS.Integer(), 10000);
  EXPECT_STREQ(multiport->CONNECTIONSET.KR_DESCRIPTIONValue(), "Multiport connection set");
  EXPECT_TRUE(Streams(*multiport).empty());
  // The first part sits from bit 23 upwards: 127 shifted by 23 is 0x3F800000, which ends at bit
  // 29. A 255 shifted in the same way would spill into bit 30, so larger parts have to be cut down
  // before they are packed.
  EXPECT_EQ(velt::PrecedenceWord(127, 0, 0), 0x3F800000u);
  // Parts out of range never reach the user or equation-oriented bits.
  EXPECT_EQ(velt::PrecedenceWord(255, 255, 0x1FFFF) & 0xC0000000u, 0u);
  multiport->Release();
}

TEST(Multiport, ConnectAndDisconnect) {
  exprtest::ResetProcessState();
  RecordingNotifier notifier;
  TestMultiport* multiport = velt::modellib::NewModel<TestMultiport>();
  // Without a notifier nothing happens.
  EXPECT_FALSE(multiport->Connect("S1", false));
  EXPECT_FALSE(multiport->Disconnect("S1", false));
  EXPECT_TRUE(multiport->ports.empty());

  // The second argument is the level the notifier is registered for, and it has to agree with the
  // flag later given to Connect and Disconnect. Both are false throughout this test.
  multiport->RegisterNotifier(&notifier, false, false);
  EXPECT_TRUE(multiport->Connect("S1", false));
  ASSERT_EQ(multiport->ports.size(), 1u);
  EXPECT_STREQ(multiport->ports[0]->Name(), "S1");
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"Confirm S1"}));
  // Connecting made the port; this call enters the name in the connection set. Disconnect answers
  // by that set, so S1 succeeds below while S9, which was never entered, fails.
  multiport->AddInternalConnectionStream("S1", 127, 0, 0);
  EXPECT_EQ(Streams(*multiport), (std::vector<std::string>{"S1"}));

  // A stream that is not connected: false, and no notification.
  notifier.calls.clear();
  EXPECT_FALSE(multiport->Disconnect("S9", false));
  // Notification is switched off and on again around the attempt even when there is nothing to
  // remove, so a failed disconnect does not leave it disabled.
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"Disable S9", "Enable"}));

  notifier.calls.clear();
  EXPECT_TRUE(multiport->Disconnect("S1", false));
  // A disconnect is reported through Connect with a false flag, and it arrives between the disable
  // and the enable.
  EXPECT_EQ(notifier.calls, (std::vector<std::string>{"Disable S1", "Connect 0", "Enable"}));
  EXPECT_EQ(notifier.lastObject, multiport);
  EXPECT_TRUE(Streams(*multiport).empty());

  // A mixed port makes the port of the stream's mixed substream; names are
  // cut to the buffer the host's names fit in.
  multiport->HostPortType(KR_HostPortMixedSolid);
  notifier.calls.clear();
  // Longer than the name buffer, so the port's name is expected to have one character less than
  // the buffer, which leaves room for the terminator.
  const std::string longName(150, 'S');
  EXPECT_TRUE(multiport->Connect(longName.c_str(), false));
  // Two ports, although S1 was disconnected: that emptied the connection set but left the first
  // port in this vector. The long name is therefore at index 1 and S3 at index 2.
  ASSERT_EQ(multiport->ports.size(), 2u);
  EXPECT_EQ(std::strlen(multiport->ports[1]->Name()), KR_MULTIPORT_BaseType::kNameBuffer - 1);
  EXPECT_TRUE(multiport->Connect("S3", false));
  EXPECT_STREQ(multiport->ports[2]->Name(), "S3MIXED");
  // Unlike the unmixed connect of S1, which recorded just the confirmation, connecting a mixed
  // port also ends with a connect notice.
  EXPECT_EQ(notifier.calls.back(), "Connect 1");

  // Registering nullptr tells the old notifier that it is released and ends the multiport's use of
  // it before the multiport itself goes.
  multiport->RegisterNotifier(nullptr, false, false);
  EXPECT_EQ(notifier.calls.back(), "Release 0");
  multiport->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// A model's own connections: a multiport end and a pair of variables,
// made, counted and walked through the model's connection operations, with
// the rows they give in its residuals and Jacobian.

namespace {

// A model library's multiport whose connection ports offer A, B and C.
class WiredMultiport : public KR_MULTIPORT_BaseType {
 public:
  KR_PortType* CreateConnectionPort(const char* name, unsigned) override {
    // The model refers to stream S1 in its assignment, its count and its pattern. Returning the
    // port already made keeps these passes on the same variables and avoids a second port of the
    // same name.
    if (KR_PortType* existing = FindConnectionPort(name)) return existing;
    KR_PortType* port = made.Add(new KR_PortType(), this, name);
    // As an outlet the port becomes end two against the inlet FEED, which fixes the sign of the
    // residuals.
    port->SetDirection(KR_DirectionOutlet);
    made.Real(port, "A", 1.0);
    made.Real(port, "B", 2.0);
    made.Real(port, "C", 3.0);
    return port;
  }
  KR_PortType* FindConnectionPort(const char* name) override {
    // The cast turns both an unknown name and a property that is not a port into null. The
    // container check then refuses a port that belongs to something other than this multiport.
    auto* port = dynamic_cast<KR_PortType*>(FindProperty(name));
    return port != nullptr && port->Container() == this ? port : nullptr;
  }
  Made made;
};

// Generated code of a model with a multiport MP, a port FEED, a stream S1
// between them and the variables X and Y connected.
template <class Base>
class ConnectedModel : public Base {
 public:
  // Builds the whole model through Made, naming the unit first. The port values differ by name, so
  // each of the four rows has its own residual.
  ConnectedModel() {
    this->SetName("UNIT", false);
    multiport = made.Add(new WiredMultiport(), this, "MP");
    multiport->SetDirection(KR_DirectionOutlet);
    feed = made.Add(new KR_PortType(), this, "FEED");
    feed->SetDirection(KR_DirectionInlet);
    made.Real(feed, "A", 10.0);
    made.Real(feed, "B", 20.0);
    made.Real(feed, "C", 30.0);
    stream = made.Add(new KR_Container(), this, "S1");
    x = made.Real(this, "X", 7.0);
    y = made.Real(this, "Y", 4.0);
  }
  // The model's counting pass.
  int CountConnections() {
    int count = 0;
    // This form adds its pairs to count instead of replacing it. The stream connection brings 3
    // and the X, Y pair 1, so the pass answers 4.
    this->Connection(*stream, *feed, *multiport, 1, count);
    // The model itself stands in the place of the stream, and two variables are connected instead
    // of two ports.
    this->Connection(*this, *x, *y, 2, count);
    return count;
  }
  // The form with three leading numbers is the one that enters S1 in the multiport's set and has
  // its port made. It must run before the other passes.
  void Assign() { this->Connection(127, 0, 0, *stream, *feed, *multiport); }
  int JacPattern(int64_t*& rowsIn, int64_t*& columnsIn, KR_EquationType** equations) override {
    // The cursors are advanced as local copies and written back at the end, so the caller sees
    // where the whole pattern stopped.
    auto* rows = rowsIn;
    auto* columns = columnsIn;
    velt::eqsys::JacPattern(*this, rows, columns, equations);
    // One index runs through both connections. It stands at 3 after S1, so the XY row becomes
    // equation 4.
    int index = 0;
    char streamName[] = "S1";
    char pairName[] = "XY";
    // A null connection adds nothing and leaves the cursors where they are. The rows written are
    // summed in added, which tells the test that this pass ran and how much it produced.
    if (KR_Connection* c = this->Connection(*stream, *feed, *multiport, 1))
      added += c->AddEquations(this, rows, columns, index, streamName);
    if (KR_Connection* c = this->Connection(*this, *x, *y, 2))
      added += c->AddEquations(this, rows, columns, index, pairName);
    rowsIn = rows;
    columnsIn = columns;
    return 0;
  }
  int Residuals(double* r, int n, int row) override {
    // The library's part comes first: it starts the walk over the connections afresh and answers
    // the row from which they continue. Both connections then advance that same row.
    row = velt::eqsys::Residuals(*this, r, n, row);
    // The connections by tag, as the library walks them.
    if (KR_Connection* c = this->Connection(1)) c->Residuals(row, r);
    if (KR_Connection* c = this->Connection(2)) c->Residuals(row, r);
    return row;
  }
  int Jacobian(double* values, int n, int row) override {
    row = velt::eqsys::Jacobian(*this, values, n, row);
    // The connections' values start at the model's own base, and k moves on by two for each pair.
    // Tag 0 takes the next connection whatever its tag, and null at the end of the list stops the
    // loop.
    int k = this->NonZeroBase();
    while (KR_Connection* c = this->Connection(0)) c->Jacobian(k, values);
    return row;
  }
  Made made;  // destroyed before the model's own members
  WiredMultiport* multiport = nullptr;
  KR_PortType* feed = nullptr;
  KR_Container* stream = nullptr;
  KR_REALVARIABLE* x = nullptr;
  KR_REALVARIABLE* y = nullptr;
  int added = 0;
};

// The assignment form on the multiport, counting, then the pattern, the
// compact map and the model's Jacobian; answers the compact positions.
template <class Model>
int SetUpConnectedModel(Model& model, typestest::EquationArray& equations) {
  // The assignments run first: they give the multiport its port for S1.
  model.Assign();
  EXPECT_EQ(Streams(*model.multiport), (std::vector<std::string>{"S1"}));
  EXPECT_NE(model.multiport->FindConnectionPort("S1"), nullptr);
  EXPECT_EQ(model.Connections().size(), 1u);

  model.SetUpEquations();
  // Three pairs from the stream and one from X and Y. The result also sizes the model's equations,
  // so it has to agree with what the pattern pass adds later.
  const int count = model.CountConnections();
  EXPECT_EQ(count, 4);
  // Two non-zeros a counted pair.
  EXPECT_EQ(model.NonZeros(), 8);
  EXPECT_EQ(model.LowestGroup(), 1);
  EXPECT_EQ(model.HighestGroup(), 2);
  model.SetLocalEqnCount(count);

  int eqns = 0;
  int nzs = 0;
  model.CountEqnsAndNZs(eqns, nzs);
  EXPECT_EQ(eqns, 4);
  EXPECT_EQ(nzs, 8);
  model.SetLocalEquationBase(equations.entries.data(), 4);
  // Mapping runs the model's JacPattern, which is why added is 4 afterwards. The count and the
  // equation array must be in place by then, since the new equations are stored there.
  EXPECT_EQ(velt::eqsys::JacMap(model, equations.entries.data(), nzs), 0);
  // The pattern pass made its connections anew (the assignment's are gone).
  EXPECT_EQ(model.Connections().size(), 2u);
  EXPECT_EQ(model.added, 4);
  // The last name shows the two counters apart: XY's pair number starts again at 1 while the
  // equation number goes on to 4.
  const char* names[] = {"S1(1)_1", "S1(2)_2", "S1(3)_3", "XY(1)_4"};
  const int groups[] = {1, 1, 1, 2};
  for (size_t i = 0; i < 4; ++i) {
    KR_EquationType* eq = equations.entries[i];
    // A fatal gtest assertion needs a function returning void, and this one returns int. The
    // missing equation is reported by hand and skipped so that the null is not used.
    if (eq == nullptr) {
      ADD_FAILURE() << "no equation " << i;
      continue;
    }
    EXPECT_STREQ(eq->Name(), names[i]);
    EXPECT_EQ(eq->Group(), groups[i]);
  }
  const KR_ModelType::JacobianArrays& arrays = model.JacobianArraysOf(0);
  EXPECT_EQ(arrays.rawRows, (std::vector<int64_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  // Stops before positions 6 and 7 are read from a shorter array. The -1 then fails the caller's
  // check for 8 positions.
  if (arrays.rawColumns.size() != 8) return -1;
  // Entries 6 and 7 are the fourth row's two columns. They hold the addresses of X and Y in the
  // current context, so they are compared with pointers and not with column numbers.
  EXPECT_EQ(arrays.rawColumns[6], model.x->VarPtr(KR_IncrementalUpdate::m_pCurrentContext));
  EXPECT_EQ(arrays.rawColumns[7], model.y->VarPtr(KR_IncrementalUpdate::m_pCurrentContext));
  // The group table counts each connection's rows and non-zeros.
  const auto& table = model.GroupTable();
  EXPECT_EQ(table.size(), 2u);
  if (table.size() == 2) {
    EXPECT_EQ(table[0].equations, 3);
    EXPECT_EQ(table[0].nonZeros, 6);
    EXPECT_EQ(table[1].equations, 1);
    EXPECT_EQ(table[1].nonZeros, 2);
  }
  // The eight raw entries all differ in row or column, so none are merged and the callers expect 8
  // compact positions.
  return velt::eqsys::JacMapCompact(model, nzs);
}

// FEED less the multiport's port gives 10 - 1, 20 - 2 and 30 - 3; X less Y gives 7 - 4. Both
// evaluation paths are held to these same numbers.
const std::vector<double> kConnectionResiduals = {9.0, 18.0, 27.0, 3.0};
const std::vector<double> kConnectionJacobian = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0};

// Residuals and Jacobian come from the model's own overrides here, with the library's Jac putting
// the values into compact order.
TEST_F(ConnectionRows, AModelsConnectionsOnTheCompiledPath) {
  auto* model = velt::modellib::NewModel<ConnectedModel<KR_ModelType>>();
  {
    typestest::EquationArray equations(4);
    const int positions = SetUpConnectedModel(*model, equations);
    ASSERT_EQ(positions, 8);

    std::vector<double> r(4, 0.0);
    EXPECT_EQ(model->Residuals(r.data(), 4, 0), 4);
    EXPECT_EQ(r, kConnectionResiduals);
    std::vector<double> out(8, 0.0);
    EXPECT_EQ(velt::eqsys::Jac(*model, out.data(), positions, 8, 0), 0);
    EXPECT_EQ(out, kConnectionJacobian);
    model->SetLocalEquationBase(nullptr, 0);
  }
  model->Release();
}

// Same model and expected numbers, but evaluated from trees that the set-up passes left in the
// model. They are reset before the equation array is detached.
TEST_F(ConnectionRows, AModelsConnectionsAsExpressionTrees) {
  auto* model = velt::modellib::NewModel<ConnectedModel<KR_ModelTypeEx>>();
  {
    typestest::EquationArray equations(4);
    const int positions = SetUpConnectedModel(*model, equations);
    ASSERT_EQ(positions, 8);

    std::vector<double> r(4, 0.0);
    EXPECT_TRUE(model->Evaluate(r.data(), nullptr, 1, 0));
    EXPECT_EQ(r, kConnectionResiduals);
    std::vector<double> out(8, 0.0);
    EXPECT_EQ(model->JacEx(out.data(), positions, 8, 0), 0);
    EXPECT_EQ(out, kConnectionJacobian);
    model->ResetExpressions();
    model->SetLocalEquationBase(nullptr, 0);
  }
  model->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream connections kept by the model: the two halves of a generic stream
// are consumed together, in the pattern and in the residuals.

namespace {

// Republishes the inherited Connection overloads as public, so that the test can call them from
// outside a model.
class ConnectingModel : public KR_ModelType {
 public:
  using KR_ModelType::Connection;
};

TEST_F(ConnectionRows, AGenericStreamsHalvesAreOneRunOfRows) {
  auto* model = velt::modellib::NewModel<ConnectingModel>();
  {
    Made made;
    GenericStream* stream = made.Add(new GenericStream(), model, "S1");
    Port(made, stream, "IN", 5.0)->SetDirection(KR_DirectionInlet);
    Port(made, stream, "OUT", 5.0)->SetDirection(KR_DirectionOutlet);
    KR_PortType* product = Port(made, model, "PRODUCT", 2.0);
    product->SetDirection(KR_DirectionOutlet);
    KR_PortType* feed = Port(made, model, "FEED", 7.0);
    feed->SetDirection(KR_DirectionInlet);

    model->SetLocalEqnCount(6);
    typestest::EquationArray equations(6);
    model->SetLocalEquationBase(equations.entries.data(), 6);
    // Two halves of three pairs are six rows, and two entries a row make twelve.
    typestest::Pattern pattern(12);
    // One call stores both halves but returns the first. The counter stands at 1, pointing to the
    // second half, which is where AddEquations looks for the continuation.
    KR_Connection* first = model->Connection(*stream, *product, *feed, 3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(model->Connections().size(), 2u);
    EXPECT_EQ(model->ConnectionsCounter(), 1);
    int index = 0;
    char name[] = "S";
    // A call on the first half writes the rows of both and moves the counter past the second, so a
    // later walk cannot add that half again.
    EXPECT_EQ(first->AddEquations(model, pattern.r, pattern.c, index, name), 6);
    EXPECT_EQ(pattern.Written(), 12u);
    EXPECT_EQ(model->ConnectionsCounter(), 2);
    // Entry 3 is the first pair of the second half: its pair number starts again at 1 while the
    // equation number continues at 4.
    EXPECT_STREQ(equations.entries[3]->Name(), "S(1)_4");
    EXPECT_EQ(model->Connection(0), nullptr);

    // A walk starts the cursor again; the tag picks the stream's run.
    std::vector<double> r(6, 0.0);
    // The model has no equations of its own, so the row remains 0 and the connections start there.
    EXPECT_EQ(velt::eqsys::Residuals(*model, r.data(), 6, 0), 0);
    // A search for a tag that is not held runs to the end of the list, leaving the counter at 2.
    // The reset that follows is needed before tag 3 can be found.
    EXPECT_EQ(model->Connection(4), nullptr);
    EXPECT_EQ(model->ConnectionsCounter(), 2);
    model->ResetConnectionsCounter();
    KR_Connection* run = model->Connection(3);
    ASSERT_EQ(run, first);
    int row = 0;
    run->Residuals(row, r.data());
    EXPECT_EQ(row, 6);
    // FEED less the stream's OUT is 7 - 5, and the stream's IN less PRODUCT is 5 - 2, each
    // repeated for three variables.
    EXPECT_EQ(r, (std::vector<double>{2.0, 2.0, 2.0, 3.0, 3.0, 3.0}));
    // The second half went with the first, so it is not offered again under the same tag.
    EXPECT_EQ(model->Connection(3), nullptr);
    model->SetLocalEquationBase(nullptr, 0);
  }
  model->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// A port's connect and disconnect: ISCONNECTED set at the system level, the
// notifier told only of a change, and an element of a multiport's array
// left to the multiport.

namespace {

// Gives the port a flag that the test can read directly, which connect and disconnect reach
// through IsConnected.
class FlaggedPort : public KR_PortType {
 public:
  KR_VarParamProp* IsConnected() override { return &connected; }
  KR_LogicalVarParamProp connected;
};

// Makes its elements as FlaggedPort, so the cast on the element found in the test succeeds.
class FlaggedPortArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new FlaggedPort(); }
};

TEST(PortConnect, FlagsAndNotifications) {
  exprtest::ResetProcessState();
  RecordingNotifier notifier;
  FlaggedPort* port = velt::modellib::NewModel<FlaggedPort>();
  // Without a notifier: false, and nothing changes.
  EXPECT_FALSE(port->Connect("S1", false));
  EXPECT_FALSE(port->Disconnect("S1", false));
  EXPECT_FALSE(port->connected.Logical());

  // Registered with true, so the connect with false just below is refused, while the steps that
  // pass true are carried out.
  port->RegisterNotifier(&notifier, true, false);
  EXPECT_FALSE(port->Connect("S1", false));
  struct Step {
    bool connect;
    bool changed;
  };
  // Each action is done twice in a row. The first changes the flag and is told to the notifier;
  // the repeat leaves it as it was and must stay silent.
  const Step steps[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Step& s : steps) {
    notifier.calls.clear();
    // The answer is true for a repeated action as well: it says that the port is in the wanted
    // state, not that something changed.
    EXPECT_TRUE(s.connect ? port->Connect("S1", true) : port->Disconnect("S1", true));
    EXPECT_EQ(port->connected.Logical(), s.connect);
    const std::vector<std::string> told =
        s.changed ? std::vector<std::string>{s.connect ? "Connect 1" : "Connect 0"} : std::vector<std::string>{};
    EXPECT_EQ(notifier.calls, told) << s.connect << s.changed;
    if (s.changed) {
      EXPECT_EQ(notifier.lastObject, port);
    }
  }
  port->RegisterNotifier(nullptr, true, false);
  port->Release();
}

TEST(PortConnect, AnElementOfAMultiportsArrayLeavesDisconnectToIt) {
  exprtest::ResetProcessState();
  RecordingNotifier portNotifier;
  RecordingNotifier multiportNotifier;
  TestMultiport* multiport = velt::modellib::NewModel<TestMultiport>();
  {
    FlaggedPortArray ports;
    ports.AddProperty(multiport, "P", "", KR_DirectionNone, false);
    // Nothing was put into the array before, so asking for element 1 has to create it through
    // NewElement. The array was added to the multiport, and that makes the element one of the
    // multiport's.
    auto* element = dynamic_cast<FlaggedPort*>(ports.Find(1));
    ASSERT_NE(element, nullptr);
    element->RegisterNotifier(&portNotifier, false, false);
    multiport->RegisterNotifier(&multiportNotifier, false, false);
    // Entered by hand, so that the multiport has an S1 to give up when the element passes the
    // disconnect on.
    multiport->AddInternalConnectionStream("S1", 127, 0, 0);
    ASSERT_TRUE(element->Connect("S1", false));
    portNotifier.calls.clear();

    // A stream the multiport does not hold: its answer, no port notice.
    EXPECT_FALSE(element->Disconnect("S9", false));
    EXPECT_FALSE(element->connected.Logical());
    EXPECT_TRUE(portNotifier.calls.empty());
    // The true answer is the multiport's: S1 leaves its set, and the port's own notifier hears
    // nothing.
    EXPECT_TRUE(element->Disconnect("S1", false));
    EXPECT_TRUE(Streams(*multiport).empty());
    EXPECT_TRUE(portNotifier.calls.empty());
    // A mixed port element answers true itself.
    element->HostPortType(KR_HostPortMixedSolid);
    multiportNotifier.calls.clear();
    // S1 has already left the set, so the multiport would answer false as it did for S9. The true
    // answer therefore shows that the element did not ask it.
    EXPECT_TRUE(element->Disconnect("S1", false));
    EXPECT_TRUE(multiportNotifier.calls.empty());
    // Both notifiers are withdrawn while element and multiport still exist; the element's array
    // ends with this block.
    element->RegisterNotifier(nullptr, false, false);
    multiport->RegisterNotifier(nullptr, false, false);
  }
  multiport->Release();
}

}  // namespace
