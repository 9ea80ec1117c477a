#include "framework/core/orxport.h"

#include "framework/utils/textcase.h"

#include <cctype>
#include <cstring>

orx_port_mesgs::~orx_port_mesgs() = default;
void orx_port_mesgs::port_detached(orx_port*) {}

namespace {

int& DefaultPhase() {
  static int phase = ORX_PHASE_MIXED;
  return phase;
}

struct PhaseName {
  int phase;
  const char* name;
};
constexpr PhaseName kPhases[] = {
    {ORX_PHASE_UNDEFINED, "UNDEFINED"}, {ORX_PHASE_VAPOR, "VAPOR"}, {ORX_PHASE_LIQUID, "LIQUID"},
    {ORX_PHASE_MIXED, "MIXED"},         {ORX_PHASE_SOLID, "SOLID"},
};

struct TypeName {
  int type;
  int basis;
  const char* name;
};
constexpr TypeName kTypes[] = {
    {ORX_PORT_MOLE_FRAC, ORX_BASIS_MOLE, "MOLE-FRAC"},   {ORX_PORT_MOLE_FRAC, ORX_BASIS_MASS, "MASS-FRAC"},
    {ORX_PORT_POLYMER, ORX_BASIS_MOLE, "POLYMER"},      {ORX_PORT_INFORMATION, ORX_BASIS_MOLE, "INFORMATION"},
    {ORX_PORT_USER, ORX_BASIS_MOLE, "USER"},            {ORX_PORT_MIXED_SOLID, ORX_BASIS_MOLE, "MIXED-SOLID"},
};

}  // namespace

orx_port::orx_port(const char* name, int type, int direction)
    : name_(name != nullptr ? name : ""), type_(type), direction_(direction), phase_(DefaultPhase()) {}

orx_port::~orx_port() { set_owner(nullptr); }

void orx_port::set_owner(orx_port_mesgs* owner) {
  if (owner == owner_) return;
  // Cleared before the call, so that an owner that answers by dropping its
  // link to the port finds nothing left to cut.
  orx_port_mesgs* previous = owner_;
  owner_ = owner;
  if (previous != nullptr) previous->port_detached(this);
}

void orx_port::release() { delete this; }

int orx_port::var(int i) const {
  return (i >= 1 && i <= num_vars()) ? vars_[static_cast<std::size_t>(i - 1)] : 0;
}

void orx_port::set_num_vars(int n) { vars_.resize(n > 0 ? static_cast<std::size_t>(n) : 0, 0); }

void orx_port::set_var(int i, int v) {
  if (i >= 1 && i <= num_vars()) vars_[static_cast<std::size_t>(i - 1)] = v;
}

void orx_port::shift_vars(int dv) {
  for (int& v : vars_)
    if (v != 0) v += dv;
}

bool orx_port::set_stream(const char* stream) {
  if (streamReadOnly_) return false;
  stream_ = stream != nullptr ? stream : "";
  return true;
}

int orx_port::default_phase() { return DefaultPhase(); }
void orx_port::set_default_phase(int phase) { DefaultPhase() = phase; }

orx_port* orxport_create(const char* name, int type, int direction) { return new orx_port(name, type, direction); }

int orxLookupPortPhase(const char* text) {
  if (text == nullptr) return ORX_PHASE_UNDEFINED;
  for (const auto& p : kPhases)
    if (qarn::EqualIgnoringCase(p.name, text)) return p.phase;
  return ORX_PHASE_UNDEFINED;
}

const char* orxPortPhaseName(int phase) {
  for (const auto& p : kPhases)
    if (p.phase == phase) return p.name;
  return "UNDEFINED";
}

bool orxLookupPortType(const char* text, int& type, int& basis) {
  if (text == nullptr) return false;
  for (const auto& t : kTypes) {
    if (qarn::EqualIgnoringCase(t.name, text)) {
      type = t.type;
      basis = t.basis;
      return true;
    }
  }
  return false;
}

const char* orxPortTypeName(int type, int basis) {
  for (const auto& t : kTypes)
    if (t.type == type && (t.basis == basis || type != ORX_PORT_MOLE_FRAC)) return t.name;
  return "USER";
}

bool stred_rtopt_object(const char* name) {
  if (name == nullptr || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  const std::size_t n = std::strlen(name);
  if (n > 32) return false;
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}
