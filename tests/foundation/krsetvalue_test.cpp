/*
 * Checks set values built from text, ranges and other values, then the iterators that walk them,
 * and last a few small holders of text and constants. In the text form a double quote ends an
 * element, and a colon in front of an integer makes a range that continues from the integer before
 * it. The iterator tests turn on who holds the elements: const sets lend them, while mutable sets
 * and temporaries give them up to the iterator. An iterator that borrows must not be used after
 * its set is gone.
 */
#include "foundation/krsetvalue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <utility>

#include "foundation/krsmallvalues.h"

namespace {

// The loop has to be bounded by SetSize, because Integer answers 0 outside the set and such a 0
// would look like an element.
std::vector<int> Ints(const KR_SetValue& set) {
  std::vector<int> out;
  for (uint32_t i = 0; i < set.SetSize(); ++i) out.push_back(set.Integer(static_cast<int>(i)));
  return out;
}

std::vector<std::string> Texts(const KR_SetValue& set) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < set.SetSize(); ++i) {
    // A null is written out as a word, so that it cannot be mistaken for the empty text, which is
    // a legal element.
    const char* text = set.String(static_cast<int>(i));
    out.emplace_back(text != nullptr ? text : "<null>");
  }
  return out;
}

TEST(KRSetValue, IntegerSetTextForms) {
  // These strings must stay alive as long as the table below, which keeps a bare pointer to the
  // characters of longToken.
  const std::string longNumber(200, '9');
  const std::string longToken = longNumber + "\"";
  // A range runs from the previous integer + 1 to its own end. In 1":3":5" the first range gives 2
  // and 3 and sets the previous integer to 4, so the second starts at 5 and 4 is missing. In
  // 5":3":6" the range 6 to 3 is empty but sets the previous integer to 4, so 5 and 6 follow.
  // Without any quote the whole text is one element; otherwise what follows the last quote is
  // dropped.
  struct Case {
    const char* text;
    std::vector<int> expected;
  } cases[] = {
      {"1\"3\":6\"10\"", {1, 3, 4, 5, 6, 10}},
      {"7", {7}},
      {"2\":4\"", {2, 3, 4}},
      {"5\":3\"", {5}},
      {"\"", {0}},                    // an empty token reads as 0
      {"", {}},
      {nullptr, {}},
      {"3\"9\"ignored", {3, 9}},      // after the last quote
      {"5\"3\"5\"", {3, 5}},          // ordered, duplicates dropped
      {":2\"", {1, 2}},               // the previous integer starts at 0
      {"1\":3\":5\"", {1, 2, 3, 5}},  // after a range the previous integer is its end + 1
      {"5\":3\":6\"", {5, 6}},        // an empty range moves the previous integer too
      {"2147483646\":2147483647\":2147483647\"", {INT_MAX - 1, INT_MAX}},  // end + 1 past the int range
      {" \t-4\"+2x\"", {-4, 2}},      // blanks, signs, stop at a non-digit
      {"-99999999999\"", {INT_MIN}},  // clamped to the int range
      {longToken.c_str(), {INT_MAX}},  // a token of any length is read whole
  };
  for (const Case& c : cases) {
    const KR_IntSetValue set(c.text);
    // Text pointers may be null, which a message stream cannot print, so the trace gets a word
    // instead.
    SCOPED_TRACE(c.text != nullptr ? c.text : "<null>");
    EXPECT_EQ(set.ValueType(), TQValue::kIntegerSet);
    EXPECT_EQ(set.StatusCode(), TQValue::kDefined);
    EXPECT_EQ(Ints(set), c.expected);
  }
}

