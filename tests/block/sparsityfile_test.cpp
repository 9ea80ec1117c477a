// The sparsity pattern file: writing, restoring, and refusing bad files.
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/block/sparsityfixture.h"

namespace {

using blocktest::BlockPtr;
using blocktest::MakeBlock;
using sparsitytest::ChecksumWords;
using sparsitytest::MaskLine;
using sparsitytest::ReadAll;
using sparsitytest::Replace;
using sparsitytest::SparsityFileTest;
using sparsitytest::WriteAll;

// The title text before the block name takes 34 columns of a 78-column box, so the long name runs
// past the frame and must still be written whole and read back. For both names the first block
// finds no file, computes its pattern numerically and leaves a file; the second must get the same
// entries from it.
TEST_F(SparsityFileTest, MissingFileIsComputedWrittenAndRestored) {
  for (const char* name : {"B12345678901", "A_BLOCK_NAME_OF_FIFTY_CHARACTERS_XXXXXXXXXXXXXXXXX"}) {
    // The previous name's round has left its own file at this path, and the first block needs to
    // find none.
    std::remove(path.c_str());
    auto first = Restore(name, 6, 0);  // level 0: no warning, still written
    ASSERT_EQ(first->status, 0) << name << history.text();
    EXPECT_EQ(first->block->sparsity_type(), ORXEOBlockImpl::TYPE_NUMERIC);
    const std::string text = ReadAll(path);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_NE(text.find(std::string("* Sparsity pattern file for block ") + name), std::string::npos);
    history.clear();
    // At the default level 4 a file that cannot be opened is reported, so the silence checked
    // below shows that this block read its pattern and did not compute it again.
    auto second = Restore(name, 6);
    ASSERT_EQ(second->status, 0) << name << history.text();
    EXPECT_EQ(history.text(), "") << name;
    // Restore places both blocks at the same position in their hosts, so host row and column
    // numbers compare directly.
    EXPECT_EQ(Pattern(*second), Pattern(*first)) << name;
    EXPECT_EQ(second->block->sparsity_type(), ORXEOBlockImpl::TYPE_NUMERIC);
    EXPECT_EQ(second->host->CheckSentinels(), "");
  }
}

// Compares the whole text of a written file, so a change of a label, a column width or a blank
// line in the writer fails here. The pattern is built by hand, which keeps the expected index
// lists independent of the model.
TEST_F(SparsityFileTest, FixedFormat) {
  auto block = MakeBlock("B1", 5);
  velthost::HostDriver host;
  ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0);
  // Five tridiagonal rows hold 2 + 3 + 3 + 3 + 2 = 13 entries, and one duplicate makes 14. Indices
  // are printed seven to a line, so 14 fills two lines exactly and shows the empty line that
  // follows a full last line.
  rt_jac_t* pattern = rtojac_create(14);
  int k = 1;
  for (int i = 1; i <= 5; ++i)
    for (int j = std::max(1, i - 1); j <= std::min(5, i + 1); ++j) {
      rtojac_set_nz_eqnnum(pattern, k, i);
      rtojac_set_nz_varnum(pattern, k++, j);
    }
  // Repeats entry (5, 5), which raises the incidence count of row 5 from 2 to 3. The counts then
  // add up to 2 + 3 + 3 + 3 + 3 = 14, the announced number of non-zeros.
  rtojac_set_nz_eqnnum(pattern, 14, 5);
  rtojac_set_nz_varnum(pattern, 14, 5);  // a duplicate is still 14 numbers to write
  orx_status_t status = 0;
  // The type decides whether the perturbation, tolerance and move-away lines are written; an
  // analytic file has no perturbation line. Placing the block left another type, so it is set by
  // hand before the write.
  block->m_sparsityType = ORXEOBlockImpl::TYPE_NUMERIC;
  block->sparsity_file_write(path.c_str(), pattern, status);
  rtojac_destroy(pattern);
  ASSERT_EQ(status, 0);
  std::string text = ReadAll(path);
  // The digest has to be taken out before the masking below replaces it.
  const std::vector<std::string> digest = ChecksumWords(text);
  ASSERT_EQ(digest.size(), 16u);
  for (const std::string& w : digest) {
    EXPECT_TRUE(w.size() == 1 || w.size() == 2) << w;  // no leading zeros
    EXPECT_EQ(w.find_first_not_of("0123456789abcdef"), std::string::npos) << w;
  }
  // Date and digest are masked because the expected text carries placeholders for them; the
  // digest's shape has been checked above.
  text = MaskLine(text, "Date created             : ", "<date>");
  text = MaskLine(text, "Checksum ( ", "<digest> )");
  const std::string stars(78, '*'), blank = "*" + std::string(76, ' ') + "*\n";
  // Numbers are right-aligned in ten columns. The first list holds the column numbers row by row,
  // and the second says how many of them belong to each row: count 2 takes columns 1 2 for row 1,
  // count 3 takes 1 2 3 for row 2.
  const std::string expected =
      stars + "\n" + blank + "* Sparsity pattern file for block B1" + std::string(41, ' ') + "*\n" + blank + stars +
      "\n\n\n      WARNING: THIS FILE HAS A FIXED FORMAT. DO NOT CHANGE IT.\n\n"
      "File format version      : Tavo-1\n"
      "Date created             : <date>\n"
      "\nNumber of variables      : 5\n"
      "Number of equations      : 5\n"
      "Number of non-zeros      : 14\n"
      "\nChecksum ( <digest> )\n"
      "\nSparsity generation mode : NUMERIC\n"
      "Perturbation size        : 1.000000e-06\n"
      "Zero tolerance           : 1.000000e-12\n"
      "Move away from zero      : YES\n"
      "Move away by             : 1.000000e-02\n"
      "\n\n" + std::string(28, '=') + " Column Index Pointers " + std::string(27, '=') + "\n\n" +
      "         1         2         1         2         3         2         3\n"
      "         4         3         4         5         4         5         5\n"
      "\n"
      "\n\n" + std::string(27, '=') + " Equation Incidence Count " + std::string(25, '=') + "\n\n" +
      "         2         3         3         3         3\n";
  EXPECT_EQ(text, expected);
}

