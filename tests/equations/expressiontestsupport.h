// Test support for expression trees: terms of the test's own, a driver that
// turns prefix text ("Sub x Mul 2 y") into tree-building calls, and a sink
// that captures printed messages.
#pragma once

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "equations/eop.h"
#include "equations/expressioncontext.h"
#include "equations/expresstree.h"
#include "foundation/dllinitdata.h"
#include "foundation/tqprint.h"
#include "foundation/tqvalue.h"
#include "equations/expressionbuilder.h"
#include "model/krincrementalupdate.h"
#include "model/krmodelstate.h"
#include "model/krvariable.h"
#include "tests/model/model_fixtures.h"

namespace exprtest {

// A variable or parameter of a test model.
class TestTerm : public ExpressionTerm {
 public:
  TestTerm(std::string name, double value) : m_name(std::move(name)), m_value(value) {}
  TestTerm(std::string name, int value) : m_name(std::move(name)), m_value(value, TQValue::kInteger) {}
  TestTerm(std::string name, const char* text) : m_name(std::move(name)), m_value(text) {}
  explicit TestTerm(std::string name, const TQValue& value) : m_name(std::move(name)), m_value(value) {}

  const TQValue& CurrentValue() const override { return m_value; }
  bool IsVariable() const override { return variable; }
  bool IsSolverVariable() const override { return variable; }
  bool IsActive() const override { return activeNumber > 0; }
  int ActiveVarNumber() const override { return activeNumber; }
  int CurrSpec() const override { return spec; }
  bool IsState() const override { return derivative != nullptr; }
  ExpressionTerm* DerivativeVariable() const override { return derivative; }
  void AppendFullName(std::string& out) const override { out += m_name; }

  void Set(double v) { m_value = v; }
  void Set(int v) { m_value = v; }

  bool variable = true;
  int activeNumber = 0;  // 1-based unknown position, 0 for none
  int spec = TQValue::kSpecFree;
  ExpressionTerm* derivative = nullptr;

 private:
  std::string m_name;
  TQValue m_value;
};

// Terms by name; each gets the next unknown position unless made fixed.
class TestModel {
 public:
  TestTerm& Real(const std::string& name, double v, bool free = true) {
    return Add(std::make_unique<TestTerm>(name, v), free);
  }
  TestTerm& Integer(const std::string& name, int v) {
    auto& t = Add(std::make_unique<TestTerm>(name, v), false);
    t.spec = TQValue::kSpecFixed;
    return t;
  }
  TestTerm& Text(const std::string& name, const char* text) {
    auto& t = Add(std::make_unique<TestTerm>(name, text), false);
    t.spec = TQValue::kSpecFixed;
    return t;
  }
  TestTerm& Value(const std::string& name, const TQValue& v) {
    auto& t = Add(std::make_unique<TestTerm>(name, v), false);
    t.spec = TQValue::kSpecFixed;
    return t;
  }
  TestTerm* Find(const std::string& name) {
    auto it = m_terms.find(name);
    return it == m_terms.end() ? nullptr : it->second.get();
  }
  // The unknowns vector from the free terms' current values.
  std::vector<double> Unknowns() const {
    std::vector<double> x(static_cast<size_t>(m_next - 1), 0.0);
    for (const auto& [name, t] : m_terms)
      if (t->activeNumber > 0) x[static_cast<size_t>(t->activeNumber - 1)] = t->CurrentValue().Real();
    return x;
  }
  int UnknownCount() const { return m_next - 1; }

