// Runs of sweeps of the moderated model (draws in moderated.h).
//
// A sweep draws every gene's component, the genes in fixed runs of
// kStreamGenes, each run from its own Stream keyed by (seed, chain, run,
// sweep), so the threads that share the runs change nothing but the time;
// then the shares, on the Stream of the run kSharesBlock, from the counts of
// the components, which are whole numbers and sum the same in any order.
// With the host's generator the sweep draws one uniform per gene on the
// calling thread, gene 0 first, before the blocks, and the shares' gammas
// after them.
//
// The chain keeps, per gene, the Rao-Blackwell sums over the retained
// sweeps (the conditional probability of every component, and the square
// of the slab's) and a thinned trace of the global quantities, whose
// length stays below kTraceRows whatever the number of sweeps. A retained
// sweep leaves its genes' 1 / Z in a row of scratch; every kPendingSweeps
// retained sweeps, and at the end of a run of sweeps, each thread adds
// those sweeps to its genes' sums in sweep order, so the sums are those of
// sweep by sweep while a tile's sums are read and written once per
// kPendingSweeps sweeps (which, once the sums outgrow the cache, is most of
// a sweep's time).
#ifndef MIRELTA_MODERATED_RUN_H
#define MIRELTA_MODERATED_RUN_H

#include <cstddef>
#include <cstdint>

#include "moderated.h"
#include "threads.h"

namespace mirelta {

constexpr int kBlockGenes = kTileGenes;  // a block of genes is one tile
// Genes per Stream: a tile holds four runs, and threads split the genes
// between runs, so that each has nearly the same number.
constexpr int kStreamGenes = 64;
constexpr std::uint32_t kSharesBlock = 0xFFFFFFFFu;
constexpr int kTraceRows = 1000;
// Columns of the trace: the slab share 1 - p_0, the slab's mean variance
// factor sum_k p_k lambda_k / (1 - p_0), and the number of slab genes.
constexpr int kTraceColumns = 3;

enum Generator { kNativeStream = 0, kHostGenerator = 1 };

struct ModeratedChain {
    int nGen, nComp;
    const float *lik;      // tiles of nComp rows, block by block (toTiles),
                           // the padding at 1. Single precision: every
                           // sweep reads them whole, and once they outgrow
                           // the cache the memory's bandwidth sets a sweep's
                           // time; their rounding (relative 6e-8) is far
                           // below any Monte Carlo error
    const double *conc;    // nComp Dirichlet concentrations
    const double *lambda;  // nComp slab variance factors, lambda[0] = 0
    int generator;         // a Generator
    std::uint64_t seed;    // the Streams' seed
    std::uint32_t chain;   // the Streams' chain number

    // State, updated in place.
    double *share;   // nComp
    int sweep;       // index of the next sweep
    double *acc;     // tiles as lik: sums of the component probabilities
    double *accSq;   // moderatedLanes(nGen), gene by gene, the padding at 0:
                     // sums of the squared slab probabilities
    double *trace;   // kTraceRows rows of kTraceColumns, row by row
    int traceRows;   // rows filled
    int thin;        // sweeps between trace rows

    // Scratch, no state. On the native streams the slots where the
    // threads hand each other their counts (moderatedMeetingInts); with
    // the host's generator the components' counts of every block
    // (moderatedBlockCountInts) and the uniforms; on both, the 1 / Z of the
    // retained sweeps not yet added to the sums.
    int *meetings;
    int *blockCounts;
    double *uniforms;    // nGen
    double *pendingInv;  // moderatedPendingCells(nGen): per tile kPendingSweeps
                         // rows of kTileRow
};

inline int moderatedBlocks(int nGen) {
    return nGen > 0 ? (nGen + kBlockGenes - 1) / kBlockGenes : 0;
}

inline int moderatedRuns(int nGen) {
    return nGen > 0 ? (nGen + kStreamGenes - 1) / kStreamGenes : 0;
}

// The most threads a chain of nGen genes takes: a thread needs about four
// tiles of genes to be worth the meeting of the threads in every sweep.
inline int moderatedMaxThreads(int nGen) {
    const int n = moderatedBlocks(nGen) / 4;
    return n > 1 ? n : 1;
}

// Ints of the threads' meeting slots on the native streams (threads.h),
// each slot a stamp and nComp counts; and of the blocks' counts with the
// host's generator, a row of nComp per block.
inline int moderatedSlotInts(int nComp) { return (nComp + 1 + 15) / 16 * 16; }
inline std::size_t moderatedMeetingInts(int nGen, int nComp) {
    return static_cast<std::size_t>(
        meetingInts(moderatedMaxThreads(nGen), moderatedSlotInts(nComp)));
}
inline std::size_t moderatedBlockCountInts(int nGen, int nComp) {
    return static_cast<std::size_t>(moderatedBlocks(nGen)) * nComp;
}

// Cells of a table of nGen genes by nComp held as tiles, padding included,
// and the lanes of those tiles (the length of accSq).
inline std::ptrdiff_t moderatedTileCells(int nGen, int nComp) {
    return static_cast<std::ptrdiff_t>(moderatedBlocks(nGen)) * nComp * kTileRow;
}
inline std::ptrdiff_t moderatedLanes(int nGen) {
    return static_cast<std::ptrdiff_t>(moderatedBlocks(nGen)) * kTileGenes;
}
inline std::ptrdiff_t moderatedPendingCells(int nGen) {
    return static_cast<std::ptrdiff_t>(moderatedBlocks(nGen)) * kPendingSweeps * kTileRow;
}

// A table of nGen rows of nComp, gene by gene (R's matrix of nComp rows and
// one column per gene), into tiles, the padding set to `pad`; and tiles
// back into rows.
void toTiles(const double *rows, int nGen, int nComp, double pad, double *tiles);
void toTiles(const double *rows, int nGen, int nComp, double pad, float *tiles);
void fromTiles(const double *tiles, int nGen, int nComp, double *rows);

// The parts of the chain's state that hold a number that is not finite, as
// bits: kShareBad, kAccBad, kAccSqBad, kTraceBad (0 when all are finite).
// The genes' sums are read on up to `threads` threads; padding lanes are
// not read.
enum StateParts { kShareBad = 1, kAccBad = 2, kAccSqBad = 4, kTraceBad = 8 };
int moderatedNonFinite(const ModeratedChain &chain, int threads);

// The largest over the genes of the spread of the slab probability over
// the `retained` sweeps of the sums, accSq / n - p^2 with p = 1 - acc_0 / n
// (the variance that a probability's Monte Carlo error divides by the
// effective sweeps); 0 for no genes or no retained sweeps.
double moderatedLargestSpread(const ModeratedChain &chain, int retained);

// A benchmark's floor of `sweeps` sweeps on one thread: each run of genes'
// uniforms from its Stream, as a sweep draws them, and each gene's total
// weight against its spike's (spikeTileIn) at the chain's shares; nothing
// of the chain changes. Returns the genes found past the spike.
long moderatedFloor(const ModeratedChain &chain, int sweeps);

// Runs sweeps chain.sweep ... chain.sweep + sweeps - 1 on up to `threads`
// threads, adding sweeps from burnIn on to the sums and the trace. With the
// host's generator the caller has loaded its state and stores it after.
void runModerated(ModeratedChain &chain, int sweeps, int burnIn, int threads);

}  // namespace mirelta

#endif
