/*
 * Stands between the host and the model at one port. Queries and plain edits from the host go to
 * an inner port that holds the data, while connections and substream changes also go on to the
 * model port that owns it. In the other direction a notifier passes the model's connections to the
 * block, which transfers the streams. Port and notifier point at each other without owning each
 * other, so each clears the other's pointer when it goes. A call into the model can release the
 * notifier and the owner, so what is needed is read before such a call or checked again after it.
 */
#include "block/orxveltport.h"

#include <cstring>
#include <string>
#include <utility>

#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "foundation/krvalue.h"
#include "foundation/tqprint.h"
#include "model/krvarparamprop.h"

namespace {

// 127 shifted left by 23 bits gives 0x3F800000. The same word goes with the substream texts and
// with the creation of connection ports, so both are written at one level.
constexpr uint32_t kSubstreamWord = 0x3F800000;  // level 127

// Assigns text to the named string property of port at level 127, with the
// equation-oriented access off for the assignment; false without one.
bool AssignSubstreamText(KR_PortType& port, const char* property, const char* text) {
  // The cast turns both a missing property and one of another kind into null, so the caller gets
  // false and nothing has been assigned.
  auto* target = dynamic_cast<KR_VarParamProp*>(port.FindProperty(property));
  if (target == nullptr) return false;
  const velt::EOAccessScope eoAccess(false);
  // Declared after the access scope, so the value is destroyed before the scope ends and the
  // access setting is put back.
  KR_Value value(text, kSubstreamWord);
  target->Assign(&value);
  return true;
}

// Looks two levels up: the port's parent must be an array, and the container of that array must be
// a multiport. A null at either level means the port stands alone and gives false.
bool IsMultiportElement(KR_PortType& port) {
  KR_Containable* array = port.Parent();
  if (array == nullptr || !array->IsAnArray()) return false;
  KR_Containable* holder = array->Container();
  return holder != nullptr && holder->IsAMultiport();
}

// Codes outside 0 to 3, negative ones included, give MIXED. SetSubstreamType relies on that text
// to decide whether the bare stream name may be tried as well.
const char* SubstreamTypeName(int type) {
  switch (type) {
    case 0: return "CISOLID";
    case 1: return "NC";
    case 2: return "NCPSD";
    case 3: return "CIPSD";
    default: return "MIXED";
  }
}

}  // namespace

ORXVELTPort::ORXVELTPort(ORXVELTExp* block) : orx_mixed_solid_port("", ORX_PORT_USER, ORX_PORT_IN), m_block(block) {}

// The notifier is told first, while this port is still whole, so that it keeps no pointer to a
// dead port. The inner pointer is emptied before the inner port is destroyed, so a call coming
// back during that finds no inner port. The model port is not owned and is left alone.
ORXVELTPort::~ORXVELTPort() {
  if (m_notifier != nullptr) m_notifier->ForgetHostPort();
  if (m_inner != nullptr) std::exchange(m_inner, nullptr)->Destroy();
}

// The new inner port is created and checked before the old one is destroyed: on failure the
// previous inner port and owner stay in use.
bool ORXVELTPort::Initialize(const char* name, int type, int direction, int basis, KR_PortType* owner) {
  orx_port* port = orxport_create(name, type, direction, basis);
  auto* inner = dynamic_cast<orx_mixed_solid_port*>(port);
  // True for a failed creation and for a port of a kind that cannot carry mixed solids; only the
  // second leaves something to destroy.
  if (inner == nullptr) {
    // Not ours to keep, but ours to free.
    if (port != nullptr) port->Destroy();
    return false;
  }
  if (m_inner != nullptr) m_inner->Destroy();
  m_inner = inner;
  m_owner = owner;
  return true;
}

// Replaces the inner port and keeps the present owner.
bool ORXVELTPort::Initialize(const char* name, int type, int direction, int basis) {
  return Initialize(name, type, direction, basis, m_owner);
}

// Takes ownership of a port made elsewhere and destroys the one held before. Adopting the port
// already held must not destroy it, hence the comparison; a null just drops the old one.
void ORXVELTPort::Adopt(orx_mixed_solid_port* inner, KR_PortType* owner) {
  if (m_inner != nullptr && m_inner != inner) m_inner->Destroy();
  m_inner = inner;
  m_owner = owner;
}

