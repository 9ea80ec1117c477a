// The record list keeps its first record inline and moves to an array at
// the second: every edit across that bound keeps the order a vector keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/krvalue.h"
#include "model/krrecordlist.h"

namespace {

// Edits as text: "+k" inserts record k at the end, "^k@i" record k at
// position i, "-i" erases position i, "c" clears.
struct Script {
  const char* name;
  std::vector<std::string> edits;
};

// Runs each script on a RecordList and a std::vector side by side and compares the two after every
// edit, so a failure names both the script and the edit. In "front and middle" the order goes 0,
// then 1 0, then 1 2 0; "-2" leaves 1 2, "^3@2" gives 1 2 3 and "-0" leaves 2 3.
TEST(RecordList, EditsAcrossTheInlineBoundKeepTheOrderOfAVector) {
  // The lists hold only pointers into this array, so a script may name records 0 to 7 and the
  // checks compare addresses, not values.
  KR_Value records[8];
  const Script scripts[] = {
      {"one inline", {"+0"}},
      {"second moves to the array", {"+0", "+1"}},
      {"insert before the inline one", {"+0", "^1@0"}},
      {"grow past two", {"+0", "+1", "+2", "^3@1", "+4"}},
      {"erase back to one and below", {"+0", "+1", "+2", "-1", "-0", "-0"}},
      {"erase the only inline one", {"+0", "-0", "+1"}},
      {"clear keeps working", {"+0", "+1", "+2", "c", "+3", "^4@0", "+5"}},
      {"front and middle", {"^0@0", "^1@0", "^2@1", "-2", "^3@2", "-0"}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    velt::RecordList list;
    std::vector<KR_Value*> expected;
    for (const std::string& e : s.edits) {
      SCOPED_TRACE(e);
      if (e[0] == '+') {
        KR_Value* r = &records[std::stoi(e.substr(1))];
        list.push_back(r);
        expected.push_back(r);
      } else if (e[0] == '^') {
        // For "^3@1" the '@' is at 2: one character from index 1 is the record, 3, and the rest
        // from index 3 is the position, 1.
        const size_t at = e.find('@');
        KR_Value* r = &records[std::stoi(e.substr(1, at - 1))];
        const size_t i = std::stoul(e.substr(at + 1));
        EXPECT_EQ(*list.insert(list.begin() + i, r), r);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(i), r);
      } else if (e[0] == '-') {
        const size_t i = std::stoul(e.substr(1));
        const auto next = list.erase(list.begin() + i);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
        // begin() is asked for again after the erase, so no iterator from before the edit is used.
        // The result must stand at the erased index, which is the end when the last entry went.
        EXPECT_EQ(next - list.begin(), static_cast<std::ptrdiff_t>(i));
      } else {
        list.clear();
        expected.clear();
      }
      ASSERT_EQ(list.size(), expected.size());
      EXPECT_EQ(list.empty(), expected.empty());
      EXPECT_EQ(std::vector<KR_Value*>(list.begin(), list.end()), expected);
      if (!expected.empty()) {
        EXPECT_EQ(list.front(), expected.front());
        EXPECT_EQ(list.back(), expected.back());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]);
      }
    }
  }
}

TEST(RecordList, AnEntryCanBeReplacedInPlace) {
  KR_Value a;
  KR_Value b;
  KR_Value c;
  for (size_t count : {size_t{1}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE(count);
    velt::RecordList list;
    for (size_t i = 0; i < count; ++i) list.push_back(&a);
    list[count - 1] = &b;
    // With one entry, front and back are the same slot, so this write would overwrite the &b just
    // stored.
    if (count > 1) list.front() = &c;
    EXPECT_EQ(list.back(), &b);
    EXPECT_EQ(list.front(), count == 1 ? &b : &c);
  }
}

}  // namespace
