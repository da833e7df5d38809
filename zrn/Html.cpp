#define ZRN_SOURCE_FILE "zrn/Html"
#include "zrn/Html.h"

#include <gumbo.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "zrn/Regex.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

namespace {

struct Entity {
  wchar_t c;
  const wchar_t* text;
  size_t length;
};

const Entity ENTITIES[] = {
    {L'&', L"&amp;", 5}, {L'<', L"&lt;", 4}, {L'>', L"&gt;", 4}, {L'"', L"&quot;", 6}, {L'\'', L"&#39;", 5},
};

const Entity* entityOf(wchar_t c) {
  for (const Entity& e : ENTITIES)
    if (e.c == c)
      return &e;
  return NULL;
}

// n items alternating a blank and "&nbsp;", beginning with the blank.
void spaceRun(StringBuilder& out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0)
      out += L' ';
    else
      out.append(L"&nbsp;", 6);
  }
}


bool isLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The searches of the passes that strip what is left once the tags are gone. bounded: every match
// of a tag ends with its '>' and looks no further, the head of an unterminated tag begins with a
// single '<' (the run before it is added by the caller); rest then matches what may follow the
// text's last '>' (NULL: nothing).
struct Patterns {
  Regex& regex;
  Regex& unterminated;
  Regex* rest;
  bool bounded;
};

// One pass of strip: removes every match of regex, looking again where a removal joins the text
// before it to the text after it, then drops a tag that the end of the text leaves open. The text
// is kept in one buffer: the result so far at its start, the text still to search at its end.
// Tags and entities begin with '<' and '&'; an entity that a removal builds begins at the '&' of the
// result's trailing "&letters". flags are the match flags of every search (REGEX_SCALAR_TEXT when the
// text was found to hold scalar values only: the searches of the text's rest are not checked again).
String stripPass(const Patterns& p, const String& text, unsigned flags) {
  if (text.isEmpty())
    return text;
  std::vector<wchar_t> buf(text.data(), text.data() + text.length());
  wchar_t* b = buf.data();
  const size_t n = buf.size();
  size_t w = 0, r = 0;              // result in [0, w), still to search in [r, n)
  size_t gtEnd = 0;                 // just after the result's last '>'
  std::vector<size_t> amps;         // the '&' of the result's trailing "&letters&letters..."
  auto put = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      wchar_t c = b[i];
      b[w] = c;
      if (c == L'>')
        gtEnd = w + 1;
      if (c == L'&')
        amps.push_back(w);
      else if (!isLetter(c))
        amps.clear();
      ++w;
    }
  };
  // A tag ends at a '>': with bounded patterns the tag search stops after the text's last '>', and
  // what follows it is searched for the rest's matches only, so that no '<' is followed to the end
  // of the text again and again. Text moved back in front of the search holds no '>': the last one
  // is still ahead while it lies at or after fresh, where the text not reached yet begins.
  size_t tagEnd = 0, fresh = 0;
  if (p.bounded)
    for (size_t i = n; i > 0 && tagEnd == 0; --i)
      if (b[i - 1] == L'>')
        tagEnd = i;
  // Entities: the result's trailing "&letters" that may join the text after a removal is searched
  // again as "&a" (or "&" without letters), written into the gap in front of the text still to
  // search: synth characters at r stand for it, so that its letters are not read again.
  size_t synth = 0;
  auto next = [&](Regex::MatchResults& match) {
    if (!p.bounded)
      return p.regex.search(b + r, b + n, match, flags);
    fresh = std::max(fresh, r + synth);
    const bool tags = tagEnd > fresh;
    if (tags && p.regex.search(b + r, b + tagEnd, match, flags))
      return true;
    return p.rest != NULL && p.rest->search(b + (tags ? tagEnd : r), b + n, match, flags);
  };
  Regex::MatchResults match;
  bool stripped = false;
  while (r < n && next(match)) {
    ZRN_ASSERT(match.size() > 0);
    size_t m0 = match[0].first - b, m1 = match[0].second - b;
    size_t from;
    if (synth > 0 && m0 == r) {
      // The result's trailing entity head and the text after the removal make one entity.
      w = amps.back();
      amps.pop_back();
      synth = 0;
      r = m1;
      from = w;
    } else {
      r += synth;
      synth = 0;
      put(r, m0);
      if (m1 == m0) {
        // A name that lets the pattern match nothing would find the same place forever.
        if (m0 == n) {
          r = n;
          break;
        }
        put(m0, m0 + 1);
        r = m0 + 1;
        continue;
      }
      stripped = true;
      r = m1;
      from = w;
    }
    if (!amps.empty() && r < n && (b[r] == L';' || isLetter(b[r]))) {
      synth = w - amps.back() > 1 ? 2 : 1;
      r -= synth;
      b[r] = L'&';
      if (synth == 2)
        b[r + 1] = L'a';
    }
    // The tail of the result goes back in front of the text still to search.
    if (from < w) {
      std::copy_backward(b + from, b + w, b + r);
      r -= w - from;
      w = from;
    }
  }
  r += synth;
  put(r, n);
  size_t end = w;
  Regex::MatchResults head;
  if (p.unterminated.search(b + gtEnd, b + w, head, flags) && head[0].second > head[0].first) {
    end = head[0].first - b;
    // A bounded head begins with one '<': the tag it opens begins with the run of '<' before it.
    if (p.bounded)
      while (end > gtEnd && b[end - 1] == L'<')
        --end;
    stripped = true;
  }
  return stripped ? String(b, b + end) : text;
}

// White space of HTML's tokenizer (a CR reads as LF).
bool isHtmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\f' || c == L'\r'; }

bool isAsciiUpper(wchar_t c) { return c >= L'A' && c <= L'Z'; }

// After a '<' (or a run of them) ending before a, whether a tag begins at a as HTML's tokenizer reads
// it: a start or end tag, a comment, a declaration or a processing instruction (bogus comments).
bool opensTag(const wchar_t* b, size_t a, size_t n) {
  return a < n && (isLetter(b[a]) || b[a] == L'/' || b[a] == L'!' || b[a] == L'?');
}

