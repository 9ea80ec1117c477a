// Connected inlet ports: a stream connected to an input-only port fixes the
// port's variables for as long as it is connected, in the model and in the
// host's records, for an ordinary block and for an equation-oriented
// instance alike; a higher-precedence fix, an outlet port and a block with
// the setting off are left as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "block/orxveltport.h"
#include "equations/krmodeltype.h"
#include "framework/core/rtoevent.h"
#include "framework/utils/rtohostrecords.h"
#include "host/hostframe.h"
#include "model/krvariable.h"
#include "tests/block/adaptersupport.h"

namespace {

using adaptertest::AdapterPtr;

constexpr const char* kPortVariables[] = {"FEED.F", "FEED.T", "FEED.C1", "FEED.C2"};

std::string Holdup(bool fix) {
  return std::string(fix ? "fixconnectedinletports=yes," : "") + "model=" + adaptertest::FixtureLibrary("inlet_holdup");
}

// Names of the variables whose specification the host was told of.
class SpecificationEvents {
 public:
  SpecificationEvents() {
    previous_ = rtoevent_set_callback([this](int event, const char* data, int, RTOContainer*) {
      if (event == 18) names.emplace_back(data);
    });
  }
  ~SpecificationEvents() { rtoevent_set_callback(previous_); }
  SpecificationEvents(const SpecificationEvents&) = delete;
  SpecificationEvents& operator=(const SpecificationEvents&) = delete;
  std::vector<std::string> names;

 private:
  rtoevent_callback_t previous_;
};

class Inlets : public ::testing::Test {
 protected:
  void TearDown() override {
    if (block != nullptr) host.Detach(block.get());
  }
  // An ordinary block, or an equation-oriented instance, in a dynamic run
  // (so that the state's derivative is free) or a steady one.
  void Load(bool eoInstance, bool fix = true, int runMode = 0) {
    block = AdapterPtr(new ORXVELTExp("B1", eoInstance, nullptr));
    const value_t specification = adaptertest::StringValue(Holdup(fix));
    ASSERT_EQ(block->LoadModel(&specification, "B1"), nullptr);
    block->SetRunModeValue(runMode);
  }
  void Place() { ASSERT_EQ(host.Place(block.get(), 3, 2, 4), 0); }
  KR_Variable* Variable(const char* name) { return dynamic_cast<KR_Variable*>(block->Model()->FindProperty(name)); }
  KR_PortType* Port(const char* name) { return dynamic_cast<KR_PortType*>(block->Model()->FindProperty(name)); }
  int HostCode(const char* name) {
    const int v = rtovarlst__varname2index(host.var_list(), (std::string("B1.") + name).c_str());
    EXPECT_GT(v, 0) << name;
    return varInqSpec(rtovarlst_inq_var_status(host.var_list(), v));
  }
  std::vector<KR_SpecType> Specs() {
    std::vector<KR_SpecType> specs;
    for (const char* name : kPortVariables) specs.push_back(Variable(name)->CurrSpec());
    return specs;
  }
  std::vector<int> HostCodes() {
    std::vector<int> codes;
    for (const char* name : kPortVariables) codes.push_back(HostCode(name));
    return codes;
  }

