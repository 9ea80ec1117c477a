#include "equations/krconnectionequations.h"

#include <array>
#include <cstdint>
#include <string>

#include "equations/eop.h"
#include "equations/krequationtype.h"
#include "equations/krmodelextensions.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "model/krconnection.h"
#include "model/krcontainer.h"
#include "model/krvariable.h"

namespace velt::connections {

namespace {

constexpr std::array<const char*, 17> kControlPorts = {
    "Port CONTROLPORT\tV12",   "Port CONTROLPORT\tV11",   "Port CONTROLPORT\tV10",    "Port CONTROLPORT\tV9",
    "Port CONTROLPORT\tV8.9",  "Port CONTROLPORT\tV8.8",  "Port CONTROLPORT\tV8.6",   "Port CONTROLPORT\tV8.4",
    "Port CONTROLPORT\tV8.2",  "Port CONTROLPORT\tV8.0",  "Port CONTROLPORT\tV7.3.2", "Port CONTROLPORT\tV7.3",
    "Port CONTROLPORT\tV7.2",  "Port CONTROLPORT\tV7.1",  "Port CONTROLPORT\tV7.0",   "Port CONTROLPORT\t2006.5",
    "Port CONTROLPORT"};
constexpr std::array<const char*, 17> kGenericStreams = {
    "Stream GENERICSTREAM\tV12",    "Stream GENERICSTREAM\tV11",  "Stream GENERICSTREAM\tV10",
    "Stream GENERICSTREAM\tV9",     "Stream GENERICSTREAM\tV8.9", "Stream GENERICSTREAM\tV8.8",
    "Stream GENERICSTREAM\tV8.6",   "Stream GENERICSTREAM\tV8.4", "Stream GENERICSTREAM\tV8.2",
    "Stream GENERICSTREAM\tV8.0",   "Stream GENERICSTREAM\tV7.3.2", "Stream GENERICSTREAM\tV7.3",
    "Stream GENERICSTREAM\tV7.2",   "Model GENERICSTREAM\tV7.1",  "Model GENERICSTREAM\tV7.0",
    "Model GENERICSTREAM\t2006.5",  "Model GENERICSTREAM"};

template <size_t N>
bool DerivesFromAny(KR_Containable& node, const std::array<const char*, N>& texts) {
  auto* type = dynamic_cast<KR_Type*>(&node);
  if (type == nullptr) return false;
  for (const char* text : texts)
    if (type->ContainerDerivesFrom(text)) return true;
  return false;
}

// The container of a connection end (a port or a variable).
KR_Containable* EndContainer(KR_Containable* end) { return end != nullptr ? end->Container() : nullptr; }

double ValueOf(const KR_Variable* v) { return v != nullptr ? v->Real() : 0.0; }

// The next connection continues this one's stream: same tag, first end in
// the same stream.  Otherwise the cursor is left where it was.
KR_Connection* Continuation(const KR_Connection& connection, ConnectionList* next) {
  if (next == nullptr) return nullptr;
  KR_Containable* stream = EndContainer(connection.Output());
  if (!IsGenericStream(stream)) return nullptr;
  const int at = next->counter;
  if (at < 0 || static_cast<size_t>(at) >= next->connections.size()) return nullptr;
  KR_Connection* following = next->connections[static_cast<size_t>(at)];
  if (following == nullptr || following->GroupNo() != connection.GroupNo() ||
      EndContainer(following->Input()) != stream)
    return nullptr;
  ++next->counter;
  return following;
}

constexpr int kDirectionMask = KR_DirectionInlet | KR_DirectionOutlet;

int DirectionOf(KR_Containable* node) {
  auto* type = dynamic_cast<KR_Type*>(node);
  return type != nullptr ? (type->Direction() & kDirectionMask) : 0;
}

bool IsEmpty(const KR_Container& end) { return &end == &velt::EmptyContainer(); }

// The stream's first port of the given direction that is not a control port.
KR_Container* StreamPort(KR_Container& stream, int direction) {
  const int count = stream.ContainedObjects();
  for (int i = 0; i < count; ++i) {
    auto* port = dynamic_cast<KR_Container*>(stream.ContainedObject(i));
    if (port == nullptr || !port->IsAPort() || DirectionOf(port) != direction || IsControlPort(*port)) continue;
    return port;
  }
  return nullptr;
}

KR_Container* ConnectionEnd(KR_Container* end, const std::string& streamName) {
  if (end == nullptr || !end->IsAMultiport()) return end;
  return end->FindConnectionPort(streamName.c_str());
}

}  // namespace

std::string StreamLocalName(KR_Containable& stream) {
  char buffer[1024];
  const char* full = stream.FullName(buffer, sizeof buffer);
  const std::string name = full != nullptr ? full : "";
  if (name == "UNNAMED") return name;
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::vector<KR_Connection*> MakeStreamConnections(KR_ModelType& model, KR_Container& stream, KR_Container& a,
                                                  KR_Container& b, int group, bool widenGroups) {
  KR_Container* inlet = nullptr;
  KR_Container* outlet = nullptr;
  if (IsEmpty(a) || IsEmpty(b)) {
    KR_Container& end = IsEmpty(a) ? b : a;
    if (!IsEmpty(end)) (DirectionOf(&end) == KR_DirectionInlet ? inlet : outlet) = &end;
  } else if (DirectionOf(&a) == KR_DirectionInlet) {
    inlet = &a;
    outlet = &b;
  } else {
    inlet = &b;
    outlet = &a;
  }
  if (widenGroups) model.SetGroupLimits(group);
  const std::string name = StreamLocalName(stream);
  inlet = ConnectionEnd(inlet, name);
  outlet = ConnectionEnd(outlet, name);

  std::vector<KR_Connection*> made;
  if (IsGenericStream(&stream)) {
    if (inlet != nullptr) {
      if (KR_Container* port = StreamPort(stream, KR_DirectionOutlet)) made.push_back(new KR_Connection(*inlet, *port, group));
    }
    if (outlet != nullptr) {
      if (KR_Container* port = StreamPort(stream, KR_DirectionInlet)) made.push_back(new KR_Connection(*port, *outlet, group));
    }
  } else if (inlet != nullptr && outlet != nullptr) {
    made.push_back(new KR_Connection(*inlet, *outlet, group));
  }
  return made;
}

bool IsControlPort(KR_Containable& node) { return DerivesFromAny(node, kControlPorts); }
bool IsGenericStream(KR_Containable* node) { return node != nullptr && DerivesFromAny(*node, kGenericStreams); }

bool AddEquations(KR_Connection& connection, KR_ModelType& model, int64_t*& rows, int64_t*& columns, int& index,
                  const char* name) {
  return AddEquations(connection, model, rows, columns, index, name, nullptr);
}

bool AddEquations(KR_Connection& first, KR_ModelType& model, int64_t*& rows, int64_t*& columns, int& index,
                  const char* name, ConnectionList* next) {
  bool ok = true;
  for (KR_Connection* c = &first; c != nullptr; c = Continuation(*c, next))
    ok = AddPairEquations(*c, model, rows, columns, index, name) && ok;
  return ok;
}

bool AddPairEquations(KR_Connection& connection, KR_ModelType& model, int64_t*& rows, int64_t*& columns, int& index,
                      const char* name) {
  auto* extended = dynamic_cast<KR_ModelExtensions*>(&model);
  bool ok = true;
  for (KR_Connection::PairIndex i = 0; i < connection.Pairs(); ++i) {
    KR_Variable* one = connection.From(i);
    KR_Variable* two = connection.To(i);
    if (one == nullptr || two == nullptr) {
      ok = false;
      continue;
    }
    const std::string suffix = "(" + std::to_string(i + 1) + ")";
    model.AddEquation(new KR_EquationType(&model, name != nullptr ? name : "", index, suffix.c_str()), index,
                      connection.GroupNo());
    // index has advanced: it is now the row's own 1-based number.
    if (extended != nullptr) {
      const int eq = index - 1;
      extended->AddOp(opSub, eq);
      extended->AddTerm(*one, rows, columns, eq);
      extended->AddTerm(*two, rows, columns, eq);
    } else {
      ok = model.AddNonZero(*one, rows, columns, index) && ok;
      ok = model.AddNonZero(*two, rows, columns, index) && ok;
    }
  }
  return ok;
}

bool Residuals(KR_Connection& connection, int& row, double* r, size_t size, ConnectionList* next) {
  for (KR_Connection* c = &connection; c != nullptr; c = Continuation(*c, next)) {
    for (KR_Connection::PairIndex i = 0; i < c->Pairs(); ++i) {
      if (r == nullptr || row < 0 || static_cast<size_t>(row) >= size) return false;
      r[row++] = ValueOf(c->From(i)) - ValueOf(c->To(i));
    }
  }
  return true;
}

bool Jacobian(KR_Connection& connection, int& k, double* values, size_t size, ConnectionList* next) {
  for (KR_Connection* c = &connection; c != nullptr; c = Continuation(*c, next)) {
    for (KR_Connection::PairIndex i = 0; i < c->Pairs(); ++i) {
      if (values == nullptr || k < 0 || static_cast<size_t>(k) + 2 > size) return false;
      values[k++] = 1.0;
      values[k++] = -1.0;
    }
  }
  return true;
}

}  // namespace velt::connections

// --- KR_Connection's equations ---------------------------------------------------

namespace {

velt::connections::ConnectionList CursorOf(KR_ModelType& model) {
  return velt::connections::ConnectionList{model.Connections(), model.ConnectionsCursor()};
}

// The arrays a model library passes carry no length: the bound is the
// caller's, as it is for the library's own rows.
constexpr size_t kCallerBound = SIZE_MAX / sizeof(double);

}  // namespace

int KR_Connection::AddEquations(KR_ModelType* model, int64_t*& rows, int64_t*& columns, int& index, char* name) {
  if (model == nullptr) return 0;
  const int start = index;
  velt::connections::ConnectionList next = CursorOf(*model);
  velt::connections::AddEquations(*this, *model, rows, columns, index, name, &next);
  return index - start;
}

void KR_Connection::Residuals(int& row, double* r) {
  KR_ModelType* model = velt::eqsys::LastModelWalked();
  if (model == nullptr) {
    velt::connections::Residuals(*this, row, r, kCallerBound, nullptr);
    return;
  }
  velt::connections::ConnectionList next = CursorOf(*model);
  velt::connections::Residuals(*this, row, r, kCallerBound, &next);
}

void KR_Connection::Jacobian(int& k, double* values) {
  KR_ModelType* model = velt::eqsys::LastModelWalked();
  if (model == nullptr) {
    velt::connections::Jacobian(*this, k, values, kCallerBound, nullptr);
    return;
  }
  velt::connections::ConnectionList next = CursorOf(*model);
  velt::connections::Jacobian(*this, k, values, kCallerBound, &next);
}
