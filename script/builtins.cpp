// The built-in functions and constants of the language that this engine
// offers, and the names of those it leaves out (a text using one of those
// fails to compile, naming it).
#include <algorithm>
#include <cmath>
#include <cwctype>
#include <string>
#include <unordered_map>

#include "platform/messagebox.h"
#include "script/runtime.h"

namespace velt::script {

namespace {

// The order must match kBuiltins row for row, because CallBuiltin uses the id as an index into
// that table. A new built-in needs an id here, a row at the same place there and a case in Call.
enum Id : int {
  kLen, kLeft, kRight, kMid, kInStr, kInStrRev, kUCase, kLCase, kTrim, kLTrim, kRTrim, kReplace, kSplit, kJoin,
  kSpace, kStrComp, kChr, kChrW, kAsc, kAscW, kStrReverse, kString,
  kCStr, kCInt, kCLng, kCDbl, kCBool, kInt, kFix, kRound, kAbs, kSgn, kSqr, kExp, kLog, kSin, kCos, kTan, kAtn, kHex,
  kOct,
  kIsObject, kIsEmpty, kIsNull, kIsNumeric, kIsArray, kTypeName, kVarType,
  kArray, kUBound, kLBound, kMsgBox, kCreateObject, kGetObject,
};

struct Entry {
  const wchar_t* name;
  BuiltinInfo info;
};

constexpr int kMany = 1 << 20;

// Each row gives the id and the smallest and largest number of arguments. Names are in lower case,
// since lookups compare them as they are.
constexpr Entry kBuiltins[] = {
    {L"len", {kLen, 1, 1}},         {L"left", {kLeft, 2, 2}},         {L"right", {kRight, 2, 2}},
    {L"mid", {kMid, 2, 3}},         {L"instr", {kInStr, 2, 4}},       {L"instrrev", {kInStrRev, 2, 4}},
    {L"ucase", {kUCase, 1, 1}},     {L"lcase", {kLCase, 1, 1}},       {L"trim", {kTrim, 1, 1}},
    {L"ltrim", {kLTrim, 1, 1}},     {L"rtrim", {kRTrim, 1, 1}},       {L"replace", {kReplace, 3, 6}},
    {L"split", {kSplit, 1, 4}},     {L"join", {kJoin, 1, 2}},         {L"space", {kSpace, 1, 1}},
    {L"strcomp", {kStrComp, 2, 3}}, {L"chr", {kChr, 1, 1}},           {L"chrw", {kChrW, 1, 1}},
    {L"asc", {kAsc, 1, 1}},         {L"ascw", {kAscW, 1, 1}},         {L"strreverse", {kStrReverse, 1, 1}},
    {L"string", {kString, 2, 2}},   {L"cstr", {kCStr, 1, 1}},         {L"cint", {kCInt, 1, 1}},
    {L"clng", {kCLng, 1, 1}},       {L"cdbl", {kCDbl, 1, 1}},         {L"cbool", {kCBool, 1, 1}},
    {L"int", {kInt, 1, 1}},         {L"fix", {kFix, 1, 1}},           {L"round", {kRound, 1, 2}},
    {L"abs", {kAbs, 1, 1}},         {L"sgn", {kSgn, 1, 1}},           {L"sqr", {kSqr, 1, 1}},
    {L"exp", {kExp, 1, 1}},         {L"log", {kLog, 1, 1}},           {L"sin", {kSin, 1, 1}},
    {L"cos", {kCos, 1, 1}},         {L"tan", {kTan, 1, 1}},           {L"atn", {kAtn, 1, 1}},
    {L"hex", {kHex, 1, 1}},         {L"oct", {kOct, 1, 1}},           {L"isobject", {kIsObject, 1, 1}},
    {L"isempty", {kIsEmpty, 1, 1}}, {L"isnull", {kIsNull, 1, 1}},     {L"isnumeric", {kIsNumeric, 1, 1}},
    {L"isarray", {kIsArray, 1, 1}}, {L"typename", {kTypeName, 1, 1}}, {L"vartype", {kVarType, 1, 1}},
    {L"array", {kArray, 0, kMany}}, {L"ubound", {kUBound, 1, 2}},     {L"lbound", {kLBound, 1, 2}},
    {L"msgbox", {kMsgBox, 1, 5}},   {L"createobject", {kCreateObject, 1, 2}}, {L"getobject", {kGetObject, 0, 2}},
};

struct Constant {
  const wchar_t* name;
  int32_t value;
};

// These become numbers, vbtrue and vbfalse included, and not Booleans. The message box styles are
// made to be added: vbyesno + vbquestion + vbdefaultbutton2 is 4 + 32 + 256 = 292.
constexpr Constant kIntegerConstants[] = {
    {L"vbokonly", 0},        {L"vbokcancel", 1},       {L"vbabortretryignore", 2}, {L"vbyesnocancel", 3},
    {L"vbyesno", 4},         {L"vbretrycancel", 5},    {L"vbcritical", 16},        {L"vbquestion", 32},
    {L"vbexclamation", 48},  {L"vbinformation", 64},   {L"vbdefaultbutton1", 0},   {L"vbdefaultbutton2", 256},
    {L"vbdefaultbutton3", 512}, {L"vbdefaultbutton4", 768}, {L"vbapplicationmodal", 0}, {L"vbsystemmodal", 4096},
    {L"vbok", 1},            {L"vbcancel", 2},         {L"vbabort", 3},            {L"vbretry", 4},
    {L"vbignore", 5},        {L"vbyes", 6},            {L"vbno", 7},               {L"vbbinarycompare", 0},
    {L"vbtextcompare", 1},   {L"vbempty", 0},          {L"vbnull", 1},             {L"vbinteger", 2},
    {L"vblong", 3},          {L"vbsingle", 4},         {L"vbdouble", 5},           {L"vbstring", 8},
    {L"vbobject", 9},        {L"vberror", 10},         {L"vbboolean", 11},         {L"vbvariant", 12},
    {L"vbbyte", 17},         {L"vbarray", 8192},       {L"vbusedefault", -2},      {L"vbtrue", -1},
    {L"vbfalse", 0},
};

// Names() adds these after the functions and constants, and emplace does not overwrite, so a name
// also present in kBuiltins would count as supported.
constexpr const wchar_t* kUnsupported[] = {
    L"eval", L"execute", L"executeglobal", L"getref", L"now", L"date", L"time", L"timer", L"formatnumber",
    L"formatcurrency", L"formatdatetime", L"formatpercent", L"inputbox", L"randomize", L"rnd", L"dateadd",
    L"datediff", L"datepart", L"dateserial", L"datevalue", L"day", L"month", L"year", L"hour", L"minute",
    L"second", L"weekday", L"weekdayname", L"monthname", L"timeserial", L"timevalue", L"cdate", L"ccur",
    L"csng", L"cbyte", L"isdate", L"loadpicture", L"escape", L"unescape", L"filter", L"setlocale", L"getlocale",
    L"rgb", L"scriptengine", L"scriptenginemajorversion", L"scriptengineminorversion",
    L"scriptenginebuildversion",
};

// Folding goes one character at a time and keeps the length, so a position found in a folded text
// is valid in the original too. Find and FindLast depend on that.
std::wstring Fold(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

// The arguments of one call, held by reference. Get, Text and Int go through ValueOf, whereas raw
// keeps the argument as passed, which the cases that ask about objects and arrays need.
struct Args {
  Runtime& rt;
  std::vector<Value>& raw;
  size_t size() const { return raw.size(); }
  Value Get(size_t i) { return rt.ValueOf(raw[i]); }
  std::wstring Text(size_t i) { return ToText(Get(i)); }
  int32_t Int(size_t i) { return ToInt32(Get(i)); }
  bool AnyNull(std::initializer_list<size_t> which) {
    // Indexes beyond the arguments given are skipped, so optional ones may be listed.
    for (size_t i : which)
      if (i < raw.size() && Get(i).IsNull()) return true;
    return false;
  }
  // An omitted compare argument means a binary comparison, and so does any number other than 1.
  bool TextCompare(size_t i) { return i < raw.size() && Int(i) == 1; }
};

// from and the result count from 0, and npos means not found; script positions count from 1, so
// callers convert.
size_t Find(std::wstring_view hay, std::wstring_view needle, size_t from, bool text) {
  if (!text) return hay.find(needle, from);
  return Fold(hay).find(Fold(needle), from);
}

size_t FindLast(std::wstring_view hay, std::wstring_view needle, size_t from, bool text) {
  if (!text) return hay.rfind(needle, from);
  return Fold(hay).rfind(Fold(needle), from);
}

// Removes blanks only; tabs and line breaks stay. The result points into s, which must outlive it.
std::wstring_view TrimView(std::wstring_view s, bool left, bool right) {
  while (left && !s.empty() && s.front() == L' ') s.remove_prefix(1);
  while (right && !s.empty() && s.back() == L' ') s.remove_suffix(1);
  return s;
}

SAFEARRAY* StringArray(const std::vector<std::wstring>& parts) {
  const SAFEARRAYBOUND bound{static_cast<ULONG>(parts.size()), 0};
  SAFEARRAY* sa = NewVariantArray(&bound, 1);
  // owner frees the array should filling it throw. Once all elements are set, Release gives up
  // ownership and the caller takes over the raw pointer.
  Value owner = Value::Array(sa);
  for (size_t i = 0; i < parts.size(); ++i) AsValue(static_cast<VARIANT*>(sa->pvData)[i]) = Value::Str(parts[i]);
  owner.Release();
  return sa;
}

// Int rounds down and Fix cuts towards zero, so -2.5 gives -3 and -2. Integers come back
// unchanged; values without a case of their own, numeric texts included, become a Double.
Value Integral(const Value& v, bool floor) {
  switch (v.vt()) {
    case VT_NULL: return Value::Null();
    case VT_EMPTY: return Value::I2(0);
    case VT_BOOL: return Value::I2(v.var().boolVal ? -1 : 0);
    case VT_I2:
    case VT_I4: return v;
    default: {
      const double d = ToDouble(v);
      return Value::R8(floor ? std::floor(d) : std::trunc(d));
    }
  }
}

Value Real(double r) {
  // A result too large for a Double, such as Exp(710), raises error 6 instead of handing infinity
  // to the script.
  if (!std::isfinite(r)) Raise(6);
  return Value::R8(r);
}

Value Bound(Args& a, bool upper) {
  const Value v = a.raw[0];
  if (!v.IsArray()) Raise(13);
  SAFEARRAY* sa = v.array();
  // Dimensions count from 1 and default to the first; one outside cDims raises error 9 before any
  // SafeArray call.
  const int32_t dim = a.size() > 1 ? a.Int(1) : 1;
  if (dim < 1 || dim > sa->cDims) Raise(9);
  LONG bound = 0;
  const HRESULT hr = upper ? SafeArrayGetUBound(sa, dim, &bound) : SafeArrayGetLBound(sa, dim, &bound);
  if (FAILED(hr)) Raise(9);
  return Value::I4(bound);
}

std::wstring Radix(const Value& v, int base) {
  uint32_t bits;
  // 16-bit kinds keep 16 bits, so Hex(-1) is FFFF, while a Long -1 gives FFFFFFFF. Without the
  // narrower cast, sign extension would add four more F digits.
  if (v.vt() == VT_I2 || v.vt() == VT_BOOL || v.IsEmpty()) {
    bits = static_cast<uint16_t>(ToInt32(v));
  } else {
    bits = static_cast<uint32_t>(ToInt32(v));
  }
  if (bits == 0) return L"0";
  std::wstring out;
  while (bits) {
    // Digits come out lowest first, hence the reverse below: 26 in base 16 yields A, then 1, and
    // ends as 1A.
    out += L"0123456789ABCDEF"[bits % base];
    bits /= base;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::wstring TypeNameOf(const Value& v) {
  if (v.IsArray()) return L"Variant()";
  switch (v.vt()) {
    case VT_EMPTY: return L"Empty";
    case VT_NULL: return L"Null";
    case VT_I2: return L"Integer";
    case VT_I4: return L"Long";
    case VT_R8: return L"Double";
    case VT_BSTR: return L"String";
    case VT_BOOL: return L"Boolean";
    case VT_ERROR: return L"Error";
    // A null object pointer is the language's Nothing, although its kind is still VT_DISPATCH.
    case VT_DISPATCH: return v.object() ? L"Object" : L"Nothing";
    default: return L"Unknown";
  }
}

// Carries out one built-in; the caller has checked the id and the argument count. Many text
// functions answer Null for a Null argument, which is tested before the conversion to text. Raise
// ends the call by throwing, so code after a check can count on it.
Value Call(int id, Args& a) {
  switch (id) {
    case kLen: {
      const Value v = a.Get(0);
      if (v.IsNull()) return Value::Null();
      return Value::I4(static_cast<int32_t>(ToText(v).size()));
    }
    case kLeft:
    case kRight: {
      if (a.AnyNull({0})) return Value::Null();
      const std::wstring s = a.Text(0);
      const int32_t n = a.Int(1);
      // Must precede the unsigned min below, where a negative count would turn into a huge one and
      // return the whole text.
      if (n < 0) Raise(5);
      const size_t k = std::min<size_t>(n, s.size());
      return Value::Str(id == kLeft ? s.substr(0, k) : s.substr(s.size() - k));
    }
    case kMid: {
      if (a.AnyNull({0})) return Value::Null();
      const std::wstring s = a.Text(0);
      const int32_t start = a.Int(1);
      // substr stops at the end of the text, so the whole length serves as the default and a
      // length that is too large is simply cut.
      const int32_t length = a.size() > 2 ? a.Int(2) : static_cast<int32_t>(s.size());
      if (start < 1 || length < 0) Raise(5);
      if (static_cast<size_t>(start) > s.size()) return Value::Str(L"");
      return Value::Str(s.substr(start - 1, length));
    }
    case kInStr: {
      // With three or more arguments the first is the start position, so a compare mode can only
      // be given together with a start. first is the index of the searched text.
      const bool hasStart = a.size() >= 3;
      const size_t first = hasStart ? 1 : 0;
      int32_t start = 1;
      if (hasStart) {
        if (a.Get(0).IsNull()) Raise(94);
        start = a.Int(0);
        if (start < 1) Raise(5);
      }
      if (a.AnyNull({first, first + 1})) return Value::Null();
      const std::wstring hay = a.Text(first), needle = a.Text(first + 1);
      // Also answers 0 for an empty searched text, since start is at least 1. It has to come
      // before the empty needle test, which would answer start.
      if (static_cast<size_t>(start) > hay.size()) return Value::I4(0);
      if (needle.empty()) return Value::I4(start);
      const size_t at = Find(hay, needle, start - 1, a.TextCompare(first + 2));
      return Value::I4(at == std::wstring::npos ? 0 : static_cast<int32_t>(at + 1));
    }
    case kInStrRev: {
      if (a.AnyNull({0, 1})) return Value::Null();
      const std::wstring hay = a.Text(0), needle = a.Text(1);
      int32_t start = a.size() > 2 ? a.Int(2) : -1;
      if (start == 0 || start < -1) Raise(5);
      if (start == -1) start = static_cast<int32_t>(hay.size());
      if (static_cast<size_t>(start) > hay.size()) return Value::I4(0);
      if (needle.empty()) return Value::I4(start);
      if (needle.size() > static_cast<size_t>(start)) return Value::I4(0);
      // Cutting the text at start means a match must end at or before that position:
      // InStrRev("abcabc", "bc", 5) looks in "abcab" and answers 2.
      const size_t at = FindLast(hay.substr(0, start), needle, std::wstring::npos, a.TextCompare(3));
      return Value::I4(at == std::wstring::npos ? 0 : static_cast<int32_t>(at + 1));
    }
    case kUCase:
    case kLCase: {
      if (a.AnyNull({0})) return Value::Null();
      std::wstring s = a.Text(0);
      for (wchar_t& c : s) c = static_cast<wchar_t>(id == kUCase ? std::towupper(c) : std::towlower(c));
      return Value::Str(s);
    }
    case kTrim:
    case kLTrim:
    case kRTrim: {
      if (a.AnyNull({0})) return Value::Null();
      const std::wstring s = a.Text(0);
      return Value::Str(TrimView(s, id != kRTrim, id != kLTrim));
    }
    case kReplace: {
      if (a.AnyNull({0, 1, 2})) return Value::Null();
      const std::wstring s = a.Text(0), find = a.Text(1), with = a.Text(2);
      const int32_t start = a.size() > 3 ? a.Int(3) : 1;
      int32_t count = a.size() > 4 ? a.Int(4) : -1;
      if (start < 1 || count < -1) Raise(5);
      const bool text = a.TextCompare(5);
      if (static_cast<size_t>(start) > s.size()) return Value::Str(L"");
      // What comes before start is dropped from the result: Replace("abcabc", "a", "x", 2) works
      // on "bcabc" and gives "bcxbc".
      const std::wstring rest = s.substr(start - 1);
      // An empty search text would match without moving from forward, so the loop would not end
      // when count is -1.
      if (find.empty()) return Value::Str(rest);
      std::wstring out;
      size_t from = 0;
      while (count != 0) {
        const size_t at = Find(rest, find, from, text);
        if (at == std::wstring::npos) break;
        out.append(rest, from, at - from);
        out += with;
        // Moving past the match in rest keeps inserted text from being searched again, so
        // replacing "a" with "aa" ends.
        from = at + find.size();
        // A count of -1 means no limit: it is not lowered and so does not reach 0.
        if (count > 0) --count;
      }
      out.append(rest, from, std::wstring::npos);
      return Value::Str(out);
    }
    case kSplit: {
      if (a.AnyNull({0})) return Value::Null();
      const std::wstring s = a.Text(0);
      const std::wstring delimiter = a.size() > 1 ? a.Text(1) : L" ";
      int32_t count = a.size() > 2 ? a.Int(2) : -1;
      if (count < -1) Raise(5);
      const bool text = a.TextCompare(3);
      std::vector<std::wstring> parts;
      // An empty text or a count of 0 gives an array without elements.
      if (!s.empty() && count != 0) {
        size_t from = 0;
        // The loop stops one part short of count so that the rest becomes the last part:
        // Split("a,b,c", ",", 2) gives "a" and "b,c". An empty delimiter skips the loop and leaves
        // the whole text as one part.
        while (delimiter.size() && (count < 0 || static_cast<int32_t>(parts.size()) < count - 1)) {
          const size_t at = Find(s, delimiter, from, text);
          if (at == std::wstring::npos) break;
          parts.push_back(s.substr(from, at - from));
          from = at + delimiter.size();
        }
        parts.push_back(s.substr(from));
      }
      return Value::Array(StringArray(parts));
    }
    case kJoin: {
      const Value list = a.raw[0];
      // The loop below walks the elements of one bound as a flat list, so arrays with more
      // dimensions are refused with error 13.
      if (!list.IsArray() || list.array()->cDims != 1) Raise(13);
      const std::wstring delimiter = a.size() > 1 ? a.Text(1) : L" ";
      SAFEARRAY* sa = list.array();
      std::wstring out;
      for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i) {
        if (i) out += delimiter;
        out += ToText(a.rt.ValueOf(Value::CopyOf(static_cast<VARIANT*>(sa->pvData)[i])));
      }
      return Value::Str(out);
    }
    case kSpace:
    case kString: {
      const int32_t n = a.Int(0);
      if (n < 0) Raise(5);
      wchar_t c = L' ';
      if (id == kString) {
        const Value v = a.Get(1);
        if (v.IsNull()) return Value::Null();
        if (v.IsString()) {
          if (v.text().empty()) Raise(5);
          // Only the first character counts: String(3, "abc") gives "aaa". A number is cut to its
          // low 8 bits, so 321 means 65, the letter A.
          c = v.text()[0];
        } else {
          c = static_cast<wchar_t>(ToInt32(v) & 0xFF);
        }
      }
      return Value::Str(std::wstring(n, c));
    }
    case kStrComp: {
      if (a.AnyNull({0, 1})) return Value::Null();
      std::wstring x = a.Text(0), y = a.Text(1);
      if (a.TextCompare(2)) {
        x = Fold(x);
        y = Fold(y);
      }
      const int c = x.compare(y);
      // compare may return any negative or positive number; the script gets exactly -1, 0 or 1.
      return Value::I2(static_cast<int16_t>(c < 0 ? -1 : (c > 0 ? 1 : 0)));
    }
    case kChr:
    case kChrW: {
      const int32_t code = a.Int(0);
      if (code < 0 || code > (id == kChr ? 255 : 0xFFFF)) Raise(5);
      return Value::Str(std::wstring(1, static_cast<wchar_t>(code)));
    }
    case kAsc:
    case kAscW: {
      // An actual character is needed, so Null raises error 94 rather than being passed on as in
      // Left or Trim, and an empty text raises 5.
      if (a.AnyNull({0})) Raise(94);
      const std::wstring s = a.Text(0);
      if (s.empty()) Raise(5);
      return Value::Integer(static_cast<int64_t>(s[0]));
    }
    case kStrReverse: {
      if (a.AnyNull({0})) Raise(94);
      std::wstring s = a.Text(0);
      std::reverse(s.begin(), s.end());
      return Value::Str(s);
    }
    case kCStr: return Value::Str(a.Text(0));
    case kCInt: return Value::I2(ToInt16(a.Get(0)));
    case kCLng: return Value::I4(a.Int(0));
    case kCDbl: return Value::R8(ToDouble(a.Get(0)));
    case kCBool: return Value::Bool(ToBool(a.Get(0)));
    case kInt: return Integral(a.Get(0), true);
    case kFix: return Integral(a.Get(0), false);
    case kRound: {
      const Value v = a.Get(0);
      const int32_t places = a.size() > 1 ? a.Int(1) : 0;
      if (places < 0) Raise(5);
      if (v.IsNull()) return Value::Null();
      if (v.vt() == VT_I2 || v.vt() == VT_I4) return v;
      if (v.vt() == VT_BOOL || v.IsEmpty()) return Value::I2(static_cast<int16_t>(ToInt32(v)));
      const double d = ToDouble(v);
      if (places == 0) return Value::R8(RoundHalfEven(d));
      const double scale = std::pow(10.0, places);
      const double scaled = d * scale;
      // Scaling can overflow for a large number or many places; d is then returned unrounded.
      if (!std::isfinite(scaled)) return Value::R8(d);
      // Ties go to the even digit: Round(0.125, 2) scales to 12.5, rounds to 12 and gives 0.12.
      return Value::R8(RoundHalfEven(scaled) / scale);
    }
    case kAbs: {
      const Value v = a.Get(0);
      switch (v.vt()) {
        case VT_NULL: return Value::Null();
        case VT_EMPTY: return Value::I2(0);
        case VT_I2:
        case VT_BOOL: return Value::Integer(std::abs(static_cast<int64_t>(ToInt32(v))));
        case VT_I4: {
          // Widening to 64 bits first allows for the smallest Long: -2147483648 has no positive
          // counterpart in a Long, so the result becomes a Double.
          const int64_t x = std::abs(static_cast<int64_t>(v.var().lVal));
          return x > INT32_MAX ? Value::R8(static_cast<double>(x)) : Value::I4(static_cast<int32_t>(x));
        }
        default: return Value::R8(std::fabs(ToDouble(v)));
      }
    }
    case kSgn: {
      const Value v = a.Get(0);
      if (v.IsNull()) Raise(94);
      const double d = ToDouble(v);
      return Value::I2(static_cast<int16_t>(d < 0 ? -1 : (d > 0 ? 1 : 0)));
    }
    case kSqr: {
      const double d = ToDouble(a.Get(0));
      if (d < 0) Raise(5);
      return Value::R8(std::sqrt(d));
    }
    case kExp: return Real(std::exp(ToDouble(a.Get(0))));
    case kLog: {
      const double d = ToDouble(a.Get(0));
      // Zero would give minus infinity and a negative number NaN, so both are refused first.
      if (d <= 0) Raise(5);
      return Value::R8(std::log(d));
    }
    case kSin: return Real(std::sin(ToDouble(a.Get(0))));
    case kCos: return Real(std::cos(ToDouble(a.Get(0))));
    case kTan: return Real(std::tan(ToDouble(a.Get(0))));
    case kAtn: return Real(std::atan(ToDouble(a.Get(0))));
    case kHex:
    case kOct: {
      const Value v = a.Get(0);
      if (v.IsNull()) return Value::Null();
      return Value::Str(Radix(v, id == kHex ? 16 : 8));
    }
    // The type tests look at raw, because Get would put an object's default value in its place and
    // hide the object.
    case kIsObject: return Value::Bool(a.raw[0].IsObject());
    case kIsEmpty: return Value::Bool(a.raw[0].IsEmpty());
    case kIsNull: return Value::Bool(a.raw[0].IsNull());
    case kIsArray: return Value::Bool(a.raw[0].IsArray());
    case kIsNumeric: {
      const Value v = a.raw[0].IsObject() ? a.Get(0) : a.raw[0];
      return Value::Bool(IsNumericValue(v));
    }
    case kTypeName: return Value::Str(TypeNameOf(a.raw[0]));
    case kVarType: {
      // An object with a default value answers that value's type.
      if (a.raw[0].object()) {
        // The error raised when an object's default value cannot be read is swallowed, so that the
        // object's own type is answered below.
        try {
          return Value::I2(static_cast<int16_t>(a.Get(0).vt()));
        } catch (const ScriptError&) {
        }
      }
      return Value::I2(static_cast<int16_t>(a.raw[0].vt()));
    }
    case kArray: {
      const SAFEARRAYBOUND bound{static_cast<ULONG>(a.size()), 0};
      SAFEARRAY* sa = NewVariantArray(&bound, 1);
      Value owner = Value::Array(sa);
      // Elements are taken from raw, so objects are stored as objects and not as their default
      // values. owner frees the array if a copy throws and is itself the result.
      for (size_t i = 0; i < a.size(); ++i) AsValue(static_cast<VARIANT*>(sa->pvData)[i]) = a.raw[i];
      return owner;
    }
    case kUBound: return Bound(a, true);
    case kLBound: return Bound(a, false);
    case kMsgBox: {
      // The table allows five arguments so that a call with the two help arguments gets this
      // message instead of the plain argument count error 450.
      if (a.size() > 3) Raise(5, L"MsgBox help files are not supported");
      const std::wstring prompt = a.Text(0);
      const UINT type = a.size() > 1 ? static_cast<UINT>(a.Int(1)) : MB_OK;
      const std::wstring title = a.size() > 2 ? a.Text(2) : L"VBScript";
      return Value::I2(static_cast<int16_t>(MessageBoxW(GetDesktopWindow(), prompt.c_str(), title.c_str(), type)));
    }
    case kCreateObject:
    // Both names are known functions, so a script using them compiles and fails only when the call
    // runs, unlike the names in kUnsupported.
    case kGetObject: Raise(429);
    default: Raise(51);
  }
}

}  // namespace

namespace {

// Every name the built-ins answer, looked up once per name at compile time.
struct NameEntry {
  enum Kind : uint8_t { Function, Constant, Unsupported } kind;
  // Points into kBuiltins for a function and is null for the other two kinds.
  const BuiltinInfo* info;
  Value constant;
};

Value ConstantValue(std::wstring_view name) {
  static const std::pair<const wchar_t*, const wchar_t*> kTexts[] = {
      {L"vbcrlf", L"\r\n"}, {L"vbnewline", L"\r\n"}, {L"vbcr", L"\r"}, {L"vblf", L"\n"}, {L"vbtab", L"\t"},
      {L"vbnullstring", L""}, {L"vbformfeed", L"\f"}, {L"vbverticaltab", L"\v"}};
  for (const auto& [n, text] : kTexts)
    if (name == n) return Value::Str(text);
  // The length is given because a plain literal would end at the NUL and come out empty.
  if (name == L"vbnullchar") return Value::Str(std::wstring_view(L"\0", 1));
  // Reached for every name not handled above, so a text constant added to the list in Names() but
  // not to kTexts would silently get this number, -2147221504.
  return Value::I4(static_cast<int32_t>(0x80040000u));  // vbObjectError
}

const std::unordered_map<std::wstring_view, NameEntry>& Names() {
  // Built once, on first use, and then shared. The keys are views of string literals, which last
  // as long as the program, so no key text needs to be copied.
  static const std::unordered_map<std::wstring_view, NameEntry> names = [] {
    std::unordered_map<std::wstring_view, NameEntry> m;
    for (const Entry& e : kBuiltins) m.emplace(e.name, NameEntry{NameEntry::Function, &e.info, {}});
    for (const Constant& c : kIntegerConstants) m.emplace(c.name, NameEntry{NameEntry::Constant, nullptr, Value::Integer(c.value)});
    for (const wchar_t* text : {L"vbcrlf", L"vbnewline", L"vbcr", L"vblf", L"vbtab", L"vbnullstring", L"vbformfeed",
                                L"vbverticaltab", L"vbnullchar", L"vbobjecterror"}) {
      m.emplace(text, NameEntry{NameEntry::Constant, nullptr, ConstantValue(text)});
    }
    for (const wchar_t* name : kUnsupported) m.emplace(name, NameEntry{NameEntry::Unsupported, nullptr, {}});
    return m;
  }();
  return names;
}

const NameEntry* Lookup(std::wstring_view lowerName, NameEntry::Kind kind) {
  const auto& names = Names();
  auto it = names.find(lowerName);
  // A name found under another kind answers null: "len" is no constant and "vbok" no function.
  return it != names.end() && it->second.kind == kind ? &it->second : nullptr;
}

}  // namespace

// lowerName must already be in lower case; nothing here folds it.
const BuiltinInfo* FindBuiltin(std::wstring_view lowerName) {
  const NameEntry* e = Lookup(lowerName, NameEntry::Function);
  return e ? e->info : nullptr;
}

bool FindBuiltinConstant(std::wstring_view lowerName, Value* out) {
  const NameEntry* e = Lookup(lowerName, NameEntry::Constant);
  if (!e) return false;
  *out = e->constant;
  return true;
}

bool IsUnsupportedBuiltin(std::wstring_view lowerName) { return Lookup(lowerName, NameEntry::Unsupported) != nullptr; }

Value CallBuiltin(Runtime& runtime, int id, std::vector<Value>& args) {
  // The table is in the order of the ids.
  if (id < 0 || static_cast<size_t>(id) >= std::size(kBuiltins) || kBuiltins[id].info.id != id) Raise(51);
  const BuiltinInfo& info = kBuiltins[id].info;
  // Must run before Call, which reads required arguments without checking that they exist and
  // tests the count only for optional ones.
  if (static_cast<int>(args.size()) < info.minArgs || static_cast<int>(args.size()) > info.maxArgs) Raise(450);
  Args a{runtime, args};
  return Call(id, a);
}

}  // namespace velt::script
