#define ZRN_SOURCE_FILE "rowferry/Values"
#include "rowferry/Values.h"

#include "rowferry/Rowferry.h"

#include "zrn/SQLException.h"

#include <cmath>
#include <cstring>

namespace values {

namespace {

// The moves below take more than one call of the driver: none is inlined into hold(), which then
// hands the common moves straight on to the driver.
#define ZRN_ROWFERRY_APART __attribute__((noinline))

// The value's text or bytes into the held value's own buffer, which is reused from row to row.
ZRN_ROWFERRY_APART void holdBytes(Held& held, SQLField& field, SQL::DataType type, bool readAtOnce = false)
{
    held.kind = type == SQL::typeText ? moveText : moveBinary;
    size_t size = held.bytes.size();
    if (readAtOnce && size > 0) {
        // A value shorter than the buffer arrives whole, with its size.
        field.getData(held.bytes.data(), &size, type);
        if (size < held.bytes.size()) {
            held.size = size;
            return;
        }
    }
    size = field.dataSize();
    if (held.bytes.size() < size + 1)
        held.bytes.resize(size + 1 > 2 * held.bytes.size() ? size + 1 : 2 * held.bytes.size());
    size = held.bytes.size();
    field.getData(held.bytes.data(), &size, type);
    held.size = size;
}

// A text; a numeric's text that is a plain integer as that integer where the plan says so.
ZRN_ROWFERRY_APART void holdText(const Plan& plan, SQLField& field, Held& held)
{
    holdBytes(held, field, SQL::typeText, plan.readAtOnce);
    if (plan.integerText && __integer_text(held.bytes.data(), held.size, held.v.i64))
        held.kind = moveInt64;
}

// An integral NUMERIC read as an integer of the chosen width; a value that does not fit that width
// travels as its text instead, so the copy goes on.
template <class T>
ZRN_ROWFERRY_APART void holdNumeric(Held& held, T& value, SQLField& field)
{
    try {
        field.getValue(value);
    } catch (SQLException* e) {
        e->destroy();
        holdBytes(held, field, SQL::typeText);
    }
}

// A date or time stamp the value records cannot hold (PostgreSQL's infinity, a year after 9999) travels
// as the source's text, bound as text: the destination server reads it with its own input rules, or
// refuses it.
template <class T>
ZRN_ROWFERRY_APART void holdCalendar(const Plan& plan, Held& held, T& value, SQLField& field)
{
    try {
        field.getValue(value);
    } catch (SQLException* e) {
        if (field.query()->connection()->handle()->errorCode() != SQL::eOutOfRange) {
            if (plan.unreadable)
                throw ZRN_NEW RowferryException(plan.unreadable, e);
            throw;
        }
        e->destroy();
        holdBytes(held, field, SQL::typeText);
    }
}

// A finite number as its shortest text that reads back as the same float or double; an infinity or NaN
// goes as the number, for the destination's own cast.
template <class F>
ZRN_ROWFERRY_APART void holdNumberText(Held& held, F& value, SQLField& field, Move asNumber)
{
    field.getValue(value);
    if (!std::isfinite(value)) {
        held.kind = asNumber;
        return;
    }
    const ByteString text = ByteString::valueOf(value);
    if (held.bytes.size() < text.length() + 1)
        held.bytes.resize(text.length() + 1);
    memcpy(held.bytes.data(), text.data(), text.length());
    held.size = text.length();
    held.kind = moveText;
}

String intervalText(const SQL::Interval& v)
{
    return String::format(L"%d years %d months %d days %d:%02d:%02d.%09d", (int)v.years, (int)v.months, (int)v.days,
                          (int)v.hours, (int)v.mins, (int)v.secs, (int)v.fracs);
}

// An interval from 0 up to under 24 hours as that time of day; any other fails.
ZRN_ROWFERRY_APART void holdTimeOfDay(Held& held, SQLField& field)
{
    SQL::Interval v;
    field.getValue(v);
    if (v.years != 0 || v.months != 0 || v.days != 0 || v.hours < 0 || v.hours > 23 || v.mins < 0 ||
        v.mins > 59 || v.secs < 0 || v.secs > 59 || v.fracs < 0 || v.fracs > 999999999)
        throw ZRN_NEW RowferryException(String(L"The interval ") + intervalText(v) +
                                        L" is no time of day (0 to under 24 hours) for a time column");
    held.v.time = SQL::Time{(uint8_t)v.hours, (uint8_t)v.mins, (uint8_t)v.secs, (uint32_t)v.fracs, INT16_MIN};
    held.kind = moveTime;
}

[[noreturn]] ZRN_ROWFERRY_APART void refuse(const Plan& plan)
{
    throw ZRN_NEW RowferryException(plan.refusal);
}

#undef ZRN_ROWFERRY_APART

}  // namespace

void hold(const Plan& plan, SQLField& field, Held& held)
{
    if (plan.refusal)
        refuse(plan);
    held.null = false;
    held.kind = plan.move;
    switch (plan.move) {
    case moveInt32: field.getValue(held.v.i32); break;
    case moveInt64: field.getValue(held.v.i64); break;
    case moveUInt32: field.getValue(held.v.u32); break;
    case moveUInt64: field.getValue(held.v.u64); break;
    case moveFloat: field.getValue(held.v.f32); break;
    case moveDouble: field.getValue(held.v.f64); break;
    case moveNumInt32: holdNumeric(held, held.v.i32, field); break;
    case moveNumInt64: holdNumeric(held, held.v.i64, field); break;
    case moveText: holdText(plan, field, held); break;
    case moveBinary: holdBytes(held, field, SQL::typeBinary, plan.readAtOnce); break;
    case moveDate: holdCalendar(plan, held, held.v.date, field); break;
    case moveTime: field.getValue(held.v.time); break;
    case moveTimeStamp: holdCalendar(plan, held, held.v.stamp, field); break;
    case moveInterval: field.getValue(held.v.interval); break;
    case moveIntervalAsTime: holdTimeOfDay(held, field); break;
    case moveFloatAsText: holdNumberText(held, held.v.f32, field, moveFloat); break;
    case moveDoubleAsText: holdNumberText(held, held.v.f64, field, moveDouble); break;
    }
}

void bind(Held& held, SQL::DataType sqlType, SQLParam& param)
{
    if (held.null) {
        param.setNull();
        return;
    }
    switch (held.kind) {
    case moveInt32:
    case moveNumInt32: param.setValue(held.v.i32); break;
    case moveInt64:
    case moveNumInt64: param.setValue(held.v.i64); break;
    case moveUInt32: param.setValue(held.v.u32); break;
    case moveUInt64: param.setValue(held.v.u64); break;
    case moveFloat:
    case moveFloatAsText: param.setValue(held.v.f32); break;
    case moveDouble:
    case moveDoubleAsText: param.setValue(held.v.f64); break;
    case moveText: param.setValue(held.bytes.data(), held.size, SQL::typeText); break;
    case moveBinary: param.setValue(held.bytes.data(), held.size, SQL::typeBinary); break;
    case moveDate: param.setData(&held.v.date, sizeof(SQL::Date), SQL::typeDate, SQL::typeDate); break;
    case moveTime:
    case moveIntervalAsTime: param.setData(&held.v.time, sizeof(SQL::Time), SQL::typeTime, SQL::typeTime); break;
    case moveTimeStamp:
        param.setData(&held.v.stamp, sizeof(SQL::TimeStamp), SQL::typeTimeStamp, sqlType);
        break;
    case moveInterval: param.setData(&held.v.interval, sizeof(SQL::Interval), SQL::typeInterval, sqlType); break;
    }
}

}  // namespace values

bool __integer_text(const char* text, size_t length, int64_t& value)
{
    const bool negative = length > 0 && text[0] == '-';
    const size_t first = negative ? 1 : 0;
    const size_t digits = length - first;
    // No sign but '-', no leading zero (and no "-0"), at most 19 digits.
    if (digits == 0 || digits > 19 || (text[first] == '0' && (digits > 1 || negative)))
        return false;
    uint64_t magnitude = 0;
    for (size_t i = first; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        magnitude = magnitude * 10 + (uint64_t)(text[i] - '0');
    }
    if (magnitude > (negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX))
        return false;
    value = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
    return true;
}
