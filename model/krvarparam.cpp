/*
 * Makes a variable or parameter node act as its own VALUE property and as the holder of its system
 * properties. Lookups answer the node itself for VALUE and pass other names to KR_Type, while
 * retraction, the check for inactive assignments and the cancelling of activity treat the node's
 * own records first and then its property list. The first part holds the number helpers used by
 * the clipping templates of the header. The virtual answers near the end suit a plain parameter,
 * and variables override several of them.
 */
#include "model/krvarparam.h"

#include "model/kractivity.h"

#include <climits>
#include <cstring>
#include <string>

#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "model/krnames.h"
#include "model/krvariable.h"

namespace {

constexpr int kFullNameSize = 256;

}  // namespace

namespace velt {

// TqPrint uses these as format strings for arguments of the template type Number, so this set goes
// with double and the next with int. Number, full name and bound must keep that order in a changed
// text.
const ClipTexts kRealParameterClipTexts{
    "Assignment of %.15g to %s is less than lower bound of %.15g, clipping VALUE to LOWER",
    "Assignment of %.15g to %s exceeds upper bound of %.15g, clipping VALUE to UPPER",
    "Assignment of %.15g to %s.LOWER exceeds the parameter's VALUE of %.15g, clipping bound to VALUE",
    "Assignment of %.15g to %s.UPPER is less than the parameter's VALUE of %.15g, clipping bound to VALUE",
};

const ClipTexts kIntegerParameterClipTexts{
    "Assignment of %d to %s is less than lower bound of %d, clipping VALUE to LOWER",
    "Assignment of %d to %s exceeds upper bound of %d, clipping VALUE to UPPER",
    "Assignment of %d to %s.LOWER exceeds the parameter's VALUE of %d, clipping bound to VALUE",
    "Assignment of %d to %s.UPPER is less than the parameter's VALUE of %d, clipping bound to VALUE",
};

// Logical and specification values count as numbers too; the helpers below treat whatever is not
// real as an integer.
bool IsNumericValue(const KR_Value* value) {
  const uint16_t code = value->ValueType();
  return code == TQValue::kInteger || code == TQValue::kLogical || code == TQValue::kReal || code == TQValue::kSpec;
}

namespace {

// Truncation toward zero, saturated at the int range; NaN is 0.
int SaturatedInteger(double x) {
  // NaN is the one value unequal to itself. It has to be caught first, because it fails both range
  // tests and its cast to int would be undefined.
  if (!(x == x)) return 0;
  // A cast of a double outside the int range is undefined, so the ends are tested first: 3e9 gives
  // INT_MAX, -3e9 gives INT_MIN, and -2.7 reaches the cast and gives -2.
  if (x >= 2147483647.0) return INT_MAX;
  if (x <= -2147483648.0) return INT_MIN;
  return static_cast<int>(x);
}

}  // namespace

// The value keeps its own type: a bound of 2.7 goes into a real as 2.7 and into an integer as 2.
void StoreNumber(KR_Value* value, double x) {
  if (value->ValueType() == TQValue::kReal) {
    value->ResetValue(x);
    return;
  }
  // An integer value clipped to a bound beyond the int range takes the
  // nearer end of the range.
  KR_Value number(SaturatedInteger(x), 0u);
  value->SetValue(&number);
}

int SaturatedInteger(const KR_Value* value) {
  return value->ValueType() == TQValue::kReal ? SaturatedInteger(value->Real()) : value->Integer();
}

// The property text is printed straight after the full name, so it must bring its own dot, as in
// ".LOWER". The fixed answer lets a clipping function return this call directly.
KR_AssignStatus RejectNonNumeric(const KR_Containable& node, const char* property) {
  char name[kFullNameSize];
  TqPrint(0, "Assignment of a value that is not a number to %s%s has been rejected", node.FullName(name, kFullNameSize),
          property);
  return KR_AssignRejected;
}

}  // namespace velt

