// The sampler entry called by R's .C: reads the run's counts and constants,
// takes its workspace from the transient pool, runs nIter sweeps with one
// RNG bracket per draw and writes every gene's share of retained sweeps
// with a non-zero effect into probAlfa.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "host.h"
#include "mirelta.h"
#include "sweep.h"

namespace mirelta {

// Refuse what the sampler cannot run, before any workspace or draw. On a
// refusal the message is left in msg and true is returned.
static bool refuseArguments(int nGen, int nX, int nY, int nIter, double burnIn,
                            char *msg, std::size_t size) {
    const char *names[4] = {"nGen", "nX", "nY", "nIter"};
    int counts[4] = {nGen, nX, nY, nIter};
    for (int k = 0; k < 4; k++)
        if (counts[k] < 0) {
            std::snprintf(msg, size, "Gibbs: '%s' must be 0 or more, not %d",
                          names[k], counts[k]);
            return true;
        }
    for (int k = 1; k < 4; k++)
        if (static_cast<std::int64_t>(nGen) * counts[k] > INT_MAX) {
            std::snprintf(msg, size,
                          "Gibbs: 'nGen' * '%s' = %lld elements is more than "
                          "%d; split the genes into smaller runs",
                          names[k],
                          static_cast<long long>(nGen) * counts[k], INT_MAX);
            return true;
        }
    if (std::isnan(burnIn) || burnIn < 0 || burnIn > INT_MAX) {
        std::snprintf(msg, size,
                      "Gibbs: 'burnIn' must be a number of sweeps from 0 to "
                      "%d, not %g",
                      INT_MAX, burnIn);
        return true;
    }
    return false;
}

}  // namespace mirelta

extern "C" void Gibbs(int *nGen, int *nX, int *nY, int *nIter, double *w,
                      double *X, double *Y, double *alfa, double *beta,
                      double *sgmAlfa, double *aSgm, double *bSgm, double *rho,
                      double *muPi, double *phiPi, double *kRho,
                      void * /* reservedA */, double *burnIn,
                      void * /* reservedB */, double *probAlfa) {
    using namespace mirelta;

    // 1. Entry: every count and constant read once.
    const int g = *nGen, nx = *nX, ny = *nY, iters = *nIter;
    const double a = *aSgm, b = *bSgm, mu = *muPi, phi = *phiPi, k = *kRho;
    const double burn = *burnIn;
    SweepState st;
    st.sgmAlfa = *sgmAlfa;
    st.rho = *rho;

    {
        char msg[256];
        if (refuseArguments(g, nx, ny, iters, burn, msg, sizeof msg))
            host::fail(msg);
    }

    // 2. Workspace, in this order, all from the transient pool.
    double *share = array1(g);
    double **xRows = array2srce(X, g, nx);
    double **yRows = array2srce(Y, g, ny);
    double **chain = array2(g, iters);
    SweepOutputs out;
    out.sgmX = array1(g);
    out.sgmY = array1(g);
    double *betaStart = array1(g);
    out.beta = array1(g);
    double *alfaStart = array1(g);
    out.alfa = array1(g);
    out.pi = array1(g);
    st.muY = array1(g);

    // 3. The prior mean of rho.
    SweepData d;
    d.nGen = g;
    d.nX = nx;
    d.nY = ny;
    d.w = w;
    d.xRows = xRows;
    d.yRows = yRows;
    d.aSgm = a;
    d.bSgm = b;
    d.muPi = mu;
    d.phiPi = phi;
    d.muRho = k / static_cast<double>(g);

    // 4. Start state.
    for (int i = 0; i < g; i++) {
        betaStart[i] = beta[i];
        alfaStart[i] = alfa[i];
        st.muY[i] = alfa[i] + beta[i];
    }
    st.beta = betaStart;
    st.alfa = alfaStart;

    // 5. Sweeps, recording every gene's effect in column s.
    for (int s = 0; s < iters; s++) {
        sweepDraws<PerDraw, Pointwise>(d, out, st);
        for (int i = 0; i < g; i++) chain[i][s] = st.alfa[i];
        refreshMuY(g, st);
    }

    // 6. Summary over the retained sweeps, from burnIn truncated; with none
    //    retained every share is not a number.
    if (g < 1) return;
    const int first = static_cast<int>(burn);
    for (int i = 0; i < g; i++) {
        if (first >= iters) {
            share[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        int count = 0;
        for (int s = first; s < iters; s++)
            if (chain[i][s] != 0.0) count++;
        share[i] = static_cast<double>(count) / static_cast<double>(iters - first);
    }

    // 7. Result.
    for (int i = 0; i < g; i++) probAlfa[i] = share[i];
}
