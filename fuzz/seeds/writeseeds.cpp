// Writes the seed corpora of the fuzz targets with the library's own
// writers: compound files saved from storages, sparsity files written by
// blocks, and the call sequences and texts that the tests send.  Run by
// `scripts/fuzz --seeds`; the files it writes are the committed corpora.
//
//   fuzz_seeds <fuzz directory of the source tree>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "equations/eop.h"
#include "framework/core/orxport.h"
#include "framework/utils/rtovalue.h"
#include "fuzz/dispatch/dispatchcalls.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtojac.h"
#include "host/hostdriver.h"
#include "host/testblock.h"
#include "platform/compoundfile.h"
#include "platform/storage.h"

namespace fs = std::filesystem;
using velt::platform::StgPtr;

namespace {

// Set once by main before the first writer runs; Write builds each output path from it, so no
// writer may be called earlier.
fs::path g_root;

// The bytes land in <root>/<input>/corpus/seed-<name>, so Write("registry", "environment", ...)
// makes registry/corpus/seed-environment. The stream truncates an existing file, so a rerun
// replaces seeds of the same name, while a seed that was renamed or dropped keeps its old file
// until someone deletes it. The name becomes part of a file name and must hold no path separator.
void Write(const char* input, const std::string& name, const void* bytes, size_t size) {
  const fs::path dir = g_root / input / "corpus";
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed-" + name), std::ios::binary);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}
// The length comes from the string's size, not from a terminator, so NUL bytes inside a text reach
// the file. Several inputs use NUL as a separator or as a leading mode byte.
void Write(const char* input, const std::string& name, const std::string& text) {
  Write(input, name, text.data(), text.size());
}

// --- compound files ------------------------------------------------------

void AddStream(IStorage* storage, const wchar_t* name, const std::string& bytes) {
  IStream* raw = nullptr;
  // A stream that cannot be created is left out, and the rest of the storage is still built.
  if (storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &raw) != S_OK) return;
  const StgPtr<IStream> stream(raw);
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
}

// Returns null when the child cannot be created. A classWord of 0 leaves the class unset, which
// lets one file hold storages with and without a class.
StgPtr<IStorage> AddStorage(IStorage* parent, const wchar_t* name, uint32_t classWord) {
  IStorage* raw = nullptr;
  parent->CreateStorage(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &raw);
  StgPtr<IStorage> child(raw);
  if (child && classWord != 0) {
    CLSID id{};
    id.Data1 = classWord;
    // Together with Data1 this puts non-zero bytes at both ends of the sixteen. For 0x5E1E0001 on
    // a little-endian machine the id starts 01 00 1E 5E and ends in 42.
    id.Data4[7] = 0x42;
    child->SetClass(id);
  }
  return child;
}

// The tree is built in a memory storage and serialised only after fill returns, so fill may add
// entries in whatever order it likes. It is a plain function pointer, so the lambdas passed here
// cannot capture anything. If either platform call fails, no seed is written.
void CompoundFile(const std::string& name, void (*fill)(IStorage*)) {
  IStorage* raw = nullptr;
  if (velt::platform::CreateMemoryStorage(&raw) != S_OK) return;
  const StgPtr<IStorage> root(raw);
  fill(root.get());
  std::vector<uint8_t> bytes;
  if (velt::platform::WriteCompoundFile(root.get(), bytes) == S_OK) Write("compoundfile", name, bytes.data(), bytes.size());
}

void CompoundFiles() {
  // Only the root entry, with no stream or storage below it.
  CompoundFile("empty", [](IStorage*) {});
  CompoundFile("block", [](IStorage* root) {
    // A stored block: the framework's part and the block's own part.
    const StgPtr<IStorage> block = AddStorage(root, L"Block", 0x5E1E0001u);
    AddStream(block.get(), L"Attributes", "DIAG_LEVEL=4\nSPARSITY_FILE=b1.spa\n");
    AddStream(block.get(), L"Specification", "fixconnectedinletports=yes,model=C:\\models\\flash");
    AddStream(block.get(), L"Name", "B1");
    AddStream(root, L"Empty", "");
  });
  CompoundFile("nested", [](IStorage* root) {
    StgPtr<IStorage> level = AddStorage(root, L"A", 1);
    // Each turn adds a stream to the current level and then steps down into a new child. The
    // result is A with s="B", A\B with s="C", A\B\C with s="D", and an empty A\B\C\D. The same
    // stream name recurs at three depths, so a lookup that ignores the parent gives the wrong
    // text.
    for (const wchar_t* name : {L"B", L"C", L"D"}) {
      AddStream(level.get(), L"s", std::string(name, name + 1));
      // The child is created through the old pointer before the assignment replaces it, so the
      // parent is still held during the call.
      level = AddStorage(level.get(), name, 0);
    }
  });
  CompoundFile("large-stream", [](IStorage* root) {
    // Past the small-stream limit, and a small one beside it.
    std::string big(9000, '\0');
    // 31 is odd, so 256 bytes in a row take 256 different values before the pattern repeats: index
    // 8 gives 248 and index 9 gives 279, stored as 23. A sector that is misplaced or cut short
    // therefore shows up in the content, which a constant fill would hide.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    AddStream(root, L"Big", big);
    AddStream(root, L"Small", std::string(100, 'x'));
  });
  CompoundFile("names", [](IStorage* root) {
    AddStream(root, L"\u00c4rger", "umlaut");
    // Compound file entry names hold at most 31 characters and a terminator, so this one fills the
    // field completely.
    AddStream(root, L"a-name-of-thirty-one-characters", "31");
    // By character code B (0x42) comes before a (0x61), but with case folded a comes before B. The
    // pair tells the two orders apart in a directory that is searched by comparing names.
    AddStream(root, L"B", "b");
    AddStream(root, L"a", "a");
  });
}

// --- registry files --------------------------------------------------------

void RegistryFiles() {
  // The first line is a section header without an equals sign, so the target's environment half
  // returns early and only the registry half is exercised.
  Write("registry", "program-directory",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Modelling\\Current]\nProgramDir=C:\\Program Files\\Modelling\\bin\n");
  // A byte order mark, both comment styles, a default value, a quoted name with spaces round the
  // equals sign, and two names that differ only in case. Two sections follow whose first part is
  // not one of the two hives the target opens. The \xBF escape ends at the semicolon because that
  // is not a hex digit; a letter from a to f there would be taken into it.
  Write("registry", "hives-and-quotes",
        "\xEF\xBB\xBF; a comment\n# another\n[HKLM\\SOFTWARE\\A]\n@=default value\n\"Spaced Name\" = \"  kept  \"\n"
        "[HKCU\\Software\\B\\C]\nx=1\nX=2\n[HKEY_CLASSES_ROOT\\unknown]\n[nohive\\k]\ny=3\n");
  // The first line stands before any section, so it is the text for the environment calls. With
  // the target's prefix the name has 9 + 13 = 22 characters and the value has 18, both within the
  // limit of 24; longer ones would make the target skip those calls.
  Write("registry", "environment", "PATH_ADDITION=/opt/modelling/bin\n[HKEY_CURRENT_USER\\Env]\nk=v\n");
  // The first header lacks its bracket, the second names a hive with no key below it, and the last
  // line has no newline. The target's own reading gives both sections an empty subkey, so it opens
  // the hives themselves.
  Write("registry", "unterminated", "[HKLM\\SOFTWARE\\A\nname=value\n[HKLM]\ntop=1");
}

// --- sparsity files --------------------------------------------------------

struct BlockDeleter {
  void operator()(velthost::TestBlock* b) const { b->Destroy(); }
};

// A block in RESTORE mode without a file computes its pattern and writes
// the file; that file is the seed.
void SparsityFile(const std::string& name, const char* block, int n, int type) {
  // The path is fixed for each seed name, so two runs at the same time would share it. A file left
  // by an earlier run has to go first, or the RESTORE block would find it instead of computing its
  // pattern.
  const fs::path path = fs::temp_directory_path() / ("velt-seed-" + name + ".spa");
  fs::remove(path);
  // The block is declared outside the inner scope, so the host is gone before the block is
  // destroyed.
  std::unique_ptr<velthost::TestBlock, BlockDeleter> b(new velthost::TestBlock(block, n));
  b->pat_set_ini_type(ORXEOBlockImpl::GEN_RESTORE);
  b->set_sparsity_file(path.string().c_str());
  {
    velthost::HostDriver host;
    host.Place(b.get(), 1, 1, 1);
    // A numeric seed is kept just as placing the block leaves it; the other types replace that
    // file with one written here from the same pattern.
    if (type != ORXEOBlockImpl::TYPE_NUMERIC) {
      // Written again as another generation mode would write it.
      rt_jac_t* pattern = rtojac_create(b->num_nz());
      for (int k = 1; k <= b->num_nz(); ++k) {
        // k counts from 1 within the block, while the host's Jacobian is numbered across its
        // blocks. Adding nzstart() - 1 converts: with nzstart() at 4, the block's entry 1 is the
        // host's entry 4.
        rtojac_set_nz_eqnnum(pattern, k, rtojac_inq_nz_eqnnum(host.jacobian(), b->nzstart() + k - 1));
        rtojac_set_nz_varnum(pattern, k, rtojac_inq_nz_varnum(host.jacobian(), b->nzstart() + k - 1));
      }
      // The type is changed only now, after Place has let the block compute its pattern, and
      // before the write that follows.
      b->m_sparsityType = type;
      orx_status_t status = 0;
      b->sparsity_file_write(path.string().c_str(), pattern, status);
      rtojac_destroy(pattern);
    }
    // The pattern is copied out of host.jacobian() above, so the block may leave the host only
    // after that loop.
    host.Remove(b.get());
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing or empty file yields no seed, so an earlier one of that name stays as it was.
  if (!text.empty()) Write("sparsityfile", name, text);
  fs::remove(path);
}

void SparsityFiles() {
  // Declared before the calls so that it stays in place for all five blocks.
  qarn::ScopedOutputCapture history(rtHisDev);
  SparsityFile("numeric-1", "B1", 1, ORXEOBlockImpl::TYPE_NUMERIC);
  SparsityFile("numeric-5", "B1", 5, ORXEOBlockImpl::TYPE_NUMERIC);
  SparsityFile("analytic-3", "FLASH1", 3, ORXEOBlockImpl::TYPE_ANALYTIC);
  SparsityFile("undefined-2", "B2", 2, ORXEOBlockImpl::TYPE_UNDEFINED);
  SparsityFile("long-name", "A_BLOCK_NAME_OF_FIFTY_CHARACTERS_XXXXXXXXXXXXXXXXX", 4, ORXEOBlockImpl::TYPE_NUMERIC);
}

// --- builder call sequences ------------------------------------------------

// The encoding the builder target decodes: a byte for the equation count,
// then one call a step (kind, equation, arguments).
class Calls {
 public:
  // The count is stored less one, so Calls(2) starts with byte 1. The builder is meant for
  // chaining: the step methods append and return the same object, and bytes() is read at the end.
  explicit Calls(int equations) { m_bytes.push_back(static_cast<char>(equations - 1)); }
  // Equation eq (from 0) is byte eq + 1.
  Calls& Op(EOp op, int eq) { return Kind(0, eq).Byte(static_cast<uint8_t>(op)); }
  // The value goes out in the machine's own byte order. Calls(1).Int(1, 0) on a little-endian
  // machine is 00, then 01 01 for kind and equation, then 01 00 00 00.
  Calls& Int(int32_t v, int eq) { return Kind(1, eq).Bytes(&v, sizeof v); }
  Calls& Real(double v, int eq) { return Kind(2, eq).Bytes(&v, sizeof v); }
  // The length takes one byte, so the text may have at most 255; beyond that the stored length
  // wraps while all the text is still appended, and the steps after it shift.
  Calls& Text(const std::string& t, int eq) { return Kind(3, eq).Byte(static_cast<uint8_t>(t.size())).Bytes(t.data(), t.size()); }
  Calls& Var(int which, int eq) { return Kind(4, eq).Byte(static_cast<uint8_t>(which)); }  // 0 X, 1 Y, 2 K
  Calls& Spec(int spec, int eq) { return Kind(5, eq).Byte(static_cast<uint8_t>(spec)); }
  Calls& Cond(const std::string& name, int level, int eq) {
    // The level follows the name, so Cond("C1", 1, 0) is 06 01 02 43 31 01.
    return Kind(6, eq).Byte(static_cast<uint8_t>(name.size())).Bytes(name.data(), name.size()).Byte(static_cast<uint8_t>(level));
  }
  Calls& EndCond(int eq) { return Kind(7, eq); }
  // The equation byte is sent here too, since a step's head is two bytes for every kind.
  Calls& Reset() { return Kind(8, 0); }
  // Output `output` (from 1) of the target's in-process procedure; `fail`
  // switches its failing on or off.
  Calls& Proc(int output, int eq, bool fail = false) {
    // The low bits carry the output plus one and the top bit the failing switch: Proc(2, 1) ends
    // in 03 and Proc(1, 0, true) in 82. Outputs must stay below 127 to keep clear of that bit.
    return Kind(0xF8, eq).Byte(static_cast<uint8_t>((output + 1) | (fail ? 0x80 : 0)));
  }
  // Each member of a set text is closed by a quote, the last one too, so {1,2,3} is written
  // 1"2"3".
  Calls& IntSet(const std::string& t, int eq) { return Kind(9, eq).Byte(static_cast<uint8_t>(t.size())).Bytes(t.data(), t.size()); }
  Calls& StrSet(const std::string& t, int eq) { return Kind(10, eq).Byte(static_cast<uint8_t>(t.size())).Bytes(t.data(), t.size()); }
  const std::string& bytes() const { return m_bytes; }

 private:
  Calls& Kind(uint8_t kind, int eq) { return Byte(kind).Byte(static_cast<uint8_t>(eq + 1)); }
  Calls& Byte(uint8_t b) {
    m_bytes.push_back(static_cast<char>(b));
    return *this;
  }
  Calls& Bytes(const void* p, size_t n) {
    m_bytes.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string m_bytes;
};

// Operators are sent ahead of their operands, so Sub, X, Mul, K, Y stands for X - (K*Y). Each call
// names its equation, which lets one sequence fill several.
void BuilderSequences() {
  // X - K*Y and X + X, as the model tests send them.
  Write("builder", "two-equations",
        Calls(2).Op(opSub, 0).Var(0, 0).Op(opMul, 0).Var(2, 0).Var(1, 0).Op(opAdd, 1).Var(0, 1).Var(0, 1).bytes());
  // if X > 1 then X - 1 else Y - 0.
  Write("builder", "condition",
        Calls(1).Op(opSub, 0).Var(0, 0).Int(1, 0).Cond("C1", 1, 0).Op(opGt, 0).Var(0, 0).Int(1, 0).EndCond(0)
            .Op(opSub, 0).Var(1, 0).Int(0, 0).bytes());
  // Y + sum over {1,2,3}.
  Write("builder", "vector",
        Calls(1).Op(opAdd, 0).Var(1, 0).Op(opForEach, 0).Op(opSigma, 0).IntSet("1\"2\"3\"", 0).bytes());
  // The equations are exp(X) - Y^2.5, sin(Y) / sqrt(X) and abs(loge(X)) - 0.001, which nest
  // functions on either side of a binary operator.
  Write("builder", "functions",
        Calls(3).Op(opSub, 0).Op(opExp, 0).Var(0, 0).Op(opPow, 0).Var(1, 0).Real(2.5, 0)
            .Op(opDiv, 1).Op(opSin, 1).Var(1, 1).Op(opSqrt, 1).Var(0, 1)
            .Op(opSub, 2).Op(opAbs, 2).Op(opLoge, 2).Var(0, 2).Real(1e-3, 2).bytes());
  // Eq already has both operands after the two texts, so the spec and the string set arrive as
  // terms beyond a complete expression.
  Write("builder", "texts-and-specs",
        Calls(1).Op(opEq, 0).Text("TRUE", 0).Text("false", 0).Spec(4, 0).StrSet("a\"b\"", 0).bytes());
  // Two equations, each an output of one call with the inputs X and Y.
  Write("builder", "procedure",
        Calls(2).Proc(1, 0).Var(0, 0).Var(1, 0).Proc(2, 1).Var(0, 1).Var(1, 1).bytes());
  Write("builder", "procedure-fails", Calls(1).Proc(1, 0, true).Var(0, 0).Var(1, 0).bytes());
  // The reset comes while Sub still waits for its second operand; equation 1 then gets a whole
  // expression, Y - X.
  Write("builder", "reset", Calls(2).Op(opSub, 0).Var(0, 0).Reset().Op(opSub, 1).Var(1, 1).Var(0, 1).bytes());
}

// --- value texts -----------------------------------------------------------

void ValueTexts() {
  // The number texts sit on the 32-bit edge: 2147483647 is the largest signed value and 2147483648
  // is one past it.
  const struct {
    uint8_t mode;
    const char* name;
    const char* text;
  } seeds[] = {
      {0, "intset-ranges", "1\":3\":5\"9\""},
      {0, "intset-negative", "-4\"-2\":2\"2147483647\""},
      {1, "strset", "b\"A\"a\"\"c\""},
      {2, "ustrset", "z\"y\"z\"x\""},
      {3, "assign", "text \"with\" quotes"},
      {4, "spec-fixed", "Fixed"},
      {4, "spec-rate", "RATEINITIAL"},
      {5, "number", "  -1.5e3xyz"},
      {5, "integer", "2147483648"},
      {6, "variant-real", "1.25"},
      {6 + 9 * 14, "variant-comma", "1,25"},
      {6, "variant-bool", "True"},
      {6, "variant-hex", "&H7F"},
      {7, "algebra-int", "1\":4\"|3\":6\""},
      {8, "algebra-str", "a\"b\"C\"|c\"d\""},
  };
  for (const auto& s : seeds) {
    // The count constructor keeps mode 0 as a real NUL byte. The comma variant's mode is 6 + 9 *
    // 14 = 132, which still fits one byte and leaves remainder 6 when divided by 14, like the
    // other variant seeds.
    std::string bytes(1, static_cast<char>(s.mode));
    bytes += s.text;
    Write("valuetext", s.name, bytes);
  }
}

// --- loader call sequences -------------------------------------------------

void LoaderSequences() {
  using B = std::initializer_list<uint8_t>;
  // An initializer_list only refers to its bytes. They live as long as this array does, so the
  // list must not be handed out of the function; the loop below copies them into strings.
  const struct {
    const char* name;
    B bytes;
  } seeds[] = {
      // load fixalpha, find CALC in it, call it, release, unload
      {"load-call", {0, 0, 1, 3, 0, 0, 0, 6, 0, 21, 7, 0, 2, 0}},
      // a search path, then a bare name, its file name into small and large buffers
      {"search-path", {9, 0, 0, 7, 1, 8, 0, 3, 8, 0, 200, 10, 0}},
      // by name, forced unload, the address again (reloads)
      {"force-unload", {4, 0, 0, 6, 0, 3, 11, 1, 6, 0, 9, 12}},
      // a refusing library, a user library, the loaded list
      {"refuse-and-user", {14, 1, 0, 3, 1, 1, 1, 5, 0, 1, 12, 13, 0}},
      // finalisation calls back into the loader
      {"reenter", {15, 3, 0, 0, 1, 2, 0, 12, 9, 0, 8, 0, 5}},
      // a library with a loader of its own
      {"own-loader", {0, 5, 1, 11, 3, 12, 2, 0}},
  };
  // Built from a range because the sequences are full of zero bytes, at which a C string would
  // end.
  for (const auto& s : seeds) Write("loader", s.name, std::string(s.bytes.begin(), s.bytes.end()));
}

// A text literal with the NUL bytes inside it.
template <size_t N>
std::string Literal(const char (&text)[N]) {
  // N counts the closing NUL, which is dropped. "runmode=I\0mixer5" has N = 17 and gives 16 bytes,
  // where a plain const char* conversion would stop after 9.
  return std::string(text, N - 1);
}

// --- model specification strings -----------------------------------------

void Specifications() {
  // The text is a std::string, not a pointer as in the value seeds, because the prompt entry has a
  // NUL inside it.
  const struct {
    const char* name;
    std::string text;
  } seeds[] = {
      {"model", "model=mixer5"},
      {"all-keys", "fixconnectedinletports=yes,model=mixer6.dll,library=mixer6,runmode=Dynamic,host=Corvane,"
                   "checktype=x,checkversion=1,eomodel=no"},
      {"bare-name", "adapt_bare5,"},
      {"key-then-bare", "runmode=S,mixer4"},
      {"path-refuses-bare", "path=here,mixer5"},
      {"cfg-create", "model=adapt_bare5,cfg=setup,create=first,host=other"},
      {"prompt", Literal("runmode=I\0mixer5")},
      {"failures", "model=adapt_nofactory"},
      {"no-marker", "model=adapt_nomarker,library=adapt_nomarker.DLL"},
      {"nothing", "model=nosuchmodel"},
      {"empty-model", "model=,library=mixer5"},
  };
  for (const auto& s : seeds) Write("specification", s.name, s.text);
}

// --- stored block state ----------------------------------------------------

struct AdapterDestroy {
  void operator()(ORXVELTExp* b) const { b->Destroy(); }
};

// Reads to the end in pieces of up to 4096 bytes. A stream that cannot be opened gives the same
// empty result as an empty one, so the caller cannot tell them apart.
std::string StreamBytes(IStorage* storage, const wchar_t* name) {
  IStream* raw = nullptr;
  if (storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &raw) != S_OK) return {};
  const StgPtr<IStream> stream(raw);
  std::string bytes;
  char chunk[4096];
  ULONG got = 0;
  while (stream->Read(chunk, sizeof chunk, &got) == S_OK && got > 0) bytes.append(chunk, got);
  return bytes;
}

// The encoding the block-state target decodes: a byte of form and presence
// bits, then 16-bit lengths and bytes.
std::string BlockStateInput(IStorage* storage, bool xml) {
  // The bits come to 1 + 4 + 16 = 21 for XML and 2 + 4 + 8 = 14 for binary.
  std::string out(1, static_cast<char>((xml ? 1 : 2) | 4 | (xml ? 16 : 8)));
  for (const wchar_t* name : {xml ? L"BLOCK_SPECIFIC_XML" : L"VELTEXPCONTENTS", xml ? L"XML" : L"CONTENTS"}) {
    const std::string bytes = StreamBytes(storage, name);
    // Clamped before narrowing: 65536 bytes would otherwise become length 0. The same length then
    // limits the append below, so the stored number and the bytes agree even for a stream that was
    // cut.
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), 0xFFFF));
    out.append(reinterpret_cast<const char*>(&length), sizeof length);
    out.append(bytes, 0, length);
  }
  return out;
}

