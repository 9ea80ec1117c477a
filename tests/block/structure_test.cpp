// Degrees of freedom and structural change of the block adapter: the DOF a
// block announces to the host, a structural change that is due or not, the
// host's variable profiles kept across a re-dimensioning, renames, the
// equations' post-calls, and nodes removed while the update runner works.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/appobjects.h"
#include "block/orxveltexp.h"
#include "block/veltexpentry.h"
#include "equations/krequationtype.h"
#include "equations/krmodeltype.h"
#include "framework/core/orxframe.h"
#include "framework/core/rtoconfig.h"
#include "framework/core/rtoevent.h"
#include "framework/utils/rtodof.h"
#include "framework/utils/rtohostrecords.h"
#include "framework/utils/varprofile.h"
#include "host/hostdriver.h"
#include "model/krmodelstate.h"
#include "model/krvariable.h"
#include "tests/block/adaptersupport.h"
#include "tests/block/propsfixture.h"

namespace {

using adaptertest::AdapterPtr;
using adaptertest::LoadedBlock;
using adaptertest::PrintCapture;

std::string Fixture(const char* name) { return "model=" + adaptertest::FixtureLibrary(name); }

// Host events as the host's callback receives them.
class EventRecorder {
 public:
  EventRecorder() {
    previous_ = rtoevent_set_callback([this](int event, const char* data, int size, RTOContainer* frame) {
      events.push_back({event, data != nullptr ? data : "", size, frame});
    });
  }
  ~EventRecorder() { rtoevent_set_callback(previous_); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  struct Event {
    int event;
    std::string data;
    int size;
    RTOContainer* frame;
  };
  std::vector<int> Dofs() const {
    std::vector<int> dofs;
    for (const Event& e : events)
      if (e.event == 28) dofs.push_back(e.size);
    return dofs;
  }
  std::vector<Event> events;

 private:
  rtoevent_callback_t previous_;
};

// Container 0 of the test host: frame and configuration in one, which
// follows renames, answers its blocks by name and holds a settable number
// of parts.
class Configuration final : public RTOCfg, public ORXFrame, public RTOFramedContainer {
 public:
  bool is_type(const char* type) const override {
    return RTOCfg::is_type(type) || ORXFrame::is_type(type) || RTOFramedContainer::is_type(type);
  }
  int remove_blocks(const std::vector<std::string>&) override { return 0; }
  ORXEOBlock* find_block(const char* name) override {
    const auto it = blocks.find(name);
    return it != blocks.end() ? it->second : nullptr;
  }
  int blk_rename(const char* oldName, const char* newName) override {
    renames.push_back(std::string(oldName) + ">" + newName);
    if (auto it = blocks.find(oldName); it != blocks.end()) {
      ORXEOBlock* block = it->second;
      blocks.erase(it);
      blocks[newName] = block;
    }
    return 0;
  }
  int part_count() override { return parts; }
  RTOCfg* configuration() override { return this; }
  ORXFrame* frame() override { return this; }

  std::map<std::string, ORXEOBlock*> blocks;
  std::vector<std::string> renames;
  int parts = 1;
};

class ConfiguredHost final : public velthost::HostDriver {
 public:
  RTOContainer* inner_container(int index) override {
    return index == 0 ? static_cast<RTOFramedContainer*>(&configuration) : nullptr;
  }
  Configuration configuration;
};

class Structure : public ::testing::Test {
 protected:
  void TearDown() override {
    if (other != nullptr) {
      block->LinkUser(other.get(), false);
      other->LinkUser(block.get(), false);
      otherHost.Detach(other.get());
    }
    if (block != nullptr) host.Detach(block.get());
  }
  void Load(const char* fixture, const char* name = "B1") {
    block = LoadedBlock(Fixture(fixture), name);
    ASSERT_NE(block->Model(), nullptr);
    host.configuration.blocks[name] = static_cast<ORXEOBlock*>(block.get());
  }
  void Place() { ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0); }
  KR_Variable* Variable(const char* name) { return dynamic_cast<KR_Variable*>(block->Model()->FindProperty(name)); }
  void Fix(const char* name) {
    KR_Value fixed(KR_SpecFixed, 0xBE000000u);
    Variable(name)->SPEC().Assign(&fixed);
  }
  int HostNumber(const std::string& name) { return rtovarlst__varname2index(host.var_list(), name.c_str()); }
  // A second tank B2, placed in a host of its own, that uses this block.
  void PlaceConnected() {
    other = LoadedBlock(Fixture("solve_tank"), "B2");
    ASSERT_EQ(otherHost.Place(other.get(), 1, 1, 1), 0);
    block->LinkUser(other.get(), true);
  }

