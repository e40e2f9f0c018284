// .Call entries that evaluate the effect models' formulas for one gene, so
// that R can check them against its own densities.
#include <climits>

#include <R.h>
#include <Rinternals.h>

#include "effect_model.h"

// The marginal model's log Bayes factor of slab against spike.
extern "C" SEXP mirelta_logbf(SEXP yRow, SEXP wi, SEXP betai, SEXP sgmYi,
                              SEXP sgmAlfa) {
    if (TYPEOF(yRow) != REALSXP || XLENGTH(yRow) > INT_MAX)
        Rf_error("mirelta logbf: 'yRow' must be a double vector");
    SEXP scalars[4] = {wi, betai, sgmYi, sgmAlfa};
    for (SEXP s : scalars)
        if (TYPEOF(s) != REALSXP || XLENGTH(s) != 1)
            Rf_error("mirelta logbf: the gene's constants must be single doubles");
    double sumDev = 0;
    double logBF = mirelta::Marginal::logBayesFactor(
        static_cast<int>(XLENGTH(yRow)), REAL(wi)[0], REAL(yRow), REAL(betai)[0],
        REAL(sgmYi)[0], REAL(sgmAlfa)[0], &sumDev);
    return Rf_ScalarReal(logBF);
}

// The log normal densities of d[k] around 0 with deviation sd[k], as the
// chunked pointwise sampler forms them.
extern "C" SEXP mirelta_logdens(SEXP d, SEXP sd) {
    if (TYPEOF(d) != REALSXP || TYPEOF(sd) != REALSXP ||
        XLENGTH(d) != XLENGTH(sd))
        Rf_error("mirelta logdens: 'd' and 'sd' must be double vectors of one length");
    R_xlen_t n = XLENGTH(d);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t k = 0; k < n; k++)
        REAL(out)[k] = mirelta::FormulaDensity::logDensity(
            REAL(d)[k], mirelta::FormulaDensity::scale(REAL(sd)[k]));
    UNPROTECT(1);
    return out;
}
