// The framework part of a saved block: round trips in both forms, the
// storage-format table, and stored state that is damaged or hostile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/orxpersist.h"
#include "framework/core/orxport.h"
#include "framework/utils/rtovalue.h"
#include "tests/block/blockfixture.h"
#include "tests/block/persistsupport.h"

namespace {

using namespace persisttest;
using blocktest::BlockPtr;
using blocktest::MakeBlock;

constexpr int kNoFormat = -100;  // no "STGFORMAT" in the storage

// The kind goes in front of the printed value, so two values with the same text but different
// kinds do not compare equal.
std::string Attribute(ORXEOBlockImpl& block, const char* name) {
  value_t v;
  block.attr_lookup_value(name, &v);
  return std::to_string(v.kind) + ":" + value_print(&v);
}

std::vector<std::string> Attributes(ORXEOBlockImpl& block) {
  std::vector<std::string> out;
  // Attributes are counted from 0, while ports and their variables are counted from 1.
  for (int i = 0; i < block.attr_num(); ++i)
    out.push_back(std::string(block.attr_name(i)) + "=" + Attribute(block, block.attr_name(i)));
  return out;
}

// Flattens the ports into one string, so a single comparison covers their order, fields and
// variables. A port field not added here goes unchecked by the round trip; the process-wide
// default phase is left out and tested by itself.
std::string DescribePorts(ORXEOBlockImpl& block) {
  std::string out;
  for (int p = 1; p <= block.port_num(); ++p) {
    orx_port* port = block.port_get(p);
    out += std::string(port->name()) + " d" + std::to_string(port->direction()) + " t" + std::to_string(port->type()) +
           " b" + std::to_string(port->basis()) + " s" + std::to_string(port->substream_type()) + " ph" +
           std::to_string(port->phase()) + " [" + port->stream() + "] vars";
    for (int i = 1; i <= port->num_vars(); ++i) out += " " + std::to_string(port->var(i));
    out += ";";
  }
  return out;
}

// A block with attributes off their defaults and two ports.
BlockPtr EditedBlock() {
  BlockPtr block = MakeBlock("B1", 4);
  const value_t diag = blocktest::Int(7), pert = blocktest::Real(2.5e-5), move = blocktest::Logical(false);
  EXPECT_TRUE(block->attr_assign_value("DIAG_LEVEL", &diag));
  EXPECT_TRUE(block->attr_assign_value("PERT", &pert));
  EXPECT_TRUE(block->attr_assign_value("MOVE", &move));
  orx_port* feed = orxport_create("FEED", ORX_PORT_MOLE_FRAC, ORX_PORT_IN);
  feed->set_type(ORX_PORT_MOLE_FRAC, ORX_BASIS_MASS);
  feed->set_num_vars(3);
  // Variable 2 stays unset between two set ones, so the round trip also has to carry an unset slot
  // without shifting variable 3.
  feed->set_var(1, 3);
  feed->set_var(3, 5);
  feed->set_stream(std::string(600, 'S').c_str());  // longer than any fixed buffer
  feed->set_phase(ORX_PHASE_LIQUID);
  feed->set_substream_type(2);
  EXPECT_FALSE(block->port_add(feed));
  orx_port* product = orxport_create("PRODUCT", ORX_PORT_INFORMATION, ORX_PORT_OUT);
  product->set_phase(ORX_PHASE_VAPOR);
  EXPECT_FALSE(block->port_add(product));
  // The default phase belongs to the process, not to a port, and is written with each port record
  // at save time. A caller that wants to see it restored must change it between the save and the
  // load.
  orx_port::set_default_phase(ORX_PHASE_MIXED);
  return block;
}

StgPtr<IStorage> StorageWithFormat(int format) {
  StgPtr<IStorage> storage = NewStorage();
  if (format != kNoFormat) WriteStream(storage.get(), L"STGFORMAT", FormatBytes(format));
  return storage;
}

class FrameworkPersist : public ::testing::Test {
 protected:
  // Without this reset, the MIXED default left by EditedBlock would carry over into later tests in
  // the same process.
  void TearDown() override { orx_port::set_default_phase(ORX_PHASE_UNDEFINED); }
  qarn::ScopedOutputCapture history{rtHisDev};
};

// Absent, 2 and another number: 2 is the XML form and only it; everything
// else the binary form, and an absent format is created as 1 by the save.
TEST_F(FrameworkPersist, EachStorageFormatRoundTripsAttributesPortsAndVariables) {
  struct Case {
    int format;
    bool xml;
    int storedFormat;
  };
  // The last column shows that only an absent format is written: 2 and 7 must still be there
  // unchanged after the save.
  for (const Case c : {Case{kNoFormat, false, 1}, Case{2, true, 2}, Case{7, false, 7}}) {
    SCOPED_TRACE(c.format);
    BlockPtr saved = EditedBlock();
    StgPtr<IStorage> storage = StorageWithFormat(c.format);
    ASSERT_EQ(saved->save(storage.get()), 0);
    int32_t format = 0;
    ASSERT_TRUE(ReadStorageFormat(storage.get(), format));
    EXPECT_EQ(format, c.storedFormat);
    EXPECT_EQ(HasStream(storage.get(), L"XML"), c.xml);
    EXPECT_EQ(HasStream(storage.get(), L"CONTENTS"), !c.xml);

    // Clears the MIXED value that EditedBlock set, so finding it again after the load proves that
    // it came from the stream.
    orx_port::set_default_phase(ORX_PHASE_UNDEFINED);
    // The other name shows that the framework part loads into a block that is not called what the
    // saved one was.
    BlockPtr loaded = MakeBlock("B2", 4);
    ASSERT_EQ(loaded->load(storage.get()), 0);
    EXPECT_EQ(Attributes(*loaded), Attributes(*saved));
    EXPECT_EQ(DescribePorts(*loaded), DescribePorts(*saved));
    EXPECT_EQ(orx_port::default_phase(), ORX_PHASE_MIXED) << "the last port's default phase is the process's";
    EXPECT_TRUE(loaded->included());
  }
}

TEST_F(FrameworkPersist, BinaryContentsAreTheIncludedFlagAttributeRecordsAndPortRecords) {
  BlockPtr block = MakeBlock("B1", 4);
  orx_port* port = orxport_create("P1", ORX_PORT_USER, ORX_PORT_OUT);
  port->set_num_vars(1);
  port->set_var(1, 9);
  ASSERT_FALSE(block->port_add(port));
  StgPtr<IStorage> storage = NewStorage();
  ASSERT_EQ(block->save(storage.get()), 0);
  Bytes bytes;
  ASSERT_TRUE(ReadStream(storage.get(), L"CONTENTS", bytes));
  // One byte of flag and four of attribute count take up offsets 0 to 4, so the records begin at
  // 5.
  ASSERT_GT(bytes.size(), 5u);
  EXPECT_EQ(bytes[0], 1) << "included";
  EXPECT_EQ(GetI32(bytes, 1), block->attr_num());
  // The port record ends the stream: ... basis, stream, default phase,
  // phase, then PHASE (kind and text), SPEC not usable, STREAM, TYPE.
  Bytes tail;
  PutI32(tail, 0);  // basis
  PutI32(tail, 0);  // no stream
  // Nothing changes the process default between the save and this read, so it is the value the
  // save wrote.
  PutI32(tail, orx_port::default_phase());
  PutI32(tail, port->phase());
  PutI32(tail, VALUE_IDENTIFIER);
  PutI32(tail, static_cast<int32_t>(std::string(orxPortPhaseName(port->phase())).size()));
  PutText(tail, orxPortPhaseName(port->phase()));
  // A kind of -1 stands alone, with no length or text after it. A reader that expected a length
  // here would misread everything that follows.
  PutI32(tail, -1);
  PutI32(tail, VALUE_IDENTIFIER);
  // An empty STREAM still has its kind and a zero length, unlike the unusable SPEC before it.
  PutI32(tail, 0);
  PutI32(tail, VALUE_IDENTIFIER);
  PutI32(tail, static_cast<int32_t>(std::string(orxPortTypeName(ORX_PORT_USER, 0)).size()));
  PutText(tail, orxPortTypeName(ORX_PORT_USER, 0));
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(Bytes(bytes.end() - static_cast<std::ptrdiff_t>(tail.size()), bytes.end()), tail);
  // The value left out of the record must also be reported in the history, with this exact text.
  EXPECT_NE(history.text().find("Port spec for port P1 in block B1 is not OK and will not be saved \n"),
            std::string::npos);
}

TEST_F(FrameworkPersist, EveryTruncationOrOversizeCountOfContentsFailsAndChangesNothing) {
  BlockPtr saved = EditedBlock();
  StgPtr<IStorage> storage = NewStorage();
  ASSERT_EQ(saved->save(storage.get()), 0);
  Bytes whole;
  ASSERT_TRUE(ReadStream(storage.get(), L"CONTENTS", whole));
  BlockPtr pristine = MakeBlock("B2", 4);
  // The attributes of an untouched block are the yardstick: after a failed load the block must
  // still match them.
  const std::vector<std::string> before = Attributes(*pristine);
  // Cut 0 leaves a stream that exists but is empty, and that must fail. A storage without the
  // stream is a different case, and there the load succeeds.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    WriteStream(storage.get(), L"CONTENTS", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    // A fresh block for each cut keeps one failed load from hiding or causing changes seen in the
    // next.
    BlockPtr block = MakeBlock("B2", 4);
    EXPECT_NE(block->load(storage.get()), 0);
    EXPECT_EQ(block->port_num(), 0);
    // Late cuts fall inside the port records, after complete attribute records. The attributes
    // must still be unchanged, so a load may not apply what it has read until the whole stream has
    // proved good.
    EXPECT_EQ(Attributes(*block), before);
  }
  // Counts and lengths beyond the stream: the attribute count, the first
  // name's length, each at the largest value and negative.
  for (const size_t at : {size_t{1}, size_t{5}}) {
    // The largest value tests the comparison with the bytes left. -1 tests the sign, since read as
    // unsigned it would be 4294967295.
    for (const int32_t bad : {INT32_MAX, -1}) {
      Bytes damaged = whole;
      // Overwrites four bytes, low byte first. INT32_MAX at offset 1 puts FF FF FF 7F into bytes 1
      // to 4, the attribute count.
      for (int i = 0; i < 4; ++i)
        damaged[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(bad) >> (8 * i));
      WriteStream(storage.get(), L"CONTENTS", damaged);
      BlockPtr block = MakeBlock("B2", 4);
      EXPECT_NE(block->load(storage.get()), 0) << at << " " << bad;
      EXPECT_EQ(Attributes(*block), before);
    }
  }
}