  ConfiguredHost host;
  AdapterPtr block;
  velthost::HostDriver otherHost;
  AdapterPtr other;
};

// ---- degrees of freedom -------------------------------------------------------

TEST_F(Structure, AModelWithoutEquationsHasNoDegreesOfFreedomAnnouncedOnce) {
  Load("adapt_bare5");
  Place();
  EventRecorder recorder;
  block->DegreesOfFreedom();
  block->MarkDOFUnknown();
  block->DegreesOfFreedom();  // the same value again: nothing to announce
  block->DegreesOfFreedom();
  EXPECT_EQ(block->CachedDof(), 0);
  EXPECT_EQ(recorder.Dofs(), std::vector<int>{0});
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].data, "DOF");
  EXPECT_EQ(recorder.events[0].frame, static_cast<RTOContainer*>(static_cast<ORXFrame*>(&host.configuration)));
}

// Fixing FIN, FOUT and S leaves the balance and the store without a free
// variable: two specifications too many.
class SurplusSpecifications : public Structure, public ::testing::WithParamInterface<int> {};

TEST_P(SurplusSpecifications, AreReportedAsANegativeDofWithTheirEquationsAtLevelSix) {
  const int level = GetParam();
  Load("solve_tank");
  block->set_diag_level(level);
  for (const char* name : {"FIN", "FOUT", "S"}) Fix(name);
  Place();
  EventRecorder recorder;
  PrintCapture printed;
  block->DegreesOfFreedom();
  EXPECT_EQ(block->CachedDof(), -2);
  EXPECT_EQ(recorder.Dofs(), std::vector<int>{-2});
  std::vector<std::string> lines;
  for (const auto& m : printed.Messages()) lines.push_back(m.text);
  if (level < 6) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("Block B1 has 2 too many specifications."), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("  The following equations are unassigned:"), std::string::npos);
  EXPECT_NE(lines[2].find("BALANCE"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("STORE"), std::string::npos) << lines[3];
}

INSTANTIATE_TEST_SUITE_P(DiagnosticLevels, SurplusSpecifications, ::testing::Values(5, 6));

TEST_F(Structure, MarkersAreNeverAnnouncedAndAContainerOfSeveralPartsGivesZero) {
  Load("solve_tank");
  Fix("FIN");
  Place();
  EventRecorder recorder;
  block->MarkDOFConnected();
  block->DegreesOfFreedom();  // a marker is no value
  EXPECT_TRUE(recorder.events.empty());
  block->MarkDOFUnknown();
  block->Disable();
  block->DegreesOfFreedom();  // updates disabled: nothing computed
  block->Enable();
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(block->CachedDof(), ORXVELTExp::kDofUnknown);
  block->DegreesOfFreedom();
  EXPECT_EQ(recorder.Dofs(), std::vector<int>{0});
  host.configuration.parts = 2;
  block->MarkDOFUnknown();
  block->DegreesOfFreedom();
  EXPECT_EQ(block->CachedDof(), 0);
  EXPECT_EQ(recorder.Dofs(), std::vector<int>{0});
}

