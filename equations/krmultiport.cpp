/*
 * Checks the variables a port needs before it is shown to the host, and runs a port that takes
 * several streams. The lookup finds a property by name, counts its usable variables into a
 * caller's total, and prints a single reason when it refuses. Connecting and disconnecting both
 * start from the notifier picked by which, do nothing without one, and branch on whether the host
 * kind is mixed solid. CONNECTIONSET is changed by assigning a whole new set with a precedence
 * word, so listeners are told only after the assignment has answered.
 */
#include "equations/krmultiport.h"

#include <cstring>
#include <string>
#include <vector>

#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/krsetvalue.h"
#include "foundation/tqprint.h"
#include "model/krincrementalupdate.h"

namespace velt {

namespace {

// An inactive node still counts when the context holds global data. With a null context only the
// node's own activity decides.
bool Counts(KR_Containable& node, const KR_IncrementalUpdate* context) {
  if (node.IsActive(context)) return true;
  // The controller's answer does not change it; the query is not const.
  auto* controller = const_cast<KR_IncrementalUpdate*>(context);
  return controller != nullptr && controller->HasGlobalData(nullptr);
}

const char* HostKind(KR_HostPortType type) {
  switch (type) {
    case KR_HostPortMoleFraction: return "Mole Fraction";
    case KR_HostPortPolymer: return "Polymer";
    case KR_HostPortInformation: return "Information";
    default: return "User";
  }
}

// Why an array cannot be exposed, or null when it can.
const char* ArrayReason(KR_Containable& array, const KR_IncrementalUpdate* context, const char* varName,
                        int& count, bool rejectEmpty) {
  const int elements = array.ContainedObjects();
  // Settled before element 0 is asked for. An accepted empty array adds nothing to count.
  if (elements == 0) return rejectEmpty ? "array has no elements" : nullptr;
  // Only the first element is tested for being a solver variable; the later ones are tested for
  // activity alone.
  KR_Containable* first = array.ContainedObject(0);
  if (first == nullptr || !first->IsSolverVariable()) return "is not an array of variables";
  int counted = 0;
  const char* inactive = nullptr;
  for (int i = 0; i < elements; ++i) {
    KR_Containable* element = array.ContainedObject(i);
    // A null element is passed over: it is not counted, and it does not make the array inactive.
    if (element == nullptr) continue;
    if (Counts(*element, context)) {
      // count is the caller's running total and keeps these additions even if the array is then
      // refused, while counted covers this array alone. With three elements and the middle one
      // inactive, count rises by 2 and the answer is still a reason.
      ++count;
      ++counted;
    } else if (inactive == nullptr) {
      // Reads the first character, so varName must not be null; FindRequiredPortVariable passes an
      // empty string in place of null.
      inactive = varName[0] == 'Z' ? "array variables are not all active (wrong componentlist?)"
                                   : "array variables are not all active";
    }
  }
  // The order picks the message: no active element at all is reported as such, and the "not all
  // active" text is left for a mixture.
  if (counted > 0 && inactive == nullptr) return nullptr;
  if (counted == 0) return "array variables are not active";
  return inactive;
}

// 127 fills the whole seven-bit level field, so this is the highest level a word can carry: 127
// shifted left by 23 is 0x3F800000.
constexpr uint32_t kSystemLevelWord = PrecedenceWord(127, 0, 0);

// A name cut to what a fixed buffer of the multiport would hold.
std::string Bounded(std::string text) {
  // The buffer size includes the terminator: with 100, a text of 99 characters stays whole and one
  // of 100 or more is cut to 99.
  if (text.size() >= KR_MULTIPORT_BaseType::kNameBuffer) text.resize(KR_MULTIPORT_BaseType::kNameBuffer - 1);
  return text;
}

// A null node, or one that is not a KR_VarParamProp, is answered as rejected, so callers need no
// check of their own.
KR_AssignStatus AssignText(KR_Containable* node, const char* text, uint32_t word) {
  auto* property = dynamic_cast<KR_VarParamProp*>(node);
  if (property == nullptr) return KR_AssignRejected;
  KR_Value value(text, word);
  return property->Assign(&value);
}

KR_AssignStatus AssignSet(KR_STRINGSET& set, KR_StrSetValue* value, uint32_t word) {
  KR_Value v(value, false, word);
  return set.Assign(&v);
}

}  // namespace

KR_Containable* FindRequiredPortVariable(KR_PortType& port, const KR_IncrementalUpdate* context,
                                         const char* portName, const char* varName, int& count, bool mustBeArray,
                                         bool rejectEmpty) {
  const char* name = varName != nullptr ? varName : "";
  KR_Containable* found = port.FindProperty(name);
  const char* reason = nullptr;
  // A missing property and a non-array share this branch, so a missing array is reported as "is
  // not an array" and a missing scalar as "variable is not found".
  if (found == nullptr || !found->IsAnArray()) {
    if (mustBeArray) {
      reason = "is not an array";
    } else if (found == nullptr || !found->IsSolverVariable()) {
      reason = "variable is not found";
    } else if (Counts(*found, context)) {
      ++count;
      return found;
    } else {
      reason = "variable is not active";
    }
  } else if (!mustBeArray) {
    reason = "is an array";
  } else {
    reason = ArrayReason(*found, context, name, count, rejectEmpty);
    if (reason == nullptr) return found;
  }
  const KR_HostPortType type = port.HostPortType();
  // This only chooses the word in the message; the port's type is not changed here. A polymer port
  // refused over an array other than Z prints MOLEFRACTION, every other refusal prints
  // UNSPECIFIED.
  const bool polymerArray = type == KR_HostPortPolymer && mustBeArray && std::strcmp(name, "Z") != 0;
  TqPrint(0, "Cannot expose %s as a %s port: %s %s (port type will be %s)", portName != nullptr ? portName : "",
          HostKind(type), name, reason, polymerArray ? "MOLEFRACTION" : "UNSPECIFIED");
  return nullptr;
}

}  // namespace velt

