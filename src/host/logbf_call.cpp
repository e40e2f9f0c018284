// .Call entry that evaluates the marginal model's log Bayes factor of one
// gene, so that R can check it against the multivariate normal densities.
#include <climits>

#include <R.h>
#include <Rinternals.h>

#include "effect_model.h"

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
