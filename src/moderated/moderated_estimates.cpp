// The effect posteriors' quantiles (moderated_estimates.h), with the t law
// of Student computed here, so that genes can go to threads.
#include "moderated_estimates.h"

#include <cmath>

#include "fp.h"
#include "threads.h"

namespace mirelta {

void componentMeans(int nComp, int nChains, const double *const *acc,
                    const double *retained, std::size_t first, int nRows, int nOut,
                    double *out) {
    const std::size_t rows = static_cast<std::size_t>(nRows);
    for (std::size_t r = 0; r < rows; r++) {
        const std::size_t col = (first + r) * static_cast<std::size_t>(nComp);
        for (int k = 0; k < nOut; k++) {
            double s = 0;
            for (int c = 0; c < nChains; c++) s += acc[c][col + k] / retained[c];
            out[r + static_cast<std::size_t>(k) * rows] = s / nChains;
        }
    }
}

// The continued fraction of the incomplete beta ratio I_x(a, b) (modified
// Lentz), I_x(a, b) = x^a (1 - x)^b / (a B(a, b)) times it; it converges
// fast for x < (a + 1) / (a + b + 2).
static double betaFraction(double a, double b, double x) {
    const double tiny = 1e-300;
    const double qab = a + b, qap = a + 1, qam = a - 1;
    double c = 1, d = 1 - qab * x / qap;
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    double h = d;
    for (int m = 1; m <= 10000; m++) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1 + aa * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1 + aa / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1) < 1e-16) break;
    }
    return h;
}

// The two tails of t with nu degrees of freedom at z, P(|T| > |z|) =
// I_x(nu / 2, 1 / 2) with x = nu / (nu + z^2) (z finite, nu below the
// normal limit of tCdf), and logX = log x; with lowExtra not null also by
// how much the tails of t with nu - 2 degrees of freedom at
// z sqrt((nu - 2) / nu) exceed them: the two share x, and I_x(a - 1, b) =
// I_x(a, b) + x^(a-1) (1 - x)^b / ((a - 1) B(a - 1, b)).
static void tTails(double z, double nu, double logBeta, double logBetaLow, double *tails,
                   double *lowExtra, double *logX) {
    const double a = nu / 2, b = 0.5;
    const double z2 = z * z;
    *logX = -std::log1p(z2 / nu);
    if (z2 == 0) {
        *tails = 1;
        if (lowExtra) *lowExtra = 0;
        return;
    }
    const double x = nu / (nu + z2), y = z2 / (nu + z2);
    const double logY = std::log(y);
    if (x < (a + 1) / (a + b + 2))
        *tails = std::exp(a * *logX + b * logY - logBeta) * betaFraction(a, b, x) / a;
    else
        *tails = 1 - std::exp(b * logY + a * *logX - logBeta) * betaFraction(b, a, y) / b;
    if (lowExtra) *lowExtra = std::exp((a - 1) * *logX + b * logY - logBetaLow) / (a - 1);
}

static double cdfOfTails(double z, double tails) { return z > 0 ? 1 - tails / 2 : tails / 2; }

double tCdf(double z, double nu, double logBeta) {
    if (std::isnan(z)) return z;
    if (std::isinf(z)) return z > 0 ? 1 : 0;
    if (nu > 4e5) {
        // Nearly normal: the first-order correction in 1 / nu.
        const double v = 1 / (4 * nu);
        const double n = z * (1 - v) / std::sqrt(1 + z * z * 2 * v);
        return 0.5 * std::erfc(-n / std::sqrt(2.0));
    }
    double tails, logX;
    tTails(z, nu, logBeta, 0, &tails, nullptr, &logX);
    return cdfOfTails(z, tails);
}

