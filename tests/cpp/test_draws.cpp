// The conditional draws: the parameters each hands to the host, the order
// of the draws gene by gene, the brackets around them, the branches of the
// spike-and-slab and inclusion rules, and the scratch rows.
#include <cstdlib>
#include <functional>

#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;
const std::string kLoad = "load", kStore = "store";

// ---- Variances -------------------------------------------------------

struct HalvingCase {
    int n;
    double added;  // n / 2 truncated toward zero
};

// Shown by its count where a test is listed or fails, not by its bytes.
void PrintTo(const HalvingCase &c, std::ostream *os) { *os << "n = " << c.n; }

class SgmYAuxShape : public HostTest,
                     public ::testing::WithParamInterface<HalvingCase> {};

TEST_P(SgmYAuxShape, InverseGammaWithHalfTheCountAndTheWeightedSquares) {
    const HalvingCase c = GetParam();
    std::vector<double> row = {1.5, -2.25, 3.1, 0.7, 8.0};
    const double wi = 0.7, mui = 0.4, bSgm = 1.3, aSgm = 2.2;
    fake().script(Op::Gamma, {0.8});

    // With no measurements the row must not be read: a null row says so.
    double r = SgmYAuxCS(c.n, wi, c.n > 0 ? row.data() : nullptr, mui, bSgm, aSgm);

    double ss = 0;
    for (int j = 0; j < c.n; j++) ss += (row[j] - mui) * (row[j] - mui);
    EXPECT_EQ((Strings{kLoad, gammaCall(aSgm + c.added, 1 / (bSgm + wi * ss * 0.5)),
                       kStore}),
              fake().trace());
    EXPECT_EQ(1 / 0.8, r);
}

INSTANTIATE_TEST_SUITE_P(Counts, SgmYAuxShape,
                         ::testing::Values(HalvingCase{-3, -1}, HalvingCase{-1, 0},
                                           HalvingCase{0, 0}, HalvingCase{1, 0},
                                           HalvingCase{2, 1}, HalvingCase{3, 1},
                                           HalvingCase{5, 2}),
                         [](const auto &info) {
                             return "n" + std::string(info.param.n < 0 ? "m" : "") +
                                    std::to_string(std::abs(info.param.n));
                         });

TEST_F(HostTest, SgmYAuxReciprocalsAreUnguarded) {
    fake().script(Op::Gamma, {0.0});
    EXPECT_EQ(kInf, SgmYAuxCS(0, 1.0, nullptr, 0.0, 0.0, 2.0));
    EXPECT_EQ((Strings{gammaCall(2.0, kInf)}), calls());
}

TEST_F(HostTest, SgmYFunDrawsGeneByGeneThroughOneScratchRow) {
    double r0[] = {1.0, 2.5}, r1[] = {-0.5, 4.0}, r2[] = {3.0, 3.25};
    double *rows[] = {r0, r1, r2};
    double w[] = {1.0, 0.5, 2.0};
    double mu[] = {0.25, -1.0, 3.0};
    const double bSgm = 0.75, aSgm = 1.5;
    double out[4] = {-9, -9, -9, -9};
    fake().script(Op::Gamma, {2.0, 4.0, 0.5});

    EXPECT_EQ(out, SgmYFunCS(3, 2, w, rows, mu, bSgm, aSgm, out));

    Strings expected = {heapCall(1, 16)};
    for (int i = 0; i < 3; i++) {
        double ss = 0;
        ss += (rows[i][0] - mu[i]) * (rows[i][0] - mu[i]);
        ss += (rows[i][1] - mu[i]) * (rows[i][1] - mu[i]);
        expected.push_back(gammaCall(aSgm + 1, 1 / (bSgm + w[i] * ss * 0.5)));
    }
    expected.push_back(freeCall(1));
    EXPECT_EQ(expected, calls());
    EXPECT_EQ("", fake().bracketProblems());
    EXPECT_EQ(0.5, out[0]);
    EXPECT_EQ(0.25, out[1]);
    EXPECT_EQ(2.0, out[2]);
    EXPECT_EQ(-9.0, out[3]);
}

