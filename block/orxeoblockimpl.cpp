/*
 * Keeps a block's contiguous ranges of variables, equations and nonzeros in its host's lists and
 * takes the block through its states. ini numbers it (state 0 to 1), pre_solve and post_solve
 * bracket a solve (1 to 2 and back), and de_ini empties it (to 0), with the user_ methods doing
 * the model's share of each step. Host lists are reached through the registered container, which
 * may be absent, so their users test for null. Ranges are inclusive, and an empty one stops one
 * below its start. Attributes are found by keyword, ports are held until released, and a
 * process-wide map of live blocks lets a handle be checked before it is followed.
 */
#include "block/orxeoblockimpl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>

#include "foundation/casefold.h"
#include "foundation/staticregistry.h"
#include "framework/utils/devices.h"
#include "framework/utils/historyprint.h"
#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovalue.h"
#include "framework/utils/rtovarlst.h"
#include "framework/utils/u3vgrp.h"

using qarn::HistoryPrintf;
using qarn::HistoryWrite;

namespace {

constexpr const char* kSourceFile = "orxeoblockimpl";

// ---- Live blocks ---------------------------------------------------------

// Both the block's own address and its ORXEOBlock address name it: with the
// virtual base the two differ, and hosts pass either as a handle.
// Null once unload has destroyed the registry: a block that is a static
// object may go after it.
struct LiveBlockMap : std::unordered_map<const void*, ORXEOBlockImpl*> {};
LiveBlockMap* LiveBlocks() { return velt::StaticRegistry<LiveBlockMap>::Get(); }

// ---- Attribute table -----------------------------------------------------

struct AttrRow {
  const char* keyword;
  // The attribute's number, not its row: it indexes kKeywordByNumber and matches AttrNumber. PERT
  // is row 8 but number 3.
  int number;
  // The flag is true for exactly those keywords whose assignment attr_assign_value refuses.
  orx_attr_info_t info;
};

// Sorted by keyword: the lookup buckets rely on it.
constexpr AttrRow kAttrTable[] = {
    {"DERIV_METHOD", 0, {"Derivative method", false, 1}},
    {"DIAG_LEVEL", 4, {"Diagnostic Level", false, 1}},
    {"INCLUDED", 1, {"Included in flowsheet", true, 3}},
    {"MODEL", 2, {"Model type", true, 2}},
    {"MOVE", 8, {"Move variables during numeric sparsity detection", false, 3}},
    {"MOVEAMOUNT", 9, {"Amount to move variables during sparsity detection", false, 0}},
    {"NLRATIO", 6, {"Nonlinearity ratio", true, 0}},
    {"NLRATIODEV", 5, {"Nonlinearity ratio deviation", false, 0}},
    {"PERT", 3, {"Perturbation size", false, 0}},
    {"SECOND_DERIV_METHOD", 13, {"Second derivative method", false, 1}},
    {"SPARSITY_FILE", 10, {"Sparsity file", true, 2}},
    {"SPARSITY_GEN", 11, {"Initial sparsity type", true, 1}},
    {"SPARSITY_TYPE", 12, {"Sparsity type", true, 1}},
    {"ZEROTOL", 7, {"Zero tolerance", false, 0}},
};
// attr_name counts on from here into the global structure references, and port keywords start at
// this index in kKeywordByNumber.
constexpr int kTableAttributes = 14;

// The first fourteen are in attribute-number order. The port keywords follow at 14 plus their port
// number, so TYPE, number 2, is at 16.
constexpr const char* kKeywordByNumber[] = {
    "DERIV_METHOD", "INCLUDED",      "MODEL",        "PERT",          "DIAG_LEVEL",          "NLRATIODEV",
    "NLRATIO",      "ZEROTOL",       "MOVE",         "MOVEAMOUNT",    "SPARSITY_FILE",       "SPARSITY_GEN",
    "SPARSITY_TYPE", "SECOND_DERIV_METHOD", "PHASE", "SPEC",          "TYPE",                "STREAM",
};

struct PortAttrRow {
  const char* keyword;
  int number;
};
// Sorted by keyword like the table above, which is why STREAM (3) stands before TYPE (2).
constexpr PortAttrRow kPortAttrTable[] = {{"PHASE", 0}, {"SPEC", 1}, {"STREAM", 3}, {"TYPE", 2}};

// The values must agree with the numbers in kAttrTable and with the order of kKeywordByNumber;
// nothing checks this at compile time.
enum AttrNumber {
  A_DERIV_METHOD = 0, A_INCLUDED, A_MODEL, A_PERT, A_DIAG_LEVEL, A_NLRATIODEV, A_NLRATIO, A_ZEROTOL,
  A_MOVE, A_MOVEAMOUNT, A_SPARSITY_FILE, A_SPARSITY_GEN, A_SPARSITY_TYPE, A_SECOND_DERIV_METHOD,
};

// Rows of each first letter, found once for the process.
class KeywordIndex {
 public:
  // Keeps pointers to the rows' keywords, so the table must outlive the index. Keywords have to
  // start with 'A' to 'Z', since the first letter is used as an array index.
  template <class Row, std::size_t N>
  KeywordIndex(const Row (&rows)[N], std::size_t minLen, std::size_t maxLen) : minLen_(minLen), maxLen_(maxLen) {
    begin_.fill(0);
    end_.fill(0);
    // Walking backwards leaves begin_ at a letter's first row, while end_ is set once, by its last
    // row. MODEL, MOVE and MOVEAMOUNT in rows 3 to 5 give the half-open bucket 3 to 6. Zero can
    // mean "not set" because a real end is at least 1.
    for (std::size_t i = N; i-- > 0;) {
      const int letter = rows[i].keyword[0] - 'A';
      begin_[static_cast<std::size_t>(letter)] = static_cast<int>(i);
      if (end_[static_cast<std::size_t>(letter)] == 0) end_[static_cast<std::size_t>(letter)] = static_cast<int>(i) + 1;
    }
    for (std::size_t i = 0; i < N; ++i) keywords_.push_back(rows[i].keyword);
  }

  // Row of the keyword, or -1 when the name is not a table keyword.
  int Find(const char* name) const {
    // The first letter must be upper case whatever EqualFolded accepts for the rest, so "pert" is
    // refused here.
    if (name == nullptr || name[0] < 'A' || name[0] > 'Z') return -1;
    const std::size_t len = std::strlen(name);
    // A length outside the table's range cannot match, so the comparisons are skipped.
    if (len < minLen_ || len > maxLen_) return -1;
    const auto letter = static_cast<std::size_t>(name[0] - 'A');
    // A letter without rows has begin and end both 0, so the loop does not run.
    for (int i = begin_[letter]; i < end_[letter]; ++i)
      if (velt::EqualFolded(keywords_[static_cast<std::size_t>(i)], name)) return i;
    return -1;
  }

