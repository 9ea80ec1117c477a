// Framework containers: the objects the host registers with a block, through
// which the block reaches the host's lists, Jacobian, frame and configuration.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/comtypes.h"

struct rto_varlst_t;
struct rto_eqnlst_t;
struct rt_jac_t;
struct value_t;
struct rtodof_slice_t;
struct rtodof_result_t;
class ORXEOBlock;
class IORXContainers;
class orx_port;

// {7C14E9A2-0D65-4B37-A2F8-91C3E58D6A04}: the host's automation interface
// of a block, which scripts reach through ExportHost.
inline constexpr GUID IID_IHostBlockAutomation = {
    0x7C14E9A2, 0x0D65, 0x4B37, {0xA2, 0xF8, 0x91, 0xC3, 0xE5, 0x8D, 0x6A, 0x04}};

class RTOContainer {
 public:
  virtual ~RTOContainer();
  // Whether the container is of the named framework type.
  virtual bool is_type(const char* type) const = 0;
  // The parts (blocks) the container holds; a block inside a container of
  // several parts has its degrees of freedom counted with the whole.
  virtual int part_count();
  // The degrees-of-freedom analysis of a block's slice of the host's lists
  // (framework/utils/rtodof.h); false when the slice cannot be analysed.
  virtual bool analyse_dof(const rtodof_slice_t& slice, rtodof_result_t& out);
  // The host's own object for the block the container serves, null when the
  // host offers none (the default).  The container keeps it alive: no
  // reference is added for the caller.
  virtual IUnknown* block_object();
};

// The container the host registers with an equation-oriented block.  The
// defaults answer "none": a host overrides what it offers.
class ORXEOBlockCallback : public RTOContainer {
 public:
  static constexpr const char* kTypeName = "ORXEOBlockCallback";

  ORXEOBlockCallback() = default;
  ORXEOBlockCallback(const ORXEOBlockCallback&) = delete;
  ORXEOBlockCallback& operator=(const ORXEOBlockCallback&) = delete;
  // Unregisters itself from every block that still holds it.
  ~ORXEOBlockCallback() override;

  bool is_type(const char* type) const override;

  // Kept by the blocks that register the container (and drop it), so that
  // whichever of the two goes first cuts the link.
  void link_block(IORXContainers* block);
  void unlink_block(IORXContainers* block);

  // Runs a host method object (an input pipe, framework/utils/devices.h)
  // for the block; answers the method's result.
  virtual int run_method(void* method, ORXEOBlock* block, const value_t* args, int count);

  virtual rto_varlst_t* var_list();
  virtual rto_eqnlst_t* eqn_list();
  virtual rt_jac_t* jacobian();

  // Offsets of the block's numbers within the host's global numbering.
  virtual int global_var_offset(const ORXEOBlock* block);
  virtual int global_eqn_offset(const ORXEOBlock* block);
  virtual int global_nz_offset(const ORXEOBlock* block);

  virtual void pre_structural_edit(ORXEOBlock* block, int dv, int de, int dnz);
  virtual void post_structural_edit(ORXEOBlock* block, int dv, int de, int dnz);
  virtual void port_deleting(ORXEOBlock* block, orx_port* port);
  virtual void ports_changed(ORXEOBlock* block);

  // Container 0 leads to the host's frame and configuration.
  virtual RTOContainer* inner_container(int index);

  // A host object the container offers by interface identifier (the
  // component-list manager, say), with one reference for the caller.
  // E_NOINTERFACE for what it does not offer.
  virtual HRESULT query_interface(REFIID iid, void** object);

 private:
  std::vector<IORXContainers*> blocks_;
};


// The configuration's view of a block's references to variables of other
// blocks, built from the block's container 0.  Without a configuration that
// offers them, both answers are null.
class RTOExternalReferences : public RTOContainer {
 public:
  static constexpr const char* kTypeName = "RTOCfgExternalReferences";
  bool is_type(const char* type) const override;
  virtual rt_jac_t* external_jacobian() = 0;
  virtual rto_varlst_t* external_var_list() = 0;
};

class RTOCfgExternalReferencesHelper {
 public:
  explicit RTOCfgExternalReferencesHelper(RTOContainer* container0);
  rt_jac_t* GetJacobian() const;
  rto_varlst_t* GetVarList() const;

 private:
  RTOExternalReferences* refs_ = nullptr;
};
