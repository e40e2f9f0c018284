// Sweeps of the moderated model.
#include "moderated_run.h"

#include "fp.h"
#include "moderated.h"
#include "stream.h"
#include "threads.h"

namespace mirelta {

// The components of the genes of block b, each from its uniform, counted
// into the block's row of counts; when retained, the sums are added to.
template <class UniformOf>
static void drawBlock(ModeratedChain &c, int b, bool retained,
                      UniformOf uniformOf) {
    const int first = b * kBlockGenes;
    const int last = first + kBlockGenes < c.nGen ? first + kBlockGenes : c.nGen;
    int *count = c.blockCount + static_cast<long>(b) * c.nComp;
    for (int k = 0; k < c.nComp; k++) count[k] = 0;
    for (int i = first; i < last; i++) {
        const double u = uniformOf(i);
        const long row = static_cast<long>(i) * c.nComp;
        double slab = 0;
        int k = drawComponent(c.nComp, c.share, c.lik + row, u,
                              retained ? c.acc + row : nullptr, &slab);
        count[k]++;
        if (retained) c.accSq[i] += slab * slab;
    }
}

// The shares' record for the trace; when the trace is full every other row
// goes and the thinning doubles, so rows stay at multiples of `thin`
// sweeps past burn-in, whatever the chunking.
static void recordTrace(ModeratedChain &c, int nSlab) {
    if (c.traceRows == kTraceRows) {
        for (int r = 0; r < kTraceRows / 2; r++)
            for (int j = 0; j < kTraceColumns; j++)
                c.trace[r * kTraceColumns + j] = c.trace[2 * r * kTraceColumns + j];
        c.traceRows = kTraceRows / 2;
        c.thin *= 2;
    }
    const double slabShare = 1 - c.share[0];
    double scale = 0;
    for (int k = 1; k < c.nComp; k++) scale += c.share[k] * c.lambda[k];
    double *row = c.trace + c.traceRows * kTraceColumns;
    row[0] = slabShare;
    row[1] = scale / slabShare;
    row[2] = nSlab;
    c.traceRows++;
}

// The shares after the sweep's components: counts summed block by block in
// block order, then one Dirichlet draw; the trace when the sweep is kept.
static void finishSweep(ModeratedChain &c, int blocks, int burnIn,
                        bool retained) {
    int total[kMaxComponents];
    for (int k = 0; k < c.nComp; k++) total[k] = 0;
    for (int b = 0; b < blocks; b++)
        for (int k = 0; k < c.nComp; k++)
            total[k] += c.blockCount[static_cast<long>(b) * c.nComp + k];
    if (c.generator == kHostGenerator) {
        HostDraws host;
        drawShares(c.nComp, c.conc, total, host, c.share);
    } else {
        Stream stream(c.seed, c.chain, kSharesBlock,
                      static_cast<std::uint64_t>(c.sweep));
        drawShares(c.nComp, c.conc, total, stream, c.share);
    }
    if (retained && (c.sweep - burnIn) % c.thin == 0)
        recordTrace(c, c.nGen - total[0]);
}

// The blocks of one sweep, shared by the threads of the enclosing region.
static void sweepBlocks(ModeratedChain &c, int blocks, bool retained) {
    if (c.generator == kHostGenerator) {
        const double *u = c.uniforms;
#ifdef _OPENMP
#pragma omp for schedule(static)
#endif
        for (int b = 0; b < blocks; b++)
            drawBlock(c, b, retained, [u](int i) { return u[i]; });
    } else {
        const std::uint64_t position = static_cast<std::uint64_t>(c.sweep);
#ifdef _OPENMP
#pragma omp for schedule(static)
#endif
        for (int b = 0; b < blocks; b++) {
            Stream stream(c.seed, c.chain, static_cast<std::uint32_t>(b),
                          position);
            drawBlock(c, b, retained,
                      [&stream](int) { return stream.uniform(); });
        }
    }
}

void runModerated(ModeratedChain &c, int sweeps, int burnIn, int threads) {
    const int blocks = moderatedBlocks(c.nGen);
    // A thread needs a few blocks to be worth its barrier in every sweep.
    int nThreads = clampThreads(threads);
    if (nThreads > blocks / 4) nThreads = blocks / 4 > 1 ? blocks / 4 : 1;
    const int end = c.sweep + sweeps;
    // One parallel region for the whole run of sweeps: every thread walks
    // the same sweeps; the host's uniforms and the shares are drawn by one
    // thread between the barriers of the block loop.
#ifdef _OPENMP
#pragma omp parallel num_threads(nThreads)
#endif
    {
        for (int s = c.sweep; s < end; s++) {
            const bool retained = s >= burnIn;
#ifdef _OPENMP
#pragma omp single
#endif
            if (c.generator == kHostGenerator) {
                HostDraws host;
                for (int i = 0; i < c.nGen; i++) c.uniforms[i] = host.uniform();
            }
            sweepBlocks(c, blocks, retained);
#ifdef _OPENMP
#pragma omp single
#endif
            {
                finishSweep(c, blocks, burnIn, retained);
                c.sweep++;
            }
        }
    }
    (void)nThreads;
}

}  // namespace mirelta
