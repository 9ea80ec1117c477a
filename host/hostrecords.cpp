/*
 * Edits and reads a placed block's variables through the host's variable list. An edit copies the
 * variable's record out, changes one field, stores it and then notifies the block, so that list
 * and block stay in step. Fixing and restoring are built from the value edit and the specification
 * edit, value first. Host numbers start at 1, which leaves 0 free to mean that no variable was
 * found.
 */
#include "host/hostrecords.h"

#include <algorithm>

#include "block/orxveltexp.h"
#include "foundation/casefold.h"
#include "framework/utils/rtohostrecords.h"
#include "host/hostdriver.h"
#include "model/krvariable.h"

namespace velthost {
namespace {

// One user edit of the host's record, then the block hears of it.
void EditInHost(HostDriver& host, ORXEOBlockImpl& block, int v, rto_var_t& record, int64_t attribute, int edit) {
  record.changed = attribute;
  rtovarlst_set_var(host.var_list(), v, 0, record);
  // The edit code is set only around the notification, after the record is stored, so the block
  // can ask what kind of edit it hears of; back at 0, later changes are not taken for this one.
  rtovarlst_set_current_edit(edit, false, true);
  block.BlockVarAttributeChanged(v);
  rtovarlst_set_current_edit(0, false, false);
}

// Here i counts from 0 inside the block, unlike the host numbers. Another kind of block, no active
// variable, a variable that is not real or one without units each give an empty string.
std::string UnitsOf(ORXEOBlockImpl& block, int i) {
  auto* adapter = dynamic_cast<ORXVELTExp*>(&block);
  KR_Variable* variable = adapter != nullptr ? adapter->ActiveVariable(i) : nullptr;
  auto* real = dynamic_cast<KR_REALVARIABLE*>(variable);
  const char* units = real != nullptr ? real->KR_BASEUOMNAMEValue() : nullptr;
  return units != nullptr ? units : "";
}

}  // namespace

// FLASH.FEED.F1 gives FEED.F1: the cut is at the first dot, so a port name stays in front of its
// variable. A name without a dot comes back whole, a null one empty.
std::string BelowBlock(const char* full) {
  const std::string name = full != nullptr ? full : "";
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

int HostNumberOf(HostDriver& host, ORXEOBlockImpl& block, const std::string& name) {
  for (int v = block.vstart(); v < block.vstart() + block.num_vars(); ++v)
    if (velt::CompareFolded(BelowBlock(rtovarlst_inq_var_name(host.var_list(), v)).c_str(), name.c_str()) == 0)
      return v;
  return 0;
}

bool SetValueInHost(HostDriver& host, ORXEOBlockImpl& block, int v, double value) {
  rto_var_t record;
  if (v == 0 || !rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record)) return false;
  record.value = value;
  EditInHost(host, block, v, record, VAR_ATTR_VALUE, VAR_EDIT_VALUE);
  return true;
}

bool SpecifyInHost(HostDriver& host, ORXEOBlockImpl& block, int v, int spec) {
  rto_var_t record;
  if (v == 0 || !rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record)) return false;
  record.status = varSetSpec(record.status, spec);
  EditInHost(host, block, v, record, VAR_ATTR_SPEC, VAR_EDIT_SPEC);
  return true;
}

bool FixInHost(HostDriver& host, ORXEOBlockImpl& block, const Assignment& assignment) {
  const int v = HostNumberOf(host, block, assignment.name);
  if (v == 0) return false;
  if (assignment.value && !SetValueInHost(host, block, v, *assignment.value)) return false;
  return SpecifyInHost(host, block, v, VAR_SPEC_FIXED);
}

void CollectValues(HostDriver& host, ORXEOBlockImpl& block, std::vector<BlockValue>& out) {
  for (int i = 0; i < block.num_vars(); ++i) {
    const int v = block.vstart() + i;
    out.push_back({BelowBlock(rtovarlst_inq_var_name(host.var_list(), v)), rtovarlst_inq_var_value(host.var_list(), v),
                   UnitsOf(block, i), varIsFixed(rtovarlst_inq_var_status(host.var_list(), v))});
  }
}

const char* StatusOf(ORXEOBlockImpl& block) {
  auto* adapter = dynamic_cast<ORXVELTExp*>(&block);
  if (adapter == nullptr) return "";
  return adapter->SolutionModeToEO() ? adapter->EOStatus() : adapter->SMStatus();
}

void PrintValues(std::FILE* out, const std::vector<BlockValue>& values, bool exact) {
  size_t width = 0, unitsWidth = 0;
  for (const BlockValue& v : values) {
    width = std::max(width, v.name.size());
    unitsWidth = std::max(unitsWidth, v.units.size());
  }
  for (const BlockValue& v : values) {
    std::string tail = v.units;
    // The units are padded for fixed variables alone, to line up the word: beside a widest unit of
    // 7 characters, "K" gets 6 blanks before " fixed".
    if (v.fixed) tail.append(unitsWidth - v.units.size(), ' ').append(" fixed");
    std::fprintf(out, "    %-*s %18.10g %s\n", static_cast<int>(width), v.name.c_str(), v.value, tail.c_str());
  }
  if (!exact) return;
  for (const BlockValue& v : values)
    std::fprintf(out, "value %s %a %.17g %s\n", v.name.c_str(), v.value, v.value, v.fixed ? "fixed" : "free");
}

std::string RestoreRecords(HostDriver& host, ORXEOBlockImpl& block, const SavedBlock& saved) {
  // The counts are compared before the first edit, so a block of another size is left untouched.
  // An unknown name further down stops the loop with the earlier variables already restored.
  if (static_cast<size_t>(block.num_vars()) != saved.variables.size())
    return "block " + saved.name + " has " + std::to_string(block.num_vars()) + " variables, the file " +
           std::to_string(saved.variables.size());
  for (const SavedVariable& variable : saved.variables) {
    const int v = HostNumberOf(host, block, variable.name);
    rto_var_t record;
    if (v == 0 || !rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record))
      return "the saved variable " + variable.name + " is not in block " + saved.name;
    // Bits are compared, not numbers: 0.0 and -0.0 count as different, and a NaN with the same
    // bits causes no edit.
    if (std::memcmp(&record.value, &variable.value, sizeof(double)) != 0)
      SetValueInHost(host, block, v, variable.value);
    if (varIsFixed(record.status) != variable.fixed)
      SpecifyInHost(host, block, v, variable.fixed ? VAR_SPEC_FIXED : VAR_SPEC_FREE);
  }
  return {};
}

}  // namespace velthost
