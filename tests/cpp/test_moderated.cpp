// The moderated model's draws and runs: the component chosen by its
// cumulative weight, the Rao-Blackwell sums, the Dirichlet draw of the
// shares, the host's draws in their order, runs on the native streams
// that do not depend on the threads or the chunking, and the set-up's sums
// that do not depend on the threads either.
#include <cmath>
#include <cstdint>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "moderated.h"
#include "moderated_estimates.h"
#include "moderated_run.h"
#include "moderated_setup.h"
#include "scan.h"
#include "moderated_stats.h"
#include "residual_correlation.h"
#include "test_support.h"
#include "threads.h"

namespace {

using mirelta::ModeratedChain;

// A tile of nComp rows, every row filled with `pad`: sums in double
// precision, likelihoods in single.
std::vector<double> blankTile(int nComp, double pad) {
    return std::vector<double>(static_cast<std::size_t>(nComp) * mirelta::kTileRow, pad);
}
std::vector<float> blankLikTile(int nComp, float pad) {
    return std::vector<float>(static_cast<std::size_t>(nComp) * mirelta::kTileRow, pad);
}

TEST_F(HostTest, ComponentIsTheFirstWhoseCumulativeWeightPassesUTimesTheTotal) {
    const double share[3] = {0.5, 0.25, 0.25};
    const double lik[3] = {1, 2, 0.5};  // weights 0.5, 0.5, 0.125; total 1.125
    struct Case {
        double u;
        int component;
    };
    // u * 1.125 against the cumulative weights 0.5, 1.0: strictly below.
    const Case cases[] = {{0.0, 0}, {0.44, 0}, {0.5 / 1.125, 1}, {0.8, 1},
                          {1.0 / 1.125, 2}, {0.999, 2}};
    for (const Case &c : cases) {
        // One gene in lane 0; the padding lanes would all be drawn into
        // component 2 if they were counted.
        std::vector<float> tile = blankLikTile(3, 1);
        std::vector<double> acc = blankTile(3, 0);
        std::vector<double> u(mirelta::kTileGenes, 0.999), accSq(mirelta::kTileGenes, 0);
        for (int k = 0; k < 3; k++) tile[k * mirelta::kTileRow] = static_cast<float>(lik[k]);
        u[0] = c.u;
        int count[3] = {-1, -1, -1};
        std::vector<double> inv(mirelta::kTileRow, -1);
        mirelta::drawTile(3, share, tile.data(), u.data(), 0, mirelta::kTileGenes, 1, count,
                          inv.data());
        const double r = 1 / 1.125;
        EXPECT_TRUE(Same(inv[0], r));
        mirelta::addSums(3, share, 1, tile.data(), inv.data(), 0, mirelta::kTileGenes,
                         acc.data(), accSq.data());
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(count[k], k == c.component ? 1 : 0) << "u = " << c.u << ", k = " << k;
        EXPECT_TRUE(Same(acc[0], 0.5 * r));
        EXPECT_TRUE(Same(acc[2 * mirelta::kTileRow], 0.125 * r));
        const double slab = 1 - 0.5 * r;
        EXPECT_TRUE(Same(accSq[0], slab * slab));
    }
    // Without sums nothing is written; a spike of likelihood 0 is never drawn.
    std::vector<float> tile = blankLikTile(3, 1);
    std::vector<double> u(mirelta::kTileGenes, 0);
    std::vector<double> accSq(mirelta::kTileGenes, -1);
    tile[0] = 0;
    int count[3];
    mirelta::drawTile(3, share, tile.data(), u.data(), 0, mirelta::kTileGenes, 1, count, nullptr);
    EXPECT_EQ(count[0], 0);
    EXPECT_EQ(count[1], 1);
    EXPECT_EQ(accSq, std::vector<double>(mirelta::kTileGenes, -1));
}

// The tile kernels on two lanes and, where the processor has AVX2 or
// AVX-512, on four and eight.
std::vector<mirelta::TileKernels> tileKernelsToTest() {
    std::vector<mirelta::TileKernels> out;
    for (int lanes : {2, 4, 8}) {
        const mirelta::TileKernels k = mirelta::tileKernelsOf(lanes);
        if (k.lanes == lanes) out.push_back(k);
    }
    return out;
}

// A part-filled tile of genes with varied weights (zeros among them, and
// targets right on a cumulative weight) against the rule gene by gene,
// bit for bit on every width; the sums of several sweeps added at once are
// those of sweep by sweep.
TEST_F(HostTest, TileCountsAndSumsAreThoseOfItsGenesOneByOne) {
    for (const mirelta::TileKernels &kernels : tileKernelsToTest()) {
        // Sums of one sweep's draw, added at once.
        auto draw = [&](int nComp, const double *share, const float *lik, const double *u,
                        int lo, int hi, int n, int *count, double *acc, double *accSq) {
            std::vector<double> inv(mirelta::kTileRow, -7);
            kernels.draw(nComp, share, lik, u, lo, hi, n, count, acc ? inv.data() : nullptr);
            if (acc != nullptr) {
                for (int j = 0; j < mirelta::kTileRow; j++)
                    if (j < lo || j >= hi) {
                        EXPECT_EQ(inv[j], -7) << "lane " << j;
                    }
                kernels.addSums(nComp, share, 1, lik, inv.data(), lo, hi, acc, accSq);
            }
        };
        const int nComp = 7, n = 201;
        const double share[nComp] = {0.625, 0.1, 0.05, 0.125, 1e-12, 0.0625, 0.0625};
        std::vector<float> tile = blankLikTile(nComp, 1);
        std::vector<double> acc = blankTile(nComp, 0.5);
        std::vector<double> u(mirelta::kTileGenes), accSq(mirelta::kTileGenes, 0.25);
        std::uint64_t state = 12345;
        auto next = [&state]() {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(state >> 11) * 0x1p-53;
        };
        for (int j = 0; j < n; j++) {
            for (int k = 0; k < nComp; k++) {
                const double v = next();
                tile[k * mirelta::kTileRow + j] = v < 0.15 ? 0 : static_cast<float>(v);
            }
            u[j] = next();
        }
        u[7] = 0;  // target 0: past the components of weight 0
        // Gene 9: weights 0.3125 (0.625 * 0.5 and 0.1 * 3.125, both exact)
        // and zeros; u Z is exactly the first weight.
        for (int k = 0; k < nComp; k++) tile[k * mirelta::kTileRow + 9] = 0;
        tile[9] = 0.5f;
        tile[mirelta::kTileRow + 9] = 3.125f;
        u[9] = 0.5;
        std::vector<int> expected(nComp, 0);
        std::vector<double> expectedAcc = acc, expectedSq = accSq;
        for (int j = 0; j < n; j++) {
            double w[nComp], z = 0;
            for (int k = 0; k < nComp; k++) {
                w[k] = share[k] * tile[k * mirelta::kTileRow + j];
                z += w[k];
            }
            int component = nComp - 1;
            double cumulative = 0;
            for (int k = 0; k < nComp - 1; k++) {
                cumulative += w[k];
                if (u[j] * z < cumulative) {
                    component = k;
                    break;
                }
            }
            expected[component]++;
            const double inv = 1 / z;
            for (int k = 0; k < nComp; k++) expectedAcc[k * mirelta::kTileRow + j] += w[k] * inv;
            const double slab = 1 - w[0] * inv;
            expectedSq[j] += slab * slab;
        }
        ASSERT_GT(expected[1], 0);
        std::vector<int> count(nComp, -1);
        draw(nComp, share, tile.data(), u.data(), 0, mirelta::kTileGenes, n, count.data(),
             acc.data(), accSq.data());
        EXPECT_EQ(count, expected);
        // The benchmark's floor finds the same genes past the spike.
        std::vector<double> padded = u;
        for (int j = n; j < mirelta::kTileGenes; j++) padded[j] = 0;
        EXPECT_EQ(kernels.spike(nComp, share, tile.data(), padded.data(), n), n - expected[0]);
        for (int k = 0; k < nComp; k++)
            for (int j = 0; j < n; j++)
                ASSERT_TRUE(Same(acc[k * mirelta::kTileRow + j], expectedAcc[k * mirelta::kTileRow + j]))
                    << "k " << k << ", gene " << j;
        for (int j = 0; j < n; j++) ASSERT_TRUE(Same(accSq[j], expectedSq[j])) << "gene " << j;
        // Burn-in: the same counts, no sums.
        std::vector<int> again(nComp, -1);
        draw(nComp, share, tile.data(), u.data(), 0, mirelta::kTileGenes, n, again.data(),
             nullptr, accSq.data());
        EXPECT_EQ(again, expected);
        // In pieces of lanes, as threads split a tile (the last piece ends
        // in the padding): the counts add up to the whole tile's, the sums
        // are the same.
        std::vector<double> pieceAcc = blankTile(nComp, 0.5);
        std::vector<double> pieceSq(mirelta::kTileGenes, 0.25);
        std::vector<int> sum(nComp, 0), piece(nComp);
        const int cuts[] = {0, 64, 192, mirelta::kTileGenes};
        for (int p = 0; p < 3; p++) {
            draw(nComp, share, tile.data(), u.data(), cuts[p], cuts[p + 1], n, piece.data(),
                 pieceAcc.data(), pieceSq.data());
            for (int k = 0; k < nComp; k++) sum[k] += piece[k];
        }
        EXPECT_EQ(sum, expected);
        for (int k = 0; k < nComp; k++)
            for (int j = 0; j < n; j++)
                ASSERT_TRUE(Same(pieceAcc[k * mirelta::kTileRow + j],
                                 expectedAcc[k * mirelta::kTileRow + j]))
                    << "k " << k << ", gene " << j;
        for (int j = 0; j < n; j++) ASSERT_TRUE(Same(pieceSq[j], expectedSq[j])) << "gene " << j;

        // Five sweeps at other shares, one after the other and then held
        // back and added at once.
        std::vector<double> byOne = blankTile(nComp, 0.5), atOnce = byOne;
        std::vector<double> sqByOne(mirelta::kTileGenes, 0.25), sqAtOnce = sqByOne;
        std::vector<double> shares, rows;
        for (int p = 0; p < 5; p++) {
            double at[nComp];
            for (int k = 0; k < nComp; k++) at[k] = share[(k + p) % nComp];
            shares.insert(shares.end(), at, at + nComp);
            std::vector<double> inv(mirelta::kTileRow, 0);
            kernels.draw(nComp, at, tile.data(), u.data(), 0, mirelta::kTileGenes, n,
                         piece.data(), inv.data());
            rows.insert(rows.end(), inv.begin(), inv.end());
            kernels.addSums(nComp, at, 1, tile.data(), inv.data(), 0, mirelta::kTileGenes,
                            byOne.data(), sqByOne.data());
        }
        kernels.addSums(nComp, shares.data(), 5, tile.data(), rows.data(), 0,
                        mirelta::kTileGenes, atOnce.data(), sqAtOnce.data());
        EXPECT_EQ(atOnce, byOne) << kernels.lanes << " lanes";
        EXPECT_EQ(sqAtOnce, sqByOne);
    }
}

// With one slab (two components), with two, and with more slabs than the
// draw keeps cumulative weights of, whatever lanes the tile's pieces start
// at, the counts are those of the rule gene by gene.
TEST_F(HostTest, TileCountsWithFewOrManySlabsAreThoseOfItsGenes) {
    for (const mirelta::TileKernels &kernels : tileKernelsToTest())
        for (int nComp : {2, 3, 24}) {
            std::vector<double> share(nComp, 0.3 / (nComp - 1));
            share[0] = 0.7;
            const int n = 250;
            std::vector<float> tile = blankLikTile(nComp, 1);
            std::vector<double> u(mirelta::kTileGenes, 0);
            std::uint64_t state = 99;
            auto next = [&state]() {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                return static_cast<double>(state >> 11) * 0x1p-53;
            };
            std::vector<int> expected(nComp, 0);
            for (int j = 0; j < n; j++) {
                double z = 0, w[24];
                for (int k = 0; k < nComp; k++) {
                    tile[k * mirelta::kTileRow + j] = static_cast<float>(next());
                    w[k] = share[k] * tile[k * mirelta::kTileRow + j];
                    z += w[k];
                }
                u[j] = next();
                int component = 0;
                for (double cumulative = w[0]; component < nComp - 1 && !(u[j] * z < cumulative);)
                    cumulative += w[++component];
                expected[component]++;
            }
            // Genes in the last component, or past the kept weights (17 on).
            int far = 0;
            for (int c = nComp - 1 < 17 ? nComp - 1 : 17; c < nComp; c++) far += expected[c];
            ASSERT_GT(far, 10);
            std::vector<int> sum(nComp, 0), piece(nComp, -1);
            const int cuts[] = {0, 8, 136, 248, mirelta::kTileGenes};
            for (int p = 0; p < 4; p++) {
                kernels.draw(nComp, share.data(), tile.data(), u.data(), cuts[p], cuts[p + 1],
                             n, piece.data(), nullptr);
                for (int k = 0; k < nComp; k++) sum[k] += piece[k];
            }
            EXPECT_EQ(sum, expected) << kernels.lanes << " lanes, " << nComp << " components";
        }
}

// A generator whose gamma returns its shape, so the shares are exact.
struct ShapeGen {
    std::vector<double> shapes;
    double gamma(double shape) {
        shapes.push_back(shape);
        return shape;
    }
};

TEST_F(HostTest, SharesAreGammasOfConcentrationPlusCountOverTheirSum) {
    const double conc[3] = {1, 0.5, 0.5};
    const int count[3] = {7, 0, 2};
    double share[3];
    ShapeGen gen;
    mirelta::drawShares(3, conc, count, gen, share);
    EXPECT_EQ(gen.shapes, (std::vector<double>{8, 0.5, 2.5}));
    EXPECT_TRUE(Same(share[0], 8 / 11.0));
    EXPECT_TRUE(Same(share[2], 2.5 / 11.0));
}

// A chain of nGen genes with likelihoods that vary by gene, in one block of
// storage the test owns.
struct Chain {
    int nGen, nComp = 4;
    std::vector<double> rows, conc, lambda, share, acc, accSq, trace, uniforms, pending;
    std::vector<float> lik;
    std::vector<int> meetings, blockCounts;
    ModeratedChain c{};

