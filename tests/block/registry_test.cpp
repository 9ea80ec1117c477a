// The adapter's process-wide registry of global-structure instances and
// references: registration once, deregistration and the structural change
// it causes, use counts, and references and blocks going in either order.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "framework/core/rtoconfig.h"
#include "model/krmodelstate.h"
#include "tests/block/adaptersupport.h"
#include "tests/block/propsfixture.h"

namespace {

using adaptertest::CountingBlock;
using adaptertest::Props;
using adaptertest::PropsRef;

// Checks the process-wide tables that let a reference in one block pick a structure registered by
// another. A block registers a Props instance, a PropsRef attached to another block is offered its
// name, and assigning that name links the two until either side goes. The fixture notes both table
// sizes at the start and compares them at the end, so each test must take out what it put in. The
// last test adds two configurations, each finding and removing blocks by name, to follow use
// counts across them.
struct RefDeleter {
  void operator()(PropsRef* r) const { r->Destroy(); }
};
using RefPtr = std::unique_ptr<PropsRef, RefDeleter>;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::ResetModelStateForTests();
    instances = velt::RegisteredGlobalStructures();
    references = velt::RegisteredGlobalStructureReferences();
  }
  void TearDown() override {
    // The sizes are compared before the reset, so that the reset cannot hide an entry a test left
    // behind.
    EXPECT_EQ(velt::RegisteredGlobalStructures(), instances);
    EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references);
    velt::ResetModelStateForTests();
  }
  // With store false the reference is registered with the controller but does not return it from
  // UpdateController(); the name is set before registering.
  static RefPtr Reference(const char* name, KR_IncrementalUpdate* controller, bool store = true) {
    RefPtr ref(new PropsRef());
    ref->SetName(name, true);
    ref->SetUpdateController(controller, store);
    return ref;
  }
  static void Set(PropsRef& ref, const char* text) {
    KR_Value v(text, KR_AssignmentPrecedence::MakeWord(124, 0, 0) | KR_AssignmentPrecedence::kUserBit);
    ref.Assign(&v);
  }
  static bool Valid(PropsRef& ref, const char* name) {
    const KR_SetValue& valid = ref.KR_VALIDValue();
    int n = 0;
    for (uint32_t i = 0; i < valid.SetSize(); ++i) {
      const char* element = valid.String(static_cast<int>(i));
      if (velt::EqualFolded(element != nullptr ? element : "", name)) ++n;
    }
    // Exactly one match is wanted: 0 means the structure is not offered, 2 that a double
    // registration shows up twice.
    return n == 1;
  }
  size_t instances = 0, references = 0;
};

TEST_F(RegistryTest, RegisteringTwiceLeavesOneEntryOfferedOnce) {
  auto structure = adaptertest::NewBlock("S1");
  auto user = adaptertest::NewBlock("U1");
  RefPtr ref = Reference("GS", user.get());
  EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references + 1);
  ref->SetUpdateController(user.get(), true);  // a second registration changes nothing
  EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references + 1);
  EXPECT_EQ(user->GlobalStructureReferences().size(), 1u);
  Props props;
  props.SetName("PROPS", false);
  props.SetUpdateController(structure.get(), true);
  structure->RegisterGlobalStructure(&props);
  structure->RegisterGlobalStructure(&props);
  EXPECT_EQ(velt::RegisteredGlobalStructures(), instances + 1);
  EXPECT_TRUE(Valid(*ref, "PROPS"));
  // One deregistration undoes both registrations, since the second added no entry.
  structure->DeregisterGlobalStructure(&props);
  EXPECT_FALSE(Valid(*ref, "PROPS"));
  // props is a local declared after the blocks, so its controller is cleared by hand while that
  // block still exists.
  props.SetUpdateController(nullptr, true);
}

