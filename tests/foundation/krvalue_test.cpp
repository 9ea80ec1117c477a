/*
 * Drives a typed value class through small factories, one per value type, that stamp the same
 * precedence word on what they build. Most tests walk a table of factories, run one operation
 * (copy, assign, coerce, compare or render) and then check the result's type code, its word and
 * its VarVal text. Payload ownership is checked by comparing pointers: a copied text or set has a
 * new address, while a shared or handed-over one keeps the old address. The EO access flag and the
 * value prefix are process-wide, so a test that changes them has to put them back or rely on the
 * reset after each test.
 */
#include "foundation/krvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

// The level sits in bits 23 to 29, so 124 << 23 gives 0x3E000000. The EO bit is clear too, and a
// reader that returns this word unchanged therefore also shows that EO access was off when the
// value was built.
constexpr uint32_t kHost = 0x3E000000u;  // level 124, no user bit

class KRValueTest : public ::testing::Test {
 protected:
  // Clears the process-wide state that a test may leave behind, such as the EO access flag. With
  // that flag still on, values built by the next test would carry 0x40000000 and its comparisons
  // with kHost would fail.
  void TearDown() override { KR_Value::ResetProcessStateForTests(); }
};

using ValueFactory = std::function<KR_Value()>;

KR_Value Int(int n) { return KR_Value(n, kHost); }
KR_Value Logical(bool b) { return KR_Value(b, kHost); }
KR_Value Real(double x) { return KR_Value(x, kHost); }
KR_Value Text(const char* s) { return KR_Value(s, kHost); }
// The cast picks the constructor for the special type, which gives type code 7. A plain int would
// give code 2 and render as a number instead of as FREE or FIXED.
KR_Value Spec(int s) { return KR_Value(static_cast<KR_SpecType>(s), kHost); }
// Each element in the text ends with a double quote, so 1"2" is the set of 1 and 2, and an empty
// text is an empty set. A leading colon closes a range: 1":3" holds 1, 2 and 3.
KR_Value Ints(const char* text) { return KR_Value(KR_IntSetValue(text), kHost); }
// Uses the same closing quote as the integer form, so a quote with nothing before it adds the
// empty string: b"a"" holds three elements.
KR_Value Strings(const char* text) { return KR_Value(KR_StrSetValue(text), kHost); }
// An Unordered IntSet holding the integers in the order given.
KR_Value UInts(std::initializer_list<int> ints) {
  // The type code is given to the set itself, and the value built from it takes its type from
  // there. Elements go in one at a time because the order of insertion is what the Equals test
  // depends on.
  KR_SetValue set(uint16_t{TQValue::kUnorderedIntSet});
  for (int n : ints) set += n;
  return KR_Value(set, kHost);
}
KR_Value UStrings(const char* text) { return KR_Value(KR_StrUSetValue(text), kHost); }
// A set with the plain code, neither integer nor string. It renders as an empty text and refuses a
// number in SetValue, but takes any handed-over set.
KR_Value EmptySet() { return KR_Value(KR_SetValue(uint16_t{TQValue::kSet}), kHost); }

// --- the precedence word -----------------------------------------------------

TEST_F(KRValueTest, WordFromFields) {
  struct Case {
    // The word is scope << 23, derivation << 16 and statement put together. For 123, 0, 7 that is
    // 0x3D800000 + 7 = 0x3D800007, and the largest fields fill 0x3FFFFFFF, which leaves the top
    // two bits free for the user and EO marks.
    uint32_t scope, derivation, statement, word;
  } cases[] = {
      {123, 0, 7, 0x3D800007u},
      {127, 127, 0xFFFF, 0x3FFFFFFFu},
      {124, 0, 0, 0x3E000000u},
      {1, 0, 0x10005, 0x00800005u},  // a statement number is cut to 16 bits
      {0x80, 0x80, 0, 0x00000000u},  // as are the derivation and the level
  };
  for (const Case& c : cases) {
    const KR_AssignmentPrecedence p(c.scope, c.derivation, c.statement);
    EXPECT_EQ(p.Word(), c.word) << std::hex << c.word;
    // Scope and derivation are cut to seven bits, so 0x80 reads back as 0 and does not spill into
    // the neighbouring field.
    EXPECT_EQ(p.Scope(), c.scope & 0x7F);
    EXPECT_EQ(p.Derivation(), c.derivation & 0x7F);
    EXPECT_EQ(p.Statement(), static_cast<int>(c.statement & 0xFFFF));
  }
  // While the flag is on, the one-argument form and the default value pick up 0x40000000. The
  // default value is level 124 with the user bit, hence 0xFE000000 with the flag and 0xBE000000
  // without it.
  KR_AssignmentPrecedence::EOAccess(true);
  EXPECT_EQ(KR_AssignmentPrecedence(5u).Word(), 0x40000005u);
  EXPECT_EQ(KR_AssignmentPrecedence(123, 0, 7).Word(), 0x3D800007u);  // the field form carries no EO bit
  EXPECT_EQ(KR_Value().Word(), 0xFE000000u);
  KR_AssignmentPrecedence::EOAccess(false);
  EXPECT_EQ(KR_Value().Word(), 0xBE000000u);
}

