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

// Distinct degrees of freedom whose constants tLawConstants() keeps at
// hand: genes with missing values take a few distinct df, in any order.
constexpr int kKeptLaws = 16;

// Per gene, from its t law's degrees of freedom df: log B(df / 2, 1 / 2),
// log B((df - 2) / 2, 1 / 2) (the moment slab's) and the first bracket's
// width, in one R vector of three runs of n (no block of ours is held
// across the R calls here, which can raise); computed once for each df
// among the last kKeptLaws distinct ones, and copied for the genes that
// share it.
SEXP tLawConstants(const double *df, int n, bool moment) {
    SEXP constants = PROTECT(Rf_allocVector(REALSXP, 3 * static_cast<R_xlen_t>(n)));
    double *logBeta = REAL(constants), *logBetaLow = logBeta + n, *width = logBetaLow + n;
    double keptDf[kKeptLaws];
    int keptAt[kKeptLaws];  // a gene that holds that df's constants
    int kept = 0, next = 0;
    for (int i = 0; i < n; i++) {
        const double nu = df[i];
        int found = -1;
        for (int k = 0; k < kept && found < 0; k++)
            if (keptDf[k] == nu) found = keptAt[k];
        if (found >= 0) {
            logBeta[i] = logBeta[found];
            logBetaLow[i] = logBetaLow[found];
            width[i] = width[found];
            continue;
        }
        logBeta[i] = Rf_lbeta(nu / 2, 0.5);
        logBetaLow[i] = moment ? Rf_lbeta((nu - 2) / 2, 0.5) : 0;
        // The moment slab's tails are those of t with df - 2 degrees of freedom.
        width[i] = 12 + 4 * Rf_qt(0.999, moment ? nu - 2 : nu, 1, 0);
        // Only a df that compares equal to itself is kept (not a NaN).
        if (nu == nu) {
            keptDf[next] = nu;
            keptAt[next] = i;
            next = (next + 1) % kKeptLaws;
            if (kept < kKeptLaws) kept++;
        }
    }
    UNPROTECT(1);
    return constants;
}

// The slab family's code, 0 (normal) or 1 (moment), checked.
bool momentFamily(SEXP family, const char *entry) {
    if (TYPEOF(family) != INTSXP || XLENGTH(family) != 1 ||
        (INTEGER(family)[0] != 0 && INTEGER(family)[0] != 1))
        Rf_error("%s: 'family' must be 0 (normal) or 1 (moment)", entry);
    return INTEGER(family)[0] == 1;
}

// The Rao-Blackwell sums of a list of chains, matrices of one shape
// (nComp x nGen), each over its retained sweeps (above 0): their columns
// in `acc` (R_alloc'd).
const double **chainSums(SEXP accs, SEXP retained, const char *entry, int *nComp, int *nGen) {
    if (TYPEOF(accs) != VECSXP || XLENGTH(accs) < 1 || XLENGTH(accs) > INT_MAX)
        Rf_error("%s: 'accs' must be a list of one or more matrices", entry);
    const int nChains = static_cast<int>(XLENGTH(accs));
    mirelta::needReal(retained, nChains, entry, "retained");
    const double **acc =
        reinterpret_cast<const double **>(R_alloc(nChains, sizeof(const double *)));
    for (int c = 0; c < nChains; c++) {
        SEXP a = VECTOR_ELT(accs, c);
        SEXP dim = Rf_getAttrib(a, R_DimSymbol);
        if (TYPEOF(a) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
            (c > 0 && (INTEGER(dim)[0] != *nComp || INTEGER(dim)[1] != *nGen)))
            Rf_error("%s: 'accs' must hold double matrices of one shape", entry);
        *nComp = INTEGER(dim)[0];
        *nGen = INTEGER(dim)[1];
        if (!(REAL(retained)[c] > 0))
            Rf_error("%s: 'retained' must be above 0", entry);
        acc[c] = REAL_RO(a);
    }
    return acc;
}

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
    const bool moment = momentFamily(family, "mirelta quantile");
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
    int nComp = 0, nGen = 0;
    const double **acc = chainSums(accs, retained, entry, &nComp, &nGen);
    const int nChains = static_cast<int>(XLENGTH(accs));
    mirelta::needInt(first, 1, entry, "first");
    mirelta::needInt(count, 1, entry, "count");
    if (TYPEOF(spikeOnly) != LGLSXP || XLENGTH(spikeOnly) != 1 ||
        LOGICAL(spikeOnly)[0] == NA_LOGICAL)
        Rf_error("%s: 'spikeOnly' must be TRUE or FALSE", entry);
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
    SEXP constants = PROTECT(tLawConstants(m.df, m.nGen, m.moment));
    m.logBeta = REAL(constants);
    m.logBetaLow = m.logBeta + m.nGen;
    m.width = m.logBetaLow + m.nGen;
    mirelta::mixtureQuantiles(m, nProb, REAL(prob), REAL(out), REAL(atZero), nThreads);
    Rf_setAttrib(out, Rf_install("cdfAtZero"), atZero);
    UNPROTECT(3);
    return out;
}

