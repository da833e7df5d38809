// XML: a parser over expat that reports elements and character data to a handler, and
// XmlDocument, the handler that builds a tree of elements and text nodes from them.
#pragma once

#include "zrn/Exception.h"
#include "zrn/PointerArray.h"
#include "zrn/String.h"
#include "zrn/StringStringArray.h"

struct XML_ParserStruct;

namespace ZRN_NS {

class Writer;
class XmlDefaultHandler;
struct __XmlParse;

class ZRN_EXPORT XmlException : public Exception {
public:
    // expat's text for the parser's error and the line where it stopped.
    explicit XmlException(XML_ParserStruct* parser);
    // cause: the exception that made the text unreadable (owned), or NULL.
    explicit XmlException(const String& message, Exception* cause = NULL);
    String toString() const override;
    const std::type_info& typeInfo() const override;

protected:
    String __message;
};

// Parses one document held in memory.
class ZRN_EXPORT XmlParser : public Object {
public:
    XmlParser();
    ~XmlParser() override;
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // The document's own encoding declaration applies, else UTF-8. Malformed text throws
    // XmlException*, so is text the UTF-8 decoder refuses (its CharsetConvertException is the
    // cause); what the handler throws passes through.
    void parse(const ByteString& document, XmlDefaultHandler& handler);
    const std::type_info& typeInfo() const override;

private:
    XML_ParserStruct* __parser;
};

// Receives the events of a parse; by default they are only traced.
class ZRN_EXPORT XmlDefaultHandler {
    friend class XmlParser;

public:
    virtual const std::type_info& typeInfo() const;
    virtual ~XmlDefaultHandler();

protected:
    virtual void startElement(const String& name, const StringStringArray& attrs);
    virtual void endElement(const String& name);
    virtual void characters(const String& text);

    // expat's callbacks; the user data is the running parse.
    static void __startElement(void* userData, const char* name, const char** attrs);
    static void __endElement(void* userData, const char* name);
    static void __characters(void* userData, const char* s, int len);
};

class ZRN_EXPORT XmlNode : public Object {
public:
    explicit XmlNode(XmlNode* parent) : __parent(parent) {}
    XmlNode* parentNode() const { return __parent; }
    const std::type_info& typeInfo() const override;

protected:
    XmlNode* __parent;  // not owned
};

class ZRN_EXPORT XmlCharsNode : public XmlNode {
public:
    XmlCharsNode(XmlNode* parent, const String& text) : XmlNode(parent), __text(text) {}
    // The text as it is, unescaped.
    String toString() const override { return __text; }
    const std::type_info& typeInfo() const override;

protected:
    String __text;
};

class ZRN_EXPORT XmlElement : public XmlNode {
public:
    XmlElement(XmlNode* parent, const String& name, const StringStringArray& attrs);
    ~XmlElement() override;
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    const String& name() const { return __name; }
    const StringStringArray& attrs() const { return __attrs; }
    // XmlNode* in document order, owned by this element.
    const PointerArray& children() const { return __children; }
    // The element owns node from now on.
    void addChildNode(XmlNode* node);

    // All text of the subtree in document order, without markup.
    String innerText() const;
    // The children as XML, text escaped for HTML, a CR as "&#13;" (a parser gives it back as LF).
    // A character XML cannot hold (U+0001, U+FFFE, ...) in a name, value or text throws
    // XmlException*: no parser would read the result.
    String innerXml() const;
    // Also attribute values with TAB, LF and CR as "&#9;", "&#10;" and "&#13;", so that a parser
    // gives them back rather than blanks.
    String toString() const override;
    const std::type_info& typeInfo() const override;

protected:
    String __name;
    StringStringArray __attrs;
    PointerArray __children;
};

// Builds the tree of one document.
class ZRN_EXPORT XmlDocument : public XmlDefaultHandler {
public:
    XmlDocument();
    ~XmlDocument() override;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    const std::type_info& typeInfo() const override;
    // The top element's text, empty without one.
    virtual String toString() const;
    XmlElement* topElement() const { return __top; }

protected:
    void startElement(const String& name, const StringStringArray& attrs) override;
    void endElement(const String& name) override;
    void characters(const String& text) override;

    XmlElement* __current;
    XmlElement* __top;  // owned
};

ZRN_EXPORT Writer& operator<<(Writer& out, const XmlNode& node);
ZRN_EXPORT Writer& operator<<(Writer& out, const XmlDocument& doc);

}  // namespace ZRN_NS