// A block not yet placed has no DOF: the bypass query reports no marker as
// a count of specifications.
TEST_F(Structure, TheBypassQueryNeverReportsAMarker) {
  Load("solve_tank");
  PrintCapture printed;
  block->attr_lookup_value("__BYPASS__", nullptr);
  EXPECT_EQ(block->CachedDof(), ORXVELTExp::kDofUnknown);
  for (const auto& m : printed.Messages()) {
    EXPECT_EQ(m.text.find("2147483647"), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find("specified by"), std::string::npos) << m.text;
  }
}

// The "DOF" attribute and the simulation's Degrees answer the DOF computed
// when it is asked for, and no value while it cannot be known: never one of
// the cache's markers.
TEST_F(Structure, TheDofIsComputedWhenAskedForAndNeverAMarker) {
  Load("solve_tank");
  GetSimulationObject()->SetModel(block->Model());
  const auto attribute = [&]() -> std::optional<int> {
    value_t v;
    EXPECT_TRUE(block->attr_lookup_value("DOF", &v));
    if (v.kind == VALUE_EMPTY) return std::nullopt;
    EXPECT_TRUE(v.kind == VALUE_NUMBER && v.number.isInt) << v.kind;
    return value_inq_int(&v);
  };
  const auto degrees = [&]() -> std::optional<int> {
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(GetSimulationObject()->Invoke(8248, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                            &result, nullptr, nullptr),
              S_OK);
    if (result.vt == VT_EMPTY) return std::nullopt;
    EXPECT_EQ(result.vt, VT_I4);
    return result.lVal;
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    std::optional<int> dof;
  };
  const Step steps[] = {
      {"not yet counted", [] {}, std::nullopt},
      {"placed: counted, not yet analysed", [&] { Place(); }, 1},
      {"a connected block's change to recount", [&] { block->MarkDOFConnected(); }, std::nullopt},
      {"incremental update disabled", [&] { block->MarkDOFUnknown(); block->Disable(); }, std::nullopt},
      {"enabled again", [&] { block->Enable(); }, 1},
      {"a specification more, pushed to the host",
       [&] {
         Fix("FIN");
         block->UpdateHostVariable(Variable("FIN"), false);
       },
       0},
  };
  for (const Step& step : steps) {
    step.before();
    EXPECT_EQ(attribute(), step.dof) << step.what;
    EXPECT_EQ(degrees(), step.dof) << step.what;
  }
  GetSimulationObject()->SetModel(nullptr);
}

// The framework's analysis on its own: a chain of equations each sharing a
// variable with the next, and entries outside the slice passed over.
TEST(DofAnalysis, MatchesLongChainsAndPassesOverForeignEntries) {
  constexpr int n = 20000;
  rto_varlst_t* vars = rtovarlst_create(n + 1);
  rt_jac_t* jac = rtojac_create(2 * n);
  for (int e = 1; e <= n; ++e) {
    // Equation e holds variables e+1 (listed first) and e; the last one's
    // e+1 lies outside the block.
    rtojac_set_nz_eqnnum(jac, 2 * e - 1, e);
    rtojac_set_nz_varnum(jac, 2 * e - 1, e == n ? n + 5 : e + 1);
    rtojac_set_nz_eqnnum(jac, 2 * e, e);
    rtojac_set_nz_varnum(jac, 2 * e, e);
  }
  rtodof_slice_t slice;
  slice.vars = vars;
  slice.jac = jac;
  slice.nvars = n + 1;
  slice.neqns = n;
  slice.nnz = 2 * n;
  rtodof_result_t result;
  ASSERT_TRUE(rtodof_analyse(slice, result));
  EXPECT_EQ(result.surplus, 0);
  EXPECT_EQ(result.dof, 1);
  // A fixed variable in the middle: every equation after it must move to
  // its other variable, and the last one has none left.
  rtovarlst_set_var_status(vars, n / 2, varSetSpec(0, VAR_SPEC_FIXED));
  ASSERT_TRUE(rtodof_analyse(slice, result));
  EXPECT_EQ(result.surplus, 1);
  EXPECT_EQ(result.dof, 0);
  ASSERT_EQ(result.unassigned.size(), 1u);
  // A slice beyond the lists is refused, one past the end exactly.
  slice.nvars = n + 2;
  EXPECT_FALSE(rtodof_analyse(slice, result));
  slice.nvars = n + 1;
  slice.nnz = 2 * n + 1;
  EXPECT_FALSE(rtodof_analyse(slice, result));
  rtojac_destroy(jac);
  rtovarlst_destroy(vars);
}

