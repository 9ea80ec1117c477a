/*
 * Walks a tree of models to count equations and non-zeros, collect the raw Jacobian pattern and
 * evaluate residuals and Jacobian values, reaching child models through their virtual operations.
 * The counts come first, because they fix the row and non-zero bases the later passes use. JacMap
 * then sizes the raw arrays and has the pattern written into them, JacMapCompact maps raw entries
 * to compact positions, and Jac fills the raw values and scatters them through that map. These
 * arrays belong to the current equation context, so the steps must run under the same one. A
 * negative answer stops a walk.
 */
#include "equations/krmodelsystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "equations/indexconventions.h"
#include "equations/jacobianmap.h"
#include "equations/krmodeltype.h"
#include "model/krconnection.h"

namespace velt::eqsys {

namespace {

KR_ModelType*& LastWalked() noexcept {
  static KR_ModelType* last = nullptr;
  return last;
}

// Visits the models among node's contents in order: a model is handed to
// visit, anything else with contents is walked.  visit answers false to
// stop the walk.
template <class Visit>
bool ForEachChildModel(KR_Containable& node, Visit&& visit) {
  // The number of contents is read once, so objects appended while the walk runs are not visited
  // by it.
  const int count = node.ContainedObjects();
  for (int i = 0; i < count; ++i) {
    KR_Containable* child = node.ContainedObject(i);
    if (child == nullptr) continue;
    // A model's contents are not walked from here: its own operation does that, and descending as
    // well would count its children twice.
    if (KR_ModelType* model = ModelTypeOf(child)) {
      if (!visit(*model)) return false;
    } else if (child->ContainedObjects() > 0) {
      if (!ForEachChildModel(*child, visit)) return false;
    }
  }
  return true;
}

// A child's answer, refused when its builder refused a call.
int ChildAnswer(const KR_ModelType& child, int answer) {
  // A negative answer is passed on as it is, so the child's own error code reaches the caller; the
  // builder is asked about otherwise good answers.
  return answer >= 0 && BuilderFailed(child) ? kEquationsRefused : answer;
}

// Counts that a model library sets can be anything: a running total stops
// at the ends of int instead of overflowing.
int SaturatingAdd(int total, int count) {
  // A total of 2147483647 with 5 more stays 2147483647.
  return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(total) + count, INT32_MIN, INT32_MAX));
}

KR_Type& AsType(KR_ModelType& model) { return model; }

// Both cursors go by reference, so each model continues writing where the one before it stopped.
int CallJacPattern(KR_ModelType& model, int64_t*& rows, int64_t*& columns, KR_EquationType** equations) {
  return AsType(model).JacPattern(rows, columns, equations);
}

// The previous model logged and its running number of non-zeros.
struct NonZeroLogState {
  const KR_ModelType* model = nullptr;
  int running = 0;
};

NonZeroLogState& LogState() noexcept {
  static NonZeroLogState state;
  return state;
}

// Connections counted without a value add their non-zeros to the model.
void AddModelNonZeros(KR_ModelType* model, int nonZeros) {
  if (model == nullptr) return;
  // A count past what an int holds stops at the top instead of wrapping.
  const int64_t total = static_cast<int64_t>(model->NonZeros()) + nonZeros;
  // The lower bound is 0: a model holding 5 that is given -8 ends with 0, not -3.
  model->SetNonZeroCount(static_cast<int>(std::clamp<int64_t>(total, 0, INT32_MAX)));
}

// The model tree reaches the model's count through this hook, registered
// when the library loads.
[[maybe_unused]] const bool kNonZeroCounterRegistered = (SetModelNonZeroCounter(&AddModelNonZeros), true);

}  // namespace

KR_ModelType* LastModelWalked() noexcept { return LastWalked(); }

bool EquationsRefused(KR_ModelType& model) {
  if (BuilderFailed(model)) return true;
  bool refused = false;
  ForEachChildModel(model, [&](KR_ModelType& child) {
    // The first refusal found makes the visit answer false, which ends the walk through every
    // level above it.
    refused = EquationsRefused(child);
    return !refused;
  });
  return refused;
}

// Compares the address without reading the model, so the model's destructor can call it.
void ForgetModel(const KR_ModelType* model) noexcept {
  if (LastWalked() == model) LastWalked() = nullptr;
  if (LogState().model == model) LogState() = NonZeroLogState{};
}

void ResetProcessStateForTests() noexcept {
  LastWalked() = nullptr;
  LogState() = NonZeroLogState{};
}

