// Firebird fields and parameters on descriptors built by hand: the time-zone types of newer servers
// (which the embedded 3.0 engine cannot deliver) and the layout of the row buffer.
#include "zrn/LibMain.h"
#include "zrn/sql/IB/IBConnection.h"
#include "zrn/sql/IB/IBField.h"
#include "zrn/sql/IB/IBParam.h"
#include "zrn/sql/IB/IBQuery.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace ZRN_NS;
using namespace ZRN_NS::SQL;

namespace {

// Builds a Firebird date through the client's encoder; struct tm counts years from 1900 and months
// from zero, so dateOf(2024, 3, 9) passes tm_year 124 and tm_mon 2.
ISC_DATE dateOf(int y, int m, int d) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    ISC_DATE v;
    isc_encode_sql_date(&tm, &v);
    return v;
}

// The encoder takes whole seconds only, so the fraction is added afterwards in the ISC_TIME unit
// of a ten-thousandth of a second; timeOf(22, 15, 30, 1234) is 22:15:30.1234.
ISC_TIME timeOf(int h, int mi, int s, int tenThousandths) {
    struct tm tm = {};
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    ISC_TIME v;
    isc_encode_sql_time(&tm, &v);
    return v + tenThousandths;
}

// A detached connection and one query: enough for fields and parameters to record failures on.
class Descriptors : public ::testing::Test {
protected:
    // Wraps a buffer the caller owns in a zeroed descriptor named TS. sqlname gets no terminator
    // because its length is held in sqlname_length. The buffer must outlive every field or
    // parameter initialised on the descriptor.
    XSQLVAR var(short sqltype, void* data, short sqllen) {
        XSQLVAR v = {};
        v.sqltype = sqltype;
        v.sqllen = sqllen;
        v.sqldata = static_cast<char*>(data);
        memcpy(v.sqlname, "TS", 2);
        v.sqlname_length = 2;
        return v;
    }
    IBConnection conn{L"Firebird"};
    IBQuery query{&conn};
};

TEST_F(Descriptors, TimeStampWithZoneKeepsUtcAndGivesTheOffset) {
    // The field hands back the clock fields of utc_timestamp unchanged and reports ext_offset as
    // tzoff. The 1234 ten-thousandths come back as 123400000 nanoseconds (1234 × 100000).
    IBTimeStampTzEx value = {{dateOf(2024, 3, 9), timeOf(22, 15, 30, 1234)}, 65000, 540};
    // Adding 1 sets the low bit that Firebird uses to mark a nullable column; the field still
    // reports the zoned type.
    XSQLVAR v = var(SQL_TIMESTAMP_TZ_EX + 1, &value, sizeof value);
    IBField f;
    ASSERT_TRUE(f.init(&query, &v));
    EXPECT_EQ(f.dataType(), typeTimeStampTz);
    EXPECT_STREQ(f.serverDataTypeName(), L"TIMESTAMP WITH TIMEZONE");
    EXPECT_EQ(f.name(), String(L"TS"));

    TimeStamp ts;
    size_t size = sizeof ts;
    ASSERT_TRUE(f.getTimeStamp(&ts, &size));
    EXPECT_EQ(std::make_tuple(ts.year, ts.month, ts.day, ts.hour, ts.min, ts.sec, ts.frac, ts.tzoff),
              std::make_tuple((int16_t)2024, (uint8_t)3, (uint8_t)9, (uint8_t)22, (uint8_t)15, (uint8_t)30,
                              123400000u, (int16_t)540));
    Time t;
    size = sizeof t;
    ASSERT_TRUE(f.getTime(&t, &size));
    EXPECT_EQ(std::make_tuple(t.hour, t.min, t.sec, t.frac, t.tzoff),
              std::make_tuple((uint8_t)22, (uint8_t)15, (uint8_t)30, 123400000u, (int16_t)540));
    Date d;
    size = sizeof d;
    ASSERT_TRUE(f.getDate(&d, &size));
    EXPECT_EQ(std::make_tuple(d.year, d.month, d.day), std::make_tuple((int16_t)2024, (uint8_t)3, (uint8_t)9));
    // Negative offsets and a wrong buffer size.
    value.ext_offset = -150;
    // sqldata still points at value, so the changed offset is read without a new init.
    size = sizeof ts;
    ASSERT_TRUE(f.getTimeStamp(&ts, &size));
    EXPECT_EQ(ts.tzoff, -150);
    // 12 is not sizeof(TimeStamp). The call fails, records the error on the query's connection and
    // leaves size as the caller gave it.
    size = 12;
    EXPECT_FALSE(f.getTimeStamp(&ts, &size));
    EXPECT_EQ(conn.errorCode(), eInvalidBufferSize);
    EXPECT_EQ(size, 12u);
}

