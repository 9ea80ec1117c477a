/*
 * Keeps pugixml behind element handles that tolerate null, and turns typed values into attribute
 * text and back. Element methods rebuild a pugixml node from the stored pointer and hand back new
 * handles; typed writers store through SetAttribute, and readers start from Attribute. Handles own
 * nothing: the document owns the tree, so an Import, which resets it, invalidates element handles
 * and attribute texts obtained before.
 */
#include "framework/core/orxxml.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <pugixml.hpp>

#include "framework/utils/rtovalue.h"

namespace {

pugi::xml_node Node(pugi::xml_node_struct* n) { return pugi::xml_node(n); }

}  // namespace

// ---- Elements ----------------------------------------------------------------

std::string ORXXmlElement::Name() const { return Node(node_).name(); }

ORXXmlElement ORXXmlElement::AppendChild(const char* name) const {
  if (node_ == nullptr) return {};
  // When pugixml cannot add the child it answers a null node, which becomes a null handle here.
  return ORXXmlElement(Node(node_).append_child(name).internal_object());
}

ORXXmlElement ORXXmlElement::FirstChild(const char* name) const {
  if (node_ == nullptr) return {};
  // A missing child gives a null handle, so chained lookups need a check only at the end.
  return ORXXmlElement(Node(node_).child(name).internal_object());
}

std::vector<ORXXmlElement> ORXXmlElement::Children(const char* name) const {
  std::vector<ORXXmlElement> out;
  if (node_ == nullptr) return out;
  for (pugi::xml_node child : Node(node_).children(name)) out.push_back(ORXXmlElement(child.internal_object()));
  return out;
}

std::vector<ORXXmlElement> ORXXmlElement::Select(const char* xpath) const {
  std::vector<ORXXmlElement> out;
  if (node_ == nullptr || xpath == nullptr) return out;
  try {
    // A query may also hit attributes or text. An attribute hit has a null node(), so the type
    // test drops it: "@id" selects nothing. The set is not sorted here, so document order is not
    // guaranteed.
    for (const pugi::xpath_node& hit : Node(node_).select_nodes(xpath))
      if (hit.node().type() == pugi::node_element) out.push_back(ORXXmlElement(hit.node().internal_object()));
  } catch (const pugi::xpath_exception&) {
    out.clear();
  } catch (const std::bad_alloc&) {
    // push_back can run out of memory after some hits are stored; clearing turns a partial
    // selection into none.
    out.clear();
  }
  return out;
}

bool ORXXmlElement::HasAttribute(const char* name) const { return Attribute(name) != nullptr; }

const char* ORXXmlElement::Attribute(const char* name) const {
  if (node_ == nullptr || name == nullptr) return nullptr;
  const pugi::xml_attribute a = Node(node_).attribute(name);
  // An attribute that is present but empty gives "", not null; HasAttribute relies on that
  // difference.
  return a ? a.value() : nullptr;
}

void ORXXmlElement::SetAttribute(const char* name, const char* text) const {
  if (node_ == nullptr || name == nullptr) return;
  pugi::xml_node node = Node(node_);
  pugi::xml_attribute a = node.attribute(name);
  // Appending only when the attribute is absent makes a second write replace the value instead of
  // adding a duplicate name.
  if (!a) a = node.append_attribute(name);
  a.set_value(text != nullptr ? text : "");
}

// ---- Documents -----------------------------------------------------------------

ORXXmlDocument::ORXXmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
// Defined here because the header only forward-declares xml_document, and unique_ptr needs the
// complete type to delete it.
ORXXmlDocument::~ORXXmlDocument() = default;

ORXXmlElement ORXXmlDocument::Root() const { return ORXXmlElement(doc_->internal_object()); }

std::string ORXXmlDocument::Export() const {
  struct Collect final : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  } out;
  // pugixml calls write repeatedly with chunks, hence the append. Raw format adds no indentation
  // or line breaks, but an XML declaration is still written.
  doc_->save(out, "", pugi::format_raw);
  return std::move(out.text);
}

bool ORXXmlDocument::Import(const char* text, size_t size) {
  // Resetting before the null check leaves the document empty for null text too.
  doc_->reset();
  if (text == nullptr) return false;
  const pugi::xml_parse_result result = doc_->load_buffer(text, size);
  if (result) return true;
  // A failed parse can leave the nodes read before the error; this drops them. Empty text also
  // ends here, having no document element.
  doc_->reset();
  return false;
}

std::unique_ptr<ORXXmlDocument> CreateDOM2() { return std::make_unique<ORXXmlDocument>(); }

// ---- Typed attributes ------------------------------------------------------------

void WriteStringAttribute(const ORXXmlElement& element, const char* name, const char* text) {
  element.SetAttribute(name, text);
}

void WriteBooleanAttribute(const ORXXmlElement& element, const char* name, bool b) {
  element.SetAttribute(name, b ? "1" : "0");
}

void WriteIntegerAttribute(const ORXXmlElement& element, const char* name, long long i) {
  // The longest long long, with its sign, takes 20 characters. to_chars writes no terminator, so
  // the std::string supplies it.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, i).ptr;
  element.SetAttribute(name, std::string(buffer, end).c_str());
}

// A null or empty value writes nothing, so an attribute already there keeps its old text.
void WriteValueToXML(const ORXXmlElement& element, const char* name, const value_t* value) {
  if (value == nullptr) return;
  switch (value->kind) {
    case VALUE_NUMBER:
      if (value->number.isInt) {
        WriteIntegerAttribute(element, name, value->number.ival);
      } else {
        // The shortest round-trip form of a double needs at most 24 characters. A real 2.0 is
        // written as "2", just like the integer.
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value->number.rval).ptr;
        element.SetAttribute(name, std::string(buffer, end).c_str());
      }
      break;
    case VALUE_LOGICAL: WriteBooleanAttribute(element, name, value->logical); break;
    case VALUE_EMPTY: break;
    default: element.SetAttribute(name, value->text.c_str()); break;
  }
}

bool ReadStringAttribute(const ORXXmlElement& element, const char* name, std::string& text) {
  const char* found = element.Attribute(name);
  text = found != nullptr ? found : "";
  return found != nullptr;
}

bool ReadIntegerAttribute(const ORXXmlElement& element, const char* name, int& value) {
  const char* found = element.Attribute(name);
  value = found != nullptr ? XmlTextToInteger(found) : 0;
  return found != nullptr;
}

int XmlTextToInteger(const char* text) {
  if (text == nullptr) return 0;
  const char* begin = text;
  while (*begin == ' ' || *begin == '\t') ++begin;
  // from_chars accepts neither leading blanks nor a plus sign, so both are skipped first.
  if (*begin == '+') ++begin;
  long long n = 0;
  const auto [end, ec] = std::from_chars(begin, begin + std::strlen(begin), n);
  // On overflow from_chars leaves n untouched, so the sign character picks the bound.
  if (ec == std::errc::result_out_of_range) return *begin == '-' ? INT_MIN : INT_MAX;
  if (ec != std::errc() || end == begin) return 0;
  // 3000000000 fits long long but not int, so it is clamped to INT_MAX.
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

double XmlTextToReal(const char* text) {
  if (text == nullptr) return 0.0;
  const char* begin = text;
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '+') ++begin;
  double x = 0.0;
  const auto [end, ec] = std::from_chars(begin, begin + std::strlen(begin), x);
  // Trailing text is ignored, so "1.5e3x" gives 1500. Out-of-range text such as "1e999" gives 0.0,
  // not a bound as for integers. "inf" and "nan" do parse, so the result may not be finite.
  return ec == std::errc() ? x : 0.0;
}