// The end of the tag whose '<' run ends before a, read by HTML's tokenizer: past its '>' and the run
// of '>' after it, or n when the text ends first. A start or end tag runs through its name (a '<' in
// it included) and its attributes, whose quoted values hold '>'; a comment runs to "-->" or "--!>"
// ("<!-->" and "<!--->" end at once); any other "<!", "<?" and "</" not followed by a letter to the
// first '>'. selfClosing, when not NULL, tells whether a start or end tag ended in "/>".
size_t tagEnd(const wchar_t* b, size_t a, size_t n, bool* selfClosing = NULL) {
  size_t i = n;
  auto toGt = [&](size_t from) {
    const wchar_t* gt = std::wmemchr(b + from, L'>', n - from);
    return gt == NULL ? n : (size_t)(gt - b);
  };
  if (b[a] == L'!' && n - a >= 3 && b[a + 1] == L'-' && b[a + 2] == L'-') {
    size_t c = a + 3;
    if (c < n && b[c] == L'>')
      i = c;
    else if (n - c >= 2 && b[c] == L'-' && b[c + 1] == L'>')
      i = c + 1;
    for (; i == n && c + 2 < n; ++c) {
      if (b[c] != L'-' || b[c + 1] != L'-')
        continue;
      if (b[c + 2] == L'>')
        i = c + 2;
      else if (b[c + 2] == L'!' && c + 3 < n && b[c + 3] == L'>')
        i = c + 3;
    }
  } else if (b[a] == L'!' || b[a] == L'?' || (b[a] == L'/' && a + 1 < n && !isLetter(b[a + 1]))) {
    i = toGt(a + 1);
  } else if (!(b[a] == L'/' && a + 1 == n)) {
    // A start or end tag: its name, then attributes.
    enum { Name, BeforeName, AttrName, AfterName, BeforeValue, Double, Single, Unquoted, AfterQuoted, SelfClosing };
    int state = Name;
    for (size_t k = b[a] == L'/' ? a + 2 : a + 1; k < n && i == n; ++k) {
      const wchar_t c = b[k];
      const bool space = isHtmlSpace(c);
      switch (state) {
      case Name:
      case Unquoted:
        if (space)
          state = BeforeName;
        else if (c == L'/' && state == Name)
          state = SelfClosing;
        else if (c == L'>')
          i = k;
        break;
      case BeforeName:
      case AfterQuoted:
      case SelfClosing:
        if (space)
          state = BeforeName;
        else if (c == L'/')
          state = SelfClosing;
        else if (c == L'>') {
          i = k;
          if (selfClosing != NULL)
            *selfClosing = state == SelfClosing;
        } else
          state = AttrName;
        break;
      case AttrName:
        if (space)
          state = AfterName;
        else if (c == L'/')
          state = SelfClosing;
        else if (c == L'=')
          state = BeforeValue;
        else if (c == L'>')
          i = k;
        break;
      case AfterName:
        if (c == L'/')
          state = SelfClosing;
        else if (c == L'=')
          state = BeforeValue;
        else if (c == L'>')
          i = k;
        else if (!space)
          state = AttrName;
        break;
      case BeforeValue:
        if (c == L'"')
          state = Double;
        else if (c == L'\'')
          state = Single;
        else if (c == L'>')
          i = k;
        else if (!space)
          state = Unquoted;
        break;
      case Double:
      case Single:
        if (c == (state == Double ? L'"' : L'\''))
          state = AfterQuoted;
        break;
      }
    }
  }
  if (i == n)
    return n;
  for (++i; i < n && b[i] == L'>';)
    ++i;
  return i;
}

const size_t NONE = (size_t)-1;

// A tag as HTML's tokenizer reads it where it reads markup: [start, end) holds the run of '<' before
// it and of '>' after it; its own '<' is at lt.
struct Token {
  size_t start, lt, end;
};

// An element the tree builder made from a tag (its start tag; the end tag of a </p> or </br>; an
// isindex for the elements it makes), whose '<' is at at: its namespace and lower-case name.
struct Element {
  size_t at;
  int ns;
  std::wstring name;
};

// Content the tokenizer read as text: of a raw-text or RCDATA element, a script or plaintext (the
// '<' of whose start tag is at tag) or a CDATA section (tag NONE). raw: character references are
// not read in it; hides: a page does not show it.
struct Region {
  size_t from, to, tag;
  bool raw, hides;
};

// Text nodes under an element whose content a page does not show (script, style, template...),
// the '<' of whose start tag is at by.
struct Hidden {
  size_t from, to, by;
};

// A text as the HTML tree builder reads it.
struct Reading {
  bool read = false;             // false: the reading did not settle, or the text is too deep (see readHtml)
  bool deep = false;             // read in one pass, without gumbo: the tree builder might keep more
                                 // than MAX_OPEN elements open, or gumbo aborted on the text
  std::vector<Element> elements; // by position
  std::vector<Region> regions;   // by position
  std::vector<Hidden> hidden;    // by position
  std::vector<Token> tokens;     // every tag where markup is read, by position
  std::vector<size_t> attributes; // where the name of each attribute of an element stands, by position
  std::vector<unsigned char> shown; // per character: text a page shows, but white space
};

// Whether the bytes at p spell "</noscript" (any case) then white space, '/' or '>': the end of a
// noscript's content when scripting is on.
bool noscriptEndAt(const std::string& s, size_t p) {
  static const char name[] = "</noscript";
  if (s.size() - p < sizeof name)
    return false;
  for (size_t k = 0; k + 1 < sizeof name; ++k) {
    char c = s[p + k];
    if (c >= 'A' && c <= 'Z')
      c = (char)(c + 32);
    if (c != name[k])
      return false;
  }
  const char after = s[p + sizeof name - 1];
  return after == ' ' || after == '\t' || after == '\n' || after == '\f' || after == '\r' || after == '/' || after == '>';
}

// The tokens of the text where markup is read: everywhere but in the regions.
void readTokens(const wchar_t* b, size_t n, const std::vector<Region>& regions, std::vector<Token>& tokens) {
  size_t i = 0, r = 0;
  while (i < n) {
    const size_t limit = r < regions.size() ? regions[r].from : n;
    if (i >= limit) {
      i = std::max(i, regions[r].to);
      ++r;
      continue;
    }
    const wchar_t* lt = std::wmemchr(b + i, L'<', limit - i);
    if (lt == NULL) {
      i = limit;
      continue;
    }
    const size_t start = (size_t)(lt - b);
    size_t a = start;
    while (a < limit && b[a] == L'<')
      ++a;
    if (!opensTag(b, a, limit)) {
      i = a;
      continue;
    }
    const size_t end = tagEnd(b, a, limit);
    tokens.push_back({start, a - 1, end});
    i = end;
  }
}

// The end of a tag's name that begins at from: white space, '/' or '>' end it.
size_t nameEnd(const wchar_t* b, size_t from, size_t n) {
  size_t i = from;
  while (i < n && !isHtmlSpace(b[i]) && b[i] != L'/' && b[i] != L'>')
    ++i;
  return i;
}

// Whether the '<' at i begins the end tag of the element named [name, nameTo): "</", the name in any
// case, then white space, '/' or '>'.
bool endTagAt(const wchar_t* b, size_t i, size_t n, size_t name, size_t nameTo) {
  const size_t len = nameTo - name;
  if (n - i < len + 3 || b[i + 1] != L'/')
    return false;
  for (size_t k = 0; k < len; ++k) {
    wchar_t c = b[i + 2 + k], d = b[name + k];
    if (isAsciiUpper(c))
      c = (wchar_t)(c + 32);
    if (isAsciiUpper(d))
      d = (wchar_t)(d + 32);
    if (c != d)
      return false;
  }
  const wchar_t after = b[i + 2 + len];
  return isHtmlSpace(after) || after == L'/' || after == L'>';
}

// A script's double escape begins and ends with the word "script" and white space, '/' or '>':
// whether the ASCII letters from i spell it so; i moves past them, and past that character.
bool scriptWordAt(const wchar_t* b, size_t& i, size_t n) {
  static const wchar_t script[] = L"script";
  size_t e = i;
  while (e < n && isLetter(b[e]))
    ++e;
  bool word = false;
  if (e < n && (isHtmlSpace(b[e]) || b[e] == L'/' || b[e] == L'>')) {
    word = e - i == 6;
    for (size_t k = 0; word && k < 6; ++k)
      word = (isAsciiUpper(b[i + k]) ? (wchar_t)(b[i + k] + 32) : b[i + k]) == script[k];
    ++e;
  }
  i = e;
  return word;
}

