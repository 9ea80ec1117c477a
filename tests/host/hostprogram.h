// Runs veltexp-host (or another command) as a process, with its standard
// output and error caught in files under the test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace hostprogram {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the command line (quoted by the caller).
inline ProgramRun RunCommand(const std::string& commandLine) {
  const std::string base = ::testing::TempDir() + "veltexp-host-" + std::to_string(getpid());
  const std::string command = commandLine + " >" + base + ".out 2>" + base + ".err";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFile(base + ".out");
  run.err = ReadFile(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return run;
}

// Runs the program with the arguments (quoted by the caller).
inline ProgramRun RunHost(const std::string& arguments) {
  return RunCommand(std::string(VELT_HOST_PROGRAM) + " " + arguments);
}

}  // namespace hostprogram
