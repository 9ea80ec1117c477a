// Component lists at the block: a block attaches to the host's manager of
// lists through its registered container, hands the host's lists to its
// model (making missing ones from the model library's exported settings),
// follows the host's edits, and leaves nothing registered when it goes, in
// either order of teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "equations/krmodeltype.h"
#include "framework/core/complistmanager.h"
#include "framework/core/rtocontainer.h"
#include "host/hostdriver.h"
#include "model/krcomponentlist.h"
#include "tests/block/adaptersupport.h"

namespace {

using adaptertest::AdapterPtr;
using adaptertest::PrintCapture;

// The host's container, offering its manager by interface identifier.
class ListHostContainer final : public ORXEOBlockCallback {
 public:
  // Null makes the container offer no manager: queries then go to the base class, which is how a
  // test holds back attaching.
  IHostComponentListManager* manager = nullptr;  // not owned
  // While a manager is set, a query goes to the manager whatever its identifier, and a reference
  // obtained this way is counted on the manager, not on the container.
  HRESULT query_interface(REFIID iid, void** object) override {
    if (manager == nullptr) return ORXEOBlockCallback::query_interface(iid, object);
    return manager->QueryInterface(iid, object);
  }
};

// Counts the structural changes the host's edits start.
class CountingBlock final : public ORXVELTExp {
 public:
  explicit CountingBlock(const char* name) : ORXVELTExp(name, false, nullptr) {}
  // Counts the call and then runs the real change, so the block under test still behaves as an
  // ordinary one.
  void PerformStructuralChange() override {
    ++structuralChanges;
    ORXVELTExp::PerformStructuralChange();
  }
  // Tests zero this after attaching, so that only changes started by the edits that follow are
  // counted.
  int structuralChanges = 0;
};

// A host other than "corvane" has the library's list settings looked up.
std::string Spec() { return std::string("host=tester,model=") + VELT_COMPLIST_MODEL_PATH; }

// The components a component-list name mirrors, in order.
std::vector<std::string> Components(KR_ModelType& model, const char* parameter) {
  auto* list = dynamic_cast<KR_COMPONENTLISTNAME*>(model.FindProperty(parameter));
  EXPECT_NE(list, nullptr) << parameter;
  std::vector<std::string> names;
  // A function that returns a value cannot use ASSERT, so the failure is recorded above and an
  // empty result replaces a null dereference.
  if (list == nullptr) return names;
  const KR_SetValue& set = static_cast<KR_STRINGSET&>(*list).fv();
  for (uint32_t i = 0; i < set.SetSize(); ++i) names.emplace_back(set.String(static_cast<int>(i)));
  return names;
}

// Copies the names in the set's own order, which is not the order of insertion: OLD added before
// NEW is read back as NEW, OLD. Tests that compare the whole vector rely on this.
std::vector<std::string> ValidNames(ORXVELTExp& block) {
  std::vector<std::string> names;
  const KR_SetValue& set = block.ValidLists();
  for (uint32_t i = 0; i < set.SetSize(); ++i) names.emplace_back(set.String(static_cast<int>(i)));
  return names;
}

// A name the manager no longer has counts as having no users, so the result is true both for lists
// removed with their block and for lists that stay without a registration.
bool NoListHasUsers(const ORXComponentListManager& manager, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (const ORXComponentList* list = manager.Find(name.c_str()); list != nullptr && !list->Users().empty()) {
      return false;
    }
  }
  return true;
}

