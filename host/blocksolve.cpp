/*
 * Solves a model as a block placed in a host frame, either freshly created from a specification or
 * brought back from a saved flowsheet. Both routes create the block through the library's factory,
 * place it (or its equation-oriented twin) in a new frame, prepare it, run the Newton solve and
 * gather the outcome in one BlockSolveResult. Host actions may follow, with another solve after
 * each. Failures travel as text in the result's error field, which later steps test before they go
 * on, and a created block is destroyed by the function that created it.
 */
#include "host/blocksolve.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "block/orxveltexp.h"
#include "block/veltexpentry.h"
#include "foundation/casefold.h"
#include "framework/utils/rtohostrecords.h"
#include "host/factoryhost.h"
#include "host/flowsheetfile.h"
#include "host/hostframe.h"
#include "host/hostrecords.h"

namespace velthost {
namespace {

constexpr const char* kBlockName = "B1";

// What the host does to the placed block before it solves: the user's
// fixes, or the records of a reopened flowsheet.  The error text.
using Preparation = std::function<std::string(FramedHostDriver&, ORXEOBlockImpl&)>;

// The solve of the placed block, told to the frame's summary and heard by
// the block in its post-solve.
void SolvePlaced(FramedHostDriver& host, ORXEOBlockImpl& block, const BlockSolveOptions& options,
                 const Preparation& prepare, BlockSolveResult& result) {
  // Assigning here also clears an error left by an earlier solve when the preparation succeeds,
  // which matters when the same result is reused after an action.
  result.error = prepare(host, block);
  if (!result.error.empty()) return;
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
  // The status has to be in the summary before PostSolve, because the block learns the outcome
  // there. A solve that did not converge still goes through the post-solve and has its values
  // collected.
  rtocvgsum_set_int_item(&host.summary(), "STATUS",
                         solved.converged ? FramedHostDriver::kConverged : FramedHostDriver::kNotConverged);
  host.PostSolve(&block);
  result.status = StatusOf(block);
  CollectValues(host, block, result.values);
  if (options.out != nullptr) {
    std::fprintf(options.out, "  status: %s\n", result.status.c_str());
    PrintValues(options.out, result.values, options.listValues);
  }
}

// Stops at the first name the block does not have; fixes made before it stay in place, and the
// returned text ends the solve before its pre-solve.
std::string FixAssignments(HostDriver& host, ORXEOBlockImpl& block, const std::vector<Assignment>& fix) {
  for (const Assignment& assignment : fix)
    if (!FixInHost(host, block, assignment)) return "no variable " + assignment.name + " in the block";
  return {};
}

// Used for the solves after an action: block and frame are still the same, so fixes or restored
// records are not applied a second time over what the action changed.
std::string NoPreparation(FramedHostDriver&, ORXEOBlockImpl&) { return {}; }

// A block method, or a line of host commands, run in the host's command
// context with the frame the block is placed in.
void RunAction(FactoryLibraryHost& library, FramedHostDriver& host, ORXEOBlockImpl& block, const HostAction& action,
               std::FILE* out) {
  if (out != nullptr) std::fprintf(out, "  %s %s\n", action.command ? "command" : "method", action.text.c_str());
  EBSContext context(&library.Commands(), &host.frame(), nullptr);
  // The answer is only printed; a non-zero one does not stop the run, and the solve that follows
  // decides the outcome.
  const int answer =
      action.command ? context.execute_line(action.text) : block.method(action.text.c_str(), nullptr, 0, &context);
  if (out != nullptr) std::fprintf(out, "  answered %d\n", answer);
  // As a host does after a method: the block is asked for its dimensions,
  // which runs its pending updates and hands changed values to the host.
  int nv = 0, ne = 0, nnz = 0;
  // The three counts are discarded; the call is made for its effect on the block.
  host.Dimension(&block, nv, ne, nnz);
}

// Places the block (its equation-oriented twin when the mode asks) in a new
// frame and solves it there.
void SolveBlock(FactoryLibraryHost& library, ORXEOBlockImpl& block, const std::string& name,
                const BlockSolveOptions& options, const Preparation& prepare, BlockSolveResult& result) {
  ORXEOBlockImpl* twin = nullptr;
  if (options.mode == SolutionMode::kEquationOriented) {
    // Block "B1" gets a twin named "B1EO". A missing twin and one of another type both fail the
    // cast below, so either ends with the error text.
    twin = library.CreateTwin(&block, (name + "EO").c_str());
    // The twin reports the equation-oriented mode its host solves it in.
    if (auto* adapter = dynamic_cast<ORXVELTExp*>(twin)) adapter->SetSolutionModeToEO(true);
    else result.error = "the block gave no equation-oriented twin";
  }
  ORXEOBlockImpl* driven = twin != nullptr ? twin : &block;
  // The specification is read from the original block, even when its twin is the one solved.
  if (auto* adapter = dynamic_cast<ORXVELTExp*>(&block)) result.specification = adapter->Specification();
  // A negative level means the block keeps the level it has.
  if (result.error.empty() && options.diagLevel >= 0 && library.SetDiagnosticLevel(driven, options.diagLevel) != 0)
    result.error = "the diagnostic level was refused";
  if (result.error.empty()) {
    // Set before placement, so the block already has its derivative method when the host places
    // it.
    driven->jac_set_deriv_type(options.derivMethod);
    FramedHostDriver host;
    if (host.Place(driven, 1, 1, 1) != 0) {
      result.error = "the block could not be placed";
    } else {
      result.variables = driven->num_vars();
      result.equations = driven->num_eqns();
      result.nonZeros = driven->num_nz();
      if (options.out != nullptr)
        std::fprintf(options.out,
                     "  block %s (%s) from the factory of %s: %d variables, %d equations, %d non-zeros\n"
                     "  specification: %s\n",
                     name.c_str(), options.mode == SolutionMode::kEquationOriented ? "equation-oriented" : "sequential-modular",
                     library.Identity(), result.variables, result.equations, result.nonZeros,
                     result.specification.c_str());
      SolvePlaced(host, *driven, options, prepare, result);
      for (const HostAction& action : options.actions) {
        // Stops only when there is an error text and no convergence; a solve that missed
        // convergence without an error text still lets the next action run.
        if (!result.error.empty() && !result.converged) break;
        RunAction(library, host, *driven, action, options.out);
        SolvePlaced(host, *driven, options, NoPreparation, result);
      }
    }
    // Runs after a failed placement too, and before the twin is destroyed, so the frame is done
    // with the block while it still exists.
    host.Detach(driven);
  }
  if (twin != nullptr) twin->Destroy();
}

// The solved block saved with the host's records of its values.
std::string SaveSolved(ORXEOBlockImpl& block, const BlockSolveOptions& options, const BlockSolveResult& result) {
  // The original block is saved, not the twin, while the values come from whichever of them was
  // solved.
  BlockToSave saved{&block, {kBlockName, {}}};
  for (const BlockValue& v : result.values) saved.records.variables.push_back({v.name, v.value, v.fixed});
  std::string error = SaveFlowsheet(options.saveFile, {saved}, options.saveXml);
  if (error.empty() && options.out != nullptr) std::fprintf(options.out, "  saved to %s\n", options.saveFile.c_str());
  return error;
}

void Solve(FactoryLibraryHost& library, const BlockSolveOptions& options, BlockSolveResult& result) {
  ORXEOBlockImpl* block = library.CreateBlock(kBlockName, options.specification.c_str());
  if (block == nullptr) {
    result.error = std::string("the factory made no block: ") + library.LastError();
    return;
  }
  const Preparation fix = [&options](FramedHostDriver& host, ORXEOBlockImpl& driven) {
    return FixAssignments(host, driven, options.fix);
  };
  SolveBlock(library, *block, kBlockName, options, fix, result);
  // A flowsheet is saved as it stands once it solved.
  if (result.converged && !options.saveFile.empty()) {
    result.error = SaveSolved(*block, options, result);
    // A failed save turns a converged result into one that is not, so the caller sees the failure
    // in both fields.
    result.converged = result.error.empty();
  }
  block->Destroy();
}

void Reopen(FactoryLibraryHost& library, const std::string& path, const BlockSolveOptions& options,
            BlockSolveResult& result) {
  FlowsheetFile file;
  result.error = file.Open(path);
  if (!result.error.empty()) return;
  if (file.blocks().size() != 1) {
    result.error = "the host opens a flowsheet of one block, not " + std::to_string(file.blocks().size());
    return;
  }
  // A reference into the open file, also used by the restore step below, so the file must outlive
  // the solve.
  const SavedBlock& saved = file.blocks().front();
  // The model comes back from the block's stored state, not from a specification.
  ORXEOBlockImpl* block = library.CreateBlock(saved.name.c_str(), nullptr);
  if (block == nullptr) {
    result.error = std::string("the factory made no block: ") + library.LastError();
    return;
  }
  // The stored state goes in before SolveBlock, which may create a twin from this block and reads
  // its specification.
  result.error = file.LoadBlock(saved.name, *block);
  if (result.error.empty()) {
    const Preparation restore = [&saved](FramedHostDriver& host, ORXEOBlockImpl& driven) {
      return RestoreRecords(host, driven, saved);
    };
    SolveBlock(library, *block, saved.name, options, restore, result);
  }
  block->Destroy();
}

}  // namespace

// The pointer refers into this result's own values and is good only while they are unchanged; null
// means no name matched.
const BlockValue* BlockSolveResult::Find(const std::string& name) const {
  for (const BlockValue& v : values)
    if (velt::CompareFolded(v.name.c_str(), name.c_str()) == 0) return &v;
  return nullptr;
}

// Asks the dynamic linker which loaded module holds the address of orxdll_identity; the path is
// empty when it cannot tell.
std::string VeltexpLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&orxdll_identity), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

BlockSolveResult SolveAsBlock(const std::string& library, const BlockSolveOptions& options) {
  return WithOpenLibrary<BlockSolveResult>(
      library, [&](FactoryLibraryHost& host, BlockSolveResult& result) { Solve(host, options, result); });
}

BlockSolveResult ReopenAsBlock(const std::string& library, const std::string& file, const BlockSolveOptions& options) {
  return WithOpenLibrary<BlockSolveResult>(
      library, [&](FactoryLibraryHost& host, BlockSolveResult& result) { Reopen(host, file, options, result); });
}

BlockSolveResult SolveAsBlock(const std::string& library, const std::string& specification,
                              const std::vector<std::string>& fix, std::FILE* out) {
  BlockSolveOptions options;
  options.specification = specification;
  // Names come without a value here, so each assignment carries an empty optional.
  for (const std::string& name : fix) options.fix.push_back({name, std::nullopt});
  options.out = out;
  return SolveAsBlock(library, options);
}

}  // namespace velthost
