// Draws of the moderated model.
//
// Every gene i has one pooled variance sigma_i^2 over both groups, a flat
// baseline, and an effect alfa_i that is 0 (component 0, the spike) or
// N(0, lambda_k vbar sigma_i^2) for one of the slab components k = 1 ... K.
// With the baseline, the effect and the variance integrated out, the gene's
// data enter only through its moderated t statistic, and component k gives
// it the likelihood lik_ik (relative to the spike, scaled per gene so that
// the largest is at most 1). What is left to sample is each gene's
// component c_i and the shares p_0 ... p_K of the components, p ~
// Dirichlet(conc). A sweep draws every c_i given p, then p given the counts
// of the components.
//
// Generators are policies: a Stream (stream.h) in threads over blocks of
// genes, or the host's generator (HostDraws) on the calling thread, with
// its state held by the caller across the whole run of sweeps.
#ifndef MIRELTA_MODERATED_H
#define MIRELTA_MODERATED_H

#include "fp.h"
#include "host.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mirelta {

// The most components (spike and slabs) a gene's draw takes.
constexpr int kMaxComponents = 64;
// The most retained sweeps whose Rao-Blackwell terms are held back and
// added to the sums together (addSums()).
constexpr int kPendingSweeps = 8;

// Genes are drawn a tile at a time: a tile holds kTileGenes genes (its
// lanes) and keeps their numbers component by component, nComp rows of
// kTileGenes, so that one component's numbers of neighbouring genes lie
// side by side and the arithmetic of a row runs over all lanes at once.
// Lanes past the last gene of the data are padding.
constexpr int kTileGenes = 256;
// Doubles from one row of a tile to the next: a little over the lanes, so
// that the rows of a tile do not all fall into the same sets of the cache.
constexpr int kTileRow = kTileGenes + 8;

// L floats widened to the L doubles they are exactly, one function per
// width, by reference as Lanes' loads and stores. On x86-64 each is the one
// conversion instruction of its width; the four- and eight-lane ones carry
// the instruction sets they need, and the kernels compiled for those sets
// (moderated_wide.cpp) take them in whole. Elsewhere the compiler's vector
// conversion.
typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
inline __attribute__((always_inline)) void widenSingles(Doubles2 &v, const float *p) {
    const __m128d d = _mm_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
    __builtin_memcpy(&v, &d, sizeof v);
}
__attribute__((target("avx"))) inline void widenSingles(Doubles4 &v, const float *p) {
    const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(p));
    __builtin_memcpy(&v, &d, sizeof v);
}
__attribute__((target("avx512f"))) inline void widenSingles(Doubles8 &v, const float *p) {
    const __m512d d = _mm512_cvtps_pd(_mm256_loadu_ps(p));
    __builtin_memcpy(&v, &d, sizeof v);
}

