// Generated statement texts for comparing the SQL layer's reading of markers with a server's own:
// a SELECT of marker columns, literals and quoted names with comments between them, each literal,
// name and comment holding marker characters, quotes and comment openers, written by the rules of
// one dialect. The server prepares the text: it counts the markers its own way (a marker found in
// a comment, or one missed, makes the counts differ and the driver refuses the text) and reads each
// literal back as the text written into it.
#pragma once

#include "zrn/SQLConnection.h"
#include "zrn/SQLQuery.h"
#include "tests/sql/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace marker_texts {

struct Text {
    std::string sql;
    std::vector<std::string> columns;  // the text of each result column; "" for a marker's
    std::vector<int> marker;           // the marker's index for each column, -1 for other columns
    size_t markers = 0;

    void add(std::string text, int markerIndex = -1) {
        columns.push_back(std::move(text));
        marker.push_back(markerIndex);
    }
};

// One way of hiding content: the text it makes of the content and whether it adds a column
// holding the content itself (a literal) or 1 (a name).
enum class Hide {
    Literal,        // '...' with '' inside
    QuotedName,     // 1 AS "..." with "" inside
    BlockComment,   // /* ... */
    LineComment,    // -- ... to the line end
    DollarQuote,    // $q$ ... $q$ (PostgreSQL)
    EscapeString,   // E'...' with \\ and \' (PostgreSQL)
    NestedComment,  // /* ... /* ... */ ... */ (PostgreSQL)
    Backquoted,     // 1 AS `...` with `` inside (SQLite)
    Bracketed,      // 1 AS [...] (SQLite)
};

class Generator {
public:
    Generator(unsigned seed, std::vector<Hide> hides) : __random(seed), __hides(std::move(hides)) {}

    Text next() {
        Text t;
        t.sql = "SELECT 0";
        t.add("0");
        const int pieces = pick(1, 8);
        for (int i = 0; i < pieces; ++i) {
            if (pick(0, 2) == 0) {
                static const char* const styles[] = {"?", ":m", "$m"};
                const char* style = styles[pick(0, 2)];
                std::string marker = style;
                if (marker.size() > 1)
                    marker += std::to_string(t.markers + 1);
                t.sql += ", CAST(" + marker + " AS INTEGER)";
                t.add("", (int)t.markers++);
            } else {
                hide(__hides[(size_t)pick(0, (int)__hides.size() - 1)], t);
            }
        }
        return t;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(__random); }

    // Content of marker characters, quotes, comment openers, blanks and line ends.
    std::string content(const std::string& without) {
        static const std::string alphabet = "?:$'\"`\\-/*#[]{}a \n";
        std::string s;
        const int n = pick(0, 12);
        while ((int)s.size() < n) {
            const char c = alphabet[(size_t)pick(0, (int)alphabet.size() - 1)];
            if (without.find(c) == std::string::npos)
                s += c;
        }
        return s;
    }

    static std::string doubled(const std::string& s, char quote) {
        std::string out;
        for (char c : s) {
            out += c;
            if (c == quote)
                out += c;
        }
        return out;
    }

    void hide(Hide how, Text& t) {
        switch (how) {
        case Hide::Literal: {
            const std::string c = content("");
            t.sql += ", '" + doubled(c, '\'') + "'";
            t.add(c);
            break;
        }
        case Hide::QuotedName:
            t.sql += ", 1 AS \"" + doubled("n" + content(""), '"') + "\"";
            t.add("1");
            break;
        case Hide::BlockComment:
            t.sql += " /*" + content("*/") + "*/";
            break;
        case Hide::LineComment:
            t.sql += " --" + content("\n") + "\n";
            break;
        case Hide::DollarQuote: {
            const std::string c = content("");
            t.sql += ", $q$" + c + "$q$";
            t.add(c);
            break;
        }
        case Hide::EscapeString: {
            const std::string c = content("");
            std::string escaped;
            for (char ch : c)
                escaped += ch == '\\' || ch == '\'' ? std::string("\\") + ch : std::string(1, ch);
            t.sql += ", E'" + escaped + "'";
            t.add(c);
            break;
        }
        case Hide::NestedComment:
            t.sql += " /*" + content("*/") + "/*" + content("*/") + "*/" + content("*/") + "*/";
            break;
        case Hide::Backquoted:
            t.sql += ", 1 AS `" + doubled("n" + content(""), '`') + "`";
            t.add("1");
            break;
        case Hide::Bracketed:
            t.sql += ", 1 AS [n" + content("]") + "]";
            t.add("1");
            break;
        }
    }

    std::mt19937 __random;
    std::vector<Hide> __hides;
};

// Prepares count texts of gen on conn: the driver refuses a text whose markers the server counts
// otherwise than the SQL layer; each marker then takes 100 plus its index, and the row holds the
// markers' values and the literals' texts.
inline void expectServerReadsAlike(ZRN_NS::SQLConnection& conn, Generator& gen, int count) {
    using namespace ZRN_NS;
    for (int i = 0; i < count; ++i) {
        const Text t = gen.next();
        SCOPED_TRACE(t.sql);
        SQLQuery q(conn);
        const std::string error = driver_test::sqlError(conn, [&] {
            q.prepare(driver_test::wide(t.sql));
            ASSERT_EQ(q.params().count(), t.markers);
            for (size_t k = 0; k < t.markers; ++k)
                q.params()[k].setValue((int32_t)(100 + k));
            q.execute();
            q.fetch();
            ASSERT_FALSE(q.eof());
            ASSERT_EQ(q.fields().count(), t.columns.size());
            for (size_t k = 0; k < t.columns.size(); ++k) {
                const std::string expected = t.marker[k] < 0 ? t.columns[k] : std::to_string(100 + t.marker[k]);
                EXPECT_EQ(driver_test::utf8(q.fields()[k].asString()), expected) << "column " << k;
            }
        });
        ASSERT_EQ(error, "");
    }
}

}  // namespace marker_texts