    Chain(int genes, int generator) : nGen(genes) {
        for (int i = 0; i < nGen; i++) {
            const double strength = (i % 7) / 6.0;
            rows.insert(rows.end(), {1 - 0.9 * strength, 0.2 + 0.5 * strength,
                                     0.1 + 0.8 * strength, 0.05 + strength * 0.95});
        }
        lik.resize(mirelta::moderatedTileCells(nGen, nComp));
        mirelta::toTiles(rows.data(), nGen, nComp, 1, lik.data());
        conc = {1, 0.25, 0.25, 0.25};
        lambda = {0, 4, 8, 16};
        share = {0.9, 0.04, 0.03, 0.03};
        acc.assign(mirelta::moderatedTileCells(nGen, nComp), 0);
        accSq.assign(mirelta::moderatedLanes(nGen), 0);
        trace.assign(mirelta::kTraceRows * mirelta::kTraceColumns, 0);
        uniforms.assign(nGen, 0);
        pending.assign(mirelta::moderatedPendingCells(nGen), 0);
        meetings.assign(mirelta::moderatedMeetingInts(nGen, nComp) + 1, 0);
        blockCounts.assign(mirelta::moderatedBlockCountInts(nGen, nComp) + 1, 0);
        c.nGen = nGen;
        c.nComp = nComp;
        c.lik = lik.data();
        c.conc = conc.data();
        c.lambda = lambda.data();
        c.generator = generator;
        c.seed = 0x123456789abcdefULL;
        c.chain = 2;
        c.share = share.data();
        c.sweep = 0;
        c.acc = acc.data();
        c.accSq = accSq.data();
        c.trace = trace.data();
        c.traceRows = 0;
        c.thin = 1;
        c.meetings = meetings.data();
        c.blockCounts = blockCounts.data();
        c.uniforms = uniforms.data();
        c.pendingInv = pending.data();
    }

