// The tile draw and the sums of the moderated model on four lanes, where
// the processor has AVX2, and on eight, where it has AVX-512. Only these
// functions are compiled for those processors; the rest of the library runs
// on any x86-64. Fused multiply-adds stay off (fp.h, and FMA is not among
// the features asked for), so their numbers are those of two lanes.
#include "fp.h"
#include "moderated.h"

namespace mirelta {

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)

__attribute__((target("avx2"), flatten)) static void drawTile4(
    int nComp, const double *share, const float *__restrict lik,
    const double *__restrict u, int lo, int hi, int n, int *count, double *__restrict inv) {
    drawTileIn<Lanes<4>>(nComp, share, lik, u, lo, hi, n, count, inv);
}

__attribute__((target("avx2"), flatten)) static void addSums4(
    int nComp, const double *shares, int pending, const float *__restrict lik,
    const double *__restrict inv, int lo, int hi, double *__restrict acc,
    double *__restrict accSq) {
    addSumsIn<Lanes<4>>(nComp, shares, pending, lik, inv, lo, hi, acc, accSq);
}

__attribute__((target("avx512f"), flatten)) static void drawTile8(
    int nComp, const double *share, const float *__restrict lik,
    const double *__restrict u, int lo, int hi, int n, int *count, double *__restrict inv) {
    drawTileIn<Lanes<8>>(nComp, share, lik, u, lo, hi, n, count, inv);
}

__attribute__((target("avx512f"), flatten)) static void addSums8(
    int nComp, const double *shares, int pending, const float *__restrict lik,
    const double *__restrict inv, int lo, int hi, double *__restrict acc,
    double *__restrict accSq) {
    addSumsIn<Lanes<8>>(nComp, shares, pending, lik, inv, lo, hi, acc, accSq);
}

__attribute__((target("avx2"), flatten)) static int spikeTile4(
    int nComp, const double *share, const float *__restrict lik,
    const double *__restrict u, int n) {
    return spikeTileIn<Lanes<4>>(nComp, share, lik, u, n);
}

__attribute__((target("avx512f"), flatten)) static int spikeTile8(
    int nComp, const double *share, const float *__restrict lik,
    const double *__restrict u, int n) {
    return spikeTileIn<Lanes<8>>(nComp, share, lik, u, n);
}

// The processor's features, as the compiler's runtime read them at start-up.
static int widestTiles() {
    if (__builtin_cpu_supports("avx512f")) return 8;
    if (__builtin_cpu_supports("avx2")) return 4;
    return 2;
}

TileKernels tileKernelsOf(int lanes) {
    const int widest = widestTiles();
    if (lanes > widest) lanes = widest;
    if (lanes >= 8) return TileKernels{8, drawTile8, addSums8, spikeTile8};
    if (lanes >= 4) return TileKernels{4, drawTile4, addSums4, spikeTile4};
    return TileKernels{2, drawTile, addSums, spikeTile};
}

#else

TileKernels tileKernelsOf(int) { return TileKernels{2, drawTile, addSums, spikeTile}; }

#endif

TileKernels tileKernels() { return tileKernelsOf(8); }

}  // namespace mirelta
