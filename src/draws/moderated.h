// Draws of the moderated model.
//
// Every gene i has one pooled variance sigma_i^2 over both groups, a flat
// baseline, and an effect alfa_i that is 0 (component 0, the spike) or
// N(0, lambda_k vbar sigma_i^2) for one of the slab components k = 1 ... K.
// With the baseline, the effect and the variance integrated out, the gene's
// data enter only through its moderated t statistic, and component k gives
// it the likelihood lik_ik (relative to the spike, scaled per gene so that
// the largest is at most 1). What is left to sample is each gene's
// component c_i and the shares p_0 ... p_K of the components, p ~
// Dirichlet(conc). A sweep draws every c_i given p, then p given the counts
// of the components.
//
// Generators are policies: a Stream (stream.h) in threads over blocks of
// genes, or the host's generator (HostDraws) on the calling thread, with
// its state held by the caller across the whole run of sweeps.
#ifndef MIRELTA_MODERATED_H
#define MIRELTA_MODERATED_H

#include "fp.h"
#include "host.h"

namespace mirelta {

// The most components (spike and slabs) a gene's draw takes.
constexpr int kMaxComponents = 64;

// One gene's component given the shares. The component weights are
// share[k] * lik[k]; their sum Z normalises them. When acc is not null the
// conditional probabilities share[k] lik[k] / Z are added to acc[k] (the
// Rao-Blackwell sums of the gene) and the conditional probability of the
// slab, 1 - share[0] lik[0] / Z, is left in *slabProb. The component drawn
// is the first k whose cumulative weight exceeds u Z.
inline int drawComponent(int nComp, const double *share, const double *lik,
                         double u, double *acc, double *slabProb) {
    double weight[kMaxComponents];
    double z = 0;
    for (int k = 0; k < nComp; k++) {
        weight[k] = share[k] * lik[k];
        z += weight[k];
    }
    if (acc != nullptr) {
        const double inv = 1 / z;
        for (int k = 0; k < nComp; k++) acc[k] += weight[k] * inv;
        *slabProb = 1 - weight[0] * inv;
    }
    double target = u * z;
    double cumulative = 0;
    for (int k = 0; k < nComp - 1; k++) {
        cumulative += weight[k];
        if (target < cumulative) return k;
    }
    return nComp - 1;
}

// The shares given the counts of the components: Dirichlet(conc + count),
// as gammas of those shapes divided by their sum, component 0 first.
template <class Gen>
void drawShares(int nComp, const double *conc, const int *count, Gen &gen,
                double *share) {
    double sum = 0;
    for (int k = 0; k < nComp; k++) {
        share[k] = gen.gamma(conc[k] + count[k]);
        sum += share[k];
    }
    for (int k = 0; k < nComp; k++) share[k] = share[k] / sum;
}

// The host's generator as a draw policy: its state is loaded by the caller
// before the run of sweeps and stored after it.
struct HostDraws {
    double uniform() { return host::drawUniform(0, 1); }
    double gamma(double shape) { return host::drawGamma(shape, 1.0); }
};

}  // namespace mirelta

#endif
