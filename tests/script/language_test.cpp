// The language: Variant arithmetic, comparison and logic with their type
// promotion, conversions and rounding, the built-ins, and the statements,
// each as a short script whose output is compared.
#include "tests/script/scriptkit.h"

namespace velt::script::testing {
namespace {

// One table row: a single script expression and the exact text that Evaluate gives for it. The
// type name is part of the expectation, so a right value of the wrong kind, such as Long 3 where
// Integer 3 is due, still fails.
struct Case {
  const wchar_t* expr;
  const wchar_t* expected;  // "TypeName value", "Null" or "error N"
};

// The expression is pasted into the script as it stands, so it must be one expression that a plain
// assignment can take. The newline after it ends the statement. If it fails, the second line is
// not reached and the result is just the error text.
std::wstring Evaluate(const std::wstring& expr) {
  Harness h;
  // Null needs its own branch because & treats a Null operand beside a string as empty text: the
  // other branch would give "Null " with a trailing space. An empty string does go through that
  // branch, which is why such rows expect "String " with the space kept.
  return h.Run(L"Dim r : r = " + expr + L"\nIf IsNull(r) Then Out.Echo \"Null\" Else Out.Echo TypeName(r) & \" \" & r");
}

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Rows are independent, since Evaluate builds a new harness for each one. EXPECT rather than
    // ASSERT lets the rest of the table run after a mismatch, and the expression is printed to
    // identify the row.
    EXPECT_EQ(Narrow(Evaluate(c.expr)), Narrow(c.expected)) << Narrow(c.expr);
  }
}

// A result that does not fit its kind moves to the next wider one: 32767 + 1 becomes a Long and
// 2147483647 + 1 a Double. The conversions in the negative rows matter, because a minus sign is an
// operator and not part of the literal: 32768 alone is already a Long, so CInt is needed to get
// the smallest Integer. The smallest Long is likewise built as -2147483647 - 1.
TEST(ScriptLanguage, ArithmeticPromotesThroughTheIntegerKindsToReals) {
  RunTable({
      {L"1 + 2", L"Integer 3"},
      {L"32767 + 1", L"Long 32768"},
      {L"32766 + 1", L"Integer 32767"},
      {L"CInt(-32768) - 1", L"Long -32769"},
      {L"2147483647 + 1", L"Double 2147483648"},
      {L"CLng(2147483647) - 1", L"Long 2147483646"},
      {L"-CInt(-32768)", L"Long 32768"},
      {L"-CLng(-2147483647 - 1)", L"Double 2147483648"},
      {L"200 * 200", L"Long 40000"},
      {L"Empty + Empty", L"Integer 0"},
      {L"Empty & Empty", L"String "},
      {L"True + True", L"Integer -2"},
      {L"Null + 1", L"Null"},
      {L"Null & Null", L"Null"},
      {L"\"a\" & Null", L"String a"},
      {L"\"3\" + 4", L"Double 7"},
      {L"\"3\" + \"4\"", L"String 34"},
      {L"\"3\" & 4", L"String 34"},
      {L"\"3\" * \"4\"", L"Double 12"},
      {L"\"a\" + 1", L"error 13"},
      {L"1 / 0", L"error 11"},
      {L"0 / 0", L"error 6"},
      {L"5 \\ 0", L"error 11"},
      {L"5 Mod 0", L"error 11"},
      {L"7 \\ 2", L"Integer 3"},
      {L"-7 \\ 2", L"Integer -3"},
      {L"7.5 \\ 2", L"Long 4"},
      {L"7 Mod -3", L"Integer 1"},
      {L"-7 Mod 3", L"Integer -1"},
      {L"10 / 4", L"Double 2.5"},
      {L"2 ^ 3", L"Double 8"},
      {L"-2 ^ 2", L"Double -4"},
      {L"2 ^ -1", L"Double 0.5"},
      {L"2 ^ 3 ^ 2", L"Double 64"},
      {L"1E308 * 10", L"error 6"},
      {L"(-8) ^ 0.5", L"error 5"},
      {L"1 + 2 * 3", L"Integer 7"},
      {L"(1 + 2) * 3", L"Integer 9"},
      {L"2 * 3 Mod 4", L"Integer 2"},
      {L"10 - 2 - 3", L"Integer 5"},
      {L"1 + 2 & 3", L"String 33"},
      {L"&HFF", L"Integer 255"},
      {L"&HFFFF", L"Integer -1"},
      {L"&H10000", L"Long 65536"},
      {L"&H7FFFFFFF", L"Long 2147483647"},
      {L"1.5E3", L"Double 1500"},
      {L".5 + 1", L"Double 1.5"},
      {L"0.1 + 0.2", L"Double 0.3"},
      {L"1 / 3", L"Double 0.333333333333333"},
      {L"1E15", L"Double 1E+15"},
      {L"123456789012345", L"Double 123456789012345"},
      {L"0.00001", L"Double 1E-05"},
      {L"0.0001", L"Double 0.0001"},
  });
}

