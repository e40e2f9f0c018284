// .Call entries of the R interface: a chain's workspace, and a chunk of
// sweeps from the chain's state, returned with the generator state that
// goes with it so that R keeps the two together.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "arrays.h"
#include "chunk.h"

namespace {

const char *const kStateNames[] = {"alfa", "beta", "sgmAlfa", "rho",
                                   "sweep", "count", "seed"};

SEXP stateElement(SEXP state, int k) {
    if (!Rf_isNewList(state) || XLENGTH(state) < 6)
        Rf_error("mirelta chunk: 'state' must be a list of alfa, beta, "
                 "sgmAlfa, rho, sweep and count");
    return VECTOR_ELT(state, k);
}

void needReal(SEXP v, R_xlen_t n, const char *what) {
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != n)
        Rf_error("mirelta chunk: '%s' must be a double vector of length %lld",
                 what, static_cast<long long>(n));
}

void needInt(SEXP v, R_xlen_t n, const char *what) {
    if (TYPEOF(v) != INTSXP || XLENGTH(v) != n)
        Rf_error("mirelta chunk: '%s' must be an integer vector of length %lld",
                 what, static_cast<long long>(n));
}

int matrixRows(SEXP m, const char *what, int *cols) {
    SEXP dim = Rf_getAttrib(m, R_DimSymbol);
    if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("mirelta chunk: '%s' must be a double matrix", what);
    *cols = INTEGER(dim)[1];
    return INTEGER(dim)[0];
}

SEXP workTag() { return Rf_install("mirelta_workspace"); }

void releaseWork(SEXP ptr) {
    mirelta::ChunkWork *work =
        static_cast<mirelta::ChunkWork *>(R_ExternalPtrAddr(ptr));
    if (work == nullptr) return;
    mirelta::releaseChunkWork(work);
    std::free(work);
    R_ClearExternalPtr(ptr);
}

mirelta::ChunkWork *workOf(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != workTag() ||
        R_ExternalPtrAddr(ptr) == nullptr)
        Rf_error("mirelta chunk: 'work' must be a workspace from mirelta_workspace");
    return static_cast<mirelta::ChunkWork *>(R_ExternalPtrAddr(ptr));
}

// The element of a list that may be written in place: a copy when any
// other object may also hold it.
SEXP ownElement(SEXP list, int k) {
    SEXP el = VECTOR_ELT(list, k);
    if (MAYBE_SHARED(el)) {
        el = Rf_duplicate(el);
        SET_VECTOR_ELT(list, k, el);
    }
    return el;
}

}  // namespace

// A chain's workspace: the measurements as row tables and the draws'
// output vectors, on the heap for as long as R holds the pointer.
extern "C" SEXP mirelta_workspace(SEXP x, SEXP y) {
    int nX = 0, nY = 0;
    int nGen = matrixRows(x, "x", &nX);
    if (matrixRows(y, "y", &nY) != nGen)
        Rf_error("mirelta chunk: 'x' and 'y' must have the same rows");
    void *block = std::malloc(sizeof(mirelta::ChunkWork));
    if (block == nullptr) Rf_error("%s", mirelta::kOutOfMemory);
    mirelta::ChunkWork *work = static_cast<mirelta::ChunkWork *>(block);
    if (!mirelta::takeChunkWork(nGen, nX, nY, REAL(x), REAL(y), work)) {
        std::free(block);
        Rf_error("%s", mirelta::kOutOfMemory);
    }
    SEXP ptr = PROTECT(R_MakeExternalPtr(work, workTag(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, releaseWork, TRUE);
    UNPROTECT(1);
    return ptr;
}

// Runs a chunk of sweeps on the chain's state. The state list is updated in
// place where R holds no other reference to it, else copied; its seed
// element becomes the generator state after the chunk.
extern "C" SEXP mirelta_chunk(SEXP workPtr, SEXP w, SEXP prior, SEXP state,
                              SEXP sweeps, SEXP burnIn, SEXP model) {
    mirelta::ChunkWork *work = workOf(workPtr);
    const int nGen = work->nGen;
    needReal(w, nGen, "w");
    needReal(prior, 5, "prior");
    needReal(stateElement(state, 0), nGen, "alfa");
    needReal(stateElement(state, 1), nGen, "beta");
    needReal(stateElement(state, 2), 1, "sgmAlfa");
    needReal(stateElement(state, 3), 1, "rho");
    needInt(stateElement(state, 4), 1, "sweep");
    needInt(stateElement(state, 5), nGen, "count");
    if (XLENGTH(state) != 7)
        Rf_error("mirelta chunk: 'state' must be a list of alfa, beta, "
                 "sgmAlfa, rho, sweep, count and seed");
    needInt(sweeps, 1, "sweeps");
    needInt(burnIn, 1, "burnIn");
    needInt(model, 1, "model");
    if (INTEGER(sweeps)[0] < 0 || INTEGER(burnIn)[0] < 0 ||
        INTEGER(stateElement(state, 4))[0] < 0)
        Rf_error("mirelta chunk: 'sweeps', 'burnIn' and 'sweep' must be 0 or more");
    if (INTEGER(stateElement(state, 4))[0] > INT_MAX - INTEGER(sweeps)[0])
        Rf_error("mirelta chunk: the sweep index would pass %d", INT_MAX);

    SEXP result = PROTECT(MAYBE_SHARED(state) ? Rf_shallow_duplicate(state) : state);
    SEXP names = Rf_getAttrib(result, R_NamesSymbol);
    for (int k = 0; k < 7; k++)
        if (TYPEOF(names) != STRSXP ||
            std::strcmp(CHAR(STRING_ELT(names, k)), kStateNames[k]) != 0)
            Rf_error("mirelta chunk: 'state' element %d must be named '%s'",
                     k + 1, kStateNames[k]);
    SEXP alfa = ownElement(result, 0), beta = ownElement(result, 1);
    SEXP sgmAlfa = ownElement(result, 2), rho = ownElement(result, 3);
    SEXP sweep = ownElement(result, 4), count = ownElement(result, 5);

    const double *p = REAL(prior);
    mirelta::ChunkData data;
    data.w = REAL(w);
    data.aSgm = p[0];
    data.bSgm = p[1];
    data.muPi = p[2];
    data.phiPi = p[3];
    data.kRho = p[4];
    data.model = INTEGER(model)[0];

    mirelta::ChunkState st;
    st.alfa = REAL(alfa);
    st.beta = REAL(beta);
    st.sgmAlfa = REAL(sgmAlfa)[0];
    st.rho = REAL(rho)[0];
    st.sweep = INTEGER(sweep)[0];
    st.count = INTEGER(count);

    mirelta::runChunk(data, *work, st, INTEGER(sweeps)[0], INTEGER(burnIn)[0]);

    REAL(sgmAlfa)[0] = st.sgmAlfa;
    REAL(rho)[0] = st.rho;
    INTEGER(sweep)[0] = st.sweep;
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
    SET_VECTOR_ELT(result, 6,
                   seed == R_UnboundValue ? R_NilValue : Rf_duplicate(seed));
    UNPROTECT(1);
    return result;
}
