/*
 * Drives field reads and parameter writes through the memory test driver, whose statements are
 * text commands: "SELECT TYPE NAME = 'literal', ..." yields one row with a column per item, and
 * "ECHO ?" returns the bound parameter as a column. Each test opens a MemSession inside the
 * SQLTest start-up, executes, fetches, and checks either the converted value or the whole text of
 * the SQLException, destroying every exception it catches. Tables pair a literal with an accessor
 * lambda, so one loop covers every conversion. The last test calls the driver-level getData and
 * setData directly to map which buffer type each column or SQL type accepts.
 */
#include "SQLTestUtil.h"

#include "zrn/DateTime.h"
#include "zrn/Decimal.h"
#include "zrn/SQLInterface.h"
#include "zrn/InputStream.h"
#include "zrn/OutputStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Fields are joined without padding, so 29 February 2024 reads "2024-2-29" and a year before 1
// comes out negative, as in "-44-3-15".
std::wstring dateText(const Date& d) {
    int y, m, day;
    d.decode(y, m, day);
    return std::to_wstring(y) + L"-" + std::to_wstring(m) + L"-" + std::to_wstring(day);
}

// Only milliseconds are printed, so a literal fraction of 123456789 shows as ".123".
std::wstring timeText(const Time& t) {
    int h, m, s, ms;
    t.decode(h, m, s, ms);
    return std::to_wstring(h) + L":" + std::to_wstring(m) + L":" + std::to_wstring(s) + L"." + std::to_wstring(ms);
}

using Access = std::function<std::wstring(SQLField&)>;

// Each accessor turns the field's value into comparable wide text; a failed conversion throws out
// of the lambda and the test loop catches it. Floating values go through std::to_wstring, hence
// six decimals such as "1.500000".
const Access asBoolean = [](SQLField& f) { return std::wstring(f.asBoolean() ? L"true" : L"false"); };
const Access asInt32 = [](SQLField& f) { return std::to_wstring(f.asInt32()); };
const Access asInt64 = [](SQLField& f) { return std::to_wstring(f.asInt64()); };
const Access asSingle = [](SQLField& f) { return std::to_wstring(f.asSingle()); };
const Access asDouble = [](SQLField& f) { return std::to_wstring(f.asDouble()); };
const Access asDate = [](SQLField& f) { return dateText(f.asDate()); };
const Access asTime = [](SQLField& f) { return timeText(f.asTime()); };
const Access asDateTime = [](SQLField& f) {
    DateTime dt = f.asDateTime();
    return dateText(dt.date()) + L" " + timeText(dt.time());
};
// Intervals compare as total milliseconds. Example: INTERVAL '1 2 3 4 5 6 7000000' is 360 + 2 × 30
// + 3 = 423 days, or 36547200000 ms, plus 4:05:06 (14706000 ms) plus 7 ms from the nanosecond
// field, giving 36561906007.
const Access asInterval = [](SQLField& f) { return std::to_wstring(f.asInterval().totalMilliSeconds()); };
const Access asString = [](SQLField& f) { return text(f.asString()); };
// A null format selects the default format of the field's type, as the asStringF rows show.
const Access asStringF = [](SQLField& f) { return text(f.asStringF(nullptr)); };

struct Case {
    const wchar_t* item;  // TYPE V = 'literal'
    const Access* access;
    // Which of the two it holds is not marked: the loop compares against whichever text the
    // accessor produced or threw.
    std::wstring expected;  // a value, or the whole text of the SQLException
    // When true, the exception's cause must be a NumericConvertException; when false, it must have
    // no cause.
    bool withCause = false;   // the exception chains the parser's failure
};

// Milliseconds in one day, used to build an expected total that is too large to write as a
// literal.
constexpr long long DAY = 86400000LL;

// Builds the whole message for a type and accessor with no conversion between them;
// impossible(L"typeDate", L"asBoolean") gives "SQLData access type error: V(typeDate), access:
// asBoolean: Data convert impossible".
const std::wstring impossible(const wchar_t* type, const wchar_t* access) {
    return std::wstring(L"SQLData access type error: V(") + type + L"), access: " + access +
           L": Data convert impossible";
}

}  // namespace

using Values = SQLTest;

