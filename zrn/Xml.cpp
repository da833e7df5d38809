#define ZRN_SOURCE_FILE "zrn/Xml"
#include "zrn/Xml.h"

#ifndef XML_DTD
#define XML_DTD 1  // the system library is built with it; it declares the entity limits
#endif
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zrn/CharsetDecoder.h"
#include "zrn/Writer.h"

namespace ZRN_NS {

namespace {

// Entity expansion beyond this factor of the input is refused once the output passes the
// threshold: documents that expand a few bytes into gigabytes ("billion laughs").
const float MAX_AMPLIFICATION = 100.0f;
const unsigned long long AMPLIFICATION_THRESHOLD = 8ull << 20;

// XML_Parse takes an int length; longer documents go in pieces of this size.
const size_t PIECE = (size_t)1 << 30;

String decode(const char* s) { return UTF8Decoder::decode(s, std::strlen(s)); }

}  // namespace

// One running parse: expat's user data. A handler's exception stops expat and is thrown
// again once XML_Parse has returned, so it never crosses expat's own frames.
struct __XmlParse {
    XmlDefaultHandler* handler;
    XML_Parser parser;
    std::exception_ptr error;

    // Expat's UTF-8 as text. What the decoder refuses (a byte-order mark that ends the text) is text
    // of the document that cannot be read: XmlException*, with the decoder's exception as its cause.
    String text(const char* s, size_t n) const {
        try {
            return UTF8Decoder::decode(s, n);
        } catch (CharsetConvertException* e) {
            throw ZRN_NEW XmlException(String::format(L"text that cannot be decoded at line %llu",
                                                      (unsigned long long)XML_GetCurrentLineNumber(parser)),
                                       e);
        }
    }
    String text(const char* s) const { return text(s, std::strlen(s)); }

    template <class F>
    static void call(void* userData, F f) {
        __XmlParse* p = static_cast<__XmlParse*>(userData);
        if (p->error) return;
        try {
            f(*p);
        } catch (...) {
            p->error = std::current_exception();
            XML_StopParser(p->parser, XML_FALSE);
        }
    }
};

// ---- XmlException

XmlException::XmlException(XML_ParserStruct* parser) {
    const char* text = XML_ErrorString(XML_GetErrorCode(parser));
    __message = String::format(L"%ls at line %llu", decode(text != NULL ? text : "").data(),
                               (unsigned long long)XML_GetCurrentLineNumber(parser));
}

XmlException::XmlException(const String& message, Exception* cause) : Exception(cause), __message(message) {}

String XmlException::toString() const { return __message; }

const std::type_info& XmlException::typeInfo() const { return typeid(XmlException); }

// ---- XmlParser

XmlParser::XmlParser() : __parser(XML_ParserCreate(NULL)) {
    if (__parser == NULL) __throwOutOfMemory();
    if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(__parser, MAX_AMPLIFICATION) ||
        !XML_SetBillionLaughsAttackProtectionActivationThreshold(__parser, AMPLIFICATION_THRESHOLD)) {
        XML_ParserFree(__parser);
        throw ZRN_NEW XmlException(String(L"XML entity expansion limits could not be set"));
    }
}

XmlParser::~XmlParser() { XML_ParserFree(__parser); }

const std::type_info& XmlParser::typeInfo() const { return typeid(XmlParser); }

void XmlParser::parse(const ByteString& document, XmlDefaultHandler& handler) {
    __XmlParse run{&handler, __parser, nullptr};
    XML_SetUserData(__parser, &run);
    XML_SetElementHandler(__parser, &XmlDefaultHandler::__startElement, &XmlDefaultHandler::__endElement);
    XML_SetCharacterDataHandler(__parser, &XmlDefaultHandler::__characters);

    const char* data = document.data();
    size_t left = document.length();
    XML_Status status;
    do {
        size_t n = left > (size_t)INT_MAX ? PIECE : left;
        status = XML_Parse(__parser, data, (int)n, n == left);
        data += n;
        left -= n;
    } while (status == XML_STATUS_OK && left > 0);
    XML_SetUserData(__parser, NULL);

    if (run.error) std::rethrow_exception(run.error);
    if (status != XML_STATUS_OK) throw ZRN_NEW XmlException(__parser);
}

