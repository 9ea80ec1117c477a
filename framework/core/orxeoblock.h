// The block interfaces of the host framework.  A block is handed to the
// framework as an ORXEOBlock pointer: fifteen interfaces, every operation
// pure.  Status words are 64-bit signed, passed by reference, 0 meaning good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct value_t;
struct rt_jac_t;
class orx_port;
class RTOContainer;
struct IStorage;

using orx_status_t = int64_t;

// Descriptor of an attribute: description, read-only flag, value type code
// (0 real, 1 integer or keyword, 2 string, 3 logical).
struct orx_attr_info_t {
  const char* description;
  bool readOnly;
  int type;
};

// Block information record, filled by IORXAttribute::info.  The byte offsets
// are the framework's record layout.
struct rto_blkinfo_t {
  int32_t mask;
  int32_t pad0;
  void* block;
  const char* emptyText;
  char name[33];
  char type[33];
  char subid[65];
  char other[257];
  int32_t included;
  int64_t zero416;
  int64_t zero424;
  int32_t vstart, vstop;
  int32_t estart, estop;
  int32_t nzstart, nzstop;
  int32_t nvars;
  int32_t nincident;
  int32_t nfixed;
  int32_t neqns;
  int32_t nincludedEqns;
  int32_t nnz;
  int32_t nnzFree;
  int32_t reserved484[7];  // [1] (offset 488): connected variables that are not incident
  int64_t zero512;
  double residualNorm;
  int32_t derivMethod;
  int32_t secondDerivMethod;
  double nlratioDev;
  double pert;
  int32_t zero552;
  int32_t connKind2, connKind3, connKind4;
  int32_t pad568;
  int32_t fixedIsolated;
};
static_assert(offsetof(rto_blkinfo_t, block) == 8);
static_assert(offsetof(rto_blkinfo_t, name) == 24);
static_assert(offsetof(rto_blkinfo_t, type) == 57);
static_assert(offsetof(rto_blkinfo_t, subid) == 90);
static_assert(offsetof(rto_blkinfo_t, other) == 155);
static_assert(offsetof(rto_blkinfo_t, included) == 412);
static_assert(offsetof(rto_blkinfo_t, zero416) == 416);
static_assert(offsetof(rto_blkinfo_t, vstart) == 432);
static_assert(offsetof(rto_blkinfo_t, nzstop) == 452);
static_assert(offsetof(rto_blkinfo_t, nvars) == 456);
static_assert(offsetof(rto_blkinfo_t, nnzFree) == 480);
static_assert(offsetof(rto_blkinfo_t, reserved484) == 484);
static_assert(offsetof(rto_blkinfo_t, zero512) == 512);
static_assert(offsetof(rto_blkinfo_t, residualNorm) == 520);
static_assert(offsetof(rto_blkinfo_t, derivMethod) == 528);
static_assert(offsetof(rto_blkinfo_t, nlratioDev) == 536);
static_assert(offsetof(rto_blkinfo_t, pert) == 544);
static_assert(offsetof(rto_blkinfo_t, connKind2) == 556);
static_assert(offsetof(rto_blkinfo_t, fixedIsolated) == 572);
static_assert(sizeof(rto_blkinfo_t) == 576);

class IORXAttribute {
 public:
  virtual int attr_num() = 0;
  virtual const char* attr_name(int i) = 0;
  virtual bool attr_lookup_value(const char* name, value_t* out) = 0;
  virtual bool attr_assign_value(const char* name, const value_t* in) = 0;
  virtual bool attr_lookup_ismodified(const char* name) = 0;
  virtual const orx_attr_info_t* attr_lookup_info(const char* name) = 0;
  virtual void Destroy() = 0;
  virtual const char* name() = 0;
  virtual bool is_a(const char* type) = 0;
  virtual bool included() = 0;
  virtual void set_included(bool include) = 0;
  virtual void report() = 0;
  virtual int state() = 0;
  virtual void set_name(const char* name) = 0;
  virtual void info(rto_blkinfo_t& record) = 0;
  virtual void ini_hook(orx_status_t& status, void* arg) = 0;
  virtual void finalize() = 0;
  virtual double nlratio() = 0;
  virtual void set_nlratio(double r) = 0;
  virtual void activate_conn_mgrs() = 0;
  virtual void deactivate_conn_mgrs() = 0;
  virtual bool BlockVarAttributeChanged(int variable) = 0;
  virtual bool GetEqnActivityPattern(std::vector<int>& active) = 0;
  // The activity of row's entries for the n block variables numbered in
  // varNumbers, one code per variable into pattern; false when the block
  // cannot tell.
  virtual bool GetEqnActivityPattern(int row, bool mapStates, bool flag, int* n, const int* varNumbers,
                                     uint8_t* pattern) {
    return false;
  }
  virtual bool HasDiscontinuity() = 0;
  virtual void EventReset() = 0;
  virtual bool EventChanged() = 0;
  virtual bool EventTripped() = 0;

