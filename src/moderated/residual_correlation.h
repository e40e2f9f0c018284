// The genes' residual correlation of the moderated model's set-up: the sum
// of squares of the arrays' cross-products of the genes' unit residuals,
// read from the measurements where they lie.
//
// For genes rows[0 ... nRows - 1] (0-based rows of x and y, measured on
// every array), each gene's residuals within the groups, x[i, ] minus its
// mean and y[i, ] minus its own, are scaled to length 1 (R: R / sqrt(
// rowSums(R^2))); C = crossprod(R) is the arrays' nCol x nCol matrix of
// inner products, and the result is sum(C^2). The numbers are those of R's
// expressions with the reference BLAS: the means and the lengths summed in
// long double in column order and rounded (rowMeans, rowSums), each C_ab
// summed in double over the genes in order (dsyrk's dot products), and the
// squares of the whole symmetric C summed in long double, column by column
// (sum). The products are formed in tiles of the arrays, shared among the
// threads, each C_ab by one thread, so the result does not depend on the
// threads.
#ifndef MIRELTA_RESIDUAL_CORRELATION_H
#define MIRELTA_RESIDUAL_CORRELATION_H

namespace mirelta {

// Scratch: `unit` of nRows * residualStride(nx + ny) doubles, `c` of
// (nx + ny)^2 and `acc` of nThreads * kProductTile^2.
double residualCrossSquares(const double *x, const double *y, int nGen, int nx, int ny,
                            const int *rows, int nRows, double *unit, double *c,
                            double *acc, int nThreads);
inline int residualStride(int nCol) { return (nCol + 7) / 8 * 8; }

// The tile kernel: acc[b * kProductTile + a] += r[a] * r[b] for the arrays
// a of [a0, a0 + kProductTile) and b of [b0, b0 + kProductTile) with a <= b
// (the others untouched), for each row r of the nRows rows of `unit`
// (nCol doubles each), row after row; on as many lanes as the processor
// runs (productKernel()), the same numbers.
constexpr int kProductTile = 64;
typedef void (*ProductKernel)(const double *unit, int nRows, int nCol, int a0, int b0,
                              double *acc);
ProductKernel productKernel();

}  // namespace mirelta

#endif
