#define ZRN_SOURCE_FILE "zrn/SQLQuery"
#include "zrn/SQLQuery.h"

#include "zrn/CharsetEncoder.h"
#include "zrn/LibMain.h"
#include "zrn/HashMap.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"
#include "platform/SqlLexer.h"

#include <cwctype>


namespace ZRN_NS {

namespace {

// Up to this many elements a lookup by name scans; above it a name map is built once.
constexpr size_t SCAN_LIMIT = 6;

bool endsMarkerName(wchar_t c) {
    return c == L',' || c == L')' || c == L';' || c == L':' || iswspace(c);
}

bool isNameChar(wchar_t c) {
    return iswalnum(c) || c == L'_';
}

// The end (after its ')') of an Informix DATETIME(...) or INTERVAL(...) literal that starts at p,
// or p itself: its value holds only digits, blanks, signs, points and colons, each colon after a
// digit ("DATETIME(2023-12-01 10:11)", "INTERVAL(4:00)"), so a colon there is no marker.
size_t timeLiteralEnd(const wchar_t* s, size_t n, size_t p) {
    if (p > 0 && isNameChar(s[p - 1]))
        return p;
    size_t q = p;
    for (const wchar_t* word : {L"DATETIME", L"INTERVAL"}) {
        size_t k = 0;
        while (word[k] != 0 && p + k < n && (wchar_t)towupper(s[p + k]) == word[k])
            k++;
        if (word[k] == 0 && (p + k >= n || !isNameChar(s[p + k]))) {
            q = p + k;
            break;
        }
    }
    if (q == p)
        return p;
    while (q < n && iswspace(s[q]))
        q++;
    if (q >= n || s[q] != L'(')
        return p;
    auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    for (q++; q < n && s[q] != L')'; q++) {
        wchar_t c = s[q];
        if (!digit(c) && c != L' ' && c != L'-' && c != L'+' && c != L'.' && !(c == L':' && digit(s[q - 1])))
            return p;
    }
    return q < n ? q + 1 : p;
}

}  // namespace

// ---- collections ----

template <class T>
SQLCollection<T>::SQLCollection() : __items(NULL), __count(0), __names(NULL) {}

template <class T>
SQLCollection<T>::~SQLCollection() {
    clear();
    delete __names;
}

template <class T>
T& SQLCollection<T>::at(size_t _index) const {
    ZRN_ASSERT(_index < __count);
    return __items[_index];
}

template <class T>
T& SQLCollection<T>::byName(const wchar_t* _name) {
    ZRN_ASSERT(_name != NULL);
    ZRN_ASSERT(!isEmpty());
    if (__count <= SCAN_LIMIT) {
        for (size_t i = 0; i < __count; i++) {
            // A collection left half built by a refused element has elements without a handle.
            if (__items[i].handle() != NULL && __items[i].name() == _name)
                return __items[i];
        }
    } else {
        if (__names == NULL)
            __names = ZRN_NEW StringToPointerMap(__count);
        if (__names->isEmpty()) {
            __names->initBuckets(__count);
            // Inserted in index order, so among equal names the last one wins.
            for (size_t i = 0; i < __count; i++) {
                if (__items[i].handle() != NULL)
                    (*__names)[__items[i].name()] = &__items[i];
            }
        }
        auto it = __names->find(String(_name));
        if (it != __names->end())
            return *static_cast<T*>((*it).value);
    }
    throw ZRN_NEW InvalidIndexException(String(_name));
}

template <class T>
void SQLCollection<T>::clear() {
    if (__items != NULL) {
        ZRN_ASSERT(__count > 0);
        delete[] __items;
        __items = NULL;
        __count = 0;
    }
    if (__names != NULL)
        __names->clear();
}

template class SQLCollection<SQLField>;
template class SQLCollection<SQLParam>;

void SQLFields::initialize(SQLQuery* query) {
    SQL::Query* hQuery = query->handle();
    ZRN_ASSERT(hQuery->fieldCount() > 0);
    ZRN_ASSERT((__items == NULL) && (__count == 0));
    clear();
    size_t count = hQuery->fieldCount();
    __items = ZRN_NEW SQLField[count];
    __count = count;
    for (size_t i = 0; i < count; i++) {
        __items[i].__query = query;
        if (!hQuery->getField(i, &__items[i].__handle))
            throw ZRN_NEW SQLException(query, (Exception*)NULL);
    }
}

void SQLFields::refresh(SQLQuery* query) {
    SQL::Query* hQuery = query->handle();
    for (size_t i = 0; i < __count; i++) {
        if (!hQuery->getField(i, &__items[i].__handle))
            throw ZRN_NEW SQLException(query, (Exception*)NULL);
    }
}

void SQLParams::initialize(SQLQuery* query, const StringArray& _names) {
    SQL::Query* hQuery = query->handle();
    ZRN_ASSERT((__items == NULL) && (__count == 0));
    size_t count = hQuery->paramCount();
    // A driver that counts other parameters than the markers found must not be indexed by names.
    if (count != _names.size()) {
        hQuery->connection()->setErrorStatus(SQL::eInvalidIndex, L"zrn/SQLQuery", __LINE__);
        throw ZRN_NEW SQLException(query, String::format(L"%zu parameters for %zu markers: %ls", count, _names.size(),
                                                     query->sql().data()));
    }
    __items = ZRN_NEW SQLParam[count];
    __count = count;
    for (size_t i = 0; i < count; i++) {
        __items[i].__query = query;
        SQL::Param* handle = NULL;
        if (!hQuery->getParam(i, &handle))
            throw ZRN_NEW SQLException(query, (Exception*)NULL);
        __items[i].__handle = handle;
        handle->setName(_names[i]);
    }
}

// ---- SQLQuery ----

void SQLQuery::__sql_transform__(const String& sql, wchar_t placeholder, String& out, StringArray& names,
                                 unsigned lexis) {
    const wchar_t* s = sql.data();
    const size_t n = sql.length();
    const zrnPlatform::SqlLexer<wchar_t> lexer(s, n, lexis);
    StringBuilder sb(n);
    size_t p = 0, start = 0, position = 0;
    while (p < n) {
        wchar_t c = s[p];
        if (c == L':') {
            if (p + 1 < n && s[p + 1] == L':') {
                p += 2;
                continue;
            }
            if (p + 1 >= n || s[p + 1] == L'=') {
                p++;
                continue;
            }
        } else if (c != L'?' && c != L'$') {
            size_t literalEnd;
            if ((c == L'D' || c == L'd' || c == L'I' || c == L'i') && (literalEnd = timeLiteralEnd(s, n, p)) != p)
                p = literalEnd;
            else
                p = lexer.at(p).end;
            continue;
        } else if (c == L'$') {
            // A dollar-quoted text of the dialect, or a marker.
            const zrnPlatform::SqlSpan span = lexer.at(p);
            if (span.kind == zrnPlatform::SqlSpan::literal) {
                p = span.end;
                continue;
            }
        }
        sb.append(s + start, p - start);
        position++;
        if (placeholder == L'?')
            sb += L'?';
        else
            sb.format(L"%lc%zd", placeholder, position);
        size_t nameStart = ++p;
        while (p < n && !endsMarkerName(s[p]))
            p++;
        names.add(String(s + nameStart, p - nameStart));
        start = p;
    }
    sb.append(s + start, n - start);
    out = sb.toString();
}

SQLQuery::SQLQuery(SQLConnection& conn) : __handle(NULL), __connection(NULL) {
    create(&conn);
}

SQLQuery::SQLQuery(SQLConnection* conn) : __handle(NULL), __connection(NULL) {
    create(conn);
}

void SQLQuery::create(SQLConnection* _conn) {
    ZRN_ASSERT(_conn != NULL);
    SQL::Query* hQuery = NULL;
    if (!_conn->handle()->createQueryInstance(&hQuery))
        throw ZRN_NEW SQLException(_conn, (Exception*)NULL);
    ZRN_ASSERT(hQuery != NULL);
    __handle = hQuery;
    __connection = _conn;
}

SQLQuery::~SQLQuery() {
    __connection->handle()->destroyQueryInstance(__handle);
}

void SQLQuery::prepare(const String& sql) {
    __sql = sql;
    __params.clear();
    __fields.clear();
    String rewritten;
    StringArray names(0);
    __sql_transform__(sql, __handle->placeholder(), rewritten, names, __handle->sqlLexis());
    ByteString bytes;
    try {
        bytes = UTF8Encoder::encode(rewritten);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(this, e);
    }
    if (!__handle->prepare(bytes.data(), bytes.length(), names.size()))
        throw ZRN_NEW SQLException(this, sql);
    // Also with no parameter on the driver's side: a marker the client does not see would take a
    // value that goes nowhere.
    if (__handle->paramCount() > 0 || !names.isEmpty())
        __params.initialize(this, names);
}

void SQLQuery::execute() {
    if (!__handle->execute())
        throw ZRN_NEW SQLException(this, __sql);
    size_t count = __handle->fieldCount();
    if (count == 0)
        return;
    if (__fields.isEmpty()) {
        __fields.initialize(this);
        return;
    }
    // A statement run again may come back with other columns (the server prepared it anew after a
    // schema change): the wrappers never keep fields the driver has replaced.
    if (__fields.count() != count) {
        __fields.clear();
        __fields.initialize(this);
        return;
    }
    __fields.refresh(this);
}

void SQLQuery::execute(const String& sql) {
    prepare(sql);
    execute();
}

void SQLQuery::fetch() {
    if (!__handle->fetch())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

bool SQLQuery::moreResults() {
    bool more = false;
    if (!__handle->moreResults(&more))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    __fields.clear();
    if (__handle->fieldCount() > 0)
        __fields.initialize(this);
    return more;
}

void SQLQuery::startLoad(const String& sql) {
    ByteString bytes;
    try {
        bytes = UTF8Encoder::encode(sql);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(this, e);
    }
    __loadSql = sql;
    if (!__handle->startLoad(bytes.data(), bytes.length()))
        throw ZRN_NEW SQLException(this, sql);
}

void SQLQuery::addRow() {
    if (!__handle->addRow())
        throw ZRN_NEW SQLException(this, __loadSql);
}

void SQLQuery::endLoad() {
    if (!__handle->endLoad(true))
        throw ZRN_NEW SQLException(this, __loadSql);
}

void SQLQuery::abandonLoad() {
    __handle->endLoad(false);
}

bool SQLQuery::eof() const {
    return __handle->eof();
}

int64_t SQLQuery::affectedRows() const {
    return __handle->affectedRows();
}

}  // namespace ZRN_NS