 protected:
  ~IORXAttribute() = default;
};

class EBSContext;

class IORXMethod {
 public:
  virtual void* access_host_method(const char* name) = 0;
  // The context is the host's command context when the method runs from
  // one (a command text, the host's command line), else null.
  virtual int method(const char* name, const value_t* args = nullptr, int count = 0,
                     EBSContext* context = nullptr) = 0;
  virtual int method_with_args(const char* name, const value_t* args, int count) = 0;
  virtual int method_num() = 0;
  virtual void method_defined(const char* name, bool& defined) = 0;

 protected:
  ~IORXMethod() = default;
};

class IORXPort {
 public:
  virtual int port_num() = 0;
  virtual bool port_add(orx_port* port) = 0;
  virtual bool port_delete(const char* name) = 0;
  virtual orx_port* port_lookup(const char* name) = 0;
  virtual orx_port* port_get(int i) = 0;
  virtual int port_lookup_index(const char* name) = 0;
  virtual bool port_lookup_value(const char* port, const char* attribute, value_t* out) = 0;
  virtual void port_assign(const char* port, const char* attribute, const value_t* in) = 0;

 protected:
  ~IORXPort() = default;
};

class IORXSolving {
 public:
  virtual void pre_solve(orx_status_t& status) = 0;
  virtual void post_solve(orx_status_t& status) = 0;

 protected:
  ~IORXSolving() = default;
};

class ORXBlock : public IORXAttribute, public IORXMethod, public IORXPort, public IORXSolving {
 protected:
  ~ORXBlock() = default;
};

class IORXContainers {
 public:
  virtual void register_container(RTOContainer* container) = 0;
  virtual RTOContainer* inner_container(int index) = 0;
  virtual int inquire_containers() = 0;

 protected:
  ~IORXContainers() = default;
};

class IORXMatrixCitizen {
 public:
  virtual void dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) = 0;
  virtual void ini(int vstart, int estart, int nzstart, orx_status_t& status) = 0;
  virtual void de_ini(orx_status_t& status) = 0;
  virtual int vstart() = 0;
  virtual int num_vars() = 0;
  virtual int estart() = 0;
  virtual int num_eqns() = 0;
  virtual int nzstart() = 0;
  virtual int num_nz() = 0;
  virtual int global_var_offset() = 0;
  virtual int global_eqn_offset() = 0;
  virtual int global_nz_offset() = 0;
  virtual void move(int dv, int de, int dnz) = 0;
  virtual int matrix_precedence() = 0;
  virtual void removeFromMatrix() = 0;

 protected:
  ~IORXMatrixCitizen() = default;
};

class IORXResidual {
 public:
  virtual void residual_group(int group, orx_status_t& status) = 0;
  virtual void residual(orx_status_t& status) = 0;
  virtual bool CanEvaluateGroups() = 0;
  virtual void residual_full(orx_status_t& status) = 0;

 protected:
  ~IORXResidual() = default;
};

class IORXPattern {
 public:
  virtual void pat_ncompare(double pert, double zerotol, orx_status_t& status) = 0;

 protected:
  ~IORXPattern() = default;
};

class IORXJacobian {
 public:
  virtual void jac_group(int group, orx_status_t& status) = 0;
  virtual void jac(orx_status_t& status) = 0;
  // Differences between analytic and numeric values; the caller frees the
  // three arrays with std::free.
  virtual void jac_compare(double pert, double rtol, double atol, int& n, int** index, double** analytic,
                           double** numeric, orx_status_t& status) = 0;

 protected:
  ~IORXJacobian() = default;
};

class VornWrapperCntr {
 public:
  virtual void* assigned_wrapper() = 0;
  virtual void attach_wrapper(void* wrapper) = 0;

 protected:
  ~VornWrapperCntr() = default;
};

class ORXEOBlock;

// Global-structure references between blocks: a block that uses another
// as a structure is its user; blocks made for a block's references are its
// dependents.
class IORXGlobalStructure {
 public:
  // Add puts the block at the head of the users; otherwise its first
  // occurrence is unlinked.
  virtual void LinkUser(ORXEOBlock* block, bool add) = 0;
  virtual void NotifyUsers(bool clear) = 0;
  // Every reference bound to the block becomes unbound.
  virtual void ClearReferencesTo(ORXEOBlock* block) = 0;
  virtual void PerformGlobalStructureEdit() = 0;
  // Makes a structure block for the name; false (out null) when this block
  // makes none.
  virtual bool CreateGlobalStructure(const char* name, ORXEOBlock*& out, ORXEOBlock* owner) = 0;
  virtual void LinkDependent(ORXEOBlock* block, bool add) = 0;
  virtual void CreateGlobalStructRef(const char* name, const char* typeName) = 0;
  virtual int GetStructureCounts(int& first, int& count) = 0;
  virtual void SetStructureOffsets(int offset, int count) = 0;
  // Whether the block can stand for a structure of the named type.
  virtual bool IsGlobalStructureOfType(const char* typeName) = 0;

