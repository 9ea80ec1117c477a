#include "equations/krequationsystem.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "equations/expressioncontext.h"
#include "equations/expressiontape.h"
#include "equations/expresstree.h"
#include "equations/indexconventions.h"
#include "equations/jacobianmap.h"
#include "model/kractivity.h"
#include "foundation/tqprint.h"
#include "platform/fpcontrol.h"

namespace velt {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kLinearityBound = 2;  // classes below it are linear

void ReportResidualFault() { TqPrint(0, "Math Error in Evaluating Residual for VELT Model %s", CurrentContextName()); }

// Swallows the lines of a second evaluation of rows whose messages the
// first one already printed.
class SilentSink final : public PrintSink {
 public:
  void ReceiveLine(const char*) override {}
  void EndOfMessage(int) override {}
};

class SilencedPrinter {
 public:
  SilencedPrinter() : m_saved(CurrentPrintSink()) { SetPrintSink(&m_silent); }
  ~SilencedPrinter() { SetPrintSink(m_saved); }
  SilencedPrinter(const SilencedPrinter&) = delete;
  SilencedPrinter& operator=(const SilencedPrinter&) = delete;

 private:
  SilentSink m_silent;
  PrintSink* m_saved;
};

// A row number given by the caller, checked: the storage index, or -1.
long RowIndex(int row, size_t rows) {
  return index::InRange(row, static_cast<int64_t>(rows)) ? static_cast<long>(index::Storage(row)) : -1;
}

}  // namespace

TreeEquationSystem::TreeEquationSystem() = default;
TreeEquationSystem::~TreeEquationSystem() = default;

void TreeEquationSystem::Clear() {
  m_tape.reset();
  for (CompactPlan& plan : m_plans) plan = CompactPlan{};
  m_lastPlan = 0;
  m_wroteDirectly = false;
  m_rows.clear();
  m_facts.clear();
  m_maxSlot = -1;
  m_touchedCount = 0;
  m_missingRows = false;
  m_indexedFor = 0;
  m_numbersSeen = 0;
}

void TreeEquationSystem::SetRows(std::vector<ExpressTree*> rows) {
  Clear();
  m_rows = std::move(rows);
  m_facts.assign(m_rows.size(), RowFacts{});
  // Trees prepared here are indexed in the current context by their
  // preparation; those prepared earlier may have been indexed under another.
  bool preparedEarlier = false;
  for (ExpressTree* tree : m_rows) {
    if (tree == nullptr) continue;
    preparedEarlier = preparedEarlier || tree->IsPrepared();
    tree->Prepare();
  }
  if (preparedEarlier) {
    IndexRows();
  } else {
    m_indexedFor = CurrentContextSerial();
    m_numbersSeen = velt::ActiveNumberGeneration();
  }
  m_tape = std::make_unique<ExpressionTapeSet>(m_rows);
  // A compiled row's slots are its set's; other rows' come from their trees.
  std::vector<ExpressionTerm*> objects;
  std::vector<int> slots;
  std::vector<int> classes;
  int32_t widest = 0;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    ExpressTree* tree = m_rows[i];
    if (tree == nullptr || !tree->IsPrepared()) continue;
    size_t count = 0;
    const int32_t* compiled = m_tape->RowTermSlots(i, count);
    if (compiled == nullptr) {
      objects.clear();
      slots.clear();
      classes.clear();
      tree->CollectTerms(objects, slots, classes);
    }
    RowFacts& facts = m_facts[i];
    facts.terms = static_cast<int32_t>(compiled != nullptr ? count : slots.size());
    for (int32_t k = 0; k < facts.terms; ++k) {
      const int32_t s = compiled != nullptr ? compiled[k] : static_cast<int32_t>(slots[static_cast<size_t>(k)]);
      facts.maxSlot = std::max(facts.maxSlot, s);
    }
    m_maxSlot = std::max(m_maxSlot, facts.maxSlot);
    widest = std::max(widest, facts.terms);
  }
  m_touched.assign(static_cast<size_t>(widest), 0);
  m_missingRows = std::any_of(m_rows.begin(), m_rows.end(), [](ExpressTree* t) { return t == nullptr; });
}

void TreeEquationSystem::IndexRows() {
  for (ExpressTree* tree : m_rows)
    if (tree != nullptr && tree->IsPrepared()) tree->IndexAllUnknowns();
  m_indexedFor = CurrentContextSerial();
  m_numbersSeen = velt::ActiveNumberGeneration();
}

