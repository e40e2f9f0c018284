// Sweeps of the moderated model.
#include "moderated_run.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fp.h"
#include "moderated.h"
#include "stream.h"
#include "threads.h"

namespace mirelta {

// A tile's rows of the retained sweeps' 1 / Z.
static double *pendingRows(const ModeratedChain &c, int b) {
    return c.pendingInv + static_cast<std::ptrdiff_t>(b) * kPendingSweeps * kTileRow;
}

// The components of the genes of block b (one tile) at the given shares,
// each from its uniform u[gene], counted into the block's row of `counts`;
// when retained (slot 0 or more) the lanes' 1 / Z go to row `slot` of the
// tile's pending rows.
static void drawBlock(ModeratedChain &c, const double *share, int *counts, int b, int slot,
                      const TileKernels &kernels, const double *uniforms) {
    const int first = b * kBlockGenes;
    const int n = first + kBlockGenes < c.nGen ? kBlockGenes : c.nGen - first;
    double u[kTileGenes];
    for (int j = 0; j < n; j++) u[j] = uniforms[first + j];
    for (int j = n; j < kTileGenes; j++) u[j] = 0;
    const std::ptrdiff_t tile = static_cast<std::ptrdiff_t>(b) * c.nComp * kTileRow;
    kernels.draw(c.nComp, share, c.lik + tile, u, 0, kTileGenes, n,
                 counts + static_cast<std::ptrdiff_t>(b) * c.nComp,
                 slot >= 0 ? pendingRows(c, b) + slot * kTileRow : nullptr);
}

// The pending sweeps of blocks b0 ... b1 - 1 added to their sums.
static void addBlocks(ModeratedChain &c, int b0, int b1, const double *shares, int pending,
                      const TileKernels &kernels) {
    if (pending == 0) return;
    for (int b = b0; b < b1; b++) {
        const std::ptrdiff_t tile = static_cast<std::ptrdiff_t>(b) * c.nComp * kTileRow;
        kernels.addSums(c.nComp, shares, pending, c.lik + tile, pendingRows(c, b), 0,
                        kTileGenes, c.acc + tile, c.accSq + static_cast<std::ptrdiff_t>(b) * kTileGenes);
    }
}

// The lanes of the tiles that runs r0 ... r1 - 1 (of kStreamGenes) cover,
// tile by tile: body(tile, lo, hi) with the tile's first and last lanes.
template <class Body>
static void forRunTiles(int r0, int r1, Body body) {
    constexpr int perTile = kTileGenes / kStreamGenes;
    for (int first = r0; first < r1;) {
        const int b = first / perTile;
        const int last = r1 < (b + 1) * perTile ? r1 : (b + 1) * perTile;
        body(b, first * kStreamGenes - b * kTileGenes, last * kStreamGenes - b * kTileGenes,
             first, last);
        first = last;
    }
}

// The components of the genes of runs r0 ... r1 - 1 (of kStreamGenes) at
// the given shares, run r from its Stream of sweep `position`, added to
// count; when retained (slot 0 or more) the lanes' 1 / Z go to row `slot`
// of their tiles' pending rows. The runs of one tile go to the tile draw
// together.
static void drawRuns(const ModeratedChain &c, const double *share, int r0, int r1,
                     std::uint64_t position, int slot, const TileKernels &kernels,
                     int lanes, int *count) {
    double u[kTileGenes];
    int part[kMaxComponents];
    forRunTiles(r0, r1, [&](int b, int lo, int hi, int firstRun, int lastRun) {
        const int start = b * kTileGenes;
        const int n = c.nGen - start < kTileGenes ? c.nGen - start : kTileGenes;
        for (int r = firstRun; r < lastRun; r++) {
            Stream stream(c.seed, c.chain, static_cast<std::uint32_t>(r), position);
            const int j0 = r * kStreamGenes - start, j1 = j0 + kStreamGenes;
            const int genes = n < j1 ? n : j1;
            if (genes > j0) stream.uniforms(u + j0, genes - j0, lanes);
            for (int j = genes > j0 ? genes : j0; j < j1; j++) u[j] = 0;
        }
        const std::ptrdiff_t tile = static_cast<std::ptrdiff_t>(b) * c.nComp * kTileRow;
        kernels.draw(c.nComp, share, c.lik + tile, u, lo, hi, n, part,
                     slot >= 0 ? pendingRows(c, b) + slot * kTileRow : nullptr);
        for (int k = 0; k < c.nComp; k++) count[k] += part[k];
    });
}

// The pending sweeps of the genes of runs r0 ... r1 - 1 added to their sums.
static void addRuns(ModeratedChain &c, int r0, int r1, const double *shares, int pending,
                    const TileKernels &kernels) {
    if (pending == 0) return;
    forRunTiles(r0, r1, [&](int b, int lo, int hi, int, int) {
        const std::ptrdiff_t tile = static_cast<std::ptrdiff_t>(b) * c.nComp * kTileRow;
        kernels.addSums(c.nComp, shares, pending, c.lik + tile, pendingRows(c, b), lo, hi,
                        c.acc + tile, c.accSq + static_cast<std::ptrdiff_t>(b) * kTileGenes);
    });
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

// Sweeps on the native streams. Every thread draws the same share of the
// runs of genes in every sweep, then the threads meet (threads.h): each
// hands over its counts in its slot, after the stamp, reads everyone's in
// thread order and draws the same shares from the same stream into shares
// of its own, so no thread waits for another to hand them out. Each thread
// adds its own genes' pending sweeps to their sums.
static void runStreams(ModeratedChain &c, int sweeps, int burnIn, int nThreads,
                       const TileKernels &kernels, int lanes) {
    const int begin = c.sweep, end = c.sweep + sweeps;
    const int runs = moderatedRuns(c.nGen);
    const int stride = moderatedSlotInts(c.nComp);
    int *slots = meetingSlots(c.meetings, nThreads, stride);
    runTeam(nThreads, [&](const TeamMember &member) {
        const Meeting meeting = meetingOf(member, slots, stride);
        const int r0 = meeting.firstOf(runs), r1 = meeting.lastOf(runs);
        double share[kMaxComponents];
        double shares[kPendingSweeps * kMaxComponents];  // of the pending sweeps
        int pending = 0;
        int total[kMaxComponents];
        for (int k = 0; k < c.nComp; k++) share[k] = c.share[k];
        for (int s = begin; s < end; s++) {
            const bool retained = s >= burnIn;
            const std::uint64_t position = static_cast<std::uint64_t>(s);
            int *mine = meeting.slot(s, meeting.me) + 1;
            for (int k = 0; k < c.nComp; k++) total[k] = 0;
            drawRuns(c, share, r0, r1, position, retained ? pending : -1, kernels, lanes,
                     total);
            for (int k = 0; k < c.nComp; k++) mine[k] = total[k];
            meeting.arrive(s);
            if (retained) {
                for (int k = 0; k < c.nComp; k++) shares[pending * c.nComp + k] = share[k];
                if (++pending == kPendingSweeps) {
                    addRuns(c, r0, r1, shares, pending, kernels);
                    pending = 0;
                }
            }
            meeting.waitForAll(s);
            for (int k = 0; k < c.nComp; k++) total[k] = 0;
            for (int t = 0; t < meeting.team; t++) {
                const int *theirs = meeting.slot(s, t) + 1;
                for (int k = 0; k < c.nComp; k++) total[k] += theirs[k];
            }
            Stream stream(c.seed, c.chain, kSharesBlock, position);
            drawShares(c.nComp, c.conc, total, stream, share);
            if (meeting.me == 0) {
                if (retained && (s - burnIn) % c.thin == 0)
                    recordTrace(c, share, c.nGen - total[0]);
                if (s == end - 1) {
                    for (int k = 0; k < c.nComp; k++) c.share[k] = share[k];
                    c.sweep = end;
                }
            }
        }
        addRuns(c, r0, r1, shares, pending, kernels);
    });
}

// Sweeps on the host's generator: its uniforms and gammas are drawn by the
// calling thread (member 0) alone, between the meetings of the block loop.
static void runHost(ModeratedChain &c, int sweeps, int burnIn, int nThreads,
                    const TileKernels &kernels) {
    const int blocks = moderatedBlocks(c.nGen);
    const int begin = c.sweep, end = c.sweep + sweeps;
    runTeam(nThreads, [&](const TeamMember &member) {
        const int b0 = static_cast<int>(member.firstOf(blocks));
        const int b1 = static_cast<int>(member.lastOf(blocks));
        double shares[kPendingSweeps * kMaxComponents];
        int pending = 0;
        for (int s = begin; s < end; s++) {
            const bool retained = s >= burnIn;
            if (member.me == 0) {
                HostDraws host;
                for (int i = 0; i < c.nGen; i++) c.uniforms[i] = host.uniform();
            }
            member.barrier();
            for (int b = b0; b < b1; b++)
                drawBlock(c, c.share, c.blockCounts, b, retained ? pending : -1, kernels,
                          c.uniforms);
            if (retained) {
                for (int k = 0; k < c.nComp; k++) shares[pending * c.nComp + k] = c.share[k];
                if (++pending == kPendingSweeps) {
                    addBlocks(c, b0, b1, shares, pending, kernels);
                    pending = 0;
                }
            }
            member.barrier();
            if (member.me == 0) {
                int total[kMaxComponents];
                countTotals(c, c.blockCounts, blocks, total);
                HostDraws host;
                drawShares(c.nComp, c.conc, total, host, c.share);
                if (retained && (s - burnIn) % c.thin == 0)
                    recordTrace(c, c.share, c.nGen - total[0]);
                c.sweep++;
            }
        }
        addBlocks(c, b0, b1, shares, pending, kernels);
    });
}

// A number of a tile as its type holds it: a double as it is; a float
// rounded to the nearest, and 0 below the smallest normal float (a
// likelihood that far under the gene's largest is never drawn, and
// subnormal numbers slow the arithmetic of the lanes they fall in).
template <class T>
static inline T tileNumber(double x);
template <>
inline double tileNumber<double>(double x) { return x; }
template <>
inline float tileNumber<float>(double x) {
    return x < static_cast<double>(FLT_MIN) ? 0.0f : static_cast<float>(x);
}

template <class T>
static void toTilesOf(const double *rows, int nGen, int nComp, double pad, T *tiles) {
    const std::ptrdiff_t blocks = moderatedBlocks(nGen);
    for (std::ptrdiff_t b = 0; b < blocks; b++)
        for (int k = 0; k < nComp; k++) {
            T *row = tiles + (b * nComp + k) * kTileRow;
            for (int j = 0; j < kTileRow; j++) {
                const std::ptrdiff_t i = b * kTileGenes + j;
                row[j] = tileNumber<T>(j < kTileGenes && i < nGen ? rows[i * nComp + k] : pad);
            }
        }
}

void toTiles(const double *rows, int nGen, int nComp, double pad, double *tiles) {
    toTilesOf(rows, nGen, nComp, pad, tiles);
}

void toTiles(const double *rows, int nGen, int nComp, double pad, float *tiles) {
    toTilesOf(rows, nGen, nComp, pad, tiles);
}

void fromTiles(const double *tiles, int nGen, int nComp, double *rows) {
    for (std::ptrdiff_t i = 0; i < nGen; i++)
        for (int k = 0; k < nComp; k++)
            rows[i * nComp + k] =
                tiles[((i / kTileGenes) * nComp + k) * kTileRow + i % kTileGenes];
}

// 0 when x[0] ... x[n - 1] are all finite, else NaN: x - x is 0 for a
// finite x and NaN for any other, and a sum of them is 0 or NaN in any
// order, so eight sums run side by side.
static double finiteTest(const double *x, int n) {
    double t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int j = 0;
    for (; j + 8 <= n; j += 8)
        for (int l = 0; l < 8; l++) t[l] += x[j + l] - x[j + l];
    for (; j < n; j++) t[0] += x[j] - x[j];
    double sum = 0;
    for (int l = 0; l < 8; l++) sum += t[l];
    return sum;
}

int moderatedNonFinite(const ModeratedChain &c, int threads) {
    int bad = 0;
    for (int k = 0; k < c.nComp; k++)
        if (!std::isfinite(c.share[k])) bad |= kShareBad;
    for (int r = 0; r < c.traceRows * kTraceColumns; r++)
        if (!std::isfinite(c.trace[r])) bad |= kTraceBad;
    const int blocks = moderatedBlocks(c.nGen);
    int nThreads = clampThreads(threads);
    if (nThreads > moderatedMaxThreads(c.nGen)) nThreads = moderatedMaxThreads(c.nGen);
    std::atomic<int> found{0};
    runTeam(nThreads, [&](const TeamMember &member) {
        int mine = 0;
        const long b1 = member.lastOf(blocks);
        for (long b = member.firstOf(blocks); b < b1; b++) {
            const int first = static_cast<int>(b) * kBlockGenes;
            const int n = first + kBlockGenes < c.nGen ? kBlockGenes : c.nGen - first;
            double accTest = 0;
            for (int k = 0; k < c.nComp; k++)
                accTest += finiteTest(c.acc + (b * c.nComp + k) * kTileRow, n);
            if (accTest != 0) mine |= kAccBad;
            if (finiteTest(c.accSq + first, n) != 0) mine |= kAccSqBad;
        }
        found.fetch_or(mine, std::memory_order_relaxed);
    });
    return bad | found.load(std::memory_order_relaxed);
}

double moderatedLargestSpread(const ModeratedChain &c, int retained) {
    if (retained <= 0) return 0;
    const double n = retained;
    double largest = 0;
    for (int i = 0; i < c.nGen; i++) {
        const std::ptrdiff_t b = i / kBlockGenes, j = i % kBlockGenes;
        const double p = 1 - c.acc[b * c.nComp * kTileRow + j] / n;
        const double spread = c.accSq[i] / n - p * p;
        if (spread > largest) largest = spread;
    }
    return largest;
}

long moderatedFloor(const ModeratedChain &c, int sweeps) {
    const TileKernels kernels = tileKernels();
    const int lanes = streamLanes();
    const int blocks = moderatedBlocks(c.nGen);
    constexpr int perTile = kTileGenes / kStreamGenes;
    long past = 0;
    double u[kTileGenes];
    for (int s = 0; s < sweeps; s++) {
        const std::uint64_t position = static_cast<std::uint64_t>(c.sweep) + s;
        for (int b = 0; b < blocks; b++) {
            const int start = b * kTileGenes;
            const int n = c.nGen - start < kTileGenes ? c.nGen - start : kTileGenes;
            for (int r = 0; r < perTile; r++) {
                const int j0 = r * kStreamGenes;
                const int genes = n - j0 < kStreamGenes ? n - j0 : kStreamGenes;
                Stream stream(c.seed, c.chain, static_cast<std::uint32_t>(b * perTile + r),
                              position);
                if (genes > 0) stream.uniforms(u + j0, genes, lanes);
                for (int j = (genes > 0 ? j0 + genes : j0); j < j0 + kStreamGenes; j++) u[j] = 0;
            }
            past += kernels.spike(c.nComp, c.share,
                                  c.lik + static_cast<std::ptrdiff_t>(b) * c.nComp * kTileRow,
                                  u, n);
        }
    }
    return past;
}

void runModerated(ModeratedChain &c, int sweeps, int burnIn, int threads) {
    int nThreads = clampThreads(threads);
    if (nThreads > moderatedMaxThreads(c.nGen)) nThreads = moderatedMaxThreads(c.nGen);
    if (sweeps <= 0) return;
    const TileKernels kernels = tileKernels();
    if (c.generator == kHostGenerator)
        runHost(c, sweeps, burnIn, nThreads, kernels);
    else
        runStreams(c, sweeps, burnIn, nThreads, kernels, streamLanes());
}

}  // namespace mirelta
