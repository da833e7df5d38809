#include <gtest/gtest.h>

#include <string>

#include "tests/zrn/Checks.h"
#include "zrn/Html.h"
#include "zrn/Regex.h"

using namespace ZRN_NS;
using namespace zrn_test;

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
      {L"a < b", NULL, L"a < b"},
      // A list without names strips nothing.
      {L"<b>x</b>", L" , ,", L"<b>x</b>"},
      {L"<b>x</b>", L"", L"<b>x</b>"},
      // A name that lets the pattern match nothing still ends.
      {L"abc", L")|()|(", L"abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, w(Html::strip(c.text, c.tags))) << c.text << L" / " << (c.tags ? c.tags : L"(null)");

  // The whole String is read, NULs included.
  EXPECT_EQ(std::wstring(L"a\0b", 3), w(Html::strip(String(L"a<i>\0b", 6), NULL)));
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