    // The sums gene by gene, nComp to a gene.
    std::vector<double> accRows() const {
        std::vector<double> out(static_cast<std::size_t>(nGen) * nComp);
        mirelta::fromTiles(acc.data(), nGen, nComp, out.data());
        return out;
    }
};

TEST_F(HostTest, HostGeneratorDrawsOneUniformPerGeneThenOneGammaPerComponent) {
    Chain ch(5, mirelta::kHostGenerator);
    fake().script(Op::Uniform, {0.01, 0.99, 0.5, 0.2, 0.7, 0.3, 0.3, 0.3, 0.3, 0.3});
    fake().setDefault(Op::Gamma, 1.0);
    mirelta::runModerated(ch.c, 2, 1, 3);
    std::vector<std::string> draws = fake().trace(false);
    ASSERT_EQ(draws.size(), 18u);
    for (int s = 0; s < 2; s++) {
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(draws[s * 9 + i].rfind("unif(0,1)", 0), 0u) << draws[s * 9 + i];
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(draws[s * 9 + 5 + k].rfind("gamma(", 0), 0u) << draws[s * 9 + 5 + k];
    }
    // Gammas of 1: the shares are equal after the first sweep. Only the
    // second sweep is kept: its sums are the conditional probabilities at
    // those shares, which add up to 1 per gene.
    const std::vector<double> acc = ch.accRows();
    for (int i = 0; i < 5; i++) {
        double total = 0;
        for (int k = 0; k < 4; k++) total += acc[i * 4 + k];
        EXPECT_NEAR(total, 1, 1e-15);
    }
    EXPECT_EQ(ch.c.sweep, 2);
    EXPECT_EQ(ch.c.traceRows, 1);
    EXPECT_TRUE(Same(ch.trace[0], 1 - 0.25));
    EXPECT_TRUE(Same(ch.trace[1], (0.25 * 4 + 0.25 * 8 + 0.25 * 16) / 0.75));
}

TEST_F(HostTest, NativeStreamsGiveTheSameChainOnAnyThreadsAndChunking) {
    // Enough blocks for four threads (a thread takes four blocks or more).
    const int genes = 16 * mirelta::kBlockGenes + 17;
    Chain whole(genes, mirelta::kNativeStream);
    mirelta::runModerated(whole.c, 40, 10, 1);
    for (int threads : {2, 4}) {
        Chain parts(genes, mirelta::kNativeStream);
        for (int sweeps : {1, 13, 26}) mirelta::runModerated(parts.c, sweeps, 10, threads);
        EXPECT_EQ(parts.acc, whole.acc) << threads;
        EXPECT_EQ(parts.accSq, whole.accSq);
        EXPECT_EQ(parts.share, whole.share);
        EXPECT_EQ(parts.c.traceRows, 30);
        EXPECT_EQ(parts.trace, whole.trace);
    }
    // No host draw is made, and another chain number changes the draws.
    EXPECT_TRUE(fake().log().empty());
    Chain other(genes, mirelta::kNativeStream);
    other.c.chain = 3;
    mirelta::runModerated(other.c, 40, 10, 1);
    EXPECT_NE(other.acc, whole.acc);
}

TEST_F(HostTest, FullTraceDropsEveryOtherRowAndDoublesTheThinning) {
    const int rows = mirelta::kTraceRows, cols = mirelta::kTraceColumns;
    Chain first(20, mirelta::kNativeStream);
    mirelta::runModerated(first.c, rows, 0, 1);
    EXPECT_EQ(first.c.thin, 1);
    EXPECT_EQ(first.c.traceRows, rows);
    Chain twice(20, mirelta::kNativeStream);
    mirelta::runModerated(twice.c, 2 * rows, 0, 1);
    EXPECT_EQ(twice.c.thin, 2);
    EXPECT_EQ(twice.c.traceRows, rows);
    // Its first half is the even sweeps of the shorter run.
    for (int r = 0; r < rows / 2; r++)
        for (int j = 0; j < cols; j++)
            ASSERT_TRUE(Same(twice.trace[r * cols + j], first.trace[2 * r * cols + j]))
                << "row " << r;
    // One sweep more fills it again: halved to every fourth sweep.
    mirelta::runModerated(twice.c, 1, 0, 1);
    EXPECT_EQ(twice.c.thin, 4);
    EXPECT_EQ(twice.c.traceRows, rows / 2 + 1);
}

TEST_F(HostTest, NonFiniteStateIsFoundWhereverItIsAndPaddingIsNotRead) {
    // Two tiles and a part (the last tile's lanes past the genes are
    // padding), on one thread and on four.
    const int genes = 8 * mirelta::kBlockGenes + 17;
    const double nan = std::nan(""), inf = HUGE_VAL;
    for (int threads : {1, 4}) {
        Chain ch(genes, mirelta::kNativeStream);
        mirelta::runModerated(ch.c, 5, 2, 1);
        EXPECT_EQ(mirelta::moderatedNonFinite(ch.c, threads), 0);
        // Padding: the last tile's lanes past the genes, and the rows' tails.
        const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(8) * ch.nComp * mirelta::kTileRow;
        ch.acc[last + 17] = nan;
        ch.acc[mirelta::kTileGenes] = inf;
        ch.accSq[genes] = nan;
        EXPECT_EQ(mirelta::moderatedNonFinite(ch.c, threads), 0);
        struct Case { double *at; double value; int part; };
        const std::vector<Case> cases = {
            {&ch.acc[0], nan, mirelta::kAccBad},
            {&ch.acc[last + 3 * mirelta::kTileRow + 16], -inf, mirelta::kAccBad},
            {&ch.acc[5 * ch.nComp * mirelta::kTileRow + 100], inf, mirelta::kAccBad},
            {&ch.accSq[genes - 1], inf, mirelta::kAccSqBad},
            {&ch.share[3], nan, mirelta::kShareBad},
            {&ch.trace[2 * mirelta::kTraceColumns + 1], inf, mirelta::kTraceBad}};
        for (const Case &cs : cases) {
            const double was = *cs.at;
            *cs.at = cs.value;
            EXPECT_EQ(mirelta::moderatedNonFinite(ch.c, threads), cs.part) << threads;
            *cs.at = was;
        }
        // Several at once.
        ch.share[0] = inf;
        ch.accSq[0] = nan;
        EXPECT_EQ(mirelta::moderatedNonFinite(ch.c, threads),
                  mirelta::kShareBad | mirelta::kAccSqBad);
    }
}

// The set-up's statistics of the data on several blocks of genes (and a
// part block), with missing values and observation weights: the same bits
// on 1, 2 and 4 threads, and the sums those of the long double sums in
// column order.
TEST(ModeratedStats, SameOnAnyThreadsAndLongDoubleSumsInColumnOrder) {
    const int nGen = 5 * mirelta::kStatsBlockGenes + 19, nCol = 9;
    std::vector<double> m(static_cast<std::size_t>(nGen) * nCol), ow(m.size()), w(nGen);
    std::uint64_t state = 99;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    for (std::size_t k = 0; k < m.size(); k++) {
        m[k] = next() < 0.1 ? std::nan("") : (next() - 0.5) * std::pow(10.0, 8 * next());
        ow[k] = 0.2 + next();
    }
    for (int i = 0; i < nGen; i++) w[i] = 0.5 + next();
    struct Out {
        std::vector<double> sum, measured, n, W, mean, ss;
        std::vector<int> constant;
    };
    auto run = [&](int threads, bool weighted) {
        Out o;
        o.sum.resize(nGen); o.measured.resize(nGen); o.constant.resize(nGen);
        o.n.resize(nGen); o.W.resize(nGen); o.mean.resize(nGen); o.ss.resize(nGen);
        mirelta::rowSummaries(m.data(), nGen, nCol, o.sum.data(), o.measured.data(),
                              o.constant.data(), threads);
        mirelta::groupStatistics(m.data(), weighted ? ow.data() : nullptr, nGen, nCol, 3.0,
                                 7.0, w.data(), false, o.n.data(), o.W.data(), o.mean.data(),
                                 o.ss.data(), threads);
        return o;
    };
    for (bool weighted : {false, true}) {
        const Out one = run(1, weighted);
        for (int threads : {2, 4}) {
            const Out other = run(threads, weighted);
            EXPECT_EQ(other.sum, one.sum);
            EXPECT_EQ(other.constant, one.constant);
            for (int i = 0; i < nGen; i++) {
                ASSERT_TRUE(Same(other.mean[i], one.mean[i])) << i;
                ASSERT_TRUE(Same(other.ss[i], one.ss[i])) << i;
                ASSERT_TRUE(Same(other.W[i], one.W[i])) << i;
            }
        }
        // A gene's sum against its long double sum written out.
        for (int i : {0, 131, nGen - 1}) {
            long double s = 0;
            for (int j = 0; j < nCol; j++)
                if (!std::isnan(m[static_cast<std::size_t>(j) * nGen + i]))
                    s += m[static_cast<std::size_t>(j) * nGen + i];
            EXPECT_TRUE(Same(one.sum[i], static_cast<double>(s))) << i;
        }
    }
}

// The residual cross-products on several tiles of arrays: the same on 1
// and 4 threads, and each product that of the genes summed in order.
TEST(ModeratedStats, ResidualCrossSquaresSameOnAnyThreads) {
    const int nGen = 150, nx = 40, ny = 37, nCol = nx + ny, nRows = 120;
    std::vector<double> x(static_cast<std::size_t>(nGen) * nx), y(static_cast<std::size_t>(nGen) * ny);
    std::uint64_t state = 7;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    };
    for (double &v : x) v = 8 + next();
    for (double &v : y) v = 8 + next();
    std::vector<int> rows(nRows);
    for (int l = 0; l < nRows; l++) rows[l] = l + 20;
    auto run = [&](int threads) {
        std::vector<double> unit(static_cast<std::size_t>(nRows) * mirelta::residualStride(nCol)),
            c(static_cast<std::size_t>(nCol) * nCol),
            acc(static_cast<std::size_t>(threads) * mirelta::kProductTile * mirelta::kProductTile);
        const double s = mirelta::residualCrossSquares(x.data(), y.data(), nGen, nx, ny,
                                                       rows.data(), nRows, unit.data(),
                                                       c.data(), acc.data(), threads);
        return std::make_pair(s, unit);
    };
    const auto one = run(1);
    const auto four = run(4);
    EXPECT_TRUE(Same(one.first, four.first));
    // sum(C^2) from the unit residuals written out.
    const int stride = mirelta::residualStride(nCol);
    long double total = 0;
    for (int j = 0; j < nCol; j++)
        for (int i = 0; i < nCol; i++) {
            const int a = i < j ? i : j, b = i < j ? j : i;
            double cab = 0;
            for (int l = 0; l < nRows; l++)
                cab += one.second[static_cast<std::size_t>(l) * stride + a] *
                       one.second[static_cast<std::size_t>(l) * stride + b];
            total += cab * cab;
        }
    EXPECT_TRUE(Same(one.first, static_cast<double>(total)));
}

