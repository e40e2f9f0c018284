// Quantiles and distribution functions of every gene's posterior of the
// effect in the moderated model: a point mass q0 at 0 and, with weights
// q[, k], per slab component either a scaled t law (df degrees of freedom,
// location loc[, k], scale sd[, k]; the normal slab) or, for the moment
// slab, such a law reweighted by alfa^2, alfa^2 f(alfa) / E(alfa^2).
//
// For the reweighted law, with z = (a - m) / c, f and T the density and
// distribution function of t with nu degrees of freedom, and
// E = m^2 + c^2 nu / (nu - 2), its distribution function is
//   [m^2 T(z) - 2 m c (nu + z^2) f(z) / (nu - 1)
//    + c^2 nu ((nu - 1) / (nu - 2) T_{nu-2}(z sqrt((nu - 2) / nu)) - T(z))] / E,
// from int x f = -(nu + x^2) f / (nu - 1) and
// int (1 + x^2 / nu) f = (nu - 1) / (nu - 2) T_{nu-2}(x sqrt((nu - 2) / nu)).
#include <cmath>

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

namespace {

struct Mixture {
    int nGen, nComp;
    const double *q0, *q, *mean, *sd, *df;
    bool moment;
};

// Distribution function and density at a of one component.
void componentAt(const Mixture &m, long at, double nu, double a, double *F,
                 double *f) {
    const double loc = m.mean[at], scale = m.sd[at];
    const double z = (a - loc) / scale;
    const double dens = Rf_dt(z, nu, 0);
    if (!m.moment) {
        *F = Rf_pt(z, nu, 1, 0);
        *f = dens / scale;
        return;
    }
    const double e2 = loc * loc + scale * scale * nu / (nu - 2);
    const double lower = Rf_pt(z * std::sqrt((nu - 2) / nu), nu - 2, 1, 0);
    const double t = Rf_pt(z, nu, 1, 0);
    const double v = loc * loc * t - 2 * loc * scale * (nu + z * z) * dens / (nu - 1) +
                     scale * scale * nu * ((nu - 1) / (nu - 2) * lower - t);
    *F = std::fmin(1.0, std::fmax(0.0, v / e2));
    *f = a * a * dens / (scale * e2);
}

// F(a) of gene i, and the density of its continuous part at a.
void cdfAndDensity(const Mixture &m, int i, double a, double *F, double *f) {
    double p = a >= 0 ? m.q0[i] : 0;
    double dens = 0;
    for (int k = 0; k < m.nComp; k++) {
        const long at = i + static_cast<long>(k) * m.nGen;
        const double w = m.q[at];
        if (!(w > 1e-12)) continue;
        double Fk, fk;
        componentAt(m, at, m.df[i], a, &Fk, &fk);
        p += w * Fk;
        dens += w * fk;
    }
    *F = p;
    *f = dens;
}

// The smallest a with F(a) >= prob, given F(0) = F0: exactly 0 where the
// point mass holds it; otherwise Newton steps on the continuous part, kept
// inside a bracket that bisection shrinks whenever a step would leave it.
double quantileOf(const Mixture &m, int i, double prob, double F0) {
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
    if (F0 >= prob && F0 - m.q0[i] < prob) return 0;
    // The moment slab's tails are those of t with df - 2 degrees of freedom.
    const double width =
        spread * (12 + 4 * Rf_qt(0.999, m.moment ? m.df[i] - 2 : m.df[i], 1, 0));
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

// The mixture of every gene from R's arguments, checked.
Mixture mixtureOf(SEXP q0, SEXP q, SEXP mean, SEXP sd, SEXP df, SEXP family) {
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
    if (TYPEOF(family) != INTSXP || XLENGTH(family) != 1 ||
        (INTEGER(family)[0] != 0 && INTEGER(family)[0] != 1))
        Rf_error("mirelta quantile: 'family' must be 0 (normal) or 1 (moment)");
    const bool moment = INTEGER(family)[0] == 1;
    for (int i = 0; i < nGen; i++)
        if (!(REAL(df)[i] > (moment ? 2 : 0)))
            Rf_error("mirelta quantile: 'df' must be above %d", moment ? 2 : 0);
    return Mixture{nGen, nComp, REAL(q0), REAL(q), REAL(mean), REAL(sd), REAL(df), moment};
}

}  // namespace

// Quantiles `prob` of every gene's mixture (genes by probabilities), with
// each gene's F(0), which every quantile needs, in attribute "cdfAtZero".
extern "C" SEXP mirelta_mixture_quantile(SEXP q0, SEXP q, SEXP mean, SEXP sd,
                                         SEXP df, SEXP family, SEXP prob) {
    const Mixture m = mixtureOf(q0, q, mean, sd, df, family);
    if (TYPEOF(prob) != REALSXP || XLENGTH(prob) < 1)
        Rf_error("mirelta quantile: 'prob' must hold numbers between 0 and 1");
    const int nProb = static_cast<int>(XLENGTH(prob));
    for (int j = 0; j < nProb; j++)
        if (!(REAL(prob)[j] > 0 && REAL(prob)[j] < 1))
            Rf_error("mirelta quantile: 'prob' must hold numbers between 0 and 1");
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m.nGen, nProb));
    SEXP atZero = PROTECT(Rf_allocVector(REALSXP, m.nGen));
    for (int i = 0; i < m.nGen; i++) {
        double F0, f;
        cdfAndDensity(m, i, 0, &F0, &f);
        REAL(atZero)[i] = F0;
        for (int j = 0; j < nProb; j++)
            REAL(out)[i + static_cast<long>(j) * m.nGen] = quantileOf(m, i, REAL(prob)[j], F0);
    }
    Rf_setAttrib(out, Rf_install("cdfAtZero"), atZero);
    UNPROTECT(2);
    return out;
}
