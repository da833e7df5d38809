// Environment variables: the POSIX pair in the library's namespace and String forms over UTF-8.
#pragma once

#include "zrn/Config.h"
#include "zrn/String.h"

namespace ZRN_NS {

// 0 on success, -1 with errno set (EINVAL for a NULL, empty or '='-holding name or a NULL value).
// An empty value removes the variable.
ZRN_EXPORT int setenv(const char* name, const char* value, int overwrite);
ZRN_EXPORT int unsetenv(const char* name);

// As above with UTF-8 conversion; EILSEQ when a text does not convert, ENOENT when not set.
ZRN_EXPORT int __getenv(const String& name, String& value);
ZRN_EXPORT int __setenv(const String& name, const String& value, bool overwrite);
ZRN_EXPORT int __unsetenv(const String& name);

}  // namespace ZRN_NS