KR_VarParam::~KR_VarParam() = default;

bool KR_VarParam::HasValue() const { return true; }
bool KR_VarParam::IsValue() const { return true; }

KR_Containable* KR_VarParam::FindProperty(const char* path) {
  if (path != nullptr && velt::LookupNameMatches(path, "VALUE")) return this;
  return KR_Type::FindProperty(path);
}

// VALUE has two ids: its plain position 1, and the 10001 that PropertyNameToId makes from a count
// starting at 0. A subclass with five names using the header's templates turns VALUE into 10006,
// and its lookup takes 5 off again before it arrives here.
KR_Containable* KR_VarParam::FindPropertyById(int id) {
  if (id == 1 || id == 10001) return this;
  return KR_Type::FindPropertyById(id - 1);
}

void KR_VarParam::PropertyNameToId(const char* name, int& id) {
  ++id;
  if (name != nullptr && velt::LookupNameMatches(name, "VALUE")) {
    id += 10000;
    return;
  }
  KR_Type::PropertyNameToId(name, id);
}

// Lookup is enough to create, since a class's name table answers through accessors that make the
// property on first use.
KR_Containable* KR_VarParam::CreateMissingProperty(const char* path) { return FindProperty(path); }

void KR_VarParam::DumpStructure() {
  char name[kFullNameSize];
  TqPrint(0, "%s: %s", FullName(name, kFullNameSize), VarVal());
  for (uint16_t i = 0; i < m_properties.Elements(); ++i) m_properties.Property(i)->DumpStructure();
}

void KR_VarParam::PropertyIterator(PropertyIteratorFunction& visitor) { visitor.Visit(this); }

const char* KR_VarParam::KR_DefaultDESCRIPTION() const { return "Parameter exported from VELT"; }

KR_VarParamProp* KR_VarParam::GetProperty(const char* name, KR_Value* defaultValue, int flags) {
  return m_properties.GetProperty(name, this, defaultValue, flags);
}

// Bit 2 of properties selects the node's own value, 4 LOWER and 8 UPPER; a mask of 6 thus retracts
// the value and LOWER. The property list reacts to the all-ones mask alone, and then covers the
// bounds as well, which is why the separate bounds step leaves that mask out.
bool KR_VarParam::RetractParameter(unsigned precedence, int kinds, unsigned properties, bool withBounds) {
  if ((kinds & 4) == 0) return false;
  bool changed = false;
  if ((properties & 2u) != 0 && RetractRecord(precedence)) changed = true;
  if (m_properties.RetractNonModelAssignment(nullptr, precedence, kinds, properties)) changed = true;
  if (withBounds && properties != 0xFFFFFFFFu) {
    if ((properties & 4u) != 0) {
      if (KR_VarParamProp* lower = m_properties.Find("LOWER"); lower != nullptr && lower->RetractRecord(precedence)) {
        changed = true;
      }
    }
    if ((properties & 8u) != 0) {
      if (KR_VarParamProp* upper = m_properties.Find("UPPER"); upper != nullptr && upper->RetractRecord(precedence)) {
        changed = true;
      }
    }
  }
  return changed;
}

bool KR_VarParam::RetractNonModelAssignment(KR_IncrementalUpdate*, unsigned precedence, int kinds,
                                            unsigned properties) {
  return RetractParameter(precedence, kinds, properties, false);
}

void KR_VarParam::CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) {
  KR_VarParamProp::CheckForInactiveAssignmentsNeedingResetting(level, table);
  // Walks from the end, so that a property leaving the list during its own call does not shift
  // those still to be visited.
  for (uint16_t i = m_properties.Elements(); i-- > 0;) {
    m_properties.Property(i)->CheckForInactiveAssignmentsNeedingResetting(level, table);
  }
}

bool KR_VarParam::ReconcileEOToSM(KR_IncrementalUpdate*, int) { return false; }

