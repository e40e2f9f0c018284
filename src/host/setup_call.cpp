// .Call entries for the moderated model's set-up: the table of component
// likelihoods, the maximum-likelihood shares and the objective of the
// variance prior's fit (moderated_setup.h).
#include <climits>

// The library's headers before R's, whose macros (`length`, `match`)
// would rewrite the standard headers they include.
#include "threads.h"

#include <R.h>
#include <Rinternals.h>

#include "call_args.h"
#include "moderated.h"
#include "moderated_setup.h"
#include "moderated_stats.h"
#include "residual_correlation.h"
#include "scan.h"

namespace {

const char *const kEntry = "mirelta moderated set-up";

// The threads of a step: the request, no more than the step's work pays
// for. A thread's start costs tens of microseconds on some systems (more
// on a busy machine), so a thread is started only for about half a
// millisecond of work or more: `items` of the step's work, `perThread` of
// which take about that long. The numbers never depend on the threads.
int threadsFor(SEXP threads, double items, double perThread) {
    return mirelta::teamForWork(mirelta::clampThreads(mirelta::needThreadCount(threads, kEntry)),
                                items, perThread);
}

// The genes of a table's call: t, v and D doubles of one length (at most
// INT_MAX), vbar one double.
int tableGenes(SEXP t, SEXP v, SEXP D, SEXP vbar) {
    if (TYPEOF(t) != REALSXP) Rf_error("%s: 't' must be a double vector", kEntry);
    const R_xlen_t n = XLENGTH(t);
    if (n > INT_MAX) Rf_error("%s: too many genes", kEntry);
    mirelta::needReal(v, n, kEntry, "v");
    mirelta::needReal(D, n, kEntry, "D");
    mirelta::needReal(vbar, 1, kEntry, "vbar");
    return static_cast<int>(n);
}

// A slab family's native code, 0 (normal) or 1 (moment).
int slabFamilyOf(SEXP family, const char *name) {
    mirelta::needInt(family, 1, kEntry, name);
    const int fam = INTEGER(family)[0];
    if (fam != mirelta::kNormalSlab && fam != mirelta::kMomentSlab)
        Rf_error("%s: '%s' must be 0 (normal) or 1 (moment)", kEntry, name);
    return fam;
}

}  // namespace

// list(logBF = genes x slabs, lik = (slabs + 1) x genes, spike first) for
// the moderated t, squared standard error factors and degrees of freedom
// of the genes, the slabs' variance factors of vbar and their family, on
// `threads` threads; logBF NULL unless `withLogBF`.
extern "C" SEXP mirelta_moderated_table(SEXP t, SEXP v, SEXP D, SEXP lambda,
                                        SEXP vbar, SEXP family, SEXP withLogBF,
                                        SEXP threads) {
    const int nGen = tableGenes(t, v, D, vbar);
    const int fam = slabFamilyOf(family, "family");
    if (TYPEOF(lambda) != REALSXP || XLENGTH(lambda) < 1 ||
        XLENGTH(lambda) >= mirelta::kMaxComponents)
        Rf_error("%s: 'lambda' must hold 1 to %d doubles", kEntry,
                 mirelta::kMaxComponents - 1);
    if (TYPEOF(withLogBF) != LGLSXP || XLENGTH(withLogBF) != 1 ||
        LOGICAL(withLogBF)[0] == NA_LOGICAL)
        Rf_error("%s: 'withLogBF' must be TRUE or FALSE", kEntry);
    const int nSlab = static_cast<int>(XLENGTH(lambda));
    const int nThreads = threadsFor(threads, static_cast<double>(nGen) * nSlab, 8192);
    const char *names[] = {"logBF", "lik"};
    SEXP out = mirelta::newNamedList(names, 2);
    double *logBF = LOGICAL(withLogBF)[0]
        ? REAL(SET_VECTOR_ELT(out, 0, Rf_allocMatrix(REALSXP, nGen, nSlab)))
        : nullptr;
    SEXP lik = SET_VECTOR_ELT(out, 1, Rf_allocMatrix(REALSXP, nSlab + 1, nGen));
    mirelta::componentLikelihoods(nGen, nSlab, REAL(t), REAL(v), REAL(D), REAL(lambda),
                                  REAL(vbar)[0], fam, logBF, REAL(lik), nThreads);
    UNPROTECT(1);
    return out;
}