// The port must have been allocated with new, and the caller may not touch it after this call.
void ORXVELTPort::Destroy() { delete this; }

// Tells the model port which form of the block is asking; it goes with connects, disconnects and
// the lookup of the notifier. A port without a block answers false.
bool ORXVELTPort::FormFlag() const { return m_block != nullptr && m_block->IsEOAlterEgo(); }

// Every other operation goes to the inner port, with a fixed answer
// without one.
#define VELT_FORWARD(call, fallback) return m_inner != nullptr ? m_inner->call : (fallback)
// Expands to a bare if whose semicolon comes from the use, so it has to be the last statement of a
// function body and never stand before an else.
#define VELT_FORWARD_VOID(call) \
  if (m_inner != nullptr) m_inner->call

const char* ORXVELTPort::name() const { VELT_FORWARD(name(), ""); }
int ORXVELTPort::type() const { VELT_FORWARD(type(), 0); }
int ORXVELTPort::direction() const { VELT_FORWARD(direction(), 0); }
void ORXVELTPort::set_name(const char* name) { VELT_FORWARD_VOID(set_name(name)); }
void ORXVELTPort::set_type(int type, int basis) { VELT_FORWARD_VOID(set_type(type, basis)); }
void ORXVELTPort::set_direction(int direction) { VELT_FORWARD_VOID(set_direction(direction)); }
int ORXVELTPort::basis() const { VELT_FORWARD(basis(), 0); }
bool ORXVELTPort::is_valid() const { VELT_FORWARD(is_valid(), true); }

int ORXVELTPort::num_vars() const { VELT_FORWARD(num_vars(), 0); }
void ORXVELTPort::shift_vars(int dv) { VELT_FORWARD_VOID(shift_vars(dv)); }
int ORXVELTPort::var(int i) const { VELT_FORWARD(var(i), 0); }
int ORXVELTPort::num_polymer_vars() const { VELT_FORWARD(num_polymer_vars(), 0); }
void ORXVELTPort::set_num_vars(int n) { VELT_FORWARD_VOID(set_num_vars(n)); }
// Answers true without an inner port, unlike the other bool setters forwarded here, which answer
// false.
bool ORXVELTPort::set_var(int i, int v) { VELT_FORWARD(set_var(i, v), true); }
void ORXVELTPort::reset_vars() { VELT_FORWARD_VOID(reset_vars()); }
void ORXVELTPort::set_num_polymer_vars(int n) { VELT_FORWARD_VOID(set_num_polymer_vars(n)); }

IORXComponentList* ORXVELTPort::component_list() const { VELT_FORWARD(component_list(), nullptr); }
// Without an inner port, positions and searches answer -1, since 0 could be a real position;
// counts and variable numbers answer 0.
int ORXVELTPort::component_position(int i) const { VELT_FORWARD(component_position(i), -1); }
const char* ORXVELTPort::stream() const { VELT_FORWARD(stream(), ""); }
int ORXVELTPort::material_basis() const { VELT_FORWARD(material_basis(), 0); }
int ORXVELTPort::phase() const { VELT_FORWARD(phase(), 0); }
void ORXVELTPort::set_basis(int basis) { VELT_FORWARD_VOID(set_basis(basis)); }
void ORXVELTPort::set_phase(int phase) { VELT_FORWARD_VOID(set_phase(phase)); }
bool ORXVELTPort::set_component_position(int i, int p) { VELT_FORWARD(set_component_position(i, p), false); }
void ORXVELTPort::set_component_list(IORXComponentList* list) { VELT_FORWARD_VOID(set_component_list(list)); }

void ORXVELTPort::set_owner(orx_port_mesgs* owner) {
  // The owner is recorded both in this wrapper and in the inner port. The qualified call reaches
  // the base version; an unqualified one would call this override again without end.
  orx_port::set_owner(owner);
  VELT_FORWARD_VOID(set_owner(owner));
}
const char* ORXVELTPort::owner_name() const { VELT_FORWARD(owner_name(), ""); }

