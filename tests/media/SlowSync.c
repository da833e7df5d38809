/* Preloaded into a program under test: every fsync and fdatasync takes ZRN_TEST_SYNC_MS milliseconds
   more, as on a loaded disk, so that another program meets a commit that is slow to end. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void slowly(void)
{
    const char* ms = getenv("ZRN_TEST_SYNC_MS");
    const long n = ms ? atol(ms) : 0;
    if (n <= 0)
        return;
    struct timespec pause = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

int fsync(int fd)
{
    static int (*next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slowly();
    return next(fd);
}

int fdatasync(int fd)
{
    static int (*next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slowly();
    return next(fd);
}