// list(logBF = genes x slabs, lik = (slabs + 1) x genes, weights) of a
// null that is a mixture of t laws of the given scales, its weights from
// `iterations` EM steps beside the slab of fitLambda and fitFamily over
// an even spread of at most emGenes genes (moderated_setup.h), for the
// genes' moderated t, squared standard error factors and degrees of
// freedom, the model slab's variance factors of vbar and its family, on
// `threads` threads.
extern "C" SEXP mirelta_null_mixture_table(SEXP t, SEXP v, SEXP D, SEXP lambda, SEXP vbar,
                                           SEXP family, SEXP scales, SEXP fitLambda,
                                           SEXP fitFamily, SEXP iterations, SEXP emGenes,
                                           SEXP threads) {
    const int nGen = tableGenes(t, v, D, vbar);
    const int fam = slabFamilyOf(family, "family");
    const int fitFam = slabFamilyOf(fitFamily, "fitFamily");
    mirelta::needInt(iterations, 1, kEntry, "iterations");
    if (TYPEOF(lambda) != REALSXP || XLENGTH(lambda) < 1 ||
        XLENGTH(lambda) >= mirelta::kMaxComponents)
        Rf_error("%s: 'lambda' must hold 1 to %d doubles", kEntry,
                 mirelta::kMaxComponents - 1);
    if (TYPEOF(fitLambda) != REALSXP || XLENGTH(fitLambda) < 1)
        Rf_error("%s: 'fitLambda' must hold 1 or more doubles", kEntry);
    if (TYPEOF(scales) != REALSXP || XLENGTH(scales) < 1 ||
        XLENGTH(scales) + XLENGTH(fitLambda) > mirelta::kMaxComponents)
        Rf_error("%s: 'scales' must hold 1 or more doubles, with 'fitLambda' at most %d",
                 kEntry, mirelta::kMaxComponents);
    const int nSlab = static_cast<int>(XLENGTH(lambda));
    const int nScale = static_cast<int>(XLENGTH(scales));
    const int nFit = static_cast<int>(XLENGTH(fitLambda));
    const int nComp = nFit + nScale;
    const int steps = INTEGER(iterations)[0] > 0 ? INTEGER(iterations)[0] : 0;
    mirelta::needInt(emGenes, 1, kEntry, "emGenes");
    if (INTEGER(emGenes)[0] < 1) Rf_error("%s: 'emGenes' must be 1 or more", kEntry);
    const int emRead = INTEGER(emGenes)[0] < nGen ? INTEGER(emGenes)[0] : nGen;
    const int nThreads = threadsFor(threads, static_cast<double>(nGen) * nComp, 8192);
    const int emThreads =
        threadsFor(threads, static_cast<double>(emRead) * nComp * steps, 1 << 18);
    const char *names[] = {"logBF", "lik", "weights"};
    SEXP out = mirelta::newNamedList(names, 3);
    SEXP logBF = SET_VECTOR_ELT(out, 0, Rf_allocMatrix(REALSXP, nGen, nSlab));
    SEXP lik = SET_VECTOR_ELT(out, 1, Rf_allocMatrix(REALSXP, nSlab + 1, nGen));
    SEXP weights = SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, nScale));
    SEXP table = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(nComp) * nGen));
    SEXP top = PROTECT(Rf_allocVector(REALSXP, nGen));
    SEXP partial = PROTECT(Rf_allocVector(
        REALSXP, 2 * static_cast<R_xlen_t>(mirelta::setupBlocks(emRead)) * nComp));
    SEXP stamps = PROTECT(Rf_allocVector(
        INTSXP, mirelta::meetingInts(emThreads, mirelta::kEmSlotInts)));
    SEXP emTable = PROTECT(Rf_allocVector(
        REALSXP, emRead < nGen ? static_cast<R_xlen_t>(emRead) * nComp : 1));
    mirelta::nullMixtureLikelihoods(nGen, nSlab, REAL(t), REAL(v), REAL(D), REAL(lambda),
                                    REAL(vbar)[0], fam, nScale, REAL(scales), nFit,
                                    REAL(fitLambda), fitFam, steps, emRead, REAL(emTable),
                                    REAL(weights), REAL(logBF), REAL(lik), REAL(table),
                                    REAL(top), REAL(partial), INTEGER(stamps), nThreads,
                                    emThreads);
    UNPROTECT(6);
    return out;
}