// No measurements: a scratch row of no bytes (whatever the heap gives for
// it), no mean and no row read, every gene 1 / gamma(aSgm, 1 / bSgm).
TEST_F(HostTest, SgmYFunWithNoMeasurementsDrawsFromThePrior) {
    for (bool zeroGivesNull : {false, true}) {
        SCOPED_TRACE(zeroGivesNull ? "heap gives null for 0 bytes" : "heap gives a block");
        fake().reset();
        fake().zeroBytesGiveNull(zeroGivesNull);
        double w[] = {1.0, 3.0};
        double out[2] = {-9, -9};
        fake().script(Op::Gamma, {0.5, 0.25});
        EXPECT_EQ(out, SgmYFunCS(2, 0, w, nullptr, nullptr, 0.5, 2.5, out));
        Strings expected = {heapCall(1, 0), gammaCall(2.5, 1 / 0.5),
                            gammaCall(2.5, 1 / 0.5),
                            zeroGivesNull ? "free(null)" : freeCall(1)};
        EXPECT_EQ(expected, calls());
        EXPECT_EQ(2.0, out[0]);
        EXPECT_EQ(4.0, out[1]);
        EXPECT_EQ(0u, fake().liveHeapBlocks());
    }
}

// No genes: the scratch row is still taken and given back, nothing drawn.
TEST_F(HostTest, AllGeneDrawsForNoGenesOnlyTakeAndFreeTheirScratchRows) {
    for (int nGen : {0, -2}) {
        SCOPED_TRACE("nGen " + std::to_string(nGen));
        double out[1] = {-9};

        fake().reset();
        EXPECT_EQ(out, SgmYFunCS(nGen, 2, nullptr, nullptr, nullptr, 1, 1, out));
        EXPECT_EQ((Strings{heapCall(1, 16), freeCall(1)}), fake().trace());

        fake().reset();
        EXPECT_EQ(out, BetaFunCS(nGen, 2, 3, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, out));
        EXPECT_EQ((Strings{heapCall(1, 16), heapCall(2, 24), freeCall(1), freeCall(2)}),
                  fake().trace());

        fake().reset();
        EXPECT_EQ(out, AlfaFunCS(nGen, 3, nullptr, nullptr, nullptr, nullptr, 1,
                                 0.5, 0.5, out));
        EXPECT_EQ((Strings{heapCall(1, 24), freeCall(1)}), fake().trace());

        fake().reset();
        EXPECT_EQ(out, PiFunCS(nGen, nullptr, 0.5, 2, 0.5, out));
        EXPECT_TRUE(fake().log().empty());

        EXPECT_EQ(-9.0, out[0]);
    }
}

struct SgmAlfaCase {
    int nGen;
    double added;  // nGen / 2 truncated toward zero
};

// Shown by its count where a test is listed or fails, not by its bytes.
void PrintTo(const SgmAlfaCase &c, std::ostream *os) { *os << "nGen = " << c.nGen; }

class SgmAlfaShape : public HostTest,
                     public ::testing::WithParamInterface<SgmAlfaCase> {};

// Every gene counts in the shape, a zero effect included; no weight, no mean.
TEST_P(SgmAlfaShape, InverseGammaFromTheSquaredEffects) {
    const SgmAlfaCase c = GetParam();
    std::vector<double> alfa = {0.5, 0.0, -1.25, 2.0, 0.125};
    const double aSgm = 1.75, bSgm = 0.3;
    fake().script(Op::Gamma, {0.4});

    double r = SgmAlfaFunCS(c.nGen, c.nGen > 0 ? alfa.data() : nullptr, aSgm, bSgm);

    double ss = 0;
    for (int j = 0; j < c.nGen; j++) ss += alfa[j] * alfa[j];
    EXPECT_EQ((Strings{kLoad, gammaCall(c.added + aSgm, 1 / (bSgm + 0.5 * ss)), kStore}),
              fake().trace());
    EXPECT_EQ(1 / 0.4, r);
}

INSTANTIATE_TEST_SUITE_P(Genes, SgmAlfaShape,
                         ::testing::Values(SgmAlfaCase{5, 2}, SgmAlfaCase{3, 1},
                                           SgmAlfaCase{2, 1}, SgmAlfaCase{1, 0},
                                           SgmAlfaCase{0, 0}, SgmAlfaCase{-3, -1}),
                         [](const auto &info) {
                             return "nGen" +
                                    std::string(info.param.nGen < 0 ? "m" : "") +
                                    std::to_string(std::abs(info.param.nGen));
                         });

// ---- Baselines -------------------------------------------------------

struct BetaCase {
    const char *name;
    int nX, nY;
    double wi, alfai, sgmXi, sgmYi;
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const BetaCase &c, std::ostream *os) { *os << c.name; }

