/*
 * Checks pointer vectors with short and long counts, in plain, owning and reference-counting
 * forms, against exact capacities, element orders and destruction logs. Plain and counting vectors
 * are filled with addresses of static objects, which must not be deleted, while owning vectors get
 * heap probes that write their name to the fixture's log when destroyed. The fixture also points
 * the printer at a sink of its own, so a refused growth can be recognised by the text it prints.
 * Where a test reads the log, the moment matters: a vector still in scope has yet to add its
 * remaining elements.
 */
#include "foundation/krptrvector.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "foundation/tqprint.h"

namespace {

// A tree object that records its name in a log when it is destroyed.
class Probe : public KR_PtrVectorObject {
 public:
  // The log is borrowed and has to outlive the probe. A null log makes destruction silent.
  Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  // The name is logged first because name_ and log_ are gone once the object has deleted itself.
  // Deleting itself also means that a probe must come from new, not from the stack or a static
  // array.
  void Destroy() override {
    if (log_ != nullptr) log_->push_back(name_);
    delete this;
  }
  // The pointer belongs to name_, so it is valid no longer than the probe.
  const char* Name() const override { return name_.c_str(); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class Lines final : public PrintSink {
 public:
  // Copies the text, so a line can still be examined after the caller has reused or freed its
  // buffer.
  void ReceiveLine(const char* line) override { lines.emplace_back(line); }
  // Message ends leave no trace in lines; a test that counts lines therefore counts printed lines,
  // not messages.
  void EndOfMessage(int) override {}
  std::vector<std::string> lines;
};

class PtrVectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset precedes the installation of the sink, so the sink goes onto a fresh printer state
    // instead of being subject to the reset.
    velt::ResetPrinterForTests();
    velt::SetPrintSink(&sink_);
  }
  // sink_ dies with the fixture shortly after this call, so the printer must not be left holding
  // its address.
  void TearDown() override { velt::ResetPrinterForTests(); }

  // Gives a heap object whose destruction shows up in destroyed_. Hand it to an owning vector; a
  // plain one would leak it.
  KR_PtrVectorObject* Make(const std::string& name) { return new Probe(name, &destroyed_); }
  // Statics with addresses are enough for the non-owning vectors.
  static KR_PtrVectorObject* Slot(int i) {
    // One array serves all calls, so the same i gives the same address and vectors can be checked
    // by pointer identity. Valid i runs from 0 to 15, which is why loops with more elements pass i
    // % 16.
    static KR_PtrVectorObject objects[16];
    return &objects[i];
  }