// EM shares of the components for a table `lik` of components x genes, on
// `threads` threads.
extern "C" SEXP mirelta_em_shares(SEXP lik, SEXP iterations, SEXP threads) {
    SEXP dim = Rf_getAttrib(lik, R_DimSymbol);
    if (TYPEOF(lik) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("%s: 'lik' must be a double matrix", kEntry);
    mirelta::needInt(iterations, 1, kEntry, "iterations");
    const int nComp = INTEGER(dim)[0];
    const int nGen = INTEGER(dim)[1];
    if (nComp < 1) Rf_error("%s: 'lik' must have a row", kEntry);
    const int nThreads = threadsFor(
        threads, static_cast<double>(nGen) * nComp * INTEGER(iterations)[0], 1 << 18);
    if (nComp > mirelta::kMaxComponents)
        Rf_error("%s: 'lik' must have at most %d rows", kEntry, mirelta::kMaxComponents);
    SEXP share = PROTECT(Rf_allocVector(REALSXP, nComp));
    SEXP partial = PROTECT(Rf_allocVector(
        REALSXP, 2 * static_cast<R_xlen_t>(mirelta::setupBlocks(nGen)) * nComp));
    SEXP stamps = PROTECT(Rf_allocVector(
        INTSXP, mirelta::meetingInts(nThreads, mirelta::kEmSlotInts)));
    mirelta::emShares(nGen, nComp, REAL(lik), INTEGER(iterations)[0], REAL(share),
                      REAL(partial), INTEGER(stamps), nThreads);
    UNPROTECT(3);
    return share;
}

// c(objective, its gradient in log d0 and beta) of the variance prior's
// robust fit, for the genes' log variances ls2, the design X (genes x
// coefficients, its first column the intercept), the coefficients beta,
// d0, each gene's index `at` (from 0) among the distinct degrees of
// freedom nu, the lgamma and digamma of (nu + d0) / 2 and the constant
// terms `fixed` of those, the lgamma and digamma of d0 / 2, and the
// genes' wide log densities, on `threads` threads.
extern "C" SEXP mirelta_variance_fit(SEXP ls2, SEXP nu, SEXP X, SEXP beta, SEXP d0,
                                     SEXP at, SEXP lgNu, SEXP dgNu, SEXP lgD0, SEXP dgD0,
                                     SEXP fixed, SEXP wide, SEXP threads) {
    if (TYPEOF(ls2) != REALSXP) Rf_error("%s: 'ls2' must be a double vector", kEntry);
    const R_xlen_t n = XLENGTH(ls2);
    if (n > INT_MAX) Rf_error("%s: too many genes", kEntry);
    if (TYPEOF(beta) != REALSXP || XLENGTH(beta) < 1 || XLENGTH(beta) > 64)
        Rf_error("%s: 'beta' must hold 1 to 64 doubles", kEntry);
    const R_xlen_t nCoef = XLENGTH(beta);
    mirelta::needReal(X, n * nCoef, kEntry, "X");
    mirelta::needReal(d0, 1, kEntry, "d0");
    if (TYPEOF(lgNu) != REALSXP || XLENGTH(lgNu) < 1 || XLENGTH(lgNu) > INT_MAX)
        Rf_error("%s: 'lgNu' must be a double vector", kEntry);
    mirelta::needReal(dgNu, XLENGTH(lgNu), kEntry, "dgNu");
    mirelta::needReal(nu, XLENGTH(lgNu), kEntry, "nu");
    mirelta::needReal(fixed, XLENGTH(lgNu), kEntry, "fixed");
    mirelta::needInt(at, n, kEntry, "at");
    const int distinct = static_cast<int>(XLENGTH(lgNu));
    for (R_xlen_t i = 0; i < n; i++)
        if (INTEGER(at)[i] < 0 || INTEGER(at)[i] >= distinct)
            Rf_error("%s: 'at' must hold indices 0 to %d", kEntry, distinct - 1);
    mirelta::needReal(lgD0, 1, kEntry, "lgD0");
    mirelta::needReal(dgD0, 1, kEntry, "dgD0");
    mirelta::needReal(wide, n, kEntry, "wide");
    // A gene's terms take about a tenth of a microsecond (five exponentials
    // and logarithms): optim calls this some thirty times in a row.
    const int nThreads = threadsFor(threads, static_cast<double>(n), 4096);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, nCoef + 2));
    SEXP partial = PROTECT(Rf_allocVector(
        REALSXP,
        (static_cast<R_xlen_t>(mirelta::setupBlocks(static_cast<int>(n))) + 1) * (nCoef + 2)));
    REAL(out)[0] = mirelta::varianceFitObjective(
        static_cast<int>(n), static_cast<int>(nCoef), REAL(ls2), REAL(nu), REAL(X),
        REAL(beta), REAL(d0)[0], INTEGER(at), REAL(lgNu), REAL(dgNu), REAL(lgD0)[0],
        REAL(dgD0)[0],
        REAL(fixed), REAL(wide), REAL(out) + 1, REAL(partial), nThreads);
    UNPROTECT(2);
    return out;
}

