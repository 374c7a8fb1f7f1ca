/* Preloaded into truvel by the crash test to kill it at an exact point of
 * its writes: KILL_AT="call:n" sends SIGKILL to the process at the n-th
 * call of `call` (pwrite, fdatasync, fsync, renameat2 or unlinkat), before
 * the call is made. With KILL_COUNTS=path and no kill due, the number of
 * calls of each kind is written to path when the program ends, so that a
 * test can spread its kill points over a whole run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { PWRITE, FDATASYNC, FSYNC, RENAMEAT2, UNLINKAT, CALLS };
static const char *const names[CALLS] = {"pwrite", "fdatasync", "fsync", "renameat2", "unlinkat"};
static long counts[CALLS];

static void count(int call) {
  static int target = -1;
  static long at;
  if (target == -1) {
    target = CALLS;
    const char *spec = getenv("KILL_AT");
    const char *colon = spec ? strchr(spec, ':') : NULL;
    for (int i = 0; colon && i < CALLS; ++i)
      if ((size_t)(colon - spec) == strlen(names[i]) && strncmp(spec, names[i], strlen(names[i])) == 0) {
        target = i;
        at = atol(colon + 1);
      }
  }
  if (++counts[call] == at && call == target) kill(getpid(), SIGKILL);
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
  count(PWRITE);
  return REAL(pwrite)(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset) {
  count(PWRITE);
  return REAL(pwrite64)(fd, buf, n, offset);
}

int fdatasync(int fd) {
  count(FDATASYNC);
  return REAL(fdatasync)(fd);
}

int fsync(int fd) {
  count(FSYNC);
  return REAL(fsync)(fd);
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags) {
  count(RENAMEAT2);
  return REAL(renameat2)(olddirfd, oldpath, newdirfd, newpath, flags);
}

int unlinkat(int dirfd, const char *path, int flags) {
  count(UNLINKAT);
  return REAL(unlinkat)(dirfd, path, flags);
}
