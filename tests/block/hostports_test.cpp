// Host ports of the block adapter: exposure of each kind, the proxy port in
// front of a framework port, the notifier on the model port, and teardown
// in every order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "block/orxveltport.h"
#include "equations/krmodeltype.h"
#include "framework/core/complistmanager.h"
#include "framework/utils/rtovalue.h"
#include "host/hostdriver.h"
#include "tests/block/adaptersupport.h"

namespace {

using adaptertest::AdapterPtr;
using adaptertest::LoadedBlock;
using adaptertest::PrintCapture;

std::string Ports() { return "model=" + adaptertest::FixtureLibrary("port_kinds"); }

// Gives the model's side of a port, or null when the name is unknown or belongs to a property that
// is not a port.
KR_PortType* ModelPort(ORXVELTExp& block, const char* name) {
  return dynamic_cast<KR_PortType*>(block.Model()->FindProperty(name));
}

// Port variables are numbered from 1, so the loop includes num_vars() itself.
std::vector<int> Vars(orx_port* port) {
  std::vector<int> out;
  for (int i = 1; i <= port->num_vars(); ++i) out.push_back(port->var(i));
  return out;
}

class HostPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The adapter state is shared by the whole process; a suppression count left by an earlier
    // test would spoil the counter checks below.
    velt::ResetAdapterProcessStateForTests();
    // The list is filled before the block is loaded and attached. Release gives up only the test's
    // own hold: the host still serves the list, as the check on ListName shows.
    IORXComponentList* list = host.component_lists().CreateList("B1.CL1");
    list->AddComponent("A");
    list->AddComponent("B");
    list->Release();
    block = LoadedBlock(Ports());
    ASSERT_NE(block->Model(), nullptr);
    host.Attach(block.get());
  }
  // Tests that destroy the block themselves detach it first and leave the pointer empty, so it is
  // not detached twice.
  void TearDown() override {
    if (block) host.Detach(block.get());
  }
  ORXVELTPort* HostPort(const char* name) { return dynamic_cast<ORXVELTPort*>(block->port_lookup(name)); }

  // Declared before the block, so the host is still there when the block is destroyed.
  velthost::HostDriver host;
  AdapterPtr block;
};

TEST_F(HostPorts, EachKindGetsItsHostTypeDirectionAndVariableNumbers) {
  ASSERT_EQ(host.Place(block.get(), 12, 1, 1), 0);
  struct Case {
    const char* name;
    int type;
    int direction;
    int count;
  };
  // The counts add up from the parts of a port: five ordinary variables and one Z for each of two
  // components make 7, and six polymer arrays of two elements raise POLY6 to 7 + 12 = 19.
  const Case cases[] = {
      {"INFO", 2, 2, 3},     {"USERP", 0, 2, 2},    {"FEED", 0, 1, 5},  // no "Z": unspecified, with its five variables
      {"SOLID", 1, 1, 0},                                               // mixed/solid without sub-ports
      {"FEEDZ", 0, 1, 7},   // "Z" over an ordinary set: unspecified, all seven
      {"MATZ", 1, 1, 7},    // F, T, P, H, V and Z(A), Z(B)
      {"POLY", 1, 1, 7},    // without CatSite: a mole-fraction port
      {"POLY6", 1, 1, 19},  // and six polymer arrays of two elements
      {"MP", 1, 1, 0},      // the multiport itself lists nothing
      {"MP_P(S1)", 1, 1, 7}, {"MP_P(S2)", 1, 1, 7}, {"MS", 1, 1, 12},  // mixed: 5 + 2 Z + 3 CAUSR1 + 2 PSDZw
  };
  for (const Case& c : cases) {
    ORXVELTPort* port = HostPort(c.name);
    ASSERT_NE(port, nullptr) << c.name;
    EXPECT_EQ(port->type(), c.type) << c.name;
    EXPECT_EQ(port->direction(), c.direction) << c.name;
    EXPECT_EQ(port->num_vars(), c.count) << c.name;
    EXPECT_NE(port->Owner(), nullptr) << c.name;
    ASSERT_NE(port->Notifier(), nullptr) << c.name;
  }
  EXPECT_EQ(block->port_lookup("HIDDEN"), nullptr);
  // As many notifiers as cases means that nothing beyond the table was exposed, HIDDEN included.
  EXPECT_EQ(block->PortNotifiers().size(), std::size(cases));
  // The block was placed with 12 as its first variable and INFO comes first, so its three
  // variables are 12, 13 and 14.
  EXPECT_EQ(Vars(HostPort("INFO")), (std::vector<int>{12, 13, 14}));
  ORXVELTPort* matz = HostPort("MATZ");
  EXPECT_EQ(matz->Owner(), ModelPort(*block, "MATZ"));
  EXPECT_EQ(matz->material_basis(), 2);
  ASSERT_NE(matz->component_list(), nullptr);
  EXPECT_STREQ(matz->component_list()->ListName(), "B1.CL1");
  // Components are counted from 0 but positions from 1: F, T, P, H and V take 1 to 5, so Z(A) is
  // at 6 and Z(B) at 7.
  EXPECT_EQ(matz->component_position(0), 6);
  EXPECT_EQ(matz->component_position(1), 7);
  EXPECT_EQ(HostPort("POLY")->num_polymer_vars(), 0);
  EXPECT_EQ(HostPort("POLY6")->num_polymer_vars(), 12);
  EXPECT_EQ(HostPort("SOLID")->mixed_solid_attr(), 6);
  // An element of a multiport is named after the member and its index, and
  // connected to the stream its index names.
  EXPECT_STREQ(HostPort("MP_P(S1)")->stream(), "S1");
  EXPECT_STREQ(HostPort("MP_P(S2)")->stream(), "S2");
}