void TreeEquationSystem::IndexForCurrentContext() {
  if (m_indexedFor != CurrentContextSerial() || m_numbersSeen != velt::ActiveNumberGeneration()) IndexRows();
}

ExpressTree* TreeEquationSystem::Row(int row) const noexcept {
  const long i = RowIndex(row, m_rows.size());
  return i < 0 ? nullptr : m_rows[static_cast<size_t>(i)];
}

double TreeEquationSystem::RowValue(const double* x, size_t i) {
  if (m_rows[i] == nullptr) return kNaN;
  return m_tape->EvaluateRow(i, x, false);
}

bool TreeEquationSystem::Settle(size_t i, double value, unsigned status, double* r, bool report) {
  if (m_rows[i] == nullptr) {
    r[i] = kNaN;
    return false;
  }
  if ((status & kFloatingPointFaults) != 0 || std::isinf(value)) {
    r[i] = kNaN;
    if (report) ReportResidualFault();
    return false;
  }
  r[i] = value;
  return !std::isnan(value);
}

bool TreeEquationSystem::OneResidual(const double* x, double* r, size_t i) {
  _clearfp();
  const double value = RowValue(x, i);
  return Settle(i, value, _statusfp(), r, true);
}

bool TreeEquationSystem::AllResiduals(const double* x, double* r) {
  if (m_rows.empty()) return true;
  _clearfp();
  const bool allFinite = m_tape->EvaluateReal(x, r, false);
  if ((_statusfp() & kFloatingPointFaults) != 0) {
    // Some row faulted: find which, one row at a time.  The rows' own
    // messages were printed by the first pass; the faults are reported
    // once the second is done.
    bool ok = true;
    size_t faults = 0;
    {
      SilencedPrinter silenced;
      for (size_t i = 0; i < m_rows.size(); ++i) {
        _clearfp();
        const double value = RowValue(x, i);
        const bool faulty =
            m_rows[i] != nullptr && ((_statusfp() & kFloatingPointFaults) != 0 || std::isinf(value));
        ok = Settle(i, value, faulty ? kFloatingPointFaults : 0, r, false) && ok;
        if (faulty) ++faults;
      }
    }
    for (size_t k = 0; k < faults; ++k) ReportResidualFault();
    return ok;
  }
  // The common case: every row has a tree and a finite value.
  if (allFinite && !m_missingRows) return true;
  bool ok = true;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const double value = r[i];
    if (std::isfinite(value) && m_rows[i] != nullptr) continue;
    ok = Settle(i, value, 0, r, true) && ok;
  }
  return ok;
}

bool TreeEquationSystem::OneRowDerivatives(const double* x, double* raw, size_t rawCount, size_t i) {
  m_touchedCount = 0;
  const RowFacts& facts = m_facts[i];
  if (m_rows[i] == nullptr || facts.maxSlot >= static_cast<int64_t>(rawCount)) return false;
  if (m_touched.size() < static_cast<size_t>(facts.terms)) m_touched.resize(static_cast<size_t>(facts.terms));
  return m_tape->Derivatives2(i, x, raw, true, m_touched.data(), &m_touchedCount, false);
}

bool TreeEquationSystem::AllDerivatives(const double* x, double* raw, size_t rawCount) {
  if (m_rows.empty()) return true;
  if (m_maxSlot < static_cast<int64_t>(rawCount) && !m_missingRows)
    return m_tape->Derivatives2(x, raw, nullptr, nullptr, false);
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i] == nullptr || m_facts[i].maxSlot >= static_cast<int64_t>(rawCount)) return false;
    if (!m_tape->Derivatives2(i, x, raw, true, nullptr, nullptr, false)) return false;
  }
  return true;
}

bool TreeEquationSystem::Evaluate(const double* x, double* r, double* raw, size_t rawCount, int flags, int row) {
  const bool residualsAsked = (flags & kResiduals) != 0;
  const bool derivativesAsked = (flags & kDerivatives) != 0;
  if (!residualsAsked && !derivativesAsked && row == index::kAllRows) {
    _clearfp();
    return true;
  }
  IndexForCurrentContext();
  long one = -1;
  if (row != index::kAllRows) {
    one = RowIndex(row, m_rows.size());
    if (one < 0) return false;
  }
  bool ok = true;
  if (r != nullptr && (residualsAsked || row == index::kAllRows))
    ok = one < 0 ? AllResiduals(x, r) : OneResidual(x, r, static_cast<size_t>(one));
  if (derivativesAsked && raw != nullptr) {
    const bool derived = one < 0 ? AllDerivatives(x, raw, rawCount)
                                 : OneRowDerivatives(x, raw, rawCount, static_cast<size_t>(one));
    if (!derived) ok = false;
  }
  _clearfp();
  return ok;
}