// The fixture holds one reference on the manager for the length of a test. Blocks are locals of
// the test bodies, so they are gone before TearDown checks that this reference is the last one.
class ComponentLists : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = new ORXComponentListManager();
    container.manager = manager;
  }
  void TearDown() override {
    // Null when the test has already given up the host's reference itself; releasing again would
    // touch a manager that may be gone.
    if (manager != nullptr) {
      EXPECT_EQ(manager->Release(), 0u) << "a block kept a reference on the manager";
    }
  }

  // A block with its model loaded and its container registered.
  AdapterPtr Block(const char* name = "B1") {
    // Must be a CountingBlock, because Counting() casts to that type without a check. Attaching is
    // left to the test, so it can arrange the host's lists or the container first.
    AdapterPtr block(new CountingBlock(name));
    const value_t spec = adaptertest::StringValue(Spec());
    EXPECT_EQ(block->LoadModel(&spec, name), nullptr);
    block->register_container(&container);
    return block;
  }
  // Valid only for blocks made by Block(); the twins and structure blocks in these tests are plain
  // ORXVELTExp objects.
  static CountingBlock& Counting(ORXVELTExp& block) { return static_cast<CountingBlock&>(block); }
  // Makes a list as the host would and returns a borrowed pointer. It stays good only while the
  // manager's table keeps the list, so a test that needs it longer must add a reference of its
  // own.
  ORXComponentList* HostList(const char* fullName) {
    auto* list = static_cast<ORXComponentList*>(manager->CreateList(fullName));
    list->Release();  // the manager's table keeps it
    return list;
  }
  // Release answers the count that remains, so the added reference cancels out and the result is
  // the current count: 1 for the fixture alone, 2 with one attached block.
  ULONG ManagerReferences() {
    manager->AddRef();
    return manager->Release();
  }

  ListHostContainer container;
  ORXComponentListManager* manager = nullptr;  // the host's reference
};

TEST_F(ComponentLists, AttachMakesTheBlockTheModelsManagerAndListsTheModelsLists) {
  HostList("*GLOBAL");
  HostList("B1.MYLIST");
  HostList("B2.OTHER");
  // Starts with "B1" but not with "B1.", so it catches a prefix comparison that leaves out the
  // dot.
  HostList("B1X.NOTMINE");
  auto block = Block();
  EXPECT_FALSE(block->ComponentListsAttached());
  block->AttachComponentListManager();
  ASSERT_TRUE(block->ComponentListsAttached());
  EXPECT_EQ(block->Model()->ComponentListManager(), static_cast<IVELTAdapterComponentListManager*>(block.get()));
  // One reference is the fixture's, the other the block's.
  EXPECT_EQ(ManagerReferences(), 2u);
  // Registering made the model's two lists; they count among the model's.
  EXPECT_EQ(block->CreatedComponentLists(), (std::vector<std::string>{"B1.DEFAULT", "B1.MIX"}));
  const std::vector<std::string> valid = ValidNames(*block);
  // (The set folds case: the model's DEFAULT is the starting Default.)
  for (const char* name : {"Default", "GLOBAL", "MYLIST", "MIX"}) {
    EXPECT_NE(std::find(valid.begin(), valid.end(), name), valid.end()) << name;
  }
  // "X.NOTMINE" is what would remain of "B1X.NOTMINE" if just the two characters of the block's
  // name were cut off.
  for (const char* name : {"OTHER", "NOTMINE", "X.NOTMINE", "B2.OTHER"}) {
    EXPECT_EQ(std::find(valid.begin(), valid.end(), name), valid.end()) << name;
  }
  // Once only.
  block->AttachComponentListManager();
  // A second attach must not take another reference, since the block would give back only one and
  // the check in TearDown would fail.
  EXPECT_EQ(ManagerReferences(), 2u);
}

TEST_F(ComponentLists, AttachWaitsForAContainerThatOffersTheManager) {
  auto block = Block();
  // The first attempt finds no manager and must leave nothing behind that blocks the second one:
  // neither the block nor the model may count as attached.
  container.manager = nullptr;
  block->AttachComponentListManager();
  EXPECT_FALSE(block->ComponentListsAttached());
  EXPECT_EQ(block->Model()->ComponentListManager(), nullptr);
  container.manager = manager;
  block->AttachComponentListManager();
  EXPECT_TRUE(block->ComponentListsAttached());
}

