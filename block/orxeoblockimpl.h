// The framework block: the base implementation of an equation-oriented block
// inside the host framework.  It numbers the block's slice of the host's
// variables, equations and non-zeros, runs the lifecycle from dimensioning
// to solving, answers its attributes and ports, and gives its Jacobian
// analytically, numerically or by Schubert updates.  Derived blocks override
// the user_* hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/allocation.h"
#include "foundation/veltexp_api.h"
#include "framework/core/orxeoblock.h"
#include "framework/core/orxport.h"
#include "framework/core/rtocontainer.h"

struct rto_varlst_t;
struct rto_eqnlst_t;
struct u3vgrp_t;
class ORXEOBlockImpl;
class ORXXmlDocument;

// The wrapper a host attaches to a block.
class VELTEXP_CLASS IVornWrapperHolder {
 public:
  void SetWrapper(void* wrapper) { wrapper_ = wrapper; }
  void* GetWrapper() const { return wrapper_; }

 private:
  void* wrapper_ = nullptr;
};

// What a port asks about its block.
class VELTEXP_CLASS ORXEOBlockPortCallback : public orx_port_mesgs, public velt::MyAllocated {
 public:
  explicit ORXEOBlockPortCallback(ORXEOBlockImpl* block) : m_block(block) {}
  int global_var_offset() override;
  bool var_in_block(int v) override;
  const char* block_name() override;
  RTOContainer* block_frame() override;
  bool block_included() override;
  void port_detached(orx_port* port) override;

 private:
  ORXEOBlockImpl* m_block;
};

// A global-structure reference of the block: its name, the structure type it
// accepts, and the structure block bound to it.
struct ORXGlobalStructRef {
  std::string name;
  std::string typeName;
  ORXEOBlockImpl* bound = nullptr;
  // The structure block name assigned to it (upper case), empty when none.
  std::string assigned;
  // The reference's attribute descriptor, filled when it is asked for; it
  // stays valid while the references do not change.
  orx_attr_info_t info{"", false, 2};
};

// A sparsity pattern as 1-based local rows and columns.
struct ORXPattern {
  std::vector<int64_t> rows;
  std::vector<int64_t> cols;
  int count() const { return static_cast<int>(rows.size()); }
  // By row, and within a row by column.
  void SortByRow();
};

class VELTEXP_CLASS ORXEOBlockImpl : public ORXEOBlockHessImpl, public velt::MyAllocated {
 public:
  enum derivType { ANALYTIC = 1, NUMERIC = 2, UPDATE_NUMERIC = 3, UPDATE_ANALYTIC = 4 };
  enum sparsityGen { GEN_UNDEFINED = 0, GEN_SELF = 1, GEN_NUMERIC = 2, GEN_RESTORE = 3 };
  enum sparsityType { TYPE_UNDEFINED = 0, TYPE_ANALYTIC = 1, TYPE_NUMERIC = 2 };
  static constexpr double kUnsetReal = 1e35;

  explicit ORXEOBlockImpl(const char* name);
  ~ORXEOBlockImpl() override;

  // The live block behind a handle, or null when the handle names no live
  // block (handles come from outside as void*).
  static ORXEOBlockImpl* FromHandle(const void* handle);

  // Primary table.
  virtual void set_num_vars(int n);
  virtual void set_num_eqns(int n);
  virtual void set_num_nz(int n);
  virtual void notifyPreStructuralEdit(int dv, int de, int dnz);
  virtual void notifyPostStructuralEdit(int dv, int de, int dnz);
  virtual void user_dim(int& nvars, int& neqns, int& nnz, orx_status_t& status);
  virtual void user_ini(orx_status_t& status);
  virtual void user_de_ini(orx_status_t& status);
  virtual void user_ini_hook(orx_status_t& status, void* arg);
  virtual void user_pat(rt_jac_t* jacobian, orx_status_t& status);
  virtual void user_pre_solve(orx_status_t& status);
  virtual void user_post_solve(orx_status_t& status);
  virtual void user_residual(orx_status_t& status);
  virtual void user_residual_full(orx_status_t& status);
  virtual void user_jac_group(int group, orx_status_t& status);
  virtual void user_jac(orx_status_t& status);
  virtual void port_attr_value(orx_port* port, int attribute, value_t* out);
  virtual void port_assign_attr(orx_port* port, int attribute, const value_t* in);
  virtual rt_jac_t* pat_numeric(orx_status_t& status);
  virtual rt_jac_t* pat_restore(orx_status_t& status);
  virtual void jac_numeric(orx_status_t& status);
  virtual int allow_schubert();
  virtual void jac_schubert_update(orx_status_t& status);

