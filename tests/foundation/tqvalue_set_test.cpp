// Set and array side of TQValue: storage, searching, the set algebra, set
// comparisons, reductions and arrays.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>
#include <utility>

#include "foundation/allocation.h"
#include "foundation/tqvalue.h"

namespace {

using T = TQValue;

// Texts or numbers are told apart by StringElements() rather than by the type, so a value typed
// Set that holds integers prints properly too. Elements appear in stored order, which makes each
// expected string a check of order as well as of content. A set without elements gives "{}".
std::string Elements(const TQValue& v) {
  std::string out = "{";
  for (uint32_t i = 0; i < v.SetSize(); ++i) {
    if (i != 0) out += ",";
    if (v.StringElements() != nullptr) {
      const char* s = v.String(static_cast<int>(i));
      // A slot can have no text, as after Clear(3), and appending a null pointer to a std::string
      // is undefined, so such a slot prints as "<null>".
      out += s != nullptr ? s : "<null>";
    } else {
      out += std::to_string(v.Integer(static_cast<int>(i)));
    }
  }
  return out + "}";
}

// Builds the set with one += per element, so the operator decides the order: {3, 1} becomes
// "{1,3}" with the default type and stays "{3,1}" as kUnorderedIntSet. The number of list entries
// need not equal the resulting size, since += skips a value already there.
TQValue IntSet(std::vector<int> xs, uint16_t type = T::kIntegerSet) {
  TQValue s(type);
  for (int x : xs) s += x;
  return s;
}

// Works like IntSet, but elements equal except for case count as duplicates and the spelling added
// first stays: {"b", "a", "B"} gives two elements.
TQValue TextSet(std::vector<const char*> xs, uint16_t type = T::kStringSet) {
  TQValue s(type);
  for (const char* x : xs) s += x;
  return s;
}

TEST(TQValueSetStorage, CapacityGrowsByFour) {
  TQValue s(T::kIntegerSet);
  // Asking for one slot yields four, because capacity is rounded up to a multiple of four.
  // Elements one to four then fit without growth, and the fifth raises the capacity to 8.
  s.CreateSet(1);
  EXPECT_EQ(s.MaxSetSize(), 4u);
  for (int i = 1; i <= 4; ++i) s += i;
  EXPECT_EQ(s.MaxSetSize(), 4u);
  s += 5;
  EXPECT_EQ(s.MaxSetSize(), 8u);
  EXPECT_EQ(Elements(s), "{1,2,3,4,5}");

  TQValue t(T::kStringSet);
  t.Clear(3);  // three empty slots
  EXPECT_EQ(t.SetSize(), 3u);
  EXPECT_EQ(t.MaxSetSize(), 4u);
  // Slots made by Clear count as elements although they have no text yet, so reading one gives a
  // null pointer.
  EXPECT_EQ(t.String(2), nullptr);
  t.Clear(3);  // same count: nothing happens
  EXPECT_EQ(t.SetSize(), 3u);
  // Zero gives the storage up as well as the elements, hence a capacity of 0 rather than 4.
  t.Clear(0);
  EXPECT_EQ(t.SetSize(), 0u);
  EXPECT_EQ(t.MaxSetSize(), 0u);
}

TEST(TQValueSetStorage, OffsetEditsAndSlices) {
  TQValue s = IntSet({1, 3});
  s.SetAddAtOffset(9, 0);  // no order check
  EXPECT_EQ(Elements(s), "{9,1,3}");
  // The offset alone picks what goes: the element 1 at offset 1 is removed although the value
  // passed is 0.
  s.SetRemoveAtOffset(0, 1);
  EXPECT_EQ(Elements(s), "{9,3}");
  s.SetAddAtOffset(5, 7);  // past the count: refused
  EXPECT_EQ(s.StatusCode(), T::kMisfit);
  EXPECT_EQ(Elements(s), "{9,3}");

  TQValue t = TextSet({"b"});
  t.SetAddAtOffset("z", 1);
  t.SetRemoveAtOffset("b", 0);
  EXPECT_EQ(Elements(t), "{z}");
  // Appending does not sort, so "a" lands behind "z" even though the type is the ordered string
  // set. Callers of the offset and end functions are responsible for the order themselves.
  t.AddToSetEnd("a");
  EXPECT_EQ(Elements(t), "{z,a}");

  TQValue slice;
  slice.SetSlice(2, 5);
  EXPECT_EQ(slice.ValueType(), T::kIntegerSet);
  EXPECT_EQ(Elements(slice), "{2,3,4,5}");
  // Both bounds belong to the slice, so 2 to 5 gave four elements. A lower bound above the upper
  // one is not an error: it gives a defined, empty set.
  slice.SetSlice(3, 1);
  EXPECT_EQ(slice.StatusCode(), T::kDefined);
  EXPECT_EQ(Elements(slice), "{}");
}

// Find answers a hit with the position counted from 1, and a miss with zero or a negative number.
// In an ordered set the miss is minus the offset where the value belongs: in {1,3,7}, 0 belongs at
// offset 0 and gives 0, 5 belongs at offset 2 and gives -2. An unordered set has no such place and
// the misses here give -1. A start offset does not shift the answer: 7 sought from offset 1 is
// still 3.
TEST(TQValueSetSearch, FindAnswerEncoding) {
  const TQValue ordered = IntSet({1, 3, 7});
  const TQValue unordered = IntSet({3, 1, 7}, T::kUnorderedIntSet);
  const struct {
    const TQValue* set;
    int n, start, expected;
  } cases[] = {
      {&ordered, 1, 0, 1}, {&ordered, 3, 0, 2}, {&ordered, 7, 0, 3}, {&ordered, 0, 0, 0},
      {&ordered, 2, 0, -1}, {&ordered, 5, 0, -2}, {&ordered, 9, 0, -3}, {&ordered, 7, 3, 0},
      {&ordered, 7, 1, 3}, {&ordered, 1, 1, -1},
      {&unordered, 1, 0, 2}, {&unordered, 5, 0, -1}, {&unordered, 3, 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.set->Find(c.n, c.start), c.expected) << c.n << " from " << c.start;

  // Integers, logicals and names act as their own single element, so a match is position 1 and a
  // miss 0. A real does not match even when the number is equal.
  EXPECT_EQ(TQValue(5, T::kInteger).Find(5), 1);
  EXPECT_EQ(TQValue(5, T::kLogical).Find(4), 0);
  EXPECT_EQ(TQValue(5.0).Find(5), 0);
  EXPECT_EQ(TQValue("Ab", T::kName).Find("aB"), 1);
  EXPECT_EQ(TQValue(T::kSet).Find(0), 0);

  int index = 0;
  // SetContains turns the answer of Find into an offset from 0. The hit on 7 and the miss on 5
  // both leave 2 in index, so only the returned bool tells whether the element is there or would
  // have to be inserted.
  EXPECT_TRUE(ordered.SetContains(7, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(ordered.SetContains(5, index));
  EXPECT_EQ(index, 2);  // where 5 belongs
  EXPECT_TRUE(ordered.Contains(3));
  EXPECT_FALSE(ordered.Contains(4));
}

TEST(TQValueSetSearch, StringSetsOrderIgnoringCase) {
  TQValue s = TextSet({"a", "C"});
  // Plain byte order would put "B" and "C" before "a". Ordering without regard to case puts "B"
  // between them.
  s += "B";
  EXPECT_EQ(Elements(s), "{a,B,C}");
  EXPECT_EQ(s.Find("c"), 3);
  s += "b";  // already there, ignoring case
  EXPECT_EQ(s.SetSize(), 3u);
  int index = -1;
  EXPECT_FALSE(s.SetContains("Ab", index));
  // "Ab" sorts after "a" and before "B", so it belongs at offset 1.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Elements(TextSet({"b", "a", "B"}, T::kUnorderedStringSet)), "{b,a}");
}

// One row applies a single operator to a set and one element. The text flag selects which operand
// counts, t or n; the other is a filler. The type column is needed because the row for a Set
// gaining an integer expects the type to stay Set.
struct ElementCase {
  TQValue set;
  char op;
  bool text;
  int n;
  const char* t;
  int16_t status;
  const char* result;
  uint16_t type;
};

// The '/' rows toggle: {1,3} loses 3 when given 3 and gains 2 when given 2. The '*' rows keep just
// the given element, or nothing if it is absent. An element of the wrong kind, such as a text for
// an integer set, gives status -2 and leaves the elements as they were.
TEST(TQValueSetAlgebra, ElementOperands) {
  const ElementCase cases[] = {
      {IntSet({1, 3}), '+', false, 2, nullptr, 0, "{1,2,3}", T::kIntegerSet},
      {IntSet({1, 3}), '+', false, 3, nullptr, 0, "{1,3}", T::kIntegerSet},
      {IntSet({1, 3}), '-', false, 3, nullptr, 0, "{1}", T::kIntegerSet},
      {IntSet({1, 3}), '-', false, 4, nullptr, 0, "{1,3}", T::kIntegerSet},
      {IntSet({1, 3}), '*', false, 3, nullptr, 0, "{3}", T::kIntegerSet},
      {IntSet({1, 3}), '*', false, 4, nullptr, 0, "{}", T::kIntegerSet},
      {IntSet({1, 3}), '/', false, 3, nullptr, 0, "{1}", T::kIntegerSet},
      {IntSet({1, 3}), '/', false, 2, nullptr, 0, "{1,2,3}", T::kIntegerSet},
      {IntSet({1, 3}), '+', true, 0, "a", -2, "{1,3}", T::kIntegerSet},
      {IntSet({3, 1}, T::kUnorderedIntSet), '+', false, 2, nullptr, 0, "{3,1,2}", T::kUnorderedIntSet},
      {IntSet({3, 1}, T::kUnorderedIntSet), '/', false, 3, nullptr, 0, "{1}", T::kUnorderedIntSet},
      {IntSet({3, 1}, T::kUnorderedIntSet), '/', false, 0, nullptr, 0, "{3,1,0}", T::kUnorderedIntSet},
      {TextSet({"a", "c"}), '+', false, 1, nullptr, -2, "{a,c}", T::kStringSet},
      {TextSet({"a", "c"}), '-', true, 0, "A", 0, "{c}", T::kStringSet},
      {TextSet({"a", "c"}), '*', true, 0, "C", 0, "{c}", T::kStringSet},
      {TextSet({"a", "c"}), '/', true, 0, "b", 0, "{a,b,c}", T::kStringSet},
      {TextSet({"c", "a"}, T::kUnorderedStringSet), '/', true, 0, "b", 0, "{c,a,b}", T::kUnorderedStringSet},
      {T(T::kSet), '+', false, 5, nullptr, 0, "{5}", T::kSet},  // type stays Set
      {T(T::kSet), '+', true, 0, "a", -2, "{}", T::kSet},
      {T(T::kSet), '/', false, 5, nullptr, -2, "{}", T::kSet},
      {T(T::kSet), '/', true, 0, "a", -2, "{}", T::kSet},
      {T(T::kSet), '-', false, 5, nullptr, 0, "{}", T::kSet},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    // The table is const, so each operator works on a copy of the row's set.
    TQValue s = c.set;
    switch (c.op) {
      // The conditional serves only to pick the overload, const char* or int; its value is
      // dropped.
      case '+': c.text ? s += c.t : s += c.n; break;
      case '-': c.text ? s -= c.t : s -= c.n; break;
      case '*': c.text ? s *= c.t : s *= c.n; break;
      default: c.text ? s /= c.t : s /= c.n; break;
    }
    EXPECT_EQ(s.StatusCode(), c.status);
    EXPECT_EQ(Elements(s), c.result);
    EXPECT_EQ(s.ValueType(), c.type);
  }
}

// There is no type column because the loop expects the target to keep the type it started with,
// whatever the operand is.
struct SetOperandCase {
  TQValue target;
  char op;
  TQValue operand;
  int16_t status;
  const char* result;
};

// A scalar of a fitting kind acts as a one-element set, logicals and names included. A wrong kind
// leaves the target alone, but the status depends on the operator: a real operand gives -3 with
// '+' and -2 with '*'. For '/', the order of the operand matters: {1,3} with the ordered {3,5}
// gives {1,5}, while the same operand unordered leaves {1,3} with status 0. A target typed Set
// stays empty for a set operand, though it accepts a single integer.
TEST(TQValueSetAlgebra, SetOperands) {
  const SetOperandCase cases[] = {
      {IntSet({1, 3}), '+', TextSet({"a"}), -3, "{1,3}"},
      {IntSet({1, 3}), '+', IntSet({3, 2}, T::kUnorderedIntSet), 0, "{1,2,3}"},
      {IntSet({1, 3}), '+', T(4, T::kLogical), 0, "{1,3,4}"},
      {IntSet({1, 3}), '+', T(4.0), -3, "{1,3}"},
      {IntSet({1, 3}), '-', IntSet({3, 5}), 0, "{1}"},
      {IntSet({1, 3}), '-', T("a", T::kString), -3, "{1,3}"},
      {IntSet({1, 3, 5}), '*', IntSet({5, 3}, T::kUnorderedIntSet), 0, "{3,5}"},
      {IntSet({1, 3}), '*', T(3, T::kInteger), 0, "{3}"},
      {IntSet({1, 3}), '*', T(3.0), -2, "{1,3}"},
      {IntSet({1, 3}), '*', T(T::kSet), 0, "{}"},
      {IntSet({1, 3}), '/', IntSet({3, 5}), 0, "{1,5}"},
      {IntSet({1, 3}), '/', IntSet({3, 5}, T::kUnorderedIntSet), 0, "{1,3}"},
      {IntSet({1, 3}), '/', TextSet({"a"}), -3, "{1,3}"},
      {IntSet({1, 3}), '/', T(1, T::kInteger), 0, "{3}"},
      {TextSet({"a", "b"}), '/', TextSet({"B", "c"}), 0, "{a,c}"},
      {TextSet({"a"}), '+', T("x", T::kName), 0, "{a,x}"},
      {TextSet({"a"}), '+', T(T::kSet), 0, "{a}"},
      {TextSet({"a", "b"}), '*', TextSet({"B"}, T::kUnorderedStringSet), 0, "{b}"},
      {TextSet({"a"}), '*', T(2.0), -2, "{a}"},
      {T(T::kSet), '+', IntSet({1}), 0, "{}"},
      {T(T::kSet), '+', T(1.0), -3, "{}"},
      {IntSet({3, 1}, T::kUnorderedIntSet), '/', IntSet({1, 2}), 0, "{3,1}"},
      {TextSet({"a"}), '+', T(1, T::kInteger), -3, "{a}"},
      {TextSet({"a"}), '-', IntSet({1}), -3, "{a}"},
      {T(T::kUnorderedSet), '+', IntSet({1}), 0, "{}"},
      {T(T::kUnorderedSet), '+', T(2, T::kSpec), -3, "{}"},
      {T(T::kSet), '-', IntSet({1}), 0, "{}"},
      {T(T::kSet), '*', IntSet({1}), 0, "{}"},
      {T(T::kSet), '/', IntSet({1}), 0, "{}"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    TQValue s = c.target;
    switch (c.op) {
      case '+': s += c.operand; break;
      case '-': s -= c.operand; break;
      case '*': s *= c.operand; break;
      default: s /= c.operand; break;
    }
    EXPECT_EQ(s.StatusCode(), c.status);
    EXPECT_EQ(Elements(s), c.result);
    EXPECT_EQ(s.ValueType(), c.target.ValueType());
  }
}

// Here the operand changes while it is being read. A plain walk that removes as it goes would miss
// elements: once 1 is gone from {1,2}, 2 sits at offset 0 while the walk moves on to offset 1.
TEST(TQValueSetAlgebra, SelfOperandsAndMergeGrowth) {
  TQValue s = IntSet({1, 2});
  s += s;
  EXPECT_EQ(Elements(s), "{1,2}");
  s *= s;
  EXPECT_EQ(Elements(s), "{1,2}");
  s -= std::as_const(s);
  EXPECT_EQ(Elements(s), "{}");
  TQValue t = TextSet({"a", "b"});
  t /= std::as_const(t);
  EXPECT_EQ(Elements(t), "{}");

  TQValue m = IntSet({1, 2});  // capacity 4
  // Nothing is shared, so all seven elements remain. They exceed the four slots the target has,
  // and seven rounds up to a capacity of 8.
  m /= IntSet({3, 4, 5, 6, 7});
  EXPECT_EQ(Elements(m), "{1,2,3,4,5,6,7}");
  EXPECT_EQ(m.MaxSetSize(), 8u);
}

// A target with a definite set type keeps it and takes the elements by its own rules, so unordered
// {3,1} is sorted on its way into an ordered set. A target typed Set instead becomes the ordered
// set that suits the source, for scalars too. The unordered counterpart stays empty and keeps its
// type, with status 0. A source of the wrong kind gives -3.
TEST(TQValueSetAlgebra, AssignmentIntoSetTargets) {
  const struct {
    uint16_t target;
    TQValue source;
    int16_t status;
    const char* result;
    uint16_t type;
  } cases[] = {
      {T::kIntegerSet, IntSet({3, 1}, T::kUnorderedIntSet), 0, "{1,3}", T::kIntegerSet},
      {T::kUnorderedIntSet, IntSet({1, 3}), 0, "{1,3}", T::kUnorderedIntSet},
      {T::kStringSet, TextSet({"b", "a"}, T::kUnorderedStringSet), 0, "{a,b}", T::kStringSet},
      {T::kUnorderedStringSet, TextSet({"b", "a"}), 0, "{a,b}", T::kUnorderedStringSet},
      {T::kStringSet, T("x", T::kName), 0, "{x}", T::kStringSet},
      {T::kIntegerSet, T("x", T::kString), -3, "{}", T::kIntegerSet},
      {T::kIntegerSet, TextSet({"a"}), -3, "{}", T::kIntegerSet},
      {T::kSet, IntSet({2, 4}), 0, "{2,4}", T::kIntegerSet},
      {T::kSet, T(4, T::kInteger), 0, "{4}", T::kIntegerSet},
      {T::kSet, T("n", T::kName), 0, "{n}", T::kStringSet},
      {T::kUnorderedSet, IntSet({1}), 0, "{}", T::kUnorderedSet},
      {T::kInteger, IntSet({1}), -3, "{}", T::kInteger},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    TQValue v(c.target);
    v = c.source;
    EXPECT_EQ(v.StatusCode(), c.status);
    EXPECT_EQ(v.ValueType(), c.type);
    // The row with a plain integer target ends as a non-set, so its result column is not compared.
    if (v.IsASet()) {
      EXPECT_EQ(Elements(v), c.result);
    }
  }
}

TEST(TQValueSetAlgebra, CopiesShareTextsSafely) {
  // The optional allows the source to be destroyed in mid-test, while the copy is still in use.
  std::optional<TQValue> source(TextSet({"alpha", "beta"}));
  const TQValue copy(*source);
  // Copying a set shares the text records instead of duplicating them: source and copy are the two
  // sharers. Destroying the source must give back only its own share, or the copy would read freed
  // text.
  EXPECT_EQ(copy.StringElements()[0].ShareCount(), 2u);
  source.reset();
  EXPECT_EQ(Elements(copy), "{alpha,beta}");
  EXPECT_EQ(copy.StringElements()[0].ShareCount(), 1u);

  // More sharers than a 16-bit count holds: one text in every slot.
  const TQValue arr(70000, TQValue("x", T::kStringSet));
  // 70000 is a multiple of four, so there are no spare slots to add sharers, and the temporary
  // that supplied the text is gone by now. A 16-bit count would have wrapped to 70000 - 65536 =
  // 4464, and the record would be released while slots still use it.
  EXPECT_EQ(arr[0].StringElements()[0].ShareCount(), 70000u);  // one record in every slot
  EXPECT_STREQ(arr[69999].String(0), "x");
}

// The order operators mean inclusion: "<=" is subset, "<" is subset but not equal, and ">=" and
// ">" are the reverse. {2} is therefore not "<=" {1,3}, although 2 is smaller than 3. A scalar
// stands for a set of one, and an empty Set is a proper subset of anything that has elements. For
// "==", the right operand decides how elements are matched, so swapping the sides can change the
// answer.
TEST(TQValueSetComparison, Table) {
  const struct {
    TQValue a;
    const char* op;
    TQValue b;
    bool expected;
  } cases[] = {
      {IntSet({1, 3}), "==", IntSet({3, 1}, T::kUnorderedIntSet), true},
      {IntSet({3, 1}, T::kUnorderedIntSet), "==", IntSet({1, 3}), false},  // ordered operand: position by position
      {TextSet({"a", "B"}), "==", TextSet({"A", "b"}), true},
      {IntSet({1}), "<", IntSet({1, 3}), true},
      {IntSet({1, 3}), "<", IntSet({1, 3}), false},
      {IntSet({1, 3}), "<=", IntSet({1, 3}), true},
      {IntSet({2}), "<=", IntSet({1, 3}), false},
      {IntSet({1, 3}), ">", IntSet({3}), true},
      {IntSet({1, 3}), ">=", IntSet({1, 3}), true},
      {IntSet({1, 3}), ">=", IntSet({4}), false},
      {T(3, T::kInteger), "==", IntSet({3}), true},
      {T(3, T::kInteger), "<", IntSet({3, 4}), true},
      {T("a", T::kString), "<=", TextSet({"A"}), true},
      {IntSet({}), "==", T(T::kSet), true},
      {IntSet({1}), "==", T(T::kSet), false},
      {IntSet({}), "<", T(T::kSet), false},
      {IntSet({}), "<=", T(T::kSet), true},
      {IntSet({1}), ">", T(T::kSet), true},
      {T(3, T::kInteger), ">", T(T::kSet), true},
      {IntSet({}), ">", T(T::kSet), false},
      {IntSet({1}), ">=", T(T::kSet), true},
      {IntSet({1}), "!=", IntSet({2}), true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    // Held as a std::string so that "==" below compares characters; on const char* it would
    // compare addresses.
    const std::string op = c.op;
    // The last branch stands for ">=", so an operator misspelled in the table would silently be
    // tested as ">=".
    const bool got = op == "==" ? c.a == c.b : op == "!=" ? c.a != c.b : op == "<" ? c.a < c.b : op == "<=" ? c.a <= c.b : op == ">" ? c.a > c.b : c.a >= c.b;
    EXPECT_EQ(got, c.expected);
  }
}

TEST(TQValueSetSearch, ContainsAValue) {
  const TQValue s = IntSet({1, 3, 7});
  // Each operand element is searched after the previous hit, so an unordered
  // operand is held only when its elements come in the set's order.
  EXPECT_FALSE(s.Contains(IntSet({7, 1}, T::kUnorderedIntSet)));
  // 1 is found at position 1 and the search for 7 goes on from there to position 3. With {7,1} the
  // first hit is already the last element, which leaves nowhere to look for 1.
  EXPECT_TRUE(s.Contains(IntSet({1, 7}, T::kUnorderedIntSet)));
  EXPECT_TRUE(s.Contains(IntSet({1, 7})));
  EXPECT_FALSE(TextSet({"a", "b", "c"}).Contains(TextSet({"c", "A"}, T::kUnorderedStringSet)));
  EXPECT_TRUE(TextSet({"a", "b", "c"}).Contains(TextSet({"A", "C"}, T::kUnorderedStringSet)));
  EXPECT_FALSE(s.Contains(IntSet({1, 5})));
  // A logical is searched for by its integer value, while a real is not held even if the number
  // matches.
  EXPECT_TRUE(s.Contains(TQValue(3, T::kLogical)));
  EXPECT_FALSE(s.Contains(TQValue(3.0)));
  EXPECT_FALSE(IntSet({1, 3}, T::kUnorderedIntSet).Contains(IntSet({1})));  // an unordered target never holds a set
  EXPECT_TRUE(TQValue(T::kSet).Contains(TQValue(T::kSet)));
  // An empty Set is held by another empty Set but not by a set with elements. This differs from
  // ">=", which is true for {1} against an empty Set, so the two cannot stand in for each other.
  EXPECT_FALSE(s.Contains(TQValue(T::kSet)));
  EXPECT_TRUE(TextSet({"a", "b"}).Contains(TextSet({"B"})));
  EXPECT_FALSE(s.Contains(TextSet({"a"})));
}

TEST(TQValueSetConstruction, IntersectAndUnite) {
  // The same target serves all the calls on it below. Each call replaces the earlier contents, so
  // no clearing is needed between them.
  TQValue r(T::kIntegerSet);
  r.Intersect(IntSet({1, 3, 5}), IntSet({3, 5, 7}));
  EXPECT_EQ(Elements(r), "{3,5}");
  // Each search in b starts after the previous hit: after 5, the 3 before it is not seen.
  r.Intersect(IntSet({5, 3, 1}, T::kUnorderedIntSet), IntSet({3, 5}));
  // 5 is found at the end of {3,5}, so the searches for 3 and 1 have nothing left to look through.
  EXPECT_EQ(Elements(r), "{5}");
  r.Intersect(IntSet({1, 3, 5}, T::kUnorderedIntSet), IntSet({3, 5}));
  EXPECT_EQ(Elements(r), "{3,5}");
  // Hits in an unordered b's order still leave an ordered target in order.
  r.Intersect(IntSet({5, 3}, T::kUnorderedIntSet), IntSet({5, 3, 9}, T::kUnorderedIntSet));
  EXPECT_EQ(Elements(r), "{3,5}");
  TQValue u0(T::kUnorderedIntSet);
  u0.Intersect(IntSet({5, 3}, T::kUnorderedIntSet), IntSet({5, 3, 9}, T::kUnorderedIntSet));
  // An unordered target keeps the hits as they come, following the first operand: 5, then 3.
  EXPECT_EQ(Elements(u0), "{5,3}");
  r.Intersect(IntSet({1}), TQValue(T::kSet));
  EXPECT_EQ(Elements(r), "{}");
  r.Unite(IntSet({4, 1}), TQValue(2, T::kInteger));
  EXPECT_EQ(Elements(r), "{1,2,4}");
  r.Unite(TQValue(9, T::kInteger), IntSet({3}));
  EXPECT_EQ(Elements(r), "{3,9}");
  // The operand has to be read before the target is emptied for the result, otherwise 3 and 9
  // would be lost.
  r.Unite(r, IntSet({1}));  // the target as its own operand
  EXPECT_EQ(Elements(r), "{1,3,9}");

  TQValue u(T::kUnorderedStringSet);
  u.Unite(TextSet({"b", "a"}, T::kUnorderedStringSet), TextSet({"c", "A"}));
  // "A" equals the "a" already taken and is dropped; "c" is new and goes to the end.
  EXPECT_EQ(Elements(u), "{b,a,c}");
  TQValue scalar(1, T::kInteger);
  scalar.Intersect(IntSet({1}), IntSet({1}));
  EXPECT_EQ(scalar.StatusCode(), T::kMisfit);
}

TEST(TQValueSetConstruction, ReductionsOverArrays) {
  TQValue empty(0, TQValue(T::kIntegerSet));
  TQValue result(T::kIntegerSet);
  // The result starts with another status so that the check can show the reduction set it, even
  // with no sets to combine.
  result.Status(T::kNotSet);
  empty.SetUnion(result);
  EXPECT_EQ(result.StatusCode(), T::kDefined);

  TQValue sets(3, TQValue(T::kIntegerSet));
  sets.SetVectorElement(0, IntSet({1, 2, 3}));
  sets.SetVectorElement(1, IntSet({2, 3, 4}));
  sets.SetVectorElement(2, IntSet({3, 9}));
  // Each reduction folds the sets from left to right. Difference: {1,2,3} less {2,3,4} is {1}, and
  // {3,9} takes nothing more. Symmetric difference: the first two give {1,4}, and the third adds 3
  // and 9. So 3, present in all three sets, survives, as does any element found in an odd number
  // of them.
  const struct {
    void (TQValue::*reduce)(TQValue&) const;
    const char* expected;
  } cases[] = {
      {&TQValue::SetUnion, "{1,2,3,4,9}"},
      {&TQValue::SetIntersection, "{3}"},
      {&TQValue::SetDifference, "{1}"},
      {&TQValue::SetSymmetricDifference, "{1,3,4,9}"},
  };
  for (const auto& c : cases) {
    // A fresh untyped result for each row, so the reduction has to supply the set type and nothing
    // carries over from the row before.
    TQValue r;
    (sets.*c.reduce)(r);
    EXPECT_EQ(Elements(r), c.expected);
  }

  TQValue one(1, TQValue(T::kIntegerSet));
  TQValue r;
  r.Status(T::kIncompatible);
  one.SetIntersection(r);
  EXPECT_EQ(r.StatusCode(), T::kDefined);
}

TEST(TQValueArrays, NumericReductions) {
  TQValue grid(2, TQValue(3, TQValue(0.0)));
  grid[0][0] = 2.0;
  grid[0][1] = -1.0;
  grid[0][2] = 4.0;
  // An integer assigned to a real element takes part as a number: the sum is 2 - 1 + 4 + 3 + 1 +
  // 0.5 = 9.5 and the product 2 * -1 * 4 * 3 * 1 * 0.5 = -12.
  grid[1][0] = 3;
  grid[1][1] = 1.0;
  grid[1][2] = 0.5;
  EXPECT_EQ(grid.MaxElement(), 4.0);
  EXPECT_EQ(grid.MinElement(), -1.0);
  EXPECT_EQ(grid.Sumation(), 9.5);
  EXPECT_EQ(grid.Product(), -12.0);
  // With no elements, the product is 1, the neutral factor, while sum, maximum and minimum are 0.
  // A maximum of 0 therefore does not prove that the array holds anything.
  const TQValue none(0, TQValue(1.0));
  EXPECT_EQ(none.MaxElement(), 0.0);
  EXPECT_EQ(none.MinElement(), 0.0);
  EXPECT_EQ(none.Sumation(), 0.0);
  EXPECT_EQ(none.Product(), 1.0);
  EXPECT_EQ(TQValue(7, T::kInteger).Sumation(), 7.0);
}

TEST(TQValueArrays, ConstructorsAndSizing) {
  TQValue a(5, TQValue(2.5));
  // The type packs the number of array levels above the element type: one level of reals is 0x104,
  // and the two-level grid below is 0x204.
  EXPECT_EQ(a.ValueType(), 0x104);
  EXPECT_EQ(a.VectorSize(), 5);
  EXPECT_EQ(a.ArraySlots(), 8u);
  EXPECT_EQ(a[7].Real(), 2.5);  // every slot, used or not, is assigned
  // A bad index raises no status, so a caller that must notice it has to compare the returned
  // address with the array.
  EXPECT_EQ(&a[8], &a);          // no such slot: the array answers itself
  EXPECT_EQ(&a[-1], &a);
  EXPECT_EQ(a.StatusCode(), T::kDefined);

  TQValue texts(2, "q", T::kString);
  EXPECT_STREQ(texts[1].String(), "q");
  TQValue ints(3, 7, T::kInteger);
  EXPECT_EQ(ints[2].Integer(), 7);

  const int sizes[] = {2, 3};
  TQValue grid(2, sizes, T::kReal);
  EXPECT_EQ(grid.ValueType(), 0x204);
  EXPECT_EQ(grid.StatusCode(), T::kNotSet);
  EXPECT_EQ(grid.ArraySlots(), 2u);  // outer levels: exactly their count
  EXPECT_EQ(grid[1].ArraySlots(), 4u);
  EXPECT_EQ(grid[1][2].StatusCode(), T::kNotSet);
  const int setSizes[] = {2};
  TQValue setArray(1, setSizes, T::kStringSet);
  EXPECT_EQ(setArray[0].StatusCode(), T::kDefined);  // sets are defined even when empty

  TQValue v(4, TQValue(1, T::kInteger));
  // A non-empty array can be made shorter here but not longer. The request for 6 is refused, the
  // count stays 4 and the status tells why.
  EXPECT_EQ(v.VectorSize(6), 4);
  EXPECT_EQ(v.StatusCode(), T::kIncompatible);
  v[1] = 9;
  // Shrinking keeps the leading elements, and the two that remain still take a block of four
  // slots.
  EXPECT_EQ(v.VectorSize(2), 2);
  EXPECT_EQ(v[1].Integer(), 9);
  EXPECT_EQ(v.ArraySlots(), 4u);
  EXPECT_EQ(v.VectorSize(0), 0);
  EXPECT_EQ(v.ArraySlots(), 0u);
  EXPECT_EQ(v.VectorSize(3), 3);  // an empty array takes any size
  EXPECT_EQ(v.ArraySlots(), 4u);
  // The element type outlives the emptying, so the new slots are integers again.
  EXPECT_EQ(v[0].ValueType(), T::kInteger);

  TQValue fresh;
  EXPECT_EQ(fresh.VectorSize(2), 2);
  // An untyped value becomes an array with no element type yet.
  EXPECT_EQ(fresh.ValueType(), T::kArray);
  EXPECT_EQ(TQValue(1.0).VectorSize(5), 1);  // not an array: only answers
}

TEST(TQValueArrays, SetVectorElementAppendsOnlyAtTheEnd) {
  TQValue v(4, TQValue(0, T::kInteger));
  for (int i = 0; i < 4; ++i) v.SetVectorElement(i, TQValue(i, T::kInteger));
  // An index equal to the count appends. All four slots are in use, so the storage grows to eight,
  // and the call returns the element just stored.
  EXPECT_EQ(v.SetVectorElement(4, TQValue(40, T::kInteger)).Integer(), 40);
  EXPECT_EQ(v.VectorSize(), 5);
  EXPECT_EQ(v.ArraySlots(), 8u);
  EXPECT_EQ(v[7].Integer(), 40);  // every new slot takes the value
  EXPECT_EQ(v[3].Integer(), 3);
  v.SetVectorElement(5, v[0]);  // an element of the array itself as the source
  EXPECT_EQ(v[5].Integer(), 0);
  v.SetVectorElement(6, TQValue(6, T::kInteger));
  v.SetVectorElement(7, TQValue(7, T::kInteger));
  // Count and slots are both 8 here, so storing needs new storage. v[2] refers into the old slots,
  // and its value must be taken before they are released.
  v.SetVectorElement(8, v[2]);  // grows while the source moves
  EXPECT_EQ(v[8].Integer(), 2);

  v.SetVectorElement(11, TQValue(1, T::kInteger));  // past the count: refused
  EXPECT_EQ(v.StatusCode(), T::kIncompatible);
  EXPECT_EQ(v.VectorSize(), 9);
  TQValue scalar(1.0);
  // A value that is not an array refuses the store and returns itself, unchanged.
  EXPECT_EQ(&scalar.SetVectorElement(0, TQValue(2.0)), &scalar);
  EXPECT_EQ(scalar[3].Real(), 1.0);  // a non-array is its own element
}

TEST(TQValueArrays, AssignmentAndComparison) {
  const TQValue source(6, TQValue(2, T::kInteger));
  // Adding the two constants promotes to int; the cast back to uint16_t selects the constructor
  // that takes a type.
  TQValue empty(static_cast<uint16_t>(T::kArray + T::kInteger));
  empty = source;
  EXPECT_EQ(empty.VectorSize(), 6);
  EXPECT_EQ(empty.ArraySlots(), 8u);
  EXPECT_TRUE(empty == source);

  TQValue small(2, TQValue(0, T::kInteger));  // four slots: only those are written
  small = source;
  // Assignment does not change the count of a target that has elements. Only four of the six
  // source values find a slot, and two of those lie beyond the count.
  EXPECT_EQ(small.VectorSize(), 2);
  EXPECT_EQ(small[3].Integer(), 2);

  TQValue none;
  none = source;  // an untyped target takes the array
  EXPECT_EQ(none.ValueType(), 0x102);
  EXPECT_EQ(none.VectorSize(), 6);
  TQValue scalar(1, T::kInteger);
  scalar = source;
  EXPECT_EQ(scalar.StatusCode(), T::kMisfit);

  // An array comparison holds when it holds for each pair, here 2 against 3 six times. The left
  // side sets the number of pairs, which is why an empty left side passes against anything while a
  // shorter right side fails.
  TQValue higher(6, TQValue(3, T::kInteger));
  EXPECT_TRUE(source < higher);
  EXPECT_TRUE(source <= higher);
  EXPECT_FALSE(source >= higher);
  EXPECT_TRUE(higher > source);
  EXPECT_FALSE(source == higher);
  EXPECT_FALSE(source == TQValue(2, TQValue(2, T::kInteger)));  // pairs missing from the operand fail
  EXPECT_TRUE(TQValue(0, TQValue(1.0)) == source);              // an empty array compares true

  TQValue grid(2, TQValue(2, TQValue(1.0)));
  // A scalar assigned to an array spreads to the elements of every level.
  grid = 5.0;
  EXPECT_EQ(grid[1][1].Real(), 5.0);
  // Each element is already 5.0, so the value checked next shows that the row stayed readable
  // while the array around it was being overwritten.
  grid = grid[0];  // the source lies inside the target
  EXPECT_EQ(grid[1][0].Real(), 5.0);
}

TEST(TQValueArrays, FindElementAndDimData) {
  TQValue grid(2, TQValue(3, TQValue(0, T::kInteger)));
  int n = 0;
  for (int i = 0; i < 2; ++i) {
    // Elements are numbered 0 to 5 row by row, so a value tells its place in the flattened order.
    for (int j = 0; j < 3; ++j) grid[i][j] = n++;
  }
  int k = 5;
  ASSERT_NE(grid.FindElement(k), nullptr);
  k = 5;
  // Positions count from 1, so the fifth element is the one holding 4. With six elements, position
  // 7 has none and gives null.
  EXPECT_EQ(grid.FindElement(k)->Integer(), 4);
  k = 7;
  EXPECT_EQ(grid.FindElement(k), nullptr);

  int dims = 0;
  int* sizes = nullptr;
  // The sizes come in a newly allocated block, returned as well as stored in the second argument.
  // The caller owns it and releases it with MyFree.
  EXPECT_EQ(grid.DimData(dims, sizes), sizes);
  EXPECT_EQ(dims, 2);
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(sizes[1], 3);
  MyFree(sizes);

  TQValue hollow(0, TQValue(2, TQValue(1.0)));  // nothing below the empty outer level
  dims = 0;
  hollow.DimData(dims, sizes);
  EXPECT_EQ(dims, 1);
  EXPECT_EQ(sizes[0], 0);
  MyFree(sizes);
}

TEST(TQValueSetStorage, TakingTheStorageOver) {
  TQValue s = TextSet({"a", "b"});
  TQSetData data;
  // With true, the elements move out: the set is left without count or capacity, and whoever holds
  // data must release it through FreeSetData.
  s.SetData(&data, true);
  EXPECT_EQ(data.count, 2u);
  EXPECT_EQ(data.type, T::kStringSet);
  EXPECT_EQ(s.SetSize(), 0u);
  EXPECT_EQ(s.MaxSetSize(), 0u);
  // The storage pointer carries no type, so data.type has to decide the cast: string handles for a
  // string set, 32-bit integers for an integer set.
  EXPECT_STREQ(static_cast<SharedStringHandle*>(data.data)[1].String(), "b");
  TQValue::FreeSetData(data);
  EXPECT_EQ(data.data, nullptr);

  TQValue kept = IntSet({4});
  // With false the set keeps its elements, so this data is not handed to FreeSetData.
  kept.SetData(&data, false);
  EXPECT_EQ(static_cast<int32_t*>(data.data)[0], 4);
  EXPECT_EQ(kept.SetSize(), 1u);
}

// A union of whole sets gives exactly what adding the operand's elements one
// by one gives: the same elements in the same order (for texts equal but
// for case, the one met first), the same capacity and status, whatever the
// kinds, orders, sizes and overlaps of the two sets.
TEST(TQValueSetAlgebra, UnionOfSetsEqualsAddingEachElement) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 random(2024);
  auto ints = [&](uint32_t n, int range) {
    std::vector<int> out(n);
    // Centres the numbers on zero: a range of 8 gives -4 to 3. A narrow range forces duplicates
    // and overlaps between the sets, a wide one makes them rare.
    for (int& x : out) x = static_cast<int>(random() % static_cast<uint32_t>(range)) - range / 2;
    return out;
  };
  auto texts = [&](uint32_t n, int range) {
    std::vector<std::string> out(n);
    for (std::string& t : out) {
      const unsigned k = random() % static_cast<uint32_t>(range);
      // The same number behind "Comp" or "COMP" makes two texts equal except for case, which
      // exposes a union that keeps the wrong spelling.
      t = (random() % 2 ? "Comp" : "COMP") + std::to_string(k);
    }
    return out;
  };
  const uint16_t intKinds[] = {T::kIntegerSet, T::kUnorderedIntSet};
  const uint16_t textKinds[] = {T::kStringSet, T::kUnorderedStringSet};
  int compared = 0;
  // add(set, x) adds one element; read(set, i) gives element i back.
  auto check = [&](const uint16_t (&kinds)[2], const auto& targetElements, const auto& operandElements, auto add,
                   auto read) {
    for (const uint16_t targetKind : kinds) {
      for (const uint16_t operandKind : kinds) {
        TQValue target(targetKind), operand(operandKind);
        for (const auto& x : targetElements) add(target, x);
        for (const auto& x : operandElements) add(operand, x);
        // Both results start as copies of the same target. One takes the operand element by
        // element, the other in a single +=, and they must not differ.
        TQValue expected(target);
        for (uint32_t i = 0; i < operand.SetSize(); ++i) expected += read(operand, static_cast<int>(i));
        TQValue got(target);
        got += operand;
        // ASSERT returns from this lambda only. The loops outside carry on, and the total compared
        // at the end then falls short as well.
        ASSERT_EQ(Elements(got), Elements(expected)) << targetKind << " " << operandKind;
        ASSERT_EQ(got.MaxSetSize(), expected.MaxSetSize());
        ASSERT_EQ(got.StatusCode(), expected.StatusCode());
        ++compared;
      }
    }
  };
  for (const uint32_t targetSize : {0u, 1u, 17u, 300u}) {
    // These sizes count the elements drawn, not those kept: 1000 draws from a range of 8 leave at
    // most 8 distinct elements.
    for (const uint32_t operandSize : {0u, 5u, 15u, 16u, 17u, 40u, 1000u}) {
      for (const int range : {8, 200, 100000}) {
        SCOPED_TRACE(std::to_string(targetSize) + " " + std::to_string(operandSize) + " " + std::to_string(range));
        // The order in which the two ints() arguments are evaluated is up to the compiler, so
        // target and operand may receive each other's draws on another one.
        check(intKinds, ints(targetSize, range), ints(operandSize, range), [](TQValue& v, int x) { v += x; },
              [](const TQValue& v, int i) { return v.Integer(i); });
        check(textKinds, texts(targetSize, range), texts(operandSize, range),
              [](TQValue& v, const std::string& x) { v += x.c_str(); },
              [](const TQValue& v, int i) { return v.String(i); });
      }
    }
  }
  // Four target sizes, seven operand sizes and three ranges, each with eight comparisons: two
  // element kinds times four pairs of set types. The check catches a loop that compares nothing.
  EXPECT_EQ(compared, 4 * 7 * 3 * 8);

  // A target put together slot by slot out of its order, and Unite, which
  // fills a target from both operands.
  TQValue unordered(T::kIntegerSet);
  // Stores 20, 19, ... 1 in a set whose type says ordered. A union that relied on the target being
  // sorted would go wrong here, yet it must match adding one by one.
  for (int i = 0; i < 20; ++i) unordered.SetAddAtOffset(20 - i, i);
  TQValue operand(T::kIntegerSet);
  for (int i = 0; i < 40; i += 2) operand += i;
  TQValue expected(unordered);
  for (uint32_t i = 0; i < operand.SetSize(); ++i) expected += operand.Integer(static_cast<int>(i));
  TQValue got(unordered);
  got += operand;
  EXPECT_EQ(Elements(got), Elements(expected));
  TQValue united(T::kIntegerSet);
  united.Unite(operand, unordered);
  TQValue unitedExpected(T::kIntegerSet);
  // Unite takes all of its first operand before the second, so the expected set is filled in the
  // same sequence.
  for (uint32_t i = 0; i < operand.SetSize(); ++i) unitedExpected += operand.Integer(static_cast<int>(i));
  for (uint32_t i = 0; i < unordered.SetSize(); ++i) unitedExpected += unordered.Integer(static_cast<int>(i));
  EXPECT_EQ(Elements(united), Elements(unitedExpected));
  EXPECT_EQ(united.MaxSetSize(), unitedExpected.MaxSetSize());
}

// What a value holds, arrays included, for comparing a value before and
// after an operation.
std::string Show(const TQValue& v) {
  std::string out = std::to_string(v.ValueType()) + ":";
  if (v.IsAnArray()) {
    out += "[";
    // Walks the count, not the slots, so spare slots play no part in the comparison.
    for (int i = 0; i < v.VectorSize(); ++i) out += (i != 0 ? " " : "") + Show(v[i]);
    return out + "]";
  }
  if (v.IsASet()) return out + Elements(v);
  if (v.HasStringValue()) return out + (v.String() != nullptr ? v.String() : "<null>");
  if (v.ValueType() == T::kReal) return out + std::to_string(v.Real());
  return out + std::to_string(v.Integer());
}

// Lifts the storage limit however a test ends.
struct StorageLimit {
  // The limit is static, so it applies to every TQValue and not to one object. The destructor
  // lifts it even when an ASSERT leaves the test early.
  explicit StorageLimit(int64_t granted) { TQValue::LimitStorageRequests(granted); }
  ~StorageLimit() { TQValue::LimitStorageRequests(-1); }
  // A copy would lift the limit when destroyed, while the other object is still meant to hold it.
  StorageLimit(const StorageLimit&) = delete;
  StorageLimit& operator=(const StorageLimit&) = delete;
};

struct ExhaustionCase {
  const char* name;
  std::function<TQValue()> make;     // built with memory to spare
  std::function<void(TQValue&)> op;  // run with only k storage requests granted
  bool keepsValue;                   // a failed run leaves the value as it was
};

// For k = 0, 1, ... storage requests granted, the operation either runs
// through, giving what it gives with memory to spare, or reports status -2
// and leaves a value that can still be read, copied and destroyed (ASan
// watches for leaks and stale storage).
TEST(TQValueStorage, ExhaustionIsReportedInTheStatus) {
  // Operands are built beforehand: only the operation runs short of memory.
  const TQValue texts = TextSet({"p", "q", "r", "s", "t"}, T::kUnorderedStringSet);
  const TQValue init("abc", T::kStringSet);
  const TQValue name("y", T::kName);
  const TQValue five(5, T::kIntegerSet);
  const TQValue fiveToNine = IntSet({5, 6, 7, 8, 9});
  const TQValue oneToFour = IntSet({1, 2, 3, 4});
  const TQValue b("b", T::kStringSet);
  const TQValue two(2, T::kInteger);
  const TQValue strings(3, "abc", T::kString);
  const int sizes[] = {2, 3};
  const ExhaustionCase cases[] = {
      {"text assigned", [] { return T("ab", T::kString); }, [](TQValue& v) { v = "a longer text"; }, true},
      {"text into NoType", [] { return T(); }, [](TQValue& v) { v = "abc"; }, true},
      {"text appended", [] { return T("ab", T::kString); }, [](TQValue& v) { v += "cd"; }, true},
      {"name index", [] { return T("x", T::kName); }, [](TQValue& v) { v += 1; }, true},
      {"name joined", [] { return T("x", T::kName); }, [&name](TQValue& v) { v += name; }, true},
      {"int into a full set", [] { return IntSet({1, 2, 3, 4}); }, [](TQValue& v) { v += 5; }, true},
      {"text into a full set", [] { return TextSet({"a", "b", "c", "d"}); }, [](TQValue& v) { v += "e"; }, true},
      {"text toggled in", [] { return TextSet({"a"}); }, [](TQValue& v) { v /= "b"; }, true},
      {"set assigned an int", [] { return IntSet({1, 2}); }, [](TQValue& v) { v = 7; }, true},
      {"Set assigned a text", [] { return T(T::kSet); }, [](TQValue& v) { v = "a"; }, true},
      {"set assigned a set", [] { return TextSet({"a"}); }, [&texts](TQValue& v) { v = texts; }, true},
      {"int merge", [] { return IntSet({1, 2, 3, 4}); }, [&fiveToNine](TQValue& v) { v /= fiveToNine; }, true},
      {"text merge", [] { return TextSet({"a"}); }, [&b](TQValue& v) { v /= b; }, true},
      {"union", [] { return IntSet({1, 2, 3, 4}); }, [&fiveToNine](TQValue& v) { v += fiveToNine; }, false},
      {"self union", [] { return TextSet({"a", "b"}); }, [](TQValue& v) { v += v; }, true},
      {"slice", [] { return T(); }, [](TQValue& v) { v.SetSlice(1, 9); }, true},
      {"Clear", [] { return IntSet({1}); }, [](TQValue& v) { v.Clear(6); }, true},
      {"Intersect", [] { return T(T::kStringSet); }, [&texts](TQValue& v) { v.Intersect(texts, texts); }, false},
      {"Unite", [] { return T(T::kIntegerSet); }, [&](TQValue& v) { v.Unite(oneToFour, five); }, false},
      {"array constructor", [] { return T(); },
       [&init](TQValue& v) {
         // Runs the constructor in the place of the existing value, so the loop can examine v
         // afterwards as in the other rows. Because v is destroyed again at the end of the loop
         // body, a constructor short of memory must still leave a complete object.
         std::destroy_at(&v);
         std::construct_at(&v, 6, init);
       },
       false},
      {"nested constructor", [] { return T(); },
       [&sizes](TQValue& v) {
         std::destroy_at(&v);
         std::construct_at(&v, 2, sizes, T::kStringSet);
       },
       false},
      {"array assigned a text", [] { return T(3, "x", T::kString); }, [](TQValue& v) { v = "yyyy"; }, false},
      {"array slot's own text", [] { return T(3, "x", T::kString); }, [](TQValue& v) { v = v[1].String(); }, false},
      {"array into an empty one", [] { return T(static_cast<uint16_t>(T::kArray + T::kString)); },
       [&strings](TQValue& v) { v = strings; }, false},
      {"array appended", [] { return T(4, 1, T::kInteger); }, [&two](TQValue& v) { v.SetVectorElement(4, two); }, true},
      {"array sized", [] { return T(); }, [](TQValue& v) { v.VectorSize(5); }, false},
      {"array shrunk", [] { return T(6, 1, T::kInteger); }, [](TQValue& v) { v.VectorSize(2); }, true},
      {"copy of a set", [] { return T(); },
       [&texts](TQValue& v) {
         std::destroy_at(&v);
         std::construct_at(&v, texts);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run without a limit supplies the expected text and proves that the operation succeeds
    // when storage is plentiful.
    TQValue spare = c.make();
    c.op(spare);
    ASSERT_NE(spare.StatusCode(), T::kMisfit);
    const std::string full = Show(spare);
    bool ranThrough = false;
    // The grant rises by one until the operation succeeds. If it needs two requests, k = 0 and k =
    // 1 fail at different points and k = 2 runs through. The bound of 64 ends the loop for an
    // operation that keeps failing, which is then reported below.
    for (int64_t k = 0; k < 64 && !ranThrough; ++k) {
      TQValue v = c.make();
      const std::string before = Show(v);
      {
        // The inner block confines the limit to the operation. The value is made before it, and
        // the copy further down needs storage again.
        const StorageLimit limit(k);
        c.op(v);
      }
      if (v.StatusCode() != T::kMisfit) {
        EXPECT_EQ(Show(v), full) << "with " << k << " requests";
        ranThrough = true;
      } else if (c.keepsValue) {
        // Only for rows marked as keeping their value; the others may end with part of the work
        // done, as long as the value can be copied and destroyed.
        EXPECT_EQ(Show(v), before) << "with " << k << " requests";
      }
      const TQValue copy(v);  // what is left is a sound value to read and copy
      EXPECT_EQ(copy.ValueType(), v.ValueType());
    }
    EXPECT_TRUE(ranThrough);
  }
}

TEST(TQValueStorage, ExhaustedCopiesAndSearchesAnswerSafely) {
  const TQValue set = TextSet({"a", "b"});
  const int sizes[] = {2};
  const TQValue grid(1, sizes, T::kInteger);
  // Declared after the set and the grid, which need storage themselves. From here on, no request
  // is granted until the test ends.
  const StorageLimit limit(0);
  const TQValue copy(set);
  EXPECT_EQ(copy.StatusCode(), T::kMisfit);
  // A failed copy must not disturb the value it was copied from.
  EXPECT_EQ(Elements(set), "{a,b}");
  EXPECT_FALSE(set.Contains(set));  // the operand could not be copied: not judged
  int dims = 0;
  // Starts out non-null on purpose, so that the null found afterwards must have been written by
  // DimData. It points at a local variable and must not be passed to MyFree.
  int* out = reinterpret_cast<int*>(&dims);
  EXPECT_EQ(grid.DimData(dims, out), nullptr);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
