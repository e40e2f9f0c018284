// A chain that R holds in native memory between .Call entries: the external
// pointer that owns it, the state list R keeps of it, and a chunk on R's
// generator that an interrupt never separates from its generator state.
// Both models' chains (chunk_call.cpp, moderated_call.cpp) go through here.
#ifndef MIRELTA_HELD_CHAIN_H
#define MIRELTA_HELD_CHAIN_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>
#include "call_args.h"

#include "arrays.h"
#include "kept_seed.h"

namespace mirelta {

// What every held chain keeps besides its own state: R's generator state
// after its last chunk (none for a chain that has not drawn from R's), and
// whether a chunk was cut short in the middle of its sweeps, which leaves
// the state part-way and the chain unusable.
struct ChunkRecord {
    KeptSeed seed;
    bool broken;
};

// The finalizer of a pointer to a Chain (a struct with a ChunkRecord
// `record`): the chain's own blocks through Release, its kept seed, then the
// chain; the pointer is cleared, so that a second call does nothing.
template <class Chain, void (*Release)(Chain *)>
void releaseHeldChain(SEXP ptr) {
    Chain *chain = static_cast<Chain *>(R_ExternalPtrAddr(ptr));
    if (chain == nullptr) return;
    Release(chain);
    releaseKeptSeed(&chain->record.seed);
    std::free(chain);
    R_ClearExternalPtr(ptr);
}

// A new pointer tagged `tag` to a zeroed Chain, protected once (the caller
// unprotects it). The finalizer is registered before the chain is taken,
// so that every block the chain takes from then on is the finalizer's to
// release, whatever R raises after.
template <class Chain, void (*Release)(Chain *)>
SEXP newHeldChain(const char *tag, Chain **chain) {
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, Rf_install(tag), R_NilValue));
    R_RegisterCFinalizerEx(ptr, releaseHeldChain<Chain, Release>, TRUE);
    *chain = static_cast<Chain *>(std::calloc(1, sizeof(Chain)));
    if (*chain == nullptr) Rf_error("%s", kOutOfMemory);
    R_SetExternalPtrAddr(ptr, *chain);
    return ptr;
}

// The chain behind `ptr`, which must be a live pointer tagged `tag` (the
// name of the entry that makes it); an R error otherwise, and for a chain
// whose last chunk was cut short.
template <class Chain>
Chain *heldChainOf(SEXP ptr, const char *tag, const char *entry) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != Rf_install(tag) ||
        R_ExternalPtrAddr(ptr) == nullptr)
        Rf_error("%s: 'chain' must come from %s", entry, tag);
    Chain *chain = static_cast<Chain *>(R_ExternalPtrAddr(ptr));
    if (chain->record.broken)
        Rf_error("%s: a chunk of this chain ended in an error; "
                 "start again from the chain's last state",
                 entry);
    return chain;
}

// ---- State lists --------------------------------------------------------

// A chain's state as R keeps it: a list of exactly the `n` elements
// `names`, found by name in any order. An R error that lists them otherwise.
inline void checkStateNames(SEXP state, const char *const *names, int n,
                            const char *entry) {
    bool whole = Rf_isNewList(state) && XLENGTH(state) == n;
    SEXP given = Rf_getAttrib(state, R_NamesSymbol);
    whole = whole && TYPEOF(given) == STRSXP;
    for (int k = 0; whole && k < n; k++) {
        int found = 0;
        for (int j = 0; j < n; j++)
            found += std::strcmp(CHAR(STRING_ELT(given, j)), names[k]) == 0;
        whole = found == 1;
    }
    if (whole) return;
    char list[256] = "";
    for (int k = 0; k < n; k++) {
        const std::size_t used = std::strlen(list);
        std::snprintf(list + used, sizeof list - used, "%s%s",
                      k == 0 ? "" : k == n - 1 ? " and " : ", ", names[k]);
    }
    Rf_error("%s: 'state' must be a list of %s, by name", entry, list);
}

// The place of element `name` in a state list (one that checkStateNames
// has passed, or a newStateList), or -1.
inline R_xlen_t stateIndex(SEXP state, const char *name) {
    SEXP given = Rf_getAttrib(state, R_NamesSymbol);
    for (R_xlen_t j = 0; j < XLENGTH(state); j++)
        if (std::strcmp(CHAR(STRING_ELT(given, j)), name) == 0) return j;
    return -1;
}

inline SEXP stateElement(SEXP state, const char *name) {
    const R_xlen_t j = stateIndex(state, name);
    return j < 0 ? R_NilValue : VECTOR_ELT(state, j);
}

// Sets element `name` of a newStateList to value, and returns value.
inline SEXP setStateElement(SEXP state, const char *name, SEXP value) {
    SET_VECTOR_ELT(state, stateIndex(state, name), value);
    return value;
}

// A new state list of the `n` elements `names`, all NULL, protected once
// (the caller unprotects it).
inline SEXP newStateList(const char *const *names, int n) { return newNamedList(names, n); }

// ---- A chunk on R's generator ---------------------------------------------

namespace held {

struct Chunk {
    void (*body)(void *);
    void *data;
    const int *sweep;  // the chain's sweep index, which the body advances
    int from, sweeps;
    ChunkRecord *record;
};

inline SEXP runBody(void *p) {
    Chunk *run = static_cast<Chunk *>(p);
    run->body(run->data);
    return R_NilValue;
}

inline void storeGenerator(void *) { PutRNGstate(); }

// On the way out of an unwind from the chunk: a chunk that did not start
// leaves the chain as it was; a complete one has its generator stored and
// kept with its state, so that no sweep is lost. A second interrupt inside
// this store ends at its own top level; the one that brought us here goes
// on unwinding.
inline void afterChunk(void *p, Rboolean jump) {
    if (!jump) return;
    Chunk *run = static_cast<Chunk *>(p);
    const int done = *run->sweep - run->from;
    if (done == 0) {
        run->record->broken = false;
    } else if (done == run->sweeps) {
        if (R_ToplevelExec(storeGenerator, nullptr) &&
            keepSessionSeed(&run->record->seed))
            run->record->broken = false;
    }
}

}  // namespace held

// Runs body(data), which loads R's generator, runs `sweeps` sweeps that
// advance *sweep and stores the generator, then keeps its state in
// record->seed. The draws never unwind, but the load and the store can (an
// interrupt delivered by the collection of an allocation there): the chain
// is then as it was, or whole with its generator state (held::afterChunk).
// Everything R must allocate is taken before the body starts.
inline void runOnRGenerator(ChunkRecord *record, const int *sweep, int sweeps,
                            void (*body)(void *), void *data) {
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
    const R_xlen_t now = TYPEOF(seed) == INTSXP ? XLENGTH(seed) : 0;
    if (!keptSeedRoom(&record->seed, now > kLongestSeed ? now : kLongestSeed))
        Rf_error("%s", kOutOfMemory);
    SEXP token = PROTECT(R_MakeUnwindCont());
    held::Chunk run{body, data, sweep, *sweep, sweeps, record};
    record->broken = true;
    R_UnwindProtect(held::runBody, &run, held::afterChunk, &run, token);
    if (!keepSessionSeed(&record->seed)) Rf_error("%s", kOutOfMemory);
    record->broken = false;
    UNPROTECT(1);
}

}  // namespace mirelta

#endif