// The script data states of HTML's tokenizer: a "<!--" escapes the script, a "<script" in the
// escaped text escapes it twice, where no end tag ends the script, and "-->" ends every escape.
// Returns the '<' of the end tag that ends the script whose name is [name, nameTo), searched from
// i, or n.
size_t scriptEnd(const wchar_t* b, size_t i, size_t n, size_t name, size_t nameTo) {
  // The escaped and the double escaped states, each followed by its states after one and two dashes.
  enum { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  int state = Data;
  while (i < n) {
    const wchar_t c = b[i];
    const bool doubled = state >= Double;
    if (c == L'<') {
      if (state == Data) {
        if (endTagAt(b, i, n, name, nameTo))
          return i;
        if (n - i >= 4 && b[i + 1] == L'!' && b[i + 2] == L'-' && b[i + 3] == L'-') {
          state = EscapedDashDash;
          i += 4;
        } else {
          ++i;
        }
        continue;
      }
      if (!doubled) {
        if (endTagAt(b, i, n, name, nameTo))
          return i;
        state = Escaped;
        if (i + 1 < n && isLetter(b[i + 1])) {
          ++i;
          if (scriptWordAt(b, i, n))
            state = Double;
        } else {
          i += i + 1 < n && b[i + 1] == L'/' ? 2 : 1;
        }
        continue;
      }
      state = Double;
      if (i + 1 < n && b[i + 1] == L'/') {
        i += 2;
        if (scriptWordAt(b, i, n))
          state = Escaped;
      } else {
        ++i;
      }
      continue;
    }
    // The escaped and the double escaped states count the dashes before ">".
    if (state != Data) {
      const int base = doubled ? Double : Escaped, dashes = state - base;
      state = c == L'-' ? base + std::min(dashes + 1, 2) : c == L'>' && dashes == 2 ? Data : base;
    }
    ++i;
  }
  return n;
}

// The most elements the tree builder is let keep open at once (html and body aside): browsers cap
// the tree's depth at 512.
const size_t MAX_OPEN = 512;

// One pass over the text, HTML's tokenizer reading it, that follows the tree builder's stack of open
// elements closely enough to tell whether it may grow beyond MAX_OPEN: start tags push, end tags pop
// to their element within its scope, and the common implied ends (a p closed by a block, li by li,
// dd and dt, option and optgroup, table cells, rows and sections) pop; formatting elements that an
// end tag pops are counted again (the tree builder reopens them), and the content of raw-text,
// RCDATA and script elements, and of CDATA sections in SVG and MathML, is text. Where the reading is less sure it keeps more open, never
// fewer: a formatting end tag pops its element only when no special element stands above it, and
// after a frameset, a font in SVG or MathML or an annotation-xml in MathML (where attributes decide
// how what follows is read) every '<' followed by a letter counts as an element. scripting: noscript's
// content is text too (gumbo reads it as markup). regions, when not NULL, receives the content
// read as text.
class OpenElements {
public:
  OpenElements(const wchar_t* b, size_t n, bool scripting, std::vector<Region>* regions)
      : b(b), n(n), scripting(scripting), regions(regions) {}

  // Whether more than MAX_OPEN elements may be open at once, or an end tag gumbo misreads stands in SVG
  // or MathML (below). With regions the whole text is read
  // (a frameset aside), and only the innermost elements are kept.
  bool read() {
    for (size_t i = 0; i < n;) {
      const wchar_t* lt = std::wmemchr(b + i, L'<', n - i);
      if (lt == NULL)
        break;
      if (anyTag) {
        // Each '<' followed by a letter may open an element.
        if (lt + 1 < b + n && isLetter(lt[1]) && open.size() + ++extra > MAX_OPEN)
          return true;
        i = (size_t)(lt - b) + 1;
        continue;
      }
      size_t a = (size_t)(lt - b);
      while (a < n && b[a] == L'<')
        ++a;
      if (!opensTag(b, a, n)) {
        i = a;
        continue;
      }
      if (!open.empty() && open.back().foreign && n - a >= 8 && std::wmemcmp(b + a, L"![CDATA[", 8) == 0) {
        // A CDATA section, text up to "]]>".
        size_t k = a + 8;
        while (k + 2 < n && !(b[k] == L']' && b[k + 1] == L']' && b[k + 2] == L'>'))
          ++k;
        i = k + 2 < n ? k + 3 : n;
        continue;
      }
      bool selfClosing = false;
      const size_t end = tagEnd(b, a, n, &selfClosing);
      i = end;
      const bool endTag = b[a] == L'/';
      const size_t from = endTag ? a + 1 : a;
      if (from >= n || !isLetter(b[from]) || (end == n && b[n - 1] != L'>'))
        continue; // no start or end tag, or one the end of the text leaves open
      const size_t to = std::min(nameEnd(b, from, n), end);
      name.clear();
      for (size_t k = from; k < to; ++k)
        name += isAsciiUpper(b[k]) ? (wchar_t)(b[k] + 32) : b[k];
      const unsigned f = flagsOf(name, HTML);
      // gumbo 0.10.1 lets these end tags close their element across an SVG or MathML integration
      // point, where browsers and html5lib stop at it: where one stands with SVG or MathML open,
      // gumbo's reading is not the browser's, and the text is read as one too deep for it.
      if (endTag && regions == NULL && among(name, {L"marquee", L"object", L"applet", L"dialog"}) && foreignOpen())
        return true;
      if (endTag)
        closeTag(name, f);
      else
        i = openTag(name, f, selfClosing, a - 1, from, to, end);
      if (open.size() + extra > MAX_OPEN) {
        if (regions == NULL)
          return true;
        if (open.size() > 2 * MAX_OPEN)
          open.erase(open.begin(), open.begin() + MAX_OPEN);
      }
    }
    return open.size() + extra > MAX_OPEN;
  }

private:
  enum { FORMATTING = 1, SPECIAL = 2, MARKER = 4, INTEGRATION = 8, HEADING = 16, BOUND = 32, BOUND_BUTTON = 64,
         BOUND_LIST = 128, BOUND_TABLE = 256, CLOSES_P = 512, VOID = 1024, RAW = 2048, TABLE_PART = 4096,
         BREAKOUT = 8192, PAGE = 16384 };
  enum { HTML, SVG, MATHML };
  struct Open {
    std::wstring name;
    int foreign; // the namespace
    unsigned flags;
  };
  const wchar_t* b;
  size_t n;
  bool scripting;
  std::vector<Region>* regions;
  std::vector<Open> open;
  std::wstring name;
  bool anyTag = false;
  size_t extra = 0;

  bool foreignOpen() const {
    for (const Open& e : open)
      if (e.foreign != HTML)
        return true;
    return false;
  }
  static bool among(const std::wstring& s, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* x : names)
      if (s == x)
        return true;
    return false;
  }
  static bool heading(const std::wstring& s) {
    return s.size() == 2 && s[0] == L'h' && s[1] >= L'1' && s[1] <= L'6';
  }
  // What the tree builder makes of an element of the name, in HTML or foreign content, and of its
  // start tag in HTML content.
  static unsigned flagsOf(const std::wstring& s, int ns) {
    if (ns != HTML) {
      if (ns == SVG ? among(s, {L"foreignobject", L"desc", L"title"}) : among(s, {L"mi", L"mo", L"mn", L"ms", L"mtext"}))
        return INTEGRATION | SPECIAL | BOUND | BOUND_BUTTON | BOUND_LIST;
      return s == L"annotation-xml" ? SPECIAL | BOUND | BOUND_BUTTON | BOUND_LIST : 0;
    }
    static const std::unordered_map<std::wstring, unsigned> html = [] {
      std::unordered_map<std::wstring, unsigned> t;
      auto add = [&](unsigned f, std::initializer_list<const wchar_t*> names) {
        for (const wchar_t* x : names)
          t[x] |= f;
      };
      add(FORMATTING,
          {L"a", L"b", L"big", L"code", L"em", L"font", L"i", L"nobr", L"s", L"small", L"strike", L"strong", L"tt", L"u"});
      add(HEADING | SPECIAL | CLOSES_P | BREAKOUT, {L"h1", L"h2", L"h3", L"h4", L"h5", L"h6"});
      add(SPECIAL,
          {L"address", L"applet", L"area", L"article", L"aside", L"base", L"basefont", L"bgsound", L"blockquote",
           L"body", L"br", L"button", L"caption", L"center", L"col", L"colgroup", L"dd", L"details", L"dir", L"div",
           L"dl", L"dt", L"embed", L"fieldset", L"figcaption", L"figure", L"footer", L"form", L"frame", L"frameset",
           L"head", L"header", L"hgroup", L"hr", L"html", L"iframe", L"img", L"input", L"isindex", L"li", L"link",
           L"listing", L"main", L"marquee", L"menu", L"menuitem", L"meta", L"nav", L"noembed", L"noframes",
           L"noscript", L"object", L"ol", L"p", L"param", L"plaintext", L"pre", L"script", L"section", L"select",
           L"source", L"style", L"summary", L"table", L"tbody", L"td", L"template", L"textarea", L"tfoot", L"th",
           L"thead", L"title", L"tr", L"track", L"ul", L"wbr", L"xmp"});
      // After these the tree builder reopens no formatting element closed with them.
      add(MARKER, {L"td", L"th", L"caption", L"applet", L"marquee", L"object", L"template"});
      add(BOUND | BOUND_BUTTON | BOUND_LIST | BOUND_TABLE, {L"html", L"table", L"template"});
      add(BOUND | BOUND_BUTTON | BOUND_LIST, {L"applet", L"caption", L"td", L"th", L"marquee", L"object"});
      add(BOUND_BUTTON, {L"button"});
      add(BOUND_LIST, {L"ol", L"ul"});
      add(CLOSES_P, {L"address", L"article", L"aside", L"blockquote", L"center", L"details", L"dialog", L"dir", L"div",
                     L"dl", L"fieldset", L"figcaption", L"figure", L"footer", L"header", L"hgroup", L"main", L"menu",
                     L"nav", L"ol", L"p", L"section", L"summary", L"ul", L"pre", L"listing", L"form", L"hr", L"xmp",
                     L"plaintext"});
      add(VOID, {L"area", L"base", L"basefont", L"bgsound", L"br", L"col", L"embed", L"frame", L"hr", L"image", L"img",
                 L"input", L"isindex", L"keygen", L"link", L"meta", L"param", L"source", L"track", L"wbr"});
      add(RAW, {L"script", L"style", L"xmp", L"iframe", L"noembed", L"noframes", L"title", L"textarea", L"plaintext"});
      add(TABLE_PART, {L"caption", L"table", L"tbody", L"tfoot", L"thead", L"tr", L"td", L"th"});
      // Start tags that leave SVG and MathML.
      add(BREAKOUT, {L"b", L"big", L"blockquote", L"body", L"br", L"center", L"code", L"dd", L"div", L"dl", L"dt",
                     L"em", L"embed", L"hr", L"i", L"img", L"li", L"listing", L"menu", L"meta", L"nobr", L"ol", L"p",
                     L"pre", L"ruby", L"s", L"small", L"span", L"strong", L"strike", L"sub", L"sup", L"table", L"tt",
                     L"u", L"ul", L"var"});
      add(PAGE, {L"html", L"head", L"body"});
      return t;
    }();
    auto it = html.find(s);
    return it == html.end() ? 0 : it->second;
  }
  // Scopes: the elements that end the search for an element in scope.
  enum Scope { Default = BOUND, Button = BOUND_BUTTON, ListItem = BOUND_LIST, Table = BOUND_TABLE };
  // The open element of the name (a heading for any heading) in scope, or NONE.
  size_t inScope(const std::wstring& s, Scope scope) const {
    for (size_t k = open.size(); k > 0; --k) {
      const Open& e = open[k - 1];
      if (!e.foreign && (e.name == s || (heading(s) && (e.flags & HEADING))))
        return k - 1;
      if (e.flags & scope)
        return NONE;
    }
    return NONE;
  }
  // Pops the element at k and every one above it; the formatting elements among them, but those
  // above a marker, are opened again.
  void popTo(size_t k, bool reopen = true) {
    std::vector<Open> again;
    for (size_t j = k + 1; reopen && j < open.size() && !(open[j].flags & MARKER); ++j)
      if (open[j].flags & FORMATTING)
        again.push_back(open[j]);
    open.resize(k);
    open.insert(open.end(), again.begin(), again.end());
  }
  void push(const std::wstring& s) { open.push_back({s, HTML, flagsOf(s, HTML)}); }
  void push(const std::wstring& s, unsigned f) { open.push_back({s, HTML, f}); }
  void pushForeign(const std::wstring& s, int ns) { open.push_back({s, ns, flagsOf(s, ns)}); }
  // From here on every '<' followed by a letter counts as an element.
  size_t countEveryTag(size_t end) {
    anyTag = true;
    extra = 1;
    return end;
  }
  bool foreignTop() const { return !open.empty() && open.back().foreign && !(open.back().flags & INTEGRATION); }
  bool top(const wchar_t* s) const { return !open.empty() && !open.back().foreign && open.back().name == s; }
  void closeP() {
    const size_t p = inScope(L"p", Button);
    if (p != NONE)
      popTo(p);
  }
  // The select the tree builder is in (only option and optgroup above it), or NONE.
  size_t inSelect() const {
    for (size_t k = open.size(); k > 0; --k) {
      const Open& e = open[k - 1];
      if (e.foreign || (e.name != L"option" && e.name != L"optgroup"))
        return e.foreign || e.name != L"select" ? NONE : k - 1;
    }
    return NONE;
  }
  bool inTable(size_t below) const {
    for (size_t k = below; k > 0; --k)
      if (!open[k - 1].foreign && open[k - 1].name == L"table")
        return true;
    return false;
  }
  // The nearest open table, if no template stands above it, or NONE.
  size_t table() const {
    for (size_t k = open.size(); k > 0; --k) {
      const Open& e = open[k - 1];
      if (!e.foreign && e.name == L"table")
        return k - 1;
      if (!e.foreign && e.name == L"template")
        return NONE;
    }
    return NONE;
  }

  // A formatting end tag (or a start tag a or nobr that closes the one open).
  void closeFormatting(const std::wstring& s) {
    const size_t k = inScope(s, Default);
    if (k == NONE)
      return;
    for (size_t j = k + 1; j < open.size(); ++j)
      if (open[j].flags & SPECIAL)
        return; // the tree builder moves the element; as many stay open
    std::vector<Open> kept;
    for (size_t j = k + 1; j < open.size(); ++j)
      if (open[j].flags & FORMATTING)
        kept.push_back(open[j]);
    open.resize(k);
    open.insert(open.end(), kept.begin(), kept.end());
  }

  void closeTag(const std::wstring& s, unsigned f) {
    if (!open.empty() && open.back().foreign) {
      for (size_t k = open.size(); k > 0 && open[k - 1].foreign; --k)
        if (open[k - 1].name == s) {
          open.resize(k - 1);
          return;
        }
    }
    const size_t select = inSelect();
    if (select != NONE) {
      if (s == L"option" || s == L"optgroup") {
        if (s == L"optgroup" && top(L"option") && open.size() >= 2 && !open[open.size() - 2].foreign &&
            open[open.size() - 2].name == L"optgroup")
          open.pop_back();
        if (top(s.c_str()))
          open.pop_back();
      } else if (s == L"select") {
        open.resize(select);
      } else if ((f & TABLE_PART) && inTable(select) && inScope(s, Table) != NONE) {
        open.resize(select);
        closeTag(s, f);
      }
      return;
    }
    if ((f & PAGE) || s == L"br")
      return;
    if (f & FORMATTING) {
      closeFormatting(s);
      return;
    }
    if ((f & TABLE_PART) || s == L"colgroup") {
      const size_t k = inScope(s, Table);
      if (k != NONE)
        popTo(k, false);
      return;
    }
    if (f & SPECIAL) {
      const size_t k = inScope(s, s == L"p" ? Button : s == L"li" ? ListItem : Default);
      if (k != NONE)
        popTo(k, !(f & MARKER));
      return;
    }
    for (size_t k = open.size(); k > 0; --k) {
      const Open& e = open[k - 1];
      if (!e.foreign && e.name == s) {
        popTo(k - 1);
        return;
      }
      if (e.flags & SPECIAL)
        return;
    }
  }

  // Returns where the reading goes on: after the tag, or after the content it reads as text.
  size_t openTag(const std::wstring& s, unsigned f, bool selfClosing, size_t lt, size_t from, size_t to, size_t end) {
    const bool mathText = !open.empty() && open.back().foreign == MATHML && (open.back().flags & INTEGRATION);
    if (foreignTop() || (mathText && (s == L"mglyph" || s == L"malignmark"))) {
      // Whether these leave foreign content, or read what follows as HTML, depends on their
      // attributes.
      if (regions == NULL && (s == L"font" || (s == L"annotation-xml" && open.back().foreign == MATHML)))
        return countEveryTag(end);
      if (!(f & BREAKOUT)) {
        if (!selfClosing)
          pushForeign(s, open.back().foreign);
        return end;
      }
      while (foreignTop())
        open.pop_back();
    }
    const size_t select = inSelect();
    if (select != NONE) {
      if (s == L"option" || s == L"optgroup") {
        if (top(L"option"))
          open.pop_back();
        if (s == L"optgroup" && top(L"optgroup"))
          open.pop_back();
        push(s);
      } else if (s == L"select") {
        open.resize(select);
      } else if (s == L"input" || s == L"keygen" || s == L"textarea" || ((f & TABLE_PART) && inTable(select))) {
        open.resize(select);
        return openTag(s, f, selfClosing, lt, from, to, end);
      } else if (s == L"script") {
        return text(s, lt, from, to, end);
      } else if (s == L"template") {
        push(s);
      }
      return end;
    }
    if (f & PAGE)
      return end;
    if (s == L"frameset" && regions == NULL)
      return countEveryTag(end);
    if (s == L"svg" || s == L"math") {
      if (!selfClosing)
        pushForeign(s, s == L"svg" ? SVG : MATHML);
      return end;
    }
    if (f & (CLOSES_P | HEADING))
      closeP();
    if ((f & HEADING) && !open.empty() && (open.back().flags & HEADING))
      open.pop_back();
    if (f & VOID)
      return end;
    if ((f & RAW) || (scripting && s == L"noscript"))
      return text(s, lt, from, to, end);
    if (s == L"li" || s == L"dd" || s == L"dt") {
      for (size_t k = open.size(); k > 0; --k) {
        const Open& e = open[k - 1];
        if (!e.foreign && (e.name == s || (s != L"li" && (e.name == L"dd" || e.name == L"dt")))) {
          popTo(k - 1);
          break;
        }
        if ((e.flags & SPECIAL) && !among(e.name, {L"address", L"div", L"p"}))
          break;
      }
      closeP();
    } else if (s == L"option" || s == L"optgroup") {
      if (top(L"option"))
        open.pop_back();
    } else if (s == L"a" || s == L"nobr") {
      closeFormatting(s);
    } else if (s == L"button") {
      const size_t k = inScope(s, Default);
      if (k != NONE)
        popTo(k);
    } else if (s == L"table") {
      // A table in a table (not in a cell) ends it.
      for (size_t k = open.size(); k > 0; --k) {
        const Open& e = open[k - 1];
        if (e.foreign || among(e.name, {L"td", L"th", L"caption", L"template"}))
          break;
        if (e.name == L"table") {
          open.resize(k - 1);
          break;
        }
      }
    } else if ((f & TABLE_PART) || s == L"colgroup") {
      const size_t t = table();
      if (t == NONE)
        return end; // ignored outside a table
      size_t section = NONE, row = NONE;
      for (size_t k = t + 1; k < open.size(); ++k) {
        if (!open[k].foreign && among(open[k].name, {L"tbody", L"thead", L"tfoot"}))
          section = k;
        if (!open[k].foreign && open[k].name == L"tr")
          row = k;
      }
      if ((s == L"td" || s == L"th") && row != NONE) {
        open.resize(row + 1);
      } else if (s == L"td" || s == L"th" || s == L"tr") {
        open.resize((section != NONE ? section : t) + 1);
        if (section == NONE)
          push(L"tbody");
        if (s != L"tr")
          push(L"tr");
      } else {
        open.resize(t + 1);
      }
    }
    push(s, f);
    return end;
  }

  // The content of the element s whose start tag is [lt, end), its name at [from, to), read as text
  // up to its end tag: returns the end tag's '<', or n.
  size_t text(const std::wstring& s, size_t lt, size_t from, size_t to, size_t end) {
    size_t close = n;
    if (s == L"script")
      close = scriptEnd(b, end, n, from, to);
    else if (s != L"plaintext")
      for (size_t k = end; k < n; ++k) {
        const wchar_t* p = std::wmemchr(b + k, L'<', n - k);
        if (p == NULL)
          break;
        k = (size_t)(p - b);
        if (endTagAt(b, k, n, from, to)) {
          close = k;
          break;
        }
      }
    if (regions != NULL)
      regions->push_back({end, close, lt, s != L"title" && s != L"textarea", false});
    return close;
  }
};

