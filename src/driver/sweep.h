// One sweep of the sampler: every random quantity of the model once, in a
// fixed order, so that the host's stream is consumed the same way by every
// path that runs sweeps.
#ifndef MIRELTA_SWEEP_H
#define MIRELTA_SWEEP_H

#include "draws.h"

namespace mirelta {

// What a sweep reads and never changes.
struct SweepData {
    int nGen, nX, nY;
    const double *w;
    double **xRows, **yRows;
    double aSgm, bSgm, muPi, phiPi;
    double muRho;  // kRho / nGen
};

// The output vector of each all-gene draw, the same in every sweep.
struct SweepOutputs {
    double *sgmX, *sgmY, *beta, *alfa, *pi;
};

// The state carried from one sweep to the next.
struct SweepState {
    double *beta, *alfa;  // current vectors
    double *muY;          // beta + alfa of the previous sweep
    double sgmAlfa, rho;
};

// Steps 1 to 7 of a sweep: the two group variances, the baselines, the
// effects, the inclusion probabilities, the effect variance and rho. The
// caller records the effects and then refreshes muY (refreshMuY).
template <class Rng, class Effect>
void sweepDraws(const SweepData &d, const SweepOutputs &out, SweepState &st) {
    double *sgmX = sgmGroupFun<Rng>(d.nGen, d.nX, d.w, d.xRows, st.beta,
                                    d.bSgm, d.aSgm, out.sgmX);
    double *sgmY = sgmGroupFun<Rng>(d.nGen, d.nY, d.w, d.yRows, st.muY,
                                    d.bSgm, d.aSgm, out.sgmY);
    st.beta = betaFun<Rng>(d.nGen, d.nX, d.nY, d.xRows, d.yRows, d.w, st.alfa,
                           sgmX, sgmY, out.beta);
    st.alfa = alfaFun<Rng, Effect>(d.nGen, d.nY, d.yRows, d.w, st.beta, sgmY,
                                   st.sgmAlfa, st.rho, d.muPi, out.alfa);
    double *pi = piFun<Rng>(d.nGen, st.alfa, st.rho, d.phiPi, d.muPi, out.pi);
    st.sgmAlfa = sgmAlfaFun<Rng, Effect>(d.nGen, st.alfa, d.aSgm, d.bSgm);
    st.rho = rhoFun<Rng>(d.nGen, pi, static_cast<double>(d.nGen), d.muRho);
}

// Step 8, after the effects are recorded: muY_i = beta_i + alfa_i.
inline void refreshMuY(int nGen, SweepState &st) {
    for (int i = 0; i < nGen; i++) st.muY[i] = st.beta[i] + st.alfa[i];
}

}  // namespace mirelta

#endif
