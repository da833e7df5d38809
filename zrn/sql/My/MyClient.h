// The MariaDB Connector/C header, and small owners of its handles: each releases its handle when
// replaced or destroyed, so no failure path leaks one.
#pragma once

#include <errmsg.h>
#include <mysqld_error.h>
#include <mysql.h>

#include <utility>

namespace ZRN_NS {
namespace SQL {

template <class T, void (*Release)(T*)>
class MyOwner {
public:
    MyOwner() = default;
    explicit MyOwner(T* handle) : __handle(handle) {}
    MyOwner(const MyOwner&) = delete;
    MyOwner& operator=(const MyOwner&) = delete;
    ~MyOwner() { reset(); }

    T* get() const { return __handle; }
    explicit operator bool() const { return __handle != nullptr; }
    void reset(T* handle = nullptr) {
        T* old = std::exchange(__handle, handle);
        if (old)
            Release(old);
    }
    // Hands the handle over to a caller that closes it itself (and wants the close result).
    T* release() { return std::exchange(__handle, nullptr); }

private:
    T* __handle = nullptr;
};

inline void myCloseConnection(MYSQL* h) {
    mysql_close(h);
}
inline void myCloseStatement(MYSQL_STMT* s) {
    mysql_stmt_close(s);
}
inline void myFreeResult(MYSQL_RES* r) {
    mysql_free_result(r);
}

using MyConnectionHandle = MyOwner<MYSQL, myCloseConnection>;
using MyStatementHandle = MyOwner<MYSQL_STMT, myCloseStatement>;
using MyResultHandle = MyOwner<MYSQL_RES, myFreeResult>;

}  // namespace SQL
}  // namespace ZRN_NS
