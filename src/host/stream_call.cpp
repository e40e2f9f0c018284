// .Call entries that expose the counter-based streams to R, for the tests
// of their distributions and for the benchmarks.
#include <cmath>
#include <cstdint>
#include <cstring>

// The library's headers before R's, whose macros (`length`, `match`)
// would rewrite the standard headers they include.
#include "stream.h"
#include "threads.h"

#include <R.h>
#include <Rinternals.h>

#include "call_args.h"

namespace {

enum class Kind { Uniform, Normal, Gamma, Beta };

struct Key {
    std::uint64_t seed;
    std::uint32_t chain, block;
    std::uint64_t position;
};

// A whole number in [0, limit) held in a double.
bool wholeBelow(double x, double limit) {
    return std::isfinite(x) && x >= 0 && x < limit && x == std::floor(x);
}

// key = c(seed, chain, block, position): whole numbers, the seed and the
// position below 2^53, the chain and the block below 2^32. Raises an R
// error otherwise (nothing with a destructor is live in the callers).
Key readKey(SEXP key, const char *entry) {
    if (TYPEOF(key) != REALSXP || XLENGTH(key) != 4)
        Rf_error("%s: 'key' must be a double vector c(seed, chain, block, position)",
                 entry);
    const double *k = REAL(key);
    if (!wholeBelow(k[0], 0x1p53) || !wholeBelow(k[3], 0x1p53) ||
        !wholeBelow(k[1], 0x1p32) || !wholeBelow(k[2], 0x1p32))
        Rf_error("%s: 'key' must hold whole numbers >= 0: seed and position "
                 "below 2^53, chain and block below 2^32", entry);
    return Key{static_cast<std::uint64_t>(k[0]), static_cast<std::uint32_t>(k[1]),
               static_cast<std::uint32_t>(k[2]), static_cast<std::uint64_t>(k[3])};
}

// n: one whole number >= 0 (integer or double).
R_xlen_t readCount(SEXP n, const char *entry) {
    double v = NA_REAL;
    if (XLENGTH(n) == 1 && TYPEOF(n) == INTSXP && INTEGER(n)[0] != NA_INTEGER)
        v = INTEGER(n)[0];
    else if (XLENGTH(n) == 1 && TYPEOF(n) == REALSXP)
        v = REAL(n)[0];
    if (!wholeBelow(v, static_cast<double>(R_XLEN_T_MAX)))
        Rf_error("%s: 'n' must be one whole number >= 0", entry);
    return static_cast<R_xlen_t>(v);
}

}  // namespace

// n draws of one kind ("uniform", "normal", "gamma" with params = shape,
// "beta" with params = c(a, b)) from the stream of key, in the order drawn.
extern "C" SEXP mirelta_stream_draws(SEXP kind, SEXP n, SEXP params, SEXP key) {
    const char *entry = "mirelta stream draws";
    if (TYPEOF(kind) != STRSXP || XLENGTH(kind) != 1 ||
        STRING_ELT(kind, 0) == NA_STRING)
        Rf_error("%s: 'kind' must be one of \"uniform\", \"normal\", \"gamma\", \"beta\"",
                 entry);
    const char *name = CHAR(STRING_ELT(kind, 0));
    Kind k;
    R_xlen_t nParams;
    if (std::strcmp(name, "uniform") == 0) {
        k = Kind::Uniform; nParams = 0;
    } else if (std::strcmp(name, "normal") == 0) {
        k = Kind::Normal; nParams = 0;
    } else if (std::strcmp(name, "gamma") == 0) {
        k = Kind::Gamma; nParams = 1;
    } else if (std::strcmp(name, "beta") == 0) {
        k = Kind::Beta; nParams = 2;
    } else {
        Rf_error("%s: 'kind' must be one of \"uniform\", \"normal\", \"gamma\", \"beta\"",
                 entry);
    }
    if (TYPEOF(params) != REALSXP || XLENGTH(params) != nParams)
        Rf_error("%s: 'params' must be a double vector of length %d for \"%s\"",
                 entry, static_cast<int>(nParams), name);
    for (R_xlen_t i = 0; i < nParams; i++)
        if (!(std::isfinite(REAL(params)[i]) && REAL(params)[i] > 0))
            Rf_error("%s: the shapes in 'params' must be finite and > 0", entry);
    R_xlen_t count = readCount(n, entry);
    Key kk = readKey(key, entry);

    SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
    double *x = REAL(out);
    mirelta::Stream s(kk.seed, kk.chain, kk.block, kk.position);
    switch (k) {
        case Kind::Uniform: {
            // In pieces that an int counts, the same draws as one by one.
            const int lanes = mirelta::streamLanes();
            for (R_xlen_t i = 0; i < count;) {
                const R_xlen_t left = count - i;
                const int piece = left < (1 << 20) ? static_cast<int>(left) : 1 << 20;
                s.uniforms(x + i, piece, lanes);
                i += piece;
            }
            break;
        }
        case Kind::Normal:
            for (R_xlen_t i = 0; i < count; i++) x[i] = s.normal();
            break;
        case Kind::Gamma: {
            double shape = REAL(params)[0];
            for (R_xlen_t i = 0; i < count; i++) x[i] = s.gamma(shape);
            break;
        }
        case Kind::Beta: {
            double a = REAL(params)[0], b = REAL(params)[1];
            for (R_xlen_t i = 0; i < count; i++) x[i] = s.beta(a, b);
            break;
        }
    }
    UNPROTECT(1);
    return out;
}

// n uniforms in blocks of 256: block b holds the first draws of the stream
// (seed, chain, b, position), the blocks shared out among the threads in
// whatever order they come. The attribute "threads" is the number of
// threads the region ran on.
extern "C" SEXP mirelta_stream_fill_parallel(SEXP n, SEXP threads, SEXP key) {
    const char *entry = "mirelta stream fill";
    R_xlen_t count = readCount(n, entry);
    const int want = mirelta::clampThreads(mirelta::needThreadCount(threads, entry));
    Key kk = readKey(key, entry);
    const R_xlen_t blockSize = 256;
    R_xlen_t blocks = (count + blockSize - 1) / blockSize;
    if (blocks > static_cast<R_xlen_t>(UINT32_MAX) + 1)
        Rf_error("%s: 'n' needs more than 2^32 blocks", entry);

    SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
    double *x = REAL(out);
    const int lanes = mirelta::streamLanes();
    const int used = mirelta::runTeam(want, [&](const mirelta::TeamMember &member) {
        for (R_xlen_t b = member.claim(1); b < blocks; b = member.claim(1)) {
            mirelta::Stream s(kk.seed, kk.chain, static_cast<std::uint32_t>(b),
                              kk.position);
            R_xlen_t end = b * blockSize + blockSize;
            if (end > count) end = count;
            s.uniforms(x + b * blockSize, static_cast<int>(end - b * blockSize), lanes);
        }
    });
    Rf_setAttrib(out, Rf_install("threads"), Rf_ScalarInteger(used));
    UNPROTECT(1);
    return out;
}
