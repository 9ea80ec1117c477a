// Name dispatch of containers, ports and arrays, the wrapper's forwarding,
// and the shared argument accessor and error reporter.
#include <gtest/gtest.h>

#include <memory>

#include "tests/automation/automationkit.h"

namespace velt::automation::testing {
namespace {

// Looks up names on containers, ports, arrays and wrappers, then calls the numbers that come back
// and checks the result, status and error text. One number space serves everything: children are
// numbered from 1 by position, scripts from 4096 and built-in members from 8192, with 0 and -4 for
// the value and the enumerator. IdOf gives the number, Call makes a get or put with it, and
// RefusedGet checks a refusal together with its message. The last tests take the same paths from
// scripts run by the engine.
class NameDispatchTest : public velt::test::ModelTest {};

TEST_F(NameDispatchTest, GetIDsOfNamesOfAContainer) {
  FixtureModel m;
  struct Case { const wchar_t* name; HRESULT hr; DISPID id; };
  // A child's number is its position plus one: T is first and gets 1, SUB is fourth and gets 4.
  // Quotes around a child's name are ignored, and "Value" falls back to 0 because no child here
  // has that name.
  const Case cases[] = {
      {L"COUNT", S_OK, 8202}, {L"count", S_OK, 8202},     {L"_NewEnum", S_OK, -4},
      {L"ComponentList", S_OK, 8203}, {L"simulation", S_OK, 8193}, {L"Item", S_OK, 0},
      {L"T", S_OK, 1},        {L"t", S_OK, 1},           {L"X", S_OK, 3},
      {L"\"SUB\"", S_OK, 4},  {L"Value", S_OK, 0},       {L"Go", S_OK, 4096},
      {L"UpdateVariables", S_OK, 8280}, {L"Frobnicate", DISP_E_MEMBERNOTFOUND, 77777},
      {L"Countx", DISP_E_MEMBERNOTFOUND, 77777},  // only whole names match
      {L"IsInput", DISP_E_MEMBERNOTFOUND, 77777},  // only ports answer it
  };
  for (const Case& c : cases) {
    // A miss must give 77777; 0 would stand for the value member.
    DISPID id = 0;
    EXPECT_EQ(IdOf(m.root, c.name, id), c.hr) << velt::platform::ToUtf8(c.name);
    EXPECT_EQ(id, c.id) << velt::platform::ToUtf8(c.name);
  }
  // A script named "Count" loses to the member; a port answers its
  // direction members.
  DISPID id = 0;
  // The root refuses this same name in the table above.
  EXPECT_EQ(IdOf(m.in, L"isinput", id), S_OK);
  EXPECT_EQ(id, 8306);
  EXPECT_EQ(IdOf(m.in, L"IsOutput", id), S_OK);
  EXPECT_EQ(id, 8307);
}

// A child named "Value" wins over the value member; a child whose name
// starts past 'u' is found among the children.
TEST_F(NameDispatchTest, ChildrenComeBeforeTheValueFallback) {
  // VALUE gets the child number 1 here, not the 0 that the fallback would give.
  ScriptedModelType root;
  root.SetName("R", false);
  KR_REALVARIABLE value, zeta;
  value.AddProperty(&root, "VALUE", "", KR_DirectionNone, false);
  zeta.AddProperty(&root, "ZETA", "", KR_DirectionNone, false);
  DISPID id = 0;
  EXPECT_EQ(IdOf(root, L"Value", id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(IdOf(root, L"zeta", id), S_OK);
  EXPECT_EQ(id, 2);
}

// Children past 4,095 get numbers that are no script's and no member's.
TEST_F(NameDispatchTest, ChildNumbersNeverReachScriptsOrMembers) {
  ScriptedModelType root;
  root.SetName("BIG", false);
  // Takes number 4096, the one a plain position-plus-one rule would also give to child V4095.
  root.scripts = {{L"Go", L"x = 1"}};
  std::vector<std::unique_ptr<KR_REALVARIABLE>> children;
  for (int i = 0; i < 4097; ++i) {
    children.push_back(std::make_unique<KR_REALVARIABLE>(true));
    children.back()->AddProperty(&root, ("V" + std::to_string(i)).c_str(), "", KR_DirectionNone, true);
  }
  struct Case { const wchar_t* name; int position; };
  // Positions on both sides of the limit: V4094 would be number 4095, the last one below the
  // scripts, and V4095 the first to collide.
  for (const Case& c : {Case{L"V4093", 4093}, Case{L"V4094", 4094}, Case{L"V4095", 4095}, Case{L"V4096", 4096}}) {
    DISPID id = 0;
    ASSERT_EQ(IdOf(root, c.name, id), S_OK);
    // A number must lie within the child range or above 24 bits, clear of scripts and members.
    EXPECT_TRUE(id <= kDispChildLast || id > 0x00FFFFFF) << id;
    Call call;
    // The number must also lead back to the same child, so the lookup and the call have to agree
    // on how high positions are numbered.
    EXPECT_EQ(call.Get(root, id), S_OK);
    EXPECT_EQ(call.Node(), children[static_cast<size_t>(c.position)].get());
  }
  DISPID go = 0;
  EXPECT_EQ(IdOf(root, L"Go", go), S_OK);
  EXPECT_EQ(go, 4096);
  // A null child is accepted. The vector owns the children and is destroyed before root, so root
  // has to forget them first.
  root.ForgetChild(nullptr);
  for (auto& child : children) root.ForgetChild(child.get());
}

TEST_F(NameDispatchTest, NameCountParentAndItem) {
  FixtureModel m;
  Call name;
  EXPECT_EQ(name.Get(m.sub, 8194), S_OK);
  EXPECT_EQ(name.Text(), "B1.SUB");
  Call namePut;
  namePut.Str("other");
  // The call itself returns only DISP_E_EXCEPTION; the actual code and the text travel in the
  // EXCEPINFO.
  EXPECT_EQ(namePut.Put(m.root, 8194), DISP_E_EXCEPTION);
  EXPECT_EQ(namePut.info.scode, E_FAIL);
  EXPECT_EQ(namePut.Message(), "Cannot assign to Name property");
  Call exportPut;
  exportPut.Str("other");
  EXPECT_EQ(exportPut.Put(m.root, 8324), DISP_E_EXCEPTION);
  EXPECT_EQ(exportPut.info.scode, E_FAIL);
  EXPECT_EQ(exportPut.Message(), "Cannot assign to ExportHost");
  Call exportGet;  // no block adapter runs the model: no host block
  EXPECT_EQ(exportGet.Get(m.root, 8324), S_OK);
  EXPECT_EQ(exportGet.result.vt, VT_EMPTY);
  Call nameArgs;
  // A surplus index is answered by the status alone, and the result stays empty.
  nameArgs.Int(1);
  EXPECT_EQ(nameArgs.Get(m.root, 8194), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(nameArgs.result.vt, VT_EMPTY);

  Call count;
  EXPECT_EQ(count.Get(m.root, 8202), S_OK);
  EXPECT_EQ(count.result.lVal, m.root.ContainedObjects());
  Call parent;
  EXPECT_EQ(parent.Get(m.sub, 8197), S_OK);
  EXPECT_EQ(parent.Node(), &m.root);
  Call noParent;
  // Having no parent is not an error: the call succeeds with an empty result.
  EXPECT_EQ(noParent.Get(m.root, 8197), S_OK);
  EXPECT_EQ(noParent.result.vt, VT_EMPTY);

  // Item on a container counts from 0, unlike Item on sets and search results, so last is already
  // one too far.
  struct ItemCase { int n; HRESULT hr; KR_Containable* node; };
  const int last = m.root.ContainedObjects();
  for (const ItemCase& c : {ItemCase{0, S_OK, &m.t}, ItemCase{last - 1, S_OK, &m.in},
                            ItemCase{last, DISP_E_EXCEPTION, nullptr}, ItemCase{-1, DISP_E_EXCEPTION, nullptr}}) {
    Call item;
    item.Int(c.n);
    EXPECT_EQ(item.Get(m.root, 0), c.hr) << c.n;
    EXPECT_EQ(item.Node(), c.node);
    if (FAILED(c.hr)) {
      EXPECT_EQ(item.Message(), "Index out of range");
    }
  }
  // A real number is not converted to an index, even when it is whole.
  Call realIndex;
  realIndex.Real(1.0);
  EXPECT_TRUE(RefusedGet(realIndex, m.root, 0, "Integer value expected"));
  // Number 0 is both Item and the value: with no index it asks for the value, which a container
  // does not have.
  Call noValue;
  EXPECT_TRUE(RefusedGet(noValue, m.root, 0, "No Value Property"));
}

TEST_F(NameDispatchTest, ArgumentsAreCheckedBeforeTheyAreRead) {
  FixtureModel m;
  velt::test::PrintCapture printed;
  Call msg;  // no argument at all
  EXPECT_TRUE(RefusedGet(msg, m.root, 8206, "String argument expected for Msg"));
  Call hello;
  // The percent sign must come out as typed, which shows that the text is not used as a format
  // string.
  hello.Str("hello %s");
  EXPECT_EQ(hello.Get(m.root, 8206), S_OK);
  EXPECT_TRUE(printed.Saw("hello %s"));
  Call resolve;
  // Here a missing argument gives a plain status, whereas Msg above raises an exception with a
  // text.
  EXPECT_EQ(resolve.Get(m.root, 8278), DISP_E_BADPARAMCOUNT);
  Call isKind;  // a put carries only its value: no index argument
  isKind.Str("RealVariable");
  EXPECT_EQ(isKind.Put(m.root, 8198), DISP_E_EXCEPTION);
  // Puts without a value are refused, not read past the arguments.
  Call emptyPut;
  EXPECT_EQ(emptyPut.Put(m.root, 0), DISP_E_EXCEPTION);  // no value: refused before any read
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(DispArgs(&none).PutValue(), nullptr);
  EXPECT_EQ(DispArgs(nullptr).IndexCount(), 0u);
  // Two named arguments out of one in total: an unsigned 1 - 2 would wrap to a huge count, so the
  // accessor has to answer 0.
  DISPPARAMS badCounts{nullptr, nullptr, 1, 2};
  EXPECT_EQ(DispArgs(&badCounts).IndexCount(), 0u);
}

TEST_F(NameDispatchTest, ResolveIsKindOfAndNewSets) {
  FixtureModel m;
  Call found;
  found.Str("SUB");
  // Resolve returns the child itself, so the address can be compared.
  EXPECT_EQ(found.Get(m.root, 8278), S_OK);
  EXPECT_EQ(found.Node(), &m.sub);
  Call missing;
  missing.Str("NOPE.T");
  EXPECT_TRUE(RefusedGet(missing, m.root, 8278, "Unable to resolve path"));

  struct KindCase { const char* type; bool expected; };
  // A type name that is not known gives False like any other mismatch, not an error.
  for (const KindCase& c : {KindCase{"Block", false}, KindCase{"Model", false}, KindCase{"RealVariable", false},
                            KindCase{"nonsense", false}}) {
    Call kind;
    kind.Str(c.type);
    EXPECT_EQ(kind.Get(m.root, 8198), S_OK);
    EXPECT_EQ(kind.result.vt, VT_BOOL);
    EXPECT_EQ(kind.result.boolVal != 0, c.expected) << c.type;
  }

  Call ints;
  // A single number and a range combine to 1, 3, 4, 5, hence the size of 4 below.
  ints.Int(1).Str("3:5");
  EXPECT_EQ(ints.Get(m.root, 8286), S_OK);
  ASSERT_EQ(ints.result.vt, VT_DISPATCH);
  auto* set = dynamic_cast<KR_COMSetValueWrapper*>(ints.result.pdispVal);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Owner(), &m.root);
  EXPECT_EQ(set->Value().SetSize(), 4u);
  Call badSet;
  // A range must have integer ends, so this text is refused.
  badSet.Str("a:b");
  EXPECT_EQ(badSet.Get(m.root, 8286), DISP_E_EXCEPTION);
  EXPECT_EQ(badSet.result.vt, VT_EMPTY);  // the collection was released
  Call strings;
  strings.Str("b").Str("a");
  EXPECT_EQ(strings.Get(m.root, 8285), S_OK);
  Call putSet;
  putSet.Int(1);
  EXPECT_EQ(putSet.Put(m.root, 8286), DISP_E_EXCEPTION);
  EXPECT_EQ(putSet.Message(), "Invalid use of NewStringSet method");
}

TEST_F(NameDispatchTest, ControllerMembers) {
  FixtureModel m;
  Call disable;
  // Called on the sub-model, yet the lock is counted by the controller of the whole model.
  EXPECT_EQ(disable.Get(m.sub, 8199), S_OK);
  EXPECT_EQ(m.controller.LockCount(), 1);
  Call enable;
  // Brings the lock count back to 0, and the structural change is then the last call the
  // controller records.
  EXPECT_EQ(enable.Get(m.sub, 8200), S_OK);
  EXPECT_EQ(m.controller.LockCount(), 0);
  EXPECT_EQ(m.controller.calls.back(), "PerformStructuralChange");
  Call status;
  EXPECT_EQ(status.Get(m.root, 8290), S_OK);
  EXPECT_EQ(status.result.vt, VT_BSTR);
  // A model without a controller answers S_OK and nothing.
  ScriptedModelType lone;
  for (DISPID id : {8199, 8200, 8201, 8290, 8291, 8292}) {
    Call call;
    EXPECT_EQ(call.Get(lone, id), S_OK) << id;
    EXPECT_EQ(call.result.vt, VT_EMPTY) << id;
  }
  Call update;
  update.Int(1);
  EXPECT_EQ(update.Get(m.root, 8280), S_FALSE);
}

TEST_F(NameDispatchTest, ArrayElementsByChildNumber) {
  FixtureModel m;
  DISPID x = 0;
  // The calls below use X's child number with an index argument, which reaches an element of X in
  // one step, as Model.X(2) does in a script.
  ASSERT_EQ(IdOf(m.root, L"X", x), S_OK);
  Call existing;
  existing.Int(2);
  EXPECT_EQ(existing.Get(m.root, x), S_OK);
  EXPECT_EQ(existing.argErr, 0u);
  ASSERT_NE(existing.Node(), nullptr);
  EXPECT_STREQ(existing.Node()->Name(), "(2)");
  Call missing;  // incremental update on: a missing element is not made
  missing.Int(3);
  EXPECT_EQ(missing.Get(m.root, x), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(missing.argErr, 1u);
  // Even on failure the caller gets an object, a wrapper over no node, and argErr points at the
  // index.
  EXPECT_EQ(missing.result.vt, VT_DISPATCH);
  EXPECT_EQ(missing.Node(), nullptr);
  // With incremental update off, the same index that failed above now makes the element. Enable
  // below restores the count.
  m.controller.Disable();
  Call made;
  made.Int(3);
  EXPECT_EQ(made.Get(m.root, x), S_OK);
  ASSERT_NE(made.Node(), nullptr);
  m.controller.Enable();
  Call put;
  put.Int(3);
  EXPECT_EQ(put.Put(m.root, x), DISP_E_EXCEPTION);
  EXPECT_EQ(put.Message(), "Cannot assign to this property");
  // A caller that offers no place for the result is turned away.
  Call noResult;
  EXPECT_EQ(noResult.NoResult(m.root, x), DISP_E_MEMBERNOTFOUND);

  // The array itself.
  struct NameCase { const wchar_t* name; HRESULT hr; DISPID id; };
  // An array answers fewer names than a container: Parent is not among them.
  for (const NameCase& c : {NameCase{L"COUNT", S_OK, 8202}, NameCase{L"item", S_OK, 0},
                            NameCase{L"_newenum", S_OK, -4}, NameCase{L"name", S_OK, 8194},
                            NameCase{L"Parent", DISP_E_MEMBERNOTFOUND, 77777}}) {
    DISPID id = 0;
    EXPECT_EQ(IdOf(m.x, c.name, id), c.hr);
    EXPECT_EQ(id, c.id);
  }
  Call item;
  // A text index is converted to match an integer element, but a real one is refused below.
  item.Str("2");
  EXPECT_EQ(item.Get(m.x, 0), S_OK);
  EXPECT_STREQ(item.Node()->Name(), "(2)");
  Call realItem;
  realItem.Real(2.0);
  EXPECT_TRUE(RefusedGet(realItem, m.x, 0, "Item not found"));
  Call count;
  EXPECT_EQ(count.Get(m.x, 8202), S_OK);
  // Compared with the live count, since element 3 was added above.
  EXPECT_EQ(count.result.lVal, m.x.ContainedObjects());
  Call countProperty;
  EXPECT_EQ(countProperty.PropertyGet(m.x, 8202), E_FAIL);
  Call arrayName;
  EXPECT_EQ(arrayName.Get(m.x, 8194), S_OK);
  EXPECT_EQ(arrayName.Text(), "B1.X");
}

TEST_F(NameDispatchTest, PortDirections) {
  FixtureModel m;
  Call in;
  EXPECT_EQ(in.Get(m.in, 8306), S_OK);
  EXPECT_NE(in.result.boolVal, 0);
  Call out;
  EXPECT_EQ(out.Get(m.in, 8307), S_OK);
  EXPECT_EQ(out.result.boolVal, 0);
  Call put;
  put.Int(1);
  // The put is refused with E_INVALIDARG as its code, where a put to Name gives E_FAIL.
  EXPECT_EQ(put.Put(m.in, 8306), DISP_E_EXCEPTION);
  EXPECT_EQ(put.info.scode, E_INVALIDARG);
  EXPECT_EQ(put.Message(), "DispID_IsInput is a method not a property.");
}

TEST_F(NameDispatchTest, ScriptsByNumberAndText) {
  FixtureModel m;
  Call text;
  // Finds the script Go whatever the case, and returns its source without running it.
  text.Str("go");
  EXPECT_EQ(text.Get(m.root, 8298), S_OK);
  EXPECT_EQ(text.Text(), "Out.Echo \"went\"");
  Call none;
  // An unknown script is reported in the same way as one without text.
  none.Str("nothing");
  EXPECT_TRUE(RefusedGet(none, m.root, 8298, "Script Text is Empty"));
  Call args;
  // Calling a script by its number takes no arguments.
  args.Int(1);
  EXPECT_EQ(args.Get(m.root, 4096), DISP_E_BADPARAMCOUNT);
  // Lies in the script range but beyond the scripts the model has, so it fails without an
  // exception text.
  Call pastLast;
  EXPECT_EQ(pastLast.Get(m.root, 4099), E_FAIL);
  Call put;
  put.Int(1);
  EXPECT_EQ(put.Put(m.root, 4096), DISP_E_EXCEPTION);
  EXPECT_EQ(put.Message(), "Cannot assign to a script.");
}

TEST_F(NameDispatchTest, WrapperOfADestroyedNode) {
  auto* node = new ScriptedModelType();
  node->SetName("GONE", false);
  // The wrapper is made to outlive its node, which is destroyed further down while the wrapper is
  // still held.
  auto* wrapper = new KR_COMWrapper(node, true);
  DISPID id = 0;
  EXPECT_EQ(IdOf(*wrapper, L"Name", id), S_OK);
  // Static state, expected to be set after a lookup through a wrapper built with true.
  EXPECT_TRUE(KR_COMWrapper::g_bUseProperty);
  Call name;
  EXPECT_EQ(name.Get(*wrapper, id), S_OK);
  EXPECT_EQ(name.Text(), "GONE");
  node->Destroy();
  Call after;
  // The number was valid while the node lived; now calls and lookups both fail, and no interface
  // is given out.
  EXPECT_EQ(after.Get(*wrapper, id), E_NOTIMPL);
  EXPECT_EQ(IdOf(*wrapper, L"Name", id), E_NOTIMPL);
  void* out = nullptr;
  EXPECT_EQ(wrapper->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  // The count still reaches zero, so the wrapper's lifetime does not depend on the node.
  EXPECT_EQ(wrapper->Release(), 0u);
}

TEST_F(NameDispatchTest, ReporterAndStatusTexts) {
  // A caller may pass no EXCEPINFO; the text is then dropped and the returned code stays the same.
  EXPECT_EQ(ReportDispatchError(nullptr, E_FAIL, "x"), DISP_E_EXCEPTION);
  EXCEPINFO info{};
  info.bstrDescription = SysAllocString(L"old");  // freed, not leaked
  // Without a message, the text is looked up from the status code.
  EXPECT_EQ(ReportDispatchError(&info, E_FAIL, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_FAIL);
  EXPECT_EQ(velt::platform::BstrToUtf8(info.bstrDescription), "Unspecified error");
  // A code of 0 would read as success, so DISP_E_EXCEPTION is stored in its place.
  EXPECT_EQ(ReportDispatchError(&info, 0, "m"), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, DISP_E_EXCEPTION);
  // A long message is cut: 2000 characters come out as 1023.
  EXPECT_EQ(ReportDispatchError(&info, E_INVALIDARG, "%s", std::string(2000, 'y').c_str()), DISP_E_EXCEPTION);
  EXPECT_EQ(velt::platform::BstrToUtf8(info.bstrDescription).size(), 1023u);
  velt::platform::ClearExcepInfo(&info);
  std::string text;
  // An unknown code reports failure but still fills in a text that can be shown.
  EXPECT_EQ(GetStatusMessageText(static_cast<HRESULT>(0x80001234u), text), E_FAIL);
  EXPECT_EQ(text, "No status message available");
}

TEST_F(NameDispatchTest, ScriptsReachTheModelThroughTheEngine) {
  FixtureModel m;
  ScriptRun run(m.root);
  // Item(3) is the fourth child, SUB, because containers count from 0.
  EXPECT_EQ(run.Run(L"Out.Echo Model.Name, Model.Count, Model.SUB.Name, Model.Item(3).Name"),
            "B1 " + std::to_string(m.root.ContainedObjects()) + " B1.SUB B1.SUB");
  EXPECT_EQ(run.Run(L"n = 0\nFor Each c In Model\n n = n + 1\nNext\nOut.Echo n"),
            std::to_string(m.root.ContainedObjects()));
  // The set is 1, 3, 4, 5 and counts from 1, so s(2) is 3 and Item(4) is 5.
  EXPECT_EQ(run.Run(L"Set s = Model.NewIntegerSet(1, \"3:5\")\nOut.Echo s.Count(), s(2), s.Item(4)"), "4 3 5");
  EXPECT_EQ(run.Run(L"Out.Echo TypeName(Model.X(2)), TypeName(Model.Resolve(\"X(2)\"))"), "Object Object");
  EXPECT_EQ(run.Run(L"Out.Echo Model.IN.IsInput, Model.IN.IsOutput"), "True False");
  // An error raised in a script ends up in the text that Run returns.
  EXPECT_NE(run.Run(L"Model.Name = \"x\"").find("Cannot assign to Name property"), std::string::npos);
}

// A script names an element whose string index holds a '.': the element
// dispatch, the names it answers and Resolve all reach the one element.
TEST_F(NameDispatchTest, AStringIndexWithADotIsReachedFromAScript) {
  class StringVariableArray : public KR_BASE_S {
   public:
    // An array gets its elements from this override, so indexing by strings needs nothing but a
    // type to create.
    KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
  };
  // Declared before root, so it is destroyed after it.
  velt::test::RecordingController controller;
  ScriptedModelType root;
  KR_STRINGSET index;
  StringVariableArray y;
  root.SetName("B1", false);
  index.AddProperty(&root, "J", "", KR_DirectionNone, false);
  auto* members = new KR_StrSetValue();
  *members += "b.c";
  *members += "d";
  KR_Value value(members, false, 0u);
  value.SetWord(123u << 23);
  // The set must have its members before Synchronise, which makes one element for each of them.
  index.Assign(&value);
  y.AddProperty(&root, "Y", "", KR_DirectionNone, false);
  y.SetDim(index);
  int mode = 0;
  y.Synchronise(false, mode);
  root.SetUpdateController(&controller, true);
  ASSERT_EQ(y.ContainedObjects(), 2);
  ScriptRun run(root);
  // "b.c" and "B.C" reach the same element because case is ignored. Resolve accepts the index with
  // or without quotes and must not take the '.' inside it for a path separator. VBScript writes a
  // quote inside a string as two.
  EXPECT_EQ(run.Run(L"Model.Y(\"b.c\").Value = 5\nModel.Y(\"D\").Value = 6\n"
                    L"Out.Echo Model.Y(\"B.C\").Name, Model.Y(\"B.C\").Value, Model.Y(\"D\").Value\n"
                    L"Out.Echo Model.Resolve(\"Y(\"\"b.c\"\")\").Value, Model.Resolve(\"Y(B.C)\").Value"),
            "B1.Y(\"B.C\") 5 6|5 5");
  // Reads the element directly, to show that the script's 5 arrived there and was not just echoed
  // back.
  EXPECT_EQ(static_cast<KR_VarParamProp*>(y.Element(0))->Real(), 5.0);
  // Detaches the controller before any of the locals are destroyed.
  root.SetUpdateController(nullptr, true);
}

}  // namespace
}  // namespace velt::automation::testing