TEST_F(ComponentLists, NewListsTakeTheExportedSettingsMatchedWithoutCase) {
  auto block = Block();
  block->AttachComponentListManager();
  // The table names "default"; the model's list is DEFAULT.
  EXPECT_EQ(Components(*block->Model(), "CL"), (std::vector<std::string>{"WATER", "ETHANOL"}));
  ORXComponentList* const list = manager->Find("B1.DEFAULT");
  ASSERT_NE(list, nullptr);
  const char* values = nullptr;
  ASSERT_EQ(list->OptionValues("PHASES", values), 0);
  // The values of one option come back as a single string with a double quote between them, here
  // VAP and LIQ.
  EXPECT_STREQ(values, "VAP\"LIQ");
  ASSERT_EQ(list->OptionValues("MODEL", values), 0);
  EXPECT_STREQ(values, "IDEAL");
  // No entry for MIX: made empty.
  EXPECT_TRUE(Components(*block->Model(), "MIXL").empty());
}

// Each requested list is missing at the host, so GetComponentList makes it and fills it from the
// exported settings. The components found therefore show whether the name matched an entry.
TEST_F(ComponentLists, ExportedListNamesAreBoundAtNinetyNineCharacters) {
  auto block = Block();
  block->AttachComponentListManager();
  // One letter and 98 digits give 99 characters; the rows below cut this to 98 and extend it to
  // 100.
  const std::string name99 = "L" + std::string(98, '9');
  struct Row {
    std::string name;
    std::vector<std::string> components;
  };
  const Row rows[] = {
      {name99.substr(0, 98), {}},  // one below: no entry has it
      {name99, {"N2"}},            // at the bound
      {name99 + "9", {}},          // one above: its entry is beyond the bound
      {"unquoted", {"AR", "HE"}},  // a last component without its quote counts
  };
  for (const Row& row : rows) {
    PrintCapture printed;
    IHostComponentList* list = block->GetComponentList(row.name.c_str());
    ASSERT_NE(list, nullptr) << row.name;
    std::vector<std::string> components;
    int count = 0;
    ASSERT_EQ(list->ComponentCount(count), 0);
    for (int i = 0; i < count; ++i) {
      // The pointer belongs to the list, so the name is copied into a string before the list is
      // released.
      const char* component = nullptr;
      list->ComponentName(i, component);
      components.emplace_back(component);
    }
    // The length is reported instead of the name, because the long names differ only in their
    // number of nines.
    EXPECT_EQ(components, row.components) << row.name.size();
    // Balances the registration made by GetComponentList; without it the block would stay among
    // the list's users.
    block->ReleaseComponentList(list);
  }
}

TEST_F(ComponentLists, MalformedOptionSettingsKeepWhatCameBeforeAndSaySo) {
  auto block = Block();
  block->AttachComponentListManager();
  PrintCapture printed;
  // The same entry as "unquoted" in the test above, asked for in capitals. Its components are read
  // in full there; here its options are looked at.
  IHostComponentList* list = block->GetComponentList("UNQUOTED");
  ASSERT_NE(list, nullptr);
  const char* values = nullptr;
  ASSERT_EQ(list->OptionValues("PHASES", values), 0);
  EXPECT_STREQ(values, "VAP");
  // A negative answer means that the list has no such option: the malformed setting was dropped,
  // while PHASES before it was kept.
  EXPECT_LT(list->OptionValues("BROKEN", values), 0);
  // Exactly one message is expected, so the notice about making a missing list must not appear
  // here; that one needs a diagnostic level above six.
  ASSERT_EQ(printed.Messages().size(), 1u);
  EXPECT_NE(printed.Messages()[0].text.find("B1.UNQUOTED"), std::string::npos);
  block->ReleaseComponentList(list);
}

