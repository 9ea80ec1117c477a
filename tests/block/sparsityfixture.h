// Shared by the sparsity file tests: file helpers and a fixture that places
// RESTORE blocks on a file of the test's own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/block/blockfixture.h"

namespace sparsitytest {

using blocktest::BlockPtr;
using blocktest::MakeBlock;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Replaces the rest of the line after `label` with `with`.
inline std::string MaskLine(std::string text, const std::string& label, const std::string& with) {
  const auto at = text.find(label);
  if (at == std::string::npos) return text;
  const auto end = text.find('\n', at);
  text.replace(at + label.size(), end - at - label.size(), with);
  return text;
}

// The checksum words of a file: each one or two lower-case hex digits.
inline std::vector<std::string> ChecksumWords(const std::string& text) {
  const auto at = text.find("Checksum ( ");
  const auto end = text.find(')', at);
  std::istringstream words(text.substr(at + 11, end - at - 11));
  std::vector<std::string> out;
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class SparsityFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process number keeps runs of the same test in other build trees apart.
    path = ::testing::TempDir() + "spa_" + std::to_string(getpid()) + "_" + test->test_suite_name() + "_" +
           test->name() + ".txt";
    std::remove(path.c_str());
  }
  void TearDown() override { std::remove(path.c_str()); }

  // A RESTORE block on the file, placed in its own host.
  struct Run {
    BlockPtr block;
    std::unique_ptr<velthost::HostDriver> host = std::make_unique<velthost::HostDriver>();
    orx_status_t status = 0;
    ~Run() { host.reset(); }
  };
  std::unique_ptr<Run> Restore(const char* name, int n, int diag = 4) {
    auto run = std::make_unique<Run>();
    run->block = MakeBlock(name, n);
    run->block->pat_set_ini_type(ORXEOBlockImpl::GEN_RESTORE);
    run->block->set_sparsity_file(path.c_str());
    value_t level = blocktest::Int(diag);
    run->block->attr_assign_value("DIAG_LEVEL", &level);
    run->status = run->host->Place(run->block.get(), 2, 3, 4);
    return run;
  }
  std::vector<std::pair<int, int>> Pattern(Run& run) {
    std::vector<std::pair<int, int>> p;
    for (int k = run.block->nzstart(); k < run.block->nzstart() + run.block->num_nz(); ++k)
      p.emplace_back(rtojac_inq_nz_eqnnum(run.host->jacobian(), k), rtojac_inq_nz_varnum(run.host->jacobian(), k));
    return p;
  }

  std::string path;
  qarn::ScopedOutputCapture history{rtHisDev};
};

}  // namespace sparsitytest