// Writes up to two seeds, one for each form. Each round loads and edits a block of its own, so
// changes made by edit do not carry over. A round that fails is skipped and the other still runs.
void BlockState(const std::string& name, const std::string& specification, void (*edit)(ORXVELTExp&)) {
  for (const bool xml : {false, true}) {
    std::unique_ptr<ORXVELTExp, AdapterDestroy> block(new ORXVELTExp("B1", false, nullptr));
    value_t spec;
    value_set_string(&spec, specification.c_str());
    // A non-null result means the model did not load.
    if (block->LoadModel(&spec, "B1") != nullptr) {
      std::fprintf(stderr, "seed %s: %s does not load\n", name.c_str(), specification.c_str());
      continue;
    }
    // Edits come after loading and before saving, so the saved state holds both the model's setup
    // and the changes.
    if (edit != nullptr) edit(*block);
    IStorage* raw = nullptr;
    if (velt::platform::CreateMemoryStorage(&raw) != S_OK) continue;
    const StgPtr<IStorage> storage(raw);
    // This stream is all that sets the XML round apart up to the save, so it must be in the
    // storage before save is called.
    if (xml) {
      const int32_t format = 2;
      AddStream(storage.get(), L"STGFORMAT", std::string(reinterpret_cast<const char*>(&format), sizeof format));
    }
    if (block->save(storage.get()) != 0) continue;
    Write("blockstate", name + (xml ? "-xml" : "-binary"), BlockStateInput(storage.get(), xml));
  }
}

