#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/zrn/Checks.h"
#include "tests/zrn/Python.h"
#include "zrn/Html.h"
#include "zrn/Regex.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

// The bytes of a Python peer's 'x' and hex digits.
std::string unhex(const std::string& h) {
  std::string bytes;
  for (size_t i = 1; i + 1 < h.size(); i += 2) bytes += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return bytes;
}

}  // namespace

TEST(Html, Escape) {
  struct Case {
    std::wstring text;
    const wchar_t* chars;
    std::wstring out;
  };
  const Case cases[] = {
      {L"a<b & \"c\"", NULL, L"a&lt;b &amp; &quot;c&quot;"},
      {L"a<b & \"c\"", L"<", L"a&lt;b & \"c\""},
      {L"it's <ok>", NULL, L"it&#39;s &lt;ok&gt;"},
      {L"it's <ok>", L"'>x", L"it&#39;s <ok&gt;"},
      {L"&&", NULL, L"&amp;&amp;"},
      {L"plain \xe9", NULL, L"plain \xe9"},
      {L"", NULL, L""},
      {L"<", L"", L"<"},
      // The walk ends at the first NUL.
      {std::wstring(L"a<\0b>", 5), NULL, L"a&lt;"},
      {std::wstring(L"ab\0<", 4), NULL, L"ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, w(Html::escape(String(c.text.data(), c.text.size()), c.chars))) << c.text;
}

TEST(Html, Format) {
  struct Case {
    std::wstring text;
    int tab;
    const wchar_t* start;
    const wchar_t* end;
    std::wstring out;
  };
  const Case cases[] = {
      {L"a  b\nc", 4, L"", L"<br>", L"a &nbsp;b<br>\r\nc<br>"},
      {L"\t", 4, L"", L"", L" &nbsp; &nbsp;"},
      {L"\t", 0, L"", L"", L"\t"},
      {L"\t", -3, L"", L"", L"\t"},
      {L"a   b", 0, L"", L"", L"a &nbsp; b"},
      // With tabs kept, a tab ends a run of blanks.
      {L" \t ", 0, L"", L"", L" \t "},
      {L" \t", 4, L"", L"", L" &nbsp; &nbsp; "},
      {L"\t \t", 2, L"", L"", L" &nbsp; &nbsp; "},
      {L"x\r\ny", 4, L"<p>", L"</p>", L"<p>x</p>\r\n<p>y</p>"},
      {L"<\"'&>", 4, L"", L"", L"&lt;\"'&amp;&gt;"},
      {L"", 4, L"[", L"]", L"[]"},
      {L"\n", 4, L"[", L"]", L"[]\r\n[]"},
      {std::wstring(L"a\0 b", 4), 4, L"", L"|", L"a|"},
      // A CR alone ends a line too; CR LF is one line end.
      {L"line1\rline2", 4, L"", L"<br>", L"line1<br>\r\nline2<br>"},
      {L"a\r\rb\r", 4, L"", L"|", L"a|\r\n|\r\nb|\r\n|"},
      {L"a\n\rb", 4, L"", L"|", L"a|\r\n|\r\nb|"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, w(Html::format(String(c.text.data(), c.text.size()), c.tab, c.start, c.end))) << c.text;
}

TEST(Html, Strip) {
  struct Case {
    const wchar_t* text;
    const wchar_t* tags;
    const wchar_t* out;
  };
  const Case cases[] = {
      {L"<p>Hello&nbsp;<b>World</b></p>", NULL, L"HelloWorld"},
      {L"<p>Hello&nbsp;<b>World</b></p>", L"b", L"<p>Hello&nbsp;World</p>"},
      {L"<b>x</b> <i>y</i> <u>z</u>", L" b , i ", L"x y <u>z</u>"},
      {L"<B>x</ B><br/>", L"b", L"x"},
      {L"a &#39; &amp; b", NULL, L"a &#39;  b"},
      {L"<<a>> x", NULL, L" x"},
      {L"no tags", NULL, L"no tags"},
      {L"", NULL, L""},
      {L"", L"b", L""},
      {L"a < b", NULL, L"a < b"},
      // A list without names strips nothing.
      {L"<b>x</b>", L" , ,", L"<b>x</b>"},
      {L"<b>x</b>", L"", L"<b>x</b>"},
      // A name that lets the pattern match nothing still ends.
      {L"abc", L")|()|(", L"abc"},
      // Tags are read as HTML's tokenizer reads them. A '<' inside a tag's name or attributes belongs
      // to that tag: "<scr<b>" is one tag (named "scr<b"), no b, and stays whole, so that no removal
      // joins "<scr" to the text after it; a tag that the end of the text leaves open goes too (the
      // page's next '>' would close it).
      {L"<scr<script>ipt>alert(1)</scr</script>ipt>", L"script", L"<scr<script>ipt>alert(1)</scr</script>ipt>"},
      {L"<scr<b>ipt>alert(1)</scr<b>ipt>", L"b", L"<scr<b>ipt>alert(1)</scr<b>ipt>"},
      {L"<scr<scr<script>ipt>ipt>x", L"script", L"<scr<scr<script>ipt>ipt>x"},
      {L"<<b>b>x<</b>/b>", L"b", L"b>x/b>"},
      {L"<sc<b>ri<i>pt>x", L"b,i,script", L"<sc<b>ript>x"},
      {L"<scr<b>ipt <x>y", L"b", L"<scr<b>ipt <x>y"},
      {L"<p <b>class=x>y", L"b", L"<p <b>class=x>y"},
      {L"<scr<b>ipt", L"b", L"<scr<b>ipt"},
      {L"< <b>x>y", L"b", L"< x>y"},
      // A quoted attribute value holds '>': the tag runs to the '>' after it, in both forms.
      {L"<b title=\"><script>alert(1)</script>\">bold</b>", L"b", L"bold"},
      {L"<a title=\"><img src=x onerror=alert(1)>\">link</a>", L"a", L"link"},
      {L"<a title='><b>'>link</a>", L"b", L"<a title='><b>'>link</a>"},
      {L"<a title=\"x>y\">link</a>", NULL, L"link"},
      {L"<a title=\"<b>\" b=c>x</a>", L"b", L"<a title=\"<b>\" b=c>x</a>"},
      {L"<b x=y\"z>q</b>\"", L"b", L"q\""},
      {L"<b a='1' b = \"2>\" c=3/>x", L"b", L"x"},
      {L"<b a=\"1\"c='>'>x", L"b", L"x"},
      {L"<b =\"x>y\">", L"b", L"y\">"},
      // An unclosed quote leaves the tag open to the end of the text.
      {L"<b title=\"x>y", L"b", L""},
      {L"<b title=\"><script>alert(1)</script>", L"b", L""},
      {L"x<i title=\"<b>y", L"b", L"x<i title=\"<b>y"},
      // Comments run to "-->"; other declarations, "</" without a letter and "<?" to the first '>'.
      {L"a<!-- <b>x</b> -->b", NULL, L"ab"},
      {L"a<!-- <b>x</b> -->b", L"b", L"a<!-- <b>x</b> -->b"},
      {L"a<!-->b<!--->c<!-- x --!>d", NULL, L"abcd"},
      {L"a<!DOCTYPE html>b<?pi x?>c</ b>d</>e", NULL, L"abcde"},
      {L"1 < 2 > 3 <3", NULL, L"1  3 <3"},
      {L"&am&lt;p;", NULL, L""},
      {L"&a&b&c;;;x", NULL, L"x"},
      {L"&AM<b>P;", NULL, L""},
      {L"keep &amp & ; this", NULL, L"keep &amp & ; this"},
      {L"a<b>c<i>d", L"b", L"ac<i>d"},
      {L"<img src=x onerror=alert(1)//", NULL, L""},
      {L"ok <b>bold</b> <img src=x onerror=alert(1)//", NULL, L"ok bold "},
      {L"a<", NULL, L"a<"},
      {L"x </scr", NULL, L"x "},
      {L"x <!-- open", NULL, L"x "},
      {L"1 < 2 and 3 <4", NULL, L"1 < 2 and 3 <4"},
      {L"1 < 2 and 3 <a", NULL, L"1 < 2 and 3 "},
      {L"<b>x</b><script src=x", L"script", L"<b>x</b>"},
      {L"<b>x</b><scr", L"script", L"<b>x</b><scr"},
      {L"<i>x<script", L"b", L"<i>x<script"},
      // Characters that are no Unicode scalar value are kept as they are.
      {L"\xD800<b>x</b>\x110000", NULL, L"\xD800x\x110000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, w(Html::strip(c.text, c.tags))) << c.text << L" / " << (c.tags ? c.tags : L"(null)");

  // The whole String is read, NULs included.
  EXPECT_EQ(std::wstring(L"a\0b", 3), w(Html::strip(String(L"a<i>\0b", 6), NULL)));
}

namespace {

// Markup of tags with attributes quoted and unquoted, values holding '<', '>', '/', '=' and the other
// quote (markup of their own among them), end tags, empty-element tags and comments, around text
// without '<' and '&'.
std::string generatedMarkup(std::mt19937& rng) {
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::vector<std::string> names = {"a", "b", "i", "em", "span", "p", "B"};
  const std::vector<std::string> texts = {"x", "link", " ", "bold text", "a > b", "\"q\"", "it's", "=/", "\n"};
  const std::vector<std::string> inside = {"x", ">", "<", "/", "=", " ", "<b>", "</b>", "><script>alert(1)</script>",
                                           "<img src=x onerror=alert(1)>", "--", "y"};
  std::string doc;
  for (int pieces = 1 + rng() % 10; pieces > 0; --pieces) {
    switch (rng() % 6) {
    case 0:
    case 1: doc += pick(texts); break;
    case 2: doc += "</" + pick(names) + (rng() % 4 == 0 ? " >" : ">"); break;
    case 3: {
      std::string c;
      for (int k = rng() % 4; k > 0; --k) {
        const std::string piece = pick(inside);
        c += piece == "--" ? "=" : piece;
      }
      // (Python's reader takes "<!-->" for the start of a longer comment, where HTML ends it.)
      doc += "<!-- " + c + " -->";
      break;
    }
    default: {
      doc += "<" + pick(names);
      for (int k = rng() % 4; k > 0; --k) {
        doc += std::string(1 + rng() % 2, rng() % 3 == 0 ? '\n' : ' ') + pick({"title", "href", "x", "data-v"});
        std::string value;
        for (int v = rng() % 4; v > 0; --v) value += pick(inside);
        switch (rng() % 4) {
        case 0: break;
        case 1: {
          std::string quoted;
          for (char ch : value) quoted += ch == '"' ? '\'' : ch;
          doc += "=\"" + quoted + "\"";
          break;
        }
        case 2: {
          std::string quoted;
          for (char ch : value) quoted += ch == '\'' ? '"' : ch;
          doc += (rng() % 2 ? " = '" : "='") + quoted + "'";
          break;
        }
        default: doc += "=" + pick({"v", "1", "a/b", "<i", "x=y"}); break;
        }
      }
      doc += rng() % 4 == 0 ? " />" : ">";
    }
    }
  }
  return doc;
}

} // namespace

// Generated markup with quoted attributes, stripped and read by Python's html.parser: stripped of
// every tag it is the text the parser finds; stripped of the tags named b it is the same markup to
// the parser, less the b tags. No output holds a tag the input did not have as a tag.
TEST(Html, StripReadsTagsAsHtmlParserDoes) {
  ASSERT_TRUE(pythonModules({{"html.parser", "python3"}}));
  std::mt19937 rng(66);
  std::vector<std::string> docs;
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    docs.push_back(generatedMarkup(rng));
    const String doc(std::wstring(docs.back().begin(), docs.back().end()).c_str());
    const std::wstring withoutB = w(Html::strip(doc, L"b"));
    input += docs.back() + '\0' + std::string(withoutB.begin(), withoutB.end()) + '\0';
  }
  // Per document: its text, its tags less b, the text and the tags of the output without b; as hex.
  const std::string python = runPython(
      "import sys\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "  def __init__(self):\n"
      "    super().__init__(convert_charrefs=False); self.text = []; self.tags = []\n"
      "  def handle_data(self, d): self.text.append(d)\n"
      "  def handle_starttag(self, t, a): self.tags.append(('<', t, a))\n"
      "  def handle_startendtag(self, t, a): self.tags.append(('<', t, a))\n"
      "  def handle_endtag(self, t): self.tags.append(('/', t))\n"
      "  def handle_comment(self, d): self.tags.append(('!', d))\n"
      "def read(d):\n"
      "  p = P(); p.feed(d); p.close(); return ''.join(p.text), p.tags\n"
      "def hx(v): return 'x' + str(v).encode().hex()\n"
      "parts = open(sys.argv[1], encoding='utf-8').read().split('\\0')\n"
      "for doc, out in zip(parts[0::2], parts[1::2]):\n"
      "  text, tags = read(doc); outText, outTags = read(out)\n"
      "  print(hx(text), hx([t for t in tags if t[1] != 'b']), hx(outText), hx(outTags))\n",
      input);
  std::istringstream lines(python);
  size_t i = 0;
  for (std::string text, tags, outText, outTags; lines >> text >> tags >> outText >> outTags; ++i) {
    ASSERT_LT(i, docs.size()) << python.substr(0, 500);
    const std::string& doc = docs[i];
    const std::wstring stripped = w(Html::strip(String(std::wstring(doc.begin(), doc.end()).c_str()), NULL));
    EXPECT_EQ(unhex(text), std::string(stripped.begin(), stripped.end())) << doc;
    EXPECT_EQ(unhex(tags), unhex(outTags)) << doc;
    EXPECT_EQ(unhex(text), unhex(outText)) << doc;
  }
  EXPECT_EQ(docs.size(), i) << python.substr(0, 500);
}

namespace {

// A text, the tag list it is stripped of, and what is left.
struct StripCase {
  const wchar_t* text;
  const wchar_t* tags;
  const wchar_t* out;
};

void expectStripped(const std::vector<StripCase>& cases) {
  for (const StripCase& c : cases)
    EXPECT_EQ(c.out, w(Html::strip(c.text, c.tags))) << c.text << L" / " << (c.tags ? c.tags : L"(null)");
}

const char* const kTextElements[] = {"script", "style", "xmp", "iframe", "noembed", "noframes",
                                     "noscript", "title", "textarea", "plaintext"};

// Documents that take HTML's tokenizer through each of its states: markup around raw-text, RCDATA,
// script and plaintext elements whose content holds "<!--", "-->", quotes, end tags of other names,
// markup, the escapes of a script; their own end tag with blanks, attributes, another case or a
// longer name; the end of the input inside each; SVG, MathML and select around them.
std::string generatedTextElements(std::mt19937& rng) {
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::string img = "<img src=x onerror=alert(1)>";
  std::string doc;
  for (int pieces = 1 + rng() % 6; pieces > 0; --pieces) {
    if (rng() % 3 == 0) {
      doc += pick({"x", " ", "\"q\"", "it's", "-->", "\n", "<b>", "</b>", "<i>", img, "<p title=\"</style>" + img + "\">",
                   "<!-- </title>" + img + " -->", "<svg>", "</svg>", "<math><mi>", "<svg><foreignObject>", "<svg/>",
                   "<select>", "</select>", "<svg><p>", "<math><mtext></mtext>"});
      continue;
    }
    const std::string name = kTextElements[rng() % 10];
    std::string upper = name;
    for (char& c : upper) c = (char)toupper(c);
    doc += "<" + (rng() % 4 == 0 ? upper : name) + pick({"", " x=1", " title=\"a>b\"", "/"}) + ">";
    for (int k = rng() % 5; k > 0; --k)
      doc += pick({"x", " ", "<!--", "-->", "--", "-", "\"", "'", "<", "</", "</b>", "</p>", "</" + name + "x>",
                   "</" + name, "<" + name + ">", img, "<b>", "<!--<script>", "<script>", "</script>", "</script x>",
                   "<!-->", "</style>", "</title>", "<p title=\"", "\">"});
    doc += pick({"</" + name + ">", "</" + name + " >", "</" + name + "\t\n>", "</" + upper + ">", "</" + name + " x=\"1\">",
                 "</" + name + " title=\"></" + name + ">" + img + "\">", "</" + name + "/>", "</" + name, ""});
  }
  return doc;
}

} // namespace

// Generated documents that reach every state of HTML's tokenizer, and the frameset states of its tree
// builder, stripped and read by html5lib (the WHATWG tokenizer, driven by its tree builder, scripting on): the output never holds a listed
// tag; stripped of listed tags that leave every element's content read as before, the output's tags
// and text are the input's less the listed tags; stripped of all tags it holds no tag and, where the
// text holds no '<', is the text html5lib reads.
TEST(Html, StripReadsElementContentAsHtml5libDoes) {
  ASSERT_TRUE(pythonModules({{"html5lib", "python3-html5lib"}}));
  std::mt19937 rng(75);
  const std::vector<std::string> lists = {"img", "b", "img,b", "img,i", "img,style", "img,title", "script,img",
                                          "textarea,img", "svg,img", "plaintext,b", "noscript,img"};
  std::vector<std::string> docs, tags;
  std::string input;
  // Some begin with a frameset, taken or ignored: in it and after it every tag but noframes is
  // ignored, and what follows a text element is markup.
  const std::vector<std::string> framesets = {"<frameset>", "<head><title>t</title></head><FRAMESET rows=\"1\">",
                                              "<input type=hidden><frameset>", "<b><frameset>", "<frameset></frameset>",
                                              "<frameset></frameset></html>", "<p>x<frameset>", "<input><frameset>",
                                              "<svg><frameset>", "<frameset><frameset></frameset>"};
  for (int i = 0; i < 1500; ++i) {
    docs.push_back((rng() % 3 ? "" : framesets[rng() % framesets.size()]) + generatedTextElements(rng));
    tags.push_back(lists[rng() % lists.size()]);
    const String doc(std::wstring(docs.back().begin(), docs.back().end()).c_str());
    const std::wstring listed = w(Html::strip(doc, std::wstring(tags.back().begin(), tags.back().end()).c_str()));
    const std::wstring all = w(Html::strip(doc, NULL));
    input += docs.back() + '\0' + tags.back() + '\0' + std::string(listed.begin(), listed.end()) + '\0' +
             std::string(all.begin(), all.end()) + '\0';
  }
  // Per document, as hex: the listed tags in the output; whether the listed tags leave every
  // element read as before (none is a text element or in SVG or MathML, none comes before a frameset,
  // which it may keep from replacing the body), the input's tags less the listed ones and the
  // output's tags, the text of both (without '<' and '>', which go with a tag's run); the tags of the
  // output without tags, its text, and the input's text.
  const std::string python = runPython(
      "import sys\n"
      "import html5lib\n"
      "from html5lib import _tokenizer, constants\n"
      "T = constants.tokenTypes\n"
      "seen = []\n"
      "tokens = _tokenizer.HTMLTokenizer.__iter__\n"
      "def record(self):\n"
      "  for t in tokens(self):\n"
      "    k = t['type']\n"
      "    if k in (T['Characters'], T['SpaceCharacters']): seen.append(('t', t['data']))\n"
      "    elif k in (T['StartTag'], T['EmptyTag']): seen.append(('<', t['name'], sorted(t['data'].items())))\n"
      "    elif k == T['EndTag']: seen.append(('/', t['name']))\n"
      "    elif k == T['Comment']: seen.append(('!', t['data']))\n"
      "    elif k == T['Doctype']: seen.append(('d', t['name']))\n"
      "    yield t\n"
      "_tokenizer.HTMLTokenizer.__iter__ = record\n"
      "def read(d):\n"
      "  del seen[:]\n"
      "  html5lib.HTMLParser().parse(d, scripting=True)\n"
      "  return [t for t in seen if t[0] != 't'], ''.join(t[1] for t in seen if t[0] == 't')\n"
      "def hx(v): return 'x' + str(v).encode().hex()\n"
      "text = ('script', 'style', 'xmp', 'iframe', 'noembed', 'noframes', 'noscript', 'title', 'textarea',\n"
      "        'plaintext', 'svg', 'math', 'select', 'frameset')\n"
      "parts = open(sys.argv[1], encoding='utf-8').read().split('\\0')\n"
      "for doc, names, out, bare in zip(parts[0::4], parts[1::4], parts[2::4], parts[3::4]):\n"
      "  names = names.split(',')\n"
      "  listed = lambda t: t[0] in '</' and any(t[1].startswith(n) for n in names)\n"
      "  tags, txt = read(doc); outTags, outText = read(out); bareTags, bareText = read(bare)\n"
      "  foreign = 'svg' in doc.lower() or 'math' in doc.lower()\n"
      "  same = not any(listed(t) and (t[1] in text or foreign) for t in tags)\n"
      "  frameset = next((k for k, t in enumerate(tags) if t[:2] == ('<', 'frameset')), 0)\n"
      "  same = same and not any(listed(t) for t in tags[:frameset])\n"
      "  plain = lambda s: s.replace('<', '').replace('>', '')\n"
      "  print(hx([t for t in outTags if listed(t)]), int(same), hx([t for t in tags if not listed(t)]),\n"
      "        hx(outTags),\n"
      "        hx(plain(txt)), hx(plain(outText)), hx(bareTags), hx(bareText), hx(txt))\n",
      input);
  std::istringstream lines(python);
  size_t i = 0;
  std::string listedOut, same, expectedTags, outTags, text, outText, bareTags, bareText, docText;
  for (; lines >> listedOut >> same >> expectedTags >> outTags >> text >> outText >> bareTags >> bareText >> docText; ++i) {
    ASSERT_LT(i, docs.size()) << python.substr(0, 500);
    const std::string shown = docs[i] + "\n/ " + tags[i];
    EXPECT_EQ(unhex(listedOut), "[]") << shown;
    if (same == "1") {
      EXPECT_EQ(unhex(expectedTags), unhex(outTags)) << shown;
      EXPECT_EQ(unhex(text), unhex(outText)) << shown;
    }
    EXPECT_EQ(unhex(bareTags), "[]") << docs[i];
    if (unhex(docText).find('<') == std::string::npos) {
      EXPECT_EQ(unhex(docText), unhex(bareText)) << docs[i];
    }
  }
  EXPECT_EQ(docs.size(), i) << python.substr(0, 500);
}

// Raw-text, RCDATA, script and plaintext content, read as HTML's tokenizer reads it (see above for
// the comparison with html5lib). With a list, the content of an element whose start tag goes stays
// text.
TEST(Html, StripReadsElementContentAsText) {
  expectStripped({
      {L"<style><!--</style><img src=x onerror=alert(1)>-->", L"img", L"<style><!--</style>-->"},
      {L"<title><!--</title><img src=x onerror=alert(1)>-->", L"img", L"<title><!--</title>-->"},
      {L"<textarea>\"</TEXTAREA ><img src=x onerror=alert(1)>", L"img", L"<textarea>\"</TEXTAREA >"},
      {L"<xmp><!--</xmp x=\"1\"><img src=x>-->", L"img", L"<xmp><!--</xmp x=\"1\">-->"},
      {L"<iframe><!--</iframe/><img src=x>-->", L"img", L"<iframe><!--</iframe/>-->"},
      {L"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">", L"img", L"<noscript><p title=\"</noscript>\">"},
      // Text that only looks like a tag stays; a longer name is no end tag.
      {L"<style>a<img src=x>b</stylex><img>", L"img", L"<style>a<img src=x>b</stylex><img>"},
      // An end tag the text ends in is text of the title.
      {L"<title>a</title", L"title", L"a&lt;/title"},
      {L"<plaintext></plaintext><img src=x>", L"img", L"<plaintext></plaintext><img src=x>"},
      // A script's escapes: "<!--" with "<script" inside hides an end tag, "-->" ends the escape.
      {L"<script><!--<script></script><img src=x>--></script><img src=y>", L"img",
       L"<script><!--<script></script><img src=x>--></script>"},
      {L"<script><!--</script><img src=x>-->", L"img", L"<script><!--</script>-->"},
      {L"<script><!-- --><script></script><img src=x>", L"img", L"<script><!-- --><script></script>"},
      // An element whose start tag goes leaves its content as text.
      {L"<title><img src=x onerror=alert(1)></title>", L"title,img", L"&lt;img src=x onerror=alert(1)>"},
      {L"<style><!--</style><img src=x>-->", L"style,img", L"&lt;!---->"},
      // In SVG a style holds markup; a tag HTML gives a meaning to leaves SVG.
      {L"<svg><style><img src=x></style></svg>", L"img", L"<svg><style></style></svg>"},
      {L"<svg><p><style><img title=\"</style><img src=x>\">", L"img", L"<svg><p><style><img title=\"</style>\">"},
      {L"<svg><foreignObject><style><img title=\"</style><img src=x>\">", L"img",
       L"<svg><foreignObject><style><img title=\"</style>\">"},
      {L"<svg/><style><img title=\"</style><img src=x>\">", L"img", L"<svg/><style><img title=\"</style>\">"},
      // Without a list, the content is text, then stripped like any text.
      {L"<title>a \"b\" --></title>c", NULL, L"a \"b\" -->c"},
      // (The "<!--" left would hide what follows it.)
      {L"<style><!--</style>x<b>y</b>", NULL, L""},
      {L"<style>--></style>x<b>y</b>", NULL, L"-->xy"},
  });
}

// Where the tree builder reads a style or script as text, or as markup, other than a plain reading of
// the names would: an integration point of MathML or SVG, a MathML element inside one, CDATA in SVG,
// a font that leaves SVG by an attribute, a select that a table or its end tag closes, a frameset that
// comes too late. Stripped of img, html5lib (scripting on) builds no img from the output.
TEST(Html, StripLeavesNoListedTagTheTreeBuilderBuilds) {
  ASSERT_TRUE(pythonModules({{"html5lib", "python3-html5lib"}}));
  const std::string hidden = "<p title=\"</style><img src=x onerror=alert(1)>\">";
  const std::string img = "<img src=x onerror=alert(1)>";
  const std::vector<std::string> docs = {
      "<svg><font title=\" color\"><style>" + img + "</style>",
      "<svg><font/color=1><style>" + hidden,
      "<svg><font x=\"1\"color=1><style>" + hidden,
      "<svg><font color=1><style>" + hidden,
      "<table><select><tr><style>" + hidden,
      "<table><select><td><style>" + hidden,
      "<select><svg></select><style>" + hidden,
      "<select><math></select><style>" + hidden,
      "<p>x<frameset><style>" + hidden,
      "<frameset><style>" + img,
      "<math><annotation-xml encoding=\"text/html\"><style>" + hidden,
      "<math><annotation-xml encoding='application/xhtml+xml'><style>" + hidden,
      "<math><annotation-xml><svg><foreignObject><style>" + hidden,
      "<math><annotation-xml encoding=\"text&#47;html\"><style>" + hidden,
      "<math><annotation-xml encoding=\"Text&sol;HTML\"><style>" + hidden,
      "<math><annotation-xml encoding=\"application/xhtml&#x2B;xml\"><style>" + hidden,
      "<math><annotation-xml encoding=\"text&#47html\"><style>" + hidden,
      "<math><annotation-xml encoding=\"text/html \"><style>" + img,
      "<math><annotation-xml encoding=text/html><style>" + hidden,
      "<math><mi><mglyph></mglyph><style>" + hidden,
      "<math><mi><mglyph><style>" + img,
      "<math><mo><malignmark><style>" + img,
      "<svg><![CDATA[><p><style>]]>" + img,
      "<svg><![CDATA[><math><mi><style>]]>" + img,
      "<svg><![CDATA[</svg><img src=x>]]>",
      "<svg><foreignObject><![CDATA[><p><style>]]>" + img,
      "<svg><desc><p><![CDATA[><img src=x>]]>",
      "<math><mi><b><mglyph><style>" + hidden,
      "<table><td><select><tr><style>" + hidden,
      "<table><table></table><select><tr><style></select>" + img,
      "<table><td><table></table><select><tr><style>" + hidden,
      "<table><tr><td><table></table></td></tr></table><select><tr><style></select>" + img,
      "<select><template><style>" + hidden,
      "<svg><style>" + hidden,
      "<math><mi><style>" + hidden,
      "<template><style>" + hidden,
      "<head><noscript><style>" + hidden,
      "<style>a</style\t>" + img,
      "<style>a</STYLE/>" + img,
      "<style></style foo=\"</style>\">" + img,
      "<style></sty",
      "<script><!--<script>--></script>" + img,
      "<script><!--<script>--!></script>" + img + "</script>",
      "<script><!--<script>---></script>" + img,
      "<!-->" + img,
      "<!--->" + img,
      "<!-- --!>" + img,
      "</ x>" + img,
      "<?php ?>" + img,
      "<a/b/=c/>" + img,
      "<a x=a<b>" + img,
      "<st&#121;le>" + img,
  };
  std::string input;
  std::vector<std::string> outs;
  for (const std::string& d : docs) {
    const std::wstring out = w(Html::strip(String(std::wstring(d.begin(), d.end()).c_str()), L"img"));
    outs.emplace_back(out.begin(), out.end());
    input += outs.back() + '\0';
  }
  const std::string python = runPython(
      "import sys, html5lib\n"
      "for d in open(sys.argv[1], encoding='utf-8').read().split('\\0')[:-1]:\n"
      "  t = html5lib.HTMLParser(namespaceHTMLElements=True).parse(d, scripting=True)\n"
      "  print(sum(1 for e in t.iter() if e.tag == '{http://www.w3.org/1999/xhtml}img'))\n",
      input);
  std::istringstream lines(python);
  size_t i = 0;
  for (int built; lines >> built; ++i) {
    ASSERT_LT(i, docs.size()) << python.substr(0, 500);
    EXPECT_EQ(0, built) << docs[i] << "\n-> " << outs[i];
  }
  EXPECT_EQ(docs.size(), i) << python.substr(0, 500);
}

// The tree builder renames some start tags of HTML content (an image is an img, an isindex with no
// form open a form, hr, label and input) and, in a frameset and after it, ignores every tag but
// noframes, so that what follows a title or a plaintext there is markup; a frameset replaces the body
// only while nothing a page shows came before it.
TEST(Html, StripReadsRenamedTagsAndFramesetsAsTheTreeBuilderDoes) {
  expectStripped({
      {L"<p>hi<image src=x onerror=alert(1)></p>", L"img", L"<p>hi</p>"},
      {L"<IMAGE/src=x><table><image src=x>", L"img", L"<table>"},
      {L"<math><mi><image src=x></mi><image src=y></math>", L"img", L"<math><mi></mi><image src=y></math>"},
      // SVG's own image, and an image a select ignores, stay.
      {L"<svg><image href=x></svg>", L"img", L"<svg><image href=x></svg>"},
      {L"<select><image src=x></select>", L"img", L"<select><image src=x></select>"},
      {L"<isindex onfocus=alert(1)>", L"input", L""},
      {L"<form><isindex onfocus=alert(1)></form>", L"input", L"<form><isindex onfocus=alert(1)></form>"},
      {L"<frameset><title><html onclick=alert(1)></title>", L"html", L"<frameset><title></title>"},
      {L"<head><title>t</title></head><frameset><plaintext><html onclick=alert(1)>", L"html",
       L"<head><title>t</title></head><frameset><plaintext>"},
      {L"<p><input type=HIDDEN><frameset><style><img src=x>", L"img", L"<p><input type=HIDDEN><frameset><style>"},
      {L"<frameset></frameset></html><textarea><img src=x>", L"img", L"<frameset></frameset></html><textarea>"},
      {L"<frameset><frameset></frameset><style><img src=x>", L"img", L"<frameset><frameset></frameset><style>"},
      // noframes holds text in a frameset too.
      {L"<frameset><noframes><img src=x></noframes><img src=y>", L"img", L"<frameset><noframes><img src=x></noframes>"},
      // A frameset that comes after content a page shows is ignored.
      {L"<p>x<frameset><title><html onclick=alert(1)></title>", L"html", L"<p>x<frameset><title><html onclick=alert(1)></title>"},
      {L"<<frameset><title><html onclick=alert(1)></title>", L"html", L"<<frameset><title><html onclick=alert(1)></title>"},
      {L"<input><frameset><title><img src=x></title>", L"img", L"<input><frameset><title><img src=x></title>"},
      {L"<svg><img></svg><frameset><title><b></title>", L"b", L"<svg><img></svg><frameset><title><b></title>"},
      // An end tag br makes a br element, and leaves the frameset to come as html5lib reads it.
      {L"</br><frameset><title><u></title>", L"u", L"</br><frameset><title></title>"},
      {L"<svg><frameset><title><b></title>", L"b", L"<svg><frameset><title></title>"},
      // A frameset the input's tree builder ignored is no element of the output either, and the
      // title's text stays text.
      {L"<img><frameset><title><b></title>", L"img,b", L"&lt;frameset><title>&lt;b></title>"},
  });
}

// Generated documents that reach the renamed tags and the frameset states (what may come before a
// frameset, the frameset, what follows it), stripped of img, html, input or all three: html5lib
// (scripting on) builds no img or input from the output, and no html start tag puts an attribute on
// the root.
TEST(Html, StripLeavesNoRenamedTagOrFramesetTagTheTreeBuilderReads) {
  ASSERT_TRUE(pythonModules({{"html5lib", "python3-html5lib"}}));
  std::mt19937 rng(2231);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::string hidden = "<p title=\"</title></style></script></textarea></xmp></noframes></noscript></iframe>"
                             "<html onclick=alert(1)><image src=x onerror=alert(1)><isindex onfocus=alert(1)>\">";
  const std::vector<std::string> before = {
      "", " ", "\n", "x", "<!DOCTYPE html>", "<html>", "<head>", "</head>", "<head><title>t</title></head>",
      "<meta charset=utf-8>", "<style>s</style>", "<script>1</script>", "<noscript></noscript>", "<template>x</template>",
      "<p>", "<b>", "<div>", "<input type=hidden>", "<input type=\"Hidden\">", "<input type=text>", "<input>", "<img>",
      "<image>", "<br>", "</br>", "<table>", "<select>", "<svg>", "<svg></svg>", "<svg><img></svg>", "<math><mi>x</mi></math>",
      "<svg><![CDATA[x]]></svg>", "<svg><![CDATA[ ]]></svg>", "<body>", "</body>", "</html>", "<form>", "</form>",
      "<!-- c -->", "<<p>", "<p>>", "<hr>", "<li>", "<textarea></textarea>", "<xmp></xmp>", "<noframes>x</noframes>",
      "<isindex>", "<frame>", "</frameset>", "<title>t</title>>", "<svg><<![CDATA[]]></svg>", "<style></style>>"};
  const std::vector<std::string> after = {
      "<title>", "</title>", "<style>", "</style>", "<script>", "</script>", "<textarea>", "<plaintext>", "<xmp>",
      "<noframes>", "</noframes>", "<noscript>", "<iframe>", "<frame>", "<frameset>", "</frameset>", "</html>", "</body>",
      "<html onclick=alert(1)>", "<HTML lang=x>", "<image src=x onerror=alert(1)>", "<IMAGE/src=x>", "<img src=x>",
      "<isindex onfocus=alert(1)>", "<svg><image href=x></svg>", "<math><mi><image src=x></mi></math>", "<form>",
      "<select>", "x", " ", "<p>", hidden, hidden};
  const std::vector<std::string> lists = {"img", "html", "input", "img,html,input", "IMG"};
  std::vector<std::string> docs, tags, outs;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    std::string doc;
    for (int k = rng() % 4; k > 0; --k) doc += pick(before);
    if (rng() % 4) doc += pick({"<frameset>", "<FRAMESET rows=\"1\">", "<frameset/>"});
    for (int k = 1 + rng() % 6; k > 0; --k) doc += pick(after);
    docs.push_back(doc);
    tags.push_back(pick(lists));
    const std::wstring out = w(Html::strip(String(std::wstring(doc.begin(), doc.end()).c_str()),
                                           std::wstring(tags.back().begin(), tags.back().end()).c_str()));
    outs.emplace_back(out.begin(), out.end());
    input += outs.back() + '\0';
  }
  const std::string python = runPython(
      "import sys, html5lib\n"
      "x = '{http://www.w3.org/1999/xhtml}'\n"
      "for d in open(sys.argv[1], encoding='utf-8').read().split('\\0')[:-1]:\n"
      "  try:\n"
      "    t = html5lib.HTMLParser(namespaceHTMLElements=True).parse(d, scripting=True)\n"
      "  except AssertionError:\n"
      "    print(-1, -1, -1)\n"
      "    continue\n"
      "  print(sum(1 for e in t.iter() if e.tag == x + 'img'), sum(1 for e in t.iter() if e.tag == x + 'input'), len(t.attrib))\n",
      input);
  std::istringstream lines(python);
  size_t i = 0;
  for (int imgs, inputs, rootAttributes; lines >> imgs >> inputs >> rootAttributes; ++i) {
    ASSERT_LT(i, docs.size()) << python.substr(0, 500);
    const std::string shown = docs[i] + "\n/ " + tags[i] + "\n-> " + outs[i];
    // (html5lib fails an assertion of its own on a few documents, such as a table holding an svg at
    // the end.)
    if (imgs < 0) continue;
    // (html5lib 1.1 has no template: a template's content counts as content a page shows before a
    // frameset, which browsers and the tree builder strip reads with keep apart; see
    // StripReadsTemplatesAsBrowsersDo.)
    if (docs[i].find("<template>") != std::string::npos) continue;
    const std::string list = tags[i] == "IMG" ? "img" : tags[i];
    if (list.find("img") != std::string::npos) {
      EXPECT_EQ(0, imgs) << shown;
    }
    if (list.find("input") != std::string::npos) {
      EXPECT_EQ(0, inputs) << shown;
    }
    if (list.find("html") != std::string::npos) {
      EXPECT_EQ(0, rootAttributes) << shown;
    }
  }
  EXPECT_EQ(docs.size(), i) << python.substr(0, 500);
}

// An end tag under an SVG or MathML element that names none of the open ones is read by HTML's rules
// and closes the HTML element of its name below them; in an integration point's HTML, template and
// the table's end tags reach past it, and an end tag of SVG closes nothing while an HTML element in
// it is open. Such end tags stay: the img the tree builder makes after them goes, the one it reads
// inside an attribute stays text.
TEST(Html, StripReadsEndTagsAroundSvgAndMathMLAsTheTreeBuilderDoes) {
  const std::wstring tail = L"<style><p title=\"</style><img src=x onerror=alert(1)>\">";
  const std::wstring stripped = L"<style><p title=\"</style>\">";
  const std::wstring opens[] = {
      L"<p><svg></p>", L"<b><math><mi></mi></b>", L"<div><svg><g></DIV>",
      L"<template><svg><foreignObject></template></foreignObject>", L"<table><td><svg><foreignObject><p></td></foreignObject>",
      L"<svg><foreignObject><span><div></span></div></foreignObject>", L"<svg><foreignObject><div/></foreignObject>",
      L"<svg><g></g></svg>"};
  for (const std::wstring& open : opens)
    EXPECT_EQ(open + stripped, w(Html::strip(String((open + tail).c_str()), L"img"))) << open;
  expectStripped({
      // The svg is open where the style starts: a p leaves it, and the img is its attribute's text.
      {L"<svg><foreignObject><p></p></foreignObject><style><p title=\"</style><img src=x onerror=alert(1)>\">", L"img",
       L"<svg><foreignObject><p></p></foreignObject><style><p title=\"</style><img src=x onerror=alert(1)>\">"},
      {L"<p><svg></p><style><p title=\"</style><img src=x onerror=alert(1)>\">", NULL, L""},
  });
}

// Generated documents of HTML, SVG and MathML elements, their integration points, templates, tables
// and their end tags in any order, then text elements hiding an img: stripped of img (and another
// name), html5lib (scripting on) builds no img from the output.
TEST(Html, StripLeavesNoImgAroundSvgAndMathMLTheTreeBuilderBuilds) {
  ASSERT_TRUE(pythonModules({{"html5lib", "python3-html5lib"}}));
  std::mt19937 rng(4011);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::string hidden = "<p title=\"</style></title></textarea></script><img src=x onerror=alert(1)>\">";
  const std::string img = "<img src=x onerror=alert(1)>";
  const std::vector<std::string> parts = {
      "<p>", "</p>", "<div>", "</div>", "<div/>", "<b>", "</b>", "<span>", "</span>", "<svg>", "</svg>", "<math>", "</math>",
      "<g>", "</g>", "<foreignObject>", "</foreignObject>", "</FOREIGNOBJECT>", "<desc>", "</desc>", "<title>", "</title>",
      "<mi>", "</mi>", "<mtext>", "</mtext>", "<annotation-xml encoding=\"text/html\">", "</annotation-xml>", "<template>",
      "</template>", "<table>", "</table>", "<td>", "</td>", "<tr>", "</tr>", "<caption>", "</caption>", "<tbody>", "</tbody>",
      "<li>", "</li>", "<h1>", "</h2>", "<a>", "</a>", "<select>", "</select>", "<br>", "</br>", "<style>", "</style>",
      "<textarea>", "</textarea>", "<font color=1>", "<object>", "</object>", "x", "<image src=x>", "<SVG>", "</SVG>",
      "<P>", "</P>", "<xmp>", "</xmp>", "<form>", "</form>", "<button>", "</button>", "<ul>", "</ul>", "</body>",
      "<mglyph>", "<![CDATA[", "]]>"};
  const std::vector<std::string> ends = {"<style>" + hidden, "<textarea>" + hidden, "<title>" + hidden, img, hidden,
                                         "<style>" + img, "<xmp>" + hidden};
  const std::vector<std::string> lists = {"img", "img", "img,b", "img,p", "img,style", "img,svg", "img,foreignobject", "img,td"};
  std::vector<std::string> docs, tags, outs;
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    std::string doc;
    for (int k = 1 + rng() % 9; k > 0; --k) doc += pick(parts);
    doc += pick(ends);
    for (int k = rng() % 4; k > 0; --k) doc += pick(parts);
    doc += pick(ends);
    docs.push_back(doc);
    tags.push_back(pick(lists));
    const std::wstring out = w(Html::strip(String(std::wstring(doc.begin(), doc.end()).c_str()),
                                           std::wstring(tags.back().begin(), tags.back().end()).c_str()));
    outs.emplace_back(out.begin(), out.end());
    input += outs.back() + '\0';
  }
  const std::string python = runPython(
      "import sys, html5lib\n"
      "for d in open(sys.argv[1], encoding='utf-8').read().split('\\0')[:-1]:\n"
      "  try:\n"
      "    t = html5lib.HTMLParser(namespaceHTMLElements=True).parse(d, scripting=True)\n"
      "  except AssertionError:\n"
      "    print(-1)\n"
      "    continue\n"
      "  print(sum(1 for e in t.iter() if e.tag == '{http://www.w3.org/1999/xhtml}img'))\n",
      input);
  std::istringstream lines(python);
  size_t i = 0;
  for (int built; lines >> built; ++i) {
    ASSERT_LT(i, docs.size()) << python.substr(0, 500);
    // (html5lib fails an assertion of its own on a few documents.)
    if (built >= 0) {
      EXPECT_EQ(0, built) << docs[i] << "\n/ " << tags[i] << "\n-> " << outs[i];
    }
  }
  EXPECT_EQ(docs.size(), i) << python.substr(0, 500);
}

// Deep nesting is read in one walk: "<scr<scr...<script>" is one tag, whose name holds the rest.
TEST(Html, StripDeeplyNested) {
  std::wstring nested;
  const int depth = 20000;
  for (int i = 0; i < depth; ++i) nested += L"<scr";
  nested += L"<script>";
  for (int i = 0; i < depth; ++i) nested += L"ipt>";
  nested += L"alert(1)";
  EXPECT_TRUE(nested == w(Html::strip(String(nested.data(), nested.size()), L"script")));
  std::wstring rest;
  for (int i = 0; i < depth; ++i) rest += L"ipt>";
  rest += L"alert(1)";
  EXPECT_TRUE(rest == w(Html::strip(String(nested.data(), nested.size()), NULL)));

  // Entities built one inside the other all go.
  std::wstring entities;
  for (int i = 0; i < depth; ++i) entities += L"&am";
  entities += L"&lt;";
  for (int i = 0; i < depth; ++i) entities += L"p;";
  EXPECT_EQ(L"x", w(Html::strip(String((entities + L"x").c_str()), NULL)));
}

// A text on which the tree builder would keep more than 512 elements open is not given to it (its
// time would grow with their number): with a tag list the listed tags go and every other '<' is
// written "&lt;"; without one every tag goes, the content of text elements staying text. Texts that
// the tree builder's implied ends keep shallow are read by it, whatever their length.
TEST(Html, StripTooDeepForTheTreeBuilder) {
  auto repeat = [](const std::wstring& unit, size_t times) {
    std::wstring s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  // Every '<' written "&lt;".
  auto escaped = [](const std::wstring& text) {
    std::wstring s;
    for (wchar_t c : text) s += c == L'<' ? std::wstring(L"&lt;") : std::wstring(1, c);
    return s;
  };
  const std::wstring script = L"<script>if (a<b) x = '</div>'</script>";
  struct Case {
    std::wstring text;
    bool deep;
  };
  const Case cases[] = {
      // Elements left open.
      {repeat(L"<b>a", 1000), true},
      {repeat(L"<div>", 512), false},
      {repeat(L"<div>", 513), true},
      {repeat(L"<span>x", 400) + L"<svg>" + repeat(L"<g>", 200), true},
      // End tags the tree builder does not read as closing the element of their name.
      {repeat(L"<div><table><tr><td></div>", 200), true},
      {repeat(L"<div>", 300) + L"<select>" + repeat(L"</div>", 300) + L"</select>" + repeat(L"<div>", 300), true},
      {repeat(L"<span><div>", 300) + repeat(L"</span>", 300), true},
      // Content gumbo reads as markup (a noscript) or the tree builder as text.
      {L"<noscript>" + repeat(L"<i>x", 600), true},
      {L"<textarea>" + repeat(L"<div>", 600) + L"</textarea>", false},
      {L"<script><!--<script>" + repeat(L"<div>", 600) + L"</script>--></script>", false},
      {L"<script><!--<script></script>-->" + repeat(L"<div>", 600) + L"</script>", false},
      {L"<script><!--<script></script></script>" + repeat(L"<div>", 600), true},
      {L"<svg><style>" + repeat(L"<g>", 600) + L"</style></svg>", true},
      {L"<frameset>" + repeat(L"<frameset></frameset>", 600), true},
      // Foreign content: what a page reads as text there, and as HTML.
      {repeat(L"<b>", 10) + L"<svg><![CDATA[>" + repeat(L"</b>", 10) + L"]]></svg>", false},
      {repeat(repeat(L"<b>", 10) + L"<svg><![CDATA[>" + repeat(L"</b>", 10) + L"]]>", 60), true},
      {repeat(L"<math><annotation-xml encoding=text/html><style></annotation-xml></math></style>", 300), true},
      {repeat(L"<b>", 300) + L"<svg><font color=red><style>" + repeat(L"</b>", 300) + L"</style>" + repeat(L"<b>", 300), true},
      {L"<math><mi><mglyph><style>" + repeat(L"<mi>", 600), true},
      {repeat(L"<svg><desc><style></desc></svg></style>", 300), true},
      // Implied ends keep these shallow.
      {repeat(L"<p>x", 2000), false},
      {L"<ul>" + repeat(L"<li>x<div>y", 2000), false},
      {L"<dl>" + repeat(L"<dt>x<dd>y", 2000), false},
      {L"<select>" + repeat(L"<optgroup><option>x<option>y", 2000), false},
      {L"<table>" + repeat(L"<tr><td>x<td><div>y", 2000) + L"</table>", false},
      {L"<table>" + repeat(L"<tbody><tr><th>x", 2000), false},
      {repeat(L"<div><b><i>x</div>", 100) + L"</b></i>", false},
      {repeat(L"<p><b>x</b>", 2000), false},
      {repeat(L"<h1>x<h2>y", 2000), false},
      {repeat(L"<a href=x>y", 2000), false},
      {repeat(L"<svg><g/><path d=x/></svg><math><mi>x</mi></math>", 2000), false},
  };
  for (const Case& c : cases) {
    const String text(c.text.data(), c.text.size());
    const std::wstring what = c.text.substr(0, 60);
    // Nothing listed is there: the tree builder's reading keeps the text.
    EXPECT_TRUE((c.deep ? escaped(c.text) : c.text) == w(Html::strip(text, L"em"))) << what;
    // Without a list the result is the same as the tree builder's reading gives.
    const std::wstring out = w(Html::strip(text, NULL));
    EXPECT_EQ(std::wstring::npos, out.find(L'<')) << what;
  }
  // The listed tags go from a deep text; the content of text elements stays text.
  const std::wstring deep = repeat(L"<div>", 600);
  const std::wstring body = L"<b>bold</b><i>it</i><style>p<b>{}</style>" + script;
  EXPECT_TRUE(escaped(deep) + L"bold&lt;i>it&lt;/i>&lt;style>p&lt;b>{}&lt;/style>&lt;script>if (a&lt;b) x = '&lt;/div>'&lt;/script>" ==
              w(Html::strip(String((deep + body).c_str()), L"b")));
  EXPECT_TRUE(escaped(deep) + L"&lt;b>bold&lt;/b>&lt;i>it&lt;/i>p&lt;b>{}&lt;script>if (a&lt;b) x = '&lt;/div>'&lt;/script>" ==
              w(Html::strip(String((deep + body).c_str()), L"style")));
  // A result too deep to be read again holds no markup: without the cells the divs nest.
  const std::wstring cells = L"<table><tr>" + repeat(L"<td><div>x", 600);
  EXPECT_TRUE(escaped(L"<table><tr>" + repeat(L"<div>x", 600)) == w(Html::strip(String(cells.c_str()), L"td")));
  EXPECT_TRUE(L"<table><tr>" + repeat(L"<td>x", 600) == w(Html::strip(String(cells.c_str()), L"div")));
  // Without a list, a deep text strips as the same text without its depth.
  EXPECT_EQ(w(Html::strip(String((L"<div>" + body).c_str()), NULL)),
            w(Html::strip(String((deep + body).c_str()), NULL)));
}

// Gumbo keeps its assertions, and fails one on these texts (abort(), after writing the assertion
// to standard error): strip reads such a text as one too deep for the tree builder, and the process
// goes on.
namespace {

const wchar_t* const GUMBO_ABORTS[] = {
    L"<table><td><math><select><mi><table><table>",     // close_current_cell
    L"x<table><em><td><math><select><mi><table><table>y",
    L"<table><math><select><mi><select><td>",           // node_qualified_tag_is
    L"<table><svg><select><foreignObject><select></table>",
    L"<table><svg><td><desc><select></table>",          // close_current_cell
};

// Every '<' written "&lt;".
std::wstring escapedLt(const std::wstring& text) {
  std::wstring s;
  for (wchar_t c : text) s += c == L'<' ? std::wstring(L"&lt;") : std::wstring(1, c);
  return s;
}

}  // namespace

TEST(Html, StripSurvivesTextsGumboAbortsOn) {
  for (const wchar_t* text : GUMBO_ABORTS) {
    const std::wstring t = text;
    // With a list the listed tags go, every other '<' is written "&lt;".
    EXPECT_TRUE(escapedLt(t) == w(Html::strip(text, L"b"))) << t;
    EXPECT_TRUE(escapedLt(t) + L"bold" == w(Html::strip((t + L"<b>bold</b>").c_str(), L"b"))) << t;
    // Without one every tag goes.
    std::wstring words;
    for (wchar_t c : t)
      if (c == L'x' || c == L'y') words += c;
    EXPECT_EQ(words, w(Html::strip(text, NULL))) << t;
    EXPECT_EQ(words + L"bold", w(Html::strip((t + L"<b>bold</b>").c_str(), NULL))) << t;
    // The next text is read by gumbo as before.
    EXPECT_EQ(L"x<i>y</i><table><tr><td>z</td></tr></table>",
              w(Html::strip(L"<b>x</b><i>y</i><table><tr><td>z</td></tr></table>", L"b")));
  }
  // The input is read, but gumbo aborts on the result: it holds no markup.
  EXPECT_TRUE(escapedLt(GUMBO_ABORTS[0]) == w(Html::strip(L"<table><td><math><select><em><mi><table><table>", L"em")));
}

// End tags gumbo 0.10.1 lets close their element across an SVG or MathML integration point, where
// browsers and html5lib stop at it (`</marquee>`, `</object>`, `</applet>`, `</dialog>`): stripping must
// not turn an inert foreign element into a live one, so such a text holds no markup.
TEST(Html, StripReadsEndTagsGumboMisreadsInForeignContentInOnePass) {
  const struct {
    const wchar_t* text;
    const wchar_t* list;
  } cases[] = {
      {L"<marquee><svg><title><svg></marquee><iframe srcdoc=\"<script>alert(1)</script>\"></iframe>w1", L"svg"},
      {L"<marquee><math><mi><math></marquee><base href=\"//evil.example/\">", L"math"},
      {L"<dialog><svg><title><svg></dialog><form action=//x><input name=q autofocus onfocus=alert(1)>", L"svg"},
      {L"<object><svg><title><svg></object><iframe srcdoc=x>", L"title"},
      {L"<applet><math><mtext><math></applet><img src=x onerror=alert(1)>", L"math"},
  };
  for (const auto& c : cases) {
    const std::wstring out = w(Html::strip(c.text, c.list));
    EXPECT_EQ(std::wstring::npos, out.find(L'<')) << c.text << L" -> " << out;
  }
  // The same end tags outside SVG and MathML are read by the tree builder as before.
  EXPECT_EQ(L"<marquee>a</marquee><p>b</p>c", w(Html::strip(L"<marquee>a</marquee><p>b</p><i>c</i>", L"i")));
  EXPECT_EQ(L"<svg><title>t</title></svg><p>x</p>", w(Html::strip(L"<svg><title>t</title></svg><p>x<b></b></p>", L"b")));
}

// Threads, more than the cores, strip texts gumbo aborts on and texts it reads, beside a CPU load;
// each gets its own text's result.
TEST(Html, StripSurvivesGumboAbortsInThreads) {
  const std::wstring ordinary = L"<p>a<b>b</b></p><table><tr><td>c<em>d</em></table>";
  const std::wstring ordinaryOut = L"<p>ab</p><table><tr><td>c<em>d</em></table>";
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  std::atomic<bool> loaded{true};
  std::vector<std::thread> load;
  for (unsigned c = 0; c < cores; ++c)
    load.emplace_back([&loaded] {
      volatile unsigned spin = 0;
      while (loaded.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  const size_t threads = 2 * cores + 2, rounds = 8;
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> strippers;
  for (size_t k = 0; k < threads; ++k)
    strippers.emplace_back([&, k] {
      for (size_t r = 0; r < rounds; ++r) {
        const std::wstring aborting = GUMBO_ABORTS[(k + r) % std::size(GUMBO_ABORTS)];
        if (w(Html::strip(aborting.c_str(), L"b")) != escapedLt(aborting)) ++wrong[k];
        if (w(Html::strip((ordinary + aborting).c_str(), L"b")) != escapedLt(ordinaryOut + aborting)) ++wrong[k];
        if (w(Html::strip(ordinary.c_str(), L"b")) != ordinaryOut) ++wrong[k];
        if (w(Html::strip((ordinary + L"<b>" + std::to_wstring(k)).c_str(), NULL)) != L"abcd" + std::to_wstring(k)) ++wrong[k];
      }
    });
  for (std::thread& t : strippers) t.join();
  loaded = false;
  for (std::thread& t : load) t.join();
  for (size_t k = 0; k < threads; ++k) EXPECT_EQ(0, wrong[k]) << "thread " << k;
}

// An abort anywhere else still ends the process, after strip has met one of gumbo's.
TEST(Html, AbortElsewhereStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Html::strip(GUMBO_ABORTS[0], NULL);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

// Long runs of '<', open tags and entity heads that removals join to the text after them: each
// strips to what a tag-by-tag reading gives (their time is measured in bench/text).
TEST(Html, StripLongRuns) {
  const size_t n = 20000;
  auto repeat = [](const std::wstring& unit, size_t times) {
    std::wstring s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  struct Case {
    std::wstring text;
    const wchar_t* tags;
    std::wstring out;
  };
  const Case cases[] = {
      {repeat(L"<", n), NULL, repeat(L"<", n)},
      {repeat(L"<", n) + L">x", NULL, L"x"},
      {repeat(L"<a", n), NULL, L""},
      {L"x" + repeat(L"<1", n), NULL, L"x" + repeat(L"<1", n)},
      {L"&" + repeat(L"a", n) + repeat(L"<b>a", n) + L";y", NULL, L"y"},
      {L"&" + repeat(L"a", n) + repeat(L"<b>a", n) + L" y", NULL, L"&" + repeat(L"a", 2 * n) + L" y"},
      {repeat(L"<", n) + L">x", L"b", repeat(L"<", n) + L">x"},
      {repeat(L"<", n) + L"b>x", L"b", L"x"},
      {repeat(L"<", n) + L"i>x<b", L"b,i", L"x"},
      {repeat(L"<b", n) + L">x", L"b", L"x"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(c.out == w(Html::strip(String(c.text.data(), c.text.size()), c.tags)))
        << c.text.substr(0, 40) << L" / " << (c.tags ? c.tags : L"(null)");
}

// Valid text of any length strips without a RegexException: what the searches may cost grows with
// the text (tens of millions of characters that each begin a search, with and without names).
TEST(Html, StripLongTexts) {
  const size_t m = 1 << 20;
  struct Case {
    const wchar_t* unit;
    size_t length;
    const wchar_t* tags;
  };
  const Case cases[] = {
      {L"a&&b\n", 64 * m, NULL},
      {L"&", 24 * m, NULL},
      {L"<", 24 * m, NULL},
      {L"<", 24 * m, L"b"},
  };
  for (const Case& c : cases) {
    const size_t unit = wcslen(c.unit);
    String text;
    {
      std::wstring t(c.length, L' ');
      for (size_t i = 0; i < c.length; ++i) t[i] = c.unit[i % unit];
      text = String(t.data(), t.size());
    }
    const std::wstring what = std::to_wstring(c.length) + L" of " + c.unit + L" / " + (c.tags ? c.tags : L"(null)");
    try {
      String out = Html::strip(text, c.tags);
      EXPECT_TRUE(out.length() == text.length() && wmemcmp(out.data(), text.data(), text.length()) == 0) << what;
    } catch (RegexException* e) {
      ADD_FAILURE() << what << L": " << w(e->toString());
      e->destroy();
    }
  }
}

TEST(Html, StripWithInvalidNameThrows) {
  bool thrown = false;
  try {
    Html::strip(L"<b>x</b>", L"b(");
  } catch (RegexException* e) {
    thrown = true;
    e->destroy();
  }
  EXPECT_TRUE(thrown);
}

// The content of an element read as text stays text when the element's tags go: '<' is written as
// "&lt;" (and '&' as "&amp;" where character references are not read), so that it never becomes a
// tag; what comes after it shows as it did.
TEST(Html, StripKeepsTheTextOfTextElementsText) {
  const std::wstring img = L"<img src=x onerror=alert(1)>";
  const std::wstring escaped = L"&lt;img src=x onerror=alert(1)>";
  for (const char* name : kTextElements) {
    const std::wstring n(name, name + strlen(name));
    const std::wstring doc = L"<p><" + n + L">" + img + L"</" + n + L">after";
    // plaintext runs to the end of the text.
    const std::wstring out = n == L"plaintext" ? L"<p>" + escaped + L"&lt;/plaintext>after" : L"<p>" + escaped + L"after";
    EXPECT_EQ(out, w(Html::strip(String(doc.c_str()), n.c_str()))) << doc;
  }
  expectStripped({
      // A script's end tag inside "<!--" still ends it: what follows shows.
      {L"<script><!--</script>visible", L"script", L"&lt;!--visible"},
      {L"<script><!--<script></script>hidden--></script>visible", L"script", L"&lt;!--&lt;script>&lt;/script>hidden-->visible"},
      // Raw text reads no character reference; RCDATA does, as the output's text does.
      {L"<script>a && b &amp;</script>", L"script", L"a &amp;&amp; b &amp;amp;"},
      {L"<title>a &amp; <b></title>", L"title", L"a &amp; &lt;b>"},
      // With scripting on, a noscript holds text in the head too.
      {L"<head><noscript><img src=x onerror=alert(1)></noscript></head>", L"noscript", L"<head>&lt;img src=x onerror=alert(1)></head>"},
      // The text stays text where the tags of the element go and the other tags stay.
      {L"<textarea><b>x</b></textarea>", L"textarea,b", L"&lt;b>x&lt;/b>"},
      // Text of a style that would become markup: a MathML style, and a body tag giving the body an
      // onload; in a select, which ignores a style, an html tag giving the root an onclick (no
      // element, but an attribute the input's tree did not hold).
      {L"<math><mi><style><body onload=alert(1)></style>", L"mi", L"<math>&lt;style>&lt;body onload=alert(1)></style>"},
      {L"<select><input><style><html onclick=alert(1)></style>", L"input", L"<select><style>&lt;html onclick=alert(1)></style>"},
      // An HTML style in MathML whose end tag the form reading would drop: the img is its text.
      {L"<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>", L"img",
       L"<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>"},
  });
}

// The tree builder strip reads with, as browsers do, holds a template's content apart: it is no
// content a page shows, so a frameset after it replaces the body (html5lib 1.1, without templates,
// reads the content as the body's).
TEST(Html, StripReadsTemplatesAsBrowsersDo) {
  expectStripped({
      {L"<template>x</template><frameset><title><img src=x></title>", L"img", L"<template>x</template><frameset><title></title>"},
      {L"<template><style><img src=x></style><img src=y></template>", L"img", L"<template><style><img src=x></style></template>"},
      {L"<template><style><img src=x></style></template>", L"style", L"<template>&lt;img src=x></template>"},
      // Text in a template is no text a page shows: a template around it is no fault.
      {L"<template><td>x</td></template>", L"td", L"<template>x</template>"},
  });
}

namespace {

// Documents of HTML, SVG and MathML (integration points, mglyph, CDATA), forms and their controls,
// raw-text and RCDATA elements, scripts and their escapes, comments and tables, around the words w0
// to w9 and imgs with an onerror.
std::string generatedTrees(std::mt19937& rng) {
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  const std::vector<std::string> parts = {
      "<svg>", "</svg>", "<math>", "</math>", "<mi>", "<mtext>", "</mtext>", "<mglyph>", "<malignmark>", "<foreignObject>",
      "</foreignObject>", "<desc>", "<annotation-xml encoding=\"text/html\">", "<annotation-xml>", "</annotation-xml>",
      "<![CDATA[", "]]>", "<font color=1>", "<g>", "</g>",
      "<form>", "</form>", "<input>", "<input type=hidden>", "<isindex>", "<select>", "</select>", "<option>", "<button>",
      "<label>", "<fieldset>",
      "<style>", "</style>", "<script>", "</script>", "<title>", "</title>", "<textarea>", "</textarea>", "<xmp>", "</xmp>",
      "<iframe>", "</iframe>", "<noembed>", "</noembed>", "<noframes>", "</noframes>", "<noscript>", "</noscript>",
      "<plaintext>", "<!--", "-->", "<!-- c -->", "<!-->", "<script><!--", "<!--<script>", "--!>",
      "<table>", "</table>", "<td>", "<tr>", "<b>", "</b>", "<i>", "<p>", "</p>", "<br>", "</br>", "<div>", "</div>",
      "<image src=x>", "<img src=x onerror=alert(1)>", "<p title=\"</style></title><img src=x onerror=alert(1)>\">",
      "<html onclick=alert(1)>", "<body onload=alert(1)>", "&amp;", "&", "<", ">", " ", "\n"};
  std::string doc;
  int word = 0;
  for (int k = 1 + rng() % 14; k > 0; --k) {
    if (rng() % 3 == 0)
      doc += "w" + std::to_string(word++ % 10) + pick({" ", "", "\n"});
    else
      doc += pick(parts);
  }
  return doc;
}

} // namespace

// Generated documents stripped of every tag list the tests use, the input and the output read by
// html5lib (the WHATWG tree builder, scripting on): the output's tree holds no element of a listed
// name, no element (name and attributes) the input's tree did not hold, no attribute of the root or
// the body the input's did not have, and every word the input's tree showed (text outside script,
// style, noscript, noembed, noframes and iframe).
TEST(Html, StripLeavesATreeOfTheInputsElementsAndWords) {
  ASSERT_TRUE(pythonModules({{"html5lib", "python3-html5lib"}}));
  std::mt19937 rng(8801);
  const std::vector<std::string> lists = {
      "img", "b", "img,b", "img,i", "img,style", "img,title", "script,img", "textarea,img", "svg,img", "plaintext,b",
      "noscript,img", "html", "input", "img,html,input", "IMG", "img,p", "img,foreignobject", "img,td", "form", "math",
      "svg", "mtext", "style", "script", "title", "textarea", "xmp", "iframe", "noembed", "noframes", "plaintext",
      "select", "table", "form,img", "math,img", "mglyph,style", " b , i ", "b,i,script", "title,img"};
  std::vector<std::string> docs, tags, outs;
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    docs.push_back(generatedTrees(rng));
    tags.push_back(lists[i % lists.size()]);
    const std::wstring out = w(Html::strip(String(std::wstring(docs.back().begin(), docs.back().end()).c_str()),
                                           std::wstring(tags.back().begin(), tags.back().end()).c_str()));
    outs.emplace_back(out.begin(), out.end());
    input += docs.back() + '\0' + tags.back() + '\0' + outs.back() + '\0';
  }
  // Per document, as hex: the listed elements of the output, its elements the input did not hold,
  // the input's words it does not show; or -1 where html5lib fails an assertion of its own.
  const std::string python = runPython(
      "import re, sys, html5lib\n"
      "hidden = {'script', 'style', 'noscript', 'noembed', 'noframes', 'iframe'}\n"
      "def read(d):\n"
      "  t = html5lib.HTMLParser(namespaceHTMLElements=True).parse(d, scripting=True)\n"
      "  elements, text = set(), []\n"
      "  def walk(e, shown):\n"
      "    ns, name = e.tag[1:].split('}') if e.tag.startswith('{') else ('', e.tag)\n"
      "    elements.add((ns, name, tuple(sorted(e.attrib.items()))))\n"
      "    shown = shown and not (ns.endswith('xhtml') and name in hidden)\n"
      "    if shown and e.text: text.append(e.text)\n"
      "    for c in e:\n"
      "      if isinstance(c.tag, str): walk(c, shown)\n"
      "      if shown and c.tail: text.append(c.tail)\n"
      "  walk(t, True)\n"
      "  return elements, ' '.join(text)\n"
      "def hx(v): return 'x' + str(v).encode().hex()\n"
      "parts = open(sys.argv[1], encoding='utf-8').read().split('\\0')\n"
      "for doc, names, out in zip(parts[0::3], parts[1::3], parts[2::3]):\n"
      "  try:\n"
      "    (inElements, inText), (outElements, outText) = read(doc), read(out)\n"
      "  except AssertionError:\n"
      "    print(-1, -1, -1)\n"
      "    continue\n"
      "  names = [n.strip() for n in names.lower().split(',')]\n"
      "  listed = sorted(e for e in outElements if any(e[1].lower().startswith(n) for n in names) and e[1] not in ('html', 'head', 'body', 'tbody'))\n"
      "  root = lambda es, n: set(a for e in es if e[1] == n for a in e[2])\n"
      "  new = sorted(e for e in outElements - inElements if e[1] not in ('html', 'head', 'body', 'tbody', 'tr'))\n"
      "  new += [n for n in ('html', 'body') if not root(outElements, n) <= root(inElements, n)]\n"
      "  words = [x for x in re.findall('w[0-9]', inText) if x not in outText]\n"
      "  print(hx(listed), hx(new), hx(words))\n",
      input);
  std::istringstream lines(python);
  size_t i = 0, read = 0;
  for (std::string listed, fresh, words; lines >> listed >> fresh >> words; ++i) {
    ASSERT_LT(i, docs.size()) << python.substr(0, 500);
    if (listed == "-1") continue;
    ++read;
    const std::string shown = docs[i] + "\n/ " + tags[i] + "\n-> " + outs[i];
    EXPECT_EQ("[]", unhex(listed)) << shown;
    EXPECT_EQ("[]", unhex(fresh)) << shown;
    EXPECT_EQ("[]", unhex(words)) << shown;
  }
  EXPECT_EQ(docs.size(), i) << python.substr(0, 500);
  EXPECT_GT(read, docs.size() * 9 / 10);
}
