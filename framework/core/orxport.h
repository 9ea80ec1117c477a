// The framework's port objects, which the host connects to streams, and the
// message interface through which a port asks about its block.
#pragma once

#include <string>
#include <vector>

class RTOContainer;
class orx_port;

// What a port may ask of the block that owns it.
class orx_port_mesgs {
 public:
  virtual ~orx_port_mesgs();
  virtual int global_var_offset() = 0;
  virtual bool var_in_block(int v) = 0;
  virtual const char* block_name() = 0;
  virtual RTOContainer* block_frame() = 0;
  virtual bool block_included() = 0;
  // The port leaves this owner: it is being destroyed or given another owner.
  // An owner that lists its ports drops it here, so that it never reaches a
  // port that is gone.
  virtual void port_detached(orx_port* port);
};

// Port types (with a basis for the fraction type) and phases.
enum : int {
  ORX_PORT_MOLE_FRAC = 0,
  ORX_PORT_POLYMER = 1,
  ORX_PORT_INFORMATION = 2,
  ORX_PORT_USER = 4,
  ORX_PORT_MIXED_SOLID = 8,
};
enum : int { ORX_BASIS_MOLE = 0, ORX_BASIS_MASS = 1 };
enum : int { ORX_PHASE_UNDEFINED = 0, ORX_PHASE_VAPOR = 1, ORX_PHASE_LIQUID = 2, ORX_PHASE_MIXED = 3, ORX_PHASE_SOLID = 4 };
enum : int { ORX_PORT_IN = 4, ORX_PORT_OUT = 8 };

class orx_port {
 public:
  orx_port(const char* name, int type, int direction);
  orx_port(const orx_port&) = delete;
  orx_port& operator=(const orx_port&) = delete;
  virtual ~orx_port();

  const char* name() const { return name_.c_str(); }
  void set_name(const char* name) { name_ = name != nullptr ? name : ""; }
  int type() const { return type_; }
  int basis() const { return basis_; }
  void set_type(int type, int basis) {
    type_ = type;
    basis_ = basis;
  }
  int direction() const { return direction_; }
  void set_direction(int direction) { direction_ = direction; }
  // Deletes the port.  The owner is told first (see port_detached).
  virtual void release();

  // Variables: global variable numbers at 1-based positions, 0 for none.
  int num_vars() const { return static_cast<int>(vars_.size()); }
  int var(int i) const;
  void set_num_vars(int n);
  void set_var(int i, int v);
  void shift_vars(int dv);  // positions holding 0 stay 0

  // Material.
  const char* stream() const { return stream_.c_str(); }
  // False when the port refuses (its stream is fixed by the host).
  bool set_stream(const char* stream);
  void set_stream_read_only(bool readOnly) { streamReadOnly_ = readOnly; }
  int phase() const { return phase_; }
  void set_phase(int phase) { phase_ = phase; }
  static int default_phase();
  static void set_default_phase(int phase);

  // Owner.  A port has one owner: a new one, or none, detaches it from the
  // previous owner.
  void set_owner(orx_port_mesgs* owner);
  orx_port_mesgs* owner() const { return owner_; }

  int substream_type() const { return substreamType_; }
  void set_substream_type(int t) { substreamType_ = t; }

 private:
  std::string name_;
  int type_;
  int basis_ = ORX_BASIS_MOLE;
  int direction_;
  std::vector<int> vars_;
  std::string stream_;
  bool streamReadOnly_ = false;
  int phase_;
  orx_port_mesgs* owner_ = nullptr;
  int substreamType_ = 0;
};

orx_port* orxport_create(const char* name, int type = ORX_PORT_USER, int direction = ORX_PORT_IN);

// Phase and type names (compared without regard to case when looked up).
int orxLookupPortPhase(const char* text);  // ORX_PHASE_UNDEFINED when unknown
const char* orxPortPhaseName(int phase);
bool orxLookupPortType(const char* text, int& type, int& basis);
const char* orxPortTypeName(int type, int basis);

// A proper object name: a letter, then letters, digits, '_' or '-', at most
// 32 characters.
bool stred_rtopt_object(const char* name);
