// The sparsity file as outside input: the order the writer is given, the
// block's default empty name, the numeric-detection settings it carries
// outside the checksum, and the bound on what is read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/utils/historyprint.h"
#include "tests/block/sparsityfixture.h"

namespace {

using blocktest::MakeBlock;
using sparsitytest::ReadAll;
using sparsitytest::Replace;
using sparsitytest::SparsityFileTest;
using sparsitytest::WriteAll;

using Entries = std::vector<std::pair<int, int>>;

// The block's entries of the host Jacobian, as 1-based local (row, column).
Entries LocalPattern(ORXEOBlockImpl& block, rt_jac_t* jac) {
  Entries p;
  // Subtracting the block's start and adding 1 gives local numbers: with rows starting at 3, host
  // row 5 is local row 3. This lets patterns of blocks placed at different positions be compared.
  for (int k = block.nzstart(); k < block.nzstart() + block.num_nz(); ++k)
    p.emplace_back(rtojac_inq_nz_eqnnum(jac, k) - block.estart() + 1,
                   rtojac_inq_nz_varnum(jac, k) - block.vstart() + 1);
  return p;
}

// Entries keep their given order and are not checked, so a test can build patterns that a block
// would not produce. Jacobian slots count from 1, hence k + 1. The caller must release the result
// with rtojac_destroy.
rt_jac_t* MakePattern(const Entries& entries) {
  rt_jac_t* pattern = rtojac_create(static_cast<int>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    rtojac_set_nz_eqnnum(pattern, static_cast<int>(k + 1), entries[k].first);
    rtojac_set_nz_varnum(pattern, static_cast<int>(k + 1), entries[k].second);
  }
  return pattern;
}

// Takes a copy, so the caller's order is kept; two sorted lists compare equal whenever they hold
// the same entries, duplicates included.
Entries Sorted(Entries p) {
  std::sort(p.begin(), p.end());
  return p;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each match, so overlapping matches count too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- Order of the pattern given to the writer ---------------------------------

TEST_F(SparsityFileTest, PatternGivenOutOfRowOrderRestoresAsWritten) {
  // The file stores columns row by row plus a count per row, so the writer has to group entries by
  // row whatever order it is given.
  auto block = MakeBlock("B1", 4);
  velthost::HostDriver host;
  ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0);
  const Entries own = LocalPattern(*block, host.jacobian());
  // In the interleaved case the columns arrive as 1, 1, 4, 3, 2 and so on. Written in that order
  // with counts 2, 3, 3, 2, row 1 would come back with columns 1 and 1 in place of 1 and 2.
  const struct {
    const char* what;
    Entries entries;
  } cases[] = {
      {"reversed", Entries(own.rbegin(), own.rend())},
      {"rows interleaved", {{2, 1}, {1, 1}, {3, 4}, {2, 3}, {1, 2}, {4, 4}, {3, 2}, {4, 3}, {2, 2}, {3, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rt_jac_t* pattern = MakePattern(c.entries);
    orx_status_t status = 0;
    block->sparsity_file_write(path.c_str(), pattern, status);
    rtojac_destroy(pattern);
    ASSERT_EQ(status, 0);
    history.clear();
    auto run = Restore("B1", 4);
    ASSERT_EQ(run->status, 0) << history.text();
    // Restore places its block at 2, 3, 4, so the entries are made local first. Both sides are
    // sorted because the set of entries has to survive, not their order.
    EXPECT_EQ(Sorted(LocalPattern(*run->block, run->host->jacobian())), Sorted(c.entries));
  }
}

// For a block of 4 by 4 the last entry of each list lies just outside: row 5, column 5, row 0 and
// column 0. The writer must refuse it with status 1.
TEST_F(SparsityFileTest, PatternNamingItemsOutsideTheBlockIsNotWritten) {
  auto block = MakeBlock("B1", 4);
  velthost::HostDriver host;
  ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0);
  for (const Entries& entries : {Entries{{1, 1}, {5, 1}}, Entries{{1, 1}, {2, 5}}, Entries{{0, 1}}, Entries{{1, 0}}}) {
    // A file left by an earlier round would make the check for no content fail, so each round
    // starts without one.
    std::remove(path.c_str());
    rt_jac_t* pattern = MakePattern(entries);
    orx_status_t status = 0;
    block->sparsity_file_write(path.c_str(), pattern, status);
    rtojac_destroy(pattern);
    EXPECT_EQ(status, 1) << entries.back().first << "," << entries.back().second;
    // ReadAll gives an empty text for a file that cannot be opened.
    EXPECT_EQ(ReadAll(path), "");
  }
}

// ---- The block's default empty file name -------------------------------------

TEST_F(SparsityFileTest, EmptyNameIsAFileThatCannotBeOpened) {
  // With no usable file the block still gets a numeric pattern and status 0. Level 4 shows the two
  // warnings, and level 6 adds a line for each of two failed opens.
  for (const int diag : {4, 6}) {
    SCOPED_TRACE(diag);
    // Restore hands this member to the block, so clearing it is what gives the block an empty
    // name.
    path.clear();
    history.clear();
    auto run = Restore("B1", 4, diag);
    EXPECT_EQ(run->status, 0) << history.text();
    EXPECT_EQ(run->block->sparsity_type(), ORXEOBlockImpl::TYPE_NUMERIC);
    orx_status_t status = 0;
    int nv = 0, ne = 0, nnz = 0;
    // Asking for the dimensions again must not repeat the warnings: the counts below cover both
    // the placement and this call.
    run->block->dim(nv, ne, nnz, status);  // and once more
    EXPECT_EQ(status, 0);
    const std::string& text = history.text();
    EXPECT_EQ(Occurrences(text, "No name supplied."), 0) << text;
    EXPECT_EQ(Occurrences(text, "File could not be opened."), 1) << text;
    EXPECT_EQ(Occurrences(text, "File could not be written."), 1) << text;
    EXPECT_EQ(Occurrences(text, "Could not open file."), diag >= 6 ? 2 : 0) << text;
  }
}

// ---- Numeric-detection settings --------------------------------------------------

TEST_F(SparsityFileTest, DetectionSettingsOutsideTheirRangeAreRefusedInTheBlockAndTheFile) {
  // Runs each setting through each value twice, once assigned as an attribute and once read from
  // an edited file. Both ways must apply the same rule: the value has to be finite and greater
  // than zero.
  ASSERT_EQ(Restore("B1", 4)->status, 0);  // a NUMERIC file with the defaults
  const std::string good = ReadAll(path);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* attribute;
    const char* fileLine;
    double fallback;  // the default, kept when a value is refused
  } settings[] = {
      {"PERT", "Perturbation size        : ", 1e-6},
      {"ZEROTOL", "Zero tolerance           : ", 1e-12},
      {"MOVEAMOUNT", "Move away by             : ", 0.01},
  };
  const struct {
    double value;
    const char* text;  // as a file would carry it
    bool usable;
  } values[] = {{nan, "nan", false}, {inf, "inf", false},  {-inf, "-inf", false},
                {0.0, "0.000000e+00", false}, {-1e-3, "-1.000000e-03", false}, {2e-3, "2.000000e-03", true}};
  for (const auto& s : settings) {
    for (const auto& v : values) {
      SCOPED_TRACE(std::string(s.attribute) + " = " + v.text);
      // A refused value leaves the default, so this is a finite number even in the nan round and
      // can be compared with EXPECT_EQ, which would fail on nan.
      const double expected = v.usable ? v.value : s.fallback;
      // Assigned as an attribute.
      auto block = MakeBlock("B1", 4);
      history.clear();
      value_t value = blocktest::Real(v.value);
      // The assignment answers true even for a refused value; the refusal shows in the message and
      // in the value looked up afterwards.
      EXPECT_TRUE(block->attr_assign_value(s.attribute, &value));
      value_t now;
      ASSERT_TRUE(block->attr_lookup_value(s.attribute, &now));
      EXPECT_EQ(value_inq_real(&now), expected);
      EXPECT_EQ(history.text(), v.usable ? ""
                                         : qarn::FormatC("Value out of range in assignment: B1.%s = %s\n",
                                                         s.attribute, value_print(&value).c_str()));
      // Restored from the file, which the checksum does not guard here.
      const auto at = good.find(s.fileLine);
      ASSERT_NE(at, std::string::npos);
      const auto end = good.find('\n', at);
      std::string edited = good;
      // Replaces what stands between the label and the line end, so the label itself still matches
      // when the file is read.
      edited.replace(at + std::strlen(s.fileLine), end - at - std::strlen(s.fileLine), v.text);
      WriteAll(path, edited);
      history.clear();
      auto run = Restore("B1", 4);
      EXPECT_EQ(run->status != 0, !v.usable) << history.text();
      ASSERT_TRUE(run->block->attr_lookup_value(s.attribute, &now));
      // After a refused file the block must hold its default, not the value that caused the
      // refusal.
      EXPECT_EQ(value_inq_real(&now), expected);
      if (!v.usable) {
        EXPECT_NE(history.text().find("Missing elements from file."), std::string::npos);
      }
    }
  }
  WriteAll(path, good);
}

// Unusable arguments are not an error here: the comparison runs with the block's own settings,
// finds the analytic pattern confirmed, and leaves the stored perturbation at 1e-6.
TEST_F(SparsityFileTest, ComparisonTakesTheBlocksSettingsForUnusableArguments) {
  auto block = MakeBlock("B1", 4);
  velthost::HostDriver host;
  ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0);  // an analytic pattern
  const double inf = std::numeric_limits<double>::infinity();
  for (const double pert : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 0.0}) {
    history.clear();
    orx_status_t status = 0;
    block->pat_ncompare(pert, inf, status);
    EXPECT_EQ(status, 0) << pert;
    EXPECT_NE(history.text().find("Found no differences."), std::string::npos) << pert << history.text();
    EXPECT_EQ(block->pert(), 1e-6);
  }
}

