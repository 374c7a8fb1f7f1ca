/* Preloaded into truvel by the outbound tests to make two things happen at
 * an exact moment of a run, without any timing:
 *   KILL_AT_OPEN=NAME  the first open of a file whose last path component
 *                      is NAME (in any case) kills the process (SIGKILL),
 *                      as a power switch or the OOM killer would;
 *   KILL_AFTER_MAKING=NAME  the same once a file of that name has been made
 *                      (opened with O_CREAT, linked or renamed to the name);
 *   MAILER_FLAG=NAME   the first time the program creates, links or renames
 *                      a file to the last component NAME (in any case), a
 *                      mailer takes that name first: the file is made with
 *                      the text "mailer session\n" just before the real call.
 * Without either every call goes straight through. */
#undef _FORTIFY_SOURCE /* its inline open would clash with ours */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "preload_support.h"

static int killed, killed_after, taken;

static int names(const char *path, const char *variable) {
  const char *name = getenv(variable);
  if (!name || !*name || !path) return 0;
  const char *slash = strrchr(path, '/');
  return strcasecmp(slash ? slash + 1 : path, name) == 0;
}

static void opening(const char *path) {
  if (!killed && names(path, "KILL_AT_OPEN")) {
    killed = 1;
    kill(getpid(), SIGKILL);
  }
}

/* The mailer's flag appears under the name the program is about to make. */
static void creating(int dirfd, const char *path) {
  if (taken || !names(path, "MAILER_FLAG")) return;
  taken = 1;
  int saved = errno;
  int fd = (int)syscall(SYS_openat, dirfd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    static const char text[] = "mailer session\n";
    if (write(fd, text, sizeof text - 1) != (ssize_t)(sizeof text - 1)) perror("outbound_shim: write");
    close(fd);
  }
  errno = saved;
}

static void before_open(int dirfd, const char *path, int flags) {
  opening(path);
  if (flags & O_CREAT) creating(dirfd, path);
}

static int made(const char *path, int result) {
  if (result >= 0 && !killed_after && names(path, "KILL_AFTER_MAKING")) {
    killed_after = 1;
    kill(getpid(), SIGKILL);
  }
  return result;
}

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  before_open(AT_FDCWD, path, flags);
  int fd = ((int (*)(const char *, int, ...))next("open"))(path, flags, mode);
  return made(flags & O_CREAT ? path : NULL, fd);
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  before_open(AT_FDCWD, path, flags);
  int fd = ((int (*)(const char *, int, ...))next("open64"))(path, flags, mode);
  return made(flags & O_CREAT ? path : NULL, fd);
}

int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  before_open(dirfd, path, flags);
  int fd = ((int (*)(int, const char *, int, ...))next("openat"))(dirfd, path, flags, mode);
  return made(flags & O_CREAT ? path : NULL, fd);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  before_open(dirfd, path, flags);
  int fd = ((int (*)(int, const char *, int, ...))next("openat64"))(dirfd, path, flags, mode);
  return made(flags & O_CREAT ? path : NULL, fd);
}

int link(const char *from, const char *to) {
  creating(AT_FDCWD, to);
  return made(to, ((int (*)(const char *, const char *))next("link"))(from, to));
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags) {
  creating(tofd, to);
  return made(to, ((int (*)(int, const char *, int, const char *, int))next("linkat"))(fromfd, from, tofd, to, flags));
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags) {
  creating(tofd, to);
  return made(to, ((int (*)(int, const char *, int, const char *, unsigned int))next("renameat2"))(fromfd, from, tofd,
                                                                                                   to, flags));
}

/* The checked forms that fortified builds call when no mode is given. */
int __open_2(const char *path, int flags) { return open(path, flags); }
int __open64_2(const char *path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char *path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char *path, int flags) { return openat64(dirfd, path, flags); }
