// The sampler entry: workspace, the order and parameters of every draw of a
// run, the refusals, and the summary of the chain.
#include <climits>
#include <cstdint>
#include <functional>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Never dereferenced by the sampler.
void *const kNowhere = reinterpret_cast<void *>(std::uintptr_t{0x8});

// The twenty arguments of one call.
struct GibbsCall {
    int nGen = 2, nX = 2, nY = 2, nIter = 1;
    std::vector<double> w = {1, 1}, X = {1, 2, 3, 4}, Y = {5, 6, 7, 8},
                        alfa = {0, 0}, beta = {0, 0};
    double sgmAlfa = 1, aSgm = 1, bSgm = 1, rho = 0.5, muPi = 0.5, phiPi = 2,
           kRho = 1, burnIn = 0;
    std::vector<double> probAlfa = {-7, -7};

    void call() {
        Gibbs(&nGen, &nX, &nY, &nIter, w.data(), X.data(), Y.data(), alfa.data(),
              beta.data(), &sgmAlfa, &aSgm, &bSgm, &rho, &muPi, &phiPi, &kRho,
              kNowhere, &burnIn, kNowhere, probAlfa.data());
    }
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Everything but probAlfa holds what it held before the call.
void expectInputsUnchanged(const GibbsCall &before, const GibbsCall &after) {
    EXPECT_TRUE(sameBits(before.w, after.w));
    EXPECT_TRUE(sameBits(before.X, after.X));
    EXPECT_TRUE(sameBits(before.Y, after.Y));
    EXPECT_TRUE(sameBits(before.alfa, after.alfa));
    EXPECT_TRUE(sameBits(before.beta, after.beta));
    EXPECT_TRUE(sameBits({before.sgmAlfa, before.aSgm, before.bSgm, before.rho,
                          before.muPi, before.phiPi, before.kRho, before.burnIn},
                         {after.sgmAlfa, after.aSgm, after.bSgm, after.rho,
                          after.muPi, after.phiPi, after.kRho, after.burnIn}));
    EXPECT_EQ(before.nGen, after.nGen);
    EXPECT_EQ(before.nX, after.nX);
    EXPECT_EQ(before.nY, after.nY);
    EXPECT_EQ(before.nIter, after.nIter);
}

// The twelve workspace blocks, three of them row tables of two requests.
Strings workspaceRequests(std::size_t nGen, std::size_t nX, std::size_t nY,
                          std::size_t nIter) {
    const std::size_t P = sizeof(double *);
    Strings s = {poolCall(nGen, 8),                               // shares
                 poolCall(nGen * nX, 8),    poolCall(nGen, P),    // xRows
                 poolCall(nGen * nY, 8),    poolCall(nGen, P),    // yRows
                 poolCall(nGen * nIter, 8), poolCall(nGen, P)};   // chain
    for (int k = 0; k < 8; k++) s.push_back(poolCall(nGen, 8));  // vectors
    return s;
}

double *block(std::size_t poolRequest) {
    return static_cast<double *>(fake().events(Op::PoolTake).at(poolRequest).ptr);
}

using GibbsTest = HostTest;

// With no sweep the workspace is all there is to see: the row tables filled
// from the column-major matrices, the start copies, muY = alfa + beta.
TEST_F(GibbsTest, WorkspaceIsTakenInOrderAndFilledAtEntry) {
    GibbsCall run;
    run.nX = 3;
    run.nIter = 0;
    run.X = {1, 2, 3, 4, 5, 6};
    run.Y = {7, 8, 9, 10};
    run.alfa = {0.5, -1};
    run.beta = {2, 3.25};
    run.call();

    EXPECT_EQ(workspaceRequests(2, 3, 2, 0), fake().trace());
    double **xRows = reinterpret_cast<double **>(block(2));
    double **yRows = reinterpret_cast<double **>(block(4));
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(block(1) + 3 * i, xRows[i]);
        ASSERT_EQ(block(3) + 2 * i, yRows[i]);
        for (int j = 0; j < 3; j++) EXPECT_EQ(run.X[i + 2 * j], xRows[i][j]);
        for (int j = 0; j < 2; j++) EXPECT_EQ(run.Y[i + 2 * j], yRows[i][j]);
        EXPECT_EQ(run.beta[i], block(9)[i]) << "start copy of beta";
        EXPECT_EQ(run.alfa[i], block(11)[i]) << "start copy of alfa";
        EXPECT_EQ(run.alfa[i] + run.beta[i], block(14)[i]) << "muY";
    }
    // No sweep retained: 0/0 for every gene, still written.
    EXPECT_TRUE(Same(run.probAlfa[0], kNaN));
    EXPECT_TRUE(Same(run.probAlfa[1], kNaN));
}

