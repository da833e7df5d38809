/* The digit pairs of the runtime's decimals and the DATETIME fields they hold, shared by the runtime
 * and the programs that decode its values. A DATETIME or INTERVAL keeps its fields as pairs: position
 * 1 the seconds, 2 the minutes, 3 hours, 4 days, 5 months, 6 and 7 the year, 0 to -2 the fraction. */
#ifndef ZRN_ESQL_PAIRS_H
#define ZRN_ESQL_PAIRS_H

/* Include after zrnesql.h (the runtime's own, or the one of the runtime a build chooses). */

/* The pair at a position (1 = the last pair before the point); 0 when not stored. */
static inline int esql_pair_at(const esql_dec* dec, int position) {
    int index = dec->exp - position;
    return index >= 0 && index < dec->ndgts ? (unsigned char)dec->dgts[index] : 0;
}

/* The position of a field's last pair: SECOND 1 up to YEAR 6; 0 for the fraction. */
static inline int esql_field_position(int field) {
    return field <= ESQL_TU_SECOND ? (ESQL_TU_SECOND - field) / 2 + 1 : 0;
}

/* Microseconds of the three fraction pairs. */
static inline int64_t esql_fraction_micros(const esql_dec* dec) {
    return (int64_t)esql_pair_at(dec, 0) * 10000 + esql_pair_at(dec, -1) * 100 + esql_pair_at(dec, -2);
}

/* The fields of a DATETIME value; those before its qualifier's first field stay 0. */
typedef struct esql_datetime_fields {
    int year, month, day, hour, minute, second;
    int64_t micro;
} esql_datetime_fields;

static inline esql_datetime_fields esql_datetime_of(const esql_dtime* value) {
    esql_datetime_fields f = {0, 0, 0, 0, 0, 0, 0};
    const esql_dec* d = &value->dec;
    int start = ESQL_QUAL_START(value->qual);
    if (start <= ESQL_TU_YEAR)
        f.year = esql_pair_at(d, 7) * 100 + esql_pair_at(d, 6);
    if (start <= ESQL_TU_MONTH)
        f.month = esql_pair_at(d, 5);
    if (start <= ESQL_TU_DAY)
        f.day = esql_pair_at(d, 4);
    if (start <= ESQL_TU_HOUR)
        f.hour = esql_pair_at(d, 3);
    if (start <= ESQL_TU_MINUTE)
        f.minute = esql_pair_at(d, 2);
    if (start <= ESQL_TU_SECOND)
        f.second = esql_pair_at(d, 1);
    f.micro = esql_fraction_micros(d);
    return f;
}

#endif