// --- KR_MULTIPORT_BaseType ------------------------------------------------------

KR_MULTIPORT_BaseType::KR_MULTIPORT_BaseType() : MIN_CONNECTIONS(false), MAX_CONNECTIONS(false), CONNECTIONSET(false) {
  MIN_CONNECTIONS.AddProperty(this, "MIN_CONNECTIONS", "Minimum number of connections to this multiport",
                              KR_DirectionNone, true);
  MAX_CONNECTIONS.AddProperty(this, "MAX_CONNECTIONS", "Maximum number of connections to this multiport",
                              KR_DirectionNone, true);
  CONNECTIONSET.AddProperty(this, "CONNECTIONSET", "Multiport connection set", KR_DirectionNone, true);
  // The limits start at 0 and 10000 with precedence word 0, the lowest value of the word, whereas
  // the empty connection set is assigned at level 127.
  KR_Value none(0, 0u);
  MIN_CONNECTIONS.Assign(&none);
  KR_Value most(10000, 0u);
  MAX_CONNECTIONS.Assign(&most);
  velt::AssignSet(CONNECTIONSET, new KR_StrSetValue(), velt::kSystemLevelWord);
}

KR_MULTIPORT_BaseType::~KR_MULTIPORT_BaseType() = default;

bool KR_MULTIPORT_BaseType::IsAMultiport() const { return true; }
const char* KR_MULTIPORT_BaseType::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
// Only this type's own text is compared, and the base class is not asked, so a plain port's text
// is answered with false.
bool KR_MULTIPORT_BaseType::ContainerDerivesFrom(const char* typeText) {
  return typeText != nullptr && velt::EqualFolded(typeText, KR_ContainerId());
}