// Two genes, two sweeps, every draw with its parameters worked out by hand.
// The scripted draws make sgmX, sgmY and beta simple numbers, send gene 0's
// effect to the slab and gene 1's to the spike in sweep 0, and in sweep 1
// give gene 0 an effect of -0.0 and gene 1 one that is not a number.
TEST_F(GibbsTest, TwoSweepsDrawInTheFixedOrderFromTheCurrentValues) {
    GibbsCall run;
    run.nIter = 2;
    run.w = {1, 2};
    run.X = {1, 2, 3, 6};  // rows {1, 3} and {2, 6}
    run.Y = {4, 5, 6, 1};  // rows {4, 6} and {5, 1}
    run.alfa = {0, 1};
    run.beta = {2, 3};
    run.sgmAlfa = 4;
    run.aSgm = 1;
    run.bSgm = 0.5;
    run.rho = 0.5;
    run.muPi = 0.5;
    run.phiPi = 4;
    run.kRho = 1;
    run.burnIn = 1.5;
    const GibbsCall before = run;

    fake().script(Op::Gamma, {0.5, 0.5, 1, 0.5, 0.5, /* sweep 1 */ 1, 1, 1, 1, 0.5});
    fake().script(Op::Normal, {3, 2, 0.75, /* sweep 1 */ 1, -1, -0.0, kNaN});
    fake().script(Op::Uniform, {0.05, 0.5, 0.9, /* sweep 1 */ 0.0, 0.0, 0.2});
    fake().script(Op::Beta, {0.6, 0.25, /* sweep 1 */ 0.5, 0.5});
    fake().script(Op::Density, {-1, -2, -3, -1, -5, -1, -2, -1});

    run.call();

    const double r5 = std::sqrt(5.0), r3 = std::sqrt(3.0);
    Strings expected = workspaceRequests(2, 2, 2, 2);
    Strings sweeps = {
        // Sweep 0. sgmX from beta = {2, 3}: SS 2 and 10; draws give {2, 2}.
        heapCall(1, 16), gammaCall(2, 1 / 1.5), gammaCall(2, 1 / 10.5), freeCall(1),
        // sgmY from muY = {2, 4}: SS 20 and 10; draws give {1, 2}.
        heapCall(2, 16), gammaCall(2, 1 / 10.5), gammaCall(2, 1 / 10.5), freeCall(2),
        // beta with the start alfa {0, 1}: precisions 1 + 2 and 2 + 2.
        heapCall(3, 16), heapCall(4, 16), normCall((1 / 3.0) * 12, std::sqrt(1 / 3.0)),
        normCall(3, 0.5),
        freeCall(3), freeCall(4),
        // alfa with beta = {3, 2}, sgmY = {1, 2}, sgmAlfa 4: deviations
        // {1, 3} and {3, -1}; gene 0 slab, gene 1 spike.
        heapCall(5, 16),
        densCall(1, r5), densCall(1, 1), densCall(3, r5), densCall(3, 1), unifCall(),
        normCall(4 * (1 / 2.25), std::sqrt(1 / 2.25)),
        densCall(3, r5), densCall(3, 1), densCall(-1, r5), densCall(-1, 1), unifCall(),
        freeCall(5),
        // pi with alfa = {0.75, 0}: shapes 2 and 2; gene 1's u above 1/3.
        betaCall(3, 2), unifCall(),
        // sgmAlfa: shape 1 + 2/2, rate 0.5 + 0.5 * 0.75^2; the draw gives 2.
        gammaCall(2, 1 / 0.78125),
        // rho: one zero pi of two, muRho = 1/2, phiRho = 2; the draw gives 0.25.
        betaCall(2, 2),

        // Sweep 1. sgmX from beta = {3, 2}: SS 4 and 16.
        heapCall(6, 16), gammaCall(2, 1 / 2.5), gammaCall(2, 1 / 16.5), freeCall(6),
        // sgmY from the refreshed muY = {3.75, 2}: SS 5.125 and 10.
        heapCall(7, 16), gammaCall(2, 1 / 3.0625), gammaCall(2, 1 / 10.5), freeCall(7),
        // beta with sweep 0's alfa {0.75, 0}, all variances 1.
        heapCall(8, 16), heapCall(9, 16), normCall(3.125, 0.5),
        normCall(3.5, std::sqrt(0.125)), freeCall(8), freeCall(9),
        // alfa with beta = {1, -1}, sgmAlfa 2: deviations {3, 5} and {6, 2}.
        heapCall(10, 16),
        densCall(3, r3), densCall(3, 1), densCall(5, r3), densCall(5, 1), unifCall(),
        normCall(8 * (1 / 2.5), std::sqrt(1 / 2.5)),
        densCall(6, std::sqrt(2.5)), densCall(6, std::sqrt(0.5)),
        densCall(2, std::sqrt(2.5)), densCall(2, std::sqrt(0.5)), unifCall(),
        normCall(16 * (1 / 4.5), std::sqrt(1 / 4.5)),
        freeCall(10),
        // pi with alfa = {-0.0, NaN}: gene 0 counts as zero; with rho 0.25
        // its probability is 1/7, below u = 0.2 (1/3 with a stale rho).
        unifCall(), betaCall(3, 2),
        gammaCall(2, kNaN),
        betaCall(2, 2),
    };
    expected.insert(expected.end(), sweeps.begin(), sweeps.end());
    EXPECT_EQ(expected, fake().trace(false));
    EXPECT_EQ("", fake().bracketProblems());
    EXPECT_EQ(0u, fake().scriptLeft());
    EXPECT_EQ(0u, fake().liveHeapBlocks());

    // The chain table, row by row: gene 0 {0.75, -0.0}, gene 1 {0.0, NaN}.
    const double *chain = block(5);
    EXPECT_TRUE(Same(chain[0], 0.75));
    EXPECT_TRUE(Same(chain[1], -0.0));
    EXPECT_TRUE(Same(chain[2], 0.0));
    EXPECT_TRUE(Same(chain[3], kNaN));
    // burnIn 1.5 counts sweep 1 alone: -0.0 is zero, not a number is not.
    EXPECT_TRUE(Same(run.probAlfa[0], 0.0));
    EXPECT_TRUE(Same(run.probAlfa[1], 1.0));
    expectInputsUnchanged(before, run);
}

