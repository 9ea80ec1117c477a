// Trying a model library outside a host: load it through the library's
// loader, build the model through its factory, set its equations up, and
// solve the square system left once the inputs are fixed by Newton's method
// on the analytic Jacobian (sparse LU).  What happens is printed as a
// process engineer reads it: sizes, the variables with their
// specifications, each iteration's residual norm and the converged values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velthost::demo {

struct SolveOptions {
  // The model's name for its entry points ("MIXERFactory" ...); empty for
  // the bare names of a library that holds one model.
  std::string modelName;
  // Variables to fix before solving, by their names below the model
  // ("FEED.F1"), upper or lower case.  Variables whose specification is
  // already fixed stay fixed.
  std::vector<std::string> fix;
  int maxIterations = 50;
  // On the largest absolute residual.
  double tolerance = 1e-9;
  // Where the account goes; null for none.
  std::FILE* out = nullptr;
  // Values printed at most (the first and last halves); 0 prints them all.
  size_t valuesShown = 0;
};

struct SolvedValue {
  std::string name;  // below the model, as the fix list names it
  double value = 0.0;
  bool fixed = false;
  std::string units;  // the unit the value is held in, empty when none is declared
};

struct SolveResult {
  bool loaded = false;
  bool converged = false;
  uint32_t compatibility = 0;
  int equations = 0;
  int variables = 0;  // variables that occur in the equations
  int freeVariables = 0;
  int rawNonZeros = 0;
  int nonZeros = 0;  // compact positions
  int iterations = 0;
  std::vector<double> residualNorms;  // largest absolute residual, from the start
  std::vector<SolvedValue> values;
  std::string error;  // why it did not converge, empty when it did

  // The value of that name (case ignored), null when none.
  const SolvedValue* Find(std::string_view name) const;
};

// Never throws.
SolveResult SolveModelLibrary(const std::string& path, const SolveOptions& options);

// The folder of sample model libraries beside the running program
// (<build>/models for <build>/host/veltexp-host or <build>/tests/...).
std::string ModelsDirectory();

}  // namespace velthost::demo
