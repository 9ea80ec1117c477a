// The framework's port objects, which the host connects to streams, and the
// message interface through which a port asks about its block.
//
// A port is seen through a family of small interfaces (attributes,
// variables, material, owner, wrapper, special ordered set, mixed/solid
// substreams).  orx_port carries the ones every port has; the mixed/solid
// port adds its solid substreams, particle-size distributions and
// component-attribute variables.  Every operation is virtual, so that a
// block may hand the framework a port of its own that stands in front of a
// framework port and forwards to it.
//
// Links kept as plain pointers, and who cuts them:
//   port -> owner: a new owner, or none, detaches the previous one; the
//     destructor detaches the last.
//   port -> component lists: one reference held on each list set, given
//     back when another is set and when the port goes.
#pragma once

#include <string>
#include <vector>

#include "framework/core/orxeoblock.h"  // VornWrapperCntr, the wrapper the host attaches

class IORXComponentList;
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
// Solid substream type codes of a mixed/solid port.
enum : int { ORX_SUBSTREAM_CISOLID = 0, ORX_SUBSTREAM_NC = 1, ORX_SUBSTREAM_NCPSD = 2, ORX_SUBSTREAM_CIPSD = 3 };

// Name, type and direction, and the port's life.
class orx_port_attr {
 public:
  virtual const char* name() const = 0;
  virtual int type() const = 0;
  virtual int direction() const = 0;
  virtual void set_name(const char* name) = 0;
  virtual void set_type(int type, int basis) = 0;
  virtual void set_direction(int direction) = 0;
  // Deletes the port.  The owner is told first (see port_detached).
  virtual void Destroy() = 0;
  virtual int basis() const = 0;
  // Whether the port can be used; a port that failed to initialise cannot.
  virtual bool is_valid() const = 0;
  // (Re)starts the port with a name, type, direction and basis; false when
  // the name is empty.
  virtual bool Initialize(const char* name, int type, int direction, int basis) = 0;

  // The framework's own name for Destroy.
  void release() { Destroy(); }

 protected:
  ~orx_port_attr() = default;
};

// Global variable numbers at 1-based positions, 0 for none.
class IORXPortVars {
 public:
  virtual int num_vars() const = 0;
  virtual void shift_vars(int dv) = 0;  // positions holding 0 stay 0
  virtual int var(int i) const = 0;
  virtual int num_polymer_vars() const = 0;
  virtual void set_num_vars(int n) = 0;
  // False for a position outside 1..num_vars().
  virtual bool set_var(int i, int v) = 0;
  virtual void reset_vars() = 0;  // every position back to 0
  virtual void set_num_polymer_vars(int n) = 0;

 protected:
  ~IORXPortVars() = default;
};

// Material: stream, basis, phase and the component list.
class IORXPortMaterial {
 public:
  virtual IORXComponentList* component_list() const = 0;
  virtual int component_position(int i) const = 0;  // -1 when not set
  virtual const char* stream() const = 0;
  virtual int material_basis() const = 0;
  virtual int phase() const = 0;
  virtual void set_basis(int basis) = 0;
  virtual void set_phase(int phase) = 0;
  // False for a negative component or position.
  virtual bool set_component_position(int i, int position) = 0;
  // Takes a reference on list (null clears) and gives back the previous one.
  virtual void set_component_list(IORXComponentList* list) = 0;
  // False when the port refuses (its stream is fixed by the host).
  virtual bool set_connected_stream(const char* stream) = 0;

  bool set_stream(const char* stream) { return set_connected_stream(stream); }

 protected:
  ~IORXPortMaterial() = default;
};

// The block that owns the port.  A port has one owner: a new one, or none,
// detaches it from the previous owner.
class IORXPortOwner {
 public:
  virtual void set_owner(orx_port_mesgs* owner) = 0;
  virtual orx_port_mesgs* owner() const = 0;
  virtual const char* owner_name() const = 0;  // "" without owner

 protected:
  ~IORXPortOwner() = default;
};

class orx_special_ordered_set_attr {
 public:
  virtual int substream_type() const = 0;
  virtual void set_substream_type(int t) = 0;

 protected:
  ~orx_special_ordered_set_attr() = default;
};

class IORXPortOwner2 {
 public:
  virtual RTOContainer* owner_frame() const = 0;  // null without owner

 protected:
  ~IORXPortOwner2() = default;
};

class orx_mixed_solid_port_attr {
 public:
  virtual int mixed_solid_attr() const = 0;
  virtual void set_mixed_solid_attr(int value) = 0;

