/*
 * Writes storage trees as compound files, reads them back and compares the two, and checks that
 * damaged or oversized input ends in a definite error code. BlockDocument builds the sample tree
 * in memory, and Contents flattens a storage into a map from path to bytes, so whole trees compare
 * with one equality. Damage comes from patching bytes the writer produced, with Directory finding
 * the links to change, or from ChainedStreams, which lays out a file by hand. Limits on links,
 * depth and size are taken from the library's constants. The fixture gives each test a temporary
 * directory and removes it afterwards.
 */
#include "platform/compoundfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using velt::platform::CreateMemoryStorage;
using velt::platform::ReadCompoundFile;
using velt::platform::StgPtr;
using velt::platform::WriteCompoundFile;

// Children of a storage have to be opened with exclusive sharing under the COM rules, so this one
// set of flags serves for files, sub-storages and streams.
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Path of each stream ("Sub/Name") to its bytes; storages appear as "Sub/"
// with no bytes.
using Tree = std::map<std::string, std::string>;

// The walk reports a storage, then what it holds, then the leaving of it. The prefix follows those
// calls, so each stream is filed under its full path.
class Flatten final : public velt::platform::StorageWalker {
 public:
  Tree tree;
  // The bytes are copied with their size, so embedded NULs survive and the tree does not depend on
  // the storage afterwards.
  HRESULT OnStream(const std::wstring& name, const uint8_t* bytes, size_t size) override {
    tree[prefix_ + velt::platform::ToUtf8(name)] = std::string(reinterpret_cast<const char*>(bytes), size);
    return S_OK;
  }
  HRESULT OnEnterStorage(const std::wstring& name, const CLSID&) override {
    prefix_ += velt::platform::ToUtf8(name) + "/";
    // The storage gets an entry of its own; otherwise an empty one would leave no trace and its
    // loss would go unnoticed.
    tree[prefix_] = "";
    return S_OK;
  }
  HRESULT OnLeaveStorage() override {
    // The search starts before the trailing slash. For "B2/Inner/" it finds the slash at index 2
    // and leaves "B2/"; for "B2/" it finds none and leaves the empty root prefix.
    const size_t parent = prefix_.rfind('/', prefix_.size() - 2);
    prefix_.erase(parent == std::string::npos ? 0 : parent + 1);
    return S_OK;
  }

 private:
  std::string prefix_;
};

Tree Contents(IStorage* storage) {
  Flatten f;
  EXPECT_EQ(velt::platform::WalkMemoryStorage(storage, f), S_OK);
  return f.tree;
}

// A failed ASSERT leaves only this helper. The calling test goes on, but is marked as failed. The
// stream is released on return.
void Put(IStorage* storage, const wchar_t* name, const std::string& bytes) {
  StgPtr<IStream> s;
  ASSERT_EQ(storage->CreateStream(name, kCreate, 0, 0, s.put()), S_OK);
  ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
}