// Bit i set where lane i of a is not below lane i of b (where a[i] < b[i]
// is false, as when either is NaN), one comparison to a bit mask per
// width, as widenSingles() is one conversion.
inline __attribute__((always_inline)) unsigned notBelowBits(const Doubles2 &a,
                                                            const Doubles2 &b) {
    __m128d x, y;
    __builtin_memcpy(&x, &a, sizeof x);
    __builtin_memcpy(&y, &b, sizeof y);
    return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpnlt_pd(x, y)));
}
__attribute__((target("avx"))) inline unsigned notBelowBits(const Doubles4 &a,
                                                            const Doubles4 &b) {
    __m256d x, y;
    __builtin_memcpy(&x, &a, sizeof x);
    __builtin_memcpy(&y, &b, sizeof y);
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(x, y, _CMP_NLT_UQ)));
}
__attribute__((target("avx512f"))) inline unsigned notBelowBits(const Doubles8 &a,
                                                               const Doubles8 &b) {
    __m512d x, y;
    __builtin_memcpy(&x, &a, sizeof x);
    __builtin_memcpy(&y, &b, sizeof y);
    return static_cast<unsigned>(_mm512_cmp_pd_mask(x, y, _CMP_NLT_UQ));
}
#else
typedef float Singles2 __attribute__((vector_size(8)));
typedef float Singles4 __attribute__((vector_size(16)));
typedef float Singles8 __attribute__((vector_size(32)));
#define MIRELTA_WIDEN_SINGLES(L)                                                 \
    inline __attribute__((always_inline)) void widenSingles(Doubles##L &v,       \
                                                            const float *p) {    \
        Singles##L f;                                                            \
        __builtin_memcpy(&f, p, sizeof f);                                       \
        v = __builtin_convertvector(f, Doubles##L);                              \
    }
MIRELTA_WIDEN_SINGLES(2)
MIRELTA_WIDEN_SINGLES(4)
MIRELTA_WIDEN_SINGLES(8)
#undef MIRELTA_WIDEN_SINGLES
#endif

// Lanes of doubles in GCC's and Clang's vector extension (comparing two
// gives lanes of integers, all bits set where true): every operation acts
// on each lane as on a double, so the numbers are those of the same formula
// written lane by lane, whatever the width. Two lanes are what every x86-64
// (and every other) target has; four take AVX2 and eight AVX-512, where the
// processor has them (tileKernels).
template <int L>
struct Lanes {
    typedef double Vec __attribute__((vector_size(8 * L)));
    static constexpr int kLanes = L;
    // By reference, so that no vector crosses a call by value (whose ABI
    // differs with the width).
    static inline __attribute__((always_inline)) void load(Vec &v, const double *p) {
        __builtin_memcpy(&v, p, sizeof v);
    }
    static inline __attribute__((always_inline)) void store(double *p, const Vec &v) {
        __builtin_memcpy(p, &v, sizeof v);
    }
    // Lanes held in single precision (the likelihood tiles), widened.
    static inline __attribute__((always_inline)) void load(Vec &v, const float *p) {
        if constexpr (L == 2) widened<Doubles2>(v, p);
        if constexpr (L == 4) widened<Doubles4>(v, p);
        if constexpr (L == 8) widened<Doubles8>(v, p);
    }
    template <class D>
    static inline __attribute__((always_inline)) void widened(Vec &v, const float *p) {
        D d;
        widenSingles(d, p);
        __builtin_memcpy(&v, &d, sizeof v);
    }
    // Bit i set where lane i of a is not below lane i of b (on x86-64 one
    // comparison to a bit mask).
    static inline __attribute__((always_inline)) unsigned notBelow(const Vec &a,
                                                                   const Vec &b) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
        if constexpr (L == 2) return notBelowOf<Doubles2>(a, b);
        if constexpr (L == 4) return notBelowOf<Doubles4>(a, b);
        if constexpr (L == 8) return notBelowOf<Doubles8>(a, b);
#else
        unsigned m = 0;
        for (int i = 0; i < L; i++) m |= static_cast<unsigned>(!(a[i] < b[i])) << i;
        return m;
#endif
    }
    template <class D>
    static inline __attribute__((always_inline)) unsigned notBelowOf(const Vec &a,
                                                                     const Vec &b) {
        D x, y;
        __builtin_memcpy(&x, &a, sizeof x);
        __builtin_memcpy(&y, &b, sizeof y);
        return notBelowBits(x, y);
    }
};

// For every set of eight lanes (bit j for lane j), the lanes in the set in
// increasing order, then zeros, and how many there are: the list of a
// pass's lanes past the spike is one lookup.
struct LaneLists {
    int lane[256][8];
    int size[256];
};
constexpr LaneLists makeLaneLists() {
    LaneLists t{};
    for (int set = 0; set < 256; set++) {
        int n = 0;
        for (int j = 0; j < 8; j++)
            if (set >> j & 1) t.lane[set][n++] = j;
        t.size[set] = n;
    }
    return t;
}
inline constexpr LaneLists kLaneLists = makeLaneLists();