 protected:
  ~orx_mixed_solid_port_attr() = default;
};

// The component-attribute variables of one component: an attribute array,
// its element names and their global variable numbers, in the same order.
struct orx_comp_attr_vars {
  std::string array;
  std::vector<std::string> elements;
  std::vector<int> numbers;
};

// The particle-size distribution and component attributes of one
// substream (the mixed one, or a solid one).
struct orx_substream_state {
  std::string name;
  int type = ORX_SUBSTREAM_CISOLID;
  int num_vars = 0;
  int basis = ORX_BASIS_MOLE;
  IORXComponentList* list = nullptr;  // one reference held
  std::vector<int> positions;
  std::vector<std::string> psd_names;
  std::vector<double> psd_sizes;
  std::vector<std::vector<std::string>> attr_names;        // per component
  std::vector<std::vector<orx_comp_attr_vars>> attr_vars;  // per component
};

// The mixed substream's size distribution and component attributes.
class IORXPortMixedSubStreamPSDCompAttrVars {
 public:
  virtual int psd_count() const = 0;
  virtual double psd_size(int i) const = 0;
  virtual int num_attr_names(int component) const = 0;
  virtual const char* attr_name(int component, int k) const = 0;
  virtual int num_attr_vars(int component) const = 0;
  virtual const orx_comp_attr_vars* attr_vars(int component, int k) const = 0;
  // The position of the attribute array of a component, -1 when absent.
  virtual int find_attr_name(int component, const std::string& array) const = 0;
  // The variable number of an attribute element, 0 when absent.
  virtual int attr_var_number(int component, const std::string& array, const std::string& element) const = 0;
  virtual int find_psd_name(const std::string& name) const = 0;
  virtual const char* psd_name(int i) const = 0;
  // Size i; i may be the current count (one more size).  False beyond.
  virtual bool set_psd_size(int i, double size) = 0;
  virtual void reset_psd(const std::vector<std::string>& names, const std::vector<double>& sizes) = 0;
  virtual bool rename_psd(int i, const std::string& name) = 0;
  // The attribute-array names of a component; -1 with an empty list clears
  // those of every component.
  virtual bool set_attr_names(int component, const std::vector<std::string>& names) = 0;
  virtual bool add_attr_name(int component, const std::string& array) = 0;
  virtual bool set_attr_vars(int component, const std::string& array, const std::vector<std::string>& elements,
                             const std::vector<int>& numbers) = 0;

 protected:
  ~IORXPortMixedSubStreamPSDCompAttrVars() = default;
};

// The same for each solid substream j (0-based).  Calls for a substream the
// port does not have answer 0, null or false.
class IORXPortSolidVars {
 public:
  virtual const orx_substream_state* substream(int j) const = 0;
  virtual int num_solid_substreams() const = 0;
  virtual int substream_num_vars(int j) const = 0;
  virtual int substream_psd_count(int j) const = 0;
  virtual double substream_psd_size(int j, int i) const = 0;
  virtual int substream_num_attr_names(int j, int component) const = 0;
  virtual const char* substream_attr_name(int j, int component, int k) const = 0;
  virtual int substream_num_attr_vars(int j, int component) const = 0;
  virtual const orx_comp_attr_vars* substream_attr_vars(int j, int component, int k) const = 0;
  virtual int substream_find_attr_name(int j, int component, const std::string& array) const = 0;
  virtual int substream_attr_var_number(int j, int component, const std::string& array,
                                        const std::string& element) const = 0;
  virtual int substream_find_psd_name(int j, const std::string& name) const = 0;
  virtual bool substream_rename_psd(int j, int i, const std::string& name) = 0;
  virtual int substream_component_position(int j, int i) const = 0;
  virtual bool set_substream_num_vars(int j, int n) = 0;
  virtual bool set_substream_psd_size(int j, int i, double size) = 0;
  virtual bool reset_substream_psd(int j, const std::vector<std::string>& names, const std::vector<double>& sizes) = 0;
  virtual bool substream_add_attr_name(int j, int component, const std::string& array) = 0;
  virtual bool set_substream_attr_names(int j, int component, const std::vector<std::string>& names) = 0;
  virtual int find_substream(const std::string& name) const = 0;
  virtual bool set_substream_attr_vars(int j, int component, const std::string& array,
                                       const std::vector<std::string>& elements, const std::vector<int>& numbers) = 0;

 protected:
  ~IORXPortSolidVars() = default;
};

