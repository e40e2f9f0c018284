// The counter-based streams: repeatability, separate streams for separate
// keys, the range and grain of the uniforms, copies, the ziggurat's tables,
// extreme shapes, and the thread count a parallel region is given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "stream.h"
#include "threads.h"

namespace {

using mirelta::Stream;

struct Key {
    std::uint64_t seed;
    std::uint32_t chain, block;
    std::uint64_t position;
};

Stream make(const Key &k) { return Stream(k.seed, k.chain, k.block, k.position); }

// A mix of every kind of draw, so that a difference in any path shows.
std::vector<double> mixed(Stream s, int rounds) {
    std::vector<double> out;
    for (int i = 0; i < rounds; i++) {
        out.push_back(s.uniform());
        out.push_back(s.normal());
        out.push_back(s.gamma(0.4));
        out.push_back(s.gamma(3.0));
        out.push_back(s.beta(0.5, 2.0));
    }
    return out;
}

TEST(Stream, SameKeySameDrawsWhateverWasBuiltBefore) {
    const Key k{0x0123456789ABCDEFull, 3, 17, 123456789012ull};
    std::vector<double> first = mixed(make(k), 2000);
    Stream other(1, 2, 3, 4);  // another stream in between changes nothing
    for (int i = 0; i < 100; i++) other.normal();
    EXPECT_EQ(mixed(make(k), 2000), first);
}

TEST(Stream, EveryPartOfTheKeyGivesItsOwnStream) {
    // Each key differs from the first in one part, including the upper
    // halves of the seed and the position and a position of exactly 2^32.
    const std::vector<Key> keys = {
        {5, 0, 0, 0},
        {4, 0, 0, 0},
        {5 + (1ull << 32), 0, 0, 0},
        {5, 1, 0, 0},
        {5, 0, 1, 0},
        {5, 0, 0, 1},
        {5, 0, 0, 1ull << 32},
        {5, 0, 0, (1ull << 32) + 1},
        {5, 1, 0, 1},  // not the sum of chain and position in some field
        {5, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFull}};
    // No uniform appears twice across all of them: streams that shared
    // Philox outputs, even shifted along, would repeat 53-bit values.
    std::set<double> seen;
    const int n = 2000;
    for (const Key &k : keys) {
        Stream s = make(k);
        for (int i = 0; i < n; i++) seen.insert(s.uniform());
    }
    EXPECT_EQ(seen.size(), keys.size() * n);

    // And they are uncorrelated with the first key's stream.
    const int m = 200000;
    std::vector<double> base(m);
    Stream b = make(keys[0]);
    for (double &x : base) x = b.normal();
    for (std::size_t j = 1; j < keys.size(); j++) {
        Stream s = make(keys[j]);
        double sxy = 0;
        for (int i = 0; i < m; i++) sxy += base[i] * s.normal();
        EXPECT_LT(std::fabs(sxy / m), 5 / std::sqrt(double(m))) << "key " << j;
    }
}

TEST(Stream, UniformsAreStrictlyInsideOnTheFullGrid) {
    Stream s(42, 1, 2, 3);
    const int n = 1000000;
    double lo = 1, hi = 0;
    int odd = 0;
    for (int i = 0; i < n; i++) {
        double u = s.uniform();
        lo = std::fmin(lo, u);
        hi = std::fmax(hi, u);
        double k = u * 0x1p53;
        ASSERT_EQ(k, std::floor(k)) << "off the grid of 2^-53 at draw " << i;
        odd += std::fmod(k, 2.0) == 1.0;
    }
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi, 1.0);
    // The lowest of the 53 bits is random too (not a 32-bit uniform).
    EXPECT_NEAR(double(odd) / n, 0.5, 0.002);
}

TEST(Stream, ACopyGoesOnWithTheSameDrawsAndOnItsOwn) {
    // Copies taken with a half-used Philox block and a fully used one.
    for (int used : {1, 2, 3}) {
        Stream original(9, 9, 9, 9);
        for (int i = 0; i < used; i++) original.uniform();
        Stream copy = original;
        std::vector<double> fromCopy = mixed(copy, 50);
        // Drawing from the copy did not move the original.
        EXPECT_EQ(mixed(original, 50), fromCopy) << used << " draws before the copy";
    }
    static_assert(std::is_trivially_copyable<Stream>::value, "plain data");
}