// A string against a number compares by value when the number is a literal, so CStr(10) = 10
// holds. Against CInt(10), which is not a literal, it does not, and CStr(10) even counts as
// greater than CInt(99). Strings compare by character code here: "a" is 97 and "B" is 66, so "a" <
// "B" is False.
TEST(ScriptLanguage, ComparisonAndLogicFollowVariantRules) {
  // Null spreads only while the other operand leaves the answer open: False And Null is False, but
  // True And Null is Null. Logic on numbers is bitwise, so 6 And 3 is 110 with 011, giving 2, and
  // True And 5 is -1 with 5, giving 5. Not binds looser than =, so Not 1 = 2 means Not (1 = 2).
  RunTable({
      {L"1 = 1", L"Boolean True"},
      {L"1 = 1.0", L"Boolean True"},
      {L"\"abc\" < \"abd\"", L"Boolean True"},
      {L"\"a\" < \"B\"", L"Boolean False"},
      {L"\"a\" = \"A\"", L"Boolean False"},
      {L"Null = Null", L"Null"},
      {L"1 < Null", L"Null"},
      {L"Empty = 0", L"Boolean True"},
      {L"Empty = \"\"", L"Boolean True"},
      {L"\"10\" = 10", L"Boolean True"},
      {L"CStr(10) = 10", L"Boolean True"},
      {L"CStr(10) = CInt(10)", L"Boolean False"},
      {L"CStr(10) > CInt(99)", L"Boolean True"},
      {L"\"9\" < CInt(10)", L"Boolean False"},
      {L"10 = CStr(10)", L"Boolean True"},
      {L"True = -1", L"Boolean True"},
      {L"1 < 2 = True", L"Boolean True"},
      {L"Not 1 = 2", L"Boolean True"},
      {L"Not True", L"Boolean False"},
      {L"Not 0", L"Integer -1"},
      {L"Not Null", L"Null"},
      {L"True And Null", L"Null"},
      {L"False And Null", L"Boolean False"},
      {L"True Or Null", L"Boolean True"},
      {L"False Or Null", L"Null"},
      {L"6 And 3", L"Integer 2"},
      {L"6 Or 3", L"Integer 7"},
      {L"6 Xor 3", L"Integer 5"},
      {L"True Xor True", L"Boolean False"},
      {L"True Eqv False", L"Boolean False"},
      {L"False Imp False", L"Boolean True"},
      {L"True And 5", L"Integer 5"},
      {L"Nothing Is Nothing", L"Boolean True"},
      {L"1 Is Nothing", L"error 424"},
  });
}

