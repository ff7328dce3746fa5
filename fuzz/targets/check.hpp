// What a fuzz target does when the code under test and its model disagree:
// print both and abort, so that libFuzzer saves the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#define TAVRO_FUZZ_EXPECT(condition, ...)                                   \
    do {                                                                    \
        if (!(condition)) {                                                 \
            std::fprintf(stderr, "model mismatch: %s\n  ", #condition);     \
            std::fprintf(stderr, __VA_ARGS__);                              \
            std::fprintf(stderr, "\n");                                     \
            std::abort();                                                   \
        }                                                                   \
    } while (0)
