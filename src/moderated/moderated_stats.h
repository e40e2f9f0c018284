// The per-gene statistics of the moderated model's set-up, read from the
// measurements where they lie (R's column-major matrices of genes by
// samples, NaN for a missing value), without a copy of them.
//
// Every sum is the one R's own functions form for the same expression: in
// long double, the terms of a gene in column order (rowSums, rowMeans), or
// all terms of a matrix in its storage order (sum), each term the double
// R's vector arithmetic gives; the result rounded to double. So the set-up
// is the same, bit for bit, as the R code it stands for. Genes go to the
// threads in blocks, each gene's sum formed by one thread, so the results
// do not depend on the threads.
#ifndef MIRELTA_MODERATED_STATS_H
#define MIRELTA_MODERATED_STATS_H

#include <cstddef>

namespace mirelta {

// Genes a thread takes at a time: the block's columns stay in its cache
// while it reads them a few genes at a time.
constexpr int kStatsBlockGenes = 128;

// Per gene i: sum[i] the sum of its measurements, missing ones left out
// (rowSums(m, na.rm = TRUE)); measured[i] their number (rowSums(!is.na(m)));
// constant[i] 1 when every one of them equals the first (0 otherwise, 1
// for a gene with none).
void rowSummaries(const double *m, int nGen, int nCol, double *sum, double *measured,
                  int *constant, int nThreads);

// The sum over m's n measurements, missing ones left out, of
// (m - centre)^2 (sum((m - centre)^2, na.rm = TRUE)).
double squaresAbout(const double *m, std::size_t n, double centre);

// squaresAbout() of x (nx values) into sx and of y (ny values) into sy,
// the same two numbers, read side by side.
void squaresAboutBoth(const double *x, std::size_t nx, const double *y, std::size_t ny,
                      double centre, double *sx, double *sy);

// One group's statistics of the scaled measurements z = (m - centre) /
// scale, with gene weights w and observation weights ow (a matrix of m's
// shape, or null). `plain`: no missing value and no observation weights;
// then n[i] = nCol, W[i] = w[i] * nCol, mean[i] = rowMeans(z), ss[i] = w[i] *
// rowSums((z - mean)^2). Otherwise, with wt = w[i] (times ow) set to 0
// where z or wt is missing and z0 = z with 0 there: n[i] the measured
// count, W[i] = rowSums(wt), mean[i] = rowSums(wt * z0) / W[i], ss[i] =
// rowSums(wt * dev^2) with dev = z0 - mean, 0 where z is missing.
void groupStatistics(const double *m, const double *ow, int nGen, int nCol, double centre,
                     double scale, const double *w, bool plain, double *n, double *W,
                     double *mean, double *ss, int nThreads);

}  // namespace mirelta

#endif