void BlockStates() {
  qarn::ScopedOutputCapture history(rtHisDev);
  BlockState("mixer", "model=mixer5", nullptr);
  // Adds to the loaded model a changed attribute and a user port, so the stored state has content
  // that a freshly loaded block lacks.
  BlockState("edited", "fixconnectedinletports=yes,model=adapt_bare5", [](ORXVELTExp& block) {
    value_t diag;
    value_set_int(&diag, 8);
    block.attr_assign_value("DIAG_LEVEL", &diag);
    orx_port* port = orxport_create("OUTLET", ORX_PORT_USER, ORX_PORT_OUT);
    // The count is set first; the variables are then numbered from 1 up to it.
    port->set_num_vars(2);
    port->set_var(1, 11);
    port->set_var(2, 12);
    block.port_add(port);
  });
  BlockState("parameters", "model=attr_params,runmode=D", nullptr);
}

// --- script texts ----------------------------------------------------------

void ScriptTexts() {
  // Mode byte: 1 the object "Obj", 2 its members global, 4 started after parsing.
  const struct {
    uint8_t mode;
    const char* name;
    std::string text;
  } seeds[] = {
      {0, "arithmetic", "Dim r : r = 1 + 2 * 3 ^ 2 - 7 \\ 2 Mod 3 & \"x\"\nr = CLng(2147483647) - 1 : r = &HFFFF + .5"},
      {0, "procedures",
       "Function F(ByVal a, b)\n  b = b + 1 : F = a * b\nEnd Function\nSub S(x)\n  If x > 0 Then S x - 1\nEnd Sub\n"
       "Dim y : y = 2 : S 5 : y = F(3, y)"},
      {0, "loops",
       "Dim i, s, a(3)\nFor i = 0 To 3 Step 1 : a(i) = i * i : Next\nFor Each i In a : s = s + i : Next\n"
       "Do While s > 0 : s = s - 5 : Loop\nWhile i < 10 : i = i + 1 : Wend\nDo : i = i - 1 : Loop Until i = 0"},
      {0, "select-and-arrays",
       "Dim a() : ReDim a(2, 3) : ReDim Preserve a(2, 5)\nSelect Case UBound(a, 2)\n Case 1, 2 : x = 1\n"
       " Case 3 To 5 : x = 2\n Case Is > 5 : x = 3\n Case Else : x = 4\nEnd Select\nErase a"},
      {0, "errors",
       "On Error Resume Next\nDim z : z = 1 / 0\nIf Err.Number <> 0 Then Err.Clear\nErr.Raise 5\nOn Error GoTo 0\n"
       "z = CInt(\"x\")"},
      {0, "strings",
       "Dim s : s = Mid(\"abcdef\", 2, 3) & UCase(LCase(\"Q\")) & Replace(\"aXa\", \"X\", \"y\")\n"
       "s = Join(Split(\"a,b,c\", \",\"), \";\") & InStr(1, s, \"b\") & Len(s) & Trim(\"  t \") & String(3, \"z\")"},
      {0, "rejected", "Class C\nEnd Class"},
      {0, "option-explicit", "Option Explicit\nDim a : a = 1 : b = 2"},
      {0, "two-texts", Literal("Function G(n) : G = n + 1 : End Function\0Dim v : v = G(G(1))")},
      {1, "object",
       "Obj.Value = 3 : Obj.Value = Obj.Value + Obj.Echo(1, \"a\", Null)\nSet c = Obj.Child.Child\n"
       "c.Value = Obj\nOn Error Resume Next\nObj.Fail\nObj.Missing = 1\nx = Obj"},
      {3, "global-members", "Value = 5 : Echo Value, 2 : Set o = Child : o.Value = Value * 2\nWith Obj : .Value = 1 : End With"},
      {5, "parsed-then-started", Literal("Dim k : k = Obj.Echo()\0Obj.Value = k")},
  };
  // Mode 5 is 1 + 4: the object is present and the engine starts after parsing. A NUL inside a
  // text divides it for the target, so "two-texts" defines G in the first part and calls it in the
  // second, where G(G(1)) is 3.
  for (const auto& s : seeds) Write("script", s.name, std::string(1, static_cast<char>(s.mode)) + s.text);
}

