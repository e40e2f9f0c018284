// The tile draw of the moderated model on four lanes, where the processor
// has AVX2. Only this function is compiled for it; the rest of the library
// runs on any x86-64. Fused multiply-adds stay off (fp.h, and FMA is not
// among the features asked for), so its numbers are drawTile's.
#include "fp.h"
#include "moderated.h"

namespace mirelta {

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)

__attribute__((target("avx2"))) void drawTileWide(
    int nComp, const double *share, const double *__restrict lik,
    const double *__restrict u, int lo, int hi, int n, int *count,
    double *__restrict acc, double *__restrict accSq) {
    drawTileIn<Lanes<4>>(nComp, share, lik, u, lo, hi, n, count, acc, accSq);
}

// The processor's features, as the compiler's runtime read them at start-up.
bool wideTiles() { return __builtin_cpu_supports("avx2"); }

#else

void drawTileWide(int nComp, const double *share, const double *__restrict lik,
                  const double *__restrict u, int lo, int hi, int n, int *count,
                  double *__restrict acc, double *__restrict accSq) {
    drawTile(nComp, share, lik, u, lo, hi, n, count, acc, accSq);
}

bool wideTiles() { return false; }

#endif

}  // namespace mirelta