// Ties go to the even neighbour, and the range check comes after rounding. CInt(32767.5) therefore
// rounds to 32768 and overflows, while CInt(-32768.5) rounds to -32768 and still fits. 0.125 is
// exact in binary, so Round(0.125, 2) is a true tie and gives 0.12.
TEST(ScriptLanguage, ConversionsRoundHalfToEven) {
  // Int rounds down and Fix cuts toward zero, which only differs for negatives: -3 against -2 for
  // -2.5. Hex takes its width from the type, so -1 gives four digits as an Integer and eight as a
  // Long. VarType of an array is 8192 for the array flag plus 12 for Variant, 8204. An empty array
  // has an upper bound of -1.
  RunTable({
      {L"CInt(2.5)", L"Integer 2"},
      {L"CInt(3.5)", L"Integer 4"},
      {L"CInt(-2.5)", L"Integer -2"},
      {L"CInt(32767.4)", L"Integer 32767"},
      {L"CInt(32767.5)", L"error 6"},
      {L"CInt(-32768.5)", L"Integer -32768"},
      {L"CInt(\"x\")", L"error 13"},
      {L"CLng(\" 12 \")", L"Long 12"},
      {L"CLng(2147483647.5)", L"error 6"},
      {L"CLng(\"&H10\")", L"Long 16"},
      {L"CDbl(\"1.5e2\")", L"Double 150"},
      {L"CDbl(\"1,5\")", L"error 13"},
      {L"CBool(\"true\")", L"Boolean True"},
      {L"CBool(0)", L"Boolean False"},
      {L"CBool(\"yes\")", L"error 13"},
      {L"CStr(True)", L"String True"},
      {L"CStr(-1.5)", L"String -1.5"},
      {L"CStr(Null)", L"error 94"},
      {L"CInt(Empty)", L"Integer 0"},
      {L"Round(2.5)", L"Double 2"},
      {L"Round(3.5)", L"Double 4"},
      {L"Round(-0.5)", L"Double 0"},
      {L"Round(0.125, 2)", L"Double 0.12"},
      {L"Round(7)", L"Integer 7"},
      {L"Round(1.5, -1)", L"error 5"},
      {L"Int(-2.5)", L"Double -3"},
      {L"Fix(-2.5)", L"Double -2"},
      {L"Int(7)", L"Integer 7"},
      {L"Int(Null)", L"Null"},
      {L"Abs(-3)", L"Integer 3"},
      {L"Abs(CInt(-32768))", L"Long 32768"},
      {L"Abs(-2.5)", L"Double 2.5"},
      {L"Sgn(-2.5)", L"Integer -1"},
      {L"Sqr(16)", L"Double 4"},
      {L"Sqr(-1)", L"error 5"},
      {L"Log(0)", L"error 5"},
      {L"Exp(0)", L"Double 1"},
      {L"Exp(1000)", L"error 6"},
      {L"Atn(1) * 4", L"Double 3.14159265358979"},
      {L"Hex(255)", L"String FF"},
      {L"Hex(-1)", L"String FFFF"},
      {L"Hex(CLng(-1))", L"String FFFFFFFF"},
      {L"Hex(65536)", L"String 10000"},
      {L"IsNumeric(\"1e3\")", L"Boolean True"},
      {L"IsNumeric(\"abc\")", L"Boolean False"},
      {L"IsNumeric(Empty)", L"Boolean True"},
      {L"IsNumeric(Null)", L"Boolean False"},
      {L"IsEmpty(Empty)", L"Boolean True"},
      {L"IsNull(Null)", L"Boolean True"},
      {L"IsArray(Array(1))", L"Boolean True"},
      {L"IsObject(Nothing)", L"Boolean True"},
      {L"TypeName(Nothing)", L"String Nothing"},
      {L"TypeName(Array())", L"String Variant()"},
      {L"VarType(\"x\")", L"Integer 8"},
      {L"VarType(Array())", L"Integer 8204"},
      {L"UBound(Array())", L"Long -1"},
      {L"UBound(Array(1, 2, 3))", L"Long 2"},
      {L"LBound(Array(1))", L"Long 0"},
      {L"UBound(Array(1), 2)", L"error 9"},
      {L"UBound(5)", L"error 13"},
      {L"vbObjectError", L"Long -2147221504"},
      {L"Len(vbCrLf)", L"Long 2"},
      {L"vbTextCompare + vbYesNo", L"Integer 5"},
  });
}

// Positions count from 1, so a start of 0 is an error while a start past the end gives an empty
// string. Replace returns the text from its start position onward: with start 3, "abcabc" loses
// "ab" and yields "cxbc". InStrRev with start 4 looks only within "abca" and finds the b at 2. A
// Split limit of 2 leaves the remainder unsplit in the last element, "b,c".
TEST(ScriptLanguage, StringBuiltins) {
  RunTable({
      {L"Len(\"abc\")", L"Long 3"},
      {L"Len(12.5)", L"Long 4"},
      {L"Len(Null)", L"Null"},
      {L"Left(\"abc\", 2)", L"String ab"},
      {L"Left(\"abc\", 5)", L"String abc"},
      {L"Left(\"abc\", -1)", L"error 5"},
      {L"Right(\"abc\", 2)", L"String bc"},
      {L"Mid(\"abcdef\", 3)", L"String cdef"},
      {L"Mid(\"abcdef\", 2, 3)", L"String bcd"},
      {L"Mid(\"abc\", 5)", L"String "},
      {L"Mid(\"abc\", 0)", L"error 5"},
      {L"InStr(\"abcabc\", \"c\")", L"Long 3"},
      {L"InStr(4, \"abcabc\", \"a\")", L"Long 4"},
      {L"InStr(\"abc\", \"\")", L"Long 1"},
      {L"InStr(\"abc\", \"x\")", L"Long 0"},
      {L"InStr(1, \"ABC\", \"b\", 1)", L"Long 2"},
      {L"InStr(1, \"ABC\", \"b\", 0)", L"Long 0"},
      {L"InStr(Null, \"a\")", L"Null"},
      {L"InStrRev(\"abcabc\", \"b\")", L"Long 5"},
      {L"InStrRev(\"abcabc\", \"b\", 4)", L"Long 2"},
      {L"UCase(\"aBc\")", L"String ABC"},
      {L"LCase(\"aBc\")", L"String abc"},
      {L"\"[\" & Trim(\"  a b  \") & \"]\"", L"String [a b]"},
      {L"\"[\" & LTrim(\"  a  \") & \"]\"", L"String [a  ]"},
      {L"\"[\" & RTrim(\"  a  \") & \"]\"", L"String [  a]"},
      {L"Replace(\"hello world\", \"o\", \"0\")", L"String hell0 w0rld"},
      {L"Replace(\"aaa\", \"a\", \"b\", 1, 2)", L"String bba"},
      {L"Replace(\"abcabc\", \"a\", \"x\", 3)", L"String cxbc"},
      {L"Replace(\"aBc\", \"b\", \"x\", 1, -1, 1)", L"String axc"},
      {L"Join(Split(\"a b c\"), \"-\")", L"String a-b-c"},
      {L"Join(Split(\"a,b,,c\", \",\"), \"|\")", L"String a|b||c"},
      {L"UBound(Split(\"a,b,c\", \",\", 2))", L"Long 1"},
      {L"Split(\"a,b,c\", \",\", 2)(1)", L"error 1002"},
      {L"UBound(Split(\"\"))", L"Long -1"},
      {L"Join(Array(1, \"x\", True))", L"String 1 x True"},
      {L"\"[\" & Space(3) & \"]\"", L"String [   ]"},
      {L"StrComp(\"a\", \"b\")", L"Integer -1"},
      {L"StrComp(\"A\", \"a\", 1)", L"Integer 0"},
      {L"StrComp(\"b\", \"a\")", L"Integer 1"},
      {L"Chr(65) & Chr(97)", L"String Aa"},
      {L"Chr(256)", L"error 5"},
      {L"Asc(\"A\")", L"Integer 65"},
      {L"Asc(\"\")", L"error 5"},
      {L"\"say \"\"hi\"\"\"", L"String say \"hi\""},
      {L"StrReverse(\"abc\")", L"String cba"},
      {L"String(3, \"x\")", L"String xxx"},
  });
}

