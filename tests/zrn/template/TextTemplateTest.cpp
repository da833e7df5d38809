// Text templates: parsing of placeholders and block markers, filling by name, blocks
// rendered repeatedly, copies, and values taken from the current row of a real query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/zrn/Checks.h"
#include "tests/zrn/LibraryEnvironment.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLField.h"
#include "zrn/SQLQuery.h"
#include "zrn/StringStringArray.h"
#include "zrn/StringWriter.h"
#include "zrn/TextTemplate.h"

using namespace ZRN_NS;
using namespace zrn_test;

class Templates : public LeakChecked {};

namespace {

std::wstring render(const TextTemplate& t) {
    StringWriter out;
    out << t;
    return w(out.toString());
}

// The nodes in order: literal text as it is, placeholders as "$name".
std::wstring nodes(const TextTemplate& t) {
    TextTemplate copy(t);
    copy.showEmptyName(true, false);
    copy.reset();
    return render(copy);
}

}  // namespace

TEST_F(Templates, ParsesAndFills) {
    struct Case {
        const wchar_t* text;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> values;
        bool showEmpty;
        const wchar_t* expected;
    } cases[] = {
        {L"Hello $who!", {{L"who", L"World"}}, false, L"Hello World!"},
        {L"Hello $who!", {}, false, L"Hello !"},
        {L"Hello $who!", {}, true, L"Hello $who!"},
        {L"a$b_1c", {{L"b_1c", L"X"}}, false, L"aX"},
        {L"a$b_1c", {{L"b", L"X"}}, true, L"a$b_1c"},
        {L"cost $ 5, $-1 and $$x", {{L"x", L"7"}}, false, L"cost $ 5, $-1 and $7"},
        {L"100$", {}, true, L"100$"},
        {L"$a$a-$A", {{L"a", L"1"}, {L"A", L"2"}}, false, L"11-2"},
        {L"$a", {{L"a", L"1"}, {L"a", L"2"}, {L"a", L"3"}}, false, L"123"},
        {L"", {{L"a", L"1"}}, true, L""},
        {L"\x4e2d\x6587 $n \U0001F600", {{L"n", L"\x00e9"}}, false, L"\x4e2d\x6587 \x00e9 \U0001F600"},
        // A begin marker without its end marker disappears with the white space after it.
        {L"a<!-- $x -->\n  b", {}, true, L"ab"},
        // An end marker without a begin marker is text holding a placeholder.
        {L"a<!-- /$x -->b", {{L"x", L"X"}}, false, L"a<!-- /X -->b"},
        // Comments that are not markers stay as they are.
        {L"<!-- $a b --><!-- x -->", {{L"a", L"A"}}, false, L"<!-- A b --><!-- x -->"},
        // Blocks render only through their placeholder.
        {L"<ul>\n<!-- $row -->\n<li>$v</li>\n<!-- /$row -->\n</ul>", {{L"v", L"x"}}, false, L"<ul>\n</ul>"},
        {L"<ul>\n<!--\t$row\f-->\r\n<li/>\n<!--\t/\t$row -->\n\n</ul>", {}, true, L"<ul>\n$row</ul>"},
        {L"[<!--$b-->in<!--/$b-->]", {}, true, L"[$b]"},
        // Characters that are no Unicode scalar value are text like any other.
        {L"\xD800 $n \x110000<!--$b-->$n<!--/$b-->", {{L"n", L"1"}}, false, L"\xD800 1 \x110000"},
    };
    for (const Case& c : cases) {
        TextTemplate t{String(c.text)};
        for (const auto& v : c.values) t.append(v.first, v.second);
        t.showEmptyName(c.showEmpty, true);
        EXPECT_EQ(render(t), c.expected) << c.text;
    }
}