// A text whose ranges cover more integers than a set built in one go may
// hold is refused before anything is reserved, as the range constructor
// refuses such a range: an empty set with status -2.  Ranges that overlap
// count once.
TEST(KRSetValue, IntegerSetTextsAreBoundedBeforeTheyAreExpanded) {
  const int64_t limit = TQValue::kMaxSetElements;
  // The element -1 is followed by the range 0 to limit - 1, which holds limit integers, hence one
  // too many in total.
  const std::string oneAbove = "-1\":" + std::to_string(limit - 1) + "\"";  // limit + 1 integers
  // Overlaps are merged before the size is judged: 1 to 50, 20 to 70 and 60 to 65 together cover 1
  // to 70, so the size is 70 and not 127. The two disjoint ranges hold 300000001 integers each,
  // and it is their sum that is refused.
  struct Case {
    std::string text;
    int16_t status;
    uint32_t size;
  } cases[] = {
      {"1\":600000000\"", TQValue::kMisfit, 0},
      {oneAbove, TQValue::kMisfit, 0},
      {"0\":300000000\"400000000\":700000000\"", TQValue::kMisfit, 0},  // each range below, together above
      {"1\":1000\"1\":1000\"", TQValue::kDefined, 1000},                 // the same range twice
      {"1\":50\"20\":70\"60\":65\"", TQValue::kDefined, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const KR_IntSetValue set(c.text.c_str());
    EXPECT_EQ(set.ValueType(), TQValue::kIntegerSet);
    EXPECT_EQ(set.StatusCode(), c.status);
    EXPECT_EQ(set.SetSize(), c.size);
  }
  // The same limit + 1 integers as in oneAbove, so both ways of building a set draw the line at
  // the same place.
  const KR_IntSetValue range(-1, static_cast<int>(limit - 1));
  EXPECT_EQ(range.StatusCode(), TQValue::kMisfit);
  EXPECT_EQ(range.SetSize(), 0u);
}

TEST(KRSetValue, StringSetTextForms) {
  const std::string longName(300, 'q');
  const std::string longText = "a\"" + longName + "\"";
  // Both kinds drop duplicates regardless of case and keep the spelling that came first: of A and
  // a, A stays. They differ in order alone, the one sorted and the other as written.
  struct Case {
    const char* text;
    uint16_t code;
    std::vector<std::string> expected;
  } cases[] = {
      {"b\"A\"a\"", TQValue::kStringSet, {"A", "b"}},
      {"b\"A\"a\"", TQValue::kUnorderedStringSet, {"b", "A"}},
      {"\"x\"", TQValue::kStringSet, {"", "x"}},  // the empty token is an element
      {"abc", TQValue::kStringSet, {"abc"}},
      {"x\"y\"z", TQValue::kUnorderedStringSet, {"x", "y"}},
      {"", TQValue::kStringSet, {}},
      {nullptr, TQValue::kUnorderedStringSet, {}},
      {longText.c_str(), TQValue::kStringSet, {"a", longName}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "<null>");
    // The kind is fixed by the class that parses the text, so the code in the table selects the
    // constructor to call.
    if (c.code == TQValue::kStringSet) {
      const KR_StrSetValue set(c.text);
      EXPECT_EQ(set.ValueType(), c.code);
      EXPECT_EQ(Texts(set), c.expected);
    } else {
      const KR_StrUSetValue set(c.text);
      EXPECT_EQ(set.ValueType(), c.code);
      EXPECT_EQ(Texts(set), c.expected);
    }
  }
}

TEST(KRSetValue, RangeConstructor) {
  // INT_MIN as the upper bound stands for no upper bound and gives a single integer, whereas an
  // ordinary bound below lo gives an empty set. Both count as defined. The range ending at INT_MAX
  // would never finish if the loop stepped an int past its end.
  struct Case {
    int lo, hi;
    std::vector<int> expected;
  } cases[] = {
      {5, INT_MIN, {5}},
      {5, 3, {}},
      {2, 4, {2, 3, 4}},
      {INT_MAX - 1, INT_MAX, {INT_MAX - 1, INT_MAX}},
      {-1, -1, {-1}},
  };
  for (const Case& c : cases) {
    const KR_IntSetValue set(c.lo, c.hi);
    EXPECT_EQ(set.StatusCode(), TQValue::kDefined) << c.lo << ".." << c.hi;
    EXPECT_EQ(Ints(set), c.expected) << c.lo << ".." << c.hi;
  }
}

TEST(KRSetValue, ConstructionFromOtherValues) {
  const KR_StrUSetValue unordered("b\"a\"");
  // The same object seen through its base class. The static type of the argument picks the
  // constructor, so the two views give different results.
  const TQValue& asValue = unordered;
  // From a KR_SetValue an unordered source keeps the string set unordered;
  // from a plain TQValue it is sorted into a StringSet.
  const KR_StrSetValue fromSet(static_cast<const KR_SetValue&>(unordered));
  const KR_StrSetValue fromValue(asValue);
  EXPECT_EQ(fromSet.ValueType(), TQValue::kUnorderedStringSet);
  EXPECT_EQ(Texts(fromSet), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(fromValue.ValueType(), TQValue::kStringSet);
  EXPECT_EQ(Texts(fromValue), (std::vector<std::string>{"a", "b"}));

  // A single integer is accepted as a set of one element.
  const KR_IntSetValue fromScalar(TQValue(3, TQValue::kInteger));
  EXPECT_EQ(Ints(fromScalar), std::vector<int>{3});
  const KR_IntSetValue fromStrings(asValue);  // incompatible kinds: stays empty
  EXPECT_EQ(fromStrings.ValueType(), TQValue::kIntegerSet);
  EXPECT_EQ(fromStrings.SetSize(), 0u);

  // The uint16_t argument selects the constructor that takes a type code. A plain int, as in
  // KR_SetValue(9) below, is taken as an element instead, so the braces matter. A code that names
  // no set type leaves the status at kNotSet.
  EXPECT_EQ(KR_SetValue(uint16_t{TQValue::kIntegerSet}).StatusCode(), TQValue::kDefined);
  EXPECT_EQ(KR_SetValue(uint16_t{TQValue::kInteger}).StatusCode(), TQValue::kNotSet);
  EXPECT_EQ(Ints(KR_SetValue(9)), std::vector<int>{9});
  EXPECT_EQ(Texts(KR_SetValue("t")), std::vector<std::string>{"t"});
}

TEST(KRSetValue, ElementReadersStayInsideTheCount) {
  KR_IntSetValue ints("4\"5\"6\"");
  KR_StrSetValue texts("a\"b\"");
  EXPECT_EQ(ints.Integer(2), 6);
  // An index equal to the count is already outside. Both readers answer a neutral value, 0 or an
  // empty text, for indexes past either end.
  EXPECT_EQ(ints.Integer(3), 0);
  EXPECT_EQ(ints.Integer(-1), 0);
  EXPECT_STREQ(texts.String(1), "b");
  EXPECT_STREQ(texts.String(2), "");
  EXPECT_STREQ(texts.String(-5), "");
  EXPECT_EQ(texts.Integer(0), 0);  // a set of texts has no integers

  EXPECT_STREQ(ints.PrintMember(1), "5");
  // Outside the set the printed form follows the integer reader and shows its 0.
  EXPECT_STREQ(ints.PrintMember(7), "0");
  EXPECT_STREQ(texts.PrintMember(0), "a");
  // Two answers used together stay distinct.
  const char* first = ints.PrintMember(0);
  // With one buffer behind both calls, first would now read "6" as well.
  const char* second = ints.PrintMember(2);
  EXPECT_STREQ(first, "4");
  EXPECT_STREQ(second, "6");
  // Done last, since the printed texts above may live in the state that is reset here.
  KR_SetValue::ResetProcessStateForTests();
}

// How an iterator treats the set it was made from.
struct Ownership {
  // Where no set remains to be asked, as with temporaries and the null pointer, the case simply
  // fills in true.
  bool setEmptied;
  bool iteratorOwns;
  uint32_t elements;
};

TEST(KRSetIter, OwnershipBySource) {
  struct Case {
    const char* source;
    Ownership expected;
    // Each case builds its set and iterator inside the lambda and reads the answers while both are
    // alive. The set is declared first, so the iterator is destroyed before the set it may be
    // borrowing from.
    std::function<Ownership()> run;
  } cases[] = {
      {"non-const KR_SetValue", {true, true, 2}, [] {
         KR_IntSetValue set("1\"2\"");
         // The casts in these cases choose the constructor by the static type of the source, which
         // is what decides between taking, borrowing and copying.
         KR_SetIter it(static_cast<KR_SetValue&>(set));
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"const KR_SetValue", {false, false, 2}, [] {
         const KR_IntSetValue set("1\"2\"");
         // The iterator reads the set's own elements, so it owns nothing and the set keeps both.
         KR_SetIter it(static_cast<const KR_SetValue&>(set));
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"KR_SetValue*", {true, true, 3}, [] {
         KR_StrSetValue set("a\"b\"c\"");
         // Passing a pointer counts as permission to take the elements, just like a mutable
         // reference.
         KR_StringSetIter it(&set);
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"const TQValue", {false, true, 2}, [] {
         KR_IntSetValue set("1\"2\"");  // a const view is copied, never emptied
         KR_SetIter it(static_cast<const TQValue&>(set));
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"non-const TQValue", {true, true, 2}, [] {
         KR_IntSetValue set("1\"2\"");
         // Through a mutable TQValue the elements are taken, in contrast to the const view above,
         // which is copied.
         KR_SetIter it(static_cast<TQValue&>(set));
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"const KR_IntSetValue", {false, false, 2}, [] {
         const KR_IntSetValue set("1\"2\"");
         KR_IntegerSetIter it(set);
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"non-const KR_IntSetValue", {true, true, 2}, [] {
         KR_IntSetValue set("1\"2\"");
         KR_IntegerSetIter it(set);
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"KR_IntSetValue*", {true, true, 2}, [] {
         KR_IntSetValue set("1\"2\"");
         KR_IntegerSetIter it(&set);
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"const KR_StrSetValue", {false, false, 2}, [] {
         const KR_StrSetValue set("a\"b\"");
         KR_StringSetIter it(set);
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"const KR_StrUSetValue", {false, false, 2}, [] {
         const KR_StrUSetValue set("a\"b\"");
         KR_StringSetIter it(set);
         return Ownership{set.SetSize() == 0, it.OwnsStorage(), it.Elements()};
       }},
      {"temporary", {true, true, 1}, [] {
         // The temporary is gone at the end of this statement, so the iterator must take the
         // elements; borrowing would leave it pointing at freed storage.
         KR_IntegerSetIter it(KR_SetValue(5));
         return Ownership{true, it.OwnsStorage(), it.Elements()};
       }},
      {"const temporary", {true, true, 3}, [] {
         // A const temporary dies just as soon as any other, so it must not be treated like a
         // const set that can be borrowed from.
         KR_IntegerSetIter it(static_cast<const KR_IntSetValue&&>(KR_IntSetValue(1, 3)));
         return Ownership{true, it.OwnsStorage(), it.Elements()};
       }},
      {"typed temporary", {true, true, 3}, [] {
         KR_StringSetIter it(KR_StrSetValue("a\"b\"c\""));
         return Ownership{true, it.OwnsStorage(), it.Elements()};
       }},
      {"scalar", {false, false, 0}, [] {
         const TQValue scalar(3, TQValue::kInteger);
         // A value that is not a set has no elements to walk. The first answer checks here that
         // the scalar itself kept its 3.
         KR_SetIter it(scalar);
         return Ownership{scalar.Integer() != 3, it.OwnsStorage(), it.Elements()};
       }},
      {"null pointer", {true, false, 0}, [] {
         // A null source gives an empty iterator that owns nothing.
         KR_SetIter it(static_cast<KR_SetValue*>(nullptr));
         return Ownership{true, it.OwnsStorage(), it.Elements()};
       }},
  };
  for (const Case& c : cases) {
    const Ownership got = c.run();
    EXPECT_EQ(got.setEmptied, c.expected.setEmptied) << c.source;
    EXPECT_EQ(got.iteratorOwns, c.expected.iteratorOwns) << c.source;
    EXPECT_EQ(got.elements, c.expected.elements) << c.source;
  }
}

// A const source may be walked again and again, by several iterators at
// once, and still holds its elements when they are gone.
TEST(KRSetIter, ConstSourcesKeepTheirElements) {
  const KR_IntSetValue ints("4\"7\"9\"");
  const KR_StrSetValue texts("x\"y\"");
  const TQValue& asValue = ints;
  // A walk uses the iterator up, so the parameter is an rvalue reference and callers have to give
  // theirs away explicitly.
  auto walkInts = [](KR_SetIter&& it) {
    std::vector<int> seen;
    while (it.Next()) seen.push_back(it.Integer());
    return seen;
  };
  // The second round would find empty sets if an iterator of the first had taken or freed the
  // elements.
  for (int round = 0; round < 2; ++round) {
    // shared is created before the temporary iterator below runs to its end, and still starts at 4
    // afterwards: the position belongs to the iterator, not to the set.
    KR_IntegerSetIter shared(ints);
    KR_SetIter copied(asValue);
    EXPECT_EQ(walkInts(KR_IntegerSetIter(ints)), (std::vector<int>{4, 7, 9}));
    EXPECT_EQ(walkInts(std::move(shared)), (std::vector<int>{4, 7, 9}));
    EXPECT_EQ(walkInts(std::move(copied)), (std::vector<int>{4, 7, 9}));
    KR_StringSetIter names(texts);
    ASSERT_TRUE(names.Next());
    EXPECT_STREQ(names.v(), "x");
  }
  EXPECT_EQ(Ints(ints), (std::vector<int>{4, 7, 9}));
  EXPECT_EQ(Texts(texts), (std::vector<std::string>{"x", "y"}));
}

TEST(KRSetIter, WalksElementsAndStaysInBounds) {
  KR_IntSetValue ints("3\"8\"");
  KR_IntegerSetIter it(ints);
  // The iterator stands in front of the first element, so Next must be called before reading.
  EXPECT_EQ(it.Index(), -1);
  EXPECT_EQ(it.v(), 0);  // before the first Next
  std::vector<bool> answers;
  std::vector<int> seen;
  // Two elements but four calls: going on past the end must keep answering false, and reading
  // there gives 0 instead of touching memory behind the array.
  for (int i = 0; i < 4; ++i) {
    answers.push_back(it.Next());
    seen.push_back(it.fv());
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(seen, (std::vector<int>{3, 8, 0, 0}));
  // Puts the iterator back in front of the first element, even after it has run off the end.
  it.Reset();
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.Integer(), 3);
  EXPECT_EQ(it.String(), nullptr);  // no texts in an integer set

  KR_StrSetValue texts("\"b\"");
  // A const view of a mutable set, which makes the iterator borrow and leaves texts filled.
  const KR_SetValue& view = texts;
  KR_StringSetIter names(view);
  ASSERT_TRUE(names.Next());
  // An empty text is a real element and comes back as "", while past the end the answer is null,
  // as checked below. The two must not be confused when looking for the end.
  EXPECT_STREQ(names.v(), "");
  ASSERT_TRUE(names.Next());
  EXPECT_STREQ(names.String(), "b");
  EXPECT_EQ(names.Integer(), 0);
  EXPECT_FALSE(names.Next());
  EXPECT_EQ(names.String(), nullptr);
}

TEST(KRSetIter, MoveHandsOwnershipOver) {
  KR_StrSetValue texts("a\"b\"");
  KR_StringSetIter first(&texts);
  // The elements go to second, and first is left empty, so that they are not freed twice when both
  // are destroyed.
  KR_StringSetIter second(std::move(first));
  EXPECT_FALSE(first.OwnsStorage());
  EXPECT_EQ(first.Elements(), 0u);
  EXPECT_TRUE(second.OwnsStorage());
  ASSERT_TRUE(second.Next());
  EXPECT_STREQ(second.v(), "a");
  KR_StrSetValue others("z\"");
  KR_StringSetIter third(&others);
  third = std::move(second);  // third's own storage is released
  // The position moves along with the storage: second stood on its first element, so third can be
  // read without another Next.
  EXPECT_EQ(third.Index(), 0);
  EXPECT_STREQ(third.v(), "a");
}

// --- small holders ---------------------------------------------------------

TEST(KRDescription, PointerAndPooledAssignment) {
  // The pool is shared by the whole process, so the counts below would otherwise depend on which
  // tests ran earlier.
  KR_Description::ResetPoolForTests();
  KR_Description description;
  // The conversion to a pointer reports an unset description as null, while v and fv answer a text
  // that can be shown.
  EXPECT_EQ(static_cast<const char*>(description), nullptr);
  EXPECT_STREQ(description.v(), "No description");
  EXPECT_STREQ(description.fv(), "No description");

  const char* literal = "Flash drum";
  // Plain assignment keeps the caller's pointer and copies nothing, so the text has to outlive the
  // description. A string literal does.
  EXPECT_EQ(description = literal, 0);
  EXPECT_EQ(static_cast<const char*>(description), literal);

  const KR_Value sameOtherCase("FLASH DRUM", 0x3E000000u);
  // The comparison ignores case, so this counts as no change and the description keeps pointing at
  // the literal.
  EXPECT_EQ(description.Assign(&sameOtherCase), KR_AssignUnchanged);
  EXPECT_EQ(static_cast<const char*>(description), literal);

  // Measured relative to this point, so the checks count only the texts added by the assignments
  // that follow.
  const uint32_t poolBefore = KR_Description::PoolSize();
  {
    const KR_Value mixer("Mixer", 0x3E000000u);
    EXPECT_EQ(description.Assign(&mixer), KR_AssignChanged);
  }  // the assigned value is gone; the pooled copy lives on
  EXPECT_STREQ(description.v(), "Mixer");
  EXPECT_EQ(KR_Description::PoolSize(), poolBefore + 1);

  KR_Description other;
  const KR_Value mixerAgain("mixer", 0x3E000000u);
  // The holder had no text before, so this is a change, yet the pool already has "Mixer" and
  // matches it without regard to case. The description gets that entry in its first spelling.
  EXPECT_EQ(other.Assign(&mixerAgain), KR_AssignChanged);
  EXPECT_EQ(static_cast<const char*>(other), static_cast<const char*>(description));  // one pooled text
  EXPECT_EQ(KR_Description::PoolSize(), poolBefore + 1);
  // A missing value is reported as rejected and is not taken as a request to clear the text.
  EXPECT_EQ(other.Assign(nullptr), KR_AssignRejected);
}

TEST(KRConcat, OwnsItsOwnCopy) {
  KR_Concat ab("ab", "cd");
  EXPECT_STREQ(ab, "abcd");
  // A null part counts as empty, and two of them give an empty text rather than a null pointer.
  EXPECT_STREQ(KR_Concat(nullptr, "x"), "x");
  EXPECT_STREQ(KR_Concat(nullptr, nullptr), "");

  KR_Concat copy(ab);
  EXPECT_STREQ(copy, "abcd");
  // Equal texts at different addresses: with a shared one, both destructors would free the same
  // memory.
  EXPECT_NE(static_cast<const char*>(copy), static_cast<const char*>(ab));
  KR_Concat assigned("x", "y");
  assigned = ab;  // deep: each frees its own text
  EXPECT_STREQ(assigned, "abcd");
  EXPECT_NE(static_cast<const char*>(assigned), static_cast<const char*>(ab));
  // Assigns the object to itself, through a const view. An assignment that freed its old text
  // before copying would read memory it had just released.
  assigned = std::as_const(assigned);
  EXPECT_STREQ(assigned, "abcd");
  KR_Concat moved(std::move(copy));
  EXPECT_STREQ(moved, "abcd");
  // A moved-from object still converts to a valid empty text.
  EXPECT_STREQ(copy, "");
}

TEST(ConstProcValueTest, PayloadAndTypeCode) {
  // Without a value the code is 0 and the readers answer null and 0.0.
  ConstProcValue none;
  EXPECT_EQ(none.Type(), 0);
  EXPECT_EQ(none.String(), nullptr);
  EXPECT_EQ(none.Real(), 0.0);

  ConstProcValue v;
  // The assigned C++ type picks the type code: 2 for an int, 4 for a double, 5 for a text.
  v = 7;
  EXPECT_EQ(v.Type(), 2);
  // Real also serves an integer payload by converting it, so 7 reads as 7.0. A text, further down,
  // reads as 0.0.
  EXPECT_EQ(v.Real(), 7.0);
  EXPECT_EQ(v.String(), nullptr);  // an integer is no text pointer
  v = 2.5;
  EXPECT_EQ(v.Type(), 4);
  EXPECT_EQ(v.Real(), 2.5);
  const char* text = "pump";
  v = text;
  EXPECT_EQ(v.Type(), 5);
  // Compares addresses: the holder keeps the pointer it was given, so the text must live at least
  // as long as the holder uses it.
  EXPECT_EQ(v.String(), text);
  EXPECT_EQ(v.Real(), 0.0);

  ConstProcValue target;
  // The type code must travel with the payload, since String answers a pointer for a text value
  // and null for an integer.
  target = std::move(v);
  EXPECT_EQ(target.Type(), 5);
  EXPECT_EQ(target.String(), text);
}

}  // namespace
