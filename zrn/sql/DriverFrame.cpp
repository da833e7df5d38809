#define ZRN_SOURCE_FILE "zrn/sql/DriverFrame"
#include "zrn/sql/DriverFrame.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/SQLConnection.h"
#include "zrn/Regex.h"
#include "platform/CivilDays.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <locale.h>
#include <string>
#include <strings.h>
#include <vector>

namespace ZRN_NS {
namespace SQL {

namespace {

locale_t cLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The text without the blanks around it.
void trimBlanks(const char*& text, size_t& n) {
    while (n > 0 && isBlank(*text)) {
        ++text;
        --n;
    }
    while (n > 0 && isBlank(text[n - 1]))
        --n;
}

// Optional sign and decimal digits only; the magnitude, or eOutOfRange past 64 bits.
Error decimalMagnitude(const char* text, size_t n, bool& negative, uint64_t& magnitude) {
    trimBlanks(text, n);
    negative = n > 0 && text[0] == '-';
    size_t i = n > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == n)
        return eInvalidData;
    magnitude = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return eInvalidData;
        unsigned digit = (unsigned)(text[i] - '0');
        if (magnitude > (UINT64_MAX - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    return overflow ? eOutOfRange : eNoError;
}

constexpr int64_t kMinutesPerDay = 24 * 60;

}  // namespace

double __strtod_c(const char* text, char** end) {
    return strtod_l(text, end, cLocale());
}

float __strtof_c(const char* text, char** end) {
    return strtof_l(text, end, cLocale());
}

Error textToInteger(const char* text, size_t n, int64_t& v) {
    bool negative;
    uint64_t magnitude;
    Error e = decimalMagnitude(text, n, negative, magnitude);
    if (e != eNoError)
        return e;
    if (magnitude > (negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX))
        return eOutOfRange;
    v = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
    return eNoError;
}

Error textToUInteger(const char* text, size_t n, uint64_t& v) {
    bool negative;
    uint64_t magnitude;
    Error e = decimalMagnitude(text, n, negative, magnitude);
    if (e != eNoError)
        return e;
    if (negative && magnitude != 0)
        return eOutOfRange;
    v = magnitude;
    return eNoError;
}

Error textToFloat(const char* text, size_t n, double& v) {
    trimBlanks(text, n);
    if (!zrnPlatform::isDecimalNumberText(text, n))
        return eInvalidData;
    // The reader needs a terminated text; the value's own may hold more after it.
    const std::string held(text, n);
    char* end = nullptr;
    errno = 0;
    const double d = __strtod_c(held.c_str(), &end);
    if (end != held.c_str() + held.size())
        return eInvalidData;
    // A subnormal or a value rounding to zero is a value; only one too large for a double is not.
    if (errno == ERANGE && std::isinf(d))
        return eOutOfRange;
    v = d;
    return eNoError;
}

Error roundToInteger(double d, int bytes, int64_t& v) {
    const double limit = std::ldexp(1.0, 8 * bytes - 1);
    const double r = std::nearbyint(d);
    if (!(r >= -limit && r < limit))
        return eOutOfRange;
    v = (int64_t)r;
    return eNoError;
}

Error narrowToFloat(double d, float& f) {
    f = (float)d;
    if ((std::isinf(f) && !std::isinf(d)) || (f == 0.0f && d != 0.0))
        return eOutOfRange;
    return eNoError;
}

ByteString intervalIsoText(const Interval& iv) {
    // Zero seconds with negative nanoseconds are written -0 so that the sign survives.
    return ByteString::format("P%dY%dM%dDT%dH%dM%s%d.%09dS", (int)iv.years, (int)iv.months, (int)iv.days,
                              (int)iv.hours, (int)iv.mins, iv.secs == 0 && iv.fracs < 0 ? "-" : "", (int)iv.secs,
                              std::abs((int)iv.fracs));
}

bool intervalFits(const Interval& iv, bool yearMonth, DriverConnection* conn, const wchar_t* file, int line) {
    const bool months = iv.years != 0 || iv.months != 0;
    const bool days = iv.days != 0 || iv.hours != 0 || iv.mins != 0 || iv.secs != 0 || iv.fracs != 0;
    if (yearMonth ? !days : !months)
        return true;
    conn->setErrorStatus(eOutOfRange,
                         yearMonth ? "a year-to-month interval holds no days, hours, minutes or seconds: a month has "
                                     "no fixed number of days"
                                   : "a day-to-second interval holds no years or months: a month has no fixed number "
                                     "of days",
                         file, line);
    return false;
}

IntervalSpan intervalSpan(const Interval& iv, bool yearMonth) {
    IntervalSpan span;
    if (yearMonth) {
        const int64_t months = (int64_t)iv.years * 12 + iv.months;
        const uint64_t magnitude = months < 0 ? (uint64_t)0 - (uint64_t)months : (uint64_t)months;
        span.negative = months < 0;
        span.years = magnitude / 12;
        span.months = magnitude % 12;
        return span;
    }
    // Seconds and nanoseconds brought to one sign; neither passes 64 bits.
    int64_t seconds = (((int64_t)iv.days * 24 + iv.hours) * 60 + iv.mins) * 60 + iv.secs + iv.fracs / 1000000000;
    int64_t nanos = iv.fracs % 1000000000;
    if (seconds > 0 && nanos < 0) {
        --seconds;
        nanos += 1000000000;
    } else if (seconds < 0 && nanos > 0) {
        ++seconds;
        nanos -= 1000000000;
    }
    span.negative = seconds < 0 || nanos < 0;
    const uint64_t whole = seconds < 0 ? (uint64_t)0 - (uint64_t)seconds : (uint64_t)seconds;
    span.days = whole / 86400;
    span.hours = (uint32_t)(whole % 86400 / 3600);
    span.mins = (uint32_t)(whole % 3600 / 60);
    span.secs = (uint32_t)(whole % 60);
    span.nanos = (uint32_t)(nanos < 0 ? -nanos : nanos);
    return span;
}

void shiftToUtc(Time& t) {
    if (t.tzoff == INT16_MIN)
        return;
    int64_t minutes = (int64_t)t.hour * 60 + t.min - t.tzoff;
    minutes = ((minutes % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay;
    t.hour = (uint8_t)(minutes / 60);
    t.min = (uint8_t)(minutes % 60);
    t.tzoff = 0;
}

void shiftToUtc(TimeStamp& ts) {
    if (ts.tzoff == INT16_MIN)
        return;
    // A year before 1 is written as its BC number, a negative year: 1 BC is the year 0.
    const int64_t year = ts.year < 0 ? (int64_t)ts.year + 1 : (int64_t)ts.year;
    int64_t minutes = zrnPlatform::daysFromCivil(year, ts.month, ts.day) * kMinutesPerDay + (int64_t)ts.hour * 60 + ts.min - ts.tzoff;
    int64_t days = minutes >= 0 ? minutes / kMinutesPerDay : -((-minutes + kMinutesPerDay - 1) / kMinutesPerDay);
    minutes -= days * kMinutesPerDay;
    const zrnPlatform::CivilDate date = zrnPlatform::civilFromDays(days);
    ts.year = (int16_t)(date.year <= 0 ? date.year - 1 : date.year);
    ts.month = (uint8_t)date.month;
    ts.day = (uint8_t)date.day;
    ts.hour = (uint8_t)(minutes / 60);
    ts.min = (uint8_t)(minutes % 60);
    ts.tzoff = 0;
}

namespace {

// One token of a statement text: a word (a keyword or a plain name), or anything else (a quoted
// name or literal, a number, an operator), which no transaction statement holds.
struct Token {
    enum Kind { None, Word, Other, Semicolon, Open, Close } kind = None;
    const char* begin = nullptr;
    const char* end = nullptr;
    bool is(const char* word) const {
        const size_t n = strlen(word);
        return kind == Word && (size_t)(end - begin) == n && strncasecmp(begin, word, n) == 0;
    }
    bool isAny(std::initializer_list<const char*> words) const {
        for (const char* w : words) {
            if (is(w))
                return true;
        }
        return false;
    }
};

// Reads a statement text as its server does: blanks and comments between tokens, quoted names and
// literals whole.
class StatementScanner {
public:
    StatementScanner(const char* sql, size_t len, unsigned lexis)
        : __p(sql), __start(sql), __end(sql + len), __lexer(sql, len, lexis) {}

    Token next() {
        skipNoise();
        Token t;
        t.begin = __p;
        if (__p == __end)
            return t;
        const char c = *__p;
        if (c == ';' || c == '(' || c == ')') {
            ++__p;
            t.kind = c == ';' ? Token::Semicolon : c == '(' ? Token::Open : Token::Close;
        } else {
            const zrnPlatform::SqlSpan span = __lexer.at((size_t)(__p - __start), __inStatementComment);
            const bool qualified = __p > __start && __p[-1] == '.';
            // Anything but a plain word (a quoted name or literal, a number, an operator) is held
            // by no transaction statement.
            t.kind = span.kind == zrnPlatform::SqlSpan::word && !qualified ? Token::Word : Token::Other;
            __p = __start + span.end;
        }
        t.end = __p;
        return t;
    }

private:
    void skipNoise() {
        while (__p < __end) {
            if (isBlank(*__p)) {
                ++__p;
                continue;
            }
            const zrnPlatform::SqlSpan span = __lexer.at((size_t)(__p - __start), __inStatementComment);
            if (span.kind == zrnPlatform::SqlSpan::opener || span.kind == zrnPlatform::SqlSpan::closer)
                __inStatementComment = span.kind == zrnPlatform::SqlSpan::opener;
            else if (span.kind != zrnPlatform::SqlSpan::comment)
                return;
            __p = __start + span.end;
        }
    }

    const char* __p;
    const char* __start;
    const char* __end;
    zrnPlatform::SqlLexer<char> __lexer;
    bool __inStatementComment = false;  // between an opener and its closer
};

// The optional words after COMMIT, END, ROLLBACK or ABORT: [WORK|TRANSACTION|TRAN]
// [AND [NO] CHAIN] [[NO] RELEASE]; true when the statement holds nothing else.
bool onlyEndWords(const std::vector<Token>& t) {
    size_t i = 1;
    if (i < t.size() && t[i].isAny({"WORK", "TRANSACTION", "TRAN"}))
        ++i;
    if (i < t.size() && t[i].is("AND")) {
        ++i;
        if (i < t.size() && t[i].is("NO"))
            ++i;
        if (!(i < t.size() && t[i].is("CHAIN")))
            return false;
        ++i;
    }
    if (i < t.size() && t[i].is("NO") && i + 1 < t.size() && t[i + 1].is("RELEASE"))
        i += 2;
    else if (i < t.size() && t[i].is("RELEASE"))
        ++i;
    return i == t.size();
}

// The words that may follow a BEGIN that starts a transaction rather than a block.
bool beginsTransaction(const Token& after, const Token& second) {
    if (after.kind == Token::None || after.kind == Token::Semicolon)
        return true;
    if (after.is("NOT"))
        return second.is("DEFERRABLE");
    return after.isAny({"WORK", "TRANSACTION", "TRAN", "DEFERRED", "IMMEDIATE", "EXCLUSIVE", "ISOLATION", "READ",
                        "DEFERRABLE"});
}

// What one statement (its tokens at the outer level) does to the transaction.
int statementType(const std::vector<Token>& t) {
    if (t.empty())
        return stmtOther;
    if (t[0].isAny({"COMMIT", "END", "ROLLBACK", "ABORT"}))
        return onlyEndWords(t) ? stmtEndsTrans : stmtOther;
    if (t[0].is("BEGIN") || (t[0].is("START") && t.size() > 1 && t[1].is("TRANSACTION")))
        return stmtBeginsTrans;
    return stmtOther;
}

}  // namespace

int getStmtType(const StmtTypeRow* table, const char* sql, size_t len, unsigned lexis) {
    if (!sql)
        return stmtOther;
    // The statement from its first keyword on, past leading blanks and comments.
    const char* start = StatementScanner(sql, len, lexis).next().begin;
    ByteString text(start, (size_t)(sql + len - start));
    for (const StmtTypeRow* row = table; row->type != stmtOther; ++row) {
        try {
            // The pattern must stand at the start and end at a word boundary: BEGIN but not BEGINS.
            ByteString pattern = ByteString("^(?:") + row->pattern + ")(?![A-Za-z0-9_$])";
            if (Regex::test(pattern.data(), text.data(), true))
                return row->type;
        } catch (Exception* e) {
            // A pattern the engine rejects matches nothing; the next row is tried.
            e->destroy();
        }
    }
    return stmtOther;
}

bool endsTransaction(const char* sql, size_t len, unsigned lexis) {
    if (!sql)
        return false;
    StatementScanner scanner(sql, len, lexis);
    const Token first = scanner.next();
    if (!first.isAny({"COMMIT", "ROLLBACK"}))
        return false;
    Token t = scanner.next();
    if (t.is("WORK"))
        t = scanner.next();
    // TO [SAVEPOINT] a rolls back part of the transaction; FORCE 'id' ends an in-doubt distributed
    // one, not this session's.
    return !t.isAny({"TO", "FORCE"});
}

int lastTransStmtType(const char* sql, size_t len, unsigned lexis) {
    if (!sql)
        return stmtOther;
    StatementScanner scanner(sql, len, lexis);
    int last = stmtOther;
    // Bodies (BEGIN ... END, CASE ... END) and parentheses hold statements of their own: a ';'
    // inside them does not end the outer statement, and their END ends nothing.
    int depth = 0;
    std::vector<Token> tokens;
    auto finish = [&] {
        const int type = statementType(tokens);
        if (type != stmtOther)
            last = type;
        tokens.clear();
    };
    for (Token t = scanner.next();; t = scanner.next()) {
        if (t.kind == Token::None) {
            finish();
            return last;
        }
        if (t.kind == Token::Semicolon && depth == 0) {
            finish();
            continue;
        }
        const bool outer = depth == 0;
        if (t.kind == Token::Open) {
            ++depth;
        } else if (t.kind == Token::Close) {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (t.is("CASE")) {
            ++depth;
        } else if (t.is("BEGIN")) {
            StatementScanner ahead = scanner;
            const Token after = ahead.next();
            const Token second = ahead.next();
            if (!(outer && tokens.empty() && beginsTransaction(after, second))) {
                // A block (BEGIN NOT ATOMIC ...), not a transaction.
                t.kind = Token::Other;
                ++depth;
            }
        } else if (t.is("END") && !(outer && tokens.empty())) {
            StatementScanner ahead = scanner;
            const Token after = ahead.next();
            // END IF, END LOOP, ... close what was not counted; END CASE closes a CASE.
            if (after.isAny({"IF", "LOOP", "WHILE", "REPEAT", "FOR"})) {
                scanner = ahead;
            } else {
                if (after.is("CASE"))
                    scanner = ahead;
                depth = depth > 0 ? depth - 1 : 0;
            }
        }
        if (outer && tokens.size() < 16)
            tokens.push_back(t);
        else if (outer)
            tokens.back().kind = Token::Other;
    }
}

bool copyOutText(const char* text, size_t n, char* buf, size_t* len) {
    if (n < *len) {
        *len = n;
        buf[n] = '\0';
    }
    size_t count = *len;
    // Stops early at a NUL of the text, as the text is handed back as a C string.
    size_t i = 0;
    for (; i < count && text[i] != '\0'; ++i)
        buf[i] = text[i];
    return true;
}

bool copyOutValue(const char* data, size_t n, char* buf, size_t* len) {
    if (n < *len) {
        *len = n;
        buf[n] = '\0';
    }
    if (*len > 0)
        memcpy(buf, data, *len);
    return true;
}

FailureKind failureKindOfState(const char* state) {
    if (!strcmp(state, "40001") || !strcmp(state, "40P01") || !strcmp(state, "55P03"))
        return failConflict;
    if (!strcmp(state, "23505"))
        return failKeyConflict;
    return !strncmp(state, "23", 2) ? failConstraint : failOther;
}

FailureKind failureKindOfSQLite(int rc) {
    switch (rc & 0xff) {
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
        return failConflict;
    case 19:  // SQLITE_CONSTRAINT
        switch (rc >> 8) {
        case 6:  // SQLITE_CONSTRAINT_PRIMARYKEY
        case 8:  // SQLITE_CONSTRAINT_UNIQUE
            return failKeyConflict;
        case 12:
            // A value of the wrong type for a STRICT table's column (SQLITE_CONSTRAINT_DATATYPE) is a
            // failed conversion, no constraint the row breaks.
            return failOther;
        default:
            return failConstraint;
        }
    default:
        return failOther;
    }
}

FailureKind failureKindOfMariaDB(int32_t code) {
    switch (code) {
    case 1205:  // ER_LOCK_WAIT_TIMEOUT
    case 1213:  // ER_LOCK_DEADLOCK
        return failConflict;
    case 1022:  // ER_DUP_KEY
    case 1062:  // ER_DUP_ENTRY
    case 1586:  // ER_DUP_ENTRY_WITH_KEY_NAME
        return failKeyConflict;
    case 1048:  // ER_BAD_NULL_ERROR
    case 1216:  // ER_NO_REFERENCED_ROW
    case 1217:  // ER_ROW_IS_REFERENCED
    case 1364:  // ER_NO_DEFAULT_FOR_FIELD: a NOT NULL column without a default left out
    case 1451:  // ER_ROW_IS_REFERENCED_2
    case 1452:  // ER_NO_REFERENCED_ROW_2
    case 4025:  // ER_CONSTRAINT_FAILED: a CHECK
        return failConstraint;
    default:
        return failOther;
    }
}

void DriverConnection::setErrorMessage(const ByteString& text, const wchar_t* file, int line) {
    setErrorStatus(eServerError, file, line);
    __serverMessage = text;
}

void DriverConnection::setErrorMessage(const char* text, const wchar_t* file, int line) {
    setErrorStatus(eServerError, file, line);
    __serverMessage = ByteString(text ? text : "", (size_t)-1);
}

void DriverConnection::setErrorMessage(Exception* e, const wchar_t* file, int line) {
    ByteString text;
    try {
        text = UTF8Encoder::encode(e->toStringAll());
    } catch (Exception* inner) {
        inner->destroy();
        text = ByteString("exception text not encodable", (size_t)-1);
    }
    e->destroy();
    setErrorMessage(text, file, line);
}

bool DriverConnection::noteUnknownKeys(const char* connStr, size_t len, const wchar_t* driverName) {
    try {
        noteUnknownKeysOrThrow(connStr, len, driverName);
    } catch (const std::bad_alloc&) {
        // Without memory for the note the failure stays as recorded.
    } catch (Exception* e) {
        e->destroy();  // a string that is no UTF-8 names no keys
    }
    return false;
}

void DriverConnection::noteUnknownKeysOrThrow(const char* connStr, size_t len, const wchar_t* driverName) {
    // The string is read as its shown form masks it, so no key named is part of a hidden value.
    const std::vector<String> unknown = SQLConnection::unknownKeys(UTF8Decoder::decode(connStr, len), driverName);
    if (unknown.empty())
        return;
    std::string note = " (keys this driver does not take: ";
    for (size_t i = 0; i < unknown.size(); ++i) {
        const ByteString key = UTF8Encoder::encode(unknown[i]);
        note += (i ? ", " : "") + std::string(key.data(), key.length());
    }
    note += "; it takes DRIVER";
    for (const char* t : SQLConnection::takenKeys(driverName))
        note += std::string(", ") + t;
    note += ")";
    if (errorCode() == eServerError) {
        __serverMessage = __serverMessage.trimRight(" \t\r\n") + note.c_str();
    } else {
        const std::string detail = errorDetail()[0] ? errorDetail() + note : note.substr(1);
        setErrorStatus(errorCode(), detail.c_str(), errorFileName(), errorLine());
    }
}

void DriverConnection::updateTransState(int stmtType) {
    switch (stmtType) {
    case stmtBeginsTrans:
        __states |= stateInTransaction;
        break;
    case stmtEndsTrans:
        __states &= ~(unsigned)stateInTransaction;
        break;
    default:
        break;
    }
}

bool DriverConnection::__getErrorMessage(char* buf, size_t* len) {
    ZRN_ASSERT(Connection::__errorCode == SQL::eServerError);
    return copyOutText(__serverMessage.data(), __serverMessage.length(), buf, len);
}

}  // namespace SQL
}  // namespace ZRN_NS