TEST_F(Templates, BlocksAreFilledOncePerRow) {
    TextTemplate t(L"<table>\n<!-- $row -->\n<tr>$id:$name</tr>\n<!-- /$row -->\n</table>\n");
    EXPECT_TRUE(t.exists(L"row", true));
    EXPECT_TRUE(t.exists(L"row", false));
    EXPECT_FALSE(t.exists(L"id", false));
    EXPECT_TRUE(t[L"row"].exists(L"id", false));
    const wchar_t* rows[][2] = {{L"1", L"ann"}, {L"2", L"bob"}, {L"3", L"<c&d>"}};
    for (auto& r : rows) {
        TextTemplate& row = t[L"row"];
        row.reset();
        EXPECT_EQ(row.append(L"id", r[0]), 1);
        EXPECT_EQ(row.append(L"name", r[1]), 1);
        EXPECT_EQ(t.append(L"row"), 1);
    }
    EXPECT_EQ(render(t), L"<table>\n<tr>1:ann</tr>\n<tr>2:bob</tr>\n<tr>3:<c&d></tr>\n</table>\n");
    // reset empties every placeholder, in blocks too; the literal text stays.
    t.reset();
    EXPECT_EQ(render(t), L"<table>\n</table>\n");
    t.append(L"row");
    EXPECT_EQ(render(t), L"<table>\n<tr>:</tr>\n</table>\n");
}

TEST_F(Templates, NestedBlocks) {
    TextTemplate t(L"<!-- $row -->(<!-- $cell -->[$v]<!-- /$cell -->)<!-- /$row -->.");
    TextTemplate& row = t[L"row"];
    TextTemplate& cell = row[L"cell"];
    for (int r = 0; r < 2; ++r) {
        row.reset();
        for (int c = 0; c < 3; ++c) {
            cell.assign(L"v", String::valueOf(r * 10 + c));
            row.append(L"cell");
        }
        t.append(L"row");
    }
    EXPECT_EQ(render(t), L"([0][1][2])([10][11][12]).");
    EXPECT_EQ(t.atP(L"cell"), nullptr);
    EXPECT_EQ(t.atP(L"row"), &row);
    EXPECT_EQ(row.atP(L"cell"), &cell);
}

TEST_F(Templates, SameNameBlocks) {
    // The first end marker of the name closes the block; the inner begin marker has none
    // of its own left and disappears.
    TextTemplate nested(L"<!-- $a -->x<!-- $a -->y<!-- /$a -->z<!-- /$a -->.");
    EXPECT_EQ(render(nested[L"a"]), L"xy");
    nested.append(L"a");
    EXPECT_EQ(render(nested), L"xyz<!-- /xy -->.");

    // A second block of the name replaces the first; both placeholders print its values.
    TextTemplate twice(L"<!-- $b -->one<!-- /$b -->|<!-- $b -->two<!-- /$b -->");
    EXPECT_EQ(twice.append(L"b"), 2);
    EXPECT_EQ(render(twice), L"two|two");

    // parse(name, text) replaces a block without adding a node.
    twice.parse(L"b", L"three");
    twice.reset();
    EXPECT_EQ(twice.append(L"b"), 2);
    EXPECT_EQ(render(twice), L"three|three");
    twice.parse(L"c", L"four");
    EXPECT_TRUE(twice.exists(L"c", true));
    EXPECT_FALSE(twice.exists(L"c", false));
    EXPECT_EQ(twice.append(L"c"), 0);
}