// Like RunTable, but for whole scripts. Output lines come back joined by "|", the arguments of one
// Echo by spaces, and an error that ends the script follows the lines printed before it, as in
// "inside|error 11". The new harness for each row keeps variables and procedures from leaking into
// the next.
void RunScripts(const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    Harness h;
    EXPECT_EQ(Narrow(h.Run(c.script)), Narrow(c.expected)) << Narrow(c.script);
  }
}

// Arguments go by reference unless ByVal or extra parentheses say otherwise: Twice v turns 21 into
// 42, Twice (v) doubles a temporary and leaves 42, and Call Twice(v) gives 84, since those
// parentheses belong to Call. Assigning an array copies it, so changing b(0) leaves a(0) alone.
TEST(ScriptLanguage, Statements) {
  // Some expectations show what a loop leaves behind. For i = 1 To 0 skips the body but still sets
  // i to 1, and Exit Do inside a For leaves both loops with j at 2. A fixed array cannot be
  // resized (error 10), Erase only empties its elements, and ReDim Preserve may change the last
  // dimension alone. An unset element prints as nothing, hence the two spaces in "2 1  3".
  RunScripts({
      {L"For i = 1 To 10 Step 3 : Out.Echo i : Next", L"1|4|7|10"},
      {L"For i = 3 To 1 Step -1\n Out.Echo i\nNext i", L"3|2|1"},
      {L"For i = 1 To 0 : Out.Echo i : Next : Out.Echo \"end\", i", L"end 1"},
      {L"For i = 1 To 2 Step 0.5 : Out.Echo i : Next", L"1|1.5|2"},
      {L"For i = 1 To 5\n If i = 3 Then Exit For\n Out.Echo i\nNext", L"1|2"},
      {L"For Each x In Array(1, \"b\", 2.5) : Out.Echo x : Next", L"1|b|2.5"},
      {L"i = 0\nDo\n i = i + 1\nLoop Until i >= 3\nOut.Echo i", L"3"},
      {L"i = 5\nDo While i < 3\n i = i + 1\nLoop\nOut.Echo i", L"5"},
      {L"i = 5\nDo\n i = i + 1\nLoop While i < 3\nOut.Echo i", L"6"},
      {L"i = 0\nDo Until i = 2 : i = i + 1 : Loop : Out.Echo i", L"2"},
      {L"i = 0\nWhile i < 3\n i = i + 1\nWend\nOut.Echo i", L"3"},
      {L"i = 0\nDo\n i = i + 1\n If i = 4 Then Exit Do\nLoop\nOut.Echo i", L"4"},
      {L"Do\n For j = 1 To 3\n  If j = 2 Then Exit Do\n Next\nLoop\nOut.Echo j", L"2"},
      {L"x = 5\nIf x > 3 Then Out.Echo \"big\" Else Out.Echo \"small\"", L"big"},
      {L"x = 1\nIf x > 3 Then Out.Echo \"big\" : Out.Echo \"x\" Else Out.Echo \"small\" : Out.Echo \"y\"", L"small|y"},
      {L"x = 2\nIf x = 1 Then\n Out.Echo 1\nElseIf x = 2 Then\n Out.Echo 2\nElse\n Out.Echo 3\nEnd If", L"2"},
      {L"x = 7\nIf x = 1 Then\n Out.Echo 1\nElseIf x = 2 Then\n Out.Echo 2\nElse\n Out.Echo 3\nEnd If", L"3"},
      {L"For Each v In Array(1, 5, 12, 40, \"x\")\nSelect Case v\n Case 1, 2: Out.Echo \"one\"\n Case 3 To 10: Out.Echo \"range\"\n"
       L" Case Is > 20: Out.Echo \"big\"\n Case Else: Out.Echo \"else\"\nEnd Select\nNext",
       L"one|range|else|big|error 13"},
      {L"Select Case \"b\"\nCase \"a\"\n Out.Echo 1\nCase \"b\", \"c\"\n Out.Echo 2\nEnd Select", L"2"},
      {L"Const A = 2, B = \"x\"\nConst C = -A * 3\nOut.Echo A, B, C", L"2 x -6"},
      {L"Dim a(2)\na(0) = 1 : a(2) = 3\nOut.Echo UBound(a), a(0), a(1), a(2)", L"2 1  3"},
      {L"Dim a(1, 2)\na(1, 2) = 5\nOut.Echo UBound(a, 1), UBound(a, 2), a(1, 2)", L"1 2 5"},
      {L"Dim a(2)\na(3) = 1", L"error 9"},
      {L"Dim a(2)\nReDim a(5)", L"error 10"},
      {L"ReDim a(2)\na(2) = 7\nReDim Preserve a(4)\nOut.Echo UBound(a), a(2)\nReDim a(1)\nOut.Echo a(1) = Empty", L"4 7|True"},
      {L"ReDim a(1, 1)\nReDim Preserve a(2, 1)", L"error 9"},
      {L"Dim a(1)\na(0) = 5\nErase a\nOut.Echo UBound(a), IsEmpty(a(0))", L"1 True"},
      {L"a = Array(1, 2)\nb = a\nb(0) = 9\nOut.Echo a(0), b(0)", L"1 9"},
      {L"Sub Twice(x)\n x = x * 2\nEnd Sub\nv = 21\nTwice v\nOut.Echo v\nTwice (v)\nOut.Echo v\nCall Twice(v)\nOut.Echo v",
       L"42|42|84"},
      {L"Sub Inc(ByVal x)\n x = x + 1\nEnd Sub\nv = 1\nInc v\nOut.Echo v", L"1"},
      {L"Function F(a, b)\n F = a & b\n Exit Function\n F = \"never\"\nEnd Function\nOut.Echo F(1, 2)", L"12"},
      {L"Function F()\n F = 1\nEnd Function\nOut.Echo F, F()", L"1 1"},
      // The left operand is read before the right one runs.
      {L"Function Bump()\n g = g + 10\n Bump = 1\nEnd Function\ng = 1\nOut.Echo g + Bump(), g", L"2 11"},
      {L"Sub S()\n Out.Echo 1\n Exit Sub\n Out.Echo 2\nEnd Sub\nS", L"1"},
      {L"Sub S()\n y = 5\nEnd Sub\nS\nOut.Echo IsEmpty(y)", L"True"},
      {L"Dim g\nSub S()\n g = 5\nEnd Sub\nS\nOut.Echo g", L"5"},
      // An undeclared name in a procedure is the script's implicit variable
      // once the script has made it, else a local of the procedure.
      {L"total = 0\nSub AddIt(v)\n total = total + v\nEnd Sub\nAddIt 5\nAddIt 2\nOut.Echo total", L"7"},
      {L"Sub S()\n w = w + 1\n Out.Echo w\nEnd Sub\nS\nw = 10\nS\nOut.Echo w", L"1|11|11"},
      {L"Option Explicit\nSub S()\n Out.Echo u\nEnd Sub\nS", L"error 500"},
      {L"Out.Echo F(3)\nFunction F(n)\n If n = 0 Then F = 0 Else F = n + F(n - 1)\nEnd Function", L"6"},
      {L"Sub S(a, b)\nEnd Sub\nS 1", L"error 450"},
      {L"Option Explicit\nDim a\na = 1\nb = 2", L"error 500"},
      {L"x = 1 + _\n  2 ' comment\nRem another\nOut.Echo x", L"3"},
      {L"OUT.ECHO \"case\" : out.echo \"insensitive\"", L"case|insensitive"},
      {L"Function Deep(n)\n Deep = Deep(n + 1)\nEnd Function\nDeep 0", L"error 28"},
      {L"x = CreateObject(\"Scripting.Dictionary\")", L"error 429"},
  });
}

