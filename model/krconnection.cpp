/*
 * Holds the variable pairs of a connection and carries out its bookkeeping. The constructors fill
 * two parallel lists through AddVariableConnection or the input container's matching; Connect
 * later either counts Jacobian entries or assigns a value to status properties of the ends and
 * pairs. Assignments can notify dependents and retire nodes, so ends and variables are held
 * through watches and checked for null on use. Counting goes through a function registered from
 * another layer.
 */
#include "model/krconnection.h"

#include <new>

#include "foundation/tqprint.h"
#include "model/krcontainer.h"
#include "model/krdeferreddestroy.h"
#include "model/krvariable.h"

KR_Connection::KR_Connection(KR_Container& input, KR_Container& output, int group)
    : m_group(group), m_input(&input), m_output(&output) {
  // Runs in the constructor body, when the pair lists and m_complete are initialised, so pairs can
  // already be added through this.
  input.MatchPortVariables(this, output);
}

KR_Connection::KR_Connection(KR_Variable& input, KR_Variable& output, int group)
    : m_group(group), m_input(&input), m_output(&output) {
  AddVariableConnection(&input, &output);
}

// The complete flag is copied too, so a copy of a connection that lost a pair still reports the
// loss.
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
  bool held = false;
  if (m_from.size() < kMaxPairs) {
    try {
      m_from.emplace_back(from);
      try {
        m_to.emplace_back(to);
        held = true;
      } catch (const std::bad_alloc&) {
        // The second list could not grow, so the first gives its entry back; otherwise From(i) and
        // To(i) would stop belonging together.
        m_from.pop_back();
      }
    } catch (const std::bad_alloc&) {
    }
  }
  if (held) return;
  // Only the first lost pair is reported; later ones find the flag already cleared. The number
  // printed is the count held now, which is below the limit when memory ran out.
  if (m_complete) {
    char one[256];
    char two[256];
    TqPrint(static_cast<int>(0x8000FFFFu), "The connection of %s and %s cannot hold more than %u variable pairs",
            Input() != nullptr ? Input()->FullName(one, sizeof one) : "",
            Output() != nullptr ? Output()->FullName(two, sizeof two) : "", static_cast<unsigned>(m_from.size()));
  }
  m_complete = false;
}

// The index is not checked and must be below Pairs(). The cast holds because only KR_Variable
// pointers are put into the lists.
KR_Variable* KR_Connection::From(PairIndex i) const { return static_cast<KR_Variable*>(m_from[i].Get()); }
KR_Variable* KR_Connection::To(PairIndex i) const { return static_cast<KR_Variable*>(m_to[i].Get()); }

namespace velt {
namespace {

// While this is null, Connect skips the counting but still answers the number of pairs.
ModelNonZeroCounter g_nonZeroCounter = nullptr;

// Assigns value to the property when there is one.  The assignment may
// notify dependents; the property is not touched afterwards.
void AssignTo(KR_VarParamProp* property, KR_Value* value) {
  if (property != nullptr) property->Assign(value);
}

// A null end, an unknown name and a property of another type all give null, which AssignTo
// ignores.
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

// An end that is gone or is no KR_Type has no direction, so two such ends compare as equal in
// Connect.
KR_Direction DirectionOf(KR_Containable* end) {
  auto* typed = dynamic_cast<KR_Type*>(end);
  return typed != nullptr ? typed->Direction() : KR_DirectionNone;
}

}  // namespace

void SetModelNonZeroCounter(ModelNonZeroCounter counter) { g_nonZeroCounter = counter; }

}  // namespace velt

int KR_Connection::Connect(KR_ModelType* model, bool match, KR_Value* value) {
  const int pairs = Pairs();
  KR_Containable* const input = Input();
  KR_Containable* const output = Output();
  // Counting changes no property: 3 pairs add 6 to the model and answer 3.
  if (value == nullptr) {
    // Each connection equation has two Jacobian entries.
    if (model != nullptr && velt::g_nonZeroCounter != nullptr && pairs != 0) velt::g_nonZeroCounter(model, 2 * pairs);
    return pairs;
  }
  // Assignments notify dependents; nodes they retire outlive this walk.
  velt::DeferredDestroyScope deferred;
  if (!match) {
    if (input != nullptr) velt::AssignTo(input->IsConnected(), value);
    if (output != nullptr) velt::AssignTo(output->IsConnected(), value);
  } else if (velt::DirectionOf(input) == velt::DirectionOf(output)) {
    // A port of a model linked to a port of one of its sub-models.
    velt::AssignTo(velt::NamedProperty(input, "ISLINKED"), value);
    velt::AssignTo(velt::NamedProperty(output, "ISLINKED"), value);
    KR_Containable* outputHolder = output != nullptr ? output->Container() : nullptr;
    // The output is the outer end when the input lies inside the output's container, as with an
    // output port on a model and an input port on its sub-model. In all other cases the input is
    // taken as the outer end.
    const bool outputIsOuter = input != nullptr && outputHolder != nullptr && input->IsContainedBy(outputHolder);
    KR_Containable* outer = outputIsOuter ? output : input;
    KR_Containable* inner = outputIsOuter ? input : output;
    KR_VarParamProp* from = outer != nullptr ? outer->IsConnected() : nullptr;
    KR_VarParamProp* to = inner != nullptr ? inner->IsConnected() : nullptr;
    if (from != nullptr && to != nullptr) {
      // The copy carries the connection's own precedence.
      KR_Value copied(*from->GetCurrentValue());
      copied.SetWord(value->Word());
      to->Assign(&copied);
    }
  } else {
    if (input != nullptr) velt::AssignTo(input->IsConnected(), value);
    if (output != nullptr) velt::AssignTo(output->IsConnected(), value);
  }
  // The size and both variables are read afresh for each pair, because assignments made for
  // earlier ones may have removed nodes; a pair with a missing side is skipped.
  for (PairIndex i = 0; i < Pairs(); ++i) {
    KR_Variable* f = From(i);
    KR_Variable* t = To(i);
    if (f == nullptr || t == nullptr) continue;
    const bool fDeclared = f->KR_PQCol() != 0;
    const bool tDeclared = t->KR_PQCol() != 0;
    // Units are lent only when exactly one side has a nonzero column: with 5 and 0 the second
    // borrows from the first, while with 5 and 7 or 0 and 0 neither changes.
    if (fDeclared != tDeclared) {
      KR_Variable& declared = fDeclared ? *f : *t;
      KR_Variable& other = fDeclared ? *t : *f;
      // The real-variable test has to come before the cast, which does no check of its own.
      if (declared.IsRealVariable()) velt::LendUnits(other, static_cast<KR_REALVARIABLE&>(declared));
    }
    // Units are lent for either value of match, but the pairs are marked only when it is true.
    if (match) {
      velt::AssignTo(f->IsMatched(), value);
      velt::AssignTo(t->IsMatched(), value);
    }
  }
  return pairs;
}