TEST_F(Templates, AppendAssignAndErase) {
    TextTemplate t(L"<$a|$b|$a>");
    StringStringArray pairs;
    pairs.add(StringString(L"a", L"1"));
    pairs.add(StringString(L"b", L"2"));
    pairs.add(StringString(L"missing", L"3"));
    EXPECT_EQ(t.append(pairs), 3);
    EXPECT_EQ(t.append(L"a", L"+"), 2);
    EXPECT_EQ(render(t), L"<1+|2|1+>");
    EXPECT_EQ(t.assign(L"a", L"x"), 2);
    EXPECT_EQ(render(t), L"<x|2|x>");
    EXPECT_EQ(t.assign(pairs), 3);
    EXPECT_EQ(render(t), L"<1|2|1>");
    EXPECT_EQ(t.append(L"nothing", L"v"), 0);
    // A missing block is made empty and fills nothing.
    EXPECT_EQ(t.atP(L"noblock"), nullptr);
    EXPECT_EQ(t.append(L"noblock"), 0);
    EXPECT_NE(t.atP(L"noblock"), nullptr);
    EXPECT_EQ(render(t), L"<1|2|1>");

    // A template's rendered text, empty placeholders per its own flag.
    TextTemplate part(L"($p$q)");
    part.append(L"p", L"P");
    EXPECT_EQ(t.assign(L"b", part), 1);
    EXPECT_EQ(render(t), L"<1|(P)|1>");
    part.showEmptyName(true, false);
    EXPECT_EQ(t.append(L"b", part), 1);
    EXPECT_EQ(render(t), L"<1|(P)(P$q)|1>");

    // No name fills nothing: literal text is never a target.
    EXPECT_EQ(t.append(L"", L"!"), 0);
    EXPECT_EQ(render(t), L"<1|(P)(P$q)|1>");

    t.erase(L"a");
    EXPECT_EQ(render(t), L"<|(P)(P$q)|>");
    EXPECT_FALSE(t.exists(L"a", false));
    t.erase(nullptr);
    EXPECT_EQ(render(t), L"<||>");
    t.clear();
    EXPECT_EQ(render(t), L"");
    t.parse(L"again $z");
    t.parse(L" and $z");
    t.append(L"z", L"Z");
    EXPECT_EQ(render(t), L"again Z and Z");
}

// A fill finds the placeholders as they are now, after parses, erasures, copies and clears between fills.
TEST_F(Templates, FillsFollowTheNodes) {
    TextTemplate t(L"$a$b");
    EXPECT_EQ(t.append(L"a", L"1"), 1);
    t.parse(L"$a<!-- $blk -->$a<!-- /$blk -->");
    EXPECT_EQ(t.append(L"a", L"2"), 2);
    EXPECT_EQ(render(t), L"122");
    t.erase(L"a");
    EXPECT_EQ(t.append(L"a", L"3"), 0);
    EXPECT_EQ(t.append(L"b", L"B"), 1);
    TextTemplate copy(L"$b$b");
    EXPECT_EQ(copy.append(L"b", L"x"), 2);
    copy = t;
    EXPECT_EQ(copy.append(L"b", L"C"), 1);
    EXPECT_EQ(render(copy), L"BC");
    EXPECT_EQ(render(t), L"B");
    t.clear();
    EXPECT_EQ(t.append(L"b", L"D"), 0);
    t.parse(L"-$b-");
    EXPECT_EQ(t.assign(L"b", L"E"), 1);
    EXPECT_EQ(render(t), L"-E-");
}

// Many sibling blocks, each filled and rendered into its own placeholder.
TEST_F(Templates, ManySiblingBlocks) {
    std::wstring text, expected;
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
        text += L"<!-- $b" + std::to_wstring(i) + L" -->[$v]<!-- /$b" + std::to_wstring(i) + L" -->";
        expected += L"[" + std::to_wstring(i) + L"]";
    }
    TextTemplate t{String(text.c_str())};
    for (int i = 0; i < n; ++i) {
        String name = String(L"b") + String::valueOf(i);
        EXPECT_EQ(t[name].append(L"v", String::valueOf(i)), 1);
        EXPECT_EQ(t.append(name), 1);
    }
    EXPECT_TRUE(expected == render(t));
}

