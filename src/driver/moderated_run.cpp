// Sweeps of the moderated model.
#include "moderated_run.h"

#include <cstddef>

#include "fp.h"
#include "moderated.h"
#include "stream.h"
#include "threads.h"

namespace mirelta {

// The components of the genes of block b (one tile) at the given shares,
// each from its uniform, counted into the block's row of `counts`; when
// retained, the sums are added to. `wide`: on four lanes (the same numbers).
template <class UniformOf>
static void drawBlock(ModeratedChain &c, const double *share, int *counts,
                      int b, bool retained, bool wide, UniformOf uniformOf) {
    const int first = b * kBlockGenes;
    const int n = first + kBlockGenes < c.nGen ? kBlockGenes : c.nGen - first;
    double u[kTileGenes];
    for (int j = 0; j < n; j++) u[j] = uniformOf(first + j);
    for (int j = n; j < kTileGenes; j++) u[j] = 0;
    const std::ptrdiff_t tile = static_cast<std::ptrdiff_t>(b) * c.nComp * kTileRow;
    (wide ? drawTileWide : drawTile)(c.nComp, share, c.lik + tile, u, n,
                                     counts + static_cast<std::ptrdiff_t>(b) * c.nComp,
                                     retained ? c.acc + tile : nullptr, c.accSq + first);
}

// The shares' record for the trace; when the trace is full every other row
// goes and the thinning doubles, so rows stay at multiples of `thin`
// sweeps past burn-in, whatever the chunking.
static void recordTrace(ModeratedChain &c, const double *share, int nSlab) {
    if (c.traceRows == kTraceRows) {
        for (int r = 0; r < kTraceRows / 2; r++)
            for (int j = 0; j < kTraceColumns; j++)
                c.trace[r * kTraceColumns + j] = c.trace[2 * r * kTraceColumns + j];
        c.traceRows = kTraceRows / 2;
        c.thin *= 2;
    }
    const double slabShare = 1 - share[0];
    double scale = 0;
    for (int k = 1; k < c.nComp; k++) scale += share[k] * c.lambda[k];
    double *row = c.trace + c.traceRows * kTraceColumns;
    row[0] = slabShare;
    row[1] = scale / slabShare;
    row[2] = nSlab;
    c.traceRows++;
}

// The components' counts over the blocks, summed in block order.
static void countTotals(const ModeratedChain &c, const int *counts, int blocks,
                        int *total) {
    for (int k = 0; k < c.nComp; k++) total[k] = 0;
    for (int b = 0; b < blocks; b++)
        for (int k = 0; k < c.nComp; k++)
            total[k] += counts[static_cast<long>(b) * c.nComp + k];
}

// Sweeps on the native streams. The threads meet once per sweep, at the end
// of the block loop: then every thread sums the same counts and draws the
// same shares from the same stream (the gammas cost nothing beside the
// genes), into shares of its own, so no thread waits for another to hand
// them out. The counts alternate between two buffers by sweep, so that a
// thread already drawing the next sweep's blocks never writes counts that
// a slower one is still summing.
static void runStreams(ModeratedChain &c, int sweeps, int burnIn, int nThreads,
                       bool wide) {
    const int blocks = moderatedBlocks(c.nGen);
    const int begin = c.sweep, end = c.sweep + sweeps;
    const long perBuffer = static_cast<long>(blocks) * c.nComp;
#ifdef _OPENMP
#pragma omp parallel num_threads(nThreads)
#endif
    {
        leaveSignalsToCaller();
        double share[kMaxComponents];
        int total[kMaxComponents];
        for (int k = 0; k < c.nComp; k++) share[k] = c.share[k];
        for (int s = begin; s < end; s++) {
            const bool retained = s >= burnIn;
            const std::uint64_t position = static_cast<std::uint64_t>(s);
            int *counts = c.blockCount + (s % 2) * perBuffer;
#ifdef _OPENMP
#pragma omp for schedule(static)
#endif
            for (int b = 0; b < blocks; b++) {
                Stream stream(c.seed, c.chain, static_cast<std::uint32_t>(b),
                              position);
                drawBlock(c, share, counts, b, retained, wide,
                          [&stream](int) { return stream.uniform(); });
            }
            countTotals(c, counts, blocks, total);
            Stream stream(c.seed, c.chain, kSharesBlock, position);
            drawShares(c.nComp, c.conc, total, stream, share);
#ifdef _OPENMP
            if (omp_get_thread_num() == 0)
#endif
            {
                if (retained && (s - burnIn) % c.thin == 0)
                    recordTrace(c, share, c.nGen - total[0]);
                if (s == end - 1) {
                    for (int k = 0; k < c.nComp; k++) c.share[k] = share[k];
                    c.sweep = end;
                }
            }
        }
    }
}

// Sweeps on the host's generator: its uniforms and gammas are drawn on one
// thread, between the barriers of the block loop.
static void runHost(ModeratedChain &c, int sweeps, int burnIn, int nThreads,
                    bool wide) {
    const int blocks = moderatedBlocks(c.nGen);
    const int begin = c.sweep, end = c.sweep + sweeps;
#ifdef _OPENMP
#pragma omp parallel num_threads(nThreads)
#endif
    {
        leaveSignalsToCaller();
        for (int s = begin; s < end; s++) {
            const bool retained = s >= burnIn;
#ifdef _OPENMP
#pragma omp single
#endif
            {
                HostDraws host;
                for (int i = 0; i < c.nGen; i++) c.uniforms[i] = host.uniform();
            }
            const double *u = c.uniforms;
#ifdef _OPENMP
#pragma omp for schedule(static)
#endif
            for (int b = 0; b < blocks; b++)
                drawBlock(c, c.share, c.blockCount, b, retained, wide,
                          [u](int i) { return u[i]; });
#ifdef _OPENMP
#pragma omp single
#endif
            {
                int total[kMaxComponents];
                countTotals(c, c.blockCount, blocks, total);
                HostDraws host;
                drawShares(c.nComp, c.conc, total, host, c.share);
                if (retained && (s - burnIn) % c.thin == 0)
                    recordTrace(c, c.share, c.nGen - total[0]);
                c.sweep++;
            }
        }
    }
}

void toTiles(const double *rows, int nGen, int nComp, double pad, double *tiles) {
    const std::ptrdiff_t blocks = moderatedBlocks(nGen);
    for (std::ptrdiff_t b = 0; b < blocks; b++)
        for (int k = 0; k < nComp; k++) {
            double *row = tiles + (b * nComp + k) * kTileRow;
            for (int j = 0; j < kTileRow; j++) {
                const std::ptrdiff_t i = b * kTileGenes + j;
                row[j] = j < kTileGenes && i < nGen ? rows[i * nComp + k] : pad;
            }
        }
}

void fromTiles(const double *tiles, int nGen, int nComp, double *rows) {
    for (std::ptrdiff_t i = 0; i < nGen; i++)
        for (int k = 0; k < nComp; k++)
            rows[i * nComp + k] =
                tiles[((i / kTileGenes) * nComp + k) * kTileRow + i % kTileGenes];
}

void runModerated(ModeratedChain &c, int sweeps, int burnIn, int threads) {
    const int blocks = moderatedBlocks(c.nGen);
    // A thread needs a few blocks to be worth its barrier in every sweep.
    int nThreads = clampThreads(threads);
    if (nThreads > blocks / 4) nThreads = blocks / 4 > 1 ? blocks / 4 : 1;
    if (sweeps <= 0) return;
    const bool wide = wideTiles();
    if (c.generator == kHostGenerator)
        runHost(c, sweeps, burnIn, nThreads, wide);
    else
        runStreams(c, sweeps, burnIn, nThreads, wide);
}

}  // namespace mirelta
