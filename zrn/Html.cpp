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

// The searches of strip. bounded: every match of a tag ends with its '>' and looks no further, the
// head of an unterminated tag begins with a single '<' (the run before it is added by the caller);
// rest then matches what may follow the text's last '>' (NULL: nothing).
// lead (bounded names): the pattern with one '<' at its start, so that a run of '<' is not read
// again from each of its characters; a tag found so begins with the run before it.
struct Patterns {
  Regex& regex;
  Regex& unterminated;
  Regex* rest;
  Regex* lead;
  bool bounded;
};

// One pass of strip: removes every match of regex, looking again where a removal joins the text
// before it to the text after it, then drops a tag that the end of the text leaves open. The text
// is kept in one buffer: the result so far at its start, the text still to search at its end.
// Tags and entities begin with '<' and '&'; a match that a removal builds begins at the first '<'
// after the last '>' of the result (tags) or at the '&' of its trailing "&letters" (entities).
// With a list of names, a tag that a removal changes goes as well: removing a harmless tag
// must not build another one. flags are the match flags of every search (REGEX_SCALAR_TEXT when the
// text was found to hold scalar values only: the searches of the text's rest are not checked again).
String stripPass(const Patterns& p, const String& text, bool entities, unsigned flags) {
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
    if (tags && p.lead != NULL) {
      if (p.lead->search(b + r, b + tagEnd, match, flags)) {
        size_t from = match[0].first - b;
        while (from > r && b[from - 1] == L'<')
          --from;
        if (p.regex.search(b + from, b + tagEnd, match, flags))
          return true;
      }
    } else if (tags && p.regex.search(b + r, b + tagEnd, match, flags)) {
      return true;
    }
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
    if (entities) {
      if (!amps.empty() && r < n && (b[r] == L';' || isLetter(b[r]))) {
        synth = w - amps.back() > 1 ? 2 : 1;
        r -= synth;
        b[r] = L'&';
        if (synth == 2)
          b[r + 1] = L'a';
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
  String leadPattern;
  // A name that holds none of these stays within its alternative: the alternative ends with the tag's
  // '>' and starts with its run of '<'.
  bool bounded = true;
  if (tags == NULL) {
    pattern = L"(<+[^>]*>+)|(&[a-z]+;)";
    open = L"<[a-z/!?]";
  } else {
    StringArray names(0);
    String(tags).split(L',', names, (size_t)-1);
    StringArray kept(0);
    for (size_t i = 0; i < names.size(); ++i) {
      String name = names[i].trim(L" \t\r\n\f\v");
      if (name.isEmpty())
        continue;
      if (std::wcspbrk(name.data(), L"|()\\") != NULL)
        bounded = false;
      kept.add(name);
    }
    // A list without any name strips nothing.
    if (kept.size() == 0)
      return text;
    // The heads of bounded names begin with one '<'.
    const wchar_t* head = bounded ? L"(<[ \t\r\n]*/*[ \t\r\n]*" : L"(<+[ \t\r\n]*/*[ \t\r\n]*";
    StringBuilder alternatives(64);
    StringBuilder leads(64);
    StringBuilder heads(64);
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) {
        alternatives += L'|';
        leads += L'|';
        heads += L'|';
      }
      alternatives.append(L"(<+[ \t\r\n]*/*[ \t\r\n]*");
      alternatives += kept[i];
      alternatives.append(L"[ \t\r\n]*/*[^>]*>+)");
      leads.append(L"(<[ \t\r\n]*/*[ \t\r\n]*");
      leads += kept[i];
      leads.append(L"[ \t\r\n]*/*[^>]*>+)");
      heads.append(head);
      heads += kept[i];
      heads += L')';
    }
    pattern = alternatives.toString();
    leadPattern = leads.toString();
    open = heads.toString();
  }

  Regex regex(pattern, REGEX_ICASE);
  Regex unterminated(open, REGEX_ICASE);
  Regex entities, lead;
  if (tags == NULL)
    entities.compile(L"&[a-z]+;", REGEX_ICASE);
  else if (bounded)
    lead.compile(leadPattern, REGEX_ICASE);
  const Patterns patterns = {regex, unterminated, tags == NULL ? &entities : NULL,
                             tags != NULL && bounded ? &lead : NULL, bounded};
  // Each pass searches what is left of its text again and again: check its characters once. What the
  // passes search is only ever made of the text's own characters.
  const unsigned flags = __regex_text_flags(text.data(), text.data() + text.length());
  String result = text;
  // Removing a tag can join the text around it into a new one: strip until nothing is left to strip.
  for (;;) {
    String next = stripPass(patterns, result, tags == NULL, flags);
    if (next.length() == result.length())
      return next;
    result = next;
  }
}

} // namespace ZRN_NS
