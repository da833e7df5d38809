/* Stores of the stand-in client: a store is one SQLite file that a DATABASE text names. These
 * calls make a store and add its users (passwords kept as salted hashes) and the directories that
 * BFILE values may name. Each returns 0, or -1 with a message in err (NUL-terminated, cut to errlen). */
#ifndef ZRN_OCI_STORE_H
#define ZRN_OCI_STORE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OCISTORE_PRIV_SYSDBA 2
#define OCISTORE_PRIV_SYSOPER 4

__attribute__((visibility("default"))) int OCIStoreCreate(const char* path, char* err, size_t errlen);
__attribute__((visibility("default"))) int OCIStoreAddUser(const char* path, const char* user, const char* password,
                                                           unsigned privileges, char* err, size_t errlen);
__attribute__((visibility("default"))) int OCIStoreAddDirectory(const char* path, const char* name,
                                                                const char* directory, char* err, size_t errlen);

#ifdef __cplusplus
}
#endif

#endif
