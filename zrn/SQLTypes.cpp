// Turns interface error codes into message texts and data types into their enumerator names.
// getErrorMessage searches a table of code and text pairs, falls back to a fixed text for unlisted
// codes, and copies the text without a terminator into the caller's buffer, reporting its length.
// dataTypeName indexes a name array directly by the enum value. The static_asserts tie each
// table's size to its enum's count.
#define ZRN_SOURCE_FILE "zrn/SQLTypes"
#include "zrn/SQLTypes.h"

#include "zrn/LibMain.h"

#include <cwchar>


namespace ZRN_NS {
namespace SQL {

namespace {

// Debug builds show the enumerator's name in front of each text.
#ifdef ZRN_DEBUG
#define ERROR_TEXT(code, text) L"(" #code L")" text
#else
// Release builds keep the text alone.
#define ERROR_TEXT(code, text) text
#endif

// Codes are matched by value, not by position, so entries may appear in any order.
struct ErrorText {
    Error code;
    const wchar_t* text;
};

const ErrorText errorTexts[] = {
    {eNoError, ERROR_TEXT(eNoError, L"No Error")},
    {eServerError, ERROR_TEXT(eServerError, L"서버 혹은 서버 API 호출중에 에러가 발생했습니다.")},
    {eBadAddress, ERROR_TEXT(eBadAddress, L"버퍼 혹은 파라메터의 주소가 잘못되었습니다.")},
    {eOutOfMemory, ERROR_TEXT(eOutOfMemory, L"메모리 할당을 할 수 없습니다.")},
    {eNotSupportMethod, ERROR_TEXT(eNotSupportMethod, L"서버 혹은 드라이버에서 지원하지 않는 메소드 입니다.")},
    {eNotSupportStatement, ERROR_TEXT(eNotSupportStatement, L"이 인터페이스를 통해 실행할 수 없는 SQL 입니다")},
    {eInvalidConnectionString,
     ERROR_TEXT(eInvalidConnectionString, L"서버 연결을위한 연결문자열의 값이 잘못되었습니다.")},
    {eConnected, ERROR_TEXT(eConnected, L"서버와 연결되어 있는 상태입니다. 다시 연결할 수 없습니다.")},
    {eNotConnected, ERROR_TEXT(eNotConnected, L"서버에 연결되어 있지 않습니다. 연결을 끊을 수 없습니다.")},
    {eInTransaction, ERROR_TEXT(eInTransaction, L"트랜잭션 중 입니다. 트랜잭션을 시작할 수 없습니다.")},
    {eNotInTransaction, ERROR_TEXT(eNotInTransaction, L"트랜잭션 상태가 아닙니다. 트랜잭션을 종료할 수 없습니다.")},
    {eHaveChildQuery, ERROR_TEXT(eHaveChildQuery, L"이 연결을 사용하는 쿼리 인터페이스가 있습니다.")},
    {eNoChildQuery, ERROR_TEXT(eNoChildQuery, L"이 연결을 사용하는 쿼리 인터페이스가 아닙니다.")},
    {eNotAvailable, ERROR_TEXT(eNotAvailable, L"서버의 정보를 얻을 수 없습니다.")},
    {eNotPrepared, ERROR_TEXT(eNotPrepared, L"쿼리가 준비되지 있지 않습니다.")},
    {eNotExecuted, ERROR_TEXT(eNotExecuted, L"쿼리가 실행되어 있지 않습니다.")},
    {eNotFetched, ERROR_TEXT(eNotFetched, L"쿼리가 fetch되어 있지 않습니다.")},
    {eInvalidIndex, ERROR_TEXT(eInvalidIndex, L"필드나 파라메터를 참조하는 인덱스가 잘못되었습니다.")},
    {eValueIsNull, ERROR_TEXT(eValueIsNull, L"값이 null 입니다.")},
    {eNotSupportDataType, ERROR_TEXT(eNotSupportDataType, L"서버 혹은 드라이버에서 지원하지 않는 데이터 형식입니다.")},
    {eInvalidDataType,
     ERROR_TEXT(eInvalidDataType, L"필드값을 얻거나 파라미터 값을 설정하기 위한 데이터 형식이 잘못되었습니다.")},
    {eInvalidBufferSize,
     ERROR_TEXT(eInvalidBufferSize, L"필드 혹은 아웃바인드의 값을 읽고자 하는 버퍼의 크기가 잘못되었습니다.")},
    {eOutOfRange, ERROR_TEXT(eOutOfRange, L"Numeric 데이터의 범위를 벗어났습니다.")},
    {eBytesTruncated, ERROR_TEXT(eBytesTruncated, L"문자열 또는 바이트 데이터가 크거나, 버퍼의 크기가 작아서 잘립니다.")},
    {eInvalidData, ERROR_TEXT(eInvalidData, L"수신된 데이터가 잘못되었거나, 서버에 적용할수 없습니다.")},
    {eInvalidDataSize, ERROR_TEXT(eInvalidDataSize, L"데이터타입에 적절한 데이터 크기가 아닙니다.")},
};
// One entry per Error enumerator, 0 through 25; any code not listed gets the fallback text.
static_assert(sizeof(errorTexts) / sizeof(errorTexts[0]) == 26);

// Indexed directly by the DataType value, so the order must follow the enum from 0 to 20.
const wchar_t* const typeNames[] = {
    L"typeUnknown",   L"typeInteger",     L"typeUInteger",     L"typeFloat",       L"typeNumeric",
    L"typeDate",      L"typeTime",        L"typeTimeTz",       L"typeTimeStamp",   L"typeTimeStampTz",
    L"typeInterval",  L"typeIntervalYm",  L"typeIntervalDs",   L"typeText",        L"typeBinary",
    L"typeLongText",  L"typeLongBinary",  L"typeClob",         L"typeBlob",        L"typeInputStream",
    L"typeOutputStream",
};
static_assert(sizeof(typeNames) / sizeof(typeNames[0]) == 21);

}  // namespace

// For example, code 99 gives "Unknown error code" (18 characters): with *_buflen at 10, *_buflen
// becomes 18, false is returned and _buf is untouched.
bool getErrorMessage(wchar_t* _buf, size_t* _buflen, Error code) {
    ZRN_ASSERT(_buf != NULL && _buflen != NULL);
    const wchar_t* text = L"Unknown error code";
    for (const ErrorText& e : errorTexts) {
        if (e.code == code) {
            text = e.text;
            break;
        }
    }
    size_t n = wcslen(text);
    // No terminator is written, so a capacity exactly equal to the text length is enough.
    if (*_buflen < n) {
        *_buflen = n;
        return false;
    }
    wmemcpy(_buf, text, n);
    *_buflen = n;
    return true;
}

const wchar_t* dataTypeName(DataType type) {
    // An out-of-range value would read past typeNames, so it trips the assertion and yields an
    // empty name instead.
    if (type < typeUnknown || type > typeOutputStream) {
        ZRN_ASSERT(false);
        return L"";
    }
    // For example, typeText (13) selects typeNames[13], "typeText".
    return typeNames[type];
}

}  // namespace SQL
}  // namespace ZRN_NS
