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

#include <cfloat>
#include <cmath>
#include <limits>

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

// The log normal density of a deviation d around 0 with deviation sd.
// HostDensity asks the host for every value. FormulaDensity evaluates R's
// own formula for it, -(log(sqrt(2 pi)) + z^2 / 2 + log(sd)) with z = |d / sd|,
// with the host's branches for not-a-number, zero and infinite arguments,
// and log(sd) formed once per gene: the same value bit for bit, without a
// logarithm per measurement.
struct HostDensity {
    struct Scale {
        double sd;
    };
    static Scale scale(double sd) { return Scale{sd}; }
    static double logDensity(double d, const Scale &s) {
        return host::normalLogDensity(d, 0, s.sd);
    }
};

struct FormulaDensity {
    struct Scale {
        double sd, logSd;
    };
    static Scale scale(double sd) { return Scale{sd, std::log(sd)}; }
    static double logDensity(double d, const Scale &s) {
        const double mu = 0;
        double sigma = s.sd;
        if (std::isnan(d) || std::isnan(sigma)) return d + mu + sigma;
        if (sigma < 0) return std::numeric_limits<double>::quiet_NaN();
        if (!std::isfinite(sigma)) return -HUGE_VAL;
        if (!std::isfinite(d) && mu == d) return std::numeric_limits<double>::quiet_NaN();
        if (sigma == 0) return (d == mu) ? HUGE_VAL : -HUGE_VAL;
        double z = (d - mu) / sigma;
        if (!std::isfinite(z)) return -HUGE_VAL;
        z = std::fabs(z);
        if (z >= 2 * std::sqrt(DBL_MAX)) return -HUGE_VAL;
        return -(kLogSqrt2Pi + 0.5 * z * z + s.logSd);
    }
    static constexpr double kLogSqrt2Pi = 0.918938533204672741780329736406;
};

template <class Density>
struct PointwiseModel {
    static double logBayesFactor(int nY, double wi, const double *yRow,
                                 double betai, double sgmYi, double sgmAlfa,
                                 double *sumDev) {
        double sdSlab = std::sqrt(sgmAlfa + sgmYi / wi);
        double sdSpike = std::sqrt(sgmYi / wi);
        const typename Density::Scale slab = Density::scale(sdSlab);
        const typename Density::Scale spike = Density::scale(sdSpike);
        double logLikSlab = 0, logLikSpike = 0, sum = 0;
        for (int j = 0; j < nY; j++) {
            double d = yRow[j] - betai;
            logLikSlab += Density::logDensity(d, slab);
            logLikSpike += Density::logDensity(d, spike);
            sum += d;
        }
        *sumDev = sum;
        return logLikSlab - logLikSpike;
    }

    static int effectCount(int nGen, const double *) { return nGen; }
};

// Gibbs and the exported draws: every density from the host.
using Pointwise = PointwiseModel<HostDensity>;

// The R interface's chunks: the same values, log(sd) formed once per gene.
using PointwiseFormula = PointwiseModel<FormulaDensity>;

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