// The components of the genes of a tile's lanes lo ... hi - 1 (multiples of
// eight) given the shares, each gene from its uniform u[j]; the lanes from
// n on are padding. Gene j's component weights are w_k = share[k] *
// lik[k][j], with sum Z over k in index order; its component is the first
// k whose cumulative weight exceeds its target u Z, or the last. count[k]
// gets the number of the genes in component k.
//
// When inv is not null (a row of the tile's lanes) it gets every lane's
// 1 / Z, from which addSums() later adds the sweep's conditional
// probabilities to the Rao-Blackwell sums. Padding lanes take part in the
// arithmetic (their numbers are never read) but are never counted.
//
// The weights are not negative, so the cumulative weights never decrease:
// the genes whose component is beyond k are those whose target is not
// below the cumulative weight of k. The first pass goes over the lanes
// eight at a time, their sums held in registers through the loop over the
// components and no branch taken on the draws, so that passes overlap:
// it keeps each lane's target and cumulative weights (Z passes through
// them on the way), and lists the lanes past the spike as they come (the
// pass's eight outcomes as bits, and the list of those bits from
// kLaneLists). Most genes fall in the spike; a listed gene's component is
// the number of k < nComp - 1 whose kept cumulative weight is not above
// its target, comparisons that do not wait on one another.
//
// W is the vector width (Lanes<2>, Lanes<4> or Lanes<8>); the numbers do
// not depend on it.
template <class W>
inline __attribute__((always_inline)) void drawTileIn(
    int nComp, const double *share, const float *__restrict lik,
    const double *__restrict u, int lo, int hi, int n, int *count,
    double *__restrict inv) {
    typedef typename W::Vec Vec;
    constexpr int kStep = 8;  // lanes per pass
    constexpr int kVecs = kStep / W::kLanes;
    const Vec zero = {};
    const Vec one = zero + 1.0;
    Vec weight[kMaxComponents];  // every lane share[k]
    for (int k = 0; k < nComp; k++) weight[k] = zero + share[k];
    // Of every lane, its target and its cumulative weights of components
    // 1 ... kept (row k - 1 of kTileGenes for component k; the spike's is
    // its weight; the few genes beyond go on from the last kept); the lanes
    // past the spike, in order.
    constexpr int kKeptRows = 16;
    const int kept = nComp - 2 < kKeptRows ? nComp - 2 : kKeptRows;
    double target[kTileGenes], cumulative[kKeptRows * kTileGenes];
    int past[kTileGenes + kStep];
    int nPast = 0;
    for (int j0 = lo; j0 < hi; j0 += kStep) {
        Vec z[kVecs], spike[kVecs];
#pragma GCC unroll 4
        for (int g = 0; g < kVecs; g++) {
            W::load(spike[g], lik + j0 + W::kLanes * g);
            spike[g] = weight[0] * spike[g];
            z[g] = zero + spike[g];  // Z from 0, as the sum is written
        }
        for (int k = 1; k < nComp; k++) {
            const float *l = lik + k * kTileRow + j0;
#pragma GCC unroll 4
            for (int g = 0; g < kVecs; g++) {
                Vec v;
                W::load(v, l + W::kLanes * g);
                z[g] += weight[k] * v;
            }
            if (k <= kept)
#pragma GCC unroll 4
                for (int g = 0; g < kVecs; g++)
                    W::store(cumulative + (k - 1) * kTileGenes + j0 + W::kLanes * g, z[g]);
        }
        unsigned bits = 0;
#pragma GCC unroll 4
        for (int g = 0; g < kVecs; g++) {
            Vec t;
            W::load(t, u + j0 + W::kLanes * g);
            t = t * z[g];
            W::store(target + j0 + W::kLanes * g, t);
            bits |= W::notBelow(t, spike[g]) << (W::kLanes * g);
        }
        const int genes = n - j0;
        bits &= genes >= kStep ? 0xFFu : genes > 0 ? (1u << genes) - 1 : 0u;
        {
            typedef int Ints __attribute__((vector_size(4 * kStep)));
            Ints listed;
            __builtin_memcpy(&listed, kLaneLists.lane[bits], sizeof listed);
            listed += j0;
            __builtin_memcpy(past + nPast, &listed, sizeof listed);
            nPast += kLaneLists.size[bits];
        }
        if (inv == nullptr) continue;
#pragma GCC unroll 4
        for (int g = 0; g < kVecs; g++) W::store(inv + j0 + W::kLanes * g, one / z[g]);
    }
    for (int k = 0; k < nComp; k++) count[k] = 0;
    for (int i = 0; i < nPast; i++) {
        const int j = past[i];
        const double t = target[j];
        int component = 1;
        for (int k = 1; k <= kept; k++)
            component += !(t < cumulative[(k - 1) * kTileGenes + j]);
        if (kept > 0 && component > kept) {
            // The sum goes on as the first pass took it, term for term.
            double c = cumulative[(kept - 1) * kTileGenes + j];
            for (int k = kept + 1; k < nComp - 1; k++) {
                c += weight[k][0] * static_cast<double>(lik[k * kTileRow + j]);
                component += !(t < c);
            }
        }
        count[component]++;
    }
    const int genes = (hi < n ? hi : n) - lo;
    count[0] = (genes > 0 ? genes : 0) - nPast;
}

// The Rao-Blackwell sums of `pending` retained sweeps (at most
// kPendingSweeps), added in sweep order to a tile's lanes lo ... hi - 1
// (multiples of eight): sweep p drew at the shares shares[p * nComp ...]
// and left its lanes' 1 / Z in row p of inv (rows of kTileRow,
// drawTileIn's); gene j's conditional probabilities w_k / Z, computed as
// (share[k] * lik[k][j]) * (1 / Z), are added to acc[k][j] (a tile of
// lik's shape), and the square of its slab's, 1 - w_0 * (1 / Z), to
// accSq[j]. Each sum takes its sweeps' terms one after the other, as it
// would sweep by sweep; held back a few sweeps, the tile's sums are read
// and written once for all of them.
template <class W>
inline __attribute__((always_inline)) void addSumsIn(
    int nComp, const double *shares, int pending, const float *__restrict lik,
    const double *__restrict inv, int lo, int hi, double *__restrict acc,
    double *__restrict accSq) {
    typedef typename W::Vec Vec;
    const Vec zero = {};
    const Vec one = zero + 1.0;
    Vec weight[kPendingSweeps];  // every lane the share of k in sweep p
    for (int k = 0; k < nComp; k++) {
        for (int p = 0; p < pending; p++) weight[p] = zero + shares[p * nComp + k];
        for (int j0 = lo; j0 < hi; j0 += W::kLanes) {
            Vec sum, v;
            W::load(sum, acc + k * kTileRow + j0);
            W::load(v, lik + k * kTileRow + j0);
            for (int p = 0; p < pending; p++) {
                Vec r;
                W::load(r, inv + p * kTileRow + j0);
                sum = sum + weight[p] * v * r;
            }
            W::store(acc + k * kTileRow + j0, sum);
        }
    }
    for (int p = 0; p < pending; p++) weight[p] = zero + shares[p * nComp];
    for (int j0 = lo; j0 < hi; j0 += W::kLanes) {
        Vec sq, v0;
        W::load(sq, accSq + j0);
        W::load(v0, lik + j0);
        for (int p = 0; p < pending; p++) {
            Vec r;
            W::load(r, inv + p * kTileRow + j0);
            const Vec slab = one - weight[p] * v0 * r;
            sq = sq + slab * slab;
        }
        W::store(accSq + j0, sq);
    }
}