// A block whose host list carries one variable under another name.
class RenamingBlock : public velthost::TestBlock {
 public:
  // The renamed variable is given by its 1-based number inside the block.
  RenamingBlock(const char* name, int n, int renamed) : velthost::TestBlock(name, n), renamed_(renamed) {}
  // The base class runs first, so the new name is the last one set. The block's start turns the
  // local number into a host number: start 1 and local 1001 give host variable 1001.
  void user_ini(orx_status_t& status) override {
    velthost::TestBlock::user_ini(status);
    rtovarlst_set_var_name(container()->var_list(), m_vstart + renamed_ - 1, "RENAMED");
  }

 private:
  int renamed_;
};

// Shows which names enter the checksum: changing variable 1 or 1001 makes the file unusable, while
// changing variable 2 goes unnoticed. The block has 1002 variables so that a second sampled name
// exists.
TEST_F(SparsityFileTest, ChecksumSamplesEveryThousandthName) {
  ASSERT_EQ(Restore("BIG", 1002)->status, 0);
  const struct {
    int variable;
    bool refused;
  } cases[] = {{1, true}, {1001, true}, {2, false}};
  for (const auto& c : cases) {
    history.clear();
    // Restore builds its block through MakeBlock, so the renaming block is set up by hand with the
    // same mode and file. It is placed at 1, 1, 1 although the file came from a block at 2, 3, 4;
    // the accepted case shows that the position does not matter.
    auto* block = new RenamingBlock("BIG", 1002, c.variable);
    block->pat_set_ini_type(ORXEOBlockImpl::GEN_RESTORE);
    block->set_sparsity_file(path.c_str());
    {
      velthost::HostDriver host;
      const orx_status_t status = host.Place(block, 1, 1, 1);
      EXPECT_EQ(status != 0, c.refused) << "variable " << c.variable;
      EXPECT_EQ(history.text().find("File cheksum does not match.") != std::string::npos, c.refused) << c.variable;
      EXPECT_EQ(host.CheckSentinels(), "");
    }
    // The host's scope has ended by now, so the block outlives the host that it was placed in.
    block->Destroy();
  }
}

