// Host values in and out of the runtime's statements.
#include "platform/esql/EsqlInternal.h"
#include "platform/esql/EsqlValues.h"
#include "platform/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace esql {

// ---- values in and out -------------------------------------------------------------------

static int readLocator(esql_locator* loc, std::string& out) {
    // The bytes are collected in out, which starts empty.
    out.clear();
    if (loc->kind == ESQL_LOC_MEMORY) {
        // A memory locator is copied up to its size. A null buffer or a size of 0 or less gives
        // empty bytes.
        if (loc->size > 0 && loc->buffer)
            out.assign(loc->buffer, (size_t)loc->size);
        return 0;
    }
    // A user locator needs a read callback. The open and close callbacks are optional, and a
    // failure in either returns the locator's status, or errNoConversion when the status is 0.
    if (loc->kind != ESQL_LOC_USER || !loc->read)
        return errNoConversion;
    if (loc->open && loc->open(loc, loc->oflags, 0) < 0)
        return loc->status ? loc->status : errNoConversion;
    char buf[4096];
    for (;;) {
        int want = (int)sizeof buf;
        // A non-negative size caps the total. For example, size 5000 reads 4096 bytes and then
        // 904, and stops when want reaches 0. A negative size reads until read returns 0.
        if (loc->size >= 0 && (int64_t)out.size() + want > loc->size)
            want = (int)(loc->size - (int64_t)out.size());
        if (want <= 0)
            break;
        int got = loc->read(loc, buf, want);
        // On a read error the locator is closed, and its status is set if it was 0 and returned.
        if (got < 0) {
            if (loc->close)
                loc->close(loc);
            loc->status = loc->status ? loc->status : errNoConversion;
            return loc->status;
        }
        if (got == 0)
            break;
        out.append(buf, (size_t)got);
    }
    if (loc->close && loc->close(loc) < 0)
        return loc->status ? loc->status : errNoConversion;
    return 0;
}

static bool isCharacterType(int type) {
    return type == ESQL_CHAR || type == ESQL_VARCHAR || type == ESQL_NCHAR || type == ESQL_NVARCHAR ||
           type == ESQL_LVARCHAR;
}

