// The one way a fuzz target reports a broken property: a message and abort(),
// which libFuzzer saves as a crash and the replay runner turns into a failed
// test, in every build type (assert() is gone in release builds).
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)
