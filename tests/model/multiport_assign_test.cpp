// The connection set of a multiport: assignments at equal precedence merge
// stream names instead of replacing the set, and a record that the last
// execution of the assignments did not touch gives its streams up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class MultiportAssignTest : public ModelTest {};

class Multiport : public ScriptedModel {
 public:
  bool IsAMultiport() const override { return true; }
};

constexpr uint32_t Word(int level, int statement) {
  return (static_cast<uint32_t>(level) << 23) | static_cast<uint32_t>(statement);
}
constexpr uint32_t kSystem = Word(127, 0);

std::vector<std::string> Elements(const KR_SetValue* set) {
  std::vector<std::string> out;
  if (set == nullptr) return out;
  for (uint32_t i = 0; i < set->SetSize(); ++i) {
    const char* e = set->String(static_cast<int>(i));
    out.emplace_back(e != nullptr ? e : "");
  }
  return out;
}

std::vector<std::string> Current(const KR_VarParamProp& p) { return Elements(p.Set()); }

KR_AssignStatus AssignStreams(KR_VarParamProp& p, std::vector<std::string> names, uint32_t word,
                              bool unordered = false) {
  KR_SetValue* set = unordered ? static_cast<KR_SetValue*>(new KR_StrUSetValue()) : new KR_StrSetValue();
  for (const auto& n : names) *set += n.c_str();
  KR_Value v(set, false, word);
  return p.Assign(&v);
}

// A multiport with its connection set at the system level, as it is built.
struct Fixture {
  Multiport port;
  CountingNode watcher;
  KR_STRINGSET connections{false};
  Fixture() {
    port.SetName("MP", false);
    connections.AddProperty(&port, "CONNECTIONSET", "", KR_DirectionNone, true);
    AssignStreams(connections, {}, kSystem);
    connections.AddDependent(&watcher);
  }
  // The end of one execution of the assignments at level.
  void EndExecution(int level) { connections.CheckForInactiveAssignmentsNeedingResetting(level, nullptr); }
};

