/* The C tests' one check: a failed condition is printed with its line and counted, and the program goes
 * on, so that one run under Wine names every failed check. Each program returns `failures`. */
#ifndef QORA_C_CHECKS_H
#define QORA_C_CHECKS_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                       \
  do {                                                         \
    if (!(condition)) {                                        \
      printf("failed at line %d: %s\n", __LINE__, #condition); \
      ++failures;                                              \
    }                                                          \
  } while (0)

#endif
