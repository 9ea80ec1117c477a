/*
 * Drives an in-memory compound-file storage through the COM interfaces IStorage, IStream and
 * IEnumSTATSTG, checking result codes as closely as data. A test builds its tree with NewStorage
 * and MakeStream, then reads it back through ReadAll, which opens the stream afresh by name. An
 * element that is open cannot be opened a second time, so a test has to drop its stream pointer
 * before it calls ReadAll on the same name. The read-only and commit tests pass options that
 * change how the storage behaves.
 */
#include "platform/storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using velt::platform::CreateMemoryStorage;
using velt::platform::MemoryStorageOptions;
using velt::platform::StgPtr;

// STGM_CREATE lets a call replace an element that already has the name; without it the call ends
// in STG_E_FILEALREADYEXISTS. The exclusive share mode is needed too, since a weaker one is
// refused with STG_E_INVALIDFLAG.
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x1012
constexpr DWORD kOpenRead = STGM_READ | STGM_SHARE_EXCLUSIVE;                   // 0x10
constexpr DWORD kOpenReadWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Uses EXPECT because the ASSERT macros return without a value and so need a void function. After
// a failed create the caller may get a null pointer.
StgPtr<IStorage> NewStorage(MemoryStorageOptions options = {}) {
  StgPtr<IStorage> s;
  EXPECT_EQ(CreateMemoryStorage(s.put(), std::move(options)), S_OK);
  return s;
}

// The returned pointer keeps the stream open. A caller that ignores it closes the stream at the
// end of that statement, which is what lets ReadAll open it next.
StgPtr<IStream> MakeStream(IStorage* storage, const wchar_t* name, const std::string& bytes) {
  StgPtr<IStream> stream;
  EXPECT_EQ(storage->CreateStream(name, kCreate, 0, 0, stream.put()), S_OK);
  // A failed create is already recorded above; leaving here keeps Write from being called through
  // a null pointer.
  if (!stream) return stream;
  ULONG written = 0;
  EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  EXPECT_EQ(written, bytes.size());
  return stream;
}

std::string ReadAll(IStorage* storage, const wchar_t* name) {
  StgPtr<IStream> stream;
  // Any failure to open gives this text, including a stream that is still held elsewhere. An empty
  // stream gives "" instead, so the two cannot be confused.
  if (storage->OpenStream(name, nullptr, kOpenRead, 0, stream.put()) != S_OK) return "<missing>";
  std::string out;
  char buffer[7];  // odd size: several reads, the last one short
  ULONG got = 0;
  // Ten bytes come as 7 and then 3, and the short read ends the loop. A length that is a multiple
  // of 7 takes one more read, which gets 0.
  do {
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got), S_OK);
    out.append(buffer, got);
  } while (got == sizeof buffer);
  return out;
}

LARGE_INTEGER Offset(int64_t v) {
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}