// No genes: the scratch rows are still taken and freed, and both scalar
// draws are made in every sweep; probAlfa is not written.
TEST_F(GibbsTest, NoGenesStillDrawsTheScalarsEverySweep) {
    GibbsCall run;
    run.nGen = 0;
    run.nY = 3;
    run.nIter = 2;
    run.aSgm = 1.5;
    run.bSgm = 0.25;
    run.probAlfa = {-7};
    run.call();

    Strings expected = workspaceRequests(0, 2, 3, 2);
    for (int s = 0; s < 2; s++) {
        const int h = 5 * s;
        Strings sweep = {heapCall(h + 1, 16), freeCall(h + 1),
                         heapCall(h + 2, 24), freeCall(h + 2),
                         heapCall(h + 3, 16), heapCall(h + 4, 24),
                         freeCall(h + 3),     freeCall(h + 4),
                         heapCall(h + 5, 24), freeCall(h + 5),
                         gammaCall(1.5, 1 / (0.25 + 0.5 * 0)),
                         // muRho = kRho / 0: both shapes are not numbers.
                         betaCall(kNaN, kNaN)};
        expected.insert(expected.end(), sweep.begin(), sweep.end());
    }
    EXPECT_EQ(expected, fake().trace(false));
    EXPECT_EQ("", fake().bracketProblems());
    EXPECT_EQ(-7.0, run.probAlfa[0]);
}