TEST_F(HostPorts, TheUnspecifiedFallbackIsToldAboveDiagnosticLevelFour) {
  // The two levels stand on either side of the limit: 4 stays silent and 5 prints the line once.
  // The capture is made anew in each round, so no line is counted twice.
  for (const int level : {4, 5}) {
    block->set_diag_level(level);
    PrintCapture capture;
    block->ExposeAllPorts();
    int told = 0;
    for (const auto& m : capture.Messages())
      if (m.text ==
          "Cannot expose FEEDZ as a Mole Fraction port: Z array is not indexed by a componentlist "
          "(port type will be UNSPECIFIED)")
        ++told;
    EXPECT_EQ(told, level > 4 ? 1 : 0) << level;
  }
}

TEST_F(HostPorts, AMixedSolidPortListsEachSolidSubstream) {
  ASSERT_EQ(host.Place(block.get(), 12, 1, 1), 0);
  ORXVELTPort* port = HostPort("MS");
  // Working on the inner port skips the proxy, so the model is not asked for connection ports. The
  // next exposure then reads the substreams from the inner port.
  port->Inner()->ConnectSubstream(0, "CI");
  port->Inner()->SetSubstreamType(0, ORX_SUBSTREAM_CISOLID);
  port->Inner()->ConnectSubstream(1, "NC");
  port->Inner()->SetSubstreamType(1, ORX_SUBSTREAM_NC);
  block->ExposeAllPorts();
  // mixed 12, CISOLID 12 as well, NC: Fm, T, P, Hm, Vm and Zm(A), Zm(B)
  EXPECT_EQ(port->type(), 1);
  // The mixed part and CISOLID give 12 each and NC gives 7, which makes 31.
  EXPECT_EQ(port->num_vars(), 31);
  EXPECT_EQ(port->substream_num_vars(0), 12);
  EXPECT_EQ(port->substream_num_vars(1), 7);
  EXPECT_EQ(port->substream_basis(0), 2);
  ASSERT_NE(port->substream_component_list(0), nullptr);
  // The twelve mixed variables come first, then five of the substream before its first fraction,
  // so component A is at 12 + 5 + 1 = 18.
  EXPECT_EQ(port->substream_component_position(0, 0), 18);
  // Component A carries two CAUSR1 elements, B one; all numbered.
  EXPECT_EQ(port->substream_num_attr_names(0, 0), 1);
  EXPECT_STREQ(port->substream_attr_name(0, 0, 0), "CAUSR1");
  const orx_comp_attr_vars* a = port->substream_attr_vars(0, 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->elements, (std::vector<std::string>{"X1", "X2"}));
  EXPECT_EQ(a->numbers.size(), 2u);
  EXPECT_NE(a->numbers[0], 0);
  // With two elements for A and one for B, this gives the three CAUSR1 variables counted in the
  // port's total.
  EXPECT_EQ(port->substream_num_attr_vars(0, 1), 1);
  // Two distribution variables, one size given: one size set.
  EXPECT_EQ(port->substream_psd_count(0), 1);
  EXPECT_EQ(port->psd_count(), 1);
  EXPECT_EQ(port->substream_psd_count(1), 0);
  // The block has been placed, so a zero here would mean a listed variable that was never matched
  // to a number.
  for (int i = 1; i <= port->num_vars(); ++i) EXPECT_NE(port->var(i), 0) << i;
}

