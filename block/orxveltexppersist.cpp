// The adapter's part of a saved block: the two texts that rebuild it, the
// model specification and the block name, in a stream of their own beside
// the framework part.  The storage's form ("STGFORMAT", which the framework
// part's save creates when missing) chooses the stream:
//   2:      "BLOCK_SPECIFIC_XML": i32 n, i32 n, then n bytes
//           "<blockSpecificData><param1>S</param1><param2>N</param2></blockSpecificData>"
//           (each param only when its text is not empty; texts unescaped);
//   other:  "VELTEXPCONTENTS": i32 L1, L1 bytes of S, i32 L2, L2 bytes of N.
// Loading reads that stream, loads the model and only then the framework
// part, whose attributes the model's block answers.
#include <cstring>
#include <string>
#include <string_view>

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "framework/core/orxpersist.h"
#include "framework/utils/rtovalue.h"
#include "platform/storage.h"

using velt::platform::StgPtr;

namespace {

constexpr int32_t kXmlFormat = 2;
constexpr int kNoModel = 2;
constexpr const wchar_t* kXmlStream = L"BLOCK_SPECIFIC_XML";
constexpr const wchar_t* kBinaryStream = L"VELTEXPCONTENTS";
constexpr std::string_view kOpen = "<blockSpecificData>";
constexpr std::string_view kClose = "</blockSpecificData>";

// The texts that rebuild the block.
struct SavedTexts {
  std::string specification;
  std::string blockName;
  bool hasSpecification = false;
  bool hasBlockName = false;
};

// The raw XML form has no escaping (stored files rely on it): a text that
// holds an end tag would end its param early on reading, so it is refused.
bool FitsRawXml(const std::string& text) { return text.find("</param") == std::string::npos; }

std::string BlockSpecificXml(const SavedTexts& texts) {
  std::string xml(kOpen);
  if (texts.hasSpecification) xml += "<param1>" + texts.specification + "</param1>";
  if (texts.hasBlockName) xml += "<param2>" + texts.blockName + "</param2>";
  xml += kClose;
  return xml;
}

HRESULT WriteLengthAndText(ORXIStreamWrapper& out, const std::string& text) {
  out << static_cast<int32_t>(text.size());
  out.WriteBytes(text.data(), text.size());
  return out.status();
}

HRESULT SaveTexts(IStorage* storage, int32_t format, const SavedTexts& texts) {
  const bool xml = format == kXmlFormat;
  if (xml && !(FitsRawXml(texts.specification) && FitsRawXml(texts.blockName))) return STG_E_CANTSAVE;
  ORXIStorageWrapper storageWrapper(storage);
  StgPtr<IStream> stream(storageWrapper.CreateStream(xml ? kXmlStream : kBinaryStream));
  if (!stream) return storageWrapper.status();
  ORXIStreamWrapper out(stream.get());
  if (xml) {
    const std::string text = BlockSpecificXml(texts);
    out << static_cast<int32_t>(text.size());
    return WriteLengthAndText(out, text);
  }
  WriteLengthAndText(out, texts.specification);
  return WriteLengthAndText(out, texts.blockName);
}

// The text between open and close tags, searched from `from`; false when
// the open tag is there without its close tag (a damaged text).  `from`
// moves past what was found.
bool FindParam(std::string_view text, std::string_view open, std::string_view close, size_t& from, std::string& value,
               bool& found) {
  found = false;
  const size_t start = text.find(open, from);
  if (start == std::string_view::npos) return true;
  const size_t begin = start + open.size();
  const size_t end = text.find(close, begin);
  if (end == std::string_view::npos) return false;
  value.assign(text.substr(begin, end - begin));
  found = true;
  from = end + close.size();
  return true;
}

// A text holding an end tag was never written by this form: the state is
// damaged, and a block loaded from it could not be saved back.
bool ParseBlockSpecificXml(std::string_view text, SavedTexts& texts) {
  size_t from = 0;
  if (!FindParam(text, "<param1>", "</param1>", from, texts.specification, texts.hasSpecification)) return false;
  if (!FindParam(text, "<param2>", "</param2>", from, texts.blockName, texts.hasBlockName)) return false;
  return FitsRawXml(texts.specification) && FitsRawXml(texts.blockName);
}

bool ReadXmlTexts(IStorage* storage, SavedTexts& texts) {
  ORXIStorageWrapper storageWrapper(storage);
  StgPtr<IStream> stream(storageWrapper.OpenStream(kXmlStream));
  if (!stream) return false;
  ORXIStreamWrapper in(stream.get());
  int32_t n = 0, again = 0;
  in >> n;
  if (!in.ok() || n < 0) return false;
  std::string text;
  if (n > 0) {
    in >> again;
    if (!in.ok() || again != n || !in.ReadText(text, static_cast<uint64_t>(n))) return false;
  }
  return ParseBlockSpecificXml(text, texts);
}

bool ReadLengthAndText(ORXIStreamWrapper& in, std::string& text, bool& present) {
  int32_t length = 0;
  in >> length;
  if (!in.ok() || length < 0) return false;
  present = length > 0;
  return in.ReadText(text, static_cast<uint64_t>(length));
}

bool ReadBinaryTexts(IStorage* storage, SavedTexts& texts) {
  ORXIStorageWrapper storageWrapper(storage);
  StgPtr<IStream> stream(storageWrapper.OpenStream(kBinaryStream));
  if (!stream) return false;
  ORXIStreamWrapper in(stream.get());
  return ReadLengthAndText(in, texts.specification, texts.hasSpecification) &&
         ReadLengthAndText(in, texts.blockName, texts.hasBlockName);
}

}  // namespace

void ORXVELTExp::instance_class(char* buffer) {
  static constexpr char kClassName[] = "VELTExp";
  if (buffer != nullptr) std::memcpy(buffer, kClassName, sizeof kClassName);
}

int ORXVELTExp::save(IStorage* storage) {
  // A twin's state is its block's, which saves it.
  if (IsEOAlterEgo()) return kNoModel;
  const int framework = ORXEOBlockImpl::save(storage);
  if (framework != 0) return framework;
  int32_t format = -1;
  if (!ReadStorageFormat(storage, format)) return STG_E_FILENOTFOUND;
  SavedTexts texts;
  texts.specification = m_specification;
  texts.blockName = m_blockName;
  texts.hasSpecification = !m_specification.empty();
  texts.hasBlockName = !m_blockName.empty();
  return SaveTexts(storage, format, texts);
}

int ORXVELTExp::load(IStorage* storage) {
  // Restoring is one assignment entry: a checktype suffix in the stored
  // state does not outlive it.
  const velt::CheckTypeScope restoring;
  if (m_model != nullptr || storage == nullptr) return kNoModel;
  int32_t format = -1;
  ReadStorageFormat(storage, format);
  SavedTexts texts;
  const bool read = format == kXmlFormat ? ReadXmlTexts(storage, texts) : ReadBinaryTexts(storage, texts);
  if (!read) return kNoModel;
  value_t specification;
  if (texts.hasSpecification) value_set_string(&specification, texts.specification.c_str());
  LoadModel(&specification, texts.hasBlockName ? texts.blockName.c_str() : nullptr);
  if (m_model == nullptr) return kNoModel;
  return ORXEOBlockImpl::load(storage);
}
