/* Oracle Call Interface of the SQLite-backed stand-in client: the calls, handle and descriptor
 * kinds and numbered constants the Oracle driver uses. A build against a vendor client replaces
 * this header and the library with the vendor's. */
#ifndef ZRN_OCI_STANDIN_H
#define ZRN_OCI_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
/* With GCC-compatible compilers, each call is marked with default visibility so it stays exported
   even when the library hides symbols by default; other compilers get no marking. */
#define OCI_API __attribute__((visibility("default")))
#else
#define OCI_API
#endif

/* The prefixes sb and ub mean signed and unsigned, and the digit is the width in bytes: sb2 is
   int16_t and ub8 is uint64_t. sword, the status every declared call returns, is signed so the
   negative status codes fit. */
typedef int32_t sword;
typedef uint8_t ub1;
typedef int8_t sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef uint64_t ub8;
typedef int64_t sb8;
/* uword is plain unsigned int, so its width follows the platform rather than a fixed size. */
typedef unsigned int uword;
/* OraText, oratext and text all name unsigned char, so char strings need a cast where a call takes
   OraText pointers. */
typedef unsigned char OraText;
typedef OraText oratext;
typedef OraText text;

/* The handle and descriptor types are only declared here, so callers hold pointers they cannot
   look into or size. Most calls that take them as void* take a kind number from the lists below
   beside them. */
typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCIServer OCIServer;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCISession OCISession;
typedef struct OCITrans OCITrans;
typedef struct OCIStmt OCIStmt;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCIParam OCIParam;
typedef struct OCISnapshot OCISnapshot;
typedef struct OCILobLocator OCILobLocator;
typedef struct OCIDateTime OCIDateTime;
typedef struct OCIInterval OCIInterval;

/* A number as the client holds it: 22 bytes. */
#define OCI_NUMBER_SIZE 22
/* Wrapping the 22 bytes in a struct lets a number be copied by assignment and passed by pointer as
   one type. */
typedef struct OCINumber {
    ub1 OCINumberPart[OCI_NUMBER_SIZE];
} OCINumber;

/* A date: year, month, day, hour, minute, second. */
typedef struct OCITime {
    ub1 OCITimeHH;
    ub1 OCITimeMI;
    ub1 OCITimeSS;
} OCITime;
/* The year is a signed 16-bit field, so negative years fit. Month, day and the three time fields
   are single unsigned bytes. */
typedef struct OCIDate {
    sb2 OCIDateYYYY;
    ub1 OCIDateMM;
    ub1 OCIDateDD;
    OCITime OCIDateTime;
} OCIDate;

/* The parts of a client date, read and set through pointers as the client's macros do. */
#define OCIDateGetDate(date, year, month, day) \
    do { *(year) = (date)->OCIDateYYYY; *(month) = (date)->OCIDateMM; *(day) = (date)->OCIDateDD; } while (0)
/* The set macros cast each argument to its field's type, so a value too wide for the field is
   truncated rather than refused. do { } while (0) makes each macro a single statement that can
   stand after an unbraced if. */
#define OCIDateSetDate(date, year, month, day) \
    do { (date)->OCIDateYYYY = (sb2)(year); (date)->OCIDateMM = (ub1)(month); (date)->OCIDateDD = (ub1)(day); } while (0)
/* The get macros write through the pointers given and name date several times, so an argument with
   side effects runs more than once. */
#define OCIDateGetTime(date, hour, min, sec)                                                              \
    do {                                                                                                  \
        *(hour) = (date)->OCIDateTime.OCITimeHH; *(min) = (date)->OCIDateTime.OCITimeMI;                  \
        *(sec) = (date)->OCIDateTime.OCITimeSS;                                                           \
    } while (0)
#define OCIDateSetTime(date, hour, min, sec)                                                              \
    do {                                                                                                  \
        (date)->OCIDateTime.OCITimeHH = (ub1)(hour); (date)->OCIDateTime.OCITimeMI = (ub1)(min);          \
        (date)->OCIDateTime.OCITimeSS = (ub1)(sec);                                                       \
    } while (0)

/* Status codes */
#define OCI_SUCCESS 0
/* Only OCI_ERROR, OCI_INVALID_HANDLE and the last three codes are negative. A test for a status
   below zero therefore also catches OCI_STILL_EXECUTING, OCI_CONTINUE and OCI_ROWCBK_DONE. */
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NEED_DATA 99
#define OCI_NO_DATA 100
#define OCI_RESERVED_FOR_INT_USE 200
#define OCI_ERROR (-1)
#define OCI_INVALID_HANDLE (-2)
#define OCI_STILL_EXECUTING (-3123)
#define OCI_CONTINUE (-24200)
#define OCI_ROWCBK_DONE (-24201)

