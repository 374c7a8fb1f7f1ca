/* Preloaded into truvel by the robustness tests: a file system without
 * unnamed files. Every open that asks for O_TMPFILE fails with EOPNOTSUPP,
 * as on vfat or an old NFS mount, so the named-file paths get exercised on
 * a machine whose disks all have them. Everything else goes to the C
 * library's own functions. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

static int refused(int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return 1;
  }
  return 0;
}

/* The mode argument is there only with O_CREAT or O_TMPFILE. */
#define MODE_ARG(flags, mode)                \
  do {                                       \
    if ((flags) & (O_CREAT | __O_TMPFILE)) { \
      va_list ap;                            \
      va_start(ap, flags);                   \
      mode = (mode_t)va_arg(ap, int);        \
      va_end(ap);                            \
    }                                        \
  } while (0)

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

#define OPEN(name)                             \
  int name(const char *path, int flags, ...) { \
    static open_fn real;                       \
    mode_t mode = 0;                           \
    MODE_ARG(flags, mode);                     \
    if (refused(flags)) return -1;             \
    if (!real) real = (open_fn)next(#name);    \
    return real(path, flags, mode);            \
  }

#define OPENAT(name)                                    \
  int name(int dir, const char *path, int flags, ...) { \
    static openat_fn real;                              \
    mode_t mode = 0;                                    \
    MODE_ARG(flags, mode);                              \
    if (refused(flags)) return -1;                      \
    if (!real) real = (openat_fn)next(#name);           \
    return real(dir, path, flags, mode);                \
  }

OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)

/* The checked forms that fortified builds call when no mode is given. */
int __open_2(const char *path, int flags) { return open(path, flags); }
int __open64_2(const char *path, int flags) { return open64(path, flags); }
int __openat_2(int dir, const char *path, int flags) { return openat(dir, path, flags); }
int __openat64_2(int dir, const char *path, int flags) { return openat64(dir, path, flags); }
