// XML documents parsed by expat into the tree and written back: encodings, entities,
// malformed and hostile input, deep and large documents.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/OutsidePrograms.h"
#include "tests/zrn/Checks.h"
#include "tests/zrn/LibraryEnvironment.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/StringWriter.h"
#include "zrn/Xml.h"

using namespace ZRN_NS;
using namespace zrn_test;

class XmlDoc : public LeakChecked {};

namespace {

ByteString bytes(const std::string& s) { return ByteString(s.data(), s.size()); }

void parseInto(XmlDocument& doc, const std::string& text) {
    XmlParser parser;
    parser.parse(bytes(text), doc);
}

// The XmlException text of parsing text, "" when it parses.
std::wstring parseError(const std::string& text) {
    XmlDocument doc;
    try {
        parseInto(doc, text);
    } catch (XmlException* e) {
        std::wstring message = w(e->toString());
        e->destroy();
        return message;
    }
    return L"";
}

const XmlElement& elementAt(const XmlElement& e, size_t i) {
    return *dynamic_cast<const XmlElement*>(static_cast<const XmlNode*>(e.children()[i]));
}

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

}  // namespace

TEST_F(XmlDoc, DocumentsComeBackAsXml) {
    struct Case {
        std::string input;
        const wchar_t* expected;
    } cases[] = {
        {"<a/>", L"<a />"},
        {"<a x=\"1\" y='&lt;q&gt;'><b>t</b><c/></a>", L"<a x=\"1\" y=\"&lt;q&gt;\"><b>t</b><c /></a>"},
        {"<r z=\"1\" a=\"2\" m=\"3\"/>", L"<r z=\"1\" a=\"2\" m=\"3\" />"},
        {"<a>\n  <b/>\n</a>\n", L"<a>\n  <b />\n</a>"},
        {"<a><![CDATA[x<y&z]]></a>", L"<a>x&lt;y&amp;z</a>"},
        {"<a q=\"&#34;&apos;\">&#38;&#x27;&quot;</a>", L"<a q=\"&quot;&#39;\">&amp;&#39;&quot;</a>"},
        {"<!DOCTYPE a [<!ENTITY e \"ent&#38;#38;\">]><a e=\"&e;\">&e;</a>", L"<a e=\"ent&amp;\">ent&amp;</a>"},
        {"<?xml version=\"1.0\"?>\n<!-- c --><a><?pi x?><!-- c -->t</a>", L"<a>t</a>"},
        {"<x:a xmlns:x=\"urn:x\"><x:b/></x:a>", L"<x:a xmlns:x=\"urn:x\"><x:b /></x:a>"},
        {"<a>h\xc3\xa9llo \xe4\xb8\xad \xf0\x9f\x98\x80</a>", L"<a>h\x00e9llo \x4e2d \U0001F600</a>"},
        {"\xef\xbb\xbf<a>bom</a>", L"<a>bom</a>"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xe9\">\xe0\xff</a>", L"<a v=\"\x00e9\">\x00e0\x00ff</a>"},
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>plain</a>", L"<a>plain</a>"},
        {std::string("\xff\xfe<\0a\0>\0\xe9\0<\0/\0a\0>\0", 18), L"<a>\x00e9</a>"},
        {std::string("\xfe\xff\0<\0a\0/\0>", 10), L"<a />"},
        // An external entity is not fetched.
        {"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>", L"<a />"},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        EXPECT_EQ(parseError(c.input), L"") << c.input;
        parseInto(doc, c.input);
        EXPECT_EQ(w(doc.toString()), c.expected) << c.input;
    }
}