// ---- structural change --------------------------------------------------------

TEST_F(Structure, AStructuralChangeWithNothingDueReturnsAtOnce) {
  Load("solve_tank");
  Place();
  host.ClearEvents();
  EventRecorder recorder;
  EXPECT_TRUE(block->ChangeStructure());
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_FALSE(block->NeedsRecount());
}

TEST_F(Structure, ADueChangeReplacesTheBlockAndKeepsTheHostsProfiles) {
  Load("solve_tank");
  Place();
  rto_varlst_t* vars = host.var_list();
  const int fin = HostNumber("B1.FIN");
  const int h = HostNumber("B1.H");
  ASSERT_GT(fin, 0);
  auto* profile = new VarProfile();
  profile->SetActive(true);
  profile->Items().push_back({7, 9});
  rtovarlst_set_var_profile(vars, fin, profile);
  rtovarlst_set_var_profile(vars, h, new VarProfile());
  host.ClearEvents();
  Fix("FIN");
  block->Add(block->Model());  // the model waits for an update pass
  EXPECT_TRUE(block->ChangeStructure());
  EXPECT_EQ(host.events(), (std::vector<std::string>{"pre 0 0 0", "post 0 0 0"}));
  VarProfile* kept = rtovarlst_inq_var_profile(vars, HostNumber("B1.FIN"));
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Active());
  ASSERT_EQ(kept->Items().size(), 1u);
  EXPECT_EQ(kept->Items()[0].first, 7u);
  EXPECT_NE(rtovarlst_inq_var_profile(vars, HostNumber("B1.H")), nullptr);
  EXPECT_EQ(varInqSpec(rtovarlst_inq_var_status(vars, HostNumber("B1.FIN"))), VAR_SPEC_FIXED);
  EXPECT_EQ(block->StructuralNesting(), 0);
}

TEST_F(Structure, AChangeOfABlockOutsideTheMatrixOnlyAsksForARecount) {
  Load("solve_tank");
  Place();
  orx_status_t status = 0;
  block->de_ini(status);
  host.ClearEvents();
  block->Add(block->Model());
  EXPECT_TRUE(block->ChangeStructure());
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(block->NeedsRecount());
}

// Connected blocks (the users of a block's structure) recount when it
// changes, and one that points back ends the propagation.
TEST_F(Structure, ConnectedBlocksRecountAndMutualLinksEnd) {
  Load("solve_tank");
  Place();
  PlaceConnected();
  other->LinkUser(block.get(), true);
  otherHost.ClearEvents();
  block->Add(block->Model());
  EXPECT_TRUE(block->ChangeStructure());
  EXPECT_EQ(otherHost.events(), (std::vector<std::string>{"pre 0 0 0", "post 0 0 0"}));
  EXPECT_NE(other->CachedDof(), ORXVELTExp::kDofConnected);
  EXPECT_NE(block->CachedDof(), ORXVELTExp::kDofConnected);
}

// A structure that a user block's reference resolves to goes: the user
// recounts and places itself again.
using adaptertest::Props;
using adaptertest::PropsRef;