TEST_F(HostPorts, AMixedSolidPortBeyondItsBoundsIsUnspecified) {
  ASSERT_EQ(host.Place(block.get(), 12, 1, 1), 0);
  ORXVELTPort* port = HostPort("MS");
  // Four solid substreams fit; a fifth does not.
  for (int j = 0; j < 5; ++j) {
    // Each round adds one substream and exposes again. The fourth gives 12 + 7 * 4 = 40 variables;
    // with the fifth the port falls back to type 0 and lists none, rather than keeping the first
    // four.
    port->Inner()->ConnectSubstream(j, "S");
    port->Inner()->SetSubstreamType(j, ORX_SUBSTREAM_NC);
    block->ExposeAllPorts();
    EXPECT_EQ(port->type(), j < 4 ? 1 : 0) << j;
    EXPECT_EQ(port->num_vars(), j < 4 ? 12 + 7 * (j + 1) : 0) << j;
  }
}

TEST(HostPortsBounds, AComponentNameLongerThanTheBufferMakesTheMixedSolidPortUnspecified) {
  // A name of 40 characters is the longest that fits and 41 is the first that does not. Each round
  // builds its own host, because the list must hold the long name before the block is loaded.
  for (const size_t length : {40u, 41u}) {
    velthost::HostDriver host;
    IORXComponentList* list = host.component_lists().CreateList("B1.CL1");
    list->AddComponent("A");
    list->AddComponent(std::string(length, 'C').c_str());
    list->Release();
    AdapterPtr block = LoadedBlock(Ports());
    host.Attach(block.get());
    ASSERT_EQ(host.Place(block.get(), 12, 1, 1), 0);
    orx_port* port = block->port_lookup("MS");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->type(), length <= 40 ? 1 : 0) << length;
    // The other material ports are not bound by it.
    EXPECT_EQ(block->port_lookup("MATZ")->type(), 1) << length;
    // Detaching comes first, while both objects live; the block is then destroyed before the host,
    // in reverse order of declaration.
    host.Detach(block.get());
  }
}

TEST_F(HostPorts, ConnectedInletsWithoutFlowAreReported) {
  ASSERT_EQ(host.Place(block.get(), 12, 1, 1), 0);
  struct Case {
    double s1, s2;
    int lines;
  };
  // A multiport is reported only when its connected elements bring no flow between them: 0 and 0
  // give one line for the whole multiport, while 0 and 1 give none, although S1 alone is empty.
  const Case cases[] = {{0.0, 0.0, 1}, {0.0, 1.0, 0}, {2.0, 1.0, 0}};
  for (const Case& c : cases) {
    // The model names an element "MP.P(S1)", where the host port is called "MP_P(S1)".
    for (const auto& [element, flow] : {std::pair{"MP.P(S1)", c.s1}, std::pair{"MP.P(S2)", c.s2}}) {
      auto* port = dynamic_cast<KR_PortType*>(block->Model()->FindProperty(element));
      ASSERT_NE(port, nullptr) << element;
      KR_Value on(true, 0x3F800000u);
      // The port must be marked as connected, as the check concerns connected inlets only.
      port->IsConnected()->Assign(&on);
      KR_Value value(flow, 0xBE000000u);
      dynamic_cast<KR_VarParamProp*>(port->FindProperty("F"))->Assign(&value);
    }
    PrintCapture capture;
    const bool reported = block->CheckInletPortFlows();
    int lines = 0;
    for (const auto& m : capture.Messages())
      if (m.text == "ZERO FLOW TO INLET MULTIPORT MP") ++lines;
    EXPECT_EQ(lines, c.lines) << c.s1 << " " << c.s2;
    EXPECT_EQ(reported, c.lines > 0) << c.s1 << " " << c.s2;
  }
  // A plain inlet is told by its own name, whatever the diagnostic level.
  block->set_diag_level(0);
  KR_PortType* matz = ModelPort(*block, "MATZ");
  KR_Value on(true, 0x3F800000u);
  matz->IsConnected()->Assign(&on);
  KR_Value none(0.0, 0xBE000000u);
  dynamic_cast<KR_VarParamProp*>(matz->FindProperty("F"))->Assign(&none);
  PrintCapture capture;
  EXPECT_TRUE(block->CheckInletPortFlows());
  // The last case left flows of 2 and 1 in the multiport, so MATZ is the only connected inlet
  // without flow, and exactly one message is due.
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_EQ(capture.Messages()[0].text, "ZERO FLOW TO INLET PORT MATZ");
  EXPECT_EQ(capture.Messages()[0].code, 0);
}

