// .Call entries of the "pointwise" and "marginal" models' chains (the sweep
// of Gibbs): a chain held in native memory, a chunk of sweeps on it, and its
// state handed back to R with the generator state that goes with it.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "arrays.h"
#include "call_args.h"
#include "chunk.h"
#include "held_chain.h"

namespace {

using mirelta::stateElement;

const char *const kEntry = "mirelta chunk";

// The chain's state as R keeps it, element by element.
const char *const kStateNames[] = {"alfa", "beta", "sgmAlfa", "rho",
                                   "sweep", "count", "seed"};
const int kStateLength = 7;

void needReal(SEXP v, R_xlen_t n, const char *what) {
    mirelta::needReal(v, n, kEntry, what);
}

void needInt(SEXP v, R_xlen_t n, const char *what) {
    mirelta::needInt(v, n, kEntry, what);
}

int matrixRows(SEXP m, const char *what, int *cols) {
    SEXP dim = Rf_getAttrib(m, R_DimSymbol);
    if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("mirelta chunk: '%s' must be a double matrix", what);
    *cols = INTEGER(dim)[1];
    return INTEGER(dim)[0];
}

// The chain of an effect model held in native memory between chunks: its
// workspace, its state and the generator state after its last chunk. A
// chunk updates all three in one call, so whenever R looks, they belong
// together.
struct HeldEffectChain {
    mirelta::ChunkWork work;
    mirelta::ChunkState state;
    double *vectors;  // alfa, then beta
    mirelta::ChunkRecord record;
};

const char *const kTag = "mirelta_chain";

void releaseBlocks(HeldEffectChain *chain) {
    mirelta::releaseChunkWork(&chain->work);
    std::free(chain->vectors);
    std::free(chain->state.count);
}

HeldEffectChain *chainOf(SEXP ptr) {
    return mirelta::heldChainOf<HeldEffectChain>(ptr, kTag, kEntry);
}

void checkState(SEXP state, int nGen) {
    mirelta::checkStateNames(state, kStateNames, kStateLength, kEntry);
    needReal(stateElement(state, "alfa"), nGen, "alfa");
    needReal(stateElement(state, "beta"), nGen, "beta");
    needReal(stateElement(state, "sgmAlfa"), 1, "sgmAlfa");
    needReal(stateElement(state, "rho"), 1, "rho");
    needInt(stateElement(state, "sweep"), 1, "sweep");
    needInt(stateElement(state, "count"), nGen, "count");
    const int sweep = INTEGER(stateElement(state, "sweep"))[0];
    if (sweep < 0) Rf_error("mirelta chunk: 'sweep' must be 0 or more");
    // A gene's count is of sweeps already run, so it cannot pass the sweep
    // index, which stays within the int range.
    const int *count = INTEGER(stateElement(state, "count"));
    for (int i = 0; i < nGen; i++)
        if (count[i] < 0 || count[i] > sweep)
            Rf_error("mirelta chunk: 'count' must lie between 0 and the sweep index");
}

// One chunk on a held chain.
struct ChunkRun {
    HeldEffectChain *chain;
    const mirelta::ChunkData *data;
    int sweeps, burnIn;
};

void runChunkBody(void *p) {
    ChunkRun *run = static_cast<ChunkRun *>(p);
    mirelta::runChunk(*run->data, run->chain->work, run->chain->state,
                      run->sweeps, run->burnIn);
}

}  // namespace

// A chain in native memory, from the chain's state as R keeps it: the
// measurements as row tables, the draws' output vectors and the state, on
// the heap for as long as R holds the pointer.
extern "C" SEXP mirelta_chain(SEXP x, SEXP y, SEXP state) {
    int nX = 0, nY = 0;
    int nGen = matrixRows(x, "x", &nX);
    if (matrixRows(y, "y", &nY) != nGen)
        Rf_error("mirelta chunk: 'x' and 'y' must have the same rows");
    checkState(state, nGen);
    HeldEffectChain *chain = nullptr;
    SEXP ptr = mirelta::newHeldChain<HeldEffectChain, releaseBlocks>(kTag, &chain);
    const std::size_t g = static_cast<std::size_t>(nGen);
    chain->vectors = static_cast<double *>(std::malloc((2 * g + 1) * sizeof(double)));
    chain->state.count = static_cast<int *>(std::malloc((g + 1) * sizeof(int)));
    if (chain->vectors == nullptr || chain->state.count == nullptr ||
        !mirelta::takeChunkWork(nGen, nX, nY, REAL_RO(x), REAL_RO(y), &chain->work))
        Rf_error("%s", mirelta::kOutOfMemory);
    chain->state.alfa = chain->vectors;
    chain->state.beta = chain->vectors + g;
    std::memcpy(chain->state.alfa, REAL(stateElement(state, "alfa")), g * sizeof(double));
    std::memcpy(chain->state.beta, REAL(stateElement(state, "beta")), g * sizeof(double));
    std::memcpy(chain->state.count, INTEGER(stateElement(state, "count")), g * sizeof(int));
    chain->state.sgmAlfa = REAL(stateElement(state, "sgmAlfa"))[0];
    chain->state.rho = REAL(stateElement(state, "rho"))[0];
    chain->state.sweep = INTEGER(stateElement(state, "sweep"))[0];
    UNPROTECT(1);
    return ptr;
}

