// Sweeps for the R interface, with the random state held across a chunk.
#include "chunk.h"

#include "host.h"
#include "mirelta.h"
#include "sweep.h"

namespace mirelta {

template <class Effect>
static void runSweeps(const SweepData &d, const SweepOutputs &out,
                      SweepState &st, ChunkState &state, int sweeps,
                      int burnIn) {
    for (int k = 0; k < sweeps; k++, state.sweep++) {
        sweepDraws<Held, Effect>(d, out, st);
        if (state.sweep >= burnIn)
            for (int i = 0; i < d.nGen; i++)
                if (st.alfa[i] != 0.0) state.count[i]++;
        refreshMuY(d.nGen, st);
    }
}

void runChunk(const ChunkData &data, ChunkState &state, int sweeps, int burnIn) {
    const int g = data.nGen;
    SweepData d;
    d.nGen = g;
    d.nX = data.nX;
    d.nY = data.nY;
    d.w = data.w;
    d.xRows = array2srce(data.X, g, data.nX);
    d.yRows = array2srce(data.Y, g, data.nY);
    d.aSgm = data.aSgm;
    d.bSgm = data.bSgm;
    d.muPi = data.muPi;
    d.phiPi = data.phiPi;
    d.muRho = data.kRho / static_cast<double>(g);

    SweepOutputs out;
    out.sgmX = array1(g);
    out.sgmY = array1(g);
    out.beta = array1(g);
    out.alfa = array1(g);
    out.pi = array1(g);

    // The chain's alfa and beta are the start vectors; muY is their sum,
    // as the previous sweep left it.
    SweepState st;
    st.alfa = state.alfa;
    st.beta = state.beta;
    st.muY = array1(g);
    for (int i = 0; i < g; i++) st.muY[i] = st.beta[i] + st.alfa[i];
    st.sgmAlfa = state.sgmAlfa;
    st.rho = state.rho;

    host::rngLoad();
    if (data.model == kMarginal)
        runSweeps<Marginal>(d, out, st, state, sweeps, burnIn);
    else
        runSweeps<Pointwise>(d, out, st, state, sweeps, burnIn);
    host::rngStore();

    if (st.alfa != state.alfa)
        for (int i = 0; i < g; i++) state.alfa[i] = st.alfa[i];
    if (st.beta != state.beta)
        for (int i = 0; i < g; i++) state.beta[i] = st.beta[i];
    state.sgmAlfa = st.sgmAlfa;
    state.rho = st.rho;
}

}  // namespace mirelta
