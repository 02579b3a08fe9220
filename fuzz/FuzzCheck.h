// What the fuzz targets check beyond "no crash": a failed check aborts, so libFuzzer and the
// replay both report the input.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                    \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

inline bool fuzzFinite(double v) {
    return std::isfinite(v);
}
