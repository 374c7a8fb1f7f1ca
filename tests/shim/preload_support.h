/* What the preloaded test libraries share: the real function behind one
 * they stand in for, and the optional mode argument of open and openat. */
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* The next definition of `symbol` (libc's); a missing one stops the program. */
static inline void *next(const char *symbol) {
  void *f = dlsym(RTLD_NEXT, symbol);
  if (!f) {
    fprintf(stderr, "preloaded test library: no %s\n", symbol);
    abort();
  }
  return f;
}

/* The mode argument is there only when a file may be created. */
#define MODE_ARG(flags, mode)              \
  do {                                     \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list ap;                          \
      va_start(ap, flags);                 \
      mode = va_arg(ap, mode_t);           \
      va_end(ap);                          \
    }                                      \
  } while (0)