namespace {

// One double per gene in each of d, v, D and s2post, and the slab's
// variance factors c; returns the number of genes.
int posteriorGenes(SEXP d, SEXP v, SEXP D, SEXP s2post, SEXP c, const char *entry) {
    if (TYPEOF(d) != REALSXP || XLENGTH(d) > INT_MAX)
        Rf_error("%s: 'd' must be a double vector", entry);
    const int n = static_cast<int>(XLENGTH(d));
    mirelta::needReal(v, n, entry, "v");
    mirelta::needReal(D, n, entry, "D");
    mirelta::needReal(s2post, n, entry, "s2post");
    if (TYPEOF(c) != REALSXP || XLENGTH(c) < 1 || XLENGTH(c) > INT_MAX)
        Rf_error("%s: 'c' must hold one or more doubles", entry);
    return n;
}

}  // namespace

// Each gene's posterior of the effect in every slab component (genes by
// components): the t laws' locations `mean` and scales `sd`, and the
// components' posterior means `effect`; and the laws' degrees of freedom
// `df`, one per gene.
extern "C" SEXP mirelta_effect_posterior(SEXP d, SEXP v, SEXP D, SEXP s2post, SEXP c,
                                         SEXP family) {
    const char *entry = "mirelta effect posterior";
    const int nGen = posteriorGenes(d, v, D, s2post, c, entry);
    const bool moment = momentFamily(family, entry);
    const int nSlab = static_cast<int>(XLENGTH(c));
    const char *names[] = {"mean", "sd", "effect", "df"};
    SEXP out = mirelta::newNamedList(names, 4);  // protected once
    double *parts[3];
    for (int j = 0; j < 3; j++)
        parts[j] = REAL(SET_VECTOR_ELT(out, j, Rf_allocMatrix(REALSXP, nGen, nSlab)));
    double *df = REAL(SET_VECTOR_ELT(out, 3, Rf_allocVector(REALSXP, nGen)));
    mirelta::componentPosteriors(nGen, nSlab, REAL(d), REAL(v), REAL(D), REAL(s2post),
                                 REAL(c), moment, parts[0], parts[1], parts[2], df);
    UNPROTECT(1);
    return out;
}

// The estimates of the usable genes on the model's scale (genes by shift,
// interval ends, local false sign rate and log odds; geneEstimates()) from
// the chains' Rao-Blackwell sums `accs` over their `retained` sweeps, the
// genes' d, v, D and s2post, the slab's variance factors c, the slab
// family, the log Bayes factors (genes by slab components) and the log
// shares; the genes on `threads` threads.
extern "C" SEXP mirelta_moderated_estimates(SEXP accs, SEXP retained, SEXP d, SEXP v, SEXP D,
                                            SEXP s2post, SEXP c, SEXP family, SEXP logBF,
                                            SEXP logShare, SEXP threads) {
    const char *entry = "mirelta estimates";
    int nComp = 0, nGen = 0;
    const double **acc = chainSums(accs, retained, entry, &nComp, &nGen);
    if (posteriorGenes(d, v, D, s2post, c, entry) != nGen)
        Rf_error("%s: 'd' must hold one double per column of 'accs'", entry);
    const int nSlab = static_cast<int>(XLENGTH(c));
    if (nComp != nSlab + 1)
        Rf_error("%s: 'accs' must have one row more than 'c' has components", entry);
    const bool moment = momentFamily(family, entry);
    SEXP dim = Rf_getAttrib(logBF, R_DimSymbol);
    if (TYPEOF(logBF) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
        INTEGER(dim)[0] != nGen || INTEGER(dim)[1] != nSlab)
        Rf_error("%s: 'logBF' must be a double matrix of genes by slab components", entry);
    mirelta::needReal(logShare, nComp, entry, "logShare");
    SEXP df = PROTECT(Rf_allocVector(REALSXP, nGen));
    for (int i = 0; i < nGen; i++) {
        REAL(df)[i] = mirelta::posteriorDf(REAL(D)[i], moment);
        if (!(REAL(df)[i] > (moment ? 2 : 0))) Rf_error("%s: 'D' must be above -1", entry);
    }
    SEXP constants = PROTECT(tLawConstants(REAL(df), nGen, moment));
    // A gene's estimates take microseconds: a thread is started for a
    // thousand genes or more.
    const int nThreads = mirelta::teamForWork(
        mirelta::clampThreads(mirelta::needThreadCount(threads, entry)),
        static_cast<double>(nGen), 1024);
    SEXP scratch = PROTECT(Rf_allocVector(
        REALSXP, static_cast<R_xlen_t>(nThreads) * mirelta::geneEstimateScratch(nSlab)));
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, nGen, 5));
    const double *logBeta = REAL(constants);
    const mirelta::GeneEstimateInputs in{nGen,
                                         nSlab,
                                         static_cast<int>(XLENGTH(accs)),
                                         acc,
                                         REAL(retained),
                                         REAL(d),
                                         REAL(v),
                                         REAL(D),
                                         REAL(s2post),
                                         REAL(df),
                                         REAL(c),
                                         moment,
                                         REAL(logBF),
                                         REAL(logShare),
                                         logBeta,
                                         logBeta + nGen,
                                         logBeta + 2 * static_cast<R_xlen_t>(nGen)};
    mirelta::geneEstimates(in, REAL(out), REAL(scratch), nThreads);
    UNPROTECT(4);
    return out;
}