// Gumbo keeps its assertions: a few texts make it fail one and abort(). While this thread parses,
// a SIGABRT it raises returns to the parse (glibc's abort() unlocks and resets its state before it
// raises the signal); any other goes on to the action there was before. Read in the handler, so
// set up with the thread, never lazily.
thread_local sigjmp_buf* abortReturn __attribute__((tls_model("initial-exec"))) = NULL;
struct sigaction abortBefore;
std::once_flag abortHandlerOnce;

extern "C" void returnFromAbort(int sig, siginfo_t* info, void*) {
  sigjmp_buf* back = abortReturn;
  if (back != NULL && info->si_code == SI_TKILL && info->si_pid == getpid()) {
    abortReturn = NULL;
    siglongjmp(*back, 1);
  }
  sigaction(SIGABRT, &abortBefore, NULL);
  raise(sig);
}

void installAbortHandler() {
  struct sigaction a = {};
  a.sa_sigaction = returnFromAbort;
  a.sa_flags = SA_SIGINFO;
  sigemptyset(&a.sa_mask);
  sigaction(SIGABRT, &a, &abortBefore);
}

// One parse by gumbo that survives its aborts. Gumbo allocates from this: each block behind a
// header that links it into a list, so that all the parse holds can be freed when it aborts.
class GuardedParse {
public:
  GuardedParse() {
    options = kGumboDefaultOptions;
    // Gumbo keeps a copy of the open elements with each error it records: none are kept.
    options.max_errors = 0;
    options.allocator = allocate;
    options.deallocator = deallocate;
    options.userdata = this;
    blocks.prev = blocks.next = &blocks;
  }
  GuardedParse(const GuardedParse&) = delete;
  GuardedParse& operator=(const GuardedParse&) = delete;
  // Whatever the way out, every block goes.
  ~GuardedParse() { freeAll(); }