TEST_F(Structure, ADeregisteredStructureRecountsItsPlacedUsers) {
  velt::ResetModelStateForTests();
  Load("solve_tank", "U1");
  Place();
  AdapterPtr structure = adaptertest::NewBlock("S1");
  auto* reference = new PropsRef();
  reference->SetName("GS", true);
  reference->SetUpdateController(block.get(), true);
  Props props;
  props.SetName("PROPS", false);
  props.SetUpdateController(structure.get(), true);
  structure->RegisterGlobalStructure(&props);
  KR_Value name("PROPS", KR_AssignmentPrecedence::MakeWord(124, 0, 0) | KR_AssignmentPrecedence::kUserBit);
  reference->Assign(&name);
  ASSERT_TRUE(reference->IsResolved());
  host.ClearEvents();
  structure->DeregisterGlobalStructure(&props);
  EXPECT_EQ(host.events(), (std::vector<std::string>{"pre 0 0 0", "post 0 0 0"}));
  EXPECT_FALSE(reference->IsResolved());
  props.SetUpdateController(nullptr, true);
  reference->Destroy();
  velt::ResetModelStateForTests();
}

// ---- the update runner ----------------------------------------------------------

// A node that, when run, removes nodes from its controller's queue.
class RemovingNode final : public KR_Update {
 public:
  RemovingNode(std::string name, std::vector<std::string>& runs) : name_(std::move(name)), runs_(runs) {}
  HRESULT UpdateProblem() override {
    runs_.push_back(name_);
    for (KR_Update* node : removes) controller->Remove(node);
    return 0;
  }
  KR_IncrementalUpdate* controller = nullptr;
  std::vector<KR_Update*> removes;

 private:
  std::string name_;
  std::vector<std::string>& runs_;
};

// A node whose update asks for another structural change of its block (as
// a port connected while the block recounts does): the running change
// places the block once more, each placement a whole edit for the host.
class ReenteringNode final : public KR_Update {
 public:
  HRESULT UpdateProblem() override {
    if (++runs == 1 && next != nullptr) {
      block->Add(next);
      nestedAnswer = block->ChangeStructure();
    }
    return 0;
  }
  ORXVELTExp* block = nullptr;
  KR_Update* next = nullptr;
  int runs = 0;
  bool nestedAnswer = false;
};

TEST_F(Structure, AChangeAskedForDuringARecountPlacesTheBlockOnceMore) {
  Load("solve_tank");
  Place();
  ReenteringNode first, second;
  first.block = second.block = block.get();
  first.next = &second;
  host.ClearEvents();
  block->Add(&first);
  EXPECT_TRUE(block->ChangeStructure());
  EXPECT_TRUE(first.nestedAnswer);
  EXPECT_EQ(first.runs, 1);
  EXPECT_EQ(second.runs, 1);
  EXPECT_EQ(host.events(), (std::vector<std::string>{"pre 0 0 0", "post 0 0 0", "pre 0 0 0", "post 0 0 0"}));
  EXPECT_EQ(block->StructuralNesting(), 0);
  EXPECT_FALSE(block->NeedsRecount());
}