const TreeEquationSystem::CompactPlan& TreeEquationSystem::PlanFor(const RawJacobian& raw, size_t rawCount,
                                                                   size_t size, size_t* which) {
  static_assert(sizeof(m_plans) / sizeof(m_plans[0]) == ExpressionTapeSet::kCompactMaps);
  // A map nobody numbered may change under the same address: nothing is
  // kept of it, and the plans kept of numbered maps stay.
  if (raw.mapSerial == 0 || raw.map == nullptr) {
    if (which != nullptr) *which = m_lastPlan;
    return m_unnumberedPlan;
  }
  for (size_t k = 0; k < std::size(m_plans); ++k) {
    const CompactPlan& kept = m_plans[k];
    if (raw.mapSerial != 0 && kept.serial == raw.mapSerial && kept.map == raw.map && kept.count == rawCount &&
        kept.size == size) {
      m_lastPlan = k;
      if (which != nullptr) *which = k;
      return kept;
    }
  }
  // The one not used last makes room.
  m_lastPlan = 1 - m_lastPlan;
  if (which != nullptr) *which = m_lastPlan;
  CompactPlan& plan = m_plans[m_lastPlan];
  plan.serial = raw.mapSerial;
  plan.map = raw.map;
  plan.count = rawCount;
  plan.size = size;
  plan.oneToOne = false;
  plan.direct = false;
  plan.gaps.clear();
  std::vector<uint8_t> used(size, 0);
  bool oneToOne = true;
  for (size_t i = 0; i < rawCount; ++i) {
    const int32_t p = raw.map[i];
    if (p < 0 || static_cast<size_t>(p) >= size) continue;
    oneToOne = oneToOne && used[static_cast<size_t>(p)] == 0;
    used[static_cast<size_t>(p)] = 1;
  }
  plan.oneToOne = oneToOne;
  for (size_t p = 0; p < size; ++p)
    if (used[p] == 0) plan.gaps.push_back(static_cast<int32_t>(p));
  plan.gaps.shrink_to_fit();
  plan.direct = !m_missingRows && m_maxSlot < static_cast<int64_t>(rawCount) &&
                m_tape->MapTermsToCompact(m_lastPlan, raw.map, rawCount, size);
  return plan;
}

int TreeEquationSystem::FullJacobian(const double* x, double* out, size_t size, const RawJacobian& raw,
                                     size_t rawCount) {
  size_t which = 0;
  const CompactPlan& plan = PlanFor(raw, rawCount, size, &which);
  m_wroteDirectly = plan.direct;
  if (plan.direct) {
    // Each position is assigned by its first term and added to by the
    // others, or is a gap: nothing is zeroed first, nothing goes through
    // the raw values.
    IndexForCurrentContext();
    m_tape->DerivativesIntoCompact(which, out);
    _clearfp();
    for (const int32_t p : plan.gaps) out[p] = 0.0;
    return 0;
  }
  if (rawCount >= 1 && !Evaluate(x, nullptr, raw.values, rawCount, kDerivatives, index::kAllRows)) return -1;
  if (!plan.oneToOne) {
    ScatterCompact(raw.values, raw.map, rawCount, out, size);
    return 0;
  }
  // Each position has one entry: assigned, not zeroed and added to (0.0 +
  // gives the sign of zero that sum gives).
  for (size_t i = 0; i < rawCount; ++i) {
    const int32_t p = raw.map[i];
    if (p >= 0 && static_cast<size_t>(p) < size) out[p] = 0.0 + raw.values[i];
  }
  for (const int32_t p : plan.gaps) out[p] = 0.0;
  return 0;
}