  // The tree of the UTF-8 text, or NULL when gumbo aborted on it. Throws OutOfMemoryException*
  // when an allocation fails.
  GumboOutput* parse(const char* text, size_t length) {
    std::call_once(abortHandlerOnce, installAbortHandler);
    sigjmp_buf back;
    if (sigsetjmp(back, 1) != 0) {
      abortReturn = NULL;
      freeAll();
      if (outOfMemory)
        __throwOutOfMemory();
      return NULL;
    }
    abortReturn = &back;
    GumboOutput* tree = gumbo_parse_with_options(&options, text, length);
    abortReturn = NULL;
    return tree;
  }

  // Gumbo frees the tree parse gave: all it allocated.
  void destroy(GumboOutput* tree) {
    gumbo_destroy_output(&options, tree);
    ZRN_ASSERT(blocks.next == &blocks);
  }

private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };
  GumboOptions options;
  Block blocks; // the list's head
  bool outOfMemory = false;

  static void* allocate(void* self, size_t size) {
    GuardedParse* p = (GuardedParse*)self;
    Block* b = size > (size_t)-1 - sizeof(Block) ? NULL : (Block*)std::malloc(sizeof(Block) + size);
    if (b == NULL) {
      // Gumbo does not check: the parse ends here.
      p->outOfMemory = true;
      sigjmp_buf* back = abortReturn;
      abortReturn = NULL;
      siglongjmp(*back, 1);
    }
    b->prev = &p->blocks;
    b->next = p->blocks.next;
    b->next->prev = b;
    p->blocks.next = b;
    return b + 1;
  }
  static void deallocate(void*, void* ptr) {
    if (ptr == NULL)
      return;
    Block* b = (Block*)ptr - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    std::free(b);
  }
  void freeAll() {
    for (Block* b = blocks.next; b != &blocks;) {
      Block* next = b->next;
      std::free(b);
      b = next;
    }
    blocks.prev = blocks.next = &blocks;
  }
};