int ORXVELTPort::substream_type() const { VELT_FORWARD(substream_type(), 1); }
void ORXVELTPort::set_substream_type(int t) { VELT_FORWARD_VOID(set_substream_type(t)); }
RTOContainer* ORXVELTPort::owner_frame() const { VELT_FORWARD(owner_frame(), nullptr); }
int ORXVELTPort::mixed_solid_attr() const { VELT_FORWARD(mixed_solid_attr(), 0); }
void ORXVELTPort::set_mixed_solid_attr(int value) { VELT_FORWARD_VOID(set_mixed_solid_attr(value)); }

int ORXVELTPort::psd_count() const { VELT_FORWARD(psd_count(), 0); }
double ORXVELTPort::psd_size(int i) const { VELT_FORWARD(psd_size(i), 0.0); }
int ORXVELTPort::num_attr_names(int c) const { VELT_FORWARD(num_attr_names(c), 0); }
const char* ORXVELTPort::attr_name(int c, int k) const { VELT_FORWARD(attr_name(c, k), nullptr); }
int ORXVELTPort::num_attr_vars(int c) const { VELT_FORWARD(num_attr_vars(c), 0); }
const orx_comp_attr_vars* ORXVELTPort::attr_vars(int c, int k) const { VELT_FORWARD(attr_vars(c, k), nullptr); }
int ORXVELTPort::find_attr_name(int c, const std::string& a) const { VELT_FORWARD(find_attr_name(c, a), -1); }
int ORXVELTPort::attr_var_number(int c, const std::string& a, const std::string& e) const {
  VELT_FORWARD(attr_var_number(c, a, e), 0);
}
int ORXVELTPort::find_psd_name(const std::string& name) const { VELT_FORWARD(find_psd_name(name), -1); }
const char* ORXVELTPort::psd_name(int i) const { VELT_FORWARD(psd_name(i), nullptr); }
bool ORXVELTPort::set_psd_size(int i, double size) { VELT_FORWARD(set_psd_size(i, size), false); }
void ORXVELTPort::reset_psd(const std::vector<std::string>& names, const std::vector<double>& sizes) {
  VELT_FORWARD_VOID(reset_psd(names, sizes));
}
bool ORXVELTPort::rename_psd(int i, const std::string& name) { VELT_FORWARD(rename_psd(i, name), false); }
bool ORXVELTPort::set_attr_names(int c, const std::vector<std::string>& names) {
  VELT_FORWARD(set_attr_names(c, names), false);
}
bool ORXVELTPort::add_attr_name(int c, const std::string& a) { VELT_FORWARD(add_attr_name(c, a), false); }
bool ORXVELTPort::set_attr_vars(int c, const std::string& a, const std::vector<std::string>& e,
                                const std::vector<int>& n) {
  VELT_FORWARD(set_attr_vars(c, a, e, n), false);
}

const orx_substream_state* ORXVELTPort::substream(int j) const { VELT_FORWARD(substream(j), nullptr); }
int ORXVELTPort::num_solid_substreams() const { VELT_FORWARD(num_solid_substreams(), 0); }
int ORXVELTPort::substream_num_vars(int j) const { VELT_FORWARD(substream_num_vars(j), 0); }
int ORXVELTPort::substream_psd_count(int j) const { VELT_FORWARD(substream_psd_count(j), 0); }
double ORXVELTPort::substream_psd_size(int j, int i) const { VELT_FORWARD(substream_psd_size(j, i), 0.0); }
int ORXVELTPort::substream_num_attr_names(int j, int c) const { VELT_FORWARD(substream_num_attr_names(j, c), 0); }
const char* ORXVELTPort::substream_attr_name(int j, int c, int k) const {
  VELT_FORWARD(substream_attr_name(j, c, k), nullptr);
}
int ORXVELTPort::substream_num_attr_vars(int j, int c) const { VELT_FORWARD(substream_num_attr_vars(j, c), 0); }
const orx_comp_attr_vars* ORXVELTPort::substream_attr_vars(int j, int c, int k) const {
  VELT_FORWARD(substream_attr_vars(j, c, k), nullptr);
}
int ORXVELTPort::substream_find_attr_name(int j, int c, const std::string& a) const {
  VELT_FORWARD(substream_find_attr_name(j, c, a), -1);
}
int ORXVELTPort::substream_attr_var_number(int j, int c, const std::string& a, const std::string& e) const {
  VELT_FORWARD(substream_attr_var_number(j, c, a, e), 0);
}
int ORXVELTPort::substream_find_psd_name(int j, const std::string& name) const {
  VELT_FORWARD(substream_find_psd_name(j, name), -1);
}
bool ORXVELTPort::substream_rename_psd(int j, int i, const std::string& name) {
  VELT_FORWARD(substream_rename_psd(j, i, name), false);
}
int ORXVELTPort::substream_component_position(int j, int i) const {
  VELT_FORWARD(substream_component_position(j, i), -1);
}
bool ORXVELTPort::set_substream_num_vars(int j, int n) { VELT_FORWARD(set_substream_num_vars(j, n), false); }
bool ORXVELTPort::set_substream_psd_size(int j, int i, double size) {
  VELT_FORWARD(set_substream_psd_size(j, i, size), false);
}
bool ORXVELTPort::reset_substream_psd(int j, const std::vector<std::string>& names, const std::vector<double>& sizes) {
  VELT_FORWARD(reset_substream_psd(j, names, sizes), false);
}
bool ORXVELTPort::substream_add_attr_name(int j, int c, const std::string& a) {
  VELT_FORWARD(substream_add_attr_name(j, c, a), false);
}
bool ORXVELTPort::set_substream_attr_names(int j, int c, const std::vector<std::string>& names) {
  VELT_FORWARD(set_substream_attr_names(j, c, names), false);
}
int ORXVELTPort::find_substream(const std::string& name) const { VELT_FORWARD(find_substream(name), -1); }
bool ORXVELTPort::set_substream_attr_vars(int j, int c, const std::string& a, const std::vector<std::string>& e,
                                          const std::vector<int>& n) {
  VELT_FORWARD(set_substream_attr_vars(j, c, a, e, n), false);
}