// --- dispatch calls --------------------------------------------------------

// The encoding the dispatch target decodes (fuzz/dispatch/dispatchcalls.h).
class DispatchCalls {
 public:
  // These are the encoding's own numbers, not the DISPATCH_ bits of automation, where a property
  // get is 2 and a put is 4.
  enum Flags : uint8_t { kMethod = 0, kGet = 1, kMethodGet = 2, kPut = 3, kPutRef = 4 };
  explicit DispatchCalls(uint8_t order) { Byte(order); }

  DispatchCalls& Names(int object, const wchar_t* name) {
    // The name is sent as its position in the target's shared table, not as text. If that table is
    // reordered, the committed seeds mean other names until they are written again.
    return Byte(0).Byte(object).Byte(1).Byte(NameIndex(name)).Byte(NameIndex(name)).Byte(0);
  }
  // Invoke with the number the last Names found, or with a member number.
  DispatchCalls& Invoke(int object, Flags flags, const std::string& args = {}, int count = 0) {
    // The 0 after the object selects the number found by the last Names, so a Names call has to
    // come first. The count must equal the number of encoded values joined in args; nothing here
    // checks it.
    return Byte(2).Byte(object).Byte(0).Byte(flags).Byte(count).Bytes(args).Byte(0);
  }
  DispatchCalls& InvokeId(int object, DISPID id, Flags flags, const std::string& args = {}, int count = 0) {
    const auto& ids = veltfuzz::dispatch::MemberIds();
    const size_t at = static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    // The 1 after the object says that a table position follows, in place of a number looked up
    // earlier.
    return Byte(2).Byte(object).Byte(1).Byte(static_cast<int>(at)).Byte(flags).Byte(count).Bytes(args).Byte(0);
  }
  DispatchCalls& Enumerate(int object, int what, int count) { return Byte(5).Byte(object).Byte(what).Byte(count); }
  DispatchCalls& DestroyModel() { return Byte(7 | 0x80); }
  const std::string& bytes() const { return m_bytes; }