// Runs three genes without measurements for four sweeps, gene i's effect of
// sweep s being chain[s][i]: +0.0 is the spike, anything else the value of a
// slab draw. The scripts follow the draws a sweep makes: a uniform and, for
// the slab, a normal per gene in the effect step, and a uniform per gene
// whose effect is zero in the inclusion step (u = 1, so pi stays 0).
std::vector<double> runChain(const std::vector<std::vector<double>> &chain,
                             double burnIn) {
    GibbsCall run;
    run.nGen = 3;
    run.nX = 0;
    run.nY = 0;
    run.nIter = static_cast<int>(chain.size());
    run.w = {1, 1, 1};
    run.X = run.Y = {};
    run.alfa = {0, 0, 0};
    run.beta = {0, 0, 0};
    run.burnIn = burnIn;
    run.probAlfa = {-7, -7, -7};
    for (const auto &sweep : chain) {
        fake().script(Op::Normal, {0, 0, 0});  // the baselines
        for (double a : sweep) {
            const bool spike = Same(a, 0.0);
            fake().script(Op::Uniform, {spike ? 1.0 : 0.0});
            if (!spike) fake().script(Op::Normal, {a});
        }
        for (double a : sweep)
            if (a == 0.0) fake().script(Op::Uniform, {1.0});
    }
    run.call();

    EXPECT_EQ(0u, fake().scriptLeft()) << "the run made other draws than scripted";
    const double *recorded = block(5);
    for (std::size_t s = 0; s < chain.size(); s++)
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(Same(recorded[i * chain.size() + s], chain[s][i]))
                << "gene " << i << ", sweep " << s;
    return run.probAlfa;
}

struct SummaryCase {
    const char *name;
    double burnIn;
    std::vector<double> shares;
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const SummaryCase &c, std::ostream *os) { *os << c.name; }

class Summary : public HostTest, public ::testing::WithParamInterface<SummaryCase> {};

// Gene 0 always has an effect, gene 1 never (spikes and -0.0), gene 2 has
// {0, 1.5, -0.0, NaN}. Counting starts at burnIn truncated and divides by
// the number of sweeps counted; with none counted every share is NaN.
TEST_P(Summary, SharesOfRetainedSweepsWithAnEffect) {
    const SummaryCase c = GetParam();
    std::vector<double> shares = runChain({{1.5, 0.0, 0.0},
                                           {-2.0, -0.0, 1.5},
                                           {0.25, 0.0, -0.0},
                                           {3.0, -0.0, kNaN}},
                                          c.burnIn);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Same(shares[i], c.shares[i])) << "gene " << i;
}

