// The framework part of a saved block: its included flag, attributes and
// ports, in the binary stream "CONTENTS" or as an XML document in the stream
// "XML".  "STGFORMAT" says which: 2 is the XML form, anything else (or no
// "STGFORMAT") the binary one.  Saving creates "STGFORMAT" when the storage
// has none, so that whoever saves after the framework part (a derived
// block) finds the form the storage uses.
//
// Stored state is outside input: a load first reads the whole binary stream
// into records, every count checked against what the stream still holds,
// and applies nothing unless all of it read; the XML form is parsed whole
// before anything is assigned.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "equations/krglobalstructureref.h"
#include "foundation/casefold.h"
#include "framework/core/orxpersist.h"
#include "framework/core/orxxml.h"
#include "framework/utils/historyprint.h"
#include "framework/utils/rtovalue.h"
#include "platform/storage.h"

using qarn::HistoryPrintf;
using velt::platform::StgPtr;

namespace {

constexpr int32_t kXmlFormat = 2;
constexpr int32_t kBinaryFormat = 1;
// Takes the place of a value kind in a port record. ReadPortRecord takes any negative kind as "not
// saved" before ReadValue could refuse it as unknown.
constexpr int32_t kNotSaved = -1;

// The port attributes a port record carries, in record order.
struct SavedPortAttribute {
  // Both loaders pass this number to port_assign_attr, so it names the attribute whatever its
  // place in the table.
  int number;         // the block's port attribute number
  const char* label;  // for the not-saved message
  const char* xmlName;
  // The XML form stores only the text of a port attribute, so the kind has to come from here at
  // load. The binary form stores the kind itself and does not use this field.
  int xmlKind;  // the kind the XML text is assigned as
};
// The order is part of the binary format: a record holds four values with no names, matched to
// this table by position alone. Adding, removing or reordering entries makes existing streams read
// wrongly. The XML form finds each value by xmlName, so there the order only decides which is
// assigned first.
constexpr std::array<SavedPortAttribute, 4> kSavedPortAttributes{{
    {0, "Port phase", "portPhase", VALUE_IDENTIFIER},
    {1, "Port spec", "portSpec", VALUE_IDENTIFIER},
    {3, "Port stream", "portStream", VALUE_STRING},
    {2, "Port type", "portType", VALUE_IDENTIFIER},
}};

// Smallest encodings of the records, by which counts are held to what the
// stream can hold.
constexpr uint64_t kMinAttributeRecordBytes = 4 + 1 + 1 + 4 + 4;
// Name length, then direction, type, substream type and variable count, then basis, stream length,
// default phase and phase, then four value kinds: 4 + 16 + 4 + 4 + 4 + 4 + 16 = 52 bytes. Empty
// strings, no variables and no value payloads give the minimum. A field added to the record must
// be added here too.
constexpr uint64_t kMinPortRecordBytes = 4 + 4 * 4 + 4 + 4 + 4 + 4 + 4 * 4;
constexpr uint64_t kVariableBytes = 4;

// Decides both what StorableValue leaves as it is and what ReadValue accepts, so a kind that
// passes on saving also passes on loading.
bool IsKnownKind(int kind) {
  return kind == VALUE_EMPTY || kind == VALUE_NUMBER || kind == VALUE_STRING || kind == VALUE_IDENTIFIER ||
         kind == VALUE_LOGICAL;
}

// A value as it is stored: kinds that have no stored form of their own (a
// choice among valid values, a list) are stored as their text, which an
// assignment reads back.
value_t StorableValue(const value_t& v) {
  if (IsKnownKind(v.kind)) return v;
  value_t text;
  value_set_string(&text, v.text.c_str());
  return text;
}

// Both forms fetch block attributes through here, so neither meets a kind outside IsKnownKind.
value_t AttributeValue(ORXEOBlockImpl& block, const char* name) {
  value_t v;
  block.attr_lookup_value(name, &v);
  return StorableValue(v);
}

// A port attribute's value, or nothing (with the message) when it is not
// usable and so is not saved.
std::optional<value_t> SavedPortValue(ORXEOBlockImpl& block, orx_port* port, const SavedPortAttribute& slot) {
  value_t v;
  block.port_attr_value(port, slot.number, &v);
  if (value_okay(&v)) return StorableValue(v);
  HistoryPrintf("%s for port %.128s in block %.128s is not OK and will not be saved \n", slot.label, port->name(),
                block.name());
  return std::nullopt;
}

// An attribute without a name still gives a record with an empty name, so the count written ahead
// of the records stays true.
const char* AttributeName(ORXEOBlockImpl& block, int i) {
  const char* name = block.attr_name(i);
  return name != nullptr ? name : "";
}

// ---- Binary form ---------------------------------------------------------------

HRESULT WriteContents(ORXEOBlockImpl& block, ORXIStreamWrapper& out) {
  out << block.included();
  const int n = block.attr_num();
  out << static_cast<int32_t>(n);
  // Attributes are numbered from 0, but ports and their variables from 1. A failed write ends the
  // loop early, and the status returned at the end reports it.
  for (int i = 0; i < n && out.ok(); ++i) {
    const char* name = AttributeName(block, i);
    const orx_attr_info_t* info = block.attr_lookup_info(name);
    const value_t value = AttributeValue(block, name);
    out << name << (info != nullptr && info->readOnly) << block.attr_lookup_ismodified(name)
        << static_cast<int32_t>(info != nullptr ? info->type : 0) << static_cast<int32_t>(value.kind);
    // The kind goes out just before the payload, because the reader needs it to know how to read
    // what follows.
    saveValueToIStream(out, &value, value.kind);
  }
  const int m = block.port_num();
  out << static_cast<int32_t>(m);
  for (int p = 1; p <= m && out.ok(); ++p) {
    orx_port* port = block.port_get(p);
    out << port->name() << static_cast<int32_t>(port->direction()) << static_cast<int32_t>(port->type())
        << static_cast<int32_t>(port->substream_type()) << static_cast<int32_t>(port->num_vars());
    for (int i = 1; i <= port->num_vars(); ++i) out << static_cast<int32_t>(port->var(i));
    // The default phase belongs to the orx_port class and not to one port, so every port record of
    // a save repeats it.
    out << static_cast<int32_t>(port->basis()) << port->stream() << static_cast<int32_t>(orx_port::default_phase())
        << static_cast<int32_t>(port->phase());
    for (const SavedPortAttribute& slot : kSavedPortAttributes) {
      if (const std::optional<value_t> value = SavedPortValue(block, port, slot)) {
        out << static_cast<int32_t>(value->kind);
        saveValueToIStream(out, &*value, value->kind);
      } else {
        // The marker has no payload. Without it the next attribute's kind would be read as this
        // one's, and all later fields would shift.
        out << kNotSaved;
      }
    }
  }
  return out.status();
}

// Holds only what ApplyContents uses. The stored modified flag and type are read too, but just to
// move past them.
struct AttributeRecord {
  std::string name;
  bool readOnly = false;
  value_t value;
};

struct PortRecord {
  std::string name;
  int32_t direction = 0, type = 0, substreamType = 0;
  std::vector<int32_t> vars;
  int32_t basis = 0;
  std::string stream;
  int32_t defaultPhase = 0, phase = 0;
  // Indexed like kSavedPortAttributes. An element without a value means the attribute was not
  // saved, and ApplyPortRecord then leaves the new port's own value alone.
  std::array<std::optional<value_t>, kSavedPortAttributes.size()> attributes;
};

// Staging area between reading and applying: ReadContents fills it without touching the block, so
// a stream that breaks off in its last port leaves the block as it was.
struct Contents {
  bool included = true;
  std::vector<AttributeRecord> attributes;
  std::vector<PortRecord> ports;
};

bool ReadValue(ORXIStreamWrapper& in, int32_t kind, value_t& value) {
  // The payload's layout depends on its kind, so after an unknown kind nothing further could be
  // read in step. Failing through the stream matters because ReadContents reports in.status(), not
  // this result.
  if (!IsKnownKind(kind)) return in.Fail(STG_E_DOCFILECORRUPT);
  return loadValueFromIStream(in, &value, kind);
}

bool ReadAttributeRecord(ORXIStreamWrapper& in, AttributeRecord& record) {
  bool modified = false;
  int32_t type = 0, kind = 0;
  in >> record.name >> record.readOnly >> modified >> type >> kind;
  // The stream is tested first because kind means nothing if one of the reads before it failed.
  return in.ok() && ReadValue(in, kind, record.value);
}

bool ReadPortRecord(ORXIStreamWrapper& in, PortRecord& record) {
  in >> record.name >> record.direction >> record.type >> record.substreamType;
  size_t k = 0;
  // The count is checked before the resize, so a damaged one cannot ask for a huge vector. With 40
  // bytes left, for example, at most 10 variables of 4 bytes can follow.
  if (!in.ReadCount(kVariableBytes, k)) return false;
  record.vars.resize(k);
  for (int32_t& v : record.vars) in >> v;
  in >> record.basis >> record.stream >> record.defaultPhase >> record.phase;
  for (std::optional<value_t>& attribute : record.attributes) {
    int32_t kind = kNotSaved;
    in >> kind;
    // Also catches failures in the variables and the fields after them, which are read without a
    // test of their own.
    if (!in.ok()) return false;
    if (kind < 0) continue;
    value_t value;
    if (!ReadValue(in, kind, value)) return false;
    attribute = std::move(value);
  }
  return in.ok();
}

// Returns S_OK only when every record was read. On any other result the contents may be partly
// filled and must not be applied.
HRESULT ReadContents(ORXIStreamWrapper& in, Contents& contents) {
  in >> contents.included;
  size_t n = 0;
  if (!in.ReadCount(kMinAttributeRecordBytes, n)) return in.status();
  contents.attributes.resize(n);
  for (AttributeRecord& record : contents.attributes)
    if (!ReadAttributeRecord(in, record)) return in.status();
  size_t m = 0;
  if (!in.ReadCount(kMinPortRecordBytes, m)) return in.status();
  contents.ports.resize(m);
  for (PortRecord& record : contents.ports)
    if (!ReadPortRecord(in, record)) return in.status();
  return in.status();
}

// A new port of the block, or null (the port released) when the block
// refuses it.
orx_port* AddPort(ORXEOBlockImpl& block, const std::string& name) {
  orx_port* port = orxport_create(name.c_str(), 0, 0);
  if (!block.port_add(port)) return port;
  port->release();
  return nullptr;
}

// A port the block refuses is skipped and the remaining ports are still applied. Attributes come
// last, once the port has its variables and other fields.
void ApplyPortRecord(ORXEOBlockImpl& block, const PortRecord& record) {
  orx_port* port = AddPort(block, record.name);
  if (port == nullptr) return;
  port->set_direction(record.direction);
  port->set_type(record.type, record.basis);
  port->set_substream_type(record.substreamType);
  port->set_num_vars(static_cast<int>(record.vars.size()));
  // Moves from the vector's 0-based index to the port's 1-based one: vars[0] becomes variable 1.
  for (size_t i = 0; i < record.vars.size(); ++i) port->set_var(static_cast<int>(i + 1), record.vars[i]);
  port->set_stream(record.stream.c_str());
  // Sets the value for the whole class, so after a load the last port's default phase stands.
  orx_port::set_default_phase(record.defaultPhase);
  port->set_phase(record.phase);
  for (size_t a = 0; a < kSavedPortAttributes.size(); ++a)
    if (record.attributes[a]) block.port_assign_attr(port, kSavedPortAttributes[a].number, &*record.attributes[a]);
}

void ApplyContents(ORXEOBlockImpl& block, const Contents& contents) {
  block.set_included(contents.included);
  // Read-only attributes are stored but not assigned. INCLUDED is left out because the flag was
  // already set from its own field at the head of the stream.
  for (const AttributeRecord& record : contents.attributes)
    if (!record.readOnly && record.name != "INCLUDED") block.attr_assign_value(record.name.c_str(), &record.value);
  for (const PortRecord& record : contents.ports) ApplyPortRecord(block, record);
}

HRESULT SaveContents(ORXEOBlockImpl& block, IStorage* storage) {
  ORXIStorageWrapper storageWrapper(storage);
  StgPtr<IStream> stream(storageWrapper.CreateStream(L"CONTENTS"));
  if (!stream) return storageWrapper.status();
  ORXIStreamWrapper out(stream.get());
  return WriteContents(block, out);
}

HRESULT LoadContents(ORXEOBlockImpl& block, IStorage* storage) {
  ORXIStorageWrapper storageWrapper(storage);
  StgPtr<IStream> stream(storageWrapper.OpenStream(L"CONTENTS"));
  if (!stream) return S_OK;  // nothing saved, nothing to load
  ORXIStreamWrapper in(stream.get());
  Contents contents;
  const HRESULT status = ReadContents(in, contents);
  if (status != S_OK) return status;
  ApplyContents(block, contents);
  return S_OK;
}

// ---- XML form --------------------------------------------------------------------

// The type text of a stored value; null for an empty one.
const char* XmlTypeOf(const value_t& v) {
  switch (v.kind) {
    case VALUE_STRING: return "string";
    case VALUE_IDENTIFIER: return "id";
    case VALUE_LOGICAL: return "bool";
    case VALUE_NUMBER: return v.number.isInt ? "int" : "double";
    default: return nullptr;
  }
}

// Reverses XmlTypeOf. A type text that matches none of the names, including the missing one of an
// empty value, gives a default-constructed value. A bool is read as an integer, so "0" is false
// and "1" is true.
value_t XmlValue(const std::string& type, const std::string& text) {
  value_t v;
  if (velt::EqualFolded(type.c_str(), "string"))
    value_set_string(&v, text.c_str());
  else if (velt::EqualFolded(type.c_str(), "id"))
    value_set_identifier(&v, text.c_str());
  else if (velt::EqualFolded(type.c_str(), "bool"))
    value_set_logical(&v, XmlTextToInteger(text.c_str()) != 0);
  else if (velt::EqualFolded(type.c_str(), "int"))
    value_set_int(&v, XmlTextToInteger(text.c_str()));
  else if (velt::EqualFolded(type.c_str(), "double"))
    value_set_real(&v, XmlTextToReal(text.c_str()));
  return v;
}

void WriteXmlAttributes(ORXEOBlockImpl& block, const ORXXmlElement& root) {
  const int n = block.attr_num();
  if (n <= 0) return;
  // The element and attribute names written here must match the path and names in
  // LoadXmlAttributes. A block without attributes gets no list element at all.
  const ORXXmlElement list = root.AppendChild("blockAttributes");
  for (int i = 0; i < n; ++i) {
    const char* name = AttributeName(block, i);
    const orx_attr_info_t* info = block.attr_lookup_info(name);
    const value_t value = AttributeValue(block, name);
    const ORXXmlElement e = list.AppendChild("blockAttribute");
    WriteStringAttribute(e, "name", name);
    // LoadXmlAttributes selects on the exact text "0" of this attribute, so it must be written for
    // every attribute, also when it is false.
    WriteBooleanAttribute(e, "readOnly", info != nullptr && info->readOnly);
    WriteBooleanAttribute(e, "modified", block.attr_lookup_ismodified(name));
    WriteIntegerAttribute(e, "baseType", info != nullptr ? info->type : 0);
    if (const char* type = XmlTypeOf(value)) WriteStringAttribute(e, "type", type);
    WriteValueToXML(e, "value", &value);
  }
}

void WriteXmlPorts(ORXEOBlockImpl& block, const ORXXmlElement& root) {
  const int m = block.port_num();
  if (m <= 0) return;
  const ORXXmlElement list = root.AppendChild("blockPorts");
  for (int p = 1; p <= m; ++p) {
    orx_port* port = block.port_get(p);
    const ORXXmlElement e = list.AppendChild("blockPort");
    WriteStringAttribute(e, "name", port->name());
    WriteIntegerAttribute(e, "direction", port->direction());
    WriteIntegerAttribute(e, "type", port->type());
    WriteIntegerAttribute(e, "sosType", port->substream_type());
    // Without variables the element is left out, and LoadXmlPortVariables then leaves the port's
    // variable count alone.
    if (port->num_vars() > 0) {
      const ORXXmlElement vars = e.AppendChild("variables");
      for (int i = 1; i <= port->num_vars(); ++i)
        WriteIntegerAttribute(vars.AppendChild("variable"), "index", port->var(i));
    }
    WriteIntegerAttribute(e, "basis", port->basis());
    WriteStringAttribute(e, "connectedStream", port->stream());
    WriteIntegerAttribute(e, "defaultPhase", orx_port::default_phase());
    WriteIntegerAttribute(e, "phase", port->phase());
    for (const SavedPortAttribute& slot : kSavedPortAttributes)
      if (const std::optional<value_t> value = SavedPortValue(block, port, slot))
        WriteStringAttribute(e, slot.xmlName, value_inq_text(&*value));
  }
}

void LoadXmlAttributes(ORXEOBlockImpl& block, const ORXXmlElement& root) {
  // The filter also passes over an element with no readOnly attribute, since only an exact "0"
  // matches.
  for (const ORXXmlElement& e : root.Select("//block/blockAttributes/blockAttribute[@readOnly=\"0\"]")) {
    // Declared inside the loop so that an attribute missing from one element cannot take over the
    // text of the element before.
    std::string name, type, text;
    ReadStringAttribute(e, "name", name);
    ReadStringAttribute(e, "type", type);
    ReadStringAttribute(e, "value", text);
    if (velt::EqualFolded(name.c_str(), "INCLUDED")) continue;
    const value_t value = XmlValue(type, text);
    block.attr_assign_value(name.c_str(), &value);
  }
}

// The port's variables come from the port element in hand: its
// variables/variable children, a missing index giving -1.
void LoadXmlPortVariables(orx_port* port, const ORXXmlElement& e) {
  const std::vector<ORXXmlElement> vars = e.FirstChild("variables").Children("variable");
  if (vars.empty()) return;
  // The count is set before the variables are stored. The second variable element, i = 1, then
  // becomes variable 2.
  port->set_num_vars(static_cast<int>(vars.size()));
  for (size_t i = 0; i < vars.size(); ++i) {
    int index = -1;
    if (!ReadIntegerAttribute(vars[i], "index", index)) index = -1;
    port->set_var(static_cast<int>(i + 1), index);
  }
}

void LoadXmlPort(ORXEOBlockImpl& block, const ORXXmlElement& e) {
  std::string name, stream;
  int direction = 0, sosType = 0, basis = 0, defaultPhase = 0, phase = 0;
  ReadStringAttribute(e, "name", name);
  ReadIntegerAttribute(e, "direction", direction);
  ReadIntegerAttribute(e, "sosType", sosType);
  ReadIntegerAttribute(e, "basis", basis);
  ReadIntegerAttribute(e, "defaultPhase", defaultPhase);
  ReadIntegerAttribute(e, "phase", phase);
  ReadStringAttribute(e, "connectedStream", stream);
  // A refused port is dropped with its variables and attributes, and load_xml goes on to the next
  // element.
  orx_port* port = AddPort(block, name);
  if (port == nullptr) return;
  port->set_direction(direction);
  port->set_substream_type(sosType);
  port->set_type(port->type(), basis);
  port->set_stream(stream.c_str());
  orx_port::set_default_phase(defaultPhase);
  port->set_phase(phase);
  // Variables before the attributes: the SPEC attribute reaches the
  // port's variables.
  LoadXmlPortVariables(port, e);
  for (const SavedPortAttribute& slot : kSavedPortAttributes) {
    std::string text;
    if (!ReadStringAttribute(e, slot.xmlName, text)) continue;  // not saved
    value_t value;
    if (slot.xmlKind == VALUE_STRING)
      value_set_string(&value, text.c_str());
    else
      value_set_identifier(&value, text.c_str());
    block.port_assign_attr(port, slot.number, &value);
  }
}

}  // namespace