TEST_F(Values, Conversions) {
    const std::wstring range32 = L"SQLData access type error: V(typeInteger), access: asInt32: Numeric convert out of range";
    const std::wstring urange32 = L"SQLData access type error: V(typeUInteger), access: asInt32: Numeric convert out of range";
    const std::wstring frange = L"SQLData access type error: V(typeFloat), access: ";
    const std::wstring tparse = L"SQLData access type error: V(typeText), access: ";
    // The FLOAT8 literal -9223372036854775808 is exactly INT64_MIN and converts, while
    // +9223372036854775808 is one past INT64_MAX and is out of range.
    const std::wstring i64 = std::to_wstring(INT64_MIN);
    const std::wstring cases_impossible_date = impossible(L"typeDate", L"asBoolean");
    // Rules the rows pin down: text is false only when empty, blank, made of zeros and blanks, or
    // exactly 'f' or 'F', so 'false' is true. Unsigned values reach asInt32 by 32-bit wrap
    // (4294967295 gives -1) but 4294967296 is out of range. Text is truncated toward zero ('12.9'
    // gives 12) and accepts exponents, but a leading blank fails with the parser's exception as
    // cause. Date and time columns convert only to the date and time accessors and to text.
    const Case cases[] = {
        // asBoolean
        {L"TEXT V = 'f'", &asBoolean, L"false"},
        {L"TEXT V = 'F'", &asBoolean, L"false"},
        {L"TEXT V = '0'", &asBoolean, L"false"},
        {L"TEXT V = ' '", &asBoolean, L"false"},
        {L"TEXT V = 'x'", &asBoolean, L"true"},
        {L"TEXT V = '1'", &asBoolean, L"true"},
        {L"TEXT V = ''", &asBoolean, L"false"},
        {L"TEXT V = '00'", &asBoolean, L"false"},
        {L"TEXT V = '0 0'", &asBoolean, L"false"},
        {L"TEXT V = 'false'", &asBoolean, L"true"},
        {L"NUMERIC V = '0.000'", &asBoolean, L"false"},
        {L"NUMERIC V = '-0'", &asBoolean, L"true"},
        {L"INT8 V = '0'", &asBoolean, L"false"},
        {L"UINT2 V = '9'", &asBoolean, L"true"},
        {L"FLOAT8 V = 'nan'", &asBoolean, L"true"},
        {L"DATE V = '2024 2 29'", &asBoolean, cases_impossible_date.c_str()},
        {L"LONGTEXT V = '1'", &asBoolean, L"SQLData access type error: V(typeLongText), access: asBoolean: Data convert impossible"},
        // asInt32
        {L"TEXT V = '12.9'", &asInt32, L"12"},
        {L"TEXT V = '1.5E2'", &asInt32, L"150"},
        {L"TEXT V = ' 12'", &asInt32, L"SQLData access type error: V(typeText), access: asInt32", true},
        {L"TEXT V = '3000000000'", &asInt32, L"SQLData access type error: V(typeText), access: asInt32", true},
        {L"INT8 V = '2147483648'", &asInt32, range32.c_str()},
        {L"INT8 V = '-2147483648'", &asInt32, L"-2147483648"},
        {L"INT2 V = '-7'", &asInt32, L"-7"},
        {L"UINT8 V = '4294967295'", &asInt32, L"-1"},
        {L"UINT8 V = '4294967296'", &asInt32, urange32.c_str()},
        {L"UINT4 V = '4294967295'", &asInt32, L"-1"},
        {L"FLOAT8 V = '2147483647.9'", &asInt32, L"2147483647"},
        {L"FLOAT8 V = '-2147483649'", &asInt32, L"SQLData access type error: V(typeFloat), access: asInt32: Numeric convert out of range"},
        {L"FLOAT8 V = 'nan'", &asInt32, L"SQLData access type error: V(typeFloat), access: asInt32: Numeric convert out of range"},
        {L"NUMERIC V = '42'", &asInt32, L"42"},
        {L"TIME V = '1 2 3 0'", &asInt32, L"SQLData access type error: V(typeTime), access: asInt32: Data convert impossible"},
        {L"CLOB V = '1'", &asInt32, L"SQLData access type error: V(typeClob), access: asInt32: Data convert impossible"},
        // asInt64
        {L"INT8 V = '-5'", &asInt64, L"-5"},
        {L"UINT8 V = '18446744073709551615'", &asInt64, L"-1"},
        {L"FLOAT8 V = '9223372036854775808'", &asInt64, L"SQLData access type error: V(typeFloat), access: asInt64: Numeric convert out of range"},
        {L"FLOAT8 V = '-9223372036854775808'", &asInt64, i64.c_str()},
        {L"FLOAT8 V = 'nan'", &asInt64, L"SQLData access type error: V(typeFloat), access: asInt64: Numeric convert out of range"},
        {L"TEXT V = '9223372036854775807.5'", &asInt64, L"9223372036854775807"},
        {L"TEXT V = '1e3'", &asInt64, L"1000"},
        {L"TEXT V = '9223372036854775808'", &asInt64, L"SQLData access type error: V(typeText), access: asInt64", true},
        {L"BLOB V = '00'", &asInt64, L"SQLData access type error: V(typeBlob), access: asInt64: Data convert impossible"},
        // asSingle
        {L"INT4 V = '3'", &asSingle, L"3.000000"},
        {L"UINT8 V = '5'", &asSingle, L"5.000000"},
        {L"FLOAT4 V = '1.5'", &asSingle, L"1.500000"},
        {L"FLOAT8 V = '1e39'", &asSingle, L"SQLData access type error: V(typeFloat), access: asSingle: Numeric convert out of range"},
        {L"FLOAT8 V = 'nan'", &asSingle, L"SQLData access type error: V(typeFloat), access: asSingle: Numeric convert out of range"},
        {L"TEXT V = 'abc'", &asSingle, L"SQLData access type error: V(typeText), access: asSingle", true},
        {L"DATE V = '1 1 1'", &asSingle, L"SQLData access type error: V(typeDate), access: asSingle: Data convert impossible"},
        // asDouble
        {L"TEXT V = '2.5'", &asDouble, L"2.500000"},
        {L"INT8 V = '-4'", &asDouble, L"-4.000000"},
        {L"NUMERIC V = '0.25'", &asDouble, L"0.250000"},
        {L"TEXT V = '2.5x'", &asDouble, L"SQLData access type error: V(typeText), access: asDouble", true},
        {L"TIME V = '1 2 3 0'", &asDouble, L"SQLData access type error: V(typeTime), access: asDouble: Data convert impossible"},
        // dates and times
        {L"DATE V = '-44 3 15'", &asDate, L"-44-3-15"},
        {L"TIMESTAMPTZ V = '2024 2 29 10 11 12 0 60'", &asDate, L"2024-2-29"},
        {L"TEXT V = '2024-02-29'", &asDate, L"SQLData access type error: V(typeText), access: asDate: Data convert impossible"},
        {L"TIMETZ V = '13 5 9 123456789 -90'", &asTime, L"13:5:9.123"},
        {L"TIMESTAMP V = '2024 2 29 23 59 59 999999999'", &asTime, L"23:59:59.999"},
        {L"DATE V = '2024 2 29'", &asTime, L"SQLData access type error: V(typeDate), access: asTime: Data convert impossible"},
        {L"TIMESTAMP V = '2024 2 29 10 11 12 5000000'", &asDateTime, L"2024-2-29 10:11:12.5"},
        {L"INT4 V = '1'", &asDateTime, L"SQLData access type error: V(typeInteger), access: asDateTime: Data convert impossible"},
        // intervals: a year is 360 days, a month 30; days and milliseconds in 64 bits
        {L"INTERVALYM V = '1 1 0 0 0 0 0'", &asInterval, L"33696000000"},
        {L"INTERVALYM V = '5965232 0 0 0 0 0 0'", &asInterval, L"SQLData access type error: V(typeIntervalYm), access: asInterval: Numeric convert out of range"},
        {L"INTERVAL V = '-5965232 0 0 0 0 0 0'", &asInterval, L"SQLData access type error: V(typeInterval), access: asInterval: Numeric convert out of range"},
        {L"INTERVAL V = '1 2 3 4 5 6 7000000'", &asInterval, L"36561906007"},
        {L"INTERVAL V = '5965231 11 999999999 0 0 0 0'", &asInterval,
         std::to_wstring((5965231LL * 360 + 330 + 999999999LL) * DAY)},
        {L"INTERVALDS V = '0 0 -1 -2 0 0 0'", &asInterval, L"-93600000"},
        {L"TEXT V = '1'", &asInterval, L"SQLData access type error: V(typeText), access: asInterval: Data convert impossible"},
        // asString
        {L"INT1 V = '-5'", &asString, L"-5"},
        {L"INT8 V = '-9000000000'", &asString, L"-9000000000"},
        {L"UINT8 V = '18446744073709551615'", &asString, L"18446744073709551615"},
        {L"UINT4 V = '4294967295'", &asString, L"4294967295"},
        {L"FLOAT4 V = '1.5'", &asString, L"1.5"},
        {L"FLOAT8 V = '0.1'", &asString, L"0.1"},
        {L"NUMERIC V = '12.50'", &asString, L"12.50"},
        {L"TEXT V = 'h\u00e9'", &asString, L"h\u00e9"},
        {L"DATE V = '-44 3 15'", &asString, L"0044-03-15 BC"},
        {L"TIME V = '1 2 3 4000'", &asString, L"01:02:03.000004"},
        {L"TIMETZ V = '13 5 9 123456789 -90'", &asString, L"13:05:09.123456 -01:30"},
        {L"TIMETZ V = '13 5 9 123456789 -30'", &asString, L"13:05:09.123456 -00:30"},
        {L"TIMETZ V = '13 5 9 123456789 540'", &asString, L"13:05:09.123456 +09:00"},
        {L"TIMESTAMPTZ V = '2024 2 29 10 11 12 500000000 0'", &asString, L"2024-02-29 10:11:12.500000 +00:00"},
        {L"TIMESTAMP V = '-100 1 2 3 4 5 0'", &asString, L"0100-01-02 03:04:05.000000 BC"},
        {L"INTERVAL V = '1 2 3 0 0 0 0'", &asString, L"+1-02"},
        {L"INTERVAL V = '0 0 0 0 0 0 0'", &asString, L"+0 00:00:00.000000"},
        {L"INTERVAL V = '0 0 3 4 5 6 7000'", &asString, L"+3 04:05:06.000007"},
        {L"INTERVALYM V = '0 0 0 0 0 0 0'", &asString, L"+0-00"},
        {L"INTERVALYM V = '-1 -2 0 0 0 0 0'", &asString, L"-1-02"},
        {L"INTERVALDS V = '0 0 -1 -2 0 0 0'", &asString, L"-1 02:00:00.000000"},
        {L"BINARY V = '414243'", &asString, L"ABC"},
        {L"BLOB V = '414141414141414141414141414141414141414141414141414141414141'", &asString,
         L"AAAAAAAAAAAAAAAAAAAA..."},
        // asStringF with the default formats
        {L"TIMESTAMP V = '2024 2 29 10 11 12 0'", &asStringF, L"2024-02-29 10:11:12"},
        {L"DATE V = '2024 2 29'", &asStringF, L"2024-02-29"},
        {L"TIMETZ V = '7 8 9 0 60'", &asStringF, L"07:08:09"},
        {L"INT4 V = '42'", &asStringF, L"42"},
        {L"FLOAT8 V = '0.5'", &asStringF, L"0.5"},
        {L"INTERVALYM V = '1 2 0 0 0 0 0'", &asStringF, L"+1-02"},
    };
    // One statement is reused: each execute replaces the previous result, so the field is looked
    // up again after every fetch instead of being kept.
    MemSession session;
    SQLQuery& q = session.q;
    for (const Case& c : cases) {
        // The trace names the literal, so a failing row can be found in the table.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.item)));
        q.execute(String(L"SELECT ") + c.item);
        q.fetch();
        SQLField& f = q.fields()[0];
        // Any SQLException thrown here belongs to the test and must be destroyed, or the debug
        // leak check in TearDown would count it.
        try {
            EXPECT_EQ((*c.access)(f), c.expected);
        } catch (SQLException* e) {
            EXPECT_EQ(text(e->toString()), c.expected);
            EXPECT_EQ(e->cause() != nullptr, c.withCause) << text(e->toStringAll());
            if (c.withCause) {
                EXPECT_NE(dynamic_cast<NumericConvertException*>(e->cause()), nullptr);
            }
            e->destroy();
        }
    }
}

