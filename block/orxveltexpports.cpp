// Port exposure: every exported model port becomes a host port of the
// block, with its variables listed in the order the host expects.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "block/orxveltexp.h"
#include "block/orxveltport.h"
#include "equations/krmodeltype.h"
#include "equations/krmultiport.h"
#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "framework/core/complistmanager.h"
#include "model/krcomponentlist.h"
#include "model/krmatrix.h"
#include "model/krvariable.h"

namespace {

// The order is the host's: ExposePort writes these five at positions 1 to 5, so the first "Z"
// element lands on 6. One missing name is enough to make the port unspecified.
constexpr const char* kMaterialScalars[] = {"F", "T", "P", "H", "V"};
// It is all six or none. If one is missing, the port goes on as a mole fraction port without
// polymer variables.
constexpr const char* kPolymerArrays[] = {"PolScalar", "PolSeg", "PolSite", "PolSiteSeg", "CatScalar", "CatSite"};
// Substream tables: the scalars, then "Z", then the component-attribute arrays.
constexpr const char* kConventionalTable[] = {"F",      "T",      "P",      "H",      "V",       "Z",
                                              "CAUSR1", "CAUSR2", "CAUSR3", "CAUSR4", "CAUSR5",  "CAUSRA",
                                              "CAUSRB", "CAUSRC", "CAUSRD", "CAUSRE", "CACLASS0"};
// In both substream tables ZEntry finds the first name that starts with "Z", so no scalar may
// start with that letter. The attribute arrays are walked only up to the first one the sub-port
// lacks: a port with "ULTANAL" but no "PROXANAL" shows no attributes.
constexpr const char* kNonconventionalTable[] = {"Fm", "T",        "P",       "Hm",       "Vm",
                                                 "Zm", "PROXANAL", "ULTANAL", "SULFANAL", "GENANAL"};
// The longest component name of a mixed/solid port; a longer one makes
// the port unspecified rather than be cut into another name.
constexpr size_t kMaxComponentName = 40;
// The mixed substream and at most this many solid substreams.
constexpr int kMaxSolidSubstreams = 4;

// Host port type by model port kind: 1 material, 2 information, 0
// unspecified (every other kind, the default user kind among them).
struct HostKind {
  KR_HostPortType kind;
  int hostType;
  const char* name;  // in messages
};
// The mixed/solid kind has no row because ExposePort hands it to ExposeSolidPort before the table
// is asked.
constexpr HostKind kHostKinds[] = {
    {KR_HostPortMoleFraction, 1, "Mole Fraction"},
    {KR_HostPortPolymer, 1, "Polymer"},
    {KR_HostPortInformation, 2, "Information"},
};
constexpr HostKind kUserKind = {KR_HostPortUser, 0, "User"};

const HostKind& HostKindOf(KR_HostPortType kind) {
  for (const HostKind& k : kHostKinds)
    if (k.kind == kind) return k;
  return kUserKind;
}

struct PortName {
  std::string name;
  bool element = false;
};

// The parenthesis alone is not enough, since it only tells an array element. The array that holds
// the port must itself sit in a multiport.
bool IsElementOfMultiport(KR_PortType& port) {
  const char* own = port.Name();
  if (own == nullptr || own[0] != '(') return false;
  KR_Containable* array = port.Parent();
  KR_Containable* holder = array != nullptr ? array->Container() : nullptr;
  return holder != nullptr && holder->IsAMultiport();
}

// The full name, never cut: a name that fills the buffer is asked again
// with a larger one.
std::string WholeFullName(const KR_Containable& node) {
  std::vector<char> buffer(1024);
  for (;;) {
    node.FullName(buffer.data(), static_cast<int>(buffer.size()));
    const size_t length = std::strlen(buffer.data());
    // A name that leaves no spare byte may have been cut, so it is not trusted. With 1024 bytes a
    // length of 1022 is returned, while 1023 leads to another round with 2048.
    if (length + 1 < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

// The last component of the port's full name; for an element of a
// multiport the multiport's member and the element joined by "_".
PortName HostPortName(KR_PortType& port) {
  const std::string full = WholeFullName(port);
  PortName out;
  out.element = IsElementOfMultiport(port);
  const size_t last = full.rfind('.');
  if (last == std::string::npos) {
    out.name = full;
    return out;
  }
  if (!out.element) {
    out.name = full.substr(last + 1);
    return out;
  }
  // With the only dot at index 0, last - 1 would wrap round to the largest value and rfind would
  // find that same dot again, putting the start behind the end.
  const size_t before = last == 0 ? std::string::npos : full.rfind('.', last - 1);
  const size_t start = before == std::string::npos ? 0 : before + 1;
  // For "M.In.(S1)" the last dot is at 4 and the one before at 1, so start is 2 and the name
  // becomes "In_(S1)".
  out.name = full.substr(start, last - start) + "_" + full.substr(last + 1);
  return out;
}

// Only the two bits under mask 12 count. Exactly 4 gives 1; 8, both bits or neither give 2.
int HostDirection(KR_PortType& port) { return (port.Direction() & 12) == 4 ? 1 : 2; }

// A null node, or one that is no variable, gives null. AddPortVariable accepts that and writes
// number 0 for it.
KR_Variable* VariableOf(KR_Containable* node) { return dynamic_cast<KR_Variable*>(node); }

// The component-list reference of a "Z" array's first index set, with one
// reference taken; reason set when there is none to take.
IORXComponentList* ComponentListOf(KR_Containable& z, const char*& reason) {
  auto* matrix = dynamic_cast<KR_Matrix*>(&z);
  KR_Containable* set = matrix != nullptr ? matrix->IndexSet(0) : nullptr;
  // An array over a component list is indexed by the list's components,
  // a set that the list name holds.
  if (set != nullptr && !set->IsComponentListName() && set->Parent() != nullptr && set->Parent()->IsComponentListName())
    set = set->Parent();
  if (set == nullptr || !set->IsComponentListName()) {
    reason = "Z array is not indexed by a componentlist";
    return nullptr;
  }
  auto* names = dynamic_cast<KR_COMPONENTLISTNAME*>(set);
  if (names == nullptr) {
    reason = "Z array is not indexed by a componentlist";
    return nullptr;
  }
  // The activation answers the number of components, or -1 without a list.
  int count = 0;
  IHostComponentList* host = names->HostComponentList(count);
  // No reason is set here, and the callers test the reason rather than the list. A port whose list
  // is not there yet therefore stays a material port and is shown with a null component list.
  if (count < 0 || host == nullptr) return nullptr;
  auto* list = dynamic_cast<IORXComponentList*>(host);
  if (list == nullptr) {
    reason = "failed to get host component list";
    return nullptr;
  }
  // This reference passes to the caller's ListReference, which releases it when the exposure is
  // over. Returning the list without it would release a reference nobody took.
  list->AddRef();
  return list;
}

// The element name without "(" and the last character: the component of
// a "Z" element, the component and attribute of an attribute element.
std::string IndexText(const char* elementName) {
  const std::string name = elementName != nullptr ? elementName : "";
  if (name.size() < 2 || name.front() != '(') return name;
  // "(H2O)" has 5 characters, so the 3 from index 1 give "H2O". "()" gives an empty text.
  return name.substr(1, name.size() - 2);
}

// Owns one reference to a component list. reset takes over a reference already counted and adds
// none, and copying is forbidden because two holders would release the same one. A SubstreamPlan
// cannot be copied either, for that reason.
struct ListReference {
  IORXComponentList* list = nullptr;
  ListReference() = default;
  ListReference(const ListReference&) = delete;
  ListReference& operator=(const ListReference&) = delete;
  ~ListReference() { reset(nullptr); }
  void reset(IORXComponentList* l) {
    if (list != nullptr) list->Release();
    list = l;
  }
};

// Calls f for every exported port of model, in model order; none for a
// global structure.  Each port is reached afresh with the count read
// again: exposing or releasing a port may connect it, and a connection may
// change the model's ports.
template <class F>
void ForEachExportedPort(KR_ModelType* model, F&& f) {
  for (int i = 0; model != nullptr && !model->IsStructureType() && i < model->PortCount(false); ++i) {
    int index = i;  // the walk counts it down
    auto* port = dynamic_cast<KR_PortType*>(model->GetPort(index, false));
    if (port != nullptr && port->IsToBeExported()) f(*port);
  }
}

// A framework port of the model port's name that is not one of ours (one
// restored with the block's stored state) is taken over with its state: it
// leaves the block's list, kept, and a proxy in front of it takes its place.
ORXVELTPort* TakeOverPort(ORXVELTExp& block, orx_port& found, KR_PortType& port) {
  // Only a mixed/solid framework port can stand behind a proxy. For another class the port stays
  // in the block's list untouched, and the caller reports the failure.
  auto* inner = dynamic_cast<orx_mixed_solid_port*>(&found);
  if (inner == nullptr) return nullptr;
  found.set_owner(nullptr);
  auto* proxy = new ORXVELTPort(&block);
  proxy->Adopt(inner, &port);
  if (block.port_add(proxy)) {
    proxy->Destroy();
    return nullptr;
  }
  return proxy;
}

}  // namespace

// The list holds plain pointers and deletes nothing. A notifier that goes away has to leave
// through ForgetPortNotifier, or ReleasePortNotifiers would later call into a dead object.
void ORXVELTExp::AdoptPortNotifier(KR_ORX_Port* notifier) { m_portNotifiers.push_back(notifier); }
void ORXVELTExp::ForgetPortNotifier(KR_ORX_Port* notifier) { std::erase(m_portNotifiers, notifier); }

// Failures are dropped here, so the "ACTIVATEPORTS" method answers 1 even when a port could not be
// made.
void ORXVELTExp::ExposeAllPorts() {
  orx_status_t ignored = 0;
  ExposePorts(&ignored);
}

// The status is set to 1 on a failure and not touched otherwise, so the caller must clear it
// first. One failed port does not stop the ones after it.
void ORXVELTExp::ExposePorts(orx_status_t* status) {
  if (m_detached) return;
  ForEachExportedPort(m_model, [&](KR_PortType& port) { ExposePort(port, status); });
}

// The position moves on even when there is no number to give, which keeps later variables in their
// slots: with "T" missing, position 2 holds 0 and "P" is still at 3. Number 0 is also used
// throughout while the block's variable range is empty, that is, its stop lies before its start.
int ORXVELTExp::AddPortVariable(ORXVELTPort& hostPort, int& position, KR_Variable* variable) {
  const int number = (m_vstop < m_vstart || variable == nullptr) ? 0 : variable->ActiveVarNumber(this);
  hostPort.set_var(position, number);
  ++position;
  return number;
}

// Works in three steps: check the model port and count its variables, find or create the host
// port, then fill it. Nothing is changed on the host side until the type and the count are
// settled. The method may be called again for a port already exposed, which is then refilled in
// place.
void ORXVELTExp::ExposePort(KR_PortType& port, orx_status_t* status) {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  const PortName host = HostPortName(port);
  KR_HostPortType kind = port.HostPortType();
  if (kind == KR_HostPortMixedSolid) {
    if (host.element) return;
    if (ExposeSolidPort(port, host.name) != 0 && status != nullptr) *status = 1;
    return;
  }
  const HostKind& hostKind = HostKindOf(kind);
  int hostType = hostKind.hostType;
  const char* const kindName = hostKind.name;
  const bool multiport = port.IsAMultiport();
  int first = 0, active = 0;
  if (!multiport) {
    int params = 0;
    // Asked before the type is settled, because a port that fails the material checks below falls
    // back to type 0 and is then filled from this run of active variables.
    first = port.GetParamsAndActiveVars(this, nullptr, params, nullptr, active);
  }
  KR_Containable* z = nullptr;
  ListReference list;
  int materialCount = 0, polymerCount = 0;
  if (hostType == 1 && !multiport) {
    for (const char* name : kMaterialScalars) {
      if (velt::FindRequiredPortVariable(port, this, host.name.c_str(), name, materialCount, false, false) == nullptr) {
        hostType = 0;
        break;
      }
    }
    if (hostType == 1)
      z = velt::FindRequiredPortVariable(port, this, host.name.c_str(), "Z", materialCount, true, false);
    // Catches both a missing "Z" and a missing scalar, since z is still null when the loop above
    // gave up.
    if (z == nullptr) hostType = 0;
    const char* reason = nullptr;
    if (z != nullptr) list.reset(ComponentListOf(*z, reason));
    if (z != nullptr && reason == nullptr && kind == KR_HostPortPolymer) {
      for (const char* name : kPolymerArrays) {
        if (velt::FindRequiredPortVariable(port, this, host.name.c_str(), name, polymerCount, true, true) == nullptr) {
          // The arrays found before the missing one may already have been counted. Keeping them
          // would announce more variables than the fill below writes.
          polymerCount = 0;
          kind = KR_HostPortMoleFraction;
          break;
        }
      }
    }
    if (reason != nullptr) {
      hostType = 0;
      if (m_diagLevel > 4)
        TqPrint(0, "Cannot expose %s as a %s port: %s (port type will be UNSPECIFIED)", host.name.c_str(), kindName,
                reason);
    }
  }
  // Three outcomes follow: no port of that name, so one is made; a port that is not an
  // ORXVELTPort, so it is taken over; or one of ours, which is only refilled.
  orx_port* found = port_lookup(host.name.c_str());
  auto* hostPort = dynamic_cast<ORXVELTPort*>(found);
  bool created = false;
  if (found == nullptr) {
    hostPort = new ORXVELTPort(this);
    if (!hostPort->Initialize(host.name.c_str(), hostType, HostDirection(port), 0, &port)) {
      hostPort->Destroy();
      if (status != nullptr) *status = 1;
      return;
    }
    // port_add answers nonzero on failure. The new port is then in no list, so it has to be
    // destroyed here.
    if (port_add(hostPort)) {
      hostPort->Destroy();
      if (status != nullptr) *status = 1;
      return;
    }
    created = true;
  } else if (hostPort == nullptr) {
    hostPort = TakeOverPort(*this, *found, port);
    if (hostPort == nullptr) {
      if (status != nullptr) *status = 1;
      return;
    }
    created = true;
  }
  // The count must agree with the positions written below. A material port has its scalars, "Z"
  // elements and polymer elements, an unspecified one its active variables, and a multiport itself
  // shows none.
  const int count = hostType == 1 ? materialCount + polymerCount : (multiport ? 0 : active);
  hostPort->set_num_vars(count);
  hostPort->set_type(hostType, hostPort->basis());
  // Cleared first so that a port refilled as unspecified does not keep the list from when it was a
  // material port.
  hostPort->set_component_list(nullptr);
  if (!multiport) {
    if (hostType == 1) {
      hostPort->set_basis(2);
      int position = 1;
      for (const char* name : kMaterialScalars)
        AddPortVariable(*hostPort, position, VariableOf(port.FindProperty(name)));
      hostPort->set_component_list(list.list);
      for (int i = 0; z != nullptr && i < z->ContainedObjects(); ++i) {
        // The position has to be recorded before AddPortVariable moves it on. Components count
        // from 0 and positions from 1: with three components, indexes 0, 1 and 2 get positions 6,
        // 7 and 8, and polymer variables start at 9.
        hostPort->set_component_position(i, position);
        AddPortVariable(*hostPort, position, VariableOf(z->ContainedObject(i)));
      }
      // A refilled port that is no longer a polymer port keeps no count.
      hostPort->set_num_polymer_vars(kind == KR_HostPortPolymer ? polymerCount : 0);
      if (kind == KR_HostPortPolymer) {
        for (const char* name : kPolymerArrays) {
          KR_Containable* array = port.FindProperty(name);
          for (int i = 0; array != nullptr && i < array->ContainedObjects(); ++i)
            AddPortVariable(*hostPort, position, VariableOf(array->ContainedObject(i)));
        }
      }
    } else {
      hostPort->set_basis(0);
      const bool none = m_vstop < m_vstart;
      // Active variables are numbered in one run: with first 120 and active 3, positions 1, 2 and
      // 3 hold 120, 121 and 122.
      for (int i = 0; i < active; ++i) hostPort->set_var(i + 1, none ? 0 : first + i);
    }
  }
  // A port of ours that lost its notifier (its model port was released
  // keeping it) gets one again, so that it is never left deaf.
  if (created || hostPort->Notifier() == nullptr) {
    if (hostPort->Owner() == nullptr) hostPort->AdoptOwner(&port);
    auto* notifier = new KR_ORX_Port(this, hostPort);
    port.RegisterNotifier(notifier, FormFlag(), false);
    // The stream name comes from the element's index, "S1" for "(S1)". It is set only on a port
    // made or taken over in this call, so refilling leaves the port's present stream alone.
    if (created && host.element) {
      const std::string stream = IndexText(port.Name());
      hostPort->set_connected_stream(stream.c_str());
    }
  }
}

namespace {

// One substream of a mixed/solid port as the exposure reads it.
struct SubstreamPlan {
  // ExposeSolidPort fills one plan for each substream in a first pass and writes the host port
  // from the plans in a second, so a substream that fails is noticed before any variable is
  // placed.
  KR_PortType* port = nullptr;  // the sub-port, null when the model has none
  const char* const* table = nullptr;
  size_t tableSize = 0;
  KR_Containable* z = nullptr;
  KR_Containable* psd = nullptr;
  // Never null in a plan that passed with a distribution. The second pass relies on this and uses
  // it without a test.
  KR_Containable* sizes = nullptr;
  ListReference list;
  int count = 0;
  bool passed = false;
};

// Taking the array by reference lets the compiler supply the length, 17 or 10 names, so it cannot
// drift from the table.
template <size_t N>
void UseTable(SubstreamPlan& plan, const char* const (&table)[N]) {
  plan.table = table;
  plan.tableSize = N;
}

// Splits a table: names before the result are scalars, names after it are attribute arrays. Both
// tables give 5.
size_t ZEntry(const SubstreamPlan& plan) {
  size_t z = 0;
  while (z < plan.tableSize && plan.table[z][0] != 'Z') ++z;
  return z;
}

// The component of an attribute element "(COMP,ATTR)", and its attribute.
std::string ElementComponent(const char* name) {
  // "(COAL,ASH)" gives "COAL" here and "ASH" in ElementAttribute. Without a comma the whole text
  // is the component and the attribute is empty.
  const std::string text = IndexText(name);
  return text.substr(0, text.find(','));
}
std::string ElementAttribute(const char* name) {
  const std::string text = IndexText(name);
  const size_t comma = text.find(',');
  return comma == std::string::npos ? std::string() : text.substr(comma + 1);
}

const char* SubstreamTypeOf(KR_PortType& port) {
  auto* type = dynamic_cast<KR_VarParamProp*>(port.FindProperty("SubstreamType"));
  const char* text = type != nullptr ? type->String() : nullptr;
  return text != nullptr ? text : "";
}

bool HasSubstreamName(KR_PortType& port) {
  auto* name = dynamic_cast<KR_VarParamProp*>(port.FindProperty("SubstreamName"));
  const char* text = name != nullptr ? name->String() : nullptr;
  return text != nullptr && *text != '\0';
}

// A missing property reads as 0.0, so CheckInletPortFlows treats a port without "F" as one with
// zero flow.
double RealOf(KR_Containable* node) {
  auto* property = dynamic_cast<KR_VarParamProp*>(node);
  return property != nullptr ? property->Real() : 0.0;
}

}  // namespace

// Answers 1 only when no host port could be made or taken over. A port that fails the checks still
// answers 0: it stays in the block as an unspecified port with no variables.
int ORXVELTExp::ExposeSolidPort(KR_PortType& port, const std::string& hostName) {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  orx_port* found = port_lookup(hostName.c_str());
  auto* hostPort = dynamic_cast<ORXVELTPort*>(found);
  if (found != nullptr && hostPort == nullptr) {
    hostPort = TakeOverPort(*this, *found, port);
    if (hostPort == nullptr) return 1;
    // Marks the port taken over as the kind wanted here, so that the test below accepts it and
    // does not make a second one.
    hostPort->set_mixed_solid_attr(6);
  }
  if (hostPort == nullptr || hostPort->mixed_solid_attr() != 6) {
    auto* created = new ORXVELTPort(this);
    if (!created->Initialize(hostName.c_str(), 1, HostDirection(port), 2, &port)) {
      created->Destroy();
      return 1;
    }
    created->set_mixed_solid_attr(6);
    if (port_add(created)) {
      created->Destroy();
      return 1;
    }
    hostPort = created;
  }
  if (hostPort->Notifier() == nullptr) {
    if (hostPort->Owner() == nullptr) hostPort->AdoptOwner(&port);
    port.RegisterNotifier(new KR_ORX_Port(this, hostPort), FormFlag(), false);
  }
  // The sub-ports by kind: 0 mixed, then the solid type codes 0 to 3 at 1 to 4.
  static constexpr const char* kKinds[] = {"MIXED", "CISOLID", "NC", "NCPSD", "CIPSD"};
  KR_PortType* subPorts[5] = {};
  // The walk goes down and leaves out index 0. If two sub-ports have the same type, the one with
  // the lower index is stored last and is used.
  for (int i = port.PortCount(false) - 1; i >= 1; --i) {
    int index = i;
    auto* sub = dynamic_cast<KR_PortType*>(port.GetPort(index, false));
    if (sub == nullptr || !HasSubstreamName(*sub)) continue;
    const char* type = SubstreamTypeOf(*sub);
    for (int k = 0; k < 5; ++k)
      if (velt::EqualFolded(type, kKinds[k])) subPorts[k] = sub;
  }
  const int solids = hostPort->num_solid_substreams();
  std::array<SubstreamPlan, kMaxSolidSubstreams + 1> plans;
  // Each solid j uses plan j + 1 of five, so a larger count would run past the array. The second
  // pass is covered as well, since the method returns before it when this fails.
  bool passed = solids <= kMaxSolidSubstreams;
  if (!passed && m_diagLevel > 4)
    TqPrint(0, "Cannot expose %s as a Solid port: %s (port type will be UNSPECIFIED)", hostName.c_str(),
            "more than four solid substreams");
  int total = 0;
  for (int j = -1; passed && j < solids; ++j) {
    SubstreamPlan& plan = plans[static_cast<size_t>(j + 1)];
    const int code = j < 0 ? -1 : hostPort->substream_type_code(j);
    if (code == 1 || code == 2)
      UseTable(plan, kNonconventionalTable);
    else
      UseTable(plan, kConventionalTable);
    // Type code 2, for instance, picks entry 3, "NCPSD", and the nonconventional table above. A
    // code outside 0 to 3 has no sub-port.
    plan.port = j < 0 ? subPorts[0] : (code >= 0 && code <= 3 ? subPorts[code + 1] : nullptr);
    if (plan.port == nullptr) {
      plan.passed = true;  // nothing to show for this substream
      continue;
    }
    KR_PortType& sub = *plan.port;
    const size_t zEntry = ZEntry(plan);
    bool ok = true;
    for (size_t k = 0; ok && k < zEntry; ++k)
      ok = velt::FindRequiredPortVariable(sub, this, hostName.c_str(), plan.table[k], plan.count, false, false) !=
           nullptr;
    if (ok)
      plan.z = velt::FindRequiredPortVariable(sub, this, hostName.c_str(), plan.table[zEntry], plan.count, true, false);
    ok = ok && plan.z != nullptr;
    const char* reason = nullptr;
    if (ok) plan.list.reset(ComponentListOf(*plan.z, reason));
    // Counts the attribute elements under the same conditions by which the second pass places
    // them: same component, and stopping at the first missing array. Change both together, or the
    // announced number of variables no longer fits the positions written.
    for (int e = 0; ok && reason == nullptr && e < plan.z->ContainedObjects(); ++e) {
      const std::string component = IndexText(plan.z->ContainedObject(e)->Name());
      // A name of 40 characters passes, one of 41 does not.
      if (component.size() > kMaxComponentName) {
        reason = "component name longer than 40 characters";
        break;
      }
      for (size_t a = zEntry + 1; a < plan.tableSize; ++a) {
        KR_Containable* array = sub.FindProperty(plan.table[a]);
        if (array == nullptr) break;
        for (int k = 0; k < array->ContainedObjects(); ++k)
          if (velt::EqualFolded(ElementComponent(array->ContainedObject(k)->Name()).c_str(), component.c_str()))
            ++plan.count;
      }
    }
    if (reason != nullptr) {
      ok = false;
      if (m_diagLevel > 4)
        TqPrint(0, "Cannot expose %s as a Solid port: %s (port type will be UNSPECIFIED)", hostName.c_str(), reason);
    }
    if (ok) {
      plan.psd = sub.FindProperty("PSDZw");
      plan.sizes = sub.FindProperty("Sizes");
      // Sizes go with the distribution: without them it cannot be set up.
      if (plan.psd != nullptr && plan.sizes == nullptr) ok = false;
      if (plan.psd != nullptr) plan.count += plan.psd->ContainedObjects();
    }
    plan.passed = ok;
    passed = ok;
    total += plan.count;
  }
  hostPort->set_num_vars(passed ? total : 0);
  hostPort->set_type(passed ? 1 : 0, hostPort->basis());
  hostPort->set_component_list(nullptr);
  if (!passed) return 0;
  // One position runs through all substreams and is not reset. If the mixed one has two components
  // and no attributes or distribution, it takes 1 to 7 and the first solid's first scalar gets 8.
  int position = 1;
  for (int j = -1; j < solids; ++j) {
    SubstreamPlan& plan = plans[static_cast<size_t>(j + 1)];
    const bool mixed = j < 0;
    if (mixed) {
      hostPort->set_component_list(plan.list.list);
    } else {
      hostPort->set_substream_num_vars(j, plan.count);
      hostPort->set_substream_component_list(j, plan.list.list);
    }
    // An absent sub-port has already had its zero count and null list written, which clears what
    // an earlier exposure left there.
    if (plan.port == nullptr) continue;
    KR_PortType& sub = *plan.port;
    if (mixed)
      hostPort->set_basis(2);
    else
      hostPort->set_substream_basis(j, 2);
    const size_t zEntry = ZEntry(plan);
    for (size_t k = 0; k < zEntry; ++k)
      AddPortVariable(*hostPort, position, VariableOf(sub.FindProperty(plan.table[k])));
    for (int e = 0; e < plan.z->ContainedObjects(); ++e) {
      if (mixed)
        hostPort->set_component_position(e, position);
      else
        hostPort->set_substream_component_position(j, e, position);
      AddPortVariable(*hostPort, position, VariableOf(plan.z->ContainedObject(e)));
    }
    if (mixed)
      hostPort->set_attr_names(-1, {});
    else
      hostPort->set_substream_attr_names(j, -1, {});
    // Attributes follow all the "Z" elements and are grouped by component, then by array. With
    // components A and B and arrays X and Y the order is X of A, Y of A, X of B, Y of B.
    for (int e = 0; e < plan.z->ContainedObjects(); ++e) {
      const std::string component = IndexText(plan.z->ContainedObject(e)->Name());
      std::vector<std::string> names;
      std::vector<orx_comp_attr_vars> vars;
      for (size_t a = zEntry + 1; a < plan.tableSize; ++a) {
        KR_Containable* array = sub.FindProperty(plan.table[a]);
        if (array == nullptr) break;
        orx_comp_attr_vars entry{plan.table[a], {}, {}};
        for (int k = 0; k < array->ContainedObjects(); ++k) {
          KR_Containable* element = array->ContainedObject(k);
          if (!velt::EqualFolded(ElementComponent(element->Name()).c_str(), component.c_str())) continue;
          entry.elements.push_back(ElementAttribute(element->Name()));
          entry.numbers.push_back(AddPortVariable(*hostPort, position, VariableOf(element)));
        }
        // A component without elements in this array gets neither the name nor an entry, which
        // keeps names and vars in step.
        if (entry.elements.empty()) continue;
        names.push_back(entry.array);
        vars.push_back(std::move(entry));
      }
      if (mixed)
        hostPort->set_attr_names(e, names);
      else
        hostPort->set_substream_attr_names(j, e, names);
      for (const orx_comp_attr_vars& v : vars) {
        if (mixed)
          hostPort->set_attr_vars(e, v.array, v.elements, v.numbers);
        else
          hostPort->set_substream_attr_vars(j, e, v.array, v.elements, v.numbers);
      }
    }
    if (mixed)
      hostPort->reset_psd({}, {});
    else
      hostPort->reset_substream_psd(j, {}, {});
    // The reset comes before this test, so a port whose model no longer has a distribution loses
    // the old one when refilled.
    if (plan.psd == nullptr) continue;
    for (int k = 0; k < plan.psd->ContainedObjects(); ++k)
      AddPortVariable(*hostPort, position, VariableOf(plan.psd->ContainedObject(k)));
    // The sizes take no positions. When there are fewer sizes than distribution elements, only the
    // first ones are set.
    const int sizes = std::min(plan.psd->ContainedObjects(), plan.sizes->ContainedObjects());
    for (int k = 0; k < sizes; ++k) {
      const double size = RealOf(plan.sizes->ContainedObject(k));
      if (mixed)
        hostPort->set_psd_size(k, size);
      else
        hostPort->set_substream_psd_size(j, k, size);
    }
  }
  return 0;
}

bool ORXVELTExp::CheckInletPortFlows() {
  if (m_detached) return false;
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  bool reported = false;
  KR_PortType* multiport = nullptr;
  double sum = 0.0;
  // Judges the multiport whose elements have just been added up, then starts afresh. With no
  // multiport open it only resets.
  const auto closeMultiport = [&] {
    if (multiport != nullptr && sum == 0.0) {
      TqPrint(0, "ZERO FLOW TO INLET MULTIPORT %s", HostPortName(*multiport).name.c_str());
      reported = true;
    }
    multiport = nullptr;
    sum = 0.0;
  };
  ForEachExportedPort(m_model, [&](KR_PortType& port) {
    if (port.Direction() != KR_DirectionInlet || port.IsAMultiport()) return;
    KR_VarParamProp* connected = port.IsConnected();
    // An inlet that is not connected is passed over, so its zero flow is not reported.
    if (connected == nullptr || connected->Integer() == 0) return;
    const KR_HostPortType kind = port.HostPortType();
    if (kind != KR_HostPortMoleFraction && kind != KR_HostPortPolymer && kind != KR_HostPortMixedSolid) return;
    const PortName host = HostPortName(port);
    orx_port* hostPort = port_lookup(host.name.c_str());
    // A port that fell back to unspecified during the exposure is not checked.
    if (hostPort == nullptr || hostPort->type() != 1) return;
    const double flow = RealOf(port.FindProperty("F"));
    // Parent and container need no test here, because element is true only when both were found.
    auto* owner = host.element ? dynamic_cast<KR_PortType*>(port.Parent()->Container()) : nullptr;
    // Elements are summed while they follow each other in the walk. Flows 0 and 3 give 3 and no
    // message, 0 and 0 give one message for the multiport. A checked port outside the multiport
    // has a different owner and closes the sum.
    if (owner != multiport) closeMultiport();
    if (owner != nullptr) {
      multiport = owner;
      sum += flow;
    } else if (flow == 0.0) {
      TqPrint(0, "ZERO FLOW TO INLET PORT %s", host.name.c_str());
      reported = true;
    }
  });
  // No further port comes along to close a multiport that was last in the walk, so it is judged
  // here.
  closeMultiport();
  return reported;
}

void ORXVELTExp::ReleasePortNotifiers(bool keepHostPorts) {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  ForEachExportedPort(m_model, [&](KR_PortType& port) {
    // Only this block's notifier is given back; another block's stays.
    auto* notifier = dynamic_cast<KR_ORX_Port*>(port.Notifier(FormFlag()));
    if (notifier != nullptr && notifier->Block() == this) port.RegisterNotifier(nullptr, FormFlag(), keepHostPorts);
  });
  // Those left sit on ports no longer exported: they stay with their model
  // port, reaching this block no more.
  const std::vector<KR_ORX_Port*> left = std::exchange(m_portNotifiers, {});
  // The member list was emptied before this loop, so a call coming back into ForgetPortNotifier
  // cannot disturb the walk.
  for (KR_ORX_Port* notifier : left) notifier->ForgetBlock();
}