 private:
  std::array<int, 26> begin_{}, end_{};
  std::vector<const char*> keywords_;
  std::size_t minLen_, maxLen_;
};

const KeywordIndex& AttrIndex() {
  // 4 and 19 are the lengths of the shortest keywords (PERT, MOVE) and of the longest
  // (SECOND_DERIV_METHOD). A keyword outside these bounds would never be found, so they must
  // follow the table.
  static const KeywordIndex index(kAttrTable, 4, 19);
  return index;
}

const KeywordIndex& PortAttrIndex() {
  // The bounds are the lengths of SPEC and of STREAM.
  static const KeywordIndex index(kPortAttrTable, 4, 6);
  return index;
}

// Turns the row into the attribute number; -1 stands for an unknown or null name.
int FindAttribute(const char* name) {
  const int row = AttrIndex().Find(name);
  return row < 0 ? -1 : kAttrTable[row].number;
}

int FindPortAttribute(const char* name) {
  const int row = PortAttrIndex().Find(name);
  return row < 0 ? -1 : kPortAttrTable[row].number;
}

const AttrRow* RowOfNumber(int number) {
  for (const auto& row : kAttrTable)
    if (row.number == number) return &row;
  return nullptr;
}

// The spellings are used both ways: for printing, and by attr_assign_value to recognise what the
// user typed. Null marks a number that is no method.
const char* DerivName(int m) {
  switch (m) {
    case 1: return "ANALYTIC";
    case 2: return "NUMERIC";
    case 3: return "UPDATE_NUMERIC";
    case 4: return "UPDATE_ANALYTIC";
    default: return nullptr;
  }
}

// Whether a range shifted by d still starts at item 1 or later, stays within
// the int numbering and, when it moves within a host list of listSize items
// (-1: no list), still lies inside that list.
bool ShiftFits(int start, int stop, int d, int64_t listSize) {
  // Added in 64 bits, so a large shift cannot overflow before it is compared.
  const int64_t newStart = int64_t{start} + d, newStop = int64_t{stop} + d;
  if (newStart < 1 || newStop > std::numeric_limits<int>::max()) return false;
  // An empty range or a zero shift moves no items, so the list's size does not matter then. Items
  // 5 to 8 shifted by 3 would end at 11, which is refused for a list of 10.
  const bool moves = stop >= start && d != 0;
  return !moves || listSize < 0 || newStop <= listSize;
}

// The field must have room for width + 1 characters, and callers pass sizeof - 1. Bytes after the
// terminator keep their old content.
void CopyField(char* field, std::size_t width, const char* text) {
  const std::size_t n = std::min(std::strlen(text), width);  // longer names are cut to the field
  std::memcpy(field, text, n);
  field[n] = '\0';
}

void BlankField(char* field, std::size_t width) {
  std::memset(field, ' ', width);
  field[width] = '\0';
}

// Undoes the blank padding of a record field; a field of nothing but blanks becomes empty.
std::string TrimRight(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// ---- Port callback -------------------------------------------------------

int ORXEOBlockPortCallback::global_var_offset() { return m_block->global_var_offset(); }

bool ORXEOBlockPortCallback::var_in_block(int v) {
  // Before ini the block has no numbering to compare with, so every variable number is accepted.
  if (m_block->state() == 0) return true;
  const int start = m_block->vstart();
  // The exclusive end is computed in 64 bits so that a range near the top of int does not
  // overflow.
  return start <= v && static_cast<int64_t>(v) < static_cast<int64_t>(start) + m_block->num_vars();
}

const char* ORXEOBlockPortCallback::block_name() { return m_block->name(); }

RTOContainer* ORXEOBlockPortCallback::block_frame() { return m_block->inner_container(0); }

bool ORXEOBlockPortCallback::block_included() { return m_block->included(); }

// The port is going away by itself, so the block just drops its pointer and does not release it.
void ORXEOBlockPortCallback::port_detached(orx_port* port) { m_block->ForgetPort(port); }

// ---- Construction --------------------------------------------------------

ORXEOBlockImpl::ORXEOBlockImpl(const char* name)
    : m_name(name != nullptr ? name : ""), m_portCallback(new ORXEOBlockPortCallback(this)) {
  // Without a registry the block is simply not entered, and FromHandle then answers null for it.
  if (LiveBlockMap* live = LiveBlocks()) {
    (*live)[static_cast<const void*>(this)] = this;
    (*live)[static_cast<const void*>(static_cast<ORXEOBlock*>(this))] = this;
  }
}

ORXEOBlockImpl::~ORXEOBlockImpl() {
  // Structure links first, while the container still leads to the
  // configuration that removes the dependents.
  UnlinkGlobalStructures();
  // With the container gone, a port that reports back during the teardown below finds nobody to
  // notify.
  register_container(nullptr);
  // Ports go before the callback they report to.
  ReleaseAllPorts();
  m_portCallback.reset();
  DiscardSolveState();
  LiveBlockMap* live = LiveBlocks();
  // The registry may have been destroyed before this block was; there is nothing left to erase
  // then.
  if (live == nullptr) return;
  live->erase(static_cast<const void*>(static_cast<ORXEOBlock*>(this)));
  live->erase(static_cast<const void*>(this));
}

// The handle is only compared as an address and never followed, so the pointer of a destroyed
// block can be passed and gives null.
ORXEOBlockImpl* ORXEOBlockImpl::FromHandle(const void* handle) {
  if (handle == nullptr) return nullptr;
  const LiveBlockMap* live = LiveBlocks();
  if (live == nullptr) return nullptr;
  const auto it = live->find(handle);
  return it == live->end() ? nullptr : it->second;
}

// Prints and returns; whether to go on is the caller's choice. The state checks in ini and
// pre_solve carry on, while the null-name checks of the attribute methods return.
void ORXEOBlockImpl::ReportAssertion(const char* text, const char* file, int line) const {
  std::fprintf(stderr, "Assertion '%s' failed in %s:%d\n", text, file, line);
}

// Null without a container. Results are fetched anew on each call rather than kept, because the
// container can be replaced.
rto_varlst_t* ORXEOBlockImpl::HostVarList() const { return m_container != nullptr ? m_container->var_list() : nullptr; }
rto_eqnlst_t* ORXEOBlockImpl::HostEqnList() const { return m_container != nullptr ? m_container->eqn_list() : nullptr; }
rt_jac_t* ORXEOBlockImpl::HostJacobian() const { return m_container != nullptr ? m_container->jacobian() : nullptr; }

std::string ORXEOBlockImpl::FullAttributeName(const char* keyword) const { return m_name + "." + keyword; }

// ---- Primary table -------------------------------------------------------

void ORXEOBlockImpl::set_num_vars(int n) { m_vstop = m_vstart + n - 1; }
// The stop is derived from the start, so the start must be set first: start 11 with n = 5 gives
// stop 15, and n = 0 gives stop 10, an empty range.
void ORXEOBlockImpl::set_num_eqns(int n) { m_estop = m_estart + n - 1; }
void ORXEOBlockImpl::set_num_nz(int n) { m_nzstop = m_nzstart + n - 1; }

// The arguments are changes in count, negative for a removal. Each call before an edit is matched
// by one after it with the same figures.
void ORXEOBlockImpl::notifyPreStructuralEdit(int dv, int de, int dnz) {
  if (m_container != nullptr) m_container->pre_structural_edit(this, dv, de, dnz);
}

void ORXEOBlockImpl::notifyPostStructuralEdit(int dv, int de, int dnz) {
  if (m_container != nullptr) m_container->post_structural_edit(this, dv, de, dnz);
}

// A block with no dimensions of its own reports zeros, and dim then returns without looking at the
// sparsity.
void ORXEOBlockImpl::user_dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) {
  nvars = neqns = nnz = 0;
  status = 0;
}

void ORXEOBlockImpl::user_ini(orx_status_t& status) { status = 0; }

void ORXEOBlockImpl::user_de_ini(orx_status_t& status) {
  status = 0;
  if (num_vars() > 0) {
    // The host's entries are removed while the old start is still known; the lines below reset the
    // range to an empty 1 to 0.
    if (rto_varlst_t* vars = HostVarList()) rtovarlst_remove(vars, m_vstart, num_vars());
  }
  m_vstart = 1;
  set_num_vars(0);
  if (num_eqns() > 0) {
    if (rto_eqnlst_t* eqns = HostEqnList()) rtoeqnlst_remove(eqns, m_estart, num_eqns());
  }
  m_estart = 1;
  set_num_eqns(0);
  m_nzstart = 1;
  set_num_nz(0);
  // The ports still hold numbers of the variables just removed, so they are set back to none.
  ResetPortVariables();
}

void ORXEOBlockImpl::user_ini_hook(orx_status_t& status, void*) { status = 0; }
void ORXEOBlockImpl::user_pre_solve(orx_status_t&) {}
void ORXEOBlockImpl::user_post_solve(orx_status_t&) {}
void ORXEOBlockImpl::user_residual(orx_status_t& status) { status = 0; }

// Goes through residual, so by default an excluded block evaluates nothing here either.
void ORXEOBlockImpl::user_residual_full(orx_status_t& status) { residual(status); }

// ---- Numbering -----------------------------------------------------------

void ORXEOBlockImpl::dim(int& nvars, int& neqns, int& nnz, orx_status_t& status) {
  nvars = neqns = nnz = 0;
  status = 0;
  user_dim(nvars, neqns, nnz, status);
  // Without variables or equations there is no pattern to size, and with GEN_SELF the nonzero
  // count from user_dim stands.
  if (nvars < 1 || neqns < 1 || m_sparsityGen == GEN_SELF) return;
  switch (m_sparsityGen) {
    case GEN_NUMERIC:
      // Replaces whatever nonzero count user_dim gave.
      nnz = nonzero_max(nvars, neqns);
      break;
    case GEN_RESTORE:
      sparsity_dims_check(nvars, neqns, nnz, status);
      break;
    default:
      // An unknown sparsity source is added to the status of user_dim instead of replacing it.
      status += 1;
      break;
  }
}

// Numbers the block from the given starts and sets it to state 1. On failure the counts go back to
// zero and the state is not advanced.
void ORXEOBlockImpl::ini(int vstart, int estart, int nzstart, orx_status_t& status) {
  status = 0;
  if (m_state != 0)
    ReportAssertion("ORXEOBlockImpl::ini: trying to ini an already initialized block", kSourceFile, __LINE__);
  if (DiagAt(6)) HistoryPrintf("calling ini for %s\n", m_name.c_str());
  // Anything sized for the old counts goes before the block is renumbered.
  DiscardSolveState();
  m_vstart = vstart;
  // Makes the range empty at its new start, so user_ini sees no stale stop: start 11 gives stop
  // 10.
  set_num_vars(0);
  m_estart = estart;
  set_num_eqns(0);
  m_nzstart = nzstart;
  set_num_nz(0);
  // Negative starts are as meaningless as zero ones.
  if (vstart < 1 || estart < 1 || nzstart < 1) {
    if (DiagAt(6))
      HistoryPrintf("!! ORXEOBlockImpl::ini() m_vstart: %d, m_estart %d, m_nzstart %d\n", m_vstart, m_estart,
                    m_nzstart);
    status = 1;
    return;
  }
  user_ini(status);
  // The pattern depends on the variables and equations user_ini has set up, so it is made only
  // when that succeeded.
  if (status == 0) pat_ini(status);
  if (status != 0) {
    set_num_vars(0);
    set_num_eqns(0);
    set_num_nz(0);
    return;
  }
  m_state = 1;
  rto_eqnlst_t* eqns = HostEqnList();
  // The group is named after the absolute index of the block's first equation, or 0 when there is
  // no equation list.
  const int groupId = eqns != nullptr ? rtoeqnlst_inq_abs_index(eqns, m_estart) : 0;
  if (DiagAt(7)) {
    HistoryWrite("        ORXEOBlockImpl::ini()\n");
    HistoryPrintf("        Block \"%s\", blk_grp_id = %d\n", m_name.c_str(), groupId);
    HistoryWrite("        | start |  stop |   #\n");
    HistoryWrite("        +-------+------+--------\n");
    HistoryPrintf("   vars | %5d | %5d | %5d\n", m_vstart, m_vstop, num_vars());
    HistoryPrintf("   eqns | %5d | %5d | %5d\n", m_estart, m_estop, num_eqns());
    HistoryPrintf("   nzs  | %5d | %5d | %5d\n\n", m_nzstart, m_nzstop, num_nz());
  }
  if (eqns != nullptr) {
    // Only equations without a group get the block's; one already assigned is kept.
    for (int e = m_estart; e <= m_estop; ++e)
      if (rtoeqnlst_inq_eqn_group(eqns, e) == 0) rtoeqnlst_set_eqn_group(eqns, e, groupId);
  }
  // Run last, so that an INIT method finds the block numbered and in state 1.
  method("INIT");
}

// Calling it on a block in state 0 does nothing and succeeds, so it may be repeated.
void ORXEOBlockImpl::de_ini(orx_status_t& status) {
  status = 0;
  if (m_state == 0) return;
  if (m_state != 1)
    ReportAssertion("ORXEOBlockImpl::de_ini: trying to de_ini a non-eo_form block", kSourceFile, __LINE__);
  // A structural edit in the middle of a solve re-dimensions the block: the
  // grouping and the last iterates no longer fit.
  DiscardSolveState();
  user_de_ini(status);
  // The state becomes 0 even when user_de_ini reports a failure.
  m_state = 0;
}

int ORXEOBlockImpl::vstart() { return m_vstart; }
int ORXEOBlockImpl::num_vars() { return NumRange(m_vstart, m_vstop); }
int ORXEOBlockImpl::estart() { return m_estart; }
int ORXEOBlockImpl::num_eqns() { return NumRange(m_estart, m_estop); }
int ORXEOBlockImpl::nzstart() { return m_nzstart; }
int ORXEOBlockImpl::num_nz() { return NumRange(m_nzstart, m_nzstop); }

// -1 tells that the block has no valid start. Without a container the offset is 0, which makes
// local and global numbers the same.
int ORXEOBlockImpl::global_var_offset() {
  if (m_vstart < 1) return -1;
  return m_container != nullptr ? m_container->global_var_offset(this) : 0;
}

int ORXEOBlockImpl::global_eqn_offset() {
  if (m_estart < 1) return -1;
  return m_container != nullptr ? m_container->global_eqn_offset(this) : 0;
}

int ORXEOBlockImpl::global_nz_offset() {
  if (m_nzstart < 1) return -1;
  return m_container != nullptr ? m_container->global_nz_offset(this) : 0;
}

// Shifts the block's numbers in the host's lists, in its own ranges and in its ports. A block in
// state 0 has nothing to shift.
void ORXEOBlockImpl::move(int dv, int de, int dnz) {
  if (DiagAt(8))
    HistoryPrintf("ORXEOBlockImpl::move: block %s, dv %d, de %d, dnz %d\n", m_name.c_str(), dv, de, dnz);
  if (m_state == 0) return;
  rto_varlst_t* vars = HostVarList();
  rto_eqnlst_t* eqns = HostEqnList();
  rt_jac_t* jac = HostJacobian();
  // A shift the numbering or the host's lists cannot hold would leave the
  // block naming items it does not have: it is refused whole.
  if (!ShiftFits(m_vstart, m_vstop, dv, vars != nullptr ? rtovarlst_inq_nvar(vars) : -1) ||
      !ShiftFits(m_estart, m_estop, de, eqns != nullptr ? rtoeqnlst_inq_neqn(eqns) : -1) ||
      !ShiftFits(m_nzstart, m_nzstop, dnz, jac != nullptr ? rtojac_inq_nnz(jac) : -1)) {
    HistoryWrite("!! ORXEOBlockImpl::move: ");
    HistoryWrite("Shift outside the numbering.\n");
    return;
  }
  const int nv = num_vars(), ne = num_eqns(), nnz = num_nz();
  // The lists are moved while m_vstart and m_estart still name the old places; the block's own
  // ranges follow further down.
  if (vars != nullptr && nv > 0 && dv != 0) rtovarlst_move(vars, m_vstart, m_vstart + dv, nv);
  if (eqns != nullptr && ne > 0 && de != 0) rtoeqnlst_move(eqns, m_estart, m_estart + de, ne);
  if (jac != nullptr && nnz > 0) {
    // The entries' variable and equation numbers are corrected where they stand, before the
    // entries themselves move. This is needed even when dnz is 0, because dv or de may not be.
    rtojac_renumber(jac, m_nzstart, nnz, m_vstart, nv, dv, m_estart, ne, de);
    if (dnz != 0) rtojac_move(jac, m_nzstart, m_nzstart + dnz, nnz);
  }
  m_vstart += dv;
  m_vstop += dv;
  m_estart += de;
  m_estop += de;
  m_nzstart += dnz;
  m_nzstop += dnz;
  // Ports store variable numbers of their own, which would otherwise still name the old places.
  if (dv != 0)
    for (orx_port* port : m_ports) port->shift_vars(dv);
  if (!m_users.empty()) NotifyUsers(false);
  EditAfterMoveOfStructures();
}

int ORXEOBlockImpl::matrix_precedence() { return m_precedence; }

void ORXEOBlockImpl::removeFromMatrix() {
  // The counts are read first, because de_ini sets them to zero and the calls after the edit need
  // the same figures.
  const int nv = num_vars(), ne = num_eqns(), nnz = num_nz(), nnzh = num_nz_hess();
  notifyPreStructuralEdit(-nv, -ne, -nnz);
  notifyPreStructuralEditHess(-nv, -ne, -nnzh);
  orx_status_t status = 0;
  // Both sets of pre-edit notices have gone out by now, so the host hears of the removal while the
  // items still exist.
  de_ini(status);
  de_ini_hess(status);
  notifyPostStructuralEdit(-nv, -ne, -nnz);
  notifyPostStructuralEditHess(-nnzh);
}

// ---- Containers, residuals, solving ---------------------------------------

void ORXEOBlockImpl::register_container(RTOContainer* container) {
  // The container keeps its blocks too: the old one forgets this block.
  if (m_container != nullptr) m_container->unlink_block(this);
  m_container = nullptr;
  if (container == nullptr) return;  // a host unregistering
  // The type name is asked before the cast. A container of the wrong type leaves the block with
  // none at all, since the old one has already been given up.
  auto* callback = container->is_type(ORXEOBlockCallback::kTypeName) ? dynamic_cast<ORXEOBlockCallback*>(container)
                                                                     : nullptr;
  if (callback == nullptr) {
    HistoryWrite("!! ORXEOBlockImpl::register_container: ");
    HistoryWrite("Can not register container: incorrect type!\n");
    return;
  }
  // Set before link_block, so that the block already answers for its new container if it is asked
  // during the call.
  m_container = callback;
  callback->link_block(this);
}

RTOContainer* ORXEOBlockImpl::inner_container(int index) {
  return m_container != nullptr ? m_container->inner_container(index) : nullptr;
}

int ORXEOBlockImpl::inquire_containers() { return 0; }

// An excluded block evaluates nothing and reports success.
void ORXEOBlockImpl::residual(orx_status_t& status) {
  status = 0;
  if (m_included) user_residual(status);
}

void ORXEOBlockImpl::residual_group(int, orx_status_t& status) {
  (void)HostEqnList();
  // The group number is ignored and the whole block is evaluated, in keeping with
  // CanEvaluateGroups answering false.
  residual(status);
}

bool ORXEOBlockImpl::CanEvaluateGroups() { return false; }

void ORXEOBlockImpl::residual_full(orx_status_t& status) { user_residual_full(status); }

// An excluded block is left in its state, and post_solve skips it in the same way, so the two stay
// paired.
void ORXEOBlockImpl::pre_solve(orx_status_t& status) {
  status = 0;
  if (!m_included) return;
  if (m_state != 1)
    ReportAssertion("ORXEOBlockImpl::pre_solve: trying to pre_solve a non-eo_form block", kSourceFile, __LINE__);
  m_solving = true;
  // Just NUMERIC gets a variable grouping, made anew for each solve. Its status is kept apart from
  // the one handed to the caller.
  if (m_derivMethod == NUMERIC) {
    DestroyGrouping();
    orx_status_t groupStatus = 0;
    ComputeGrouping(groupStatus);
  }
  user_pre_solve(status);
  // The state becomes 2 whatever status user_pre_solve gives, so post_solve is still due.
  m_state = 2;
}

void ORXEOBlockImpl::post_solve(orx_status_t& status) {
  status = 0;
  if (!m_included) return;
  if (m_state != 2)
    ReportAssertion("ORXEOBlockImpl::post_solve: trying to post_solve a non-solving block", kSourceFile, __LINE__);
  if (!m_solving) ReportAssertion("ORXEOBlockImpl::post_solve: block is not being solved", kSourceFile, __LINE__);
  // Cleared before user_post_solve runs, so that code finds the solve over and its working data
  // gone, though the state is still 2.
  m_solving = false;
  // Whatever the method is now, nothing of this solve outlives it.
  DiscardSolveState();
  user_post_solve(status);
  m_state = 1;
}

// Used by ini, de_ini, post_solve and the destructor. The last iterates also give back their
// memory, while the work arrays are just emptied and may keep theirs.
void ORXEOBlockImpl::DiscardSolveState() {
  DestroyGrouping();
  m_lastX.clear();
  m_lastX.shrink_to_fit();
  m_lastF.clear();
  m_lastF.shrink_to_fit();
  m_scaleWork.clear();
  m_schubertWork.clear();
  m_schubertFlags.clear();
}

void ORXEOBlockImpl::DestroyGrouping() {
  // The null test lets several teardown paths call this without knowing whether a grouping was
  // ever made.
  if (m_varGroups != nullptr) U3VGRP_DESTROY(m_varGroups);
}

void* ORXEOBlockImpl::assigned_wrapper() { return m_wrapperHolder.GetWrapper(); }
void ORXEOBlockImpl::attach_wrapper(void* wrapper) { m_wrapperHolder.SetWrapper(wrapper); }
void ORXEOBlockImpl::instance_class(char*) {}

// ---- Attributes ----------------------------------------------------------

int ORXEOBlockImpl::attr_num() { return kTableAttributes + static_cast<int>(m_globalRefs.size()); }

// Zero-based: 0 to 13 are the table's keywords and 14 is the first global structure reference. A
// reference's name points into its own string, so it is valid only while that entry stays in
// place.
const char* ORXEOBlockImpl::attr_name(int i) {
  if (i < 0) return nullptr;
  if (i < kTableAttributes) return kKeywordByNumber[i];
  const auto ref = static_cast<std::size_t>(i - kTableAttributes);
  return ref < m_globalRefs.size() ? m_globalRefs[ref].name.c_str() : nullptr;
}

void ORXEOBlockImpl::add_global_struct_ref(const char* name, const char* typeName) {
  // Starts unbound, and a duplicate name is not checked for; FindRef would answer the first of the
  // two.
  m_globalRefs.push_back({name != nullptr ? name : "", typeName != nullptr ? typeName : "", nullptr, ""});
}

namespace {

ORXGlobalStructRef* FindRef(std::vector<ORXGlobalStructRef>& refs, const char* name) {
  if (name == nullptr) return nullptr;
  for (auto& ref : refs)
    if (velt::EqualFolded(ref.name.c_str(), name)) return &ref;
  return nullptr;
}

}  // namespace

// True means the name was recognised, even when the value was refused with a message. False is for
// a null or unknown name, or is the answer of assign_global_struct.
bool ORXEOBlockImpl::attr_assign_value(const char* name, const value_t* in) {
  if (name == nullptr) {
    ReportAssertion("ORXEOBlockImpl::attr_assign_value: NULL attribute name", kSourceFile, __LINE__);
    return false;
  }
  // Prints the caller's value and not the converted copy, so the message shows what was actually
  // assigned.
  const auto mismatch = [&](const std::string& full) {
    HistoryPrintf("Type mismatch in assignment: %s = ", full.c_str());
    HistoryWrite(value_print(in));
    HistoryWrite("\n");
  };
  // Compared exactly and kept out of the keyword tables, so attr_name does not list it. It moves
  // just this block's own range: 11 to 15 with -10 becomes 1 to 5, while -11 is refused. The
  // host's list and the ports are not moved with it.
  if (std::strcmp(name, "FMYYGVNO") == 0) {
    // Only a number shifts the range, and never below variable 1.
    const int64_t shift = value_inq_kind(in) == VALUE_NUMBER ? value_inq_int(in) : 0;
    // 64-bit sums, so an extreme shift is caught by the test below instead of wrapping round.
    const int64_t start = static_cast<int64_t>(m_vstart) + shift;
    const int64_t stop = static_cast<int64_t>(m_vstop) + shift;
    // An empty range ends one below its start, so the start is held to the
    // bound as well as the end.
    if (value_inq_kind(in) != VALUE_NUMBER || start < 1 || start > std::numeric_limits<int>::max() ||
        stop > std::numeric_limits<int>::max()) {
      mismatch(FullAttributeName(name));
      return true;
    }
    m_vstart = static_cast<int>(start);
    m_vstop = static_cast<int>(stop);
    return true;
  }
  const int number = FindAttribute(name);
  if (number < 0) {
    // Table keywords win: a reference that shares a name with one cannot be reached here.
    ORXGlobalStructRef* ref = FindRef(m_globalRefs, name);
    return ref != nullptr && assign_global_struct(*ref, in);
  }
  const std::string full = FullAttributeName(kKeywordByNumber[number]);
  value_t v;
  // Conversion is done on a copy, because the caller's value is const and is still needed for the
  // messages.
  value_copy(&v, in);
  switch (number) {
    case A_DERIV_METHOD:
    case A_SECOND_DERIV_METHOD: {
      if (!value_coerce(&v, VALUE_IDENTIFIER)) {
        mismatch(full);
        break;
      }
      int method = 0;
      // The first derivatives know four methods, the second just ANALYTIC and NUMERIC. The text
      // must match the spelling exactly, and 0 is left when none does.
      for (int m = 1; m <= (number == A_DERIV_METHOD ? 4 : 2); ++m)
        if (v.text == DerivName(m)) method = m;
      if (method == 0) {
        HistoryPrintf("Unknown derivative type: %s = ", full.c_str());
        HistoryWrite(value_print(in));
        HistoryWrite("\n");
      } else if (number == A_DERIV_METHOD) {
        // The setter may still refuse, for instance ANALYTIC on a block without analytic
        // derivatives.
        jac_set_deriv_type(method);
      } else {
        hess_set_deriv_type(method);
      }
      break;
    }
    case A_DIAG_LEVEL:
      if (!value_coerce(&v, VALUE_NUMBER)) {
        mismatch(full);
        break;
      }
      m_diagLevel = value_inq_int(&v);  // reals truncated toward zero, clamped to the int range
      break;
    case A_PERT:
    case A_ZEROTOL:
    case A_NLRATIODEV:
    case A_MOVEAMOUNT: {
      if (!value_coerce(&v, VALUE_NUMBER)) {
        mismatch(full);
        break;
      }
      const double x = value_inq_real(&v);
      // Three of the four must be finite and above zero; NLRATIODEV is exempt. PERT = 0 is
      // reported and the old setting stays.
      if (number != A_NLRATIODEV && !ValidDetectionSetting(x)) {
        HistoryPrintf("Value out of range in assignment: %s = ", full.c_str());
        HistoryWrite(value_print(in));
        HistoryWrite("\n");
        break;
      }
      if (number == A_PERT) m_pert = x;
      if (number == A_ZEROTOL) m_zeroTol = x;
      if (number == A_NLRATIODEV) m_nlratioDev = x;
      if (number == A_MOVEAMOUNT) m_moveAmount = x;
      break;
    }
    case A_MOVE:
      if (!value_coerce(&v, VALUE_LOGICAL)) {
        mismatch(full);
        break;
      }
      m_move = v.logical;
      break;
    // Recognised but not carried out, so the caller still gets true.
    case A_INCLUDED:
      HistoryPrintf("Assignment to %s no longer allowed.\n  Use EXCLUDE BLOCK or INCLUDE BLOCK instead.\n",
                    full.c_str());
      break;
    case A_MODEL:
      HistoryPrintf("The %s attribute is read-only: %s\n", "MODEL", full.c_str());
      break;
    default:  // NLRATIO, SPARSITY_FILE, SPARSITY_GEN, SPARSITY_TYPE
      HistoryPrintf("The model attribute is read-only: %s\n", full.c_str());
      break;
  }
  return true;
}

// True when the name is known, even if the attribute has no value; out is then left empty. A
// reference answers the name of the block it is bound to.
bool ORXEOBlockImpl::attr_lookup_value(const char* name, value_t* out) {
  if (name == nullptr) {
    ReportAssertion("ORXEOBlockImpl::attr_lookup_value: NULL attribute name", kSourceFile, __LINE__);
    return false;
  }
  const int number = FindAttribute(name);
  ORXGlobalStructRef* ref = number < 0 ? FindRef(m_globalRefs, name) : nullptr;
  if (number < 0 && ref == nullptr) return false;
  // A null out is a plain question whether the attribute exists.
  if (out == nullptr) return true;
  if (ref != nullptr) {
    // An unbound reference, or one whose structure block is gone, answers an
    // empty name.
    ORXEOBlockImpl* bound = FromHandle(ref->bound);
    value_set_string(out, bound != nullptr ? bound->name() : "");
    return true;
  }
  value_empty(out);
  const auto identifier = [&](const char* text) {
    if (text != nullptr) value_set_identifier(out, text);
  };
  // A setting never given leaves the result empty rather than showing the marker value.
  const auto real = [&](double x) {
    if (x != kUnsetReal) value_set_real(out, x, 0);
  };
  switch (number) {
    case A_DERIV_METHOD: identifier(DerivName(m_derivMethod)); break;
    case A_SECOND_DERIV_METHOD:
      identifier(m_secondDerivMethod == 1 ? "ANALYTIC" : m_secondDerivMethod == 2 ? "NUMERIC" : nullptr);
      break;
    case A_SPARSITY_GEN: {
      static constexpr const char* kGen[] = {"UNDEFINED", "SELF", "NUMERIC", "RESTORE"};
      // The value is used as an index, so it is checked first; one out of range leaves the result
      // empty.
      if (m_sparsityGen >= 0 && m_sparsityGen <= 3) identifier(kGen[m_sparsityGen]);
      break;
    }
    case A_SPARSITY_TYPE: {
      static constexpr const char* kType[] = {"UNDEFINED", "ANALYTIC", "NUMERIC"};
      if (m_sparsityType >= 0 && m_sparsityType <= 2) identifier(kType[m_sparsityType]);
      break;
    }
    case A_INCLUDED: value_set_logical(out, included()); break;
    case A_MOVE: value_set_logical(out, m_move); break;
    case A_DIAG_LEVEL: value_set_int(out, m_diagLevel, 44); break;
    case A_PERT: real(m_pert); break;
    case A_ZEROTOL: real(m_zeroTol); break;
    case A_NLRATIO: real(m_nlratio); break;
    case A_NLRATIODEV: real(m_nlratioDev); break;
    case A_MOVEAMOUNT: real(m_moveAmount); break;
    case A_MODEL: {
      rto_blkinfo_t record{};
      // Mask 0 asks for none of the counts and no residual evaluation, so reading the type stays
      // cheap.
      record.mask = 0;
      info(record);
      value_set_string(out, TrimRight(record.type).c_str());
      break;
    }
    case A_SPARSITY_FILE:
      if (!m_sparsityFile.empty()) value_set_string(out, m_sparsityFile.c_str());
      break;
    default: break;
  }
  return true;
}

bool ORXEOBlockImpl::attr_lookup_ismodified(const char* name) {
  if (name == nullptr) {
    ReportAssertion("ORXEOBlockImpl::attr_lookup_ismodified: NULL attribute name", kSourceFile, __LINE__);
    return false;
  }
  const int number = FindAttribute(name);
  if (number < 0) {
    const ORXGlobalStructRef* ref = FindRef(m_globalRefs, name);
    // A reference counts as modified while it is bound to a block that still exists.
    return ref != nullptr && FromHandle(ref->bound) != nullptr;
  }
  // Each literal is the setting that counts as unmodified. If an attribute's initial value
  // changes, its literal here must change too, or a fresh block would show as modified.
  switch (number) {
    case A_DERIV_METHOD: return m_derivMethod != 1;
    case A_INCLUDED: return !m_included;
    case A_PERT: return m_pert != 1e-6;
    case A_DIAG_LEVEL: return m_diagLevel != 4;
    case A_NLRATIODEV: return m_nlratioDev != 0.01;
    case A_NLRATIO: return m_nlratio != 1.0;
    case A_ZEROTOL: return m_zeroTol != 1e-12;
    case A_MOVE: return !m_move;
    case A_MOVEAMOUNT: return m_moveAmount != 0.01;
    case A_SPARSITY_FILE: return !m_sparsityFile.empty();
    case A_SPARSITY_GEN: return m_sparsityGen != 1;
    case A_SPARSITY_TYPE: return m_sparsityType != 1;
    case A_SECOND_DERIV_METHOD: return m_secondDerivMethod != 2;
    default: return false;  // MODEL
  }
}

const orx_attr_info_t* ORXEOBlockImpl::attr_lookup_info(const char* name) {
  const int number = FindAttribute(name);
  // The number came from this same table, so a row is sure to be found and the pointer is not
  // tested.
  if (number >= 0) return &RowOfNumber(number)->info;
  ORXGlobalStructRef* ref = FindRef(m_globalRefs, name);
  if (ref == nullptr) return nullptr;
  // Each reference answers a descriptor of its own, so that one asked for
  // earlier is not overwritten by the next.
  ref->info = {ref->typeName.c_str(), false, 2};
  return &ref->info;
}

// isfinite turns away NaN and infinity, and zero fails the comparison.
bool ORXEOBlockImpl::ValidDetectionSetting(double x) { return std::isfinite(x) && x > 0.0; }

// The numeric methods are open to every block, the analytic ones need m_analyticDerivs. A refusal
// leaves the previous method in force.
void ORXEOBlockImpl::jac_set_deriv_type(int method) {
  switch (method) {
    case NUMERIC:
    case UPDATE_NUMERIC:
      m_derivMethod = method;
      break;
    case ANALYTIC:
    case UPDATE_ANALYTIC:
      if (m_analyticDerivs)
        m_derivMethod = method;
      else
        HistoryPrintf("Block %s does not support \"DERIV_METHOD = %s\".\n", m_name.c_str(), DerivName(method));
      break;
    default:
      HistoryWrite("!! ORXEOBlockImpl::jac_set_deriv_type: ");
      HistoryWrite("Unknown option.\n");
      break;
  }
}

// Same scheme as for the derivatives: GEN_SELF needs a pattern the block can supply itself, and a
// refused value changes nothing.
void ORXEOBlockImpl::pat_set_ini_type(int gen) {
  switch (gen) {
    case GEN_NUMERIC:
    case GEN_RESTORE:
      m_sparsityGen = gen;
      break;
    case GEN_SELF:
      if (m_analyticPattern)
        m_sparsityGen = gen;
      else
        HistoryPrintf("Block %s does not support \"SPARSITY_GEN = AUTO\".\n", m_name.c_str());
      break;
    default:
      HistoryWrite("!! ORXEOBlockImpl::pat_set_ini_type: ");
      HistoryWrite("Unknown option.\n");
      break;
  }
}

// ---- Services ------------------------------------------------------------

void ORXEOBlockImpl::Destroy() { delete this; }
const char* ORXEOBlockImpl::name() { return m_name.c_str(); }
bool ORXEOBlockImpl::is_a(const char* type) { return type != nullptr && std::strcmp(type, "RTOBLK") == 0; }
bool ORXEOBlockImpl::included() { return m_included; }
int ORXEOBlockImpl::state() { return m_state; }
// Renaming does not disturb the live-block map, which is keyed by address.
void ORXEOBlockImpl::set_name(const char* name) { m_name = name != nullptr ? name : ""; }
void ORXEOBlockImpl::ini_hook(orx_status_t& status, void* arg) { user_ini_hook(status, arg); }
void ORXEOBlockImpl::finalize() {}
double ORXEOBlockImpl::nlratio() { return m_nlratio; }
void ORXEOBlockImpl::set_nlratio(double r) { m_nlratio = r; }
bool ORXEOBlockImpl::GetEqnActivityPattern(std::vector<int>&) { return false; }
bool ORXEOBlockImpl::HasDiscontinuity() { return false; }
void ORXEOBlockImpl::EventReset() {}
bool ORXEOBlockImpl::EventChanged() { return false; }
bool ORXEOBlockImpl::EventTripped() { return false; }

namespace {

// A set, because several variables can share one manager and it should be switched once. Variables
// without a manager are passed over.
std::set<rto_conn_mgr_t*> ConnectionManagers(rto_varlst_t* vars, int vstart, int nv) {
  std::set<rto_conn_mgr_t*> managers;
  for (int v = vstart; v < vstart + nv; ++v)
    if (rto_conn_mgr_t* mgr = rtovarlst_inq_conn_mgr(vars, v)) managers.insert(mgr);
  return managers;
}

}  // namespace

void ORXEOBlockImpl::activate_conn_mgrs() {
  rto_varlst_t* vars = HostVarList();
  if (vars == nullptr) return;
  for (rto_conn_mgr_t* mgr : ConnectionManagers(vars, m_vstart, num_vars())) mgr->activate();
}

void ORXEOBlockImpl::deactivate_conn_mgrs() {
  rto_varlst_t* vars = HostVarList();
  if (vars == nullptr) return;
  for (rto_conn_mgr_t* mgr : ConnectionManagers(vars, m_vstart, num_vars())) mgr->deactivate();
}

// Does nothing when the flag already matches or when the container or either list is missing, so
// the flag and the lists change together or not at all.
void ORXEOBlockImpl::set_included(bool include) {
  if (include == m_included || m_container == nullptr) return;
  rto_varlst_t* vars = HostVarList();
  rto_eqnlst_t* eqns = HostEqnList();
  if (vars == nullptr || eqns == nullptr) return;
  // Collected once, so that the managers activated at the end are the same ones that were
  // deactivated, whatever the status changes do in between.
  const auto managers = ConnectionManagers(vars, m_vstart, num_vars());
  for (rto_conn_mgr_t* mgr : managers) mgr->deactivate();
  for (int e = m_estart; e <= m_estop; ++e) {
    if (include)
      rtoeqnlst_include_eqn(eqns, e);
    else
      rtoeqnlst_exclude_eqn(eqns, e);
  }
  // Variables carry the opposite sense: the excluded flag is set when include is false.
  for (int v = m_vstart; v <= m_vstop; ++v)
    rtovarlst_set_var_status(vars, v, varSetExcluded(rtovarlst_inq_var_status(vars, v), !include));
  // Set before the managers come back, so that they meet the block in its new state.
  m_included = include;
  for (rto_conn_mgr_t* mgr : managers) mgr->activate();
}

// Fills the record; mask is its input and chooses the costly parts. Counts not asked for, or
// needing a missing list, stay zero.
void ORXEOBlockImpl::info(rto_blkinfo_t& r) {
  const int mask = r.mask;
  rto_varlst_t* vars = HostVarList();
  rto_eqnlst_t* eqns = HostEqnList();
  rt_jac_t* jac = HostJacobian();
  static const char kEmptyText[] = "";
  std::memset(r.reserved484, 0, sizeof r.reserved484);
  r.block = static_cast<ORXEOBlock*>(this);
  r.emptyText = kEmptyText;
  CopyField(r.name, sizeof r.name - 1, m_name.c_str());
  // This class has no text for these three fields, so they are left as blanks, terminated at full
  // width.
  BlankField(r.type, sizeof r.type - 1);
  BlankField(r.subid, sizeof r.subid - 1);
  BlankField(r.other, sizeof r.other - 1);
  r.included = m_included ? 1 : 0;
  r.zero416 = r.zero424 = r.zero512 = 0;
  r.zero552 = 0;
  r.vstart = m_vstart;
  r.vstop = m_vstop;
  r.estart = m_estart;
  r.estop = m_estop;
  r.nzstart = m_nzstart;
  r.nzstop = m_nzstop;
  // Held at zero or above because the count sizes the array below.
  const int nv = std::max(0, num_vars()), ne = std::max(0, num_eqns()), nnz = std::max(0, num_nz());
  r.nvars = nv;
  r.neqns = ne;
  r.nnz = nnz;
  r.nincident = r.nfixed = r.nincludedEqns = r.nnzFree = 0;
  r.connKind2 = r.connKind3 = r.connKind4 = r.fixedIsolated = 0;
  r.pad568 = 0;

  constexpr int kIncidenceBits = 0x1 | 0x40 | 0x80 | 0x100 | 0x200;
  // 0x8000 also sorts the fixed variables that appear in no included equation.
  constexpr int kClassifyBits = kIncidenceBits | 0x8000;
  // The classification needs the incidence counts, so they are made for it too.
  const bool counting = (mask & kClassifyBits) != 0;
  // For each variable, the number of its nonzeros in included equations, indexed from the block's
  // first: variable 13 of a block starting at 11 is entry 2.
  std::vector<int> incidence(static_cast<std::size_t>(nv), 0);
  const auto eqnIncluded = [&](int e) { return u3rinc_c(rtoeqnlst_inq_eqn_status(eqns, e)) != 0; };
  if (counting && jac != nullptr && eqns != nullptr) {
    for (int k = m_nzstart; k <= m_nzstop; ++k) {
      const int e = rtojac_inq_nz_eqnnum(jac, k), v = rtojac_inq_nz_varnum(jac, k);
      // The nonzero may belong to a variable outside the block, which has no entry in the array
      // and must be skipped.
      if (v >= m_vstart && v <= m_vstop && eqnIncluded(e)) ++incidence[static_cast<std::size_t>(v - m_vstart)];
    }
  }
  if ((mask & (kIncidenceBits | 0x8)) != 0 && jac != nullptr && eqns != nullptr && vars != nullptr) {
    for (int k = m_nzstart; k <= m_nzstop; ++k) {
      const int e = rtojac_inq_nz_eqnnum(jac, k), v = rtojac_inq_nz_varnum(jac, k);
      // Counts nonzeros in included equations on variables that are not fixed. Unlike the loop
      // above, it also takes variables outside the block's range.
      if (eqnIncluded(e) && !varIsFixed(rtovarlst_inq_var_status(vars, v))) ++r.nnzFree;
    }
  }
  if (counting && vars != nullptr) {
    for (int j = 0; j < nv; ++j) {
      const int status = rtovarlst_inq_var_status(vars, m_vstart + j);
      const int kind = varInqConnected(status);
      const bool fixed = varIsFixed(status);
      const auto byKind = [&] {
        if (kind == 2) ++r.connKind2;
        if (kind == 3) ++r.connKind3;
        if (kind == 4) ++r.connKind4;
      };
      // A variable used by an included equation is counted here and done with. The rest of the
      // loop deals with those that no included equation uses.
      if (incidence[static_cast<std::size_t>(j)] > 0) {
        ++r.nincident;
        if (fixed) ++r.nfixed;
        byKind();
        continue;
      }
      const bool classifyFixed = (mask & 0x8000) != 0 && fixed;
      if (classifyFixed) ++r.fixedIsolated;
      if (kind != 0) {
        // Counts the connected variables among those without an incidence.
        ++r.reserved484[1];
        if (kind >= 2 && kind <= 4) {
          byKind();
        } else if (classifyFixed) {
          // Takes back the count made above: a fixed variable whose connection kind is not 2, 3 or
          // 4 is moved from the isolated ones to nfixed.
          --r.fixedIsolated;
          ++r.nfixed;
        }
      }
    }
  }
  if ((mask & 0x4) != 0 && eqns != nullptr) {
    for (int e = m_estart; e <= m_estop; ++e)
      if (eqnIncluded(e)) ++r.nincludedEqns;
  }
  r.residualNorm = 0.0;
  if ((mask & 0x10) != 0) {
    orx_status_t status = 0;
    // Asking for the norm runs the model's residuals, so this bit does more than read data. An
    // excluded block is not evaluated, and the norm is then taken of what the list already holds.
    residual(status);
    if (eqns != nullptr) r.residualNorm = rtoeqnlst_norm(eqns, m_estart, m_estop);
  }
  r.derivMethod = m_derivMethod;
  r.secondDerivMethod = m_secondDerivMethod;
  r.nlratioDev = m_nlratioDev;
  r.pert = m_pert;
}

void ORXEOBlockImpl::report() {
  rto_blkinfo_t record{};
  record.mask = 0;
  info(record);
  qarn::ReportPrintf("BLOCK: %*s TYPE: %*s SUBID: %*s\n", 32, record.name, 32, record.type, 64, record.subid);
}

// The default offers no methods, so method returns 0 at once, including for the INIT call made by
// ini.
void* ORXEOBlockImpl::access_host_method(const char*) { return nullptr; }

int ORXEOBlockImpl::method(const char* name, const value_t* args, int count, EBSContext*) {
  void* host = access_host_method(name);
  if (host == nullptr) return 0;
  if (DiagAt(5))
    HistoryPrintf("Block %-*s invoking script method %s\n", 32, m_name.c_str(), name != nullptr ? name : "");
  // Without a container there is nobody to run the method and the result is 0, the same as for a
  // method that does not exist.
  const int result = m_container != nullptr ? m_container->run_method(host, this, args, count) : 0;
  // The object from access_host_method belongs to this call and is destroyed whether or not it was
  // run.
  rtodestroy(static_cast<rtopipe*>(host));
  return result;
}

int ORXEOBlockImpl::method_with_args(const char* name, const value_t* args, int count) {
  return method(name, args, count);
}

int ORXEOBlockImpl::method_num() { return 0; }
void ORXEOBlockImpl::method_defined(const char*, bool& defined) { defined = false; }

// Passes a change of one variable on to the dependents' variables of the same name. False just
// says that there are no dependents.
bool ORXEOBlockImpl::BlockVarAttributeChanged(int variable) {
  if (m_dependents.empty()) return false;
  rto_varlst_t* vars = HostVarList();
  if (vars == nullptr) return true;
  // From the host's global number to the block's own: with offset 100, variable 105 is local 5.
  const int local = variable - (m_container != nullptr ? m_container->global_var_offset(this) : 0);
  // Only variables of this block are copied.
  if (local < m_vstart || local > m_vstop) return true;
  rto_var_record_t rec;
  if (!rtovarlst_inq_var_record(vars, local, &rec)) return true;
  const int mask = rtovarlst_inq_changed_attribute(vars, local);
  const std::vector<ORXEOBlockImpl*> dependents = m_dependents;  // callbacks may change the list
  for (ORXEOBlockImpl* dep : dependents) {
    // A dependent may have been destroyed by an earlier callback in this loop. One in the same
    // container works on the same list, so there is nothing to copy.
    if (FromHandle(dep) == nullptr || dep->m_container == nullptr || dep->m_container == m_container) continue;
    rto_varlst_t* other = dep->HostVarList();
    // Matched by name, since the numbering differs between lists; a result below 1 means the
    // dependent has no such variable.
    const int v = rtovarlst__varname2index(other, rec.name.c_str());
    if (v < 1) continue;
    rto_var_record_t target;
    if (!rtovarlst_inq_var_record(other, v, &target)) continue;
    // Only what changed is copied, so the dependent keeps its own values in the other fields. A
    // change of any of the three status bits copies the whole status.
    if (mask & VAR_CHANGED_MODIFIED) target.modified = rec.modified;
    if (mask & VAR_CHANGED_VALUE) target.value = rec.value;
    if (mask & VAR_CHANGED_LOWER) target.lower = rec.lower;
    if (mask & VAR_CHANGED_UPPER) target.upper = rec.upper;
    if (mask & (VAR_CHANGED_STATUS_A | VAR_CHANGED_STATUS_B | VAR_CHANGED_STATUS_C)) target.status = rec.status;
    if (mask & VAR_CHANGED_STATUS2) target.status2 = rec.status2;
    rtovarlst_set_var_record(other, v, target);
  }
  return true;
}

// ---- Ports ---------------------------------------------------------------

int ORXEOBlockImpl::port_num() { return static_cast<int>(m_ports.size()); }

// True means failure: a null port, a name already taken or an improper one, and the block does not
// take the port. On false the block holds it and will release it.
bool ORXEOBlockImpl::port_add(orx_port* port) {
  if (port == nullptr || port_lookup(port->name()) != nullptr) return true;
  if (!stred_rtopt_object(port->name())) {
    HistoryPrintf("Unable to create port '%s': improper name\n", port->name());
    return true;
  }
  m_ports.push_back(port);
  port->set_owner(m_portCallback.get());
  return false;
}

// True means failure here too. The container is told before and after the removal.
bool ORXEOBlockImpl::port_delete(const char* name) {
  if (name == nullptr || port_lookup(name) == nullptr) return true;
  // port_lookup ignores case but this search does not, so a name that differs only in case is not
  // deleted and gives true.
  const auto found = std::find_if(m_ports.begin(), m_ports.end(),
                                  [&](const orx_port* p) { return std::strcmp(p->name(), name) == 0; });
  if (found == m_ports.end()) return true;
  orx_port* port = *found;
  if (std::find(m_portsBeingDeleted.begin(), m_portsBeingDeleted.end(), port) != m_portsBeingDeleted.end())
    return true;  // already on its way out
  // Marks the port, so that a second delete of it from within the container's callback returns
  // instead of releasing it twice.
  m_portsBeingDeleted.push_back(port);
  if (m_container != nullptr) m_container->port_deleting(this, port);
  // The container may have added or deleted ports meanwhile, or destroyed
  // this one: the port is located again rather than trusted where it was.
  const auto mark = std::find(m_portsBeingDeleted.begin(), m_portsBeingDeleted.end(), port);
  // ForgetPort removes the mark when the port is destroyed during the callback, so a missing mark
  // means the pointer must no longer be used.
  const bool marked = mark != m_portsBeingDeleted.end();
  if (marked) m_portsBeingDeleted.erase(mark);
  const auto at = std::find(m_ports.begin(), m_ports.end(), port);
  if (marked && at != m_ports.end()) {
    m_ports.erase(at);
    // The owner is cleared before the release, so the port does not report back to a block that
    // has already dropped it.
    port->set_owner(nullptr);
    port->release();
  }
  if (m_container != nullptr) m_container->ports_changed(this);
  return false;
}

// The port may be in the middle of its destruction, so its address is compared and nothing in it
// is touched. Taking away the mark tells a port_delete under way that the port is gone.
void ORXEOBlockImpl::ForgetPort(orx_port* port) {
  const auto mark = std::find(m_portsBeingDeleted.begin(), m_portsBeingDeleted.end(), port);
  if (mark != m_portsBeingDeleted.end()) m_portsBeingDeleted.erase(mark);
  const auto it = std::find(m_ports.begin(), m_ports.end(), port);
  if (it == m_ports.end()) return;
  m_ports.erase(it);
  if (m_container != nullptr) m_container->ports_changed(this);
}

orx_port* ORXEOBlockImpl::port_lookup(const char* name) {
  if (name == nullptr) return nullptr;
  for (orx_port* port : m_ports)
    if (velt::EqualFolded(port->name(), name)) return port;
  return nullptr;
}

// Ports are counted from 1, as in port_lookup_index.
orx_port* ORXEOBlockImpl::port_get(int i) {
  if (i < 1 || i > port_num()) return nullptr;
  return m_ports[static_cast<std::size_t>(i - 1)];
}

// Compares exactly, unlike port_lookup. 0 means not found, which port_get answers with null.
int ORXEOBlockImpl::port_lookup_index(const char* name) {
  if (name == nullptr) return 0;
  for (std::size_t i = 0; i < m_ports.size(); ++i)
    if (std::strcmp(m_ports[i]->name(), name) == 0) return static_cast<int>(i + 1);
  return 0;
}

// out is emptied first, so it holds no old value when the port or the attribute is unknown.
bool ORXEOBlockImpl::port_lookup_value(const char* portName, const char* attribute, value_t* out) {
  if (out != nullptr) value_empty(out);
  orx_port* port = port_lookup(portName);
  const int number = FindPortAttribute(attribute);
  if (port == nullptr || number < 0) return false;
  if (out != nullptr) port_attr_value(port, number, out);
  return true;
}

void ORXEOBlockImpl::port_assign(const char* portName, const char* attribute, const value_t* in) {
  orx_port* port = port_lookup(portName);
  if (port == nullptr) {
    HistoryPrintf("Assignment to unknown port '%s'\n", portName != nullptr ? portName : "");
    return;
  }
  const int number = FindPortAttribute(attribute);
  if (number < 0) {
    HistoryPrintf("Assignment to unknown port attribute '%s'\n", attribute != nullptr ? attribute : "");
    return;
  }
  port_assign_attr(port, number, in);
}

void ORXEOBlockImpl::port_attr_value(orx_port* port, int attribute, value_t* out) {
  value_empty(out);
  if (port == nullptr || out == nullptr) return;
  switch (attribute) {
    case 0: value_set_identifier(out, orxPortPhaseName(port->phase())); break;
    case 2: value_set_identifier(out, orxPortTypeName(port->type(), port->basis())); break;
    case 3: value_set_identifier(out, port->stream()); break;
    case 1: {
      rto_varlst_t* vars = HostVarList();
      if (vars == nullptr) {
        HistoryPrintf("Block %s does not have a variable list\n", m_name.c_str());
        return;
      }
      // SPEC is answered only when the port's variables agree. The first one found is stored, and
      // a later one that differs empties the result again; a first one that is not an identifier
      // is returned at once.
      bool found = false;
      for (int i = 1; i <= port->num_vars(); ++i) {
        const int v = port->var(i);
        // 0 marks a place in the port with no variable, as ResetPortVariables leaves it.
        if (v == 0) continue;
        const char* varName = rtovarlst_inq_var_name(vars, v);
        if (varName == nullptr) continue;
        value_t spec;
        if (!rtovarlst_lookup_value(vars, (std::string(varName) + ".SPEC").c_str(), &spec)) continue;
        if (!found) {
          found = true;
          value_copy(out, &spec);
          if (spec.kind != VALUE_IDENTIFIER) return;
          continue;
        }
        if (spec.kind != VALUE_IDENTIFIER || spec.text != out->text) {
          value_empty(out);
          return;
        }
      }
      break;
    }
    default: break;
  }
}

void ORXEOBlockImpl::port_assign_attr(orx_port* port, int attribute, const value_t* in) {
  if (port == nullptr) return;
  if (attribute < 0 || attribute > 3) {
    HistoryWrite("Unexpected attribute index in IORXEOBlockImpl::port_assign_attr\n");
    return;
  }
  value_t v;
  value_copy(&v, in);
  // STREAM takes any text, the other three need an identifier. The copy is converted, so the
  // message can still print what was given.
  if (!value_coerce(&v, attribute == 3 ? VALUE_STRING : VALUE_IDENTIFIER)) {
    // The port keywords follow the fourteen attributes, so attribute 2 gives entry 16, TYPE.
    HistoryPrintf("Wrong type value assigned to port attribute '%s.%s.STR.%s' ", m_name.c_str(), port->name(),
                  kKeywordByNumber[kTableAttributes + attribute]);
    HistoryWrite(value_print(in));
    HistoryWrite("\n");
    return;
  }
  switch (attribute) {
    case 0: port->set_phase(orxLookupPortPhase(v.text.c_str())); break;
    case 1: {
      rto_varlst_t* vars = HostVarList();
      if (vars == nullptr) {
        HistoryPrintf("Block %s does not have a variable list\n", m_name.c_str());
        return;
      }
      // A port has no SPEC of its own: the value is assigned to each of its variables by name,
      // through the host's list.
      for (int i = 1; i <= port->num_vars(); ++i) {
        const int var = port->var(i);
        if (var == 0) continue;
        const char* varName = rtovarlst_inq_var_name(vars, var);
        if (varName != nullptr) rtovarlst_assign_value(vars, (std::string(varName) + ".SPEC").c_str(), &v);
      }
      break;
    }
    case 2: {
      int type = 0, basis = 0;
      if (orxLookupPortType(v.text.c_str(), type, basis))
        port->set_type(type, basis);
      else
        HistoryPrintf("Unknown port type %s assigned to port %s.\n", v.text.c_str(), port->name());
      break;
    }
    case 3:
      // The port itself decides whether its stream may change, and false means it refused.
      if (!port->set_stream(v.text.c_str()))
        HistoryPrintf("The STREAM attribute of port %s in block %s is read-only\n", port->name(), m_name.c_str());
      break;
  }
}

void ORXEOBlockImpl::ReleaseAllPorts() {
  // The list is taken over first, so that a port calling back while it is released finds the block
  // without ports.
  const std::vector<orx_port*> ports = std::move(m_ports);
  m_ports.clear();
  m_portsBeingDeleted.clear();
  // A port that outlives its release (one its release only hands back) must
  // not keep a link to this block.
  for (orx_port* port : ports) {
    port->set_owner(nullptr);
    port->release();
  }
}

void ORXEOBlockImpl::ResetPortVariables() {
  // Port variables count from 1, and 0 means none; the ports themselves stay with the block.
  for (orx_port* port : m_ports)
    for (int i = 1; i <= port->num_vars(); ++i) port->set_var(i, 0);
}