TEST_F(Values, FormattedTexts) {
    MemSession session;
    SQLQuery& q = session.q;
    // A given format is applied per type: date directives for the time stamp, and printf
    // conversions such as %05d and %.3f for the numbers.
    q.execute(L"SELECT TIMESTAMP V = '2024 2 29 10 11 12 0', INT4 N = '42', FLOAT8 D = '0.5'");
    q.fetch();
    EXPECT_EQ(text(q.fields()[0].asStringF(L"%d.%m.%Y")), L"29.02.2024");
    EXPECT_EQ(text(q.fields()[1].asStringF(L"%05d")), L"00042");
    EXPECT_EQ(text(q.fields()[2].asStringF(L"%.3f")), L"0.500");
}

TEST_F(Values, NullValues) {
    MemSession session;
    SQLQuery& q = session.q;
    q.execute(L"SELECT INT4 V = NULL, TEXT T = NULL");
    q.fetch();
    SQLField& v = q.fields()[0];
    EXPECT_TRUE(v.isNull());
    // A null column still reports its declared maximum size, 4 for INT4. Reading its value or its
    // current dataSize throws eValueIsNull, and the message names the column, its data type and
    // its server type name.
    EXPECT_EQ(v.dataSizeMax(), 4u);
    std::wstring t = thrownText<SQLException>([&] { v.asString(); });
    EXPECT_TRUE(endsWith(t, codeText(SQL::eValueIsNull) + L": V(typeInteger,INT4)")) << t;
    t = thrownText<SQLException>([&] { q.fields()[1].dataSize(); });
    EXPECT_TRUE(endsWith(t, codeText(SQL::eValueIsNull) + L": T(typeText,TEXT)")) << t;
    // Both accessors must throw on null, but the exception type differs by build, so any Exception
    // is accepted and destroyed.
    for (auto access : {asInt32, asDouble}) {
        try {
            access(v);
            ADD_FAILURE() << "no exception";
        } catch (Exception* e) {  // debug builds stop at the NULL check first
            e->destroy();
        }
    }
}

