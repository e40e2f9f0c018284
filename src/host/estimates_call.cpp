// The .Call entries of the moderated model's estimates (moderated_estimates.h):
// the chains' averaged component probabilities, and the quantiles of the
// effect posteriors, with the t laws' constants that need R's gamma and
// quantile functions computed here, on the calling thread, once per
// distinct number of degrees of freedom.
#include <climits>
#include <cmath>

#include "threads.h"

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

#include "call_args.h"
#include "moderated_estimates.h"

namespace {

// The mixture of every gene from R's arguments, checked.
mirelta::EffectMixture mixtureOf(SEXP q0, SEXP q, SEXP mean, SEXP sd, SEXP df, SEXP family) {
    SEXP dim = Rf_getAttrib(q, R_DimSymbol);
    if (TYPEOF(q) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("mirelta quantile: 'q' must be a double matrix");
    const int nGen = INTEGER(dim)[0], nComp = INTEGER(dim)[1];
    if (TYPEOF(mean) != REALSXP || TYPEOF(sd) != REALSXP ||
        XLENGTH(mean) != XLENGTH(q) || XLENGTH(sd) != XLENGTH(q))
        Rf_error("mirelta quantile: 'mean' and 'sd' must be double matrices like 'q'");
    if (TYPEOF(q0) != REALSXP || TYPEOF(df) != REALSXP ||
        XLENGTH(q0) != nGen || XLENGTH(df) != nGen)
        Rf_error("mirelta quantile: 'q0' and 'df' must hold one double per gene");
    if (TYPEOF(family) != INTSXP || XLENGTH(family) != 1 ||
        (INTEGER(family)[0] != 0 && INTEGER(family)[0] != 1))
        Rf_error("mirelta quantile: 'family' must be 0 (normal) or 1 (moment)");
    const bool moment = INTEGER(family)[0] == 1;
    for (int i = 0; i < nGen; i++)
        if (!(REAL(df)[i] > (moment ? 2 : 0)))
            Rf_error("mirelta quantile: 'df' must be above %d", moment ? 2 : 0);
    return mirelta::EffectMixture{nGen,    nComp,   REAL(q0), REAL(q), REAL(mean), REAL(sd),
                                  REAL(df), moment, nullptr,  nullptr, nullptr};
}

}  // namespace

// The components' probabilities of `count` genes from gene `first` (from
// 1), averaged over the chains whose Rao-Blackwell sums `accs` holds (a
// list of matrices of components by genes, all of one shape) over their
// `retained` sweeps (above 0): a matrix of genes by components, or with
// `spikeOnly` the spike's probability alone, a vector.
extern "C" SEXP mirelta_component_means(SEXP accs, SEXP retained, SEXP first, SEXP count,
                                        SEXP spikeOnly) {
    const char *entry = "mirelta component means";
    if (TYPEOF(accs) != VECSXP || XLENGTH(accs) < 1 || XLENGTH(accs) > INT_MAX)
        Rf_error("%s: 'accs' must be a list of one or more matrices", entry);
    const int nChains = static_cast<int>(XLENGTH(accs));
    mirelta::needReal(retained, nChains, entry, "retained");
    mirelta::needInt(first, 1, entry, "first");
    mirelta::needInt(count, 1, entry, "count");
    if (TYPEOF(spikeOnly) != LGLSXP || XLENGTH(spikeOnly) != 1 ||
        LOGICAL(spikeOnly)[0] == NA_LOGICAL)
        Rf_error("%s: 'spikeOnly' must be TRUE or FALSE", entry);
    int nComp = 0, nGen = 0;
    const double **acc =
        reinterpret_cast<const double **>(R_alloc(nChains, sizeof(const double *)));
    for (int c = 0; c < nChains; c++) {
        SEXP a = VECTOR_ELT(accs, c);
        SEXP dim = Rf_getAttrib(a, R_DimSymbol);
        if (TYPEOF(a) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
            (c > 0 && (INTEGER(dim)[0] != nComp || INTEGER(dim)[1] != nGen)))
            Rf_error("%s: 'accs' must hold double matrices of one shape", entry);
        nComp = INTEGER(dim)[0];
        nGen = INTEGER(dim)[1];
        if (!(REAL(retained)[c] > 0))
            Rf_error("%s: 'retained' must be above 0", entry);
        acc[c] = REAL_RO(a);
    }
    const int from = INTEGER(first)[0], n = INTEGER(count)[0];
    if (nComp < 1 || from < 1 || n < 0 || n > nGen || from - 1 > nGen - n)
        Rf_error("%s: genes %d to %d are not within the %d of 'accs'", entry, from,
                 from + n - 1, nGen);
    const bool spike = LOGICAL(spikeOnly)[0] != 0;
    SEXP out = PROTECT(spike ? Rf_allocVector(REALSXP, n) : Rf_allocMatrix(REALSXP, n, nComp));
    mirelta::componentMeans(nComp, nChains, acc, REAL(retained),
                            static_cast<std::size_t>(from - 1), n, spike ? 1 : nComp,
                            REAL(out));
    UNPROTECT(1);
    return out;
}

// Quantiles `prob` of every gene's mixture (genes by probabilities), with
// each gene's F(0), which every quantile needs, in attribute "cdfAtZero";
// the genes on `threads` threads.
extern "C" SEXP mirelta_mixture_quantile(SEXP q0, SEXP q, SEXP mean, SEXP sd,
                                         SEXP df, SEXP family, SEXP prob, SEXP threads) {
    mirelta::EffectMixture m = mixtureOf(q0, q, mean, sd, df, family);
    if (TYPEOF(prob) != REALSXP || XLENGTH(prob) < 1)
        Rf_error("mirelta quantile: 'prob' must hold numbers between 0 and 1");
    const int nProb = static_cast<int>(XLENGTH(prob));
    for (int j = 0; j < nProb; j++)
        if (!(REAL(prob)[j] > 0 && REAL(prob)[j] < 1))
            Rf_error("mirelta quantile: 'prob' must hold numbers between 0 and 1");
    // A gene's quantiles take microseconds: a thread (whose start costs
    // tens of them) is started for a few hundred genes or more.
    const int nThreads = mirelta::teamForWork(
        mirelta::clampThreads(mirelta::needThreadCount(threads, "mirelta quantile")),
        static_cast<double>(m.nGen) * nProb, 512);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m.nGen, nProb));
    SEXP atZero = PROTECT(Rf_allocVector(REALSXP, m.nGen));
    // Per gene: log B(df / 2, 1 / 2), log B((df - 2) / 2, 1 / 2) and the
    // bracket's width, in one R vector (no block of ours is held across the
    // R calls below, which can raise).
    SEXP constants = PROTECT(Rf_allocVector(REALSXP, 3 * static_cast<R_xlen_t>(m.nGen)));
    double *logBeta = REAL(constants), *logBetaLow = logBeta + m.nGen, *width = logBetaLow + m.nGen;
    for (int i = 0; i < m.nGen; i++) {
        const double nu = m.df[i];
        if (i > 0 && nu == m.df[i - 1]) {
            logBeta[i] = logBeta[i - 1];
            logBetaLow[i] = logBetaLow[i - 1];
            width[i] = width[i - 1];
            continue;
        }
        logBeta[i] = Rf_lbeta(nu / 2, 0.5);
        logBetaLow[i] = m.moment ? Rf_lbeta((nu - 2) / 2, 0.5) : 0;
        // The moment slab's tails are those of t with df - 2 degrees of freedom.
        width[i] = 12 + 4 * Rf_qt(0.999, m.moment ? nu - 2 : nu, 1, 0);
    }
    m.logBeta = logBeta;
    m.logBetaLow = logBetaLow;
    m.width = width;
    mirelta::mixtureQuantiles(m, nProb, REAL(prob), REAL(out), REAL(atZero), nThreads);
    Rf_setAttrib(out, Rf_install("cdfAtZero"), atZero);
    UNPROTECT(3);
    return out;
}