TEST_F(MultiportAssignTest, EqualPrecedenceMergesTheStreams) {
  struct Row {
    const char* what;
    std::vector<std::vector<std::string>> assignments;  // at Word(123, 7)
    uint32_t laterBits;                                 // added to the words after the first
    std::vector<KR_AssignStatus> statuses;
    std::vector<std::string> current;
  };
  constexpr KR_AssignStatus k4 = KR_AssignChanged;
  constexpr KR_AssignStatus k5 = KR_AssignUnchanged;
  const std::vector<Row> rows = {
      {"first stream goes on top", {{"S1"}}, 0, {k4}, {"S1"}},
      {"second merges and answers 5", {{"S1"}, {"S2"}}, 0, {k4, k5}, {"S1", "S2"}},
      {"a repeated stream is held once", {{"S1"}, {"S1"}}, 0, {k4, k5}, {"S1"}},
      {"an empty set merges nothing", {{"S1"}, {}}, 0, {k4, k5}, {"S1"}},
      {"every element of a wider set merges", {{"S1"}, {"S2", "S3"}}, 0, {k4, k5}, {"S1", "S2", "S3"}},
      // The user bit is not part of the comparison, and below level 124 the
      // equation-oriented bit is dropped.
      {"a user's word merges", {{"S1"}, {"S2"}}, KR_AssignmentPrecedence::kUserBit, {k4, k5}, {"S1", "S2"}},
      {"an EO word below 124 merges", {{"S1"}, {"S2"}}, KR_AssignmentPrecedence::kEOBit, {k4, k5}, {"S1", "S2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    for (size_t i = 0; i < row.assignments.size(); ++i) {
      const uint32_t word = Word(123, 7) | (i > 0 ? row.laterBits : 0u);
      EXPECT_EQ(AssignStreams(f.connections, row.assignments[i], word), row.statuses[i]);
    }
    EXPECT_EQ(Current(f.connections), row.current);
    EXPECT_EQ(f.connections.ValueRecords(), 2u);
    EXPECT_EQ(f.connections.EORecord(), nullptr);
    EXPECT_EQ(f.watcher.notified, 1);  // only the first assignment changed the value
  }
}

TEST_F(MultiportAssignTest, WhatDoesNotMerge) {
  // System assignments overwrite at equal precedence.
  {
    Fixture f;
    EXPECT_EQ(AssignStreams(f.connections, {"S1"}, kSystem), KR_AssignChanged);
    EXPECT_EQ(AssignStreams(f.connections, {"S2"}, kSystem), KR_AssignChanged);
    EXPECT_EQ(Current(f.connections), (std::vector<std::string>{"S2"}));
  }
  // Outside a multiport a set at equal precedence replaces the set.
  {
    ScriptedModel plain;
    KR_STRINGSET set;
    set.AddProperty(&plain, "S", "", KR_DirectionNone, true);
    EXPECT_EQ(AssignStreams(set, {"A"}, Word(123, 1)), KR_AssignChanged);
    EXPECT_EQ(AssignStreams(set, {"B"}, Word(123, 1)), KR_AssignChanged);
    EXPECT_EQ(Current(set), (std::vector<std::string>{"B"}));
  }
  // An integer set of a multiport is no connection set.
  {
    Multiport port;
    KR_INTEGERSET numbers;
    numbers.AddProperty(&port, "N", "", KR_DirectionNone, true);
    KR_Value one(new KR_IntSetValue(1, 2), false, Word(123, 1));
    EXPECT_EQ(numbers.Assign(&one), KR_AssignChanged);
    numbers.CheckForInactiveAssignmentsNeedingResetting(123, nullptr);
    // A set of texts arriving at its record replaces it, coerced to its type.
    EXPECT_EQ(AssignStreams(numbers, {"A"}, Word(123, 1)), KR_AssignChanged);
    EXPECT_FALSE(numbers.ValueRecord(0)->Inactive());
    for (uint32_t i = 0; i < numbers.ValueRecords(); ++i) {
      const KR_SetValue* set = numbers.ValueRecord(i)->Set();
      if (set == nullptr) continue;
      for (uint32_t k = 0; k < set->SetSize(); ++k) {
        const char* text = set->String(static_cast<int>(k));
        EXPECT_TRUE(text == nullptr || text[0] != '-') << "no removal marks in an integer set";
      }
    }
  }
}

TEST_F(MultiportAssignTest, ExecutionsKeepOnlyTheStreamsTheyRepeat) {
  // One column per execution of the assignments at level 123: the streams
  // it connects, then the connection set after it.
  struct Step {
    std::vector<std::string> streams;
    std::vector<std::string> after;
  };
  struct Row {
    const char* what;
    bool unordered;
    std::vector<Step> steps;
  };
  const std::vector<Row> rows = {
      {"a dropped stream leaves", false, {{{"S1", "S2"}, {"S1", "S2"}}, {{"S1"}, {"S1"}}, {{"S1"}, {"S1"}}}},
      {"a new stream joins", false, {{{"S1"}, {"S1"}}, {{"S2", "S1"}, {"S1", "S2"}}}},
      {"no stream at all falls back to the system set", false, {{{"S1"}, {"S1"}}, {{}, {}}}},
      // The record takes the connection set's own (ordered) type.
      {"unordered streams merge too", true, {{{"B", "A"}, {"A", "B"}}, {{"A"}, {"A"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    for (size_t s = 0; s < row.steps.size(); ++s) {
      SCOPED_TRACE("execution " + std::to_string(s + 1));
      for (const auto& stream : row.steps[s].streams) AssignStreams(f.connections, {stream}, Word(123, 3), row.unordered);
      f.EndExecution(123);
      EXPECT_EQ(Current(f.connections), row.steps[s].after);
    }
  }
}

TEST_F(MultiportAssignTest, ARemovedStreamTellsTheDependents) {
  Fixture f;
  AssignStreams(f.connections, {"S1"}, Word(123, 3));
  AssignStreams(f.connections, {"S2"}, Word(123, 3));
  f.EndExecution(123);
  const int before = f.watcher.notified;
  // The same execution again changes nothing.
  AssignStreams(f.connections, {"S1"}, Word(123, 3));
  AssignStreams(f.connections, {"S2"}, Word(123, 3));
  f.EndExecution(123);
  EXPECT_EQ(f.watcher.notified, before);
  // Dropping S2 does.
  AssignStreams(f.connections, {"S1"}, Word(123, 3));
  f.EndExecution(123);
  EXPECT_EQ(f.watcher.notified, before + 1);
  EXPECT_EQ(Current(f.connections), (std::vector<std::string>{"S1"}));
}

// A system record above the model's (the host's copy of the set): the
// streams the model drops leave the current set as well.
TEST_F(MultiportAssignTest, DroppedStreamsLeaveAHigherRecord) {
  Fixture f;
  AssignStreams(f.connections, {"S1"}, Word(123, 3));
  AssignStreams(f.connections, {"S2"}, Word(123, 3));
  f.EndExecution(123);
  EXPECT_EQ(AssignStreams(f.connections, {"S1", "S2"}, kSystem), KR_AssignUnchanged);
  ASSERT_EQ(f.connections.ValueRecords(), 3u);

  AssignStreams(f.connections, {"S1"}, Word(123, 3));
  f.EndExecution(123);
  EXPECT_EQ(Current(f.connections), (std::vector<std::string>{"S1"}));
  EXPECT_EQ(Elements(f.connections.ValueRecord(1)->Set()), (std::vector<std::string>{"S1"}));

  f.EndExecution(123);  // an execution that connects nothing
  EXPECT_EQ(Current(f.connections), (std::vector<std::string>{}));
  EXPECT_EQ(f.connections.ValueRecords(), 2u);
}

}  // namespace
}  // namespace velt::test