TEST_F(FrameworkPersist, NoContentsLoadsNothingAndSucceeds) {
  BlockPtr block = MakeBlock("B1", 4);
  StgPtr<IStorage> storage = NewStorage();
  // A storage without the stream is no error: the load answers 0 and leaves the block without
  // ports.
  EXPECT_EQ(block->load(storage.get()), 0);
  EXPECT_EQ(block->port_num(), 0);
}

std::string XmlText(IStorage* storage) {
  Bytes bytes;
  EXPECT_TRUE(ReadStream(storage, L"XML", bytes));
  // The text starts after an eight-byte length, which this helper does not check. Returning early
  // keeps the iterator below within a shorter stream.
  if (bytes.size() < 8) return "";
  return std::string(bytes.begin() + 8, bytes.end());
}

// The length is passed apart from the text, so a test can store one that does not match it.
void WriteXml(IStorage* storage, const std::string& text, int64_t length) {
  Bytes bytes;
  PutI64(bytes, length);
  PutText(bytes, text);
  WriteStream(storage, L"XML", bytes);
}

TEST_F(FrameworkPersist, XmlFormHasTheElementsItNeedsAndNoPortsElementWithoutPorts) {
  BlockPtr block = MakeBlock("B1", 4);
  StgPtr<IStorage> storage = StorageWithFormat(2);
  ASSERT_EQ(block->save(storage.get()), 0);
  Bytes bytes;
  ASSERT_TRUE(ReadStream(storage.get(), L"XML", bytes));
  const std::string text = XmlText(storage.get());
  Bytes length;
  PutI64(length, static_cast<int64_t>(text.size()));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), length);
  EXPECT_NE(text.find("<block><blockAttributes><blockAttribute name=\"DERIV_METHOD\" readOnly=\"0\""),
            std::string::npos)
      << text;
  // A search for the bare name catches the start tag, the end tag and an empty element alike.
  EXPECT_EQ(text.find("blockPorts"), std::string::npos);
}