TEST_F(Values, DriverRefusalNamesTheColumn) {
    MemSession session;
    SQLQuery& q = session.q;
    q.execute(L"SELECT TEXT NAME = 'abc'");
    q.fetch();
    ByteString bytes;
    // The driver refuses an int32 buffer for a TEXT column; the wrapper turns the refusal into an
    // SQLException with a "ZRN: " prefix and the column's name and types.
    std::wstring t = thrownText<SQLException>([&] {
        size_t size = 4;
        int32_t v;
        q.fields()[0].getData(&v, &size, SQL::typeInteger);
    });
    EXPECT_TRUE(endsWith(t, L"ZRN: " + codeText(SQL::eInvalidDataType) + L": NAME(typeText,TEXT)")) << t;
    // The same field still gives its bytes afterwards, so a refused read leaves the fetched row
    // usable.
    q.fields()[0].getValue(bytes, SQL::typeText);
    EXPECT_STREQ(bytes.data(), "abc");
}

namespace {

// An input stream over an in-memory string: read hands out at most n bytes from the current
// position and returns 0 once the string is used up.
class StringInput : public InputStream {
public:
    explicit StringInput(std::string s) : __s(std::move(s)) {}
    size_t read(void* buf, size_t n) override {
        size_t k = std::min(n, __s.size() - __pos);
        memcpy(buf, __s.data() + __pos, k);
        __pos += k;
        return k;
    }
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    std::string __s;
    size_t __pos = 0;
};

// Collects every byte written, so a test can compare what a field streamed out.
class StringOutput : public OutputStream {
public:
    OutputStream& write(const void* data, size_t n) override {
        __s.append(static_cast<const char*>(data), n);
        return *this;
    }
    const std::type_info& typeInfo() const override { return typeid(*this); }
    std::string __s;
};

// One bound parameter as the driver saw it: value type, SQL type, size and the value's text.
struct Bound {
    std::wstring valType, sqlType;
    size_t size;
    std::wstring value;
};

// Runs the prepared ECHO and reads back how the driver received the parameter: the buffer's value
// type as the server type name, the declared SQL type as the data type name, the byte size as
// dataSizeMax, and the value as text.
Bound echo(SQLQuery& q) {
    q.execute();
    q.fetch();
    SQLField& f = q.fields()[0];
    return {f.serverDataTypeName(), f.dataTypeName(), f.dataSizeMax(), text(f.asString())};
}

}  // namespace