 protected:
  ~IORXGlobalStructure() = default;
};

// Saving into and loading from a document's structured storage; answers
// are storage statuses, 0 good.
class IORXPersist {
 public:
  // Copies the block's persistence class name into buffer (when not null).
  virtual void instance_class(char* buffer) = 0;
  virtual int save(IStorage* storage) = 0;
  virtual int load(IStorage* storage) = 0;

 protected:
  ~IORXPersist() = default;
};

class IORXHessian {
 public:
  virtual void hess(orx_status_t& status) = 0;
  virtual void hess_group(int group, orx_status_t& status) = 0;
  virtual void hess_compare(double pert, double rtol, double atol, int& n, orx_status_t& status) = 0;

 protected:
  ~IORXHessian() = default;
};

class IORXHessianCitizen {
 public:
  virtual void dim_hess(int& nnzh, orx_status_t& status) = 0;
  virtual void ini_hess(int nzhstart, orx_status_t& status) = 0;
  virtual void de_ini_hess(orx_status_t& status) = 0;
  virtual int nzhstart() = 0;
  virtual int num_nz_hess() = 0;
  virtual int global_hess_offset() = 0;
  virtual void move_hess(int dnzh) = 0;
  virtual int matrix_precedence_hess() = 0;
  virtual void removeHessFromMatrix() = 0;

 protected:
  ~IORXHessianCitizen() = default;
};

class IORXHessianPattern {
 public:
  virtual void pat_ncompare_hess(double pert, double zerotol, orx_status_t& status) = 0;

 protected:
  ~IORXHessianPattern() = default;
};

class ORXEOBlock : public ORXBlock,
                   public IORXContainers,
                   public IORXMatrixCitizen,
                   public IORXResidual,
                   public IORXPattern,
                   public IORXJacobian,
                   public VornWrapperCntr,
                   public IORXGlobalStructure,
                   public IORXPersist,
                   public IORXHessian,
                   public IORXHessianCitizen,
                   public IORXHessianPattern {
 public:
  ORXEOBlock();
  ORXEOBlock(const ORXEOBlock&) = delete;
  ORXEOBlock& operator=(const ORXEOBlock&) = delete;

 protected:
  virtual ~ORXEOBlock();
};

// The framework's half of the equation-oriented block: the Hessian
// operations.  This framework offers no Hessian: the counts are zero and an
// evaluation answers status 1.
class ORXEOBlockHessImpl : public virtual ORXEOBlock {
 public:
  void hess(orx_status_t& status) override;
  void hess_group(int group, orx_status_t& status) override;
  void hess_compare(double pert, double rtol, double atol, int& n, orx_status_t& status) override;
  void dim_hess(int& nnzh, orx_status_t& status) override;
  void ini_hess(int nzhstart, orx_status_t& status) override;
  void de_ini_hess(orx_status_t& status) override;
  int nzhstart() override;
  int num_nz_hess() override;
  int global_hess_offset() override;
  void move_hess(int dnzh) override;
  int matrix_precedence_hess() override;
  void removeHessFromMatrix() override;
  void pat_ncompare_hess(double pert, double zerotol, orx_status_t& status) override;

  virtual void set_num_nz_hess(int n);
  virtual void notifyPreStructuralEditHess(int dv, int de, int dnzh);
  virtual void notifyPostStructuralEditHess(int dnzh);
  virtual void user_dim_hess(int& nnzh, orx_status_t& status);
  virtual void user_ini_hess(orx_status_t& status);
  virtual void user_de_ini_hess(orx_status_t& status);
  virtual void user_pat_hess(rt_jac_t* hessian, orx_status_t& status);
  virtual void user_hess(int group, orx_status_t& status);
  virtual void user_hess(orx_status_t& status);
  virtual rt_jac_t* pat_numeric_hess(orx_status_t& status);
  virtual rt_jac_t* pat_restore_hess(orx_status_t& status);
  virtual void hess_numeric(orx_status_t& status);
  virtual int allow_schubert_hess();
  virtual void hess_schubert_update(orx_status_t& status);
  // "SECOND_DERIV_METHOD": 1 ANALYTIC, 2 NUMERIC.
  virtual void hess_set_deriv_type(int method);

 protected:
  ORXEOBlockHessImpl() = default;
  ~ORXEOBlockHessImpl() override;

  int m_nzhstart = 1;
  int m_nzhstop = 0;
  int m_secondDerivMethod = 2;
};
