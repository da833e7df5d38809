/* ZRN embedded-SQL client runtime: an Informix-style client whose databases are SQLite files.
 *
 * Servers are directories below $ZRN_ESQL_DIR (default $HOME/.zrn-esql); a server exists when its
 * directory does. A database is the file <server dir>/<name>.db. The default server is named by
 * $ZRN_ESQL_SERVER (else "local"). Users are registered per server with CREATE USER; a server
 * without registered users lets any user name in. Every SQL action leaves its outcome in the
 * status area (esql_status_area). DELIMIDENT set in the environment makes double-quoted words
 * identifiers; otherwise they are string literals. */
#ifndef ZRN_ESQL_H
#define ZRN_ESQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ESQL_API __attribute__((visibility("default")))

/* Column types (low byte of an item's type; the higher bits are flags). */
enum {
    ESQL_CHAR = 0, ESQL_SMALLINT = 1, ESQL_INTEGER = 2, ESQL_FLOAT = 3, ESQL_SMALLFLOAT = 4,
    ESQL_DECIMAL = 5, ESQL_SERIAL = 6, ESQL_DATE = 7, ESQL_MONEY = 8, ESQL_NULL = 9,
    ESQL_DATETIME = 10, ESQL_BYTE = 11, ESQL_TEXT = 12, ESQL_VARCHAR = 13, ESQL_INTERVAL = 14,
    ESQL_NCHAR = 15, ESQL_NVARCHAR = 16, ESQL_INT8 = 17, ESQL_SERIAL8 = 18, ESQL_LVARCHAR = 43,
    ESQL_BOOLEAN = 45, ESQL_BIGINT = 52, ESQL_BIGSERIAL = 53
};

/* Host types of input values. */
enum {
    ESQL_H_INT = 103, ESQL_H_FLOAT = 104, ESQL_H_DOUBLE = 105, ESQL_H_DECIMAL = 107,
    ESQL_H_CHARS = 108, ESQL_H_DATE = 110, ESQL_H_DTIME = 112, ESQL_H_LOCATOR = 113,
    ESQL_H_INTERVAL = 115, ESQL_H_BINARY = 120, ESQL_H_BIGINT = 125
};

/* Qualifier fields (start << 4 | end, digit count << 8). */
enum {
    ESQL_TU_YEAR = 0, ESQL_TU_MONTH = 2, ESQL_TU_DAY = 4, ESQL_TU_HOUR = 6, ESQL_TU_MINUTE = 8,
    ESQL_TU_SECOND = 10, ESQL_TU_FRAC = 12, ESQL_TU_F1 = 11, ESQL_TU_F5 = 15
};
#define ESQL_QUAL(digits, start, end) (((digits) << 8) | ((start) << 4) | (end))
#define ESQL_QUAL_LEN(q) (((q) >> 8) & 0xff)
#define ESQL_QUAL_START(q) (((q) >> 4) & 0xf)
#define ESQL_QUAL_END(q) ((q)&0xf)

/* Status area: 0 the code, 4 the message parameter, 92 the processed-row count (counters[2]). */
typedef struct esql_status {
    int32_t code;
    char param[72];
    char origin[8];
    int32_t counters[6];
    char warnings[8];
    char state[6];
} esql_status;

/* A decimal of base-100 digit pairs, most significant first; exp = pairs before the point. */
#define ESQL_DEC_PAIRS 16
typedef struct esql_dec {
    int16_t exp;
    int16_t sign; /* 1 positive, 0 negative */
    int16_t ndgts;
    char dgts[ESQL_DEC_PAIRS];
} esql_dec;

/* DATETIME and INTERVAL: a qualifier and the value as a decimal (pair position 1 = seconds). */
typedef struct esql_dtime {
    int16_t qual;
    esql_dec dec;
} esql_dtime;

typedef struct esql_int8 {
    uint32_t data[2]; /* magnitude, low word first */
    int16_t sign;     /* 1 positive */
} esql_int8;

