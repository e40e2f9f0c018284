/*
 * Counts infinities and draws an evenly spread sample without NaN; evenSample gets its places from
 * evenPosition only when the matrix holds more values than asked for.
 */
#include "scan.h"

#include <cmath>

#include "fp.h"

namespace mirelta {

std::size_t countInfinite(const double *m, std::size_t n) {
    std::size_t bad = 0;
    for (std::size_t k = 0; k < n; k++) bad += std::isinf(m[k]) ? 1 : 0;
    return bad;
}

double evenPosition(std::size_t k, std::size_t count, std::size_t n) {
    if (k == 0) return 1;
    if (k == count - 1) return static_cast<double>(n);
    const double step = (static_cast<double>(n) - 1) / static_cast<double>(count - 1);
    // For n = 6 and count = 3 the step is 2.5, so k = 1 gives 3.5, rounded to 4.
    return std::nearbyint(1 + static_cast<double>(k) * step);
}

std::size_t evenSample(const double *m, std::size_t n, std::size_t count, double *out) {
    std::size_t kept = 0;
    const bool all = n <= count;
    const std::size_t taken = all ? n : count;
    for (std::size_t k = 0; k < taken; k++) {
        const std::size_t at =
            all ? k : static_cast<std::size_t>(evenPosition(k, count, n)) - 1;
        const double v = m[at];
        // NaN is dropped without a replacement, so fewer than count values may return.
        if (!std::isnan(v)) out[kept++] = v;
    }
    return kept;
}

}  // namespace mirelta