TEST_F(RegistryTest, DeregisteringAnInstanceInUseRunsOneStructuralChange) {
  auto structure = adaptertest::NewBlock("S1");
  CountingBlock* user = new CountingBlock("U1");
  CountingBlock* idle = new CountingBlock("U2");
  RefPtr used = Reference("GS", user);
  // This reference is registered but never assigned, so its block must see no structural change.
  RefPtr unused = Reference("GS", idle);
  Props props;
  props.SetName("PROPS", false);
  props.SetUpdateController(structure.get(), true);
  structure->RegisterGlobalStructure(&props);
  Set(*used, "PROPS");
  ASSERT_TRUE(used->IsResolved());
  EXPECT_EQ(used->Instance(), &props);
  EXPECT_TRUE(user->HasGlobalData(nullptr));
  EXPECT_FALSE(idle->HasGlobalData(nullptr));
  structure->DeregisterGlobalStructure(&props);
  EXPECT_EQ(user->changes, 1);
  EXPECT_EQ(idle->changes, 0);
  EXPECT_STREQ(used->fv(), "");
  EXPECT_FALSE(used->IsResolved());
  props.SetUpdateController(nullptr, true);
  used.reset();
  unused.reset();
  user->Destroy();
  idle->Destroy();
}

TEST_F(RegistryTest, ReleaseOnOrdinaryBlockAnswersZero) {
  auto block = adaptertest::NewBlock("B1");
  // An ordinary block keeps no use count: adding a use and releasing one both answer 0.
  EXPECT_EQ(block->AddGlobalStructureUse(), 0);
  EXPECT_EQ(block->ReleaseReference(), 0);
  EXPECT_EQ(block->RootConfig(), nullptr);
}

// A reference registered through two controllers (its block and a twin's
// stored-less registration) leaves the table and both lists however the
// three go.
TEST_F(RegistryTest, ReferencesAndBlocksGoInEitherOrder) {
  // 0 lets the reference go first, 1 the block it stores as its controller, 2 the other block and
  // then the storing one.
  for (const int order : {0, 1, 2}) {
    SCOPED_TRACE(order);
    auto* first = new CountingBlock("B1");
    auto* second = new CountingBlock("B2");
    RefPtr ref = Reference("GS", first);
    // A second controller adds the reference to its own list, but the table still holds one entry
    // for it.
    ref->SetUpdateController(second, false);
    EXPECT_EQ(first->GlobalStructureReferences().size(), 1u);
    EXPECT_EQ(second->GlobalStructureReferences().size(), 1u);
    EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references + 1);
    if (order == 0) {
      ref.reset();
      EXPECT_TRUE(first->GlobalStructureReferences().empty());
      EXPECT_TRUE(second->GlobalStructureReferences().empty());
      first->Destroy();
      second->Destroy();
    } else if (order == 1) {
      first->Destroy();
      EXPECT_EQ(ref->UpdateController(), nullptr);
      EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references + 1);  // still held by the second
      second->Destroy();
      // The entry leaves with the last block that holds it, while the reference itself still
      // exists.
      EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references);
      ref.reset();
    } else {
      second->Destroy();
      first->Destroy();
      Set(*ref, "");  // no controller is reached
      ref.reset();
    }
    EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references);
  }
}

// The model of a structure goes while references use it: every reference
// of another block unlinks once.
TEST_F(RegistryTest, StructureModelGoingUnlinksItsUsers) {
  auto creator = adaptertest::NewBlock("C1");
  auto structure = std::unique_ptr<ORXVELTExp, adaptertest::BlockDestroy>(new ORXVELTExp("S1", creator.get()));
  CountingBlock* user = new CountingBlock("U1");
  RefPtr ref = Reference("GS", user);
  auto* props = new Props();
  props->SetName("PROPS", false);
  props->SetUpdateController(structure.get(), true);
  structure->RegisterGlobalStructure(props);
  Set(*ref, "PROPS");
  ASSERT_EQ(ref->Instance(), props);
  // Takes a count so that the Release below is the last one; after it props may be compared but
  // not dereferenced.
  props->AddRef();
  props->Release();  // deregisters and destroys
  EXPECT_NE(ref->Instance(), props);
  EXPECT_FALSE(ref->IsResolved());
  EXPECT_EQ(user->changes, 1);
  ref.reset();
  user->Destroy();
}

