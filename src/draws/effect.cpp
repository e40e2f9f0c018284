// Exported spike-and-slab effect draws: one bracket per draw, pointwise
// scoring of the deviations.
#include "draws.h"

using mirelta::PerDraw;
using mirelta::Pointwise;

extern "C" {

double AlfaAuxCS(int nY, double wi, double *yRow, double betai, double sgmYi,
                 double sgmAlfa, double rho, double muPi) {
    return mirelta::alfaAux<PerDraw, Pointwise>(nY, wi, yRow, betai, sgmYi,
                                                sgmAlfa, rho, muPi);
}

double *AlfaFunCS(int nGen, int nY, double **yRows, double *w, double *beta,
                  double *sgmY, double sgmAlfa, double rho, double muPi,
                  double *out) {
    return mirelta::alfaFun<PerDraw, Pointwise>(nGen, nY, yRows, w, beta, sgmY,
                                                sgmAlfa, rho, muPi, out);
}

}  // extern "C"
