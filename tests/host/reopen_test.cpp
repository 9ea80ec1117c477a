// A solved flash drum saved by the test host to a compound file and reopened
// by a second run of the program: the block comes back from its stored state
// with the same model specification, every value and fix comes back to the
// bit, and a further Newton iteration takes no step.  An independent reader
// of compound files lists the streams the file holds and their sizes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/hostprogram.h"

namespace {

using hostprogram::ProgramRun;
using hostprogram::RunCommand;
using hostprogram::RunHost;

const std::string kFlash = "model=" + std::string(VELT_HOST_MODELS_DIR) + "/flash.dll";
constexpr int kFlashVariables = 26;

// The "value NAME HEXFLOAT DECIMAL fixed|free" lines, in order.
struct ListedValue {
  std::string name, hex, fixed;
  bool operator==(const ListedValue&) const = default;
};

std::vector<ListedValue> ListedValues(const std::string& out) {
  std::vector<ListedValue> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("value ", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    ListedValue v;
    std::string decimal;
    fields >> v.name >> v.hex >> decimal >> v.fixed;
    values.push_back(v);
  }
  return values;
}

std::string LineAfter(const std::string& out, const std::string& start) {
  const size_t at = out.find(start);
  if (at == std::string::npos) return {};
  return out.substr(at + start.size(), out.find('\n', at) - at - start.size());
}

std::string TempFile(const std::string& name) {
  return ::testing::TempDir() + "reopen-" + std::to_string(getpid()) + "-" + name;
}

class Reopen : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& file : files_) std::remove(file.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(TempFile(name));
    return files_.back();
  }
  std::vector<std::string> files_;
};