TEST_F(HostPorts, ABlockForcedToEquationOrientedModeIsBypassedOnAZeroInletFlow) {
  ASSERT_EQ(host.Place(block.get(), 12, 1, 1), 0);
  block->SetSolutionModeToEO(true);
  KR_PortType* matz = ModelPort(*block, "MATZ");
  KR_Value on(true, 0x3F800000u);
  matz->IsConnected()->Assign(&on);
  for (const double flow : {0.0, 1.0}) {
    KR_Value value(flow, 0xBE000000u);
    dynamic_cast<KR_VarParamProp*>(matz->FindProperty("F"))->Assign(&value);
    PrintCapture capture;
    value_t out;
    // The attribute is answered only when the block is to be bypassed. With a flow of 1.0 the
    // lookup returns false, and the output value must not be read.
    const bool answered = block->attr_lookup_value("__BYPASS__", &out);
    EXPECT_EQ(answered, flow == 0.0) << flow;
    if (answered) {
      EXPECT_EQ(value_inq_int(&out), 1);
    }
  }
}

TEST_F(HostPorts, BeforeTheBlockHasVariablesTheNumbersAreZero) {
  int nv = 0, ne = 0, nnz = 0;
  // Dimension alone tells the block its sizes but gives it no place. INFO therefore already lists
  // three variables, each with number 0.
  ASSERT_EQ(host.Dimension(block.get(), nv, ne, nnz), 0);
  EXPECT_EQ(Vars(HostPort("INFO")), (std::vector<int>{0, 0, 0}));
}

TEST_F(HostPorts, ExposingAgainRefillsAndAddsNoSecondNotifier) {
  ASSERT_EQ(host.Place(block.get(), 12, 1, 1), 0);
  const int ports = block->port_num();
  KR_AdapterNotify* notifier = ModelPort(*block, "INFO")->Notifier(false);
  // Emptying the host port by hand makes the refill visible: if exposure skipped known ports, the
  // list would stay empty.
  HostPort("INFO")->set_num_vars(0);
  block->ExposeAllPorts();
  EXPECT_EQ(block->port_num(), ports);
  EXPECT_EQ(ModelPort(*block, "INFO")->Notifier(false), notifier);
  // The model port and the host port must hold the same notifier object, or the two sides would
  // report to different ones.
  EXPECT_EQ(ModelPort(*block, "MATZ")->Notifier(false), HostPort("MATZ")->Notifier());
  EXPECT_EQ(Vars(HostPort("INFO")), (std::vector<int>{12, 13, 14}));
}

TEST_F(HostPorts, ConnectingWithoutAStreamAsksNothingOfTheModel) {
  block->ExposeAllPorts();
  ORXVELTPort* port = HostPort("USERP");
  // Both an empty and a null name count as no stream and are answered with false.
  EXPECT_FALSE(port->set_connected_stream(""));
  EXPECT_FALSE(port->set_connected_stream(nullptr));
  EXPECT_FALSE(port->IsMixedCapable());
}