// The uniforms of a stream from Random123's Philox itself: call i of the
// stream (seed, chain, block, position) at counter (i, chain, block, low
// half of position), key (low half of seed, high half xor-ed with the
// position's high half times 0x9E3779B9), its outputs as two words of
// (v0 | v1 << 32) and (v2 | v3 << 32), each word's top 53 bits times 2^-53.
std::vector<double> philoxOwn(const Key &k, int calls) {
    const philox4x32_key_t key = {
        {static_cast<std::uint32_t>(k.seed),
         static_cast<std::uint32_t>(k.seed >> 32) ^
             (0x9E3779B9u * static_cast<std::uint32_t>(k.position >> 32))}};
    std::vector<double> out;
    for (int i = 0; i < calls; i++) {
        const philox4x32_ctr_t ctr = {{static_cast<std::uint32_t>(i), k.chain, k.block,
                                       static_cast<std::uint32_t>(k.position)}};
        const philox4x32_ctr_t w = philox4x32_R(10, ctr, key);
        for (int h = 0; h < 2; h++) {
            const std::uint64_t word = static_cast<std::uint64_t>(w.v[2 * h]) |
                                       static_cast<std::uint64_t>(w.v[2 * h + 1]) << 32;
            out.push_back(static_cast<double>(word >> 11) * 0x1p-53);
        }
    }
    return out;
}

TEST(Stream, UniformsInBulkAreThoseOfOneAtATimeOnEveryWidth) {
    const std::vector<Key> keys = {{0x0123456789ABCDEFull, 3, 17, 123456789012ull},
                                   {5, 0, 0, 0},
                                   {5, 0xFFFFFFFFu, 0xFFFFFFFFu, (1ull << 32) + 7}};
    std::vector<int> widths = {1};
    for (int lanes : {4, 8})
        if (mirelta::streamLanes() >= lanes) widths.push_back(lanes);
    // Pieces of every length around the widths' groups (and an odd one),
    // starting with a word of the stream's last call left over or not.
    const std::vector<int> pieces = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200};
    for (const Key &k : keys) {
        const std::vector<double> own = philoxOwn(k, 400);
        Stream one = make(k);
        std::vector<double> byOne;
        for (int i = 0; i < 700; i++) byOne.push_back(one.uniform());
        EXPECT_EQ(std::vector<double>(own.begin(), own.begin() + 700), byOne);
        for (int lanes : widths)
            for (int before : {0, 1}) {
                Stream s = make(k);
                std::vector<double> got;
                for (int i = 0; i < before; i++) got.push_back(s.uniform());
                for (int n : pieces) {
                    std::vector<double> piece(n);
                    s.uniforms(piece.data(), n, lanes);
                    got.insert(got.end(), piece.begin(), piece.end());
                }
                // The stream goes on where the pieces left it.
                got.push_back(s.uniform());
                got.push_back(s.normal());
                Stream ref = make(k);
                std::vector<double> want;
                for (std::size_t i = 0; i + 1 < got.size(); i++) want.push_back(ref.uniform());
                want.push_back(ref.normal());
                EXPECT_EQ(got, want) << "lanes " << lanes << ", " << before << " before";
            }
    }
}

TEST(Stream, CallsInBulkWrapTheRunningIndexAsOneAtATime) {
    // Calls from near the end of the running index's 2^32 go on from 0.
    const mirelta::PhiloxStream s = {11, 22, 3, 4, 5};
    const std::uint32_t first = 0xFFFFFFFFu - 9;
    std::vector<double> one(2 * 40), wide(2 * 40);
    ASSERT_TRUE(mirelta::philoxUniformsOne(s, first, 40, one.data()));
    for (int lanes : {4, 8}) {
        if (mirelta::streamLanes() < lanes) continue;
        ASSERT_TRUE(mirelta::philoxUniforms(s, first, 40, wide.data(), lanes));
        EXPECT_EQ(wide, one) << "lanes " << lanes;
    }
}

