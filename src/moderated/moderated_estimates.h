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

// Gene i's posterior of the effect in a slab component of variance factor
// c (lambda_k vbar), given its d, v, Q = D s2post and its t law's degrees
// of freedom df (D + 1; D + 3 for the moment slab): with shrink c / (v + c)
// the law's location d shrink and scale
//   sqrt((Q + d^2 (1 - shrink) / v) / df v shrink),
// and the component's posterior mean of the effect, the location itself
// for the normal slab, E(alfa^3) / E(alfa^2) under the t law around it for
// the moment slab.
struct ComponentPosterior {
    double loc, scale, effect;
};

// The degrees of freedom of a gene's effect posterior in every slab
// component, from its D: D + 1, or D + 3 for the moment slab (whose weight
// 1 / sigma^2 adds two).
inline double posteriorDf(double D, bool moment) { return D + (moment ? 3 : 1); }
ComponentPosterior componentPosterior(double d, double v, double Q, double df, double c,
                                      bool moment);

// The same for nGen genes and nSlab components (variance factors c):
// loc, scale and effect are nGen x nSlab, df (posteriorDf()) one per gene.
void componentPosteriors(int nGen, int nSlab, const double *d, const double *v,
                         const double *D, const double *s2post, const double *c, bool moment,
                         double *loc, double *scale, double *effect, double *df);

// What the per-gene estimates read, for the nGen usable genes: the chains'
// Rao-Blackwell sums acc[c] (nSlab + 1 rows, spike first, one column per
// gene) over retained[c] sweeps; each gene's d, v, D and s2post and its
// posterior's df (posteriorDf()); the slab's variance factors c (nSlab);
// the log Bayes factors of the slab components against the spike (nGen x
// nSlab) and the log shares (spike first) of the log odds; the t laws'
// constants per gene, as EffectMixture takes them.
struct GeneEstimateInputs {
    int nGen, nSlab, nChains;
    const double *const *acc;
    const double *retained;
    const double *d, *v, *D, *s2post, *df, *c;
    bool moment;
    const double *logBF, *logShare;
    const double *logBeta, *logBetaLow, *width;
};

// Doubles of scratch that geneEstimates() takes per thread.
long geneEstimateScratch(int nSlab);

// Every gene's estimates on the model's scale, as columns of `out` (nGen x
// 5): the posterior mean of the effect (the components' means weighted by
// the gene's averaged component probabilities q), the 2.5% and 97.5%
// points of its posterior, its local false sign rate min(q0 + P(alfa <
// 0), q0 + P(alfa > 0)) and the log odds of a shift at the shares,
//   log sum_k exp(logBF_k + logShare_k) - logShare_0.
// The genes' q and component posteriors are formed a run at a time in
// `scratch` (geneEstimateScratch() doubles per thread); sums over the
// components are taken in extended precision, in component order. On
// `threads` threads; no number depends on their count.
void geneEstimates(const GeneEstimateInputs &in, double *out, double *scratch, int threads);

}  // namespace mirelta

#endif
