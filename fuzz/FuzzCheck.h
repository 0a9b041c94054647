#pragma once

// A broken promise of the code under test: a message on standard error and
// an abort, so that libFuzzer keeps the input and a test fails.

#include <cstdio>
#include <cstdlib>

#define LW_FUZZ_CHECK(condition)                                                              \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)