// ---- XmlDefaultHandler

XmlDefaultHandler::~XmlDefaultHandler() {}

const std::type_info& XmlDefaultHandler::typeInfo() const { return typeid(XmlDefaultHandler); }

void XmlDefaultHandler::startElement(const String& name, const StringStringArray& attrs) {
    ZRN_TRACE(L"startElement[%ls], attrs[%ls]\n", name.data(), attrs.toString().data());
    (void)name;
    (void)attrs;
}

void XmlDefaultHandler::endElement(const String& name) {
    ZRN_TRACE(L"endElement[%ls]\n", name.data());
    (void)name;
}

void XmlDefaultHandler::characters(const String& text) {
    ZRN_TRACE(L"characters[%ls]\n", text.data());
    (void)text;
}

void XmlDefaultHandler::__startElement(void* userData, const char* name, const char** attrs) {
    __XmlParse::call(userData, [&](const __XmlParse& p) {
        StringStringArray pairs;
        for (size_t i = 0; attrs[i] != NULL; i += 2) pairs.add(StringString(p.text(attrs[i]), p.text(attrs[i + 1])));
        p.handler->startElement(p.text(name), pairs);
    });
}

void XmlDefaultHandler::__endElement(void* userData, const char* name) {
    __XmlParse::call(userData, [&](const __XmlParse& p) { p.handler->endElement(p.text(name)); });
}

void XmlDefaultHandler::__characters(void* userData, const char* s, int len) {
    __XmlParse::call(userData, [&](const __XmlParse& p) { p.handler->characters(p.text(s, (size_t)len)); });
}

// ---- the tree

const std::type_info& XmlNode::typeInfo() const { return typeid(XmlNode); }

const std::type_info& XmlCharsNode::typeInfo() const { return typeid(XmlCharsNode); }

XmlElement::XmlElement(XmlNode* parent, const String& name, const StringStringArray& attrs)
    : XmlNode(parent), __name(name), __attrs(attrs) {}

// Descendants are taken over into this element's own list before their element goes, so
// a deep tree is freed without recursion.
XmlElement::~XmlElement() {
    while (__children.size() > 0) {
        size_t last = __children.size() - 1;
        XmlNode* node = static_cast<XmlNode*>(__children[last]);
        __children.erase(last);
        if (XmlElement* e = dynamic_cast<XmlElement*>(node)) {
            __children.add(e->__children);
            e->__children.clear();
        }
        node->destroy();
    }
}

const std::type_info& XmlElement::typeInfo() const { return typeid(XmlElement); }

void XmlElement::addChildNode(XmlNode* node) {
    // The array grows to exactly what it needs; at each power of two the room is doubled ahead
    // (growing keeps the room when the size is cut back), so n children cost log n moves, not n.
    size_t n = __children.size();
    if (n >= 4 && (n & (n - 1)) == 0) {
        __children.resize(2 * n);
        __children.resize(n);
    }
    __children.add(node);
}

