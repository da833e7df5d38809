#define ZRN_SOURCE_FILE "zrn/Html"
#include "zrn/Html.h"

#include <cwchar>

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
    case L'\n':
      out += lineEnd;
      out.append(L"\r\n", 2);
      out += lineStart;
      break;
    case L'\r':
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
  if (tags == NULL) {
    pattern = L"(<+[^>]*>+)|(&[a-z]+;)";
  } else {
    StringArray names(0);
    String(tags).split(L',', names, (size_t)-1);
    StringBuilder alternatives(64);
    for (size_t i = 0; i < names.size(); ++i) {
      String name = names[i].trim(L" \t\r\n\f\v");
      if (name.isEmpty())
        continue;
      if (!alternatives.isEmpty())
        alternatives += L'|';
      alternatives.append(L"(<+[ \t\r\n]*/*[ \t\r\n]*");
      alternatives += name;
      alternatives.append(L"[ \t\r\n]*/*[^>]*>+)");
    }
    // A list without any name strips nothing.
    if (alternatives.isEmpty())
      return text;
    pattern = alternatives.toString();
  }

  Regex regex(pattern, REGEX_ICASE);
  Regex::MatchResults match;
  const wchar_t* p = text.data();
  const wchar_t* end = p + text.length();
  StringBuilder out(text.length());
  bool stripped = false;
  while (p < end && regex.search(p, end, match, 0)) {
    ZRN_ASSERT(match.size() > 0);
    const match_result& whole = match[0];
    out.append(p, whole.first);
    p = whole.first;
    if (whole.second == whole.first) {
      // A name that lets the pattern match nothing would find the same place forever.
      if (p == end)
        break;
      out += *p++;
      continue;
    }
    stripped = true;
    p = whole.second;
  }
  if (!stripped)
    return text;
  out.append(p, end);
  return out.toString();
}

} // namespace ZRN_NS