// As for a port, the notifier is read again after every call out (the
// model library's, an assignment's, the notifier's own), since it may have
// been released or replaced meanwhile.
bool KR_MULTIPORT_BaseType::Connect(const char* stream, bool which) {
  if (Notifier(which) == nullptr) return false;
  const std::string name = velt::Bounded(stream != nullptr ? stream : "");
  if (HostPortType() != KR_HostPortMixedSolid) {
    KR_PortType* port = CreateConnectionPort(name.c_str(), velt::kSystemLevelWord);
    KR_AdapterNotify* notifier = Notifier(which);
    return notifier != nullptr && notifier->ConfirmConnect(port, name.c_str());
  }
  // Bounded a second time because the suffix can pass the limit again: 99 characters plus five
  // make 104, cut back to 99.
  const std::string mixed = velt::Bounded(name + "MIXED");
  if (KR_Containable* holder = Container()) {
    // The container's property is named after this port, so a port called FEED looks for FEEDName.
    // It receives the stream's name without the MIXED suffix.
    const std::string property = velt::Bounded(std::string(Name() != nullptr ? Name() : "") + "Name");
    if (KR_Containable* found = holder->FindProperty(property.c_str()))
      velt::AssignText(found, name.c_str(), velt::kSystemLevelWord);
  }
  KR_PortType* port = CreateConnectionPort(mixed.c_str(), velt::kSystemLevelWord);
  KR_AdapterNotify* confirming = Notifier(which);
  const bool confirmed = confirming != nullptr && confirming->ConfirmConnect(port, mixed.c_str());
  if (port != nullptr) {
    if (KR_Containable* substream = port->FindProperty("SubstreamName")) {
      // The access word is static and so shared by all assignments; it is cleared for this one
      // only and put back straight after.
      const uint32_t saved = KR_AssignmentPrecedence::m_iEOAccess;
      KR_AssignmentPrecedence::m_iEOAccess = 0;
      velt::AssignText(substream, "MIXED", velt::kSystemLevelWord);
      KR_AssignmentPrecedence::m_iEOAccess = saved;
    }
  }
  // Sent for a mixed port even when the confirmation was refused; the return value reports the
  // confirmation alone.
  if (KR_AdapterNotify* notifier = Notifier(which)) notifier->Connect(port, true);
  return confirmed;
}

bool KR_MULTIPORT_BaseType::Disconnect(const char* stream, bool which) {
  // Kept to the end, because only the notifier that was silenced here may be enabled again.
  KR_AdapterNotify* disabled = Notifier(which);
  if (disabled == nullptr) return false;
  disabled->DisableNotify(stream, which);
  KR_AssignStatus status = KR_AssignUnchanged;
  if (HostPortType() != KR_HostPortMixedSolid) {
    // Works on a copy, so CONNECTIONSET changes only through the assignment, whose status tells
    // whether anything changed. A null stream leaves the copy whole.
    auto* rest = new KR_StrSetValue(static_cast<const KR_SetValue&>(CONNECTIONSET));
    if (stream != nullptr) *rest -= stream;
    status = velt::AssignSet(CONNECTIONSET, rest, velt::kSystemLevelWord);
  } else {
    // Every connection port from the last to the second: the first one
    // stays, as the host expects of a mixed port.  A port's name is the
    // stream's wrapped in one character on each side.
    std::vector<KR_PortType*> ports;
    // The ports are gathered before the first one is disconnected, so the index walk does not
    // depend on what disconnecting does to the contained objects.
    for (int i = 0; i < ContainedObjects(); ++i)
      if (auto* port = dynamic_cast<KR_PortType*>(ContainedObject(i))) ports.push_back(port);
    // With three ports the body sees 2, then 1, and stops before 0. With none, the test 0 > 1
    // fails at once, so the unsigned index is not used after it wraps.
    for (size_t i = ports.size(); i-- > 1;) {
      const std::string name = ports[i]->Name() != nullptr ? ports[i]->Name() : "";
      // Guards the subtraction below, which would wrap for a shorter name. A name such as (S1)
      // yields S1.
      if (name.size() < 2) continue;
      ports[i]->Disconnect(name.substr(1, name.size() - 2).c_str(), which);
    }
    status = velt::AssignSet(CONNECTIONSET, new KR_StrSetValue(), velt::kSystemLevelWord);
  }
  // Both unchanged and rejected mean the set is as it was, so no notice is sent and the answer is
  // false.
  const bool changed = status != KR_AssignUnchanged && status != KR_AssignRejected;
  KR_AdapterNotify* notifier = Notifier(which);
  if (changed && notifier != nullptr) notifier->Connect(this, false);
  // Notices are enabled again on the notifier that disabled them, while it
  // is still held (and so alive).
  if (Notifier(which) == disabled) disabled->EnableNotify();
  return changed;
}

// A null stream assigns an empty set. PrecedenceWord masks its parts, so a level of 128 becomes 0
// instead of ranking above 127.
void KR_MULTIPORT_BaseType::AddInternalConnectionStream(const char* stream, int level, int l2, int l3) {
  auto* set = new KR_StrSetValue();
  if (stream != nullptr) *set += stream;
  velt::AssignSet(CONNECTIONSET, set, velt::PrecedenceWord(level, l2, l3));
}
