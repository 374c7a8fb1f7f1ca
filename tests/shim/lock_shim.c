/* Preloaded into truvel by the board-writer tests: each time the program
 * is about to wait for a write lock on a file (fcntl F_SETLKW), it tells
 * the test and waits for its word, so that a board program can change the
 * board at that very moment. Before the real call it writes the locked
 * file's last path component and a LF to the FIFO named by LOCK_SHIM_TELL,
 * then reads one byte from the FIFO named by LOCK_SHIM_WAIT. Without both
 * every call goes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Opened on first use and kept; -2 when not asked for. */
static int opened(const char *name, int flags, int *fd) {
  if (*fd == -1) {
    const char *path = getenv(name);
    *fd = path && *path ? open(path, flags | O_CLOEXEC) : -2;
    if (*fd == -1) abort();
  }
  return *fd;
}

static void hand_over(int fd) {
  static int tell = -1, wait = -1;
  int saved = errno;
  if (opened("LOCK_SHIM_TELL", O_WRONLY, &tell) < 0 || opened("LOCK_SHIM_WAIT", O_RDONLY, &wait) < 0) {
    errno = saved;
    return;
  }
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  const char *slash = strrchr(path, '/');
  const char *last = slash ? slash + 1 : path;
  char line[4200];
  int len = snprintf(line, sizeof line, "%s\n", last);
  /* truvel's wake-up signal for a bounded wait may come meanwhile. */
  ssize_t done;
  while ((done = write(tell, line, (size_t)len)) < 0 && errno == EINTR) {
  }
  if (done != len) abort();
  char go;
  while ((done = read(wait, &go, 1)) < 0 && errno == EINTR) {
  }
  if (done != 1) abort();
  errno = saved;
}

typedef int (*fcntl_fn)(int, int, ...);

static int forward(const char *symbol, int fd, int cmd, void *arg) {
  static fcntl_fn real[2];
  int i = strcmp(symbol, "fcntl") == 0 ? 0 : 1;
  if (!real[i]) real[i] = (fcntl_fn)dlsym(RTLD_NEXT, symbol);
  if (cmd == F_SETLKW && arg && ((struct flock *)arg)->l_type == F_WRLCK) hand_over(fd);
  return real[i](fd, cmd, arg);
}

/* Every command's third argument fits a pointer-sized slot. */
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return forward("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  return forward("fcntl64", fd, cmd, arg);
}
