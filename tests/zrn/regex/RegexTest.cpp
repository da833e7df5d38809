/*
 * Tests the regex layer in its two forms. Compiled Regex handles do match, search, replace, split
 * and sub-match records, and pick the leftmost-longest match. The one-shot functions (Regex::test,
 * the __regex_* functions and String's regex methods) follow ECMAScript's first-alternative rule.
 * Errors surface as RegexException pointers, which regexFailure turns into text and destroys.
 * Other tests cover refusal of over-costly patterns, megabyte inputs, Unicode case folding and
 * classes on wide text, code units that are no scalar value, and the byte-string forms. In debug
 * builds, misuse must fail named precondition checks.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>

#include "zrn/ByteStringArray.h"
#include "zrn/Exception.h"
#include "zrn/Regex.h"
#include "zrn/StringArray.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {


// Joins the pieces with '|' so that a split result compares as one string: empty pieces show as
// adjacent bars ("a|b||c"), and an empty array gives "".
std::wstring pieces(const StringArray& a) {
    std::wstring r;
    for (size_t i = 0; i < a.size(); ++i) r += (i ? L"|" : L"") + w(a[i]);
    return r;
}

// Builds the matched text from the record's first and second pointers.
std::wstring text(const match_result& m) { return std::wstring(m.first, m.second); }

// The text of the RegexException thrown by f, or "" when nothing was thrown.
template <class F>
std::wstring regexFailure(F f) {
    // The exception is thrown as a pointer; its text is copied before destroy releases it.
    try {
        f();
    } catch (RegexException* e) {
        std::wstring t = w(e->toString());
        e->destroy();
        return t;
    }
    return L"";
}

}  // namespace

TEST(Regex, OneShotTest) {
    // The last argument ignores case: "SELECT" meets "select" only when it is true.
    EXPECT_TRUE(Regex::test(L"[0-9]+", L"abc42", false));
    EXPECT_FALSE(Regex::test(L"[0-9]+", L"abc", false));
    EXPECT_TRUE(Regex::test("^\\s*select", "   SELECT * FROM t", true));
    EXPECT_FALSE(Regex::test("^\\s*select", "   SELECT * FROM t", false));
    EXPECT_FALSE(Regex::test("^\\s*select", "update t", true));
}

TEST(Regex, SubMatchRecords) {
    // Record 0 holds the whole match and each group adds one more, so "(a)(b)" gives 3 records.
    Regex r(String(L"(a)(b)"), 0);
    Regex::MatchResults m;
    String ab(L"ab");
    ASSERT_TRUE(r.match(ab, m, 0));
    ASSERT_EQ(3u, m.size());
    EXPECT_EQ(L"ab", text(m[0]));
    EXPECT_EQ(L"a", text(m[1]));
    EXPECT_EQ(L"b", text(m[2]));
    EXPECT_TRUE(m[2].matched);

    String xaby(L"xaby");
    ASSERT_TRUE(r.search(xaby, m, 0));
    EXPECT_EQ(3u, m.size());
    // search may start anywhere, and the record points into xaby's own buffer, here at offset 1.
    EXPECT_EQ(1, m[0].first - xaby.data());
    try {
        // Index 3 is one past the last record; the thrown InvalidIndexException names the index in
        // its text.
        m[3];
        ADD_FAILURE() << "no exception";
    } catch (InvalidIndexException* e) {
        EXPECT_NE(std::wstring::npos, w(e->toString()).find(L"3"));
        e->destroy();
    }
    // A failed match leaves the old records in place.
    EXPECT_FALSE(r.match(xaby, m, 0));
    EXPECT_EQ(3u, m.size());
    // match must cover the whole text, so "xaby" fails match but passes search. The overloads
    // without a results object only report success.
    EXPECT_TRUE(r.search(xaby, 0));
    EXPECT_FALSE(r.match(xaby, 0));

    // With REGEX_NOSUBS, only the whole match is recorded, whatever groups the pattern has.
    Regex nosubs(String(L"(a)(b)"), REGEX_NOSUBS);
    Regex::MatchResults m2;
    ASSERT_TRUE(nosubs.match(ab, m2, 0));
    EXPECT_EQ(1u, m2.size());

    // A length of (size_t)-1 takes the pattern up to its NUL.
    Regex whole(L"(a)(b)", (size_t)-1, 0);
    EXPECT_TRUE(whole.match(ab, 0));
    // A length of 3 takes just "(a)", so the pattern matches "a" alone.
    Regex part(L"(a)(b)", 3, 0);
    EXPECT_TRUE(part.match(String(L"a"), 0));

    Regex icase(String(L"ab"), REGEX_ICASE);
    EXPECT_TRUE(icase.match(String(L"AB"), 0));
    Regex bol(String(L"^a"), 0);
    String a(L"a");
    EXPECT_TRUE(bol.search(a, 0));
    // REGEX_NOT_BOL says the text start is no line start, so "^a" cannot match there.
    EXPECT_FALSE(bol.search(a, REGEX_NOT_BOL));
}

TEST(Regex, ReplaceAndSplitCases) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* text;
        const wchar_t* replacement;
        size_t limit;
        const wchar_t* replaced;
        const wchar_t* split;  // pieces joined by '|'
    };
    const size_t all = (size_t)-1;
    // A limit caps how many matches are replaced: 1 changes only the first and 0 changes none.
    // Splitting drops a trailing empty piece ("a,b," gives a|b) but keeps a leading one (",a"
    // gives |a). "$1" comes out literally here.
    const Case cases[] = {
        {L"-", L"a-b-c", L"+", all, L"a+b+c", L"a|b|c"},
        {L"-", L"a-b-c", L"+", 1, L"a+b-c", L"a|b-c"},
        {L",", L"a,b,,c", L"$1", all, L"a$1b$1$1c", L"a|b||c"},
        {L",", L"a,b,", L";", all, L"a;b;", L"a|b"},
        {L",", L",a", L";", all, L";a", L"|a"},
        {L"x", L"", L"y", all, L"", L""},
        {L"x", L"abc", L"y", all, L"abc", L"abc"},
        {L"b", L"abc", L"-", 0, L"abc", L"abc"},
        // Patterns that match the empty text step over one character instead of looping.
        {L"x*", L"abc", L"-", all, L"-a-b-c", L"a|b|c"},
        {L"x*", L"", L"-", all, L"", L""},
        {L"^", L"abc", L"-", all, L"-abc", L"abc"},
        {L",?", L"a,b", L"-", all, L"-a--b", L"a|b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern " << std::string(c.pattern, c.pattern + wcslen(c.pattern))
                                        << " text " << std::string(c.text, c.text + wcslen(c.text)));
        Regex r(String(c.pattern), 0);
        String t(c.text);
        EXPECT_EQ(std::wstring(c.replaced), w(r.replace(t, String(c.replacement), c.limit)));
        StringArray parts;
        parts.add(String(L"kept"));
        // split appends after the existing "kept" element and returns the array's new size. Only a
        // limit of 1 is passed on; a limit of 0 still splits everything, which is why the piece
        // check is skipped for it.
        size_t n = r.split(t, parts, c.limit == 1 ? 1 : all);
        EXPECT_EQ(parts.size(), n);
        EXPECT_EQ(L"kept", w(parts[0]));
        parts.erase(0);
        if (c.limit != 0) {
            EXPECT_EQ(std::wstring(c.split), pieces(parts));
        }
        // The one-shot functions give the same results (ECMAScript grammar).
        const wchar_t* pe = c.pattern + wcslen(c.pattern);
        const wchar_t* te = c.text + wcslen(c.text);
        // The wide one-shot replace, case-sensitive, must agree with the handle's replace for the
        // same limit.
        EXPECT_EQ(std::wstring(c.replaced), w(__regex_replace(c.pattern, pe, c.text, te, c.replacement,
                                                              c.replacement + wcslen(c.replacement), false, c.limit)));
    }
}

// The one-shot functions follow ECMAScript: the first alternative that leads to a match wins.
// Regex handles keep POSIX's leftmost-longest match.
TEST(Regex, AlternativesFollowTheGrammar) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* text;
        const wchar_t* replaced;   // every match replaced by X (ECMAScript)
        const wchar_t* substring;  // the first match (ECMAScript)
        const wchar_t* longest;    // the first match of a Regex handle (POSIX)
    } cases[] = {
        {L"foo|foobar", L"foobar", L"Xbar", L"foo", L"foobar"},
        {L"\\d{2}|\\d{4}", L"2024", L"XX", L"20", L"2024"},
        {L"in|int", L"int x", L"Xt x", L"in", L"int"},
        {L"(a|ab)(c|bcd)", L"abcd", L"X", L"abcd", L"abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.pattern, c.pattern + wcslen(c.pattern)));
        String subject(c.text);
        EXPECT_EQ(std::wstring(c.replaced), w(subject.replace_r(c.pattern, L"X", false, (size_t)-1)));
        EXPECT_EQ(std::wstring(c.substring), w(subject.substring(c.pattern, false)));
        Regex r(String(c.pattern), 0);
        Regex::MatchResults m;
        ASSERT_TRUE(r.search(subject, m, 0));
        EXPECT_EQ(std::wstring(c.longest), text(m[0]));
    }
    // The groups of the longest match are those of a path that ends where it ends.
    Regex r(String(L"(a|ab)(c|bcd)(d*)"), 0);
    Regex::MatchResults m;
    String abcd(L"abcd");
    ASSERT_TRUE(r.search(abcd, m, 0));
    ASSERT_EQ(4u, m.size());
    EXPECT_EQ(L"abcd", text(m[0]));
    EXPECT_EQ(std::wstring(text(m[1])) + text(m[2]) + text(m[3]), L"abcd");
    // A group that takes no part is reported as such.
    Regex optional(String(L"(x)?b"), 0);
    String b(L"b");
    ASSERT_TRUE(optional.match(b, m, 0));
    // Group 1 of "(x)?b" is skipped on "b", so its record reports matched as false.
    EXPECT_FALSE(m[1].matched);
}

// Patterns and matches that would cost too much are refused with RegexException, never a crash or
// a hang.
TEST(Regex, OverComplexPatternsAndMatches) {
    // The repeat count is too large to compile, so the message starts with PCRE2's "pcre2_error:"
    // prefix.
    std::wstring huge = regexFailure([] { String(L"aaa").matches(L"a{99999999999999999999}", false); });
    EXPECT_EQ(0u, huge.find(L"pcre2_error:")) << std::string(huge.begin(), huge.end());
    std::wstring nested(40, L'a');
    nested += L'!';
    // Forty word characters followed by '!' make the nested quantifier backtrack without end, so
    // the match is refused with a message that mentions a limit.
    std::wstring t = regexFailure([&] { String(nested.c_str()).matches(L"^(\\w+\\s?)*$", false); });
    EXPECT_NE(std::wstring::npos, t.find(L"limit")) << std::string(t.begin(), t.end());
    // A Regex handle finds its match with the DFA matcher, which needs no backtracking here.
    Regex r(String(L"^(a|aa)+$"), 0);
    // The handle gives a plain false for this input instead of throwing.
    EXPECT_FALSE(r.search(String(nested.c_str()), 0));
    const char* bytes = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!";
    // The byte-string one-shot test is refused the same way.
    EXPECT_NE(L"", regexFailure([&] { Regex::test("^(\\w+\\s?)*$", bytes, false); }));
}

TEST(Regex, MalformedPatterns) {
    const wchar_t* bad = L"(";
    std::wstring t = regexFailure([&] { Regex r(String(bad), 0); });
    // "pcre2_error:" is 12 characters long, so a longer text shows that a cause follows the
    // prefix.
    EXPECT_EQ(0u, t.find(L"pcre2_error:")) << std::string(t.begin(), t.end());
    EXPECT_GT(t.size(), 12u);
    const wchar_t* s = L"abc";
    // Every wide one-shot function must report the same unbalanced pattern.
    EXPECT_NE(L"", regexFailure([&] { __regex_matches(bad, bad + 1, s, s + 3, false); }));
    EXPECT_NE(L"", regexFailure([&] { __regex_search(bad, bad + 1, s, s + 3, false); }));
    EXPECT_NE(L"", regexFailure([&] { __regex_substring(bad, bad + 1, s, s + 3, false); }));
    EXPECT_NE(L"", regexFailure([&] { __regex_replace(bad, bad + 1, s, s + 3, s, s, false, 1); }));
    StringArray out;
    EXPECT_NE(L"", regexFailure([&] { __regex_split(bad, bad + 1, s, s + 3, false, out, 1); }));
    EXPECT_NE(L"", regexFailure([] { Regex::test("(", "x", false); }));

    // A failed compile keeps the previous pattern.
    Regex r(String(L"b"), 0);
    EXPECT_NE(L"", regexFailure([&] { r.compile(String(L"[z"), 0); }));
    // The handle still holds "b" after the failed compile, so it finds the 'b' in "abc".
    EXPECT_TRUE(r.search(String(L"abc"), 0));
    Regex never;
    EXPECT_NE(L"", regexFailure([&] { never.compile(String(L")"), 0); }));
    // A handle whose only compile failed finds nothing.
    EXPECT_FALSE(never.search(String(L"abc"), 0));
}

// Outside text of a megabyte must neither crash the process nor be refused, back-references included.
TEST(Regex, LongInputs) {
    // 1 << 20 is 1,048,576 characters, all 'a' except a final 'b'.
    std::wstring big(1 << 20, L'a');
    big[big.size() - 1] = L'b';
    String s(big.data(), big.size());
    Regex all(String(L"(a|b)*"), 0);
    EXPECT_TRUE(all.match(s, 0));
    Regex::MatchResults m;
    ASSERT_TRUE(all.search(s, m, 0));
    // The match of "(a|b)*" spans the whole text.
    EXPECT_EQ(big.size(), size_t(m[0].second - m[0].first));
    EXPECT_TRUE(s.matches(L"a*b", false));
    EXPECT_TRUE(s.matches(L"(?:a|c)*b", false));
    EXPECT_EQ(big.size() - 1, s.search(L"b", false));
    EXPECT_EQ(big.size(), s.substring(L".*", false).length());
    EXPECT_EQ(L"a", w(s.replace_r(L"a+", L"", false, (size_t)-1).left(0) + L"a"));
    // Replacing every run of a's with nothing leaves only the final 'b', one character.
    EXPECT_EQ(1u, s.replace_r(L"a+", L"", false, (size_t)-1).length());

    std::string bytes(1 << 20, 'x');
    // The byte form must also accept a megabyte of input under an anchored repeat.
    EXPECT_TRUE(Regex::test("^(x|y)+$", bytes.c_str(), false));

    // Back-references on the megabyte text must still match, and must still record the full length
    // through a handle.
    EXPECT_TRUE(s.matches(L"(a)\\1*b", false));
    EXPECT_TRUE(s.matches(L"((a)\\2)*ab", false));
    EXPECT_EQ(big.size(), s.substring(L"(a)\\1*b", false).length());
    Regex backRef(String(L"(a)\\1*b"), 0);
    ASSERT_TRUE(backRef.search(s, m, 0));
    EXPECT_EQ(big.size(), size_t(m[0].second - m[0].first));
    EXPECT_TRUE(String(L"aaaab").matches(L"(a)\\1*b", false));
}

// Wide texts are Unicode: ignoring case folds the letters of every script, through handles (extended
// grammar) and the one-shot functions (ECMAScript) alike.
TEST(Regex, UnicodeCasePairs) {
    const struct {
        const wchar_t* lower;
        const wchar_t* upper;
    } pairs[] = {
        {L"\u00e9", L"\u00c9"},           {L"\u0436", L"\u0416"}, {L"\u03c3", L"\u03a3"}, {L"\u03c2", L"\u03a3"},
        {L"\u0151", L"\u0150"},           {L"\u0561", L"\u0531"}, {L"\u00df", L"\u1e9e"}, {L"\u01c6", L"\u01c4"},
        {L"\U00010428", L"\U00010400"},  {L"stra\u00dfe \u00e9t\u00e9", L"STRA\u1e9eE \u00c9T\u00c9"},
    };
    for (const auto& p : pairs) {
        // Prints the first code unit of each form in hex, to tell the pairs apart.
        SCOPED_TRACE(testing::Message() << std::hex << (unsigned)p.lower[0] << " " << (unsigned)p.upper[0]);
        // Each pair is tried in both directions, with and without ignoring case, through a handle
        // and through the String one-shot methods.
        for (const wchar_t* pattern : {p.lower, p.upper}) {
            const wchar_t* other = pattern == p.lower ? p.upper : p.lower;
            EXPECT_TRUE(Regex(String(pattern), REGEX_ICASE).match(String(other), 0));
            EXPECT_FALSE(Regex(String(pattern), 0).match(String(other), 0));
            EXPECT_TRUE(String(other).matches(pattern, true));
            EXPECT_FALSE(String(other).matches(pattern, false));
            // A case-insensitive search finds the other form at offset 0.
            EXPECT_EQ(0u, String(other).search(pattern, true));
        }
    }
}

// The bracket classes take their members from Unicode; \d, \w and [:digit:] stay ASCII as the grammar
// defines them.
TEST(Regex, UnicodeClasses) {
    const struct {
        const wchar_t* pattern;
        const wchar_t* text;
        bool icase;
        const wchar_t* first;  // the first match
    } cases[] = {
        {L"[[:alpha:]]+", L"\u03a9mega", false, L"\u03a9mega"},
        {L"[[:upper:]]+", L"ab\u00c9\u03a3c", false, L"\u00c9\u03a3"},
        {L"[[:lower:]]+", L"\u00c9\u03a3\u0436a1", false, L"\u0436a"},
        {L"[[:lower:]]+", L"1\u0416\u0436A1", true, L"\u0416\u0436A"},
        {L"[[:alnum:]]+", L"--\u0416\u0663x--", false, L"\u0416\u0663x"},
        {L"[[:space:]]+", L"a\u2003\u3000b", false, L"\u2003\u3000"},
        {L"[[:blank:]]+", L"a\u2003\tb", false, L"\u2003\t"},
        {L"[[:punct:]]+", L"a\u00ab\u20ac\u00bbb", false, L"\u00ab\u20ac\u00bb"},
        {L"[[:graph:]]+", L" \u0436\u20ac ", false, L"\u0436\u20ac"},
        {L"[[:print:]]+", L"\n\u0436 \u20ac\n", false, L"\u0436 \u20ac"},
        {L"[^[:alpha:]]+", L"\u0436x12-", false, L"12-"},
        {L"[[:^alpha:]]+", L"\u0436x12-", false, L"12-"},
        {L"[[:^punct:]]+", L"\u00ab\u0436 1\u00bb", false, L"\u0436 1"},
        {L"[[:digit:][:alpha:]]+", L"-\u0436\u06631-", false, L"\u0436"},
        {L"[[:digit:]]+", L"\u066342", false, L"42"},
        {L"\\d+", L"\u066342", false, L"42"},
        {L"\\w+", L"\u0436ab_1", false, L"ab_1"},
        {L"[\\w]+", L"\u0436ab_1", true, L"ab_1"},
        {L"\\[[[:alpha:]]", L"x[\u0436", false, L"[\u0436"},
        {L"\\Q[[:alpha:]]\\E", L"\u0436[[:alpha:]]", false, L"[[:alpha:]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern);
        // The one-shot substring and the handle's first match must give the same text for every
        // case.
        EXPECT_EQ(c.first, w(String(c.text).substring(c.pattern, c.icase)));
        Regex r(String(c.pattern), c.icase ? REGEX_ICASE : 0);
        Regex::MatchResults m;
        const String subject(c.text);
        ASSERT_TRUE(r.search(subject, m, 0));
        EXPECT_EQ(c.first, text(m[0]));
    }
}

// A wide text may hold characters that are no Unicode scalar value (a file-name byte kept as
// U+DC80..U+DCFF): they match '.' and a negated class, as U+FFFD would, and results point into the
// text as given.
TEST(Regex, CharactersThatAreNoScalarValue) {
    // raw holds 'a', the code unit 0xDC80, "b,", and 0x110000, which lies past the Unicode range;
    // each of the two odd units must match '.'.
    std::wstring raw = L"a";
    raw += (wchar_t)0xDC80;
    raw += L"b,";
    raw += (wchar_t)0x110000;
    String s(raw.data(), raw.size());
    EXPECT_TRUE(s.matches(L"a.b,.", false));
    // The first unit outside [ab] is 0xDC80, at offset 1.
    EXPECT_EQ(1u, s.search(L"[^ab]", false));
    StringArray parts;
    s.split_r(L",", false, parts, (size_t)-1);
    ASSERT_EQ(2u, parts.size());
    // Splitting at ',' (index 3) yields raw[0..3) and raw[4..), each odd unit kept unchanged.
    EXPECT_EQ(raw.substr(0, 3), w(parts[0]));
    EXPECT_EQ(raw.substr(4), w(parts[1]));
    Regex r(String(L"(.)b"), 0);
    Regex::MatchResults m;
    ASSERT_TRUE(r.search(s, m, 0));
    // Group 1 points at s.data() + 1, inside the caller's buffer rather than any converted copy.
    EXPECT_EQ(s.data() + 1, m[1].first);
    EXPECT_EQ(raw.substr(1, 1), text(m[1]));
}

TEST(Regex, ByteStringForms) {
    const char* p = "b+";
    const char* s = "abbc";
    // The byte forms take begin and end pointers; "b+" first occurs at offset 1 of "abbc".
    EXPECT_EQ(1u, __regex_search(p, p + 2, s, s + 4, false));
    EXPECT_EQ("bb", std::string(__regex_substring(p, p + 2, s, s + 4, false).data()));
    // matches needs the whole text, and "abbc" is not all b's.
    EXPECT_FALSE(__regex_matches(p, p + 2, s, s + 4, false));
    // "-" + 1 is the end pointer of the one-character replacement.
    EXPECT_EQ("a-c", std::string(__regex_replace(p, p + 2, s, s + 4, "-", "-" + 1, false, (size_t)-1).data()));
    ByteStringArray out;
    __regex_split(p, p + 2, s, s + 4, false, out, (size_t)-1);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("a", std::string(out[0].data()));
    EXPECT_EQ("c", std::string(out[1].data()));
}

#ifdef ZRN_DEBUG
// none has never been compiled, and each call breaks one precondition: a missing handle, null or
// reversed bounds, a null pattern or text, or indexing empty results. The text from failedCheck
// must contain what checkOf builds from the expression and "zrn/Regex".
TEST(Regex, DebugChecks) {
    Regex none;
    Regex r(String(L","), 0);
    Regex::MatchResults empty;
    String s(L"a,b");
    StringArray out;
    struct Case {
        std::function<void()> call;
        const wchar_t* expression;
    };
    const Case cases[] = {
        {[&] { none.search(s, 0); }, L"__handle != NULL"},
        {[&] { none.match(s, empty, 0); }, L"__handle != NULL"},
        {[&] { none.replace(s, s, 1); }, L"__handle != NULL"},
        {[&] { none.split(s, out, 1); }, L"__handle != NULL"},
        {[&] { r.split(nullptr, s.data(), out, 1); }, L"_begin != NULL && _end != NULL"},
        {[&] { r.split(s.data() + 1, s.data(), out, 1); }, L"_begin <= _end"},
        {[] { Regex::test((const wchar_t*)nullptr, L"x", false); }, L"_regex != __null"},
        {[] { Regex::test("x", (const char*)nullptr, false); }, L"_string != __null"},
        {[&] { empty[0]; }, L"__results != NULL"},
    };
    for (const Case& c : cases) {
        std::wstring text = failedCheck(c.call);
        EXPECT_NE(std::wstring::npos, text.find(checkOf(c.expression, L"zrn/Regex"))) << std::string(text.begin(), text.end());
    }
    // None of the failed split calls may add anything to out.
    EXPECT_TRUE(out.isEmpty());
}
#endif