namespace {

// Whether XML 1.0 can hold c at all (its Char production), escaped or not.
bool isXmlChar(wchar_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void refuseUnwritable(const String& text) {
    for (size_t i = 0; i < text.length(); ++i)
        if (!isXmlChar(text[i]))
            throw ZRN_NEW XmlException(
                String::format(L"character U+%04X cannot be written in XML", (unsigned)(uint32_t)text[i]));
}

// XML 1.0's NameStartChar and NameChar, the colon left out (XML namespaces give it its place).
bool isNameStart(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(wchar_t c) {
    return isNameStart(c) || c == L'-' || c == L'.' || (c >= L'0' && c <= L'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A name without a colon.
bool isNcName(const wchar_t* b, const wchar_t* e) {
    if (b == e || !isNameStart(*b)) return false;
    while (++b < e)
        if (!isNameChar(*b)) return false;
    return true;
}

// A name of XML 1.0 that XML namespaces also read: a name without a colon, or two joined by one.
void refuseName(const String& name) {
    refuseUnwritable(name);
    const wchar_t* b = name.data();
    const wchar_t* e = b + name.length();
    const wchar_t* colon = std::find(b, e, L':');
    bool valid = isNcName(b, colon) && (colon == e || isNcName(colon + 1, e));
    if (!valid) throw ZRN_NEW XmlException(String::format(L"\"%ls\" is no XML name", name.data()));
}

// The entities of HTML mode (&quot; &amp; &#39; &lt; &gt;), and character references for what a
// parser would not give back as it is: a CR anywhere (a parser turns line ends into LF), a TAB or
// LF in an attribute value (a parser turns them into blanks). A character XML cannot hold throws
// XmlException*.
void appendEscaped(StringBuilder& out, const String& text, bool attribute) {
    const wchar_t* p = text.data();
    const wchar_t* end = p + text.length();
    const wchar_t* run = p;
    for (; p < end; ++p) {
        const wchar_t* entity;
        switch (*p) {
        case L'"': entity = L"&quot;"; break;
        case L'&': entity = L"&amp;"; break;
        case L'\'': entity = L"&#39;"; break;
        case L'<': entity = L"&lt;"; break;
        case L'>': entity = L"&gt;"; break;
        case L'\r': entity = L"&#13;"; break;
        case L'\t': entity = attribute ? L"&#9;" : NULL; break;
        case L'\n': entity = attribute ? L"&#10;" : NULL; break;
        default:
            if (!isXmlChar(*p)) refuseUnwritable(text);
            entity = NULL;
        }
        if (entity == NULL) continue;
        out.append(run, p);
        out += entity;
        run = p + 1;
    }
    out.append(run, p);
}

// The markup of a plain element, or NULL for a node that writes itself (text, or a
// subclass with its own toString).
const XmlElement* plainElement(const XmlNode* node) {
    return node->isInstanceOf(typeid(XmlElement)) ? static_cast<const XmlElement*>(node) : NULL;
}

// Two attributes of one name make a document no parser reads (XML 1.0: an attribute name appears once in a tag).
void refuseDuplicates(const StringStringArray& attrs) {
    if (attrs.size() < 2) return;
    std::unordered_set<std::wstring_view> seen;
    for (size_t i = 0; i < attrs.size(); ++i) {
        const String& name = attrs[i].first;
        if (!seen.emplace(name.data(), name.length()).second)
            throw ZRN_NEW XmlException(String::format(L"duplicate attribute \"%ls\"", name.data()));
    }
}

const wchar_t XML_NAMESPACE[] = L"http://www.w3.org/XML/1998/namespace";
const wchar_t XMLNS_NAMESPACE[] = L"http://www.w3.org/2000/xmlns/";

// The prefix of a name (empty without a colon) and its local part.
std::wstring_view prefixOf(const String& name) {
    const wchar_t* colon = std::find(name.data(), name.data() + name.length(), L':');
    return std::wstring_view(name.data(), (size_t)(colon - name.data()) == name.length() ? 0 : (size_t)(colon - name.data()));
}

// The namespace bindings in scope while elements are written, as XML namespaces read them: the
// declarations of the elements around the one being written, the nearest last.
class NamespaceScope {
public:
    // The bindings of the element's ancestors in its tree.
    explicit NamespaceScope(const XmlNode* parent) {
        std::vector<const XmlElement*> chain;
        for (const XmlNode* n = parent; n != NULL; n = n->parentNode())
            if (const XmlElement* e = dynamic_cast<const XmlElement*>(n)) chain.push_back(e);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) bind(**it, false);
    }
    // Takes the element's declarations, refusing those a namespace-aware parser refuses.
    void enter(const XmlElement& e) {
        __marks.push_back(__bindings.size());
        bind(e, true);
    }
    void leave() {
        __bindings.resize(__marks.back());
        __marks.pop_back();
    }
    // The namespace of a prefix; false for one that is bound to none.
    bool lookup(std::wstring_view prefix, std::wstring_view& uri) const {
        if (prefix == L"xml") {
            uri = XML_NAMESPACE;
            return true;
        }
        for (auto it = __bindings.rbegin(); it != __bindings.rend(); ++it)
            if (it->first == prefix) {
                uri = it->second;
                return !uri.empty() || prefix.empty();
            }
        return false;
    }

private:
    void bind(const XmlElement& e, bool check) {
        const StringStringArray& attrs = e.attrs();
        for (size_t i = 0; i < attrs.size(); ++i) {
            const String& name = attrs[i].first;
            std::wstring_view full(name.data(), name.length());
            std::wstring_view prefix;
            if (full.substr(0, 6) == L"xmlns:")
                prefix = full.substr(6);
            else if (full != L"xmlns")
                continue;
            std::wstring_view uri(attrs[i].second.data(), attrs[i].second.length());
            if (check) {
                const bool refused = prefix == L"xmlns" || (!prefix.empty() && uri.empty()) || uri == XMLNS_NAMESPACE ||
                                     (prefix == L"xml") != (uri == XML_NAMESPACE);
                if (refused)
                    throw ZRN_NEW XmlException(String::format(L"namespace declaration %ls=\"%ls\" is refused by XML namespaces",
                                                              name.data(), attrs[i].second.data()));
            }
            __bindings.emplace_back(prefix, uri);
        }
    }

    std::vector<std::pair<std::wstring, std::wstring>> __bindings;
    std::vector<size_t> __marks;
};

// Names whose prefix no declaration binds, and two attributes of one expanded name (one namespace,
// one local name, through two prefixes), make a document namespace-aware parsers refuse.
void refuseNamespaceFaults(const XmlElement& e, const NamespaceScope& scope) {
    std::wstring_view uri;
    std::wstring_view prefix = prefixOf(e.name());
    if (!prefix.empty() && !scope.lookup(prefix, uri))
        throw ZRN_NEW XmlException(String::format(L"the prefix of \"%ls\" is bound to no namespace", e.name().data()));
    const StringStringArray& attrs = e.attrs();
    std::unordered_set<std::wstring> seen;
    for (size_t i = 0; i < attrs.size(); ++i) {
        const String& name = attrs[i].first;
        prefix = prefixOf(name);
        if (prefix.empty() || prefix == L"xmlns") continue;
        if (!scope.lookup(prefix, uri))
            throw ZRN_NEW XmlException(String::format(L"the prefix of \"%ls\" is bound to no namespace", name.data()));
        std::wstring expanded(uri);
        expanded += L' ';
        expanded.append(name.data() + prefix.size() + 1, name.length() - prefix.size() - 1);
        if (!seen.insert(expanded).second)
            throw ZRN_NEW XmlException(String::format(L"duplicate attribute \"%ls\"", name.data()));
    }
}

void openTag(StringBuilder& out, const XmlElement& e, NamespaceScope& scope) {
    refuseName(e.name());
    const StringStringArray& attrs = e.attrs();
    refuseDuplicates(attrs);
    for (size_t i = 0; i < attrs.size(); ++i) refuseName(attrs[i].first);
    scope.enter(e);
    refuseNamespaceFaults(e, scope);
    out += L'<';
    out += e.name();
    for (size_t i = 0; i < attrs.size(); ++i) {
        out += L' ';
        out += attrs[i].first;
        out += L"=\"";
        appendEscaped(out, attrs[i].second, true);
        out += L'"';
    }
    out += e.children().size() == 0 ? L" />" : L">";
}

void closeTag(StringBuilder& out, const XmlElement& e) {
    if (e.children().size() == 0) return;
    out += L"</";
    out += e.name();
    out += L'>';
}

// Walks the children of top in document order with a stack of its own instead of the
// call stack: enter(element) decides whether an element's children are walked (then
// leave(element) follows them), leaf(node) sees every other node.
template <class Enter, class Leave, class Leaf>
void walk(const XmlElement& top, Enter enter, Leave leave, Leaf leaf) {
    struct Frame {
        const XmlElement* element;
        size_t next;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&top, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const PointerArray& children = f.element->children();
        if (f.next == children.size()) {
            const XmlElement* done = f.element;
            stack.pop_back();
            if (!stack.empty()) leave(*done);
            continue;
        }
        const XmlNode* node = static_cast<const XmlNode*>(children[f.next++]);
        const XmlElement* e = dynamic_cast<const XmlElement*>(node);
        if (e != NULL && enter(*e))
            stack.push_back(Frame{e, 0});
        else if (e == NULL)
            leaf(*node);
    }
}

void writeInnerXml(StringBuilder& out, const XmlElement& top, NamespaceScope& scope) {
    walk(
        top,
        [&](const XmlElement& e) {
            if (plainElement(&e) == NULL) {
                out += e.toString();
                return false;
            }
            openTag(out, e, scope);
            return true;
        },
        [&](const XmlElement& e) {
            closeTag(out, e);
            scope.leave();
        },
        [&](const XmlNode& n) {
            const XmlCharsNode* text = dynamic_cast<const XmlCharsNode*>(&n);
            if (text != NULL)
                appendEscaped(out, text->toString(), false);
            else
                out += n.toString();
        });
}

}  // namespace

String XmlElement::innerText() const {
    StringBuilder out;
    walk(
        *this, [](const XmlElement&) { return true; }, [](const XmlElement&) {},
        [&](const XmlNode& n) {
            if (const XmlCharsNode* text = dynamic_cast<const XmlCharsNode*>(&n)) out += text->toString();
        });
    return out.toString();
}

String XmlElement::innerXml() const {
    StringBuilder out;
    NamespaceScope scope(this);
    writeInnerXml(out, *this, scope);
    return out.toString();
}

String XmlElement::toString() const {
    StringBuilder out;
    NamespaceScope scope(__parent);
    openTag(out, *this, scope);
    writeInnerXml(out, *this, scope);
    closeTag(out, *this);
    return out.toString();
}

// ---- XmlDocument

XmlDocument::XmlDocument() : __current(NULL), __top(NULL) {}

XmlDocument::~XmlDocument() {
    if (__top != NULL) __top->destroy();
}

const std::type_info& XmlDocument::typeInfo() const { return typeid(XmlDocument); }

String XmlDocument::toString() const { return __top != NULL ? __top->toString() : String(); }

void XmlDocument::startElement(const String& name, const StringStringArray& attrs) {
    // A document has one top element; a second document's would have no place.
    if (__top != NULL && __current == NULL)
        throw ZRN_NEW XmlException(String(L"XML document already holds a top element"));
    XmlElement* e = ZRN_NEW XmlElement(__current, name, attrs);
    if (__top == NULL) {
        __top = e;
    } else {
        try {
            __current->addChildNode(e);
        } catch (...) {
            e->destroy();
            throw;
        }
    }
    __current = e;
}

void XmlDocument::endElement(const String& name) {
    ZRN_ASSERT(__current != NULL && __current->name() == name);
    XmlElement* parent = dynamic_cast<XmlElement*>(__current->parentNode());
    ZRN_ASSERT(__current == __top || parent != NULL);
    __current = __current == __top ? NULL : parent;
    (void)name;
}

void XmlDocument::characters(const String& text) {
    ZRN_ASSERT(__current != NULL);
    XmlCharsNode* node = ZRN_NEW XmlCharsNode(__current, text);
    try {
        __current->addChildNode(node);
    } catch (...) {
        node->destroy();
        throw;
    }
}

Writer& operator<<(Writer& out, const XmlNode& node) { return out << node.toString(); }

Writer& operator<<(Writer& out, const XmlDocument& doc) { return out << doc.toString(); }

}  // namespace ZRN_NS
