// One output of a call of a user procedure.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "equations/expressioncontext.h"
#include "equations/expressionnode.h"
#include "equations/expressionrules.h"
#include "foundation/tqprint.h"

namespace {

// The node made last for an output 1; later outputs of the same call take it
// as their first node.
ProceduralExpressionNode*& LastFirstNode() noexcept {
  // One pointer serves all trees, so the outputs of a call must be built before output 1 of
  // another call. Otherwise they find a different procedure here and stay unlinked, each calling
  // for itself.
  static ProceduralExpressionNode* node = nullptr;
  return node;
}

// Trial values reach procedure inputs at the external level (124).
constexpr uint32_t kTrialPrecedence = 0x3E000000u;

// Model-side errors print with this code.
constexpr int kModelErrorCode = static_cast<int>(0x8000FFFFu);

// The comparison is exact, and NaN differs even from NaN, so a point that holds one is never taken
// as already computed.
bool Differs(double a, double b) { return a != b || std::isnan(a) || std::isnan(b); }

}  // namespace

void ExpressionProcedure::SetLookupContext(const void*) {}

ProceduralExpressionNode::ProceduralExpressionNode(ExpressionProcedure* procedure, uint32_t output,
                                                   ExpressionNode* parent)
    : ExpressionNode(parent), m_procedure(procedure), m_output(output) {
  m_shape = kOwnShape;
  if (m_procedure != nullptr) m_procedure->AddRef();
  if (output <= 1) {
    LastFirstNode() = this;
  } else if (LastFirstNode() != nullptr && LastFirstNode()->m_procedure == procedure) {
    // For outputs 1, 2 and 3 of one call, nodes 2 and 3 point at node 1, and node 1 lists both as
    // followers. The links do not own; either side clears them when it goes.
    m_first = LastFirstNode();
    m_first->m_followers.push_back(this);
  }
}

ProceduralExpressionNode::~ProceduralExpressionNode() {
  // Without this, the next output built could link itself to a destroyed node.
  if (LastFirstNode() == this) LastFirstNode() = nullptr;
  LeaveFirstNode();
  // A later output whose first node is gone calls the procedure itself.
  for (ProceduralExpressionNode* f : m_followers) f->m_first = nullptr;
  for (ExpressionNode* a : m_arguments) delete a;
  MyFree(m_outputs);
  MyFree(m_matrix);
  if (m_procedure != nullptr) m_procedure->Release();
}

void ProceduralExpressionNode::ResetLastFirstNodeForTests() noexcept { LastFirstNode() = nullptr; }

void ProceduralExpressionNode::LeaveFirstNode() noexcept {
  if (m_first == nullptr) return;
  std::vector<ProceduralExpressionNode*>& followers = m_first->m_followers;
  // Taken off the list so that the first node's destructor does not write into a follower that has
  // gone.
  followers.erase(std::remove(followers.begin(), followers.end(), this), followers.end());
  m_first = nullptr;
}

// The order of these calls matters: the argument added as number i (from 0) is column i of the
// derivative matrix. The result is the call node, not the new argument.
ExpressionNode* ProceduralExpressionNode::AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) {
  auto* node = new ExpressionNode(term, derivativeSlot, this);
  if (node != nullptr) m_arguments.push_back(node);
  return this;
}

void ProceduralExpressionNode::InferType() {
  for (ExpressionNode* a : m_arguments) a->InferType();
  m_lists = ExpressionRootLists::Make({}, m_arguments);
  // The buffers are made once and sized by the argument count of that moment, so arguments must be
  // added before the first InferType. At least one element is requested even for zero outputs,
  // which leaves null to mean that there is no buffer.
  if (m_outputs == nullptr && m_procedure != nullptr) {
    const int outputs = m_procedure->OutputCount();
    m_outputCount = outputs > 0 ? outputs : 0;
    const size_t n = static_cast<size_t>(m_outputCount);
    const size_t cells = n * m_arguments.size();
    m_outputs = static_cast<double*>(MyAllocate((n > 0 ? n : 1) * sizeof(double)));
    m_matrix = static_cast<double*>(MyAllocate((cells > 0 ? cells : 1) * sizeof(double)));
    if (m_outputs != nullptr) std::memset(m_outputs, 0, (n > 0 ? n : 1) * sizeof(double));
    if (m_matrix != nullptr) std::memset(m_matrix, 0, (cells > 0 ? cells : 1) * sizeof(double));
  }
  m_callPoint.assign(m_arguments.size(), 0.0);
  m_derivativePoint.assign(m_arguments.size(), 0.0);
  // A first node that belongs to another call shape is not used.
  if (m_first != nullptr) {
    // The first node may not have been inferred yet, and without its buffers Usable would turn it
    // down as call owner.
    if (m_first->m_outputs == nullptr) m_first->InferType();
    if (m_first->m_arguments.size() != m_arguments.size()) LeaveFirstNode();
  }
}