  std::vector<std::string> destroyed_;
  Lines sink_;
};

template <class V>
std::vector<std::string> NamesOf(const V& v) {
  // Owning vectors may hold null elements, so a null is written out as a word rather than asked
  // for its name.
  std::vector<std::string> names;
  for (uint32_t i = 0; i < v.Elements(); ++i) names.push_back(v[i] == nullptr ? "null" : v[i]->Name());
  return names;
}

TEST_F(PtrVectorTest, RootObjectAnswersWithoutReferenceCounting) {
  auto* object = new KR_PtrVectorObject;
  // Starts out non-null so that the check below proves that a refused QueryInterface clears the
  // output pointer.
  void* out = object;
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // AddRef and Release both answer a constant 1, so a balanced or unbalanced sequence of calls
  // cannot end the object's life.
  EXPECT_EQ(object->AddRef(), 1u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 1u);  // still alive: ASan would see a use after free below
  // Seeded with a value other than 0, to show that the call really writes the count.
  UINT count = 7;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // Any non-null address would do; it is compared but not dereferenced, and the failing call must
  // set it to null.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(object);
  EXPECT_EQ(object->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(object->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_STREQ(object->Name(), "");
  // Since Release frees nothing, this is what ends the object. The static form also accepts null,
  // as the next call shows.
  KR_PtrVectorObject::DestroyObject(object);
  KR_PtrVectorObject::DestroyObject(nullptr);
}

// The expected sizes follow from starting at 4 slots, doubling up to 512 and then adding 512 at a
// time. So 513 elements need 1024 slots, 1025 need 1536 and 1537 need 2048, where doubling would
// have gone from 1024 straight to 2048.
TEST_F(PtrVectorTest, CapacityFollowsTheGrowthRule) {
  struct Case {
    int appends;
    uint32_t capacity;
  };
  const Case cases[] = {{1, 4},     {4, 4},      {5, 8},      {9, 16},      {17, 32},
                        {512, 512}, {513, 1024}, {600, 1024}, {1025, 1536}, {1537, 2048}};
  for (const Case& c : cases) {
    KR_ShortPtrVector s;
    KR_LongPtrVector l;
    KR_ShortRefCountPtrVector r;
    for (int i = 0; i < c.appends; ++i) {
      ASSERT_TRUE(s.Append(Slot(i % 16)));
      ASSERT_TRUE(l.Append(Slot(i % 16)));
    }
    // The reference-counting vector grows in slots, two per pair.
    for (int i = 0; i < c.appends / 2; ++i) ASSERT_TRUE(r.Append(Slot(i % 16)));
    EXPECT_EQ(s.Capacity(), c.capacity) << c.appends;
    EXPECT_EQ(l.Capacity(), c.capacity) << c.appends;
    EXPECT_EQ(s.Elements(), c.appends);
    // An odd count halves to fewer slots: 5 appends become 2 pairs, or 4 slots, which fit in a
    // capacity of 4 while the other vectors already have 8. The capacities are comparable for even
    // counts alone.
    if (c.appends % 2 == 0) {
      EXPECT_EQ(r.Capacity(), c.capacity) << c.appends;
    }
  }
}

// The limit of 65024 slots is 127 steps of 512. One more step would give 65536, which a 16-bit
// count cannot hold. The counting vector spends two slots on a pair and so stops at 32512 pairs.
TEST_F(PtrVectorTest, ShortVectorsRefuseToGrowPastSixteenBits) {
  KR_ShortPtrVector s;
  for (int i = 0; i < velt::kShortVectorMaxSlots; ++i) ASSERT_TRUE(s.Append(Slot(0)));
  EXPECT_EQ(s.Capacity(), velt::kShortVectorMaxSlots);
  EXPECT_FALSE(s.Append(Slot(1)));
  EXPECT_EQ(s.Elements(), velt::kShortVectorMaxSlots);
  // The refused append must not have touched the last element.
  EXPECT_EQ(s[velt::kShortVectorMaxSlots - 1], Slot(0));

  KR_ShortRefCountPtrVector r;
  for (int i = 0; i < velt::kShortRefCountVectorMaxPairs; ++i) ASSERT_TRUE(r.Append(Slot(0)));
  // Prepending would shift the existing pairs, so the refusal has to come before anything moves;
  // r[0] shows that it did.
  EXPECT_FALSE(r.Prepend(Slot(1)));
  EXPECT_EQ(r.Elements(), velt::kShortRefCountVectorMaxPairs);
  EXPECT_EQ(r[0], Slot(0));
  // One line for each refusal, in the order they happened. The thousands of successful appends
  // before them printed nothing.
  ASSERT_EQ(sink_.lines.size(), 2u);
  EXPECT_NE(sink_.lines[0].find("65024"), std::string::npos);
  EXPECT_NE(sink_.lines[1].find("32512"), std::string::npos);
}

// A copy's capacity is its count, off the growth sequence; growing from
// there must still reach the limit rather than stop short of it.
TEST_F(PtrVectorTest, CopiesOfShortVectorsStillFillToTheLimit) {
  KR_ShortPtrVector s;
  // The copy starts with 64600 slots, and a full step of 512 would lead to 65112, above the limit
  // of 65024. The last growth must therefore be cut down to the limit instead of being refused.
  for (int i = 0; i < 64600; ++i) ASSERT_TRUE(s.Append(Slot(0)));
  KR_ShortPtrVector copy(s);
  ASSERT_EQ(copy.Capacity(), 64600);
  while (copy.Elements() < velt::kShortVectorMaxSlots) ASSERT_TRUE(copy.Append(Slot(1))) << copy.Elements();
  EXPECT_EQ(copy.Capacity(), velt::kShortVectorMaxSlots);
  EXPECT_FALSE(copy.Append(Slot(1)));

  KR_ShortRefCountPtrVector r;
  // The same situation in pairs: 32400 pairs are 64800 slots, and 512 more would be 65312.
  for (int i = 0; i < 32400; ++i) ASSERT_TRUE(r.Append(Slot(0)));
  KR_ShortRefCountPtrVector pairs(r);
  while (pairs.Elements() < velt::kShortRefCountVectorMaxPairs) {
    ASSERT_TRUE(pairs.Append(Slot(1))) << pairs.Elements();
  }
  EXPECT_EQ(pairs.Capacity(), velt::kShortVectorMaxSlots);
  EXPECT_FALSE(pairs.Append(Slot(1)));
  // The last pair occupies the final two slots. Its count of 1 shows that both halves were written
  // there.
  EXPECT_EQ(pairs.RefCount(velt::kShortRefCountVectorMaxPairs - 1), 1u);
}

TEST_F(PtrVectorTest, InsertRemoveAndReplaceKeepOrder) {
  KR_ShortPtrVector v;
  v.Append(Slot(1));
  v.Append(Slot(3));
  v.Prepend(Slot(0));
  // The vector holds 0, 1, 3 at this point, so offset 2 pushes 3 up by one place.
  v.AddAtOffset(2, Slot(2));
  EXPECT_FALSE(v.AddAtOffset(9, Slot(9)));  // past the count: refused
  ASSERT_EQ(v.Elements(), 4);
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(v[i], Slot(i));
  v.ReplaceAtOffset(3, Slot(7));
  // From 0, 1, 2, 7 the first element goes and the others close the gap, leaving 1, 2, 7.
  v.RemoveAtOffset(0);
  v.RemoveAtOffset(40);  // ignored
  ASSERT_EQ(v.Elements(), 3);
  EXPECT_EQ(v[0], Slot(1));
  EXPECT_EQ(v[2], Slot(7));
  v.Clear();
  EXPECT_EQ(v.Elements(), 0);
  // A cleared vector still has room for 4 elements, unlike a source emptied by Attach, whose
  // capacity drops to 0.
  EXPECT_EQ(v.Capacity(), 4);
}

TEST_F(PtrVectorTest, FindByIdentityFromAStart) {
  KR_ShortPtrVector v;
  for (int i : {0, 1, 2, 1}) v.Append(Slot(i));
  // After a miss the index is where the scan stopped: the count, 4, or the start itself if that
  // already lies beyond the count, as with start 9. The index alone thus does not tell a hit from
  // a miss; the returned bool does.
  struct Case {
    int object;
    uint16_t start;
    bool found;
    uint16_t index;
  };
  const Case cases[] = {{1, 0, true, 1},  {1, 2, true, 3},  {0, 1, false, 4},
                        {5, 0, false, 4}, {1, 4, false, 4}, {1, 9, false, 9}};
  for (const Case& c : cases) {
    // A value no case expects, so a search that leaves the output unwritten is noticed.
    uint16_t index = 77;
    EXPECT_EQ(v.Find(Slot(c.object), c.start, index), c.found) << c.object << "@" << c.start;
    EXPECT_EQ(index, c.index) << c.object << "@" << c.start;
  }
  KR_LongPtrVector l;
  l.Append(Slot(2));
  uint32_t index = 0;
  EXPECT_TRUE(l.Find(Slot(2), index));
  EXPECT_FALSE(l.Find(Slot(3), index));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(l.First(), Slot(2));
  EXPECT_EQ(KR_LongPtrVector().First(), nullptr);  // an empty vector has no slot 0 to read
}

TEST_F(PtrVectorTest, FindByNameIgnoresCaseAndQuotesAndSkipsNulls) {
  KR_ShortPtrVectorOwnsData v;
  v.Append(nullptr);
  v.Append(Make("B"));
  v.Append(Make("a(x)"));
  v.Append(Make("A(X,Y)"));
  // Quotes are ignored wherever they stand, but the rest of the name must match in full: "A(X)"
  // finds a(x) at 2 and not A(X,Y) at 3, and the prefix "a(x" finds nothing. The null element at 0
  // is passed over yet keeps its index, so "b" is found at 1. Empty and null names miss, with the
  // count as index.
  struct Case {
    const char* name;
    bool found;
    uint16_t index;
  };
  const Case cases[] = {
      {"a(\"x\")", true, 2},       {"A(X)", true, 2}, {"b", true, 1}, {"\"b\"", true, 1},
      {"a(\"X\",\"y\")", true, 3}, {"a(x", false, 4}, {"", false, 4}, {nullptr, false, 4},
  };
  for (const Case& c : cases) {
    uint16_t index = 99;
    EXPECT_EQ(v.FindByName(c.name, index), c.found) << (c.name ? c.name : "(null)");
    EXPECT_EQ(index, c.index) << (c.name ? c.name : "(null)");
  }
  KR_LongPtrVectorOwnsData l;
  l.Append(Make("Temp"));
  uint32_t index = 5;
  EXPECT_TRUE(l.FindByName("TEMP", index));
  EXPECT_EQ(index, 0u);
}

// Copying must give an independent array, assignment must replace what the target held, and Attach
// must move the array itself.
TEST_F(PtrVectorTest, CopiesOwnSeparateArraysAndTransfersEmptyTheSource) {
  KR_ShortPtrVector source;
  for (int i = 0; i < 5; ++i) source.Append(Slot(i));
  KR_ShortPtrVector copy(source);
  // The source has 5 elements in 8 slots; the copy constructor allocates just the 5 in use.
  EXPECT_EQ(copy.Capacity(), 5);
  // This write comes before the append on purpose of the check: the copy is full, so the append
  // reallocates, and a write after it could no longer reveal an array shared with the source.
  copy.ReplaceAtOffset(0, Slot(9));
  copy.Append(Slot(8));
  EXPECT_EQ(source[0], Slot(0));
  EXPECT_EQ(source.Elements(), 5);

  KR_ShortPtrVector assigned;
  assigned.Append(Slot(15));
  assigned = source;
  EXPECT_EQ(NamesOf(assigned), NamesOf(source));
  EXPECT_EQ(assigned.Capacity(), source.Capacity());  // assignment takes the capacity too
  assigned.ReplaceAtOffset(1, Slot(9));
  EXPECT_EQ(source[1], Slot(1));

  KR_ShortPtrVector taker;
  taker.Attach(source);
  EXPECT_EQ(taker.Elements(), 5);
  // Capacity 8 instead of 5 shows that the source's own array changed hands and was not copied.
  EXPECT_EQ(taker.Capacity(), 8);
  EXPECT_EQ(source.Elements(), 0);
  EXPECT_EQ(source.Capacity(), 0);
  EXPECT_TRUE(source.Append(Slot(3)));  // the emptied source is usable again

  KR_ShortRefCountPtrVector pairs;
  pairs.Append(Slot(1));
  KR_ShortRefCountPtrVector pairsCopy(pairs);
  pairsCopy.AddRef(0);
  EXPECT_EQ(pairs.RefCount(0), 1u);
  EXPECT_EQ(pairsCopy.RefCount(0), 2u);
  EXPECT_EQ(pairsCopy.Capacity(), 2);  // the count, in slots
  pairsCopy = pairs;
  // Assignment brings over the source's 4 slots, where the copy constructor above gave 2, and it
  // overwrites the raised count of 2 with the source's 1.
  EXPECT_EQ(pairsCopy.Capacity(), 4);
  EXPECT_EQ(pairsCopy.RefCount(0), 1u);

  KR_LongPtrVector longs;
  longs.Append(Slot(1));
  KR_LongPtrVector longCopy(longs);
  longCopy.SetAtOffset(0, Slot(2));
  EXPECT_EQ(longs[0], Slot(1));
}

// The copy assignment and Attach of the non-owning base would make an owning
// vector drop its elements undestroyed and then take pointers that another
// vector owns (and destroys); they are out of reach at compile time.
template <class Target, class Source>
concept AttachableThroughBase = requires(Target& target, Source& source) { target.Attach(source); };

TEST_F(PtrVectorTest, OwningVectorsAreNotReachableThroughTheNonOwningBase) {
  using Owning = KR_ShortPtrVectorOwnsData;
  using Plain = KR_ShortPtrVector;
  static_assert(!std::is_convertible_v<Owning*, Plain*>);
  static_assert(!std::is_convertible_v<Owning&, Plain&>);
  static_assert(!std::is_convertible_v<Owning&, const Plain&>);
  static_assert(!std::is_assignable_v<Owning&, const Plain&>);
  static_assert(!std::is_assignable_v<Owning&, Plain&&>);
  // A plain vector assigned from an owning one would be left with dangling pointers once the owner
  // destroyed its elements.
  static_assert(!std::is_assignable_v<Plain&, Owning&>);
  static_assert(!std::is_constructible_v<Plain, Owning&>);
  static_assert(!AttachableThroughBase<Plain, Owning>);
  // Attach has to be closed in both directions: owning from plain would later destroy objects it
  // does not own, such as static ones.
  static_assert(!AttachableThroughBase<Owning, Plain>);
  static_assert(AttachableThroughBase<Owning, Owning>);
  static_assert(!std::is_copy_assignable_v<Owning>);
  // Moving an owning vector only hands over its array, so it can promise not to throw.
  static_assert(std::is_nothrow_move_assignable_v<Owning>);
  // The long owning vector has been kept apart the same way all along.
  static_assert(!std::is_convertible_v<KR_LongPtrVectorOwnsData*, KR_LongPtrVector*>);
  static_assert(!std::is_assignable_v<KR_LongPtrVectorOwnsData&, const KR_LongPtrVector&>);

  // What stays reachable works on its own elements only: a move assignment
  // destroys the target's elements and takes the source's.
  Owning target;
  target.Append(Make("old"));
  Owning source;
  source.Append(Make("new"));
  target = std::move(source);
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"old"}));
  EXPECT_EQ(NamesOf(target), (std::vector<std::string>{"new"}));
  EXPECT_EQ(source.Elements(), 0);
  auto* onHeap = new Owning;  // the class's own allocation functions
  onHeap->Append(Make("heap"));
  // Deleting the vector destroys the element it still holds, which is why "heap" joins the log.
  delete onHeap;
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"old", "heap"}));
}