// Parameters keep their equation-oriented records.
void KR_VarParam::DestroyingEO() {}

void KR_VarParam::RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) {
  NotifyDependents(context);
  for (uint16_t i = m_properties.Elements(); i-- > 0;) {
    m_properties.Property(i)->RemoveActivityAndCancelDependencyForPropertiesControlledBy(context);
  }
}

// With params null this just counts; with an array it stores the node at the index counted so far.
// A parameter is listed whatever the context and leaves the variable arguments alone.
int KR_VarParam::GetParamsAndActiveVars(const KR_IncrementalUpdate*, KR_VarParam** params, int& nParams,
                                        KR_Variable**, int&) {
  if (params != nullptr) {
    // The fill pass writes into arrays sized by the count pass; a tree that
    // changed in between must not write past them.
    if (!velt::HasRoomFor(false, nParams)) {
      velt::ReportActivityOverrun();
      return 0;
    }
    params[nParams] = this;
  }
  ++nParams;
  return 0;
}

KR_SpecType KR_VarParam::CurrSpec() { return KR_SpecFixed; }
int KR_VarParam::KR_PQCol() const { return 0; }
int KR_VarParam::KR_PQRow() const { return 0; }
bool KR_VarParam::IsDerivative() const { return false; }
bool KR_VarParam::IsRealVariable() const { return false; }
int64_t KR_VarParam::VarPtr(const KR_IncrementalUpdate*) { return 0; }

namespace {

// Appending a null pointer to a std::string is undefined, so a null text adds nothing.
void AppendText(std::string& out, const char* text) { out += text != nullptr ? text : ""; }

}  // namespace

// System properties come first, then the node's value, then the specification. For a node "x" with
// a user LOWER printed as "1" and a value printed as "5" the text is "x.LOWER:1;\nx:5;\n": length
// grows by 16, and the buffer needs 17 bytes.
void KR_VarParam::PrintUserAssignments(const char* name, int& length, char* buffer) const {
  // The text is built here and copied out, so that the measuring and the
  // printing pass agree and nothing is written past what was measured.
  std::string text;
  for (uint16_t i = 0; i < m_properties.Elements(); ++i) {
    const KR_VarParamProp* property = m_properties.Property(i);
    if (!property->IsUserAssignment() || velt::EqualFolded(property->Name(), "UNITS")) continue;
    AppendText(text, name);
    text += '.';
    AppendText(text, property->Name());
    text += ':';
    AppendText(text, property->VarVal());
    text += ";\n";
  }
  if (IsUserAssignment() || IsServerAssignment()) {
    auto* self = const_cast<KR_VarParam*>(this);
    const bool structure = self->ContainerDerivesFrom("Global structure reference name exported from VELT");
    // The prefix is state shared by all values, so it is set just around the one VarVal call and
    // emptied again at once.
    if (structure) KR_Value::SetValuePrefix("Structures.");
    const std::string value = VarVal();
    if (structure) KR_Value::SetValuePrefix("");
    if (IsComponentListName() && IsUserAssignment() && velt::EqualFolded(value.c_str(), "\"Default\"")) {
      // A component list left at its default ends the output.
    } else {
      AppendText(text, name);
      text += ':';
      text += value;
      text += ";\n";
    }
  }
  if (IsRealVariable()) {
    const auto* variable = dynamic_cast<const KR_Variable*>(this);
    const KR_VarParamProp* spec = variable != nullptr ? variable->SpecProperty() : nullptr;
    if (spec != nullptr && spec->IsUserAssignment()) {
      AppendText(text, name);
      text += ':';
      AppendText(text, spec->VarVal());
      text += ";\n";
    }
  }
  if (buffer != nullptr) std::memcpy(buffer + length, text.data(), text.size());
  length += static_cast<int>(text.size());
  // length already points past the new text, so the terminator lands there and the next call
  // overwrites it with its own text.
  if (buffer != nullptr) buffer[length] = '\0';
}
