// Sweeps for the R interface, with the random state loaded once per chunk.
#include "chunk.h"

#include <cstddef>

#include "arrays.h"
#include "host.h"
#include "mirelta.h"
#include "sweep.h"

namespace mirelta {

bool takeChunkWork(int nGen, int nX, int nY, const double *X, const double *Y,
                   ChunkWork *work) {
    const std::size_t g = nGen > 0 ? static_cast<std::size_t>(nGen) : 0;
    const std::size_t nx = nX > 0 ? static_cast<std::size_t>(nX) : 0;
    const std::size_t ny = nY > 0 ? static_cast<std::size_t>(nY) : 0;
    work->nGen = static_cast<int>(g);
    work->nX = static_cast<int>(nx);
    work->nY = static_cast<int>(ny);
    // One extra cell and pointer so that no request is for zero bytes.
    work->cells = static_cast<double *>(
        host::heapTake((g * (nx + ny + 6) + 1) * sizeof(double)));
    work->rows = static_cast<double **>(
        host::heapTake((2 * g + 1) * sizeof(double *)));
    if (work->cells == nullptr || work->rows == nullptr) {
        releaseChunkWork(work);
        return false;
    }
    double *xBlock = work->cells;
    double *yBlock = xBlock + g * nx;
    double *vectors = yBlock + g * ny;
    pointRows(work->rows, xBlock, work->nGen, work->nX);
    pointRows(work->rows + g, yBlock, work->nGen, work->nY);
    fillRows(work->rows, X, work->nGen, work->nX);
    fillRows(work->rows + g, Y, work->nGen, work->nY);
    work->sgmX = vectors;
    work->sgmY = vectors + g;
    work->beta = vectors + 2 * g;
    work->alfa = vectors + 3 * g;
    work->pi = vectors + 4 * g;
    work->muY = vectors + 5 * g;
    return true;
}

void releaseChunkWork(ChunkWork *work) {
    host::heapRelease(work->cells);
    host::heapRelease(work->rows);
    work->cells = nullptr;
    work->rows = nullptr;
}

template <class Effect>
static void runSweeps(const SweepData &d, const SweepOutputs &out,
                      SweepState &st, ChunkState &state, int sweeps,
                      int burnIn) {
    for (int k = 0; k < sweeps; k++, state.sweep++) {
        sweepDraws<PerRun, Effect>(d, out, st);
        if (state.sweep >= burnIn)
            for (int i = 0; i < d.nGen; i++)
                if (st.alfa[i] != 0.0) state.count[i]++;
        refreshMuY(d.nGen, st);
    }
}

void runChunk(const ChunkData &data, ChunkWork &work, ChunkState &state,
              int sweeps, int burnIn) {
    const int g = work.nGen;
    SweepData d;
    d.nGen = g;
    d.nX = work.nX;
    d.nY = work.nY;
    d.w = data.w;
    d.xRows = work.rows;
    d.yRows = work.rows + g;
    d.aSgm = data.aSgm;
    d.bSgm = data.bSgm;
    d.muPi = data.muPi;
    d.phiPi = data.phiPi;
    d.muRho = data.kRho / static_cast<double>(g);

    SweepOutputs out;
    out.sgmX = work.sgmX;
    out.sgmY = work.sgmY;
    out.beta = work.beta;
    out.alfa = work.alfa;
    out.pi = work.pi;

    // The chain's alfa and beta are the start vectors; muY is their sum,
    // as the previous sweep left it.
    SweepState st;
    st.alfa = state.alfa;
    st.beta = state.beta;
    st.muY = work.muY;
    for (int i = 0; i < g; i++) st.muY[i] = st.beta[i] + st.alfa[i];
    st.sgmAlfa = state.sgmAlfa;
    st.rho = state.rho;

    host::rngLoad();
    if (data.model == kMarginal)
        runSweeps<Marginal>(d, out, st, state, sweeps, burnIn);
    else
        runSweeps<PointwiseFormula>(d, out, st, state, sweeps, burnIn);

    // The state is whole before the generator is stored: a host that
    // unwinds out of the store leaves a complete chunk behind.
    if (st.alfa != state.alfa)
        for (int i = 0; i < g; i++) state.alfa[i] = st.alfa[i];
    if (st.beta != state.beta)
        for (int i = 0; i < g; i++) state.beta[i] = st.beta[i];
    state.sgmAlfa = st.sgmAlfa;
    state.rho = st.rho;
    host::rngStore();
}

}  // namespace mirelta
