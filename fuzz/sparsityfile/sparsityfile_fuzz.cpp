// The sparsity pattern file: the input is the file a block in RESTORE mode
// reads when the host places it.  Its dimensions are checked against the
// block's, and a pattern that is restored must write back and restore again
// to the same pattern.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/utils/devices.h"
#include "framework/utils/rtojac.h"
#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/scratch.h"
#include "host/hostdriver.h"
#include "host/testblock.h"

namespace {

std::string g_path;
std::string g_again;

constexpr int kMaxBlockSize = 64;

struct BlockDeleter {
  void operator()(velthost::TestBlock* b) const { b->Destroy(); }
};
using BlockPtr = std::unique_ptr<velthost::TestBlock, BlockDeleter>;

// The block the file says it was written for: its name and size (within
// bounds), so that inputs reach past the dimension checks.
std::pair<std::string, int> BlockOf(std::string_view text) {
  std::string name = "B1";
  static constexpr std::string_view kName = "* Sparsity pattern file for block ";
  if (const size_t at = text.find(kName); at != std::string_view::npos) {
    std::string_view rest = text.substr(at + kName.size());
    rest = rest.substr(0, rest.find_first_of(" \t\r\n*"));
    if (!rest.empty() && rest.size() <= 50 && rest.find('\0') == std::string_view::npos) name = std::string(rest);
  }
  int n = 4;
  static constexpr std::string_view kVars = "Number of variables      :";
  if (const size_t at = text.find(kVars); at != std::string_view::npos) {
    const int read = std::atoi(std::string(text.substr(at + kVars.size(), 12)).c_str());
    if (read >= 1 && read <= kMaxBlockSize) n = read;
  }
  return {name, n};
}

using Entries = std::vector<std::pair<int, int>>;

struct Restored {
  orx_status_t status = 1;
  int sparsityType = 0;
  Entries pattern;
};

// A RESTORE block on the file, placed and read back, then removed.
Restored Restore(const std::string& name, int n, const std::string& path, bool writeBack) {
  Restored out;
  BlockPtr block(new velthost::TestBlock(name.c_str(), n));
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_RESTORE);
  block->set_sparsity_file(path.c_str());
  {
    velthost::HostDriver host;
    out.status = host.Place(block.get(), 1, 1, 1);
    int nnz = 0;
    orx_status_t dims = 0;
    block->sparsity_dims_check(n, n, nnz, dims);
    if (out.status == 0) {
      out.sparsityType = block->sparsity_type();
      for (int k = block->nzstart(); k < block->nzstart() + block->num_nz(); ++k)
        out.pattern.emplace_back(rtojac_inq_nz_eqnnum(host.jacobian(), k), rtojac_inq_nz_varnum(host.jacobian(), k));
      VELT_FUZZ_CHECK(host.CheckSentinels().empty());
      if (writeBack) {
        rt_jac_t* pattern = rtojac_create(static_cast<int>(out.pattern.size()));
        int k = 1;
        for (const auto& [row, col] : out.pattern) {
          rtojac_set_nz_eqnnum(pattern, k, row - block->estart() + 1);
          rtojac_set_nz_varnum(pattern, k++, col - block->vstart() + 1);
        }
        orx_status_t written = 0;
        block->sparsity_file_write(g_again.c_str(), pattern, written);
        rtojac_destroy(pattern);
        VELT_FUZZ_CHECK(written == 0);
      }
    }
    host.Remove(block.get());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = veltfuzz::ScratchPath("sparsity");
  g_path = base + ".txt";
  g_again = base + "-again.txt";
  std::atexit([] {
    std::remove(g_path.c_str());
    std::remove(g_again.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qarn::ScopedOutputCapture* const history = new qarn::ScopedOutputCapture(rtHisDev);
  std::FILE* file = std::fopen(g_path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  const auto [name, n] = BlockOf(std::string_view(reinterpret_cast<const char*>(data), size));
  std::remove(g_again.c_str());
  const Restored first = Restore(name, n, g_path, true);
  // A restored pattern reads back as itself from the file written for it.
  if (first.status == 0) {
    const Restored second = Restore(name, n, g_again, false);
    VELT_FUZZ_CHECK(second.status == 0);
    VELT_FUZZ_CHECK(second.pattern == first.pattern);
  }
  history->clear();
  return 0;
}
