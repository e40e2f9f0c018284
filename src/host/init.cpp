// Registration of the native routines with R.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "mirelta.h"

// The twenty arguments of Gibbs as .C must pass them: R refuses any other
// type with its own error before the sampler runs. Lengths cannot be seen
// here (?Gibbs says which the caller must give). The two reserved ones are
// never read, but .C coerces to a declared type and takes no "any" here, so
// they are declared double.
static R_NativePrimitiveArgType gibbsTypes[20] = {
    INTSXP,  INTSXP,  INTSXP,  INTSXP,   // nGen, nX, nY, nIter
    REALSXP, REALSXP, REALSXP,           // w, X, Y
    REALSXP, REALSXP, REALSXP,           // alfa, beta, sgmAlfa
    REALSXP, REALSXP, REALSXP,           // aSgm, bSgm, rho
    REALSXP, REALSXP, REALSXP,           // muPi, phiPi, kRho
    REALSXP,                             // reservedA: never read
    REALSXP,                             // burnIn
    REALSXP,                             // reservedB: never read
    REALSXP};                            // probAlfa

static const R_CMethodDef cMethods[] = {
    {"Gibbs", (DL_FUNC)&Gibbs, 20, gibbsTypes},
    {nullptr, nullptr, 0, nullptr}};

extern "C" SEXP mirelta_chain(SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_chunk(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_chain_state(SEXP);
extern "C" SEXP mirelta_chain_release(SEXP);
extern "C" SEXP mirelta_moderated_release(SEXP);
extern "C" SEXP mirelta_moderated_finish(SEXP);
extern "C" SEXP mirelta_logbf(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_logdens(SEXP, SEXP);
extern "C" SEXP mirelta_stream_draws(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_chain(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_chunk(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_state(SEXP);
extern "C" SEXP mirelta_moderated_check(SEXP, SEXP);
extern "C" SEXP mirelta_moderated_progress(SEXP, SEXP);
extern "C" SEXP mirelta_moderated_floor(SEXP, SEXP);
extern "C" SEXP mirelta_row_summaries(SEXP, SEXP);
extern "C" SEXP mirelta_squares_about(SEXP, SEXP);
extern "C" SEXP mirelta_count_infinite(SEXP);
extern "C" SEXP mirelta_even_sample(SEXP, SEXP);
extern "C" SEXP mirelta_squares_about_both(SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_group_stats(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_residual_squares(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_mixture_quantile(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_component_means(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_effect_posterior(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_estimates(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                            SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_variance_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_variance_fit_search(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_hold_sigint(SEXP, SEXP);
extern "C" SEXP mirelta_stream_fill_parallel(SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_table(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_em_shares(SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_null_mixture_table(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                           SEXP, SEXP, SEXP);

// .Call routines: one line each.
static const R_CallMethodDef callMethods[] = {
    {"mirelta_chain", (DL_FUNC)&mirelta_chain, 3},
    {"mirelta_chunk", (DL_FUNC)&mirelta_chunk, 6},
    {"mirelta_chain_state", (DL_FUNC)&mirelta_chain_state, 1},
    {"mirelta_chain_release", (DL_FUNC)&mirelta_chain_release, 1},
    {"mirelta_moderated_release", (DL_FUNC)&mirelta_moderated_release, 1},
    {"mirelta_moderated_finish", (DL_FUNC)&mirelta_moderated_finish, 1},
    {"mirelta_logbf", (DL_FUNC)&mirelta_logbf, 5},
    {"mirelta_logdens", (DL_FUNC)&mirelta_logdens, 2},
    {"mirelta_stream_draws", (DL_FUNC)&mirelta_stream_draws, 4},
    {"mirelta_moderated_chain", (DL_FUNC)&mirelta_moderated_chain, 5},
    {"mirelta_moderated_chunk", (DL_FUNC)&mirelta_moderated_chunk, 4},
    {"mirelta_moderated_state", (DL_FUNC)&mirelta_moderated_state, 1},
    {"mirelta_moderated_check", (DL_FUNC)&mirelta_moderated_check, 2},
    {"mirelta_moderated_progress", (DL_FUNC)&mirelta_moderated_progress, 2},
    {"mirelta_moderated_floor", (DL_FUNC)&mirelta_moderated_floor, 2},
    {"mirelta_row_summaries", (DL_FUNC)&mirelta_row_summaries, 2},
    {"mirelta_squares_about", (DL_FUNC)&mirelta_squares_about, 2},
    {"mirelta_count_infinite", (DL_FUNC)&mirelta_count_infinite, 1},
    {"mirelta_even_sample", (DL_FUNC)&mirelta_even_sample, 2},
    {"mirelta_squares_about_both", (DL_FUNC)&mirelta_squares_about_both, 3},
    {"mirelta_group_stats", (DL_FUNC)&mirelta_group_stats, 7},
    {"mirelta_residual_squares", (DL_FUNC)&mirelta_residual_squares, 4},
    {"mirelta_mixture_quantile", (DL_FUNC)&mirelta_mixture_quantile, 8},
    {"mirelta_component_means", (DL_FUNC)&mirelta_component_means, 5},
    {"mirelta_effect_posterior", (DL_FUNC)&mirelta_effect_posterior, 6},
    {"mirelta_moderated_estimates", (DL_FUNC)&mirelta_moderated_estimates, 11},
    {"mirelta_variance_fit", (DL_FUNC)&mirelta_variance_fit, 13},
    {"mirelta_variance_fit_search", (DL_FUNC)&mirelta_variance_fit_search, 10},
    {"mirelta_hold_sigint", (DL_FUNC)&mirelta_hold_sigint, 2},
    {"mirelta_stream_fill_parallel", (DL_FUNC)&mirelta_stream_fill_parallel, 3},
    {"mirelta_moderated_table", (DL_FUNC)&mirelta_moderated_table, 8},
    {"mirelta_em_shares", (DL_FUNC)&mirelta_em_shares, 3},
    {"mirelta_null_mixture_table", (DL_FUNC)&mirelta_null_mixture_table, 12},
    {nullptr, nullptr, 0}};

// The draws and array helpers take values, not the pointers .C passes:
// other packages reach them through R_GetCCallable("Mirelta", name) with
// the declarations of the installed mirelta.h (LinkingTo: Mirelta).
struct Callable {
    const char *name;
    DL_FUNC fn;
};
static const Callable callables[] = {
    {"SgmYAuxCS", (DL_FUNC)&SgmYAuxCS},
    {"SgmYFunCS", (DL_FUNC)&SgmYFunCS},
    {"SgmAlfaFunCS", (DL_FUNC)&SgmAlfaFunCS},
    {"BetaAuxCS", (DL_FUNC)&BetaAuxCS},
    {"BetaFunCS", (DL_FUNC)&BetaFunCS},
    {"AlfaAuxCS", (DL_FUNC)&AlfaAuxCS},
    {"AlfaFunCS", (DL_FUNC)&AlfaFunCS},
    {"PiFunCS", (DL_FUNC)&PiFunCS},
    {"RhoFunCS", (DL_FUNC)&RhoFunCS},
    {"arrayInt1", (DL_FUNC)&arrayInt1},
    {"array1", (DL_FUNC)&array1},
    {"array1M", (DL_FUNC)&array1M},
    {"array2", (DL_FUNC)&array2},
    {"array2srce", (DL_FUNC)&array2srce},
    {"prodArray1", (DL_FUNC)&prodArray1},
    {"array2toArray1", (DL_FUNC)&array2toArray1},
    {"array2toVec", (DL_FUNC)&array2toVec},
    {nullptr, nullptr}};

extern "C" void R_init_Mirelta(DllInfo *dll) {
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    // Only the registered routines can be reached from R: .C and .Call
    // would pass any other exported function pointers where it takes
    // values. The symbols stay in the shared object for native callers.
    R_useDynamicSymbols(dll, FALSE);
    for (const Callable *c = callables; c->name != nullptr; c++)
        R_RegisterCCallable("Mirelta", c->name, c->fn);
}