TEST(Stream, ZigguratTablesAreLayersOfEqualArea) {
    using namespace mirelta::zig;
    auto f = [](double x) { return std::exp(-0.5 * x * x); };
    const double tail = std::sqrt(M_PI / 2) * std::erfc(kZigR / std::sqrt(2.0));
    EXPECT_NEAR(kZigV, kZigR * f(kZigR) + tail, 1e-17);
    double x[257];
    for (int i = 0; i < 256; i++) x[i] = kZigW[i] * 0x1p52;
    x[256] = 0;
    EXPECT_EQ(x[1], kZigR);
    EXPECT_NEAR(x[0] * f(kZigR), kZigV, 1e-17);  // base layer with its tail
    for (int i = 0; i <= 256; i++)
        EXPECT_NEAR(kZigF[i], f(x[i]), 1e-16) << "layer " << i;
    for (int i = 1; i < 256; i++) {
        EXPECT_NEAR(x[i] * (kZigF[i + 1] - kZigF[i]), kZigV, 1e-13) << "layer " << i;
        EXPECT_LT(x[i + 1], x[i]);
    }
    EXPECT_EQ(kZigK[0], static_cast<std::uint64_t>(std::floor(0x1p52 * kZigR / x[0])));
    for (int i = 1; i < 256; i++)
        EXPECT_EQ(kZigK[i], static_cast<std::uint64_t>(std::floor(0x1p52 * x[i + 1] / x[i])))
            << "layer " << i;
}

TEST(Stream, ExtremeShapesGiveNumbersNotNaN) {
    Stream s(3, 1, 4, 1);
    int zeros = 0, ones = 0, below = 0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        double g = s.gamma(1e-3);
        ASSERT_TRUE(g >= 0 && std::isfinite(g)) << g;
        // Both gammas of a beta this small underflow to 0 most of the time;
        // their ratio must still come out.
        double b = s.beta(1e-3, 1e-3);
        ASSERT_TRUE(b >= 0 && b <= 1) << b;
        zeros += b == 0;
        ones += b == 1;
        below += b < 0.5;
        double big = s.gamma(1e6);
        ASSERT_NEAR(big, 1e6, 6 * 1e3);
    }
    EXPECT_NEAR(double(below) / n, 0.5, 0.02);  // symmetric shapes
    EXPECT_GT(zeros + ones, 0);  // mass piles at the ends, as it should
}

TEST(Threads, CountIsClampedToTheProcessorsOfTheProcess) {
    EXPECT_EQ(mirelta::clampThreads(0), 1);
    EXPECT_EQ(mirelta::clampThreads(-4), 1);
    EXPECT_EQ(mirelta::clampThreads(1), 1);
    const int most = mirelta::clampThreads(1 << 30);
    EXPECT_EQ(most, std::min(mirelta::availableProcessors(), mirelta::kMaxTeam));
#if defined(__linux__)
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(mirelta::availableProcessors(), CPU_COUNT(&set));
#endif
}

TEST(Threads, BlocksOfStreamsFilledInParallelMatchTheSerialFill) {
    const int blocks = 97, size = 256;
    std::vector<double> serial(blocks * size), parallel(blocks * size);
    for (int b = 0; b < blocks; b++) {
        Stream s(77, 1, b, 5);
        for (int i = 0; i < size; i++) serial[b * size + i] = s.normal();
    }
    const int used = mirelta::runTeam(4, [&](const mirelta::TeamMember &member) {
        for (long b = member.claim(1); b < blocks; b = member.claim(1)) {
            Stream s(77, 1, static_cast<std::uint32_t>(b), 5);
            for (int i = 0; i < size; i++) parallel[b * size + i] = s.normal();
        }
    });
    EXPECT_EQ(used, 4);
    EXPECT_EQ(parallel, serial);
}

}  // namespace