TEST_F(ComponentLists, AskingTwiceMakesTheListOnceAndRegistersTheBlockTwice) {
  auto block = Block();
  block->AttachComponentListManager();
  // Taken after attaching, which itself makes the model's two lists; only what the two requests
  // add is compared.
  const size_t before = manager->Size();
  IHostComponentList* first = block->GetComponentList("NEWLIST");
  IHostComponentList* second = block->GetComponentList("NEWLIST");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(manager->Size(), before + 1);
  ORXComponentList* const list = manager->Find("B1.NEWLIST");
  // Users are counted per request and not per block, so each GetComponentList needs its own
  // ReleaseComponentList. The first release leaves one registration and the second leaves none.
  EXPECT_EQ(list->Users().size(), 2u);
  block->ReleaseComponentList(first);
  EXPECT_EQ(list->Users().size(), 1u);
  block->ReleaseComponentList(second);
  EXPECT_TRUE(list->Users().empty());
  // Nothing for null or for a list the host did not make.
  block->ReleaseComponentList(nullptr);
}

TEST_F(ComponentLists, AGlobalListIsFoundUnderTheNameTheBlockListsItBy) {
  ORXComponentList* const global = HostList("*GLOBAL");
  global->AddComponent("METHANE");
  auto block = Block();
  block->AttachComponentListManager();
  // The block asks without the star, yet must get the host's "*GLOBAL" and not make a new list
  // under its own prefix.
  IHostComponentList* list = block->GetComponentList("GLOBAL");
  EXPECT_EQ(list, static_cast<IHostComponentList*>(global));
  EXPECT_EQ(manager->Find("B1.GLOBAL"), nullptr) << "no private copy of the global list";
  block->ReleaseComponentList(list);
}

TEST_F(ComponentLists, ComponentEditsRefreshTheModelAndRunOneStructuralChange) {
  // Under a parent path the list of MIX is F.B1.MIX; cutting at the first
  // '.' would look for B1.MIX and lose the edit.
  for (const char* name : {"B1", "F.B1"}) {
    // Local to the pass, so the block and the lists it made are gone before the next name is
    // tried.
    auto block = Block(name);
    block->AttachComponentListManager();
    ORXComponentList* const mix = manager->Find((std::string(name) + ".MIX").c_str());
    ASSERT_NE(mix, nullptr) << name;
    // The single user is the registration made while attaching; edits reach the block through it.
    ASSERT_EQ(mix->Users().size(), 1u);
    // Clears whatever loading and attaching counted. From here the count runs on through the pass:
    // 1 after adding, 2 after removing, 3 after setting an option.
    Counting(*block).structuralChanges = 0;
    mix->AddComponent("N2");
    EXPECT_EQ(Components(*block->Model(), "MIXL"), (std::vector<std::string>{"N2"})) << name;
    EXPECT_EQ(Counting(*block).structuralChanges, 1) << name;
    mix->RemoveComponent("N2");
    EXPECT_TRUE(Components(*block->Model(), "MIXL").empty()) << name;
    EXPECT_EQ(Counting(*block).structuralChanges, 2) << name;
    // Options: one structural change each.
    mix->SetOption("PHASES", "VAP\"");
    EXPECT_EQ(Counting(*block).structuralChanges, 3) << name;
  }
}

TEST_F(ComponentLists, MakingAndEditingListsIsToldAboveDiagnosticLevelSix) {
  // The two values lie on either side of the threshold: 6 must print nothing, 7 everything.
  for (const int level : {6, 7}) {
    auto block = Block();
    value_t diag;
    value_set_int(&diag, level);
    // The level has to be set before attaching, because attaching makes the lists and already
    // prints two of the three messages.
    ASSERT_TRUE(block->attr_assign_value("DIAG_LEVEL", &diag));
    PrintCapture printed;
    block->AttachComponentListManager();
    manager->Find("B1.MIX")->AddComponent("N2");
    std::vector<std::string> texts;
    for (const auto& message : printed.Messages()) texts.push_back(message.text);
    if (level == 6) {
      // front() is evaluated only when the expectation fails, and then there is at least one text,
      // so an empty vector is not read.
      EXPECT_TRUE(texts.empty()) << texts.front();
      continue;
    }
    // The order is checked too: the lists are made in the order DEFAULT, MIX, and the notice of
    // the edit follows.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Componentlist B1.DEFAULT does not exist yet, creating it now with settings exported from VELT",
                         "Componentlist B1.MIX does not exist yet, creating it now with no components and no options",
                         "Componentlist B1.MIX components edit notification",
                     }));
  }
}

