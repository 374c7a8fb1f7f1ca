/* Preloaded into truvel by the flush tests: a file system whose flushes
 * fail, as some network mounts' do. The call named by FAIL_FLUSH (syncfs,
 * fsync or fdatasync) fails with EIO every time; the others, and every
 * call without FAIL_FLUSH, go to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failing(const char *call) {
  const char *which = getenv("FAIL_FLUSH");
  if (!which || strcmp(which, call) != 0) return 0;
  errno = EIO;
  return 1;
}

#define FLUSH(name)                                          \
  int name(int fd) {                                         \
    static int (*real)(int);                                 \
    if (failing(#name)) return -1;                           \
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, #name); \
    return real(fd);                                         \
  }

FLUSH(syncfs)
FLUSH(fsync)
FLUSH(fdatasync)