TEST_F(KRValueTest, FieldSettersReplaceOnlyTheirBits) {
  // Starts with the user and EO bits set and all else clear, so a setter that wrote outside its
  // own field would show in the final word.
  KR_AssignmentPrecedence p(0xC0000000u);
  p.Statement(0x12345);
  p.Derivation(0x85);
  p.Scope(125);
  // The statement 0x12345 is cut to 0x2345 and the derivation 0x85 to 5. With level 125 the whole
  // word comes to 0xFE852345.
  EXPECT_EQ(p.Word(), 0xC0000000u | (125u << 23) | (5u << 16) | 0x2345u);
  p.ConvertToSM();
  EXPECT_FALSE(p.IsEOAssignment());
  p.ConvertToEO();
  EXPECT_TRUE(p.IsEOAssignment());
}

TEST_F(KRValueTest, LevelPredicates) {
  struct Case {
    // The predicates read the level and the user bit: 127 is system, 126 connection, 125
    // manipulate, and both 124 and 125 are external. A server assignment is an external one
    // without the user bit. Level 123 matches none of them, and a word of all zeros is the
    // default.
    uint32_t word;
    bool system, connection, manipulate, external, server, user, isDefault;
  } cases[] = {
      {0x3F800000u, true, false, false, false, false, false, false},
      {0x3F000000u, false, true, false, false, false, false, false},
      {0x3E800000u, false, false, true, true, true, false, false},
      {0x3E000000u, false, false, false, true, true, false, false},
      {0xBE000000u, false, false, false, true, false, true, false},  // a user edit is no server one
      {0xBE800000u, false, false, true, true, true, true, false},
      {0x7E000000u, false, false, false, true, true, false, false},  // the EO bit changes no level test
      {0xFE000000u, false, false, false, true, false, true, false},
      {0x3D800007u, false, false, false, false, false, false, false},
      {0x00000000u, false, false, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    KR_AssignmentPrecedence p;
    p.SetWord(c.word);
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    EXPECT_EQ(p.IsSystemAssignment(), c.system);
    EXPECT_EQ(p.IsConnectionAssignment(), c.connection);
    EXPECT_EQ(p.IsManipulateAssignment(), c.manipulate);
    EXPECT_EQ(p.IsExternalAssignment(), c.external);
    EXPECT_EQ(p.IsServerAssignment(), c.server);
    EXPECT_EQ(p.IsUserAssignment(), c.user);
    EXPECT_EQ(p.IsDefaultAssignment(), c.isDefault);
  }
}

TEST_F(KRValueTest, PrecedenceComparisons) {
  struct Case {
    uint32_t mine, theirs;
    // Just the sign is stated, because the size of the difference depends on the level and
    // statement bits and means nothing by itself.
    int sign;  // of PrecedenceOver
  } cases[] = {
      {0xBE000000u, 0x3E000000u, 0},   // the user bit takes no part
      {0x7E000001u, 0x3E000001u, 1},   // the EO bit does
      {0x3D800007u, 0x3E000000u, -1},  // a model statement below an external edit
      {0x3F800000u, 0x00000000u, 1},
      {0x7FFFFFFFu, 0x00000000u, 1},   // the widest difference fits
      {0x00000000u, 0xFFFFFFFFu, -1},
  };
  for (const Case& c : cases) {
    KR_AssignmentPrecedence mine, theirs;
    mine.SetWord(c.mine);
    theirs.SetWord(c.theirs);
    // Bit 31 is left out of the comparison, so the operands are at most 0x7FFFFFFF and their
    // difference fits an int in both directions. With the user bit included, the last row would
    // overflow or change its sign.
    const int over = mine.PrecedenceOver(theirs);
    EXPECT_EQ((over > 0) - (over < 0), c.sign) << std::hex << c.mine << " vs " << c.theirs;
    // The overload taking a bare word must give the very same number, not just the same sign.
    EXPECT_EQ(over, mine.PrecedenceOver(c.theirs));
  }
  KR_AssignmentPrecedence taken;
  KR_AssignmentPrecedence source;
  source.SetWord(0xFE800003u);
  // Copies the whole word, the user and EO bits included, so the copy reads 0xFE800003 and not
  // just its level and statement.
  taken.Precedence(source);
  EXPECT_EQ(taken.Word(), 0xFE800003u);
  // Back to zero first; otherwise the word left by the previous call would make the next check
  // pass without anything being copied.
  taken.SetWord(0);
  taken.ExternalAssignmentOverridesPrecedence(source);
  EXPECT_EQ(taken.Word(), 0xFE800003u);
}

TEST_F(KRValueTest, EOAccessFlagAndScope) {
  // The setter answers the state before the call, which is why turning the flag on answers false
  // the first time and true the second.
  EXPECT_FALSE(KR_AssignmentPrecedence::EOAccess(true));
  // The flag is stored as the EO bit itself and not as 1, so it can be combined with a word
  // directly.
  EXPECT_EQ(KR_AssignmentPrecedence::m_iEOAccess, 0x40000000u);
  EXPECT_TRUE(KR_AssignmentPrecedence::EOAccess(true));
  {
    // The guard sets the flag for its block and brings back the earlier state at the end. A value
    // built inside keeps 0x3E000000, while the same call after the block gives 0x7E000000.
    velt::EOAccessScope sm(false);
    EXPECT_FALSE(KR_AssignmentPrecedence::EOAccess());
    EXPECT_EQ(KR_Value(1, 0x3E000000u).Word(), 0x3E000000u);
  }
  EXPECT_TRUE(KR_AssignmentPrecedence::EOAccess());
  EXPECT_EQ(KR_Value(1, 0x3E000000u).Word(), 0x7E000000u);
  EXPECT_TRUE(KR_AssignmentPrecedence::EOAccess(false));

  // The program and the library reach one word: a reset inside the library
  // is seen here.
  KR_AssignmentPrecedence::m_iEOAccess = 0x40000000u;
  KR_Value::ResetProcessStateForTests();
  EXPECT_FALSE(KR_AssignmentPrecedence::EOAccess());
}

TEST_F(KRValueTest, DestroySparesDefaultValues) {
  auto* shared = new KR_Value(1.5, 0u);
  ASSERT_NE(shared, nullptr);
  shared->Destroy();  // word 0: a shared default, left alive
  EXPECT_EQ(shared->Real(), 1.5);
  // Any word other than zero ends the protection, so the next Destroy frees the object and the
  // pointer must not be used after it.
  shared->SetWord(kHost);
  shared->Destroy();  // now really deleted (the leak check sees it)
}

// --- construction, reading and copies ------------------------------------------

TEST_F(KRValueTest, ConstructorsAndReaders) {
  EXPECT_EQ(KR_Value().ValueType(), 0);
  struct Case {
    ValueFactory make;
    // The type codes as numbers: 2 Integer, 3 Logical, 4 Real, 5 String, 7 special type, 10
    // IntegerSet. Spelling them out pins the values themselves, which the named constants would
    // not do.
    uint16_t type;
    int integer;
    double real;
    bool logical;
  } cases[] = {
      {[] { return Int(-7); }, 2, -7, -7.0, true},
      {[] { return Logical(true); }, 3, 1, 1.0, true},
      {[] { return Real(-2.9); }, 4, -2, -2.9, true},
      {[] { return Real(0.4); }, 4, 0, 0.4, false},  // truncated, then tested
      {[] { return Real(std::nan("")); }, 4, std::numeric_limits<int>::min(), std::nan(""), true},
      {[] { return Spec(4); }, 7, 4, 4.0, true},
      {[] { return Text("12"); }, 5, 0, 0.0, false},  // texts read as no number
      {[] { return Ints("1\"2\""); }, 10, 0, 0.0, false},
      {[] { return KR_Value(TQValue(2.5), kHost); }, 4, 2, 2.5, true},
      {[] { return KR_Value(TQValue("n", TQValue::kName), kHost); }, 5, 0, 0.0, false},
  };
  for (const Case& c : cases) {
    const KR_Value v = c.make();
    SCOPED_TRACE(v.VarVal());
    EXPECT_EQ(v.ValueType(), c.type);
    // A Real is cut towards zero, so -2.9 reads as -2 and 0.4 as 0. Logical then tests that
    // integer: 0.4 is false, and NaN is true because it reads as the smallest int.
    EXPECT_EQ(v.Integer(), c.integer);
    // NaN is unequal to itself, so the plain comparison below would fail for that row.
    if (std::isnan(c.real)) {
      EXPECT_TRUE(std::isnan(v.Real()));
    } else {
      EXPECT_EQ(v.Real(), c.real);
    }
    EXPECT_EQ(v.Logical(), c.logical);
    EXPECT_EQ(v.Word(), kHost);
  }
  const KR_Value set = Strings("a\"\"");
  // The index starts at 0 and follows the set's sorted order. The set holds "a" and the empty
  // string; the empty one sorts first, so "a" is at 1, and 2 is past the end and answers an empty
  // text.
  EXPECT_STREQ(set.String(1), "a");
  EXPECT_STREQ(set.String(0), "");
  EXPECT_STREQ(set.String(2), "");
  EXPECT_EQ(Int(3).String(), nullptr);
  EXPECT_EQ(Int(3).Set(), nullptr);
  EXPECT_EQ(Ints("4\"9\"").Integer(1), 9);
  // An index past the end reads as 0, which a caller cannot tell from a stored 0.
  EXPECT_EQ(Ints("4\"9\"").Integer(2), 0);
  auto* adopted = new KR_SetValue(uint16_t{TQValue::kUnorderedStringSet});
  // The value takes over the set pointer without copying the set, and its type code comes from the
  // set.
  const KR_Value owner(adopted, true, kHost);
  EXPECT_EQ(owner.ValueType(), TQValue::kUnorderedStringSet);
  EXPECT_EQ(owner.Set(), adopted);
}

TEST_F(KRValueTest, CopyConstructorOwnership) {
  // An owned String is copied.
  KR_Value owned = Text("abc");
  owned.Inactive(true);
  const KR_Value deep(owned);
  EXPECT_STREQ(deep.String(), "abc");
  // Both values free their own text, so equal pointers here would mean a double free.
  EXPECT_NE(deep.String(), owned.String());
  EXPECT_FALSE(deep.Inactive());  // the pending-removal mark is not copied
  EXPECT_EQ(deep.Word(), kHost);

  // A shared String stays shared and keeps the flag.
  static const char kStatic[] = "static";
  KR_Value shared;
  shared.SetValueType(TQValue::kString);
  // The share mark has to be set before the pointer is given. ResetValue then stores the pointer
  // itself; without the mark it would make a copy, and the pointer comparison below would fail.
  shared.ShareData();
  shared.ResetValue(kStatic);
  const KR_Value sharedCopy(shared);
  EXPECT_EQ(sharedCopy.String(), kStatic);
  EXPECT_TRUE(sharedCopy.IsShared());

  // A hand-over source gives its text up.
  KR_Value giver = Text("moved");
  const char* text = giver.String();
  // With this mark the next copy moves the payload and leaves null in the source. The mark is not
  // passed on, so a later copy made from the taker does not empty it.
  giver.HandOver();
  const KR_Value taker(giver);
  EXPECT_EQ(taker.String(), text);
  EXPECT_EQ(giver.String(), nullptr);
  EXPECT_EQ(taker.Flags() & KR_Value::kHandOver, 0);

  // A shared set stays shared: the copy points at the same set.
  const KR_Value setOwner = Ints("7\"");
  KR_Value setView(setOwner.Set(), true, kHost);
  // Until this call both values would delete the same set when they end. The mark makes the view a
  // mere reader of a set that setOwner must outlive.
  setView.ShareData();
  const KR_Value setViewCopy(setView);
  EXPECT_EQ(setViewCopy.Set(), setOwner.Set());
  EXPECT_TRUE(setViewCopy.IsShared());

  // Sets: deep, or moved on hand-over.
  KR_Value set = Ints("1\"2\"");
  const KR_Value setCopy(set);
  EXPECT_NE(setCopy.Set(), set.Set());
  EXPECT_STREQ(setCopy.VarVal(), "[1:2]");
  set.HandOver();
  // Noted before the copy, because afterwards the source answers null. The source keeps its
  // IntegerSet type and renders as [] even without a set.
  KR_SetValue* storage = set.Set();
  const KR_Value setTaker(set);
  EXPECT_EQ(setTaker.Set(), storage);
  EXPECT_EQ(set.Set(), nullptr);
  EXPECT_STREQ(set.VarVal(), "[]");
}

TEST_F(KRValueTest, AssignmentNeverLeavesTwoOwners) {
  KR_Value target = Text("old");
  const KR_Value source = Strings("x\"y\"");
  // Assignment replaces type and payload together, unlike SetValue, which converts the source to
  // the type the target already has.
  target = source;
  EXPECT_EQ(target.ValueType(), TQValue::kStringSet);
  EXPECT_NE(target.Set(), source.Set());
  EXPECT_STREQ(target.VarVal(), "[\"x\",\"y\"]");
  // Self-assignment must not release the set before reading it, or the text checked next would
  // come from freed memory.
  target = std::as_const(target);
  EXPECT_STREQ(target.VarVal(), "[\"x\",\"y\"]");

  KR_Value inactive = Int(4);
  inactive.Inactive(true);
  // Assignment carries the pending-removal mark over, whereas the copy constructor drops it.
  target = inactive;  // flags as they are
  EXPECT_TRUE(target.Inactive());
  EXPECT_EQ(target.Integer(), 4);

  KR_Value giver = Text("g");
  giver.HandOver();
  const char* text = giver.String();
  target = giver;
  EXPECT_EQ(target.String(), text);
  EXPECT_EQ(giver.String(), nullptr);

  // A view of the target's own text assigned back: still owned, freed once.
  KR_Value owner = Text("own");
  KR_Value view;
  view.SetValueType(TQValue::kString);
  view.ShareData();
  view.ResetValue(owner.String());
  // The view points into the text that owner is about to replace. Were the text released first, or
  // the view's share mark taken over, owner would end with a dangling pointer or with a text
  // nobody frees.
  owner = view;
  EXPECT_FALSE(owner.IsShared());
  EXPECT_STREQ(owner.VarVal(), "\"own\"");
}

TEST_F(KRValueTest, ResetAndRetype) {
  KR_Value v = Text("first");
  v.ResetValue("second");
  EXPECT_STREQ(v.String(), "second");
  // The argument lies in the buffer being replaced, so the new text has to be secured before the
  // old one is released.
  v.ResetValue(v.String());  // from its own text
  EXPECT_STREQ(v.String(), "second");
  v.ResetValue(3.5);  // a text payload is released; the value becomes Real
  EXPECT_EQ(v.ValueType(), TQValue::kReal);
  EXPECT_EQ(v.Real(), 3.5);

  KR_Value n = Int(5);
  // The type changes only when the payload is a text or set. An Integer stays an Integer here,
  // while the String above became a Real.
  n.ResetValue(2.0);  // a number keeps its type
  EXPECT_EQ(n.ValueType(), TQValue::kInteger);
  // The old number must not be left to be read as a pointer, so String() answers null until a text
  // is given.
  n.SetValueType(TQValue::kString);  // the integer bits are no text
  EXPECT_EQ(n.String(), nullptr);
  n.ResetValue("now text");
  EXPECT_STREQ(n.VarVal(), "\"now text\"");
  n.SetValueType(TQValue::kIntegerSet);  // the text is released
  ASSERT_NE(n.Set(), nullptr);
  EXPECT_STREQ(n.VarVal(), "[]");
  n.SetValueType(TQValue::kIntegerSet);  // a fresh set, the old one released
  EXPECT_STREQ(n.VarVal(), "[]");
  n.ResetValue("back");
  EXPECT_STREQ(n.VarVal(), "\"back\"");
}

// --- VarVal ----------------------------------------------------------------------

TEST_F(KRValueTest, VarValTexts) {
  struct Case {
    ValueFactory make;
    // A prefix goes inside the quotes in front of a text, but an empty text stays empty. The
    // prefix "Structures.", in any letter case, first cuts the text to what follows its last
    // period: a.b.c becomes Structures.c, and a text without a period is kept whole.
    const char* prefix;
    // Reals show six significant digits. Integer sets come out sorted, with neighbours joined as
    // first:last, so 1, 2, 3, 5, 7, 8 gives [1:3,5,7:8]. The largest and smallest int must not be
    // joined by wrap-around. Unordered and plain sets give an empty text.
    const char* text;
  } cases[] = {
      {[] { return Int(-12); }, "", "-12"},
      {[] { return Logical(false); }, "", "FALSE"},
      {[] { return Logical(true); }, "", "TRUE"},
      {[] { return Real(0.1); }, "", "0.1"},
      {[] { return Real(1e35); }, "", "1e+35"},
      {[] { return Real(123456789.0); }, "", "1.23457e+08"},
      {[] { return Text("a.b"); }, "", "\"a.b\""},
      {[] { return Text(""); }, "Pre:", "\"\""},
      {[] { return Text("x"); }, "Pre:", "\"Pre:x\""},
      {[] { return Text("a.b.c"); }, "Structures.", "\"Structures.c\""},
      {[] { return Text("a.b.c"); }, "STRUCTURES.", "\"STRUCTURES.c\""},
      {[] { return Text("plain"); }, "Structures.", "\"Structures.plain\""},
      {[] { return Spec(1); }, "", "FREE"},
      {[] { return Spec(2); }, "", "INITIAL"},
      {[] { return Spec(4); }, "", "FIXED"},
      {[] { return Spec(8); }, "", "RATEINITIAL"},
      {[] { return Spec(16); }, "", "DON'T KNOW"},
      {[] { return Ints("4\""); }, "", "[4]"},
      {[] { return Ints("1\"2\""); }, "", "[1:2]"},
      {[] { return Ints("1\":3\"5\"7\"8\""); }, "", "[1:3,5,7:8]"},
      {[] { return Ints(""); }, "", "[]"},
      {[] { return Ints("2147483646\"2147483647\"-2147483648\""); }, "", "[-2147483648,2147483646:2147483647]"},
      {[] { return Strings("b\"a\"\""); }, "", "[\"\",\"a\",\"b\"]"},
      {[] { return Strings(""); }, "", "[]"},
      {[] { return UInts({1, 2}); }, "", ""},
      {[] { return UStrings("a\""); }, "", ""},
      {[] { return EmptySet(); }, "", ""},
      {[] { return KR_Value(); }, "", ""},
  };
  for (const Case& c : cases) {
    KR_Value::SetValuePrefix(c.prefix);
    EXPECT_STREQ(c.make().VarVal(), c.text);
  }
  // Null puts the prefix back to an empty string, not to a null pointer, so readers of the member
  // need no null check. Left set, it would show up in any text rendered later.
  KR_Value::SetValuePrefix(nullptr);
  EXPECT_STREQ(KR_Value::m_pszValuePrefix, "");
}

TEST_F(KRValueTest, VarValOfLargeSetsAndTogether) {
  // Scattered integers: far more than a fixed buffer of 4096 characters.
  KR_IntSetValue scattered;
  // Even numbers have no neighbours, so nothing collapses into ranges and all 3000 are written
  // out, up to 2999 * 2 = 5998.
  for (int i = 0; i < 3000; ++i) scattered += i * 2;
  // The text is copied into a string in the same expression, before the temporary value that
  // produced it is gone.
  const std::string text = KR_Value(scattered, kHost).VarVal();
  EXPECT_GT(text.size(), 4096u);
  EXPECT_EQ(text.substr(0, 8), "[0,2,4,6");
  EXPECT_EQ(text.substr(text.size() - 6), ",5998]");

  const KR_Value one = Int(1);
  const KR_Value two = Int(2);
  // Both pointers are held at once: rendering the second value must not overwrite the text of the
  // first.
  const char* first = one.VarVal();
  const char* second = two.VarVal();
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second, "2");
}

