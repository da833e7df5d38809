#define ZRN_SOURCE_FILE "zrn/Html"
#include "zrn/Html.h"

#include <algorithm>
#include <cwchar>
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

// One pass of strip: removes every match of regex, looking again where a removal joins the text
// before it to the text after it, then drops a tag that the end of the text leaves open. The text
// is kept in one buffer: the result so far at its start, the text still to search at its end.
// Tags and entities begin with '<' and '&'; a match that a removal builds begins at the first '<'
// after the last '>' of the result (tags) or at the '&' of its trailing "&letters" (entities).
// With a list of names, a tag that a removal changes goes as well: removing a harmless tag
// must not build another one. flags are the match flags of every search (REGEX_SCALAR_TEXT when the
// text was found to hold scalar values only: the searches of the text's rest are not checked again).
String stripPass(Regex& regex, Regex& unterminated, const String& text, bool entities, unsigned flags) {
  if (text.isEmpty())
    return text;
  std::vector<wchar_t> buf(text.data(), text.data() + text.length());
  wchar_t* b = buf.data();
  const size_t n = buf.size();
  size_t w = 0, r = 0;              // result in [0, w), still to search in [r, n)
  size_t gtEnd = 0;                 // just after the result's last '>'
  size_t firstLt = (size_t)-1;      // the first '<' at or after gtEnd
  std::vector<size_t> amps;         // the '&' of the result's trailing "&letters&letters..."
  auto put = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      wchar_t c = b[i];
      b[w] = c;
      if (c == L'>') {
        gtEnd = w + 1;
        firstLt = (size_t)-1;
      } else if (c == L'<' && firstLt == (size_t)-1) {
        firstLt = w;
      }
      if (c == L'&')
        amps.push_back(w);
      else if (!isLetter(c))
        amps.clear();
      ++w;
    }
  };
  Regex::MatchResults match;
  bool stripped = false;
  while (r < n && regex.search(b + r, b + n, match, flags)) {
    ZRN_ASSERT(match.size() > 0);
    size_t m0 = match[0].first - b, m1 = match[0].second - b;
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
    size_t from = w;
    if (entities) {
      if (!amps.empty() && r < n && (b[r] == L';' || isLetter(b[r]))) {
        from = amps.back();
        amps.pop_back();
      }
    } else if (firstLt != (size_t)-1) {
      // The tag that the result's tail opens ended at the removed tag's '>': it now runs on into
      // the text after it, which may give it another name. A tag so changed goes up to its new
      // end; a tail that opens no tag is searched again.
      size_t i = firstLt;
      while (i < w && b[i] == L'<')
        ++i;
      wchar_t next = i < w ? b[i] : r < n ? b[r] : 0;
      if (isLetter(next) || next == L'/' || next == L'!' || next == L'?') {
        size_t g = r;
        while (g < n && b[g] != L'>')
          ++g;
        while (g < n && b[g] == L'>')
          ++g;
        w = firstLt;
        r = g;
      } else {
        from = firstLt;
      }
      firstLt = (size_t)-1;
      amps.clear();
    }
    // The tail of the result goes back in front of the text still to search.
    if (from < w) {
      std::copy_backward(b + from, b + w, b + r);
      r -= w - from;
      w = from;
    }
  }
  put(r, n);
  size_t end = w;
  Regex::MatchResults head;
  if (unterminated.search(b + gtEnd, b + w, head, flags) && head[0].second > head[0].first) {
    end = head[0].first - b;
    stripped = true;
  }
  return stripped ? String(b, b + end) : text;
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
  String pattern;
  // A tag cut off by the end of the text: what the page puts after it would complete it.
  String open;
  if (tags == NULL) {
    pattern = L"(<+[^>]*>+)|(&[a-z]+;)";
    open = L"<+[a-z/!?]";
  } else {
    StringArray names(0);
    String(tags).split(L',', names, (size_t)-1);
    StringBuilder alternatives(64);
    StringBuilder heads(64);
    for (size_t i = 0; i < names.size(); ++i) {
      String name = names[i].trim(L" \t\r\n\f\v");
      if (name.isEmpty())
        continue;
      if (!alternatives.isEmpty()) {
        alternatives += L'|';
        heads += L'|';
      }
      alternatives.append(L"(<+[ \t\r\n]*/*[ \t\r\n]*");
      alternatives += name;
      alternatives.append(L"[ \t\r\n]*/*[^>]*>+)");
      heads.append(L"(<+[ \t\r\n]*/*[ \t\r\n]*");
      heads += name;
      heads += L')';
    }
    // A list without any name strips nothing.
    if (alternatives.isEmpty())
      return text;
    pattern = alternatives.toString();
    open = heads.toString();
  }

  Regex regex(pattern, REGEX_ICASE);
  Regex unterminated(open, REGEX_ICASE);
  // Each pass searches what is left of its text again and again: check its characters once. What the
  // passes search is only ever made of the text's own characters.
  const unsigned flags = __regex_text_flags(text.data(), text.data() + text.length());
  String result = text;
  // Removing a tag can join the text around it into a new one: strip until nothing is left to strip.
  for (;;) {
    String next = stripPass(regex, unterminated, result, tags == NULL, flags);
    if (next.length() == result.length())
      return next;
    result = next;
  }
}

} // namespace ZRN_NS