const char* ORXVELTPort::substream_name(int j) const { VELT_FORWARD(substream_name(j), "MIXED"); }
// Falls back to 2 where basis() of the whole port falls back to 0.
int ORXVELTPort::substream_basis(int j) const { VELT_FORWARD(substream_basis(j), 2); }
int ORXVELTPort::substream_type_code(int j) const { VELT_FORWARD(substream_type_code(j), -1); }
IORXComponentList* ORXVELTPort::substream_component_list(int j) const {
  VELT_FORWARD(substream_component_list(j), nullptr);
}
int ORXVELTPort::substream_phase(int j) const { VELT_FORWARD(substream_phase(j), 0); }
bool ORXVELTPort::set_substream_basis(int j, int basis) { VELT_FORWARD(set_substream_basis(j, basis), false); }
bool ORXVELTPort::set_substream_component_list(int j, IORXComponentList* list) {
  VELT_FORWARD(set_substream_component_list(j, list), false);
}
bool ORXVELTPort::set_substream_component_position(int j, int i, int p) {
  VELT_FORWARD(set_substream_component_position(j, i, p), false);
}

#undef VELT_FORWARD
#undef VELT_FORWARD_VOID

// ---- the operations that reach the model port ------------------------------------

bool ORXVELTPort::set_connected_stream(const char* stream) {
  // One entry serves both directions: a name connects, while null or empty text disconnects
  // whatever stream the inner port now reports. With no stream reported the answer is false and
  // the model is not called.
  if (stream != nullptr && *stream != '\0') return Connect(stream);
  const std::string connected = this->stream();
  if (connected.empty()) return false;
  return Disconnect(connected.c_str());
}

bool ORXVELTPort::Connect(const char* stream) {
  if (m_owner == nullptr) return false;
  // Decided before the model runs: its answer may release the notifier
  // and with it the owner.
  const bool mixedCapable = IsMixedCapable();
  // A copy, because the text may belong to something the model changes during the call, and it is
  // needed again afterwards for the inner port. Null becomes an empty name.
  const std::string name = stream != nullptr ? stream : "";
  const bool answer = m_owner->Connect(name.c_str(), FormFlag());
  // The inner port takes the name whatever the model answered; the answer itself goes back to the
  // caller. The inner pointer is tested here, after the model has run.
  if (m_inner != nullptr && !mixedCapable) m_inner->set_connected_stream(name.c_str());
  return answer;
}