// --- SetValue, Equals, DuplicateCoercingTo --------------------------------------------

TEST_F(KRValueTest, SetValueMatrix) {
  struct Case {
    ValueFactory target;
    ValueFactory source;
    // The target's type decides. Numbers convert to each other by the reader rules, a String
    // refuses a number, an IntegerSet takes a number as its single element (8.7 gives [8]), and a
    // StringSet takes a text the same way. A refusal leaves the target as it was.
    bool accepted;
    const char* result;  // VarVal of the target afterwards
  } cases[] = {
      {[] { return Int(1); }, [] { return Real(-2.9); }, true, "-2"},
      {[] { return Int(1); }, [] { return Logical(true); }, true, "1"},
      {[] { return Int(1); }, [] { return Text("7"); }, true, "0"},  // a text is no number
      {[] { return Spec(1); }, [] { return Int(4); }, true, "FIXED"},
      {[] { return Logical(false); }, [] { return Real(0.5); }, true, "FALSE"},
      {[] { return Logical(false); }, [] { return Int(-3); }, true, "TRUE"},
      {[] { return Real(0); }, [] { return Int(3); }, true, "3"},
      {[] { return Real(0); }, [] { return Real(0.25); }, true, "0.25"},
      {[] { return Text("old"); }, [] { return Text("new"); }, true, "\"new\""},
      {[] { return Text("old"); }, [] { return Int(3); }, false, "\"old\""},
      {[] { return Ints("1\""); }, [] { return Ints("2\"3\""); }, true, "[2:3]"},
      {[] { return Ints("1\""); }, [] { return Real(8.7); }, true, "[8]"},
      {[] { return Ints("1\""); }, [] { return Text("x"); }, false, "[1]"},
      {[] { return Strings("a\""); }, [] { return Text("z"); }, true, "[\"z\"]"},
      {[] { return Strings("a\""); }, [] { return UStrings("c\"b\""); }, true, "[\"b\",\"c\"]"},
      {[] { return Strings("a\""); }, [] { return Int(3); }, false, "[\"a\"]"},
      {[] { return UInts({9}); }, [] { return Real(4.5); }, true, ""},  // accepted; unordered sets render empty
      {[] { return UStrings("a\""); }, [] { return Text("b"); }, true, ""},
      {[] { return EmptySet(); }, [] { return Int(3); }, false, ""},
      {[] { return KR_Value(); }, [] { return Int(3); }, false, ""},
  };
  for (const Case& c : cases) {
    KR_Value target = c.target();
    KR_Value source = c.source();
    const uint16_t type = target.ValueType();
    SCOPED_TRACE(testing::Message() << target.VarVal() << " <- " << source.VarVal());
    EXPECT_EQ(target.SetValue(&source), c.accepted);
    EXPECT_EQ(target.ValueType(), type);  // the target keeps its type
    EXPECT_STREQ(target.VarVal(), c.result);
  }
}

