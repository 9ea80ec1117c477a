// Test support for the model types: small model classes written as a model
// library's generated code would write them, a prefix driver that sends
// "Sub X Mul 2 Y" to a type's builder calls, and the pattern arrays of one
// pattern pass.
#pragma once

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "equations/krmodeltype.h"
#include "equations/krprocedure.h"
#include "model/krparameter.h"
#include "model/krvariable.h"
#include "tests/equations/expressiontestsupport.h"

namespace typestest {

// The process-wide state of the expression and model-type layers, reset
// around each test.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    KR_ModelType::ResetProcessStateForTests();
  }
  void TearDown() override {
    KR_ModelType::ResetProcessStateForTests();
    exprtest::ResetProcessState();
  }
};

// The raw pattern arrays of one pass, with their cursors.
struct Pattern {
  explicit Pattern(size_t n) : rows(n, -1), cols(n, -1) {
    KR_ModelType::SetPatternArrays(rows.data(), cols.data(), n);
    r = rows.data();
    c = cols.data();
  }
  ~Pattern() { KR_ModelType::ClearPatternArrays(); }
  size_t Written() const { return static_cast<size_t>(r - rows.data()); }
  std::vector<int64_t> rows, cols;
  int64_t* r;
  int64_t* c;
};

// Sends prefix text to a type's builder calls for equation eq: operator
// names, numbers, 'text', and the names of the type's nodes (looked up by
// FindProperty).
inline void Send(KR_ModelExtensions& type, KR_Containable& owner, Pattern& p, const std::string& text, int eq) {
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    if (token.front() == '\'') {
      type.AddTerm(token.substr(1, token.size() - 2).c_str(), eq);
    } else if (std::isdigit(static_cast<unsigned char>(token.front())) || token.front() == '-') {
      if (token.find_first_of(".eE") != std::string::npos) {
        type.AddTerm(std::stod(token), eq);
      } else {
        type.AddTerm(std::stoi(token), eq);
      }
    } else if (const int op = exprtest::OperatorCode(token); op >= 0) {
      type.AddOp(static_cast<EOp>(op), eq);
    } else if (auto* node = dynamic_cast<KR_VarParam*>(owner.FindProperty(token.c_str()))) {
      type.AddTerm(*node, p.r, p.c, eq);
    } else {
      ADD_FAILURE() << "unknown token " << token;
    }
  }
}

// The block's equation array of one model, released as the block does.
struct EquationArray {
  explicit EquationArray(int n) : entries(static_cast<size_t>(n), nullptr) {}
  ~EquationArray() {
    for (KR_EquationType* e : entries)
      if (e != nullptr) e->Release();
  }
  std::vector<KR_EquationType*> entries;
};

// A model of two variables and a parameter, as generated code declares it.
class SmallModel : public KR_ModelTypeEx {
 public:
  explicit SmallModel(const char* name = "SMALL") {
    SetName(name, false);
    x.AddProperty(this, "X", "", KR_DirectionNone, false);
    y.AddProperty(this, "Y", "", KR_DirectionNone, false);
    k.AddProperty(this, "K", "", KR_DirectionNone, false);
  }
  ~SmallModel() override { ++destroyed; }
  KR_REALVARIABLE x{true};
  KR_REALVARIABLE y{true};
  KR_REALPARAMETER k{true};
  static inline int destroyed = 0;
};

// Registers n equations named E_1.. for a type and opens its pattern.
inline void RegisterEquations(KR_ModelType& model, EquationArray& array, int base, int n) {
  model.SetEquationBase(base);
  model.SetLocalEqnCount(n);
  model.SetLocalEquationBase(array.entries.data() + base, n);
  int index = 0;
  for (int i = 0; i < n; ++i) model.AddEquation("E", index, 0);
}

inline void SetValue(KR_VarParam& node, double v) {
  KR_Value value(v, 0x3E000000u);
  node.Assign(&value);
}

}  // namespace typestest