/* Modes */
#define OCI_DEFAULT 0x00
/* OCI_OBJECT, OCI_SYSDBA, OCI_DYNAMIC_FETCH and OCI_DATA_AT_EXEC are all 0x02. A mode value means
   something only together with the call it is passed to. */
#define OCI_THREADED 0x01
#define OCI_OBJECT 0x02
#define OCI_SYSDBA 0x02
#define OCI_SYSOPER 0x04
#define OCI_DYNAMIC_FETCH 0x02
#define OCI_DATA_AT_EXEC 0x02
/* The credt argument of OCISessionBegin. */
#define OCI_CRED_RDBMS 1
#define OCI_CRED_EXT 2
#define OCI_TRANS_READWRITE 0x00000200
#define OCI_NTV_SYNTAX 1
#define OCI_FETCH_NEXT 0x02
#define OCI_FILE_READONLY 1
/* The sign flags of OCINumberFromInt (inum_s_flag) and OCINumberToInt (rsl_flag). */
#define OCI_NUMBER_UNSIGNED 0
#define OCI_NUMBER_SIGNED 2
/* Character set forms, as in the csfrm arguments of the large-object calls. */
#define SQLCS_IMPLICIT 1
#define SQLCS_NCHAR 2

/* Pieces */
#define OCI_ONE_PIECE 0
/* Piece codes, as in the piece arguments of OCILobWrite and the callbacks, which mark a value
   given whole or as its first, middle or last part. */
#define OCI_FIRST_PIECE 1
#define OCI_NEXT_PIECE 2
#define OCI_LAST_PIECE 3

/* Handle kinds */
#define OCI_HTYPE_ENV 1
/* The kinds passed as the type of OCIHandleAlloc and OCIHandleFree. Handle kinds run from 1 to 10
   and descriptor kinds from 50 to 70, so no number names both. */
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_BIND 5
#define OCI_HTYPE_DEFINE 6
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9
#define OCI_HTYPE_TRANS 10

/* Descriptor kinds */
#define OCI_DTYPE_LOB 50
/* The kinds passed as the type of OCIDescriptorAlloc and OCIDescriptorFree. */
#define OCI_DTYPE_PARAM 53
#define OCI_DTYPE_FILE 56
#define OCI_DTYPE_INTERVAL_YM 62
#define OCI_DTYPE_INTERVAL_DS 63
#define OCI_DTYPE_TIMESTAMP 68
#define OCI_DTYPE_TIMESTAMP_TZ 69
#define OCI_DTYPE_TIMESTAMP_LTZ 70

/* Attributes; their meaning depends on the kind of handle they are read from or set on. */
#define OCI_ATTR_DATA_SIZE 1
/* OCI_ATTR_SCALE and OCI_ATTR_SERVER are both 6, told apart only by the handle kind passed to
   OCIAttrGet or OCIAttrSet with them. */
#define OCI_ATTR_DATA_TYPE 2
#define OCI_ATTR_NAME 4
#define OCI_ATTR_PRECISION 5
#define OCI_ATTR_SCALE 6
#define OCI_ATTR_SERVER 6
#define OCI_ATTR_SESSION 7
#define OCI_ATTR_TRANS 8
#define OCI_ATTR_PARAM_COUNT 18
#define OCI_ATTR_USERNAME 22
#define OCI_ATTR_PASSWORD 23
#define OCI_ATTR_STMT_TYPE 24
#define OCI_ATTR_SERVER_STATUS 143
#define OCI_ATTR_BIND_COUNT 190
#define OCI_ATTR_UB8_ROW_COUNT 457

/* OCI_ATTR_SERVER_STATUS of a server handle, known to the client without a round trip */
#define OCI_SERVER_NOT_CONNECTED 0
#define OCI_SERVER_NORMAL 1

/* Statement types */
#define OCI_STMT_SELECT 1
/* The values read back under OCI_ATTR_STMT_TYPE. */
#define OCI_STMT_UPDATE 2
#define OCI_STMT_DELETE 3
#define OCI_STMT_INSERT 4
#define OCI_STMT_CREATE 5
#define OCI_STMT_DROP 6
#define OCI_STMT_ALTER 7
#define OCI_STMT_BEGIN 8
#define OCI_STMT_DECLARE 9
#define OCI_STMT_OTHER 10

/* Oracle type codes */
#define SQLT_CHR 1
/* Type codes for the dty argument of OCIBindByPos and OCIDefineByPos. SQLT_BFILE and SQLT_CFILE
   are aliases, so either spelling gives 114 or 115. */
