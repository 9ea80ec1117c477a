// Newton's method as the test host runs it on placed blocks: each block's
// residuals and Jacobian at its offsets in the host's vectors, the host's
// own connection equations between the blocks (an inlet port's variable
// equals the outlet port's, position by position), a sparse LU of the
// Jacobian over the unknowns (the blocks' variables the host does not hold
// fixed), and a step limit that scales the whole step down so that no
// unknown moves by more than a set multiple of its size.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class ORXEOBlockImpl;

namespace velthost {

class HostDriver;

struct NewtonOptions {
  int maxIterations = 50;
  double tolerance = 1e-10;  // on the residuals' Euclidean norm
  // No unknown moves by more than stepLimit * max(|x|, 1) in one step; 0
  // for no limit.
  double stepLimit = 0.0;
  std::FILE* out = nullptr;  // a line per iteration; null for none
};

struct NewtonResult {
  bool converged = false;
  int iterations = 0;          // steps taken
  double norm = -1.0;          // at the end; negative when a step failed
  std::vector<double> norms;   // from the start, one per evaluation
  std::string error;           // empty when it converged
};

// A connection equation of the host, by host variable numbers: the
// inlet's value less the outlet's is its residual.
struct ConnectionEquation {
  int inlet = 0;
  int outlet = 0;
};

// Never throws.
NewtonResult SolveByNewton(HostDriver& host, ORXEOBlockImpl& block, const NewtonOptions& options);
// The blocks' equations, in the order given, then the connection equations;
// every connection variable lies in one of the blocks.  Never throws.
NewtonResult SolveByNewton(HostDriver& host, const std::vector<ORXEOBlockImpl*>& blocks,
                           const std::vector<ConnectionEquation>& connections, const NewtonOptions& options);

}  // namespace velthost