// ---- Block operations ----------------------------------------------------------------

int ORXEOBlockImpl::save(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  int32_t format = -1;
  if (!ReadStorageFormat(storage, format)) {
    // The first save of the storage decides its form: the binary one.
    const HRESULT created = WriteStorageFormat(storage, kBinaryFormat);
    if (created != S_OK) return created;
    format = kBinaryFormat;
  }
  if (format == kXmlFormat) return save_xml(storage);
  return SaveContents(*this, storage);
}

int ORXEOBlockImpl::load(IStorage* storage) {
  // A named object, so it lasts until the function returns and covers every assignment the load
  // makes. load_xml holds one of its own, which nests inside this one when called from here.
  const velt::CheckTypeScope restoring;
  if (storage == nullptr) return E_POINTER;
  int32_t format = -1;
  if (ReadStorageFormat(storage, format) && format == kXmlFormat) return load_xml(storage);
  return LoadContents(*this, storage);
}

// Builds the whole document in memory first, and save_storage opens the stream only after that.
// Unlike save, it returns 0 for a null storage.
int ORXEOBlockImpl::save_xml(IStorage* storage) {
  if (storage == nullptr) return 0;
  const std::unique_ptr<ORXXmlDocument> document = CreateDOM2();
  const ORXXmlElement root = document->Root().AppendChild("block");
  WriteXmlAttributes(*this, root);
  WriteXmlPorts(*this, root);
  return save_storage(storage, document.get());
}