TEST_F(XmlDoc, TreeShape) {
    XmlDocument doc;
    EXPECT_EQ(doc.topElement(), nullptr);
    EXPECT_EQ(w(doc.toString()), L"");
    parseInto(doc, "<p id=\"7\" class=\"x\">Hello <b>big</b> w&amp;rld<i>!</i><e/></p>");
    const XmlElement* p = doc.topElement();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->parentNode(), nullptr);
    EXPECT_EQ(w(p->name()), L"p");
    ASSERT_EQ(p->attrs().size(), 2u);
    EXPECT_EQ(w(p->attrs()[0].first), L"id");
    EXPECT_EQ(w(p->attrs()[1].second), L"x");
    // Each piece of character data is a node of its own: " w", "&", "rld".
    ASSERT_EQ(p->children().size(), 7u);
    const XmlElement& b = elementAt(*p, 1);
    EXPECT_EQ(w(b.name()), L"b");
    EXPECT_EQ(b.parentNode(), p);
    EXPECT_EQ(static_cast<const XmlNode*>(b.children()[0])->parentNode(), &b);
    EXPECT_EQ(w(p->innerText()), L"Hello big w&rld!");
    EXPECT_EQ(w(p->innerXml()), L"Hello <b>big</b> w&amp;rld<i>!</i><e />");
    EXPECT_EQ(w(elementAt(*p, 6).innerText()), L"");

    StringWriter out;
    out << *p << L"|" << doc << L"|" << *static_cast<const XmlNode*>(b.children()[0]);
    EXPECT_EQ(w(out.toString()), w(doc.toString()) + L"|" + w(doc.toString()) + L"|big");
}

TEST_F(XmlDoc, BuiltByHand) {
    StringStringArray attrs;
    attrs.add(StringString(L"k", L"a\"b"));
    XmlElement* top = ZRN_APP_NEW XmlElement(nullptr, L"top", attrs);
    XmlElement* child = ZRN_APP_NEW XmlElement(top, L"c", StringStringArray());
    top->addChildNode(child);
    child->addChildNode(ZRN_APP_NEW XmlCharsNode(child, L"1<2"));
    top->addChildNode(ZRN_APP_NEW XmlCharsNode(top, L"tail"));
    EXPECT_EQ(w(top->toString()), L"<top k=\"a&quot;b\"><c>1&lt;2</c>tail</top>");
    EXPECT_EQ(w(top->innerText()), L"1<2tail");
    top->destroy();
}