TEST_F(SparsityFileTest, AnalyticFileKeepsTheNumericSettings) {
  auto block = MakeBlock("B1", 4);
  velthost::HostDriver host;
  ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0);  // SELF: an analytic pattern
  // The block sits at 1, 1, 1, so host numbers equal local ones and can be copied without an
  // offset.
  rt_jac_t* pattern = rtojac_create(block->num_nz());
  for (int k = 1; k <= block->num_nz(); ++k) {
    rtojac_set_nz_eqnnum(pattern, k, rtojac_inq_nz_eqnnum(host.jacobian(), k));
    rtojac_set_nz_varnum(pattern, k, rtojac_inq_nz_varnum(host.jacobian(), k));
  }
  orx_status_t status = 0;
  block->sparsity_file_write(path.c_str(), pattern, status);
  rtojac_destroy(pattern);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadAll(path).find("Perturbation size"), std::string::npos);
  host.Detach(block.get());
  auto run = Restore("B1", 4);
  ASSERT_EQ(run->status, 0) << history.text();
  EXPECT_EQ(run->block->sparsity_type(), ORXEOBlockImpl::TYPE_ANALYTIC);
  // The file holds no perturbation size, so the block must still have its default after the
  // restore.
  EXPECT_EQ(run->block->pert(), 1e-6);
}

// Each case damages one spot of a good file, and the restore must then fail without falling back
// to computing the pattern: state and non-zero count stay 0 and the host's sentinels are intact.
TEST_F(SparsityFileTest, BadFilesAreRefusedAndNothingIsWritten) {
  ASSERT_EQ(Restore("B1", 4)->status, 0);
  const std::string good = ReadAll(path);
  // The good file has 4 variables, 4 equations and 10 non-zeros with row counts 2, 3, 3, 2.
  // Announcing 11 non-zeros leaves one index missing, announcing 3 variables puts column 4 out of
  // range, and a last count of 9 makes the rows add up to 17. The checksum case picks a word that
  // differs from the present one, so the edit is a real change.
  const struct {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"truncated", good.substr(0, good.find("Column Index Pointers") + 40), "Missing elements from file."},
      {"more non-zeros announced", Replace(good, "Number of non-zeros      : 10", "Number of non-zeros      : 11"),
       "Missing elements from file."},
      {"more variables than the block", Replace(good, "Number of variables      : 4", "Number of variables      : 5"),
       "Number of variables higher than specified maximum."},
      {"more equations than the block", Replace(good, "Number of equations      : 4", "Number of equations      : 5"),
       "Number of equations higher than specified maximum."},
      {"column past the announced variables", Replace(good, "Number of variables      : 4", "Number of variables      : 3"),
       "Missing elements from file."},
      {"column out of range", Replace(good, "         1         2         1", "         1        99         1"),
       "Missing elements from file."},
      {"incidence past the count", Replace(good, "         2         3         3         2", "         2         3         3         9"),
       "Missing elements from file."},
      {"checksum byte", Replace(good, "Checksum ( " + ChecksumWords(good)[0] + " ",
                                ChecksumWords(good)[0] == "0" ? "Checksum ( 1 " : "Checksum ( 0 "),
       "File cheksum does not match."},
      {"no checksum", MaskLine(good, "Checksum (", " )"), ""},
  };
  for (const auto& c : cases) {
    WriteAll(path, c.text);
    history.clear();
    auto run = Restore("B1", 4);
    EXPECT_NE(run->status, 0) << c.what;
    EXPECT_EQ(run->block->state(), 0) << c.what;
    EXPECT_EQ(run->block->num_nz(), 0) << c.what;
    EXPECT_EQ(run->host->CheckSentinels(), "") << c.what;
    EXPECT_NE(history.text().find(c.message), std::string::npos) << c.what << ": " << history.text();
  }
}

