/* Preloaded into truvel by the toss tests to change a stored message in the
 * moment between the directory listing and the open: a mailer or another
 * tosser may do just that. The first time the program opens, renames or
 * links a file whose last path component is SWAP_NAME (or a claim name
 * ".truvel-<pid>.claim.SWAP_NAME"), the file is replaced before the real
 * call runs:
 *   SWAP_LINK_TARGET=path  by a symbolic link to path,
 *   SWAP_FIFO=1            by a FIFO,
 *   SWAP_REMOVE=1          by nothing (it is removed).
 * Without SWAP_NAME every call goes straight through. */
#undef _FORTIFY_SOURCE /* its inline open would clash with ours */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "preload_support.h"

static int swapped;

static int matches(const char *path) {
  const char *name = getenv("SWAP_NAME");
  if (!name || !*name || !path) return 0;
  const char *slash = strrchr(path, '/');
  const char *last = slash ? slash + 1 : path;
  if (strcmp(last, name) == 0) return 1;
  static const char claim_start[] = ".truvel-";
  static const char claim_mark[] = ".claim.";
  size_t n = strlen(last), k = strlen(name), m = sizeof claim_mark - 1;
  return strncmp(last, claim_start, sizeof claim_start - 1) == 0 && n > k + m && strcmp(last + n - k, name) == 0 &&
         strncmp(last + n - k - m, claim_mark, m) == 0;
}

static void swap(int dirfd, const char *path) {
  if (swapped || !matches(path)) return;
  swapped = 1;
  int saved = errno;
  const char *target = getenv("SWAP_LINK_TARGET");
  if (unlinkat(dirfd, path, 0) == 0) {
    if (target && *target) {
      if (symlinkat(target, dirfd, path) != 0) perror("swap_shim: symlinkat");
    } else if (getenv("SWAP_FIFO")) {
      if (mkfifoat(dirfd, path, 0666) != 0) perror("swap_shim: mkfifoat");
    }
  }
  errno = saved;
}

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  swap(AT_FDCWD, path);
  return ((int (*)(const char *, int, ...))next("open"))(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  swap(AT_FDCWD, path);
  return ((int (*)(const char *, int, ...))next("open64"))(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  swap(dirfd, path);
  return ((int (*)(int, const char *, int, ...))next("openat"))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  swap(dirfd, path);
  return ((int (*)(int, const char *, int, ...))next("openat64"))(dirfd, path, flags, mode);
}

/* What a fortified build calls instead of open and openat. */
int __open_2(const char *path, int flags) {
  swap(AT_FDCWD, path);
  return ((int (*)(const char *, int))next("__open_2"))(path, flags);
}

int __open64_2(const char *path, int flags) {
  swap(AT_FDCWD, path);
  return ((int (*)(const char *, int))next("__open64_2"))(path, flags);
}

int __openat_2(int dirfd, const char *path, int flags) {
  swap(dirfd, path);
  return ((int (*)(int, const char *, int))next("__openat_2"))(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
  swap(dirfd, path);
  return ((int (*)(int, const char *, int))next("__openat64_2"))(dirfd, path, flags);
}

/* A claim renames (or links) the listed name before or after the open. */
int rename(const char *from, const char *to) {
  swap(AT_FDCWD, from);
  return ((int (*)(const char *, const char *))next("rename"))(from, to);
}

int renameat(int fromfd, const char *from, int tofd, const char *to) {
  swap(fromfd, from);
  return ((int (*)(int, const char *, int, const char *))next("renameat"))(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags) {
  swap(fromfd, from);
  return ((int (*)(int, const char *, int, const char *, unsigned int))next("renameat2"))(fromfd, from, tofd, to,
                                                                                          flags);
}

int link(const char *from, const char *to) {
  swap(AT_FDCWD, from);
  return ((int (*)(const char *, const char *))next("link"))(from, to);
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags) {
  swap(fromfd, from);
  return ((int (*)(int, const char *, int, const char *, int))next("linkat"))(fromfd, from, tofd, to, flags);
}
