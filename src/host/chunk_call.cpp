// .Call entries of the R interface: a chain held in native memory, a chunk
// of sweeps on it, and its state handed back to R with the generator state
// that goes with it.
#include <climits>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "arrays.h"
#include "call_args.h"
#include "kept_seed.h"
#include "chunk.h"

namespace {

const char *const kStateNames[] = {"alfa", "beta", "sgmAlfa", "rho",
                                   "sweep", "count", "seed"};

void needReal(SEXP v, R_xlen_t n, const char *what) {
    mirelta::needReal(v, n, "mirelta chunk", what);
}

void needInt(SEXP v, R_xlen_t n, const char *what) {
    mirelta::needInt(v, n, "mirelta chunk", what);
}

int matrixRows(SEXP m, const char *what, int *cols) {
    SEXP dim = Rf_getAttrib(m, R_DimSymbol);
    if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("mirelta chunk: '%s' must be a double matrix", what);
    *cols = INTEGER(dim)[1];
    return INTEGER(dim)[0];
}

// A chain held in native memory between chunks: its workspace, its state
// and the generator state after its last chunk. A chunk updates all three
// in one call, so whenever R looks, they belong together.
struct HeldChain {
    mirelta::ChunkWork work;
    mirelta::ChunkState state;
    double *vectors;  // alfa, then beta
    mirelta::KeptSeed seed;  // .Random.seed after the last chunk
    bool broken;      // a chunk ended in an error: the state is not whole
};

SEXP chainTag() { return Rf_install("mirelta_chain"); }

void releaseChain(SEXP ptr) {
    HeldChain *chain = static_cast<HeldChain *>(R_ExternalPtrAddr(ptr));
    if (chain == nullptr) return;
    mirelta::releaseChunkWork(&chain->work);
    std::free(chain->vectors);
    std::free(chain->state.count);
    mirelta::releaseKeptSeed(&chain->seed);
    std::free(chain);
    R_ClearExternalPtr(ptr);
}

HeldChain *chainOf(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != chainTag() ||
        R_ExternalPtrAddr(ptr) == nullptr)
        Rf_error("mirelta chunk: 'chain' must come from mirelta_chain");
    HeldChain *chain = static_cast<HeldChain *>(R_ExternalPtrAddr(ptr));
    if (chain->broken)
        Rf_error("mirelta chunk: a chunk of this chain ended in an error; "
                 "start again from the chain's last state");
    return chain;
}

void checkState(SEXP state, int nGen) {
    if (!Rf_isNewList(state) || XLENGTH(state) != 7)
        Rf_error("mirelta chunk: 'state' must be a list of alfa, beta, "
                 "sgmAlfa, rho, sweep, count and seed");
    SEXP names = Rf_getAttrib(state, R_NamesSymbol);
    for (int k = 0; k < 7; k++)
        if (TYPEOF(names) != STRSXP ||
            std::strcmp(CHAR(STRING_ELT(names, k)), kStateNames[k]) != 0)
            Rf_error("mirelta chunk: 'state' element %d must be named '%s'",
                     k + 1, kStateNames[k]);
    needReal(VECTOR_ELT(state, 0), nGen, "alfa");
    needReal(VECTOR_ELT(state, 1), nGen, "beta");
    needReal(VECTOR_ELT(state, 2), 1, "sgmAlfa");
    needReal(VECTOR_ELT(state, 3), 1, "rho");
    needInt(VECTOR_ELT(state, 4), 1, "sweep");
    needInt(VECTOR_ELT(state, 5), nGen, "count");
    const int sweep = INTEGER(VECTOR_ELT(state, 4))[0];
    if (sweep < 0) Rf_error("mirelta chunk: 'sweep' must be 0 or more");
    // A gene's count is of sweeps already run, so it cannot pass the sweep
    // index, which stays within the int range.
    const int *count = INTEGER(VECTOR_ELT(state, 5));
    for (int i = 0; i < nGen; i++)
        if (count[i] < 0 || count[i] > sweep)
            Rf_error("mirelta chunk: 'count' must lie between 0 and the sweep index");
}

SEXP sessionSeed() {
    return Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
}

// The longest .Random.seed of R's generators (Mersenne-Twister's).
const R_xlen_t kLongestSeed = 626;

// One chunk on a held chain, and where it started.
struct ChunkRun {
    HeldChain *chain;
    const mirelta::ChunkData *data;
    int sweeps, burnIn;
    int startSweep;
};

SEXP runChunkBody(void *p) {
    ChunkRun *run = static_cast<ChunkRun *>(p);
    mirelta::runChunk(*run->data, run->chain->work, run->chain->state,
                      run->sweeps, run->burnIn);
    return R_NilValue;
}

void storeGenerator(void *) { PutRNGstate(); }

// On the way out of an unwind from the chunk (an interrupt that a
// collection in GetRNGstate or PutRNGstate delivered): a chunk that did
// not start leaves the chain as it was; a complete one is finished, its
// generator stored and kept with its state, so that no sweep is lost.
// R then goes on unwinding.
void afterChunk(void *p, Rboolean jump) {
    if (!jump) return;
    ChunkRun *run = static_cast<ChunkRun *>(p);
    HeldChain *chain = run->chain;
    const int done = chain->state.sweep - run->startSweep;
    if (done == 0) {
        chain->broken = false;
    } else if (done == run->sweeps) {
        // A second interrupt inside this store ends at its own top level;
        // the one that brought us here goes on.
        if (R_ToplevelExec(storeGenerator, nullptr) && mirelta::keepSessionSeed(&chain->seed))
            chain->broken = false;
    }
}

}  // namespace

