// Instancing of model-array elements by type name and version, and the
// global-structure reference: valid list, clipping, resolution, dummies,
// forwarding and unlinking.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "equations/krglobalstructureref.h"
#include "model/krmatrix.h"
#include "model/krmodelstate.h"
#include "model/krset.h"
#include "model/krstandalonecontroller.h"
#include "tests/equations/expressiontestsupport.h"
#include "tests/model/reusedaddress.h"

namespace {

// Text assigned to a typed slot picks the model behind it, and these tests check the result. An
// array element or a virtual holder gets a model made from the text, or the default base when the
// text is empty, unknown or incompatible. A global-structure reference gets a shared instance, or
// a dummy of its own when it finds none. Each assignment calls back into a test controller, which
// makes models or resolves names and counts the calls. The fixtures join models, slot and
// controller before the first assignment, and they are locals of the test body, so they are gone
// before TearDown resets the process-wide model state.
constexpr uint32_t kUserWord = KR_AssignmentPrecedence::MakeWord(124, 0, 0) | KR_AssignmentPrecedence::kUserBit;

// A model type with a fixed description that derives from the listed bases.
class DescribedModel : public KR_ModelType {
 public:
  // The description is kept as a pointer, so it must outlive the model; the callers pass string
  // literals. The bases are copied.
  DescribedModel(const char* description, std::vector<std::string> bases)
      : m_description(description), m_bases(std::move(bases)) {}
  const char* KR_DefaultDESCRIPTION() const override { return m_description; }
  // Compares whole descriptions, version included and case ignored. With the base "Model
  // BASE\tV1", a question about "Model BASE" alone is answered false.
  bool ContainerDerivesFrom(const char* text) override {
    if (velt::EqualFolded(text, m_description)) return true;
    for (const std::string& base : m_bases)
      if (velt::EqualFolded(text, base.c_str())) return true;
    return false;
  }

 private:
  const char* m_description;
  std::vector<std::string> m_bases;
};

// The tab parts the type name from the version. The expected messages show the two halves
// separately, as in "Model UNRELATED ver. V1".
constexpr const char* kBase = "Model BASE\tV1";

class ElementArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new DescribedModel(kBase, {}); }
};

// Makes models by the first word of the type text.
class InstancingController : public velt::StandaloneController {
 public:
  // Looks at the start of the text, so options may follow the name: "NOVERSION,checkversion=no"
  // still makes NOVERSION. The count goes up before the lookup and so includes failed requests. An
  // unknown name sets error to 1 and returns null; a known one leaves error as it was.
  KR_ModelType* CreateModel(const char* text, const char*, int& error) override {
    const std::string t(text);
    ++created;
    if (t.starts_with("DERIVED")) return new DescribedModel("Model DERIVED\tV1", {kBase});
    if (t.starts_with("UNRELATED")) return new DescribedModel("Model UNRELATED\tV1", {});
    if (t.starts_with("NOVERSION")) return new DescribedModel("Model NOVERSION", {kBase});
    if (t.starts_with("NEWER")) return new DescribedModel("Model NEWER\tv2", {kBase});
    error = 1;
    return nullptr;
  }
  int created = 0;
};