TEST_F(ComponentLists, EditsOfADetachedTwinAreIgnored) {
  auto block = Block();
  block->AttachComponentListManager();
  // The twin works on the block's model and does not keep it: once the block goes, the twin is
  // detached and its Model() is null.
  AdapterPtr twin(new ORXVELTExp("T1", block->Model(), 5));
  block.reset();
  ASSERT_TRUE(twin->Detached());
  // Called directly, as a late notice from the host would arrive. Both calls must return without
  // using the model, which the twin no longer has.
  twin->ComponentsEdited("B1.MIX");
  twin->OptionsEdited("B1.MIX");
  EXPECT_EQ(twin->Model(), nullptr);
}

TEST_F(ComponentLists, ValidListEditsAddRemoveAndRename) {
  struct Row {
    int operation;
    const char* name;
    const char* other;
    std::vector<std::string> expected;
  };
  // Every row starts from Default and OLD. Operation 0 adds and 1 removes; 2 renames, with the new
  // name first and the old one second. Operation 7 leaves the set as it was.
  const Row rows[] = {
      {0, "NEW", nullptr, {"Default", "NEW", "OLD"}},
      {1, "OLD", nullptr, {"Default"}},
      {2, "NEW", "OLD", {"Default", "NEW"}},
      {7, "NEW", "OLD", {"Default", "OLD"}},
  };
  for (const Row& row : rows) {
    auto block = adaptertest::NewBlock();
    // Puts OLD in the set, so that removing and renaming have something to work on.
    block->ValidListEdited(0, "OLD", nullptr);
    block->ValidListEdited(row.operation, row.name, row.other);
    EXPECT_EQ(ValidNames(*block), row.expected) << row.operation;
  }
}

TEST_F(ComponentLists, TheHostTellsARenameToTheBlocksUsingItsLists) {
  auto block = Block();
  block->AttachComponentListManager();
  HostList("B1.OLDNAME");
  // Makes sure that the old name is listed before the rename, so that its absence afterwards shows
  // the rename at work.
  block->ValidListEdited(0, "OLDNAME", nullptr);
  // The manager is given full names, whereas the block's valid names carry no "B1." prefix; the
  // block has to strip it from both names to find the entry.
  ASSERT_EQ(manager->RenameList("B1.OLDNAME", "B1.NEWNAME"), S_OK);
  const std::vector<std::string> valid = ValidNames(*block);
  EXPECT_NE(std::find(valid.begin(), valid.end(), "NEWNAME"), valid.end());
  EXPECT_EQ(std::find(valid.begin(), valid.end(), "OLDNAME"), valid.end());
}

TEST_F(ComponentLists, PropertiesCallsPassToTheManager) {
  auto block = Block();
  block->BeginPropertiesCall();  // no manager yet: nothing
  EXPECT_EQ(manager->PropertiesCallDepth(), 0);
  block->AttachComponentListManager();
  block->BeginPropertiesCall();
  EXPECT_EQ(manager->PropertiesCallDepth(), 1);
  block->EndPropertiesCall();
  EXPECT_EQ(manager->PropertiesCallDepth(), 0);
  // The depth is back at 0, so an end without a matching begin is refused and does not drive the
  // depth negative.
  EXPECT_EQ(manager->EndPropertiesCall(), E_FAIL);
}

// ---- Teardown ------------------------------------------------------------------------

