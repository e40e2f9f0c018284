// Exported inclusion draws of pi and rho: one bracket per draw.
#include "draws.h"

using mirelta::PerDraw;

extern "C" {

double *PiFunCS(int nGen, double *alfa, double rho, double phiPi, double muPi,
                double *out) {
    return mirelta::piFun<PerDraw>(nGen, alfa, rho, phiPi, muPi, out);
}

double RhoFunCS(int nGen, double *pi, double phiRho, double muRho) {
    return mirelta::rhoFun<PerDraw>(nGen, pi, phiRho, muRho);
}

}  // extern "C"
