// Philox4x32-10 on several counters at a time: the uniforms of a run of
// calls of one stream (stream.h), each counter in a 64-bit lane that holds
// one 32-bit word, on four lanes (AVX2) or eight (AVX-512 F and DQ). Only
// these functions are compiled for those processors, and only where the
// processor has them are they called. Every step is Philox's own on each
// lane (32 x 32 -> 64-bit products, exclusive or, the key's 32-bit steps)
// and the conversion to a uniform is exact, so the numbers are those of
// one call at a time. Inside the rounds the upper halves of the lanes are
// left as the products and exclusive ors make them: a product reads only
// the lower half of its lanes, and the lower halves are Philox's words. They
// are cleared once, after the last round.
#include <cstdint>

#include "stream.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define MIRELTA_WIDE_STREAMS 1
#endif

namespace mirelta {

#ifdef MIRELTA_WIDE_STREAMS

namespace {

constexpr int kRounds = 10;
constexpr std::uint32_t kM0 = 0xD2511F53u, kM1 = 0xCD9E8D57u;
constexpr std::uint32_t kW0 = 0x9E3779B9u, kW1 = 0xBB67AE85u;

// The round keys: round r takes the key plus r times the Weyl steps.
struct RoundKeys {
    std::uint32_t k0[kRounds], k1[kRounds];
};
RoundKeys roundKeys(const PhiloxStream &s) {
    RoundKeys k;
    for (int r = 0; r < kRounds; r++) {
        k.k0[r] = s.key0 + static_cast<std::uint32_t>(r) * kW0;
        k.k1[r] = s.key1 + static_cast<std::uint32_t>(r) * kW1;
    }
    return k;
}

}  // namespace

// Calls first ... first + calls - 1, four at a time, two groups of four
// in flight (the rounds of one group wait on their products); the calls
// past the last whole group one at a time.
__attribute__((target("avx2"))) static bool philoxUniforms4(
    const PhiloxStream &s, std::uint32_t first, int calls, double *out) {
    const RoundKeys keys = roundKeys(s);
    const __m256i low = _mm256_set1_epi64x(0xFFFFFFFFll);
    const __m256i m0 = _mm256_set1_epi64x(kM0), m1 = _mm256_set1_epi64x(kM1);
    const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
    // 2^52 as a double's bits: a whole number below 2^52 or'ed into its
    // mantissa reads as 2^52 plus that number.
    const __m256i magicBits = _mm256_set1_epi64x(0x4330000000000000ll);
    const __m256d magic = _mm256_castsi256_pd(magicBits);
    const __m256d high = _mm256_set1_pd(0x1p-21), lowScale = _mm256_set1_pd(0x1p-53);
    constexpr int kGroups = 2;
    __m256i zero = _mm256_setzero_si256();
    int j = 0;
    for (; j + 4 * kGroups <= calls; j += 4 * kGroups) {
        __m256i c0[kGroups], c1[kGroups], c2[kGroups], c3[kGroups];
        for (int g = 0; g < kGroups; g++) {
            const __m256i index = _mm256_add_epi64(
                _mm256_set1_epi64x(static_cast<std::uint32_t>(first + j + 4 * g)), lanes);
            c0[g] = _mm256_and_si256(index, low);
            c1[g] = _mm256_set1_epi64x(s.chain);
            c2[g] = _mm256_set1_epi64x(s.block);
            c3[g] = _mm256_set1_epi64x(s.position);
        }
        for (int r = 0; r < kRounds; r++) {
            const __m256i k0 = _mm256_set1_epi64x(keys.k0[r]);
            const __m256i k1 = _mm256_set1_epi64x(keys.k1[r]);
            for (int g = 0; g < kGroups; g++) {
                const __m256i p0 = _mm256_mul_epu32(c0[g], m0);
                const __m256i p1 = _mm256_mul_epu32(c2[g], m1);
                const __m256i n0 = _mm256_xor_si256(
                    _mm256_xor_si256(_mm256_srli_epi64(p1, 32), c1[g]), k0);
                const __m256i n2 = _mm256_xor_si256(
                    _mm256_xor_si256(_mm256_srli_epi64(p0, 32), c3[g]), k1);
                c1[g] = p1;
                c3[g] = p0;
                c0[g] = n0;
                c2[g] = n2;
            }
        }
        for (int g = 0; g < kGroups; g++) {
            c0[g] = _mm256_and_si256(c0[g], low);
            c1[g] = _mm256_and_si256(c1[g], low);
            c2[g] = _mm256_and_si256(c2[g], low);
            c3[g] = _mm256_and_si256(c3[g], low);
            // Word (lo, hi): its top 53 bits k as the top 21 bits of hi,
            // times 2^-21, plus the 32 below them, times 2^-53; both parts
            // and their sum exact, so the sum is k * 2^-53.
            __m256d u[2];
            const __m256i lo[2] = {c0[g], c2[g]}, hi[2] = {c1[g], c3[g]};
            for (int w = 0; w < 2; w++) {
                const __m256i top = _mm256_srli_epi64(hi[w], 11);
                const __m256i rest = _mm256_or_si256(
                    _mm256_slli_epi64(_mm256_and_si256(hi[w], _mm256_set1_epi64x(0x7FF)), 21),
                    _mm256_srli_epi64(lo[w], 11));
                zero = _mm256_or_si256(zero, _mm256_cmpeq_epi64(_mm256_or_si256(top, rest),
                                                                _mm256_setzero_si256()));
                const __m256d t = _mm256_sub_pd(
                    _mm256_castsi256_pd(_mm256_or_si256(top, magicBits)), magic);
                const __m256d r = _mm256_sub_pd(
                    _mm256_castsi256_pd(_mm256_or_si256(rest, magicBits)), magic);
                u[w] = _mm256_add_pd(_mm256_mul_pd(t, high), _mm256_mul_pd(r, lowScale));
            }
            // Call by call, its two words' uniforms side by side.
            const __m256d a = _mm256_unpacklo_pd(u[0], u[1]);
            const __m256d b = _mm256_unpackhi_pd(u[0], u[1]);
            double *o = out + 2 * (j + 4 * g);
            _mm256_storeu_pd(o, _mm256_permute2f128_pd(a, b, 0x20));
            _mm256_storeu_pd(o + 4, _mm256_permute2f128_pd(a, b, 0x31));
        }
    }
    const bool fine = _mm256_testz_si256(zero, zero);
    const bool rest = philoxUniformsOne(s, first + static_cast<std::uint32_t>(j), calls - j,
                                        out + 2 * j);
    return fine && rest;
}

// The same on eight lanes. The products and shifts are written in their
// zero-masked forms with every lane taken, the same instructions: GCC's
// unmasked forms give the lanes a mask would leave alone an undefined
// value, which its flow analysis then calls possibly uninitialised.
constexpr __mmask8 kAllLanes = 0xFF;
__attribute__((target("avx512f,avx512dq"))) static bool philoxUniforms8(
    const PhiloxStream &s, std::uint32_t first, int calls, double *out) {
    const RoundKeys keys = roundKeys(s);
    const __m512i low = _mm512_set1_epi64(0xFFFFFFFFll);
    const __m512i m0 = _mm512_set1_epi64(kM0), m1 = _mm512_set1_epi64(kM1);
    const __m512i lanes = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512d scale = _mm512_set1_pd(0x1p-53);
    // Call by call, its two words' uniforms side by side: lanes 0-3 of both
    // words, then 4-7.
    const __m512i front = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i back = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    constexpr int kGroups = 2;
    __mmask8 zero = 0;
    int j = 0;
    for (; j + 8 * kGroups <= calls; j += 8 * kGroups) {
        __m512i c0[kGroups], c1[kGroups], c2[kGroups], c3[kGroups];
        for (int g = 0; g < kGroups; g++) {
            const __m512i index = _mm512_add_epi64(
                _mm512_set1_epi64(static_cast<std::uint32_t>(first + j + 8 * g)), lanes);
            c0[g] = _mm512_and_si512(index, low);
            c1[g] = _mm512_set1_epi64(s.chain);
            c2[g] = _mm512_set1_epi64(s.block);
            c3[g] = _mm512_set1_epi64(s.position);
        }
        for (int r = 0; r < kRounds; r++) {
            const __m512i k0 = _mm512_set1_epi64(keys.k0[r]);
            const __m512i k1 = _mm512_set1_epi64(keys.k1[r]);
            for (int g = 0; g < kGroups; g++) {
                const __m512i p0 = _mm512_maskz_mul_epu32(kAllLanes, c0[g], m0);
                const __m512i p1 = _mm512_maskz_mul_epu32(kAllLanes, c2[g], m1);
                // 0x96: the exclusive or of all three.
                const __m512i n0 = _mm512_ternarylogic_epi64(
                    _mm512_maskz_srli_epi64(kAllLanes, p1, 32), c1[g], k0, 0x96);
                const __m512i n2 = _mm512_ternarylogic_epi64(
                    _mm512_maskz_srli_epi64(kAllLanes, p0, 32), c3[g], k1, 0x96);
                c1[g] = p1;
                c3[g] = p0;
                c0[g] = n0;
                c2[g] = n2;
            }
        }
        for (int g = 0; g < kGroups; g++) {
            c0[g] = _mm512_and_si512(c0[g], low);
            c1[g] = _mm512_and_si512(c1[g], low);
            c2[g] = _mm512_and_si512(c2[g], low);
            c3[g] = _mm512_and_si512(c3[g], low);
            // The words' top 53 bits, a whole number below 2^53, converted
            // exactly and scaled by a power of two.
            const __m512i k0 = _mm512_or_si512(_mm512_maskz_slli_epi64(kAllLanes, c1[g], 21),
                                               _mm512_maskz_srli_epi64(kAllLanes, c0[g], 11));
            const __m512i k1 = _mm512_or_si512(_mm512_maskz_slli_epi64(kAllLanes, c3[g], 21),
                                               _mm512_maskz_srli_epi64(kAllLanes, c2[g], 11));
            zero |= _mm512_cmpeq_epi64_mask(k0, _mm512_setzero_si512()) |
                    _mm512_cmpeq_epi64_mask(k1, _mm512_setzero_si512());
            const __m512d u0 = _mm512_mul_pd(_mm512_cvtepi64_pd(k0), scale);
            const __m512d u1 = _mm512_mul_pd(_mm512_cvtepi64_pd(k1), scale);
            double *o = out + 2 * (j + 8 * g);
            _mm512_storeu_pd(o, _mm512_permutex2var_pd(u0, front, u1));
            _mm512_storeu_pd(o + 8, _mm512_permutex2var_pd(u0, back, u1));
        }
    }
    const bool rest = philoxUniformsOne(s, first + static_cast<std::uint32_t>(j), calls - j,
                                        out + 2 * j);
    return zero == 0 && rest;
}

int streamLanes() {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return 8;
    if (__builtin_cpu_supports("avx2")) return 4;
    return 1;
}

bool philoxUniforms(const PhiloxStream &s, std::uint32_t first, int calls, double *out,
                    int lanes) {
    // Never wider than the processor runs.
    if (lanes > 1 && lanes > streamLanes()) lanes = streamLanes();
    if (lanes >= 8) return philoxUniforms8(s, first, calls, out);
    if (lanes >= 4) return philoxUniforms4(s, first, calls, out);
    return philoxUniformsOne(s, first, calls, out);
}

#else

int streamLanes() { return 1; }

bool philoxUniforms(const PhiloxStream &s, std::uint32_t first, int calls, double *out,
                    int) {
    return philoxUniformsOne(s, first, calls, out);
}

#endif

}  // namespace mirelta