namespace {

// A double matrix of genes by samples: its dimensions.
void needMatrix(SEXP m, const char *what, int *nGen, int *nCol) {
    SEXP dim = Rf_getAttrib(m, R_DimSymbol);
    if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("%s: '%s' must be a double matrix", kEntry, what);
    *nGen = INTEGER(dim)[0];
    *nCol = INTEGER(dim)[1];
}

}  // namespace

// list(sum, measured, constant) of every gene (row) of m: the sum of its
// measurements and their number, missing ones left out, and whether they
// are all equal (moderated_stats.h), on `threads` threads.
extern "C" SEXP mirelta_row_summaries(SEXP m, SEXP threads) {
    int nGen, nCol;
    needMatrix(m, "m", &nGen, &nCol);
    const int nThreads = threadsFor(threads, static_cast<double>(nGen) * nCol, 1 << 18);
    const char *names[] = {"sum", "measured", "constant"};
    SEXP out = mirelta::newNamedList(names, 3);
    SEXP sum = SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, nGen));
    SEXP measured = SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, nGen));
    SEXP constant = SET_VECTOR_ELT(out, 2, Rf_allocVector(LGLSXP, nGen));
    mirelta::rowSummaries(REAL_RO(m), nGen, nCol, REAL(sum), REAL(measured), LOGICAL(constant),
                          nThreads);
    UNPROTECT(1);
    return out;
}

// sum(is.infinite(m)) of a double vector m.
extern "C" SEXP mirelta_count_infinite(SEXP m) {
    if (TYPEOF(m) != REALSXP) Rf_error("%s: 'm' must be a double vector", kEntry);
    return Rf_ScalarReal(static_cast<double>(
        mirelta::countInfinite(REAL_RO(m), static_cast<std::size_t>(XLENGTH(m)))));
}

// The values of the double vector m that are not missing, at an even
// spread of `count` positions over it (all of them when it is no longer):
// v <- m[round(seq(1, length(m), length.out = count))]; v[!is.na(v)].
extern "C" SEXP mirelta_even_sample(SEXP m, SEXP count) {
    if (TYPEOF(m) != REALSXP) Rf_error("%s: 'm' must be a double vector", kEntry);
    if (TYPEOF(count) != INTSXP || XLENGTH(count) != 1 || INTEGER(count)[0] < 3)
        Rf_error("%s: 'count' must be one whole number of 3 or more", kEntry);
    const std::size_t n = static_cast<std::size_t>(XLENGTH(m));
    const std::size_t want = static_cast<std::size_t>(INTEGER(count)[0]);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n < want ? n : want)));
    const std::size_t kept = mirelta::evenSample(REAL_RO(m), n, want, REAL(out));
    out = Rf_xlengthgets(out, static_cast<R_xlen_t>(kept));
    UNPROTECT(1);
    return out;
}

// sum((m - centre)^2, na.rm = TRUE).
extern "C" SEXP mirelta_squares_about(SEXP m, SEXP centre) {
    if (TYPEOF(m) != REALSXP) Rf_error("%s: 'm' must be a double vector", kEntry);
    mirelta::needReal(centre, 1, kEntry, "centre");
    return Rf_ScalarReal(mirelta::squaresAbout(REAL_RO(m), static_cast<std::size_t>(XLENGTH(m)),
                                               REAL(centre)[0]));
}

// c(sum((x - centre)^2, na.rm = TRUE), the same of y).
extern "C" SEXP mirelta_squares_about_both(SEXP x, SEXP y, SEXP centre) {
    if (TYPEOF(x) != REALSXP) Rf_error("%s: 'x' must be a double vector", kEntry);
    if (TYPEOF(y) != REALSXP) Rf_error("%s: 'y' must be a double vector", kEntry);
    mirelta::needReal(centre, 1, kEntry, "centre");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    mirelta::squaresAboutBoth(REAL_RO(x), static_cast<std::size_t>(XLENGTH(x)), REAL_RO(y),
                              static_cast<std::size_t>(XLENGTH(y)), REAL(centre)[0],
                              REAL(out), REAL(out) + 1);
    UNPROTECT(1);
    return out;
}