// The set-up on several blocks of genes: the likelihood table, the EM
// shares and the variance prior's objective with its gradient are the same,
// bit for bit, on 1, 2, 3 and 4 threads.
TEST(ModeratedSetup, SumsAreTheSameOnAnyThreads) {
    const int genes = 3 * mirelta::kSetupBlockGenes + 17, nSlab = 4, nComp = nSlab + 1;
    std::vector<double> t(genes), v(genes), D(genes), ls2(genes);
    std::vector<double> X(2 * genes), wide(genes);
    // Two distinct nu, 4 and 5, with their constant terms: each gene's
    // index among them.
    std::vector<int> at(genes);
    const double nu[2] = {4, 5}, fixed[2] = {0, -0.5};
    const double lgNu[2] = {std::lgamma((4 + 3.0) / 2), std::lgamma((5 + 3.0) / 2)};
    const double dgNu[2] = {0.25 * 4, 0.25 * 5};
    for (int i = 0; i < genes; i++) {
        t[i] = 4 * std::sin(0.37 * i) * std::fabs(std::cos(0.011 * i)) + 0.1 * (i % 7);
        v[i] = 0.3 + 0.05 * (i % 5);
        D[i] = 6 + (i % 3);
        ls2[i] = std::log(0.2 + 0.01 * (i % 97)) + 0.3 * std::sin(0.05 * i);
        X[i] = 1;
        X[genes + i] = std::cos(0.003 * i);
        wide[i] = -8 - 0.001 * i;
        at[i] = i % 2;
    }
    const double lambda[nSlab] = {4, 8, 16, 32}, beta[2] = {-1.2, 0.4};
    const int blocks = mirelta::setupBlocks(genes);
    auto run = [&](int threads, std::vector<double> &lik, std::vector<double> &share,
                   std::vector<double> &grad) {
        std::vector<double> logBF(static_cast<std::size_t>(genes) * nSlab);
        lik.assign(static_cast<std::size_t>(genes) * nComp, 0);
        mirelta::componentLikelihoods(genes, nSlab, t.data(), v.data(), D.data(), lambda,
                                      0.35, mirelta::kMomentSlab, logBF.data(), lik.data(),
                                      threads);
        share.assign(nComp, 0);
        std::vector<double> partial(2 * static_cast<std::size_t>(blocks) * nComp);
        std::vector<int> stamps(mirelta::meetingInts(threads, mirelta::kEmSlotInts));
        mirelta::emShares(genes, nComp, lik.data(), 50, share.data(), partial.data(),
                          stamps.data(), threads);
        grad.assign(3, 0);
        std::vector<double> sums(static_cast<std::size_t>(blocks + 1) * 4);
        const double value = mirelta::varianceFitObjective(
            genes, 2, ls2.data(), nu, X.data(), beta, 3.0, at.data(), lgNu, dgNu,
            std::lgamma(1.5), 0.1, fixed, wide.data(), grad.data(), sums.data(),
            threads);
        grad.push_back(value);
    };
    std::vector<double> lik1, share1, grad1;
    run(1, lik1, share1, grad1);
    // The sums are real ones: shares of a proper distribution, a finite
    // objective.
    double total = 0;
    for (double p : share1) total += p;
    EXPECT_NEAR(total, 1, 1e-12);
    EXPECT_TRUE(std::isfinite(grad1.back()));
    EXPECT_LT(grad1.back(), 1e300);
    // The EM steps written out, gene by gene and component by component:
    // block sums in gene order, added in block order.
    std::vector<double> p(nComp, 1.0 / nComp);
    for (int it = 0; it < 50; it++) {
        std::vector<double> total(nComp, 0);
        for (int b = 0; b < blocks; b++) {
            std::vector<double> w(nComp, 0);
            for (int i = b * mirelta::kSetupBlockGenes; i < mirelta::setupBlockEnd(b, genes); i++) {
                const double *col = lik1.data() + static_cast<std::size_t>(i) * nComp;
                double z = 0;
                for (int k = 0; k < nComp; k++) z += col[k] * p[k];
                if (!(z > 0)) continue;
                for (int k = 0; k < nComp; k++) w[k] += col[k] * p[k] / z;
            }
            for (int k = 0; k < nComp; k++) total[k] += w[k];
        }
        double sum = 0;
        for (int k = 0; k < nComp; k++) sum += total[k];
        for (int k = 0; k < nComp; k++) p[k] = total[k] / sum;
    }
    EXPECT_EQ(share1, p);
    // And with more components than the widest lanes hold (11: a whole
    // vector of eight, or two of four, and a tail).
    {
        const int n11 = 11;
        std::vector<double> lik11(static_cast<std::size_t>(genes) * n11);
        for (std::size_t k = 0; k < lik11.size(); k++)
            lik11[k] = std::pow(std::fabs(std::sin(0.7 * k)), 3);
        std::vector<double> q(n11, 1.0 / n11);
        for (int it = 0; it < 20; it++) {
            std::vector<double> total(n11, 0);
            for (int b = 0; b < blocks; b++) {
                std::vector<double> w(n11, 0);
                for (int i = b * mirelta::kSetupBlockGenes; i < mirelta::setupBlockEnd(b, genes); i++) {
                    const double *col = lik11.data() + static_cast<std::size_t>(i) * n11;
                    double z = 0;
                    for (int k = 0; k < n11; k++) z += col[k] * q[k];
                    if (!(z > 0)) continue;
                    for (int k = 0; k < n11; k++) w[k] += col[k] * q[k] / z;
                }
                for (int k = 0; k < n11; k++) total[k] += w[k];
            }
            double sum = 0;
            for (int k = 0; k < n11; k++) sum += total[k];
            for (int k = 0; k < n11; k++) q[k] = total[k] / sum;
        }
        for (int threads : {1, 3}) {
            std::vector<double> share(n11);
            std::vector<double> partial(2 * static_cast<std::size_t>(blocks) * n11);
            std::vector<int> stamps(mirelta::meetingInts(threads, mirelta::kEmSlotInts));
            mirelta::emShares(genes, n11, lik11.data(), 20, share.data(), partial.data(),
                              stamps.data(), threads);
            EXPECT_EQ(share, q) << threads;
        }
    }
    for (int threads : {2, 3, 4}) {
        std::vector<double> lik, share, grad;
        run(threads, lik, share, grad);
        EXPECT_EQ(lik, lik1) << threads;
        EXPECT_EQ(share, share1) << threads;
        EXPECT_EQ(grad, grad1) << threads;
    }
    // The objective at one point after another on one held team (as the
    // search takes it) is the objective of a call of its own at each.
    const double points[3][3] = {{3.0, -1.2, 0.4}, {0.7, 0.1, -2}, {40, -3, 1}};
    for (int threads : {1, 3}) {
        std::vector<double> partial(static_cast<std::size_t>(blocks + 1) * 4);
        mirelta::VarianceFit fit{genes, 2, ls2.data(), nu, X.data(), at.data(), fixed,
                                 wide.data(), nullptr, 0, lgNu, dgNu, std::lgamma(1.5), 0.1};
        int step = 0;
        mirelta::runTeamSteps(
            threads,
            [&](const mirelta::TeamMember &member) {
                mirelta::varianceFitTerms(member, fit, partial.data());
            },
            [&](auto &next) {
                for (const auto &p : points) {
                    fit.d0 = p[0];
                    fit.beta = p + 1;
                    next();
                    std::vector<double> held(3), alone(3), sums(partial.size());
                    const double value = mirelta::varianceFitTotal(fit, partial.data(), held.data());
                    const double expect = mirelta::varianceFitObjective(
                        genes, 2, ls2.data(), nu, X.data(), p + 1, p[0], at.data(), lgNu, dgNu,
                        std::lgamma(1.5), 0.1, fixed, wide.data(), alone.data(), sums.data(), 1);
                    EXPECT_EQ(value, expect) << threads << " " << step;
                    EXPECT_EQ(held, alone) << threads << " " << step;
                    step++;
                }
            });
        EXPECT_EQ(step, 3);
    }
}