// The density of t with nu degrees of freedom where logX = -log(1 + z^2 /
// nu): Gamma((nu + 1) / 2) / (sqrt(nu pi) Gamma(nu / 2)) = 1 / (sqrt(nu)
// B(nu / 2, 1 / 2)) times (1 + z^2 / nu)^(-(nu + 1) / 2).
static double tDensityOfLogX(double logX, double nu, double logBeta) {
    return std::exp(-logBeta - 0.5 * std::log(nu) + (nu + 1) / 2 * logX);
}

double tDensity(double z, double nu, double logBeta) {
    return tDensityOfLogX(-std::log1p(z * z / nu), nu, logBeta);
}

// Distribution function and density at a of gene i's component `at`.
static void componentAt(const EffectMixture &m, int i, long at, double a, double *F,
                        double *f, double *fSlope) {
    const double nu = m.df[i];
    const double loc = m.mean[at], scale = m.sd[at];
    const double z = (a - loc) / scale;
    // t = T(z); for the moment slab gap = (nu - 1) / (nu - 2) T_{nu-2}(z
    // sqrt((nu - 2) / nu)) - T(z), which at large nu is a small difference
    // of two numbers near T(z): from the tails' exact excess, it is taken
    // without that cancellation.
    double t, gap = 0, dens;
    if (std::isfinite(z) && nu <= 4e5) {
        // The tails and the density from one log(1 + z^2 / nu).
        double tails, extra, logX;
        tTails(z, nu, m.logBeta[i], m.moment ? m.logBetaLow[i] : 0, &tails,
               m.moment ? &extra : nullptr, &logX);
        t = cdfOfTails(z, tails);
        if (m.moment)
            gap = cdfOfTails(z, tails + extra) / (nu - 2) + (z > 0 ? -extra : extra) / 2;
        dens = tDensityOfLogX(logX, nu, m.logBeta[i]);
    } else {
        t = tCdf(z, nu, m.logBeta[i]);
        if (m.moment)
            gap = (nu - 1) / (nu - 2) *
                      tCdf(z * std::sqrt((nu - 2) / nu), nu - 2, m.logBetaLow[i]) -
                  t;
        dens = tDensity(z, nu, m.logBeta[i]);
    }
    // d dens / dz
    const double densSlope = -dens * (nu + 1) * z / (nu + z * z);
    if (!m.moment) {
        *F = t;
        *f = dens / scale;
        *fSlope = densSlope / (scale * scale);
        return;
    }
    const double e2 = loc * loc + scale * scale * nu / (nu - 2);
    const double v = loc * loc * t - 2 * loc * scale * (nu + z * z) * dens / (nu - 1) +
                     scale * scale * nu * gap;
    *F = std::fmin(1.0, std::fmax(0.0, v / e2));
    *f = a * a * dens / (scale * e2);
    *fSlope = (2 * a * dens + a * a * densSlope / scale) / (scale * e2);
}

// F(a) of gene i, and the density of its continuous part at a.
static void cdfAndDensity(const EffectMixture &m, int i, double a, double *F, double *f,
                          double *fSlope) {
    double p = a >= 0 ? m.q0[i] : 0;
    double dens = 0, slope = 0;
    for (int k = 0; k < m.nComp; k++) {
        const long at = i + static_cast<long>(k) * m.nGen;
        const double w = m.q[at];
        if (!(w > 1e-12)) continue;
        double Fk, fk, sk;
        componentAt(m, i, at, a, &Fk, &fk, &sk);
        p += w * Fk;
        dens += w * fk;
        slope += w * sk;
    }
    *F = p;
    *f = dens;
    *fSlope = slope;
}