TEST_F(PtrVectorTest, OwningVectorsAreMoveOnlyAndDestroyFromTheLast) {
  static_assert(!std::is_copy_constructible_v<KR_ShortPtrVectorOwnsData>);
  static_assert(!std::is_copy_assignable_v<KR_ShortPtrVectorOwnsData>);
  static_assert(!std::is_copy_constructible_v<KR_LongPtrVectorOwnsData>);
  static_assert(std::is_nothrow_move_constructible_v<KR_LongPtrVectorOwnsData>);
  {
    KR_ShortPtrVectorOwnsData a;
    for (const char* n : {"a", "b", "c", "d"}) a.Append(Make(n));
    // A null element is legal in an owning vector; it moves along with the others and is skipped
    // when the vector is destroyed.
    a.Append(nullptr);
    // Removal destroys the element at once, not when the vector ends.
    a.RemoveAtOffset(1);
    EXPECT_EQ(destroyed_, (std::vector<std::string>{"b"}));
    KR_ShortPtrVectorOwnsData moved(std::move(a));
    EXPECT_EQ(a.Elements(), 0);
    KR_ShortPtrVectorOwnsData target;
    target.Append(Make("old"));
    target.Attach(moved);  // the target's own element goes first
    EXPECT_EQ(destroyed_, (std::vector<std::string>{"b", "old"}));
    EXPECT_EQ(NamesOf(target), (std::vector<std::string>{"a", "c", "d", "null"}));
  }
  // At the end of the block target destroys its elements from the last: the null adds nothing,
  // then d, c and a follow. The moved-from a and moved are empty, so no name appears twice.
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"b", "old", "d", "c", "a"}));

  destroyed_.clear();
  auto* l = new KR_LongPtrVectorOwnsData;
  Probe* keep = nullptr;
  // The assignment inside the call leaves keep pointing at the last probe, z.
  for (const char* n : {"x", "y", "z"}) l->Append(keep = new Probe(n, &destroyed_));
  EXPECT_TRUE(l->Remove(keep));
  EXPECT_FALSE(l->Remove(keep));  // already gone (only compared, never used)
  l->Append(Make("w"));
  l->Clear();
  EXPECT_EQ(l->Elements(), 0u);
  EXPECT_EQ(l->Capacity(), 4u);
  l->Append(Make("v"));
  KR_LongPtrVectorOwnsData::DestroyVector(l);
  KR_LongPtrVectorOwnsData::DestroyVector(nullptr);
  // z went by Remove, w, y and x by Clear from the last to the first, and v together with the
  // vector in DestroyVector.
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"z", "w", "y", "x", "v"}));
}