TEST_F(HostPorts, AMultiportAndItsElementsKeepTheirInnerStreamsOnConnection) {
  block->ExposeAllPorts();
  ORXVELTPort* multiport = HostPort("MP");
  ASSERT_TRUE(multiport->IsMixedCapable());
  // On a mixed-capable port the proxy does not pass the stream name on, so the inner port keeps
  // its empty name.
  multiport->set_connected_stream("S3");
  EXPECT_STREQ(multiport->Inner()->stream(), "");
  // The name is set on the inner port directly, to give Disconnect something that it could wrongly
  // clear.
  multiport->Inner()->set_connected_stream("X");
  multiport->Disconnect("X");
  EXPECT_STREQ(multiport->Inner()->stream(), "X");
  // An element leaves its disconnection to the multiport: its stream stays.
  ORXVELTPort* element = HostPort("MP_P(S1)");
  EXPECT_FALSE(element->IsMixedCapable());
  element->set_connected_stream("");
  EXPECT_STREQ(element->Inner()->stream(), "S1");
}

class SubstreamConnections : public HostPorts {
 protected:
  void SetUp() override {
    // The base set-up comes first because it makes the block; the ports exist only after the
    // exposure that follows.
    HostPorts::SetUp();
    block->ExposeAllPorts();
    port = HostPort("MS");
    ASSERT_NE(port, nullptr);
    model = ModelPort(*block, "MS");
  }
  // Reads the model's own record of the connection names it was asked for, joined by semicolons. A
  // missing property or null string also reads as empty.
  std::string Asked() {
    auto* asked = dynamic_cast<KR_VarParamProp*>(model->FindProperty("ASKED"));
    return asked != nullptr && asked->String() != nullptr ? asked->String() : "";
  }
  // An empty answer can mean no such connection port, no such property or no text, so the tests
  // compare with the text they expect.
  std::string Text(const char* connection, const char* property) {
    KR_PortType* found = model->FindConnectionPort(connection);
    auto* p = found != nullptr ? dynamic_cast<KR_VarParamProp*>(found->FindProperty(property)) : nullptr;
    return p != nullptr && p->String() != nullptr ? p->String() : "";
  }
  // Both pointers belong to the block in the base fixture and end with it.
  ORXVELTPort* port = nullptr;
  KR_PortType* model = nullptr;
};

TEST_F(SubstreamConnections, WithoutAStreamNothingIsAskedOfTheModel) {
  PrintCapture capture;
  port->ConnectSubstream(0, "CI");
  // Without a stream there is no connection name to build, so the model is left alone and a
  // message is printed. The framework's port still records the substream.
  EXPECT_EQ(Asked(), "");
  ASSERT_FALSE(capture.Messages().empty());
  EXPECT_EQ(capture.Messages().back().text,
            "Unable to connect port MS to CI substream. Exported port type may be incorrect.");
  EXPECT_EQ(port->num_solid_substreams(), 1);  // the framework's part is done
}

TEST_F(SubstreamConnections, TheMixedSubstreamFallsBackToTheStreamsOwnConnectionPort) {
  port->Inner()->set_connected_stream("S1");
  port->ConnectSubstream(0, "MIXED");
  // The name asked first is stream plus substream, "S1MIXED". The model has no such port, so the
  // plain stream name "S1" is tried next.
  EXPECT_EQ(Asked(), "S1MIXED;S1");
  EXPECT_EQ(Text("S1", "SubstreamName"), "MIXED");
}

TEST_F(SubstreamConnections, AnUnknownTypeCodeIsWrittenAsMixed) {
  port->Inner()->set_connected_stream("S1");
  port->ConnectSubstream(0, "CI");
  EXPECT_EQ(Text("S1CI", "SubstreamName"), "CI");
  port->SetSubstreamType(0, 7);
  EXPECT_EQ(Text("S1CI", "SubstreamType"), "MIXED");
  // The fallback concerns only the text written to the model; the host port keeps the code 7 as it
  // was given.
  EXPECT_EQ(port->substream_type_code(0), 7);
}

TEST_F(SubstreamConnections, AConnectionNameBeyondTheBufferIsRefusedNotCut) {
  for (const size_t length : {ORXVELTPort::kMaxConnectionPortName, ORXVELTPort::kMaxConnectionPortName + 1}) {
    // The substream adds two characters, so the full name has exactly the tested length: the limit
    // itself in the first round, one more in the second.
    const std::string stream(length - 2, 'S');
    port->Inner()->set_connected_stream(stream.c_str());
    PrintCapture capture;
    port->ConnectSubstream(0, "CI");
    // The second name is one "S" longer than the first, so a name recorded in the first round
    // cannot match it by mistake.
    const bool asked = Asked().find(stream + "CI") != std::string::npos;
    EXPECT_EQ(asked, length <= ORXVELTPort::kMaxConnectionPortName) << length;
    EXPECT_EQ(capture.Messages().empty(), asked) << length;
  }
}

