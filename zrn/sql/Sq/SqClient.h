// The client library header of the build: SQLite 3, or SQLCipher (ZRN_SQLCIPHER) whose header
// directory the build puts in front. The two must never be mixed in one plug-in.
#pragma once

#ifdef ZRN_SQLCIPHER
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#endif

#include <sqlite3.h>

#ifdef ZRN_SQLCIPHER
// Only the SQLCipher header declares the key functions: this fails to compile over plain SQLite.
static_assert(sizeof(&sqlite3_key) != 0 && sizeof(&sqlite3_rekey) != 0);
#endif

// sqlite3_changes64 came with SQLite 3.37; older cores (SQLCipher 3.4) count in an int.
#if SQLITE_VERSION_NUMBER >= 3037000
#define ZRN_SQ_CHANGES(db) sqlite3_changes64(db)
#else
#define ZRN_SQ_CHANGES(db) ((sqlite3_int64)sqlite3_changes(db))
#endif

// Holds a connection's lock across a group of library calls. In the library's serialized mode every
// call takes that lock and gives it back; the lock is recursive, so calls made while it is held
// only count up and down instead of locking again. Without a lock (multi-thread mode) it does nothing.
class SqLock {
public:
    explicit SqLock(sqlite3* db) : __mutex(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(__mutex); }
    ~SqLock() { sqlite3_mutex_leave(__mutex); }
    SqLock(const SqLock&) = delete;
    SqLock& operator=(const SqLock&) = delete;

private:
    sqlite3_mutex* __mutex;
};