// A chain in native memory, from the chain's state as R keeps it: the
// measurements as row tables, the draws' output vectors and the state,
// on the heap for as long as R holds the pointer. The pointer and its
// finalizer come first, so that every block is the finalizer's as soon as
// it is taken, whatever R raises after.
extern "C" SEXP mirelta_chain(SEXP x, SEXP y, SEXP state) {
    int nX = 0, nY = 0;
    int nGen = matrixRows(x, "x", &nX);
    if (matrixRows(y, "y", &nY) != nGen)
        Rf_error("mirelta chunk: 'x' and 'y' must have the same rows");
    checkState(state, nGen);
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, chainTag(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, releaseChain, TRUE);
    HeldChain *chain = static_cast<HeldChain *>(std::calloc(1, sizeof(HeldChain)));
    if (chain == nullptr) Rf_error("%s", mirelta::kOutOfMemory);
    R_SetExternalPtrAddr(ptr, chain);
    const std::size_t g = static_cast<std::size_t>(nGen);
    chain->vectors = static_cast<double *>(std::malloc((2 * g + 1) * sizeof(double)));
    chain->state.count = static_cast<int *>(std::malloc((g + 1) * sizeof(int)));
    if (chain->vectors == nullptr || chain->state.count == nullptr ||
        !mirelta::takeChunkWork(nGen, nX, nY, REAL(x), REAL(y), &chain->work) ||
        !mirelta::keptSeedRoom(&chain->seed, kLongestSeed))
        Rf_error("%s", mirelta::kOutOfMemory);
    chain->state.alfa = chain->vectors;
    chain->state.beta = chain->vectors + g;
    std::memcpy(chain->state.alfa, REAL(VECTOR_ELT(state, 0)), g * sizeof(double));
    std::memcpy(chain->state.beta, REAL(VECTOR_ELT(state, 1)), g * sizeof(double));
    std::memcpy(chain->state.count, INTEGER(VECTOR_ELT(state, 5)), g * sizeof(int));
    chain->state.sgmAlfa = REAL(VECTOR_ELT(state, 2))[0];
    chain->state.rho = REAL(VECTOR_ELT(state, 3))[0];
    chain->state.sweep = INTEGER(VECTOR_ELT(state, 4))[0];
    UNPROTECT(1);
    return ptr;
}

// Runs a chunk of sweeps on the held chain and returns its sweep index.
extern "C" SEXP mirelta_chunk(SEXP chainPtr, SEXP w, SEXP prior, SEXP sweeps,
                              SEXP burnIn, SEXP model) {
    HeldChain *chain = chainOf(chainPtr);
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

    // Everything R must allocate comes before the chain changes: the result,
    // the unwind token and room for the generator state.
    SEXP seed = sessionSeed();
    if (!mirelta::keptSeedRoom(&chain->seed, TYPEOF(seed) == INTSXP ? XLENGTH(seed) : 0))
        Rf_error("%s", mirelta::kOutOfMemory);
    SEXP result = PROTECT(Rf_allocVector(INTSXP, 1));
    SEXP token = PROTECT(R_MakeUnwindCont());

    // The chain counts as broken until the chunk is through; an unwind
    // out of it is sorted out by afterChunk.
    ChunkRun run{chain, &data, INTEGER(sweeps)[0], INTEGER(burnIn)[0],
                 chain->state.sweep};
    chain->broken = true;
    R_UnwindProtect(runChunkBody, &run, afterChunk, &run, token);
    if (!mirelta::keepSessionSeed(&chain->seed)) Rf_error("%s", mirelta::kOutOfMemory);
    chain->broken = false;
    INTEGER(result)[0] = chain->state.sweep;
    UNPROTECT(2);
    return result;
}

// The held chain's state as R keeps it, with the generator state after its
// last chunk (NULL when no chunk has run).
extern "C" SEXP mirelta_chain_state(SEXP chainPtr) {
    HeldChain *chain = chainOf(chainPtr);
    const int nGen = chain->work.nGen;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 7));
    for (int k = 0; k < 7; k++) SET_STRING_ELT(names, k, Rf_mkChar(kStateNames[k]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    SEXP alfa = Rf_allocVector(REALSXP, nGen);
    SET_VECTOR_ELT(out, 0, alfa);
    std::memcpy(REAL(alfa), chain->state.alfa, nGen * sizeof(double));
    SEXP beta = Rf_allocVector(REALSXP, nGen);
    SET_VECTOR_ELT(out, 1, beta);
    std::memcpy(REAL(beta), chain->state.beta, nGen * sizeof(double));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(chain->state.sgmAlfa));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(chain->state.rho));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(chain->state.sweep));
    SEXP count = Rf_allocVector(INTSXP, nGen);
    SET_VECTOR_ELT(out, 5, count);
    std::memcpy(INTEGER(count), chain->state.count, nGen * sizeof(int));
    SET_VECTOR_ELT(out, 6, mirelta::keptSeedValue(chain->seed));
    UNPROTECT(2);
    return out;
}