TEST(UpdateRunner, NodesRemovedDuringARunAreNotVisited) {
  AdapterPtr block = adaptertest::NewBlock("B1");
  std::vector<std::string> runs;
  RemovingNode a("a", runs), b("b", runs), c("c", runs), d("d", runs);
  for (RemovingNode* node : {&a, &b, &c, &d}) {
    node->controller = block.get();
    block->Add(node);
  }
  a.removes = {&a, &c};  // the current node and a later one
  b.removes = {&d};
  EXPECT_EQ(block->RunDeferredUpdates(), 0);
  EXPECT_EQ(runs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(block->Queue(), nullptr);
}

// ---- post-calls -------------------------------------------------------------------

class PostcallEquation final : public KR_EquationType {
 public:
  PostcallEquation(int index, int answer) : KR_EquationType(nullptr, "E", index), answer_(answer) {}
  int Postcall(bool flag) override {
    flags.push_back(flag);
    return answer_;
  }
  std::vector<bool> flags;

 private:
  int answer_;
};

TEST(PostCalls, OneFailureIsSilentTwoAreCounted) {
  const struct Case {
    std::vector<int> answers;
    int failures;
    bool line;
  } cases[] = {{{0, -3, 0}, 1, false}, {{-3, 0, -5}, 2, true}, {{0, 0}, 0, false}};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<PostcallEquation>> owned;
    std::vector<KR_EquationType*> equations;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      owned.push_back(std::make_unique<PostcallEquation>(static_cast<int>(i), c.answers[i]));
      equations.push_back(owned.back().get());
    }
    equations.push_back(nullptr);  // the array's spare entry
    PrintCapture printed;
    EXPECT_EQ(velt::PostCallEquations(equations), c.failures);
    const bool line = !printed.Messages().empty() &&
                      printed.Messages().back().text.find("2 procedure postcall failures") != std::string::npos;
    EXPECT_EQ(line, c.line);
    if (c.line) {
      EXPECT_EQ(printed.Messages().back().code, -5);
    }
    // Told true until the first failure, false after it.
    if (c.failures > 0) {
      EXPECT_FALSE(owned.back()->flags.back());
    }
    EXPECT_TRUE(owned.front()->flags.front());
  }
}

// ---- rename ------------------------------------------------------------------------

TEST_F(Structure, ARenameInAnotherCaseChangesNothing) {
  Load("solve_tank");
  Place();
  host.ClearEvents();
  EXPECT_TRUE(block->Rename("B1", "b1"));
  EXPECT_STREQ(block->name(), "B1");
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(host.configuration.renames.empty());
}

TEST_F(Structure, RenameThroughTheEntryPointRenamesBlockModelHostNamesAndProfiles) {
  Load("solve_tank");
  Place();
  rto_varlst_t* vars = host.var_list();
  auto* profile = new VarProfile();
  profile->SetActive(true);
  rtovarlst_set_var_profile(vars, HostNumber("B1.FIN"), profile);
  void* handle = static_cast<ORXEOBlock*>(block.get());
  EXPECT_EQ(veltexp_rename(handle, "B1", "TANK"), 0);
  EXPECT_STREQ(block->name(), "TANK");
  EXPECT_STREQ(block->Model()->Name(), "TANK");
  EXPECT_EQ(host.configuration.renames, std::vector<std::string>{"B1>TANK"});
  ASSERT_GT(HostNumber("TANK.FIN"), 0);
  EXPECT_EQ(HostNumber("B1.FIN"), 0);
  VarProfile* kept = rtovarlst_inq_var_profile(vars, HostNumber("TANK.FIN"));
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Active());
}