  // IORXAttribute
  int attr_num() override;
  const char* attr_name(int i) override;
  bool attr_lookup_value(const char* name, value_t* out) override;
  bool attr_assign_value(const char* name, const value_t* in) override;
  bool attr_lookup_ismodified(const char* name) override;
  const orx_attr_info_t* attr_lookup_info(const char* name) override;
  void Destroy() override;
  const char* name() override;
  bool is_a(const char* type) override;
  bool included() override;
  void set_included(bool include) override;
  void report() override;
  int state() override;
  void set_name(const char* name) override;
  void info(rto_blkinfo_t& record) override;
  void ini_hook(orx_status_t& status, void* arg) override;
  void finalize() override;
  double nlratio() override;
  void set_nlratio(double r) override;
  void activate_conn_mgrs() override;
  void deactivate_conn_mgrs() override;
  bool BlockVarAttributeChanged(int variable) override;
  bool GetEqnActivityPattern(std::vector<int>& active) override;
  bool HasDiscontinuity() override;
  void EventReset() override;
  bool EventChanged() override;
  bool EventTripped() override;

  // IORXMethod
  void* access_host_method(const char* name) override;
  int method(const char* name, const value_t* args = nullptr, int count = 0, EBSContext* context = nullptr) override;
  int method_with_args(const char* name, const value_t* args, int count) override;
  int method_num() override;
  void method_defined(const char* name, bool& defined) override;

  // IORXPort
  int port_num() override;
  bool port_add(orx_port* port) override;
  bool port_delete(const char* name) override;
  orx_port* port_lookup(const char* name) override;
  orx_port* port_get(int i) override;
  int port_lookup_index(const char* name) override;
  bool port_lookup_value(const char* port, const char* attribute, value_t* out) override;
  void port_assign(const char* port, const char* attribute, const value_t* in) override;

  // IORXSolving
  void pre_solve(orx_status_t& status) override;
  void post_solve(orx_status_t& status) override;

  // IORXContainers
  void register_container(RTOContainer* container) override;
  RTOContainer* inner_container(int index) override;
  int inquire_containers() override;