TEST_F(KRValueTest, SetValueSharingAndHandOver) {
  static const char kStatic[] = "shared";
  KR_Value shared;
  shared.SetValueType(TQValue::kString);
  shared.ShareData();
  shared.ResetValue(kStatic);

  KR_Value target = Text("owned");
  // A shared source passes on its pointer and its share mark, and the text that target owned is
  // released.
  ASSERT_TRUE(target.SetValue(&shared));
  EXPECT_EQ(target.String(), kStatic);
  EXPECT_TRUE(target.IsShared());
  KR_Value owned = Text("copied");
  // An owned source is copied, and the share mark has to go with it: if it stayed, the new copy
  // would never be freed.
  ASSERT_TRUE(target.SetValue(&owned));
  EXPECT_FALSE(target.IsShared());
  EXPECT_NE(target.String(), owned.String());
  EXPECT_TRUE(target.SetValue(&target));
  EXPECT_STREQ(target.String(), "copied");

  KR_Value sets = Ints("1\"");
  KR_Value giver = Ints("5\"6\"");
  KR_SetValue* storage = giver.Set();
  giver.HandOver();
  // The set object itself moves, so the storage noted above turns up in the target, and the source
  // is left with null to keep it from deleting the set.
  ASSERT_TRUE(sets.SetValue(&giver));
  EXPECT_EQ(sets.Set(), storage);
  EXPECT_EQ(giver.Set(), nullptr);
  EXPECT_STREQ(sets.VarVal(), "[5:6]");
  EXPECT_FALSE(sets.SetValue(nullptr));
}

