// Quantiles of every gene's posterior of the effect in the moderated model:
// a point mass q0 at 0 and scaled t laws (df degrees of freedom) with
// weights q[, k], means mean[, k] and scales sd[, k].
#include <cmath>

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

namespace {

struct Mixture {
    int nGen, nComp;
    const double *q0, *q, *mean, *sd, *df;
};

// F(a) of gene i, and the density of its continuous part at a.
void cdfAndDensity(const Mixture &m, int i, double a, double *F, double *f) {
    double p = a >= 0 ? m.q0[i] : 0;
    double dens = 0;
    for (int k = 0; k < m.nComp; k++) {
        const long at = i + static_cast<long>(k) * m.nGen;
        const double w = m.q[at];
        if (!(w > 1e-12)) continue;
        const double z = (a - m.mean[at]) / m.sd[at];
        p += w * Rf_pt(z, m.df[i], 1, 0);
        dens += w * Rf_dt(z, m.df[i], 0) / m.sd[at];
    }
    *F = p;
    *f = dens;
}

// The smallest a with F(a) >= prob: exactly 0 where the point mass holds
// it; otherwise Newton steps on the continuous part, kept inside a bracket
// that bisection shrinks whenever a step would leave it.
double quantileOf(const Mixture &m, int i, double prob) {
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
    double F, f;
    if (mass == 0) return 0;
    // The spike: F jumps at 0 from F(0-) = F(0) - q0.
    cdfAndDensity(m, i, 0, &F, &f);
    if (F >= prob && F - m.q0[i] < prob) return 0;
    const double width = spread * (12 + 4 * Rf_qt(0.999, m.df[i], 1, 0));
    lo -= width;
    hi += width;
    double x = centre / mass;
    for (int iter = 0; iter < 200; iter++) {
        cdfAndDensity(m, i, x, &F, &f);
        if (F < prob) lo = x; else hi = x;
        if (std::fabs(F - prob) < 1e-12 || hi - lo < 1e-12 * spread) break;
        double next = f > 0 ? x - (F - prob) / f : lo - 1;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        x = next;
    }
    return x;
}

}  // namespace

// Quantile `prob` of every gene's mixture.
extern "C" SEXP mirelta_mixture_quantile(SEXP q0, SEXP q, SEXP mean, SEXP sd,
                                         SEXP df, SEXP prob) {
    SEXP dim = Rf_getAttrib(q, R_DimSymbol);
    if (TYPEOF(q) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("mirelta quantile: 'q' must be a double matrix");
    const int nGen = INTEGER(dim)[0], nComp = INTEGER(dim)[1];
    if (TYPEOF(mean) != REALSXP || TYPEOF(sd) != REALSXP ||
        XLENGTH(mean) != XLENGTH(q) || XLENGTH(sd) != XLENGTH(q))
        Rf_error("mirelta quantile: 'mean' and 'sd' must be double matrices like 'q'");
    if (TYPEOF(q0) != REALSXP || TYPEOF(df) != REALSXP ||
        XLENGTH(q0) != nGen || XLENGTH(df) != nGen)
        Rf_error("mirelta quantile: 'q0' and 'df' must hold one double per gene");
    if (TYPEOF(prob) != REALSXP || XLENGTH(prob) != 1 ||
        !(REAL(prob)[0] > 0 && REAL(prob)[0] < 1))
        Rf_error("mirelta quantile: 'prob' must be one number between 0 and 1");
    Mixture m{nGen, nComp, REAL(q0), REAL(q), REAL(mean), REAL(sd), REAL(df)};
    SEXP out = PROTECT(Rf_allocVector(REALSXP, nGen));
    for (int i = 0; i < nGen; i++) REAL(out)[i] = quantileOf(m, i, REAL(prob)[0]);
    UNPROTECT(1);
    return out;
}