int TreeEquationSystem::JacEx(const double* x, double* out, int size, int n, int row, const RawJacobian& raw) {
  const size_t rawCount = std::min(raw.count, static_cast<size_t>(std::max(n, 0)));
  const size_t outSize = static_cast<size_t>(std::max(size, 0));
  if (row == index::kAllRows) {
    m_wroteDirectly = false;
    if (out != nullptr && raw.values != nullptr && raw.map != nullptr && n >= 1 && !m_rows.empty())
      return FullJacobian(x, out, outSize, raw, rawCount);
    if (n >= 1 && !Evaluate(x, nullptr, raw.values, rawCount, kDerivatives, index::kAllRows)) return -1;
    if (out == nullptr) return 0;
    ScatterCompact(raw.values, raw.map, rawCount, out, outSize);
    return 0;
  }
  const long one = RowIndex(row, m_rows.size());
  if (one < 0 || raw.values == nullptr) return -1;
  IndexForCurrentContext();
  const bool derived = OneRowDerivatives(x, raw.values, rawCount, static_cast<size_t>(one));
  // Like every evaluation, a one-row pass leaves no floating-point status
  // behind for the next caller to misread.
  _clearfp();
  if (!derived) return -1;
  if (out == nullptr || raw.map == nullptr) return 0;
  RowIntoCompact(raw, rawCount, out, outSize);
  return 0;
}

void TreeEquationSystem::RowIntoCompact(const RawJacobian& raw, size_t rawCount, double* out, size_t size) {
  // Only the row's own positions are touched: zeroed, then added to.  Whether
  // the map is one to one is a question about the whole map, not asked here.
  // A raw entry that terms of the row share is listed once for each but
  // already holds their sum: it is added once.
  if (m_rawAdded.size() < rawCount) m_rawAdded.resize(rawCount, 0);
  const int* const touched = m_touched.data();
  for (int k = 0; k < m_touchedCount; ++k) {
    const int32_t p = raw.map[touched[k]];
    if (p >= 0 && static_cast<size_t>(p) < size) out[p] = 0.0;
  }
  for (int k = 0; k < m_touchedCount; ++k) {
    const auto t = static_cast<size_t>(touched[k]);
    if (m_rawAdded[t] != 0) continue;
    m_rawAdded[t] = 1;
    const int32_t p = raw.map[t];
    if (p >= 0 && static_cast<size_t>(p) < size) out[p] += raw.values[t];
  }
  for (int k = 0; k < m_touchedCount; ++k) m_rawAdded[static_cast<size_t>(touched[k])] = 0;
}

bool TreeEquationSystem::Linearity(int* eqnLinear, int nEqns, int* nzLinear, int nNz, const int32_t* map,
                                   size_t mapCount) {
  // Raw entries count as linear until a term of an examined row reports
  // otherwise: rows at or past nEqns are not examined and clear nothing.
  std::vector<uint8_t> linearRaw(mapCount, 1);
  std::vector<ExpressionTerm*> objects;
  std::vector<int> slots;
  std::vector<int> classes;
  for (int k = 0; k < nEqns; ++k) {
    ExpressTree* tree = static_cast<size_t>(k) < m_rows.size() ? m_rows[static_cast<size_t>(k)] : nullptr;
    int linear = 0;
    if (tree != nullptr) {
      objects.clear();
      slots.clear();
      classes.clear();
      linear = tree->CollectTerms(objects, slots, classes) < kLinearityBound ? 1 : 0;
      for (size_t t = 0; t < slots.size(); ++t) {
        const int s = slots[t];
        if (s >= 0 && static_cast<size_t>(s) < mapCount) linearRaw[static_cast<size_t>(s)] = classes[t] < kLinearityBound;
      }
    }
    if (eqnLinear != nullptr) eqnLinear[k] = linear;
  }
  if (nzLinear == nullptr) return true;
  std::fill(nzLinear, nzLinear + std::max(nNz, 0), 1);
  if (map == nullptr) return true;
  for (size_t i = 0; i < mapCount; ++i) {
    const int32_t p = map[i];
    if (linearRaw[i] == 0 && p >= 0 && p < nNz) nzLinear[p] = 0;
  }
  return true;
}

const ExpressionVariableSet* TreeEquationSystem::GroupVars(int row) {
  ExpressTree* tree = Row(row);
  return tree != nullptr ? &tree->VariableSet() : nullptr;
}

bool TreeEquationSystem::ActivityPattern(int row, bool mapStates, bool flag, int n, ExpressionTerm** vars,
                                         uint8_t* pattern) {
  ExpressTree* tree = Row(row);
  return tree != nullptr && tree->ActivityPattern(mapStates, flag, n, vars, pattern);
}

}  // namespace velt
