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
#include <string>
#include <unordered_map>
#include <vector>


namespace ZRN_NS {

namespace {

// Up to this many elements a lookup by name scans; above it a name map is built once.
constexpr size_t SCAN_LIMIT = 6;

// Rewrites the markers of sql (see __sql_transform__); places gets, for each driver parameter, the
// index of its name in names.
void rewriteMarkers(const String& sql, wchar_t placeholder, unsigned lexis, unsigned long version, String& out,
                    StringArray& names, std::vector<size_t>& places) {
    const wchar_t* s = sql.data();
    const size_t n = sql.length();
    zrnPlatform::SqlMarkerReader<wchar_t> reader(s, n, lexis, version);
    // Where SQLite reads a name on: "::" and a "(...)" suffix.
    const bool sqliteNames = (lexis & zrnPlatform::sqlSqliteNames) != 0 && placeholder != L'?';
    // Where names are read without their case, a name's places are found by its upper-case form; it
    // keeps the spelling of its first place.
    const bool caseless = (lexis & zrnPlatform::sqlCaselessMarkers) != 0;
    StringBuilder sb(n + 16);
    std::unordered_map<std::wstring, size_t> byName;
    size_t start = 0;
    size_t placeEnd = (size_t)-1;  // where the last placeholder written ends in sb
    for (zrnPlatform::SqlMarker m = reader.next(); m.kind != zrnPlatform::SqlMarker::done; m = reader.next()) {
        sb.append(s + start, m.begin - start);
        start = m.end;
        if (m.kind == zrnPlatform::SqlMarker::question) {
            sb += L'?';
            continue;
        }
        size_t index;
        const std::wstring name(s + m.nameBegin, m.end - m.nameBegin);
        std::wstring key = name;
        if (caseless)
            for (wchar_t& c : key)
                c = (wchar_t)std::towupper((wint_t)c);
        auto it = key.empty() ? byName.end() : byName.find(key);
        if (it != byName.end()) {
            index = it->second;
        } else {
            index = names.size();
            names.add(String(name.data(), name.size()));
            if (!key.empty())
                byName.emplace(key, index);
        }
        // Never joined to the word or the placeholder before it.
        const size_t len = sb.length();
        if (len > 0 && (reader.continuesName(sb.data()[len - 1]) || len == placeEnd))
            sb += L' ';
        if (placeholder == L'?') {
            sb += L'?';
            places.push_back(index);
        } else if (placeholder == L'$') {
            sb.format(L"$%zu", index + 1);
            if (places.size() <= index)
                places.push_back(index);
        } else {
            places.push_back(index);
            sb.format(L"%lc%zu", placeholder, places.size());
        }
        placeEnd = sb.length();
        // Nor to the text after it.
        if (m.end < n && (reader.continuesName(s[m.end]) ||
                          (sqliteNames && (s[m.end] == L'(' || (s[m.end] == L':' && m.end + 1 < n && s[m.end + 1] == L':')))))
            sb += L' ';
    }
    sb.append(s + start, n - start);
    out = sb.toString();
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

SQLParams::~SQLParams() {
    clear();
}

void SQLParams::clear() {
    SQLCollection<SQLParam>::clear();
    delete[] __others;
    __others = NULL;
}

void SQLParams::initialize(SQLQuery* query, const StringArray& _names, const size_t* places, size_t placeCount) {
    SQL::Query* hQuery = query->handle();
    ZRN_ASSERT((__items == NULL) && (__count == 0));
    const size_t count = _names.size();
    // A driver that counts other parameters than the places of the markers must not be indexed by them.
    if (hQuery->paramCount() != placeCount) {
        hQuery->connection()->setMarkerCountError(hQuery->paramCount(), placeCount, L"zrn/SQLQuery", __LINE__);
        throw ZRN_NEW SQLException(query, query->sql());
    }
    std::vector<SQL::Param*> handles(placeCount, nullptr);
    for (size_t i = 0; i < placeCount; i++) {
        if (!hQuery->getParam(i, &handles[i]))
            throw ZRN_NEW SQLException(query, (Exception*)NULL);
    }
    __items = ZRN_NEW SQLParam[count];
    __count = count;
    if (placeCount > count)
        __others = ZRN_NEW SQL::Param*[placeCount - count];
    // Each name's first place is its handle; its other places follow one another in __others.
    size_t used = 0;
    for (size_t k = 0; k < count; k++) {
        SQLParam& param = __items[k];
        param.__query = query;
        param.__others = __others + used;
        for (size_t i = 0; i < placeCount; i++) {
            if (places[i] != k)
                continue;
            if (param.__handle == NULL)
                param.__handle = handles[i];
            else
                __others[used++] = handles[i];
        }
        param.__otherCount = (size_t)(__others + used - param.__others);
        ZRN_ASSERT(param.__handle != NULL);
        static_cast<SQL::Param*>(param.__handle)->setName(_names[k]);
        for (size_t i = 0; i < param.__otherCount; i++)
            param.__others[i]->setName(_names[k]);
    }
}

// ---- SQLQuery ----

size_t SQLQuery::__sql_transform__(const String& sql, wchar_t placeholder, String& out, StringArray& names,
                                   unsigned lexis, unsigned long version) {
    std::vector<size_t> places;
    rewriteMarkers(sql, placeholder, lexis, version, out, names, places);
    return places.size();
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
    std::vector<size_t> places;
    rewriteMarkers(sql, __handle->placeholder(), __handle->sqlLexis(), __handle->sqlVersion(), rewritten, names,
                   places);
    ByteString bytes;
    try {
        bytes = UTF8Encoder::encode(rewritten);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(this, e);
    }
    if (!__handle->prepare(bytes.data(), bytes.length(), places.size()))
        throw ZRN_NEW SQLException(this, sql);
    // Also with no parameter on the driver's side: a marker the client does not see would take a
    // value that goes nowhere.
    if (__handle->paramCount() > 0 || !places.empty())
        __params.initialize(this, names, places.data(), places.size());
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