TEST_F(Descriptors, TimeWithZone) {
    // 9999 ten-thousandths read back as 999900000 nanoseconds, and the offset -480 reaches tzoff
    // unchanged.
    IBTimeTzEx value = {timeOf(3, 4, 5, 9999), 0, -480};
    XSQLVAR v = var(SQL_TIME_TZ_EX, &value, sizeof value);
    IBField f;
    ASSERT_TRUE(f.init(&query, &v));
    EXPECT_EQ(f.dataType(), typeTimeTz);
    EXPECT_STREQ(f.serverDataTypeName(), L"TIME WITH TIMEZONE");
    Time t;
    size_t size = sizeof t;
    ASSERT_TRUE(f.getTime(&t, &size));
    EXPECT_EQ(std::make_tuple(t.hour, t.min, t.sec, t.frac, t.tzoff),
              std::make_tuple((uint8_t)3, (uint8_t)4, (uint8_t)5, 999900000u, (int16_t)-480));
}

TEST_F(Descriptors, PlainTimeStampHasNoZone) {
    ISC_TIMESTAMP value = {dateOf(1999, 12, 31), timeOf(23, 59, 59, 0)};
    XSQLVAR v = var(SQL_TIMESTAMP, &value, sizeof value);
    IBField f;
    ASSERT_TRUE(f.init(&query, &v));
    TimeStamp ts;
    size_t size = sizeof ts;
    ASSERT_TRUE(f.getTimeStamp(&ts, &size));
    // A type without zone reports INT16_MIN in tzoff, the value these tests use to mean no offset.
    EXPECT_EQ(ts.tzoff, INT16_MIN);
}

