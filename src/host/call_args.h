// Checks of the arguments of the .Call entries: an R error that names the
// entry and the argument, raised before the entry holds anything.
#ifndef MIRELTA_CALL_ARGS_H
#define MIRELTA_CALL_ARGS_H

#include <R.h>
#include <Rinternals.h>

namespace mirelta {

inline void needReal(SEXP v, R_xlen_t n, const char *entry, const char *what) {
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != n)
        Rf_error("%s: '%s' must be a double vector of length %lld", entry,
                 what, static_cast<long long>(n));
}

inline void needInt(SEXP v, R_xlen_t n, const char *entry, const char *what) {
    if (TYPEOF(v) != INTSXP || XLENGTH(v) != n)
        Rf_error("%s: '%s' must be an integer vector of length %lld", entry,
                 what, static_cast<long long>(n));
}

// A thread count as asked: one integer, not NA (the caller brings it
// within what the machine offers, clampThreads).
inline int needThreadCount(SEXP threads, const char *entry) {
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 ||
        INTEGER(threads)[0] == NA_INTEGER)
        Rf_error("%s: 'threads' must be one integer", entry);
    return INTEGER(threads)[0];
}

// A new list of the `n` elements `names`, all NULL, protected once (the
// caller unprotects it).
inline SEXP newNamedList(const char *const *names, int n) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP given = PROTECT(Rf_allocVector(STRSXP, n));
    for (int k = 0; k < n; k++) SET_STRING_ELT(given, k, Rf_mkChar(names[k]));
    Rf_setAttrib(out, R_NamesSymbol, given);
    UNPROTECT(1);
    return out;
}

}  // namespace mirelta

#endif