TEST(ScriptLanguage, LimitsHoldAtTheirExactBounds) {
  const std::wstring depth = std::to_wstring(kMaxCallDepth);
  // R(n) nests exactly n calls and returns n, one for each level, so the printed number proves how
  // deep the calls went. R(depth) must succeed and one call more must give error 28. R with an
  // argument is the recursive call, while R on the left of = sets the return value.
  const std::wstring recurse = L"Function R(n)\n If n > 1 Then R = R(n - 1) + 1 Else R = 1\nEnd Function\n";
  // The strings behind these c_str() pointers are temporaries that live until the end of the full
  // expression. The scripts run inside that same expression, so the pointers are still valid when
  // RunScripts reads them.
  RunScripts({
      {(recurse + L"Out.Echo R(" + depth + L")").c_str(), depth.c_str()},
      {(recurse + L"Out.Echo R(" + depth + L" + 1)").c_str(), L"error 28"},
  });
  std::wstring sixty = L"0", sixtyOne;
  // The text starts with one "0" and the loop adds 59 more, making 60 dimensions of one element
  // each. sixtyOne has one dimension too many and must give error 9, the subscript error, not the
  // memory error.
  for (int i = 1; i < 60; ++i) sixty += L", 0";
  sixtyOne = sixty + L", 0";
  RunScripts({
      {(L"ReDim a(" + sixty + L")\nOut.Echo UBound(a, 60)").c_str(), L"0"},
      {(L"ReDim a(" + sixtyOne + L")").c_str(), L"error 9"},
  });
}