// A String value that shares the text of another.
KR_Value SharedView(const char* text) {
  KR_Value view;
  // Type first, then the mark, then the pointer: in this order ResetValue keeps the caller's
  // pointer, and the view does not free it.
  view.SetValueType(TQValue::kString);
  view.ShareData();
  view.ResetValue(text);
  return view;
}

// A set value that shares the set of another.
KR_Value SharedView(KR_SetValue* set) {
  KR_Value view(set, true, kHost);
  // Has to come before the view is copied or destroyed, since the constructor alone makes the
  // value an owner of the set.
  view.ShareData();
  return view;
}

// What a hand-over or an assignment leaves behind when the payloads of the
// two sides are related; the sanitizer run checks that nothing is freed
// twice or lost.
TEST_F(KRValueTest, SetValueKeepsWhatBothSidesHold) {
  {  // a view of the target's own text: the target keeps owning it
    KR_Value target = Text("mine");
    const char* text = target.String();
    KR_Value view = SharedView(text);
    ASSERT_TRUE(target.SetValue(&view));
    EXPECT_EQ(target.String(), text);
    EXPECT_FALSE(target.IsShared());
    EXPECT_STREQ(target.VarVal(), "\"mine\"");
  }
  {  // a view of the target's own set handed back: the target keeps owning it
    KR_Value target = Ints("1\"2\"");
    KR_SetValue* set = target.Set();
    KR_Value view = SharedView(set);
    // The view is both shared and handing over. Taking its share mark along with the pointer would
    // leave the set without an owner, and deleting the target's old set first would destroy the
    // very set being handed back.
    view.HandOver();
    ASSERT_TRUE(target.SetValue(&view));
    EXPECT_EQ(target.Set(), set);
    EXPECT_FALSE(target.IsShared());
    EXPECT_EQ(view.Set(), nullptr);
    EXPECT_STREQ(target.VarVal(), "[1:2]");
  }
  {  // the target's own set assigned back without hand-over
    KR_Value target = Ints("4\"");
    KR_Value view = SharedView(target.Set());
    ASSERT_TRUE(target.SetValue(&view));
    EXPECT_STREQ(target.VarVal(), "[4]");
  }
  {  // a target that only shares its set does not delete it when handed another
    const KR_Value owner = Ints("1\"2\"");
    KR_Value target = SharedView(owner.Set());
    KR_Value giver = Ints("5\"6\"");
    KR_SetValue* given = giver.Set();
    giver.HandOver();
    // The old set belongs to owner and must survive, which the text checked below confirms. The
    // new one was given away, so the target now frees it and is no longer shared.
    ASSERT_TRUE(target.SetValue(&giver));
    EXPECT_EQ(target.Set(), given);
    EXPECT_FALSE(target.IsShared());
    EXPECT_STREQ(owner.VarVal(), "[1:2]");
  }
  {  // a handed-over set of another code is assigned, not taken: the target keeps its order
    KR_Value target = Strings("a\"");
    KR_Value giver = UStrings("c\"b\"");
    KR_SetValue* given = giver.Set();
    giver.HandOver();
    ASSERT_TRUE(target.SetValue(&giver));
    // The two codes differ, so taking the set as it is would put an unordered set into a StringSet
    // value and lose the sorting.
    EXPECT_NE(target.Set(), given);
    EXPECT_EQ(target.Set()->ValueType(), TQValue::kStringSet);
    EXPECT_STREQ(target.VarVal(), "[\"b\",\"c\"]");
    EXPECT_EQ(giver.Set(), given);  // nothing was taken from the source
  }
  {  // a plain Set takes any handed-over set
    KR_Value target = EmptySet();
    KR_Value giver = Ints("3\"");
    KR_SetValue* given = giver.Set();
    giver.HandOver();
    ASSERT_TRUE(target.SetValue(&giver));
    EXPECT_EQ(target.Set(), given);
    EXPECT_EQ(giver.Set(), nullptr);
  }
}

