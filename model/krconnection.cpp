#include "model/krconnection.h"

#include "model/krcontainer.h"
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
      m_input(other.m_input),
      m_output(other.m_output) {}

KR_Connection::~KR_Connection() = default;

void KR_Connection::AddVariableConnection(KR_Variable* from, KR_Variable* to) {
  // Both lists stay the same length: a pair goes in whole or not at all.
  if (!m_from.Append(from)) return;
  if (!m_to.Append(to)) m_from.RemoveAtOffset(static_cast<uint16_t>(m_from.Elements() - 1));
}

KR_Variable* KR_Connection::From(uint16_t i) const { return static_cast<KR_Variable*>(m_from[i]); }
KR_Variable* KR_Connection::To(uint16_t i) const { return static_cast<KR_Variable*>(m_to[i]); }
