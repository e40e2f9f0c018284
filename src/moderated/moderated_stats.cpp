#include "moderated_stats.h"

#include <cmath>
#include <cstddef>

#include "fp.h"
#include "threads.h"

namespace mirelta {

namespace {

// The genes of block b: first ... end - 1.
struct GeneBlock {
    int first, end;
};
GeneBlock geneBlock(long b, int nGen) {
    const int first = static_cast<int>(b) * kStatsBlockGenes;
    const int end = first + kStatsBlockGenes < nGen ? first + kStatsBlockGenes : nGen;
    return GeneBlock{first, end};
}

int blocksOf(int nGen) { return nGen > 0 ? (nGen + kStatsBlockGenes - 1) / kStatsBlockGenes : 0; }

// body(first, end) for every block of genes, the blocks shared evenly
// among a team.
template <class Body>
void overBlocks(int nGen, int nThreads, Body body) {
    const int blocks = blocksOf(nGen);
    runTeam(teamForBlocks(nThreads, blocks), [&](const TeamMember &member) {
        const long b1 = member.lastOf(blocks);
        for (long b = member.firstOf(blocks); b < b1; b++) {
            const GeneBlock g = geneBlock(b, nGen);
            body(g.first, g.end);
        }
    });
}

inline std::size_t at(int i, int j, int nGen) {
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(nGen) +
           static_cast<std::size_t>(i);
}

// The genes of a block are read L at a time, each over all its columns:
// the L sums stay in registers, with every gene's terms still added in
// column order. Across a block's columns a few genes share cache lines, so
// the block is read from the cache as it was in storage order.
constexpr int kLane = 4;

template <class Body>
void inLanes(int first, int end, Body body) {
    int i = first;
    for (; i + kLane <= end; i += kLane) body.template run<kLane>(i);
    for (; i < end; i++) body.template run<1>(i);
}

// rowSummaries() of the L genes from i.
struct SummaryLanes {
    const double *m;
    int nGen, nCol;
    double *sum, *measured;
    int *constant;

    template <int L>
    void run(int i) const {
        long double s[L];
        int count[L];
        double firstValue[L];
        bool same[L];
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) {
            s[g] = 0;
            count[g] = 0;
            firstValue[g] = NAN;
            same[g] = true;
        }
        const double *col = m + at(i, 0, nGen);
        for (int j = 0; j < nCol; j++, col += nGen) {
#pragma GCC unroll 4
            for (int g = 0; g < L; g++) {
                const double v = col[g];
                if (std::isnan(v)) continue;
                s[g] += v;
                count[g] += 1;
                // The first measurement found is the one the rest must equal.
                if (std::isnan(firstValue[g])) firstValue[g] = v;
                else same[g] = same[g] && v == firstValue[g];
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) {
            sum[i + g] = static_cast<double>(s[g]);
            measured[i + g] = static_cast<double>(count[g]);
            constant[i + g] = same[g] ? 1 : 0;
        }
    }
};

}  // namespace

void rowSummaries(const double *m, int nGen, int nCol, double *sum, double *measured,
                  int *constant, int nThreads) {
    const SummaryLanes lanes{m, nGen, nCol, sum, measured, constant};
    overBlocks(nGen, nThreads, [&](int first, int end) { inLanes(first, end, lanes); });
}

namespace {

// (v - centre)^2 added to s unless it is missing.
inline void addSquare(double v, double centre, long double &s) {
    const double d = v - centre;
    const double d2 = d * d;
    if (!std::isnan(d2)) s += d2;
}

// sum((m - centre)^2, na.rm = TRUE) of the n values from m, added in order
// to s.
inline void addSquares(const double *m, std::size_t n, double centre, long double &s) {
    for (std::size_t k = 0; k < n; k++) addSquare(m[k], centre, s);
}

}  // namespace

double squaresAbout(const double *m, std::size_t n, double centre) {
    long double s = 0;
    addSquares(m, n, centre, s);
    return static_cast<double>(s);
}

void squaresAboutBoth(const double *x, std::size_t nx, const double *y, std::size_t ny,
                      double centre, double *sx, double *sy) {
    // The two sums are independent: taken side by side, each addition waits
    // on its own sum's last one only.
    long double a = 0, b = 0;
    const std::size_t n = nx < ny ? nx : ny;
    for (std::size_t k = 0; k < n; k++) {
        addSquare(x[k], centre, a);
        addSquare(y[k], centre, b);
    }
    addSquares(x + n, nx - n, centre, a);
    addSquares(y + n, ny - n, centre, b);
    *sx = static_cast<double>(a);
    *sy = static_cast<double>(b);
}

namespace {

// A measurement's weight in the group's sums: its observation weight (or
// 1 without them) times the gene's, 0 where the scaled value z or the
// weight is missing.
inline double measurementWeight(double z, const double *wcol, int g, double wGene) {
    const double wt = wcol == nullptr ? wGene : wcol[g] * wGene;
    return std::isnan(z) || std::isnan(wt) ? 0 : wt;
}

// groupStatistics() of the L genes from i.
struct GroupLanes {
    const double *m, *ow;
    int nGen, nCol;
    double centre, scale;
    const double *w;
    bool plain;
    double *n, *W, *mean, *ss;

