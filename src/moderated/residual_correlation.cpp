/*
 * Turns the chosen genes' measurements into unit-length residual rows, multiplies those rows into
 * the upper triangle of an array-by-array matrix, and sums the squares of the whole symmetric
 * matrix. Two teams run in turn: the first fills `unit`, one gene to a row, and the second reads
 * all of those rows, so it relies on the first having finished. Each member of the second team
 * builds its tiles in its own stretch of `acc`, then copies the wanted cells to `c`, where no two
 * tiles share a cell.
 */
#include "residual_correlation.h"

#include <cmath>
#include <cstddef>

#include "fp.h"
#include "threads.h"

namespace mirelta {

namespace {

// The tile kernel on L lanes of doubles (GCC's and Clang's vector
// extension; lane by lane the scalar arithmetic). `unit` rows are padded
// to a multiple of 8 doubles with zeros, so every lane of a tile reads
// inside its row.
template <int L>
inline __attribute__((always_inline)) void productTile(const double *unit, int nRows,
                                                       int stride, int a0, int b0,
                                                       double *acc) {
    typedef double Vec __attribute__((vector_size(8 * L)));
    constexpr int kVecs = kProductTile / L;
    // The tile ends at the padded stride, not at the last array. With 70 arrays the stride is 72,
    // so the second tile spans 64 to 71, a width of 8 that 2, 4 and 8 lanes all divide, and no
    // scalar remainder is needed.
    const int bEnd = b0 + kProductTile < stride ? b0 + kProductTile : stride;
    const int aEnd = a0 + kProductTile < stride ? a0 + kProductTile : stride;
    const int vecs = (aEnd - a0) / L;
    // Rows are the outer loop, so each cell adds its genes' products in row order whatever L is.
    for (int l = 0; l < nRows; l++) {
        const double *r = unit + static_cast<std::size_t>(l) * stride;
        Vec ra[kVecs];
        // Copying through memcpy asks for no alignment, which a dereferenced Vec pointer would.
        for (int v = 0; v < vecs; v++) __builtin_memcpy(&ra[v], r + a0 + v * L, sizeof(Vec));
        for (int b = b0; b < bEnd; b++) {
            const Vec rb = Vec{} + r[b];
            double *row = acc + static_cast<std::size_t>(b - b0) * kProductTile;
            for (int v = 0; v < vecs; v++) {
                Vec s;
                __builtin_memcpy(&s, row + v * L, sizeof(Vec));
                s = s + ra[v] * rb;
                __builtin_memcpy(row + v * L, &s, sizeof(Vec));
            }
        }
    }
}

void productTile2(const double *unit, int nRows, int stride, int a0, int b0, double *acc) {
    productTile<2>(unit, nRows, stride, a0, b0, acc);
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// The attribute compiles the inlined template for AVX2 here alone, so this may be called only
// after the processor check in productKernel().
__attribute__((target("avx2"))) void productTile4(const double *unit, int nRows, int stride,
                                                  int a0, int b0, double *acc) {
    productTile<4>(unit, nRows, stride, a0, b0, acc);
}
__attribute__((target("avx512f"))) void productTile8(const double *unit, int nRows,
                                                     int stride, int a0, int b0,
                                                     double *acc) {
    productTile<8>(unit, nRows, stride, a0, b0, acc);
}
#endif

}  // namespace

ProductKernel productKernel() {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    // The widest is asked for first: a processor with AVX-512 has AVX2 too and would otherwise get
    // four lanes.
    if (__builtin_cpu_supports("avx512f")) return productTile8;
    if (__builtin_cpu_supports("avx2")) return productTile4;
#endif
    return productTile2;
}

double residualCrossSquares(const double *x, const double *y, int nGen, int nx, int ny,
                            const int *rows, int nRows, double *unit, double *c,
                            double *acc, int nThreads) {
    const int nCol = nx + ny;
    const int stride = residualStride(nCol);
    // No more threads than items, but at least one: 8 threads and 3 genes make a team of 3, and no
    // genes a team of 1.
    const auto teamOf = [&](long items) {
        const long n = nThreads < items ? nThreads : items;
        return static_cast<int>(n > 1 ? n : 1);
    };
    // The genes' unit residuals, gene by gene, each row padded with zeros.
    runTeam(teamOf(nRows), [&](const TeamMember &member) {
        const long l1 = member.lastOf(nRows);
        for (long l = member.firstOf(nRows); l < l1; l++) {
            const std::size_t i = static_cast<std::size_t>(rows[l]);
            double *r = unit + static_cast<std::size_t>(l) * stride;
            const double *groups[2] = {x, y};
            const int widths[2] = {nx, ny};
            // Where the group's columns start in the row. Values 1, 3 in x and 2, 6 in y leave
            // residuals -1, 1, -2, 2, whose squares sum to 10.
            int at = 0;
            for (int g = 0; g < 2; g++) {
                long double s = 0;
                for (int j = 0; j < widths[g]; j++)
                    s += groups[g][static_cast<std::size_t>(j) * nGen + i];
                s /= widths[g];
                const double mean = static_cast<double>(s);
                for (int j = 0; j < widths[g]; j++)
                    r[at + j] = groups[g][static_cast<std::size_t>(j) * nGen + i] - mean;
                at += widths[g];
            }
            long double ss = 0;
            for (int a = 0; a < nCol; a++) ss += r[a] * r[a];
            // The gene must vary within a group: if its residuals are all 0, 0 / 0 makes the row
            // NaN and with it every cell of C.
            const double length = std::sqrt(static_cast<double>(ss));
            for (int a = 0; a < nCol; a++) r[a] = r[a] / length;
            for (int a = nCol; a < stride; a++) r[a] = 0;
        }
    });
    // The upper triangle of C, tile by tile: tile t is (ta, tb), ta <= tb,
    // in the order tb = 0, 1, ... and within it ta = 0 ... tb.
    const int tiles = (nCol + kProductTile - 1) / kProductTile;
    // 130 arrays make 3 tiles a side and 6 in the triangle.
    const long nTiles = static_cast<long>(tiles) * (tiles + 1) / 2;
    const ProductKernel kernel = productKernel();
    constexpr std::size_t kTileCells = static_cast<std::size_t>(kProductTile) * kProductTile;
    runTeam(teamOf(nTiles), [&](const TeamMember &member) {
        double *mine = acc + static_cast<std::size_t>(member.me) * kTileCells;
        const long t0 = member.firstOf(nTiles), t1 = member.lastOf(nTiles);
        long t = 0;
        // Each member counts through the same order and skips to its own range; tile 4, for
        // instance, is ta = 1, tb = 2.
        for (int tb = 0; tb < tiles && t < t1; tb++)
            for (int ta = 0; ta <= tb && t < t1; ta++, t++) {
                if (t < t0) continue;
                const int a0 = ta * kProductTile, b0 = tb * kProductTile;
                // The kernel adds to what it finds, and this scratch serves one tile after
                // another.
                for (std::size_t k = 0; k < kTileCells; k++) mine[k] = 0;
                kernel(unit, nRows, stride, a0, b0, mine);
                // A diagonal tile also holds cells with a > b, and the last ones padding columns;
                // neither is copied.
                for (int b = b0; b < b0 + kProductTile && b < nCol; b++)
                    for (int a = a0; a < a0 + kProductTile && a < nCol && a <= b; a++)
                        c[static_cast<std::size_t>(b) * nCol + a] =
                            mine[static_cast<std::size_t>(b - b0) * kProductTile + (a - a0)];
            }
    });
    // sum(C^2), column by column of the symmetric matrix.
    long double s = 0;
    for (int j = 0; j < nCol; j++)
        for (int i = 0; i < nCol; i++) {
            // The lower triangle of c is never written, so it is read from its mirror cell.
            // Off-diagonal cells thus count twice: ones on the diagonal and 0.5 beside them give
            // 2.5.
            const double v = i <= j ? c[static_cast<std::size_t>(j) * nCol + i]
                                    : c[static_cast<std::size_t>(i) * nCol + j];
            s += v * v;
        }
    return static_cast<double>(s);
}

}  // namespace mirelta
