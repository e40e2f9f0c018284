// A run of sweeps from a given state, for the R interface: one RNG bracket
// around the whole run, and a running count of non-zero effects per gene
// in place of the chain table.
#ifndef MIRELTA_CHUNK_H
#define MIRELTA_CHUNK_H

namespace mirelta {

enum EffectModel { kPointwise = 0, kMarginal = 1 };

// Everything a chunk reads; X and Y are the host's column-major matrices.
struct ChunkData {
    int nGen, nX, nY;
    double *w, *X, *Y;
    double aSgm, bSgm, muPi, phiPi, kRho;
    int model;  // an EffectModel
};

// The chain's state, updated in place: alfa and beta (nGen each), the two
// scalars, the index of the next sweep and, per gene, the number of sweeps
// from burnIn on whose effect was not zero.
struct ChunkState {
    double *alfa, *beta;
    double sgmAlfa, rho;
    int sweep;
    int *count;
};

// Runs sweeps state.sweep, ..., state.sweep + sweeps - 1, counting those
// from burnIn on. Loads the host's random state once before the first draw
// and stores it once after the last; the draws are those of Gibbs.
void runChunk(const ChunkData &data, ChunkState &state, int sweeps, int burnIn);

}  // namespace mirelta

#endif
