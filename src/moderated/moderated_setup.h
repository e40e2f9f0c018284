// What the moderated model's chain takes as given, computed once per run
// from the genes' moderated t statistics: the likelihood of every slab
// component against the spike, and maximum-likelihood shares of the
// components (the null scale is set from these before the chain starts).
#ifndef MIRELTA_MODERATED_SETUP_H
#define MIRELTA_MODERATED_SETUP_H

#include "moderated.h"
#include "threads.h"

namespace mirelta {

// The set-up's sums over genes go by blocks of kSetupBlockGenes: each
// block's sums are formed in gene order and the blocks' then added in block
// order, so that the sums are the same on any number of threads (nThreads,
// at least 1, of which no more than the blocks are used).
constexpr int kSetupBlockGenes = 1024;
inline int setupBlocks(int nGen) {
    return nGen > 0 ? (nGen + kSetupBlockGenes - 1) / kSetupBlockGenes : 0;
}
// One past the last gene of block b.
inline int setupBlockEnd(int b, int nGen) {
    const int end = (b + 1) * kSetupBlockGenes;
    return end < nGen ? end : nGen;
}

// The slab's family: a normal effect N(0, lambda vbar sigma^2), or the
// moment (nonlocal) prior alfa^2 / (lambda vbar sigma^2) times that normal,
// whose density vanishes at 0 and peaks at +-sqrt(2 lambda vbar) sigma.
enum SlabFamily { kNormalSlab = 0, kMomentSlab = 1 };

// Gene i (moderated t t[i], squared standard error factor v[i], degrees
// of freedom D[i]) against slab k (variance factor lambda[k] of vbar):
//   normal: logBF_ik = 1/2 log r + (D + 1) / 2 (log1p(t^2 / D) - log1p(t^2 r / D)),
//   moment: the same plus log r + log1p((1 - r) (D + 1) (t^2 / D) / (1 + r t^2 / D)),
//           the log of the normal slab's posterior mean of alfa^2 / (lambda vbar sigma^2),
//   r = v / (v + lambda_k vbar).
// logBF is nGen x nSlab, gene fastest (or null, when only lik is wanted);
// lik is nGen columns of nSlab + 1, spike first, each column divided by
// its largest entry (and by no less than the spike's 1), so every entry
// lies in [0, 1]. nSlab is below kMaxComponents. Genes are shared out
// among nThreads threads.
void componentLikelihoods(int nGen, int nSlab, const double *t, const double *v,
                          const double *D, const double *lambda, double vbar,
                          int family, double *logBF, double *lik, int nThreads);

// Shares p of the nComp components maximising sum_i log sum_k p_k lik_ki,
// by `iterations` EM steps from equal shares: p_k <- mean_i of the
// posterior weight of k in gene i (a step whose weights do not sum above 0
// ends the steps). lik as above (nGen columns of nComp), nComp at most
// kMaxComponents; `partial` is scratch of 2 * setupBlocks(nGen) * nComp
// doubles, the blocks' sums of two steps, and `stamps` of
// meetingInts(nThreads, kEmSlotInts) ints, where the threads meet after
// each step (threads.h).
constexpr int kEmSlotInts = 16;
void emShares(int nGen, int nComp, const double *lik, int iterations,
              double *share, double *partial, int *stamps, int nThreads);

// The table of a null that is a mixture of nScale t laws of scales s_j
// (relative to the scale t is on), as componentLikelihoods() gives it for
// the single t law. Every component's log density relative to the t law's
// own at the gene's t: a null component's
//   (D + 1) / 2 (log1p(t^2 / D) - log1p(t^2 / D / s_j^2)) - log s_j,
// a slab component's its log Bayes factor. The null's weights are fitted
// beside a slab of its own, nFit components of variance factors fitLambda
// and family fitFamily: `table` (nScale + nFit rows by nGen columns, null
// first) takes their log densities relative to each gene's largest,
// exponentiated, and `top` that largest. The weights are the null
// components' shares of `iterations` EM steps over the table (emShares,
// on emThreads threads, `partial` and `stamps` its scratch), normalised
// among themselves (equal where they are not finite). Beyond emGenes genes
// the EM reads the columns of an even spread of emGenes of them
// (evenPosition), copied into emTable (emGenes columns; not read when
// nGen <= emGenes): a few weights are fixed long before every gene is
// read, and the EM's time stays that of emGenes genes. logBF (nGen x nSlab)
// then holds the model's slab components (lambda, family) against the
// weighted mixture,
//   null_i = log(sum_j w_j exp(nullLog_ij - top_i)) + top_i,
// summed relative to the gene's largest null term where that underflows,
// and lik (nGen columns of nSlab + 1, spike first) the likelihoods
// relative to the largest, as componentLikelihoods() leaves them. The
// per-gene passes run on nThreads threads; no number depends on a count.
void nullMixtureLikelihoods(int nGen, int nSlab, const double *t, const double *v,
                            const double *D, const double *lambda, double vbar,
                            int family, int nScale, const double *scales, int nFit,
                            const double *fitLambda, int fitFamily, int iterations,
                            int emGenes, double *emTable,
                            double *weights, double *logBF, double *lik, double *table,
                            double *top, double *partial, int *stamps, int nThreads,
                            int emThreads);

// The robust fit of the genes' variance prior: gene i's log variance
// ls2[i] on nu[i] degrees of freedom has, at location z = ls2 - x_i' beta
// (x_i row i of the n x nCoef matrix X, gene fastest) and prior degrees of
// freedom d0, with e = nu exp(z) / d0, the log density of the F law
//   lf = lgNu - lgD0 + fixed - nu / 2 log d0 + nu / 2 z - (nu + d0) / 2 log1p(e),
// lgNu = lgamma((nu + d0) / 2), lgD0 = lgamma(d0 / 2) and `fixed` the
// terms free of the parameters; it is mixed with a wide density, log
// density wide[i]: lmix = log(exp(lf) + exp(wide)). The genes share a few
// distinct nu: at[i] is the one of gene i (from 0), and nu, fixed, lgNu
// and dgNu hold, for each, its value, its `fixed`, and the lgamma and
// digamma of (nu + d0) / 2. X's first column is the intercept, ones, and
// is not read: a pass over the genes reads only what differs between
// them, which at a million genes is read from memory at every one of the
// fit's calls. Returns -sum lmix and
// leaves in grad its derivatives in log d0 and in beta (dgD0 the digamma
// of d0 / 2); a derivative that is not finite is 0,
// and the value is 1e300 where the sum is not finite. `partial` is scratch
// of (setupBlocks(n) + 1) * (nCoef + 2) doubles, the blocks' sums and their
// total.
double varianceFitObjective(int n, int nCoef, const double *ls2, const double *nu,
                            const double *X, const double *beta, double d0,
                            const int *at, const double *lgNu, const double *dgNu,
                            double lgD0, double dgD0, const double *fixed,
                            const double *wide, double *grad, double *partial,
                            int nThreads);  // nu, fixed, lgNu, dgNu: per distinct nu

// varianceFitObjective's genes and point, for a fit that evaluates it at
// one point after another on one team.
struct VarianceFit {
    int n, nCoef;
    const double *ls2, *nu, *X;
    const int *at;
    const double *fixed, *wide;
    // The point: beta, d0 and the terms of d0 (per distinct nu for lgNu, dgNu).
    const double *beta;
    double d0;
    const double *lgNu, *dgNu;
    double lgD0, dgD0;
};

// One member's part of the objective's sums at fit's point: the rows of
// `partial` (varianceFitObjective's scratch) of the blocks it claims from
// its team's work list.
void varianceFitTerms(const TeamMember &member, const VarianceFit &fit, double *partial);

// The objective and its gradient (into grad) from the blocks' rows of
// `partial`, as varianceFitObjective returns them.
double varianceFitTotal(const VarianceFit &fit, double *partial, double *grad);

}  // namespace mirelta

#endif
