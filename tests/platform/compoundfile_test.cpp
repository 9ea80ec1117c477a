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

constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Path of each stream ("Sub/Name") to its bytes; storages appear as "Sub/"
// with no bytes.
using Tree = std::map<std::string, std::string>;

class Flatten final : public velt::platform::StorageWalker {
 public:
  Tree tree;
  HRESULT OnStream(const std::wstring& name, const uint8_t* bytes, size_t size) override {
    tree[prefix_ + velt::platform::ToUtf8(name)] = std::string(reinterpret_cast<const char*>(bytes), size);
    return S_OK;
  }
  HRESULT OnEnterStorage(const std::wstring& name, const CLSID&) override {
    prefix_ += velt::platform::ToUtf8(name) + "/";
    tree[prefix_] = "";
    return S_OK;
  }
  HRESULT OnLeaveStorage() override {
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

void Put(IStorage* storage, const wchar_t* name, const std::string& bytes) {
  StgPtr<IStream> s;
  ASSERT_EQ(storage->CreateStream(name, kCreate, 0, 0, s.put()), S_OK);
  ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
}

std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

constexpr CLSID kBlockClass = {0x5B2E7C20, 0x3A4F, 0x4C6D, {0x9E, 0x81, 0x27, 0xD4, 0xF0, 0xA6, 0xB3, 0x11}};

// What a host document holding one saved block looks like: the block's
// streams at the root, another block in a sub-storage, a large stream (past
// the small-stream cutoff), an empty stream and an empty storage.
StgPtr<IStorage> BlockDocument() {
  StgPtr<IStorage> root;
  EXPECT_EQ(CreateMemoryStorage(root.put()), S_OK);
  const std::string spec = "fixconnectedinletports=yes,model=Reactor";
  const std::string xml = "<blockSpecificData><param1>" + spec + "</param1><param2>B1</param2></blockSpecificData>";
  const std::string frameworkXml = "<block><blockAttributes/></block>";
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

  STATSTG stat{};
  ASSERT_EQ(back->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(stat.clsid == kBlockClass);
  StgPtr<IStorage> sub, inner;
  ASSERT_EQ(back->OpenStorage(L"b2", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put()), S_OK);
  ASSERT_EQ(sub->OpenStorage(L"Inner", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, inner.put()), S_OK);
  ASSERT_EQ(inner->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(stat.clsid == kBlockClass);
}

// Another reader of the format, written independently of libgsf, sees the
// same names and bytes.
TEST_F(CompoundFile, IndependentReaderSeesTheSameStreams) {
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0 || std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-olefile is not installed";

  auto doc = BlockDocument();
  const std::string path = PathTo("doc.cfb");
  ASSERT_EQ(WriteCompoundFile(doc.get(), path), S_OK);
  const std::string script = PathTo("list.py");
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
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;

  Tree seen;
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
  EXPECT_EQ(seen.count("STGFORMAT") + seen.count("CONTENTS") + seen.count("BLOCK_SPECIFIC_XML") + seen.count("XML") +
                seen.count("B2/VELTEXPCONTENTS"),
            5u);
}

TEST_F(CompoundFile, TruncatedOrDamagedFilesAreRefused) {
  auto doc = BlockDocument();
  std::vector<uint8_t> good;
  ASSERT_EQ(WriteCompoundFile(doc.get(), good), S_OK);
  ASSERT_GT(good.size(), 2048u);

  auto read = [](const std::vector<uint8_t>& bytes) {
    StgPtr<IStorage> s;
    const HRESULT hr = ReadCompoundFile(bytes.data(), bytes.size(), s.put());
    EXPECT_EQ(FAILED(hr), s.get() == nullptr) << "a storage only on success";
    return hr;
  };
  auto truncated = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  auto patched = [&](size_t offset, std::vector<uint8_t> with) {
    std::vector<uint8_t> bytes = good;
    std::copy(with.begin(), with.end(), bytes.begin() + offset);
    return bytes;
  };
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
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(good[offset] ^ 0x41)}) {
      const HRESULT hr = read(patched(offset, {value}));
      EXPECT_TRUE(hr == S_OK || hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT) << offset;
    }
  }
}

TEST_F(CompoundFile, DocumentFilesCreateOpenAndWriteBack) {
  const std::wstring path = velt::platform::FromUtf8(PathTo("host.cfb"));
  StgPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, root.put()), S_OK);
  EXPECT_EQ(StgIsStorageFile(path.c_str()), S_OK) << "created at once";
  Put(root.get(), L"STGFORMAT", Le32(1));
  root.reset();  // the last release writes the file

  StgPtr<IStorage> again;
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, again.put()),
            STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgCreateDocfile(path.c_str(), kCreate | STGM_TRANSACTED, 0, again.put()), STG_E_INVALIDFLAG);

  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put()), S_OK);
  EXPECT_EQ((Tree{{"STGFORMAT", Le32(1)}}), Contents(root.get()));
  StgPtr<IStream> s;
  EXPECT_EQ(root->CreateStream(L"CONTENTS", kCreate, 0, 0, s.put()), STG_E_ACCESSDENIED) << "opened read-only";
  root.reset();

  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.put()),
            S_OK);
  Put(root.get(), L"CONTENTS", "abc");
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  StgPtr<IStorage> view;
  ASSERT_EQ(ReadCompoundFile(PathTo("host.cfb"), view.put()), S_OK);
  EXPECT_EQ((Tree{{"CONTENTS", "abc"}, {"STGFORMAT", Le32(1)}}), Contents(view.get()));

  const std::wstring missing = velt::platform::FromUtf8(PathTo("none.cfb"));
  EXPECT_EQ(StgOpenStorage(missing.c_str(), nullptr, STGM_READ, nullptr, 0, view.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgIsStorageFile(missing.c_str()), STG_E_FILENOTFOUND);
  const std::wstring nodir = velt::platform::FromUtf8(PathTo("no/such/dir.cfb"));
  EXPECT_EQ(StgCreateDocfile(nodir.c_str(), kCreate, 0, view.put()), STG_E_PATHNOTFOUND);
  std::ofstream(PathTo("plain.txt")) << "not a compound file";
  const std::wstring plain = velt::platform::FromUtf8(PathTo("plain.txt"));
  EXPECT_EQ(StgIsStorageFile(plain.c_str()), S_FALSE);
  EXPECT_EQ(StgOpenStorage(plain.c_str(), nullptr, STGM_READ, nullptr, 0, view.put()), STG_E_INVALIDHEADER);
}

}  // namespace
