// .Call entries of the moderated model: a chain held in native memory, a
// chunk of sweeps on it, and its state handed back to R.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "threads.h"

#include <R.h>
#include <Rinternals.h>

#include "arrays.h"
#include "call_args.h"
#include "held_chain.h"
#include "moderated_run.h"

namespace {

using mirelta::ModeratedChain;
using mirelta::stateElement;

const char *const kEntry = "mirelta moderated";

// The chain's state as R keeps it, element by element.
const char *const kStateNames[] = {"share", "sweep", "acc",  "accSq",
                                   "trace", "thin",  "seed", "key"};
const int kStateLength = 8;

// A chain of the moderated model held in native memory between chunks,
// with every block it owns.
struct HeldModeratedChain {
    ModeratedChain c;
    float *tables;      // lik, in single precision, and
    double *pending;    // the pending sweeps' scratch: what only chunks
                        // read, given back when the run is finished
    double *constants;  // conc, lambda, then share, acc, accSq, trace
    int *meetings;     // native streams
    int *blockCounts;  // R's generator
    double *uniforms;  // R's generator
    mirelta::ChunkRecord record;
};

const char *const kTag = "mirelta_moderated_chain";

// What only chunks use: the likelihood tiles and every scratch block.
void releaseRunBlocks(HeldModeratedChain *h) {
    std::free(h->tables);
    std::free(h->pending);
    std::free(h->meetings);
    std::free(h->blockCounts);
    std::free(h->uniforms);
    h->tables = nullptr;
    h->pending = nullptr;
    h->meetings = nullptr;
    h->blockCounts = nullptr;
    h->uniforms = nullptr;
    h->c.lik = nullptr;
    h->c.pendingInv = nullptr;
    h->c.meetings = nullptr;
    h->c.blockCounts = nullptr;
    h->c.uniforms = nullptr;
}

void releaseBlocks(HeldModeratedChain *h) {
    releaseRunBlocks(h);
    std::free(h->constants);
}

// The tables on huge pages where the system grants them on request: every
// sweep reads them end to end, and at a million genes their small pages are
// far more than the processor keeps mapped. Only whole huge pages inside
// the block are asked for; a refusal leaves the small pages.
void adviseHugePages(void *p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = std::uintptr_t{1} << 21;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t lo = (at + huge - 1) & ~(huge - 1);
    const std::uintptr_t hi = (at + bytes) & ~(huge - 1);
    if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

HeldModeratedChain *chainOf(SEXP ptr) {
    return mirelta::heldChainOf<HeldModeratedChain>(ptr, kTag, kEntry);
}

// A chain whose run is finished keeps only its state: no more sweeps.
void needRunning(const HeldModeratedChain *h) {
    if (h->tables == nullptr)
        Rf_error("%s: the chain's run is finished (its tables are given back); "
                 "open it again from its state", kEntry);
}

void needReal(SEXP v, R_xlen_t n, const char *what) {
    mirelta::needReal(v, n, kEntry, what);
}

void needInt(SEXP v, R_xlen_t n, const char *what) {
    mirelta::needInt(v, n, kEntry, what);
}

// One chunk on R's generator: loaded, the sweeps, stored.
struct ChunkRun {
    ModeratedChain *c;
    int sweeps, burnIn, threads;
};

void runOnR(void *p) {
    ChunkRun *run = static_cast<ChunkRun *>(p);
    GetRNGstate();
    mirelta::runModerated(*run->c, run->sweeps, run->burnIn, run->threads);
    PutRNGstate();
}

}  // namespace

// A chain of the moderated model from the per-gene likelihoods lik (a
// matrix of nComp rows, one column per gene), the Dirichlet concentrations,
// the slab variance factors, the generator (0 native, 1 the host's) and the
// chain's state as R keeps it.
extern "C" SEXP mirelta_moderated_chain(SEXP lik, SEXP conc, SEXP lambda,
                                        SEXP generator, SEXP state) {
    SEXP dim = Rf_getAttrib(lik, R_DimSymbol);
    if (TYPEOF(lik) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("mirelta moderated: 'lik' must be a double matrix");
    const int nComp = INTEGER(dim)[0];
    const int nGen = INTEGER(dim)[1];
    if (nComp < 2 || nComp > mirelta::kMaxComponents)
        Rf_error("mirelta moderated: 'lik' must have 2 to %d rows",
                 mirelta::kMaxComponents);
    needReal(conc, nComp, "conc");
    needReal(lambda, nComp, "lambda");
    needInt(generator, 1, "generator");
    const int gen = INTEGER(generator)[0];
    if (gen != mirelta::kNativeStream && gen != mirelta::kHostGenerator)
        Rf_error("mirelta moderated: 'generator' must be 0 (native) or 1 (host)");
    mirelta::checkStateNames(state, kStateNames, kStateLength, kEntry);
    const std::size_t g = static_cast<std::size_t>(nGen);
    needReal(stateElement(state, "share"), nComp, "share");
    needInt(stateElement(state, "sweep"), 1, "sweep");
    needReal(stateElement(state, "acc"), static_cast<R_xlen_t>(g) * nComp, "acc");
    needReal(stateElement(state, "accSq"), nGen, "accSq");
    SEXP trace = stateElement(state, "trace");
    if (TYPEOF(trace) != REALSXP || XLENGTH(trace) % mirelta::kTraceColumns != 0 ||
        XLENGTH(trace) > mirelta::kTraceRows * mirelta::kTraceColumns)
        Rf_error("mirelta moderated: 'trace' must hold up to %d rows of %d doubles",
                 mirelta::kTraceRows, mirelta::kTraceColumns);
    needInt(stateElement(state, "thin"), 1, "thin");
    SEXP key = stateElement(state, "key");
    needReal(key, 3, "key");
    const int sweep = INTEGER(stateElement(state, "sweep"))[0];
    const int thin = INTEGER(stateElement(state, "thin"))[0];
    // The thinning doubles when the record is full; from INT_MAX / 2 on it
    // would pass the integer range.
    if (sweep < 0 || thin < 1 || thin > INT_MAX / 2)
        Rf_error("mirelta moderated: 'sweep' must be 0 or more and 'thin' from 1 to %d",
                 INT_MAX / 2);
    const double *k = REAL(key);
    for (int j = 0; j < 3; j++)
        if (!(k[j] >= 0 && k[j] <= 4294967295.0 && k[j] == static_cast<double>(
                  static_cast<std::uint64_t>(k[j]))))
            Rf_error("mirelta moderated: 'key' must hold three whole numbers below 2^32");
    const double *l = REAL_RO(lik);
    for (R_xlen_t j = 0; j < XLENGTH(lik); j++)
        if (!(l[j] >= 0 && l[j] <= 1))
            Rf_error("mirelta moderated: 'lik' must lie between 0 and 1");
    for (int j = 0; j < nComp; j++)
        if (!(REAL(conc)[j] > 0) || !(REAL(lambda)[j] >= 0))
            Rf_error("mirelta moderated: 'conc' must be above 0 and 'lambda' 0 or more");

    HeldModeratedChain *h = nullptr;
    SEXP ptr = mirelta::newHeldChain<HeldModeratedChain, releaseBlocks>(kTag, &h);
    // lik and acc are held as tiles (moderated_run.h).
    const std::size_t tileCells =
        static_cast<std::size_t>(mirelta::moderatedTileCells(nGen, nComp));
    const std::size_t lanes = static_cast<std::size_t>(mirelta::moderatedLanes(nGen));
    const std::size_t pendingCells =
        static_cast<std::size_t>(mirelta::moderatedPendingCells(nGen));
    const std::size_t cells =
        tileCells + 3 * nComp + lanes + mirelta::kTraceRows * mirelta::kTraceColumns;
    h->tables = static_cast<float *>(std::malloc((tileCells + 1) * sizeof(float)));
    h->pending = static_cast<double *>(std::malloc((pendingCells + 1) * sizeof(double)));
    h->constants = static_cast<double *>(std::malloc((cells + 1) * sizeof(double)));
    bool taken = h->tables != nullptr && h->pending != nullptr && h->constants != nullptr;
    if (gen == mirelta::kHostGenerator) {
        h->blockCounts = static_cast<int *>(std::malloc(
            (mirelta::moderatedBlockCountInts(nGen, nComp) + 1) * sizeof(int)));
        h->uniforms = static_cast<double *>(std::malloc((g + 1) * sizeof(double)));
        taken = taken && h->blockCounts != nullptr && h->uniforms != nullptr;
    } else {
        h->meetings = static_cast<int *>(std::malloc(
            (mirelta::moderatedMeetingInts(nGen, nComp) + 1) * sizeof(int)));
        taken = taken && h->meetings != nullptr;
    }
    if (!taken) Rf_error("%s", mirelta::kOutOfMemory);
    adviseHugePages(h->tables, (tileCells + 1) * sizeof(float));
    adviseHugePages(h->pending, (pendingCells + 1) * sizeof(double));
    adviseHugePages(h->constants, (cells + 1) * sizeof(double));

    ModeratedChain &c = h->c;
    c.nGen = nGen;
    c.nComp = nComp;
    mirelta::toTiles(l, nGen, nComp, 1, h->tables);
    c.lik = h->tables;
    c.pendingInv = h->pending;
    double *p = h->constants;
    std::memcpy(p, REAL(conc), nComp * sizeof(double));
    c.conc = p;
    p += nComp;
    std::memcpy(p, REAL(lambda), nComp * sizeof(double));
    c.lambda = p;
    p += nComp;
    c.share = p;
    std::memcpy(c.share, REAL(stateElement(state, "share")), nComp * sizeof(double));
    p += nComp;
    c.acc = p;
    mirelta::toTiles(REAL(stateElement(state, "acc")), nGen, nComp, 0, c.acc);
    p += tileCells;
    c.accSq = p;
    std::memcpy(c.accSq, REAL(stateElement(state, "accSq")), g * sizeof(double));
    for (std::size_t i = g; i < lanes; i++) c.accSq[i] = 0;
    p += lanes;
    c.trace = p;
    c.traceRows = static_cast<int>(XLENGTH(trace) / mirelta::kTraceColumns);
    // R keeps the trace as a matrix of rows, column by column.
    for (int r = 0; r < c.traceRows; r++)
        for (int j = 0; j < mirelta::kTraceColumns; j++)
            c.trace[r * mirelta::kTraceColumns + j] = REAL(trace)[r + j * c.traceRows];
    c.thin = thin;
    c.sweep = sweep;
    c.generator = gen;
    c.seed = (static_cast<std::uint64_t>(k[0]) << 32) | static_cast<std::uint64_t>(k[1]);
    c.chain = static_cast<std::uint32_t>(k[2]);
    c.meetings = h->meetings;
    c.blockCounts = h->blockCounts;
    c.uniforms = h->uniforms;
    UNPROTECT(1);
    return ptr;
}

// Runs a chunk of sweeps on up to `threads` threads; returns the index of
// the next sweep.
extern "C" SEXP mirelta_moderated_chunk(SEXP ptr, SEXP sweeps, SEXP burnIn,
                                        SEXP threads) {
    HeldModeratedChain *h = chainOf(ptr);
    needRunning(h);
    needInt(sweeps, 1, "sweeps");
    needInt(burnIn, 1, "burnIn");
    needInt(threads, 1, "threads");
    const int k = INTEGER(sweeps)[0];
    if (k < 0 || INTEGER(burnIn)[0] < 0)
        Rf_error("mirelta moderated: 'sweeps' and 'burnIn' must be 0 or more");
    if (h->c.sweep > INT_MAX - k)
        Rf_error("mirelta moderated: the sweep index would pass %d", INT_MAX);
    // A thread pays its start (tens of microseconds) in some 2^17
    // gene-sweeps: a short chunk runs on fewer threads, the same sweeps.
    const int nThreads = mirelta::teamForWork(
        mirelta::clampThreads(INTEGER(threads)[0]),
        static_cast<double>(k) * h->c.nGen, 1 << 17);
    ChunkRun run{&h->c, k, INTEGER(burnIn)[0], nThreads};
    // The native streams call nothing of R.
    if (h->c.generator == mirelta::kHostGenerator)
        mirelta::runOnRGenerator(&h->record, &h->c.sweep, k, runOnR, &run);
    else
        mirelta::runModerated(h->c, k, run.burnIn, run.threads);
    return Rf_ScalarInteger(h->c.sweep);
}

// The names of the parts of the held chain's state that hold a number
// that is not finite (none when all are), read in the chain's own memory
// on up to `threads` threads.
extern "C" SEXP mirelta_moderated_check(SEXP ptr, SEXP threads) {
    HeldModeratedChain *h = chainOf(ptr);
    const int nThreads = mirelta::teamForWork(
        mirelta::clampThreads(mirelta::needThreadCount(threads, kEntry)),
        static_cast<double>(h->c.nGen) * h->c.nComp, 1 << 20);
    const int bad = mirelta::moderatedNonFinite(h->c, nThreads);
    const int parts[] = {mirelta::kShareBad, mirelta::kAccBad, mirelta::kAccSqBad,
                         mirelta::kTraceBad};
    const char *names[] = {"share", "acc", "accSq", "trace"};
    int n = 0;
    for (int p : parts) n += (bad & p) != 0;
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (int j = 0, at = 0; j < 4; j++)
        if (bad & parts[j]) SET_STRING_ELT(out, at++, Rf_mkChar(names[j]));
    UNPROTECT(1);
    return out;
}

// What the run-length rule reads of the held chain: list(sweep, spread,
// trace, thin), spread the largest spread of a gene's slab probability
// over the sweeps from burnIn on (moderatedLargestSpread), the trace as in
// the state.
extern "C" SEXP mirelta_moderated_progress(SEXP ptr, SEXP burnIn) {
    HeldModeratedChain *h = chainOf(ptr);
    needInt(burnIn, 1, "burnIn");
    const ModeratedChain &c = h->c;
    const int retained = c.sweep - INTEGER(burnIn)[0];
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const char *fields[] = {"sweep", "spread", "trace", "thin"};
    for (int j = 0; j < 4; j++) SET_STRING_ELT(names, j, Rf_mkChar(fields[j]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(c.sweep));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(mirelta::moderatedLargestSpread(c, retained)));
    SEXP trace = Rf_allocMatrix(REALSXP, c.traceRows, mirelta::kTraceColumns);
    SET_VECTOR_ELT(out, 2, trace);
    for (int r = 0; r < c.traceRows; r++)
        for (int j = 0; j < mirelta::kTraceColumns; j++)
            REAL(trace)[r + j * c.traceRows] = c.trace[r * mirelta::kTraceColumns + j];
    SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(c.thin));
    UNPROTECT(2);
    return out;
}

// A benchmark's floor of a sweep on the held chain: `sweeps` passes of
// moderatedFloor, on one thread; returns the genes found past the spike.
extern "C" SEXP mirelta_moderated_floor(SEXP ptr, SEXP sweeps) {
    HeldModeratedChain *h = chainOf(ptr);
    needRunning(h);
    needInt(sweeps, 1, "sweeps");
    if (INTEGER(sweeps)[0] < 0) Rf_error("%s: 'sweeps' must be 0 or more", kEntry);
    return Rf_ScalarReal(static_cast<double>(mirelta::moderatedFloor(h->c, INTEGER(sweeps)[0])));
}

// Ends the held chain's run: its likelihood tiles and scratch, which only
// chunks read, are given back now; its state stays to be checked and read.
// A chain whose last chunk was cut short is ended too.
extern "C" SEXP mirelta_moderated_finish(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != Rf_install(kTag) ||
        R_ExternalPtrAddr(ptr) == nullptr)
        Rf_error("%s: 'chain' must come from %s", kEntry, kTag);
    releaseRunBlocks(static_cast<HeldModeratedChain *>(R_ExternalPtrAddr(ptr)));
    return R_NilValue;
}

