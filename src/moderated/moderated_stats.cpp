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

// The threads for nBlocks blocks: the request, no more than the blocks.
int teamFor(int nThreads, int nBlocks) {
    const int n = nThreads < nBlocks ? nThreads : nBlocks;
    return n > 1 ? n : 1;
}

// body(first, end) for every block of genes, the blocks shared evenly
// among a team.
template <class Body>
void overBlocks(int nGen, int nThreads, Body body) {
    const int blocks = blocksOf(nGen);
    runTeam(teamFor(nThreads, blocks), [&](const TeamMember &member) {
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

}  // namespace

void rowSummaries(const double *m, int nGen, int nCol, double *sum, double *measured,
                  int *constant, int nThreads) {
    overBlocks(nGen, nThreads, [&](int first, int end) {
        long double s[kStatsBlockGenes];
        int count[kStatsBlockGenes];
        double firstValue[kStatsBlockGenes];
        bool seen[kStatsBlockGenes], same[kStatsBlockGenes];
        const int n = end - first;
        for (int g = 0; g < n; g++) {
            s[g] = 0;
            count[g] = 0;
            seen[g] = false;
            same[g] = true;
        }
        for (int j = 0; j < nCol; j++) {
            const double *col = m + at(first, j, nGen);
            for (int g = 0; g < n; g++) {
                const double v = col[g];
                if (std::isnan(v)) continue;
                s[g] += v;
                count[g] += 1;
                if (!seen[g]) {
                    seen[g] = true;
                    firstValue[g] = v;
                } else if (v != firstValue[g]) {
                    same[g] = false;
                }
            }
        }
        for (int g = 0; g < n; g++) {
            sum[first + g] = static_cast<double>(s[g]);
            measured[first + g] = static_cast<double>(count[g]);
            constant[first + g] = same[g] ? 1 : 0;
        }
    });
}

double squaresAbout(const double *m, std::size_t n, double centre) {
    long double s = 0;
    for (std::size_t k = 0; k < n; k++) {
        const double d = m[k] - centre;
        const double d2 = d * d;
        if (!std::isnan(d2)) s += d2;
    }
    return static_cast<double>(s);
}

// A measurement's weight in the group's sums: its observation weight (or
// 1 without them) times the gene's, 0 where the scaled value z or the
// weight is missing.
static inline double measurementWeight(double z, const double *wcol, int g, double wGene) {
    const double wt = wcol == nullptr ? wGene : wcol[g] * wGene;
    return std::isnan(z) || std::isnan(wt) ? 0 : wt;
}

void groupStatistics(const double *m, const double *ow, int nGen, int nCol, double centre,
                     double scale, const double *w, bool plain, double *n, double *W,
                     double *mean, double *ss, int nThreads) {
    overBlocks(nGen, nThreads, [&](int first, int end) {
        const int genes = end - first;
        long double a[kStatsBlockGenes], b[kStatsBlockGenes], c[kStatsBlockGenes];
        double mu[kStatsBlockGenes];
        for (int g = 0; g < genes; g++) a[g] = b[g] = c[g] = 0;
        if (plain) {
            // rowMeans(z), then rowSums((z - mean)^2).
            for (int j = 0; j < nCol; j++) {
                const double *col = m + at(first, j, nGen);
                for (int g = 0; g < genes; g++) a[g] += (col[g] - centre) / scale;
            }
            for (int g = 0; g < genes; g++) {
                a[g] /= nCol;
                mu[g] = static_cast<double>(a[g]);
            }
            for (int j = 0; j < nCol; j++) {
                const double *col = m + at(first, j, nGen);
                for (int g = 0; g < genes; g++) {
                    const double d = (col[g] - centre) / scale - mu[g];
                    b[g] += d * d;
                }
            }
            for (int g = 0; g < genes; g++) {
                const int i = first + g;
                n[i] = nCol;
                W[i] = w[i] * nCol;
                mean[i] = mu[g];
                ss[i] = w[i] * static_cast<double>(b[g]);
            }
            return;
        }
        // The weights' sums (a), the weighted sums (b) and the counts (c).
        for (int j = 0; j < nCol; j++) {
            const double *col = m + at(first, j, nGen);
            const double *wcol = ow == nullptr ? nullptr : ow + at(first, j, nGen);
            for (int g = 0; g < genes; g++) {
                const int i = first + g;
                const double z = (col[g] - centre) / scale;
                const double wt = measurementWeight(z, wcol, g, w[i]);
                const double z0 = std::isnan(z) ? 0 : z;
                a[g] += wt;
                b[g] += wt * z0;
                c[g] += std::isnan(z) ? 0 : 1;
            }
        }
        for (int g = 0; g < genes; g++) {
            const int i = first + g;
            W[i] = static_cast<double>(a[g]);
            mu[g] = static_cast<double>(b[g]) / W[i];
            n[i] = static_cast<double>(c[g]);
            mean[i] = mu[g];
            b[g] = 0;
        }
        for (int j = 0; j < nCol; j++) {
            const double *col = m + at(first, j, nGen);
            const double *wcol = ow == nullptr ? nullptr : ow + at(first, j, nGen);
            for (int g = 0; g < genes; g++) {
                const int i = first + g;
                const double z = (col[g] - centre) / scale;
                const double wt = measurementWeight(z, wcol, g, w[i]);
                const double dev = std::isnan(z) ? 0 : z - mu[g];
                b[g] += wt * (dev * dev);
            }
        }
        for (int g = 0; g < genes; g++) ss[first + g] = static_cast<double>(b[g]);
    });
}

}  // namespace mirelta