TEST_F(Templates, CopiesAreIndependent) {
    TextTemplate a(L"$x<!-- $blk -->[$y]<!-- /$blk -->");
    a.showEmptyName(true, true);
    a.append(L"x", L"1");
    TextTemplate b(a);
    EXPECT_EQ(render(b), L"1$blk");
    b[L"blk"].append(L"y", L"Y");
    b.append(L"blk");
    a.append(L"x", L"2");
    EXPECT_EQ(render(a), L"12$blk");
    EXPECT_EQ(render(b), L"1[Y]");
    EXPECT_EQ(render(a[L"blk"]), L"[$y]");

    TextTemplate c(L"old $old<!-- $gone --><!-- /$gone -->");
    c = a;
    EXPECT_FALSE(c.exists(L"gone", true));
    EXPECT_EQ(render(c), L"12$blk");
    c = c;
    EXPECT_EQ(render(c), L"12$blk");
    EXPECT_EQ(nodes(c), L"$x$blk");
}

// A template assigned one of its own blocks, or a block assigned the template that holds it, takes
// the source as it was before the assignment.
TEST_F(Templates, AssignedFromItsOwnBlockOrParent) {
    const wchar_t* text = L"<$x><!-- $b -->[$y<!-- $c -->($z)<!-- /$c -->]<!-- /$b -->";
    TextTemplate t(text);
    t[L"b"].append(L"y", L"Y");
    t[L"b"][L"c"].append(L"z", L"Z");
    t[L"b"].append(L"c");
    t = t[L"b"];
    EXPECT_EQ(render(t), L"[Y(Z)]");
    EXPECT_EQ(nodes(t), L"[$y$c]");
    t[L"c"].append(L"z", L"1");
    t = t[L"c"];
    EXPECT_EQ(render(t), L"(Z1)");
    EXPECT_FALSE(t.exists(L"c", true));

    TextTemplate u(text);
    u.append(L"x", L"X");
    u[L"b"] = u;
    u[L"b"].append(L"b");
    EXPECT_EQ(render(u[L"b"]), L"<X>[]");
    EXPECT_EQ(nodes(u[L"b"][L"b"]), L"[$y$c]");
    EXPECT_EQ(render(u), L"<X>");
}

TEST_F(Templates, RenderIntoItself) {
    TextTemplate t(L"<$a>");
    t.append(L"a", L"x");
#ifdef ZRN_DEBUG
    EXPECT_TRUE(failsCheck([&] { t.append(L"a", t); }));
#else
    // The source is taken as it was before the call.
    EXPECT_EQ(t.append(L"a", t), 1);
    EXPECT_EQ(render(t), L"<x<x>>");
#endif
}

TEST_F(Templates, LargeTemplate) {
    std::wstring text;
    const int n = 20000;
    for (int i = 0; i < n; ++i) text += L"<td>$c" + std::to_wstring(i % 7) + L"</td>\n";
    text = L"<!-- $r -->\n" + text + L"<!-- /$r -->\n";
    TextTemplate t{String(text.c_str())};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t[L"r"].append(String(L"c") + String::valueOf(i), String::valueOf(i)), (n + 6 - i) / 7);
    t.append(L"r");
    t.append(L"r");
    std::wstring one;
    for (int i = 0; i < n; ++i) one += L"<td>" + std::to_wstring(i % 7) + L"</td>\n";
    EXPECT_EQ(render(t), one + one);
}