int ORXEOBlockImpl::load_xml(IStorage* storage) {
  const velt::CheckTypeScope restoring;
  if (storage == nullptr) return 0;
  // No "XML" stream: nothing was saved in this form.
  if (!StorageHasStream(storage, L"XML")) return 0;
  const std::unique_ptr<ORXXmlDocument> document = CreateDOM2();
  const int loaded = load_storage(storage, document.get());
  // A document that could not be read or parsed ends the load here, before the block has been
  // changed.
  if (loaded != 0) return loaded;
  const ORXXmlElement root = document->Root();
  LoadXmlAttributes(*this, root);
  for (const ORXXmlElement& e : root.Select("//block/blockPorts/blockPort")) LoadXmlPort(*this, e);
  return 0;
}

// Writes the text's byte count as a 64-bit integer and then the bytes without a terminator, so
// load_storage depends on the count to know how much to read. Null arguments give 1, while stream
// failures give the wrapper's status.
int ORXEOBlockImpl::save_storage(IStorage* storage, ORXXmlDocument* document) {
  if (storage == nullptr || document == nullptr) return 1;
  const std::string text = document->Export();
  ORXIStorageWrapper storageWrapper(storage);
  StgPtr<IStream> stream(storageWrapper.CreateStream(L"XML"));
  if (!stream) return storageWrapper.status();
  ORXIStreamWrapper out(stream.get());
  out << static_cast<int64_t>(text.size());
  out.WriteBytes(text.data(), text.size());
  return out.status();
}

// Unlike save_storage, it reports every failure as 1 and passes no stream status on.
int ORXEOBlockImpl::load_storage(IStorage* storage, ORXXmlDocument* document) {
  if (storage == nullptr || document == nullptr) return 1;
  ORXIStorageWrapper storageWrapper(storage);
  StgPtr<IStream> stream(storageWrapper.OpenStream(L"XML"));
  if (!stream) return 1;
  ORXIStreamWrapper in(stream.get());
  int64_t length = 0;
  in >> length;
  if (!in.ok()) return 1;
  // An empty text counts as success and leaves the document as it was created, so load_xml finds
  // no elements and assigns nothing. The test must come before the cast below, which would turn -1
  // into 18446744073709551615.
  if (length < 1) return 0;
  std::string text;
  if (!in.ReadText(text, static_cast<uint64_t>(length))) return 1;
  return document->Import(text.data(), text.size()) ? 0 : 1;
}
