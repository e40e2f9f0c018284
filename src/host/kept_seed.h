// A copy of R's generator state (.Random.seed) kept with a chain held in
// native memory, so that the chain's state and the stream it continues on
// always go together.
#ifndef MIRELTA_KEPT_SEED_H
#define MIRELTA_KEPT_SEED_H

#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

namespace mirelta {

// The longest .Random.seed of R's generators (Mersenne-Twister's).
constexpr R_xlen_t kLongestSeed = 626;

struct KeptSeed {
    int *ints;   // the state after the chain's last chunk, or none yet
    int length;  // ints kept; 0 for none
    int room;    // ints the block holds
};

// Room for a state of n ints; false when the heap refuses.
inline bool keptSeedRoom(KeptSeed *k, R_xlen_t n) {
    if (n <= k->room) return true;
    int *bigger = static_cast<int *>(std::malloc(n * sizeof(int)));
    if (bigger == nullptr) return false;
    std::free(k->ints);
    k->ints = bigger;
    k->length = 0;
    k->room = static_cast<int>(n);
    return true;
}

// Copies the session's .Random.seed; false when the heap refuses. Calls
// nothing of R that can unwind.
inline bool keepSessionSeed(KeptSeed *k) {
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
    if (TYPEOF(seed) != INTSXP) return true;
    const R_xlen_t n = XLENGTH(seed);
    if (!keptSeedRoom(k, n)) return false;
    std::memcpy(k->ints, INTEGER(seed), n * sizeof(int));
    k->length = static_cast<int>(n);
    return true;
}

// The kept state as an R integer vector (unprotected), or R_NilValue.
inline SEXP keptSeedValue(const KeptSeed &k) {
    if (k.length == 0) return R_NilValue;
    SEXP seed = Rf_allocVector(INTSXP, k.length);
    std::memcpy(INTEGER(seed), k.ints, k.length * sizeof(int));
    return seed;
}

inline void releaseKeptSeed(KeptSeed *k) {
    std::free(k->ints);
    k->ints = nullptr;
    k->length = k->room = 0;
}

}  // namespace mirelta

#endif
