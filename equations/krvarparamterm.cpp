/*
 * Feeds expression trees with the current values of model variables and parameters, and carries
 * trial values back to the model. Readings ask the node for its value record at the moment of the
 * call, so m_value is only the buffer that CurrentValue hands out. The cache gives each living
 * node one term. When a node goes, its term first clears its pointers, then has the cache move it
 * from the lookup map to the cut list and tell the owner. Tree pointers to terms survive this,
 * since terms are destroyed only with the cache.
 */
#include "equations/krvarparamterm.h"

#include <cstring>
#include <limits>

#include "model/krincrementalupdate.h"
#include "model/krvariable.h"
#include "model/krvarparam.h"

namespace {

// Copies a model value record into a tree value, in place when the kinds
// agree, so that reading a number never allocates.
void RefreshValue(TQValue& out, const KR_Value& in) {
  const uint16_t type = in.ValueType();
  if (TQValue::IsASet(type)) {
    const KR_SetValue* set = in.Set();
    if (set != nullptr) {
      out = static_cast<const TQValue&>(*set);
    } else {
      out.ResetType(type);
    }
    return;
  }
  if (type == TQValue::kReal) {
    out = in.Real();
    return;
  }
  if (type == TQValue::kString || type == TQValue::kName) {
    const char* text = in.String();
    // A null held can mean another kind or a null text, so the test below asks for the kind again.
    // Two null texts of one kind count as equal and nothing is rebuilt.
    const char* held = out.ValueType() == type ? out.String() : nullptr;
    const bool same = out.ValueType() == type && (held == nullptr ? text == nullptr
                                                                   : text != nullptr && std::strcmp(held, text) == 0);
    if (same) return;
    out = TQValue(text, type);
    return;
  }
  out = TQValue(in.Integer(), type);
}

}  // namespace

KR_VarParamTerm::KR_VarParamTerm(KR_VarParam& node, KR_VarParamTermCache& cache)
    : m_node(&node), m_variable(dynamic_cast<KR_Variable*>(&node)), m_cache(cache) {
  Watch(node.Links());
}

KR_VarParamTerm::~KR_VarParamTerm() = default;

void KR_VarParamTerm::SubjectChanged(velt::LinkSubject&, bool) {
  // Only the node's going is ever told; its address stays the cache's key
  // until the cache has moved the term.
  const KR_VarParam* node = m_node;
  // Cleared before the cache is told, so an owner that reads the term from within the notice
  // already finds it cut.
  m_node = nullptr;
  m_variable = nullptr;
  m_cache.NodeGone(*this, node);
}

// The reference is to m_value, which the next call overwrites; copy the result to compare two
// readings.
const TQValue& KR_VarParamTerm::CurrentValue() const {
  const KR_Value* record = m_node != nullptr ? m_node->GetCurrentValue() : nullptr;
  if (record != nullptr) {
    RefreshValue(m_value, *record);
  } else {
    m_value = TQValue();
  }
  return m_value;
}

int KR_VarParamTerm::CurrentInteger() const {
  const KR_Value* record = m_node != nullptr ? m_node->GetCurrentValue() : nullptr;
  return record != nullptr ? record->Integer() : 0;
}

double KR_VarParamTerm::CurrentReal() const {
  // A node that went has no number: what is computed from it fails, rather
  // than silently reading 0.
  if (m_node == nullptr) return std::numeric_limits<double>::quiet_NaN();
  const KR_Value* record = m_node->GetCurrentValue();
  return record != nullptr ? record->Real() : 0.0;
}

const KR_Value* KR_VarParamTerm::CurrentRecord() const {
  return m_node != nullptr ? m_node->GetCurrentValue() : nullptr;
}

bool KR_VarParamTerm::IsSolverVariable() const { return m_node != nullptr && m_node->IsSolverVariable(); }

bool KR_VarParamTerm::IsActive() const {
  return m_variable != nullptr && m_variable->IsActive(KR_IncrementalUpdate::m_pCurrentContext);
}

int KR_VarParamTerm::ActiveVarNumber() const {
  if (m_variable == nullptr) return 0;
  const int n = m_variable->ActiveVarNumber(KR_IncrementalUpdate::m_pCurrentContext);
  // Numbers count from 1, so 0 stands for having no place in the trial point; a negative answer is
  // folded into it.
  return n > 0 ? n : 0;
}

int KR_VarParamTerm::CurrSpec() const {
  return m_node != nullptr ? static_cast<int>(m_node->CurrSpec()) : TQValue::kSpecFixed;
}

bool KR_VarParamTerm::IsState() const { return m_variable != nullptr && m_variable->IsState(); }

ExpressionTerm* KR_VarParamTerm::DerivativeVariable() const {
  if (m_variable == nullptr || !m_variable->IsState() || m_variable->Derivative() == nullptr) return nullptr;
  // Asking can add a term to the cache, although this method is const.
  return &m_cache.TermFor(*m_variable->Derivative());
}

const void* KR_VarParamTerm::Identity() const {
  return m_node != nullptr ? static_cast<const void*>(m_node) : static_cast<const void*>(this);
}

void KR_VarParamTerm::AppendFullName(std::string& out) const {
  if (m_node == nullptr) return;
  char buffer[1024];
  out += m_node->FullVELTName(buffer, static_cast<int>(sizeof buffer));
}

bool KR_VarParamTerm::AssignTrialValue(double value, uint32_t precedenceWord) {
  if (m_node == nullptr) return false;
  KR_Value trial(value, precedenceWord);
  return m_node->Assign(&trial) != KR_AssignRejected;
}

KR_VarParamTermCache::KR_VarParamTermCache(velt::LinkSubject* termsCut) : m_termsCut(termsCut) {}
KR_VarParamTermCache::~KR_VarParamTermCache() = default;

KR_VarParamTerm& KR_VarParamTermCache::TermFor(KR_VarParam& node) {
  auto& slot = m_terms[&node];
  if (!slot) slot = std::make_unique<KR_VarParamTerm>(node, *this);
  return *slot;
}

KR_VarParamTerm* KR_VarParamTermCache::Find(const KR_VarParam& node) const {
  const auto it = m_terms.find(&node);
  return it != m_terms.end() ? it->second.get() : nullptr;
}

void KR_VarParamTermCache::NodeGone(KR_VarParamTerm& term, const KR_VarParam* node) {
  const auto it = m_terms.find(node);
  if (it != m_terms.end() && it->second.get() == &term) {
    // The term is moved out before the erase. Erasing the entry with the term still in it would
    // destroy the object whose SubjectChanged is running, and leave trees with dangling pointers.
    m_cut.push_back(std::move(it->second));
    m_terms.erase(it);
  }
  if (m_termsCut != nullptr) m_termsCut->Changed();
}
