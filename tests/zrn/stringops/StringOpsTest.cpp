/*
 * Tests the search, substring, padding, replace, case, trim, split, join and regular-expression
 * methods of String and ByteString. Most tests compute a table of results and compare each with
 * its expected text, tagging failures with the case index. Several checks compare data() pointers
 * to show which results share the source buffer. Debug builds reject bad positions and null
 * pointers through failed checks, which the last test matches against each check's expression and
 * source; release builds clip positions instead.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>

#include "zrn/ByteStringArray.h"
#include "zrn/Exception.h"
#include "zrn/StringArray.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

// The all-ones value is both the not-found result and the length meaning "to the end", as in
// mid(1, npos).
const size_t npos = (size_t)-1;


// Joins the items with "|" so an expected list fits one string; empty items show as adjacent bars
// and an empty array gives "".
std::wstring pieces(const StringArray& a) {
    std::wstring r;
    for (size_t i = 0; i < a.size(); ++i) r += (i ? L"|" : L"") + w(a[i]);
    return r;
}

}  // namespace

TEST(StringSearch, IndexOfForms) {
    String abc(L"abc"), abca(L"abca");
    struct Case {
        size_t got, expected;
    };
    // For lastIndexOf the start counts back from the end: start 1 on "abca" ignores the final a,
    // giving 0, and "ca" is no longer found. An empty pointer text matches at the start position,
    // but an empty String matches only at the text's end (3 for "abc").
    const Case cases[] = {
        {abca.indexOf(L'a', 0), 0},
        {abca.indexOf(L'a', 1), 3},
        {abca.indexOf(L'x', 4), npos},
        {abca.indexOf(L"ca", 0), 2},
        {abc.indexOf(L"", 2), 2},
        {abc.indexOf(String(), 2), npos},
        {abc.indexOf(String(), 3), 3},
        {abc.indexOf(String(L"bc"), 0), 1},
        {abc.indexOf(String(L"bcd"), 0), npos},
        {abca.lastIndexOf(L'a', 0), 3},
        {abca.lastIndexOf(L'a', 1), 0},
        {abca.lastIndexOf(L'x', 0), npos},
        {abca.lastIndexOf(L"a", 1), 0},
        {abca.lastIndexOf(String(L"ca"), 0), 2},
        {abca.lastIndexOf(String(L"ca"), 1), npos},
        {String().indexOf(L'a', 0), npos},
        {String().lastIndexOf(String(), 0), 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].expected, cases[i].got) << "case " << i;
    EXPECT_TRUE(abc.contains(L'b'));
    EXPECT_TRUE(abc.contains(L"bc"));
    EXPECT_FALSE(abc.contains(String(L"cb")));

    // The pointer form stops at the first NUL of either text.
    String withNul(L"ab\0cd", 5);
    EXPECT_EQ(npos, withNul.indexOf(L"cd", 0));
    // The String form uses both stored lengths, so it searches past the NUL and finds "cd" at 3.
    EXPECT_EQ(3u, withNul.indexOf(String(L"cd"), 0));
}

TEST(StringSearch, RangeFinders) {
    const wchar_t* t = L"abcabc";
    // The range finders search [begin, end) and return a pointer into it, or nullptr when nothing
    // matches.
    EXPECT_EQ(t + 3, String::find(t + 1, t + 6, L'a'));
    EXPECT_EQ(nullptr, String::find(t, t + 3, L'x'));
    EXPECT_EQ(t + 3, String::rfind(t, t + 6, L'a'));
    EXPECT_EQ(t + 4, String::find(t + 2, t + 6, L"bc", 2));
    EXPECT_EQ(nullptr, String::find(t, t + 5, L"bcx", 3));
    EXPECT_EQ(nullptr, String::find(t + 4, t + 5, L"bc", 2));  // would run past the end
    EXPECT_EQ(t + 4, String::rfind(t, t + 6, L"bc", 2));
    // With end at t + 5 the match at t + 4 would need t + 6, so rfind falls back to the one at t +
    // 1.
    EXPECT_EQ(t + 1, String::rfind(t, t + 5, L"bc", 2));
    // An empty needle is found in an empty range at its begin, but find returns nullptr for it in
    // the two-character range.
    EXPECT_EQ(t + 2, String::find(t + 2, t + 2, L"", 0));
    EXPECT_EQ(nullptr, String::find(t, t + 2, L"", 0));
    EXPECT_EQ(t, String::rfind(t, t, L"", 0));
    EXPECT_EQ(nullptr, String::rfind(t, t + 1, L"ab", 2));
    const char* c = "xyz";
    EXPECT_EQ(c + 1, ByteString::find(c, c + 3, "yz", 2));
}

TEST(StringParts, SubstringsAndPadding) {
    String abc(L"abc"), s42(L"42"), digits(L"12345"), ab(L"ab"), abcde(L"abcde");
    struct Case {
        String got;
        const wchar_t* expected;
    };
    // A pad width below the length cuts the text. padLeft keeps the right end ("12345" to 2 is
    // "45"), and padRight keeps the left. padCenter puts an odd extra pad on the right ("ab" to 5
    // is "*ab**") and keeps the middle when cutting ("abcde" to 2 is "bc").
    const Case cases[] = {
        {abc.mid(1, npos), L"bc"},       {abc.mid(1, 1), L"b"},          {abc.mid(3, 0), L""},
        {abc.left(2), L"ab"},            {abc.right(2), L"bc"},          {abc.right(10), L"abc"},
        {abc.substring(1), L"bc"},       {abc.substring(0, 2), L"ab"},   {abc.substring(size_t(1), size_t(3)), L"bc"},
        {s42.padLeft(5, L'0'), L"00042"}, {digits.padLeft(2, L'0'), L"45"}, {digits.padRight(2, L' '), L"12"},
        {s42.padRight(4, L'.'), L"42.."}, {ab.padCenter(6, L'*'), L"**ab**"}, {ab.padCenter(5, L'*'), L"*ab**"},
        {abcde.padCenter(2, L'*'), L"bc"}, {String().padLeft(2, L'x'), L"xx"}, {abc.padLeft(0, L'x'), L""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(std::wstring(cases[i].expected), w(cases[i].got)) << i;
    // Whole-text results share the buffer.
    EXPECT_EQ(abc.data(), abc.mid(0, 3).data());
    EXPECT_EQ(abc.data(), abc.right(3).data());
    EXPECT_EQ(abc.data(), abc.padLeft(3, L'x').data());
    EXPECT_EQ(abc.data(), abc.padCenter(3, L'x').data());
    // A shorter part gets a buffer of its own even when it begins at offset 0.
    EXPECT_NE(abc.data(), abc.mid(0, 2).data());
}

// Positions past the end are a caller error (a debug check); the release variant clips them. In
// neither variant is anything outside the text read.
TEST(StringParts, PositionsPastTheEndStayInsideTheText) {
    String abc(L"abc");
    ByteString bytes("abc");
    struct Case {
        std::function<String()> wide;
        std::function<ByteString()> narrow;
        const char* clipped;
    } cases[] = {
        {[&] { return abc.left(40); }, [&] { return bytes.left(40); }, "abc"},
        {[&] { return abc.mid(1, 40); }, [&] { return bytes.mid(1, 40); }, "bc"},
        {[&] { return abc.mid(5, 2); }, [&] { return bytes.mid(5, 2); }, ""},
        {[&] { return abc.mid(5, npos); }, [&] { return bytes.mid(5, npos); }, ""},
        {[&] { return abc.substring(2, 9); }, [&] { return bytes.substring(2, 9); }, "c"},
    };
    for (const Case& c : cases) {
#ifdef ZRN_DEBUG
        // In debug builds every out-of-range call must fail its precondition check rather than
        // return.
        EXPECT_TRUE(failsCheck([&] { c.wide(); })) << c.clipped;
        EXPECT_TRUE(failsCheck([&] { c.narrow(); })) << c.clipped;
#else
        EXPECT_EQ(std::string(c.clipped), b(ByteString(c.narrow())));
        String got = c.wide();
        EXPECT_EQ(std::wstring(c.clipped, c.clipped + strlen(c.clipped)), w(got));
        // The clipped wide result is still NUL-terminated right after its length.
        EXPECT_EQ(0, got.data()[got.length()]);
#endif
    }
}

TEST(StringReplace, Cases) {
    String abcdef(L"abcdef"), aaa(L"aaa"), abab(L"abab");
    struct Case {
        String got;
        const wchar_t* expected;
    };
    // rreplace counts its start from the end: rreplace(0, 2, "Z") replaces the final "ef". The
    // String overloads overwrite as many characters as the new text holds, so replace(2, "XY")
    // turns "cd" into "XY". Text replacement scans left to right without overlap, so "aaa" with
    // "aa" to "b" becomes "ba".
    const Case cases[] = {
        {abcdef.replace(1, 3, L"X", 1), L"aXef"},
        {abcdef.replace(1, 1, L"XYZ", npos), L"aXYZcdef"},
        {abcdef.replace(0, 6, L"", 0), L""},
        {abcdef.rreplace(0, 2, L"Z", 1), L"abcdZ"},
        {abcdef.replace(2, String(L"XY")), L"abXYef"},
        {abcdef.rreplace(1, String(L"XY")), L"abcXYf"},
        {abab.replace(L'a', L'x'), L"xbxb"},
        {aaa.replace(L"aa", L"b"), L"ba"},
        {abab.replace(L"ab", L"xyz"), L"xyzxyz"},
        {abab.replace(String(L"b"), String()), L"aa"},
        {abab.replace(L"ba", 2, L"-", 1), L"a-b"},
        {abab.replace(L"q", L"z"), L"abab"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(std::wstring(cases[i].expected), w(cases[i].got)) << i;
    // Sharing rules.
    EXPECT_EQ(abab.data(), abab.replace(L"", L"x").data());
    EXPECT_EQ(abab.data(), abab.replace(L"q", L"z").data());
    EXPECT_EQ(abab.data(), abab.replace(L'a', L'a').data());
    // Replacing a character shares the buffer only when old and new are equal; otherwise a new
    // buffer is made even when nothing matches, as a zero-length range replace also does.
    EXPECT_NE(abab.data(), abab.replace(L'q', L'z').data());
    EXPECT_NE(abcdef.data(), abcdef.replace(0, 0, L"", 0).data());
    EXPECT_EQ("x-y", b(ByteString("x--y").replace("--", "-")));
}

TEST(StringCaseAndTrim, Cases) {
    struct Case {
        String got;
        const wchar_t* expected;
    };
    String padded(L"  a  "), blank(L"   "), xy(L"xyaxy");
    const Case cases[] = {
        {String(L"aBc\x00e9").toUpperCase(), L"ABC\x00e9"},  // the "C" locale maps ASCII only
        {String(L"AbC").toLowerCase(), L"abc"},
        {padded.trim(), L"a"},
        {padded.trimLeft(), L"a  "},
        {padded.trimRight(), L"  a"},
        {blank.trim(), L""},
        {blank.trimLeft(), L""},
        {blank.trimRight(), L""},
        {xy.trim(L"xy"), L"a"},
        {xy.trimLeft(L"xy"), L"axy"},
        {xy.trimRight(L"yx"), L"xya"},
        {String(L"a\0b", 3).trim(L"x"), L"a\0b"},
        {String(L"\0a", 2).trimLeft(L"x"), L"a"},  // NUL belongs to every set
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Case 11 holds an embedded NUL, so its expected length is given as 3 rather than measured
        // with wcslen.
        std::wstring expected(cases[i].expected, i == 11 ? 3 : wcslen(cases[i].expected));
        EXPECT_EQ(expected, w(cases[i].got)) << i;
    }
    // Case follows the current locale.
    setlocale(LC_CTYPE, "C.UTF-8");
    EXPECT_EQ(L"\x00c9", w(String(L"\x00e9").toUpperCase()));
    // Restores the "C" locale so later checks see ASCII-only case mapping again.
    setlocale(LC_CTYPE, "C");
    String a(L"a");
    EXPECT_EQ(a.data(), a.trim().data());
    EXPECT_EQ(a.data(), a.trim(L"xy").data());
    EXPECT_EQ("A\t", b(ByteString(" A\t").trimLeft()));
    // Under the "C" locale the byte 0xe9 is left as it is.
    EXPECT_EQ("AB\xe9", b(ByteString("ab\xe9").toUpperCase()));
}

TEST(StringSplitJoin, Cases) {
    struct Case {
        const wchar_t* text;
        const wchar_t* sep;
        size_t limit;
        size_t count;
        const wchar_t* pieces;
    };
    // Rules shown below: a trailing empty piece is dropped ("a,,b," gives a, "", b), empty text
    // gives one empty piece, and a limit caps the count, with 0 giving none. An empty separator,
    // or one not found, leaves the text whole.
    const Case cases[] = {
        {L"a,,b,", L",", npos, 3, L"a||b"},
        {L"", L",", npos, 1, L""},
        {L"a,b,c", L",", 2, 2, L"a|b"},
        {L"a,b,c", L",", 0, 0, L""},
        {L"abc", L",", npos, 1, L"abc"},
        {L",a", L",", npos, 2, L"|a"},
        {L"a::b::", L"::", npos, 2, L"a|b"},
        {L"a:b", L"::", npos, 1, L"a:b"},
        {L"abc", L"", npos, 1, L"abc"},
        // Enough pieces for the result to grow several times, and to stop in between.
        {L"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20", L",", npos, 20,
         L"1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20"},
        {L"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20", L",", 13, 13, L"1|2|3|4|5|6|7|8|9|10|11|12|13"},
    };
    for (const Case& c : cases) {
        String t(c.text), sep(c.sep);
        StringArray out;
        // The "pre" item shows that split appends to the array rather than clearing it first.
        out.add(String(L"pre"));
        // One-character separators use the wchar_t overload and longer ones the String overload;
        // every case is then run through the String overload as well.
        size_t n = sep.length() == 1 ? t.split(sep[0], out, c.limit) : t.split(sep, out, c.limit);
        EXPECT_EQ(c.count, n) << std::string(t.data(), t.data() + 0) << c.count;
        EXPECT_EQ(L"pre", w(out[0]));
        out.erase(0);
        EXPECT_EQ(std::wstring(c.pieces), pieces(out));
        StringArray viaString;
        EXPECT_EQ(c.count, t.split(sep, viaString, c.limit));
        EXPECT_EQ(std::wstring(c.pieces), pieces(viaString));
    }

    StringArray items;
    items.add(String(L"a"));
    items.add(String());
    items.add(String(L"b"));
    // true keeps the empty middle item as ",,", false drops it; yet with false a trailing empty
    // item still leaves its separator, as "a," below shows.
    EXPECT_EQ(L"a,,b", w(String::join(items, L',', true)));
    EXPECT_EQ(L"a,b", w(String::join(items, L',', false)));
    StringArray tail;
    tail.add(String(L"a"));
    tail.add(String());
    EXPECT_EQ(L"a,", w(String::join(tail, L',', false)));
    EXPECT_EQ(L"", w(String::join(StringArray(), L',', true)));

    ByteStringArray bytes;
    // Bytes split like wide text: "x y" on a space gives two pieces.
    EXPECT_EQ(2u, ByteString("x y").split(' ', bytes, npos));
    EXPECT_EQ("x+y", b(ByteString::join(bytes, '+', true)));
}

TEST(StringPatterns, Cases) {
    String s(L"abbc");
    // search returns the first match position, searches only whether one exists, and substring the
    // matched text; matches needs the whole text to match. The bool argument, when true, ignores
    // case.
    EXPECT_EQ(1u, s.search(L"b+", false));
    EXPECT_EQ(npos, s.search(String(L"x"), false));
    EXPECT_TRUE(s.searches(L"c$", false));
    EXPECT_FALSE(s.searches(String(L"^b"), false));
    EXPECT_EQ(L"bb", w(s.substring(L"b+", false)));
    EXPECT_EQ(L"", w(s.substring(String(L"x+"), false)));
    EXPECT_FALSE(s.matches(L"b+", false));
    EXPECT_TRUE(s.matches(L"A.*", true));
    EXPECT_TRUE(s.matches(String(L"a.*"), false));
    // "$&" in the replacement is inserted as written, and the limit 1 stops after the first match.
    EXPECT_EQ(L"a$&ab", w(String(L"abab").replace_r(L"b", L"$&", false, 1)));
    EXPECT_EQ(L"a-a-", w(String(L"abab").replace_r(String(L"B"), String(L"-"), true, npos)));
    StringArray arr;
    String(L"a,b,").split_r(L",", false, arr, npos);
    EXPECT_EQ(L"a|b", pieces(arr));
    // split_r appends, so the second split adds x, y, z after a and b; the trailing "," of "a,b,"
    // gave no empty piece.
    String(L"x1y22z").split_r(String(L"[0-9]+"), false, arr, npos);
    EXPECT_EQ(L"a|b|x|y|z", pieces(arr));

    ByteString bs("abbc");
    EXPECT_EQ(1u, bs.search("b+", false));
    EXPECT_EQ("bb", b(bs.substring("b+", false)));
    EXPECT_TRUE(bs.matches("A.*", true));
    EXPECT_EQ("a-c", b(bs.replace_r("b+", "-", false, npos)));
    ByteStringArray barr;
    // Adjacent matches in "abbc" leave an empty piece between them: a, "", c.
    bs.split_r("b", false, barr, npos);
    ASSERT_EQ(3u, barr.size());
    EXPECT_EQ("", b(barr[1]));

    // An invalid pattern throws an Exception pointer, which the catcher destroys.
    try {
        s.search(L"(", false);
        ADD_FAILURE();
    } catch (Exception* e) {
        e->destroy();
    }
}

#ifdef ZRN_DEBUG
TEST(StringDebug, Preconditions) {
    String abc(L"abc");
    ByteString bytes("abc");
    const wchar_t* none = nullptr;
    const char* noBytes = nullptr;
    // A start equal to the length is allowed, so no check fails and the text is empty; start 4
    // below fails.
    EXPECT_EQ(L"", failedCheck([&] { abc.indexOf(L'x', 3); }));
    struct Case {
        std::function<void()> call;
        const wchar_t* expression;
        const wchar_t* source;
    };
    const wchar_t* wide = L"zrn/__STRING/wchar_t";
    const wchar_t* narrow = L"zrn/__STRING/char";
    const Case cases[] = {
        {[&] { abc.indexOf(L'x', 4); }, L"_start <= length()", wide},
        {[&] { abc.lastIndexOf(String(), 4); }, L"_start <= length()", wide},
        {[&] { abc.indexOf(none, 0); }, L"_psz != __null", wide},
        {[&] { abc.lastIndexOf(none, 0); }, L"_psz != __null", wide},
        {[&] { abc.mid(4, 0); }, L"_first <= length()", wide},
        {[&] { abc.mid(1, 3); }, L"(_first + _len) <= length()", wide},
        {[&] { abc.left(4); }, L"(_first + _len) <= length()", wide},
        {[&] { abc.replace(2, 2, L"x", 1); }, L"(_start + _len) <= length()", wide},
        {[&] { abc.rreplace(0, 1, none, 1); }, L"_new != __null", wide},
        {[&] { abc.replace(none, 1, L"x", 1); }, L"_old != __null && _new != __null", wide},
        {[&] { abc.replace(L"a", none); }, L"_old != __null && _new != __null", wide},
        {[&] { String::find(nullptr, nullptr, L'x'); }, L"_begin != __null && _begin <= _end", wide},
        {[&] { String::rfind(abc.data() + 1, abc.data(), L"x", 1); }, L"_begin != __null && _begin <= _end", wide},
        {[&] { String::find(abc.data(), abc.data(), none, 0); }, L"_sub != __null", wide},
        {[&] { String::escape(none, 0, String::EscapeDefault); }, L"_ps != __null", wide},
        {[&] { String::unescape(none, 0); }, L"_psz != __null", wide},
        {[&] { String::toHexString(noBytes, 0, 20, true); }, L"_bytes != __null", wide},
        {[&] { String::tryString(noBytes, 0, 20); }, L"_bytes != __null", wide},
        {[&] { abc.search(none, false); }, L"_regex != __null", wide},
        {[&] { abc.matches(none, false); }, L"_regex != __null", wide},
        {[&] { abc.replace_r(L"a", none, false, 1); }, L"_replacment != __null", wide},
        {[&] { ByteString::escape(noBytes, 0, ByteString::EscapeAll); }, L"_ps != __null", narrow},
        {[&] { bytes.substring(noBytes, false); }, L"_regex != __null", narrow},
        {[&] {
             ByteStringArray out;
             bytes.split_r(noBytes, false, out, 1);
         },
         L"_regex != __null", narrow},
    };
    for (const Case& c : cases) {
        std::wstring text = failedCheck(c.call);
        // Each failure text must contain the check built from the case's expression and source.
        EXPECT_NE(std::wstring::npos, text.find(checkOf(c.expression, c.source))) << std::string(text.begin(), text.end());
    }
}
#endif
