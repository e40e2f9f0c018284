/*
 * Mirelta: a Gibbs sampler for a per-gene, two-group spike-and-slab model
 * of expression measurements, called from R through .C("Gibbs", ...).
 *
 * Every function below is exported with C linkage under its plain name,
 * so that a host may call the draws and the array helpers one by one.
 *
 * Model, for gene i:
 *   x_ij ~ N(beta_i, sgmX_i / w_i),  y_ij ~ N(beta_i + alfa_i, sgmY_i / w_i)
 *   sgmX_i, sgmY_i, sgmAlfa ~ inverse-gamma(aSgm, bSgm)
 *   alfa_i = 0 (spike) or ~ N(0, sgmAlfa) (slab), slab with prior rho * muPi
 *   pi_i = 0 or ~ Beta by mean muPi and size phiPi
 *   rho ~ Beta(kRho, nGen - kRho), updated by the counts of zero pi_i
 */
#ifndef MIRELTA_H
#define MIRELTA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sampler entry: twenty pointers, as R's .C passes them. */
void Gibbs(int *nGen, int *nX, int *nY, int *nIter, double *w, double *X,
           double *Y, double *alfa, double *beta, double *sgmAlfa,
           double *aSgm, double *bSgm, double *rho, double *muPi,
           double *phiPi, double *kRho, void *reservedA, double *burnIn,
           void *reservedB, double *probAlfa);

/* Variance draws: inverse-gamma as 1 / gamma(shape, 1 / rate). */
double SgmYAuxCS(int n, double wi, double *row, double mui, double bSgm,
                 double aSgm);
double *SgmYFunCS(int nGen, int n, double *w, double **rows, double *mu,
                  double bSgm, double aSgm, double *out);
double SgmAlfaFunCS(int nGen, double *alfa, double aSgm, double bSgm);

/* Baseline draws. */
double BetaAuxCS(int nX, int nY, double wi, double *xRow, double *yRow,
                 double alfai, double sgmXi, double sgmYi);
double *BetaFunCS(int nGen, int nX, int nY, double **xRows, double **yRows,
                  double *w, double *alfa, double *sgmX, double *sgmY,
                  double *out);

/* Spike-and-slab effect draws. */
double AlfaAuxCS(int nY, double wi, double *yRow, double betai, double sgmYi,
                 double sgmAlfa, double rho, double muPi);
double *AlfaFunCS(int nGen, int nY, double **yRows, double *w, double *beta,
                  double *sgmY, double sgmAlfa, double rho, double muPi,
                  double *out);

/* Inclusion draws of pi and rho. */
double *PiFunCS(int nGen, double *alfa, double rho, double phiPi, double muPi,
                double *out);
double RhoFunCS(int nGen, double *pi, double phiRho, double muRho);

/* Vectors and row tables. */
int *arrayInt1(int count);
double *array1(int count);
double *array1M(int count);
double **array2(int nRows, int nCols);
double **array2srce(double *src, int nRows, int nCols);
double prodArray1(double *vecA, double *vecB, int count);
void array2toArray1(double **table, double *dst, int rowIndex, int count);
double *array2toVec(double **table, double *dst, int nRows, int nCols);

#ifdef __cplusplus
}
#endif

#endif /* MIRELTA_H */