#define SQLT_NUM 2
#define SQLT_INT 3
#define SQLT_FLT 4
#define SQLT_VNU 6
#define SQLT_LNG 8
#define SQLT_DAT 12
#define SQLT_BFLOAT 21
#define SQLT_BDOUBLE 22
#define SQLT_BIN 23
#define SQLT_LBI 24
#define SQLT_UIN 68
#define SQLT_AFC 96
#define SQLT_IBFLOAT 100
#define SQLT_IBDOUBLE 101
#define SQLT_RDD 104
#define SQLT_CLOB 112
#define SQLT_BLOB 113
#define SQLT_BFILEE 114
#define SQLT_CFILEE 115
#define SQLT_BFILE SQLT_BFILEE
#define SQLT_CFILE SQLT_CFILEE
#define SQLT_ODT 156
#define SQLT_TIMESTAMP 187
#define SQLT_TIMESTAMP_TZ 188
#define SQLT_INTERVAL_YM 189
#define SQLT_INTERVAL_DS 190
#define SQLT_TIMESTAMP_LTZ 232

/* Callbacks receive pointers to pointers so they can point the client at their own buffer,
   indicator and piece. The out and define callbacks also hand back the addresses where lengths and
   return codes are to be written; the in-bind callback fills a length directly through alenp. */
typedef sb4 (*OCICallbackInBind)(void* ictxp, OCIBind* bindp, ub4 iter, ub4 index, void** bufpp, ub4* alenp,
                                 ub1* piecep, void** indp);
typedef sb4 (*OCICallbackOutBind)(void* octxp, OCIBind* bindp, ub4 iter, ub4 index, void** bufpp, ub4** alenpp,
                                  ub1* piecep, void** indpp, ub2** rcodepp);
typedef sb4 (*OCICallbackDefine)(void* octxp, OCIDefine* defnp, ub4 iter, void** bufpp, ub4** alenpp, ub1* piecep,
                                 void** indpp, ub2** rcodep);
/* A read callback is handed each piece as a const buffer with its length. A write callback fills
   bufp and sets *lenp and *piece for the next piece. */
typedef sb4 (*OCICallbackLobRead)(void* ctxp, const void* bufp, ub4 len, ub1 piece);
typedef sb4 (*OCICallbackLobWrite)(void* ctxp, void* bufp, ub4* lenp, ub1* piece);

/* Handles */
OCI_API sword OCIEnvCreate(OCIEnv** envhpp, ub4 mode, const void* ctxp, void* (*malocfp)(void*, size_t),
                           void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*), size_t xtramemsz,
                           void** usrmempp);
/* Takes only a mode and no handle. */
OCI_API sword OCITerminate(ub4 mode);
/* The new handle comes back through hndlpp, of the kind named by type. */
OCI_API sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp);
OCI_API sword OCIHandleFree(void* hndlp, ub4 type);
/* The new descriptor comes back through descpp, of the kind named by type. */
OCI_API sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t xtramem_sz, void** usrmempp);
OCI_API sword OCIDescriptorFree(void* descp, ub4 type);

/* Logon */
OCI_API sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4 mode);
OCI_API sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
/* The value passes as an untyped pointer with an explicit size, and attrtype is an OCI_ATTR_
   number read against trghndltyp. */
OCI_API sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                         OCIError* errhp);
/* sizep is a pointer, so a size can be passed back beside the value written to attributep. */
OCI_API sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                         OCIError* errhp);
/* credt takes OCI_CRED_RDBMS or OCI_CRED_EXT; mode takes OCI_DEFAULT, OCI_SYSDBA or OCI_SYSOPER. */
OCI_API sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
OCI_API sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);

/* Transactions */
OCI_API sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, uword timeout, ub4 flags);
OCI_API sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
OCI_API sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);

/* Statements */
OCI_API sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext,
                              ub4 stmt_len, const OraText* key, ub4 keylen, ub4 language, ub4 mode);
/* The statement handle goes back with an optional key and key length. */
OCI_API sword OCIStmtRelease(OCIStmt* stmthp, OCIError* errhp, const OraText* key, ub4 keylen, ub4 mode);
OCI_API sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                             const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
/* orientation is a ub2 such as OCI_FETCH_NEXT, and nrows asks for a count of rows in one call. */
OCI_API sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 scrollOffset,
                            ub4 mode);
/* The parameter descriptor comes back through parmdpp for the 1-based position pos. */
OCI_API sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);

/* Binds and defines */
OCI_API sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep,
                           sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len,
                           ub4* curelep, ub4 mode);
/* Needs the OCIBind that OCIBindByPos returns, so it follows that call for the same bind. */
OCI_API sword OCIBindDynamic(OCIBind* bindp, OCIError* errhp, void* ictxp, OCICallbackInBind icbfp, void* octxp,
                             OCICallbackOutBind ocbfp);