// The vector is treated as rows of size entries, each entry a block of consecutive elements, and
// an edit removes or inserts one entry in every row. For 12 elements with size 3 and block 2 there
// are 2 rows of 6; removing entry 1 takes offsets 2 and 3 from the first row and 8 and 9 from the
// second.
TEST_F(PtrVectorTest, FlattenedArrayEdits) {
  struct Case {
    const char* what;
    bool remove;
    int count;  // elements e0.. before the edit
    // A removal needs index below size, while an insertion also allows index equal to size, which
    // appends to the row. The count must be a whole number of rows, so 5 elements with size 3 are
    // refused. An empty vector takes a removal as a success with nothing to do.
    int index, size, block;
    bool accepted;
    std::vector<std::string> after;
    std::vector<std::string> destroyed;
  };
  const std::vector<Case> cases = {
      {"remove middle entry of 2x3x2",
       true,
       12,
       1,
       3,
       2,
       true,
       {"e0", "e1", "e4", "e5", "e6", "e7", "e10", "e11"},
       {"e2", "e3", "e8", "e9"}},
      {"remove last entry", true, 6, 2, 3, 1, true, {"e0", "e1", "e3", "e4"}, {"e2", "e5"}},
      {"remove from empty", true, 0, 0, 3, 1, true, {}, {}},
      {"remove index past size", true, 6, 3, 3, 1, false, {"e0", "e1", "e2", "e3", "e4", "e5"}, {}},
      {"remove with size 0", true, 6, 0, 0, 1, false, {"e0", "e1", "e2", "e3", "e4", "e5"}, {}},
      {"remove from ragged count", true, 5, 0, 3, 1, false, {"e0", "e1", "e2", "e3", "e4"}, {}},
      {"append entry to 2x3", false, 6, 3, 3, 1, true, {"e0", "e1", "e2", "null", "e3", "e4", "e5", "null"}, {}},
      {"prepend entry to 2x3", false, 6, 0, 3, 1, true, {"null", "e0", "e1", "e2", "null", "e3", "e4", "e5"}, {}},
      {"insert block of 2", false, 4, 1, 2, 2, true, {"e0", "e1", "null", "null", "e2", "e3"}, {}},
      {"empty vector takes a block", false, 0, 0, 0, 3, true, {"null", "null", "null"}, {}},
      {"insert past size", false, 6, 4, 3, 1, false, {"e0", "e1", "e2", "e3", "e4", "e5"}, {}},
      {"insert negative", false, 6, -1, 3, 1, false, {"e0", "e1", "e2", "e3", "e4", "e5"}, {}},
      {"insert with overflowing product",
       false,
       6,
       0,
       1 << 30,
       1 << 30,
       false,
       {"e0", "e1", "e2", "e3", "e4", "e5"},
       {}},
  };
  for (const Case& c : cases) {
    // The vector of the previous round destroyed its remaining elements when it went out of scope,
    // so their names must be cleared away first.
    destroyed_.clear();
    KR_LongPtrVectorOwnsData v;
    for (int i = 0; i < c.count; ++i) v.Append(Make("e" + std::to_string(i)));
    const bool accepted =
        c.remove ? v.RemoveEntries(c.index, c.size, c.block) : v.AddNullEntries(c.index, c.size, c.block);
    EXPECT_EQ(accepted, c.accepted) << c.what;
    EXPECT_EQ(NamesOf(v), c.after) << c.what;
    // Read while v is still alive, so the log holds just what the edit destroyed. Refused edits
    // must leave it empty.
    EXPECT_EQ(destroyed_, c.destroyed) << c.what;
  }
}

