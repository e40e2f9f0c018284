// .Call entries for the moderated model's set-up: the table of component
// likelihoods, the maximum-likelihood shares, and the objective of the
// variance prior's fit and its search (moderated_setup.h).
#include <climits>
#include <cmath>
#include <csetjmp>
#include <type_traits>

// The library's headers before R's, whose macros (`length`, `match`)
// would rewrite the standard headers they include.
#include "threads.h"

#include <R.h>
#include <R_ext/Applic.h>
#include <Rinternals.h>
#include <Rmath.h>
// Rmath.h names its functions Rf_lgammafn, Rf_digamma ... through macros
// of their short names; beta is a coefficient here.
#undef beta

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

namespace {

// The genes of the variance prior's fit, checked (VarianceFit without its
// point): the genes' log variances ls2, the design X (genes x nCoef, its
// first column the intercept), each gene's index `at` (from 0) among the
// distinct degrees of freedom nu, the constant terms `fixed` of those, and
// the genes' wide log densities.
mirelta::VarianceFit varianceFitGenes(SEXP ls2, SEXP nu, SEXP X, SEXP at, SEXP fixed,
                                      SEXP wide, R_xlen_t nCoef) {
    if (TYPEOF(ls2) != REALSXP) Rf_error("%s: 'ls2' must be a double vector", kEntry);
    const R_xlen_t n = XLENGTH(ls2);
    if (n > INT_MAX) Rf_error("%s: too many genes", kEntry);
    if (nCoef < 1 || nCoef > 64) Rf_error("%s: the fit takes 1 to 64 coefficients", kEntry);
    mirelta::needReal(X, n * nCoef, kEntry, "X");
    if (TYPEOF(nu) != REALSXP || XLENGTH(nu) < 1 || XLENGTH(nu) > INT_MAX)
        Rf_error("%s: 'nu' must be a double vector", kEntry);
    mirelta::needReal(fixed, XLENGTH(nu), kEntry, "fixed");
    mirelta::needInt(at, n, kEntry, "at");
    const int distinct = static_cast<int>(XLENGTH(nu));
    for (R_xlen_t i = 0; i < n; i++)
        if (INTEGER(at)[i] < 0 || INTEGER(at)[i] >= distinct)
            Rf_error("%s: 'at' must hold indices 0 to %d", kEntry, distinct - 1);
    mirelta::needReal(wide, n, kEntry, "wide");
    mirelta::VarianceFit fit{};
    fit.n = static_cast<int>(n);
    fit.nCoef = static_cast<int>(nCoef);
    fit.ls2 = REAL(ls2);
    fit.nu = REAL(nu);
    fit.X = REAL(X);
    fit.at = INTEGER(at);
    fit.fixed = REAL(fixed);
    fit.wide = REAL(wide);
    return fit;
}

// The scratch of the fit's block sums (varianceFitObjective's `partial`).
SEXP varianceFitScratch(const mirelta::VarianceFit &fit) {
    return Rf_allocVector(REALSXP, (static_cast<R_xlen_t>(mirelta::setupBlocks(fit.n)) + 1) *
                                       (fit.nCoef + 2));
}

// The threads of `evaluations` of the fit on one team: a gene's terms take
// about a tenth of a microsecond (five exponentials and logarithms).
int varianceFitThreads(SEXP threads, const mirelta::VarianceFit &fit, double evaluations) {
    return mirelta::teamForBlocks(threadsFor(threads, evaluations * fit.n, 4096),
                                  mirelta::setupBlocks(fit.n));
}

}  // namespace