// An array past the engine's bound is error 7 in the script, whether asked
// by Dim, ReDim or ReDim Preserve, and the size check cannot be fooled by a
// product of dimensions that wraps around.
TEST(ScriptLanguage, ArraysPastTheMemoryBoundAreOutOfMemory) {
  // Bounds are inclusive and start at 0, so a(last) holds last + 1 elements, exactly as many
  // VARIANTs as fit in kMaxArrayBytes. The bound over asks for one more element than that.
  const std::wstring last = std::to_wstring(kMaxArrayBytes / sizeof(VARIANT) - 1);
  const std::wstring over = std::to_wstring(kMaxArrayBytes / sizeof(VARIANT));
  // Used as the second dimension next to a first one of two elements. The scripts add 1 to it, so
  // with N elements allowed, a(1, half + 1) asks for 2 * (N / 2 + 1), which is just past N.
  const std::wstring half = std::to_wstring(kMaxArrayBytes / sizeof(VARIANT) / 2 - 1);
  // The rows with huge bounds aim at the size calculation. 65536 to the fourth power is 2 to the
  // 64th, which wraps to 0 in 64-bit arithmetic and would look like a tiny array. The last
  // dimension of -1 has no elements, so that array starts out empty and the Preserve is what asks
  // for the full product. Under On Error Resume Next a failed ReDim must leave the variable Empty.
  RunScripts({
      {(L"Dim a(" + last + L")\nOut.Echo UBound(a)").c_str(), last.c_str()},
      {(L"Dim a(" + over + L")").c_str(), L"error 7"},
      {(L"ReDim a(1, " + half + L" + 1)").c_str(), L"error 7"},
      {(L"ReDim a(1, 0)\nReDim Preserve a(1, " + half + L" + 1)\nOut.Echo \"no\"").c_str(), L"error 7"},
      {L"ReDim a(2147483646, 2147483646, 2147483646)", L"error 7"},
      {L"ReDim a(65535, 65535, 65535, 65535, -1)\nReDim Preserve a(65535, 65535, 65535, 65535, 0)", L"error 7"},
      {L"Dim a(99999999, 99999999)", L"error 7"},
      {(L"On Error Resume Next\nReDim a(" + over + L")\nOut.Echo Err.Number, Err.Description, IsEmpty(a)").c_str(),
       L"7 Out of memory True"},
  });
  // The same failure inside a procedure, checked through what the site is told. Parse returns
  // SCRIPT_E_REPORTED once the error has gone to the site, so the details are read from there.
  Harness h;
  EXPECT_EQ(h.Parse(L"Out.Echo 1\nSub S\n  ReDim a(" + over + L")\nEnd Sub\nS"), SCRIPT_E_REPORTED);
  // ASSERT, not EXPECT: the lines below index errors[0] and must not run on an empty list.
  ASSERT_EQ(h.site.errors.size(), 1u);
  EXPECT_EQ(h.site.errors[0].scode, static_cast<SCODE>(0x800A0007u));
  EXPECT_EQ(h.site.errors[0].line, 2u);
  EXPECT_EQ(h.site.errors[0].description, L"Out of memory");
}