TEST_F(Values, ParametersReachTheDriverAsTypedBuffers) {
    MemSession session;
    SQLQuery& q = session.q;
    q.prepare(L"ECHO ?");
    SQLParam& p = q.params()[0];
    struct Case {
        std::function<void()> set;
        Bound expected;
    };
    // Integers keep their width as size (1, 2, 4 or 8) and their signedness as typeInteger or
    // typeUInteger. For Time and DateTime, INT16_MIN as the offset gives the plain type and any
    // other value the Tz type (540 shows as +09:00). Interval(400, 0) shows as +1-01, in line with
    // 360-day years and 30-day months. A String sent as typeNumeric arrives as typeText, while the
    // wide-pointer overload keeps typeNumeric. Sizes count bytes of the converted text, so two
    // characters "hé" take 3. The char-pointer overload sends only the given 2 of "xyz".
    const Case cases[] = {
        {[&] { p.setValue((int8_t)-8); }, {L"typeInteger", L"typeInteger", 1, L"-8"}},
        {[&] { p.setValue((uint8_t)200); }, {L"typeUInteger", L"typeUInteger", 1, L"200"}},
        {[&] { p.setValue((int16_t)-300); }, {L"typeInteger", L"typeInteger", 2, L"-300"}},
        {[&] { p.setValue((uint16_t)60000); }, {L"typeUInteger", L"typeUInteger", 2, L"60000"}},
        {[&] { p.setValue((int32_t)-70000); }, {L"typeInteger", L"typeInteger", 4, L"-70000"}},
        {[&] { p.setValue((uint32_t)4000000000u); }, {L"typeUInteger", L"typeUInteger", 4, L"4000000000"}},
        {[&] { p.setValue((int64_t)-5000000000); }, {L"typeInteger", L"typeInteger", 8, L"-5000000000"}},
        {[&] { p.setValue((uint64_t)UINT64_MAX); }, {L"typeUInteger", L"typeUInteger", 8, L"18446744073709551615"}},
        {[&] { p.setValue(1.5f); }, {L"typeFloat", L"typeFloat", 4, L"1.5"}},
        {[&] { p.setValue(0.25); }, {L"typeFloat", L"typeFloat", 8, L"0.25"}},
        {[&] { p.setValue(Date(2024, 2, 29)); }, {L"typeDate", L"typeDate", 4, L"2024-02-29"}},
        {[&] { p.setValue(Time(10, 20, 30, 400), INT16_MIN); }, {L"typeTime", L"typeTime", 12, L"10:20:30.400000"}},
        {[&] { p.setValue(Time(10, 20, 30, 400), 0); }, {L"typeTime", L"typeTimeTz", 12, L"10:20:30.400000 +00:00"}},
        {[&] { p.setValue(DateTime(2024, 2, 29, 23, 59, 59, 999), 540); },
         {L"typeTimeStamp", L"typeTimeStampTz", 16, L"2024-02-29 23:59:59.999000 +09:00"}},
        {[&] { p.setValue(DateTime(2024, 2, 29, 23, 59, 59, 999), INT16_MIN); },
         {L"typeTimeStamp", L"typeTimeStamp", 16, L"2024-02-29 23:59:59.999000"}},
        {[&] { p.setValue(Interval(400, 0), SQL::typeIntervalYm); }, {L"typeInterval", L"typeIntervalYm", 20, L"+1-01"}},
        {[&] { p.setValue(Interval(-400, 0), SQL::typeIntervalYm); }, {L"typeInterval", L"typeIntervalYm", 20, L"-1-01"}},
        {[&] { p.setValue(Interval(1, 2, 3, 4, 5), SQL::typeIntervalDs); },
         {L"typeInterval", L"typeIntervalDs", 20, L"+1 02:03:04.005000"}},
        {[&] { p.setValue(String(L"12.50"), SQL::typeNumeric); }, {L"typeText", L"typeText", 5, L"12.50"}},
        {[&] { p.setValue(Decimal(String(L"12.50"))); }, {L"typeText", L"typeText", 5, L"12.50"}},
        {[&] { p.setValue(L"12.50", 5, SQL::typeNumeric); }, {L"typeText", L"typeNumeric", 5, L"12.50"}},
        {[&] { p.setValue(L"h\u00e9", 2, SQL::typeClob); }, {L"typeText", L"typeClob", 3, L"h\u00e9"}},
        {[&] { p.setValue(ByteString("AB"), SQL::typeBlob); }, {L"typeBinary", L"typeBlob", 2, L"AB"}},
        {[&] { p.setValue(ByteString("AB"), SQL::typeClob); }, {L"typeText", L"typeClob", 2, L"AB"}},
        {[&] { p.setValue("xyz", 2, SQL::typeBinary); }, {L"typeBinary", L"typeBinary", 2, L"xy"}},
    };
    for (const Case& c : cases) {
        c.set();
        Bound b = echo(q);
        SCOPED_TRACE(testing::PrintToString(c.expected.value));
        EXPECT_EQ(b.valType, c.expected.valType);
        EXPECT_EQ(b.sqlType, c.expected.sqlType);
        EXPECT_EQ(b.size, c.expected.size);
        EXPECT_EQ(b.value, c.expected.value);
    }

    // With a length of 8, only "streamed" of the 14 bytes reaches the driver. Reading the echoed
    // column into an output stream with a limit of 5 yields its first 5 bytes.
    StringInput in("streamed bytes");
    p.setValue(in, 8, SQL::typeLongBinary);
    Bound b = echo(q);
    EXPECT_EQ(b.valType, L"typeInputStream");
    EXPECT_EQ(b.value, L"streamed");
    StringOutput out;
    q.fields()[0].getValue(out, 5);
    EXPECT_EQ(out.__s, "strea");

    // setNull replaces the stream parameter, and the echo comes back as a null column.
    p.setNull();
    q.execute();
    q.fetch();
    EXPECT_TRUE(q.fields()[0].isNull());
}