namespace {

// What a Python script prints (its errors too) given a file of the input bytes as its argument.
std::string python(const std::string& script, const std::string& input) {
    char path[] = "/tmp/zrn-xml-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    bool written = ::write(fd, input.data(), input.size()) == (ssize_t)input.size();
    ::close(fd);
    std::string out;
    if (written) {
        std::string command = std::string(zrn_test::kPython3) + " -c '" + script + "' " + path + " 2>&1";
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
    }
    unlink(path);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// What Python's own XML reader (xml.etree) finds in document: the top element's attribute values
// in document order and its text, each as a Python literal, joined by '|'.
std::string readByPython(const ByteString& document) {
    return python("import sys, xml.etree.ElementTree as E\n"
                  "r = E.parse(sys.argv[1]).getroot()\n"
                  "print(\"|\".join([ascii(v) for v in r.attrib.values()] + [ascii(r.text)]))",
                  b(document));
}

// The XmlException text of writing e, "" when it is written.
std::wstring writeError(const XmlElement& e) {
    try {
        e.toString();
    } catch (XmlException* x) {
        std::wstring message = w(x->toString());
        x->destroy();
        return message;
    }
    return L"";
}

}  // namespace

// TAB, LF and CR in attribute values, and CR in text, come back from the written document as they
// went in, read by this parser and by Python's.
TEST_F(XmlDoc, WhiteSpaceSurvivesRoundTrips) {
    const std::string source = "<r a=\"x&#10;y&#9;z&#13;w\" b=\" t\">l1&#13;l2\tl3&#10;</r>";
    XmlDocument first;
    parseInto(first, source);
    ASSERT_NE(first.topElement(), nullptr);
    EXPECT_EQ(w(first.topElement()->attrs()[0].second), L"x\ny\tz\rw");
    const std::wstring written = w(first.toString());
    EXPECT_EQ(written, L"<r a=\"x&#10;y&#9;z&#13;w\" b=\" t\">l1&#13;l2\tl3\n</r>");

    XmlDocument second;
    parseInto(second, b(UTF8Encoder::encode(first.toString())));
    EXPECT_EQ(w(second.toString()), written);
    EXPECT_EQ(w(second.topElement()->attrs()[0].second), L"x\ny\tz\rw");
    EXPECT_EQ(w(second.topElement()->innerText()), L"l1\rl2\tl3\n");
    EXPECT_EQ(readByPython(UTF8Encoder::encode(first.toString())), "'x\\ny\\tz\\rw'|' t'|'l1\\rl2\\tl3\\n'");

    // Built by hand: every character that needs a reference, and some that do not.
    StringStringArray attrs;
    attrs.add(StringString(L"v", L"\t<\"&'>\r\n \x00e9\U0001F600"));
    XmlElement* top = ZRN_APP_NEW XmlElement(nullptr, L"t", attrs);
    top->addChildNode(ZRN_APP_NEW XmlCharsNode(top, L"a\r\nb\rc"));
    EXPECT_EQ(readByPython(UTF8Encoder::encode(top->toString())),
              "'\\t<\"&\\'>\\r\\n \\xe9\\U0001f600'|'a\\r\\nb\\rc'");
    top->destroy();
}

namespace {

// For each name, whether Python's XML reader (xml.etree, which reads XML namespaces) takes an
// element of that name, the prefix x bound: "ok" or "refused", one line each.
std::vector<std::string> namesReadByPython(const std::vector<std::wstring>& names) {
    std::string lines;
    for (const std::wstring& name : names) lines += b(UTF8Encoder::encode(String(name.data(), name.size()))) + "\n";
    std::string out = python("import sys, xml.etree.ElementTree as E\n"
                             "for n in open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\n\")[:-1]:\n"
                             "  try: E.fromstring(\"<r xmlns:x=\\\"urn:x\\\"><%s/></r>\" % n); print(\"ok\")\n"
                             "  except E.ParseError: print(\"refused\")",
                             lines);
    std::vector<std::string> result;
    for (size_t from = 0; from <= out.size();) {
        size_t end = out.find('\n', from);
        if (end == std::string::npos) end = out.size();
        result.push_back(out.substr(from, end - from));
        from = end + 1;
    }
    return result;
}

}  // namespace

// Element and attribute names are names of XML 1.0 that XML namespaces read (one colon at most,
// between two names): the writer refuses the others, as Python's reader does (both inside an element
// that binds the prefix x).
TEST_F(XmlDoc, NamesNoParserReadsAreRefused) {
    const std::vector<std::wstring> names = {
        L"a b", L"1a",   L"",      L"-a",    L"x:",     L":a",      L"x:a:b",  L"x::a",   L"x:1a",   L"x:-a",
        L".a",  L"a>",   L"a=",    L"\xb7" L"a", L"\x300" L"a", L"\xd7",    L"\x37e",  L"\x3000", L"a",      L"x:a",
        L"_",   L"a-1.b", L"a.",   L"\xe9",  L"\xc0",   L"a\xb7",   L"a\x300", L"A_Z09",  L"x:_1",   L"\x4e2d\x6587",
    };
    const std::vector<std::string> python = namesReadByPython(names);
    ASSERT_EQ(python.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const String name(names[i].data(), names[i].size());
        StringStringArray binding;
        binding.add(StringString(L"xmlns:x", L"urn:x"));
        XmlElement r(nullptr, L"r", binding);
        XmlElement element(&r, name, StringStringArray());
        StringStringArray attrs;
        attrs.add(StringString(name, L"v"));
        XmlElement attribute(&r, L"e", attrs);
        const std::wstring refused = L"\"" + names[i] + L"\" is no XML name";
        const std::wstring expected = python[i] == "ok" ? L"" : refused;
        EXPECT_EQ(writeError(element), expected) << python[i] << " " << i;
        EXPECT_EQ(writeError(attribute), expected) << python[i] << " " << i;
    }
    // Names of XML 1.0's fifth edition that expat (which follows the fourth) does not know are written.
    for (const wchar_t* name : {L"\x2070", L"\x3001", L"\U00010000", L"a\x203f"}) {
        XmlElement element(nullptr, name, StringStringArray());
        EXPECT_EQ(writeError(element), L"") << name;
    }
}

// Two attributes of one name are refused when the document is written; attributes that expat reads
// (names differing in case or in their prefix, x and y bound to two namespaces) are written. Each
// list is also given to expat as the element it would make.
TEST_F(XmlDoc, DuplicateAttributesAreRefused) {
    const std::vector<std::vector<std::wstring>> lists = {
        {L"a", L"a"}, {L"a", L"b", L"a"}, {L"x:a", L"x:a"}, {L"a", L"A"}, {L"x:a", L"y:a"}, {L"a", L"b", L"c"}, {L"a"}, {},
    };
    for (auto names : lists) {
        names.insert(names.begin(), {L"xmlns:x", L"xmlns:y"});
        StringStringArray attrs;
        std::string markup = "<e";
        for (size_t i = 0; i < names.size(); ++i) {
            attrs.add(StringString(String(names[i].c_str()), String::valueOf((int)i)));
            markup += " " + std::string(names[i].begin(), names[i].end()) + "=\"" + std::to_string(i) + "\"";
        }
        markup += "/>";
        const bool expatReads = parseError(markup).empty();
        XmlElement e(nullptr, L"e", attrs);
        const std::wstring error = writeError(e);
        EXPECT_EQ(error.empty(), expatReads) << markup << " " << error;
        if (!expatReads) {
            EXPECT_EQ(error, L"duplicate attribute \"" + names.back() + L"\"") << markup;
            continue;
        }
        // What is written reads back with every attribute.
        XmlDocument doc;
        const std::wstring written = w(e.toString());
        parseInto(doc, std::string(written.begin(), written.end()));
        ASSERT_NE(doc.topElement(), nullptr);
        EXPECT_EQ(doc.topElement()->attrs().size(), names.size()) << markup;
    }
}

// Names as XML namespaces read them: a prefix must be bound (xml always is), one expanded name (the
// namespace and the local name) comes once in a tag whatever prefixes it is written with, and the
// reserved prefixes and namespaces are bound only as the recommendation allows. Each document is
// written from its tree and read by Python's reader (xml.etree) and xmllint: the writer refuses just
// what they refuse.
TEST_F(XmlDoc, NamespacesAreReadAsNamespaceAwareParsersReadThem) {
    struct Element {
        const wchar_t* name;
        std::vector<std::pair<std::wstring, std::wstring>> attrs;
    };
    const wchar_t* const XML = L"http://www.w3.org/XML/1998/namespace";
    const wchar_t* const XMLNS = L"http://www.w3.org/2000/xmlns/";
    // The top element, and a child when there are two.
    const std::vector<std::vector<Element>> documents = {
        {{L"r", {{L"xmlns:a", L"urn:u"}, {L"a:x", L"1"}, {L"xmlns:b", L"urn:u"}, {L"b:x", L"2"}}}},
        {{L"r", {{L"xmlns:a", L"urn:u"}, {L"a:x", L"1"}, {L"xmlns:b", L"urn:v"}, {L"b:x", L"2"}}}},
        {{L"r", {{L"xmlns:a", L"urn:u"}, {L"xmlns:b", L"urn:u"}}}, {L"s", {{L"a:x", L"1"}, {L"b:x", L"2"}}}},
        {{L"r", {{L"xmlns:a", L"urn:u"}, {L"xmlns:b", L"urn:u"}}}, {L"s", {{L"xmlns:a", L"urn:v"}, {L"a:x", L"1"}, {L"b:x", L"2"}}}},
        {{L"r", {{L"xmlns", L"urn:u"}, {L"xmlns:a", L"urn:u"}, {L"x", L"1"}, {L"a:x", L"2"}}}},
        {{L"a:r", {}}},
        {{L"r", {{L"a:x", L"1"}}}},
        {{L"r", {{L"xmlns:a", L"urn:u"}}}, {L"a:s", {{L"a:x", L"1"}}}},
        {{L"a:r", {{L"xmlns:a", L"urn:u"}}}, {L"s", {{L"xmlns:a", L""}}}},
        {{L"r", {{L"xml:lang", L"en"}}}},
        {{L"xml:r", {}}},
        {{L"xmlns:r", {}}},
        {{L"r", {{L"xmlns:a", L""}}}},
        {{L"r", {{L"xmlns", L""}}}},
        {{L"r", {{L"xmlns:xml", XML}}}},
        {{L"r", {{L"xmlns:xml", L"urn:u"}}}},
        {{L"r", {{L"xmlns:p", XML}}}},
        {{L"r", {{L"xmlns:xmlns", L"urn:u"}}}},
        {{L"r", {{L"xmlns:p", XMLNS}}}},
        {{L"r", {{L"xmlns", XML}}}},
        {{L"r", {{L"xmlns", XMLNS}}}},
    };
    ASSERT_TRUE(zrn_test::pythonModules({{"xml.etree.ElementTree", "python3"}}));
    ASSERT_TRUE(zrn_test::installed({{"xmllint", "libxml2-utils"}}));
    std::string all;
    std::vector<std::wstring> errors;
    for (const auto& elements : documents) {
        std::wstring markup;
        std::vector<XmlElement*> tree;
        for (const Element& e : elements) {
            StringStringArray attrs;
            markup += L"<" + std::wstring(e.name);
            for (const auto& [name, value] : e.attrs) {
                attrs.add(StringString(String(name.c_str()), String(value.c_str())));
                markup += L" " + name + L"=\"" + value + L"\"";
            }
            markup += L">";
            tree.push_back(ZRN_APP_NEW XmlElement(tree.empty() ? nullptr : tree.back(), e.name, attrs));
            if (tree.size() > 1) tree[tree.size() - 2]->addChildNode(tree.back());
        }
        for (size_t i = elements.size(); i-- > 0;) markup += L"</" + std::wstring(elements[i].name) + L">";
        errors.push_back(writeError(*tree[0]));
        // The child written alone takes its bindings from the tree around it.
        if (tree.size() > 1 && errors.back().empty()) {
            EXPECT_EQ(writeError(*tree[1]), L"") << markup;
        }
        tree[0]->destroy();
        all += std::string(markup.begin(), markup.end()) + "\n";
    }
    const std::string python = ::python("import sys, subprocess, xml.etree.ElementTree as E\n"
                                            "for d in open(sys.argv[1]).read().split(\"\\n\")[:-1]:\n"
                                            "  try: E.fromstring(d); p = \"ok\"\n"
                                            "  except E.ParseError: p = \"refused\"\n"
                                            "  x = subprocess.run([\"xmllint\", \"--noout\", \"-\"], input=d.encode(), capture_output=True)\n"
                                            "  print(p, \"ok\" if x.returncode == 0 and not x.stderr else \"refused\")",
                                            all);
    std::istringstream lines(python);
    size_t i = 0;
    for (std::string etree, xmllint; lines >> etree >> xmllint; ++i) {
        ASSERT_LT(i, documents.size()) << python;
        EXPECT_EQ(etree, xmllint) << i;
        EXPECT_EQ(errors[i].empty(), etree == "ok") << i << " " << etree << " " << errors[i];
    }
    EXPECT_EQ(i, documents.size()) << python;
}

// A character that XML cannot hold, escaped or not, is refused when the document is written.
TEST_F(XmlDoc, UnwritableCharactersAreRefused) {
    struct Case {
        std::wstring name, attribute, value, text;
    } cases[] = {
        {L"a", L"k", L"v", std::wstring(L"x\x0001y")},
        {L"a", L"k", L"\xfffe", L"t"},
        {L"a", L"k", std::wstring(L"\0", 1), L"t"},
        {L"a", L"k", L"v", L"\x001b[31m"},
        {L"a", L"k", L"v", std::wstring(1, (wchar_t)0xD800)},
        {L"a", L"k", L"v", std::wstring(1, (wchar_t)0x110000)},
        {L"a\x0002", L"k", L"v", L"t"},
        {L"a", L"k\xffff", L"v", L"t"},
    };
    for (const Case& c : cases) {
        StringStringArray attrs;
        attrs.add(StringString(String(c.attribute.data(), c.attribute.size()), String(c.value.data(), c.value.size())));
        XmlElement* top = ZRN_APP_NEW XmlElement(nullptr, String(c.name.data(), c.name.size()), attrs);
        top->addChildNode(ZRN_APP_NEW XmlCharsNode(top, String(c.text.data(), c.text.size())));
        EXPECT_EQ(writeError(*top).rfind(L"cannot be written in XML"), writeError(*top).size() - 24)
            << writeError(*top);
        top->destroy();
    }
    // The edges of what XML holds are written.
    StringStringArray attrs;
    attrs.add(StringString(L"k", L"\xd7ff\xe000\xfffd\U00010000\U0010FFFF"));
    XmlElement top(nullptr, L"a", attrs);
    EXPECT_EQ(writeError(top), L"");
}

TEST_F(XmlDoc, MalformedDocumentsNameTheLine) {
    struct Case {
        std::string input;
        const wchar_t* expected;
    } cases[] = {
        {"", L"no element found at line 1"},
        {"   \n\n", L"no element found at line 3"},
        {"<a>\n<b>text", L"no element found at line 2"},
        {"<a>\n</b>", L"mismatched tag at line 2"},
        {"<a/><b/>", L"junk after document element at line 1"},
        {"<a x='1' x='2'/>", L"duplicate attribute at line 1"},
        {"<a>\n&nope;</a>", L"undefined entity at line 2"},
        {"<a>\n\n<</a>", L"not well-formed (invalid token) at line 3"},
        {"<a>\xff</a>", L"not well-formed (invalid token) at line 1"},
        {"<a x=1/>", L"not well-formed (invalid token) at line 1"},
        {"<a>&#0;</a>", L"reference to invalid character number at line 1"},
        {"<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>", L"unknown encoding at line 1"},
        {"<a", L"unclosed token at line 1"},
        {std::string("<a>\0</a>", 8), L"not well-formed (invalid token) at line 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseError(c.input), c.expected) << c.input;
}

// Text the UTF-8 decoder refuses (U+FEFF, which it takes for a byte-order mark, ending a piece of
// text, a name or a value) is malformed text: XmlException, the decoder's exception its cause.
TEST_F(XmlDoc, UndecodableTextIsAnXmlException) {
    for (const char* text : {"<a>x\xEF\xBB\xBF</a>", "<a>\n\xEF\xBB\xBF</a>", "<a k=\"\xEF\xBB\xBF\"/>"}) {
        XmlDocument doc;
        try {
            parseInto(doc, text);
            ADD_FAILURE() << text;
        } catch (XmlException* e) {
            EXPECT_EQ(w(e->toString()).rfind(L"text that cannot be decoded at line ", 0), 0u) << w(e->toString());
            ASSERT_NE(e->cause(), nullptr) << text;
            EXPECT_TRUE(e->cause()->isInstanceOf(typeid(CharsetConvertException)));
            EXPECT_EQ(w(e->cause()->toString()), L"Source multi bytes few");
            e->destroy();
        }
    }
}

TEST_F(XmlDoc, EntityExpansionBombsAreRefused) {
    // Ten levels of ten references: 10^10 copies of "lol".
    std::string dtd = "<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 10; ++i) {
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"" + repeat("&lol" + std::to_string(i - 1) + ";", 10) + "\">\n";
    }
    dtd += "]>\n";
    EXPECT_EQ(parseError(dtd + "<lolz>&lol10;</lolz>"),
              L"limit on input amplification factor (from DTD and entities) breached at line 14");
    // One large entity referenced many times.
    std::string quadratic = "<!DOCTYPE a [<!ENTITY big \"" + std::string(100000, 'x') + "\">]>\n<a>" +
                            repeat("&big;", 20000) + "</a>";
    EXPECT_EQ(parseError(quadratic), L"limit on input amplification factor (from DTD and entities) breached at line 2");
    // Modest use of entities stays allowed.
    EXPECT_EQ(parseError(dtd + "<lolz>&lol3;</lolz>"), L"");
}

TEST_F(XmlDoc, OneDocumentPerParserAndPerTree) {
    XmlParser parser;
    XmlDocument doc;
    parser.parse(bytes("<a>1</a>"), doc);
    XmlDocument other;
    try {
        parser.parse(bytes("<b/>"), other);
        ADD_FAILURE() << "second parse accepted";
    } catch (XmlException* e) {
        EXPECT_EQ(w(e->toString()), L"parsing finished at line 1");
        e->destroy();
    }
    EXPECT_EQ(other.topElement(), nullptr);

    // A second document into the same tree is refused; the first tree stays.
    XmlParser second;
    try {
        second.parse(bytes("<b>2</b>"), doc);
        ADD_FAILURE() << "second top element accepted";
    } catch (XmlException* e) {
        EXPECT_EQ(w(e->toString()), L"XML document already holds a top element");
        e->destroy();
    }
    EXPECT_EQ(w(doc.toString()), L"<a>1</a>");
}

namespace {

class StopAt : public XmlDocument {
public:
    int events = 0;

protected:
    void startElement(const String& name, const StringStringArray& attrs) override {
        ++events;
        if (name == L"stop") throw ZRN_APP_NEW XmlException(String(L"stopped by the handler"));
        XmlDocument::startElement(name, attrs);
    }
    void characters(const String& text) override {
        ++events;
        XmlDocument::characters(text);
    }
};

}  // namespace

TEST_F(XmlDoc, HandlerExceptionsPassThrough) {
    StopAt doc;
    XmlParser parser;
    try {
        parser.parse(bytes("<a>x<stop/>y<b/></a>"), doc);
        ADD_FAILURE() << "no exception";
    } catch (XmlException* e) {
        EXPECT_EQ(w(e->toString()), L"stopped by the handler");
        e->destroy();
    }
    // Nothing is delivered after the failing event.
    EXPECT_EQ(doc.events, 3);
    EXPECT_EQ(w(doc.toString()), L"<a>x</a>");
}

#ifdef ZRN_DEBUG
TEST_F(XmlDoc, DefaultHandlerTracesEvents) {
    StringWriter report;
    Writer* previous = ZRNDebugSetGlobalReport(&report);
    XmlDefaultHandler handler;
    XmlParser parser;
    parser.parse(bytes("<a k=\"v\">t</a>"), handler);
    ZRNDebugSetGlobalReport(previous);
    std::wstring text = w(report.toString());
    EXPECT_NE(text.find(L"startElement[a], attrs[{\"k\", \"v\"}]\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"characters[t]\n"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"endElement[a]\n"), std::wstring::npos) << text;
}
#endif

TEST_F(XmlDoc, DeepNesting) {
    const size_t depth = 200000;
    std::string input = repeat("<d>", depth - 1) + "<d>deep</d>" + repeat("</d>", depth - 1);
    XmlDocument* doc = new XmlDocument;
    parseInto(*doc, input);
    const XmlElement* e = doc->topElement();
    for (size_t i = 1; i < depth; ++i) e = &elementAt(*e, 0);
    EXPECT_EQ(w(e->innerText()), L"deep");
    EXPECT_EQ(w(doc->topElement()->innerText()), L"deep");
    std::wstring expected;
    for (char c : input) expected += (wchar_t)c;
    EXPECT_EQ(w(doc->toString()), expected);
    delete doc;
}

TEST_F(XmlDoc, LargeDocument) {
    const size_t rows = 50000;
    std::string input = "<rows>";
    std::wstring expected = L"<rows>";
    for (size_t i = 0; i < rows; ++i) {
        std::string n = std::to_string(i);
        input += "<r n=\"" + n + "\" t=\"a&amp;b\">v" + n + "<e/></r>";
        std::wstring wn(n.begin(), n.end());
        expected += L"<r n=\"" + wn + L"\" t=\"a&amp;b\">v" + wn + L"<e /></r>";
    }
    input += "</rows>";
    expected += L"</rows>";
    XmlDocument doc;
    parseInto(doc, input);
    ASSERT_EQ(doc.topElement()->children().size(), rows);
    EXPECT_EQ(w(elementAt(*doc.topElement(), rows - 1).attrs()[0].second), std::to_wstring(rows - 1));
    EXPECT_EQ(w(doc.toString()), expected);
}

// A small input whose nested entities expand to 200,000 children of one element: they are kept in
// document order (the child array grows ahead, not one slot per child).
TEST_F(XmlDoc, ManyChildrenFromNestedEntities) {
    std::string input = "<!DOCTYPE t [<!ENTITY a \"<c/><c/><c/><c/><c/><c/><c/><c/><c/><c/>\">";
    const char* names[] = {"a", "b", "d", "e", "f"};
    for (int i = 1; i < 5; ++i)
        input += std::string("<!ENTITY ") + names[i] + " \"" + repeat(std::string("&") + names[i - 1] + ";", 10) + "\">";
    input += "]><t>&f;&f;<last/></t>";
    XmlDocument doc;
    parseInto(doc, input);
    const XmlElement* top = doc.topElement();
    ASSERT_EQ(top->children().size(), 200001u);
    EXPECT_EQ(w(elementAt(*top, 0).name()), L"c");
    EXPECT_EQ(w(elementAt(*top, 199999).name()), L"c");
    EXPECT_EQ(w(elementAt(*top, 200000).name()), L"last");
}