// The controller is declared first and so destroyed last, after the array, the index set and the
// root that refer to it.
struct ArrayFixture {
  InstancingController controller;
  DescribedModel root{"Model ROOT\tV1", {}};
  KR_INTEGERSET index;
  ElementArray x;
  ArrayFixture() {
    root.SetName("B1", false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    x.AddProperty(&root, "X", "", KR_DirectionNone, false);
    x.SetDim(index);
    root.SetUpdateController(&controller, true);
    // The index set gets the single member 1, so Synchronise has one element to make, and
    // Element() finds it at position 0. The dimension must be set and the set assigned before that
    // call.
    auto* set = new KR_IntSetValue();
    *set += 1;
    KR_Value members(set, false, KR_AssignmentPrecedence::MakeWord(123, 0, 0));
    index.Assign(&members);
    int mode = 0;
    x.Synchronise(false, mode);
  }
  // Looks the element up afresh each time, because an assignment of type text puts another object
  // in its place.
  KR_ModelType* Element() const { return dynamic_cast<KR_ModelType*>(x.Element(0)); }
  // The assignment is made on the very element it may replace, so a pointer taken before this call
  // must not be used as the element afterwards.
  void AssignType(const char* text, uint32_t word = kUserWord) {
    KR_Value v(text, word);
    Element()->Assign(&v);
  }
};

class InstancingTest : public ::testing::Test {
 protected:
  void SetUp() override { velt::ResetModelStateForTests(); }
  void TearDown() override { velt::ResetModelStateForTests(); }
};

// Searches for a part of a line, so a test need give just the telling piece of a message.
bool Printed(const exprtest::CapturedMessages& messages, const std::string& part) {
  for (const std::string& line : messages.lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(InstancingTest, TypeAndVersionTable) {
  struct Case {
    const char* text;
    const char* description;  // of the element afterwards
    const char* message;      // printed, or null
  };
  // A null message means that the text is accepted silently. UNRELATED fails because it does not
  // list the base, NOVERSION because it has no version although it does derive from the base, and
  // NEWER because v2 is not V1. The checktype=no and checkversion=no options let the same models
  // through.
  const Case cases[] = {
      {"DERIVED", "Model DERIVED\tV1", nullptr},
      {"UNRELATED", kBase, "Incompatible model type or version, Model UNRELATED ver. V1 is not, or does not USE"},
      {"NOVERSION", kBase, "Incompatible model version for Model NOVERSION, ver. pre 2006.5 supplied and ver. V1"},
      {"NOVERSION,checkversion=no", "Model NOVERSION", nullptr},
      {"NEWER", kBase, "ver. v2 supplied and ver. V1 is required"},
      {"UNRELATED,checktype=no", "Model UNRELATED\tV1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ArrayFixture f;
    // Created after the fixture and destroyed before it, so lines printed while the model is set
    // up or torn down are not captured.
    exprtest::CapturedMessages messages;
    KR_ModelType* before = f.Element();
    f.AssignType(c.text);
    KR_ModelType* after = f.Element();
    ASSERT_NE(after, nullptr);
    // Holds for refused types too: falling back on the default makes a new element and does not
    // keep the old one.
    EXPECT_NE(after, before);
    EXPECT_STREQ(after->KR_DefaultDESCRIPTION(), c.description);
    // The replacement must still know the base type of the array, whatever its own description is,
    // or a later assignment would be checked against the wrong type.
    EXPECT_STREQ(after->KR_DefaultElementBaseType(nullptr), kBase);
    if (c.message != nullptr) {
      EXPECT_TRUE(Printed(messages, c.message));
      EXPECT_TRUE(Printed(messages, "Reverting to default Model BASE base type"));
      // A refused text is not kept. Null and the empty string both count as no text here.
      EXPECT_STREQ(after->String() != nullptr ? after->String() : "", "");
    } else {
      EXPECT_TRUE(messages.lines.empty());
      EXPECT_STREQ(after->String(), c.text);
    }
    // The new element must be waiting in the controller's queue. The position written to "at" is
    // not of interest.
    uint32_t at = 0;
    ASSERT_NE(f.controller.Queue(), nullptr);
    EXPECT_TRUE(f.controller.Queue()->Find(after, at));
  }
}

TEST_F(InstancingTest, EmptyTextRestoresDefaultWithEvent12) {
  ArrayFixture f;
  f.AssignType("DERIVED");
  ASSERT_STREQ(f.Element()->KR_DefaultDESCRIPTION(), "Model DERIVED\tV1");
  // Throws away the queue filled by the first assignment, so that the search at the end can
  // succeed only through what the empty text queued. The detached queue belongs to the caller,
  // hence the delete.
  delete f.controller.DetachQueue();
  exprtest::CapturedMessages messages;
  const int created = f.controller.created;
  // The instanced element holds its type text at the system level.
  f.AssignType("", KR_AssignmentPrecedence::MakeWord(127, 0, 0));
  EXPECT_STREQ(f.Element()->KR_DefaultDESCRIPTION(), kBase);
  // The default element comes from the array's NewElement, so the controller is not asked for a
  // model and its count stays the same.
  EXPECT_EQ(f.controller.created, created);
  EXPECT_TRUE(messages.lines.empty());
  uint32_t at = 0;
  ASSERT_NE(f.controller.Queue(), nullptr);
  EXPECT_TRUE(f.controller.Queue()->Find(f.Element(), at));
}

TEST_F(InstancingTest, MissingTypePrintsBothMessages) {
  ArrayFixture f;
  exprtest::CapturedMessages messages;
  f.AssignType("MISSING");
  EXPECT_TRUE(Printed(messages, "Failed to instance model array element: could not find MISSING"));
  EXPECT_TRUE(Printed(messages, "Reverting to default Model BASE base type"));
  EXPECT_STREQ(f.Element()->KR_DefaultDESCRIPTION(), kBase);
}

class SubModelHolder : public KR_VirtualBase {
 public:
  SubModelHolder() : KR_VirtualBase(nullptr) { InitializeSystemAttributes(); }
  // Must make a model of the type that VirtualBaseType names, since replacements are checked
  // against that name and a failed one falls back on this default.
  KR_Type* NewDefaultVirtual() override { return new DescribedModel(kBase, {}); }
  const char* VirtualBaseType() override { return kBase; }
};

// A virtual sub-model is instanced by the holder's text; every replacement
// after the first destroys the one it replaces, and the holder frees the
// rest when it goes.
TEST_F(InstancingTest, VirtualSubModelByName) {
  InstancingController controller;
  DescribedModel root{"Model ROOT\tV1", {}};
  root.SetName("B1", false);
  root.SetUpdateController(&controller, true);
  // Declared after the root and the controller, so it goes first, while both still exist.
  SubModelHolder holder;
  KR_Type* first = holder.AddProperty(&root, "SUB", "", KR_DirectionNone, false);
  ASSERT_NE(first, nullptr);
  const auto assign = [&](const char* text) {
    KR_Value v(text, kUserWord);
    holder.Assign(&v);
  };
  exprtest::CapturedMessages messages;
  assign("DERIVED");
  KR_Type* derived = holder.VirtualLink();
  ASSERT_NE(derived, first);
  EXPECT_STREQ(derived->KR_DefaultDESCRIPTION(), "Model DERIVED\tV1");
  EXPECT_EQ(derived->VirtualHolder(), &holder);
  // Looking up the property name yields the current sub-model and not the holder, so the link in
  // the root has to move with each replacement.
  EXPECT_EQ(root.FindProperty("SUB"), derived);
  EXPECT_STREQ(holder.fv(), "DERIVED");  // the holder keeps its text
  assign("MISSING");
  EXPECT_TRUE(Printed(messages, "Failed to instance virtual model: could not find MISSING"));
  EXPECT_TRUE(Printed(messages, "Reverting to default Model BASE base type"));
  EXPECT_STREQ(holder.VirtualLink()->KR_DefaultDESCRIPTION(), kBase);
  assign("NOVERSION,checkversion=no");
  EXPECT_STREQ(holder.VirtualLink()->KR_DefaultDESCRIPTION(), "Model NOVERSION");
}

// ---------------------------------------------------------------------------
// Global-structure references

int g_countCalls = 0;

class Props : public KR_StructureType {
 public:
  const char* KR_DefaultDESCRIPTION() const override { return "Structure PROPS\tV1"; }
  // Adds to the caller's totals and does not set them. The global counter tells whether a
  // reference passed the call on to its instance at all.
  void CountEqnsAndNZs(int& equations, int& nonZeros) override {
    ++g_countCalls;
    equations += 2;
    nonZeros += 3;
  }
};

class Unrelated : public KR_StructureType {};

class PropsRef : public KR_GlobalStructureRefBase {
 public:
  // Hands the first dummy straight to the base, because a virtual call made from the base
  // constructor would not reach the override below. That dummy is therefore not counted in
  // "dummies".
  PropsRef() : KR_GlobalStructureRefBase(new Props()) {}
  KR_ModelType* NewDummyInstance() override {
    ++dummies;
    return new Props();
  }
  bool IsReferencedType(KR_ModelType* model) override { return dynamic_cast<Props*>(model) != nullptr; }
  int dummies = 0;
};

// Resolves a reference to the shared instance of that name; records the
// registry calls.
class StructureController : public velt::StandaloneController {
 public:
  // Ignores case, so "props" finds PROPS, and the first match wins. The cast is unchecked: the
  // reference passed in must be a string parameter. Null means that nothing of that name is
  // shared.
  KR_ModelType* ResolveGlobalStructureReference(KR_Containable* reference) override {
    const char* value = static_cast<KR_STRINGPARAMETER*>(reference)->fv();
    for (KR_ModelType* model : shared)
      if (velt::EqualFolded(model->Name(), value)) return model;
    return nullptr;
  }
  void RegisterGlobalStructureReference(KR_Containable*, bool) override { ++registered; }
  void DeregisterGlobalStructureReference(KR_Containable*) override { ++deregistered; }
  void DeregisterGlobalStructure(KR_ModelType*) override { ++structuresDeregistered; }
  void UnlinkGlobalStructureReference(KR_ModelType*) override { ++unlinked; }
  void OnModelDestroyed(KR_ModelType* model) override {
    ++destroyedNotices;
    // Coming back into the reference that is unlinking must not recurse.
    if (reentrant != nullptr) reentrant->UnlinkGSIData(model);
  }
  // Not owned. A test that destroys a shared instance must take it out of this list first, or the
  // next lookup would read freed memory.
  std::vector<KR_ModelType*> shared;
  KR_GlobalStructureRefBase* reentrant = nullptr;
  int registered = 0;
  int deregistered = 0;
  int destroyedNotices = 0;
  int structuresDeregistered = 0;
  int unlinked = 0;
  // Every call of a reference, registration included.
  int Calls() const { return registered + deregistered + destroyedNotices + structuresDeregistered + unlinked; }
};

struct ReferenceFixture {
  StructureController controller;
  Props props;  // the shared instance, a root
  DescribedModel block{"Model USER\tV1", {}};
  // On the heap because tests destroy it part-way through, while the block and the controller live
  // on.
  PropsRef* ref = new PropsRef();
  ReferenceFixture() {
    props.SetName("PROPS", false);
    block.SetName("B2", false);
    ref->AddProperty(&block, "GS", "", KR_DirectionNone, false);
    block.SetUpdateController(&controller, true);
    ref->SetUpdateController(&controller, true);
    controller.shared.push_back(&props);
  }
  ~ReferenceFixture() { DestroyReference(); }
  // The block forgets the reference before it is destroyed, so it keeps no pointer to it. Clearing
  // "ref" lets a test call this early and the destructor call it again without effect.
  void DestroyReference() {
    if (ref == nullptr) return;
    block.ForgetChild(ref);
    ref->Destroy();
    ref = nullptr;
  }
  KR_AssignStatus Set(const char* text) {
    KR_Value v(text, kUserWord);
    return ref->Assign(&v);
  }
  // A null element counts as the empty name, so Valid("") can ask whether the blank choice is
  // listed.
  bool Valid(const char* name) const {
    const KR_SetValue& valid = ref->KR_VALIDValue();
    for (uint32_t i = 0; i < valid.SetSize(); ++i) {
      const char* element = valid.String(static_cast<int>(i));
      if (velt::EqualFolded(element != nullptr ? element : "", name)) return true;
    }
    return false;
  }
};

class ReferenceTest : public InstancingTest {};

TEST_F(ReferenceTest, ValidListAddRemoveRename) {
  ReferenceFixture f;
  Unrelated other;
  other.SetName("OTHER", false);
  EXPECT_FALSE(f.ref->CheckTypeAndAddToValidList(&other));
  EXPECT_TRUE(f.ref->CheckTypeAndAddToValidList(&f.props));
  // Adding an instance that is already listed still answers true.
  EXPECT_TRUE(f.ref->CheckTypeAndAddToValidList(&f.props));
  EXPECT_TRUE(f.Valid("PROPS"));
  EXPECT_TRUE(f.Valid(""));

  f.Set("props");
  EXPECT_TRUE(f.ref->IsResolved());
  EXPECT_EQ(f.ref->Instance(), &f.props);

  f.props.SetName("PROPS2", false);
  // Called after the instance has its new name, with the old name passed along so that the old
  // entry can be found. The reference's own text follows from PROPS to PROPS2 and stays resolved.
  f.ref->CheckTypeAndUpdateValidListAfterGSIRename(&f.props, "PROPS");
  EXPECT_FALSE(f.Valid("PROPS"));
  EXPECT_TRUE(f.Valid("PROPS2"));
  EXPECT_STREQ(f.ref->fv(), "PROPS2");
  EXPECT_EQ(f.ref->Instance(), &f.props);

  // Removing the instance in use empties the text and puts a dummy in its place, so Instance() is
  // not null. A second removal finds nothing and answers false.
  EXPECT_TRUE(f.ref->CheckTypeAndRemoveFromValidList(&f.props));
  EXPECT_FALSE(f.Valid("PROPS2"));
  EXPECT_STREQ(f.ref->fv(), "");
  EXPECT_FALSE(f.ref->IsResolved());
  ASSERT_NE(f.ref->Instance(), nullptr);
  EXPECT_NE(f.ref->Instance(), &f.props);
  EXPECT_FALSE(f.ref->CheckTypeAndRemoveFromValidList(&f.props));
}

TEST_F(ReferenceTest, ResolvedStopsForwardingUnresolvedKeepsNamedDummy) {
  ReferenceFixture f;
  f.ref->CheckTypeAndAddToValidList(&f.props);
  int equations = 0, nonZeros = 0;
  g_countCalls = 0;
  f.ref->CountEqnsAndNZs(equations, nonZeros);
  // Unresolved, the call reaches the dummy, which adds its 2 equations to the 0 passed in. The
  // dummy bears the reference's name and sits in the reference's block.
  EXPECT_EQ(equations, 2);
  EXPECT_STREQ(f.ref->Instance()->Name(), "GS");
  EXPECT_EQ(f.ref->Instance()->Parent(), &f.block);

  f.Set("PROPS");
  ASSERT_TRUE(f.ref->IsResolved());
  equations = nonZeros = 0;
  g_countCalls = 0;
  f.ref->CountEqnsAndNZs(equations, nonZeros);
  EXPECT_EQ(g_countCalls, 0);
  // A resolved reference adds no rows of its own, so the row number 7 comes back unchanged.
  EXPECT_EQ(f.ref->Residuals(nullptr, 0, 7), 7);
  EXPECT_EQ(f.ref->Dereference(), &f.props);
  EXPECT_EQ(KR_StructureType::LastReference(), f.ref);

  // An unknown name falls back on a fresh dummy.
  const int dummies = f.ref->dummies;
  f.Set("");
  EXPECT_FALSE(f.ref->IsResolved());
  EXPECT_EQ(f.ref->dummies, dummies + 1);
  f.ref->CountEqnsAndNZs(equations, nonZeros);
  // The total was set to 0 before the resolved count, which forwarded nothing, so 2 means that the
  // new dummy was asked once.
  EXPECT_EQ(equations, 2);
}

TEST_F(ReferenceTest, ClipValueChecktypeAndPathsInsideTheBlock) {
  ReferenceFixture f;
  Props* inner = new Props();
  inner->AddProperty(&f.block, "INNER", "", KR_DirectionNone, false);
  {
    // Limits how long a checktype=no lasts. Inside the scope it also covers the next text, so
    // SECOND is accepted without the option; when the scope ends the flag is off again.
    velt::CheckTypeScope scope;
    EXPECT_NE(f.Set("ANY,checktype=no"), KR_AssignRejected);
    EXPECT_STREQ(f.ref->fv(), "ANY");
    EXPECT_TRUE(KR_GlobalStructureRefBase::m_bCheckTypeOff);
    f.Set("SECOND");
    EXPECT_STREQ(f.ref->fv(), "SECOND");
  }
  EXPECT_FALSE(KR_GlobalStructureRefBase::m_bCheckTypeOff);
  f.Set("");
  struct Case {
    const char* text;
    bool accepted;
  };
  // A path is accepted when it leads from the block to a structure of the referenced type. Case
  // and a doubled dot do not matter, so "b2..inner" passes. The block itself, the reference itself
  // (B2.GS), a partial name (B2.I), another block and unfinished brackets or quotes are refused.
  const Case cases[] = {
      {"NOTLISTED", false}, {"B2.INNER", true},   {"b2..inner", true}, {"B2.INNER(", false},
      {"B2.(\"x", false},   {"B2.\"", false},     {"B2.", false},      {"B2", false},
      {"B2.I", false},      {"B2.GS", false},     {"B3.INNER", false}, {"B2.INNER.(1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    velt::CheckTypeScope scope;
    // Starts each case from an empty text; otherwise a refused path would leave the previous
    // case's text in place.
    f.Set("");
    f.Set(c.text);
    EXPECT_EQ(velt::EqualFolded(f.ref->fv(), c.text), c.accepted);
  }
  // A value that is not a string is handed to the string parameter.
  KR_Value number(3.0, kUserWord);
  f.ref->Assign(&number);
  f.block.ForgetChild(inner);
  inner->Destroy();
}

TEST_F(ReferenceTest, UnlinkClearsBeforeCallingOutAndCannotReenter) {
  ReferenceFixture f;
  f.ref->CheckTypeAndAddToValidList(&f.props);
  f.Set("PROPS");
  ASSERT_TRUE(f.ref->IsResolved());
  f.controller.reentrant = f.ref;
  // The controller's notice calls back into this same function for the same instance. One notice
  // in total shows that the inner call ends there. Unlike removal from the valid list, unlinking
  // leaves no dummy behind.
  f.ref->UnlinkGSIData(&f.props);
  EXPECT_EQ(f.controller.destroyedNotices, 1);
  EXPECT_EQ(f.ref->Instance(), nullptr);
  EXPECT_FALSE(f.ref->IsResolved());
  // Cleared before the fixture destroys the reference, so that a notice sent during its
  // destruction does not call into it.
  f.controller.reentrant = nullptr;
}

TEST_F(ReferenceTest, RegistersAndLeavesItsController) {
  ReferenceFixture f;
  EXPECT_GE(f.controller.registered, 1);
  f.DestroyReference();
  // Exactly one, although registration may happen more than once.
  EXPECT_EQ(f.controller.deregistered, 1);
}

// The shared instance goes first: the reference holds nothing of it.
TEST_F(ReferenceTest, SharedInstanceGoingFirst) {
  ReferenceFixture f;
  auto* shared = new Props();
  shared->SetName("SHARED", false);
  f.controller.shared = {shared};
  f.ref->CheckTypeAndAddToValidList(shared);
  f.Set("SHARED");
  ASSERT_EQ(f.ref->Instance(), shared);
  // Emptied before the instance is destroyed, so the controller has no dead pointer to look
  // through.
  f.controller.shared.clear();
  shared->Destroy();
  EXPECT_EQ(f.ref->Instance(), nullptr);
  int equations = 0, nonZeros = 0;
  // Counting with no instance at all must simply return. The empty text that follows gives the
  // reference a dummy again.
  f.ref->CountEqnsAndNZs(equations, nonZeros);
  f.Set("");
  EXPECT_NE(f.ref->Instance(), nullptr);
}

// A reference in a block whose controller goes without telling it, and a
// controller made at the gone one's address (in one kept buffer); the shared
// instance belongs to another block that lives on.  The new controller
// hears nothing and resolves nothing for the reference.
TEST_F(ReferenceTest, ControllerMadeAtTheGoneControllersAddressIsNotTheReferences) {
  enum class Then { Destroyed, Renamed };
  struct Case {
    const char* name;
    bool resolved;
    Then then;
  };
  const Case cases[] = {
      {"a resolved reference destroyed", true, Then::Destroyed},
      {"a dummy destroyed with its reference", false, Then::Destroyed},
      {"a resolved reference named again", true, Then::Renamed},
      {"a dummy named again", false, Then::Renamed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Owns the shared instance separately, so replacing the controller in the slot does not touch
    // the instance.
    StructureController owner;  // the structure block
    Props props;
    props.SetName("PROPS", false);
    props.SetUpdateController(&owner, true);
    velt::test::ReusedAddress<StructureController> slot;
    DescribedModel block{"Model USER\tV1", {}};
    block.SetName("B2", false);
    auto* ref = new PropsRef();
    ref->AddProperty(&block, "GS", "", KR_DirectionNone, false);
    StructureController& first = slot.Make();
    first.shared.push_back(&props);
    block.SetUpdateController(&first, true);
    ref->SetUpdateController(&first, true);
    ref->CheckTypeAndAddToValidList(&props);
    KR_Value name(c.resolved ? "PROPS" : "", kUserWord);
    ref->Assign(&name);
    EXPECT_EQ(ref->IsResolved(), c.resolved);

    // Ends the first controller and builds another in the same buffer, so "first" must not be used
    // from here on. The new one also shares PROPS, so a reference that went by the address alone
    // would resolve and be noticed below.
    StructureController& reused = slot.Make();
    reused.shared.push_back(&props);
    if (c.then == Then::Renamed) {
      for (const char* text : {"", "PROPS"}) {
        KR_Value again(text, kUserWord);
        ref->Assign(&again);
      }
      EXPECT_FALSE(ref->IsResolved()) << "resolved through the controller made at the gone one's address";
    }
    block.ForgetChild(ref);
    ref->Destroy();
    EXPECT_EQ(reused.Calls(), 0);
    // No queue at all counts as an empty one.
    EXPECT_EQ(reused.Queue() != nullptr ? reused.Queue()->Elements() : 0u, 0u);
    // Done after the checks, so that nothing it sets off can enter the counts.
    block.SetUpdateController(nullptr, true);
  }
}

}  // namespace
