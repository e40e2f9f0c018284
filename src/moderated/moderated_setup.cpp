#include "moderated_setup.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "fp.h"
#include "scan.h"
#include "threads.h"

namespace mirelta {

// Gene i's terms of blocks b0 ... b1 - 1 added into the block's row of
// `partial` (width doubles a block, zeroed first) by addGene(i, row). A
// block's sums are held on the thread's own stack while its genes are
// added, and stored once: the rows of neighbouring blocks share cache
// lines, which threads adding gene by gene would pass back and forth
// between their cores.
template <class AddGene>
static void sumBlocks(int b0, int b1, int nGen, int width, double *partial,
                      AddGene addGene) {
    constexpr int kOnStack = 64;
    for (int b = b0; b < b1; b++) {
        double local[kOnStack];
        double *row = partial + static_cast<std::size_t>(b) * width;
        double *sum = width <= kOnStack ? local : row;
        for (int c = 0; c < width; c++) sum[c] = 0;
        const int end = setupBlockEnd(b, nGen);
        for (int i = b * kSetupBlockGenes; i < end; i++) addGene(i, sum);
        if (sum != row)
            for (int c = 0; c < width; c++) row[c] = sum[c];
    }
}

// The same over all blocks, each block to whichever member asks first: a
// member that starts late (a thread takes tens of microseconds to start)
// finds the others have taken its share. A block's row is the same
// whichever member adds it.
template <class AddGene>
static void sumByBlocks(const TeamMember &member, int nGen, int width, double *partial,
                        AddGene addGene) {
    const long blocks = setupBlocks(nGen);
    for (long b = member.claim(1); b < blocks; b = member.claim(1))
        sumBlocks(static_cast<int>(b), static_cast<int>(b + 1), nGen, width, partial, addGene);
}

// The blocks' rows of `partial` added in block order: total[c], c < width.
static void addBlocks(int blocks, int width, const double *partial, double *total) {
    for (int c = 0; c < width; c++) total[c] = 0;
    for (int b = 0; b < blocks; b++)
        for (int c = 0; c < width; c++)
            total[c] += partial[static_cast<std::size_t>(b) * width + c];
}

// Gene i's log Bayes factor of a slab component of variance factor
// lambdaV = lambda_k vbar against the spike, from t^2, its v and D, half =
// (D + 1) / 2 and law = log1p(t^2 / D).
static inline double slabLogBF(double t2, double v, double D, double half, double law,
                               double lambdaV, int family) {
    const double r = v / (v + lambdaV);
    double b = 0.5 * std::log(r) + half * (law - std::log1p(t2 * r / D));
    if (family == kMomentSlab)
        b += std::log(r) + std::log1p((1 - r) * (D + 1) * (t2 / D) / (1 + r * t2 / D));
    return b;
}

void componentLikelihoods(int nGen, int nSlab, const double *t, const double *v,
                          const double *D, const double *lambda, double vbar,
                          int family, double *logBF, double *lik, int nThreads) {
    const std::size_t g = static_cast<std::size_t>(nGen);
    const int nComp = nSlab + 1;
    runTeam(teamForBlocks(nThreads, setupBlocks(nGen)), [&](const TeamMember &member) {
        const int first = static_cast<int>(member.firstOf(nGen));
        const int last = static_cast<int>(member.lastOf(nGen));
        for (int gene = first; gene < last; gene++) {
            const std::size_t i = static_cast<std::size_t>(gene);
            const double t2 = t[i] * t[i];
            const double half = (D[i] + 1) / 2;
            const double null = std::log1p(t2 / D[i]);
            double top = 0;
            double bf[kMaxComponents];
            for (int k = 0; k < nSlab; k++) {
                const double b = slabLogBF(t2, v[i], D[i], half, null, lambda[k] * vbar, family);
                bf[k] = b;
                if (b > top) top = b;
            }
            if (logBF != nullptr)
                for (int k = 0; k < nSlab; k++) logBF[i + k * g] = bf[k];
            double *col = lik + i * static_cast<std::size_t>(nComp);
            col[0] = std::exp(-top);
            for (int k = 0; k < nSlab; k++) col[k + 1] = std::exp(bf[k] - top);
        }
    });
}

// weight[k] += col[k] p[k] / z for the L components k from 0, in lanes.
template <int L>
inline __attribute__((always_inline)) void addLaneWeights(const double *col, const double *p,
                                                          double z, double *weight) {
    typedef double Vec __attribute__((vector_size(8 * L)));
    Vec c, q, w;
    __builtin_memcpy(&c, col, sizeof c);
    __builtin_memcpy(&q, p, sizeof q);
    __builtin_memcpy(&w, weight, sizeof w);
    w = w + c * q / (Vec{} + z);
    __builtin_memcpy(weight, &w, sizeof w);
}

// One EM step's posterior weights of the components, summed over genes
// first ... end - 1 in gene order into row (nComp doubles): gene i adds
// col[k] p[k] / z to weight k, z = sum_k col[k] p[k] in k order, where z is
// above 0. The divisions, most of a step's time, go L components at a time
// and the rest two at a time (each lane the scalar expression, so the same
// numbers on any width).
template <int L>
inline __attribute__((always_inline)) void emBlockWeightsIn(const double *lik, int nComp,
                                                            const double *p, int first,
                                                            int end, double *row) {
    constexpr int kHeld = kMaxComponents;
    double held[kHeld];
    double *weight = nComp <= kHeld ? held : row;
    for (int k = 0; k < nComp; k++) weight[k] = 0;
    const int whole = nComp / L * L;
    const int pairs = L > 2 ? whole + (nComp - whole) / 2 * 2 : whole;
    for (int i = first; i < end; i++) {
        const double *col = lik + static_cast<std::size_t>(i) * nComp;
        double z = 0;
        for (int k = 0; k < nComp; k++) z += col[k] * p[k];
        if (!(z > 0)) continue;
        for (int k = 0; k < whole; k += L) addLaneWeights<L>(col + k, p + k, z, weight + k);
        for (int k = whole; k < pairs; k += 2) addLaneWeights<2>(col + k, p + k, z, weight + k);
        for (int k = pairs; k < nComp; k++) weight[k] += col[k] * p[k] / z;
    }
    if (weight != row)
        for (int k = 0; k < nComp; k++) row[k] = weight[k];
}

typedef void (*EmBlockWeights)(const double *, int, const double *, int, int, double *);

static void emBlockWeights2(const double *lik, int nComp, const double *p, int first,
                            int end, double *row) {
    emBlockWeightsIn<2>(lik, nComp, p, first, end, row);
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
__attribute__((target("avx2"))) static void emBlockWeights4(
    const double *lik, int nComp, const double *p, int first, int end, double *row) {
    emBlockWeightsIn<4>(lik, nComp, p, first, end, row);
}
__attribute__((target("avx512f"))) static void emBlockWeights8(
    const double *lik, int nComp, const double *p, int first, int end, double *row) {
    emBlockWeightsIn<8>(lik, nComp, p, first, end, row);
}
#endif

// The widest of the above the processor runs.
static EmBlockWeights emBlockWeightsKernel() {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) return emBlockWeights8;
    if (__builtin_cpu_supports("avx2")) return emBlockWeights4;
#endif
    return emBlockWeights2;
}

void emShares(int nGen, int nComp, const double *lik, int iterations,
              double *share, double *partial, int *stamps, int nThreads) {
    const int blocks = setupBlocks(nGen);
    const int nTeam = teamForBlocks(nThreads, blocks);
    const long perStep = static_cast<long>(blocks) * nComp;
    int *slots = meetingSlots(stamps, nTeam, kEmSlotInts);
    const EmBlockWeights blockWeights = emBlockWeightsKernel();
    for (int k = 0; k < nComp; k++) share[k] = 1.0 / nComp;
    runTeam(nTeam, [&](const TeamMember &member) {
        const Meeting meeting = meetingOf(member, slots, kEmSlotInts);
        const int b0 = meeting.firstOf(blocks), b1 = meeting.lastOf(blocks);
        // Every thread steps its own copy of the shares, from the same sums
        // in the same order, so all hold the same numbers.
        double p[kMaxComponents], total[kMaxComponents];
        for (int k = 0; k < nComp; k++) p[k] = share[k];
        bool stop = false;
        for (int it = 0; it < iterations && !stop; it++) {
            // The posterior weights of the components, summed per block of
            // this thread's, into the rows of the step's parity.
            double *rows = partial + (it % 2) * perStep;
            for (int b = b0; b < b1; b++)
                blockWeights(lik, nComp, p, b * kSetupBlockGenes, setupBlockEnd(b, nGen),
                             rows + static_cast<std::size_t>(b) * nComp);
            meeting.arrive(it);
            meeting.waitForAll(it);
            // The blocks' sums in block order, and the new shares.
            addBlocks(blocks, nComp, rows, total);
            double sum = 0;
            for (int k = 0; k < nComp; k++) sum += total[k];
            if (!(sum > 0))
                stop = true;
            else
                for (int k = 0; k < nComp; k++) p[k] = total[k] / sum;
        }
        // After a meeting every thread has read the starting shares.
        if (meeting.me == 0 && iterations > 0)
            for (int k = 0; k < nComp; k++) share[k] = p[k];
    });
}

// Gene i's log density of null component j relative to the t law's own,
// with t2D = t^2 / D, half = (D + 1) / 2 and law = log1p(t2D).
static inline double nullLogDensity(double t2D, double half, double law, double s) {
    return half * (law - std::log1p(t2D / (s * s))) - std::log(s);
}

void nullMixtureLikelihoods(int nGen, int nSlab, const double *t, const double *v,
                            const double *D, const double *lambda, double vbar,
                            int family, int nScale, const double *scales, int nFit,
                            const double *fitLambda, int fitFamily, int iterations,
                            int emGenes, double *emTable,
                            double *weights, double *logBF, double *lik, double *table,
                            double *top, double *partial, int *stamps, int nThreads,
                            int emThreads) {
    const std::size_t g = static_cast<std::size_t>(nGen);
    const int nComp = nScale + nFit;
    const int team = teamForBlocks(nThreads, setupBlocks(nGen));
    // The model slab's log Bayes factors against the t law (lik is
    // overwritten below); the table of the null components and the fit's
    // slab, every component relative to the gene's largest.
    componentLikelihoods(nGen, nSlab, t, v, D, lambda, vbar, family, logBF, lik, nThreads);
    runTeam(team, [&](const TeamMember &member) {
        const std::size_t first = static_cast<std::size_t>(member.firstOf(nGen));
        const std::size_t last = static_cast<std::size_t>(member.lastOf(nGen));
        for (std::size_t i = first; i < last; i++) {
            const double t2D = t[i] * t[i] / D[i];
            const double half = (D[i] + 1) / 2;
            const double law = std::log1p(t2D);
            double *col = table + i * static_cast<std::size_t>(nComp);
            for (int j = 0; j < nScale; j++) col[j] = nullLogDensity(t2D, half, law, scales[j]);
            for (int k = 0; k < nFit; k++)
                col[nScale + k] = slabLogBF(t[i] * t[i], v[i], D[i], half, law,
                                            fitLambda[k] * vbar, fitFamily);
            // The first largest, as a NaN makes the gene's largest NaN.
            double best = col[0];
            for (int c = 1; c < nComp && !std::isnan(best); c++)
                if (std::isnan(col[c]) || col[c] > best) best = col[c];
            top[i] = best;
            for (int c = 0; c < nComp; c++) col[c] = std::exp(col[c] - best);
        }
    });
    double share[kMaxComponents];
    if (nGen <= emGenes) {
        emShares(nGen, nComp, table, iterations, share, partial, stamps, emThreads);
    } else {
        const std::size_t cols = static_cast<std::size_t>(nComp) * sizeof(double);
        for (int k = 0; k < emGenes; k++) {
            const std::size_t at = static_cast<std::size_t>(
                evenPosition(static_cast<std::size_t>(k), static_cast<std::size_t>(emGenes), g)) - 1;
            std::memcpy(emTable + static_cast<std::size_t>(k) * nComp, table + at * nComp, cols);
        }
        emShares(emGenes, nComp, emTable, iterations, share, partial, stamps, emThreads);
    }
    // The null's shares among themselves, summed in extended precision.
    long double sum = 0;
    for (int j = 0; j < nScale; j++) sum += share[j];
    bool finite = true;
    for (int j = 0; j < nScale; j++) {
        weights[j] = share[j] / static_cast<double>(sum);
        finite = finite && std::isfinite(weights[j]);
    }
    if (!finite)
        for (int j = 0; j < nScale; j++) weights[j] = 1.0 / nScale;
    runTeam(team, [&](const TeamMember &member) {
        const std::size_t first = static_cast<std::size_t>(member.firstOf(nGen));
        const std::size_t last = static_cast<std::size_t>(member.lastOf(nGen));
        for (std::size_t i = first; i < last; i++) {
            const double *col = table + i * static_cast<std::size_t>(nComp);
            double mix = 0;
            for (int j = 0; j < nScale; j++) mix = mix + weights[j] * col[j];
            double null = std::log(mix) + top[i];
            if (!std::isfinite(null)) {
                // A slab component outweighs every null one by more than a
                // double holds: the mixture relative to its own largest term.
                const double t2D = t[i] * t[i] / D[i];
                const double half = (D[i] + 1) / 2;
                const double law = std::log1p(t2D);
                double nullTop = nullLogDensity(t2D, half, law, scales[0]);
                for (int j = 1; j < nScale; j++) {
                    const double l = nullLogDensity(t2D, half, law, scales[j]);
                    if (!std::isnan(nullTop) && (std::isnan(l) || l > nullTop)) nullTop = l;
                }
                mix = 0;
                for (int j = 0; j < nScale; j++)
                    mix = mix + weights[j] *
                                    std::exp(nullLogDensity(t2D, half, law, scales[j]) - nullTop);
                null = std::log(mix) + nullTop;
            }
            double best = 0;
            for (int k = 0; k < nSlab; k++) {
                const double b = logBF[i + k * g] - null;
                logBF[i + k * g] = b;
                if (!std::isnan(best) && (std::isnan(b) || b > best)) best = b;
            }
            double *out = lik + i * static_cast<std::size_t>(nSlab + 1);
            out[0] = std::exp(0.0 - best);
            for (int k = 0; k < nSlab; k++) out[k + 1] = std::exp(logBF[i + k * g] - best);
        }
    });
}

void varianceFitTerms(const TeamMember &member, const VarianceFit &fit, double *partial) {
    const int n = fit.n;
    const int nCoef = fit.nCoef;
    const double *X = fit.X;
    const double d0 = fit.d0;
    const double logD0 = std::log(d0);
    sumByBlocks(member, n, nCoef + 2, partial, [&](int i, double *s) {
        // 0 + 1 * beta[0] is beta[0]: the intercept's column is ones.
        double logS02 = fit.beta[0];
        for (int c = 1; c < nCoef; c++)
            logS02 += X[i + static_cast<std::size_t>(c) * n] * fit.beta[c];
        const int d = fit.at[i];
        const double nuI = fit.nu[d];
        const double z = fit.ls2[i] - logS02;
        const double e = nuI * std::exp(z) / d0;
        const double l1e = std::log1p(e);
        const double lf = fit.lgNu[d] - fit.lgD0 + fit.fixed[d] - nuI / 2 * logD0 +
                          nuI / 2 * z - (nuI + d0) / 2 * l1e;
        const double wide = fit.wide[i];
        const double hi = lf > wide ? lf : wide;
        const double lmix = hi + std::log1p(std::exp(-std::fabs(lf - wide)));
        s[0] += lmix;
        // The weight of the F law in the mixture, and lf's derivatives.
        const double r = std::exp(lf - lmix);
        const double share = e / (1 + e);
        const double dz = nuI / 2 - (nuI + d0) / 2 * share;
        const double dd = 0.5 * fit.dgNu[d] - 0.5 * fit.dgD0 - nuI / (2 * d0) - 0.5 * l1e +
                          (nuI + d0) / 2 * share / d0;
        s[1] += r * dd;
        s[2] += r * dz;
        for (int c = 1; c < nCoef; c++)
            s[c + 2] += r * dz * X[i + static_cast<std::size_t>(c) * n];
    });
}

double varianceFitTotal(const VarianceFit &fit, double *partial, double *grad) {
    const int blocks = setupBlocks(fit.n);
    const int width = fit.nCoef + 2;  // a block's sum, its d / d log d0 part, its beta parts
    double *total = partial + static_cast<std::size_t>(blocks) * width;
    addBlocks(blocks, width, partial, total);
    const double sum = total[0];
    for (int c = 0; c < fit.nCoef; c++) grad[c + 1] = total[c + 2];
    grad[0] = -total[1] * fit.d0;
    for (int c = 0; c <= fit.nCoef; c++)
        if (!std::isfinite(grad[c])) grad[c] = 0;
    return std::isfinite(sum) ? -sum : 1e300;
}

double varianceFitObjective(int n, int nCoef, const double *ls2, const double *nu,
                            const double *X, const double *beta, double d0,
                            const int *at, const double *lgNu, const double *dgNu,
                            double lgD0, double dgD0, const double *fixed,
                            const double *wide, double *grad, double *partial,
                            int nThreads) {
    const VarianceFit fit{n, nCoef, ls2, nu, X, at, fixed, wide,
                          beta, d0, lgNu, dgNu, lgD0, dgD0};
    runTeam(teamForBlocks(nThreads, setupBlocks(n)),
            [&](const TeamMember &member) { varianceFitTerms(member, fit, partial); });
    return varianceFitTotal(fit, partial, grad);
}

}  // namespace mirelta