TEST_F(ComponentLists, BlockFirstRemovesItsListsAndLeavesNoUser) {
  ORXComponentList* const global = HostList("*GLOBAL");
  auto block = Block();
  block->AttachComponentListManager();
  // A reference handed out and never given back: the block is still
  // registered on the list when it goes.
  IHostComponentList* const held = block->GetComponentList("GLOBAL");
  ASSERT_EQ(held, static_cast<IHostComponentList*>(global));
  ASSERT_EQ(global->Users().size(), 1u);
  // Going takes the block off the list's users and removes the lists it made. It does not give
  // back the reference held by the caller, which is why the test releases that one itself at the
  // end.
  block.reset();
  EXPECT_EQ(manager->Find("B1.DEFAULT"), nullptr);
  EXPECT_EQ(manager->Find("B1.MIX"), nullptr);
  ASSERT_EQ(manager->Find("*GLOBAL"), global) << "lists the block did not make stay";
  EXPECT_TRUE(global->Users().empty()) << "a going block leaves no user behind";
  // Only the fixture's reference is left, so the block gave back its own.
  EXPECT_EQ(ManagerReferences(), 1u);
  global->Release();  // the reference handed out
}

TEST_F(ComponentLists, ManagerFirstLivesOnForTheBlockAndGoesWithIt) {
  auto block = Block();
  block->AttachComponentListManager();
  ORXComponentList* const mix = manager->Find("B1.MIX");
  mix->AddRef();  // the host's user interface keeps the list open
  ASSERT_EQ(manager->Release(), 1u) << "the block holds the other reference";
  // Also tells TearDown to skip its Release, since the fixture's only reference was given up in
  // the line above.
  manager = nullptr;  // the host has let go
  container.manager = nullptr;
  // The block still follows edits of its lists.
  Counting(*block).structuralChanges = 0;
  // The edit goes from the list to its registered user, the block, and needs no reference from the
  // host on the manager.
  mix->AddComponent("O2");
  EXPECT_EQ(Components(*block->Model(), "MIXL"), (std::vector<std::string>{"O2"}));
  EXPECT_EQ(Counting(*block).structuralChanges, 1);
  block.reset();  // the last reference on the manager goes with the block
  EXPECT_TRUE(mix->Users().empty());
  // The count of 0 shows that the test's reference was the last: neither the manager's table nor
  // the block still holds the list.
  EXPECT_EQ(mix->Release(), 0u) << "the list outlived its manager";
}

TEST_F(ComponentLists, AStructureBlockLeavesItsCreatorsModelWithItsManager) {
  auto block = Block();
  block->AttachComponentListManager();
  KR_ModelType* const model = block->Model();
  AdapterPtr structure(new ORXVELTExp("S1", block.get()));
  // The fixture, the creator and the structure block hold one reference each.
  EXPECT_EQ(ManagerReferences(), 3u) << "the structure block shares the manager";
  structure.reset();
  // The structure block uses the creator's model but is not registered there as its manager.
  // Clearing the registration when it goes would cut the creator off from its lists.
  EXPECT_EQ(model->ComponentListManager(), static_cast<IVELTAdapterComponentListManager*>(block.get()));
  EXPECT_EQ(ManagerReferences(), 2u);
  // The creator's lists still reach its model.
  manager->Find("B1.MIX")->AddComponent("AR");
  EXPECT_EQ(Components(*model, "MIXL"), (std::vector<std::string>{"AR"}));
}

TEST_F(ComponentLists, CreatorFirstUnregistersItselfFromTheSharedModel) {
  auto block = Block();
  block->AttachComponentListManager();
  AdapterPtr structure(new ORXVELTExp("S1", block.get()));
  // Taken from the structure block, which shares the model and keeps it usable after the creator
  // has gone.
  KR_ModelType* const model = structure->Model();
  block.reset();
  // The creator must clear its registration, or the surviving model would keep a pointer to a
  // destroyed block.
  EXPECT_EQ(model->ComponentListManager(), nullptr);
  EXPECT_TRUE(NoListHasUsers(*manager, {"B1.MIX", "B1.DEFAULT"}));
  // Goes while the fixture still holds the manager; TearDown then checks that this block gave back
  // its reference as well.
  structure.reset();
}

