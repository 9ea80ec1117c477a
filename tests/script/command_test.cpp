// veltexp-vbs: a script file runs with WScript.Echo output, WScript.Quit
// sets the exit code, and an uncaught error is printed with its number,
// description, line and column.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The exit code stays -1 unless the command ended normally, so a run killed by a signal cannot
// pass for success.
struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Outcome RunScriptFile(const std::string& name, const std::string& text) {
  // The process id keeps test programs that run side by side out of each other's directory. Runs
  // within one process share the path, hence the removal at the end.
  const auto dir = std::filesystem::temp_directory_path() / ("veltexp-vbs-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(script) << text;
  const auto out = dir / "out.txt", err = dir / "err.txt";
  const std::string command =
      std::string(VELTEXP_VBS) + " '" + script.string() + "' >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  Outcome o;
  // std::system returns a wait status and not the exit code, so the code has to be unpacked.
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  std::filesystem::remove_all(dir);
  return o;
}

TEST(VbsCommand, RunsAScriptWithOutput) {
  const Outcome o = RunScriptFile("ok.vbs", "Dim s : s = 0\nFor i = 1 To 4 : s = s + i : Next\n"
                                            "WScript.Echo \"sum\", s, 1 / 4\nWScript.Echo\nWScript.Echo UCase(\"done\")\n");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, "sum 10 0.25\n\nDONE\n");
  EXPECT_EQ(o.err, "");
}

TEST(VbsCommand, QuitEndsTheRunWithItsCode) {
  const Outcome o = RunScriptFile("quit.vbs", "WScript.Echo \"before\"\nWScript.Quit 3\nWScript.Echo \"after\"\n");
  EXPECT_EQ(o.exitCode, 3);
  EXPECT_EQ(o.out, "before\n");
}

TEST(VbsCommand, ReportsAnErrorWithItsLineAndColumn) {
  // Two spaces precede the failing statement, so a column counted from 1 is 3.
  const Outcome runtime = RunScriptFile("bad.vbs", "WScript.Echo 1\n  x = 1 / 0\nWScript.Echo 2\n");
  EXPECT_EQ(runtime.exitCode, 1);
  EXPECT_EQ(runtime.out, "1\n");
  EXPECT_NE(runtime.err.find("bad.vbs(2, 3)"), std::string::npos) << runtime.err;
  EXPECT_NE(runtime.err.find("11: Division by zero"), std::string::npos) << runtime.err;
  // The first line would print 1 if it ran. Empty output shows that the whole file is compiled
  // before any of it executes.
  const Outcome compile = RunScriptFile("syntax.vbs", "WScript.Echo 1\nIf x Then\n");
  EXPECT_EQ(compile.exitCode, 1);
  EXPECT_EQ(compile.out, "");
  EXPECT_NE(compile.err.find("compilation error 1014: Expected 'End'"), std::string::npos) << compile.err;
}

}  // namespace
