// The framework's XML helpers: a small document object model (elements with
// attributes and children, export to text, import with failure, node
// selection by XPath) and the typed attribute writers and readers that
// persistence code uses.  The model is pugixml's; this header keeps it out
// of its callers.
//
// Attribute texts are escaped on export and unescaped on import, so any
// text (quotes, '<', '&') comes back as it was written.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct value_t;

namespace pugi {
struct xml_node_struct;
class xml_document;
}  // namespace pugi

// A handle on an element of a document; it stays valid while the document
// lives and the element is not removed.  A default handle is null.
class ORXXmlElement {
 public:
  ORXXmlElement() = default;
  explicit operator bool() const { return node_ != nullptr; }

  std::string Name() const;
  // A new last child element.
  ORXXmlElement AppendChild(const char* name) const;
  ORXXmlElement FirstChild(const char* name) const;
  // The child elements of that name, in document order.
  std::vector<ORXXmlElement> Children(const char* name) const;
  // Elements selected by an XPath query from this element; nothing for a
  // query that does not parse or selects no elements.
  std::vector<ORXXmlElement> Select(const char* xpath) const;

  bool HasAttribute(const char* name) const;
  // The attribute's text; null when there is no such attribute.
  const char* Attribute(const char* name) const;
  void SetAttribute(const char* name, const char* text) const;

 private:
  friend class ORXXmlDocument;
  explicit ORXXmlElement(pugi::xml_node_struct* node) : node_(node) {}
  pugi::xml_node_struct* node_ = nullptr;
};

class ORXXmlDocument {
 public:
  ORXXmlDocument();
  ~ORXXmlDocument();
  ORXXmlDocument(const ORXXmlDocument&) = delete;
  ORXXmlDocument& operator=(const ORXXmlDocument&) = delete;

  // The document node: append the document element to it.
  ORXXmlElement Root() const;
  // The document as text.
  std::string Export() const;
  // Replaces the contents with the parsed text; false (and an empty
  // document) when the text is not well-formed XML.
  bool Import(const char* text, size_t size);

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

// A new, empty document.
std::unique_ptr<ORXXmlDocument> CreateDOM2();

void WriteStringAttribute(const ORXXmlElement& element, const char* name, const char* text);
// "1" for true, "0" for false.
void WriteBooleanAttribute(const ORXXmlElement& element, const char* name, bool b);
void WriteIntegerAttribute(const ORXXmlElement& element, const char* name, long long i);
// The host value's text: a string's or identifier's text, "1"/"0" for a
// logical, an integer in decimal, a real in the shortest form that reads
// back to the same double; nothing for an empty value.
void WriteValueToXML(const ORXXmlElement& element, const char* name, const value_t* value);

// False, with an empty text or 0, when the attribute is absent.  An integer
// is read from the leading digits of the text (0 when there are none, the
// int range's bound when it is out of range).
bool ReadStringAttribute(const ORXXmlElement& element, const char* name, std::string& text);
bool ReadIntegerAttribute(const ORXXmlElement& element, const char* name, int& value);

// Numbers from attribute texts, in the C locale; as the readers above.
int XmlTextToInteger(const char* text);
double XmlTextToReal(const char* text);