TEST_F(HostPorts, NotificationsNestAndNeverTakeTheCounterBelowZero) {
  block->ExposeAllPorts();
  KR_AdapterNotify* notifier = ModelPort(*block, "USERP")->Notifier(false);
  notifier->DisableNotify("S1", false);
  notifier->DisableNotify("S1", false);
  // The count is shared by all notifiers, while each remembers its own part. Two calls raise it to
  // 2; the first enable lowers it to 1 and answers false, the second reaches 0 and answers true.
  EXPECT_EQ(velt::AdapterState().hostNotificationsSuppressed, 2);
  EXPECT_FALSE(notifier->EnableNotify());
  EXPECT_TRUE(notifier->EnableNotify());
  EXPECT_FALSE(notifier->EnableNotify());  // nothing of its own left to lower
  EXPECT_EQ(velt::AdapterState().hostNotificationsSuppressed, 0);
}

TEST_F(HostPorts, ANotifierGoingWhileDisabledGivesTheCounterBack) {
  block->ExposeAllPorts();
  KR_PortType* port = ModelPort(*block, "USERP");
  port->Notifier(false)->DisableNotify("S1", false);
  // Registering null releases the notifier, and the last argument asks to keep the host port. The
  // release must also return what the notifier still held of the shared count, or notifications
  // would stay off for the whole process.
  port->RegisterNotifier(nullptr, false, true);
  EXPECT_EQ(velt::AdapterState().hostNotificationsSuppressed, 0);
  // The same for notifiers left on ports when their block goes.
  block->ExposeAllPorts();
  port->Notifier(false)->DisableNotify("S1", false);
  port->UnsetIsToBeExported();  // out of the block's reach at teardown
  host.Detach(block.get());
  block.reset();
  EXPECT_EQ(velt::AdapterState().hostNotificationsSuppressed, 0);
}

TEST_F(HostPorts, TheFrameworkDeletingAPortLeavesTheNotifierWithoutIt) {
  block->ExposeAllPorts();
  auto* notifier = dynamic_cast<KR_ORX_Port*>(ModelPort(*block, "USERP")->Notifier(false));
  ASSERT_NE(notifier, nullptr);
  // The answer is false here, yet the notifier has lost its host port by then, as the next check
  // shows.
  EXPECT_FALSE(block->port_delete("USERP"));
  EXPECT_EQ(notifier->HostPort(), nullptr);
  // The model port's release of its notifier then deletes nothing.
  const int ports = block->port_num();
  // Both counts are taken after the deletion, so the changes below come from the release alone:
  // one notifier fewer and the same number of ports.
  const size_t notifiers = block->PortNotifiers().size();
  ModelPort(*block, "USERP")->RegisterNotifier(nullptr, false, false);
  EXPECT_EQ(block->port_num(), ports);
  EXPECT_EQ(block->PortNotifiers().size(), notifiers - 1);
}

TEST_F(HostPorts, ReleasingANotifierDeletesItsHostPortUnlessKept) {
  block->ExposeAllPorts();
  // With false as the last argument the host port goes together with the notifier; with true, as
  // for USERP below, it stays behind without a model port.
  ModelPort(*block, "INFO")->RegisterNotifier(nullptr, false, false);
  EXPECT_EQ(block->port_lookup("INFO"), nullptr);
  ModelPort(*block, "USERP")->RegisterNotifier(nullptr, false, true);
  ORXVELTPort* kept = HostPort("USERP");
  ASSERT_NE(kept, nullptr);
  // A kept port reaches no model port any more.
  EXPECT_EQ(kept->Owner(), nullptr);
  EXPECT_FALSE(kept->Connect("S1"));
  EXPECT_FALSE(kept->Disconnect("S1"));
  // Exposing again gives the kept port its model port and a notifier back.
  block->ExposeAllPorts();
  // The kept port is taken up again under its name, so the pointer held since before the exposure
  // is still the right one.
  EXPECT_EQ(kept->Owner(), ModelPort(*block, "USERP"));
  EXPECT_NE(kept->Notifier(), nullptr);
}