TEST(Storage, StreamsRoundTripByNameWithShortReadsCounted) {
  auto root = NewStorage();
  // The length is given because the text holds zero bytes, and a plain C string would end at the
  // first one.
  const std::string contents("\x01\x00\x00\x00\x00\xFFtail", 10);
  MakeStream(root.get(), L"CONTENTS", contents);
  MakeStream(root.get(), L"STGFORMAT", std::string("\x02\x00\x00\x00", 4));
  MakeStream(root.get(), L"EMPTY", "");

  EXPECT_EQ(ReadAll(root.get(), L"CONTENTS"), contents);
  EXPECT_EQ(ReadAll(root.get(), L"stgformat"), std::string("\x02\x00\x00\x00", 4)) << "names ignore case";
  EXPECT_EQ(ReadAll(root.get(), L"EMPTY"), "");

  // A read that runs past the end is no failure: it says how much it got.
  StgPtr<IStream> s;
  ASSERT_EQ(root->OpenStream(L"STGFORMAT", nullptr, kOpenRead, 0, s.put()), S_OK);
  char buffer[16] = {};
  // Starts at a value no read here can produce, so a Read that left the count alone would show up.
  ULONG got = 99;
  EXPECT_EQ(s->Read(buffer, sizeof buffer, &got), S_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(s->Read(buffer, sizeof buffer, &got), S_OK);
  EXPECT_EQ(got, 0u);

  STATSTG stat{};
  // STATFLAG_DEFAULT asks for the name as well, in memory that the caller must free with
  // CoTaskMemFree.
  ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_STREQ(stat.pwcsName, L"STGFORMAT") << "the spelling it was created with";
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
  CoTaskMemFree(stat.pwcsName);
}

TEST(Storage, SeekWriteAndSetSizeMoveTheRightBytes) {
  auto root = NewStorage();
  auto s = MakeStream(root.get(), L"S", "abcdef");
  ULARGE_INTEGER pos{};
  struct Step {
    int64_t move;
    DWORD origin;
    uint64_t expected;
  };
  // Each step starts where the one before it ended: 2, then 2 + 1 = 3, then 6 - 1 = 5 from the end
  // of the six bytes, then back to 0.
  const Step steps[] = {{2, STREAM_SEEK_SET, 2}, {1, STREAM_SEEK_CUR, 3}, {-1, STREAM_SEEK_END, 5}, {0, STREAM_SEEK_SET, 0}};
  for (const auto& step : steps) {
    ASSERT_EQ(s->Seek(Offset(step.move), step.origin, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, step.expected);
  }
  // Writing past the end fills the gap with zeros.
  ASSERT_EQ(s->Seek(Offset(8), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Write("Z", 1, nullptr), S_OK);
  ULARGE_INTEGER size{};
  // The write at offset 8 made the stream 9 bytes long, with zeros at 6 and 7. Growing it to 10
  // adds one more zero after the Z.
  size.QuadPart = 10;
  ASSERT_EQ(s->SetSize(size), S_OK);
  // Gives up the exclusive hold; ReadAll would otherwise report the stream as missing.
  s.reset();
  EXPECT_EQ(ReadAll(root.get(), L"S"), std::string("abcdef\0\0Z\0", 10));

  ASSERT_EQ(root->OpenStream(L"S", nullptr, kOpenReadWrite, 0, s.put()), S_OK);
  // The stream has 10 bytes, so -1 from the start and -11 from the end both land before byte 0.
  // Origin 7 is none of the three STREAM_SEEK values, and INT64_MAX added to 10 overflows.
  const struct {
    int64_t move;
    DWORD origin;
  } refused[] = {{-1, STREAM_SEEK_SET}, {-11, STREAM_SEEK_END}, {0, 7}, {INT64_MAX, STREAM_SEEK_END}};
  for (const auto& r : refused) EXPECT_EQ(s->Seek(Offset(r.move), r.origin, nullptr), STG_E_INVALIDFUNCTION);
  // A stream stops short of the 4 GiB a compound file can hold.
  ASSERT_EQ(s->Seek(Offset(0xFFFFFFFFll), STREAM_SEEK_SET, nullptr), S_OK);
  ULONG written = 7;
  // Seeking to 0xFFFFFFFF is accepted, but one byte written there would bring the size to exactly
  // 4 GiB. The refusal also has to set the count back to 0.
  EXPECT_EQ(s->Write("x", 1, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  size.QuadPart = 1ull << 33;
  EXPECT_EQ(s->SetSize(size), STG_E_MEDIUMFULL);
}

TEST(Storage, RefusesBadNamesModesAndAccess) {
  auto root = NewStorage();
  MakeStream(root.get(), L"CONTENTS", "x");
  StgPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(L"Block", kCreate, 0, 0, sub.put()), S_OK);
  // Released so that the case opening it as a stream fails because of its type and not because it
  // is still held.
  sub.reset();

  using Op = std::function<HRESULT(IStorage*)>;
  // Both factories return a call to be run later. The stream it opens is local to the call, so it
  // closes before the next case runs. The name is captured as a pointer, so its text must outlive
  // the table.
  auto create = [](const wchar_t* name, DWORD mode) -> Op {
    return [=](IStorage* st) {
      StgPtr<IStream> s;
      return st->CreateStream(name, mode, 0, 0, s.put());
    };
  };
  auto open = [](const wchar_t* name, DWORD mode) -> Op {
    return [=](IStorage* st) {
      StgPtr<IStream> s;
      return st->OpenStream(name, nullptr, mode, 0, s.put());
    };
  };
  // A compound file directory entry has room for 32 UTF-16 units including the terminator, which
  // leaves 31 for the name.
  const std::wstring longest(31, L'n');
  const std::wstring tooLong(32, L'n');
  const struct {
    const char* what;
    Op op;
    HRESULT expected;
  } cases[] = {
      {"missing stream", open(L"NOPE", kOpenRead), STG_E_FILENOTFOUND},
      {"a storage is no stream", open(L"Block", kOpenRead), STG_E_FILENOTFOUND},
      {"existing without STGM_CREATE", create(L"contents", STGM_READWRITE | STGM_SHARE_EXCLUSIVE),
       STG_E_FILEALREADYEXISTS},
      {"31 characters", create(longest.c_str(), kCreate), S_OK},
      {"32 characters", create(tooLong.c_str(), kCreate), STG_E_INVALIDNAME},
      {"empty name", create(L"", kCreate), STG_E_INVALIDNAME},
      {"separator in name", create(L"a\\b", kCreate), STG_E_INVALIDNAME},
      {"bang in name", create(L"a!b", kCreate), STG_E_INVALIDNAME},
      {"null name", create(nullptr, kCreate), STG_E_INVALIDPOINTER},
      {"not exclusive", open(L"CONTENTS", STGM_READ | STGM_SHARE_DENY_WRITE), STG_E_INVALIDFLAG},
      {"transacted stream", create(L"T", kCreate | STGM_TRANSACTED), STG_E_INVALIDFLAG},
      {"both access bits", open(L"CONTENTS", 0x3 | STGM_SHARE_EXCLUSIVE), STG_E_INVALIDFLAG},
      {"create flag on open", open(L"CONTENTS", kCreate), STG_E_INVALIDFLAG},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op(root.get()), c.expected) << c.what;

  StgPtr<IStream> held;
  // While this read-only hold lasts, a second open, a replacement and a deletion of the stream
  // each have to fail with STG_E_ACCESSDENIED.
  ASSERT_EQ(root->OpenStream(L"CONTENTS", nullptr, kOpenRead, 0, held.put()), S_OK);
  EXPECT_EQ(open(L"CONTENTS", kOpenRead)(root.get()), STG_E_ACCESSDENIED) << "open twice";
  EXPECT_EQ(create(L"CONTENTS", kCreate)(root.get()), STG_E_ACCESSDENIED) << "replace while open";
  EXPECT_EQ(root->DestroyElement(L"CONTENTS"), STG_E_ACCESSDENIED);
  EXPECT_EQ(held->Write("y", 1, nullptr), STG_E_ACCESSDENIED) << "opened for reading";
  held.reset();
  EXPECT_EQ(root->DestroyElement(L"contents"), S_OK);
  EXPECT_EQ(root->DestroyElement(L"CONTENTS"), STG_E_FILENOTFOUND);

  ASSERT_EQ(root->CreateStream(L"W", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, held.put()), S_OK);
  char c = 0;
  ULONG got = 5;
  EXPECT_EQ(held->Read(&c, 1, &got), STG_E_ACCESSDENIED) << "opened for writing";
  EXPECT_EQ(got, 0u);
}

TEST(Storage, ReadOnlyTreeRefusesEveryChange) {
  auto writable = NewStorage();
  {
    // The inner scope ends the holds on Sub and its stream before the tree is reopened.
    StgPtr<IStorage> sub;
    ASSERT_EQ(writable->CreateStorage(L"Sub", kCreate, 0, 0, sub.put()), S_OK);
    MakeStream(sub.get(), L"XML", "<block/>");
  }
  StgPtr<IStorage> root;
  MemoryStorageOptions readOnly;
  readOnly.readOnly = true;
  ASSERT_EQ(velt::platform::ReopenMemoryStorage(writable.get(), readOnly, root.put()), S_OK);

  StgPtr<IStorage> sub;
  StgPtr<IStream> s;
  // Asking for write access fails at the open itself. With read access the open succeeds, and the
  // changes tried through that sub-storage are refused one by one.
  EXPECT_EQ(root->OpenStorage(L"Sub", nullptr, kOpenReadWrite, nullptr, 0, sub.put()), STG_E_ACCESSDENIED);
  ASSERT_EQ(root->OpenStorage(L"Sub", nullptr, kOpenRead, nullptr, 0, sub.put()), S_OK);
  EXPECT_EQ(sub->CreateStream(L"New", kCreate, 0, 0, s.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(sub->DestroyElement(L"XML"), STG_E_ACCESSDENIED);
  EXPECT_EQ(sub->RenameElement(L"XML", L"Y"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetClass(IID_IStorage), STG_E_ACCESSDENIED);
  // The stream still answers to its old name with its old bytes, so the refused delete and rename
  // left no trace.
  EXPECT_EQ(ReadAll(sub.get(), L"XML"), "<block/>");
}

TEST(Storage, SubStoragesNestEnumerateInFileOrderAndRename) {
  auto root = NewStorage();
  StgPtr<IStorage> block;
  ASSERT_EQ(root->CreateStorage(L"Block1", kCreate, 0, 0, block.put()), S_OK);
  for (const wchar_t* name : {L"XML", L"CONTENTS", L"abc", L"STGFORMAT", L"Abd"}) MakeStream(block.get(), name, "v");
  {
    StgPtr<IStorage> inner;
    ASSERT_EQ(block->CreateStorage(L"Inner", kCreate, 0, 0, inner.put()), S_OK);
  }
  ASSERT_EQ(block->RenameElement(L"abc", L"ABC2"), S_OK);
  EXPECT_EQ(block->RenameElement(L"XML", L"abd"), STG_E_ACCESSDENIED) << "name taken";
  EXPECT_EQ(block->RenameElement(L"none", L"x"), STG_E_FILENOTFOUND);

  StgPtr<IEnumSTATSTG> e;
  ASSERT_EQ(block->EnumElements(0, nullptr, 0, e.put()), S_OK);
  std::vector<std::wstring> names;
  std::vector<DWORD> types;
  STATSTG stat[3];
  ULONG fetched = 0;
  HRESULT hr = S_OK;
  // Six elements in batches of three take three rounds: 3 and 3 with S_OK, then 0 with S_FALSE.
  // The inner loop runs to fetched because a last batch may be partly filled.
  do {
    hr = e->Next(3, stat, &fetched);
    for (ULONG i = 0; i < fetched; ++i) {
      names.emplace_back(stat[i].pwcsName);
      types.push_back(stat[i].type);
      CoTaskMemFree(stat[i].pwcsName);
    }
  } while (hr == S_OK);
  EXPECT_EQ(hr, S_FALSE);
  // Shorter names sort first, and names of equal length compare without regard to case. So Abd
  // comes before XML, and ABC2 follows both because its length is 4.
  const std::vector<std::wstring> expected = {L"Abd", L"XML", L"ABC2", L"Inner", L"CONTENTS", L"STGFORMAT"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(types[3], STGTY_STORAGE);

  // Opening the same sub-storage again is refused until it is released;
  // what was written through it is seen by the next opener.
  StgPtr<IStorage> again;
  EXPECT_EQ(root->OpenStorage(L"BLOCK1", nullptr, kOpenRead, nullptr, 0, again.put()), STG_E_ACCESSDENIED);
  block.reset();
  ASSERT_EQ(root->OpenStorage(L"BLOCK1", nullptr, kOpenRead, nullptr, 0, again.put()), S_OK);
  EXPECT_EQ(ReadAll(again.get(), L"ABC2"), "v");
}

TEST(Storage, StreamOutlivesItsStorageAndCommitRunsTheBinding) {
  int commits = 0;
  MemoryStorageOptions bound;
  // Counts by reference, so the counter must outlive the storage: the callback runs once more when
  // root is released.
  bound.onCommit = [&commits](IStorage*) {
    ++commits;
    return S_OK;
  };
  auto root = NewStorage(std::move(bound));
  auto s = MakeStream(root.get(), L"CONTENTS", "abc");
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(commits, 1);
  root.reset();
  EXPECT_EQ(commits, 2) << "the last release writes a writable bound storage";

  // The stream keeps its bytes alive: no use after free.
  ASSERT_EQ(s->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
  char buffer[3];
  ULONG got = 0;
  EXPECT_EQ(s->Read(buffer, 3, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "abc");
}

}  // namespace
