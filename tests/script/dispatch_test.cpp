// The engine against objects: the IDispatch calls it makes (flags,
// argument layout, default members, GetIDsOfNames at every access), the
// For Each protocol, error mapping, the Active Scripting surface (states,
// queued texts, named items and global members, error reports and their
// positions, interruption, nested engines) and exact reference counts.
#include <cfenv>

#include "platform/messagebox.h"

#include "platform/comruntime.h"
#include "tests/script/scriptkit.h"

namespace velt::script::testing {
namespace {

// Script syntax does not tell a method call from a property read, so the engine sends both flags
// and lets the object decide.
constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// Turns a braced list into a vector that EXPECT_EQ can compare with the recorded arguments.
std::vector<std::wstring> Args(std::initializer_list<const wchar_t*> list) { return {list.begin(), list.end()}; }

TEST(ScriptDispatch, CallsPassArgumentsReversedAndPutsNameTheValue) {
  FakeObject obj{{L"Method", 10}, {L"Prop", 11}, {L"Item", 12}, {L"Ref", 13}};
  obj.props[10] = Value::I2(0);
  Harness h;
  h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
  // Run gives back the echoed lines joined by "|", with "error n" at the end if the text failed.
  // An empty result means no output and no error.
  ASSERT_EQ(h.Run(L"Obj.Method 1, \"a\", 2.5\n"
                  L"Obj.Prop = 5\n"
                  L"Obj.Item(2) = \"x\"\n"
                  L"Set Obj.Ref = Obj\n"
                  L"Call Obj.Method(True, Empty)\n"
                  L"x = Obj.Method(Nothing)"),
            L"");
  ASSERT_EQ(obj.calls.size(), 6u);
  const auto& c = obj.calls;
  EXPECT_EQ(c[0].id, 10);
  EXPECT_EQ(c[0].flags, kGet);
  // IDispatch takes arguments last to first, so 1, "a", 2.5 arrives as 2.5, "a", 1. A small
  // integer literal travels as I2.
  EXPECT_EQ(c[0].args, Args({L"R8:2.5", L"BSTR:a", L"I2:1"}));
  EXPECT_TRUE(c[0].named.empty());
  EXPECT_TRUE(c[0].hadResult && c[0].hadExcepInfo && c[0].hadArgErr);
  EXPECT_EQ(c[1].flags, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(c[1].args, Args({L"I2:5"}));
  EXPECT_EQ(c[1].named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  EXPECT_EQ(c[2].id, 12);
  // The value being assigned comes first, named DISPID_PROPERTYPUT, and the index follows it as an
  // ordinary argument.
  EXPECT_EQ(c[2].args, Args({L"BSTR:x", L"I2:2"}));
  EXPECT_EQ(c[2].named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  // Set passes the object itself and is marked by its own flag, where a plain assignment uses
  // DISPATCH_PROPERTYPUT.
  EXPECT_EQ(c[3].flags, DISPATCH_PROPERTYPUTREF);
  EXPECT_EQ(c[3].args, Args({L"DISPATCH"}));
  EXPECT_EQ(c[4].args, Args({L"EMPTY", L"BOOL:true"}));
  EXPECT_EQ(c[5].args, Args({L"DISPATCH:null"}));
  // One name per lookup, at every access.
  EXPECT_EQ(obj.asked.size(), 6u);
  for (UINT n : obj.lookupCounts) EXPECT_EQ(n, 1u);
}

TEST(ScriptDispatch, ObjectsInValueContextsAreReadThroughTheirDefaultMember) {
  FakeObject inner{{L"Name", 20}};
  inner.props[DISPID_VALUE] = Value::I2(7);
  FakeObject obj{{L"Inner", 21}};
  obj.props[21] = Value::Object(&inner);
  obj.behaviour = [&](DISPID id, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*) -> HRESULT {
    // S_FALSE hands the call back to the fake, which then answers from props. That is how Inner
    // still resolves while this handler deals with the default member.
    if (id != DISPID_VALUE) return S_FALSE;
    // obj(i) answers i * 10; obj alone answers 3.
    VariantInit(result);
    result->vt = VT_I4;
    // The script's literal 4 arrives as I2, so it is read from iVal: 4 * 10 = 40.
    result->lVal = p->cArgs ? p->rgvarg[0].iVal * 10 : 3;
    return S_OK;
  };
  {
  // The harness lives in its own scope so that references held by script variables such as y are
  // gone before the counts are checked.
  Harness h;
  h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
  // Obj alone reads as 3, so Obj + 1 is 4, and Inner reads as 7, so doubling it gives 14. VarType
  // reports the type of the default value (3 for I4, 2 for I2), while TypeName and Is look at the
  // object itself.
  EXPECT_EQ(h.Run(L"x = Obj\nOut.Echo x, Obj + 1, Obj(4), CStr(Obj.Inner), Obj.Inner * 2\n"
                  L"Set y = Obj.Inner\nOut.Echo TypeName(y), y Is Obj.Inner, y Is Obj\n"
                  L"If Obj.Inner = 7 Then Out.Echo \"cond\"\nOut.Echo VarType(Obj), VarType(Obj.Inner), TypeName(Obj)"),
            L"3 4 40 7 14|Object True False|cond|3 2 Object");
  const auto& first = obj.calls[0];
  EXPECT_EQ(first.id, DISPID_VALUE);
  EXPECT_EQ(first.flags, kGet);
  EXPECT_TRUE(first.args.empty());
  }
  obj.props.clear();  // drop the reference to inner before the check
  EXPECT_EQ(inner.refs, 1u);
  EXPECT_EQ(obj.refs, 1u);
}

TEST(ScriptDispatch, SetNeedsAnObjectAndLetOfAnObjectPutsItsValue) {
  FakeObject src;
  src.props[DISPID_VALUE] = Value::Str(L"dflt");
  FakeObject obj{{L"P", 30}};
  {
  Harness h;
  h.AddItem(L"Src", &src, SCRIPTITEM_ISVISIBLE);
  h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
  // The plain assignment reads Src's default member and puts the string; Set puts the object. The
  // last statement gives Set a number and fails with 424 without reaching Obj, which leaves two
  // calls.
  EXPECT_EQ(h.Run(L"Obj.P = Src\nSet Obj.P = Src\nSet x = 5"), L"error 424");
  ASSERT_EQ(obj.calls.size(), 2u);
  EXPECT_EQ(obj.calls[0].args, Args({L"BSTR:dflt"}));
  EXPECT_EQ(obj.calls[1].args, Args({L"DISPATCH"}));
  }
  // Empties the fake's stored values first, since the value put by Set may hold a reference to
  // Src.
  obj.props.clear();
  EXPECT_EQ(src.refs, 1u);
  EXPECT_EQ(obj.refs, 1u);
}

TEST(ScriptDispatch, GlobalMembersComeAfterScriptNamesAndTakeAssignments) {
  FakeObject model{{L"T", 40}, {L"Solve", 41}, {L"Out", 42}};
  model.props[40] = Value::R8(300.5);
  model.behaviour = [](DISPID id, WORD flags, DISPPARAMS*, VARIANT*, EXCEPINFO* info) -> HRESULT {
    // Refuses a put to T but lets a read fall through to props, so the script can both print T and
    // fail to assign it.
    if (id == 40 && (flags & DISPATCH_PROPERTYPUT)) {
      info->scode = E_FAIL;
      info->bstrDescription = SysAllocString(L"Cannot assign to this property");
      return DISP_E_EXCEPTION;
    }
    return S_FALSE;
  };
  Harness h;
  h.AddItem(L"Model", &model, SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE | SCRIPTITEM_GLOBALMEMBERS);
  // Dim Solve hides the model's member of that name, so Solve = 2 sets a variable. implicitVar is
  // unknown to the model and becomes a variable too. T is not declared in the script, so T = 5
  // goes to the model, which refuses it.
  EXPECT_EQ(h.Run(L"Out.Echo T, Model.T\nDim Solve\nSolve = 2\nOut.Echo Solve\nimplicitVar = 3\nOut.Echo implicitVar\n"
                  L"On Error Resume Next\nT = 5\nOut.Echo Err.Description"),
            L"300.5 300.5|2|3|Cannot assign to this property");
  // The item was fetched once, by its name as given, for its IUnknown.
  int fetches = 0;
  for (const auto& [name, mask] : h.site.itemRequests) {
    if (name == L"Model") {
      ++fetches;
      EXPECT_EQ(mask, SCRIPTINFO_IUNKNOWN);
    }
  }
  EXPECT_EQ(fetches, 1);
  // "Out" is a visible item first, so the model's member of that name is not asked.
  for (const std::wstring& asked : model.asked) EXPECT_NE(asked, L"Out");
}

TEST(ScriptDispatch, TheHostsItemFlagsMakeMembersGlobal) {
  // The script host adds its items with 0x46 (visible, source, and the bit
  // it means as global members).
  FakeObject model{{L"T", 40}};
  model.props[40] = Value::I2(8);
  Harness h;
  h.AddItem(L"Model", &model, 0x46);
  EXPECT_EQ(h.Run(L"Out.Echo T, Model.T"), L"8 8");
  FakeObject hidden{{L"U", 41}};
  hidden.props[41] = Value::I2(9);
  // Visible alone does not make an item's members global. U is therefore an undeclared name, which
  // Option Explicit turns into error 500.
  h.AddItem(L"Hidden", &hidden, SCRIPTITEM_ISVISIBLE);
  // The earlier "8 8" appears again because the harness keeps its output from one run to the next.
  EXPECT_EQ(h.Run(L"Option Explicit\nOut.Echo U"), L"8 8|error 500");
}

TEST(ScriptDispatch, ForEachEnumeratesAndReleasesTheEnumeratorOnEveryExit) {
  // The enumerators count themselves here, so a value of 0 after a script means that the one it
  // used has been released.
  int live = 0;
  int failAt = -1;
  FakeObject coll{{L"Count", 50}};
  coll.behaviour = [&](DISPID id, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*) -> HRESULT {
    if (id != DISPID_NEWENUM) return S_FALSE;
    VariantInit(result);
    result->vt = VT_UNKNOWN;
    // The reference stored in the result belongs to the engine, which has to release it however
    // the loop ends. failAt is read at this moment, so changing it later affects enumerators made
    // after that.
    result->punkVal = new FakeEnum({Value::I2(1), Value::Str(L"two"), Value::I2(3)}, &live, failAt);
    return S_OK;
  };
  // Leaves the loop in different ways: running out, Exit For, Exit Sub, an error, and Exit Do from
  // an outer loop. Under On Error Resume Next a failing statement in the body must not end the
  // loop. A plain number cannot be enumerated and gives 451.
  const ScriptCase cases[] = {
      {L"For Each x In Coll : Out.Echo x : Next", L"1|two|3"},
      {L"For Each x In Coll\n If x = \"two\" Then Exit For\n Out.Echo x\nNext\nOut.Echo \"after\"", L"1|after"},
      {L"Sub S()\n For Each x In Coll\n  Exit Sub\n Next\nEnd Sub\nS\nOut.Echo \"back\"", L"back"},
      {L"For Each x In Coll\n Out.Echo 1 / 0\nNext", L"error 11"},
      {L"On Error Resume Next\nFor Each x In Coll\n y = 1 / 0\n Out.Echo x\nNext", L"1|two|3"},
      {L"i = 0\nDo\n For Each x In Coll\n  Exit Do\n Next\nLoop\nOut.Echo \"done\"", L"done"},
      {L"For Each x In 5 : Next", L"error 451"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.AddItem(L"Coll", &coll, SCRIPTITEM_ISVISIBLE);
    EXPECT_EQ(Narrow(h.Run(c.script)), Narrow(c.expected)) << Narrow(c.script);
    EXPECT_EQ(live, 0) << Narrow(c.script);
  }
  // The call asks _NewEnum with the read flags.
  EXPECT_EQ(coll.calls[0].id, DISPID_NEWENUM);
  EXPECT_EQ(coll.calls[0].flags, kGet);
  // A failing Next becomes a runtime error, and the enumerator still goes.
  failAt = 1;
  Harness h;
  h.AddItem(L"Coll", &coll, SCRIPTITEM_ISVISIBLE);
  EXPECT_EQ(h.Run(L"For Each x In Coll : Out.Echo x : Next"), L"1|error " + std::to_wstring(E_FAIL));
  EXPECT_EQ(live, 0);
}

TEST(ScriptDispatch, WithReachesItsObjectAndReleasesItAtTheEnd) {
  FakeObject inner{{L"Q", 91}};
  inner.props[91] = Value::I2(4);
  FakeObject obj{{L"P", 90}, {L"Inner", 92}};
  obj.props[90] = Value::Str(L"p");
  obj.props[92] = Value::Object(&inner);
  {
    Harness h;
    h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
    // .P & "q" reads and writes Obj, giving "pq". Inside the nested block the leading dot means
    // Inner, so .Q * 2 is 8. The later blocks leave by Exit Sub and by an error, the two paths
    // that do not reach End With.
    EXPECT_EQ(h.Run(L"With Obj\n .P = .P & \"q\"\n Out.Echo .P\n With .Inner\n  Out.Echo .Q * 2\n End With\nEnd With\n"
                    L"Sub S()\n With Obj.Inner : Exit Sub : End With\nEnd Sub\nS\nWith Obj.Inner\n x = 1 / 0\nEnd With"),
              L"pq|8|error 11");
    // Neither the Exit Sub nor the error left a reference behind.
    EXPECT_EQ(inner.refs, 2u);  // obj's property holds one
  }
  obj.props.clear();
  EXPECT_EQ(inner.refs, 1u);
}

TEST(ScriptDispatch, SafeArraysFromObjectsIndexAndEnumerate) {
  FakeObject obj{{L"Values", 60}};
  obj.behaviour = [](DISPID id, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*) -> HRESULT {
    if (id != 60) return S_FALSE;
    // Three elements from index 0 hold 1.5, 3 and 4.5, so UBound is 2, v(1) is 3 and the sum is 9.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
      VARIANT v;
      v.vt = VT_R8;
      v.dblVal = 1.5 * (i + 1);
      // SafeArrayPutElement stores a copy, so v can be reused in the next round.
      SafeArrayPutElement(sa, &i, &v);
    }
    VariantInit(result);
    result->vt = VT_ARRAY | VT_VARIANT;
    // The array goes to the caller along with the result, and clearing that VARIANT frees it.
    result->parray = sa;
    return S_OK;
  };
  Harness h;
  h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
  EXPECT_EQ(h.Run(L"v = Obj.Values\nOut.Echo LBound(v), UBound(v), v(1), IsArray(v)\n"
                  L"For Each x In Obj.Values : s = s + x : Next : Out.Echo s"),
            L"0 2 3 True|9");
}

TEST(ScriptDispatch, FailuresMapToTheLanguagesNumbers) {
  struct Mapping {
    HRESULT hr;
    int32_t number;
  };
  // Dispatch errors and E_OUTOFMEMORY become the language's small numbers. E_FAIL and E_INVALIDARG
  // have no such number here and reach the script as the full HRESULT.
  const Mapping mappings[] = {
      {DISP_E_MEMBERNOTFOUND, 438}, {DISP_E_UNKNOWNNAME, 438}, {DISP_E_BADPARAMCOUNT, 450},
      {DISP_E_TYPEMISMATCH, 13},    {DISP_E_PARAMNOTFOUND, 448}, {DISP_E_OVERFLOW, 6},
      {E_OUTOFMEMORY, 7},           {E_FAIL, E_FAIL},            {E_INVALIDARG, E_INVALIDARG},
  };
  for (const Mapping& m : mappings) {
    FakeObject obj{{L"M", 70}};
    obj.behaviour = [&](DISPID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*) -> HRESULT {
      // A failing call may have written a result; the engine clears it.
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(L"junk");
      return m.hr;
    };
    Harness h;
    h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
    // Err.Description must match the engine's own text for the number, and so must not contain the
    // "junk" left in the result.
    EXPECT_EQ(h.Run(L"On Error Resume Next\nObj.M\nOut.Echo Err.Number\nOut.Echo Err.Description"),
              std::to_wstring(m.number) + L"|" + DescribeError(m.number));
  }
  // This object knows no names, so the failure comes from the name lookup and not from a call.
  FakeObject obj;
  Harness h;
  h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
  EXPECT_EQ(h.Run(L"Out.Echo 1\nObj.Missing"), L"1|error 438");
  EXPECT_EQ(h.site.errors[0].line, 1u);
  EXPECT_NE(h.site.errors[0].description.find(L"'Missing'"), std::wstring::npos);
}

// A deferred fill-in: the object raises the exception with the details left out and supplies this
// function, which the engine must call before it reads them.
HRESULT FillIn(EXCEPINFO* info) {
  info->bstrDescription = SysAllocString(L"filled in later");
  info->bstrSource = SysAllocString(L"Model");
  // Codes of the form 0x800Annnn carry a script error number in their low 16 bits, so the script
  // sees 1234.
  info->scode = static_cast<SCODE>(0x800A0000u | 1234u);
  return S_OK;
}

TEST(ScriptDispatch, ExceptionsCarryTheirNumberTextAndSource) {
  FakeObject obj{{L"Now", 80}, {L"Later", 81}, {L"Coded", 82}};
  // Raises an exception in three ways: with details in place, with details deferred to FillIn, and
  // with a number in wCode instead of scode. Strings placed in EXCEPINFO pass to the caller, which
  // frees them.
  obj.behaviour = [](DISPID id, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* info) -> HRESULT {
    if (id == 80) {
      info->scode = E_FAIL;
      info->bstrDescription = SysAllocString(L"right now");
    } else if (id == 81) {
      info->pfnDeferredFillIn = &FillIn;
    } else {
      info->wCode = 1001;
      info->bstrSource = SysAllocString(L"Coder");
      info->bstrHelpFile = SysAllocString(L"help");
    }
    return DISP_E_EXCEPTION;
  };
  Harness h;
  h.AddItem(L"Obj", &obj, SCRIPTITEM_ISVISIBLE);
  // The first exception names no source, so Err.Source falls back to the engine's own. On Error
  // GoTo 0 switches handling off, and the final Obj.Now is then the one failure that reaches the
  // site.
  EXPECT_EQ(h.Run(L"On Error Resume Next\n"
                  L"Obj.Now : Out.Echo Err.Number, Err.Description, Err.Source\n"
                  L"Obj.Later : Out.Echo Err.Number, Err.Description, Err.Source\n"
                  L"Obj.Coded : Out.Echo Err.Number, Err.Source\n"
                  L"On Error GoTo 0\nObj.Now"),
            std::to_wstring(E_FAIL) + L" right now VBScript runtime error|1234 filled in later Model|1001 Coder|error " +
                std::to_wstring(E_FAIL));
  ASSERT_EQ(h.site.errors.size(), 1u);
  EXPECT_EQ(h.site.errors[0].scode, E_FAIL);
  EXPECT_EQ(h.site.errors[0].description, L"right now");
}

TEST(ScriptDispatch, ErrorReportsGiveThePositionFromTheStartLine) {
  Harness h;
  EXPECT_EQ(h.Parse(L"Out.Echo 1\n  Out.Echo 1 / 0\nOut.Echo 3", 10, 77), SCRIPT_E_REPORTED);
  ASSERT_EQ(h.site.errors.size(), 1u);
  const Reported& r = h.site.errors[0];
  // Division by zero is error 11, or 0xB, placed in the low half of 0x800A0000.
  EXPECT_EQ(r.scode, static_cast<SCODE>(0x800A000Bu));
  EXPECT_EQ(r.line, 11u);
  // Columns count from 0 here: the two leading spaces put the statement at 2.
  EXPECT_EQ(r.column, 2);
  EXPECT_EQ(r.context, 77u);
  EXPECT_EQ(r.lineText, L"  Out.Echo 1 / 0");
  EXPECT_EQ(r.source, L"VBScript runtime error");
  EXPECT_EQ(h.out.Joined(), L"1");  // the error stops this text only
  EXPECT_EQ(h.Parse(L"Out.Echo 4"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"1|4");
  // An error inside a procedure is placed where it happened.
  EXPECT_EQ(h.Parse(L"Sub S()\n  x = 1 / 0\nEnd Sub", 20), S_OK);
  EXPECT_EQ(h.Parse(L"S", 30), SCRIPT_E_REPORTED);
  EXPECT_EQ(h.site.errors.back().line, 21u);
  // The site's enter and leave notices have to balance even though two of these texts ended in an
  // error.
  EXPECT_EQ(h.site.entered, h.site.left);
}

TEST(ScriptDispatch, ACompileErrorRunsNothingAndLeavesTheModuleAsItWas) {
  Harness h;
  EXPECT_EQ(h.Parse(L"Dim a\nOut.Echo \"ran\"\nSub Keep()\nEnd Sub\nx = (", 5), SCRIPT_E_REPORTED);
  ASSERT_EQ(h.site.errors.size(), 1u);
  EXPECT_EQ(h.site.errors[0].line, 9u);
  EXPECT_TRUE(h.out.lines.empty());
  // Neither `a` nor `Keep` was declared by the failed text.
  EXPECT_EQ(h.Parse(L"Option Explicit\nOn Error Resume Next\na = 1\nOut.Echo Err.Number\nKeep\nOut.Echo Err.Number"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"500|500");
}

TEST(ScriptDispatch, ScriptLevelNamesPersistAcrossTexts) {
  Harness h;
  EXPECT_EQ(h.Parse(L"Dim a : a = 5\nFunction F(x)\n F = x * a\nEnd Function\nConst K = 3\nimplicit = 4"), S_OK);
  // F reads the script-level a when it runs: 2 * 5 = 10 at first, then 2 * 6 = 12 after a later
  // text changes a.
  EXPECT_EQ(h.Parse(L"Out.Echo F(2), K, implicit\na = 6\nOut.Echo F(2)"), S_OK);
  // A later text may replace a procedure.
  EXPECT_EQ(h.Parse(L"Function F(x)\n F = -x\nEnd Function\nOut.Echo F(2)"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"10 3 4|12|-2");
}

TEST(ScriptDispatch, NamesAreBoundToProceduresAndVariablesOfLaterTexts) {
  Harness h;
  // B, later and Helper do not exist yet when this procedure is compiled. They have to be found
  // when A runs, after the second text has defined them.
  EXPECT_EQ(h.Parse(L"Sub A()\n Out.Echo B(2), later\n Helper 3\nEnd Sub"), S_OK);
  EXPECT_EQ(h.Parse(L"Function B(x)\n B = x * 10\nEnd Function\nSub Helper(n)\n Out.Echo \"helper\", n\nEnd Sub\n"
                    L"Dim later : later = \"v\""), S_OK);
  EXPECT_EQ(h.Parse(L"A"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"20 v|helper 3");
  // An implicit variable, redimensioned, then declared by a later text.
  EXPECT_EQ(h.Parse(L"y = 1\nReDim y(3)\nSub ShowY()\n Out.Echo UBound(y)\nEnd Sub"), S_OK);
  // The Dim names a variable that already holds an array. It must leave the value in place, so
  // ShowY still finds the upper bound 3.
  EXPECT_EQ(h.Parse(L"Dim y\nShowY"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"20 v|helper 3|3");
}

TEST(ScriptDispatch, TextsParsedBeforeStartRunOnStartInOrder) {
  // The harness leaves the engine unstarted, so texts are queued. Parse answers S_OK even for the
  // one that will fail, because none has run yet.
  Harness h(false);
  EXPECT_EQ(h.Parse(L"Out.Echo 1"), S_OK);
  EXPECT_EQ(h.Parse(L"Out.Echo 1 / 0"), S_OK);
  EXPECT_EQ(h.Parse(L"Out.Echo 3"), S_OK);
  EXPECT_TRUE(h.out.lines.empty());
  EXPECT_EQ(h.engine->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  // The error in the second text ends that text alone; the third still runs, and the site gets one
  // report.
  EXPECT_EQ(h.out.Joined(), L"1|3");
  EXPECT_EQ(h.site.errors.size(), 1u);
  SCRIPTSTATE state;
  h.engine->GetScriptState(&state);
  EXPECT_EQ(state, SCRIPTSTATE_STARTED);
  EXPECT_EQ(h.site.states, (std::vector<SCRIPTSTATE>{SCRIPTSTATE_INITIALIZED, SCRIPTSTATE_STARTED}));
}

TEST(ScriptDispatch, CloseReleasesEverythingAndLaterCallsStillSucceed) {
  TestSite site;
  FakeObject obj{{L"P", 1}};
  obj.props[1] = Value::I2(1);
  site.items[L"Obj"] = &obj;
  IActiveScript* engine = nullptr;
  ASSERT_EQ(CreateEngine(nullptr, IID_IActiveScript, reinterpret_cast<void**>(&engine)), S_OK);
  IActiveScriptParse64* parser = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser)), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(parser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // COM identity: asking any interface of an object for IUnknown must give the same pointer, so
  // the parser and the engine prove to be one object.
  EXPECT_EQ(unknown, static_cast<IUnknown*>(engine));
  unknown->Release();
  engine->SetScriptSite(&site);
  // One reference is the test's own and the other the engine's, which it has to give back on
  // Close.
  EXPECT_EQ(site.refs, 2u);
  parser->InitNew();
  engine->AddNamedItem(L"Obj", SCRIPTITEM_ISVISIBLE);
  engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  EXPECT_EQ(parser->ParseScriptText(L"Set keep = Obj\nx = Obj.P", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr), S_OK);
  EXPECT_GT(obj.refs, 1u);
  EXPECT_EQ(engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0), S_OK);
  EXPECT_EQ(engine->Close(), S_OK);
  // Close drops the named item, the script variable keep and the site, although both interface
  // pointers to the engine are still held.
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(site.refs, 1u);
  EXPECT_EQ(site.states.back(), SCRIPTSTATE_CLOSED);
  EXPECT_EQ(engine->SetScriptSite(nullptr), S_OK);
  // A closed engine still accepts a null site but refuses to run text.
  EXPECT_EQ(parser->ParseScriptText(L"x = 1", nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr), E_UNEXPECTED);
  // Both interfaces share one count: releasing the parser leaves 1, and releasing the engine
  // brings it to 0.
  EXPECT_EQ(parser->Release(), 1u);
  EXPECT_EQ(engine->Release(), 0u);
}

TEST(ScriptDispatch, ReleasingWithoutCloseReleasesEverythingToo) {
  TestSite site;
  FakeObject obj{{L"P", 1}};
  site.items[L"Obj"] = &obj;
  IActiveScript* engine = nullptr;
  ASSERT_EQ(CreateEngine(nullptr, IID_IActiveScript, reinterpret_cast<void**>(&engine)), S_OK);
  IActiveScriptParse64* parser = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser)), S_OK);
  engine->SetScriptSite(&site);
  parser->InitNew();
  engine->AddNamedItem(L"Obj", SCRIPTITEM_ISVISIBLE);
  engine->SetScriptState(SCRIPTSTATE_STARTED);
  EXPECT_EQ(parser->ParseScriptText(L"Set a = Obj : Dim b(1) : Set b(0) = Obj", nullptr, nullptr, nullptr, 0, 0, 0,
                                    nullptr, nullptr),
            S_OK);
  // One reference each for the test, the named item, the variable a and the array element b(0).
  EXPECT_EQ(obj.refs, 4u);
  // The parser goes first here, the engine last.
  EXPECT_EQ(parser->Release(), 1u);
  EXPECT_EQ(engine->Release(), 0u);
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(site.refs, 1u);
}

TEST(ScriptDispatch, InterruptStopsTheRunningTextAtTheNextStatement) {
  // Declared before the handler, which captures it by reference, and filled in once the harness
  // exists.
  IActiveScript* engine = nullptr;
  FakeObject ctl{{L"Stop", 1}};
  ctl.behaviour = [&](DISPID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*) -> HRESULT {
    return engine->InterruptScriptThread(SCRIPTTHREADID_CURRENT, nullptr, 0);
  };
  Harness h;
  h.AddItem(L"Ctl", &ctl, SCRIPTITEM_ISVISIBLE);
  engine = h.engine;
  // The loop has no exit of its own, so the test ends only if the interrupt works. Being
  // interrupted counts as success: Parse returns S_OK, no error is reported and the second Echo
  // does not run.
  EXPECT_EQ(h.Parse(L"Out.Echo 1\nDo\n Ctl.Stop\nLoop\nOut.Echo 2"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"1");
  EXPECT_TRUE(h.site.errors.empty());
  // Idle, it answers S_OK and keeps nothing for the next text.
  EXPECT_EQ(h.engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0), S_OK);
  EXPECT_EQ(h.Parse(L"Out.Echo 3"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"1|3");
}

TEST(ScriptDispatch, CloseFromInsideTheScriptStopsItSafely) {
  IActiveScript* engine = nullptr;
  FakeObject ctl{{L"Close", 1}};
  // The engine is closed while it is still inside the call to this object, with a procedure and
  // the text that called it both unfinished.
  ctl.behaviour = [&](DISPID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*) -> HRESULT { return engine->Close(); };
  Harness h;
  h.AddItem(L"Ctl", &ctl, SCRIPTITEM_ISVISIBLE);
  engine = h.engine;
  EXPECT_EQ(h.Parse(L"Sub S()\n Ctl.Close\n Out.Echo \"not after close\"\nEnd Sub\nOut.Echo 1\nS\nOut.Echo 2"), S_OK);
  EXPECT_EQ(h.out.Joined(), L"1");
  // Back to the test's own reference, even though the object was in use when the engine closed.
  EXPECT_EQ(ctl.refs, 1u);
  EXPECT_EQ(h.Parse(L"Out.Echo 3"), E_UNEXPECTED);
}

TEST(ScriptDispatch, ANestedEngineRunsWhileTheOuterIsMidStatement) {
  FakeObject runner{{L"Nested", 1}};
  std::wstring innerOutput;
  runner.behaviour = [&](DISPID, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*) -> HRESULT {
    // A complete second engine is created, run and destroyed inside one call from the outer one.
    // Its output is copied out before it goes.
    Harness inner;
    inner.Parse(std::wstring(velt::platform::BstrView(p->rgvarg[0].bstrVal)));
    innerOutput = inner.out.Joined();
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = static_cast<LONG>(inner.out.lines.size());
    return S_OK;
  };
  Harness outer;
  outer.AddItem(L"Runner", &runner, SCRIPTITEM_ISVISIBLE);
  // The inner text prints 2 and then fails on F, so it has one line and Nested returns 1. F(1) is
  // then 1 + 1 = 2, and adding the outer a gives 3; had the inner a = 2 leaked out, the sum would
  // be 4.
  EXPECT_EQ(outer.Run(L"Dim a : a = 1\nFunction F(n)\n F = n + Runner.Nested(\"Dim a : a = 2 : Out.Echo a : Out.Echo F(1)\")\n"
                      L"End Function\nOut.Echo F(a) + a"),
            L"3");
  // The inner engine has its own module: F is not defined there.
  EXPECT_EQ(innerOutput, L"2");
}

TEST(ScriptDispatch, FloatingPointStickyFlagsAreClearedBeforeReturning) {
  Harness h;
  // Starts from a clear state so that flags found afterwards can only come from the run.
  std::feclearexcept(FE_ALL_EXCEPT);
  // The overflow sets error 6, and the inexact results after it raise no error, so Err.Number
  // keeps the 6.
  EXPECT_EQ(h.Run(L"On Error Resume Next\nx = 1E308 * 10\ny = Sqr(2)\nz = 1 / 3\nOut.Echo Err.Number"), L"6");
  EXPECT_EQ(std::fetestexcept(FE_OVERFLOW | FE_INEXACT | FE_INVALID | FE_DIVBYZERO), 0);
}

TEST(ScriptDispatch, MsgBoxGoesToTheSinkAndAnswersAtOnce) {
  std::vector<std::wstring> shown;
  velt::platform::SetMessageBoxSink([&](const velt::platform::MessageBoxRequest& r) {
    shown.push_back(std::wstring(r.title) + L":" + std::wstring(r.text));
    // Returning 0 makes no choice, and the script gets the default answer: 1 (OK) for the plain
    // box and 6 (Yes) for vbYesNo.
    return 0;
  });
  Harness h;
  EXPECT_EQ(h.Run(L"Out.Echo MsgBox(\"hello\"), MsgBox(\"q\", vbYesNo, \"T\")"), L"1 6");
  // The sink refers to the local vector, so it has to be removed before the test returns.
  velt::platform::ResetMessageBoxSinkForTests();
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"VBScript:hello", L"T:q"}));
}

TEST(ScriptDispatch, TheCOMLayerFindsTheEngineByItsProgId) {
  // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when the thread is already
  // initialised.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  CLSID clsid{};
  // The lower-case spelling finds the same class as "VBScript" below, so the lookup ignores case.
  ASSERT_EQ(CLSIDFromProgID(L"vbscript", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_VBScript);
  IActiveScript* engine = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, reinterpret_cast<void**>(&engine)), S_OK);
  IActiveScriptParse64* parser = nullptr;
  EXPECT_EQ(engine->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser)), S_OK);
  parser->Release();
  EXPECT_EQ(engine->Close(), S_OK);
  EXPECT_EQ(engine->Release(), 0u);
  // After a reset of the table the library registers itself again.
  velt::platform::ResetClassTableForTests();
  EXPECT_EQ(CLSIDFromProgID(L"VBScript", &clsid), S_OK);
  EXPECT_EQ(CLSIDFromProgID(L"NoSuch.Thing", &clsid), CO_E_CLASSSTRING);
  // With loading turned off a reset table stays empty.
  velt::platform::ResetClassTableForTests();
  // The return value is the previous setting: true here, and false when loading is turned on again
  // below.
  EXPECT_TRUE(velt::platform::SetInProcessServerLoading(false));
  EXPECT_EQ(CLSIDFromProgID(L"VBScript", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreateInstance(CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                             reinterpret_cast<void**>(&engine)),
            REGDB_E_CLASSNOTREG);
  // Puts back the setting, which would otherwise stay off for later tests in this process. The
  // class can then be created again in spite of the failed attempts just before.
  EXPECT_FALSE(velt::platform::SetInProcessServerLoading(true));
  ASSERT_EQ(CoCreateInstance(CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                             reinterpret_cast<void**>(&engine)),
            S_OK);
  engine->Release();
  CoUninitialize();
}

}  // namespace
}  // namespace velt::script::testing
