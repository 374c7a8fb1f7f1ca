/* Preloaded into truvel by the crash and recovery tests to stop it, or
 * make a call fail, at an exact point of its writes. `call` is one of
 * pwrite, fdatasync, fsync, renameat2 or unlinkat; n counts its calls from 1.
 *   KILL_AT="call:n"          SIGKILL at the n-th call, before it is made;
 *   FAIL_AT="call:n:errno"    the n-th call fails with that errno, unmade;
 *   PLANT_AT="call:n"         before the n-th call, PLANT_FROM is copied to
 *                             PLANT_FILE (never over a file): another
 *                             program writing a new file meanwhile; with
 *                             PLANT_OVER set, it replaces PLANT_FILE
 *                             (written beside it, then renamed over it);
 *   KILL_COUNTS=path          the number of calls of each kind is written
 *                             to path when the program ends, so that a test
 *                             can spread its kill points over a whole run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { PWRITE, FDATASYNC, FSYNC, RENAMEAT2, UNLINKAT, CALLS };
static const char *const names[CALLS] = {"pwrite", "fdatasync", "fsync", "renameat2", "unlinkat"};
static long counts[CALLS];

struct point {
  int call;
  long at;
  int err;
};

/* "call:n[:errno]" from the environment; call CALLS when unset. */
static struct point point_of(const char *variable) {
  struct point p = {CALLS, 0, 0};
  const char *spec = getenv(variable);
  const char *colon = spec ? strchr(spec, ':') : NULL;
  for (int i = 0; colon && i < CALLS; ++i)
    if ((size_t)(colon - spec) == strlen(names[i]) && strncmp(spec, names[i], strlen(names[i])) == 0) {
      p.call = i;
      p.at = atol(colon + 1);
      const char *second = strchr(colon + 1, ':');
      p.err = second ? atoi(second + 1) : 0;
    }
  return p;
}

static void plant(void) {
  const char *from = getenv("PLANT_FROM"), *to = getenv("PLANT_FILE");
  if (!from || !to) return;
  const int over = getenv("PLANT_OVER") != NULL;
  char beside[4096];
  snprintf(beside, sizeof beside, "%s.planted", to);
  FILE *in = fopen(from, "rb");
  int fd = open(over ? beside : to, O_WRONLY | O_CREAT | O_EXCL, 0666);
  char buf[4096];
  size_t got;
  while (in && fd >= 0 && (got = fread(buf, 1, sizeof buf, in)) > 0)
    if (write(fd, buf, got) != (ssize_t)got) break;
  if (in) fclose(in);
  if (fd >= 0) close(fd);
  if (over && fd >= 0) rename(beside, to);
}

/* Counts a call; nonzero (errno set) when it is to fail unmade. */
static int count(int call) {
  static int read_points;
  static struct point kill_at, fail_at, plant_at;
  if (!read_points) {
    read_points = 1;
    kill_at = point_of("KILL_AT");
    fail_at = point_of("FAIL_AT");
    plant_at = point_of("PLANT_AT");
  }
  long n = ++counts[call];
  if (call == plant_at.call && n == plant_at.at) plant();
  if (call == kill_at.call && n == kill_at.at) kill(getpid(), SIGKILL);
  if (call == fail_at.call && n == fail_at.at) {
    errno = fail_at.err ? fail_at.err : EIO;
    return 1;
  }
  return 0;
}

__attribute__((destructor)) static void report(void) {
  const char *path = getenv("KILL_COUNTS");
  if (!path) return;
  FILE *f = fopen(path, "w");
  if (!f) return;
  for (int i = 0; i < CALLS; ++i) fprintf(f, "%s %ld\n", names[i], counts[i]);
  fclose(f);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset) {
  if (count(PWRITE)) return -1;
  return REAL(pwrite)(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset) {
  if (count(PWRITE)) return -1;
  return REAL(pwrite64)(fd, buf, n, offset);
}

int fdatasync(int fd) {
  if (count(FDATASYNC)) return -1;
  return REAL(fdatasync)(fd);
}

int fsync(int fd) {
  if (count(FSYNC)) return -1;
  return REAL(fsync)(fd);
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags) {
  if (count(RENAMEAT2)) return -1;
  return REAL(renameat2)(olddirfd, oldpath, newdirfd, newpath, flags);
}

int unlinkat(int dirfd, const char *path, int flags) {
  if (count(UNLINKAT)) return -1;
  return REAL(unlinkat)(dirfd, path, flags);
}