// The null mixture's table: the same numbers on any threads; every
// gene's likelihoods relative to its largest; a mixture of one scale 1 is
// the t law's own table; and genes whose slab outweighs every null
// component beyond a double's range still get finite Bayes factors.
TEST(ModeratedSetup, NullMixtureTableSameOnAnyThreadsAndFiniteFarOut) {
    const int genes = 3000, nSlab = 4, nScale = 3;
    std::vector<double> t(genes), v(genes), D(genes);
    for (int i = 0; i < genes; i++) {
        t[i] = 3 * std::sin(0.37 * i) * std::fabs(std::cos(0.011 * i)) + 0.1 * (i % 7);
        v[i] = 0.3 + 0.05 * (i % 5);
        D[i] = 6 + (i % 3);
    }
    for (int i = 0; i < 5; i++) {
        t[10 * i] = 60 + 15 * i;
        D[10 * i] = 1e4;
    }
    const double lambda[nSlab] = {4, 8, 16, 32}, scales[nScale] = {0.8, 1, 1.3};
    // The weights are fitted beside a normal slab of its own.
    const int nFit = 5;
    const double fitLambda[nFit] = {2.25, 4.5, 9, 18, 36};
    const int blocks = mirelta::setupBlocks(genes);
    struct Out {
        std::vector<double> logBF, lik, weights;
    };
    // The EM over an even spread of emGenes of the n genes of tt, vv, DD.
    auto runOn = [&](int n, const double *tt, const double *vv, const double *DD, int threads,
                     int nScales, const double *s, int emGenes) {
        const int nComp = nFit + nScales;
        Out out{std::vector<double>(static_cast<std::size_t>(n) * nSlab),
                std::vector<double>(static_cast<std::size_t>(n) * (nSlab + 1)),
                std::vector<double>(nScales)};
        std::vector<double> table(static_cast<std::size_t>(n) * nComp), top(n);
        std::vector<double> partial(2 * static_cast<std::size_t>(blocks) * nComp);
        std::vector<double> emTable(static_cast<std::size_t>(emGenes) * nComp);
        std::vector<int> stamps(mirelta::meetingInts(threads, mirelta::kEmSlotInts));
        mirelta::nullMixtureLikelihoods(n, nSlab, tt, vv, DD, lambda, 0.35,
                                        mirelta::kMomentSlab, nScales, s, nFit, fitLambda,
                                        mirelta::kNormalSlab, 40, emGenes, emTable.data(),
                                        out.weights.data(), out.logBF.data(), out.lik.data(),
                                        table.data(), top.data(), partial.data(),
                                        stamps.data(), threads, threads);
        return out;
    };
    auto run = [&](int threads, int nScales, const double *s) {
        return runOn(genes, t.data(), v.data(), D.data(), threads, nScales, s, genes);
    };
    const Out one = run(1, nScale, scales);
    double total = 0;
    for (double w : one.weights) total += w;
    EXPECT_NEAR(total, 1, 1e-12);
    for (int i = 0; i < genes; i++) {
        double best = 0;
        for (int k = 0; k <= nSlab; k++) {
            const double l = one.lik[static_cast<std::size_t>(i) * (nSlab + 1) + k];
            EXPECT_TRUE(l >= 0 && l <= 1) << i;
            best = l > best ? l : best;
        }
        EXPECT_EQ(best, 1) << i;
        for (int k = 0; k < nSlab; k++)
            EXPECT_TRUE(std::isfinite(one.logBF[i + static_cast<std::size_t>(k) * genes])) << i;
    }
    for (int threads : {2, 3, 4}) {
        const Out other = run(threads, nScale, scales);
        EXPECT_EQ(other.logBF, one.logBF) << threads;
        EXPECT_EQ(other.lik, one.lik) << threads;
        EXPECT_EQ(other.weights, one.weights) << threads;
    }
    const double unit = 1;
    const Out law = run(3, 1, &unit);
    std::vector<double> logBF(static_cast<std::size_t>(genes) * nSlab),
        lik(static_cast<std::size_t>(genes) * (nSlab + 1));
    mirelta::componentLikelihoods(genes, nSlab, t.data(), v.data(), D.data(), lambda, 0.35,
                                  mirelta::kMomentSlab, logBF.data(), lik.data(), 1);
    EXPECT_EQ(law.weights, std::vector<double>{1});
    for (std::size_t k = 0; k < logBF.size(); k++) EXPECT_NEAR(law.logBF[k], logBF[k], 1e-9);
    for (std::size_t k = 0; k < lik.size(); k++) EXPECT_NEAR(law.lik[k], lik[k], 1e-12);
    // The EM over an even spread of the genes gives the weights that the
    // table of those genes alone gives, on any threads; the spread reads
    // the first and the last gene, and every gene's table follows them.
    for (int spread : {2, 701, genes - 1}) {
        std::vector<double> ts(spread), vs(spread), Ds(spread);
        for (int k = 0; k < spread; k++) {
            const std::size_t at = static_cast<std::size_t>(mirelta::evenPosition(
                                       static_cast<std::size_t>(k), static_cast<std::size_t>(spread),
                                       static_cast<std::size_t>(genes))) - 1;
            ts[k] = t[at];
            vs[k] = v[at];
            Ds[k] = D[at];
        }
        EXPECT_EQ(ts.front(), t.front());
        EXPECT_EQ(ts.back(), t.back());
        const Out alone = runOn(spread, ts.data(), vs.data(), Ds.data(), 1, nScale, scales, spread);
        for (int threads : {1, 3}) {
            const Out spreadOut =
                runOn(genes, t.data(), v.data(), D.data(), threads, nScale, scales, spread);
            EXPECT_EQ(spreadOut.weights, alone.weights) << spread << " " << threads;
            EXPECT_NE(spreadOut.weights, one.weights) << spread;
            for (int i = 0; i < genes; i++) {
                double best = 0;
                for (int k = 0; k <= nSlab; k++)
                    best = std::fmax(best, spreadOut.lik[static_cast<std::size_t>(i) * (nSlab + 1) + k]);
                EXPECT_EQ(best, 1) << i;
            }
        }
    }
}