TEST_F(PtrVectorTest, AddNullEntriesGrowsToAMultipleOfFour) {
  // Worked through: 6 + 2 = 8 fits the 8 slots already there. 8 + 2 = 10 grows 8 by a step of 8 to
  // 16. 9 + 9 = 18 grows 16 to 32. From nothing, a step of 4 is less than the 5 needed, and 5
  // rounds up to 8. For 1027 the step gives 1536 + 512 = 2048, below 2054, which rounds up to
  // 2056.
  struct Case {
    int count, index, size, block;
    uint32_t capacity;
  };
  // New capacity: max(capacity + step, new count), rounded up to a multiple
  // of 4.  1027 elements sit in 1536 slots; doubled they need 2054.
  const Case cases[] = {{6, 3, 3, 1, 8}, {8, 0, 4, 1, 16}, {9, 1, 1, 9, 32}, {0, 0, 0, 5, 8}, {1027, 0, 1, 1027, 2056}};
  for (const Case& c : cases) {
    KR_LongPtrVectorOwnsData v;
    for (int i = 0; i < c.count; ++i) v.Append(nullptr);
    ASSERT_TRUE(v.AddNullEntries(c.index, c.size, c.block));
    EXPECT_EQ(v.Capacity(), c.capacity) << c.count << " " << c.block;
  }
}