// A parameter the server describes with zone (Firebird 4) takes the offset in the extended form; one
// without (every parameter of a Firebird 3 server) takes the UTC time, the same instant.
TEST_F(Descriptors, ParametersWithAnOffsetAreSentWithZoneOrAsUtc) {
    // A nullable zoned descriptor with no data buffer. init leaves sqldata null and sqlscale 0, so
    // the parameter holds no value buffer until a value is set.
    XSQLVAR zoned = var(SQL_TIMESTAMP_TZ + 1, nullptr, 8);
    IBParam p;
    ASSERT_TRUE(p.init(&query, &zoned));
    EXPECT_EQ(zoned.sqlscale, 0);
    EXPECT_EQ(zoned.sqldata, nullptr);

    TimeStamp ts = {2024, 3, 9, 22, 15, 30, 123400000, 540};
    // With an offset, the descriptor is rewritten in place to the extended zoned type with the
    // nullable bit kept and length 12. The clock fields are sent as given, with time_zone 0 and
    // the offset in ext_offset.
    ASSERT_TRUE(p.setTimeStamp(&ts, sizeof ts));
    EXPECT_EQ(zoned.sqltype, SQL_TIMESTAMP_TZ_EX + 1);
    EXPECT_EQ(zoned.sqllen, 12);
    EXPECT_STREQ(p.serverDataTypeName(), L"TIMESTAMP WITH TIMEZONE");
    IBTimeStampTzEx sent;
    memcpy(&sent, zoned.sqldata, sizeof sent);
    EXPECT_EQ(sent.utc_timestamp.timestamp_date, dateOf(2024, 3, 9));
    EXPECT_EQ(sent.utc_timestamp.timestamp_time, timeOf(22, 15, 30, 1234));
    EXPECT_EQ(sent.time_zone, 0);
    EXPECT_EQ(sent.ext_offset, 540);

    ts.tzoff = INT16_MIN;
    // INT16_MIN drops the zone, and the same descriptor returns to a plain nullable TIMESTAMP of 8
    // bytes.
    ASSERT_TRUE(p.setTimeStamp(&ts, sizeof ts));
    EXPECT_EQ(zoned.sqltype, SQL_TIMESTAMP + 1);
    EXPECT_EQ(zoned.sqllen, 8);

    XSQLVAR zonedTime = var(SQL_TIME_TZ + 1, nullptr, 4);
    IBParam pt;
    ASSERT_TRUE(pt.init(&query, &zonedTime));
    Time t = {1, 2, 3, 500000, -60};
    // 500000 nanoseconds are 5 ten-thousandths (500000 / 100000), which is why the expected time
    // adds 5.
    ASSERT_TRUE(pt.setTime(&t, sizeof t));
    EXPECT_EQ(zonedTime.sqltype, SQL_TIME_TZ_EX + 1);
    EXPECT_EQ(zonedTime.sqllen, 8);
    IBTimeTzEx sentTime;
    memcpy(&sentTime, zonedTime.sqldata, sizeof sentTime);
    EXPECT_EQ(sentTime.utc_time, timeOf(1, 2, 3, 5));
    EXPECT_EQ(sentTime.ext_offset, -60);
    EXPECT_STREQ(pt.serverDataTypeName(), L"TIME WITH TIMEZONE");

    // A data size other than sizeof(TimeStamp) is refused, and eInvalidDataSize is recorded on the
    // connection.
    EXPECT_FALSE(p.setTimeStamp(&ts, 12));
    EXPECT_EQ(conn.errorCode(), eInvalidDataSize);

    // Without zone: 2024-03-09 22:15:30 +09:00 is 13:15:30 UTC, 00:30 -01:00 the next day's 01:30.
    XSQLVAR plain = var(SQL_TIMESTAMP + 1, nullptr, 8);
    IBParam pp;
    ASSERT_TRUE(pp.init(&query, &plain));
    ts = {2024, 3, 9, 22, 15, 30, 123400000, 540};
    // 22:15:30 at +540 minutes is 22:15:30 minus 9:00, or 13:15:30 UTC. The descriptor keeps its
    // plain type.
    ASSERT_TRUE(pp.setTimeStamp(&ts, sizeof ts));
    EXPECT_EQ(plain.sqltype, SQL_TIMESTAMP + 1);
    ISC_TIMESTAMP utc;
    memcpy(&utc, plain.sqldata, sizeof utc);
    EXPECT_EQ(utc.timestamp_date, dateOf(2024, 3, 9));
    EXPECT_EQ(utc.timestamp_time, timeOf(13, 15, 30, 1234));
    XSQLVAR plainTime = var(SQL_TYPE_TIME + 1, nullptr, 4);
    IBParam ppt;
    ASSERT_TRUE(ppt.init(&query, &plainTime));
    t = {0, 30, 0, 0, -60};
    ASSERT_TRUE(ppt.setTime(&t, sizeof t));
    EXPECT_EQ(plainTime.sqltype, SQL_TYPE_TIME + 1);
    ISC_TIME utcTime;
    memcpy(&utcTime, plainTime.sqldata, sizeof utcTime);
    EXPECT_EQ(utcTime, timeOf(1, 30, 0, 0));
}

TEST_F(Descriptors, RowBufferLayout) {
    // CHAR(10), SMALLINT, BIGINT: offsets 0 (11 bytes), 12 (2 bytes), 16 (8 bytes).
    struct Column {
        short type;
        short len;
        size_t offset;
    } columns[] = {{SQL_TEXT, 10, 0}, {SQL_SHORT + 1, 2, 12}, {SQL_INT64, 8, 16}, {SQL_VARYING, 5, 24},
                   {SQL_BOOLEAN, 1, 32}, {SQL_TIMESTAMP_TZ_EX, 12, 36}, {SQL_TIME_TZ_EX, 8, 48}};
    // offset runs through all columns in order: each is aligned by __TYPE_ALIGN on its type,
    // checked, then advanced by columnSize. A wrong size or alignment shifts every later
    // expectation, and streaming c.type names the column that failed.
    size_t offset = 0;
    for (const Column& c : columns) {
        XSQLVAR v = {};
        v.sqltype = c.type;
        v.sqllen = c.len;
        offset = IBQuery::__TYPE_ALIGN(offset, c.type);
        EXPECT_EQ(offset, c.offset) << c.type;
        offset += IBQuery::columnSize(v);
    }
}

}  // namespace