// list(n, W, mean, ss) of one group of measurements m scaled to
// (m - centre) / scale, with gene weights w and observation weights ow (a
// matrix of m's shape, or NULL); `plain` when m has no missing value and
// there are no observation weights (moderated_stats.h).
extern "C" SEXP mirelta_group_stats(SEXP m, SEXP ow, SEXP centre, SEXP scale, SEXP w,
                                    SEXP plain, SEXP threads) {
    int nGen, nCol;
    needMatrix(m, "m", &nGen, &nCol);
    if (ow != R_NilValue) mirelta::needReal(ow, XLENGTH(m), kEntry, "ow");
    mirelta::needReal(centre, 1, kEntry, "centre");
    mirelta::needReal(scale, 1, kEntry, "scale");
    mirelta::needReal(w, nGen, kEntry, "w");
    if (TYPEOF(plain) != LGLSXP || XLENGTH(plain) != 1 || LOGICAL(plain)[0] == NA_LOGICAL)
        Rf_error("%s: 'plain' must be TRUE or FALSE", kEntry);
    const bool isPlain = LOGICAL(plain)[0] != 0;
    if (isPlain && ow != R_NilValue)
        Rf_error("%s: plain statistics take no observation weights", kEntry);
    const int nThreads = threadsFor(threads, static_cast<double>(nGen) * nCol, 1 << 17);
    const char *names[] = {"n", "W", "mean", "ss"};
    SEXP out = mirelta::newNamedList(names, 4);
    double *cols[4];
    for (int j = 0; j < 4; j++) cols[j] = REAL(SET_VECTOR_ELT(out, j, Rf_allocVector(REALSXP, nGen)));
    mirelta::groupStatistics(REAL_RO(m), ow == R_NilValue ? nullptr : REAL_RO(ow), nGen, nCol,
                             REAL(centre)[0], REAL(scale)[0], REAL(w), isPlain, cols[0],
                             cols[1], cols[2], cols[3], nThreads);
    UNPROTECT(1);
    return out;
}

// sum(crossprod(R)^2) for R the unit residuals within the groups of the
// genes `rows` (1-based) of x and y, measured on every array
// (residual_correlation.h), on `threads` threads.
extern "C" SEXP mirelta_residual_squares(SEXP x, SEXP y, SEXP rows, SEXP threads) {
    int nGen, nx, nGenY, ny;
    needMatrix(x, "x", &nGen, &nx);
    needMatrix(y, "y", &nGenY, &ny);
    if (nGenY != nGen) Rf_error("%s: 'x' and 'y' must have the same genes", kEntry);
    if (TYPEOF(rows) != INTSXP) Rf_error("%s: 'rows' must be an integer vector", kEntry);
    const R_xlen_t nRows = XLENGTH(rows);
    if (nRows > INT_MAX || nx < 1 || ny < 1 ||
        static_cast<double>(nx + ny) * (nx + ny) > 1e9)
        Rf_error("%s: too many genes or arrays for the residual correlation", kEntry);
    for (R_xlen_t l = 0; l < nRows; l++)
        if (INTEGER(rows)[l] < 1 || INTEGER(rows)[l] > nGen)
            Rf_error("%s: 'rows' must hold genes 1 to %d", kEntry, nGen);
    const int nCol = nx + ny;
    const int nThreads =
        threadsFor(threads, static_cast<double>(nRows) * nCol * nCol / 2, 1 << 20);
    SEXP unit = PROTECT(Rf_allocVector(
        REALSXP, static_cast<R_xlen_t>(nRows) * mirelta::residualStride(nCol)));
    SEXP c = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(nCol) * nCol));
    SEXP acc = PROTECT(Rf_allocVector(
        REALSXP, static_cast<R_xlen_t>(nThreads) * mirelta::kProductTile * mirelta::kProductTile));
    SEXP zeroBased = PROTECT(Rf_allocVector(INTSXP, nRows));
    for (R_xlen_t l = 0; l < nRows; l++) INTEGER(zeroBased)[l] = INTEGER(rows)[l] - 1;
    const double s = mirelta::residualCrossSquares(
        REAL_RO(x), REAL_RO(y), nGen, nx, ny, INTEGER(zeroBased), static_cast<int>(nRows),
        REAL(unit), REAL(c), REAL(acc), nThreads);
    UNPROTECT(4);
    return Rf_ScalarReal(s);
}
