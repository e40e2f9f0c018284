// .Call entry of the R interface: runs a chunk of sweeps from a chain's
// state and returns the new state with the generator state that goes with
// it, so that R keeps the two together.
#include <climits>

#include <R.h>
#include <Rinternals.h>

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

}  // namespace

extern "C" SEXP mirelta_chunk(SEXP x, SEXP y, SEXP w, SEXP prior, SEXP state,
                              SEXP sweeps, SEXP burnIn, SEXP model) {
    int nX = 0, nY = 0;
    int nGen = matrixRows(x, "x", &nX);
    if (matrixRows(y, "y", &nY) != nGen)
        Rf_error("mirelta chunk: 'x' and 'y' must have the same rows");
    needReal(w, nGen, "w");
    needReal(prior, 5, "prior");
    needReal(stateElement(state, 0), nGen, "alfa");
    needReal(stateElement(state, 1), nGen, "beta");
    needReal(stateElement(state, 2), 1, "sgmAlfa");
    needReal(stateElement(state, 3), 1, "rho");
    needInt(stateElement(state, 4), 1, "sweep");
    needInt(stateElement(state, 5), nGen, "count");
    needInt(sweeps, 1, "sweeps");
    needInt(burnIn, 1, "burnIn");
    needInt(model, 1, "model");
    if (INTEGER(sweeps)[0] < 0 || INTEGER(burnIn)[0] < 0 ||
        INTEGER(stateElement(state, 4))[0] < 0)
        Rf_error("mirelta chunk: 'sweeps', 'burnIn' and 'sweep' must be 0 or more");
    if (INTEGER(stateElement(state, 4))[0] > INT_MAX - INTEGER(sweeps)[0])
        Rf_error("mirelta chunk: the sweep index would pass %d", INT_MAX);

    SEXP result = PROTECT(Rf_allocVector(VECSXP, 7));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 7));
    for (int k = 0; k < 7; k++) SET_STRING_ELT(names, k, Rf_mkChar(kStateNames[k]));
    Rf_setAttrib(result, R_NamesSymbol, names);
    for (int k = 0; k < 6; k++)
        SET_VECTOR_ELT(result, k, Rf_duplicate(stateElement(state, k)));

    const double *p = REAL(prior);
    mirelta::ChunkData data;
    data.nGen = nGen;
    data.nX = nX;
    data.nY = nY;
    data.w = REAL(w);
    data.X = REAL(x);
    data.Y = REAL(y);
    data.aSgm = p[0];
    data.bSgm = p[1];
    data.muPi = p[2];
    data.phiPi = p[3];
    data.kRho = p[4];
    data.model = INTEGER(model)[0];

    mirelta::ChunkState st;
    st.alfa = REAL(VECTOR_ELT(result, 0));
    st.beta = REAL(VECTOR_ELT(result, 1));
    st.sgmAlfa = REAL(VECTOR_ELT(result, 2))[0];
    st.rho = REAL(VECTOR_ELT(result, 3))[0];
    st.sweep = INTEGER(VECTOR_ELT(result, 4))[0];
    st.count = INTEGER(VECTOR_ELT(result, 5));

    mirelta::runChunk(data, st, INTEGER(sweeps)[0], INTEGER(burnIn)[0]);

    REAL(VECTOR_ELT(result, 2))[0] = st.sgmAlfa;
    REAL(VECTOR_ELT(result, 3))[0] = st.rho;
    INTEGER(VECTOR_ELT(result, 4))[0] = st.sweep;
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
    SET_VECTOR_ELT(result, 6,
                   seed == R_UnboundValue ? R_NilValue : Rf_duplicate(seed));
    UNPROTECT(2);
    return result;
}
