// Registration of the native routines with R.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "mirelta.h"

static const R_CMethodDef cMethods[] = {
    {"Gibbs", (DL_FUNC)&Gibbs, 20, nullptr},
    {nullptr, nullptr, 0, nullptr}};

extern "C" SEXP mirelta_chain(SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_chunk(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_chain_state(SEXP);
extern "C" SEXP mirelta_logbf(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_logdens(SEXP, SEXP);
extern "C" SEXP mirelta_stream_draws(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_chain(SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_chunk(SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_moderated_state(SEXP);
extern "C" SEXP mirelta_mixture_quantile(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
extern "C" SEXP mirelta_stream_fill_parallel(SEXP, SEXP, SEXP);

static const R_CallMethodDef callMethods[] = {
    {"mirelta_chain", (DL_FUNC)&mirelta_chain, 3},
    {"mirelta_chunk", (DL_FUNC)&mirelta_chunk, 6},
    {"mirelta_chain_state", (DL_FUNC)&mirelta_chain_state, 1},
    {"mirelta_logbf", (DL_FUNC)&mirelta_logbf, 5},
    {"mirelta_logdens", (DL_FUNC)&mirelta_logdens, 2},
    {"mirelta_stream_draws", (DL_FUNC)&mirelta_stream_draws, 4},
    {"mirelta_moderated_chain", (DL_FUNC)&mirelta_moderated_chain, 5},
    {"mirelta_moderated_chunk", (DL_FUNC)&mirelta_moderated_chunk, 4},
    {"mirelta_moderated_state", (DL_FUNC)&mirelta_moderated_state, 1},
    {"mirelta_mixture_quantile", (DL_FUNC)&mirelta_mixture_quantile, 6},
    {"mirelta_stream_fill_parallel", (DL_FUNC)&mirelta_stream_fill_parallel, 3},
    {nullptr, nullptr, 0}};

extern "C" void R_init_Mirelta(DllInfo *dll) {
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    // Keep lookup by plain name: hosts may also call the exported draws and
    // helpers through the shared object's symbol table.
    R_useDynamicSymbols(dll, TRUE);
}