INSTANTIATE_TEST_SUITE_P(
    BurnIn, Summary,
    ::testing::Values(SummaryCase{"None", 0.0, {1, 0, 2.0 / 4}},
                      SummaryCase{"One", 1.0, {1, 0, 2.0 / 3}},
                      SummaryCase{"FractionTruncated", 2.9, {1, 0, 1.0 / 2}},
                      SummaryCase{"AllButLast", 3.0, {1, 0, 1}},
                      SummaryCase{"Every", 4.0, {kNaN, kNaN, kNaN}},
                      SummaryCase{"BeyondTheRun", 7.0, {kNaN, kNaN, kNaN}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GibbsTest, LargestBurnInIsAccepted) {
    GibbsCall run;
    run.burnIn = INT_MAX;
    run.call();
    EXPECT_TRUE(fake().events(Op::Fail).empty());
    EXPECT_TRUE(Same(run.probAlfa[0], kNaN));
    EXPECT_TRUE(Same(run.probAlfa[1], kNaN));
}

struct Refusal {
    const char *name;
    std::function<void(GibbsCall &)> change;
    std::string argument;  // named in the message
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class GibbsRefuses : public HostTest, public ::testing::WithParamInterface<Refusal> {};

// Refused before any pool request, bracket or draw; nothing written.
TEST_P(GibbsRefuses, BeforeTouchingTheHost) {
    const Refusal c = GetParam();
    GibbsCall run;
    c.change(run);
    const GibbsCall before = run;
    try {
        run.call();
        ADD_FAILURE() << "no failure";
    } catch (const HostFailure &f) {
        EXPECT_NE(std::string::npos, std::string(f.what()).find("'" + c.argument + "'"))
            << f.what();
    }
    ASSERT_EQ(1u, fake().log().size()) << ::testing::PrintToString(fake().trace());
    EXPECT_EQ(Op::Fail, fake().log()[0].op);
    EXPECT_EQ(-7.0, run.probAlfa[0]);
    EXPECT_EQ(-7.0, run.probAlfa[1]);
    expectInputsUnchanged(before, run);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, GibbsRefuses,
    ::testing::Values(
        Refusal{"NegativeGenes", [](GibbsCall &r) { r.nGen = -1; }, "nGen"},
        Refusal{"NegativeX", [](GibbsCall &r) { r.nX = -1; }, "nX"},
        Refusal{"NegativeY", [](GibbsCall &r) { r.nY = -2; }, "nY"},
        Refusal{"NegativeSweeps", [](GibbsCall &r) { r.nIter = -1; }, "nIter"},
        Refusal{"XBeyondInt", [](GibbsCall &r) { r.nGen = 65536; r.nX = 32768; }, "nX"},
        Refusal{"YBeyondInt", [](GibbsCall &r) { r.nY = 1 << 30; }, "nY"},
        Refusal{"ChainBeyondInt", [](GibbsCall &r) { r.nGen = 3; r.nIter = INT_MAX / 2; },
                "nIter"},
        Refusal{"BurnInNaN", [](GibbsCall &r) { r.burnIn = kNaN; }, "burnIn"},
        Refusal{"BurnInNegative", [](GibbsCall &r) { r.burnIn = -1; }, "burnIn"},
        Refusal{"BurnInNegativeFraction", [](GibbsCall &r) { r.burnIn = -0.5; }, "burnIn"},
        Refusal{"BurnInBeyondInt", [](GibbsCall &r) { r.burnIn = 2147483648.0; }, "burnIn"},
        Refusal{"BurnInInfinite", [](GibbsCall &r) { r.burnIn = kInf; }, "burnIn"},
        // Constants and start values outside the model.
        Refusal{"WeightZero", [](GibbsCall &r) { r.w[1] = 0; }, "w"},
        Refusal{"WeightNegative", [](GibbsCall &r) { r.w[0] = -1; }, "w"},
        Refusal{"WeightInfinite", [](GibbsCall &r) { r.w[1] = kInf; }, "w"},
        Refusal{"WeightNaN", [](GibbsCall &r) { r.w[0] = kNaN; }, "w"},
        Refusal{"XNaN", [](GibbsCall &r) { r.X[3] = kNaN; }, "X"},
        Refusal{"YNaN", [](GibbsCall &r) { r.Y[0] = kNaN; }, "Y"},
        Refusal{"AlfaNaN", [](GibbsCall &r) { r.alfa[1] = kNaN; }, "alfa"},
        Refusal{"BetaNaN", [](GibbsCall &r) { r.beta[0] = kNaN; }, "beta"},
        Refusal{"BSgmZero", [](GibbsCall &r) { r.bSgm = 0; }, "bSgm"},
        Refusal{"BSgmNaN", [](GibbsCall &r) { r.bSgm = kNaN; }, "bSgm"},
        Refusal{"ASgmNegative", [](GibbsCall &r) { r.aSgm = -0.5; }, "aSgm"},
        Refusal{"KRhoZero", [](GibbsCall &r) { r.kRho = 0; }, "kRho"},
        Refusal{"MuPiZero", [](GibbsCall &r) { r.muPi = 0; }, "muPi"},
        Refusal{"MuPiOne", [](GibbsCall &r) { r.muPi = 1; }, "muPi"},
        Refusal{"RhoZero", [](GibbsCall &r) { r.rho = 0; }, "rho"},
        Refusal{"RhoAboveOne", [](GibbsCall &r) { r.rho = 1.5; }, "rho"},
        Refusal{"PhiPiZero", [](GibbsCall &r) { r.phiPi = 0; }, "phiPi"},
        Refusal{"SgmAlfaNegative", [](GibbsCall &r) { r.sgmAlfa = -1; }, "sgmAlfa"},
        Refusal{"SgmAlfaNaN", [](GibbsCall &r) { r.sgmAlfa = kNaN; }, "sgmAlfa"}),
    [](const auto &info) { return std::string(info.param.name); });

// The host unwinds (an interrupt, in R) out of the store after a draw:
// whichever draw it is, the scratch rows of the draw that was running are
// given back, and nothing is written.
TEST_F(GibbsTest, AnUnwindOutOfAnyStoreHoldsNoScratchRow) {
    GibbsCall probe;
    probe.nIter = 2;
    probe.call();
    const int stores = static_cast<int>(fake().events(Op::RngStore).size());
    ASSERT_EQ(2 * (2 + 2 + 2 + 2 + 2 + 1 + 1), stores) << "two genes, two sweeps";
    for (int at = 1; at <= stores; at++) {
        fake().reset();
        fake().unwindAtStore(at);
        GibbsCall run;
        run.nIter = 2;
        EXPECT_THROW(run.call(), fakehost::HostUnwind) << "store " << at;
        EXPECT_EQ(0u, fake().liveHeapBlocks()) << "store " << at;
        EXPECT_EQ(-7.0, run.probAlfa[0]);
        EXPECT_EQ(at, static_cast<int>(fake().events(Op::RngStore).size()));
    }
}

}  // namespace