TEST_F(ComponentLists, TwinsShareTheManagerInEitherOrder) {
  // Whichever of the two is left is destroyed at the end of the pass, so both orders of teardown
  // are run against the same manager.
  for (const bool twinFirst : {true, false}) {
    auto block = Block();
    block->AttachComponentListManager();
    AdapterPtr twin(new ORXVELTExp("T1", block->Model(), 5));
    // The twin takes over the manager from the model's block when it is constructed, without a
    // container or an attach call of its own.
    EXPECT_TRUE(twin->ComponentListsAttached());
    EXPECT_EQ(twin->HostComponentListManager(), block->HostComponentListManager());
    EXPECT_EQ(ManagerReferences(), 3u);
    if (twinFirst) {
      twin.reset();
      EXPECT_EQ(block->Model()->ComponentListManager(), static_cast<IVELTAdapterComponentListManager*>(block.get()));
      EXPECT_EQ(ManagerReferences(), 2u);
    } else {
      block.reset();
      EXPECT_TRUE(NoListHasUsers(*manager, {"B1.MIX", "B1.DEFAULT"}));
    }
  }
  // Both passes gave back all they took: of the three references in each, only the fixture's
  // remains.
  EXPECT_EQ(ManagerReferences(), 1u);
}

TEST_F(ComponentLists, ATwinThatAttachedFirstTakesItsListsBackWhenItGoes) {
  auto block = Block();
  // Made before the block attaches, so there is no manager to take over; the twin needs its own
  // container and attach call.
  AdapterPtr twin(new ORXVELTExp("T1", block->Model(), 5));
  twin->register_container(&container);
  twin->AttachComponentListManager();
  ASSERT_TRUE(twin->ComponentListsAttached());
  EXPECT_EQ(block->Model()->ComponentListManager(), static_cast<IVELTAdapterComponentListManager*>(twin.get()));
  // The twin made the lists with the library's settings.
  EXPECT_EQ(Components(*block->Model(), "CL"), (std::vector<std::string>{"WATER", "ETHANOL"}));
  twin.reset();
  // The twin was the registered manager here, so it has to clear the registration and remove the
  // lists it made, leaving the model free for the block to attach.
  EXPECT_EQ(block->Model()->ComponentListManager(), nullptr);
  EXPECT_EQ(manager->Find("B1.MIX"), nullptr);
  // The block attaches its own.
  block->AttachComponentListManager();
  EXPECT_EQ(block->Model()->ComponentListManager(), static_cast<IVELTAdapterComponentListManager*>(block.get()));
}

// The test host offers its manager the same way; when the host goes first,
// the manager lives on with the blocks that attached.
TEST(ComponentListsAtTheTestHost, BlocksAttachThroughTheDriverAndOutliveIt) {
  // Declared outside the inner scope so that the driver is destroyed first and the block outlives
  // its host.
  AdapterPtr block(new ORXVELTExp("B1", false, nullptr));
  const value_t spec = adaptertest::StringValue(Spec());
  ASSERT_EQ(block->LoadModel(&spec, "B1"), nullptr);
  {
    velthost::HostDriver driver;
    driver.Attach(block.get());
    // The first dimension request attaches the lists.
    int nv = 0;
    int ne = 0;
    int nnz = 0;
    EXPECT_EQ(driver.Dimension(block.get(), nv, ne, nnz), 0);
    ASSERT_TRUE(block->ComponentListsAttached());
    EXPECT_EQ(block->HostComponentListManager(), static_cast<IHostComponentListManager*>(&driver.component_lists()));
    ASSERT_NE(driver.component_lists().Find("B1.DEFAULT"), nullptr);
  }
  // The driver's going unregisters its container, so the block keeps no pointer into the destroyed
  // driver. The manager stays reachable through the block's own reference.
  EXPECT_EQ(block->container(), nullptr);
  ASSERT_NE(block->HostComponentListManager(), nullptr);
  // Lists are still handed out and taken back.
  IHostComponentList* list = block->GetComponentList("LATE");
  ASSERT_NE(list, nullptr);
  block->ReleaseComponentList(list);
}

}  // namespace
