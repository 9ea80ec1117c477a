// Newton's method as the test host runs it on a placed block: the block's
// residuals and Jacobian at its offsets in the host's vectors, a sparse LU
// of the Jacobian over the unknowns (the block's variables the host does
// not hold fixed), and a step limit that scales the whole step down so that
// no unknown moves by more than a set multiple of its size.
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

// Never throws.
NewtonResult SolveByNewton(HostDriver& host, ORXEOBlockImpl& block, const NewtonOptions& options);

}  // namespace velthost