TEST_F(Reopen, EveryValueFixAndTheSpecificationComeBackToTheBitAndNewtonTakesNoStep) {
  const struct {
    const char* label;
    std::string saveOptions;
    std::string mode;
  } cases[] = {
      {"binary, equation-oriented", "", "--mode eo"},
      {"XML, equation-oriented", "--save-xml", "--mode eo"},
      // A user's fix at a value of its own must come back from the host's records.
      {"binary, sequential-modular, FEED.T at 70", "--fix FEED.T=70", "--mode sm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = File("flash.cfb");
    const ProgramRun saved = RunHost(c.mode + " --list-values " + c.saveOptions + " --save '" + file + "' '" + kFlash + "'");
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::vector<ListedValue> before = ListedValues(saved.out);
    ASSERT_EQ(before.size(), static_cast<size_t>(kFlashVariables)) << saved.out;

    const ProgramRun opened = RunHost(c.mode + " --list-values --iterations 1 --open '" + file + "'");
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(LineAfter(opened.out, "specification: "), kFlash);
    EXPECT_EQ(LineAfter(opened.out, "specification: "), LineAfter(saved.out, "specification: "));
    EXPECT_EQ(ListedValues(opened.out), before) << opened.out;
    // The residuals at the reopened values are the solved ones: no step.
    EXPECT_NE(opened.out.find("iteration  0   residual norm"), std::string::npos) << opened.out;
    EXPECT_EQ(opened.out.find("iteration  1"), std::string::npos) << opened.out;
    EXPECT_NE(opened.out.find("step 0.000e+00"), std::string::npos) << opened.out;
    EXPECT_NE(opened.out.find("status: Converged"), std::string::npos) << opened.out;
    if (c.saveOptions.find("FEED.T=70") != std::string::npos) {
      const auto t = std::find_if(before.begin(), before.end(), [](const ListedValue& v) { return v.name == "FEED.T"; });
      ASSERT_NE(t, before.end());
      EXPECT_EQ(t->hex, "0x1.18p+6");
      EXPECT_EQ(t->fixed, "fixed");
    }
    // Opened without iterations, the values are listed as they were loaded.
    const ProgramRun listed = RunHost("--list-values --open '" + file + "'");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(ListedValues(listed.out), before);
  }
}

// Each stream with its size, as an independent reader of compound files
// sees them: "PATH SIZE" lines, sorted.
ProgramRun ListStreams(const std::string& file) {
  return RunCommand(
      "/usr/bin/python3 -c 'import olefile, sys\n"
      "ole = olefile.OleFileIO(sys.argv[1])\n"
      "for path in sorted(\"/\".join(p) for p in ole.listdir(streams=True, storages=False)):\n"
      "    print(path, ole.get_size(path))' '" +
      file + "'");
}

bool HaveOlefile() { return RunCommand("/usr/bin/python3 -c 'import olefile'").status == 0; }

TEST_F(Reopen, AnIndependentReaderListsAStorageForTheBlockAndTheHostsRecords) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
  const struct {
    const char* saveOptions;
    std::vector<std::string> blockStreams;  // sorted, below B1
  } cases[] = {
      {"", {"CONTENTS", "STGFORMAT", "VELTEXPCONTENTS"}},
      {"--save-xml", {"BLOCK_SPECIFIC_XML", "STGFORMAT", "XML"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saveOptions);
    const std::string file = File("listed.cfb");
    const ProgramRun saved = RunHost(std::string("--list-values ") + c.saveOptions + " --save '" + file + "' '" + kFlash + "'");
    ASSERT_EQ(saved.status, 0) << saved.err;
    const ProgramRun listing = ListStreams(file);
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::map<std::string, long> sizes;
    std::vector<std::string> paths;
    std::istringstream lines(listing.out);
    for (std::string path; lines >> path;) {
      long size = -1;
      lines >> size;
      sizes[path] = size;
      paths.push_back(path);
    }
    std::vector<std::string> expected;
    for (const std::string& name : c.blockStreams) expected.push_back("B1/" + name);
    expected.push_back("HOSTVARIABLES");
    EXPECT_EQ(paths, expected) << listing.out;
    EXPECT_EQ(sizes["B1/STGFORMAT"], 4);
    for (const auto& [path, size] : sizes) EXPECT_GT(size, 0) << path;
    // The host's records: block count, block name and variable count, then
    // per variable its name, value and fixed flag.
    long host = 4 + (4 + 2) + 4;
    for (const ListedValue& v : ListedValues(saved.out)) host += 4 + static_cast<long>(v.name.size()) + 8 + 1;
    EXPECT_EQ(sizes["HOSTVARIABLES"], host);
  }
}

TEST_F(Reopen, AFileThatCannotBeReopenedIsReportedWithANonZeroExit) {
  const std::string good = File("good.cfb");
  ASSERT_EQ(RunHost("--save '" + good + "' '" + kFlash + "'").status, 0);
  const std::string bytes = hostprogram::ReadFile(good);
  const std::string text = File("text.cfb");
  std::ofstream(text) << "not a compound file\n";
  const std::string truncated = File("truncated.cfb");
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  const struct {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"--open '" + TempFile("missing.cfb") + "'", 1, "cannot open"},
      {"--open '" + text + "'", 1, "cannot open"},
      {"--open '" + truncated + "'", 1, ""},
      {"--open '" + good + "' '" + kFlash + "'", 2, "--open takes the model"},
      {"--open '" + good + "' --fix FEED.T=3", 2, "--open takes the model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = RunHost(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  }
}

// Rewrites a stream of the file in place, keeping its size (python3 code on
// the stream's bytes d, giving the new bytes).
ProgramRun RewriteStream(const std::string& file, const std::string& stream, const std::string& newBytes) {
  return RunCommand(
      "/usr/bin/python3 -c 'import olefile, struct, sys\n"
      "ole = olefile.OleFileIO(sys.argv[1], write_mode=True)\n"
      "d = ole.openstream(sys.argv[2]).read()\n"
      "ole.write_stream(sys.argv[2], " + newBytes + ")\n"
      "ole.close()' '" + file + "' " + stream);
}

// Stored state is outside input: a corrupt stream, in the host's records or
// in the block's state, fails the open with its message, never a crash.
TEST_F(Reopen, ACorruptStreamFailsTheOpenWithItsMessage) {
  if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
  const std::string good = File("corrupt.cfb");
  ASSERT_EQ(RunHost("--save '" + good + "' '" + kFlash + "'").status, 0);
  const struct {
    const char* label;
    const char* stream;
    const char* newBytes;
    const char* message;
  } cases[] = {
      // B1's variable count far beyond what the stream holds.
      {"a variable count too large", "HOSTVARIABLES", "d[:10] + struct.pack(\"<i\", 0x7fffffff) + d[14:]",
       "the host records in"},
      {"a negative block count", "HOSTVARIABLES", "struct.pack(\"<i\", -1) + d[4:]", "the host records in"},
      {"a model that is not there", "B1/VELTEXPCONTENTS", "d.replace(b\"flash.dll\", b\"nosuc.dll\")",
       "block B1 did not load"},
      {"an attribute count too large", "B1/CONTENTS", "d[:1] + struct.pack(\"<i\", 0x7fffffff) + d[5:]",
       "block B1 did not load"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = File("corrupted.cfb");
    std::ofstream(file, std::ios::binary) << hostprogram::ReadFile(good);
    const ProgramRun rewritten = RewriteStream(file, c.stream, c.newBytes);
    ASSERT_EQ(rewritten.status, 0) << rewritten.err;
    const ProgramRun run = RunHost("--open '" + file + "'");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("AddressSanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  }
}

}  // namespace