// c(objective, its gradient in log d0 and beta) of the variance prior's
// robust fit (varianceFitGenes) at the coefficients beta and d0, given the
// lgamma and digamma of (nu + d0) / 2 per distinct nu and of d0 / 2, on
// `threads` threads.
extern "C" SEXP mirelta_variance_fit(SEXP ls2, SEXP nu, SEXP X, SEXP beta, SEXP d0,
                                     SEXP at, SEXP lgNu, SEXP dgNu, SEXP lgD0, SEXP dgD0,
                                     SEXP fixed, SEXP wide, SEXP threads) {
    if (TYPEOF(beta) != REALSXP) Rf_error("%s: 'beta' must be a double vector", kEntry);
    mirelta::VarianceFit fit = varianceFitGenes(ls2, nu, X, at, fixed, wide, XLENGTH(beta));
    mirelta::needReal(d0, 1, kEntry, "d0");
    mirelta::needReal(lgNu, XLENGTH(nu), kEntry, "lgNu");
    mirelta::needReal(dgNu, XLENGTH(nu), kEntry, "dgNu");
    mirelta::needReal(lgD0, 1, kEntry, "lgD0");
    mirelta::needReal(dgD0, 1, kEntry, "dgD0");
    const int nThreads = varianceFitThreads(threads, fit, 1);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, fit.nCoef + 2));
    SEXP partial = PROTECT(varianceFitScratch(fit));
    REAL(out)[0] = mirelta::varianceFitObjective(
        fit.n, fit.nCoef, fit.ls2, fit.nu, fit.X, REAL(beta), REAL(d0)[0], fit.at,
        REAL(lgNu), REAL(dgNu), REAL(lgD0)[0], REAL(dgD0)[0], fit.fixed, fit.wide,
        REAL(out) + 1, REAL(partial), nThreads);
    UNPROTECT(2);
    return out;
}

namespace {

// optim()'s settings for method "L-BFGS-B": the corrections kept, the
// tolerance factor of the objective's decrease, that of the projected
// gradient, the most iterations, and no trace.
constexpr int kSearchCorrections = 5;
constexpr double kSearchFactr = 1e7;
constexpr double kSearchPgtol = 0;
constexpr int kSearchMaxIter = 100;
// A search's evaluations, about: its team starts once for them all.
constexpr double kSearchEvaluations = 20;

// The variance prior's fit as R's L-BFGS-B searches it, over p = (log d0,
// beta): at each new point the terms of d0 are taken (R's lgamma and
// digamma, as R's own functions give them) and the team sums the genes'
// terms in one step; the value and gradient of the last point are kept,
// since the search asks for the one and then the other at the same point.
struct VarianceSearch {
    mirelta::VarianceFit fit;
    int distinct;
    int nPar;
    double *x, *lower, *upper;  // the search's point (its optimum at the end), bounds
    int *nbd;                   // each parameter's kind of bounds, as optim() sets them
    double *lgNu, *dgNu;        // per distinct nu, at the last point
    double *last, *grad;        // the last point and the gradient there
    double *partial;
    double value;
    bool have;
    void (*step)(void *);  // one step of the team, its data stepData
    void *stepData;
    bool jumped;
    std::jmp_buf back;
};

// The value and gradient at p, taken unless p is the last point.
void evaluateSearch(VarianceSearch *s, const double *p) {
    bool same = s->have;
    for (int j = 0; same && j < s->nPar; j++) same = p[j] == s->last[j];
    if (same) return;
    const double d0 = std::exp(p[0]);
    for (int k = 0; k < s->distinct; k++) {
        const double half = (s->fit.nu[k] + d0) / 2;
        s->lgNu[k] = Rf_lgammafn(half);
        s->dgNu[k] = Rf_digamma(half);
    }
    for (int j = 0; j < s->nPar; j++) s->last[j] = p[j];
    s->fit.d0 = d0;
    s->fit.lgD0 = Rf_lgammafn(d0 / 2);
    s->fit.dgD0 = Rf_digamma(d0 / 2);
    s->step(s->stepData);
    s->value = mirelta::varianceFitTotal(s->fit, s->partial, s->grad);
    s->have = true;
}

double searchValue(int, double *p, void *ex) {
    VarianceSearch *s = static_cast<VarianceSearch *>(ex);
    evaluateSearch(s, p);
    return s->value;
}

void searchGradient(int, double *p, double *g, void *ex) {
    VarianceSearch *s = static_cast<VarianceSearch *>(ex);
    evaluateSearch(s, p);
    for (int j = 0; j < s->nPar; j++) g[j] = s->grad[j];
}

SEXP runSearch(void *data) {
    VarianceSearch *s = static_cast<VarianceSearch *>(data);
    double value;
    int fail, fnCount, grCount;
    char msg[60];
    lbfgsb(s->nPar, kSearchCorrections, s->x, s->lower, s->upper, s->nbd, &value, searchValue,
           searchGradient, &fail, s, kSearchFactr, kSearchPgtol, &fnCount, &grCount,
           kSearchMaxIter, msg, 0, 10);
    return R_NilValue;
}

// Should the search unwind (it raises no error of its own: the objective
// is always finite), control comes back here first, so that the team is
// joined before the unwind goes on.
void backOnJump(void *data, Rboolean jump) {
    if (jump) std::longjmp(static_cast<VarianceSearch *>(data)->back, 1);
}

}  // namespace