  // A tag byte comes first, then the value in machine order: I4(7) is 03 07 00 00 00 on a
  // little-endian machine.
  static std::string I4(int32_t v) { return std::string(1, '\3') + std::string(reinterpret_cast<const char*>(&v), 4); }
  static std::string R8(double v) { return std::string(1, '\4') + std::string(reinterpret_cast<const char*>(&v), 8); }
  static std::string Str(const std::string& t) { return std::string(1, '\6') + static_cast<char>(t.size()) + t; }
  // The tag is an octal escape, so '\11' is 9; likewise '\10' below is 8 and '\12' is 10.
  static std::string Obj(int object) { return std::string(1, '\11') + static_cast<char>(object); }
  static std::string Missing() { return std::string(1, '\10'); }
  static std::string Numbers(std::initializer_list<int8_t> values) {
    // Adding '\0' as a character appends a real zero byte, which the same thing written as a
    // string literal would not. Numbers({4, 5, 6}) is 0A 03 00 04 05 06.
    std::string out = std::string(1, '\12') + static_cast<char>(values.size()) + '\0';
    for (const int8_t v : values) out += static_cast<char>(v);
    return out;
  }

 private:
  static int NameIndex(const wchar_t* name) {
    const auto& names = veltfuzz::dispatch::Names();
    return static_cast<int>(std::find(names.begin(), names.end(), std::wstring(name)) - names.begin());
  }
  DispatchCalls& Byte(int b) {
    m_bytes.push_back(static_cast<char>(b));
    return *this;
  }
  DispatchCalls& Bytes(const std::string& b) {
    m_bytes += b;
    return *this;
  }
  std::string m_bytes;
};