TEST_F(HostPorts, TheBlockGoingFirstDeletesItsPortsAndLeavesNoNotifier) {
  block->ExposeAllPorts();
  host.Detach(block.get());
  block.reset();  // ASan: no notifier or port is reached after this
}

TEST(HostPortsTwin, ATwinOutlivingItsBlockKeepsPortsThatReachNoModel) {
  velthost::HostDriver host;
  AdapterPtr block = LoadedBlock(Ports());
  // The twin is built on the model that the block loaded, so two adapters expose the same model
  // ports, each with host ports of its own.
  AdapterPtr twin(new ORXVELTExp("E1", block->Model(), 5));
  block->ExposeAllPorts();
  twin->ExposeAllPorts();
  ORXVELTPort* port = dynamic_cast<ORXVELTPort*>(twin->port_lookup("INFO"));
  ASSERT_NE(port, nullptr);
  // The argument chooses between the two places for a notifier on a model port: true gives the
  // twin's, false the block's.
  EXPECT_NE(ModelPort(*block, "INFO")->Notifier(true), nullptr);
  // The explicit reset forces this order; left to scope exit, the twin would go first because it
  // was declared last.
  block.reset();
  // The model went with the block: the twin's host port stays, detached.
  EXPECT_EQ(port->Owner(), nullptr);
  EXPECT_EQ(port->Notifier(), nullptr);
  EXPECT_FALSE(port->Connect("S1"));
  EXPECT_TRUE(twin->PortNotifiers().empty());
  twin.reset();
}

TEST(HostPortsTwin, ATwinGoingFirstGivesBackOnlyItsOwnNotifiers) {
  AdapterPtr block = LoadedBlock(Ports());
  AdapterPtr twin(new ORXVELTExp("E1", block->Model(), 5));
  block->ExposeAllPorts();
  twin->ExposeAllPorts();
  twin.reset();
  KR_PortType* info = ModelPort(*block, "INFO");
  // Only the twin's place is empty now. Had its teardown cleared the other one too, the block
  // would no longer hear from its own model port.
  EXPECT_EQ(info->Notifier(true), nullptr);
  EXPECT_NE(info->Notifier(false), nullptr);
  EXPECT_NE(block->port_lookup("INFO"), nullptr);
  block.reset();
}

// ---- the proxy and the framework's mixed/solid port --------------------------------

TEST(ProxyPort, WithoutAnInnerPortEverySlotAnswersItsDefault) {
  // No model port is given and Initialize is not called, so the proxy has nothing to forward to
  // and answers from its own defaults.
  ORXVELTPort* port = new ORXVELTPort(nullptr);
  EXPECT_STREQ(port->name(), "");
  EXPECT_TRUE(port->is_valid());
  // Without an inner port the setter reports success for a variable that is stored nowhere.
  EXPECT_TRUE(port->set_var(1, 3));
  EXPECT_EQ(port->substream_type(), 1);
  EXPECT_STREQ(port->substream_name(0), "MIXED");
  EXPECT_EQ(port->substream_basis(0), 2);
  EXPECT_FALSE(port->Connect("S1"));
  EXPECT_FALSE(port->set_connected_stream(""));
  port->ConnectSubstream(0, "CI");
  port->SetSubstreamType(0, 7);
  port->attach_wrapper(port);
  EXPECT_EQ(port->assigned_wrapper(), port);
  // The proxy is ended through Destroy, not through delete.
  port->Destroy();
}

