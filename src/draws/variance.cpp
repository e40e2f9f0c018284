// Exported variance draws: one bracket per draw.
#include "draws.h"

using mirelta::PerDraw;
using mirelta::Pointwise;

extern "C" {

// Here and in SgmYFunCS bSgm comes before aSgm, the reverse of SgmAlfaFunCS; both are doubles, so
// a swapped call still compiles.
double SgmYAuxCS(int n, double wi, double *row, double mui, double bSgm,
                 double aSgm) {
    return mirelta::sgmGroupAux<PerDraw>(n, wi, row, mui, bSgm, aSgm);
}

double *SgmYFunCS(int nGen, int n, double *w, double **rows, double *mu,
                  double bSgm, double aSgm, double *out) {
    return mirelta::sgmGroupFun<PerDraw>(nGen, n, w, rows, mu, bSgm, aSgm, out);
}

double SgmAlfaFunCS(int nGen, double *alfa, double aSgm, double bSgm) {
    // Pointwise counts zero effects too: 10 genes with 7 zeros enter the shape as 10, not 3.
    return mirelta::sgmAlfaFun<PerDraw, Pointwise>(nGen, alfa, aSgm, bSgm);
}

}  // extern "C"