// After an error in an If condition, execution resumes at the next statement, which is the first
// one of the Then branch; the script therefore prints "branch" although the condition had no
// value. On Error GoTo 0 also resets Err, so the number reads 0 afterwards.
TEST(ScriptLanguage, ErrObjectAndOnErrorAreScopedPerProcedure) {
  // In the loop row only i = 2 divides by zero. The Err.Clear at the end of each pass is what
  // brings the number back to 0 for i = 3, since a later successful statement does not reset it.
  RunScripts({
      {L"On Error Resume Next\nx = 1 / 0\nOut.Echo Err.Number, Err.Description, Err.Source\nErr.Clear\nOut.Echo Err.Number",
       L"11 Division by zero VBScript runtime error|0"},
      {L"On Error Resume Next\nErr.Raise 1000, \"Mine\", \"custom\"\nOut.Echo Err.Number, Err.Source, Err.Description",
       L"1000 Mine custom"},
      {L"On Error Resume Next\nErr.Raise 9\nOut.Echo Err, Err.Description\nOn Error GoTo 0\nOut.Echo Err.Number",
       L"9 Subscript out of range|0"},
      {L"Err.Raise 5", L"error 5"},
      // Numbers that map to no failure code are an invalid argument, never a success.
      {L"Err.Raise 0", L"error 5"},
      {L"Err.Raise Empty", L"error 5"},
      {L"Err.Raise 65536", L"error 5"},
      {L"On Error Resume Next\nErr.Raise 65535\nOut.Echo Err.Number", L"65535"},
      {L"On Error Resume Next\nErr.Raise -2147221504\nOut.Echo Err.Number", L"-2147221504"},
      // An error in a procedure without a handler ends it; the caller resumes after the call.
      {L"Sub S()\n x = 1 / 0\n Out.Echo \"not here\"\nEnd Sub\nOn Error Resume Next\nS\nOut.Echo \"after\", Err.Number",
       L"after 11"},
      // The callee's handler does not outlive the callee.
      {L"Sub S()\n On Error Resume Next\n x = 1 / 0\n Out.Echo \"inside\"\nEnd Sub\nS\nx = 1 / 0\nOut.Echo \"no\"",
       L"inside|error 11"},
      {L"On Error Resume Next\nIf 1 / 0 > 1 Then\n Out.Echo \"branch\", Err.Number\nElse\n Out.Echo \"else\"\nEnd If", L"branch 11"},
      {L"On Error Resume Next\nFor i = 1 To 3\n x = 1 / (i - 2)\n Out.Echo i, Err.Number\n Err.Clear\nNext", L"1 0|2 11|3 0"},
  });
}

TEST(ScriptLanguage, CompileErrorsNameTheConstruct) {
  // A script that must not compile, with the place where the error is reported. Line and column
  // both count from 0, and inDescription is only a part of the message.
  struct Bad {
    const wchar_t* script;
    int32_t number;
    ULONG line;
    LONG column;
    const wchar_t* inDescription;
  };
  // When something is missing, the position is where the text ran out: "x = (1 + 2" is ten
  // characters long, so the missing bracket is reported at column 10. Otherwise it is the start of
  // the offending token, such as the opening quote at column 4 for the unterminated string, or the
  // second comma at column 5 in "f a, , b".
  const Bad cases[] = {
      {L"x = (1 + 2", 1006, 0, 10, L"Expected ')'"},
      {L"Out.Echo 1\nIf x Then\nOut.Echo 2", 1014, 2, 10, L"Expected 'End'"},
      {L"x = \"abc", 1033, 0, 4, L"Unterminated"},
      {L"Class Foo\nEnd Class", 1002, 0, 0, L"'Class' is not supported"},
      {L"x = Eval(\"1\")", 1002, 0, 4, L"'Eval' is not supported"},
      {L"Set x = New Foo", 1002, 0, 8, L"'New' is not supported"},
      {L"Out.Echo(1, 2)", 1044, 0, 0, L"parentheses"},
      {L"Dim a\nDim a", 1041, 1, 4, L"Name redefined"},
      {L"x = 1 $ 2", 1032, 0, 6, L"Invalid character"},
      {L"Exit For", 1039, 0, 0, L"exit"},
      {L"f a, , b", 1002, 0, 5, L"omitted argument"},
      {L"x = Now", 1002, 0, 4, L"'Now' is not supported"},
      {L"On Error GoTo Handler", 1002, 0, 14, L"label"},
  };
  for (const Bad& c : cases) {
    Harness h;
    EXPECT_EQ(h.Parse(c.script, 0), SCRIPT_E_REPORTED) << Narrow(c.script);
    ASSERT_EQ(h.site.errors.size(), 1u) << Narrow(c.script);
    const Reported& r = h.site.errors[0];
    // The compile error number sits in the low 16 bits below 0x800A0000, the same layout that
    // run-time errors use, as with 0x800A0007 for out of memory.
    EXPECT_EQ(r.scode, static_cast<SCODE>(0x800A0000u | (c.number))) << Narrow(c.script);
    EXPECT_EQ(r.line, c.line) << Narrow(c.script);
    EXPECT_EQ(r.column, c.column) << Narrow(c.script);
    EXPECT_NE(r.description.find(c.inDescription), std::wstring::npos) << Narrow(r.description);
    EXPECT_EQ(r.source, L"VBScript compilation error");
    // The whole text is compiled before any of it runs. The second row begins with a valid
    // Out.Echo 1, and even that must print nothing.
    EXPECT_TRUE(h.out.lines.empty());
  }
}