// Hand-written documents: a port whose name the block refuses (a quote) is
// released and the next port still gets its variables from its own
// element; a long value and an "INCLUDED" attribute marked writable.
TEST_F(FrameworkPersist, XmlPortsTakeVariablesFromTheirOwnElementAndRefusedPortsAreReleased) {
  const std::string longStream(700, 'L');
  // Both ports have variables, and the first is refused because its name decodes to P"1. If
  // variables were matched by position in the document, P2 would get index 1 from the refused port
  // and not its own 4 and 6.
  const std::string xml =
      "<block><blockAttributes>"
      "<blockAttribute name=\"DIAG_LEVEL\" readOnly=\"0\" type=\"int\" value=\"9\"/>"
      "<blockAttribute name=\"included\" readOnly=\"0\" type=\"bool\" value=\"0\"/>"
      "<blockAttribute name=\"PERT\" readOnly=\"1\" type=\"double\" value=\"0.5\"/>"
      "</blockAttributes><blockPorts>"
      "<blockPort name=\"P&quot;1\" direction=\"4\"><variables><variable index=\"1\"/></variables></blockPort>"
      "<blockPort name=\"P2\" direction=\"8\" basis=\"1\" phase=\"2\" connectedStream=\"" +
      longStream +
      "\" portType=\"INFORMATION\"><variables><variable index=\"4\"/><variable/><variable index=\"6\"/></variables>"
      "</blockPort></blockPorts></block>";
  StgPtr<IStorage> storage = StorageWithFormat(2);
  WriteXml(storage.get(), xml, static_cast<int64_t>(xml.size()));
  BlockPtr block = MakeBlock("B1", 4);
  // Taken before the load, because PERT is marked readOnly="1" in the document and its stored 0.5
  // must be passed over.
  const std::string pertBefore = Attribute(*block, "PERT");
  ASSERT_EQ(block->load(storage.get()), 0);
  EXPECT_EQ(block->diag_level(), 9);
  EXPECT_EQ(Attribute(*block, "PERT"), pertBefore);
  // The document says 0 and marks the attribute writable, yet the flag stays as the block had it.
  EXPECT_TRUE(block->included());
  ASSERT_EQ(block->port_num(), 1);
  orx_port* port = block->port_get(1);
  EXPECT_STREQ(port->name(), "P2");
  EXPECT_EQ(port->stream(), longStream);
  EXPECT_EQ(port->phase(), ORX_PHASE_LIQUID);
  EXPECT_EQ(port->type(), ORX_PORT_INFORMATION);
  ASSERT_EQ(port->num_vars(), 3);
  EXPECT_EQ(port->var(1), 4);
  // A variable element without an index keeps its place and reads as -1, so 6 stays the third
  // variable and does not move up to second.
  EXPECT_EQ(port->var(2), -1);
  EXPECT_EQ(port->var(3), 6);
}