std::string Le32(int32_t v) {
  std::string s(4, '\0');
  // The cast to unsigned keeps the shifts well defined for negative values. 258, which is 0x102,
  // becomes the bytes 02 01 00 00.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

// Given to the root and to Inner, but not to B2, so the round trip tests class ids at two levels.
constexpr CLSID kBlockClass = {0x5B2E7C20, 0x3A4F, 0x4C6D, {0x9E, 0x81, 0x27, 0xD4, 0xF0, 0xA6, 0xB3, 0x11}};

// What a host document holding one saved block looks like: the block's
// streams at the root, another block in a sub-storage, a large stream (past
// the small-stream cutoff), an empty stream and an empty storage.
StgPtr<IStorage> BlockDocument() {
  StgPtr<IStorage> root;
  // The checks in this function are EXPECT because gtest's fatal assertions need a function that
  // returns void.
  EXPECT_EQ(CreateMemoryStorage(root.put()), S_OK);
  const std::string spec = "fixconnectedinletports=yes,model=Reactor";
  const std::string xml = "<blockSpecificData><param1>" + spec + "</param1><param2>B1</param2></blockSpecificData>";
  const std::string frameworkXml = "<block><blockAttributes/></block>";
  // One byte and 301 integers make 1205 bytes, which stays below the 4096-byte cutoff for small
  // streams. LARGE, with 10000, goes past it, so both ways of storing a stream are used.
  std::string contents = std::string("\x01", 1) + Le32(3);
  for (int i = 0; i < 300; ++i) contents += Le32(i * 7919);

  Put(root.get(), L"STGFORMAT", Le32(2));
  Put(root.get(), L"BLOCK_SPECIFIC_XML", Le32(static_cast<int32_t>(xml.size())) +
                                             Le32(static_cast<int32_t>(xml.size())) + xml);
  Put(root.get(), L"XML", std::string(8, '\0') + frameworkXml);
  Put(root.get(), L"CONTENTS", contents);
  EXPECT_EQ(root->SetClass(kBlockClass), S_OK);

  StgPtr<IStorage> sub;
  EXPECT_EQ(root->CreateStorage(L"B2", kCreate, 0, 0, sub.put()), S_OK);
  Put(sub.get(), L"STGFORMAT", Le32(1));
  Put(sub.get(), L"CONTENTS", contents);
  Put(sub.get(), L"VELTEXPCONTENTS", Le32(static_cast<int32_t>(spec.size())) + spec + Le32(2) + "B2");
  std::string large(10000, '\0');
  // The pattern repeats every 251 bytes, which is out of step with 512-byte sectors, so swapped or
  // repeated sectors would change the contents.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  Put(sub.get(), L"LARGE", large);
  Put(sub.get(), L"EMPTY", "");
  StgPtr<IStorage> inner;
  EXPECT_EQ(sub->CreateStorage(L"Inner", kCreate, 0, 0, inner.put()), S_OK);
  EXPECT_EQ(inner->SetClass(kBlockClass), S_OK);
  return root;
}

class CompoundFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/veltstgXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string PathTo(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(CompoundFile, BlockDocumentRoundTripsStreamByStream) {
  auto doc = BlockDocument();
  const std::string path = PathTo("doc.cfb");
  ASSERT_EQ(WriteCompoundFile(doc.get(), path), S_OK);

  StgPtr<IStorage> back;
  ASSERT_EQ(ReadCompoundFile(path, back.put()), S_OK);
  EXPECT_EQ(Contents(back.get()), Contents(doc.get()));

  // A Tree holds names and bytes only; class ids have to be compared separately.
  STATSTG stat{};
  ASSERT_EQ(back->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(stat.clsid == kBlockClass);
  StgPtr<IStorage> sub, inner;
  // The storage was created as "B2", so this also shows that names are matched without regard to
  // case.
  ASSERT_EQ(back->OpenStorage(L"b2", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
  ASSERT_EQ(sub->OpenStorage(L"Inner", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, inner.put()), S_OK);
  ASSERT_EQ(inner->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(stat.clsid == kBlockClass);
}

// Another reader of the format, written independently of libgsf, sees the
// same names and bytes.
TEST_F(CompoundFile, IndependentReaderSeesTheSameStreams) {
  const char* python = "/usr/bin/python3";
  // The interpreter is looked for first, and only then started to try the import. Without either
  // of them the test is skipped, not failed.
  if (access(python, X_OK) != 0 || std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-olefile is not installed";

  auto doc = BlockDocument();
  const std::string path = PathTo("doc.cfb");
  ASSERT_EQ(WriteCompoundFile(doc.get(), path), S_OK);
  const std::string script = PathTo("list.py");
  // The temporary stream closes at the end of this statement, so the whole script is on disk
  // before it is run. It prints one line per entry: the path, a blank and the bytes in hex, with a
  // slash after the names of storages.
  std::ofstream(script) << "import sys, olefile\n"
                           "ole = olefile.OleFileIO(sys.argv[1])\n"
                           "for entry in ole.listdir(streams=True, storages=True):\n"
                           "    name = '/'.join(entry)\n"
                           "    if ole.get_type(entry) == olefile.STGTY_STORAGE:\n"
                           "        print(name + '/ ')\n"
                           "    else:\n"
                           "        print(name + ' ' + ole.openstream(entry).read().hex())\n";
  const std::string command = std::string(python) + " '" + script + "' '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  // The output is read to its end before pclose, so the script cannot block on a full pipe.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;

  Tree seen;
  // The first blank splits path from bytes, which works because no name in the sample contains
  // one. A line such as "B2/ " has nothing after it and gives empty bytes, just as Flatten records
  // a storage.
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end - start);
    const size_t blank = line.find(' ');
    std::string bytes;
    for (size_t i = blank + 1; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    seen[line.substr(0, blank)] = bytes;
  }
  const Tree expected = Contents(doc.get());
  EXPECT_EQ(seen, expected);
  // Two trees that both lack a stream would still be equal. Each of these paths counts 1 if
  // present, so the sum of 5 shows that none is missing.
  EXPECT_EQ(seen.count("STGFORMAT") + seen.count("CONTENTS") + seen.count("BLOCK_SPECIFIC_XML") + seen.count("XML") +
                seen.count("B2/VELTEXPCONTENTS"),
            5u);
}

TEST_F(CompoundFile, TruncatedOrDamagedFilesAreRefused) {
  auto doc = BlockDocument();
  std::vector<uint8_t> good;
  ASSERT_EQ(WriteCompoundFile(doc.get(), good), S_OK);
  // The cuts and patches below use fixed offsets, which must lie within the file.
  ASSERT_GT(good.size(), 2048u);

  // Each read starts with an empty pointer and checks that a storage is handed out exactly when
  // the call succeeds.
  auto read = [](const std::vector<uint8_t>& bytes) {
    StgPtr<IStorage> s;
    const HRESULT hr = ReadCompoundFile(bytes.data(), bytes.size(), s.put());
    EXPECT_EQ(FAILED(hr), s.get() == nullptr) << "a storage only on success";
    return hr;
  };
  auto truncated = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  // Works on a copy, so good stays intact and each case carries a single change.
  auto patched = [&](size_t offset, std::vector<uint8_t> with) {
    std::vector<uint8_t> bytes = good;
    std::copy(with.begin(), with.end(), bytes.begin() + offset);
    return bytes;
  };
  // A file below 512 bytes has no full header; one of exactly 512 has a header whose sectors are
  // absent, which counts as corrupt. The sector size is stored as a power of two, so 0x20 means
  // 2^32 bytes. The bytes F0 FF FF 7F are little-endian for sector 0x7FFFFFF0, far beyond the end.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    HRESULT expected;
  } cases[] = {
      {"empty", {}, STG_E_INVALIDHEADER},
      {"shorter than the header", truncated(511), STG_E_INVALIDHEADER},
      {"header only", truncated(512), STG_E_DOCFILECORRUPT},
      {"half the file", truncated(good.size() / 2), STG_E_DOCFILECORRUPT},
      {"last sector cut short", truncated(good.size() - 1), STG_E_DOCFILECORRUPT},
      {"wrong signature", patched(0, {'P', 'K'}), STG_E_INVALIDHEADER},
      {"sector size of 2^32", patched(30, {0x20, 0x00}), STG_E_DOCFILECORRUPT},
      {"directory past the end", patched(48, {0xF0, 0xFF, 0xFF, 0x7F}), STG_E_DOCFILECORRUPT},
      {"allocation table past the end", patched(76, {0xF0, 0xFF, 0xFF, 0x7F}), STG_E_DOCFILECORRUPT},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.bytes), c.expected) << c.what;
  EXPECT_EQ(ReadCompoundFile(nullptr, 0, nullptr), E_POINTER);

  // Every single-byte change in the header and the first sectors either
  // reads or is refused with one of the two codes; none may crash.
  for (size_t offset = 0; offset < std::min<size_t>(good.size(), 1024); ++offset) {
    // The third value always differs from the original byte, so each offset sees a real change
    // even where the byte already was 0x00 or 0xFF.
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(good[offset] ^ 0x41)}) {
      const HRESULT hr = read(patched(offset, {value}));
      EXPECT_TRUE(hr == S_OK || hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT) << offset;
    }
  }
}

// The directory of a compound file held in bytes: its entries in directory
// order, found through the allocation table as a reader finds them.
class Directory {
 public:
  // Keeps a reference to the bytes, which must outlive this object, and expects a well-formed
  // file. The directory is found once, here; later changes to links do not move the entries.
  explicit Directory(std::vector<uint8_t>& bytes) : bytes_(bytes) {
    // The header stores the exponent: 9 gives sectors of 512 bytes.
    sectorSize_ = size_t{1} << Le16(30);
    const uint32_t tableSectors = Le32(44);
    // Follows the directory's chain of sectors until the end mark 0xFFFFFFFE. The limit on entries
    // ends the loop if the chain should run in a circle.
    for (uint32_t n = Le32(48); n != 0xFFFFFFFEu && offsets_.size() < 1000;) {
      // An entry is 128 bytes long, so a 512-byte sector adds four.
      for (size_t at = 0; at < sectorSize_; at += 128) offsets_.push_back(SectorOffset(n) + at);
      const size_t perSector = sectorSize_ / 4;
      EXPECT_LT(n / perSector, tableSectors);
      // The header lists the table's sectors from offset 76. With 512-byte sectors the link of
      // sector 130 is in table sector 130 / 128 = 1, at entry 2, which is byte 8 of that sector.
      n = Le32(SectorOffset(Le32(76 + 4 * (n / perSector))) + 4 * (n % perSector));
    }
  }

  // The index of the entry of that name and type (1 storage, 2 stream).
  uint32_t Find(const std::string& name, uint8_t type) const {
    for (uint32_t i = 0; i < offsets_.size(); ++i) {
      const size_t e = offsets_[i];
      std::string entryName;
      // The length at offset 64 is in bytes and includes the two-byte terminator: "B2" has 6, so k
      // takes 0 and 2. Only the low byte of each character is read, which is enough for ASCII
      // names.
      for (size_t k = 0; k + 2 < Le16(e + 64); k += 2) entryName += static_cast<char>(bytes_[e + k]);
      if (bytes_[e + 66] == type && entryName == name) return i;
    }
    // The failure is recorded and 0, the first entry, returned, so the caller goes on with a valid
    // index.
    ADD_FAILURE() << "no entry " << name;
    return 0;
  }
  uint32_t Count() const { return static_cast<uint32_t>(offsets_.size()); }

  // Byte offsets of the three links within an entry. Siblings form a tree of the entries in one
  // storage, and the child link leads to the tree of a storage's own entries.
  enum Link : size_t { kLeft = 68, kRight = 72, kChild = 76 };
  uint32_t Get(uint32_t entry, Link link) const { return Le32(offsets_[entry] + link); }
  // Writes little-endian straight into the file's bytes, so the next read of those bytes meets the
  // changed link.
  void Set(uint32_t entry, Link link, uint32_t to) {
    for (int i = 0; i < 4; ++i) bytes_[offsets_[entry] + link + i] = static_cast<uint8_t>(to >> (8 * i));
  }

 private:
  // The header takes up the space of one sector, so sector 0 starts at 512 when sectors are 512
  // bytes long.
  size_t SectorOffset(uint32_t n) const { return (size_t{n} + 1) * sectorSize_; }
  uint32_t Le16(size_t at) const { return bytes_[at] | bytes_[at + 1] << 8; }
  uint32_t Le32(size_t at) const {
    // The top byte is made unsigned before the shift, since a value of 0x80 or more would not fit
    // a signed int.
    return bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16 | static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }

  std::vector<uint8_t>& bytes_;
  size_t sectorSize_ = 512;
  std::vector<size_t> offsets_;
};

// A directory whose links cannot be walked whole (a cycle, an entry linked
// twice, a link past the directory) would open with
// the unreachable part silently missing; it is refused as damaged.
TEST_F(CompoundFile, DirectoriesThatCannotBeWalkedWholeAreRefused) {
  auto doc = BlockDocument();
  std::vector<uint8_t> good;
  ASSERT_EQ(WriteCompoundFile(doc.get(), good), S_OK);
  // The indices found here hold for the copies made below too, since those have the same layout.
  const Directory view(good);
  const uint32_t b2 = view.Find("B2", 1);
  const uint32_t inner = view.Find("Inner", 1);
  const uint32_t large = view.Find("LARGE", 2);

  // A sibling link the writer left free.
  auto freeSibling = [&view](uint32_t entry) {
    // Prefers the left link. If both were taken the right one would be returned, and the check in
    // the loop would then stop the test.
    return view.Get(entry, Directory::kLeft) == 0xFFFFFFFFu ? Directory::kLeft : Directory::kRight;
  };
  // Inner is empty, so its child link is free, and B2 holds Inner, so pointing that link at B2
  // closes a circle. LARGE belongs to B2, so linking it beside Inner's entry reaches it a second
  // time.
  const struct {
    const char* what;
    uint32_t entry;
    Directory::Link link;
    uint32_t to;
  } cases[] = {
      {"a storage holding its own parent", inner, Directory::kChild, b2},
      {"a storage holding itself", inner, Directory::kChild, inner},
      {"an entry its own sibling", large, freeSibling(large), large},
      {"a sibling from another storage", inner, freeSibling(inner), large},
      {"a link past the directory", large, freeSibling(large), view.Count() + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    Directory directory(bytes);
    ASSERT_EQ(directory.Get(c.entry, c.link), 0xFFFFFFFFu) << "the fixture link is free";
    directory.Set(c.entry, c.link, c.to);
    StgPtr<IStorage> s;
    EXPECT_EQ(ReadCompoundFile(bytes.data(), bytes.size(), s.put()), STG_E_DOCFILECORRUPT);
    EXPECT_EQ(s.get(), nullptr);
  }
  // The undamaged bytes still read whole, so each refusal above comes from the one changed link.
  StgPtr<IStorage> back;
  ASSERT_EQ(ReadCompoundFile(good.data(), good.size(), back.put()), S_OK);
  EXPECT_EQ(Contents(back.get()), Contents(doc.get()));
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Least significant byte first. The vector is not grown, so it must already reach past the
  // offset.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A compound file whose root holds n empty streams, each linked as the right
// sibling of the one before: the path from the root to the last stream is n
// links long.  Laid out by hand (allocation table, then directory), so that
// a file wider than any this library writes can be read.
std::vector<uint8_t> ChainedStreams(uint32_t n) {
  // The root entry and n streams, four to a sector, rounded up: n = 3 fills one sector, n = 4
  // needs two.
  const uint32_t dirSectors = (n + 1 + 3) / 4;
  // A table sector has 128 entries but spends one on itself, so it covers 127 directory sectors.
  const uint32_t tableSectors = (dirSectors + 126) / 127;
  std::vector<uint8_t> b((1 + tableSectors + dirSectors) * 512, 0);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, b.begin());
  Put16(b, 24, 0x3E);
  Put16(b, 26, 3);
  Put16(b, 28, 0xFFFE);
  // 2 to the power of 9 is 512, the sector size that the offsets below assume.
  Put16(b, 30, 9);
  Put16(b, 32, 6);
  Put32(b, 44, tableSectors);
  Put32(b, 48, tableSectors);  // the directory follows the table
  Put32(b, 56, 4096);
  Put32(b, 60, 0xFFFFFFFE);
  Put32(b, 68, 0xFFFFFFFE);
  // The header has room for 109 table sectors, and the largest n used here, 50000, needs 99.
  // Unused slots are marked free.
  for (uint32_t i = 0; i < 109; ++i) Put32(b, 76 + 4 * i, i < tableSectors ? i : 0xFFFFFFFF);
  const uint32_t lastDir = tableSectors + dirSectors - 1;
  for (uint32_t s = 0; s < tableSectors * 128; ++s) {
    // The table's own sectors carry a special mark, each directory sector names the next, the last
    // one ends the chain, and the rest are free. For n = 3 this gives 0xFFFFFFFD, 0xFFFFFFFE and
    // then only 0xFFFFFFFF.
    const uint32_t next = s < tableSectors ? 0xFFFFFFFD : s < lastDir ? s + 1 : s == lastDir ? 0xFFFFFFFE : 0xFFFFFFFF;
    Put32(b, 512 + 4 * s, next);
  }
  for (uint32_t e = 0; e < dirSectors * 4; ++e) {
    const size_t at = (1 + tableSectors) * 512 + e * 128;
    // Entries after the last stream only pad the final sector; they keep type 0 and no name.
    if (e <= n) {
      const std::string name = e == 0 ? "Root Entry" : "N" + std::to_string(e);
      for (size_t k = 0; k < name.size(); ++k) b[at + 2 * k] = static_cast<uint8_t>(name[k]);
      Put16(b, at + 64, static_cast<uint32_t>(2 * (name.size() + 1)));
      b[at + 66] = e == 0 ? 5 : 2;
      b[at + 67] = 1;
    }
    Put32(b, at + 68, 0xFFFFFFFF);
    // Entry e points to e + 1 and the last stream to nothing. With the root's child link set to 1,
    // the streams are reached strictly one after another.
    Put32(b, at + 72, e >= 1 && e < n ? e + 1 : 0xFFFFFFFF);
    Put32(b, at + 76, e == 0 && n > 0 ? 1 : 0xFFFFFFFF);
    Put32(b, at + 116, 0xFFFFFFFE);
  }
  return b;
}

// The reader follows every link by a call of its own: a path of links
// longer than the bound is refused before it can exhaust the stack.
TEST_F(CompoundFile, PathsOfLinksAreBounded) {
  const uint32_t bound = static_cast<uint32_t>(velt::platform::kMaxCompoundFileLinks);
  // A short path, the longest one allowed, the first one refused, and one far beyond.
  for (const uint32_t n : {3u, bound, bound + 1, 50000u}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> bytes = ChainedStreams(n);
    StgPtr<IStorage> back;
    const HRESULT hr = ReadCompoundFile(bytes.data(), bytes.size(), back.put());
    if (n > bound) {
      EXPECT_EQ(hr, STG_E_DOCFILECORRUPT);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    const Tree tree = Contents(back.get());
    // Success alone would not show a path cut short: all n streams must be there, the last one
    // included.
    EXPECT_EQ(tree.size(), n);
    EXPECT_EQ(tree.count("N" + std::to_string(n)), 1u);
  }
}

// A chain of `depth` storages below root, each holding the next; the last
// one holds a stream.
void Nest(IStorage* root, size_t depth) {
  StgPtr<IStorage> at(root);
  // The smart pointer takes root over without counting it, so this reference balances the release
  // when at moves on to the next storage.
  root->AddRef();
  for (size_t level = 1; level <= depth; ++level) {
    StgPtr<IStorage> next;
    ASSERT_EQ(at->CreateStorage(L"S", kCreate, 0, 0, next.put()), S_OK) << level;
    // Lets go of the parent, which stays alive as part of the tree. However deep the chain, only
    // the current storage is held here.
    at = next;
  }
  Put(at.get(), L"LEAF", "deep");
}

// The writer refuses the depth the reader refuses; at the bound a file
// reads back whole.  Walks and teardown of far deeper trees held in memory
// do not recurse.
TEST_F(CompoundFile, StorageDepthIsBoundedAlikeWhenWrittenAndRead) {
  const size_t bound = velt::platform::kMaxCompoundFileDepth;
  for (const size_t depth : {bound, bound + 1}) {
    SCOPED_TRACE(depth);
    StgPtr<IStorage> root;
    ASSERT_EQ(CreateMemoryStorage(root.put()), S_OK);
    Nest(root.get(), depth);
    std::vector<uint8_t> bytes;
    const HRESULT written = WriteCompoundFile(root.get(), bytes);
    if (depth > bound) {
      EXPECT_EQ(written, STG_E_CANTSAVE);
      // The refusal comes without leaving a partial file behind, which the next line checks.
      EXPECT_EQ(WriteCompoundFile(root.get(), PathTo("deep.cfb")), STG_E_CANTSAVE);
      EXPECT_FALSE(std::filesystem::exists(PathTo("deep.cfb")));
      continue;
    }
    ASSERT_EQ(written, S_OK);
    StgPtr<IStorage> back;
    ASSERT_EQ(ReadCompoundFile(bytes.data(), bytes.size(), back.put()), S_OK);
    const Tree tree = Contents(back.get());
    std::string leaf;
    for (size_t level = 0; level < depth; ++level) leaf += "S/";
    EXPECT_EQ(tree.at(leaf + "LEAF"), "deep");
    // One entry for each storage, and one for the stream at the bottom.
    EXPECT_EQ(tree.size(), depth + 1);
  }

  StgPtr<IStorage> root;
  ASSERT_EQ(CreateMemoryStorage(root.put()), S_OK);
  Nest(root.get(), 100000);
  // Counts calls without keeping paths, whose total length would grow with the square of the
  // depth.
  class Count final : public velt::platform::StorageWalker {
   public:
    HRESULT OnStream(const std::wstring&, const uint8_t*, size_t) override { return ++streams, S_OK; }
    HRESULT OnEnterStorage(const std::wstring&, const CLSID&) override { return ++storages, S_OK; }
    HRESULT OnLeaveStorage() override { return ++left, S_OK; }
    size_t streams = 0, storages = 0, left = 0;
  } count;
  ASSERT_EQ(velt::platform::WalkMemoryStorage(root.get(), count), S_OK);
  EXPECT_EQ(count.storages, 100000u);
  // Each storage entered is also left, so a walker that keeps a path, as Flatten does, ends where
  // it began.
  EXPECT_EQ(count.left, 100000u);
  EXPECT_EQ(count.streams, 1u);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(WriteCompoundFile(root.get(), bytes), STG_E_CANTSAVE);
  EXPECT_EQ(root->DestroyElement(L"S"), S_OK);  // nothing below is open
  // Built again because the tree can go in two ways, by DestroyElement and by the last release,
  // and both have to cope with this depth.
  Nest(root.get(), 100000);
  root.reset();  // the whole tree goes with the last reference
}

// A file is read whole, but never without end: a device is judged by its
// first bytes, and a file longer than the bound by its size, unread.
TEST_F(CompoundFile, FilesAreReadWithinABound) {
  StgPtr<IStorage> s;
  // The device never ends, so this returns only because its first bytes are found to be no header.
  EXPECT_EQ(ReadCompoundFile("/dev/zero", s.put()), STG_E_INVALIDHEADER);
  EXPECT_EQ(StgOpenStorage(L"/dev/zero", nullptr, STGM_READ, nullptr, 0, s.put()), STG_E_INVALIDHEADER);
  EXPECT_EQ(ReadCompoundFile("/dev/null", s.put()), STG_E_INVALIDHEADER);

  auto doc = BlockDocument();
  const std::string path = PathTo("big.cfb");
  ASSERT_EQ(WriteCompoundFile(doc.get(), path), S_OK);
  const auto written = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, velt::platform::kMaxCompoundFileBytes + 1);  // sparse: nothing is read
  EXPECT_EQ(ReadCompoundFile(path, s.put()), STG_E_INSUFFICIENTMEMORY);
  // Cutting back to the recorded size removes just the added zeros, so the file reads as before
  // and only its length had been at fault.
  std::filesystem::resize_file(path, written);
  ASSERT_EQ(ReadCompoundFile(path, s.put()), S_OK);
  EXPECT_EQ(Contents(s.get()), Contents(doc.get()));
}

TEST_F(CompoundFile, DocumentFilesCreateOpenAndWriteBack) {
  const std::wstring path = velt::platform::FromUtf8(PathTo("host.cfb"));
  StgPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, root.put()), S_OK);
  EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK) << "created at once";
  Put(root.get(), L"STGFORMAT", Le32(1));
  root.reset();  // the last release writes the file

  StgPtr<IStorage> again;
  // Without STGM_CREATE an existing file is reported, not replaced.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, again.put()),
            STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgCreateDocfile(path.c_str(), kCreate | STGM_TRANSACTED, 0, again.put()), STG_E_INVALIDFLAG);

  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()), S_OK);
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ((Tree{{"STGFORMAT", Le32(1)}}), Contents(root.get()));
  StgPtr<IStream> s;
  // The mode the root was opened with decides, even though the flags for the stream ask for
  // writing.
  EXPECT_EQ(root->CreateStream(L"CONTENTS", kCreate, 0, 0, s.put()), STG_E_ACCESSDENIED) << "opened read-only";
  root.reset();

  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put()),
            S_OK);
  Put(root.get(), L"CONTENTS", "abc");
  // The root is still open here, so the read below finds CONTENTS on disk only because Commit
  // wrote it.
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  StgPtr<IStorage> view;
  ASSERT_EQ(ReadCompoundFile(PathTo("host.cfb"), view.put()), S_OK);
  EXPECT_EQ((Tree{{"CONTENTS", "abc"}, {"STGFORMAT", Le32(1)}}), Contents(view.get()));

  const std::wstring missing = velt::platform::FromUtf8(PathTo("none.cfb"));
  EXPECT_EQ(StgOpenStorage(missing.c_str(), nullptr, STGM_READ, nullptr, 0, view.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageFile(missing.c_str()), STG_E_FILENOTFOUND);
  const std::wstring nodir = velt::platform::FromUtf8(PathTo("no/such/dir.cfb"));
  // A missing directory has a code of its own, distinct from that of a missing file.
  EXPECT_EQ(StgCreateDocfile(nodir.c_str(), kCreate, 0, view.put()), STG_E_PATHNOTFOUND);
  std::ofstream(PathTo("plain.txt")) << "not a compound file";
  const std::wstring plain = velt::platform::FromUtf8(PathTo("plain.txt"));
  // The question gets the answer no, which is a success code; opening the same file is an error.
  EXPECT_EQ(StgIsStorageFile(plain.c_str()), S_FALSE);
  EXPECT_EQ(StgOpenStorage(plain.c_str(), nullptr, STGM_READ, nullptr, 0, view.put()), STG_E_INVALIDHEADER);
}

}  // namespace
