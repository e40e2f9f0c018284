// Effect models: how the effect draw weighs slab against spike, and how
// many genes the effect-variance draw counts in its shape.
//
// Pointwise scores each deviation d_j = y_j - beta_i by itself, as normal
// around 0 with variance sgmAlfa + sgmY_i / w_i (slab) against sgmY_i / w_i
// (spike), and counts every gene in the shape of sgmAlfa.
//
// Marginal uses the exact likelihood ratio of the deviations with the slab
// effect integrated out,
//   log BF = 1/2 log(postVar / sgmAlfa) + 1/2 postMean^2 / postVar,
// and counts only the genes whose effect is not zero in the shape.
#ifndef MIRELTA_EFFECT_MODEL_H
#define MIRELTA_EFFECT_MODEL_H

#include <cmath>

#include "host.h"

namespace mirelta {

// Variance of the slab effect given nY deviations, each normal around the
// effect with variance sgmYi / wi, under the prior N(0, sgmAlfa).
inline double slabPostVar(int nY, double wi, double sgmYi, double sgmAlfa) {
    return 1 / (wi * static_cast<double>(nY) / sgmYi + 1 / sgmAlfa);
}

// Mean of the slab effect given the sum of the deviations.
inline double slabPostMean(double wi, double sumDev, double postVar,
                           double sgmYi) {
    return wi * sumDev * postVar / sgmYi;
}

struct Pointwise {
    static double logBayesFactor(int nY, double wi, const double *yRow,
                                 double betai, double sgmYi, double sgmAlfa,
                                 double *sumDev) {
        double sdSlab = std::sqrt(sgmAlfa + sgmYi / wi);
        double sdSpike = std::sqrt(sgmYi / wi);
        double logLikSlab = 0, logLikSpike = 0, sum = 0;
        for (int j = 0; j < nY; j++) {
            double d = yRow[j] - betai;
            logLikSlab += host::normalLogDensity(d, 0, sdSlab);
            logLikSpike += host::normalLogDensity(d, 0, sdSpike);
            sum += d;
        }
        *sumDev = sum;
        return logLikSlab - logLikSpike;
    }

    static int effectCount(int nGen, const double *) { return nGen; }
};

struct Marginal {
    static double logBayesFactor(int nY, double wi, const double *yRow,
                                 double betai, double sgmYi, double sgmAlfa,
                                 double *sumDev) {
        double sum = 0;
        for (int j = 0; j < nY; j++) sum += yRow[j] - betai;
        *sumDev = sum;
        if (nY <= 0) return 0;
        double postVar = slabPostVar(nY, wi, sgmYi, sgmAlfa);
        double postMean = slabPostMean(wi, sum, postVar, sgmYi);
        return 0.5 * std::log(postVar / sgmAlfa) +
               0.5 * (postMean * postMean) / postVar;
    }

    static int effectCount(int nGen, const double *alfa) {
        int count = 0;
        for (int i = 0; i < nGen; i++)
            if (alfa[i] != 0.0) count++;
        return count;
    }
};

}  // namespace mirelta

#endif