OCI_API sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                             sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);
/* Needs the OCIDefine that OCIDefineByPos returns, so it follows that call for the same column. */
OCI_API sword OCIDefineDynamic(OCIDefine* defnp, OCIError* errhp, void* octxp, OCICallbackDefine ocbfp);

/* Conversions */
OCI_API sword OCINumberFromInt(OCIError* err, const void* inum, uword inum_length, uword inum_s_flag,
                               OCINumber* number);
/* rnum_length gives the byte size of the real at rnum, which tells a float from a double. */
OCI_API sword OCINumberFromReal(OCIError* err, const void* rnum, uword rnum_length, OCINumber* number);
OCI_API sword OCINumberFromText(OCIError* err, const OraText* str, ub4 str_length, const OraText* fmt,
                                ub4 fmt_length, const OraText* nls_params, ub4 nls_p_length, OCINumber* number);
/* rsl_length is the byte size of the integer at rsl and rsl_flag one of OCI_NUMBER_SIGNED or
   OCI_NUMBER_UNSIGNED. */
OCI_API sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl);
OCI_API sword OCINumberToReal(OCIError* err, const OCINumber* number, uword rsl_length, void* rsl);
/* buf_size is a pointer: it gives the room in buf and can report the length of the text written. */
OCI_API sword OCINumberToText(OCIError* err, const OCINumber* number, const OraText* fmt, ub4 fmt_length,
                              const OraText* nls_params, ub4 nls_p_length, ub4* buf_size, OraText* buf);
/* The year is a signed 16-bit value, the fraction fsec a ub4, and the zone a text with its own
   length. */
OCI_API sword OCIDateTimeConstruct(void* hndl, OCIError* err, OCIDateTime* datetime, sb2 yr, ub1 mnth, ub1 dy,
                                   ub1 hr, ub1 mm, ub1 ss, ub4 fsec, OraText* timezone, size_t timezone_length);
OCI_API sword OCIDateTimeGetDate(void* hndl, OCIError* err, const OCIDateTime* datetime, sb2* yr, ub1* mnth,
                                 ub1* dy);
OCI_API sword OCIDateTimeGetTime(void* hndl, OCIError* err, OCIDateTime* datetime, ub1* hr, ub1* mm, ub1* ss,
                                 ub4* fsec);
/* The offset comes back as signed hours and minutes. */
OCI_API sword OCIDateTimeGetTimeZoneOffset(void* hndl, OCIError* err, const OCIDateTime* datetime, sb1* hr,
                                           sb1* mm);
OCI_API sword OCIIntervalFromText(void* hndl, OCIError* err, const OraText* inpstring, size_t str_len,
                                  OCIInterval* result);
/* Years and months are signed 32-bit values. */
OCI_API sword OCIIntervalSetYearMonth(void* hndl, OCIError* err, sb4 yr, sb4 mnth, OCIInterval* result);
OCI_API sword OCIIntervalSetDaySecond(void* hndl, OCIError* err, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec,
                                      OCIInterval* result);
OCI_API sword OCIIntervalGetYearMonth(void* hndl, OCIError* err, sb4* yr, sb4* mnth, const OCIInterval* interval);
OCI_API sword OCIIntervalGetDaySecond(void* hndl, OCIError* err, sb4* dy, sb4* hr, sb4* mm, sb4* ss, sb4* fsec,
                                      const OCIInterval* interval);
/* The verdict comes back through valid as a ub4, separate from the returned status. */
OCI_API sword OCIIntervalCheck(void* hndl, OCIError* err, const OCIInterval* interval, ub4* valid);

/* Large objects */
OCI_API sword OCILobCharSetForm(OCIEnv* envhp, OCIError* errhp, const OCILobLocator* locp, ub1* csfrm);
/* mode takes OCI_FILE_READONLY. */
OCI_API sword OCILobFileOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep, ub1 mode);
OCI_API sword OCILobFileClose(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep);
OCI_API sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp);
/* amtp is a pointer, so the amount asked for can be replaced by the amount read. Pieces may go
   through cbfp with ctxp passed back to it. */
OCI_API sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                         void* bufp, ub4 bufl, void* ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
OCI_API sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                          void* bufp, ub4 buflen, ub1 piece, void* ctxp, OCICallbackLobWrite cbfp, ub2 csid,
                          ub1 csfrm);

/* Texts */
OCI_API sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                          ub4 type);
/* hndltype tells which kind of handle hndlp is, and bufsz is the room in bufp. */
OCI_API sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype);

#ifdef __cplusplus
}
#endif

#endif