// Item counts in the file may be smaller than the block's but not larger. With one name sampled
// per thousand, blocks of 4 and 5 items share the same samples, so the checksum accepts the file
// for both.
TEST_F(SparsityFileTest, FileOfFewerItemsRestoresIntoALargerBlock) {
  auto small = Restore("B1", 4);
  ASSERT_EQ(small->status, 0);
  history.clear();
  auto large = Restore("B1", 5);  // the sampled names are the same
  ASSERT_EQ(large->status, 0) << history.text();
  EXPECT_EQ(Pattern(*large), Pattern(*small));
  EXPECT_EQ(large->host->CheckSentinels(), "");
  // The other way round the file could name items outside the block.
  WriteAll(path, Replace(ReadAll(path), "Number of variables      : 4", "Number of variables      : 5"));
  history.clear();
  orx_status_t status = 0;
  // Called directly on the 4-variable block, which the file now exceeds by one. A failed restore
  // hands back no pattern and sets the status.
  EXPECT_EQ(small->block->pat_restore(status), nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_NE(history.text().find("Failed to get the block dimensions from the file."), std::string::npos);
}

// The limits are passed as arguments and are separate from the block's own size of 4. Even a
// refused file reports its count of 10 non-zeros.
TEST_F(SparsityFileTest, DimensionsCheck) {
  ASSERT_EQ(Restore("B1", 4)->status, 0);
  const struct {
    const char* what;
    const char* name;
    int nv, ne;
    orx_status_t status;
    int nnz;
    const char* message;
  } cases[] = {
      {"same block", "B1", 4, 4, 0, 10, ""},
      {"other name", "B2", 4, 4, 1, 10, "Block id names do not match."},
      {"fewer variables", "B1", 3, 4, 1, 10, "Number of variables higher than specified maximum."},
      {"fewer equations", "B1", 4, 2, 1, 10, "Number of equations higher than specified maximum."},
  };
  for (const auto& c : cases) {
    auto block = MakeBlock(c.name, 4);
    block->set_sparsity_file(path.c_str());
    history.clear();
    // Starts at a value that no file can give, so a count left unset would show.
    int nnz = -1;
    orx_status_t status = 0;
    block->sparsity_dims_check(c.nv, c.ne, nnz, status);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(nnz, c.nnz) << c.what;
    EXPECT_NE(history.text().find(c.message), std::string::npos) << c.what;
  }
  auto block = MakeBlock("B1", 4);
  block->set_sparsity_file((path + ".missing").c_str());
  int nnz = 0;
  orx_status_t status = 0;
  block->sparsity_dims_check(4, 4, nnz, status);
  EXPECT_EQ(status, 0);
  // Without a file the count is the dense bound, 4 variables times 4 equations, and that is no
  // error.
  EXPECT_EQ(nnz, 16);
}

TEST_F(SparsityFileTest, CommaDecimalLocaleDoesNotChangeTheFile) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied to a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no comma-decimal locale installed";
  // The first run writes under the comma locale and the second reads under it, so both directions
  // are covered.
  auto first = Restore("B1", 4);
  auto second = Restore("B1", 4);
  // The locale belongs to the whole process, so it is put back before the checks and later tests
  // do not inherit it.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(first->status, 0);
  EXPECT_EQ(second->status, 0) << history.text();
  EXPECT_NE(ReadAll(path).find("Perturbation size        : 1.000000e-06"), std::string::npos);
}

}  // namespace