// Solid substreams as material.
class IORXPortSolidMaterial {
 public:
  // "MIXED" for a substream the port does not have.
  virtual const char* substream_name(int j) const = 0;
  virtual int substream_basis(int j) const = 0;
  virtual int substream_type_code(int j) const = 0;  // -1 when absent
  virtual IORXComponentList* substream_component_list(int j) const = 0;
  virtual int substream_phase(int j) const = 0;
  // Names solid substream j; j may be the current count (one substream
  // more, up to kMaxSolidSubstreams).
  virtual void ConnectSubstream(int j, const char* name) = 0;
  virtual bool set_substream_basis(int j, int basis) = 0;
  virtual void SetSubstreamType(int j, int type) = 0;
  virtual bool set_substream_component_list(int j, IORXComponentList* list) = 0;
  virtual bool set_substream_component_position(int j, int i, int position) = 0;

 protected:
  ~IORXPortSolidMaterial() = default;
};

// Connecting through the port itself.
class IORXPortMaterial2 {
 public:
  virtual bool Connect(const char* stream) = 0;
  virtual bool Disconnect(const char* stream) = 0;
  virtual bool IsMixedCapable() = 0;

 protected:
  ~IORXPortMaterial2() = default;
};

class orx_port : public orx_port_attr, public IORXPortVars, public IORXPortMaterial, public IORXPortOwner {
 public:
  orx_port(const char* name, int type, int direction, int basis = ORX_BASIS_MOLE);
  orx_port(const orx_port&) = delete;
  orx_port& operator=(const orx_port&) = delete;
  virtual ~orx_port();

  const char* name() const override { return name_.c_str(); }
  void set_name(const char* name) override { name_ = name != nullptr ? name : ""; }
  int type() const override { return type_; }
  int basis() const override { return basis_; }
  void set_type(int type, int basis) override {
    type_ = type;
    basis_ = basis;
  }
  int direction() const override { return direction_; }
  void set_direction(int direction) override { direction_ = direction; }
  void Destroy() override;
  bool is_valid() const override { return !name_.empty(); }
  bool Initialize(const char* name, int type, int direction, int basis) override;

  int num_vars() const override { return static_cast<int>(vars_.size()); }
  int var(int i) const override;
  void set_num_vars(int n) override;
  bool set_var(int i, int v) override;
  void shift_vars(int dv) override;
  void reset_vars() override;
  int num_polymer_vars() const override { return polymerVars_; }
  void set_num_polymer_vars(int n) override { polymerVars_ = n > 0 ? n : 0; }

  IORXComponentList* component_list() const override { return list_; }
  int component_position(int i) const override;
  const char* stream() const override { return stream_.c_str(); }
  int material_basis() const override { return basis_; }
  int phase() const override { return phase_; }
  void set_basis(int basis) override { basis_ = basis; }
  void set_phase(int phase) override { phase_ = phase; }
  bool set_component_position(int i, int position) override;
  void set_component_list(IORXComponentList* list) override;
  bool set_connected_stream(const char* stream) override;
  void set_stream_read_only(bool readOnly) { streamReadOnly_ = readOnly; }
  static int default_phase();
  static void set_default_phase(int phase);

  void set_owner(orx_port_mesgs* owner) override;
  orx_port_mesgs* owner() const override { return owner_; }
  const char* owner_name() const override;

  // The special-ordered-set type, kept on every port (the mixed/solid port
  // answers it through its interface).
  virtual int substream_type() const { return substreamType_; }
  virtual void set_substream_type(int t) { substreamType_ = t; }

  // Component positions and attribute arrays beyond these are refused.
  static constexpr int kMaxComponents = 100000;

 private:
  std::string name_;
  int type_;
  int basis_;
  int direction_;
  std::vector<int> vars_;
  int polymerVars_ = 0;
  IORXComponentList* list_ = nullptr;  // one reference held
  std::vector<int> positions_;
  std::string stream_;
  bool streamReadOnly_ = false;
  int phase_;
  orx_port_mesgs* owner_ = nullptr;
  int substreamType_ = 0;
};