namespace {

// Runs f on a thread of its own with a stack of the given size, as a server's worker might have.
void onSmallStack(size_t stackSize, const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Blocks b0 .. b(depth - 1), each inside the one before, the innermost holding $v.
std::wstring nestedBlocks(int depth) {
    std::wstring text;
    for (int i = 0; i < depth; ++i) text += L"<!-- $b" + std::to_wstring(i) + L" -->[";
    text += L"$v";
    for (int i = depth - 1; i >= 0; --i) text += L"]<!-- /$b" + std::to_wstring(i) + L" -->";
    return text;
}

// Whether parsing text is refused: ParseException in release builds, a failed check in debug ones.
bool parseRefused(TextTemplate& t, const std::wstring& text) {
    try {
        t.parse(String(text.c_str()));
    } catch (ParseException* e) {
        e->destroy();
        return true;
    } catch (AssertError* e) {
        e->destroy();
        return true;
    }
    return false;
}

}  // namespace

// Blocks nest up to the limit on a 1 MB stack, copies and all; deeper is refused before the stack
// runs out, however deep the text goes.
TEST_F(Templates, DeepBlocksOnASmallStack) {
    const size_t stack = 1 << 20;
    onSmallStack(stack, [] {
        TextTemplate t{String(nestedBlocks(100).c_str())};
        TextTemplate* inner = &t;
        for (int i = 0; i < 100; ++i) inner = &(*inner)[String(L"b") + String::valueOf(i)];
        inner->append(L"v", L"x");
        for (int i = 99; i >= 0; --i) {
            TextTemplate* outer = &t;
            for (int j = 0; j < i; ++j) outer = &(*outer)[String(L"b") + String::valueOf(j)];
            outer->append(String(L"b") + String::valueOf(i));
        }
        TextTemplate copy(t);
        copy.reset();
        copy.showEmptyName(true, true);
        EXPECT_EQ(std::wstring(100, L'[') + L"x" + std::wstring(100, L']'), render(t));
    });
    for (int depth : {101, 32000}) {
        onSmallStack(stack, [depth] {
            TextTemplate t;
            EXPECT_TRUE(parseRefused(t, nestedBlocks(depth))) << depth;
        });
    }
}

// Begin markers without end markers cost no search of the rest of the text each: 32,000 of them
// parse at once, and each disappears with the text around it kept.
TEST_F(Templates, ManyUnclosedBeginMarkers) {
    std::wstring text, expected;
    for (int i = 0; i < 32000; ++i) {
        text += L"a$v<!-- $open" + std::to_wstring(i) + L" -->";
        expected += L"a1";
    }
    text += L"<!-- $row -->r$v<!-- /$row -->";
    TextTemplate t{String(text.c_str())};
    EXPECT_EQ(t.append(L"v", L"1"), 32000);
    t[L"row"].append(L"v", L"2");
    t.append(L"row");
    EXPECT_TRUE(expected + L"r2" == render(t));
}

namespace {

// Values escaped for HTML, as a servlet's template would do.
class HtmlTemplate : public TextTemplate {
public:
    using TextTemplate::TextTemplate;

protected:
    String onSQLFieldValue(SQLField& field, const String& nullText) override {
        String v = TextTemplate::onSQLFieldValue(field, nullText);
        return String::escape(v.data(), v.length(), String::EscapeHtml);
    }
};

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/zrn-template-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        unlink((path + "/t.db").c_str());
        rmdir(path.c_str());
    }
};

}  // namespace

// The driver stays pooled until the library shuts down, so this test is not leak-checked.
TEST(TemplateRows, FieldsOfTheCurrentRow) {
    TempDir dir;
    SQLConnection conn(L"ZRNSQLite3");
    conn.open(String(L"DATABASE=") + UTF8Decoder::decode((dir.path + "/t.db").c_str(), (size_t)-1));
    conn.execute(L"CREATE TABLE t (id INTEGER, name TEXT, note TEXT)");
    conn.execute(L"INSERT INTO t VALUES (1, 'a<b', NULL), (2, '', 'x&y')");
    // The override formats the values of the template it belongs to.
    HtmlTemplate row(L"$ID=$NAME/$NOTE;\n");
    TextTemplate page(L"<!-- $ROWS --><!-- /$ROWS -->$ROWS.");
    SQLQuery q(conn);
    q.execute(L"SELECT id, name, note FROM t ORDER BY id");
    for (q.fetch(); !q.eof(); q.fetch()) {
        EXPECT_EQ(row.assign(q.fields(), L"-"), 3);
        EXPECT_EQ(page.append(L"ROWS", row), 2);
    }
    EXPECT_EQ(render(page), L"1=a&lt;b/-;\n2=-/x&amp;y;\n1=a&lt;b/-;\n2=-/x&amp;y;\n.");
}
