// Solving a model as the host does it: a block created through the
// library's block factory from a model specification string, placed in the
// host's lists, the named variables fixed by the user in the host's records
// (at a value when one is given), then Newton's method on the block's
// residuals and Jacobian, the convergence summary's "STATUS", and the
// post-solve in which the block reads it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/newton.h"

namespace velthost {

enum class SolutionMode {
  // The host's solver drives the block's equation-oriented twin.
  kEquationOriented,
  // The host's solver drives the block the factory made.
  kSequentialModular,
};

// A variable the user fixes in the host before the solve, by its name
// below the block ("FEED.F1", case ignored), at the value when one is given.
struct Assignment {
  std::string name;
  std::optional<double> value;
};

// What the user asks the host to run on the solved block: a block method
// by name, or a line of host commands run through the host's command table
// (such as "CUSTOMEBSOLVE").
struct HostAction {
  bool command = false;
  std::string text;
};

struct BlockSolveOptions {
  std::string specification;
  SolutionMode mode = SolutionMode::kEquationOriented;
  int derivMethod = 1;  // the block's "DERIV_METHOD": 1 analytic, 2 numeric, 3 Schubert-updated
  int diagLevel = -1;   // negative leaves the block's own
  std::vector<Assignment> fix;
  NewtonOptions newton{50, 1e-10, 10.0, nullptr};
  std::FILE* out = nullptr;  // the account of the solve; null for none
  // After the solve, the flowsheet is saved to this compound file (none
  // when empty), in the XML form when saveXml is set.
  std::string saveFile;
  bool saveXml = false;
  // Every value also as a line "value NAME HEXFLOAT DECIMAL fixed|free",
  // exact to the bit.
  bool listValues = false;
  // Run in order once the block is solved, each followed by a solve from
  // where it left the block.
  std::vector<HostAction> actions;
};

struct BlockValue {
  std::string name;  // below the block
  double value = 0.0;
  std::string units;
  bool fixed = false;
};

struct BlockSolveResult {
  bool converged = false;
  int variables = 0;
  int equations = 0;
  int nonZeros = 0;
  int iterations = 0;
  double norm = -1.0;  // of the residuals at the end; negative when a step failed
  std::string status;  // the block's status text after its post-solve
  std::string specification;  // the block's model specification
  std::vector<BlockValue> values;
  std::string error;  // empty when it converged

  // The value of that name (case ignored), null when none.
  const BlockValue* Find(const std::string& name) const;
};

// Never throws.
BlockSolveResult SolveAsBlock(const std::string& library, const BlockSolveOptions& options);
// The same with the named variables fixed at their values, analytic
// derivatives, equation-oriented.
BlockSolveResult SolveAsBlock(const std::string& library, const std::string& specification,
                              const std::vector<std::string>& fix, std::FILE* out);

// Opens a flowsheet saved by --save in a fresh block: made by the factory
// without a specification, its state loaded from the file (the model comes
// back from it), placed, the host's saved values and fixes restored, then
// up to options.newton.maxIterations Newton iterations (0 evaluates the
// residuals only).  The specification and fixes in options are not used.
BlockSolveResult ReopenAsBlock(const std::string& library, const std::string& file, const BlockSolveOptions& options);

// The file libveltexp.so was loaded from in this process.
std::string VeltexpLibraryPath();

}  // namespace velthost