TEST_F(KRValueTest, EqualsMatrix) {
  struct Case {
    ValueFactory mine;
    ValueFactory other;
    // The receiver's type sets the rule, so swapping the operands can change the answer. An
    // Integer reads the other side as an integer (2 equals 2.9), and texts ignore letter case. An
    // IntegerSet of 3, 4 equals the unordered 4, 3, but not the other way round, where elements
    // are compared in order and 4 meets 3.
    bool equal;
  } cases[] = {
      {[] { return Int(2); }, [] { return Real(2.9); }, true},
      {[] { return Int(2); }, [] { return Int(3); }, false},
      {[] { return Int(0); }, [] { return Text("x"); }, false},
      {[] { return Spec(4); }, [] { return Int(4); }, true},
      {[] { return Logical(true); }, [] { return Int(-5); }, true},
      {[] { return Logical(false); }, [] { return Real(0.7); }, true},
      {[] { return Real(2.0); }, [] { return Int(2); }, true},
      {[] { return Real(std::nan("")); }, [] { return Real(std::nan("")); }, false},
      {[] { return Text("Ab"); }, [] { return Text("aB"); }, true},
      {[] { return Text("a"); }, [] { return Strings("A\""); }, true},
      {[] { return Text("a"); }, [] { return Strings("a\"b\""); }, false},
      {[] { return Text("a"); }, [] { return UStrings("a\""); }, false},  // only a StringSet counts
      {[] { return Ints("3\""); }, [] { return Real(3.0); }, false},      // only an Integer counts
      {[] { return Strings("a\""); }, [] { return Int(0); }, false},
      {[] { return Ints("3\""); }, [] { return Int(3); }, true},
      {[] { return Ints("3\"4\""); }, [] { return Int(3); }, false},
      {[] { return Ints("3\"4\""); }, [] { return UInts({4, 3}); }, true},
      {[] { return UInts({4, 3}); }, [] { return Ints("3\"4\""); }, false},  // ordered operand: in order
      {[] { return Strings("b\"a\""); }, [] { return Strings("A\"B\""); }, true},
      {[] { return Strings("x\""); }, [] { return Text("X"); }, true},
      {[] { return EmptySet(); }, [] { return Ints(""); }, true},
      {[] { return EmptySet(); }, [] { return Int(0); }, false},
      {[] { return KR_Value(); }, [] { return KR_Value(); }, false},
  };
  for (const Case& c : cases) {
    const KR_Value mine = c.mine();
    const KR_Value other = c.other();
    EXPECT_EQ(mine.Equals(&other), c.equal) << mine.VarVal() << " == " << other.VarVal();
  }
  EXPECT_FALSE(Int(1).Equals(nullptr));
}