TEST_F(Structure, RenamesThatCannotBeMadeAreRefused) {
  Load("solve_tank");
  Place();
  AdapterPtr neighbour = adaptertest::NewBlock("B2");
  host.configuration.blocks["B2"] = static_cast<ORXEOBlock*>(neighbour.get());
  void* handle = static_cast<ORXEOBlock*>(block.get());
  const std::string longest(255, 'N');
  const struct Case {
    void* handle;
    const char* oldName;
    std::string newName;
    int answer;
  } cases[] = {
      {nullptr, "B1", "B3", static_cast<int>(0x80004005u)},
      {handle, "", "B3", static_cast<int>(0x80004005u)},
      {handle, "B1", "", static_cast<int>(0x80004005u)},
      {handle, "B1", "B2", static_cast<int>(0x80004005u)},           // another block's name
      {handle, "B1", longest + "N", static_cast<int>(0x80004005u)},  // one beyond the limit
      {handle, "B1", std::string("B3."), static_cast<int>(0x80004005u)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(veltexp_rename(c.handle, c.oldName, c.newName.c_str()), c.answer) << c.newName;
    EXPECT_STREQ(block->name(), "B1");
  }
  // Exactly at the limit.
  EXPECT_EQ(veltexp_rename(handle, "B1", longest.c_str()), 0);
  EXPECT_EQ(std::string(block->name()), longest);
}

// A renamed structure block's model keeps its place in the references'
// lists of valid structures, under its new name.
bool Lists(const PropsRef& reference, const char* name) {
  const KR_SetValue& valid = const_cast<PropsRef&>(reference).KR_VALIDValue();
  for (uint32_t i = 0; i < valid.SetSize(); ++i) {
    const char* element = valid.String(static_cast<int>(i));
    if (element != nullptr && std::string(element) == name) return true;
  }
  return false;
}

TEST_F(Structure, ARenamedStructureBlockIsListedUnderItsNewName) {
  velt::ResetModelStateForTests();
  Load("adapt_structure", "PROPS");
  Place();
  AdapterPtr user = adaptertest::NewBlock("U1");
  auto* reference = new PropsRef();
  reference->type = "Structure PROPS\tV1";
  reference->SetName("GS", true);
  reference->SetUpdateController(user.get(), true);
  ASSERT_TRUE(Lists(*reference, "PROPS"));
  EXPECT_TRUE(block->Rename("PROPS", "PROPS2"));
  EXPECT_TRUE(Lists(*reference, "PROPS2"));
  EXPECT_FALSE(Lists(*reference, "PROPS"));
  EXPECT_EQ(block->CachedDof(), 0);  // a structure has no degrees of freedom of its own
  reference->Destroy();
  velt::ResetModelStateForTests();
}

// A structural change of a structure block reaches the blocks whose
// references use its model: each recounts and is placed again.
TEST_F(Structure, AStructureBlocksChangeRecountsItsUsers) {
  velt::ResetModelStateForTests();
  Load("adapt_structure", "PROPS");
  Place();
  other = LoadedBlock(Fixture("solve_tank"), "U1");
  ASSERT_EQ(otherHost.Place(other.get(), 1, 1, 1), 0);
  auto* reference = new PropsRef();
  reference->type = "Structure PROPS\tV1";
  reference->SetName("GS", true);
  reference->SetUpdateController(other.get(), true);
  KR_Value name("PROPS", KR_AssignmentPrecedence::MakeWord(124, 0, 0) | KR_AssignmentPrecedence::kUserBit);
  reference->Assign(&name);
  ASSERT_EQ(reference->Instance(), block->Model());
  ASSERT_TRUE(other->ChangeStructure());  // whatever the reference queued
  otherHost.ClearEvents();
  block->Add(block->Model());
  EXPECT_TRUE(block->ChangeStructure());
  EXPECT_EQ(otherHost.events(), (std::vector<std::string>{"pre 0 0 0", "post 0 0 0"}));
  EXPECT_NE(other->CachedDof(), ORXVELTExp::kDofConnected);
  reference->Destroy();
  velt::ResetModelStateForTests();
}

// A twin renames through the block it shares the model with.
TEST_F(Structure, ATwinRenamesThroughItsBlock) {
  Load("solve_tank");
  Place();
  AdapterPtr twin(new ORXVELTExp("B1", block->Model(), block->Compatibility()));
  ASSERT_EQ(twin->AlterEgo(), static_cast<KR_IncrementalUpdate*>(block.get()));
  EXPECT_TRUE(twin->Rename("B1", "B7"));
  EXPECT_STREQ(block->name(), "B7");
  EXPECT_STREQ(block->Model()->Name(), "B7");
  EXPECT_EQ(host.configuration.renames, std::vector<std::string>{"B1>B7"});
  twin.reset();
}

// Connected blocks keep their names: only this block takes the new one.
TEST_F(Structure, ARenameLeavesConnectedBlocksTheirNames) {
  Load("solve_tank");
  Place();
  PlaceConnected();
  EXPECT_TRUE(block->Rename("B1", "B5"));
  EXPECT_STREQ(block->name(), "B5");
  EXPECT_STREQ(other->name(), "B2");
  EXPECT_STREQ(other->Model()->Name(), "B2");
}

}  // namespace
