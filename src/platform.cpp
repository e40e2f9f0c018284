// The sampler repeats its reference arithmetic bit for bit, which holds
// only for IEEE 754 doubles and 32-bit two's-complement ints: refuse any
// other platform when the library is built.
#include <climits>
#include <limits>

#include "fp.h"

static_assert(std::numeric_limits<double>::is_iec559,
              "Mirelta needs IEEE 754 double precision");
static_assert(sizeof(int) == 4 && INT_MAX == 2147483647,
              "Mirelta needs 32-bit ints");
