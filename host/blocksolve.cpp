#include "host/blocksolve.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>

#include "block/orxveltexp.h"
#include "block/veltexpentry.h"
#include "foundation/casefold.h"
#include "framework/utils/rtohostrecords.h"
#include "host/factoryhost.h"
#include "host/hostframe.h"
#include "model/krvariable.h"

namespace velthost {
namespace {

constexpr const char* kBlockName = "B1";
constexpr const char* kTwinName = "B1EO";

std::string BelowBlock(const char* full) {
  const std::string name = full != nullptr ? full : "";
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// The host position of the block's variable of that name, 0 when none.
int HostNumberOf(HostDriver& host, ORXEOBlockImpl& block, const std::string& name) {
  for (int v = block.vstart(); v < block.vstart() + block.num_vars(); ++v)
    if (velt::CompareFolded(BelowBlock(rtovarlst_inq_var_name(host.var_list(), v)).c_str(), name.c_str()) == 0)
      return v;
  return 0;
}

// One user edit of the host's record, then the block hears of it.
void EditInHost(HostDriver& host, ORXEOBlockImpl& block, int v, rto_var_t& record, int64_t attribute, int edit) {
  record.changed = attribute;
  rtovarlst_set_var(host.var_list(), v, 0, record);
  rtovarlst_set_current_edit(edit, false, true);
  block.BlockVarAttributeChanged(v);
  rtovarlst_set_current_edit(0, false, false);
}

// Fixes the variable as a user does: its value first when one is given,
// then its specification.
bool FixInHost(HostDriver& host, ORXEOBlockImpl& block, const Assignment& assignment) {
  const int v = HostNumberOf(host, block, assignment.name);
  rto_var_t record;
  if (v == 0 || !rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record)) return false;
  if (assignment.value) {
    record.value = *assignment.value;
    EditInHost(host, block, v, record, VAR_ATTR_VALUE, VAR_EDIT_VALUE);
  }
  record.status = varSetSpec(record.status, VAR_SPEC_FIXED);
  EditInHost(host, block, v, record, VAR_ATTR_SPEC, VAR_EDIT_SPEC);
  return true;
}

std::string UnitsOf(ORXEOBlockImpl& block, int i) {
  auto* adapter = dynamic_cast<ORXVELTExp*>(&block);
  KR_Variable* variable = adapter != nullptr ? adapter->ActiveVariable(i) : nullptr;
  auto* real = dynamic_cast<KR_REALVARIABLE*>(variable);
  const char* units = real != nullptr ? real->KR_BASEUOMNAMEValue() : nullptr;
  return units != nullptr ? units : "";
}

const char* StatusOf(ORXEOBlockImpl& block) {
  auto* adapter = dynamic_cast<ORXVELTExp*>(&block);
  if (adapter == nullptr) return "";
  return adapter->SolutionModeToEO() ? adapter->EOStatus() : adapter->SMStatus();
}

void PrintValues(std::FILE* out, const BlockSolveResult& result) {
  size_t width = 0, unitsWidth = 0;
  for (const BlockValue& v : result.values) {
    width = std::max(width, v.name.size());
    unitsWidth = std::max(unitsWidth, v.units.size());
  }
  for (const BlockValue& v : result.values) {
    std::string tail = v.units;
    if (v.fixed) tail.append(unitsWidth - v.units.size(), ' ').append(" fixed");
    std::fprintf(out, "    %-*s %18.10g %s\n", static_cast<int>(width), v.name.c_str(), v.value, tail.c_str());
  }
}

// The solve of the placed block, told to the frame's summary and heard by
// the block in its post-solve.
void SolvePlaced(FramedHostDriver& host, ORXEOBlockImpl& block, const BlockSolveOptions& options,
                 BlockSolveResult& result) {
  for (const Assignment& assignment : options.fix)
    if (!FixInHost(host, block, assignment)) {
      result.error = "no variable " + assignment.name + " in the block";
      return;
    }
  if (host.PreSolve(&block) != 0) {
    result.error = "the pre-solve failed";
    return;
  }
  NewtonOptions newton = options.newton;
  newton.out = options.out;
  const NewtonResult solved = SolveByNewton(host, block, newton);
  result.converged = solved.converged;
  result.iterations = solved.iterations;
  result.norm = solved.norm;
  result.error = solved.error;
  rtocvgsum_set_int_item(&host.summary(), "STATUS",
                         solved.converged ? FramedHostDriver::kConverged : FramedHostDriver::kNotConverged);
  host.PostSolve(&block);
  result.status = StatusOf(block);
  for (int i = 0; i < block.num_vars(); ++i) {
    const int v = block.vstart() + i;
    result.values.push_back({BelowBlock(rtovarlst_inq_var_name(host.var_list(), v)),
                             rtovarlst_inq_var_value(host.var_list(), v), UnitsOf(block, i),
                             varIsFixed(rtovarlst_inq_var_status(host.var_list(), v))});
  }
  if (options.out != nullptr) {
    std::fprintf(options.out, "  status: %s\n", result.status.c_str());
    PrintValues(options.out, result);
  }
}

void Solve(FactoryLibraryHost& library, const BlockSolveOptions& options, BlockSolveResult& result) {
  ORXEOBlockImpl* block = library.CreateBlock(kBlockName, options.specification.c_str());
  if (block == nullptr) {
    result.error = std::string("the factory made no block: ") + library.LastError();
    return;
  }
  ORXEOBlockImpl* twin = nullptr;
  if (options.mode == SolutionMode::kEquationOriented) {
    twin = library.CreateTwin(block, kTwinName);
    // The twin reports the equation-oriented mode its host solves it in.
    if (auto* adapter = dynamic_cast<ORXVELTExp*>(twin)) adapter->SetSolutionModeToEO(true);
    else result.error = "the block gave no equation-oriented twin";
  }
  ORXEOBlockImpl* driven = twin != nullptr ? twin : block;
  if (result.error.empty() && options.diagLevel >= 0 && library.SetDiagnosticLevel(driven, options.diagLevel) != 0)
    result.error = "the diagnostic level was refused";
  if (result.error.empty()) {
    driven->jac_set_deriv_type(options.derivMethod);
    FramedHostDriver host;
    if (host.Place(driven, 1, 1, 1) != 0) {
      result.error = "the block could not be placed";
    } else {
      result.variables = driven->num_vars();
      result.equations = driven->num_eqns();
      result.nonZeros = driven->num_nz();
      if (options.out != nullptr)
        std::fprintf(options.out, "  block %s (%s) from the factory of %s: %d variables, %d equations, %d non-zeros\n",
                     kBlockName, options.mode == SolutionMode::kEquationOriented ? "equation-oriented" : "sequential-modular",
                     library.Identity(), result.variables, result.equations, result.nonZeros);
      SolvePlaced(host, *driven, options, result);
    }
    host.Detach(driven);
  }
  if (twin != nullptr) twin->Destroy();
  block->Destroy();
}

}  // namespace

const BlockValue* BlockSolveResult::Find(const std::string& name) const {
  for (const BlockValue& v : values)
    if (velt::CompareFolded(v.name.c_str(), name.c_str()) == 0) return &v;
  return nullptr;
}

std::string VeltexpLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&orxdll_identity), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

BlockSolveResult SolveAsBlock(const std::string& library, const BlockSolveOptions& options) {
  BlockSolveResult result;
  try {
    FactoryLibraryHost host;
    result.error = host.Open(library);
    if (!result.error.empty()) return result;
    Solve(host, options, result);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

BlockSolveResult SolveAsBlock(const std::string& library, const std::string& specification,
                              const std::vector<std::string>& fix, std::FILE* out) {
  BlockSolveOptions options;
  options.specification = specification;
  for (const std::string& name : fix) options.fix.push_back({name, std::nullopt});
  options.out = out;
  return SolveAsBlock(library, options);
}

}  // namespace velthost