TEST_F(PtrVectorTest, ReferenceCountPairs) {
  KR_ShortRefCountPtrVector v;
  v.Append(Slot(0));
  v.Append(Slot(1));
  v.Prepend(Slot(2));
  ASSERT_EQ(v.Elements(), 3);
  EXPECT_EQ(v[0], Slot(2));
  // A new pair starts with a count of 1, so the first AddRef answers 2. Releasing at 0 stays at 0
  // instead of wrapping, a pair at 0 can be raised again, and a pair index past the end answers 0.
  struct Step {
    bool addRef;
    uint16_t pair;
    uint64_t answer;
  };
  const Step steps[] = {{true, 1, 2},  {true, 1, 3}, {false, 1, 2}, {false, 2, 0},
                        {false, 2, 0}, {true, 2, 1}, {false, 7, 0}};
  for (const Step& s : steps) EXPECT_EQ(s.addRef ? v.AddRef(s.pair, 42) : v.Release(s.pair), s.answer);
  EXPECT_EQ(v.Elements(), 3);  // a count of 0 keeps its pair
  uint16_t index = 0;
  EXPECT_TRUE(v.Find(Slot(1), index));
  // The answer counts pairs: Slot(1) is in pair 2, although its slot in the array lies further on.
  EXPECT_EQ(index, 2);
  v.RemoveAtOffset(0);
  EXPECT_EQ(v.Elements(), 2);
  EXPECT_EQ(v[0], Slot(0));
  // The count of 2 built up at pair 1 moved to pair 0 along with its pointer.
  EXPECT_EQ(v.RefCount(0), 2u);
  v.Clear();
  EXPECT_EQ(v.Elements(), 0);
}

TEST_F(PtrVectorTest, ObjectVectorIsBothARootObjectAndAVector) {
  auto* both = new KR_PtrVectorObjectVector;
  // The same object is used through both of its bases, so a call through either one must reach the
  // complete object.
  KR_ShortPtrVector& asVector = *both;
  asVector.Append(Slot(1));
  KR_PtrVectorObject* asObject = both;
  EXPECT_EQ(asObject->Release(), 1u);
  EXPECT_EQ(both->Elements(), 1);
  asObject->Destroy();  // frees the whole object through the root's table
}

}  // namespace
