// The adapter's process-wide registry of global-structure instances and
// references: registration once, deregistration and the structural change
// it causes, use counts, and references and blocks going in either order.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "model/krmodelstate.h"
#include "tests/block/adaptersupport.h"

namespace {

class Props : public KR_StructureType {
 public:
  const char* KR_DefaultDESCRIPTION() const override { return "Structure PROPS\tV1"; }
};

class PropsRef : public KR_GlobalStructureRefBase {
 public:
  PropsRef() : KR_GlobalStructureRefBase(new Props()) {}
  KR_ModelType* NewDummyInstance() override { return new Props(); }
  bool IsReferencedType(KR_ModelType* model) override { return dynamic_cast<Props*>(model) != nullptr; }
};

// Counts the structural changes the registry asks for.
class CountingBlock : public ORXVELTExp {
 public:
  explicit CountingBlock(const char* name) : ORXVELTExp(name, false, nullptr) {}
  void PerformStructuralChange() override { ++changes; }
  int changes = 0;
};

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
    EXPECT_EQ(velt::RegisteredGlobalStructures(), instances);
    EXPECT_EQ(velt::RegisteredGlobalStructureReferences(), references);
    velt::ResetModelStateForTests();
  }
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
  structure->DeregisterGlobalStructure(&props);
  EXPECT_FALSE(Valid(*ref, "PROPS"));
  props.SetUpdateController(nullptr, true);
}

TEST_F(RegistryTest, DeregisteringAnInstanceInUseRunsOneStructuralChange) {
  auto structure = adaptertest::NewBlock("S1");
  CountingBlock* user = new CountingBlock("U1");
  CountingBlock* idle = new CountingBlock("U2");
  RefPtr used = Reference("GS", user);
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
  EXPECT_EQ(block->AddGlobalStructureUse(), 0);
  EXPECT_EQ(block->ReleaseReference(), 0);
  EXPECT_EQ(block->RootConfig(), nullptr);
}

// A reference registered through two controllers (its block and a twin's
// stored-less registration) leaves the table and both lists however the
// three go.
TEST_F(RegistryTest, ReferencesAndBlocksGoInEitherOrder) {
  for (const int order : {0, 1, 2}) {
    SCOPED_TRACE(order);
    auto* first = new CountingBlock("B1");
    auto* second = new CountingBlock("B2");
    RefPtr ref = Reference("GS", first);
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
  props->AddRef();
  props->Release();  // deregisters and destroys
  EXPECT_NE(ref->Instance(), props);
  EXPECT_FALSE(ref->IsResolved());
  EXPECT_EQ(user->changes, 1);
  ref.reset();
  user->Destroy();
}

}  // namespace