// The tree gumbo builds of the UTF-8 text, walked without recursion into the reading of the text b;
// at gives the character of each byte offset. The noscript elements of HTML found are added to
// noscripts (the byte offsets after their start tags).
void readTree(GumboOutput* tree, const char* bytes, const std::vector<size_t>& at, const wchar_t* b, size_t n,
              Reading& reading, std::vector<size_t>& noscripts) {
  auto charOf = [&](const char* p) { return at[(size_t)(p - bytes)]; };
  struct Visit {
    const GumboNode* node;
    size_t hider;
  };
  std::vector<Visit> stack;
  stack.push_back({tree->document, NONE});
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    const GumboNode* node = v.node;
    const GumboVector* children = NULL;
    size_t hider = v.hider;
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      children = &node->v.document.children;
      break;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& e = node->v.element;
      children = &e.children;
      // (Also those a start tag html or body gives the root or the body; not those an isindex makes.)
      for (size_t k = 0; k < e.attributes.length; ++k) {
        const uintptr_t name = (uintptr_t)((const GumboAttribute*)e.attributes.data[k])->original_name.data;
        if (name >= (uintptr_t)bytes && name < (uintptr_t)bytes + at.size() - 1)
          reading.attributes.push_back(at[name - (uintptr_t)bytes]);
      }
      size_t tag = NONE;
      if (e.original_tag.length > 0)
        tag = charOf(e.original_tag.data);
      else if ((node->parse_flags & GUMBO_INSERTION_CONVERTED_FROM_END_TAG) && e.original_end_tag.length > 0)
        tag = charOf(e.original_end_tag.data);
      else if (node->parse_flags & GUMBO_INSERTION_FROM_ISINDEX)
        tag = at[e.start_pos.offset];
      if (tag == NONE)
        break; // made by the tree builder alone (html, head, body, tbody...)
      Element made = {tag, (int)e.tag_namespace, {}};
      if (e.tag != GUMBO_TAG_UNKNOWN) {
        for (const char* c = gumbo_normalized_tagname(e.tag); *c; ++c)
          made.name += (wchar_t)*c;
      } else {
        GumboStringPiece name = e.original_tag;
        gumbo_tag_from_original_text(&name);
        for (size_t k = charOf(name.data), to = charOf(name.data + name.length); k < to; ++k)
          made.name += isAsciiUpper(b[k]) ? (wchar_t)(b[k] + 32) : b[k];
      }
      reading.elements.push_back(made);
      if (e.tag_namespace != GUMBO_NAMESPACE_HTML || e.original_tag.length == 0)
        break;
      const GumboTag t = e.tag;
      const bool hides = t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_IFRAME ||
                         t == GUMBO_TAG_NOEMBED || t == GUMBO_TAG_NOFRAMES || t == GUMBO_TAG_NOSCRIPT;
      if (hides || node->type == GUMBO_NODE_TEMPLATE)
        hider = tag;
      if (t == GUMBO_TAG_NOSCRIPT)
        noscripts.push_back((size_t)(e.original_tag.data + e.original_tag.length - bytes));
      const bool rcdata = t == GUMBO_TAG_TITLE || t == GUMBO_TAG_TEXTAREA;
      if (hides || rcdata || t == GUMBO_TAG_XMP || t == GUMBO_TAG_PLAINTEXT) {
        const size_t from = charOf(e.original_tag.data + e.original_tag.length);
        size_t to = e.original_end_tag.length > 0 && t != GUMBO_TAG_PLAINTEXT ? charOf(e.original_end_tag.data) : n;
        reading.regions.push_back({from, std::max(from, to), tag, !rcdata, hides});
      }
      break;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: {
      const GumboStringPiece& s = node->v.text.original_text;
      if (s.length == 0)
        break; // the prompt of an isindex
      size_t from = charOf(s.data), to = charOf(s.data + s.length);
      if (node->type == GUMBO_NODE_CDATA) {
        // Its text, without "<![CDATA[" and "]]>" (which the end of the text may leave out).
        reading.regions.push_back({from, to, NONE, true, false});
        from = std::min(from + 9, to);
        if (to - from >= 3 && b[to - 3] == L']' && b[to - 2] == L']' && b[to - 1] == L'>')
          to -= 3;
      }
      if (hider != NONE) {
        reading.hidden.push_back({from, to, hider});
        break;
      }
      for (size_t k = from; k < to; ++k)
        if (!isHtmlSpace(b[k]))
          reading.shown[k] = 1;
      break;
    }
    default:
      break;
    }
    if (children != NULL)
      for (size_t k = children->length; k > 0; --k)
        stack.push_back({(const GumboNode*)children->data[k - 1], hider});
  }
}