// The smallest a with F(a) >= prob, given F(0) = F0: exactly 0 where the
// point mass holds it; otherwise Halley steps on the continuous part, kept
// inside a bracket that bisection shrinks whenever a step would leave it
// or is longer than the step before it. A moment component's density
// vanishes at 0 as a^2: from a start next to 0 (a location tiny beside its
// scale) Halley's step only doubles a, and growing steps make no headway.
static double quantileOf(const EffectMixture &m, int i, double prob, double F0) {
    double lo = 0, hi = 0, spread = 0, centre = 0, mass = 0;
    for (int k = 0; k < m.nComp; k++) {
        const long at = i + static_cast<long>(k) * m.nGen;
        if (!(m.q[at] > 1e-12)) continue;
        if (m.sd[at] > spread) spread = m.sd[at];
        if (m.mean[at] < lo) lo = m.mean[at];
        if (m.mean[at] > hi) hi = m.mean[at];
        centre += m.q[at] * m.mean[at];
        mass += m.q[at];
    }
    double F, f, fs;
    if (mass == 0) return 0;
    // The spike: F jumps at 0 from F(0-) = F(0) - q0.
    if (F0 >= prob && F0 - m.q0[i] < prob) return 0;
    const double width = spread * m.width[i];
    lo -= width;
    hi += width;
    double x = centre / mass;
    double last = hi - lo;
    for (int iter = 0; iter < 200; iter++) {
        cdfAndDensity(m, i, x, &F, &f, &fs);
        if (F < prob) lo = x; else hi = x;
        if (std::fabs(F - prob) < 1e-12 || hi - lo < 1e-12 * spread) break;
        const double g = F - prob;
        // Halley's step on F - prob, Newton's where its denominator fails.
        const double den = 2 * f * f - g * fs;
        double next = f > 0 ? (den > 0 ? x - 2 * g * f / den : x - g / f) : lo - 1;
        if (!(next > lo && next < hi) || std::fabs(next - x) > last) next = 0.5 * (lo + hi);
        last = std::fabs(next - x);
        x = next;
    }
    return x;
}

void mixtureQuantiles(const EffectMixture &m, int nProb, const double *prob,
                      double *out, double *atZero, int threads) {
    // Genes in runs of 64, handed to whichever member is free: their
    // searches take different numbers of steps.
    constexpr long kRun = 64;
    runTeam(clampThreads(threads), [&](const TeamMember &member) {
        for (long first = member.claim(kRun); first < m.nGen; first = member.claim(kRun)) {
            const int last = static_cast<int>(first + kRun < m.nGen ? first + kRun : m.nGen);
            for (int i = static_cast<int>(first); i < last; i++) {
                double F0, f, fs;
                cdfAndDensity(m, i, 0, &F0, &f, &fs);
                atZero[i] = F0;
                for (int j = 0; j < nProb; j++)
                    out[i + static_cast<long>(j) * m.nGen] = quantileOf(m, i, prob[j], F0);
            }
        }
    });
}

ComponentPosterior componentPosterior(double d, double v, double Q, double df, double c,
                                      bool moment) {
    const double shrink = c / (v + c);
    const double loc = d * shrink;
    const double scale = std::sqrt((Q + d * d * (1 - shrink) / v) / df * v * shrink);
    double effect = loc;
    if (moment) {
        const double spread = scale * scale * df / (df - 2);
        effect = (std::pow(loc, 3.0) + 3 * loc * spread) / (loc * loc + spread);
    }
    return ComponentPosterior{loc, scale, effect};
}

void componentPosteriors(int nGen, int nSlab, const double *d, const double *v,
                         const double *D, const double *s2post, const double *c, bool moment,
                         double *loc, double *scale, double *effect, double *df) {
    const std::size_t g = static_cast<std::size_t>(nGen);
    for (std::size_t i = 0; i < g; i++) {
        const double Q = D[i] * s2post[i];
        df[i] = posteriorDf(D[i], moment);
        for (int k = 0; k < nSlab; k++) {
            const ComponentPosterior p = componentPosterior(d[i], v[i], Q, df[i], c[k], moment);
            const std::size_t at = i + static_cast<std::size_t>(k) * g;
            loc[at] = p.loc;
            scale[at] = p.scale;
            effect[at] = p.effect;
        }
    }
}

// Genes of one run of the estimates.
constexpr long kEstimateRun = 64;

long geneEstimateScratch(int nSlab) { return kEstimateRun * (1 + 4L * nSlab); }