bool ProceduralExpressionNode::ArgumentsMatchInputs() const noexcept {
  return m_procedure != nullptr && m_procedure->InputCount() >= 0 &&
         m_arguments.size() == static_cast<size_t>(m_procedure->InputCount());
}

bool ProceduralExpressionNode::IsCompleteSelf() const {
  if (ArgumentsMatchInputs()) return true;
  if (!m_mismatchReported && m_procedure != nullptr) {
    m_mismatchReported = true;
    TqPrint(kModelErrorCode, "Call of procedure %s has %d arguments for its %d inputs; its equations are not used",
            m_procedure->Name() != nullptr ? m_procedure->Name() : "", static_cast<int>(m_arguments.size()),
            m_procedure->InputCount());
  }
  return false;
}

// Outputs count from 1: output 1 reads m_outputs[0], and output 0 or one above the count is
// refused.
bool ProceduralExpressionNode::Usable() const noexcept {
  return m_procedure != nullptr && m_outputs != nullptr && m_matrix != nullptr && m_output >= 1 &&
         m_output <= static_cast<uint32_t>(m_outputCount);
}

ProceduralExpressionNode* ProceduralExpressionNode::CallOwner() noexcept {
  return (m_first != nullptr && m_first->Usable()) ? m_first : this;
}

void ProceduralExpressionNode::SetInputs(const double* x) {
  if (x == nullptr) return;
  for (ExpressionNode* a : m_arguments) {
    ExpressionTerm* object = a->TermObject();
    if (object == nullptr || !object->IsVariable()) continue;
    const int n = object->ActiveVarNumber();
    if (n < 1) continue;
    // Variable number 3 takes x[2]. Parameters, and variables without a positive number, keep the
    // value the model holds.
    const double trial = x[n - 1];
    if (Differs(object->CurrentReal(), trial)) object->AssignTrialValue(trial, kTrialPrecedence);
  }
}

bool ProceduralExpressionNode::SameArguments(const double* x) const {
  for (size_t i = 0; i < m_arguments.size(); ++i) {
    const ExpressionTerm* object = m_arguments[i]->TermObject();
    if (object == nullptr) continue;
    const int n = object->IsVariable() ? object->ActiveVarNumber() : 0;
    // Must read each argument by the same rule as RememberArguments, or a stored point would be
    // compared with values taken from elsewhere.
    const double v = (x != nullptr && n >= 1) ? x[n - 1] : object->CurrentReal();
    if (Differs(v, m_callPoint[i])) return false;
  }
  return true;
}

void ProceduralExpressionNode::RememberArguments(const double* x) {
  for (size_t i = 0; i < m_arguments.size(); ++i) {
    const ExpressionTerm* object = m_arguments[i]->TermObject();
    if (object == nullptr) continue;
    const int n = object->IsVariable() ? object->ActiveVarNumber() : 0;
    m_callPoint[i] = (x != nullptr && n >= 1) ? x[n - 1] : object->CurrentReal();
  }
}

bool ProceduralExpressionNode::Call(const double* x) {
  if (!Usable()) return false;
  m_procedure->SetLookupContext(velt::CurrentContextObject());
  // CallEvaluate is given no input values, so the trial point has to be in the model before the
  // call. The arguments are remembered even when the call fails; m_called then keeps the outputs
  // from being reused.
  SetInputs(x);
  int status = 0;
  m_called = m_procedure->CallEvaluate(m_outputs, &status) >= 0;
  RememberArguments(x);
  return m_called;
}

const TQValue* ProceduralExpressionNode::Evaluate(const double* x) {
  // Runs the procedure for this node each time, without looking at the outputs its first node may
  // already hold.
  if (!Call(x)) {
    // The previous value stays, marked as not a result of this point.
    m_value.Indeterminate();
    return &m_value;
  }
  m_value = m_outputs[m_output - 1];
  return &m_value;
}

