// Plain passes over a matrix of measurements (column-major doubles, NaN
// for a missing value) that the checks of the data make.
#ifndef MIRELTA_SCAN_H
#define MIRELTA_SCAN_H

#include <cstddef>

namespace mirelta {

// The number of the n values that are infinite (+Inf or -Inf).
std::size_t countInfinite(const double *m, std::size_t n);

// The 1-based position of the k-th (0-based) of `count` positions spread
// evenly over 1 ... n (count > 2, n > count), as R's round(seq(1, n,
// length.out = count)) gives it: the ends exactly, between them
// 1 + k * ((n - 1) / (count - 1)) rounded to the nearest whole number,
// halves to even.
double evenPosition(std::size_t k, std::size_t count, std::size_t n);

// The values of m that are not missing, at the even spread of `count`
// positions over its n values (all of them when n <= count), in order,
// into out; their number.
std::size_t evenSample(const double *m, std::size_t n, std::size_t count, double *out);

}  // namespace mirelta

#endif