// The least a sweep does for a tile's genes: each gene's total weight Z
// over the components and whether its target u Z passes the spike's
// weight; the number of genes past the spike. Padding lanes (u = 0 from
// lane n on) never are. A benchmark's floor of the tile draw (one pass over
// the likelihoods, no list, no sums).
template <class W>
inline __attribute__((always_inline)) int spikeTileIn(int nComp, const double *share,
                                                      const float *__restrict lik,
                                                      const double *__restrict u, int n) {
    typedef typename W::Vec Vec;
    const Vec zero = {};
    int past = 0;
    Vec weight[kMaxComponents];  // every lane share[k]
    for (int k = 0; k < nComp; k++) weight[k] = zero + share[k];
    for (int j0 = 0; j0 < kTileGenes; j0 += W::kLanes) {
        Vec spike, z, v, t;
        W::load(spike, lik + j0);
        spike = weight[0] * spike;
        z = spike;
        for (int k = 1; k < nComp; k++) {
            W::load(v, lik + k * kTileRow + j0);
            z += weight[k] * v;
        }
        W::load(t, u + j0);
        past += __builtin_popcount(W::notBelow(t * z, spike));
    }
    (void)n;  // padding lanes (u = 0) are never past the spike
    return past;
}

// The tile draw and the sums on two lanes, which every target has; on
// four (AVX2) and eight (AVX-512), the same numbers bit for bit, only
// where the processor runs them (tileKernels(), moderated_wide.cpp).
struct TileKernels {
    int lanes;
    void (*draw)(int nComp, const double *share, const float *lik, const double *u,
                 int lo, int hi, int n, int *count, double *inv);
    void (*addSums)(int nComp, const double *shares, int pending, const float *lik,
                    const double *inv, int lo, int hi, double *acc, double *accSq);
    int (*spike)(int nComp, const double *share, const float *lik, const double *u, int n);
};
inline void drawTile(int nComp, const double *share, const float *__restrict lik,
                     const double *__restrict u, int lo, int hi, int n, int *count,
                     double *__restrict inv) {
    drawTileIn<Lanes<2>>(nComp, share, lik, u, lo, hi, n, count, inv);
}
inline void addSums(int nComp, const double *shares, int pending, const float *__restrict lik,
                    const double *__restrict inv, int lo, int hi, double *__restrict acc,
                    double *__restrict accSq) {
    addSumsIn<Lanes<2>>(nComp, shares, pending, lik, inv, lo, hi, acc, accSq);
}
inline int spikeTile(int nComp, const double *share, const float *__restrict lik,
                     const double *__restrict u, int n) {
    return spikeTileIn<Lanes<2>>(nComp, share, lik, u, n);
}
// The kernels of `lanes` lanes (2, 4 or 8), no wider than the processor
// runs; tileKernels() the widest it runs.
TileKernels tileKernelsOf(int lanes);
TileKernels tileKernels();

// The shares given the counts of the components: Dirichlet(conc + count),
// as gammas of those shapes divided by their sum, component 0 first.
template <class Gen>
void drawShares(int nComp, const double *conc, const int *count, Gen &gen,
                double *share) {
    double sum = 0;
    for (int k = 0; k < nComp; k++) {
        share[k] = gen.gamma(conc[k] + count[k]);
        sum += share[k];
    }
    for (int k = 0; k < nComp; k++) share[k] = share[k] / sum;
}

// The host's generator as a draw policy: its state is loaded by the caller
// before the run of sweeps and stored after it.
struct HostDraws {
    double uniform() { return host::drawUniform(0, 1); }
    double gamma(double shape) { return host::drawGamma(shape, 1.0); }
};

}  // namespace mirelta

#endif