bool ORXVELTPort::Disconnect(const char* stream) {
  if (m_owner == nullptr) return false;
  // Both tests read the owner, so they come before the model's disconnect, which may release it.
  // For an element of a multiport, or a port that IsMixedCapable accepts, the inner port's stream
  // is then left as it is.
  const bool element = IsMultiportElement(*m_owner);
  const bool mixedCapable = IsMixedCapable();
  const std::string name = stream != nullptr ? stream : "";
  const bool answer = m_owner->Disconnect(name.c_str(), FormFlag());
  if (!element && !mixedCapable && m_inner != nullptr) m_inner->set_connected_stream("");
  return answer;
}

// True for a multiport owner whose host port type is anything but mixed solid. Without an owner it
// is false, and the inner port then follows the stream name.
bool ORXVELTPort::IsMixedCapable() {
  return m_owner != nullptr && m_owner->IsAMultiport() && m_owner->HostPortType() != KR_HostPortMixedSolid;
}

// Finds or creates the model's connection port under the stream name with the suffix joined on
// directly: stream S1 and suffix MIXED give S1MIXED, and a null suffix gives S1. A name of exactly
// the maximum length still passes; a longer one, or a missing owner, gives null.
KR_PortType* ORXVELTPort::ConnectionPort(const std::string& stream, const char* suffix, bool create) const {
  const std::string name = stream + (suffix != nullptr ? suffix : "");
  if (name.size() > kMaxConnectionPortName || m_owner == nullptr) return nullptr;
  return create ? m_owner->CreateConnectionPort(name.c_str(), kSubstreamWord)
                : m_owner->FindConnectionPort(name.c_str());
}

void ORXVELTPort::ConnectSubstream(int j, const char* name) {
  if (m_inner == nullptr) return;
  // The inner port is updated before any check on the model side, so the early returns below leave
  // the substream set there and skip only the model's part.
  m_inner->ConnectSubstream(j, name);
  if (m_owner == nullptr) return;
  const std::string substreamName = name != nullptr ? name : "";
  const std::string stream = m_inner->stream();
  if (stream.empty()) {
    TqPrint(-1, "Unable to connect port %s to %s substream. Exported port type may be incorrect.", m_inner->name(),
            substreamName.c_str());
    return;
  }
  // The same sum that ConnectionPort limits, tested here first so that a name too long is reported
  // instead of just giving null.
  if (stream.size() + substreamName.size() > kMaxConnectionPortName) {
    TqPrint(-1, "Unable to connect port %s to %s substream: the connection name is longer than %d characters",
            m_inner->name(), substreamName.c_str(), static_cast<int>(kMaxConnectionPortName));
    return;
  }
  // Follows the name the connection was really obtained under, because the confirmation passes it
  // on. For stream S1 and substream MIXED it is S1MIXED at first, and S1 if that port cannot be
  // had.
  std::string portName = stream + substreamName;
  KR_PortType* connection = ConnectionPort(stream, substreamName.c_str(), true);
  if (connection == nullptr && substreamName == "MIXED") {
    portName = stream;
    connection = ConnectionPort(stream, nullptr, true);
  }
  if (connection == nullptr) return;
  // Kept to compare with the member after each call into the notifier: a released notifier makes
  // this port forget its owner, and the difference shows that the connection must not be used any
  // more.
  KR_PortType* const owner = m_owner;
  if (KR_AdapterNotify* notifier = owner->Notifier(FormFlag())) notifier->ConfirmConnect(connection, portName.c_str());
  // The confirmation may release the notifier (and with it the owner, whose
  // connection port goes with it): both are read again.
  if (m_owner != owner) return;
  if (KR_AdapterNotify* notifier = owner->Notifier(FormFlag())) notifier->Connect(connection, true);
  if (m_owner != owner) return;
  // Comes last, once the owner has outlived both calls. A connection port without this property is
  // left without the text, and the connection stands.
  AssignSubstreamText(*connection, "SubstreamName", substreamName.c_str());
}