// The smaller of two numbers, not a number where either is not.
static double smallerOf(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return a + b;
    return a < b ? a : b;
}

// Gene i's log odds of a shift from its log Bayes factors (nGen x nSlab).
static double logOddsOf(const GeneEstimateInputs &in, long i) {
    const std::size_t g = static_cast<std::size_t>(in.nGen);
    double top = 0;
    for (int k = 0; k < in.nSlab; k++) {
        const double lw = in.logBF[i + k * g] + in.logShare[k + 1];
        if (std::isnan(lw)) return lw;
        if (k == 0 || top < lw) top = lw;
    }
    long double sum = 0;
    for (int k = 0; k < in.nSlab; k++)
        sum += std::exp(in.logBF[i + k * g] + in.logShare[k + 1] - top);
    return top + std::log(static_cast<double>(sum)) - in.logShare[0];
}

void geneEstimates(const GeneEstimateInputs &in, double *out, double *scratch, int threads) {
    const int K = in.nSlab, nComp = K + 1;
    const std::size_t g = static_cast<std::size_t>(in.nGen);
    const long per = geneEstimateScratch(K);
    runTeam(clampThreads(threads), [&](const TeamMember &member) {
        // This member's run: q0 per gene, then q, loc, scale and effect,
        // run x K each.
        double *q0 = scratch + member.me * per;
        double *q = q0 + kEstimateRun;
        for (long first = member.claim(kEstimateRun); first < in.nGen;
             first = member.claim(kEstimateRun)) {
            const int n = static_cast<int>(first + kEstimateRun < in.nGen ? kEstimateRun
                                                                          : in.nGen - first);
            double *loc = q + static_cast<long>(n) * K, *scale = loc + static_cast<long>(n) * K,
                   *effect = scale + static_cast<long>(n) * K;
            for (int r = 0; r < n; r++) {
                const long i = first + r;
                // The component probabilities averaged over the chains, as
                // componentMeans() forms them.
                const std::size_t col = static_cast<std::size_t>(i) * nComp;
                for (int k = 0; k < nComp; k++) {
                    double s = 0;
                    for (int c = 0; c < in.nChains; c++) s += in.acc[c][col + k] / in.retained[c];
                    const double mean = s / in.nChains;
                    if (k == 0)
                        q0[r] = mean;
                    else
                        q[r + static_cast<long>(k - 1) * n] = mean;
                }
                const double Q = in.D[i] * in.s2post[i];
                for (int k = 0; k < K; k++) {
                    const ComponentPosterior p =
                        componentPosterior(in.d[i], in.v[i], Q, in.df[i], in.c[k], in.moment);
                    const long at = r + static_cast<long>(k) * n;
                    loc[at] = p.loc;
                    scale[at] = p.scale;
                    effect[at] = p.effect;
                }
            }
            const EffectMixture m{n,         K,         q0,
                                  q,         loc,       scale,
                                  in.df + first, in.moment, in.logBeta + first,
                                  in.logBetaLow + first, in.width + first};
            for (int r = 0; r < n; r++) {
                const long i = first + r;
                long double shift = 0, slab = 0;
                for (int k = 0; k < K; k++) {
                    const long at = r + static_cast<long>(k) * n;
                    shift += q[at] * effect[at];
                    slab += q[at];
                }
                double F0, f, fs;
                cdfAndDensity(m, r, 0, &F0, &f, &fs);
                const double pNeg = F0 - q0[r];
                const double pPos = static_cast<double>(slab) - pNeg;
                out[i] = static_cast<double>(shift);
                out[i + g] = quantileOf(m, r, 0.025, F0);
                out[i + 2 * g] = quantileOf(m, r, 0.975, F0);
                out[i + 3 * g] = smallerOf(q0[r] + pNeg, q0[r] + pPos);
                out[i + 4 * g] = logOddsOf(in, i);
            }
        }
    });
}

}  // namespace mirelta
