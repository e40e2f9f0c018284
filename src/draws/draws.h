// The conditional draws of the model, one implementation each.
//
// Every draw is a template over its RNG bracket (bracket.h); the
// effect draw and the effect-variance draw also over the effect model
// (effect_model.h). The exported functions of the header are the PerDraw,
// Pointwise instances.
#ifndef MIRELTA_DRAWS_H
#define MIRELTA_DRAWS_H

#include <cmath>

#include "fp.h"
#include "arrays.h"
#include "bracket.h"
#include "effect_model.h"
#include "host.h"
#include "mirelta.h"

namespace mirelta {

// ---- Scratch rows ----------------------------------------------------

// The heap rows an all-gene draw holds while it draws, given back in the
// order they were taken.
struct ScratchRows {
    int count;
    double *row[2];
};

inline void releaseScratch(void *p) {
    ScratchRows *rows = static_cast<ScratchRows *>(p);
    for (int k = 0; k < rows->count; k++) releaseRow(rows->row[k]);
}

// Runs genes() holding the scratch rows: they are given back when it
// returns, and also when the host unwinds out of one of its draws or
// brackets (an interrupt in R), so that no row outlives the call. genes is
// a lambda that captures by reference only: nothing with a destructor.
template <class Genes>
void holdingScratch(ScratchRows &rows, Genes &genes) {
    host::withRelease([](void *g) { (*static_cast<Genes *>(g))(); }, &genes,
                      &releaseScratch, &rows);
}

// ---- Variances -------------------------------------------------------

// One gene's variance in one group (sgmX of the reference group, sgmY of
// the comparison group): inverse-gamma with shape aSgm + n/2 (integer
// halving) and rate bSgm + 1/2 wi SS, SS the squared deviations from mui.
template <class Rng>
double sgmGroupAux(int n, double wi, const double *row, double mui,
                   double bSgm, double aSgm) {
    double ss = 0;
    for (int j = 0; j < n; j++) {
        double d = row[j] - mui;
        ss += d * d;
    }
    Rng::open();
    double shape = aSgm + n / 2;
    double scale = 1 / (bSgm + wi * ss * 0.5);
    double g = host::drawGamma(shape, scale);
    Rng::close();
    return 1 / g;
}

// Every gene's variance in one group, gene 0 first, through one scratch row.
template <class Rng>
double *sgmGroupFun(int nGen, int n, const double *w, double *const *rows,
                    const double *mu, double bSgm, double aSgm, double *out) {
    double *scratch = heapRow(n);
    if (scratch == nullptr && n != 0) outOfMemory();
    ScratchRows taken{1, {scratch, nullptr}};
    auto genes = [&] {
        for (int i = 0; i < nGen; i++) {
            array2toArray1(const_cast<double **>(rows), scratch, i, n);
            out[i] = sgmGroupAux<Rng>(n, w[i], scratch, n > 0 ? mu[i] : 0.0, bSgm,
                                      aSgm);
        }
    };
    holdingScratch(taken, genes);
    return out;
}

// The effect variance: inverse-gamma with shape aSgm plus half the genes
// the model counts, and rate bSgm + 1/2 sum of alfa^2.
template <class Rng, class Effect>
double sgmAlfaFun(int nGen, const double *alfa, double aSgm, double bSgm) {
    double ss = 0;
    for (int j = 0; j < nGen; j++) ss += alfa[j] * alfa[j];
    double shape = Effect::effectCount(nGen, alfa) / 2 + aSgm;
    Rng::open();
    double g = host::drawGamma(shape, 1 / (bSgm + 0.5 * ss));
    Rng::close();
    return 1 / g;
}

// ---- Baselines -------------------------------------------------------

// One gene's baseline: normal with precision wi nX / sgmXi + wi nY / sgmYi
// and the weighted mean of x and of y - alfai; no prior term.
template <class Rng>
double betaAux(int nX, int nY, double wi, const double *xRow,
               const double *yRow, double alfai, double sgmXi, double sgmYi) {
    double sx = 0;
    for (int j = 0; j < nX; j++) sx += xRow[j];
    double sxScaled = sx / sgmXi;
    double sy = 0;
    for (int j = 0; j < nY; j++) sy += yRow[j] - alfai;
    double precision = wi * static_cast<double>(nX) / sgmXi +
                       wi * static_cast<double>(nY) / sgmYi;
    double var = 1 / precision;
    double sd = std::sqrt(var);
    double mean = wi * var * (sy / sgmYi + sxScaled);
    Rng::open();
    double r = host::drawNormal(mean, sd);
    Rng::close();
    return r;
}

// Every gene's baseline, through one scratch row per group. A refused
// second row gives the first back before the stop.
template <class Rng>
double *betaFun(int nGen, int nX, int nY, double *const *xRows,
                double *const *yRows, const double *w, const double *alfa,
                const double *sgmX, const double *sgmY, double *out) {
    double *xScratch = heapRow(nX);
    if (xScratch == nullptr && nX != 0) outOfMemory();
    double *yScratch = heapRow(nY);
    if (yScratch == nullptr && nY != 0) {
        releaseRow(xScratch);
        outOfMemory();
    }
    ScratchRows taken{2, {xScratch, yScratch}};
    auto genes = [&] {
        for (int i = 0; i < nGen; i++) {
            array2toArray1(const_cast<double **>(xRows), xScratch, i, nX);
            array2toArray1(const_cast<double **>(yRows), yScratch, i, nY);
            out[i] = betaAux<Rng>(nX, nY, w[i], xScratch, yScratch, alfa[i],
                                  sgmX[i], sgmY[i]);
        }
    };
    holdingScratch(taken, genes);
    return out;
}

// ---- Effects ---------------------------------------------------------

// One gene's effect, spike or slab: the slab's log odds are the prior's,
// log(priorIncl / (1 - priorIncl)), plus the model's log Bayes factor;
// one uniform decides, and the slab then draws from the effect's normal
// posterior given the nY deviations y_j - betai.
template <class Rng, class Effect>
double alfaAux(int nY, double wi, const double *yRow, double betai,
               double sgmYi, double sgmAlfa, double rho, double muPi) {
    double sumDev = 0;
    double logBF =
        Effect::logBayesFactor(nY, wi, yRow, betai, sgmYi, sgmAlfa, &sumDev);
    double priorIncl = rho * muPi;
    double logOdds = std::log(priorIncl / (1 - priorIncl)) + logBF;
    double inclProb;
    if (logOdds > 600)
        inclProb = 1;
    else if (logOdds < -600)
        inclProb = 0;
    else
        inclProb = std::exp(logOdds) / (std::exp(logOdds) + 1);
    Rng::open();
    double u = host::drawUniform(0, 1);
    Rng::close();
    if (inclProb > u) {
        double postVar = slabPostVar(nY, wi, sgmYi, sgmAlfa);
        double postMean = slabPostMean(wi, sumDev, postVar, sgmYi);
        Rng::open();
        double r = host::drawNormal(postMean, std::sqrt(postVar));
        Rng::close();
        return r;
    }
    return 0.0;
}

// Every gene's effect, gene 0 first, through one scratch row.
template <class Rng, class Effect>
double *alfaFun(int nGen, int nY, double *const *yRows, const double *w,
                const double *beta, const double *sgmY, double sgmAlfa,
                double rho, double muPi, double *out) {
    double *scratch = heapRow(nY);
    if (scratch == nullptr && nY != 0) outOfMemory();
    ScratchRows taken{1, {scratch, nullptr}};
    auto genes = [&] {
        for (int i = 0; i < nGen; i++) {
            array2toArray1(const_cast<double **>(yRows), scratch, i, nY);
            out[i] = alfaAux<Rng, Effect>(nY, w[i], scratch, beta[i], sgmY[i],
                                          sgmAlfa, rho, muPi);
        }
    };
    holdingScratch(taken, genes);
    return out;
}

// ---- Inclusion -------------------------------------------------------

// Every gene's inclusion probability pi_i given its effect: a gene with an
// effect draws Beta(phiPi muPi + 1, phiPi (1 - muPi)); one without is 0 or,
// chosen by one uniform, Beta(phiPi muPi, phiPi (1 - muPi) + 1).
template <class Rng>
double *piFun(int nGen, const double *alfa, double rho, double phiPi,
              double muPi, double *out) {
    double shape1 = phiPi * muPi;
    double shape2 = phiPi * (1 - muPi);
    for (int i = 0; i < nGen; i++) {
        out[i] = 0.0;
        if (alfa[i] == 0.0) {
            double nonzeroOdds = (1 - muPi) * rho / (1 - rho);
            Rng::open();
            double u = host::drawUniform(0, 1);
            Rng::close();
            double nonzeroProb = nonzeroOdds / (nonzeroOdds + 1);
            if (nonzeroProb > u) {
                Rng::open();
                out[i] = host::drawBeta(shape1, shape2 + 1);
                Rng::close();
            }
        } else {
            Rng::open();
            out[i] = host::drawBeta(shape1 + 1, shape2);
            Rng::close();
        }
    }
    return out;
}

// The share parameter rho: Beta by mean muRho and size phiRho, updated by
// the numbers of non-zero and of zero pi_i.
template <class Rng>
double rhoFun(int nGen, const double *pi, double phiRho, double muRho) {
    double zeroCount = 0;
    for (int i = 0; i < nGen; i++)
        if (pi[i] == 0.0) zeroCount += 1;
    double nonzeroCount = nGen - zeroCount;
    Rng::open();
    double r = host::drawBeta(nonzeroCount + muRho * phiRho,
                              (1 - muRho) * phiRho + (nGen - nonzeroCount));
    Rng::close();
    return r;
}

}  // namespace mirelta

#endif