  velthost::FramedHostDriver host;
  AdapterPtr block;
};

class InletRoundTrip : public Inlets, public ::testing::WithParamInterface<bool> {};

TEST_P(InletRoundTrip, ConnectFixesThePortAndDisconnectGivesEverythingBack) {
  Load(GetParam());
  Place();
  KR_Variable* derivative = Variable("FEED.T")->Derivative();
  ASSERT_NE(derivative, nullptr);
  const KR_SpecType derivativeSpec = derivative->CurrSpec();
  const std::vector<KR_SpecType> specs = Specs();
  const std::vector<int> codes = HostCodes();
  ASSERT_EQ(codes, (std::vector<int>{VAR_SPEC_FREE, VAR_SPEC_FREE, VAR_SPEC_FREE, VAR_SPEC_FREE}));

  SpecificationEvents events;
  block->TransferPortStream(Port("FEED"), nullptr, true);
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFixed));
  EXPECT_EQ(HostCodes(), std::vector<int>(4, VAR_SPEC_FIXED));
  EXPECT_EQ(events.names.size(), 4u);
  EXPECT_EQ(derivative->CurrSpec(), derivativeSpec);
  EXPECT_EQ(HostCode("FEED.F"), VAR_SPEC_FIXED);
  EXPECT_EQ(HostCode("PROD.P"), VAR_SPEC_FREE);

  events.names.clear();
  block->TransferPortStream(Port("FEED"), nullptr, false);
  // None of them is left Fixed, whatever form fixed them.
  EXPECT_EQ(Specs(), specs);
  EXPECT_EQ(HostCodes(), codes);
  EXPECT_EQ(events.names.size(), 4u);
  EXPECT_EQ(derivative->CurrSpec(), derivativeSpec);
  EXPECT_EQ(derivative->SpecProperty() != nullptr ? derivative->SpecProperty()->ValueRecords() : 0u,
            derivative->SpecProperty() != nullptr ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(OrdinaryAndEOInstance, InletRoundTrip, ::testing::Bool());

// The degrees of freedom follow the connection: the connected feed fixes
// both fractions of the split, one specification too many.
TEST_F(Inlets, TheDegreesOfFreedomFollowTheConnection) {
  Load(false);
  Place();
  std::vector<int> dofs;
  const rtoevent_callback_t previous = rtoevent_set_callback([&](int event, const char*, int size, RTOContainer*) {
    if (event == 28) dofs.push_back(size);
  });
  block->DegreesOfFreedom();
  block->TransferPortStream(Port("FEED"), nullptr, true);
  block->TransferPortStream(Port("FEED"), nullptr, false);
  rtoevent_set_callback(previous);
  EXPECT_EQ(dofs, (std::vector<int>{3, -1, 3}));
}

// A state given as Initial reaches the host as Initial while the stream
// holds it.
TEST_F(Inlets, AnInitialStateIsAnnouncedWithTheInitialCode) {
  Load(false);
  KR_Value initial(KR_SpecInitial, 0x3E000000u);
  Variable("FEED.T")->SPEC().Assign(&initial);
  Place();
  ASSERT_EQ(HostCode("FEED.T"), VAR_SPEC_INITIAL);
  block->TransferPortStream(Port("FEED"), nullptr, true);
  EXPECT_EQ(Variable("FEED.T")->CurrSpec(), KR_SpecFixed);
  EXPECT_EQ(HostCode("FEED.T"), VAR_SPEC_INITIAL);
  block->TransferPortStream(Port("FEED"), nullptr, false);
  EXPECT_EQ(Variable("FEED.T")->CurrSpec(), KR_SpecInitial);
  EXPECT_EQ(HostCode("FEED.T"), VAR_SPEC_INITIAL);
}

TEST_F(Inlets, AHigherPrecedenceFixIsLeftInPlace) {
  Load(false);
  KR_Value user(KR_SpecFixed, 0xBE000000u);  // the user's fix
  Variable("FEED.F")->SPEC().Assign(&user);
  Place();
  ASSERT_EQ(HostCode("FEED.F"), VAR_SPEC_FIXED);
  SpecificationEvents events;
  block->TransferPortStream(Port("FEED"), nullptr, true);
  EXPECT_EQ(events.names.size(), 3u);
  for (const std::string& name : events.names) EXPECT_EQ(name.find("FEED.F"), std::string::npos) << name;
  block->TransferPortStream(Port("FEED"), nullptr, false);
  EXPECT_EQ(Variable("FEED.F")->CurrSpec(), KR_SpecFixed);
  EXPECT_EQ(HostCode("FEED.F"), VAR_SPEC_FIXED);
  EXPECT_EQ(Variable("FEED.C1")->CurrSpec(), KR_SpecFree);
}

// An outlet port, a block without the setting, a port of no block's slice:
// no specification changes and the host hears of none.
TEST_F(Inlets, OutletPortsTheSettingOffAndUnplacedBlocksChangeNothing) {
  const struct Case {
    const char* port;
    bool fix;
    bool place;
  } cases[] = {{"PROD", true, true}, {"FEED", false, true}, {"FEED", true, false}};
  for (const Case& c : cases) {
    Load(false, c.fix);
    if (c.place) Place();
    SpecificationEvents events;
    block->TransferPortStream(Port(c.port), nullptr, true);
    EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFree)) << c.port << c.fix << c.place;
    EXPECT_EQ(Variable("PROD.P")->CurrSpec(), KR_SpecFree);
    EXPECT_TRUE(events.names.empty());
    host.Detach(block.get());
    block.reset();
  }
}

// The twin hands the transfer to its block, which owns the sequential form.
TEST_F(Inlets, ATwinFixesOnItsBlock) {
  Load(false);
  Place();
  AdapterPtr twin(new ORXVELTExp("B1", block->Model(), block->Compatibility()));
  ASSERT_EQ(twin->AlterEgo(), static_cast<KR_IncrementalUpdate*>(block.get()));
  twin->TransferPortStream(Port("FEED"), nullptr, true);
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFixed));
  EXPECT_EQ(HostCodes(), std::vector<int>(4, VAR_SPEC_FIXED));
  twin->TransferPortStream(Port("FEED"), nullptr, false);
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFree));
  twin.reset();
}

// The host connects a stream to the host port the block exposed: the
// model port, its notifier and the transfer fix the inlet; disconnecting
// frees it again, and the host's records follow both ways.
TEST_F(Inlets, TheHostConnectingItsPortFixesAndFreesTheInlet) {
  Load(false);
  Place();
  auto* port = dynamic_cast<ORXVELTPort*>(block->port_lookup("FEED"));
  ASSERT_NE(port, nullptr);
  SpecificationEvents events;
  port->set_connected_stream("S1");
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFixed));
  EXPECT_EQ(HostCodes(), std::vector<int>(4, VAR_SPEC_FIXED));
  EXPECT_EQ(events.names.size(), 4u);
  port->set_connected_stream("");
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFree));
  EXPECT_EQ(HostCodes(), std::vector<int>(4, VAR_SPEC_FREE));
}

// Connect-by-name runs through the port's notifier to the transfer: a name
// one beyond the limit is refused whole, one at the limit connects.
TEST_F(Inlets, ConnectByNameFixesThePortAndRefusesANameBeyondItsLimit) {
  Load(false);
  Place();
  const std::string longest(1023, 'S');
  EXPECT_FALSE(block->ConnectPortByName(Port("FEED"), (longest + "S").c_str()));
  EXPECT_FALSE(block->ConnectPortByName(nullptr, "S1"));
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFree));
  EXPECT_TRUE(block->ConnectPortByName(Port("FEED"), longest.c_str()));
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFixed));
  EXPECT_EQ(HostCodes(), std::vector<int>(4, VAR_SPEC_FIXED));
  block->TransferPortStream(Port("FEED"), nullptr, false);
  EXPECT_EQ(Specs(), std::vector<KR_SpecType>(4, KR_SpecFree));
}

}  // namespace