// Two flowsheet configurations: each finds and removes its own blocks.
class Configuration final : public RTOCfg, public ORXFrame, public RTOFramedContainer {
 public:
  // The three bases each bring an is_type of their own, so the override joins them: a type known
  // to one is enough.
  bool is_type(const char* type) const override {
    return RTOCfg::is_type(type) || ORXFrame::is_type(type) || RTOFramedContainer::is_type(type);
  }
  ORXEOBlock* find_block(const char* name) override {
    const auto it = blocks.find(name);
    return it != blocks.end() ? it->second : nullptr;
  }
  int remove_blocks(const std::vector<std::string>& names) override {
    for (const std::string& name : names) {
      // The name is noted even when no block matches, so the test sees every request; an unknown
      // name is no error.
      removed.push_back(name);
      if (auto it = blocks.find(name); it != blocks.end()) {
        ORXVELTExp* block = it->second;
        // The entry goes before the block is destroyed, so find_block cannot return it while it is
        // going; the pointer was copied first because erase invalidates the iterator.
        blocks.erase(it);
        block->Destroy();
      }
    }
    return 0;
  }
  RTOCfg* configuration() override { return this; }
  ORXFrame* frame() override { return this; }
  std::map<std::string, ORXVELTExp*> blocks;  // destroyed on removal
  std::vector<std::string> removed;
};

class Container0 final : public ORXEOBlockCallback {
 public:
  explicit Container0(Configuration& cfg) : m_cfg(cfg) {}
  // Only index 0 leads to the configuration; the cast chooses the base through which it is handed
  // out.
  RTOContainer* inner_container(int index) override {
    return index == 0 ? static_cast<RTOFramedContainer*>(&m_cfg) : nullptr;
  }

 private:
  Configuration& m_cfg;
};

// A reference in one configuration to a structure of another links the
// structure block of its own configuration, counts a use on it, and the
// last use going removes that block.  Structures of the local base
// configuration are never linked.
TEST_F(RegistryTest, ReferenceToAnotherConfigurationCountsAUseOnItsStructureBlock) {
  for (const char* fixture : {"adapt_structure", "adapt_basecfg"}) {
    SCOPED_TRACE(fixture);
    const bool local = std::string(fixture) == "adapt_basecfg";
    Configuration first, second;
    Container0 firstContainer(first), secondContainer(second);
    auto source = adaptertest::LoadedBlock("model=" + adaptertest::FixtureLibrary(fixture), "PROPS");
    source->register_container(&firstContainer);
    EXPECT_EQ(velt::RegisteredGlobalStructures(), instances + 1);
    EXPECT_TRUE(source->IsStructureOnlyBlock());
    // This block carries the same name in the second configuration, where a link has to find it.
    auto* shared = new ORXVELTExp("PROPS", source.get());
    shared->register_container(&secondContainer);
    second.blocks["PROPS"] = shared;
    CountingBlock* user = new CountingBlock("U1");
    user->register_container(&secondContainer);
    // Built by hand and not through Reference(), so that type is set before the reference is
    // registered.
    RefPtr ref(new PropsRef());
    ref->type = local ? "Structure QELRXNBASECFG\tV8.0" : "Structure PROPS\tV1";
    ref->SetName("GS", true);
    ref->SetUpdateController(user, true);
    EXPECT_TRUE(ref->KR_VALIDValue().SetSize() >= 2);  // offered the registered instance
    Set(*ref, "PROPS");
    // The instance used is the model of the first configuration, even when the use is counted on
    // shared.
    EXPECT_EQ(ref->Instance(), source->Model());
    if (local) {
      EXPECT_TRUE(user->LinkedInstanceBlocks().empty());
      EXPECT_EQ(shared->GlobalStructureUses(), 0);
      ref.reset();
      EXPECT_TRUE(second.removed.empty());
      // Nothing was linked, so dropping the reference removes nothing and the test must take the
      // block out and destroy it itself.
      second.blocks.clear();
      shared->Destroy();
    } else {
      ASSERT_EQ(user->LinkedInstanceBlocks().size(), 1u);
      EXPECT_EQ(user->LinkedInstanceBlocks()[0], shared);
      // One reference makes one use; dropping it ends the last use, and remove_blocks then
      // destroys shared, so shared must not be touched after the reset.
      EXPECT_EQ(shared->GlobalStructureUses(), 1);
      EXPECT_EQ(shared->global_struct_users().size(), 1u);
      ref.reset();  // the last use: the structure block is removed
      EXPECT_EQ(second.removed, std::vector<std::string>{"PROPS"});
      EXPECT_TRUE(second.blocks.empty());
      EXPECT_TRUE(user->LinkedInstanceBlocks().empty());
    }
    user->Destroy();
    source.reset();
  }
}

}  // namespace