// Student's t at 1 and 2 degrees of freedom, whose laws have closed forms:
// F(z) = 1/2 + atan(z) / pi, f(z) = 1 / (pi (1 + z^2)) at 1;
// F(z) = 1/2 + z / (2 sqrt(2 + z^2)) at 2; at 4, where the continued
// fraction takes a = 2, F(z) = 1/2 + z (1 + 2 / (4 + z^2)) / (2 sqrt(4 + z^2))
// (log B(1/2, 1/2) = log pi, log B(1, 1/2) = log 2, log B(2, 1/2) = log 4/3).
TEST(EffectQuantiles, TLawMatchesItsClosedForms) {
    const double pi = std::acos(-1.0);
    for (double z : {-1e6, -40.0, -3.0, -0.5, 0.0, 1e-9, 0.7, 2.0, 25.0, 1e8}) {
        EXPECT_NEAR(mirelta::tCdf(z, 1, std::log(pi)), 0.5 + std::atan(z) / pi, 1e-14) << z;
        EXPECT_NEAR(mirelta::tCdf(z, 2, std::log(2.0)), 0.5 + z / (2 * std::sqrt(2 + z * z)),
                    1e-14) << z;
        EXPECT_NEAR(mirelta::tCdf(z, 4, std::log(4.0 / 3)),
                    0.5 + z * (1 + 2 / (4 + z * z)) / (2 * std::sqrt(4 + z * z)), 1e-14) << z;
        const double cauchy = 1 / (pi * (1 + z * z));
        EXPECT_NEAR(mirelta::tDensity(z, 1, std::log(pi)), cauchy, 1e-14 * cauchy) << z;
    }
}