TEST_F(FrameworkPersist, DamagedXmlStreamsFailAndChangeNothing) {
  const std::string good = "<block><blockPorts><blockPort name=\"P1\"/></blockPorts></block>";
  struct Case {
    std::string text;
    int64_t length;
    int answer;
  };
  // The complete text is 62 bytes. The first case stores 59 with the length 59, so only the parser
  // can object; the second claims 63. The last two hold the full text, but a length of zero or
  // less means that none of it is read, and the load succeeds without a port.
  const std::vector<Case> cases = {
      {good.substr(0, good.size() - 3), static_cast<int64_t>(good.size()) - 3, 1},  // not well-formed
      {good, static_cast<int64_t>(good.size()) + 1, 1},                             // longer than the stream
      {good, INT64_MAX, 1},
      {good, 0, 0},  // an empty document: nothing to load
      {good, -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    StgPtr<IStorage> storage = StorageWithFormat(2);
    WriteXml(storage.get(), c.text, c.length);
    BlockPtr block = MakeBlock("B1", 4);
    EXPECT_EQ(block->load(storage.get()), c.answer);
    EXPECT_EQ(block->port_num(), 0);
  }
  StgPtr<IStorage> shortLength = StorageWithFormat(2);
  // Three bytes cannot hold the eight-byte length. This must fail, not pass for a length of zero,
  // which would succeed.
  WriteStream(shortLength.get(), L"XML", Bytes{1, 0, 0});
  EXPECT_EQ(MakeBlock("B1", 4)->load(shortLength.get()), 1);
}

// The included flag travels in the binary form only: its record is skipped
// and the flag applied by itself; the XML form leaves the block's own.
class FrameworkPersistIncluded : public blocktest::BlockTest {};

TEST_F(FrameworkPersistIncluded, TheBinaryFormRestoresTheIncludedFlagAndTheXmlFormLeavesIt) {
  Place();
  for (const int format : {kNoFormat, 2}) {
    SCOPED_TRACE(format);
    // The flag is off when saved and switched on again before the load. The binary form therefore
    // brings back false, while the XML form leaves the true set just before, which is why the
    // expected value is format == 2.
    block->set_included(false);
    StgPtr<IStorage> storage = StorageWithFormat(format);
    ASSERT_EQ(block->save(storage.get()), 0);
    block->set_included(true);
    ASSERT_EQ(block->load(storage.get()), 0);
    EXPECT_EQ(block->included(), format == 2);
  }
}

// Nesting far deeper than any block writes: parsed, selected and released
// without a walk that recurses by depth.
TEST_F(FrameworkPersist, DeeplyNestedXmlLoadsWithoutHarm) {
  constexpr int kDepth = 200000;
  std::string xml = "<block><blockPorts><blockPort name=\"P1\"><variables><variable index=\"3\"/></variables>";
  // The nested elements sit inside the port's own element, after its variables, so a search for
  // the variables under that port meets the whole depth.
  for (int i = 0; i < kDepth; ++i) xml += "<x>";
  for (int i = 0; i < kDepth; ++i) xml += "</x>";
  xml += "</blockPort></blockPorts></block>";
  StgPtr<IStorage> storage = StorageWithFormat(2);
  WriteXml(storage.get(), xml, static_cast<int64_t>(xml.size()));
  BlockPtr block = MakeBlock("B1", 4);
  ASSERT_EQ(block->load(storage.get()), 0);
  ASSERT_EQ(block->port_num(), 1);
  // The index in front of the nesting is still found, so the depth neither stops the parse nor
  // loses the port's variables.
  EXPECT_EQ(block->port_get(1)->var(1), 3);
}

}  // namespace