double ProceduralExpressionNode::EvaluateReal(const double* x, bool force) {
  ProceduralExpressionNode* owner = CallOwner();
  // At one point x, node 1 calls the procedure, and nodes 2 and 3 then read m_outputs[1] and
  // m_outputs[2] of node 1. If x has changed since, the follower makes node 1 call again. With
  // force, the node calls into its own buffers and leaves those of the first node alone.
  if (owner == this || force || !owner->m_called || !owner->SameArguments(x)) {
    ProceduralExpressionNode* caller = force ? this : owner;
    if (!caller->Call(x)) return m_real = velt::rules::kNaN;
    return m_real = caller->m_outputs[m_output - 1];
  }
  if (!Usable() || m_output > static_cast<uint32_t>(owner->m_outputCount)) return m_real = velt::rules::kNaN;
  return m_real = owner->m_outputs[m_output - 1];
}

void ProceduralExpressionNode::EvaluateStep(const double* x, bool real, bool force) {
  if (real) {
    EvaluateReal(x, force);
  } else {
    Evaluate(x);
  }
}

bool ProceduralExpressionNode::CallDerivatives(const double* x) {
  if (!Usable()) return false;
  m_procedure->SetLookupContext(velt::CurrentContextObject());
  int status = 0;
  m_derived = m_procedure->CallDerivatives(m_matrix, &status) >= 0;
  // The matrix is filed under the point of the last Call. The values in x are not assigned here,
  // so the point must have been evaluated before its derivatives are asked for.
  for (size_t i = 0; i < m_arguments.size(); ++i) m_derivativePoint[i] = m_callPoint[i];
  (void)x;
  return m_derived;
}

bool ProceduralExpressionNode::ArgumentDerivatives(double* grad, bool active, int* slotList, int* slotCount,
                                                   bool force, const double* x) {
  auto record = [&](int32_t slot) {
    if (slotList != nullptr && slotCount != nullptr) slotList[(*slotCount)++] = slot;
  };
  // An inactive call still writes zeros and records its slots, so the caller finds no stale
  // gradient entries.
  if (!active) {
    for (ExpressionNode* a : m_arguments) {
      if (a->DerivativeSlot() < 0) continue;
      grad[a->DerivativeSlot()] = 0.0;
      record(a->DerivativeSlot());
    }
    return true;
  }
  ProceduralExpressionNode* owner = force ? this : CallOwner();
  // A later Call at another point changes m_callPoint and so outdates the matrix. A NaN in the
  // point also makes the two unequal and forces a new call.
  const bool current = owner->m_derived && owner->m_derivativePoint == owner->m_callPoint;
  if (owner == this || force || !current) {
    if (!owner->CallDerivatives(x)) return false;
  }
  if (!Usable()) return false;
  const size_t nargs = m_arguments.size();
  for (size_t i = 0; i < nargs; ++i) {
    const int32_t slot = m_arguments[i]->DerivativeSlot();
    if (slot < 0) continue;
    // One row per output, one column per argument: with 3 arguments, output 2 and argument i = 1
    // read cell (2 - 1) * 3 + 1 = 4.
    grad[slot] = owner->m_matrix[(m_output - 1) * nargs + i];
    record(slot);
  }
  return true;
}

bool ProceduralExpressionNode::Derivatives2(const double* x, double* grad, bool active, int* slotList,
                                            int* slotCount, bool force) {
  return ArgumentDerivatives(grad, active, slotList, slotCount, force, x);
}

bool ProceduralExpressionNode::Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool force) {
  return ArgumentDerivatives(grad, active, slotList, slotCount, force, nullptr);
}

void ProceduralExpressionNode::PropagateLinearity(int) {
  for (size_t i = 0; i < m_arguments.size(); ++i) m_arguments[i]->PropagateLinearity(i == 0 ? kLinear : kDiscontinuous);
}

int ProceduralExpressionNode::CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots,
                                           std::vector<int>& classes) {
  bool nonLinear = false;
  // The loop does not stop at the first nonlinear argument, because each one still has to add its
  // terms to the lists.
  for (ExpressionNode* a : m_arguments)
    if (a->CollectTerms(objects, slots, classes) > kLinear) nonLinear = true;
  return nonLinear ? kDiscontinuous : kLinear;
}

void ProceduralExpressionNode::BuildLists(std::vector<ExpressionNode*>&, std::vector<ExpressionNode*>& terms) {
  // The arguments go in as terms of their own; the call node does not add itself.
  terms.insert(terms.end(), m_arguments.begin(), m_arguments.end());
}

void ProceduralExpressionNode::Print(std::string& out, const double*) const {
  out += "call ";
  if (m_procedure != nullptr && m_procedure->Name() != nullptr) out += m_procedure->Name();
  out += "()";
}
