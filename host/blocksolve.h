// Solving a model as the host does it: a block created through the
// library's block factory, placed in the host's lists, the named inputs
// fixed by the user in the host's records, then Newton's method on the
// block's residuals and Jacobian.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velthost {

struct BlockSolveResult {
  bool converged = false;
  int variables = 0;
  int equations = 0;
  int nonZeros = 0;
  double norm = -1.0;  // of the residuals at the end; negative when a step failed
  // The block's variables by their names below the block, with their values.
  std::vector<std::pair<std::string, double>> values;
  std::string error;  // empty when it converged
};

// Never throws.  out (may be null) gets an account of the solve.
BlockSolveResult SolveAsBlock(const std::string& library, const std::string& specification,
                              const std::vector<std::string>& fix, std::FILE* out);

// The file libveltexp.so was loaded from in this process.
std::string VeltexpLibraryPath();

}  // namespace velthost