// Runs a chunk of sweeps on the held chain and returns its sweep index.
extern "C" SEXP mirelta_chunk(SEXP chainPtr, SEXP w, SEXP prior, SEXP sweeps,
                              SEXP burnIn, SEXP model) {
    HeldEffectChain *chain = chainOf(chainPtr);
    const int nGen = chain->work.nGen;
    needReal(w, nGen, "w");
    needReal(prior, 5, "prior");
    needInt(sweeps, 1, "sweeps");
    needInt(burnIn, 1, "burnIn");
    needInt(model, 1, "model");
    if (INTEGER(sweeps)[0] < 0 || INTEGER(burnIn)[0] < 0)
        Rf_error("mirelta chunk: 'sweeps' and 'burnIn' must be 0 or more");
    if (chain->state.sweep > INT_MAX - INTEGER(sweeps)[0])
        Rf_error("mirelta chunk: the sweep index would pass %d", INT_MAX);
    if (INTEGER(model)[0] != mirelta::kPointwise &&
        INTEGER(model)[0] != mirelta::kMarginal)
        Rf_error("mirelta chunk: 'model' must be %d (pointwise) or %d (marginal)",
                 mirelta::kPointwise, mirelta::kMarginal);

    const double *p = REAL(prior);
    mirelta::ChunkData data;
    data.w = REAL(w);
    data.aSgm = p[0];
    data.bSgm = p[1];
    data.muPi = p[2];
    data.phiPi = p[3];
    data.kRho = p[4];
    data.model = INTEGER(model)[0];

    // The result is taken before the chain changes.
    SEXP result = PROTECT(Rf_allocVector(INTSXP, 1));
    ChunkRun run{chain, &data, INTEGER(sweeps)[0], INTEGER(burnIn)[0]};
    mirelta::runOnRGenerator(&chain->record, &chain->state.sweep, run.sweeps,
                             runChunkBody, &run);
    INTEGER(result)[0] = chain->state.sweep;
    UNPROTECT(1);
    return result;
}

// Gives back the held chain's memory now, rather than when R collects the
// pointer; the pointer is cleared (its finalizer then does nothing).
extern "C" SEXP mirelta_chain_release(SEXP ptr) {
    chainOf(ptr);
    mirelta::releaseHeldChain<HeldEffectChain, releaseBlocks>(ptr);
    return R_NilValue;
}

// The held chain's state as R keeps it, with the generator state after its
// last chunk (NULL when no chunk has run).
extern "C" SEXP mirelta_chain_state(SEXP chainPtr) {
    HeldEffectChain *chain = chainOf(chainPtr);
    const int nGen = chain->work.nGen;
    SEXP out = mirelta::newStateList(kStateNames, kStateLength);
    using mirelta::setStateElement;
    SEXP alfa = setStateElement(out, "alfa", Rf_allocVector(REALSXP, nGen));
    std::memcpy(REAL(alfa), chain->state.alfa, nGen * sizeof(double));
    SEXP beta = setStateElement(out, "beta", Rf_allocVector(REALSXP, nGen));
    std::memcpy(REAL(beta), chain->state.beta, nGen * sizeof(double));
    setStateElement(out, "sgmAlfa", Rf_ScalarReal(chain->state.sgmAlfa));
    setStateElement(out, "rho", Rf_ScalarReal(chain->state.rho));
    setStateElement(out, "sweep", Rf_ScalarInteger(chain->state.sweep));
    SEXP count = setStateElement(out, "count", Rf_allocVector(INTSXP, nGen));
    std::memcpy(INTEGER(count), chain->state.count, nGen * sizeof(int));
    setStateElement(out, "seed", mirelta::keptSeedValue(chain->record.seed));
    UNPROTECT(1);
    return out;
}