void DebugAddNonZero(KR_ModelType& model, const KR_Containable* object) {
  if (KR_ModelType::m_iDebugNZs == 0) return;
  if (KR_ModelType::m_iDebugNZs == 1) {
    // The log is opened on the first non-zero and truncates an earlier one. When opening fails the
    // switch stays at 1, so the next call tries again.
    KR_ModelType::m_fDebugNZs = std::fopen(kNonZeroLog, "w");
    if (KR_ModelType::m_fDebugNZs == nullptr) return;
    KR_ModelType::m_iDebugNZs = 2;
  }
  NonZeroLogState& state = LogState();
  // The numbering restarts whenever the model differs from the previous line's, so a model that is
  // logged, interrupted by another and logged again starts from 0 a second time.
  if (state.model != &model) {
    state.model = &model;
    state.running = 0;
  }
  char modelName[512];
  char objectName[512];
  const char* objectText = object != nullptr ? object->FullName(objectName, sizeof objectName) : "SET_ITERATOR";
  std::fprintf(KR_ModelType::m_fDebugNZs, "Block %s (m_iLocalNZs %d) adding %d NZ %s\n",
               model.FullName(modelName, sizeof modelName), model.NonZeros(), state.running++,
               objectText != nullptr ? objectText : "");
}

void DebugAddNonZero_StartJacPattern() {
  if (KR_ModelType::m_iDebugNZs == 2 && KR_ModelType::m_fDebugNZs != nullptr)
    std::fputs("\nSTARTING JACPATTTERN\n", KR_ModelType::m_fDebugNZs);
}

void EndDebugAddNonZero() {
  // Only an open log is ended: a log that was never switched on stays off.
  if (KR_ModelType::m_iDebugNZs != 2) return;
  if (KR_ModelType::m_fDebugNZs != nullptr) std::fclose(KR_ModelType::m_fDebugNZs);
  KR_ModelType::m_fDebugNZs = nullptr;
  KR_ModelType::m_iDebugNZs = 1;
}


int CountEqnsAndNZs(KR_ModelType& model, int& equations, int& nonZeros) {
  ForEachChildModel(model, [&](KR_ModelType& child) {
    AsType(child).CountEqnsAndNZs(equations, nonZeros);
    return true;
  });
  // Read after the children have raised the running counts, so a model's rows follow those of its
  // children. With 10 equations on entry, 4 in the children and 3 of its own, the base is 14, its
  // rows are 15 to 17 and 17 is handed on.
  model.SetEquationBase(equations);
  model.SetNonZeroBase(nonZeros);
  equations = SaturatingAdd(equations, model.EqnCount());
  nonZeros = SaturatingAdd(nonZeros, model.NonZeros());
  // Taken before the reset below, which zeroes this counter. Three conditionals give five entries:
  // entry 0 for the non-zeros ahead of the first conditional, 1 to 3 for the conditionals, and one
  // spare.
  const int conditionals = model.ConditionalCounter();
  model.ResetConditionalCounts(conditionals != 0 ? SaturatingAdd(conditionals, 2) : 0, model.NonZeroBase());
  return EquationsRefused(model) ? kEquationsRefused : 0;
}

void MaxGroupNo(KR_ModelType& model, int& group) {
  group = std::max(group, model.HighestGroup());
  ForEachChildModel(model, [&](KR_ModelType& child) {
    AsType(child).MaxGroupNo(group);
    return true;
  });
}

int SetUpEquations(KR_ModelType& model) {
  // The counting operations add to what is there, so a new count must start from these zeros or it
  // would include the previous one.
  model.FreeGroupTable();
  model.ResetConditionalCounts(0, 0);
  model.SetConditionalCounter(0);
  model.SetNonZeroCount(0);
  model.SetLocalEqnCount(0);
  return 0;
}

int Residuals(KR_ModelType& model, double* residuals, int n, int row) {
  model.ResetConnectionsCounter();
  if (BuilderFailed(model)) return kEquationsRefused;
  int running = row;
  ForEachChildModel(model, [&](KR_ModelType& child) {
    // The answer of one child is the starting row of the next, so the order of the children
    // matters.
    running = ChildAnswer(child, AsType(child).Residuals(residuals, n, running));
    return running >= 0;
  });
  // Set after the children, whose own walks also write it; set earlier, it would name a descendant
  // instead of this model.
  LastWalked() = &model;
  return running;
}

int Jacobian(KR_ModelType& model, double* values, int n, int row) {
  // The model's code steps through connections, conditional counts and procedure calls with these
  // cursors, so an evaluation has to start with all three at the beginning.
  model.ResetConnectionsCounter();
  model.SetConditionalCounter(0);
  model.ResetProcCallsCounter();
  if (BuilderFailed(model)) return kEquationsRefused;
  int running = row;
  ForEachChildModel(model, [&](KR_ModelType& child) {
    running = ChildAnswer(child, AsType(child).Jacobian(values, n, running));
    return running >= 0;
  });
  LastWalked() = &model;
  return running;
}

