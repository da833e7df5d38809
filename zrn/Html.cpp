#define ZRN_SOURCE_FILE "zrn/Html"
#include "zrn/Html.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <string>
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

// After a '<' (or a run of them) ending before a, whether a tag begins at a as HTML's tokenizer reads
// it: a start or end tag, a comment, a declaration or a processing instruction (bogus comments).
bool opensTag(const wchar_t* b, size_t a, size_t n) {
  return a < n && (isLetter(b[a]) || b[a] == L'/' || b[a] == L'!' || b[a] == L'?');
}

// The end of the tag whose '<' run ends before a, read by HTML's tokenizer: past its '>' and the run
// of '>' after it, or n when the text ends first. A start or end tag runs through
// its name (a '<' in it included) and its attributes, whose quoted values hold '>'; a comment runs to
// "-->" or "--!>" ("<!-->" and "<!--->" end at once); any other "<!", "<?" and "</" not followed by a
// letter to the first '>'.
// selfClosing, when not NULL, tells whether a start or end tag ended in "/>"; attributes, when not
// NULL, receives the attributes of a start or end tag as the tokenizer splits them.
struct Attribute {
  size_t name, nameTo, value, valueTo;
};
size_t tagEnd(const wchar_t* b, size_t a, size_t n, bool* selfClosing = NULL, std::vector<Attribute>* attributes = NULL) {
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
  } else if (b[a] == L'/' && a + 1 == n) {
    i = n;
  } else {
    // A start or end tag: its name, then attributes.
    enum { Name, BeforeName, AttrName, AfterName, BeforeValue, Double, Single, Unquoted, AfterQuoted, SelfClosing };
    int state = Name;
    Attribute at = {0, 0, 0, 0};
    auto attribute = [&](size_t k) {
      at = {k, k, k, k};
      state = AttrName;
    };
    auto named = [&](size_t k) {
      at.nameTo = at.value = at.valueTo = k;
      if (attributes != NULL)
        attributes->push_back(at);
    };
    auto valued = [&](size_t from, size_t k) {
      if (attributes != NULL && !attributes->empty()) {
        attributes->back().value = from;
        attributes->back().valueTo = k;
      }
    };
    size_t valueFrom = 0;
    for (size_t k = b[a] == L'/' ? a + 2 : a + 1; k < n && i == n; ++k) {
      const wchar_t c = b[k];
      const bool space = isHtmlSpace(c);
      const int was = state;
      switch (state) {
      case Name:
      case Unquoted:
        if (space)
          state = BeforeName;
        else if (c == L'/' && state == Name)
          state = SelfClosing;
        else if (c == L'>')
          i = k;
        if (was == Unquoted && (space || c == L'>'))
          valued(valueFrom, k);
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
        }
        else
          attribute(k);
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
        if (state != AttrName || i != n)
          named(k);
        break;
      case AfterName:
        if (c == L'/')
          state = SelfClosing;
        else if (c == L'=')
          state = BeforeValue;
        else if (c == L'>')
          i = k;
        else if (!space)
          attribute(k);
        break;
      case BeforeValue:
        valueFrom = c == L'"' || c == L'\'' ? k + 1 : k;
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
        if (c == (state == Double ? L'"' : L'\'')) {
          state = AfterQuoted;
          valued(valueFrom, k);
        }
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

bool isAsciiUpper(wchar_t c) { return c >= L'A' && c <= L'Z'; }

// Whether [from, to) is the lower-case ASCII name, without regard to ASCII case.
bool nameIs(const wchar_t* b, size_t from, size_t to, const wchar_t* name) {
  for (size_t i = from; i < to; ++i, ++name) {
    const wchar_t c = isAsciiUpper(b[i]) ? (wchar_t)(b[i] + 32) : b[i];
    if (*name == 0 || c != *name)
      return false;
  }
  return *name == 0;
}

// The end of a tag's name that begins at from: white space, '/' or '>' end it.
size_t nameEnd(const wchar_t* b, size_t from, size_t n) {
  size_t i = from;
  while (i < n && !isHtmlSpace(b[i]) && b[i] != L'/' && b[i] != L'>')
    ++i;
  return i;
}

// How HTML's tokenizer reads the content of an element: as markup, as text up to the element's end
// tag (raw text and RCDATA alike, as far as tags go), as script data, or as text to the end.
enum Content { Markup, RawText, ScriptData, PlainText };

Content contentOf(const wchar_t* b, size_t from, size_t to) {
  static const wchar_t* const raw[] = {L"style", L"xmp", L"iframe", L"noembed", L"noframes", L"noscript", L"title", L"textarea"};
  for (const wchar_t* name : raw)
    if (nameIs(b, from, to, name))
      return RawText;
  if (nameIs(b, from, to, L"script"))
    return ScriptData;
  if (nameIs(b, from, to, L"plaintext"))
    return PlainText;
  return Markup;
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
  size_t e = i;
  while (e < n && isLetter(b[e]))
    ++e;
  bool word = false;
  if (e < n && (isHtmlSpace(b[e]) || b[e] == L'/' || b[e] == L'>')) {
    word = nameIs(b, i, e, L"script");
    ++e;
  }
  i = e;
  return word;
}

// The script data states of HTML's tokenizer: a "<!--" escapes the script, a "<script" in the
// escaped text escapes it twice, where no end tag ends the script, and "-->" ends every escape.
struct ScriptScan {
  // The escaped and the double escaped states, each followed by its states after one and two dashes.
  enum { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  int state = Data;

  // The '<' of the end tag that ends the script, searched from i, or n.
  size_t next(const wchar_t* b, size_t i, size_t n, size_t name, size_t nameTo) {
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
};

bool inList(const wchar_t* b, size_t from, size_t to, const wchar_t* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (nameIs(b, from, to, names[i]))
      return true;
  return false;
}

// Whether the attribute value [from, to), its character references read, is the lower-case ASCII
// text, without regard to ASCII case. Of the named references only those of the characters such a
// text holds besides letters are read ("&sol;", "&plus;", "&period;"): no other names one of them.
bool valueIs(const wchar_t* b, size_t from, size_t to, const wchar_t* text) {
  static const struct {
    const wchar_t* name;
    wchar_t c;
  } named[] = {{L"sol;", L'/'}, {L"plus;", L'+'}, {L"period;", L'.'}};
  for (size_t i = from; i < to; ++text) {
    wchar_t c = b[i++];
    if (c == L'&' && i < to && b[i] == L'#') {
      const bool hex = i + 1 < to && (b[i + 1] == L'x' || b[i + 1] == L'X');
      size_t k = i + (hex ? 2 : 1);
      unsigned long code = 0;
      const size_t digits = k;
      for (; k < to && (hex ? std::iswxdigit(b[k]) : std::iswdigit(b[k])) && code <= 0x10FFFF; ++k)
        code = code * (hex ? 16 : 10) + (unsigned long)(std::iswdigit(b[k]) ? b[k] - L'0' : (b[k] | 0x20) - L'a' + 10);
      if (k > digits) {
        c = code == 0 || code > 0x10FFFF ? (wchar_t)0xFFFD : (wchar_t)code;
        i = k < to && b[k] == L';' ? k + 1 : k;
      }
    } else if (c == L'&') {
      for (const auto& ref : named) {
        const size_t len = std::wcslen(ref.name);
        if (to - i >= len && std::wmemcmp(b + i, ref.name, len) == 0) {
          c = ref.c;
          i += len;
          break;
        }
      }
    }
    if (isAsciiUpper(c))
      c = (wchar_t)(c + 32);
    if (*text == 0 || c != *text)
      return false;
  }
  return *text == 0;
}

// The first of the attributes named name, without regard to ASCII case, or NULL.
const Attribute* attributeOf(const std::vector<Attribute>& attributes, const wchar_t* b, const wchar_t* name) {
  for (const Attribute& at : attributes)
    if (nameIs(b, at.name, at.nameTo, name))
      return &at;
  return NULL;
}

// Where the tokenizer reads an element's content as text: in HTML, not in SVG or MathML (whose
// elements hold markup) but in their integration points (foreignObject, desc and title in SVG;
// mi, mo, mn, ms, mtext in MathML, where mglyph and malignmark stay MathML; annotation-xml of HTML's
// encoding), which the tags HTML gives a meaning to leave; an open select ignores every tag but a
// script and those that end it (a table's own ones when it stands in a table). A frameset replaces
// the body while nothing a page shows came before it (the frameset-ok flag): in it and after it the
// tree builder ignores every tag but noframes, so that what follows a title or a plaintext is markup.
struct TreeScope {
  // Before the body (in the head, where a frameset is taken whatever came before), in the body, in a
  // frameset, after it.
  enum Mode { BeforeBody, InBody, InFrameset, AfterFrameset };
  Mode mode = BeforeBody;
  bool framesetOk = true;
  size_t framesets = 0; // the open frameset elements
  bool form = false; // a form is open
  struct Foreign {
    std::wstring name;
    bool svg;         // of SVG, else of MathML
    bool integration; // its content is HTML
    // The names of the HTML elements open in it, never fewer than the tree builder has: an end tag
    // closes the last one only, and what a start tag closes of them stays.
    std::vector<std::wstring> html;
  };
  std::vector<Foreign> foreign;                  // the open SVG and MathML elements
  std::unordered_map<std::wstring, size_t> open; // how many of them have each name
  bool select = false;
  bool selectInTable = false;
  // The open tables of HTML, each with whether a cell of it is open: a table in a cell nests, one
  // elsewhere in a table ends the table open before it.
  std::vector<bool> tables;
  std::vector<Attribute> attributes;

  bool html() const { return foreign.empty() || foreign.back().integration; }
  bool framed() const { return mode == InFrameset || mode == AfterFrameset; }

  // Text [from, to) read where the tree builder reads markup: anything but white space is content a
  // page shows, after which no frameset replaces the body.
  void text(const wchar_t* b, size_t from, size_t to) {
    if (framed())
      return;
    size_t i = from;
    while (i < to && (isHtmlSpace(b[i]) || b[i] == 0))
      ++i;
    if (i == to)
      return;
    framesetOk = false;
    if (mode == BeforeBody)
      mode = InBody;
  }

  // The names the tree builder turns the start tag [from, to) into where it stands, when it renames
  // it: an image of HTML content is an img; an isindex (no form open) a form, hr, label and input.
  std::vector<const wchar_t*> renamed(const wchar_t* b, size_t from, size_t to) const {
    if (framed() || !html() || select)
      return {};
    if (nameIs(b, from, to, L"image"))
      return {L"img"};
    if (nameIs(b, from, to, L"isindex") && !form)
      return {L"form", L"hr", L"label", L"input"};
    return {};
  }

  // The start or end tag [from, to) in a frameset or after it: true when the tree builder ignores it,
  // as it does every tag there but noframes.
  bool ignoredInFrameset(const wchar_t* b, size_t from, size_t to, bool end) {
    auto is = [&](const wchar_t* name) { return nameIs(b, from, to, name); };
    if (mode == InFrameset && is(L"frameset")) {
      if (!end)
        ++framesets;
      else if (--framesets == 0)
        mode = AfterFrameset;
    }
    return !(is(L"noframes") && !end);
  }

  // The start or end tag [from, to), in the tag text [tag, tagTo), read by HTML's rules before any
  // frameset: how it moves the tree builder towards the body or a frameset. True for a frameset the
  // tree builder ignores, after content a page shows. A template is an element like any other, as
  // html5lib reads it.
  bool towardsBody(const wchar_t* b, size_t from, size_t to, size_t tag, size_t tagTo, bool end) {
    auto is = [&](const wchar_t* name) { return nameIs(b, from, to, name); };
    static const wchar_t* const head[] = {L"html", L"head", L"base", L"basefont", L"bgsound", L"command", L"link",
                                          L"meta", L"noframes", L"script", L"style", L"title", L"noscript"};
    // Start tags of the body after which a frameset is ignored.
    static const wchar_t* const shown[] = {L"pre", L"listing", L"li", L"dd", L"dt", L"button", L"applet", L"marquee",
                                           L"object", L"xmp", L"table", L"area", L"br", L"embed", L"img", L"keygen",
                                           L"wbr", L"hr", L"textarea", L"iframe", L"select", L"image", L"isindex", L"body"};
    if (end) {
      if (is(L"form"))
        form = false;
      else if (mode == BeforeBody && (is(L"br") || is(L"body") || is(L"html")))
        mode = InBody;
      // (An end tag br makes a br, but leaves the flag as it was, as html5lib reads it.)
      return false;
    }
    if (is(L"frameset")) {
      if (mode == InBody && !framesetOk)
        return true;
      mode = InFrameset;
      framesets = 1;
      foreign.clear();
      open.clear();
      tables.clear();
      return false;
    }
    if (mode == BeforeBody && !inList(b, from, to, head, sizeof head / sizeof *head)) {
      mode = InBody;
      framesetOk = true;
    }
    if (is(L"form"))
      form = true;
    if (inList(b, from, to, shown, sizeof shown / sizeof *shown) && !(is(L"isindex") && form))
      framesetOk = false;
    if (is(L"input")) {
      attributes.clear();
      tagEnd(b, tag, tagTo, NULL, &attributes);
      const Attribute* type = attributeOf(attributes, b, L"type");
      if (type == NULL || !valueIs(b, type->value, type->valueTo, L"hidden"))
        framesetOk = false;
    }
    return false;
  }
  // Whether the end tag [from, to) may close SVG or MathML open here where this reading would not, and
  // so goes with a tag list, leaving the result to read as it is read here. Under an SVG or MathML
  // element, an end tag that names none of the open ones is read by HTML's rules, closing the HTML
  // element of its name below them (<p><svg></p>); in an integration point's HTML, template and the
  // table's own end tags reach past it (their scopes end at a template or a table only).
  bool crossesForeign(const wchar_t* b, size_t from, size_t to) const {
    static const wchar_t* const reaching[] = {L"template", L"table", L"tbody", L"thead", L"tfoot", L"tr", L"td", L"th", L"caption"};
    if (foreign.empty())
      return false;
    std::wstring name(b + from, b + to);
    for (wchar_t& c : name)
      if (isAsciiUpper(c))
        c = (wchar_t)(c + 32);
    auto it = open.find(name);
    const bool foreignName = it != open.end() && it->second > 0;
    // Under HTML elements an end tag of an open SVG or MathML element closes it if they are gone.
    if (!foreign.back().html.empty())
      return foreignName || inList(b, from, to, reaching, sizeof reaching / sizeof *reaching);
    return !foreignName;
  }
  // Whether the current element is of SVG or MathML: "<![CDATA[" begins a CDATA section there.
  bool cdata() const { return !foreign.empty() && foreign.back().html.empty(); }
  void push(const std::wstring& name, bool svg, bool integration) {
    foreign.push_back({name, svg, integration, {}});
    ++open[name];
  }
  void pop() {
    --open[foreign.back().name];
    foreign.pop_back();
  }

  // The start or end tag whose name is [from, to), in the tag text [tag, tagTo), was kept (or is read
  // as the input has it): how the content after it is read.
  Content enter(const wchar_t* b, size_t from, size_t to, size_t tag, size_t tagTo, bool end, bool selfClosing) {
    static const wchar_t* const breakout[] = {
        L"b", L"big", L"blockquote", L"body", L"br", L"center", L"code", L"dd", L"div", L"dl", L"dt", L"em",
        L"embed", L"h1", L"h2", L"h3", L"h4", L"h5", L"h6", L"head", L"hr", L"i", L"img", L"li", L"listing",
        L"menu", L"meta", L"nobr", L"ol", L"p", L"pre", L"ruby", L"s", L"small", L"span", L"strong", L"strike",
        L"sub", L"sup", L"table", L"tt", L"u", L"ul", L"var"};
    static const wchar_t* const fontAttributes[] = {L"color", L"face", L"size"};
    static const wchar_t* const svgPoints[] = {L"foreignobject", L"desc", L"title"};
    static const wchar_t* const mathPoints[] = {L"mi", L"mo", L"mn", L"ms", L"mtext"};
    static const wchar_t* const tableParts[] = {L"caption", L"table", L"tbody", L"tfoot", L"thead", L"tr", L"td", L"th"};
    auto lower = [&]() {
      std::wstring name(b + from, b + to);
      for (wchar_t& c : name)
        if (isAsciiUpper(c))
          c = (wchar_t)(c + 32);
      return name;
    };
    auto is = [&](const wchar_t* name) { return nameIs(b, from, to, name); };
    auto readAttributes = [&]() {
      attributes.clear();
      tagEnd(b, tag, tagTo, NULL, &attributes);
    };
    if (framed())
      return ignoredInFrameset(b, from, to, end) ? Markup : contentOf(b, from, to);
    if (end && html() && !select)
      towardsBody(b, from, to, tag, tagTo, end);
    if (select && html()) {
      // What ends a select; any other tag but a script is ignored.
      if (end ? is(L"select") || (selectInTable && inList(b, from, to, tableParts, 8))
              : is(L"select") || is(L"input") || is(L"keygen") || is(L"textarea") ||
                    (selectInTable && inList(b, from, to, tableParts, 8)))
        select = false;
      else
        return !end && is(L"script") ? ScriptData : Markup;
      if (end || is(L"select"))
        return Markup;
    }
    if (end) {
      // Under an HTML element an end tag closes HTML elements only.
      if (!foreign.empty() && foreign.back().html.empty()) {
        const std::wstring name = lower();
        auto it = open.find(name);
        if (it != open.end() && it->second > 0) {
          while (foreign.back().name != name)
            pop();
          pop();
          return Markup;
        }
      }
      if (html() && !tables.empty()) {
        if (is(L"table"))
          tables.pop_back();
        else if (is(L"td") || is(L"th") || is(L"tr"))
          tables.back() = false;
      }
      if (!foreign.empty() && !foreign.back().html.empty() && foreign.back().html.back() == lower())
        foreign.back().html.pop_back();
      return Markup;
    }
    if (!foreign.empty() && foreign.back().integration && !foreign.back().svg && foreign.back().html.empty() &&
        foreign.back().name != L"annotation-xml" && (is(L"mglyph") || is(L"malignmark"))) {
      // Of MathML still, in a MathML text integration point.
      if (!selfClosing)
        push(lower(), false, false);
      return Markup;
    }
    if (!html()) {
      bool leaves = inList(b, from, to, breakout, sizeof breakout / sizeof *breakout);
      if (!leaves && is(L"font")) {
        readAttributes();
        for (const wchar_t* name : fontAttributes)
          leaves = leaves || attributeOf(attributes, b, name) != NULL;
      }
      if (leaves) {
        while (!html())
          pop();
      } else if (!foreign.back().svg && foreign.back().name == L"annotation-xml" && is(L"svg")) {
        if (!selfClosing)
          push(L"svg", true, false);
        return Markup;
      } else {
        // Any other element is of the namespace it stands in.
        const bool svg = foreign.back().svg;
        bool integration = svg ? inList(b, from, to, svgPoints, 3) : inList(b, from, to, mathPoints, 5);
        if (!svg && is(L"annotation-xml")) {
          readAttributes();
          const Attribute* encoding = attributeOf(attributes, b, L"encoding");
          integration = encoding != NULL && (valueIs(b, encoding->value, encoding->valueTo, L"text/html") ||
                                             valueIs(b, encoding->value, encoding->valueTo, L"application/xhtml+xml"));
        }
        if (!selfClosing)
          push(lower(), svg, integration);
        return Markup;
      }
    }
    if (towardsBody(b, from, to, tag, tagTo, false))
      return Markup;
    if (framed())
      return Markup;
    if (is(L"svg") || is(L"math")) {
      if (!selfClosing)
        push(lower(), is(L"svg"), false);
      return Markup;
    }
    static const wchar_t* const voids[] = {L"area", L"base", L"br", L"col", L"embed", L"hr", L"img", L"input", L"keygen",
                                           L"link", L"meta", L"param", L"source", L"track", L"wbr"};
    // (A "/>" leaves an HTML element open; one whose content is text ends by its end tag there.)
    if (!foreign.empty() && !inList(b, from, to, voids, sizeof voids / sizeof *voids) && contentOf(b, from, to) == Markup)
      foreign.back().html.push_back(lower());
    if (is(L"table") && (tables.empty() || tables.back()))
      tables.push_back(false);
    if (!tables.empty() && (is(L"td") || is(L"th") || is(L"tr") || is(L"tbody") || is(L"thead") || is(L"tfoot")))
      tables.back() = is(L"td") || is(L"th");
    if (is(L"select")) {
      select = true;
      selectInTable = !tables.empty();
    }
    const Content content = contentOf(b, from, to);
    return select && content != ScriptData ? Markup : content;
  }
};

// Removes the tags of the text as HTML's tokenizer reads them, each with the run of '<' before it and
// of '>' after it: every tag, or, with head, the tags whose text begins with a match of head. A tag
// that the end of the text leaves open goes too: what a page puts after it would complete it. A
// removed tag stood where text was read: the text around it reads as before, so one walk is enough.
// The content of a script, of raw-text and RCDATA elements (style, title, textarea...) and of
// plaintext is text up to the element's end tag (the end of the text for plaintext). With head it
// is read as the result will be: an element whose start tag is removed leaves its content to be
// read as markup, so that no removal turns text into a listed tag.
String stripTags(const String& text, Regex* head, unsigned flags) {
  const wchar_t* b = text.data();
  const size_t n = text.length();
  StringBuilder out(0);
  size_t copied = 0;
  Regex::MatchResults match;
  TreeScope scope;
  Content content = Markup;
  size_t name = 0, nameTo = 0; // the element whose content is read as text
  ScriptScan script;
  auto listed = [&](const wchar_t* from, const wchar_t* to) {
    return head->search(from, to, match, flags) && match[0].first == from && match[0].second > match[0].first;
  };
  // Whether the tag [start, end) goes, taking it out of the result. A start tag that the tree builder
  // renames, whose name is [name, nameTo), goes when a name it takes is listed.
  auto strip = [&](size_t start, size_t end, const std::vector<const wchar_t*>& renamed = {}, size_t name = 0,
                   size_t nameTo = 0, bool must = false) {
    bool goes = must || head == NULL || listed(b + start, b + end);
    for (size_t k = 0; !goes && k < renamed.size(); ++k) {
      const std::wstring tag = std::wstring(b + start, b + name) + renamed[k] + std::wstring(b + nameTo, b + end);
      goes = listed(tag.data(), tag.data() + tag.size());
    }
    if (!goes)
      return false;
    out.append(b + copied, b + start);
    copied = end;
    return true;
  };
  // The run of '>' after a kept tag, whose text from a ends at end, is text.
  auto textAfter = [&](size_t a, size_t end) {
    size_t gt = end;
    while (gt > a && b[gt - 1] == L'>')
      --gt;
    scope.text(b, std::min(gt + 1, end), end);
  };
  for (size_t i = 0; i < n;) {
    if (content == PlainText)
      break;
    if (content != Markup) {
      size_t lt = content == ScriptData ? script.next(b, i, n, name, nameTo) : n;
      if (content == RawText)
        for (lt = i; lt < n && !(b[lt] == L'<' && endTagAt(b, lt, n, name, nameTo)); ++lt) {
        }
      if (lt == n)
        break;
      size_t start = lt;
      while (start > i && b[start - 1] == L'<')
        --start;
      const size_t end = tagEnd(b, lt + 1, n);
      // A removed end tag leaves the result's text in the element.
      if (!strip(start, end) || head == NULL) {
        content = Markup;
        textAfter(lt + 1, end);
      }
      i = end;
      continue;
    }
    const wchar_t* lt = std::wmemchr(b + i, L'<', n - i);
    if (lt == NULL)
      break;
    size_t start = (size_t)(lt - b), a = start;
    while (a < n && b[a] == L'<')
      ++a;
    if (!opensTag(b, a, n)) {
      scope.text(b, i, a);
      i = a;
      continue;
    }
    scope.text(b, i, start);
    static const wchar_t cdata[] = L"![CDATA[";
    if (scope.cdata() && n - a >= 8 && std::wmemcmp(b + a, cdata, 8) == 0) {
      // Text up to "]]>".
      size_t k = a + 8;
      while (k + 2 < n && !(b[k] == L']' && b[k + 1] == L']' && b[k + 2] == L'>'))
        ++k;
      scope.text(b, start, a - 1);
      scope.text(b, a + 8, std::min(k, n));
      i = k + 2 < n ? k + 3 : n;
      continue;
    }
    bool selfClosing = false;
    const size_t end = tagEnd(b, a, n, &selfClosing);
    const bool endTag = b[a] == L'/';
    const bool named = isLetter(b[a]) || (endTag && a + 1 < n && isLetter(b[a + 1]));
    const size_t from = endTag ? a + 1 : a, to = named ? nameEnd(b, from, n) : from;
    const bool crossing = head != NULL && named && endTag && scope.crossesForeign(b, from, to);
    const bool removed =
        strip(start, end, named && !endTag ? scope.renamed(b, from, to) : std::vector<const wchar_t*>(), from, to, crossing);
    if (!removed || head == NULL) {
      // The run of '<' before a kept tag is text.
      scope.text(b, start, a - 1);
      textAfter(a, end);
    }
    if (named && (!removed || head == NULL)) {
      content = scope.enter(b, from, to, a, end, endTag, selfClosing);
      name = from;
      nameTo = to;
      script.state = ScriptScan::Data;
    }
    i = end;
  }
  if (copied == 0)
    return text;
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
  // Each search checks its text for scalar values once. What the searches see is only ever made of
  // the text's own characters.
  const unsigned flags = __regex_text_flags(text.data(), text.data() + text.length());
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
    return stripTags(text, &head, flags);
  }
  // Without names every tag goes, then every entity of letters, and what a removal joins into
  // another: strip until nothing is left to strip.
  Regex regex(L"(<+[^>]*>+)|(&[a-z]+;)", REGEX_ICASE);
  Regex unterminated(L"<[a-z/!?]", REGEX_ICASE);
  Regex entities(L"&[a-z]+;", REGEX_ICASE);
  const Patterns patterns = {regex, unterminated, &entities, true};
  String result = stripTags(text, NULL, flags);
  for (;;) {
    String next = stripPass(patterns, result, flags);
    if (next.length() == result.length())
      return next;
    result = next;
  }
}

} // namespace ZRN_NS