void DispatchSequences() {
  using D = DispatchCalls;
  // Objects: 0 the model's wrapper, then each object a call answered, in order.
  Write("dispatch", "child-value",
        D(0).Names(0, L"T").Invoke(0, D::kGet).Names(1, L"Value").Invoke(1, D::kGet)
            .Invoke(1, D::kPut, D::R8(3.5), 1).Names(1, L"Units").Invoke(1, D::kGet).bytes());
  Write("dispatch", "members",
        D(1).InvokeId(0, 8202, D::kGet).InvokeId(0, 8194, D::kGet).InvokeId(0, 8196, D::kGet)
            .InvokeId(0, 0, D::kGet, D::I4(1), 1).InvokeId(0, 0, D::kGet, D::Str("T"), 1)
            .InvokeId(1, 8197, D::kGet).InvokeId(0, 8278, D::kMethodGet, D::Str("SUB.T"), 1).bytes());
  // Member -4 is DISPID_NEWENUM, so object 1 is the enumerator that the following steps drive.
  Write("dispatch", "enumerate",
        D(0).InvokeId(0, -4, D::kGet).Enumerate(1, 0, 3).Enumerate(1, 1, 2).Enumerate(1, 2, 0).Enumerate(1, 3, 0)
            .Enumerate(1, 0, 1).bytes());
  Write("dispatch", "array",
        D(4).Names(0, L"X").Invoke(0, D::kGet).InvokeId(1, 0, D::kGet, D::I4(2), 1).InvokeId(1, 8202, D::kGet)
            .InvokeId(1, 0, D::kGet, D::I4(7), 1).bytes());
  // The child is fetched before the model goes, so the calls after it reach both the child and the
  // wrapper with no model behind them.
  Write("dispatch", "model-gone",
        D(2).Names(0, L"T").Invoke(0, D::kGet).DestroyModel().Names(1, L"Value").Invoke(1, D::kGet)
            .Invoke(0, D::kGet).bytes());
  Write("dispatch", "set-and-parameters",
        D(0).Names(0, L"I").Invoke(0, D::kGet).InvokeId(1, 0, D::kPut, D::Numbers({4, 5, 6}), 1)
            .Names(0, L"N").Invoke(0, D::kPut, D::I4(7), 1).Names(0, L"TEXT")
            .Invoke(0, D::kPut, D::Str("abc"), 1).Names(0, L"FLAG").Invoke(0, D::kPut, D::Missing(), 1).bytes());
  Write("dispatch", "scripts",
        D(0).InvokeId(0, 4096, D::kMethod).Names(0, L"Fails").Invoke(0, D::kMethod)
            .InvokeId(0, 8281, D::kMethod, D::Str("Go"), 1).bytes());
  // SUB becomes object 1 and is then passed back to object 0 as an argument, so a wrapper has to
  // accept one it handed out itself.
  Write("dispatch", "objects-as-arguments",
        D(0).Names(0, L"SUB").Invoke(0, D::kGet).InvokeId(0, 8198, D::kMethodGet, D::Obj(1), 1)
            .InvokeId(1, 8206, D::kMethod, D::Str("hello"), 1).InvokeId(0, 8192, D::kGet).bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz directory of the source tree>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  CompoundFiles();
  RegistryFiles();
  SparsityFiles();
  BuilderSequences();
  ValueTexts();
  LoaderSequences();
  // The seeds name the fixture model libraries by bare name.
  setenv("PATH", VELT_FUZZ_MODEL_DIRS, 1);
  Specifications();
  // Unlike Specifications, which only writes texts, this loads the models in this process. It must
  // therefore run after PATH has been set to the fixture directories.
  BlockStates();
  ScriptTexts();
  DispatchSequences();
  return 0;
}