// Gives back the held chain's memory now, rather than when R collects the
// pointer; the pointer is cleared (its finalizer then does nothing).
extern "C" SEXP mirelta_moderated_release(SEXP ptr) {
    chainOf(ptr);
    mirelta::releaseHeldChain<HeldModeratedChain, releaseBlocks>(ptr);
    return R_NilValue;
}

// The held chain's state as R keeps it; `seed` is the generator state after
// the last chunk (host generator), or NULL.
extern "C" SEXP mirelta_moderated_state(SEXP ptr) {
    HeldModeratedChain *h = chainOf(ptr);
    const ModeratedChain &c = h->c;
    const std::size_t g = static_cast<std::size_t>(c.nGen);
    SEXP out = mirelta::newStateList(kStateNames, kStateLength);
    using mirelta::setStateElement;
    SEXP share = setStateElement(out, "share", Rf_allocVector(REALSXP, c.nComp));
    std::memcpy(REAL(share), c.share, c.nComp * sizeof(double));
    setStateElement(out, "sweep", Rf_ScalarInteger(c.sweep));
    SEXP acc = setStateElement(out, "acc", Rf_allocMatrix(REALSXP, c.nComp, c.nGen));
    mirelta::fromTiles(c.acc, c.nGen, c.nComp, REAL(acc));
    SEXP accSq = setStateElement(out, "accSq", Rf_allocVector(REALSXP, c.nGen));
    std::memcpy(REAL(accSq), c.accSq, g * sizeof(double));
    SEXP trace = setStateElement(
        out, "trace", Rf_allocMatrix(REALSXP, c.traceRows, mirelta::kTraceColumns));
    for (int r = 0; r < c.traceRows; r++)
        for (int j = 0; j < mirelta::kTraceColumns; j++)
            REAL(trace)[r + j * c.traceRows] = c.trace[r * mirelta::kTraceColumns + j];
    setStateElement(out, "thin", Rf_ScalarInteger(c.thin));
    setStateElement(out, "seed", mirelta::keptSeedValue(h->record.seed));
    SEXP key = setStateElement(out, "key", Rf_allocVector(REALSXP, 3));
    REAL(key)[0] = static_cast<double>(c.seed >> 32);
    REAL(key)[1] = static_cast<double>(c.seed & 0xFFFFFFFFu);
    REAL(key)[2] = static_cast<double>(c.chain);
    UNPROTECT(1);
    return out;
}