TEST_F(KRValueTest, DuplicateCoercingTo) {
  struct Case {
    ValueFactory make;
    uint16_t code;
    // Codes without a conversion leave the type alone. 0x104 shows that the whole code counts: cut
    // to its low byte it would be 4 and give a Real.
    uint16_t type;  // of the duplicate
    const char* text;
  } cases[] = {
      {[] { return Real(2.9); }, 2, 2, "2"},
      {[] { return Real(-0.5); }, 3, 3, "FALSE"},
      {[] { return Int(7); }, 3, 3, "TRUE"},
      {[] { return Int(7); }, 4, 4, "7"},
      {[] { return Real(4.2); }, 7, 7, "FIXED"},
      {[] { return Real(3.9); }, 10, 10, "[3]"},
      {[] { return Text("a"); }, 13, 13, "[\"a\"]"},
      {[] { return Text("a"); }, 45, 45, ""},
      {[] { return UStrings("b\"a\""); }, 13, 13, "[\"a\",\"b\"]"},
      {[] { return Ints("1\"2\""); }, 42, 42, ""},
      {[] { return Text("a"); }, 10, 10, "[]"},     // no integer in a text
      {[] { return Text("same"); }, 5, 5, "\"same\""},
      {[] { return Int(5); }, 8, 2, "5"},           // no conversion to 8: a plain copy
      {[] { return Int(5); }, 0x104, 2, "5"},
  };
  for (const Case& c : cases) {
    KR_Value v = c.make();
    // A word unlike the one the factories use, so the check shows that the duplicate takes it from
    // the source.
    v.SetWord(0xBD800007u);
    // The duplicate is a new object that the caller has to delete.
    std::unique_ptr<KR_Value> copy(v.DuplicateCoercingTo(c.code));
    ASSERT_NE(copy, nullptr);
    SCOPED_TRACE(testing::Message() << v.VarVal() << " to " << c.code);
    EXPECT_EQ(copy->ValueType(), c.type);
    EXPECT_EQ(copy->Word(), 0xBD800007u);
    EXPECT_STREQ(copy->VarVal(), c.text);
  }
  KR_Value set = UStrings("q\"");
  std::unique_ptr<KR_Value> copy(set.DuplicateCoercingTo(45));
  // Asking for the type the value already has still gives a separate set. Its content is checked
  // by size, because an unordered set renders as an empty text.
  EXPECT_NE(copy->Set(), set.Set());
  EXPECT_EQ(copy->Set()->SetSize(), 1u);
}

}  // namespace
