// Scalar side of TQValue: construction, assignment, comparison, arithmetic,
// names and codes, plus the shared numeric helpers.
#include "foundation/tqvalue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "foundation/numeric.h"

namespace {

using T = TQValue;

// One line per value: its type name and contents, so that tables can state
// the expected outcome as text.
std::string Describe(const TQValue& v) {
  const uint16_t t = v.ValueType();
  std::string out = T::AtomicTypeName(t);
  // These three types share the integer read, so a row such as "Logical 5" shows that a Logical
  // keeps a number other than 0 or 1.
  if (t == T::kInteger || t == T::kLogical || t == T::kSpec) return out + " " + std::to_string(v.Integer());
  if (t == T::kReal) {
    char buf[32];
    // %g gives at most six significant digits and drops trailing zeros: 3.0 prints as "Real 3",
    // and a division by zero as "Real inf". A difference beyond the sixth digit does not show in a
    // table.
    std::snprintf(buf, sizeof buf, " %g", v.Real());
    return out + buf;
  }
  // Null is tested before the append, because adding a null char pointer to a std::string is
  // undefined. An empty text still prints its trailing space, so "String " and "String <null>"
  // stay distinct outcomes.
  if (v.HasStringValue()) return out + " " + (v.String() != nullptr ? v.String() : "<null>");
  if (v.IsASet()) {
    out += " {";
    for (uint32_t i = 0; i < v.SetSize(); ++i) {
      if (i != 0) out += ",";
      // The element kind comes from the stored elements, not from the type code. An empty set
      // skips the loop and prints "{}".
      if (v.StringElements() != nullptr) {
        out += v.String(static_cast<int>(i)) != nullptr ? v.String(static_cast<int>(i)) : "<null>";
      } else {
        out += std::to_string(v.Integer(static_cast<int>(i)));
      }
    }
    return out + "}";
  }
  return out;
}

// A value of the given type holding a typical starting content.
TQValue Make(uint16_t type) {
  // A refused assignment must leave these contents alone, so the assignment tables repeat them as
  // expected results ("Integer 1", "Real 1.5", "Spec 4"). Changing one here means changing those
  // rows. The default branch gives sets without elements and bare types such as List.
  switch (type) {
    case T::kInteger: return T(1, T::kInteger);
    case T::kLogical: return T(1, T::kLogical);
    case T::kReal: return T(1.5);
    case T::kSpec: return T(4, T::kSpec);
    case T::kString: return T("x", T::kString);
    case T::kName: return T("n", T::kName);
    default: return T(type);
  }
}

TEST(TQValueLayout, FieldsSitWhereModelLibrariesReadThem) {
  EXPECT_EQ(sizeof(TQValue), 24u);
  EXPECT_EQ(sizeof(SharedStringHandle), 8u);
  TQValue v(2.5);
  // Both pointers are taken as char pointers, so the difference counts bytes: the payload starts 8
  // bytes into the 24-byte object. A member added or moved ahead of it fails here.
  EXPECT_EQ(static_cast<char*>(v.DataAddress()) - reinterpret_cast<char*>(&v), 8);
}

TEST(TQValueConstruction, StartingStates) {
  const TQValue none;
  EXPECT_EQ(none.StatusCode(), T::kNotSet);
  EXPECT_EQ(none.ValueType(), T::kNoType);
  EXPECT_EQ(none.VectorSize(), 0);

  // An empty set is already a complete value, so it starts out defined, whereas a String without
  // text starts as not set and reads as null.
  const TQValue set(T::kIntegerSet);
  EXPECT_EQ(set.StatusCode(), T::kDefined);
  EXPECT_EQ(set.SetSize(), 0u);

  const TQValue text(T::kString);
  EXPECT_EQ(text.StatusCode(), T::kNotSet);
  EXPECT_EQ(text.String(), nullptr);

  // The integer is converted to the requested type: 3 becomes the Real 3, and for a set type it
  // becomes the single element.
  const TQValue real(3, T::kReal);
  EXPECT_EQ(Describe(real), "Real 3");
  EXPECT_EQ(real.StatusCode(), T::kDefined);
  EXPECT_EQ(Describe(TQValue(3, T::kIntegerSet)), "IntegerSet {3}");
  EXPECT_EQ(Describe(TQValue("a", T::kStringSet)), "StringSet {a}");
}

TEST(TQValueConstruction, CopyIsDefinedAndDeepMoveKeepsState) {
  TQValue notSet(T::kInteger);
  const TQValue copy(notSet);
  EXPECT_EQ(copy.StatusCode(), T::kDefined);  // a copy does not carry "not set"
  // Since C++17 a temporary used this way initialises the object directly. Neither the copy nor
  // the move constructor runs, and the default status shows through.
  EXPECT_EQ(TQValue(TQValue()).StatusCode(), T::kNotSet);

  TQValue text("abc", T::kString);
  TQValue deep(text);
  // Overwriting the original shows whether the two values share a buffer; if they did, deep would
  // no longer read "abc".
  text = "zzzz";
  EXPECT_STREQ(deep.String(), "abc");

  TQValue moved(std::move(notSet));
  EXPECT_EQ(moved.StatusCode(), T::kNotSet);
  // The moved-from value is read on purpose: the move has to leave it as NoType.
  EXPECT_EQ(notSet.ValueType(), T::kNoType);
}

// The kind field says which of n, x and text is assigned; the other two are fillers. The result is
// the text Describe gives afterwards, so a row checks type and content together.
struct ScalarAssignCase {
  uint16_t target;
  int kind;  // 0 int, 1 double, 2 text
  int n;
  double x;
  const char* text;
  int16_t status;
  const char* result;
};

TEST(TQValueAssignment, ScalarFormsByTargetType) {
  // Status -2 marks a refusal, and such rows repeat the starting content. A bare Set takes its
  // kind from what arrives: 7 turns it into an IntegerSet and "ab" into a StringSet, while 2.5 is
  // refused. An Unordered Set does not adapt that way and refuses 7. A null text is accepted by a
  // String and reads back as empty text, not as null.
  const ScalarAssignCase cases[] = {
      {T::kNoType, 0, 7, 0, nullptr, 0, "Integer 7"},
      {T::kNoType, 1, 0, 2.5, nullptr, 0, "Real 2.5"},
      {T::kNoType, 2, 0, 0, "ab", 0, "String ab"},
      {T::kInteger, 0, 7, 0, nullptr, 0, "Integer 7"},
      {T::kInteger, 1, 0, 2.5, nullptr, -2, "Integer 1"},
      {T::kInteger, 2, 0, 0, "ab", -2, "Integer 1"},
      {T::kLogical, 0, 0, 0, nullptr, 0, "Logical 0"},
      {T::kReal, 0, 7, 0, nullptr, 0, "Real 7"},
      {T::kReal, 1, 0, 2.5, nullptr, 0, "Real 2.5"},
      {T::kReal, 2, 0, 0, "ab", -2, "Real 1.5"},
      {T::kSpec, 0, 16, 0, nullptr, 0, "Spec 16"},  // accepted though not a ValidSpec
      {T::kSpec, 0, 33, 0, nullptr, -2, "Spec 4"},
      {T::kSpec, 0, 0, 0, nullptr, -2, "Spec 4"},
      {T::kSpec, 1, 0, 1.0, nullptr, -2, "Spec 4"},
      {T::kString, 0, 7, 0, nullptr, -2, "String x"},
      {T::kString, 2, 0, 0, "ab", 0, "String ab"},
      {T::kString, 2, 0, 0, nullptr, 0, "String "},
      {T::kName, 2, 0, 0, "ab", 0, "Name ab"},
      {T::kName, 1, 0, 2.5, nullptr, -2, "Name n"},
      {T::kSet, 0, 7, 0, nullptr, 0, "IntegerSet {7}"},
      {T::kSet, 1, 0, 2.5, nullptr, -2, "Set {}"},
      {T::kSet, 2, 0, 0, "ab", 0, "StringSet {ab}"},
      {T::kIntegerSet, 0, 7, 0, nullptr, 0, "IntegerSet {7}"},
      {T::kIntegerSet, 2, 0, 0, "ab", -2, "IntegerSet {}"},
      {T::kUnorderedIntSet, 0, 7, 0, nullptr, 0, "Unordered IntSet {7}"},
      {T::kStringSet, 0, 7, 0, nullptr, -2, "StringSet {}"},
      {T::kStringSet, 2, 0, 0, "ab", 0, "StringSet {ab}"},
      {T::kUnorderedStringSet, 2, 0, 0, "ab", 0, "Unordered StringSet {ab}"},
      {T::kUnorderedSet, 0, 7, 0, nullptr, -2, "Unordered Set {}"},
      {T::kSameType, 0, 7, 0, nullptr, -2, "SameType"},
      {T::kList, 2, 0, 0, "ab", -2, "List"},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh value, so neither a status nor a type adopted by an earlier row
    // carries over.
    TQValue v = Make(c.target);
    // The three fields keep their own C++ types, so each line reaches a different assignment
    // overload. Folding them into one expression with a common type would lose that.
    if (c.kind == 0) v = c.n;
    if (c.kind == 1) v = c.x;
    if (c.kind == 2) v = c.text;
    SCOPED_TRACE(std::string(T::AtomicTypeName(c.target)) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(v.StatusCode(), c.status);
    EXPECT_EQ(Describe(v), c.result);
  }
}

struct ValueAssignCase {
  uint16_t target;
  // The source is built by a function rather than stored in the row, since copying a stored value
  // would turn "not set" into "defined".
  TQValue (*source)();
  int16_t status;
  const char* result;
};

TEST(TQValueAssignment, FromAnotherValue) {
  // A NoType target takes over type, content and even the not-set status: assigning T() leaves
  // status 1. Refusals come in two codes: an Integer answers -2 to a Real but -3 to a NoType or to
  // a set. A StringSet accepts an empty untyped Set and stays a StringSet.
  const ValueAssignCase cases[] = {
      {T::kNoType, [] { return T(5, T::kLogical); }, 0, "Logical 5"},
      {T::kNoType, [] { return T("s", T::kName); }, 0, "Name s"},
      {T::kNoType, [] { return T(4, T::kUnorderedIntSet); }, 0, "Unordered IntSet {4}"},
      {T::kNoType, [] { return T(); }, 1, "NoType"},
      {T::kInteger, [] { return T(2.5); }, -2, "Integer 1"},
      {T::kInteger, [] { return T(); }, -3, "Integer 1"},
      {T::kInteger, [] { return T(3, T::kIntegerSet); }, -3, "Integer 1"},
      {T::kReal, [] { return T(3, T::kInteger); }, 0, "Real 3"},
      {T::kReal, [] { return T(4, T::kSpec); }, 0, "Real 4"},
      {T::kString, [] { return T("nm", T::kName); }, 0, "String nm"},
      {T::kString, [] { return T(T::kSameType); }, -2, "String x"},
      {T::kSet, [] { return T(4, T::kInteger); }, 0, "IntegerSet {4}"},
      {T::kSet, [] { return T("b", T::kName); }, 0, "StringSet {b}"},
      {T::kSet, [] { return T(2.5); }, -3, "Set {}"},
      {T::kSet, [] { return T(9, T::kUnorderedIntSet); }, 0, "Unordered IntSet {9}"},
      {T::kSet, [] { return T(3, T::kLogical); }, 0, "IntegerSet {3}"},  // a Logical makes an IntegerSet too
      {T::kSet, [] { return T(4, T::kSpec); }, -3, "Set {}"},
      {T::kUnorderedSet, [] { return T(4, T::kIntegerSet); }, 0, "Unordered Set {}"},  // takes no elements
      {T::kSpec, [] { return T(2.0); }, -2, "Spec 4"},
      {T::kSpec, [] { return T(40, T::kInteger); }, -2, "Spec 4"},
      {T::kNoType, [] { return T(T::kSameType); }, -2, "SameType"},
      {T::kIntegerSet, [] { return T("a", T::kString); }, -3, "IntegerSet {}"},
      {T::kStringSet, [] { return T("a", T::kString); }, 0, "StringSet {a}"},
      {T::kStringSet, [] { return T(T::kSet); }, 0, "StringSet {}"},
  };
  for (const auto& c : cases) {
    TQValue v = Make(c.target);
    // The returned temporary becomes the source itself, without a copy, which keeps the not-set
    // state that the T() rows depend on.
    const TQValue source = c.source();
    v = source;
    SCOPED_TRACE(std::string(T::AtomicTypeName(c.target)) + " = " + Describe(source));
    EXPECT_EQ(v.StatusCode(), c.status);
    EXPECT_EQ(Describe(v), c.result);
  }
}

TEST(TQValueAssignment, NameCarriesItsScopeWord) {
  TQValue name("i", T::kName);
  name.SetScopeWord(0xBEEF);
  name.IteratorScopeNesting(3);
  TQValue target(T::kString);
  target = name;
  EXPECT_EQ(target.ScopeWord(), 0xBEEF);
  // An iterator nesting is stored as one less than the number passed: 3 reads back as 2 here, and
  // -127 gives -128 below. A parent nesting is kept as passed, so 4 stays 4.
  EXPECT_EQ(target.IteratorScopeNesting(), 2);
  EXPECT_EQ(target.ScopeType(), eIteratorScope);
  EXPECT_EQ(name.ParentScopeNesting(4), 4);
  // Setting a parent nesting also switches the scope type, which the earlier iterator call had
  // left at eIteratorScope.
  EXPECT_EQ(name.ScopeType(), eParentScope);

  TQValue set(T::kIntegerSet);
  set += 1;
  EXPECT_EQ(set.IteratorScopeNesting(-127), -128);
  // The low byte of INT_MIN is 0x00; one less in a byte is 0xFF, which reads as -1.
  EXPECT_EQ(name.IteratorScopeNesting(INT_MIN), -1);  // wraps as a byte, no overflow
  set.SetScopeWord(0xFFFF);
  EXPECT_EQ(set.SetSize(), 1u);  // the count those bytes hold is kept
}

TEST(TQValueAssignment, AliasedSourcesAreSafe) {
  TQValue v("abcdef", T::kString);
  v = std::as_const(v);  // as a caller would, through a reference
  EXPECT_STREQ(v.String(), "abcdef");
  v = v.String();  // same length: a new buffer, copied before the old goes
  EXPECT_STREQ(v.String(), "abcdef");
  v = v.String() + 2;  // shorter: the tail moves to the front in place
  EXPECT_STREQ(v.String(), "cdef");
  // The operand points into the buffer that has to grow from 4 to 8 characters, so the old text
  // must stay readable until it has been appended.
  v += v.String();
  EXPECT_STREQ(v.String(), "cdefcdef");

  TQValue name("a", T::kName);
  // A Name operand is joined with a dot, while plain text becomes a quoted index. The same "a.a"
  // therefore gives a different result two lines further down.
  name += name;
  EXPECT_STREQ(name.String(), "a.a");
  name += name.String();
  EXPECT_STREQ(name.String(), "a.a(\"a.a\")");

  TQValue set(T::kStringSet);
  // The elements go in as q, p and come out sorted, so index 1 below is "q".
  set += "q";
  set += "p";
  set = std::as_const(set);
  EXPECT_EQ(Describe(set), "StringSet {p,q}");
  // The text belongs to an element of the set being replaced. It has to be copied before the old
  // elements are released.
  set = set.String(1);
  EXPECT_EQ(Describe(set), "StringSet {q}");

  // Every slot of an array takes the text, one of them its own.
  TQValue texts(3, "abc", T::kString);
  // The source is the text of element 1, which is overwritten in the same pass. Releasing it too
  // early would leave elements 2 and 3 copying from freed memory.
  texts = texts[1].String();
  EXPECT_STREQ(texts[2].String(), "abc");
  texts = texts[0];
  EXPECT_STREQ(texts[3].String(), "abc");
}

TEST(TQValueReading, ConversionsAreDefinedForEveryInput) {
  // The fraction is dropped toward zero first and the range judged after that, so 2147483647.9
  // still gives INT_MAX. From 2147483648.0 upwards, and for NaN and the infinities, the answer is
  // INT_MIN. A plain C++ cast is undefined for such inputs.
  const struct {
    double x;
    int expected;
  } cases[] = {
      {-2.7, -2}, {2.7, 2}, {2147483647.9, INT_MAX}, {-2147483648.9, INT_MIN},
      {2147483648.0, INT_MIN}, {-1e300, INT_MIN}, {std::nan(""), INT_MIN},
      {std::numeric_limits<double>::infinity(), INT_MIN},
  };
  for (const auto& c : cases) {
    // Integer() on a Real and the shared helper have to agree on each input, so both are checked
    // against the same expectation.
    EXPECT_EQ(TQValue(c.x).Integer(), c.expected) << c.x;
    EXPECT_EQ(velt::TruncateToInt32(c.x), c.expected) << c.x;
  }
  EXPECT_EQ(velt::TruncateToInt64(std::nan("")), INT64_MIN);
  EXPECT_EQ(velt::TruncateToInt64(-3.9), -3);

  const TQValue set(3, T::kIntegerSet);
  EXPECT_EQ(set.Integer(0), 3);
  EXPECT_EQ(set.Integer(1), 0);   // past the count
  EXPECT_EQ(set.Integer(-1), 0);
  const TQValue texts("a", T::kStringSet);
  EXPECT_STREQ(texts.String(0), "a");
  EXPECT_EQ(texts.String(1), nullptr);
  // Without an index a StringSet has no single text to give, even when it holds exactly one
  // element.
  EXPECT_EQ(texts.String(), nullptr);
  // A Logical ignores the index, but a Real answers 0 as soon as an index is given: 2.5 reads as 0
  // with index 0, and would truncate to 2 without one.
  EXPECT_EQ(TQValue(7, T::kLogical).Integer(5), 7);
  EXPECT_EQ(TQValue(2.5).Integer(0), 0);
  EXPECT_EQ(texts.Integer(), 0);  // a pointer is no number
  EXPECT_EQ(texts.Real(), 0.0);
  EXPECT_EQ(TQValue(3, T::kSpec).Real(), 3.0);
}

TEST(TQValueNumeric, DivisionAndWrappingHelpers) {
  // The odd starting value makes an unwanted write visible: after two refusals q must still be 99.
  int32_t q = 99;
  EXPECT_FALSE(velt::SafeDivide(7, 0, q));
  // The quotient would be 2147483648, one more than int32_t can hold, so this is refused just like
  // a zero divisor.
  EXPECT_FALSE(velt::SafeDivide(INT32_MIN, -1, q));
  EXPECT_EQ(q, 99);
  EXPECT_TRUE(velt::SafeDivide(-7, 2, q));
  EXPECT_EQ(q, -3);
  int32_t r = 99;
  EXPECT_FALSE(velt::SafeModulo(7, 0, r));
  // The remainder is 0 and fits, so the modulo succeeds where the division above is refused. The
  // bare C++ expression would be undefined, because its quotient overflows.
  EXPECT_TRUE(velt::SafeModulo(INT32_MIN, -1, r));
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(velt::SafeModulo(-7, 3, r));
  // The remainder takes the sign of the dividend: -7 is -2 * 3 - 1.
  EXPECT_EQ(r, -1);
  EXPECT_EQ(velt::WrappingAdd(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(velt::WrappingSub(INT32_MIN, 1), INT32_MAX);
  // The product 2147483648 wraps round to INT32_MIN; negation below gives the same result for the
  // same reason.
  EXPECT_EQ(velt::WrappingMul(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(velt::WrappingNeg(INT32_MIN), INT32_MIN);
}

enum Op { kEq, kNe, kLt, kLe, kGt, kGe };

// The operand type stays a template parameter so that int, double, text and TQValue each reach
// their own operator overloads.
template <typename R>
bool Apply(const TQValue& v, Op op, const R& r) {
  switch (op) {
    case kEq: return v == r;
    case kNe: return v != r;
    case kLt: return v < r;
    case kLe: return v <= r;
    case kGt: return v > r;
    default: return v >= r;
  }
}

// Elements go in through +=, so the set's own insertion rules apply. An empty list still yields a
// typed set, which compares differently from a bare Set in the tables below.
TQValue IntSet(std::initializer_list<int> xs, uint16_t type = T::kIntegerSet) {
  TQValue s(type);
  for (int x : xs) s += x;
  return s;
}

TQValue TextSet(std::initializer_list<const char*> xs, uint16_t type = T::kStringSet) {
  TQValue s(type);
  for (const char* x : xs) s += x;
  return s;
}

TEST(TQValueComparison, WithScalarOperands) {
  const double nan = std::nan("");
  // Against a set the operators mean containment, with the scalar as a set of one: < is a proper
  // subset and > a proper superset. So {1,5} > 5 holds, {5} > 5 does not, and {1,2} >= 5 fails
  // because 5 is missing. An empty StringSet is <= 5 but not < 5, since < also needs matching
  // kinds.
  const struct {
    TQValue v;
    Op op;
    int kind;  // 0 int, 1 double, 2 text
    int n;
    double x;
    const char* t;
    // Inequality gets its own rows because it is not always the reverse of equality. An Integer 3
    // against the text "3" gives false for !=, while a String against a number gives true. NaN
    // follows the usual floating-point rule: unequal to everything.
    bool expected;
  } cases[] = {
      {T(3, T::kInteger), kEq, 0, 3, 0, nullptr, true},
      {T(3, T::kInteger), kEq, 1, 0, 3.0, nullptr, true},
      {T(3, T::kInteger), kLt, 1, 0, 3.5, nullptr, true},
      {T(4, T::kSpec), kEq, 0, 4, 0, nullptr, true},
      {T(4, T::kSpec), kEq, 1, 0, 4.0, nullptr, false},
      {T(4, T::kSpec), kNe, 1, 0, 4.0, nullptr, true},
      {T(4, T::kSpec), kLe, 1, 0, 9.0, nullptr, false},  // a Spec is not compared with a double
      {T(4, T::kSpec), kGt, 0, 3, 0, nullptr, true},
      {T(nan), kEq, 0, 0, 0, nullptr, false},
      {T(nan), kNe, 0, 0, 0, nullptr, true},
      {T(2.5), kGe, 0, 2, 0, nullptr, true},
      {T(1, T::kLogical), kEq, 2, 0, 0, "TRUE", true},
      {T(0, T::kLogical), kEq, 2, 0, 0, "False", true},
      {T(1, T::kLogical), kEq, 2, 0, 0, "false", false},
      {T(1, T::kLogical), kNe, 2, 0, 0, "false", false},  // != with a text is 0 on a Logical
      {T(1, T::kInteger), kEq, 2, 0, 0, "true", false},
      {T("abc", T::kString), kEq, 2, 0, 0, "ABC", true},
      {T("abc", T::kName), kNe, 2, 0, 0, "ABD", true},
      {T("abc", T::kString), kLt, 2, 0, 0, "ABD", true},
      {T("b", T::kString), kGe, 2, 0, 0, "A", true},
      {T("abc", T::kString), kEq, 0, 0, 0, nullptr, false},
      {T("abc", T::kString), kNe, 0, 0, 0, nullptr, true},
      {IntSet({3}), kEq, 0, 3, 0, nullptr, true},
      {IntSet({3, 4}), kEq, 0, 3, 0, nullptr, false},
      {IntSet({}), kLt, 0, 5, 0, nullptr, true},
      {TextSet({}), kLt, 0, 5, 0, nullptr, false},  // kinds differ
      {T(T::kSet), kLt, 0, 5, 0, nullptr, true},
      {T(T::kSet), kLe, 2, 0, 0, "a", true},
      {IntSet({5}), kLe, 0, 5, 0, nullptr, true},
      {IntSet({5}), kGt, 0, 5, 0, nullptr, false},
      {IntSet({1, 5}), kGt, 0, 5, 0, nullptr, true},
      {IntSet({5}), kGe, 0, 5, 0, nullptr, true},
      {IntSet({1, 2}), kGe, 0, 5, 0, nullptr, false},
      {TextSet({"a"}), kEq, 2, 0, 0, "A", true},
      {TextSet({"a"}), kNe, 2, 0, 0, "A", false},
      {TextSet({"a", "b"}), kNe, 2, 0, 0, "A", true},
      {T(T::kSet), kNe, 2, 0, 0, "A", true},
      {T(3, T::kInteger), kNe, 2, 0, 0, "3", false},
      {T(), kEq, 0, 0, 0, nullptr, false},
      {T(), kNe, 0, 0, 0, nullptr, true},
      {TextSet({}), kLe, 0, 5, 0, nullptr, true},  // any empty set
      {T(T::kSet), kGe, 0, 5, 0, nullptr, false},
      {IntSet({}), kLt, 1, 0, 2.5, nullptr, false},  // no set holds reals
      {T(T::kSet), kLt, 1, 0, 2.5, nullptr, true},
      {IntSet({}), kLe, 1, 0, 2.5, nullptr, true},
      {IntSet({2}), kGe, 1, 0, 2.0, nullptr, false},
      {IntSet({2}), kEq, 1, 0, 2.0, nullptr, false},
      {TextSet({"a", "b"}), kGt, 2, 0, 0, "B", true},
      {TextSet({"a", "b"}), kGt, 2, 0, 0, "c", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++) + ": " + Describe(c.v));
    // The kind picks one of three Apply instantiations, so the filler fields of a row are never
    // compared.
    const bool got = c.kind == 0 ? Apply(c.v, c.op, c.n) : c.kind == 1 ? Apply(c.v, c.op, c.x) : Apply(c.v, c.op, c.t);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TQValueComparison, WithValueOperandsDispatchOnTheOperand) {
  // The type of the right-hand value decides how it is compared: a Real as a double, a Logical as
  // an integer, a Name as text. An operand without usable content never equals anything here, so
  // T() == T() is false, although Integer 3 != T() is true.
  const struct {
    TQValue v;
    Op op;
    TQValue o;
    bool expected;
  } cases[] = {
      {T(3, T::kInteger), kEq, T(3.0), true},
      {T(3.0), kLt, T(4, T::kLogical), true},
      {T(1, T::kLogical), kEq, T("true", T::kString), true},
      {T(1, T::kLogical), kNe, T("x", T::kString), false},
      {T("A", T::kString), kEq, T("a", T::kName), true},
      {T(3, T::kInteger), kEq, T(), false},
      {T(3, T::kInteger), kNe, T(), true},
      {T(), kEq, T(), false},
      {T(3, T::kInteger), kEq, T(T::kSameType), false},
      {T(3, T::kInteger), kLe, T(T::kList), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.v) + " vs " + Describe(c.o));
    EXPECT_EQ(Apply(c.v, c.op, c.o), c.expected);
  }
}

struct ArithmeticCase {
  TQValue v;
  char op;
  int kind;  // 0 int, 1 double, 2 text, 3 value
  int n;
  double x;
  const char* t;
  int16_t status;
  const char* result;
};

void ApplyArithmetic(TQValue& v, const ArithmeticCase& c) {
  // Kind 3 falls to the last branch, so a value operand in the scalar table is always a Name.
  // Other operand types are covered by ValueOperandDispatch.
  const TQValue operand = c.kind == 0 ? T(c.n, T::kInteger) : c.kind == 1 ? T(c.x) : T(c.t, T::kName);
  switch (c.op) {
    case '+':
      // One line per overload: the operand must keep its C++ type, as in the assignment table.
      if (c.kind == 0) v += c.n;
      if (c.kind == 1) v += c.x;
      if (c.kind == 2) v += c.t;
      if (c.kind == 3) v += operand;
      break;
    case '-':
      if (c.kind == 0) v -= c.n;
      if (c.kind == 1) v -= c.x;
      if (c.kind == 2) v -= c.t;
      if (c.kind == 3) v -= operand;
      break;
    case '*':
      if (c.kind == 0) v *= c.n;
      if (c.kind == 1) v *= c.x;
      if (c.kind == 2) v *= c.t;
      if (c.kind == 3) v *= operand;
      break;
    default:
      if (c.kind == 0) v /= c.n;
      if (c.kind == 1) v /= c.x;
      if (c.kind == 2) v /= c.t;
      if (c.kind == 3) v /= operand;
      break;
  }
}

TEST(TQValueArithmetic, ScalarTable) {
  // A NoType value acts as zero of the operand's type: minus 2.5 gives Real -2.5, and dividing by
  // 0 gives status -4 but still leaves "Integer 0". Integers wrap on +, - and *, while a division
  // that cannot be represented leaves the content alone with -4. A Real divided by 0 becomes inf
  // with status 0. An Integer is never widened, so 7 + 2.5 is refused.
  const ArithmeticCase cases[] = {
      {T(), '+', 0, 2, 0, nullptr, 1, "Integer 2"},  // the status of an accepting scalar is kept
      {T(), '+', 1, 0, 2.5, nullptr, 1, "Real 2.5"},
      {T(), '+', 2, 0, 0, "a", -2, "NoType"},
      {T(), '/', 0, 0, 0, nullptr, -4, "Integer 0"},
      {T(), '*', 1, 0, 2.0, nullptr, 1, "Real 0"},
      {T(7, T::kInteger), '+', 0, 2, 0, nullptr, 0, "Integer 9"},
      {T(7, T::kInteger), '-', 0, 9, 0, nullptr, 0, "Integer -2"},
      {T(7, T::kInteger), '*', 0, 3, 0, nullptr, 0, "Integer 21"},
      {T(7, T::kInteger), '/', 0, 2, 0, nullptr, 0, "Integer 3"},
      {T(-7, T::kInteger), '/', 0, 2, 0, nullptr, 0, "Integer -3"},
      {T(7, T::kInteger), '/', 0, 0, 0, nullptr, -4, "Integer 7"},
      {T(INT_MIN, T::kInteger), '/', 0, -1, 0, nullptr, -4, "Integer -2147483648"},
      {T(INT_MAX, T::kInteger), '+', 0, 1, 0, nullptr, 0, "Integer -2147483648"},
      {T(INT_MIN, T::kInteger), '-', 0, 1, 0, nullptr, 0, "Integer 2147483647"},
      {T(INT_MIN, T::kInteger), '*', 0, -1, 0, nullptr, 0, "Integer -2147483648"},
      {T(7, T::kInteger), '+', 1, 0, 2.5, nullptr, -2, "Integer 7"},
      {T(7, T::kLogical), '-', 2, 0, 0, "a", -2, "Logical 7"},
      {T(1.5), '+', 0, 2, 0, nullptr, 0, "Real 3.5"},
      {T(1.5), '/', 0, 0, 0, nullptr, 0, "Real inf"},
      {T(1.5), '*', 1, 0, 2.0, nullptr, 0, "Real 3"},
      {T(1.5), '+', 2, 0, 0, "a", -2, "Real 1.5"},
      {T(4, T::kSpec), '+', 0, 1, 0, nullptr, -2, "Spec 4"},
      {T("ab", T::kString), '+', 2, 0, 0, "cd", 0, "String abcd"},
      {T("ab", T::kString), '+', 0, 1, 0, nullptr, -2, "String ab"},
      {T("ab", T::kString), '-', 2, 0, 0, "b", -2, "String ab"},
      {T("ab", T::kString), '+', 3, 0, 0, "cd", 0, "String abcd"},   // a Name operand as text
      {T("ab", T::kString), '*', 3, 0, 0, "cd", -2, "String ab"},
      {T(3, T::kInteger), '+', 3, 0, 0, "cd", -2, "Integer 3"},
      {T(3, T::kInteger), '/', 3, 0, 0, nullptr, -2, "Integer 3"},
      {T(), '-', 1, 0, 2.5, nullptr, 1, "Real -2.5"},
      {T("a", T::kName), '-', 0, 1, 0, nullptr, -2, "Name a"},
      {T("a", T::kName), '*', 1, 0, 2.0, nullptr, -2, "Name a"},
      {T("a", T::kName), '-', 3, 0, 0, "a", -2, "Name a"},  // -= text: only sets
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    TQValue v = c.v;
    // The copy above turns "not set" into "defined", so the original status is put back by hand.
    // Without this the T() rows that expect 1 would end with 0.
    v.Status(c.v.StatusCode());
    ApplyArithmetic(v, c);
    EXPECT_EQ(v.StatusCode(), c.status);
    EXPECT_EQ(Describe(v), c.result);
  }
}

TEST(TQValueArithmetic, ValueOperandDispatch) {
  TQValue v(7, T::kInteger);
  // The Logical operand counts as its number, so this is the integer division 7 / 2.
  v /= TQValue(2, T::kLogical);
  EXPECT_EQ(Describe(v), "Integer 3");
  v += TQValue(2.0);
  EXPECT_EQ(v.StatusCode(), T::kMisfit);
  TQValue r(1.0);
  r -= TQValue(4, T::kInteger);
  EXPECT_EQ(Describe(r), "Real -3");
  // A Spec is refused as an arithmetic operand, although assigning one to a Real is accepted.
  r *= TQValue(3, T::kSpec);
  EXPECT_EQ(r.StatusCode(), T::kMisfit);
}

TEST(TQValueNames, IndexTexts) {
  // A further index replaces the closing parenthesis with a comma, so "a(1)" plus 2 becomes
  // "a(1,2)" even if the parentheses came with the starting text. Reals keep six significant
  // digits: 0.1234567 turns into 0.123457. On an empty name a number adds nothing, whereas a text
  // becomes the name itself, without quotes.
  const struct {
    const char* start;
    const char* steps;  // i<n>: int, r<x>: double, s<t>: text, n<t>: Name operand
    const char* expected;
  } cases[] = {
      {"x", "i1", "x(1)"},
      {"x", "i1 i2", "x(1,2)"},
      {"a(1)", "i2", "a(1,2)"},
      {"x", "i-3", "x(-3)"},
      {"x", "r2.5", "x(2.5)"},
      {"x", "r1e20", "x(1e+20)"},
      {"x", "r0.1234567", "x(0.123457)"},
      {"x", "sa", "x(\"a\")"},
      {"x", "sa sb", "x(\"a\",\"b\")"},
      {"x", "i1 sb", "x(1,\"b\")"},
      {"", "i2", ""},
      {"", "r2", ""},
      {"", "sa", "a"},
      {"a", "nb", "a.b"},
      {"", "nb", "b"},
      {"a", "nb i1", "a.b(1)"},
  };
  for (const auto& c : cases) {
    TQValue name(c.start, T::kName);
    std::string steps = c.steps;
    std::size_t at = 0;
    while (at < steps.size()) {
      // For "i1 i2" the first pass takes positions 0 to 1 and the next starts at 3. Since a space
      // ends a step, an argument cannot contain one.
      std::size_t end = steps.find(' ', at);
      if (end == std::string::npos) end = steps.size();
      const std::string arg = steps.substr(at + 1, end - at - 1);
      switch (steps[at]) {
        case 'i': name += std::stoi(arg); break;
        case 'r': name += std::stod(arg); break;
        case 's': name += arg.c_str(); break;
        default: name += TQValue(arg.c_str(), T::kName); break;
      }
      // After the last step this lands one past the size, which ends the loop.
      at = end + 1;
    }
    EXPECT_STREQ(name.String(), c.expected) << c.start << " + " << c.steps;
    // Steps that add nothing, such as a number on an empty name, must not count as errors.
    EXPECT_EQ(name.StatusCode(), T::kDefined);
  }
}

TEST(TQValueCodes, NamesAndPredicates) {
  // Above 0xFF the low byte names the element type and the text becomes "Array of ...". Ordered
  // and unordered string sets share one array text, as 0x10D and 0x12D show. An unknown code gives
  // an empty text, not null.
  const struct {
    uint16_t code;
    const char* name;
  } names[] = {
      {0, "NoType"}, {1, "SameType"}, {2, "Integer"}, {3, "Logical"}, {4, "Real"}, {5, "String"},
      {6, "Name"}, {7, "Spec"}, {8, "Set"}, {10, "IntegerSet"}, {13, "StringSet"}, {16, "List"},
      {40, "Unordered Set"}, {42, "Unordered IntSet"}, {45, "Unordered StringSet"}, {9, ""}, {255, ""},
      {0x100, "Array of unknown type"}, {0x104, "Array of reals"}, {0x10D, "Array of string sets"},
      {0x12D, "Array of string sets"}, {0x20A, "Array of integer sets"}, {0x101, ""}, {0x109, ""},
  };
  for (const auto& n : names) EXPECT_STREQ(T::AtomicTypeName(n.code), n.name) << n.code;
  EXPECT_STREQ(TQValue(T::kName).AtomicTypeName(), "Name");

  EXPECT_TRUE(T::IsASet(8));
  EXPECT_TRUE(T::IsASet(45));
  // An array of sets is not itself a set.
  EXPECT_FALSE(T::IsASet(0x108));
  EXPECT_FALSE(T::IsASet(16));
  EXPECT_EQ(T::GetSetTypeFromBaseType(3), 10);
  EXPECT_EQ(T::GetSetTypeFromBaseType(6), 13);
  // No set holds reals, so the base type Real falls back to the untyped Set.
  EXPECT_EQ(T::GetSetTypeFromBaseType(4), 8);
  EXPECT_TRUE(T::ValidSetBaseType(40, 0));
  EXPECT_FALSE(T::ValidSetBaseType(10, 0));
  EXPECT_TRUE(T::ValidSetBaseType(13, 5));
  EXPECT_FALSE(T::ValidSetBaseType(42, 6));
  EXPECT_FALSE(T::ValidSetBaseType(45, 2));
  EXPECT_FALSE(T::ValidSetBaseType(10, 4));
  EXPECT_TRUE(T::CompatibleSetTypes(8, 45));
  // Ordered and unordered string sets go together, but the untyped pair 40 and 8 does not.
  EXPECT_TRUE(T::CompatibleSetTypes(45, 13));
  EXPECT_FALSE(T::CompatibleSetTypes(10, 13));
  EXPECT_FALSE(T::CompatibleSetTypes(40, 8));

  const struct {
    int spec;
    // Each named spec is a single bit. A combination such as 3, which is 1 and 2 together, has no
    // name and gives null.
    const char* text;
  } specs[] = {{1, "Free"}, {2, "Initial"}, {4, "Fixed"}, {8, "RateInitial"}, {16, "Objective"}, {32, "Vary"}, {3, nullptr}};
  for (const auto& s : specs) {
    if (s.text == nullptr) {
      EXPECT_EQ(T::SpecToString(s.spec), nullptr);
    } else {
      EXPECT_STREQ(T::SpecToString(s.spec), s.text);
    }
  }
  EXPECT_EQ(T::StringToSpec("FIXED"), 4);
  EXPECT_EQ(T::StringToSpec("RateInitial"), 8);
  // Reading is narrower than naming: 32 is written as "Vary", yet that word reads back as 0, the
  // answer for an unrecognised text.
  EXPECT_EQ(T::StringToSpec("vary"), 0);
  EXPECT_EQ(T::StringToSpec(nullptr), 0);
  EXPECT_TRUE(T::ValidSpec(8));
  EXPECT_FALSE(T::ValidSpec(16));
}

TEST(TQValueCodes, StatusWords) {
  const struct {
    int16_t status;
    uint32_t word;
  } cases[] = {{0, 0}, {1, 0x231}, {-1, 0x80000238}, {-2, 0x80000233}, {-3, 0x80000237}, {-4, 0x80000232}};
  for (const auto& c : cases) {
    TQValue v;
    // Negative codes give words with the top bit set, while 0 and 1 do not. The cast compares them
    // as bit patterns, whatever their sign.
    EXPECT_EQ(static_cast<uint32_t>(v.Status(c.status)), c.word);
    EXPECT_EQ(static_cast<uint32_t>(v.Status()), c.word);
  }
  TQValue v(1.0);
  v.Indeterminate();
  EXPECT_EQ(v.StatusCode(), T::kIndeterminate);
}

TEST(TQValueText, CompareCIFoldsAsciiLettersOnly) {
  EXPECT_LT(T::CompareCI("ABC", "abd"), 0);
  EXPECT_EQ(T::CompareCI("Hello", "hELLO"), 0);
  EXPECT_GT(T::CompareCI("abc", "ab"), 0);
  EXPECT_NE(T::CompareCI("\xC4", "\xE4"), 0);  // bytes above 127 fold to themselves
  // Unsigned, 0xC4 is 196 and sorts after 'a' at 97; as a signed char it would be negative and
  // sort before it.
  EXPECT_GT(T::CompareCI("\xC4", "a"), 0);     // and compare unsigned
  EXPECT_EQ(T::CompareCI(nullptr, ""), 0);
  EXPECT_LT(T::CompareCI(nullptr, "a"), 0);
  EXPECT_EQ(T::CaseFoldTable[unsigned{'Q'}], 'q');
  // '[' directly follows 'Z' in ASCII, so it catches a folding range that runs one too far.
  EXPECT_EQ(T::CaseFoldTable[unsigned{'['}], '[');
  EXPECT_EQ(T::CaseFoldTable[0xC4], 0xC4);
  // Filling the table a second time must leave it just as usable.
  T::InitCaseFoldTable();
  EXPECT_EQ(T::CaseFoldTable[unsigned{'A'}], 'a');
}

TEST(TQValueReading, SmallAccessors) {
  TQValue v(5, T::kInteger);
  EXPECT_TRUE(v.Boolean());
  EXPECT_FALSE(!v);
  EXPECT_FALSE(TQValue(0, T::kLogical).Boolean());
  EXPECT_TRUE(TQValue(1.0).Boolean());  // a Real by its value, not its low bytes
  EXPECT_TRUE(!TQValue(0.0));
  v.SetRealValue(2.0);
  EXPECT_EQ(v.ValueType(), T::kInteger);  // type untouched
  EXPECT_EQ(v.SetSize(), 1u);
  TQValue s = IntSet({1, 2, 3, 4, 5});
  // Capacity and count differ: five elements sit in room for eight.
  EXPECT_EQ(s.MaxSetSize(), 8u);
  EXPECT_EQ(s.SetSize(), 5u);
  EXPECT_EQ(s.SetData(), static_cast<const void*>(s.IntegerElements()));

  TQValue r(T::kString);
  // The String was not set, but an empty set counts as content, so the reset makes the value
  // defined.
  r.ResetType(T::kIntegerSet);
  EXPECT_EQ(r.StatusCode(), T::kDefined);
  TQValue n(9, T::kInteger);
  n.ResetType(T::kReal);  // a scalar keeps its payload word
  n.ResetType(T::kInteger);
  EXPECT_EQ(n.Integer(), 9);
  // Leaving a set type must drop the elements; the Name that results has no text and must not
  // expose the old array as one.
  s.ResetType(T::kName);
  EXPECT_EQ(s.String(), nullptr);
}

}  // namespace