  // IORXMatrixCitizen
  void dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) override;
  void ini(int vstart, int estart, int nzstart, orx_status_t& status) override;
  void de_ini(orx_status_t& status) override;
  int vstart() override;
  int num_vars() override;
  int estart() override;
  int num_eqns() override;
  int nzstart() override;
  int num_nz() override;
  int global_var_offset() override;
  int global_eqn_offset() override;
  int global_nz_offset() override;
  void move(int dv, int de, int dnz) override;
  int matrix_precedence() override;
  void removeFromMatrix() override;

  // IORXResidual
  void residual_group(int group, orx_status_t& status) override;
  void residual(orx_status_t& status) override;
  bool CanEvaluateGroups() override;
  void residual_full(orx_status_t& status) override;

  // IORXPattern
  void pat_ncompare(double pert, double zerotol, orx_status_t& status) override;

  // IORXJacobian
  void jac_group(int group, orx_status_t& status) override;
  void jac(orx_status_t& status) override;
  void jac_compare(double pert, double rtol, double atol, int& n, int** index, double** analytic, double** numeric,
                   orx_status_t& status) override;

  // VornWrapperCntr
  void* assigned_wrapper() override;
  void attach_wrapper(void* wrapper) override;

  // IORXPersist
  void instance_class(char* buffer) override;
  int save(IStorage* storage) override;
  int load(IStorage* storage) override;
  // The XML form of the framework part, and the document in the stream
  // "XML" (1 without storage or document, 0 good).
  virtual int save_xml(IStorage* storage);
  virtual int load_xml(IStorage* storage);
  virtual int save_storage(IStorage* storage, ORXXmlDocument* document);
  virtual int load_storage(IStorage* storage, ORXXmlDocument* document);

  // Whether a setting of the numeric detection (perturbation size, zero
  // tolerance, move amount) is usable: finite and above 0.  Anything else is
  // refused wherever a setting is taken, the sparsity file included.
  static bool ValidDetectionSetting(double x);

  // Setters behind "DERIV_METHOD" and "SPARSITY_GEN".
  void jac_set_deriv_type(int method);
  void pat_set_ini_type(int gen);

  // Sparsity generation and checks.
  int nonzero_max(int nv, int ne) const;
  void pat_ini(orx_status_t& status);
  // Checks a pattern (1-based local; null arrays take the block's entries of
  // the host Jacobian); kind 1 ANALYTIC, 2 NUMERIC.  Answers the check status.
  int pat_check(int count, const int64_t* rows, const int64_t* cols, int kind);
  void pat_compare_report(const ORXPattern& analytic, const ORXPattern& numeric);

  // Sparsity pattern file.  It is outside input and is read within bounds:
  // the header (everything before the column section) holds at most
  // kSparsityHeaderBytes, and the whole file at most SparsityFileBytes for
  // the equations and non-zeros it announces: kSparsityBytesPerNumber for
  // each number of the two sections (written as ten columns, seven to a
  // line) and kSparsitySectionBytes for their titles.  The announced counts
  // are held to the block's own before the sections are read, so the bound
  // follows what the block can hold.  A longer file is refused.
  static constexpr int64_t kSparsityHeaderBytes = 65536;
  static constexpr int64_t kSparsityBytesPerNumber = 16;
  static constexpr int64_t kSparsitySectionBytes = 1024;
  static int64_t SparsityFileBytes(int neqns, int nnz);
  void sparsity_file_write(const char* path, rt_jac_t* pattern, orx_status_t& status);
  void sparsity_dims_check(int nvars, int neqns, int& nnz, orx_status_t& status);
  void set_sparsity_file(const char* path) { m_sparsityFile = path != nullptr ? path : ""; }
  const std::string& sparsity_file() const { return m_sparsityFile; }

  // Global-structure references, in list order.
  void add_global_struct_ref(const char* name, const char* typeName);

  // IORXGlobalStructure (block/orxeoglobal.cpp)
  void LinkUser(ORXEOBlock* block, bool add) override;
  void NotifyUsers(bool clear) override;
  void ClearReferencesTo(ORXEOBlock* block) override;
  void PerformGlobalStructureEdit() override;
  bool CreateGlobalStructure(const char* name, ORXEOBlock*& out, ORXEOBlock* owner) override;
  void LinkDependent(ORXEOBlock* block, bool add) override;
  void CreateGlobalStructRef(const char* name, const char* typeName) override;
  int GetStructureCounts(int& first, int& count) override;
  void SetStructureOffsets(int offset, int count) override;
  bool IsGlobalStructureOfType(const char* typeName) override;
  // The last reference of that name (ignoring case), or null.
  ORXGlobalStructRef* LocateGlobalStructRef(const char* name);
  // Binds (a structure block name) or unbinds (the empty text) a reference.
  bool assign_global_struct(ORXGlobalStructRef& ref, const value_t* value);
  const std::vector<ORXGlobalStructRef>& global_struct_refs() const { return m_globalRefs; }
  const std::vector<ORXEOBlockImpl*>& global_struct_users() const { return m_users; }
  const std::vector<ORXEOBlockImpl*>& global_struct_dependents() const { return m_dependents; }
  ORXEOBlockImpl* created_instance_owner() const { return m_createdInstance; }
  bool in_structure_edit() const { return m_inStructureEdit; }

  // Read access for hosts and tests.
  int diag_level() const { return m_diagLevel; }
  int deriv_method() const { return m_derivMethod; }
  int second_deriv_method() const { return m_secondDerivMethod; }
  int sparsity_gen() const { return m_sparsityGen; }
  int sparsity_type() const { return m_sparsityType; }
  bool solving() const { return m_solving; }
  double pert() const { return m_pert; }
  bool has_grouping() const { return m_varGroups != nullptr; }
  bool has_last_iterates() const { return !m_lastX.empty() && !m_lastF.empty(); }
  ORXEOBlockCallback* container() const { return m_container; }

 protected:
  // Framework reports at a diagnostic level; a level of 0 always prints.
  bool DiagAt(int level) const { return m_diagLevel >= level; }
  void ReportAssertion(const char* text, const char* file, int line) const;
  rto_varlst_t* HostVarList() const;
  rto_eqnlst_t* HostEqnList() const;
  rt_jac_t* HostJacobian() const;
  std::string FullAttributeName(const char* keyword) const;
  void ReleaseAllPorts();
  void ResetPortVariables();
  // Discards the per-solve state sized for the current counts.
  void DiscardSolveState();
  void ComputeGrouping(orx_status_t& status);
  void DestroyGrouping();
  void StoreLastIterates();
  ORXPattern HostPattern();
  bool ReadBlockNames(std::vector<std::string>& varNames, std::vector<std::string>& eqnNames) const;
  void SparsityChecksum(const int64_t* rows, const int64_t* cols, int count, unsigned char digest[16]) const;
  std::string VarName(int local) const;
  std::string EqnName(int local) const;
  // Analytic pattern from user_pat over a scratch Jacobian, as local arrays.
  bool AnalyticPattern(ORXPattern& out);
  void NumericComparison(double pert, double zerotol, orx_status_t& status);
  void AnalyticComparison(orx_status_t& status);

  IVornWrapperHolder m_wrapperHolder;
  int m_precedence = 1;
  int m_vstart = 1, m_vstop = 0;
  int m_estart = 1, m_estop = 0;
  int m_nzstart = 1, m_nzstop = 0;
  std::vector<orx_port*> m_ports;
  ORXEOBlockCallback* m_container = nullptr;
  int m_diagLevel = 4;
  bool m_userPatternElsewhere = false;
  std::string m_sparsityFile;
  int m_denseLimit = 100;
  int m_densityPercent = 30;
  bool m_included = true;
  std::vector<ORXGlobalStructRef> m_globalRefs;
  std::vector<ORXEOBlockImpl*> m_users;
  std::vector<ORXEOBlockImpl*> m_dependents;
  ORXEOBlockImpl* m_createdInstance = nullptr;
  bool m_inStructureEdit = false;
  int m_structOffset = 0, m_structCount = 0;
  std::string m_name;
  bool m_analyticDerivs = true;
  bool m_analyticPattern = true;
  bool m_solving = false;
  int m_state = 0;
  int m_sparsityGen = 1;
  int m_sparsityType = 1;
  int m_derivMethod = 1;
  bool m_move = true;
  double m_moveAmount = 0.01;
  double m_pert = 1e-6;
  double m_zeroTol = 1e-12;
  double m_nlratio = 1.0;
  double m_nlratioDev = 0.01;
  std::vector<double> m_lastX;
  std::vector<double> m_lastF;
  u3vgrp_t* m_varGroups = nullptr;
  std::unique_ptr<ORXEOBlockPortCallback> m_portCallback;

 private:
  int NumRange(int start, int stop) const { return stop - start + 1; }
  // Work arrays of the numeric Jacobian and the Schubert update, kept for a
  // solve so that steady evaluations allocate nothing.
  std::vector<double> m_scaleWork;
  std::vector<double> m_njacWork;
  std::vector<double> m_schubertWork;
  std::vector<int> m_schubertFlags;
  // Ports whose deletion waits on the container's notice: a nested delete of
  // one of them is refused, and one destroyed meanwhile is dropped from here.
  std::vector<orx_port*> m_portsBeingDeleted;

  // The destructor's unlinking of structure links: from the structures it
  // uses, from its users, its dependents and the block that created it.
  void UnlinkGlobalStructures();
  // The block that this one is bound to, through the record at index i,
  // moves after it: one structure edit follows.
  void EditAfterMoveOfStructures();

  friend class ORXEOBlockPortCallback;
  // A port left the block without port_delete (destroyed, or added to
  // another block): only the link is dropped.
  void ForgetPort(orx_port* port);
};