TEST_F(Values, TextValuesStayWithTheParameter) {
    MemSession session;
    SQLQuery& q = session.q;
    q.prepare(L"ECHO :a");
    SQLParam& p = q.params()[0];
    p.setValue(String(L"kept"), SQL::typeText);
    // bytesValue keeps the last text set; setting an integer afterwards does not replace it.
    EXPECT_STREQ(p.bytesValue().data(), "kept");
    p.setValue((int32_t)1);
    EXPECT_STREQ(p.bytesValue().data(), "kept");
    // A statement that lost its prepared state refuses values.
    EXPECT_FALSE(q.handle()->prepare("FAIL x", 6, 0));
    std::wstring t = thrownText<SQLException>([&] { p.setValue((int32_t)2); });
    EXPECT_TRUE(endsWith(t, L"ZRN: " + codeText(SQL::eNotPrepared) + L": a(typeInteger,MEMPARAM)")) << t;
}

// Which buffer type suits which column or SQL type, for reads and writes alike; a date, time or time
// stamp is also read as text (where the driver has its text), never written from it.
TEST_F(Values, BufferCompatibilityTable) {
    using namespace SQL;
    // allowed lists the column or SQL types a buffer type works with in both directions; readsAlso
    // lists extra types that only reads accept.
    struct Row {
        DataType buffer;
        std::vector<DataType> allowed;
        std::vector<DataType> readsAlso = {};
    };
    // The stream buffers work with every text and binary type, long or not.
    const std::vector<DataType> streamed = {typeText, typeBinary, typeLongText, typeLongBinary, typeClob, typeBlob};
    const Row table[] = {
        {typeInteger, {typeInteger, typeNumeric}},
        {typeUInteger, {typeUInteger, typeNumeric}},
        {typeFloat, {typeFloat, typeNumeric}},
        {typeDate, {typeDate}},
        {typeTime, {typeTime, typeTimeTz}},
        {typeTimeStamp, {typeTimeStamp, typeTimeStampTz}},
        {typeInterval, {typeInterval, typeIntervalYm, typeIntervalDs}},
        {typeText, {typeNumeric, typeText, typeLongText, typeClob}, {typeDate, typeTime, typeTimeTz, typeTimeStamp, typeTimeStampTz}},
        {typeBinary, {typeBinary, typeLongBinary, typeBlob}},
        {typeOutputStream, streamed},  // reads only
        {typeInputStream, streamed},   // writes only
    };
    auto allowed = [](const Row& row, DataType t) {
        return std::find(row.allowed.begin(), row.allowed.end(), t) != row.allowed.end();
    };
    // A valid value in the form of each buffer type, with its size.
    int64_t integer = 1;
    double real = 1;
    SQL::Date date = {2024, 2, 29};
    // INT16_MIN as the offset marks a value without a time zone, as in the parameter test.
    SQL::Time time = {1, 2, 3, 0, INT16_MIN};
    SQL::TimeStamp stamp = {2024, 2, 29, 1, 2, 3, 0, INT16_MIN};
    SQL::Interval interval = {};
    char bytes[64] = "A";
    StringOutput out;
    // Returns a pointer and size for a buffer of type t. Both integer types share one int64 with
    // size 8, the streams pass the stream object itself, and every other type uses the 64-byte
    // array holding "A". The input stream is passed in so each write can get a fresh one.
    auto buffer = [&](DataType t, StringInput& in) -> std::pair<void*, size_t> {
        switch (t) {
        case typeInteger:
        case typeUInteger: return {&integer, 8};
        case typeFloat: return {&real, 8};
        case typeDate: return {&date, sizeof date};
        case typeTime: return {&time, sizeof time};
        case typeTimeStamp: return {&stamp, sizeof stamp};
        case typeInterval: return {&interval, sizeof interval};
        case typeOutputStream: return {&out, 64};
        case typeInputStream: return {&in, 1};
        default: return {bytes, sizeof bytes};
        }
    };

    MemSession session;
    SQLQuery& q = session.q;
    SQL::Connection* conn = session.conn.handle();
    // One column of each column type, in the order of their values.
    q.execute(L"SELECT INT8 C = '1', UINT8 C = '1', FLOAT8 C = '1', NUMERIC C = '1', DATE C = '2024 2 29', "
              L"TIME C = '1 2 3 0', TIMETZ C = '1 2 3 0 60', TIMESTAMP C = '2024 2 29 1 2 3 0', "
              L"TIMESTAMPTZ C = '2024 2 29 1 2 3 0 60', INTERVAL C = '0 0 1 0 0 0 0', INTERVALYM C = '1 0 0 0 0 0 0', "
              L"INTERVALDS C = '0 0 1 0 0 0 0', TEXT C = 'a', BINARY C = '41', LONGTEXT C = 'a', "
              L"LONGBINARY C = '41', CLOB C = 'a', BLOB C = '41'");
    q.fetch();
    // The SELECT lists one column per data type from typeInteger through typeBlob in enum order,
    // so the count equals typeBlob's value and column i has type i + 1; the ASSERT in the loop
    // guards that order.
    ASSERT_EQ(q.fields().count(), (size_t)typeBlob);
    for (const Row& row : table) {
        // Input streams serve only writes, so the read pass skips them.
        if (row.buffer == typeInputStream)
            continue;
        for (size_t i = 0; i < q.fields().count(); i++) {
            SQL::Field* f = q.fields()[i].handle();
            ASSERT_EQ(f->dataType(), (DataType)(i + 1));
            SCOPED_TRACE(testing::Message() << "read " << dataTypeName(row.buffer) << " from "
                                            << dataTypeName(f->dataType()));
            StringInput unused("");
            auto [buf, size] = buffer(row.buffer, unused);
            // The call goes straight to the driver field, bypassing SQLField, so a refusal shows
            // as false with eInvalidDataType left on the connection rather than as an exception.
            bool ok = f->getData(buf, &size, row.buffer);
            const bool reads = allowed(row, f->dataType()) || std::find(row.readsAlso.begin(), row.readsAlso.end(),
                                                                        f->dataType()) != row.readsAlso.end();
            EXPECT_EQ(ok, reads) << conn->errorCode();
            if (!ok) {
                EXPECT_EQ(conn->errorCode(), eInvalidDataType);
            }
        }
    }

    q.prepare(L"ECHO ?");
    // setData is reached through the driver's SQL::Param, which is how the handle is used here.
    SQL::Param* p = static_cast<SQL::Param*>(q.params()[0].handle());
    for (const Row& row : table) {
        // Every SQL type from typeUnknown through typeOutputStream is tried, including types no
        // row lists; each such type must be refused.
        for (int t = typeUnknown; t <= typeOutputStream; t++) {
            DataType sqlType = (DataType)t;
            SCOPED_TRACE(testing::Message() << "write " << dataTypeName(row.buffer) << " as "
                                            << dataTypeName(sqlType));
            StringInput in("x");
            auto [buf, size] = buffer(row.buffer, in);
            // An output-stream buffer is never accepted for a write, even with a streamed SQL
            // type. Other buffers are written only with the types in allowed, never with
            // readsAlso, so text cannot be written as a date.
            bool expected = row.buffer != typeOutputStream && allowed(row, sqlType);
            bool ok = p->setData(buf, size, row.buffer, sqlType);
            EXPECT_EQ(ok, expected) << conn->errorCode();
            if (!ok) {
                EXPECT_EQ(conn->errorCode(), eInvalidDataType);
            }
        }
    }
}