int JacPattern(KR_ModelType& model, int64_t*& rows, int64_t*& columns, KR_EquationType** equations) {
  std::vector<KR_Connection*> connections;
  // The list is emptied before anything is destroyed, so the model holds no pointer to a
  // connection that is going.
  model.TakeConnectionsMade(connections);
  for (KR_Connection* c : connections) KR_PtrVectorObject::DestroyObject(c);
  model.ClearProcedureCalls();
  model.ResetConnectionsCounter();
  model.ResetProcCallsCounter();
  model.SetConditionalCounter(0);
  if (model.LowestGroup() <= model.HighestGroup()) model.ResetGroupTable();
  int answer = 0;
  ForEachChildModel(model, [&](KR_ModelType& child) {
    const int r = ChildAnswer(child, CallJacPattern(child, rows, columns, equations));
    if (r < 0) answer = r;
    return r >= 0;
  });
  if (answer < 0) return answer;
  // Entry 0 of the model's part is row base + 1: with a base of 14 it is equations[14], row 15.
  // After a child's failure this is not reached and the earlier base stays.
  model.SetLocalEquationBase(equations != nullptr ? equations + model.EquationBase() : nullptr);
  return 0;
}

int JacMap(KR_ModelType& model, KR_EquationType** equations, int n) {
  KR_ModelType::JacobianArrays& arrays = model.JacobianArraysOf(KR_ModelType::m_iEqnContext);
  const size_t count = static_cast<size_t>(std::max(n, 0));
  arrays.rawRows.assign(count, 0);
  arrays.rawColumns.assign(count, 0);
  arrays.rawValues.assign(count, 0.0);
  // No raw entry has a compact position until JacMapCompact has run on the new pattern.
  arrays.compactMap.assign(count, index::kNoCompactPosition);
  arrays.mapSerial = NewCompactMapSerial();
  DebugAddNonZero_StartJacPattern();
  if (count == 0) {
    EndDebugAddNonZero();
    return EquationsRefused(model) ? kEquationsRefused : 0;
  }
  int64_t* rows = arrays.rawRows.data();
  int64_t* columns = arrays.rawColumns.data();
  // WriteRawNonZero checks cursors against these bounds, so they must be set before the pass; once
  // cleared, further writes are refused. The two cursors are local copies, and advancing them
  // leaves the arrays' starts alone.
  KR_ModelType::SetPatternArrays(rows, columns, count);
  const int answer = CallJacPattern(model, rows, columns, equations);
  KR_ModelType::ClearPatternArrays();
  EndDebugAddNonZero();
  if (answer < 0) return answer;
  return EquationsRefused(model) ? kEquationsRefused : 0;
}

int JacMapCompact(KR_ModelType& model, int n) {
  KR_ModelType::JacobianArrays& arrays = model.JacobianArraysOf(KR_ModelType::m_iEqnContext);
  const size_t count = std::min({static_cast<size_t>(std::max(n, 0)), arrays.rawRows.size(), arrays.rawColumns.size()});
  // Sized to the whole raw pattern, so entries past the first n exist in the map but have no
  // position.
  arrays.compactMap.assign(arrays.rawRows.size(), index::kNoCompactPosition);
  arrays.mapSerial = NewCompactMapSerial();
  return BuildCompactMap(arrays.rawRows.data(), arrays.rawColumns.data(), count, arrays.compactMap.data());
}

int Jac(KR_ModelType& model, double* out, int size, int n, int row) {
  KR_ModelType::JacobianArrays& arrays = model.JacobianArraysOf(KR_ModelType::m_iEqnContext);
  int answer = 0;
  // With a negative row or n below 1 the model is not evaluated, and out is rewritten from the raw
  // values already held.
  if (row >= 0 && n >= 1) {
    // The compiled code writes one value per raw entry it listed; the
    // array was sized by JacMap to the pattern's length.
    if (arrays.rawValues.size() < static_cast<size_t>(n)) arrays.rawValues.resize(static_cast<size_t>(n), 0.0);
    answer = AsType(model).Jacobian(arrays.rawValues.data(), row, 0);
    // A null out asks for the raw values alone; after a failed evaluation out is left untouched.
    if (out == nullptr || answer < 0) return answer;
  }
  if (out == nullptr) return answer;
  const size_t count = std::min({static_cast<size_t>(std::max(n, 0)), arrays.rawValues.size(), arrays.compactMap.size()});
  ScatterCompact(arrays.rawValues.data(), arrays.compactMap.data(), count, out, static_cast<size_t>(std::max(size, 0)));
  return answer;
}

void JacPatt(KR_ModelType& model, int64_t* rows, int64_t* columns, int size) {
  KR_ModelType::JacobianArrays& arrays = model.JacobianArraysOf(KR_ModelType::m_iEqnContext);
  const size_t count = std::min({arrays.rawRows.size(), arrays.rawColumns.size(), arrays.compactMap.size()});
  CompactPattern(arrays.rawRows.data(), arrays.rawColumns.data(), arrays.compactMap.data(), count, rows, columns,
                 static_cast<size_t>(std::max(size, 0)));
}

}  // namespace velt::eqsys
