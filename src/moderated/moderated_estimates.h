// Quantiles and distribution functions of every gene's posterior of the
// effect in the moderated model: a point mass q0 at 0 and, with weights
// q[, k], per slab component either a scaled t law (df degrees of freedom,
// location mean[, k], scale sd[, k]; the normal slab) or, for the moment
// slab, such a law reweighted by alfa^2, alfa^2 f(alfa) / E(alfa^2).
//
// For the reweighted law, with z = (a - m) / c, f and T the density and
// distribution function of t with nu degrees of freedom, and
// E = m^2 + c^2 nu / (nu - 2), its distribution function is
//   [m^2 T(z) - 2 m c (nu + z^2) f(z) / (nu - 1)
//    + c^2 nu ((nu - 1) / (nu - 2) T_{nu-2}(z sqrt((nu - 2) / nu)) - T(z))] / E,
// from int x f = -(nu + x^2) f / (nu - 1) and
// int (1 + x^2 / nu) f = (nu - 1) / (nu - 2) T_{nu-2}(x sqrt((nu - 2) / nu)).
#ifndef MIRELTA_MODERATED_ESTIMATES_H
#define MIRELTA_MODERATED_ESTIMATES_H

#include <cstddef>

namespace mirelta {

// The components' probabilities of nRows genes from gene `first`, averaged
// over nChains chains: acc[c] holds chain c's Rao-Blackwell sums (nComp
// rows, one column per gene) over retained[c] sweeps, and
//   out[r + k nRows] = (acc[0] / retained[0] + ... ) / nChains
// at gene first + r and component k < nOut, the chains added in their
// order, so that the numbers are those of that sum over whole matrices.
void componentMeans(int nComp, int nChains, const double *const *acc,
                    const double *retained, std::size_t first, int nRows, int nOut,
                    double *out);

// Matrices are genes by components, column by column. The t laws'
// constants that need the gamma function come per gene from the caller:
// logBeta = log B(df / 2, 1 / 2) and, for the moment slab, logBetaLow = log
// B((df - 2) / 2, 1 / 2); width = 12 + 4 times the t law's 99.9% point
// (with df - 2 degrees of freedom for the moment slab), the half-width of
// a gene's first bracket in units of its widest component's scale.
struct EffectMixture {
    int nGen, nComp;
    const double *q0, *q, *mean, *sd, *df;
    bool moment;
    const double *logBeta, *logBetaLow, *width;
};

// P(T <= z) and the density at z of Student's t with nu degrees of freedom,
// logBeta = log B(nu / 2, 1 / 2).
double tCdf(double z, double nu, double logBeta);
double tDensity(double z, double nu, double logBeta);

// For each gene i, atZero[i] = F(0) and out[i + j nGen] the smallest a
// with F(a) >= prob[j], on `threads` threads (genes are independent: the
// numbers do not depend on the count).
void mixtureQuantiles(const EffectMixture &m, int nProb, const double *prob,
                      double *out, double *atZero, int threads);

}  // namespace mirelta

#endif
