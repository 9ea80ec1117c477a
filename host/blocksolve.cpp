#include "host/blocksolve.h"

#include <dlfcn.h>

#include <exception>

#include "block/veltexpentry.h"
#include "foundation/casefold.h"
#include "framework/utils/rtohostrecords.h"
#include "host/factoryhost.h"
#include "host/hostdriver.h"

namespace velthost {
namespace {

constexpr const char* kBlockName = "B1";

std::string BelowBlock(const char* full) {
  const std::string name = full != nullptr ? full : "";
  const std::string prefix = std::string(kBlockName) + ".";
  return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

// Fixes the variable as a user does: the host's record first, then the
// block hears of the edit.
bool FixInHost(HostDriver& host, ORXEOBlockImpl& block, const std::string& name) {
  for (int v = block.vstart(); v < block.vstart() + block.num_vars(); ++v) {
    if (velt::CompareFolded(BelowBlock(rtovarlst_inq_var_name(host.var_list(), v)).c_str(), name.c_str()) != 0)
      continue;
    rto_var_t record;
    if (!rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record)) return false;
    record.status = varSetSpec(record.status, VAR_SPEC_FIXED);
    record.changed = VAR_ATTR_SPEC;
    rtovarlst_set_var(host.var_list(), v, 0, record);
    rtovarlst_set_current_edit(VAR_EDIT_SPEC, false, true);
    block.BlockVarAttributeChanged(v);
    rtovarlst_set_current_edit(0, false, false);
    return true;
  }
  return false;
}

void Solve(FactoryLibraryHost& library, const std::string& specification, const std::vector<std::string>& fix,
           std::FILE* out, BlockSolveResult& result) {
  const auto say = [out](auto... args) {
    if (out != nullptr) std::fprintf(out, args...);
  };
  ORXEOBlockImpl* block = library.CreateBlock(kBlockName, specification.c_str());
  if (block == nullptr) {
    result.error = std::string("the factory made no block: ") + library.LastError();
    return;
  }
  {
    HostDriver host;
    if (host.Place(block, 1, 1, 1) != 0) {
      result.error = "the block could not be placed";
    } else {
      result.variables = block->num_vars();
      result.equations = block->num_eqns();
      result.nonZeros = block->num_nz();
      say("  block %s from the factory of %s: %d variables, %d equations, %d non-zeros\n", kBlockName,
          library.Identity(), result.variables, result.equations, result.nonZeros);
      for (const std::string& name : fix)
        if (!FixInHost(host, *block, name)) result.error = "no variable " + name + " in the block";
      if (result.error.empty() && host.PreSolve(block) == 0) {
        constexpr double kTolerance = 1e-10;
        result.norm = host.Solve(block, 50, kTolerance);
        result.converged = result.norm >= 0.0 && result.norm <= kTolerance;
        say("  residual norm after Newton's method in the host: %.3e\n", result.norm);
        host.PostSolve(block);
        for (int v = block->vstart(); v < block->vstart() + block->num_vars(); ++v)
          result.values.emplace_back(BelowBlock(rtovarlst_inq_var_name(host.var_list(), v)),
                                     rtovarlst_inq_var_value(host.var_list(), v));
        for (const auto& [name, value] : result.values) say("    %-12s %16.10g\n", name.c_str(), value);
        if (!result.converged && result.error.empty()) result.error = "no convergence";
      } else if (result.error.empty()) {
        result.error = "the pre-solve failed";
      }
    }
    host.Detach(block);
  }
  block->Destroy();
}

}  // namespace

std::string VeltexpLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&orxdll_identity), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

BlockSolveResult SolveAsBlock(const std::string& library, const std::string& specification,
                              const std::vector<std::string>& fix, std::FILE* out) {
  BlockSolveResult result;
  try {
    FactoryLibraryHost host;
    result.error = host.Open(library);
    if (!result.error.empty()) return result;
    Solve(host, specification, fix, out, result);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace velthost
