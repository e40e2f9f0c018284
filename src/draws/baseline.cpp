// Exported baseline draws: one bracket per draw.
#include "draws.h"

using mirelta::PerDraw;

extern "C" {

// With wi and both variances 1, two x summing to 6 and two y - alfai summing to 2 give mean 8 / 4
// = 2.
double BetaAuxCS(int nX, int nY, double wi, double *xRow, double *yRow,
                 double alfai, double sgmXi, double sgmYi) {
    return mirelta::betaAux<PerDraw>(nX, nY, wi, xRow, yRow, alfai, sgmXi,
                                     sgmYi);
}

// Returns out, which needs room for nGen doubles; gene order decides which random numbers each
// gene gets.
double *BetaFunCS(int nGen, int nX, int nY, double **xRows, double **yRows,
                  double *w, double *alfa, double *sgmX, double *sgmY,
                  double *out) {
    return mirelta::betaFun<PerDraw>(nGen, nX, nY, xRows, yRows, w, alfa, sgmX,
                                     sgmY, out);
}

}  // extern "C"