// ---- Bound on what is read ----------------------------------------------------------

class SparsityFileBoundTest : public SparsityFileTest {
 protected:
  // The base class must run first because it sets the path. The restore then finds no file and
  // writes one, which is kept as the text that the tests pad.
  void SetUp() override {
    SparsityFileTest::SetUp();
    ASSERT_EQ(Restore("B1", 4)->status, 0);
    good = ReadAll(path);
  }
  // Blank lines (each "\n", the last one cut to fit) that bring `text` to
  // `size` bytes when put at `at`.
  static std::string PadTo(const std::string& text, std::size_t at, std::size_t size) {
    std::string padded = text;
    // The size must not be below the text's length, since the unsigned subtraction would wrap to a
    // huge count.
    padded.insert(at, std::string(size - text.size(), '\n'));
    return padded;
  }
  std::string good;
};

TEST_F(SparsityFileBoundTest, WholeFileAtItsBoundIsReadAndOneByteMoreIsRefused) {
  // B1 of 4 equations and 10 non-zeros.
  const auto limit = static_cast<std::size_t>(ORXEOBlockImpl::SparsityFileBytes(4, 10));
  // 14 is 4 equations plus 10 non-zeros, so the bound is 65536 + 224 + 1024 = 66784 bytes. Files
  // of 66783 and 66784 bytes are read, and one of 66785 is refused.
  ASSERT_EQ(limit, static_cast<std::size_t>(65536 + 16 * 14 + 1024));
  for (const std::size_t size : {limit - 1, limit, limit + 1}) {
    SCOPED_TRACE(size);
    // Padding after the last number leaves all the data intact, so the size alone decides the
    // outcome.
    WriteAll(path, PadTo(good, good.size(), size));  // trailing blank lines
    history.clear();
    auto run = Restore("B1", 4);
    EXPECT_EQ(run->status != 0, size > limit) << history.text();
    EXPECT_EQ(history.text().find("File larger than its counts allow") != std::string::npos, size > limit);
    EXPECT_EQ(run->host->CheckSentinels(), "");
  }
}