    template <int L>
    void run(int i) const {
        if (plain) plainStats<L>(i);
        else weightedStats<L>(i);
    }

    // rowMeans(z), then rowSums((z - mean)^2).
    template <int L>
    void plainStats(int i) const {
        long double a[L], b[L];
        double mu[L];
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) a[g] = b[g] = 0;
        const double *col = m + at(i, 0, nGen);
        for (int j = 0; j < nCol; j++, col += nGen) {
#pragma GCC unroll 4
            for (int g = 0; g < L; g++) a[g] += (col[g] - centre) / scale;
        }
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) {
            a[g] /= nCol;
            mu[g] = static_cast<double>(a[g]);
        }
        col = m + at(i, 0, nGen);
        for (int j = 0; j < nCol; j++, col += nGen) {
#pragma GCC unroll 4
            for (int g = 0; g < L; g++) {
                const double d = (col[g] - centre) / scale - mu[g];
                b[g] += d * d;
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) {
            n[i + g] = nCol;
            W[i + g] = w[i + g] * nCol;
            mean[i + g] = mu[g];
            ss[i + g] = w[i + g] * static_cast<double>(b[g]);
        }
    }

    // The weights' sums (a), the weighted sums (b) and the counts, then the
    // weighted squares about the mean (b again).
    template <int L>
    void weightedStats(int i) const {
        long double a[L], b[L];
        int count[L];
        double mu[L];
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) {
            a[g] = b[g] = 0;
            count[g] = 0;
        }
        const double *col = m + at(i, 0, nGen);
        const double *wcol = ow == nullptr ? nullptr : ow + at(i, 0, nGen);
        for (int j = 0; j < nCol; j++, col += nGen, wcol = wcol == nullptr ? nullptr : wcol + nGen) {
#pragma GCC unroll 4
            for (int g = 0; g < L; g++) {
                const double z = (col[g] - centre) / scale;
                const double wt = measurementWeight(z, wcol, g, w[i + g]);
                const double z0 = std::isnan(z) ? 0 : z;
                a[g] += wt;
                b[g] += wt * z0;
                count[g] += std::isnan(z) ? 0 : 1;
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) {
            W[i + g] = static_cast<double>(a[g]);
            mu[g] = static_cast<double>(b[g]) / W[i + g];
            n[i + g] = static_cast<double>(count[g]);
            mean[i + g] = mu[g];
            b[g] = 0;
        }
        col = m + at(i, 0, nGen);
        wcol = ow == nullptr ? nullptr : ow + at(i, 0, nGen);
        for (int j = 0; j < nCol; j++, col += nGen, wcol = wcol == nullptr ? nullptr : wcol + nGen) {
#pragma GCC unroll 4
            for (int g = 0; g < L; g++) {
                const double z = (col[g] - centre) / scale;
                const double wt = measurementWeight(z, wcol, g, w[i + g]);
                const double dev = std::isnan(z) ? 0 : z - mu[g];
                b[g] += wt * (dev * dev);
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < L; g++) ss[i + g] = static_cast<double>(b[g]);
    }
};

}  // namespace

void groupStatistics(const double *m, const double *ow, int nGen, int nCol, double centre,
                     double scale, const double *w, bool plain, double *n, double *W,
                     double *mean, double *ss, int nThreads) {
    const GroupLanes lanes{m, ow, nGen, nCol, centre, scale, w, plain, n, W, mean, ss};
    overBlocks(nGen, nThreads, [&](int first, int end) { inLanes(first, end, lanes); });
}

}  // namespace mirelta