// Genes go to threads: every count gives the same quantiles and F(0).
TEST(EffectQuantiles, SameOnAnyThreads) {
    const int nGen = 300, nComp = 3, nProb = 2;
    std::vector<double> q0(nGen), q(nGen * nComp), mean(nGen * nComp), sd(nGen * nComp),
        df(nGen), logBeta(nGen), logBetaLow(nGen), width(nGen, 40);
    for (int i = 0; i < nGen; i++) {
        q0[i] = (i % 7) / 7.0;
        df[i] = 3.5 + i % 5;
        logBeta[i] = std::lgamma(df[i] / 2) + std::lgamma(0.5) - std::lgamma(df[i] / 2 + 0.5);
        logBetaLow[i] = std::lgamma(df[i] / 2 - 1) + std::lgamma(0.5) -
                        std::lgamma(df[i] / 2 - 0.5);
        for (int k = 0; k < nComp; k++) {
            q[i + k * nGen] = (1 - q0[i]) / nComp;
            mean[i + k * nGen] = (i % 11 - 5) * 0.4 * (k + 1);
            sd[i + k * nGen] = 0.3 + 0.2 * k;
        }
    }
    const double prob[nProb] = {0.025, 0.975};
    for (bool moment : {false, true}) {
        const mirelta::EffectMixture m{nGen, nComp, q0.data(), q.data(), mean.data(),
                                       sd.data(), df.data(), moment, logBeta.data(),
                                       logBetaLow.data(), width.data()};
        std::vector<double> out1(nGen * nProb), zero1(nGen), out4(nGen * nProb), zero4(nGen);
        mirelta::mixtureQuantiles(m, nProb, prob, out1.data(), zero1.data(), 1);
        mirelta::mixtureQuantiles(m, nProb, prob, out4.data(), zero4.data(), 4);
        for (int i = 0; i < nGen * nProb; i++) ASSERT_TRUE(Same(out4[i], out1[i])) << i;
        for (int i = 0; i < nGen; i++) ASSERT_TRUE(Same(zero4[i], zero1[i])) << i;
        // The ends bracket the bulk: the lower below the upper for every gene.
        for (int i = 0; i < nGen; i++) EXPECT_LT(out1[i], out1[i + nGen]) << i;
    }
}

