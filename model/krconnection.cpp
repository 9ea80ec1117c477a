#include "model/krconnection.h"

#include "foundation/tqprint.h"
#include "model/krcontainer.h"
#include "model/krdeferreddestroy.h"
#include "model/krvariable.h"

KR_Connection::KR_Connection(KR_Container& input, KR_Container& output, int group)
    : m_group(group), m_input(&input), m_output(&output) {
  input.MatchPortVariables(this, output);
}

KR_Connection::KR_Connection(KR_Variable& input, KR_Variable& output, int group)
    : m_group(group), m_input(&input), m_output(&output) {
  AddVariableConnection(&input, &output);
}

KR_Connection::KR_Connection(const KR_Connection& other)
    : KR_PtrVectorObject(other),
      m_from(other.m_from),
      m_to(other.m_to),
      m_group(other.m_group),
      m_complete(other.m_complete),
      m_input(other.m_input),
      m_output(other.m_output) {}

KR_Connection::~KR_Connection() = default;

void KR_Connection::AddVariableConnection(KR_Variable* from, KR_Variable* to) {
  // Both lists stay the same length: a pair goes in whole or not at all.
  bool held = m_from.Append(from);
  if (held && !m_to.Append(to)) {
    m_from.RemoveAtOffset(static_cast<uint16_t>(m_from.Elements() - 1));
    held = false;
  }
  if (held) return;
  if (m_complete) {
    char one[256];
    char two[256];
    TqPrint(static_cast<int>(0x8000FFFFu), "The connection of %s and %s cannot hold more than %u variable pairs",
            m_input != nullptr ? m_input->FullName(one, sizeof one) : "", m_output != nullptr ? m_output->FullName(two, sizeof two) : "",
            static_cast<unsigned>(m_from.Elements()));
  }
  m_complete = false;
}

KR_Variable* KR_Connection::From(uint16_t i) const { return static_cast<KR_Variable*>(m_from[i]); }
KR_Variable* KR_Connection::To(uint16_t i) const { return static_cast<KR_Variable*>(m_to[i]); }

namespace velt {
namespace {

ModelNonZeroCounter g_nonZeroCounter = nullptr;

// Assigns value to the property when there is one.  The assignment may
// notify dependents; the property is not touched afterwards.
void AssignTo(KR_VarParamProp* property, KR_Value* value) {
  if (property != nullptr) property->Assign(value);
}

KR_VarParamProp* NamedProperty(KR_Containable* end, const char* name) {
  return end != nullptr ? dynamic_cast<KR_VarParamProp*>(end->FindProperty(name)) : nullptr;
}

// The property a connected unit borrows: read-only, created with the
// partner's number, an existing one keeping its value.
void LendUnit(KR_Variable& to, const char* name, int number) {
  KR_Value value(number, 0u);
  value.SetWord(0x3F800000u);
  to.Properties().GetProperty(name, &to, &value, KR_VarParamProps::kReadOnly);
}

void LendUnits(KR_Variable& to, KR_REALVARIABLE& declared) {
  LendUnit(to, "LINK_PQNUM", declared.KR_GetPQNum());
  LendUnit(to, "LINK_BASEUOM", declared.KR_GetBaseUOMNum());
  LendUnit(to, "LINK_DISPLAYUOM", declared.KR_GetDisplayUOMNum());
}

KR_Direction DirectionOf(KR_Containable* end) {
  auto* typed = dynamic_cast<KR_Type*>(end);
  return typed != nullptr ? typed->Direction() : KR_DirectionNone;
}

}  // namespace

void SetModelNonZeroCounter(ModelNonZeroCounter counter) { g_nonZeroCounter = counter; }

}  // namespace velt

int KR_Connection::Connect(KR_ModelType* model, bool match, KR_Value* value) {
  const int pairs = m_from.Elements();
  if (value == nullptr) {
    // Each connection equation has two Jacobian entries.
    if (model != nullptr && velt::g_nonZeroCounter != nullptr && pairs != 0) velt::g_nonZeroCounter(model, 2 * pairs);
    return pairs;
  }
  // Assignments notify dependents; nodes they retire outlive this walk.
  velt::DeferredDestroyScope deferred;
  if (!match) {
    if (m_input != nullptr) velt::AssignTo(m_input->IsConnected(), value);
    if (m_output != nullptr) velt::AssignTo(m_output->IsConnected(), value);
  } else if (velt::DirectionOf(m_input) == velt::DirectionOf(m_output)) {
    // A port of a model linked to a port of one of its sub-models.
    velt::AssignTo(velt::NamedProperty(m_input, "ISLINKED"), value);
    velt::AssignTo(velt::NamedProperty(m_output, "ISLINKED"), value);
    KR_Containable* outputHolder = m_output != nullptr ? m_output->Container() : nullptr;
    const bool outputIsOuter = m_input != nullptr && outputHolder != nullptr && m_input->IsContainedBy(outputHolder);
    KR_Containable* outer = outputIsOuter ? m_output : m_input;
    KR_Containable* inner = outputIsOuter ? m_input : m_output;
    KR_VarParamProp* from = outer != nullptr ? outer->IsConnected() : nullptr;
    KR_VarParamProp* to = inner != nullptr ? inner->IsConnected() : nullptr;
    if (from != nullptr && to != nullptr) {
      // The copy carries the connection's own precedence.
      KR_Value copied(*from->GetCurrentValue());
      copied.SetWord(value->Word());
      to->Assign(&copied);
    }
  } else {
    if (m_input != nullptr) velt::AssignTo(m_input->IsConnected(), value);
    if (m_output != nullptr) velt::AssignTo(m_output->IsConnected(), value);
  }
  for (uint16_t i = 0; i < m_from.Elements(); ++i) {
    KR_Variable* f = From(i);
    KR_Variable* t = To(i);
    if (f == nullptr || t == nullptr) continue;
    const bool fDeclared = f->KR_PQCol() != 0;
    const bool tDeclared = t->KR_PQCol() != 0;
    if (fDeclared != tDeclared) {
      KR_Variable& declared = fDeclared ? *f : *t;
      KR_Variable& other = fDeclared ? *t : *f;
      if (declared.IsRealVariable()) velt::LendUnits(other, static_cast<KR_REALVARIABLE&>(declared));
    }
    if (match) {
      velt::AssignTo(f->IsMatched(), value);
      velt::AssignTo(t->IsMatched(), value);
    }
  }
  return pairs;
}