class BetaAux : public HostTest, public ::testing::WithParamInterface<BetaCase> {};

// Precision wi nX / sgmXi + wi nY / sgmYi; mean wi V (SY / sgmYi + SX / sgmXi)
// with SY the sum of y - alfai; no prior term.
TEST_P(BetaAux, NormalFromBothGroups) {
    const BetaCase c = GetParam();
    std::vector<double> x = {1.25, -0.5, 2.0}, y = {3.5, 0.75, -1.5};
    fake().script(Op::Normal, {7.5});

    double r = BetaAuxCS(c.nX, c.nY, c.wi, c.nX > 0 ? x.data() : nullptr,
                         c.nY > 0 ? y.data() : nullptr, c.alfai, c.sgmXi, c.sgmYi);

    double sx = 0;
    for (int j = 0; j < c.nX; j++) sx += x[j];
    double sxScaled = sx / c.sgmXi;
    double sy = 0;
    for (int j = 0; j < c.nY; j++) sy += y[j] - c.alfai;
    double precision = c.wi * c.nX / c.sgmXi + c.wi * c.nY / c.sgmYi;
    double var = 1 / precision;
    double mean = c.wi * var * (sy / c.sgmYi + sxScaled);
    EXPECT_EQ((Strings{kLoad, normCall(mean, std::sqrt(var)), kStore}), fake().trace());
    EXPECT_EQ(7.5, r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BetaAux,
    ::testing::Values(BetaCase{"BothGroups", 2, 3, 0.7, 0.3, 1.7, 0.45},
                      BetaCase{"NoReference", 0, 3, 1.3, -0.2, 2.0, 0.6},
                      BetaCase{"NoComparison", 3, 0, 0.9, 5.0, 0.8, 1.1},
                      BetaCase{"NegativeCount", -2, 3, 1.0, 0.1, 0.5, 0.25},
                      BetaCase{"NoMeasurements", 0, 0, 1.0, 0.5, 1.0, 1.0},
                      BetaCase{"ZeroWeight", 2, 3, 0.0, 0.5, 1.0, 1.0}),
    [](const auto &info) { return std::string(info.param.name); });

// The reduced forms the model gives, written out by hand.
TEST_F(HostTest, BetaAuxSpecialCasesByHand) {
    // Equal variances s = 2, unit weight: mean (sum x + sum (y - alfai)) /
    // (nX + nY) = (2 + 12) / 4, variance s / (nX + nY) = 0.5.
    double x[] = {2.0}, y[] = {4.0, 6.0, 5.0};
    BetaAuxCS(1, 3, 1.0, x, y, 1.0, 2.0, 2.0);
    // No measurements at all: infinite variance, mean not a number; the
    // draw is still made.
    BetaAuxCS(0, 0, 1.0, nullptr, nullptr, 0.5, 1.0, 1.0);
    EXPECT_EQ((Strings{normCall(3.5, std::sqrt(0.5)), normCall(kNaN, kInf)}), calls());
    EXPECT_EQ("", fake().bracketProblems());
}

TEST_F(HostTest, BetaFunDrawsGeneByGeneThroughTwoScratchRows) {
    double x0[] = {1.0, 2.0}, x1[] = {-1.0, 0.5};
    double y0[] = {3.0, 2.5, 4.0}, y1[] = {0.0, 1.5, -2.0};
    double *xRows[] = {x0, x1}, *yRows[] = {y0, y1};
    double w[] = {1.0, 0.5}, alfa[] = {0.5, -0.25};
    double sgmX[] = {2.0, 0.8}, sgmY[] = {1.0, 1.6};
    double out[3] = {-9, -9, -9};
    fake().script(Op::Normal, {1.25, -3.0});

    EXPECT_EQ(out, BetaFunCS(2, 2, 3, xRows, yRows, w, alfa, sgmX, sgmY, out));

    Strings expected = {heapCall(1, 16), heapCall(2, 24)};
    for (int i = 0; i < 2; i++) {
        double sx = 0 + xRows[i][0] + xRows[i][1];
        double sy = 0;
        for (int j = 0; j < 3; j++) sy += yRows[i][j] - alfa[i];
        double var = 1 / (w[i] * 2 / sgmX[i] + w[i] * 3 / sgmY[i]);
        expected.push_back(
            normCall(w[i] * var * (sy / sgmY[i] + sx / sgmX[i]), std::sqrt(var)));
    }
    expected.push_back(freeCall(1));
    expected.push_back(freeCall(2));
    EXPECT_EQ(expected, calls());
    EXPECT_EQ("", fake().bracketProblems());
    EXPECT_EQ(1.25, out[0]);
    EXPECT_EQ(-3.0, out[1]);
    EXPECT_EQ(-9.0, out[2]);
}

// One group without measurements: an empty scratch row and its table unread.
TEST_F(HostTest, BetaFunWithOneEmptyGroup) {
    double x0[] = {1.0, 3.0};
    double *xRows[] = {x0};
    double w[] = {1.0}, alfa[] = {9.0}, sgmX[] = {2.0}, sgmY[] = {1.0};
    double out[1];
    BetaFunCS(1, 2, 0, xRows, nullptr, w, alfa, sgmX, sgmY, out);
    // Reference group alone: precision 2 / 2 = 1, mean 1 * 1 * (0 / 1 + 4 / 2).
    EXPECT_EQ((Strings{heapCall(1, 16), heapCall(2, 0), normCall(2.0, 1.0), freeCall(1),
                       freeCall(2)}),
              calls());

    fake().reset();
    double *yRows[] = {x0};
    BetaFunCS(1, 0, 2, nullptr, yRows, w, alfa, sgmX, sgmY, out);
    // Comparison group alone: precision 2, mean 1 * 0.5 * ((-8 + -6) / 1 + 0 / 2).
    EXPECT_EQ((Strings{heapCall(1, 0), heapCall(2, 16), normCall(-7.0, std::sqrt(0.5)),
                       freeCall(1), freeCall(2)}),
              calls());
}

// ---- Effects ---------------------------------------------------------

// Densities outside any bracket, slab then spike for each deviation in
// order; then the uniform; with the slab, the normal from the posterior.
TEST_F(HostTest, AlfaAuxScoresEachDeviationThenDrawsTheSlab) {
    double y[] = {1.5, -0.5, 2.25};
    const double wi = 0.8, betai = 0.25, sgmYi = 1.2, sgmAlfa = 3.0;
    fake().script(Op::Density, {-1.0, -1.5, -2.0, -1.25, -0.5, -0.75});
    fake().script(Op::Uniform, {0.1});
    fake().script(Op::Normal, {0.42});

    double r = AlfaAuxCS(3, wi, y, betai, sgmYi, sgmAlfa, 0.6, 0.5);

    const double sdSlab = std::sqrt(sgmAlfa + sgmYi / wi);
    const double sdSpike = std::sqrt(sgmYi / wi);
    Strings expected;
    double sumDev = 0;
    for (double yj : y) {
        expected.push_back(densCall(yj - betai, sdSlab));
        expected.push_back(densCall(yj - betai, sdSpike));
        sumDev += yj - betai;
    }
    const double postVar = 1 / (wi * 3 / sgmYi + 1 / sgmAlfa);
    const double postMean = wi * sumDev * postVar / sgmYi;
    for (const std::string &s : {kLoad, unifCall(), kStore, kLoad,
                                 normCall(postMean, std::sqrt(postVar)), kStore})
        expected.push_back(s);
    EXPECT_EQ(expected, fake().trace());
    EXPECT_EQ(0.42, r);
}

struct OddsCase {
    const char *name;
    double slabDensity;  // the log odds, with a prior of one half
    double u;
    bool slab;
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const OddsCase &c, std::ostream *os) { *os << c.name; }

class AlfaAuxLimits : public HostTest,
                      public ::testing::WithParamInterface<OddsCase> {};

// Prior rho * muPi = 1/2 adds log 1 = 0, so the log odds are the one slab
// density less the one spike density of 0.
TEST_P(AlfaAuxLimits, LogOddsBeyondSixHundredAreClamped) {
    const OddsCase c = GetParam();
    double y[] = {1.0};
    fake().script(Op::Density, {c.slabDensity, 0.0});
    fake().script(Op::Uniform, {c.u});
    fake().script(Op::Normal, {1.75});

    double r = AlfaAuxCS(1, 1.0, y, 0.0, 1.0, 1.0, 1.0, 0.5);

    EXPECT_EQ(1u, fake().events(Op::Uniform).size());
    EXPECT_EQ(c.slab ? 1u : 0u, fake().events(Op::Normal).size());
    EXPECT_TRUE(Same(r, c.slab ? 1.75 : 0.0));
}

INSTANTIATE_TEST_SUITE_P(
    Odds, AlfaAuxLimits,
    ::testing::Values(
        // exp(600) / (exp(600) + 1) is 1.0: the slab below any u < 1.
        OddsCase{"Exactly600", 600.0, std::nextafter(1.0, 0.0), true},
        OddsCase{"Above600", 600.0000001, std::nextafter(1.0, 0.0), true},
        // exp overflows here; the clamp still gives 1.
        OddsCase{"Far800", 800.0, 0.5, true},
        // The formula at -600 is about 2.65e-261, not 0.
        OddsCase{"ExactlyMinus600", -600.0, 1e-300, true},
        OddsCase{"BelowMinus600", -600.0000001, 0.0, false},
        OddsCase{"NotANumber", kNaN, 0.0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// inclProb > u strictly: a uniform equal to the probability is the spike.
TEST_F(HostTest, AlfaAuxSpikeWhenTheUniformEqualsTheProbability) {
    // No measurements: inclProb is the prior 0.3 passed through the odds.
    const double p = 0.6 * 0.5;
    const double logOdds = std::log(opaque(p / (1 - p)));
    const double inclProb = std::exp(opaque(logOdds)) / (std::exp(opaque(logOdds)) + 1);
    ASSERT_NEAR(0.3, inclProb, 1e-15);

    fake().script(Op::Uniform, {inclProb, std::nextafter(inclProb, 0.0)});
    fake().script(Op::Normal, {-2.5});
    EXPECT_TRUE(Same(AlfaAuxCS(0, 2.0, nullptr, 1.0, 0.5, 4.0, 0.6, 0.5), 0.0));
    EXPECT_EQ(-2.5, AlfaAuxCS(0, 2.0, nullptr, 1.0, 0.5, 4.0, 0.6, 0.5));

    const double postVar = 1 / (2.0 * 0 / 0.5 + 1 / 4.0);
    EXPECT_EQ((Strings{unifCall(), unifCall(), normCall(2.0 * 0 * postVar / 0.5,
                                                        std::sqrt(postVar))}),
              calls());
    EXPECT_EQ("", fake().bracketProblems());
}

struct PriorCase {
    const char *name;
    double rho, muPi, u;
    bool slab;
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const PriorCase &c, std::ostream *os) { *os << c.name; }

class AlfaAuxPrior : public HostTest, public ::testing::WithParamInterface<PriorCase> {};

// The uniform is drawn whatever the prior makes of the probability.
TEST_P(AlfaAuxPrior, UniformAlwaysDrawn) {
    const PriorCase c = GetParam();
    fake().script(Op::Uniform, {c.u});
    fake().script(Op::Normal, {0.5});
    double r = AlfaAuxCS(0, 1.0, nullptr, 0.0, 1.0, 1.0, c.rho, c.muPi);
    Strings expected = {unifCall()};
    if (c.slab) expected.push_back(normCall(0.0, std::sqrt(1 / (1.0 * 0 / 1.0 + 1 / 1.0))));
    EXPECT_EQ(expected, calls());
    EXPECT_TRUE(Same(r, c.slab ? 0.5 : 0.0));
}

INSTANTIATE_TEST_SUITE_P(
    Priors, AlfaAuxPrior,
    ::testing::Values(PriorCase{"RhoZero", 0.0, 0.5, 0.0, false},
                      PriorCase{"MuPiZero", 0.7, 0.0, 0.0, false},
                      PriorCase{"PriorOne", 1.0, 1.0, std::nextafter(1.0, 0.0), true},
                      PriorCase{"PriorAboveOne", 1.0, 1.5, 0.0, false},
                      PriorCase{"PriorNegative", -0.5, 0.5, 0.0, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostTest, AlfaFunDrawsGeneByGeneThroughOneScratchRow) {
    double y0[] = {1.0, 2.0}, y1[] = {3.0, 5.0};
    double *yRows[] = {y0, y1};
    double w[] = {1.0, 2.0}, beta[] = {0.5, 1.0}, sgmY[] = {1.0, 4.0};
    const double sgmAlfa = 2.0;
    double out[3] = {-9, -9, -9};
    fake().script(Op::Uniform, {0.0, 1.0});  // gene 0 slab, gene 1 spike
    fake().script(Op::Normal, {0.625});

    EXPECT_EQ(out, AlfaFunCS(2, 2, yRows, w, beta, sgmY, sgmAlfa, 0.5, 0.8, out));

    Strings expected = {heapCall(1, 16)};
    for (int i = 0; i < 2; i++) {
        const double sdSlab = std::sqrt(sgmAlfa + sgmY[i] / w[i]);
        const double sdSpike = std::sqrt(sgmY[i] / w[i]);
        for (int j = 0; j < 2; j++) {
            expected.push_back(densCall(yRows[i][j] - beta[i], sdSlab));
            expected.push_back(densCall(yRows[i][j] - beta[i], sdSpike));
        }
        expected.push_back(unifCall());
        if (i == 0) {
            const double sumDev = 0 + (y0[0] - beta[0]) + (y0[1] - beta[0]);
            const double postVar = 1 / (w[0] * 2 / sgmY[0] + 1 / sgmAlfa);
            expected.push_back(
                normCall(w[0] * sumDev * postVar / sgmY[0], std::sqrt(postVar)));
        }
    }
    expected.push_back(freeCall(1));
    EXPECT_EQ(expected, calls());
    EXPECT_EQ("", fake().bracketProblems());
    EXPECT_EQ(0.625, out[0]);
    EXPECT_TRUE(Same(out[1], 0.0));
    EXPECT_EQ(-9.0, out[2]);
}

TEST_F(HostTest, AlfaFunWithoutMeasurementsOrPriorStillDrawsEachUniform) {
    double w[] = {1, 1, 1}, beta[] = {0, 0, 0}, sgmY[] = {1, 1, 1};
    double out[3] = {-9, -9, -9};
    fake().script(Op::Uniform, {0.0, 0.0, 0.0});
    AlfaFunCS(3, 0, nullptr, w, beta, sgmY, 1.0, 0.0, 0.5, out);
    EXPECT_EQ((Strings{heapCall(1, 0), unifCall(), unifCall(), unifCall(), freeCall(1)}),
              calls());
    for (double a : out) EXPECT_TRUE(Same(a, 0.0));
}

// ---- Inclusion -------------------------------------------------------

TEST_F(HostTest, PiFunBranchesOnWhetherTheEffectIsZero) {
    double alfa[] = {0.0, -0.0, kNaN, 1.5, 0.0, 0.0};
    const double rho = 0.4, phiPi = 3.0, muPi = 0.25;
    const double shape1 = phiPi * muPi, shape2 = phiPi * (1 - muPi);
    const double odds = (1 - muPi) * rho / (1 - rho);
    const double nonzeroProb = odds / (odds + 1);
    double out[7] = {-9, -9, -9, -9, -9, -9, -9};
    fake().script(Op::Uniform, {0.1, 0.9, nonzeroProb, std::nextafter(nonzeroProb, 0.0)});
    fake().script(Op::Beta, {0.7, 0.2, 0.3, 0.6});

    EXPECT_EQ(out, PiFunCS(6, alfa, rho, phiPi, muPi, out));

    const std::string withEffect = betaCall(shape1 + 1, shape2);
    const std::string withoutEffect = betaCall(shape1, shape2 + 1);
    EXPECT_EQ((Strings{unifCall(), withoutEffect,  // 0.0, u below the probability
                       unifCall(),                 // -0.0 is zero; u above
                       withEffect,                 // not a number is an effect
                       withEffect,                 // 1.5
                       unifCall(),                 // u equal to the probability
                       unifCall(), withoutEffect}),
              calls());
    EXPECT_EQ("", fake().bracketProblems());
    const double expected[] = {0.7, 0.0, 0.2, 0.3, 0.0, 0.6, -9};
    for (int i = 0; i < 7; i++) EXPECT_TRUE(Same(out[i], expected[i])) << "gene " << i;
}

struct NonzeroCase {
    const char *name;
    double rho, muPi;
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const NonzeroCase &c, std::ostream *os) { *os << c.name; }

class PiFunNoChance : public HostTest,
                      public ::testing::WithParamInterface<NonzeroCase> {};

// A probability of 0 or not a number keeps pi at 0 even for u = 0, after
// the uniform is drawn.
TEST_P(PiFunNoChance, ZeroEffectKeepsPiAtZero) {
    const NonzeroCase c = GetParam();
    double alfa[] = {0.0};
    double out[1] = {-9};
    fake().script(Op::Uniform, {0.0});
    PiFunCS(1, alfa, c.rho, 2.0, c.muPi, out);
    EXPECT_EQ((Strings{unifCall()}), calls());
    EXPECT_TRUE(Same(out[0], 0.0));
}

INSTANTIATE_TEST_SUITE_P(Odds, PiFunNoChance,
                         ::testing::Values(NonzeroCase{"RhoZero", 0.0, 0.5},
                                           NonzeroCase{"MuPiOne", 0.5, 1.0},
                                           NonzeroCase{"RhoOne", 1.0, 0.5},
                                           NonzeroCase{"RhoAndMuPiOne", 1.0, 1.0}),
                         [](const auto &info) { return std::string(info.param.name); });

struct RhoCase {
    const char *name;
    std::vector<double> pi;
    double nonzero;  // counted by hand: -0.0 is zero, not a number is not
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const RhoCase &c, std::ostream *os) { *os << c.name; }

class RhoFun : public HostTest, public ::testing::WithParamInterface<RhoCase> {};

TEST_P(RhoFun, BetaUpdatedByTheCountsOfZeroAndNonZeroPi) {
    const RhoCase c = GetParam();
    const int nGen = static_cast<int>(c.pi.size());
    const double phiRho = 4.0, muRho = 0.3;
    fake().script(Op::Beta, {0.35});
    std::vector<double> pi = c.pi;

    double r = RhoFunCS(nGen, nGen > 0 ? pi.data() : nullptr, phiRho, muRho);

    EXPECT_EQ((Strings{kLoad,
                       betaCall(c.nonzero + muRho * phiRho,
                                (1 - muRho) * phiRho + (nGen - c.nonzero)),
                       kStore}),
              fake().trace());
    EXPECT_EQ(0.35, r);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RhoFun,
    ::testing::Values(RhoCase{"Mixed", {0.0, -0.0, kNaN, 0.3, 0.0}, 2},
                      RhoCase{"NoGenes", {}, 0},
                      RhoCase{"AllZero", {0.0, 0.0, -0.0}, 0},
                      RhoCase{"NoneZero", {0.1, kNaN, 2.0}, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Refused scratch rows --------------------------------------------

struct ScratchFailure {
    const char *name;
    int refuse;  // heap request to refuse, 0 for none
    std::function<void(double *out)> call;
    Strings trace;  // the exact host calls, when they are fixed
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const ScratchFailure &c, std::ostream *os) { *os << c.name; }

double g_x0[] = {1, 2}, g_x1[] = {3, 4}, g_y0[] = {5, 6, 7}, g_y1[] = {8, 9, 1};
double *g_xRows[] = {g_x0, g_x1}, *g_yRows[] = {g_y0, g_y1};
double g_w[] = {1, 1}, g_mu[] = {0, 0}, g_alfa[] = {0, 1}, g_sgm[] = {1, 1};

const std::string kFail = "fail(" + kOutOfMemoryMessage + ")";

class ScratchRefused : public HostTest,
                       public ::testing::WithParamInterface<ScratchFailure> {};

// The stop comes before any draw, with every row taken given back.
TEST_P(ScratchRefused, StopsBeforeAnyDrawHoldingNothing) {
    const ScratchFailure c = GetParam();
    fake().refuseHeapRequest(c.refuse);
    double out[2] = {-9, -9};
    expectFailure([&] { c.call(out); }, kOutOfMemoryMessage);

    for (const Event &e : fake().log())
        EXPECT_TRUE(e.op == Op::HeapTake || e.op == Op::HeapRelease || e.op == Op::Fail)
            << e.str();
    EXPECT_EQ(0u, fake().liveHeapBlocks());
    EXPECT_EQ(-9.0, out[0]);
    EXPECT_EQ(-9.0, out[1]);
    if (!c.trace.empty()) {
        EXPECT_EQ(c.trace, fake().trace());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Draws, ScratchRefused,
    ::testing::Values(
        ScratchFailure{"SgmYRefused", 1,
                       [](double *out) {
                           SgmYFunCS(2, 2, g_w, g_xRows, g_mu, 1, 1, out);
                       },
                       {"heap#1(16)=refused", kFail}},
        ScratchFailure{"SgmYNegative", 0,
                       [](double *out) {
                           SgmYFunCS(2, -1, g_w, g_xRows, g_mu, 1, 1, out);
                       },
                       {}},
        ScratchFailure{"BetaFirstRefused", 1,
                       [](double *out) {
                           BetaFunCS(2, 2, 3, g_xRows, g_yRows, g_w, g_alfa, g_sgm,
                                     g_sgm, out);
                       },
                       {"heap#1(16)=refused", kFail}},
        ScratchFailure{"BetaSecondRefused", 2,
                       [](double *out) {
                           BetaFunCS(2, 2, 3, g_xRows, g_yRows, g_w, g_alfa, g_sgm,
                                     g_sgm, out);
                       },
                       {"heap#1(16)", "heap#2(24)=refused", "free#1", kFail}},
        ScratchFailure{"BetaNegativeX", 0,
                       [](double *out) {
                           BetaFunCS(2, -1, 3, g_xRows, g_yRows, g_w, g_alfa, g_sgm,
                                     g_sgm, out);
                       },
                       {}},
        ScratchFailure{"BetaNegativeY", 0,
                       [](double *out) {
                           BetaFunCS(2, 2, -1, g_xRows, g_yRows, g_w, g_alfa, g_sgm,
                                     g_sgm, out);
                       },
                       {}},
        ScratchFailure{"AlfaRefused", 1,
                       [](double *out) {
                           AlfaFunCS(2, 3, g_yRows, g_w, g_mu, g_sgm, 1, 0.5, 0.5, out);
                       },
                       {"heap#1(24)=refused", kFail}},
        ScratchFailure{"AlfaNegative", 0,
                       [](double *out) {
                           AlfaFunCS(2, -3, g_yRows, g_w, g_mu, g_sgm, 1, 0.5, 0.5,
                                     out);
                       },
                       {}}),
    [](const auto &info) { return std::string(info.param.name); });


// ---- Unwinds out of the host -------------------------------------------

// R unwinds out of GetRNGstate or PutRNGstate when a collection there
// delivers an interrupt. Whichever bracket of an all-gene draw it comes out
// of, every scratch row is given back, in the order taken, and the unwind
// goes on to the caller.
struct Unwind {
    const char *name;
    bool atLoad;  // out of a load, else out of a store
    int at;       // which one, from 1
    std::function<void(double *out)> call;
    Strings releases;  // the rows given back, in order
};

// Shown by its name where a test is listed or fails, not by its bytes.
void PrintTo(const Unwind &c, std::ostream *os) { *os << c.name; }

class UnwindOut : public HostTest, public ::testing::WithParamInterface<Unwind> {};

TEST_P(UnwindOut, GivesEveryScratchRowBack) {
    const Unwind c = GetParam();
    if (c.atLoad)
        fake().unwindAtLoad(c.at);
    else
        fake().unwindAtStore(c.at);
    double out[2] = {-9, -9};
    EXPECT_THROW(c.call(out), fakehost::HostUnwind);
    EXPECT_EQ(0u, fake().liveHeapBlocks());
    Strings releases;
    for (const Event &e : fake().log())
        if (e.op == Op::HeapRelease) releases.push_back(e.str());
    EXPECT_EQ(c.releases, releases);
    // Nothing after the unwind: the rows go back on the way out.
    const Event &last = fake().log().back();
    EXPECT_EQ(Op::HeapRelease, last.op) << last.str();
}

void sgmYTwoGenes(double *out) { SgmYFunCS(2, 2, g_w, g_xRows, g_mu, 1, 1, out); }
void betaTwoGenes(double *out) {
    BetaFunCS(2, 2, 3, g_xRows, g_yRows, g_w, g_alfa, g_sgm, g_sgm, out);
}
void alfaTwoGenes(double *out) {
    AlfaFunCS(2, 3, g_yRows, g_w, g_mu, g_sgm, 1, 0.5, 0.5, out);
}

INSTANTIATE_TEST_SUITE_P(
    Draws, UnwindOut,
    ::testing::Values(Unwind{"SgmYFirstLoad", true, 1, sgmYTwoGenes, {"free#1"}},
                      Unwind{"SgmYLastStore", false, 2, sgmYTwoGenes, {"free#1"}},
                      Unwind{"BetaFirstStore", false, 1, betaTwoGenes, {"free#1", "free#2"}},
                      Unwind{"BetaSecondLoad", true, 2, betaTwoGenes, {"free#1", "free#2"}},
                      // Slab or spike, the effect draw has one or two brackets
                      // per gene; the first store is the first gene's uniform.
                      Unwind{"AlfaFirstStore", false, 1, alfaTwoGenes, {"free#1"}},
                      Unwind{"AlfaSecondLoad", true, 2, alfaTwoGenes, {"free#1"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