/* Large TEXT/BYTE values. */
enum { ESQL_LOC_MEMORY = 1, ESQL_LOC_USER = 4 };
typedef struct esql_locator esql_locator;
struct esql_locator {
    int16_t kind;
    int32_t indicator; /* -1 NULL */
    int32_t type;      /* ESQL_TEXT or ESQL_BYTE */
    int32_t size;      /* data size, -1 unknown */
    int32_t status;
    int32_t mflags;    /* 1: the runtime frees and allocates the buffer again at the next fetch */
    int32_t oflags;
    char* buffer;      /* memory: the bytes; -1 bufsize lets the runtime allocate */
    int32_t bufsize;
    int32_t transferred;
    void* user;
    int (*open)(esql_locator*, int oflags, int bufsize);
    int (*close)(esql_locator*);
    int (*read)(esql_locator*, char* buf, int len);
    int (*write)(esql_locator*, char* buf, int len);
};

/* A variable-length value. */
typedef struct esql_var {
    int32_t length;
    char* data;
} esql_var;

/* Descriptor areas: the runtime allocates one block; free() releases it. */
typedef struct esql_item {
    int16_t type;
    int32_t len;
    char* data;
    int16_t* ind;
    char* name;
} esql_item;

typedef struct esql_area {
    int16_t count;
    esql_item* items;
} esql_area;

/* Fetch direction record: {0, 1} = next row. */
typedef struct esql_fetchorder {
    int32_t scroll;
    int32_t step;
} esql_fetchorder;

ESQL_API esql_status* esql_status_area(void);
ESQL_API int esql_message(int32_t code, char* buf, int size, int* len);
ESQL_API const char* esql_version(void);

ESQL_API void* esql_user_new(const char* user, const char* password);
ESQL_API void esql_user_free(void** record);
ESQL_API int esql_connect(int kind, int unused, const char* target, const char* name, void* user, int flag);
ESQL_API int esql_set_connection(int kind, const char* name, int flag);
ESQL_API int esql_disconnect(int kind, const char* name, int flag, int flag2);

ESQL_API int esql_begin_work(int kind);
ESQL_API int esql_commit_work(void);
ESQL_API int esql_rollback_work(void);
ESQL_API int esql_execute_immediate(const char* sql);

/* Locate flags: 0x101 a prepared statement, 0x100 an existing cursor, 1 the statement of a
 * declare, 0 a cursor about to be declared. */
ESQL_API void* esql_locate(int kind, const char* name, int flags);
ESQL_API int esql_prepare(int kind, const char* name, const char* sql, int a, int b, int c, int d, int e);
ESQL_API int esql_describe_input(int kind, void* stmt, esql_area** area, int flag);
ESQL_API int esql_describe(int kind, void* stmt, esql_area** area, int flag);
ESQL_API int esql_declare(int kind, void* cursor, const char* cursorName, void* stmt, int a, int b);
ESQL_API int esql_open(int kind, void* cursor, esql_area* input, int a, int b, int useInput, int c);
ESQL_API int esql_execute(int kind, void* stmt, esql_area* input, int a, int b, int c, int d, int e, int f);
ESQL_API int esql_fetch(int kind, void* cursor, int a, esql_area* output, int b, const esql_fetchorder* order);
ESQL_API int esql_close(int kind, void* cursor);
ESQL_API int esql_free(const char* name);

ESQL_API int esql_type_align(int offset, int type);
ESQL_API int esql_type_size(int type, int len);

/* Conversions: 0 or an error code. */
ESQL_API int esql_date_to_mdy(int32_t day, int16_t mdy[3]);
ESQL_API int esql_mdy_to_date(const int16_t mdy[3], int32_t* day);
ESQL_API int esql_dec_to_text(const esql_dec* dec, char* buf, int len, int right);
ESQL_API int esql_dec_to_double(const esql_dec* dec, double* out);
ESQL_API int esql_dec_to_int32(const esql_dec* dec, int32_t* out);
ESQL_API int esql_dec_to_int8(const esql_dec* dec, esql_int8* out);
ESQL_API int esql_text_to_dec(const char* text, int len, esql_dec* dec);
ESQL_API int esql_text_to_dtime(esql_dtime* value, const char* text);
ESQL_API int esql_text_to_intv(esql_dtime* value, const char* text);
ESQL_API int esql_var_length(const esql_var* value);
ESQL_API char* esql_var_data(const esql_var* value);

#ifdef __cplusplus
}
#endif

#endif