// The variance prior's fitted parameters (log d0, beta): R's L-BFGS-B, as
// optim(start, value, gradient, method = "L-BFGS-B", lower, upper) runs
// it, over the objective of mirelta_variance_fit, on one team of up to
// `threads` threads held for the whole search.
extern "C" SEXP mirelta_variance_fit_search(SEXP ls2, SEXP nu, SEXP X, SEXP at, SEXP fixed,
                                            SEXP wide, SEXP start, SEXP lower, SEXP upper,
                                            SEXP threads) {
    if (TYPEOF(start) != REALSXP || XLENGTH(start) < 2)
        Rf_error("%s: 'start' must hold log d0 and at least one coefficient", kEntry);
    const int nPar = static_cast<int>(XLENGTH(start));
    VarianceSearch search{};
    search.fit = varianceFitGenes(ls2, nu, X, at, fixed, wide, nPar - 1);
    mirelta::needReal(lower, nPar, kEntry, "lower");
    mirelta::needReal(upper, nPar, kEntry, "upper");
    search.distinct = static_cast<int>(XLENGTH(nu));
    search.nPar = nPar;
    const int nThreads = varianceFitThreads(threads, search.fit, kSearchEvaluations);
    // Everything the search writes, taken before the team starts.
    SEXP out = PROTECT(Rf_duplicate(start));
    SEXP partial = PROTECT(varianceFitScratch(search.fit));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 4 * static_cast<R_xlen_t>(nPar) +
                                                    2 * static_cast<R_xlen_t>(search.distinct)));
    SEXP nbd = PROTECT(Rf_allocVector(INTSXP, nPar));
    SEXP token = PROTECT(R_MakeUnwindCont());
    search.x = REAL(out);
    search.partial = REAL(partial);
    search.lower = REAL(work);
    search.upper = search.lower + nPar;
    search.last = search.upper + nPar;
    search.grad = search.last + nPar;
    search.lgNu = search.grad + nPar;
    search.dgNu = search.lgNu + search.distinct;
    search.nbd = INTEGER(nbd);
    // Each point's beta and terms of nu are read where the search leaves them.
    search.fit.beta = search.last + 1;
    search.fit.lgNu = search.lgNu;
    search.fit.dgNu = search.dgNu;
    for (int j = 0; j < nPar; j++) {
        search.lower[j] = REAL(lower)[j];
        search.upper[j] = REAL(upper)[j];
        const bool low = std::isfinite(search.lower[j]), up = std::isfinite(search.upper[j]);
        search.nbd[j] = low ? (up ? 2 : 1) : (up ? 3 : 0);
    }
    mirelta::runTeamSteps(
        nThreads,
        [&](const mirelta::TeamMember &member) {
            mirelta::varianceFitTerms(member, search.fit, search.partial);
        },
        [&](auto &next) {
            using Next = typename std::remove_reference<decltype(next)>::type;
            search.step = [](void *p) { (*static_cast<Next *>(p))(); };
            search.stepData = &next;
            if (setjmp(search.back) == 0)
                R_UnwindProtect(runSearch, &search, backOnJump, &search, token);
            else
                search.jumped = true;
        });
    if (search.jumped) R_ContinueUnwind(token);
    UNPROTECT(5);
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
