// The adapter's part of a saved block: the stream layouts, round trips into
// fresh blocks (in memory and through a compound file on disk), and stored
// texts that are damaged or would corrupt the stored form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "equations/krmodeltype.h"
#include "framework/core/orxpersist.h"
#include "framework/core/orxport.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtovalue.h"
#include "platform/compoundfile.h"
#include "tests/block/adaptersupport.h"
#include "tests/block/persistsupport.h"

namespace {

using namespace adaptertest;
using namespace persisttest;

// StorageWithFormat takes this value to mean that no STGFORMAT stream is written, so the block's
// own save has to decide the form.
constexpr int kNoFormat = -100;

StgPtr<IStorage> StorageWithFormat(int format) {
  StgPtr<IStorage> storage = NewStorage();
  if (format != kNoFormat) WriteStream(storage.get(), L"STGFORMAT", FormatBytes(format));
  return storage;
}

// The text length stands twice, then come the bytes with no terminator. The empty document
// "<blockSpecificData></blockSpecificData>" is 39 bytes, so its stream is 39, 39 and the text, 47
// bytes in all.
Bytes XmlLayout(const std::string& text) {
  Bytes b;
  PutI32(b, static_cast<int32_t>(text.size()));
  PutI32(b, static_cast<int32_t>(text.size()));
  PutText(b, text);
  return b;
}

// Each text follows its own length. The name "B1" becomes 02 00 00 00 and two bytes, and two empty
// texts give eight zero bytes.
Bytes BinaryLayout(const std::string& specification, const std::string& name) {
  Bytes b;
  PutI32(b, static_cast<int32_t>(specification.size()));
  PutText(b, specification);
  PutI32(b, static_cast<int32_t>(name.size()));
  PutText(b, name);
  return b;
}

std::string Specification() { return "model=" + FixtureLibrary("adapt_bare5"); }

// A loaded block with edited attributes and a port.
AdapterPtr EditedBlock() {
  // The model specification and name go into the adapter's stream. The attribute and the port set
  // below belong to the framework part, so a test can tell which of the two parts a load restored.
  AdapterPtr block = LoadedBlock(Specification(), "B1");
  const value_t diag = [] {
    value_t v;
    value_set_int(&v, 8);
    return v;
  }();
  EXPECT_TRUE(block->attr_assign_value("DIAG_LEVEL", &diag));
  orx_port* port = orxport_create("OUTLET", ORX_PORT_USER, ORX_PORT_OUT);
  port->set_num_vars(2);
  port->set_var(1, 11);
  port->set_var(2, 12);
  // port_add answers false when it takes the port. From then on the block releases it, so the raw
  // pointer is not released here.
  EXPECT_FALSE(block->port_add(port));
  return block;
}

class AdapterPersist : public ::testing::Test {
 protected:
  // As fixture members, both captures exist before the test body starts and outlive the blocks
  // that the body destroys.
  qarn::ScopedOutputCapture history{rtHisDev};
  PrintCapture printed;
};

TEST_F(AdapterPersist, StreamLayoutsForSpecificationAndNameOrNeither) {
  struct Case {
    bool loaded;
    int format;
  };
  // Crosses a loaded and an unloaded block with the XML form and with a storage that has no format
  // yet.
  for (const Case c : {Case{true, 2}, Case{true, kNoFormat}, Case{false, 2}, Case{false, kNoFormat}}) {
    SCOPED_TRACE(std::to_string(c.loaded) + " " + std::to_string(c.format));
    AdapterPtr block = c.loaded ? LoadedBlock(Specification(), "B1") : NewBlock("B1");
    StgPtr<IStorage> storage = StorageWithFormat(c.format);
    ASSERT_EQ(block->save(storage.get()), 0);
    Bytes bytes;
    if (c.format == 2) {
      ASSERT_TRUE(ReadStream(storage.get(), L"BLOCK_SPECIFIC_XML", bytes));
      // An unloaded block writes the bare root element without params. Its name "B1" is not stored
      // either, although the block was made with it.
      const std::string text = c.loaded ? "<blockSpecificData><param1>" + Specification() +
                                              "</param1><param2>B1</param2></blockSpecificData>"
                                        : "<blockSpecificData></blockSpecificData>";
      EXPECT_EQ(bytes, XmlLayout(text));
      EXPECT_FALSE(HasStream(storage.get(), L"VELTEXPCONTENTS"));
    } else {
      ASSERT_TRUE(ReadStream(storage.get(), L"VELTEXPCONTENTS", bytes));
      EXPECT_EQ(bytes, c.loaded ? BinaryLayout(Specification(), "B1") : BinaryLayout("", ""));
      EXPECT_FALSE(HasStream(storage.get(), L"BLOCK_SPECIFIC_XML"));
      // Starts at 0, so the 1 expected below can only have come from the stream that the save
      // created.
      int32_t format = 0;
      EXPECT_TRUE(ReadStorageFormat(storage.get(), format)) << "the first save decides the form";
      EXPECT_EQ(format, 1);
    }
  }
}

TEST_F(AdapterPersist, AFreshBlockLoadsTheModelThenTheFrameworkPartInBothForms) {
  // 7 stands for a format that is present but is not 2. It has to round-trip as well as the two
  // usual cases.
  for (const int format : {kNoFormat, 2, 7}) {
    SCOPED_TRACE(format);
    StgPtr<IStorage> storage = StorageWithFormat(format);
    {
      // The inner scope destroys the saving block before the load, so whatever the fresh block
      // shows was read from the storage.
      AdapterPtr saved = EditedBlock();
      ASSERT_EQ(saved->save(storage.get()), 0);
    }
    AdapterPtr loaded = NewBlock("B1");
    ASSERT_EQ(loaded->load(storage.get()), 0);
    ASSERT_NE(loaded->Model(), nullptr);
    EXPECT_EQ(loaded->Specification(), Specification());
    EXPECT_EQ(loaded->BlockName(), "B1");
    EXPECT_EQ(loaded->diag_level(), 8);
    ASSERT_EQ(loaded->port_num(), 1);
    EXPECT_EQ(loaded->port_get(1)->num_vars(), 2);
    EXPECT_EQ(loaded->port_get(1)->var(2), 12);
    // Loading happens once: a block with a model reads nothing more.
    EXPECT_EQ(loaded->load(storage.get()), 2);
    // The refused second load must not append the stored port again, which would make the count 2.
    EXPECT_EQ(loaded->port_num(), 1);
  }
}

TEST_F(AdapterPersist, ATwinSavesNothing) {
  AdapterPtr block = LoadedBlock(Specification(), "B1");
  // The twin is built on the first block's model. It is declared after that block and so is
  // destroyed before it.
  AdapterPtr twin(new ORXVELTExp("T1", block->Model(), 5));
  StgPtr<IStorage> storage = NewStorage();
  EXPECT_EQ(twin->save(storage.get()), 2);
  // Not even STGFORMAT may appear: a save that stores nothing must not settle the storage's form.
  for (const wchar_t* name : {L"STGFORMAT", L"CONTENTS", L"VELTEXPCONTENTS", L"BLOCK_SPECIFIC_XML"})
    EXPECT_FALSE(HasStream(storage.get(), name));
  char className[16] = "";
  twin->instance_class(className);
  EXPECT_STREQ(className, "VELTExp");
  // There is nothing to compare here. The call only has to return when it is given no buffer.
  twin->instance_class(nullptr);
}

// Stored adapter streams that must leave the block without a model and
// without its framework part.
TEST_F(AdapterPersist, DamagedOrRefusedStoredTextsLeaveTheBlockUnloaded) {
  const std::string spec = Specification();
  const auto xml = [](const std::string& text) { return XmlLayout(text); };
  Bytes wrongSecondLength = XmlLayout("<blockSpecificData></blockSpecificData>");
  // Byte 4 is the low byte of the second length, so 39 becomes 38 while the first length and the
  // text stay right.
  wrongSecondLength[4] ^= 1;
  Bytes oversize;
  // Both lengths agree, so this case turns on the size alone: only the 19 bytes of the start tag
  // follow.
  PutI32(oversize, INT32_MAX);
  PutI32(oversize, INT32_MAX);
  PutText(oversize, "<blockSpecificData>");
  Bytes negative;
  // Serves both forms. The four bytes are read as the first XML length or as the specification
  // length.
  PutI32(negative, -1);
  Bytes longFirst;
  // Claims one byte more than the specification has, and the stream ends there.
  PutI32(longFirst, static_cast<int32_t>(spec.size()) + 1);
  PutText(longFirst, spec);
  Bytes cutName = BinaryLayout(spec, "B1");
  // The name's length still says 2, but only one of its bytes is left.
  cutName.pop_back();
  struct Case {
    const char* what;
    int format;
    Bytes bytes;
  };
  // The first three cases carry correct lengths, so only their text can be the reason for refusal.
  // The last one is a well-formed stream whose model will not load.
  const std::vector<Case> cases = {
      {"no end tag", 2, xml("<blockSpecificData><param1>" + spec + "<param2>B1</param2></blockSpecificData>")},
      {"name holding an end tag", 2,
       xml("<blockSpecificData><param1>" + spec + "</param1><param2>B0</param1><param2>B0</param2></blockSpecificData>")},
      {"specification holding an end tag", 2,
       xml("<blockSpecificData><param1>" + spec + "</param2></param1><param2>B1</param2></blockSpecificData>")},
      {"second length differs", 2, wrongSecondLength},
      {"length beyond the stream", 2, oversize},
      {"negative length", 2, negative},
      {"negative specification length", kNoFormat, negative},
      {"specification beyond the stream", kNoFormat, longFirst},
      {"name cut short", kNoFormat, cutName},
      {"model refusing to load", kNoFormat, BinaryLayout("model=" + FixtureLibrary("adapt_initrefused"), "B1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StgPtr<IStorage> storage = StorageWithFormat(c.format);
    {
      // A complete save comes first, so the storage holds a valid framework part with a port.
      // Finding no port after the load then shows that this part was skipped, not that it was
      // absent.
      AdapterPtr saved = EditedBlock();
      ASSERT_EQ(saved->save(storage.get()), 0);
    }
    // Replaces the adapter's stream only; the framework's stream and the format stay as saved.
    WriteStream(storage.get(), c.format == 2 ? L"BLOCK_SPECIFIC_XML" : L"VELTEXPCONTENTS", c.bytes);
    AdapterPtr block = NewBlock("B1");
    EXPECT_EQ(block->load(storage.get()), 2);
    EXPECT_EQ(block->Model(), nullptr);
    EXPECT_EQ(block->port_num(), 0);
  }
}

TEST_F(AdapterPersist, ASpecificationHoldingAnEndTagIsNotSavedInTheRawXmlForm) {
  AdapterPtr block = NewBlock("B1");
  // Written raw between param1 tags, this text would end the element early, and a reader could
  // take "model=x" as the specification and EVIL as the name.
  const value_t spec = StringValue("model=x</param1><param2>EVIL</param2>");
  block->LoadModel(&spec, "B1");
  // No model loads, yet the block keeps the text, and the saves below have to deal with it.
  ASSERT_EQ(block->Model(), nullptr);
  StgPtr<IStorage> xmlStorage = StorageWithFormat(2);
  EXPECT_NE(block->save(xmlStorage.get()), 0);
  EXPECT_FALSE(HasStream(xmlStorage.get(), L"BLOCK_SPECIFIC_XML"));
  // The binary form holds any text.
  StgPtr<IStorage> binaryStorage = NewStorage();
  EXPECT_EQ(block->save(binaryStorage.get()), 0);
}

// A storage that takes no streams: every form answers the failure rather
// than success with nothing saved.
TEST_F(AdapterPersist, AStorageThatCannotTakeTheStreamsFailsTheSave) {
  AdapterPtr block = LoadedBlock(Specification(), "B1");
  for (const int format : {kNoFormat, 2, 7}) {
    SCOPED_TRACE(format);
    // The format has to be written while the storage still takes streams; only then is it reopened
    // read-only.
    StgPtr<IStorage> writable = StorageWithFormat(format);
    StgPtr<IStorage> readOnly;
    velt::platform::MemoryStorageOptions options;
    options.readOnly = true;
    ASSERT_EQ(velt::platform::ReopenMemoryStorage(writable.get(), options, readOnly.put()), S_OK);
    EXPECT_NE(block->save(readOnly.get()), 0);
    // The qualified call bypasses the adapter's override. Without it, a failure in the adapter's
    // part could hide a framework save that wrongly reports success.
    EXPECT_NE(block->ORXEOBlockImpl::save(readOnly.get()), 0);
  }
}

// A flowsheet saved to a compound file and opened again in a fresh block:
// the file is one other tools read, with the streams the block wrote.
TEST_F(AdapterPersist, ACompoundFileOnDiskRestoresTheMixerInAFreshBlock) {
  const std::string spec = "model=" + std::string(VELT_MODELS_DIR) + "/mixer5.dll";
  // The process id keeps test runs at the same time from sharing one file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("velt_persist_" + std::to_string(::getpid()) + ".stg");
  const std::string narrow = path.string();
  // Widens the path one char at a time, which suits plain ASCII paths.
  const std::wstring wpath(narrow.begin(), narrow.end());
  std::vector<std::pair<std::string, size_t>> written;
  {
    AdapterPtr block = LoadedBlock(spec, "MIX1");
    const value_t diag = [] {
      value_t v;
      value_set_int(&v, 6);
      return v;
    }();
    ASSERT_TRUE(block->attr_assign_value("DIAG_LEVEL", &diag));
    StgPtr<IStorage> file;
    ASSERT_EQ(StgCreateDocfile(wpath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, file.put()),
              S_OK);
    ASSERT_EQ(block->save(file.get()), 0);
    // The names are in sorted order because the external listing is sorted, and the two strings
    // are compared whole. A stream added here has to keep that order.
    for (const wchar_t* name : {L"CONTENTS", L"STGFORMAT", L"VELTEXPCONTENTS"}) {
      Bytes bytes;
      ASSERT_TRUE(ReadStream(file.get(), name, bytes));
      written.emplace_back(std::string(name, name + std::wcslen(name)), bytes.size());
    }
    // The commit, and the release of the file at the end of this scope, come before another
    // process and the exclusive reopening below use the file.
    ASSERT_EQ(file->Commit(STGC_DEFAULT), S_OK);
  }
  // An independent reader lists the streams as name=size joined by semicolons. A stream beyond the
  // three recorded would therefore also fail the comparison.
  const std::string command =
      "/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
      "print(';'.join(sorted('%s=%d' % ('/'.join(e), o.get_size('/'.join(e))) for e in o.listdir())))\" " +
      path.string();
  std::string listed;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listed += buffer;
    // A missing interpreter or olefile module ends with a nonzero status and fails the test; it
    // does not skip it.
    EXPECT_EQ(::pclose(pipe), 0);
  }
  std::string expected;
  for (const auto& [name, size] : written)
    expected += (expected.empty() ? "" : ";") + name + "=" + std::to_string(size);
  EXPECT_EQ(listed, expected + "\n");

  StgPtr<IStorage> reopened;
  ASSERT_EQ(StgOpenStorage(wpath.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, reopened.put()), S_OK);
  AdapterPtr fresh = NewBlock("MIX1");
  EXPECT_EQ(fresh->load(reopened.get()), 0);
  ASSERT_NE(fresh->Model(), nullptr);
  EXPECT_EQ(fresh->Specification(), spec);
  EXPECT_EQ(fresh->diag_level(), 6);
  EXPECT_NE(fresh->Model()->FindProperty("FEED.F1"), nullptr);
  // The storage is released before its file is removed.
  reopened.reset();
  std::filesystem::remove(path);
}

}  // namespace