// The estimates gene by gene, in runs over the threads: the same numbers on
// any count, and each column that of its parts (the component posteriors,
// the mixture's quantiles from mixtureQuantiles, the sums over components).
TEST(GeneEstimates, SameOnAnyThreadsAndThoseOfTheirParts) {
    const int nGen = 300, nSlab = 3, nComp = nSlab + 1, nChains = 2;  // runs of 64, the last short
    std::vector<double> acc0(nComp * nGen), acc1(nComp * nGen), d(nGen), v(nGen), D(nGen),
        s2post(nGen), logBF(nGen * nSlab), logBeta(nGen), logBetaLow(nGen), width(nGen, 40);
    const double retained[nChains] = {50, 30}, c[nSlab] = {0.5, 2, 8};
    const double logShare[nComp] = {std::log(0.8), std::log(0.1), std::log(0.06), std::log(0.04)};
    for (int i = 0; i < nGen; i++) {
        for (int k = 0; k < nComp; k++) {
            acc0[k + i * nComp] = 50.0 * (1 + (i * 7 + k * 3) % 5) / (5 + 10 * (k == 0));
            acc1[k + i * nComp] = 30.0 * (1 + (i * 3 + k) % 4) / 10;
        }
        d[i] = (i % 13 - 6) * 0.35;
        v[i] = 0.4 + 0.1 * (i % 3);
        D[i] = 6 + i % 4;
        s2post[i] = 0.8 + 0.05 * (i % 9);
        for (int k = 0; k < nSlab; k++) logBF[i + k * nGen] = (i % 17 - 4) * 0.5 - k;
    }
    const double *acc[nChains] = {acc0.data(), acc1.data()};
    for (bool moment : {false, true}) {
        // The posterior's degrees of freedom: D + 1, D + 3 for the moment slab.
        std::vector<double> lawDf(nGen);
        for (int i = 0; i < nGen; i++) {
            const double df = lawDf[i] = D[i] + (moment ? 3 : 1);
            logBeta[i] = std::lgamma(df / 2) + std::lgamma(0.5) - std::lgamma(df / 2 + 0.5);
            logBetaLow[i] = std::lgamma(df / 2 - 1) + std::lgamma(0.5) - std::lgamma(df / 2 - 0.5);
        }
        const mirelta::GeneEstimateInputs in{
            nGen,        nSlab,       nChains, acc,           retained,     d.data(),
            v.data(),    D.data(),    s2post.data(), lawDf.data(), c,       moment,
            logBF.data(), logShare,   logBeta.data(), logBetaLow.data(), width.data()};
        std::vector<double> out1(nGen * 5), out4(nGen * 5),
            scratch(4 * mirelta::geneEstimateScratch(nSlab));
        mirelta::geneEstimates(in, out1.data(), scratch.data(), 1);
        mirelta::geneEstimates(in, out4.data(), scratch.data(), 4);
        for (int i = 0; i < nGen * 5; i++) ASSERT_TRUE(Same(out4[i], out1[i])) << i;
        // The parts, for all genes at once.
        std::vector<double> means(nGen * nComp), loc(nGen * nSlab), scale(nGen * nSlab),
            effect(nGen * nSlab), df(nGen), ends(nGen * 2), zero(nGen);
        mirelta::componentMeans(nComp, nChains, acc, retained, 0, nGen, nComp, means.data());
        mirelta::componentPosteriors(nGen, nSlab, d.data(), v.data(), D.data(), s2post.data(),
                                     c, moment, loc.data(), scale.data(), effect.data(),
                                     df.data());
        for (int i = 0; i < nGen; i++) ASSERT_EQ(df[i], lawDf[i]) << i;
        const mirelta::EffectMixture m{nGen,      nSlab,         means.data(),  means.data() + nGen,
                                       loc.data(), scale.data(), df.data(),     moment,
                                       logBeta.data(), logBetaLow.data(), width.data()};
        const double prob[2] = {0.025, 0.975};
        mirelta::mixtureQuantiles(m, 2, prob, ends.data(), zero.data(), 1);
        for (int i = 0; i < nGen; i++) {
            long double shift = 0, slab = 0;
            double odds = 0;
            for (int k = 0; k < nSlab; k++) {
                const double q = means[i + (k + 1) * nGen];
                shift += q * effect[i + k * nGen];
                slab += q;
                odds += std::exp(logBF[i + k * nGen] + logShare[k + 1]);
            }
            const double q0 = means[i], pNeg = zero[i] - q0;
            EXPECT_TRUE(Same(out1[i], static_cast<double>(shift))) << i;
            EXPECT_TRUE(Same(out1[i + nGen], ends[i])) << i;
            EXPECT_TRUE(Same(out1[i + 2 * nGen], ends[i + nGen])) << i;
            EXPECT_TRUE(Same(out1[i + 3 * nGen],
                             std::fmin(q0 + pNeg, q0 + (static_cast<double>(slab) - pNeg))))
                << i;
            EXPECT_NEAR(out1[i + 4 * nGen], std::log(odds) - logShare[0], 1e-12) << i;
            EXPECT_LT(out1[i + nGen], out1[i + 2 * nGen]) << i;
        }
    }
}

}  // namespace