int bindInputs(Conn* c, Statement* s, esql_area* input) {
    sqlite3_stmt* st = s->st;
    // hostInfinity is cleared on each call and set when any float input is infinite.
    c->hostInfinity = false;
    int markers = sqlite3_bind_parameter_count(st);
    int given = input ? input->count : 0;
    // The host must give exactly as many items as the statement has markers.
    if (given != markers)
        return setStatus(errHostCount);
    sqlite3_clear_bindings(st);
    for (int i = 0; i < given; ++i) {
        esql_item& it = input->items[i];
        int k = i + 1;
        // The described input column, when there is one, picks text or blob and the qualifier to
        // use. SQLite numbers parameters from 1, hence k.
        const Column* col = (size_t)i < s->in.size() ? &s->in[(size_t)i] : nullptr;
        // A negative indicator or missing data binds NULL.
        if ((it.ind && *it.ind < 0) || !it.data) {
            sqlite3_bind_null(st, k);
            continue;
        }
        int rc = 0;
        switch (it.type) {
        case ESQL_H_INT: {
            int32_t v;
            memcpy(&v, it.data, 4);
            rc = sqlite3_bind_int(st, k, v);
            break;
        }
        case ESQL_H_BIGINT: {
            int64_t v;
            memcpy(&v, it.data, 8);
            rc = sqlite3_bind_int64(st, k, v);
            break;
        }
        case ESQL_H_FLOAT:
        case ESQL_H_DOUBLE: {
            double v;
            if (it.type == ESQL_H_FLOAT) {
                float f;
                memcpy(&f, it.data, 4);
                v = f;
            } else {
                memcpy(&v, it.data, 8);
            }
            // SQLite would keep a NaN as NULL.
            if (std::isnan(v))
                return setStatus(errNoConversion);
            c->hostInfinity = c->hostInfinity || std::isinf(v);
            // Into a character column a finite number goes as the shortest text that reads back as it
            // (the engine's own conversion keeps 15 digits and writes -0 as 0.0).
            if (col && (isCharacterType(col->type) || col->type == ESQL_TEXT) && std::isfinite(v)) {
                char text[32];
                const size_t n = it.type == ESQL_H_FLOAT ? zrnPlatform::shortestText((float)v, text)
                                                         : zrnPlatform::shortestText(v, text);
                rc = sqlite3_bind_text(st, k, text, (int)n, SQLITE_TRANSIENT);
                break;
            }
            rc = sqlite3_bind_double(st, k, v);
            break;
        }
        case ESQL_H_DATE: {
            int32_t day;
            memcpy(&day, it.data, 4);
            int y, m, d;
            civilFromDays(day, &y, &m, &d);
            char text[16];
            // The day number is bound as "YYYY-MM-DD" text.
            snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
            rc = sqlite3_bind_text(st, k, text, -1, SQLITE_TRANSIENT);
            break;
        }
        case ESQL_H_DTIME: {
            esql_dtime v;
            memcpy(&v, it.data, sizeof v);
            // The column's qualifier is used when the column is a DATETIME, and otherwise the
            // value's own. extendDateTime fits the value from v.qual to qual, given the local
            // time, and a nonzero code from it becomes the status.
            int qual = col && col->type == ESQL_DATETIME ? col->len : v.qual;
            // Into a DATE column a date-time goes as its date, as a DATETIME YEAR TO DAY would.
            if (col && col->type == ESQL_DATE)
                qual = ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY);
            DateTime dt;
            int fitted = extendDateTime(decodeDateTime(v), v.qual, qual, localNow(), dt);
            if (fitted != 0)
                return setStatus(fitted);
            std::string text = dateTimeText(dt, qual);
            rc = sqlite3_bind_text(st, k, text.c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        case ESQL_H_INTERVAL: {
            esql_dtime v;
            memcpy(&v, it.data, sizeof v);
            Interval iv = decodeInterval(v);
            // The column's qualifier is used only for an INTERVAL column of the same class,
            // year-month when it starts at MONTH or above. Otherwise the value's own qualifier is
            // used. Text that does not fit gives errDtField.
            int qual = col && col->type == ESQL_INTERVAL && (ESQL_QUAL_START(col->len) <= ESQL_TU_MONTH) == iv.yearMonth
                           ? col->len
                           : v.qual;
            std::string text = intervalText(iv, qual);
            if (text.empty())
                return setStatus(errDtField);
            rc = sqlite3_bind_text(st, k, text.c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        case ESQL_H_DECIMAL: {
            esql_dec v;
            memcpy(&v, it.data, sizeof v);
            rc = sqlite3_bind_text(st, k, decText(v).c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        // Character data goes into a BYTE column as a blob, and binary data goes into a TEXT
        // column as text, each it.len bytes.
        case ESQL_H_CHARS:
            if (col && col->type == ESQL_BYTE)
                rc = sqlite3_bind_blob(st, k, it.data, it.len, SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_text(st, k, it.data, it.len, SQLITE_TRANSIENT);
            break;
        case ESQL_H_BINARY:
            if (col && col->type == ESQL_TEXT)
                rc = sqlite3_bind_text(st, k, it.data, it.len, SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_blob(st, k, it.data, it.len, SQLITE_TRANSIENT);
            break;
        case ESQL_H_LOCATOR: {
            esql_locator* loc = reinterpret_cast<esql_locator*>(it.data);
            // The whole of the locator's contents is read into memory before binding. An indicator
            // below 0 then binds NULL.
            std::string bytes;
            int lrc = readLocator(loc, bytes);
            if (lrc != 0)
                return setStatus(lrc);
            if (loc->indicator < 0)
                rc = sqlite3_bind_null(st, k);
            else if (loc->type == ESQL_BYTE)
                rc = sqlite3_bind_blob(st, k, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_text(st, k, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        default:
            return setStatus(errNoConversion);
        }
        // Any failed bind is reported through the engine's error for the statement's connection.
        if (rc != SQLITE_OK)
            return engineError(sqlite3_db_handle(st));
    }
    return 0;
}

static void fillLocator(esql_locator* loc, const void* data, int n, bool isNull) {
    // A buffer with bufsize -1 is treated as the locator's own allocation. It is freed when bit 1
    // of mflags is set, and otherwise freed at the allocation below.
    if (loc->buffer && (loc->mflags & 1) && loc->bufsize == -1) {
        free(loc->buffer);
        loc->buffer = nullptr;
    }
    loc->status = 0;
    // A NULL sets indicator -1 and size 0, and leaves the buffer as it now is.
    if (isNull) {
        loc->indicator = -1;
        loc->size = 0;
        return;
    }
    loc->indicator = 0;
    // Without a caller's buffer, n + 1 bytes are allocated and bufsize -1 marks them as the
    // locator's own. A caller's buffer instead cuts the value to bufsize: for example, 25 bytes
    // into a bufsize of 10 gives size 10.
    if (loc->bufsize == -1 || !loc->buffer) {
        free(loc->buffer);
        loc->buffer = static_cast<char*>(malloc((size_t)n + 1));
        loc->bufsize = -1;
        if (!loc->buffer) {
            // A failed allocation leaves no buffer and sets status to errEngine.
            loc->status = errEngine;
            return;
        }
    } else if (n > loc->bufsize) {
        n = loc->bufsize;
    }
    if (n > 0)
        memcpy(loc->buffer, data, (size_t)n);
    loc->size = n;
}

// Writes a column's value into an output item, never more than the item's length nor the
// described column's size.
int writeColumn(sqlite3_stmt* st, int i, esql_item& it, const Column* described) {
    bool isNull = sqlite3_column_type(st, i) == SQLITE_NULL;
    int type = it.type & 0xff;
    // The indicator is set before the data check, so an item without data still learns whether the
    // value is NULL.
    if (it.ind)
        *it.ind = isNull ? -1 : 0;
    if (!it.data)
        return 0;
    // BYTE and TEXT go through the locator, which handles NULL itself.
    if (type == ESQL_BYTE || type == ESQL_TEXT) {
        esql_locator* loc = reinterpret_cast<esql_locator*>(it.data);
        const void* data = type == ESQL_BYTE ? sqlite3_column_blob(st, i) : (const void*)sqlite3_column_text(st, i);
        fillLocator(loc, data, sqlite3_column_bytes(st, i), isNull);
        return 0;
    }
    if (isNull)
        return 0;
    // A number column holds text only where the text was no number (the column's affinity turns
    // every number into one): it is no value of the column's type.
    const bool isText = sqlite3_column_type(st, i) == SQLITE_TEXT;
    const char* text = (const char*)sqlite3_column_text(st, i);
    int bytes = sqlite3_column_bytes(st, i);
    switch (type) {
    case ESQL_SMALLINT:
    case ESQL_INTEGER:
    case ESQL_SERIAL:
    case ESQL_BIGINT:
    case ESQL_BIGSERIAL:
    case ESQL_INT8:
    case ESQL_SERIAL8:
    case ESQL_FLOAT:
    case ESQL_SMALLFLOAT:
        if (isText)
            return errNotNumeric;
        break;
    default:
        break;
    }
    // A text longer than its described column is an error, never a cut value.
    if (isCharacterType(type) && described && isCharacterType(described->type) && bytes > described->len)
        return errTooLong;
    switch (type) {
    case ESQL_CHAR:
    case ESQL_NCHAR: {
        // Room is the smaller of the item's length and the described column's length. The value is
        // padded with blanks to room, without a terminator. For example, CHAR(5) read into a
        // 10-byte item writes "ab" plus 3 blanks and leaves the rest untouched.
        int room = described && isCharacterType(described->type) && described->len < it.len ? described->len : it.len;
        int n = bytes < room ? bytes : room;
        memcpy(it.data, text, (size_t)n);
        memset(it.data + n, ' ', (size_t)(room - n));
        return 0;
    }
    case ESQL_VARCHAR:
    case ESQL_NVARCHAR:
    case ESQL_LVARCHAR: {
        // Room includes the terminator, so a VARCHAR(5) in a 20-byte item gets room 6, which holds
        // at most 5 bytes and a '\0'. Room 0 writes nothing.
        int room = described && isCharacterType(described->type) && described->len + 1 < it.len ? described->len + 1
                                                                                                 : it.len;
        int n = room > 0 ? (bytes < room - 1 ? bytes : room - 1) : 0;
        memcpy(it.data, text, (size_t)n);
        if (room > 0)
            it.data[n] = '\0';
        return 0;
    }
    case ESQL_SMALLINT: {
        // Never wrapped: a value beyond the type (or its NULL value) is no SMALLINT.
        sqlite3_int64 v = sqlite3_column_int64(st, i);
        if (v < -32767 || v > 32767)
            return errSmallRange;
        int16_t small = (int16_t)v;
        memcpy(it.data, &small, 2);
        return 0;
    }
    case ESQL_INTEGER:
    case ESQL_SERIAL: {
        sqlite3_int64 v = sqlite3_column_int64(st, i);
        // Only values within ±2147483647 are written.
        if (v < -2147483647 || v > 2147483647)
            return errIntRange;
        int32_t value = (int32_t)v;
        memcpy(it.data, &value, 4);
        return 0;
    }
    case ESQL_BIGINT:
    case ESQL_BIGSERIAL: {
        int64_t v = sqlite3_column_int64(st, i);
        memcpy(it.data, &v, 8);
        return 0;
    }
    case ESQL_INT8:
    case ESQL_SERIAL8: {
        int64_t v = sqlite3_column_int64(st, i);
        esql_int8 out;
        // The magnitude is computed unsigned so the most negative value negates without overflow.
        // Its low 32 bits go into data[0] and its high 32 bits into data[1]. The sign is -1 or 1,
        // and zero gets 1.
        uint64_t mag = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
        out.data[0] = (uint32_t)mag;
        out.data[1] = (uint32_t)(mag >> 32);
        out.sign = (int16_t)(v < 0 ? -1 : 1);
        memcpy(it.data, &out, sizeof out);
        return 0;
    }
    case ESQL_BOOLEAN: {
        // Text starting with t or T is true, and otherwise the value as an integer decides, so
        // text such as "f" reads as 0.
        char v = (char)(text && (text[0] == 't' || text[0] == 'T') ? 1 : sqlite3_column_int(st, i) != 0);
        it.data[0] = v;
        return 0;
    }
    case ESQL_FLOAT: {
        double v = sqlite3_column_double(st, i);
        memcpy(it.data, &v, 8);
        return 0;
    }
    case ESQL_SMALLFLOAT: {
        // The double is narrowed to float.
        float v = (float)sqlite3_column_double(st, i);
        memcpy(it.data, &v, 4);
        return 0;
    }
    case ESQL_DECIMAL:
    case ESQL_MONEY: {
        esql_dec d;
        // The decimal is parsed from the column's text and its byte count, and a parse error code
        // is returned.
        int rc = esql_text_to_dec(text, bytes, &d);
        if (rc == 0)
            memcpy(it.data, &d, sizeof d);
        return rc;
    }
    case ESQL_DATE: {
        int32_t day;
        // An integer is the day number itself. Text must be year-month-day with nothing after it:
        // a trailing character fills %c and makes the count 4. esql_mdy_to_date checks the day.
        if (sqlite3_column_type(st, i) == SQLITE_INTEGER) {
            day = sqlite3_column_int(st, i);
        } else {
            int y, m, d;
            char extra;
            if (sscanf(text, "%d-%d-%d%c", &y, &m, &d, &extra) != 3)
                return errDtNonNumeric;
            int16_t mdy[3] = {(int16_t)m, (int16_t)d, (int16_t)y};
            int rc = esql_mdy_to_date(mdy, &day);
            if (rc != 0)
                return rc;
        }
        memcpy(it.data, &day, 4);
        return 0;
    }
    case ESQL_DATETIME:
    case ESQL_INTERVAL: {
        esql_dtime v;
        memset(&v, 0, sizeof v);
        // The item's length is the qualifier the text is parsed under, and the parser's code is
        // returned.
        v.qual = (int16_t)it.len;
        int rc = type == ESQL_DATETIME ? esql_text_to_dtime(&v, text) : esql_text_to_intv(&v, text);
        if (rc == 0)
            memcpy(it.data, &v, sizeof v);
        return rc;
    }
    default:
        return errNoConversion;
    }
}

}  // namespace esql