TEST_F(SparsityFileBoundTest, HeaderAtItsBoundIsReadAndOneByteMoreIsRefused) {
  const auto limit = static_cast<std::size_t>(ORXEOBlockImpl::kSparsityHeaderBytes);
  // The header is what comes before the line of the column section's title.
  const auto title = good.rfind('\n', good.find("Column Index Pointers")) + 1;
  for (const std::size_t header : {limit - 1, limit, limit + 1}) {
    SCOPED_TRACE(header);
    // Inserting header - title newlines before the title line makes the header exactly the wanted
    // length and leaves the sections after it unchanged.
    const std::string text = PadTo(good, title, good.size() + (header - title));
    // The title's words stand behind 28 equals signs and one space, which confirms where the
    // padding put the line.
    ASSERT_EQ(text.find("Column Index Pointers"), header + 28 + 1);
    WriteAll(path, text);
    history.clear();
    auto run = Restore("B1", 4);
    EXPECT_EQ(run->status != 0, header > limit) << history.text();
    if (header > limit) {
      // The message is not the one for a file that is too large, so it is the header bound that
      // stops the read here.
      EXPECT_NE(history.text().find("Missing elements from file."), std::string::npos);
    }
  }
}

TEST_F(SparsityFileBoundTest, HeaderItemsBeyondTheBoundAreNotRead) {
  // The header items after 64 KiB of blank lines are not read: the counts
  // are missing, whatever follows.
  const auto at = good.find("\nNumber of variables");
  // The padding alone is as long as the header bound, so the counts start beyond it although the
  // lines themselves are unchanged.
  WriteAll(path, PadTo(good, at, good.size() + static_cast<std::size_t>(ORXEOBlockImpl::kSparsityHeaderBytes)));
  history.clear();
  auto run = Restore("B1", 4);
  EXPECT_NE(run->status, 0);
  EXPECT_NE(history.text().find("Could not find number of variables."), std::string::npos) << history.text();
}

}  // namespace