// A material port with a mixed substream (the port itself) and up to
// kMaxSolidSubstreams solid substreams.
class orx_mixed_solid_port : public orx_port,
                             public VornWrapperCntr,
                             public orx_special_ordered_set_attr,
                             public IORXPortOwner2,
                             public orx_mixed_solid_port_attr,
                             public IORXPortMixedSubStreamPSDCompAttrVars,
                             public IORXPortSolidVars,
                             public IORXPortSolidMaterial {
 public:
  static constexpr int kMaxSolidSubstreams = 16;

  orx_mixed_solid_port(const char* name, int type, int direction, int basis = ORX_BASIS_MOLE);
  ~orx_mixed_solid_port() override;

  void* assigned_wrapper() override { return wrapper_; }
  void attach_wrapper(void* wrapper) override { wrapper_ = wrapper; }
  int substream_type() const override { return orx_port::substream_type(); }
  void set_substream_type(int t) override { orx_port::set_substream_type(t); }
  RTOContainer* owner_frame() const override;
  int mixed_solid_attr() const override { return mixedSolidAttr_; }
  void set_mixed_solid_attr(int value) override { mixedSolidAttr_ = value; }

  int psd_count() const override;
  double psd_size(int i) const override;
  int num_attr_names(int component) const override;
  const char* attr_name(int component, int k) const override;
  int num_attr_vars(int component) const override;
  const orx_comp_attr_vars* attr_vars(int component, int k) const override;
  int find_attr_name(int component, const std::string& array) const override;
  int attr_var_number(int component, const std::string& array, const std::string& element) const override;
  int find_psd_name(const std::string& name) const override;
  const char* psd_name(int i) const override;
  bool set_psd_size(int i, double size) override;
  void reset_psd(const std::vector<std::string>& names, const std::vector<double>& sizes) override;
  bool rename_psd(int i, const std::string& name) override;
  bool set_attr_names(int component, const std::vector<std::string>& names) override;
  bool add_attr_name(int component, const std::string& array) override;
  bool set_attr_vars(int component, const std::string& array, const std::vector<std::string>& elements,
                     const std::vector<int>& numbers) override;

  const orx_substream_state* substream(int j) const override;
  int num_solid_substreams() const override { return static_cast<int>(solids_.size()); }
  int substream_num_vars(int j) const override;
  int substream_psd_count(int j) const override;
  double substream_psd_size(int j, int i) const override;
  int substream_num_attr_names(int j, int component) const override;
  const char* substream_attr_name(int j, int component, int k) const override;
  int substream_num_attr_vars(int j, int component) const override;
  const orx_comp_attr_vars* substream_attr_vars(int j, int component, int k) const override;
  int substream_find_attr_name(int j, int component, const std::string& array) const override;
  int substream_attr_var_number(int j, int component, const std::string& array,
                                const std::string& element) const override;
  int substream_find_psd_name(int j, const std::string& name) const override;
  bool substream_rename_psd(int j, int i, const std::string& name) override;
  int substream_component_position(int j, int i) const override;
  bool set_substream_num_vars(int j, int n) override;
  bool set_substream_psd_size(int j, int i, double size) override;
  bool reset_substream_psd(int j, const std::vector<std::string>& names, const std::vector<double>& sizes) override;
  bool substream_add_attr_name(int j, int component, const std::string& array) override;
  bool set_substream_attr_names(int j, int component, const std::vector<std::string>& names) override;
  int find_substream(const std::string& name) const override;
  bool set_substream_attr_vars(int j, int component, const std::string& array,
                               const std::vector<std::string>& elements, const std::vector<int>& numbers) override;

  const char* substream_name(int j) const override;
  int substream_basis(int j) const override;
  int substream_type_code(int j) const override;
  IORXComponentList* substream_component_list(int j) const override;
  int substream_phase(int j) const override;
  void ConnectSubstream(int j, const char* name) override;
  bool set_substream_basis(int j, int basis) override;
  void SetSubstreamType(int j, int type) override;
  bool set_substream_component_list(int j, IORXComponentList* list) override;
  bool set_substream_component_position(int j, int i, int position) override;

 private:
  orx_substream_state* solid(int j);
  const orx_substream_state* solid(int j) const;

  void* wrapper_ = nullptr;
  int mixedSolidAttr_ = 0;
  orx_substream_state mixed_;  // the port's own distribution and attributes
  std::vector<orx_substream_state> solids_;
};

// A mixed/solid-capable framework port for every type.
orx_port* orxport_create(const char* name, int type = ORX_PORT_USER, int direction = ORX_PORT_IN,
                         int basis = ORX_BASIS_MOLE);

// Phase and type names (compared without regard to case when looked up).
int orxLookupPortPhase(const char* text);  // ORX_PHASE_UNDEFINED when unknown
const char* orxPortPhaseName(int phase);
bool orxLookupPortType(const char* text, int& type, int& basis);
const char* orxPortTypeName(int type, int basis);

// A proper object name: a letter, then letters, digits, '_' or '-', at most
// 32 characters; an element of an array of ports may follow it with its
// index in parentheses (at most 111 characters in all).
bool stred_rtopt_object(const char* name);