// How the HTML tree builder (gumbo's, with the scripting flag on) reads the text b of n characters:
// the elements it makes from tags, the content it reads as text, and the tags where it reads markup.
// Gumbo reads a noscript as markup (scripting off): the content of each noscript it makes is read
// again as white space, up to the end tag that ends it with scripting on, until the noscripts found
// are the ones read so. Gumbo's time grows with the text's length times the elements it keeps open:
// a text that might keep more than MAX_OPEN open is not given to it (deep); a text gumbo aborts on
// is read as one (deep too).
Reading readHtml(const wchar_t* b, size_t n) {
  std::string bytes;
  bytes.reserve(n + n / 8);
  std::vector<size_t> at;
  at.reserve(n + n / 8 + 1);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = (uint32_t)b[i];
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
      c = 0xFFFD;
    char u[4];
    size_t len;
    if (c < 0x80) {
      u[0] = (char)c;
      len = 1;
    } else if (c < 0x800) {
      u[0] = (char)(0xC0 | (c >> 6));
      u[1] = (char)(0x80 | (c & 0x3F));
      len = 2;
    } else if (c < 0x10000) {
      u[0] = (char)(0xE0 | (c >> 12));
      u[1] = (char)(0x80 | ((c >> 6) & 0x3F));
      u[2] = (char)(0x80 | (c & 0x3F));
      len = 3;
    } else {
      u[0] = (char)(0xF0 | (c >> 18));
      u[1] = (char)(0x80 | ((c >> 12) & 0x3F));
      u[2] = (char)(0x80 | ((c >> 6) & 0x3F));
      u[3] = (char)(0x80 | (c & 0x3F));
      len = 4;
    }
    bytes.append(u, len);
    at.insert(at.end(), len, i);
  }
  at.push_back(n);
  std::vector<size_t> masked;
  std::string input = bytes;
  std::wstring text(b, n); // the input as characters
  for (int round = 0; round < 8; ++round) {
    if (OpenElements(text.data(), n, false, NULL).read()) {
      Reading deep;
      deep.deep = true;
      return deep;
    }
    Reading reading;
    reading.shown.assign(n, 0);
    std::vector<size_t> noscripts;
    {
      GuardedParse parse;
      GumboOutput* tree = parse.parse(input.data(), input.size());
      if (tree == NULL) {
        // Read as a text too deep: in one pass, without gumbo.
        ZRN_TRACE(L"gumbo refused the text (it aborted on it): read in one pass\n");
        Reading refused;
        refused.deep = true;
        return refused;
      }
      readTree(tree, input.data(), at, b, n, reading, noscripts);
      parse.destroy(tree);
    }
    std::sort(noscripts.begin(), noscripts.end());
    if (noscripts == masked) {
      auto byPosition = [](const auto& x, const auto& y) { return x.from < y.from; };
      std::sort(reading.regions.begin(), reading.regions.end(), byPosition);
      std::sort(reading.hidden.begin(), reading.hidden.end(), byPosition);
      std::sort(reading.elements.begin(), reading.elements.end(),
                [](const Element& x, const Element& y) { return x.at < y.at; });
      std::sort(reading.attributes.begin(), reading.attributes.end());
      readTokens(b, n, reading.regions, reading.tokens);
      // A tag is no text a page shows, though gumbo's text may run across one it ignores.
      for (const Token& t : reading.tokens)
        std::fill(reading.shown.begin() + (ptrdiff_t)t.start, reading.shown.begin() + (ptrdiff_t)t.end, 0);
      reading.read = true;
      return reading;
    }
    masked = noscripts;
    input = bytes;
    text.assign(b, n);
    for (size_t from : masked)
      for (size_t k = from; k < input.size() && !noscriptEndAt(bytes, k); ++k) {
        input[k] = ' ';
        text[at[k]] = L' ';
      }
  }
  return Reading();
}

// The tags of a text too deep for the tree builder, read in one pass: the content of raw-text, RCDATA,
// script, noscript and plaintext elements is text, up to the element's end tag.
void readLinear(const wchar_t* b, size_t n, std::vector<Token>& tokens) {
  std::vector<Region> regions;
  OpenElements(b, n, true, &regions).read();
  readTokens(b, n, regions, tokens);
}

// Whether some '<' followed by a letter, '/', '!' or '?' may begin a tag: otherwise the text is all text.
bool mayHoldTags(const wchar_t* b, size_t n) {
  for (const wchar_t* p = b; (p = std::wmemchr(p, L'<', (size_t)(b + n - p))) != NULL;) {
    ++p;
    if (opensTag(b, (size_t)(p - b), n))
      return true;
  }
  return false;
}

// A text being built from another, with the position in the other of each character (NONE for one
// it did not have: those of an entity written for a character, but the '&').
struct Traced {
  std::vector<wchar_t> text;
  std::vector<size_t> from;
  void put(wchar_t c, size_t origin) {
    text.push_back(c);
    from.push_back(origin);
  }
  void putEntity(const wchar_t* entity, size_t origin) {
    put(entity[0], origin);
    for (const wchar_t* e = entity + 1; *e; ++e)
      put(*e, NONE);
  }
};

// Whether the regex matches the start of [from, to).
bool matchesAtStart(Regex& head, const wchar_t* from, const wchar_t* to, unsigned flags) {
  Regex::MatchResults match;
  return head.search(from, to, match, flags) && match[0].first == from && match[0].second > match[0].first;
}

// Whether an element of this name is listed: its start tag written plainly matches head.
bool listedName(Regex& head, const std::wstring& name) {
  const std::wstring tag = L"<" + name + L">";
  return matchesAtStart(head, tag.data(), tag.data() + tag.size(), 0);
}

// The text with every '<' written as "&lt;": it holds no markup.
void escapeAll(Traced& t) {
  Traced out;
  for (size_t k = 0; k < t.text.size(); ++k) {
    if (t.text[k] == L'<')
      out.putEntity(L"&lt;", t.from[k]);
    else
      out.put(t.text[k], t.from[k]);
  }
  t = std::move(out);
}

// The element, token or region of the reading that makes the character at q no text a page shows,
// as the position of a '<' whose tag is to blame, or NONE.
size_t hiding(const Reading& r, size_t q) {
  auto last = [&](const auto& v, auto pos) {
    auto it = std::upper_bound(v.begin(), v.end(), q, [&](size_t x, const auto& e) { return x < pos(e); });
    return it == v.begin() ? v.end() : it - 1;
  };
  auto t = last(r.tokens, [](const Token& x) { return x.start; });
  if (t != r.tokens.end() && q < t->end)
    return t->lt;
  auto g = last(r.regions, [](const Region& x) { return x.from; });
  if (g != r.regions.end() && q < g->to && g->tag != NONE && g->hides)
    return g->tag;
  auto h = last(r.hidden, [](const Hidden& x) { return x.from; });
  if (h != r.hidden.end() && q < h->to)
    return h->by;
  // Text the tree builder leaves out (in a frameset): the last element made before it.
  auto e = last(r.elements, [](const Element& x) { return x.at; });
  return e == r.elements.end() ? NONE : e->at;
}

