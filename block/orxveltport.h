// The adapter's host port and the notifier its model port holds for it.
//
// ORXVELTPort stands in front of one framework port (the inner port, which
// keeps the host's state) and forwards every operation to it, except the
// few that tie the host port to its model port: connecting and
// disconnecting streams, connecting and typing substreams.  KR_ORX_Port is
// what the model port calls back through.
//
// Links kept as plain pointers, and who cuts them:
//   host port <-> notifier: whichever goes first clears the other's.
//   host port -> model port (owner): the notifier clears it when the model
//     port releases the notifier (the model port going, or a twin losing
//     its model), so a kept host port never reaches a model port again.
//   notifier <-> block: the block lists the notifiers it made; a notifier
//     going takes itself off, a block going detaches those left.
#pragma once

#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "equations/krmodelextensions.h"
#include "foundation/allocation.h"
#include "foundation/veltexp_api.h"
#include "framework/core/orxport.h"

class KR_ORX_Port;
class KR_PortType;
class ORXVELTExp;

class VELTEXP_CLASS ORXVELTPort : public orx_mixed_solid_port, public IORXPortMaterial2, public velt::MyAllocated {
 public:
  // The connection-port names made from a stream and a substream hold at
  // most this many characters.
  static constexpr size_t kMaxConnectionPortName = 111;

  explicit ORXVELTPort(ORXVELTExp* block);
  ~ORXVELTPort() override;

  // Makes the inner port; true when it is a mixed/solid framework port and
  // kept.  owner is the model port shown.
  bool Initialize(const char* name, int type, int direction, int basis, KR_PortType* owner);
  bool Initialize(const char* name, int type, int direction, int basis) override;
  // Stands in front of a framework port that already holds the host's state
  // (one restored with the block), taking it over.
  void Adopt(orx_mixed_solid_port* inner, KR_PortType* owner);

  KR_PortType* Owner() const { return m_owner; }
  orx_mixed_solid_port* Inner() const { return m_inner; }
  ORXVELTExp* Block() const { return m_block; }
  KR_ORX_Port* Notifier() const { return m_notifier; }
  // The model port is no longer reached through this port.
  void ForgetOwner() { m_owner = nullptr; }
  void AdoptOwner(KR_PortType* owner) { m_owner = owner; }
  void SetNotifier(KR_ORX_Port* notifier) { m_notifier = notifier; }

  // --- orx_port_attr ---
  const char* name() const override;
  int type() const override;
  int direction() const override;
  void set_name(const char* name) override;
  void set_type(int type, int basis) override;
  void set_direction(int direction) override;
  void Destroy() override;
  int basis() const override;
  bool is_valid() const override;

  // --- IORXPortVars ---
  int num_vars() const override;
  void shift_vars(int dv) override;
  int var(int i) const override;
  int num_polymer_vars() const override;
  void set_num_vars(int n) override;
  bool set_var(int i, int v) override;
  void reset_vars() override;
  void set_num_polymer_vars(int n) override;

  // --- IORXPortMaterial ---
  IORXComponentList* component_list() const override;
  int component_position(int i) const override;
  const char* stream() const override;
  int material_basis() const override;
  int phase() const override;
  void set_basis(int basis) override;
  void set_phase(int phase) override;
  bool set_component_position(int i, int position) override;
  void set_component_list(IORXComponentList* list) override;
  // A name connects the model port, none (or "") disconnects the stream set.
  bool set_connected_stream(const char* stream) override;

  // --- IORXPortOwner: kept here too, so that the owner hears of this port ---
  void set_owner(orx_port_mesgs* owner) override;
  const char* owner_name() const override;

  // --- VornWrapperCntr (own) ---
  void* assigned_wrapper() override { return m_wrapperHolder.GetWrapper(); }
  void attach_wrapper(void* wrapper) override { m_wrapperHolder.SetWrapper(wrapper); }

  // --- orx_special_ordered_set_attr, IORXPortOwner2, orx_mixed_solid_port_attr ---
  int substream_type() const override;
  void set_substream_type(int t) override;
  RTOContainer* owner_frame() const override;
  int mixed_solid_attr() const override;
  void set_mixed_solid_attr(int value) override;

  // --- IORXPortMixedSubStreamPSDCompAttrVars ---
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

  // --- IORXPortSolidVars ---
  const orx_substream_state* substream(int j) const override;
  int num_solid_substreams() const override;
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
  bool set_substream_attr_vars(int j, int component, const std::string& array, const std::vector<std::string>& elements,
                               const std::vector<int>& numbers) override;

  // --- IORXPortSolidMaterial ---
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

  // --- IORXPortMaterial2 (own) ---
  bool Connect(const char* stream) override;
  bool Disconnect(const char* stream) override;
  bool IsMixedCapable() override;

 private:
  bool FormFlag() const;
  // The owner's connection port for stream + suffix, or null when the name
  // would not fit (a longer name is never cut into another one).
  KR_PortType* ConnectionPort(const std::string& stream, const char* suffix, bool create) const;

  KR_PortType* m_owner = nullptr;
  orx_mixed_solid_port* m_inner = nullptr;  // owned
  ORXVELTExp* m_block = nullptr;
  IVornWrapperHolder m_wrapperHolder;
  KR_ORX_Port* m_notifier = nullptr;
};

class VELTEXP_CLASS KR_ORX_Port : public KR_AdapterNotify, public velt::MyAllocated {
 public:
  KR_ORX_Port(ORXVELTExp* block, ORXVELTPort* hostPort);
  ~KR_ORX_Port() override;
  KR_ORX_Port(const KR_ORX_Port&) = delete;
  KR_ORX_Port& operator=(const KR_ORX_Port&) = delete;

  // Unless keep, deletes the host port from the block; then frees this.
  void Release(bool keep) override;
  void Connect(KR_PtrVectorObject* port, bool connected) override;
  bool ConfirmConnect(KR_PtrVectorObject* port, const char* stream) override;
  void DisableNotify(const char* stream, bool which) override;
  // True when the counter went from 1 to 0 (and without a block).
  bool EnableNotify() override;

  ORXVELTExp* Block() const { return m_block; }
  ORXVELTPort* HostPort() const { return m_hostPort; }
  void ForgetHostPort() { m_hostPort = nullptr; }
  void ForgetBlock();
  // Counter raises of this notifier not yet lowered.
  int Disabled() const { return m_disabled; }

 private:
  void GiveBackSuppression();

  ORXVELTExp* m_block;
  ORXVELTPort* m_hostPort;
  int m_disabled = 0;
};