TEST(ProxyPort, ForwardsToItsInnerPort) {
  ORXVELTPort* port = new ORXVELTPort(nullptr);
  // Initialize makes the inner port. There is still no model port behind the proxy, so the
  // substream calls below reach the framework's side only.
  ASSERT_TRUE(port->Initialize("P1", 1, 2, 2, nullptr));
  EXPECT_STREQ(port->name(), "P1");
  EXPECT_EQ(port->Inner()->basis(), 2);
  port->set_num_vars(3);
  EXPECT_TRUE(port->set_var(3, 9));
  // Variables are counted from 1 to the number set, so with three of them 3 is the last valid
  // index and 4 is refused.
  EXPECT_FALSE(port->set_var(4, 9));
  EXPECT_EQ(port->Inner()->var(3), 9);
  port->ConnectSubstream(0, "CI");
  port->SetSubstreamType(0, ORX_SUBSTREAM_NC);
  EXPECT_EQ(port->num_solid_substreams(), 1);
  EXPECT_EQ(port->substream_type_code(0), ORX_SUBSTREAM_NC);
  EXPECT_STREQ(port->substream_name(0), "CI");
  port->Destroy();
}

TEST(MixedSolidPort, SubstreamsAndDistributionsStayWithinTheirBounds) {
  orx_port* created = orxport_create("P", 1, ORX_PORT_IN, 2);
  auto* port = dynamic_cast<orx_mixed_solid_port*>(created);
  ASSERT_NE(port, nullptr);
  // Substreams are added one after the other, up to the limit.
  port->ConnectSubstream(1, "GAP");
  EXPECT_EQ(port->num_solid_substreams(), 0);
  // The loop makes one call more than fits; the last one must leave the count at the limit.
  for (int j = 0; j < orx_mixed_solid_port::kMaxSolidSubstreams + 1; ++j) port->ConnectSubstream(j, "S");
  EXPECT_EQ(port->num_solid_substreams(), orx_mixed_solid_port::kMaxSolidSubstreams);
  // Sizes grow one at a time: the next index, not beyond.
  EXPECT_TRUE(port->set_psd_size(0, 1.5));
  // One size exists at this point, so only index 0 or 1 can be set; index 2 would leave a hole.
  EXPECT_FALSE(port->set_psd_size(2, 1.5));
  EXPECT_TRUE(port->set_psd_size(1, 2.5));
  EXPECT_EQ(port->psd_count(), 2);
  EXPECT_TRUE(port->set_substream_psd_size(0, 0, 3.0));
  EXPECT_FALSE(port->set_substream_psd_size(orx_mixed_solid_port::kMaxSolidSubstreams, 0, 3.0));
  EXPECT_TRUE(port->set_attr_names(0, {"CAUSR1"}));
  EXPECT_TRUE(port->set_attr_vars(0, "CAUSR1", {"A"}, {7}));
  // Element names and numbers must pair up: two names with one number are refused, and the number
  // 7 stored before is still found.
  EXPECT_FALSE(port->set_attr_vars(0, "CAUSR1", {"A", "B"}, {7}));
  EXPECT_EQ(port->attr_var_number(0, "CAUSR1", "A"), 7);
  // The index -1 stands for the mixed part, not substream 0.
  EXPECT_TRUE(port->set_attr_names(-1, {}));
  EXPECT_EQ(port->num_attr_names(0), 0);
  // Positions are accepted for components from 0 to kMaxComponents - 1, and both neighbours of
  // that range are refused.
  EXPECT_FALSE(port->set_component_position(-1, 1));
  EXPECT_FALSE(port->set_component_position(orx_port::kMaxComponents, 1));
  EXPECT_TRUE(port->set_component_position(orx_port::kMaxComponents - 1, 1));
  created->release();
}

TEST(PortNames, AnElementOfAnArrayOfPortsIsAProperName) {
  struct Case {
    const char* name;
    bool proper;
  };
  // An index in brackets must be present, closed and without brackets of its own, and the name may
  // not begin with a digit.
  const Case cases[] = {{"FEED_P(S1)", true},    {"FEED_P()", false}, {"FEED_P(S1", false},
                        {"FEED_P(S(1))", false}, {"1FEED", false},    {"FEED", true}};
  for (const Case& c : cases) EXPECT_EQ(stred_rtopt_object(c.name), c.proper) << c.name;
  // "P(" with 108 letters and ")" makes 2 + 108 + 1 = 111 characters, the longest name accepted;
  // one letter more is refused.
  const std::string longest = "P(" + std::string(108, 'A') + ")";
  EXPECT_EQ(longest.size(), 111u);
  EXPECT_TRUE(stred_rtopt_object(longest.c_str()));
  EXPECT_FALSE(stred_rtopt_object(("P(" + std::string(109, 'A') + ")").c_str()));
}

}  // namespace
