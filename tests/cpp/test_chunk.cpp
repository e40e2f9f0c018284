// The chunked runs of the R interface: the same draws as Gibbs in the same
// order, one RNG bracket per chunk, counts in place of the chain table, and
// a workspace that is given back whole.
#include <cstdint>

#include "chunk.h"
#include "test_support.h"

namespace {

void *const kNowhere = reinterpret_cast<void *>(std::uintptr_t{0x8});

// Three genes, 2 + 3 measurements, start values that make effects flip.
struct Fixture {
    int nGen = 3, nX = 2, nY = 3;
    std::vector<double> w = {1, 0.5, 2};
    std::vector<double> X = {1.0, 2.5, -0.5, 1.5, 2.0, 0.0};
    std::vector<double> Y = {3.0, 2.0, 0.5, 4.0, 2.5, -1.0, 3.5, 1.5, 0.0};
    std::vector<double> alfa = {1.5, 0, -0.25}, beta = {1.25, 2.25, -0.25};
    double sgmAlfa = 0.8, aSgm = 1.5, bSgm = 0.3, rho = 0.4, muPi = 0.4,
           phiPi = 3, kRho = 1.5;
};

// Uniforms that alternate between taking and refusing the slab.
void scriptDraws() {
    std::vector<double> u;
    for (int k = 0; k < 200; k++) u.push_back(k % 3 == 0 ? 0.95 : 0.05);
    fake().script(Op::Uniform, u);
    fake().setDefault(Op::Gamma, 0.7);
    fake().setDefault(Op::Beta, 0.3);
    fake().setDefault(Op::Normal, 0.6);
}

// The draws of the log, densities and brackets left out.
std::vector<std::string> drawTrace() {
    std::vector<std::string> out;
    for (const Event &e : fake().log())
        if (fakehost::isDraw(e.op)) out.push_back(e.str());
    return out;
}

std::vector<double> gibbsShares(Fixture r, int nIter, double burnIn) {
    std::vector<double> prob(r.nGen, -7);
    Gibbs(&r.nGen, &r.nX, &r.nY, &nIter, r.w.data(), r.X.data(), r.Y.data(),
          r.alfa.data(), r.beta.data(), &r.sgmAlfa, &r.aSgm, &r.bSgm, &r.rho,
          &r.muPi, &r.phiPi, &r.kRho, kNowhere, &burnIn, kNowhere, prob.data());
    return prob;
}

struct Chain {
    std::vector<double> alfa, beta;
    std::vector<int> count;
    mirelta::ChunkState state;
};

Chain startChain(const Fixture &r) {
    Chain c{r.alfa, r.beta, std::vector<int>(r.nGen, 0), {}};
    c.state.sgmAlfa = r.sgmAlfa;
    c.state.rho = r.rho;
    c.state.sweep = 0;
    return c;
}

// Runs the chunks of the given sizes one after another on one workspace.
void runChunks(Fixture &r, Chain &c, const std::vector<int> &sizes, int burnIn,
               int model) {
    mirelta::ChunkWork work;
    ASSERT_TRUE(mirelta::takeChunkWork(r.nGen, r.nX, r.nY, r.X.data(),
                                       r.Y.data(), &work));
    mirelta::ChunkData data{r.w.data(), r.aSgm, r.bSgm, r.muPi, r.phiPi, r.kRho,
                            model};
    for (int k : sizes) {
        c.state.alfa = c.alfa.data();
        c.state.beta = c.beta.data();
        c.state.count = c.count.data();
        mirelta::runChunk(data, work, c.state, k, burnIn);
    }
    mirelta::releaseChunkWork(&work);
}

// Every element the same double (NaN for NaN, -0 apart from 0).
bool SameAll(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (!Same(a[i], b[i])) return false;
    return true;
}

using ChunkTest = HostTest;

TEST_F(ChunkTest, ChunksMakeTheDrawsOfGibbsInOneBracketEach) {
    Fixture r;
    scriptDraws();
    std::vector<double> prob = gibbsShares(r, 5, 2);
    std::vector<std::string> gibbsDraws = drawTrace();

    for (const std::vector<int> &sizes :
         {std::vector<int>{5}, std::vector<int>{2, 3}, std::vector<int>{1, 1, 1, 1, 1}}) {
        fake().reset();
        scriptDraws();
        Chain c = startChain(r);
        runChunks(r, c, sizes, 2, mirelta::kPointwise);
        EXPECT_EQ(drawTrace(), gibbsDraws) << sizes.size() << " chunks";
        EXPECT_EQ(fake().events(Op::Density).size(), 0u)
            << "the chunk forms the densities itself";
        EXPECT_EQ(fake().events(Op::RngLoad).size(), sizes.size());
        EXPECT_EQ(fake().events(Op::RngStore).size(), sizes.size());
        // Each chunk opens the generator before its first draw and closes
        // it after its last: no draw outside, none between two chunks.
        int open = 0;
        for (const Event &e : fake().log()) {
            if (e.op == Op::RngLoad) {
                EXPECT_EQ(open++, 0);
            }
            if (e.op == Op::RngStore) {
                EXPECT_EQ(open--, 1);
            }
            if (fakehost::isDraw(e.op)) {
                EXPECT_EQ(open, 1) << e.str();
            }
        }
        EXPECT_EQ(c.state.sweep, 5);
        for (int i = 0; i < r.nGen; i++)
            EXPECT_TRUE(Same(c.count[i] / 3.0, prob[i])) << "gene " << i;
        EXPECT_EQ(fake().liveHeapBlocks(), 0u);
    }
    bool flips = false;
    for (double p : prob) flips = flips || (p > 0 && p < 1);
    EXPECT_TRUE(flips) << "the fixture should take both spike and slab";
}

TEST_F(ChunkTest, MarginalModelCountsOnlyTheSlabInTheEffectVariance) {
    Fixture r;
    scriptDraws();
    Chain c = startChain(r);
    runChunks(r, c, {1}, 0, mirelta::kMarginal);
    // Sweep 0: the effect draws are the fourth block of draws; the gamma
    // after the pi draws is the effect variance.
    const std::vector<Event> &log = fake().log();
    int nonzero = 0;
    for (int i = 0; i < r.nGen; i++) nonzero += c.alfa[i] != 0.0;
    std::vector<Event> gammas = fake().events(Op::Gamma);
    ASSERT_EQ(gammas.size(), 2u * r.nGen + 1);
    double ss = 0;
    for (int i = 0; i < r.nGen; i++) ss += c.alfa[i] * c.alfa[i];
    EXPECT_TRUE(Same(gammas.back().arg[0], nonzero / 2 + r.aSgm));
    EXPECT_TRUE(Same(gammas.back().arg[1], 1 / (r.bSgm + 0.5 * ss)));
    EXPECT_EQ(fake().events(Op::Density).size(), 0u);
    EXPECT_FALSE(log.empty());
}

TEST_F(ChunkTest, RefusedWorkspaceHoldsNothing) {
    Fixture r;
    for (int refused : {1, 2}) {
        fake().reset();
        fake().refuseHeapRequest(refused);
        mirelta::ChunkWork work;
        EXPECT_FALSE(mirelta::takeChunkWork(r.nGen, r.nX, r.nY, r.X.data(),
                                            r.Y.data(), &work));
        EXPECT_EQ(fake().liveHeapBlocks(), 0u) << "request " << refused;
    }
    fake().reset();
    mirelta::ChunkWork work;
    ASSERT_TRUE(mirelta::takeChunkWork(0, 0, 0, nullptr, nullptr, &work));
    mirelta::releaseChunkWork(&work);
    mirelta::releaseChunkWork(&work);
    EXPECT_EQ(fake().liveHeapBlocks(), 0u);
}


// An unwind out of the chunk's load leaves the state as it was; one out of
// its store leaves the state of the complete chunk (the caller then stores
// the generator). Either way the sweep index tells which, and the
// workspace is still whole.
TEST_F(ChunkTest, AnUnwindLeavesTheStateAsItWasOrComplete) {
    Fixture r;
    scriptDraws();
    Chain whole = startChain(r);
    runChunks(r, whole, {2, 3}, 1, mirelta::kPointwise);

    for (bool atLoad : {true, false}) {
        fake().reset();
        scriptDraws();
        Chain c = startChain(r);
        runChunks(r, c, {2}, 1, mirelta::kPointwise);
        const Chain before = c;
        if (atLoad)
            fake().unwindAtLoad(2);
        else
            fake().unwindAtStore(2);
        EXPECT_THROW(runChunks(r, c, {3}, 1, mirelta::kPointwise), fakehost::HostUnwind);
        const Chain &want = atLoad ? before : whole;
        EXPECT_EQ(c.state.sweep, want.state.sweep) << (atLoad ? "load" : "store");
        EXPECT_EQ(c.count, want.count);
        EXPECT_TRUE(SameAll(c.alfa, want.alfa));
        EXPECT_TRUE(SameAll(c.beta, want.beta));
        EXPECT_TRUE(Same(c.state.sgmAlfa, want.state.sgmAlfa));
        EXPECT_TRUE(Same(c.state.rho, want.state.rho));
    }
}

}  // namespace