void ORXVELTPort::SetSubstreamType(int j, int type) {
  if (m_inner == nullptr) return;
  m_inner->SetSubstreamType(j, type);
  if (m_owner == nullptr) return;
  const char* typeName = SubstreamTypeName(type);
  const std::string stream = m_inner->stream();
  if (stream.empty()) return;
  // Only looks the connection up and creates none, so a type set before the substream is connected
  // reaches the inner port alone.
  KR_PortType* connection = ConnectionPort(stream, m_inner->substream_name(j), false);
  // Mirrors the fallback of ConnectSubstream but goes by the type: code 7, for instance, becomes
  // MIXED, so for stream S1 the port named S1 is tried too.
  if (connection == nullptr && std::strcmp(typeName, "MIXED") == 0) connection = ConnectionPort(stream, nullptr, false);
  if (connection == nullptr) return;
  // The block is asked to change its structure only when the text was really assigned; otherwise
  // the model has nothing new to recount.
  if (AssignSubstreamText(*connection, "SubstreamType", typeName) && m_block != nullptr)
    m_block->PerformStructuralChange();
}

// ---- the notifier ---------------------------------------------------------------------

KR_ORX_Port::KR_ORX_Port(ORXVELTExp* block, ORXVELTPort* hostPort) : m_block(block), m_hostPort(hostPort) {
  // Registers with both the port and the block, so that whichever goes first can clear its pointer
  // here. The destructor undoes both.
  if (m_hostPort != nullptr) m_hostPort->SetNotifier(this);
  if (m_block != nullptr) m_block->AdoptPortNotifier(this);
}

KR_ORX_Port::~KR_ORX_Port() {
  // Done first, so the process-wide suppression does not outlast the notifier that raised it.
  GiveBackSuppression();
  if (m_hostPort != nullptr) {
    m_hostPort->SetNotifier(nullptr);
    m_hostPort->ForgetOwner();
  }
  if (m_block != nullptr) m_block->ForgetPortNotifier(this);
}

// Counter raises left by a model that stopped half way are given back, so
// that host edits are not ignored for ever after.
void KR_ORX_Port::GiveBackSuppression() {
  // Counts down to zero, so a second call does nothing: with 2 raises open, ForgetBlock lowers
  // twice and the destructor later finds 0.
  for (; m_disabled > 0; --m_disabled) velt::LowerHostNotificationSuppression();
}

void KR_ORX_Port::ForgetBlock() {
  // Has to come before the pointer is cleared: without a block EnableNotify returns early and
  // lowers nothing, so open raises would stay until this notifier is destroyed.
  GiveBackSuppression();
  m_block = nullptr;
}

// Ends the notifier in every case, so the caller may not use it afterwards. With keep set, the
// host port stays in the block and the destructor merely detaches it; otherwise the block deletes
// the port as well.
void KR_ORX_Port::Release(bool keep) {
  if (!keep && m_block != nullptr && m_hostPort != nullptr) {
    // The port is told first, so that its going does not reach back here.
    ORXVELTPort* const port = std::exchange(m_hostPort, nullptr);
    port->SetNotifier(nullptr);
    port->ForgetOwner();
    // Copied because the text belongs to the port that the deletion is about to remove.
    const std::string name = port->name();
    m_block->port_delete(name.c_str());
  }
  delete this;
}

// Passes a connect or a disconnect, told apart by the flag, to the block together with the host
// port. An object that is no model port, or a block already gone, makes it do nothing.
void KR_ORX_Port::Connect(KR_PtrVectorObject* port, bool connected) {
  auto* modelPort = dynamic_cast<KR_PortType*>(port);
  if (m_block != nullptr && modelPort != nullptr) m_block->TransferPortStream(modelPort, m_hostPort, connected);
}

// The block connects the port by name and its answer is returned; without a block or a model port
// the answer is false.
bool KR_ORX_Port::ConfirmConnect(KR_PtrVectorObject* port, const char* stream) {
  auto* modelPort = dynamic_cast<KR_PortType*>(port);
  return m_block != nullptr && modelPort != nullptr && m_block->ConnectPortByName(modelPort, stream);
}

// Both arguments are ignored. Each raise is counted here as well, so that it can be paired with
// EnableNotify or given back later.
void KR_ORX_Port::DisableNotify(const char*, bool) {
  if (m_block == nullptr) return;
  velt::RaiseHostNotificationSuppression();
  ++m_disabled;
}

bool KR_ORX_Port::EnableNotify() {
  // Without a block nothing is open, since ForgetBlock has given the raises back, so the call
  // counts as done.
  if (m_block == nullptr) return true;
  // Only what this notifier raised is lowered: an unpaired call must not
  // end another writer's suppression.
  if (m_disabled == 0) return false;
  --m_disabled;
  return velt::LowerHostNotificationSuppression();
}