// With a tag list: removes the tags of listed names, and the start tags of elements the tree builder
// gives a listed name; the content of an element whose start tag goes, read as text, stays text
// ('<' written as "&lt;", and '&' as "&amp;" where character references are not read). Then the
// result is read again: while it holds an element of a listed name, an element or attribute the
// text's tree did not hold (a body tag gives the body its attributes), or hides text the text
// showed, the tags to blame are written as text and it is read again; when that does not settle,
// every '<' is written as "&lt;".
String stripListed(const String& text, Regex& head, unsigned flags) {
  const wchar_t* b = text.data();
  const size_t n = text.length();
  if (!mayHoldTags(b, n))
    return text;
  const Reading input = readHtml(b, n);
  Traced out;
  out.text.reserve(n);
  out.from.reserve(n);
  if (!input.read) {
    // Too deep: the listed tags go as the tokenizer reads them; nothing else is read as markup.
    std::vector<Token> tokens;
    if (input.deep)
      readLinear(b, n, tokens);
    size_t k = 0;
    for (const Token& t : tokens) {
      if (!matchesAtStart(head, b + t.start, b + t.end, flags))
        continue;
      for (; k < t.start; ++k)
        out.put(b[k], k);
      k = t.end;
    }
    for (; k < n; ++k)
      out.put(b[k], k);
    escapeAll(out);
    return String(out.text.data(), out.text.data() + out.text.size());
  }
  std::vector<size_t> listedAt; // the '<' of each start tag that makes a listed element
  std::set<std::tuple<size_t, int, std::wstring>> held;
  for (const Element& e : input.elements) {
    if (listedName(head, e.name))
      listedAt.push_back(e.at);
    held.insert({e.at, e.ns, e.name});
  }
  std::sort(listedAt.begin(), listedAt.end());
  std::vector<size_t> goneAt; // the '<' of each tag removed, by position
  size_t i = 0, r = 0;
  // Copies the text up to end, the content of each region whose element's start tag went as text.
  auto copyTo = [&](size_t end) {
    for (; i < end; ++i) {
      while (r < input.regions.size() && input.regions[r].to <= i)
        ++r;
      const Region* g = r < input.regions.size() && input.regions[r].from <= i ? &input.regions[r] : NULL;
      const bool text = g != NULL && g->tag != NONE && std::binary_search(goneAt.begin(), goneAt.end(), g->tag);
      if (text && b[i] == L'<')
        out.putEntity(L"&lt;", i);
      else if (text && g->raw && b[i] == L'&')
        out.putEntity(L"&amp;", i);
      else
        out.put(b[i], i);
    }
  };
  for (const Token& t : input.tokens) {
    if (!matchesAtStart(head, b + t.start, b + t.end, flags) && !std::binary_search(listedAt.begin(), listedAt.end(), t.lt))
      continue;
    copyTo(t.start);
    goneAt.push_back(t.lt);
    i = t.end;
  }
  if (goneAt.empty())
    return text;
  copyTo(n);
  // The proof.
  for (int round = 0; round < 6; ++round) {
    const Reading result = readHtml(out.text.data(), out.text.size());
    if (!result.read)
      break;
    std::vector<size_t> blamed;
    for (const Element& e : result.elements) {
      const size_t origin = out.from[e.at];
      if (listedName(head, e.name) || origin == NONE || held.count({origin, e.ns, e.name}) == 0)
        blamed.push_back(e.at);
    }
    for (size_t q : result.attributes) {
      const size_t origin = out.from[q];
      if (origin == NONE || !std::binary_search(input.attributes.begin(), input.attributes.end(), origin))
        blamed.push_back(q);
    }
    for (size_t q = 0; q < out.text.size(); ++q) {
      const size_t origin = out.from[q];
      if (origin != NONE && input.shown[origin] && !result.shown[q])
        blamed.push_back(hiding(result, q));
    }
    if (blamed.empty())
      return String(out.text.data(), out.text.data() + out.text.size());
    std::sort(blamed.begin(), blamed.end());
    if (blamed.back() == NONE)
      break;
    // Every '<' of the tags to blame is written as text.
    std::vector<unsigned char> escape(out.text.size(), 0);
    for (size_t p : blamed) {
      auto t = std::upper_bound(result.tokens.begin(), result.tokens.end(), p,
                                [](size_t x, const Token& y) { return x < y.start; });
      if (t != result.tokens.begin() && p < (t - 1)->end)
        std::fill(escape.begin() + (ptrdiff_t)(t - 1)->start, escape.begin() + (ptrdiff_t)(t - 1)->end, 1);
      else
        escape[p] = 1;
    }
    Traced next;
    next.text.reserve(out.text.size() + 16);
    next.from.reserve(out.text.size() + 16);
    for (size_t k = 0; k < out.text.size(); ++k) {
      if (escape[k] && out.text[k] == L'<')
        next.putEntity(L"&lt;", out.from[k]);
      else
        next.put(out.text[k], out.from[k]);
    }
    out = std::move(next);
  }
  escapeAll(out);
  return String(out.text.data(), out.text.data() + out.text.size());
}

// Without a tag list: removes every tag as HTML's tokenizer reads it, each with the run of '<' before
// it and of '>' after it; the content the tree builder reads as text stays, to be stripped as text. A
// tag that the end of the text leaves open goes too: what a page puts after it would complete it.
String stripAllTags(const String& text) {
  const wchar_t* b = text.data();
  const size_t n = text.length();
  if (!mayHoldTags(b, n))
    return text;
  const Reading reading = readHtml(b, n);
  std::vector<Token> tokens;
  if (reading.read) {
    tokens = reading.tokens;
  } else if (reading.deep) {
    readLinear(b, n, tokens);
  } else {
    // Unsettled: every tag where markup may be read goes.
    readTokens(b, n, {}, tokens);
  }
  if (tokens.empty())
    return text;
  StringBuilder out(n);
  size_t copied = 0;
  for (const Token& t : tokens) {
    out.append(b + copied, b + t.start);
    copied = t.end;
  }
  out.append(b + copied, b + n);
  return out.toString();
}

} // namespace

String Html::escape(const String& text, const wchar_t* chars) {
  const wchar_t* s = text.data();
  StringBuilder out(text.length() + 16);
  const wchar_t* run = s;
  const wchar_t* p = s;
  for (; *p; ++p) {
    const Entity* e = entityOf(*p);
    if (e == NULL || (chars != NULL && std::wcschr(chars, *p) == NULL))
      continue;
    out.append(run, p);
    out.append(e->text, e->length);
    run = p + 1;
  }
  if (run == s && p == s + text.length())
    return text;
  out.append(run, p);
  return out.toString();
}

String Html::format(const String& text, int tabWidth, const String& lineStart, const String& lineEnd) {
  const size_t tab = tabWidth < 1 ? 0 : (size_t)tabWidth;
  StringBuilder out(text.length() + lineStart.length() + lineEnd.length() + 16);
  out += lineStart;
  for (const wchar_t* p = text.data(); *p;) {
    wchar_t c = *p++;
    switch (c) {
    case L'\t':
    case L' ': {
      if (c == L'\t' && tab == 0) {
        out += c;
        break;
      }
      size_t count = c == L'\t' ? tab : 1;
      for (; *p == L' ' || (*p == L'\t' && tab > 0); ++p)
        count += *p == L' ' ? 1 : tab;
      spaceRun(out, count);
      break;
    }
    case L'\r':
      // CR LF is one line end, a CR alone another.
      if (*p == L'\n')
        break;
      [[fallthrough]];
    case L'\n':
      out += lineEnd;
      out.append(L"\r\n", 2);
      out += lineStart;
      break;
    case L'<':
    case L'>':
    case L'&': {
      const Entity* e = entityOf(c);
      out.append(e->text, e->length);
      break;
    }
    default:
      out += c;
    }
  }
  out += lineEnd;
  return out.toString();
}

String Html::strip(const String& text, const wchar_t* tags) {
  if (tags != NULL) {
    StringArray names(0);
    String(tags).split(L',', names, (size_t)-1);
    StringBuilder heads(64);
    for (size_t i = 0; i < names.size(); ++i) {
      String name = names[i].trim(L" \t\r\n\f\v");
      if (name.isEmpty())
        continue;
      heads.append(heads.isEmpty() ? L"^(" : L"|");
      heads.append(L"(<+[ \t\r\n]*/*[ \t\r\n]*");
      heads += name;
      heads += L')';
    }
    // A list without any name strips nothing.
    if (heads.isEmpty())
      return text;
    heads += L')';
    Regex head(heads.toString(), REGEX_ICASE);
    // Each search checks its text for scalar values once. What the searches see is only ever made of
    // the text's own characters.
    return stripListed(text, head, __regex_text_flags(text.data(), text.data() + text.length()));
  }
  // Without names every tag goes, then every entity of letters, and what a removal joins into
  // another: strip until nothing is left to strip.
  Regex regex(L"(<+[^>]*>+)|(&[a-z]+;)", REGEX_ICASE);
  Regex unterminated(L"<[a-z/!?]", REGEX_ICASE);
  Regex entities(L"&[a-z]+;", REGEX_ICASE);
  const Patterns patterns = {regex, unterminated, &entities, true};
  String result = stripAllTags(text);
  const unsigned flags = __regex_text_flags(result.data(), result.data() + result.length());
  for (;;) {
    String next = stripPass(patterns, result, flags);
    if (next.length() == result.length())
      return next;
    result = next;
  }
}

} // namespace ZRN_NS