TEST(ScriptLanguage, NestingBeyondTheLimitIsACompileErrorNotACrash) {
  Harness h;
  // 5000 open brackets would exhaust the stack of a parser that recurses without a limit. The text
  // is otherwise valid, so only the depth can be the reason for the error.
  const std::wstring deep = L"x = " + std::wstring(5000, L'(') + L"1" + std::wstring(5000, L')');
  EXPECT_EQ(h.Parse(deep), SCRIPT_E_REPORTED);
  ASSERT_EQ(h.site.errors.size(), 1u);
  EXPECT_EQ(h.site.errors[0].scode, static_cast<SCODE>(0x800A0000u | (1056)));
  // The counterpart: 40 levels must still work, so the limit cannot be lowered below ordinary use
  // without failing here.
  Harness ok;
  EXPECT_EQ(ok.Run(L"x = " + std::wstring(40, L'(') + L"1" + std::wstring(40, L')') + L"\nOut.Echo x"), L"1");
}

}  // namespace
}  // namespace velt::script::testing

namespace velt::script::testing {
namespace {

// Every prefix of a text that uses most of the grammar either compiles or
// fails with a compile error, and a failed one leaves the engine usable.
TEST(ScriptLanguage, EveryPrefixOfATextCompilesOrFailsCleanly) {
  // The text must stay valid as a whole and also run without an error, because it is executed at
  // the end. ReDim Preserve d declares d under Option Explicit, and Err.Raise 5 is harmless only
  // because On Error Resume Next comes just before it.
  const std::wstring text =
      L"Option Explicit\nDim a(2), b, c : Const K = -2 ' note\nReDim Preserve d(1, 2)\n"
      L"Function F(ByVal x, ByRef y)\n  If x > 0 Then F = x * y Else F = -x\nEnd Function\n"
      L"Sub S(z) : Out.Echo z & \"s\"\"q\" : End Sub\n"
      L"For b = 1 To 3 Step 1 : a(b - 1) = F(b, 2) : Next\nFor Each c In a\n Select Case c\n"
      L"  Case 1, 2 To 3, Is > 4 : S c\n  Case Else : Call S(c)\n End Select\nNext\n"
      L"Do While b < 5 : b = b + 1 : Loop\nWith Out : .Echo Not (b = 5) And True Or 1 Xor 2 : End With\n"
      L"On Error Resume Next : Err.Raise 5 : On Error GoTo 0\nb = &HFF + 1.5E+3 - .5 \\ 2 Mod 3 ^ 2 & \"x\" _\n  & \"y\"\n";
  // The range includes both ends: 0 is the empty text and text.size() the complete one. Cuts fall
  // inside words, strings, the comment and the line continuation, so the scanner meets an end of
  // text in each of those states.
  for (size_t n = 0; n <= text.size(); ++n) {
    Harness h(false);
    const HRESULT hr = h.Parse(text.substr(0, n));
    EXPECT_TRUE(hr == S_OK || hr == SCRIPT_E_REPORTED) << n;
    // Exactly one error for a failure and none for a success, so a bad prefix can neither fail
    // silently nor report a chain of follow-up errors.
    EXPECT_EQ(h.site.errors.size(), hr == S_OK ? 0u : 1u) << n;
    // Without this check the loop would still pass if the full text itself had a mistake, and its
    // later prefixes would then test little.
    if (n == text.size()) {
      EXPECT_EQ(hr, S_OK);
    }
  }
  Harness h;
  // The loop fills a with 2, 4 and 6. In Select Case, 2 matches 2 To 3, 4 falls to Case Else
  // because Is > 4 excludes it, and 6 matches Is > 4; S appends s"q to each. b then ends at 5, so
  // Not (b = 5) And True is False, False Or 1 is 1, and 1 Xor 2 is 3.
  EXPECT_EQ(Narrow(h.Run(text)), "2s\"q|4s\"q|6s\"q|3");
}

}  // namespace
}  // namespace velt::script::testing
