// External, global and virtual references: resolution, the type checks
// that keep a holder from casting a node of the wrong class, and the
// sharing of globals in the top model.
#include <gtest/gtest.h>

#include <string>

#include "model/krexternal.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class ReferenceTest : public ModelTest {};

// An external whose accepted class is plain text chosen at run time, where KR_External takes it
// from its template argument. That lets one table of cases try several type names.
class NamedExternal : public KR_ExternalBase {
 public:
  explicit NamedExternal(const char* type) : m_type(type) {}
  const char* ExternalTypeName() override { return m_type; }

 private:
  // Borrowed, not copied: the text must outlive the external. The tests pass string literals.
  const char* m_type;
};

// A global of class T. NewDefaultGlobal supplies the object that Link() answers with when no
// object of that name and class can be shared.
template <class T>
class Global : public KR_GlobalBase {
 public:
  KR_Type* NewDefaultGlobal() override { return new T(true); }
};

// A top model with one sub-model, the smallest tree in which an external can resolve: the external
// goes into sub and its target into top, under the same name. sub is declared last and so is
// destroyed before top.
struct Enclosing {
  ScriptedModel top;
  ScriptedModel sub;
  Enclosing() {
    top.SetName("TOP", false);
    sub.AddProperty(&top, "SUB", "", KR_DirectionNone, false);
  }
};

// A node of another class under the external's name is refused, not cast;
// a subclass of the external's class is accepted.
TEST_F(ReferenceTest, ExternalsOfTheWrongClassAreRefused) {
  Enclosing m;
  KR_STRINGPARAMETER text;
  text.AddProperty(&m.top, "T", "", KR_DirectionNone, false);
  KR_INTEGERVARIABLE count;
  count.AddProperty(&m.top, "N", "", KR_DirectionNone, false);
  // Both externals ask for a real variable. The one named T meets a string parameter and the one
  // named N an integer variable, which derives from the real one, so only the second links.
  KR_External<KR_REALVARIABLE> wrong;
  wrong.AddProperty(&m.sub, "T", "", KR_DirectionNone, false);
  KR_External<KR_REALVARIABLE> derived;
  derived.AddProperty(&m.sub, "N", "", KR_DirectionNone, false);
  PrintCapture capture;
  EXPECT_EQ(wrong.UpdateInitialise(), E_FAIL);
  EXPECT_EQ(wrong.Link(), nullptr);
  EXPECT_TRUE(capture.Saw("A match for external T was found, but String parameter exported from VELT does not derive "
                          "from Real variable exported from VELT"));
  // A refused match also counts as missing, so the holder gets both messages, fails its
  // initialisation and keeps a null link.
  EXPECT_TRUE(capture.Saw("Missing external T"));
  EXPECT_EQ(derived.UpdateInitialise(), 0);
  // The cast turns the integer variable's address into that of its real variable base, so that
  // both sides have the same pointer type.
  EXPECT_EQ(&*derived, static_cast<KR_REALVARIABLE*>(&count));
}

// Externals only resolve in a model used as a sub-model.
TEST_F(ReferenceTest, ATopModelReportsEveryExternal) {
  ScriptedModel top;
  KR_REALVARIABLE feed;
  feed.AddProperty(&top, "FEED", "", KR_DirectionNone, false);
  // FEED exists in this very model and DUTY nowhere. Both fail alike, because a node beside the
  // external is no substitute for one in an enclosing model.
  KR_External<KR_REALVARIABLE> a, b;
  a.AddProperty(&top, "FEED", "", KR_DirectionNone, false);
  b.AddProperty(&top, "DUTY", "", KR_DirectionNone, false);
  PrintCapture capture;
  EXPECT_EQ(a.UpdateInitialise(), E_FAIL);
  EXPECT_EQ(b.UpdateInitialise(), E_FAIL);
  EXPECT_TRUE(capture.Saw("Missing external FEED, (a model containing an external property can only be used as a "
                          "sub-model)"));
  EXPECT_TRUE(capture.Saw("Missing external DUTY"));
  // Externals that failed to resolve are still counted.
  EXPECT_EQ(top.Externals(), 2);
}

TEST_F(ReferenceTest, AnEmptyMappedNameKeepsTheLocalName) {
  Enclosing m;
  KR_REALVARIABLE x;
  x.AddProperty(&m.top, "X", "", KR_DirectionNone, false);
  // The local name X and its terminator are followed by an empty mapped name, so the lookup in the
  // top model still uses X. Static storage keeps the text valid after the call, whether or not the
  // model copies it.
  static const char map[] = "X\0\0\0";
  m.sub.ExternalsMap(map);
  KR_External<KR_REALVARIABLE> external;
  external.AddProperty(&m.sub, "X", "", KR_DirectionNone, false);
  EXPECT_EQ(external.ExternalLink(), &x);
}

