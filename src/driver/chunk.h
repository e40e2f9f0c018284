// Runs of sweeps for the R interface: one RNG bracket around a whole run,
// a running count of non-zero effects per gene in place of the chain
// table, and a workspace that lives across runs so that a long chain takes
// its memory once.
#ifndef MIRELTA_CHUNK_H
#define MIRELTA_CHUNK_H

namespace mirelta {

enum EffectModel { kPointwise = 0, kMarginal = 1 };

// The measurements as row tables and the output vectors of the all-gene
// draws: two heap blocks, one of doubles and one of row pointers.
struct ChunkWork {
    int nGen, nX, nY;
    double *cells;   // xRows, yRows, then sgmX, sgmY, beta, alfa, pi, muY
    double **rows;   // nGen row pointers into xRows, then nGen into yRows
    double *sgmX, *sgmY, *beta, *alfa, *pi, *muY;
};

// Takes the workspace for nGen genes and fills the row tables from the
// host's column-major X and Y. Returns false, holding nothing, when the
// heap refuses.
bool takeChunkWork(int nGen, int nX, int nY, const double *X, const double *Y,
                   ChunkWork *work);

// Gives the workspace back; safe on one already given back.
void releaseChunkWork(ChunkWork *work);

// What a chunk reads besides the workspace.
struct ChunkData {
    const double *w;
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
//
// If the host unwinds out of the chunk (an interrupt in R), the state
// tells how far it came: with state.sweep unchanged nothing of the state
// was written (alfa, beta, the scalars and the counts are as they were);
// with state.sweep advanced by sweeps the state is that of the complete
// chunk, and only the store of the generator may be missing (the unwind
// came out of it). The host does not unwind out of a draw.
void runChunk(const ChunkData &data, ChunkWork &work, ChunkState &state,
              int sweeps, int burnIn);

}  // namespace mirelta

#endif
