// Connected inlet ports: while a stream is connected to an input-only port
// of a block with "fixconnectedinletports" on, the port's variables are
// inputs of the block (Fixed), and free again when it is disconnected.  The
// fixing is done on the block that owns the model's sequential-modular form,
// at one precedence word that the retraction uses too, so that a disconnect
// leaves no fixing behind whatever form the block is.
#include <cstring>
#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "foundation/krvalue.h"
#include "foundation/tqprint.h"
#include "framework/utils/rtohostrecords.h"
#include "model/krmatrix.h"
#include "model/krvariable.h"

namespace {

constexpr uint32_t kSequentialFixing = 0x3F000000u;  // level 126
constexpr uint32_t kEOInstanceFixing = 0x3E000000u;  // level 124
constexpr int64_t kSpecificationRequest = 0x101;
constexpr size_t kStreamNameLimit = 1024;
constexpr int kSpecificationKinds = 7;
constexpr unsigned kAllProperties = 0xFFFFFFFFu;

// A solver variable, or null.
KR_Variable* SolverVariable(KR_Containable* node) {
  if (node == nullptr || !node->IsSolverVariable()) return nullptr;
  return dynamic_cast<KR_Variable*>(node);
}

// The port's variables in order: each contained object, and each element
// of a contained array up to the first that is not a solver variable.
// Gathered first: the assignments that follow may change the tree.
std::vector<KR_Variable*> PortVariables(KR_PortType& port) {
  std::vector<KR_Variable*> variables;
  const int n = port.ContainedObjects();
  for (int i = 0; i < n; ++i) {
    KR_Containable* object = port.ContainedObject(i);
    if (object == nullptr) continue;
    if (!object->IsAnArray()) {
      if (KR_Variable* variable = SolverVariable(object)) variables.push_back(variable);
      continue;
    }
    const int elements = object->ContainedObjects();
    for (int j = 0; j < elements; ++j) {
      KR_Variable* variable = SolverVariable(object->ContainedObject(j));
      if (variable == nullptr) break;
      variables.push_back(variable);
    }
  }
  return variables;
}

bool Changed(KR_AssignStatus status) { return status != KR_AssignUnchanged && status != KR_AssignRejected; }

}  // namespace

uint32_t ORXVELTExp::InletFixingPrecedence() const { return IsEOInstance() ? kEOInstanceFixing : kSequentialFixing; }

bool ORXVELTExp::ConnectPortByName(KR_PortType* port, const char* stream) {
  if (port == nullptr || stream == nullptr) return false;
  // A longer name would be cut into another stream's name: refused whole.
  if (std::strlen(stream) >= kStreamNameLimit) {
    TqPrint(-1, "Stream name for block %s is longer than %d characters", name(),
            static_cast<int>(kStreamNameLimit - 1));
    return false;
  }
  const std::string name(stream);
  const velt::CurrentControllerGuard guard;
  const bool form = FormFlag();
  KR_ModelType::m_iEqnContext = form ? 1 : 0;
  const bool connected = port->Connect(name.c_str(), form);
  ChangeStructure();
  if (KR_AdapterNotify* notifier = port->Notifier(form)) notifier->Connect(port, true);
  return connected;
}

void* ORXVELTExp::TransferPortStream(KR_PortType* port, ORXVELTPort*, bool connected) {
  // The fixing belongs to the block of the sequential-modular form; a twin
  // has one partner, which is no twin.
  ORXVELTExp* owner = this;
  while (ORXVELTExp* partner = owner->Partner()) {
    if (partner == this) break;
    owner = partner;
  }
  const velt::CurrentControllerGuard guard;
  KR_ModelType::m_iEqnContext = 0;
  if (port != nullptr) {
    owner->TransferOnOwner(*port, connected);
  } else {
    owner->ChangeStructure();
    owner->DegreesOfFreedom();
  }
  // The model follows the stream it was given: no other to hand back.
  return nullptr;
}

void ORXVELTExp::TransferOnOwner(KR_PortType& port, bool connected) {
  const bool inletOnly = (static_cast<int>(port.Direction()) & KR_DirectionAny) == KR_DirectionInlet;
  if (inletOnly && !port.IsAMultiport() && FixConnectedInletPorts()) {
    ChangeStructure();
    rto_varlst_t* vars = HostVarList();
    if (vars != nullptr && m_vstart <= m_vstop) {
      const velt::EOAccessScope eoAccess(false);
      for (KR_Variable* variable : PortVariables(port)) {
        if (connected) {
          const KR_SpecType before = variable->CurrSpec();
          KR_Value fixed(KR_SpecFixed, InletFixingPrecedence());
          if (!Changed(AssignSpec(variable, fixed, KR_SpecFixed)) || !variable->IsActive(this)) continue;
          PushInletSpecification(vars, *variable, before == KR_SpecInitial ? VAR_SPEC_INITIAL : VAR_SPEC_FIXED);
        } else {
          if (!RetractInletSpec(variable) || !variable->IsActive(this)) continue;
          PushInletSpecification(vars, *variable, velt::HostSpecificationCode(*variable, this));
        }
      }
    }
  }
  ChangeStructure();
  DegreesOfFreedom();
}

void ORXVELTExp::PushInletSpecification(rto_varlst_t* vars, KR_Variable& variable, int code) {
  const int host = variable.ActiveVarNumber(this);
  // A number outside the block's slice is no variable of this block.
  if (host < m_vstart || host > m_vstop) return;
  rto_var_t record;
  if (!rtovarlst_inq_var(vars, host, kSpecificationRequest, &record)) return;
  const int status = varSetSpec(record.status, code);
  if (status == record.status) return;
  {
    const velt::HostNotificationSuppression quiet;
    rtovarlst_set_var_status(vars, host, status);
  }
  AnnounceVariableSpecification(record.name);
}

KR_AssignStatus ORXVELTExp::AssignSpec(KR_Variable* variable, KR_Value& value, int spec) {
  if (variable == nullptr) return KR_AssignRejected;
  KR_Variable* derivative = variable->IsState() ? variable->Derivative() : nullptr;
  const KR_SpecType derivativeSpec = derivative != nullptr ? derivative->CurrSpec() : KR_SpecFree;
  value = KR_Value(static_cast<KR_SpecType>(spec), value.Word());
  const KR_AssignStatus status = variable->SPEC().Assign(&value);
  if (Changed(status)) {
    if (derivative != nullptr) {
      // The derivative keeps its specification, at the same precedence.
      KR_Value kept(derivativeSpec, value.Word());
      derivative->SPEC().Assign(&kept);
    }
    MarkDOFUnknown();
  }
  return status;
}

bool ORXVELTExp::RetractInletSpec(KR_Variable* variable) {
  if (variable == nullptr || variable->SpecProperty() == nullptr) return false;
  // The word that fixed it: an EO instance fixes below the sequential level.
  const uint32_t word = InletFixingPrecedence();
  if (!variable->SpecProperty()->RetractNonModelAssignment(nullptr, word, kSpecificationKinds, kAllProperties))
    return false;
  if (variable->IsState()) {
    if (KR_Variable* derivative = variable->Derivative(); derivative != nullptr && derivative->SpecProperty() != nullptr)
      derivative->SpecProperty()->RetractNonModelAssignment(nullptr, word, kSpecificationKinds, kAllProperties);
  }
  MarkDOFUnknown();
  return true;
}