// Externals that find the instance of a virtual sub-model are checked
// against its type text and listed with the holder.
TEST_F(ReferenceTest, ExternalsOfVirtualInstances) {
  struct Case {
    const char* type;
    bool resolves;
  };
  // "Any Type" accepts whatever instance is found, "Mixer" names the instance's own class, and
  // "Heater" names one it does not derive from.
  const Case cases[] = {{"Any Type", true}, {"Mixer", true}, {"Heater", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Enclosing m;
    MixerHolder holder;
    // Adding a virtual holder returns the instance it made, not the holder. The instance leads
    // back to its holder through VirtualHolder().
    KR_Type* instance = holder.AddProperty(&m.top, "UNIT", "", KR_DirectionNone, false);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->VirtualHolder(), &holder);
    NamedExternal external(c.type);
    external.AddProperty(&m.sub, "UNIT", "", KR_DirectionNone, false);
    PrintCapture capture;
    EXPECT_EQ(external.UpdateInitialise(), c.resolves ? 0 : E_FAIL);
    EXPECT_EQ(holder.ExternalReferences(), c.resolves ? 1 : 0);
    // Comparing with !c.resolves checks both ways: the message must appear on a refusal and must
    // be absent on a match.
    EXPECT_EQ(capture.Saw("A match for external UNIT was found, but Mixer does not derive from Heater"), !c.resolves);
    EXPECT_EQ(capture.Saw("Missing external UNIT"), !c.resolves);
    if (c.resolves) {
      // Instanced again: the listed external follows the new instance.
      Mixer replacement;
      holder.RelinkExternals(&replacement);
      EXPECT_EQ(external.Link(), &replacement);
      // The replacement dies at the end of this block, so the external is linked back to the first
      // instance before its pointer can dangle.
      holder.RelinkExternals(instance);
    }
  }
}

TEST_F(ReferenceTest, DestroyingTheHolderClearsTheLinks) {
  Enclosing m;
  NamedExternal external("Any Type");
  {
    // The inner scope ends the holder's life while the external and both models are still alive.
    MixerHolder holder;
    holder.AddProperty(&m.top, "UNIT", "", KR_DirectionNone, false);
    external.AddProperty(&m.sub, "UNIT", "", KR_DirectionNone, false);
    // This must hold before going on: a link that was never made would also be null below, and the
    // test would pass without testing anything.
    ASSERT_EQ(external.UpdateInitialise(), 0);
  }
  EXPECT_EQ(external.Link(), nullptr);
}

// Globals of one name share one object in the top model; a global of
// another class under that name keeps a default of its own.
TEST_F(ReferenceTest, GlobalsShareOneObjectPerName) {
  Enclosing m;
  ScriptedModel other;
  other.AddProperty(&m.top, "OTHER", "", KR_DirectionNone, false);
  // The two globals sit in different sub-models, so the top model is the only place where they can
  // meet.
  Global<KR_REALVARIABLE> first, second;
  first.AddProperty(&m.sub, "G", "Global g", KR_DirectionNone, false);
  second.AddProperty(&other, "G", "", KR_DirectionNone, false);
  Global<KR_STRINGPARAMETER> mistyped;
  mistyped.AddProperty(&other, "G", "", KR_DirectionNone, false);
  EXPECT_EQ(first.UpdateInitialise(), 0);
  EXPECT_EQ(second.UpdateInitialise(), 0);
  ASSERT_NE(first.Link(), nullptr);
  EXPECT_EQ(first.Link(), second.Link());
  ASSERT_NE(m.top.Globals(), nullptr);
  EXPECT_EQ(m.top.Globals()->ContainedObjects(), 1);
  EXPECT_EQ(FullNameOf(*first.Link()), "TOP.GLOBAL.G");
  // The shared object stands in the tree below the top model, as its full name shows, so the
  // global that refers to it must not claim it as its own.
  EXPECT_FALSE(first.OwnsLink());

  PrintCapture capture;
  EXPECT_EQ(mistyped.UpdateInitialise(), E_FAIL);
  EXPECT_TRUE(capture.Saw("Missing global G"));
  // Even after a failed initialisation the link is not null: it is a default of the global's own
  // class, owned by the global and left out of the top model's globals, whose count stays at 1.
  EXPECT_TRUE(mistyped.OwnsLink());
  EXPECT_NE(dynamic_cast<KR_STRINGPARAMETER*>(mistyped.Link()), nullptr);
  EXPECT_EQ(m.top.Globals()->ContainedObjects(), 1);
}

TEST_F(ReferenceTest, TypedReferencesNameTheirClass) {
  // The texts are copied into strings while the temporary references that answer them are still
  // alive.
  const std::pair<std::string, std::string> names[] = {
      {KR_External<KR_STRINGSET>().ExternalTypeName(), "String set parameter exported from VELT"},
      {KR_External<KR_COMPONENTLISTNAME>().ExternalTypeName(), KR_COMPONENTLISTNAME::KR_ContainerId()},
      {KR_Virtual<KR_INTEGERPARAMETER>().VirtualBaseType(), "Integer parameter exported from VELT"},
  };
  for (const auto& [answered, expected] : names) EXPECT_EQ(answered, expected);
  KR_Virtual<KR_REALPARAMETER> holder;
  ScriptedModel top;
  KR_Type* instance = holder.AddProperty(&top, "R", "", KR_DirectionNone, false);
  ASSERT_NE(dynamic_cast<KR_REALPARAMETER*>(instance), nullptr);
  EXPECT_EQ(&*holder, instance);
  // The tree lists the instance under the name given to the holder, so a lookup finds the instance
  // itself.
  EXPECT_EQ(top.FindProperty("R"), instance);
}

}  // namespace
}  // namespace velt::test
