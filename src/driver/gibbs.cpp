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
            // R's integer NA is the smallest int; .C passes it with NAOK.
            if (counts[k] == INT_MIN)
                std::snprintf(msg, size, "Gibbs: '%s' must be 0 or more, not NA",
                              names[k]);
            else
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

// Refuse constants and start values outside the model, before any
// workspace or draw; the counts have passed refuseArguments, so each
// vector holds what they say. On a refusal the message is left in msg and
// true is returned.
static bool refuseModel(int nGen, int nX, int nY, const double *w,
                        const double *X, const double *Y, const double *alfa,
                        const double *beta, double sgmAlfa, double aSgm,
                        double bSgm, double rho, double muPi, double phiPi,
                        double kRho, char *msg, std::size_t size) {
    // Each test is written so that a value that is not a number fails it.
    struct Scalar {
        const char *name;
        double value;
        bool inside;
        const char *rule;
    };
    const Scalar scalars[] = {
        {"sgmAlfa", sgmAlfa, sgmAlfa > 0, "above 0"},
        {"aSgm", aSgm, aSgm >= 0, "0 or more"},
        {"bSgm", bSgm, bSgm > 0, "above 0"},
        {"rho", rho, rho > 0 && rho < 1, "between 0 and 1, both excluded"},
        {"muPi", muPi, muPi > 0 && muPi < 1, "between 0 and 1, both excluded"},
        {"phiPi", phiPi, phiPi > 0, "above 0"},
        {"kRho", kRho, kRho > 0, "above 0"},
    };
    for (const Scalar &c : scalars)
        if (!c.inside) {
            std::snprintf(msg, size, "Gibbs: '%s' must be %s, not %g", c.name,
                          c.rule, c.value);
            return true;
        }
    for (int i = 0; i < nGen; i++)
        if (!(w[i] > 0 && std::isfinite(w[i]))) {
            std::snprintf(msg, size,
                          "Gibbs: 'w' must hold finite weights above 0; "
                          "element %d is %g",
                          i + 1, w[i]);
            return true;
        }
    struct Vector {
        const char *name;
        const double *values;
        std::int64_t length;
    };
    const Vector vectors[] = {
        {"X", X, static_cast<std::int64_t>(nGen) * nX},
        {"Y", Y, static_cast<std::int64_t>(nGen) * nY},
        {"alfa", alfa, nGen},
        {"beta", beta, nGen},
    };
    for (const Vector &v : vectors)
        for (std::int64_t k = 0; k < v.length; k++)
            if (std::isnan(v.values[k])) {
                std::snprintf(msg, size,
                              "Gibbs: '%s' must hold no NaN or NA; element "
                              "%lld is not a number",
                              v.name, static_cast<long long>(k + 1));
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
        if (refuseArguments(g, nx, ny, iters, burn, msg, sizeof msg) ||
            refuseModel(g, nx, ny, w, X, Y, alfa, beta, st.sgmAlfa, a, b,
                        st.rho, mu, phi, k, msg, sizeof msg))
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