 private:
  TestTerm& Add(std::unique_ptr<TestTerm> t, bool free) {
    TestTerm& ref = *t;
    if (free) ref.activeNumber = m_next++;
    std::string key;
    ref.AppendFullName(key);
    m_terms[key] = std::move(t);
    return ref;
  }
  std::map<std::string, std::unique_ptr<TestTerm>> m_terms;
  int m_next = 1;
};

// The operator of a prefix token: the table's name, "Max2"/"Min2" for the
// two-operand functions, "End" for the operator that closes a vector.
inline int OperatorCode(const std::string& token) {
  if (token == "End") return opNOP;
  if (token == "Max2") return opMax2;
  if (token == "Min2") return opMin2;
  if (token == "Max") return opMax;
  if (token == "Min") return opMin;
  for (uint32_t op = 1; op < kOperatorCount; ++op)
    if (token == OperatorTable[op].name) return static_cast<int>(op);
  return -1;
}

// Feeds prefix text into a tree: operators by name, numbers (a '.' or 'e'
// makes a Real), 'text' (a text constant), Empty (an empty constant), #N (the
// raw operator code N), and term names.  Term slots count from 0 in order.
// Answers false at the first refused call.
inline bool Feed(ExpressTree& tree, TestModel& model, const std::string& text, int* nextSlot = nullptr) {
  int localSlot = 0;
  int& slot = nextSlot != nullptr ? *nextSlot : localSlot;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    bool ok = false;
    if (token == "Empty") {
      ok = tree.AddEmptyConstant();
    } else if (token.front() == '#') {
      ok = tree.AddOp(static_cast<EOp>(std::stoul(token.substr(1))));
    } else if (token.front() == '\'') {
      ok = tree.AddConstant(TQValue(token.substr(1, token.size() - 2).c_str()));
    } else if (std::isdigit(static_cast<unsigned char>(token.front())) || token.front() == '-') {
      if (token.find_first_of(".eE") != std::string::npos) {
        ok = tree.AddConstant(TQValue(std::stod(token)));
      } else {
        ok = tree.AddConstant(TQValue(std::stoi(token), TQValue::kInteger));
      }
    } else if (const int op = OperatorCode(token); op >= 0) {
      ok = tree.AddOp(static_cast<EOp>(op));
    } else if (TestTerm* t = model.Find(token)) {
      ok = tree.AddTermNode(t, slot++);
    }
    if (!ok) return false;
  }
  return true;
}

inline std::unique_ptr<ExpressTree> Build(TestModel& model, const std::string& text, const char* name = "eq") {
  auto tree = std::make_unique<ExpressTree>(name, 0);
  if (!Feed(*tree, model, text)) return nullptr;
  return tree;
}

// Captures printed lines for the lifetime of the object.
class CapturedMessages : public PrintSink {
 public:
  CapturedMessages() { velt::SetPrintSink(this); }
  ~CapturedMessages() { velt::SetPrintSink(nullptr); }
  void ReceiveLine(const char* line) override { lines.emplace_back(line); }
  void EndOfMessage(int) override {}
  std::vector<std::string> lines;
};

// An update controller that names its model, for the messages.
class NamedContext : public velt::test::RecordingController {
 public:
  explicit NamedContext(const char* name) : m_name(name) {}
  const char* Context() override { return m_name; }

 private:
  const char* m_name;
};

// A type of `equations` equations named EQ0, EQ1, ... from row 1, whose
// non-zeros (row, column 0) go to arrays as long as it is asked.
class PlainBuilderHost : public ExpressionBuilderHost {
 public:
  explicit PlainBuilderHost(int equations, size_t nonZeros = 16) : rows(nonZeros, 0), cols(nonZeros, 0) {
    for (int i = 0; i < equations; ++i) m_names.push_back("EQ" + std::to_string(i));
    r = rows.data();
    c = cols.data();
  }
  uint32_t EquationBase() const override { return 0; }
  uint32_t NonZeroBase() const override { return 0; }
  int EquationCount() const override { return static_cast<int>(m_names.size()); }
  const char* EquationName(int eq) const override { return m_names.at(static_cast<size_t>(eq)).c_str(); }
  bool AddNonZero(ExpressionTerm&, int64_t*& rc, int64_t*& cc, int64_t row) override {
    return AddPlaceholderNonZero(rc, cc, row);
  }
  bool AddPlaceholderNonZero(int64_t*& rc, int64_t*& cc, int64_t row) override {
    if (rc == nullptr || rc >= rows.data() + rows.size()) return false;
    *rc++ = row;
    *cc++ = 0;
    return true;
  }
  std::vector<int64_t> rows;
  std::vector<int64_t> cols;
  int64_t* r;  // the cursors of a pattern pass
  int64_t* c;

 private:
  std::vector<std::string> m_names;
};

// Starts and ends each test from the process's start-up state.
inline void ResetProcessState() {
  velt::ResetExpressionStateForTests();
  velt::ResetModelStateForTests();
  ProceduralExpressionNode::ResetLastFirstNodeForTests();
}

// A test run in the update context of a model of the given name, from the
// process's start-up state and back to it.
class InNamedContext : public ::testing::Test {
 protected:
  explicit InNamedContext(const char* name = "FLASH1") : m_context(name) {}
  void SetUp() override {
    ResetProcessState();
    KR_IncrementalUpdate::m_pCurrentContext = &m_context;
  }
  void TearDown() override {
    KR_IncrementalUpdate::m_pCurrentContext = nullptr;
    ResetProcessState();
  }

 private:
  NamedContext m_context;
};

}  // namespace exprtest
