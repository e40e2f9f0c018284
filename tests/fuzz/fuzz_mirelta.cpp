// libFuzzer harness of the native library, over the recording host of the
// unit tests (tests/cpp/fake_host.cpp).
//
// An input is a sequence of operations. Each one starts from a clean host,
// takes its host switches (which heap request to refuse, whether a request
// for no bytes gives a null pointer) and the values its draws return from
// the input, calls one exported draw, one array helper, Gibbs or a chunk of
// sweeps, and checks what must hold whatever the numbers:
//
//   - no access outside the storage it is given (every array is allocated
//     at its exact size, every row of a row table on its own; arrays that
//     must not be read are null pointers), no undefined behaviour;
//   - inputs unchanged, and nothing written but the documented outputs;
//   - an all-gene draw returns its output pointer;
//   - every draw alone in its RNG bracket (or, for a chunk, one bracket
//     around the whole run), draws in gene order, results taken from them;
//   - a refused heap request ends in the host failure with the documented
//     message, before any draw of the call, holding no heap block;
//   - Gibbs refuses what it cannot run, and constants or start values
//     outside the model, with a failure that names the argument, before
//     any workspace or draw; otherwise its shares are the counts of
//     non-zero effects that its draws produced, over the retained sweeps,
//     each in [0, 1], or not a number when no sweep is retained;
//   - when the host unwinds out of a load or store (an interrupt in R),
//     Gibbs holds no heap block and writes no share, and a chunk leaves its
//     state as it was (out of the load) or complete (out of the store);
//   - every heap block taken is released.
//
// A broken check prints the operation and the host's log and aborts, so
// that libFuzzer keeps the input.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "chunk.h"
#include "fake_host.h"
#include "host.h"
#include "mirelta.h"

#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace {

using fakehost::Event;
using fakehost::HostFailure;
using fakehost::Op;

fakehost::FakeHost &host() { return fakehost::fake(); }

const char *const kOutOfMemory =
    "Falla al asignar memoria a los renglones del arreglo";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Failure report ------------------------------------------------------

std::string g_op;  // the operation under way, with its arguments

[[noreturn]] void broken(const char *file, int line, const char *what,
                         const std::string &detail) {
    std::fprintf(stderr, "\n*** %s:%d: check failed: %s\n", file, line, what);
    if (!detail.empty()) std::fprintf(stderr, "    %s\n", detail.c_str());
    std::fprintf(stderr, "    operation: %s\n    host log:\n", g_op.c_str());
    std::size_t k = 0;
    for (const std::string &s : host().trace()) {
        std::fprintf(stderr, "      %4zu %s\n", k++, s.c_str());
        if (k > 400) {
            std::fprintf(stderr, "      ...\n");
            break;
        }
    }
    std::abort();
}

#define CHECK(cond) \
    do { if (!(cond)) broken(__FILE__, __LINE__, #cond, ""); } while (0)
#define CHECK_MSG(cond, detail) \
    do { if (!(cond)) broken(__FILE__, __LINE__, #cond, (detail)); } while (0)

std::string num(double x) { return fakehost::num(x); }

// The same double bit for bit (+0 and -0 differ), or both not a number.
bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::memcmp(&a, &b, sizeof a) == 0;
}

#define CHECK_SAME(actual, expected)                                        \
    do {                                                                    \
        double a_ = (actual), e_ = (expected);                              \
        if (!same(a_, e_))                                                  \
            broken(__FILE__, __LINE__, #actual " == " #expected,            \
                   "got " + num(a_) + ", expected " + num(e_));             \
    } while (0)

// ---- Input decoding ------------------------------------------------------

// Reads the fuzz input front to back; past its end every read gives 0.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }

    std::uint8_t byte() {
        if (n_ == 0) return 0;
        n_--;
        return *p_++;
    }

    int pick(int n) { return byte() % n; }

    // Mostly the values that break arithmetic, sometimes any eight bytes.
    double real() {
        static const double special[] = {
            0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 3.0, 0.25, 10.0, -2.5,
            5e-324,                                   // least subnormal
            2.2250738585072014e-308, -2.2250738585072014e-308,
            1e-300, 1e300, -1e300,
            1.7976931348623157e308, -1.7976931348623157e308,
            kInf, -kInf, kNaN, -kNaN,
            0.9999999999999999, 1.0000000000000002, 600.0, -600.0, 700.0,
        };
        constexpr int nSpecial = sizeof special / sizeof special[0];
        std::uint8_t b = byte();
        if (b < 0xF0) return special[b % nSpecial];
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; k++) bits = bits << 8 | byte();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }

    // A count of 0 to 4.
    int small() { return pick(5); }

    // A count of 0 to 4, or one below 0.
    int count() {
        static const int counts[] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4,
                                     -1, -2, -3, -4, INT_MIN};
        return counts[pick(sizeof counts / sizeof counts[0])];
    }

private:
    const std::uint8_t *p_;
    std::size_t n_;
};

// A few scripted values for each kind of draw, then a default for each,
// all from the input; and the heap switches.
void setUpHost(Input &in, int maxRefuse) {
    host().reset();
    int refuse = in.pick(maxRefuse + 1 + maxRefuse / 2);
    host().refuseHeapRequest(refuse <= maxRefuse ? refuse : 0);
    host().zeroBytesGiveNull(in.pick(2) == 1);
    const Op kinds[] = {Op::Gamma, Op::Beta, Op::Normal, Op::Uniform,
                        Op::Density};
    for (Op op : kinds) {
        int n = in.pick(6);
        std::vector<double> values;
        for (int k = 0; k < n; k++) values.push_back(in.real());
        host().script(op, values);
        host().setDefault(op, in.real());
    }
}

// ---- Storage at its exact size ------------------------------------------

// n doubles in a block of exactly that size (a block of no elements is
// still a distinct allocation that no access may touch).
struct Doubles {
    std::unique_ptr<double[]> block;
    int n = 0;

    Doubles() = default;
    explicit Doubles(int count) : block(new double[count > 0 ? count : 0]), n(count > 0 ? count : 0) {}
    double *get() const { return block.get(); }
    double &operator[](int i) { return block[i]; }
    double operator[](int i) const { return block[i]; }
    std::vector<double> copy() const { return std::vector<double>(get(), get() + n); }
};

Doubles realsFrom(Input &in, int n) {
    Doubles d(n);
    for (int i = 0; i < d.n; i++) d[i] = in.real();
    return d;
}

// Filled with a bit pattern that no draw produces, to see what is written.
const std::uint64_t kUnwrittenBits = 0x7FF4DEADBEEF0001ull;  // a signalling NaN
double unwritten() {
    double x;
    std::memcpy(&x, &kUnwrittenBits, sizeof x);
    return x;
}
bool isUnwritten(double x) { return std::memcmp(&x, &kUnwrittenBits, sizeof x) == 0; }

Doubles unwrittenVector(int n) {
    Doubles d(n);
    for (int i = 0; i < d.n; i++) d[i] = unwritten();
    return d;
}

bool sameBits(const std::vector<double> &a, const Doubles &b) {
    return static_cast<int>(a.size()) == b.n &&
           (b.n == 0 || std::memcmp(a.data(), b.get(), a.size() * sizeof(double)) == 0);
}

// A row table of nRows rows of nCols doubles, each row a block of its own.
struct Rows {
    std::vector<Doubles> row;
    std::vector<double *> ptr;

    Rows(Input &in, int nRows, int nCols) {
        for (int i = 0; i < nRows; i++) row.push_back(realsFrom(in, nCols));
        for (Doubles &r : row) ptr.push_back(r.get());
    }
    double **table() { return ptr.empty() ? nullptr : ptr.data(); }
    std::vector<std::vector<double>> copy() const {
        std::vector<std::vector<double>> c;
        for (const Doubles &r : row) c.push_back(r.copy());
        return c;
    }
    bool unchanged(const std::vector<std::vector<double>> &c) const {
        for (std::size_t i = 0; i < row.size(); i++)
            if (!sameBits(c[i], row[i])) return false;
        return true;
    }
};

// ---- Reading the host's log ----------------------------------------------

// A run that ended in the host's failure; the walk of its log stops there.
struct Ended {};

// The host calls of one operation, bracket calls left out (bracketProblems
// checks those), read front to back.
class Walk {
public:
    explicit Walk(std::size_t from = 0) {
        const std::vector<Event> &log = host().log();
        for (std::size_t k = from; k < log.size(); k++)
            if (log[k].op != Op::RngLoad && log[k].op != Op::RngStore)
                ev_.push_back(&log[k]);
    }

    bool at(Op op) const { return k_ < ev_.size() && ev_[k_]->op == op; }
    bool done() const { return k_ == ev_.size(); }
    bool anyDrawSeen() const {
        for (std::size_t j = 0; j < k_; j++)
            if (fakehost::isDraw(ev_[j]->op)) return true;
        return false;
    }

    const Event &take(Op op) {
        CHECK_MSG(at(op), "host call " + std::to_string(k_) + " is not of the expected kind");
        return *ev_[k_++];
    }

    // A heap request for a scratch row of n doubles. A refused one must be
    // followed by the release of what the call held and the failure with
    // the documented message, and nothing after it.
    const Event &scratch(int n) {
        const Event &e = take(Op::HeapTake);
        CHECK_MSG(e.count == static_cast<std::size_t>(n) * sizeof(double),
                  "scratch of " + std::to_string(e.count) + " bytes for a row of " +
                      std::to_string(n));
        // No block for no bytes is no failure.
        if (e.refused && n != 0) endsInOutOfMemory();
        return e;
    }

    void release(const Event &taken) {
        const Event &r = take(Op::HeapRelease);
        CHECK(r.ptr == taken.ptr);
        CHECK(taken.ptr == nullptr || r.heapId == taken.heapId);
    }

    [[noreturn]] void endsInOutOfMemory() {
        while (at(Op::HeapRelease)) k_++;
        const Event &f = take(Op::Fail);
        CHECK_MSG(f.message == kOutOfMemory, "message: " + f.message);
        CHECK(done());
        throw Ended{};
    }

private:
    std::vector<const Event *> ev_;
    std::size_t k_ = 0;
};

// After every operation: brackets as the library promises, no block held.
void checkHostAfter(bool perDraw) {
    if (perDraw) {
        std::string problems = host().bracketProblems();
        CHECK_MSG(problems.empty(), problems);
    }
    CHECK(host().liveHeapBlocks() == 0);
}

// Runs body; true when it ended in the host's failure, whose message then
// goes to *message.
template <class F>
bool failed(F &&body, std::string *message = nullptr) {
    try {
        body();
        return false;
    } catch (const HostFailure &f) {
        if (message) *message = f.what();
        return true;
    }
}

// A refused heap request for the scratch rows of an all-gene draw: the
// failure, the documented message, and no draw.
void checkScratchFailure(const std::string &message) {
    CHECK_MSG(message == kOutOfMemory, "message: " + message);
    for (const Event &e : host().log()) CHECK(!fakehost::isDraw(e.op));
}

// ---- Array helpers -------------------------------------------------------

void fuzzVectors(Input &in) {
    host().reset();
    int n = in.count();
    bool ints = in.pick(2);
    g_op = std::string(ints ? "arrayInt1(" : "array1(") + std::to_string(n) + ")";
    void *v = ints ? static_cast<void *>(arrayInt1(n)) : static_cast<void *>(array1(n));
    const std::vector<Event> &log = host().log();
    CHECK(log.size() == 1 && log[0].op == Op::PoolTake);
    CHECK(log[0].count == static_cast<std::size_t>(n > 0 ? n : 0));
    CHECK(log[0].size == (ints ? sizeof(int) : sizeof(double)));
    CHECK(v == log[0].ptr);
    // The whole vector is usable storage (the sanitizer sees any shortfall).
    if (ints)
        for (int i = 0; i < n; i++) static_cast<int *>(v)[i] = i;
    else
        for (int i = 0; i < n; i++) static_cast<double *>(v)[i] = i;
}

void fuzzTables(Input &in) {
    host().reset();
    int nRows = in.count(), nCols = in.count();
    bool fill = in.pick(2);
    Doubles src;
    if (fill && nRows > 0 && nCols > 0) src = realsFrom(in, nRows * nCols);
    std::vector<double> srcBefore = src.copy();
    g_op = std::string(fill ? "array2srce(" : "array2(") + std::to_string(nRows) +
           "," + std::to_string(nCols) + ")";
    // When nothing is to be copied the source is not read: a null pointer.
    double **rows = fill ? array2srce(src.get(), nRows, nCols) : array2(nRows, nCols);
    const std::vector<Event> &log = host().log();
    CHECK(log.size() == 2 && log[0].op == Op::PoolTake && log[1].op == Op::PoolTake);
    std::size_t cells = nRows > 0 && nCols > 0 ? std::size_t(nRows) * nCols : 0;
    CHECK(log[0].count == cells && log[0].size == sizeof(double));
    CHECK(log[1].count == std::size_t(nRows > 0 ? nRows : 0) &&
          log[1].size == sizeof(double *));
    CHECK(static_cast<void *>(rows) == log[1].ptr);
    double *block = static_cast<double *>(log[0].ptr);
    for (int i = 0; i < nRows; i++)
        CHECK(rows[i] == (nCols > 0 ? block + std::size_t(i) * nCols : block));
    if (fill)
        for (int i = 0; i < nRows; i++)
            for (int j = 0; j < nCols; j++)
                CHECK_SAME(rows[i][j], src[i + j * nRows]);
    CHECK(sameBits(srcBefore, src));
}

void fuzzProduct(Input &in) {
    host().reset();
    int n = in.count();
    Doubles a = realsFrom(in, n), b = realsFrom(in, n);
    std::vector<double> aBefore = a.copy(), bBefore = b.copy();
    bool itself = in.pick(4) == 0;
    g_op = "prodArray1(count " + std::to_string(n) + (itself ? ", a vector with itself)" : ")");
    double *vb = itself ? a.get() : b.get();
    double got = prodArray1(a.get(), vb, n);
    double want = 0;
    for (int i = 0; i < n; i++) want += vb[i] * a[i];
    CHECK_SAME(got, want);
    CHECK(host().log().empty());
    CHECK(sameBits(aBefore, a) && sameBits(bBefore, b));
}

void fuzzRowCopy(Input &in) {
    host().reset();
    int nRows = 1 + in.pick(4), nCols = in.small();
    Rows table(in, nRows, nCols);
    int rowIndex = in.pick(nRows);
    int count = in.pick(3) == 0 ? -in.small() : in.pick(nCols + 1);
    int dstSize = count > 0 ? count + in.pick(2) : 0;
    Doubles dst = unwrittenVector(dstSize);
    auto before = table.copy();
    g_op = "array2toArray1(row " + std::to_string(rowIndex) + " of " +
           std::to_string(nRows) + "x" + std::to_string(nCols) + ", count " +
           std::to_string(count) + ")";
    // With nothing to copy, neither the table nor dst may be touched.
    array2toArray1(count > 0 ? table.table() : nullptr,
                   count > 0 ? dst.get() : nullptr, rowIndex, count);
    for (int j = 0; j < dst.n; j++) {
        if (j < count) CHECK_SAME(dst[j], table.row[rowIndex][j]);
        else CHECK(isUnwritten(dst[j]));
    }
    CHECK(table.unchanged(before));
}

void fuzzFlatten(Input &in) {
    host().reset();
    int nRows = in.count(), nCols = in.count();
    bool empty = nRows <= 0 || nCols <= 0;
    Rows table(in, nRows > 0 ? nRows : 0, nCols > 0 ? nCols : 0);
    Doubles dst = unwrittenVector(empty ? 0 : nRows * nCols);
    auto before = table.copy();
    g_op = "array2toVec(" + std::to_string(nRows) + "," + std::to_string(nCols) + ")";
    double *got = array2toVec(empty ? nullptr : table.table(), dst.get(), nRows, nCols);
    CHECK(got == dst.get());
    for (int i = 0; i < nRows; i++)
        for (int j = 0; j < nCols; j++)
            CHECK_SAME(dst[i * nCols + j], table.row[i][j]);
    CHECK(table.unchanged(before));
}

void fuzzHeapVector(Input &in) {
    setUpHost(in, 1);
    int n = in.count();
    g_op = "array1M(" + std::to_string(n) + ")";
    double *v = nullptr;
    std::string message;
    if (failed([&] { v = array1M(n); }, &message)) {
        CHECK_MSG(message == kOutOfMemory, "message: " + message);
        // Refused: a negative count, or the heap said no.
        const std::vector<Event> &log = host().log();
        CHECK(n < 0 || (log.size() == 2 && log[0].refused));
    } else {
        CHECK(n >= 0);
        const std::vector<Event> &log = host().log();
        CHECK(log.size() == 1 && log[0].op == Op::HeapTake);
        CHECK(!log[0].refused || n == 0);  // no block for no bytes is no failure
        CHECK(log[0].count == std::size_t(n) * sizeof(double));
        CHECK(v == log[0].ptr);
        for (int i = 0; i < n; i++) v[i] = i;
        mirelta::host::heapRelease(v);  // the caller's to give back
    }
    checkHostAfter(true);
}

// ---- Draws ---------------------------------------------------------------

void fuzzSgmYAux(Input &in) {
    setUpHost(in, 0);
    int n = in.count();
    double wi = in.real(), mui = in.real(), bSgm = in.real(), aSgm = in.real();
    Doubles row = realsFrom(in, n);
    std::vector<double> before = row.copy();
    g_op = "SgmYAuxCS(n " + std::to_string(n) + ", wi " + num(wi) + ", mui " + num(mui) +
           ", bSgm " + num(bSgm) + ", aSgm " + num(aSgm) + ")";
    double got = SgmYAuxCS(n, wi, n > 0 ? row.get() : nullptr, mui, bSgm, aSgm);
    Walk w;
    const Event &g = w.take(Op::Gamma);
    CHECK(w.done());
    CHECK_SAME(g.arg[0], aSgm + n / 2);  // the count halved in integer division
    CHECK_SAME(got, 1 / g.result);
    CHECK(sameBits(before, row));
    checkHostAfter(true);
}

void fuzzSgmYFun(Input &in) {
    setUpHost(in, 1);
    int nGen = in.count(), n = in.count();
    int genes = nGen > 0 ? nGen : 0;
    Doubles w = realsFrom(in, genes), mu = realsFrom(in, genes);
    Rows rows(in, n > 0 ? genes : 0, n > 0 ? n : 0);
    double bSgm = in.real(), aSgm = in.real();
    Doubles out = unwrittenVector(genes);
    auto wB = w.copy(), muB = mu.copy();
    auto rowsB = rows.copy();
    g_op = "SgmYFunCS(nGen " + std::to_string(nGen) + ", n " + std::to_string(n) +
           ", bSgm " + num(bSgm) + ", aSgm " + num(aSgm) + ")";
    // Without genes nothing is read; without measurements neither the rows
    // nor the means are read.
    double *got = nullptr;
    std::string message;
    bool fail = failed([&] {
        got = SgmYFunCS(nGen, n, genes ? w.get() : nullptr,
                        genes && n > 0 ? rows.table() : nullptr,
                        genes && n > 0 ? mu.get() : nullptr, bSgm, aSgm, out.get());
    }, &message);
    if (fail) {
        checkScratchFailure(message);
        for (int i = 0; i < genes; i++) CHECK(isUnwritten(out[i]));
    } else {
        CHECK(n >= 0);
        CHECK(got == out.get());
        Walk walk;
        const Event &s = walk.scratch(n);
        for (int i = 0; i < genes; i++) {
            const Event &g = walk.take(Op::Gamma);
            CHECK_SAME(g.arg[0], aSgm + n / 2);
            CHECK_SAME(out[i], 1 / g.result);
        }
        walk.release(s);
        CHECK(walk.done());
    }
    CHECK(sameBits(wB, w) && sameBits(muB, mu) && rows.unchanged(rowsB));
    checkHostAfter(true);
}

void fuzzSgmAlfa(Input &in) {
    setUpHost(in, 0);
    int nGen = in.count();
    Doubles alfa = realsFrom(in, nGen);
    double aSgm = in.real(), bSgm = in.real();
    auto before = alfa.copy();
    g_op = "SgmAlfaFunCS(nGen " + std::to_string(nGen) + ", aSgm " + num(aSgm) +
           ", bSgm " + num(bSgm) + ")";
    double got = SgmAlfaFunCS(nGen, nGen > 0 ? alfa.get() : nullptr, aSgm, bSgm);
    Walk w;
    const Event &g = w.take(Op::Gamma);
    CHECK(w.done());
    CHECK_SAME(g.arg[0], nGen / 2 + aSgm);
    CHECK_SAME(got, 1 / g.result);
    CHECK(sameBits(before, alfa));
    checkHostAfter(true);
}

void fuzzBetaAux(Input &in) {
    setUpHost(in, 0);
    int nX = in.count(), nY = in.count();
    double wi = in.real(), alfai = in.real(), sgmXi = in.real(), sgmYi = in.real();
    Doubles x = realsFrom(in, nX), y = realsFrom(in, nY);
    auto xB = x.copy(), yB = y.copy();
    g_op = "BetaAuxCS(nX " + std::to_string(nX) + ", nY " + std::to_string(nY) +
           ", wi " + num(wi) + ", alfai " + num(alfai) + ", sgmXi " + num(sgmXi) +
           ", sgmYi " + num(sgmYi) + ")";
    double got = BetaAuxCS(nX, nY, wi, nX > 0 ? x.get() : nullptr,
                           nY > 0 ? y.get() : nullptr, alfai, sgmXi, sgmYi);
    Walk w;
    const Event &r = w.take(Op::Normal);
    CHECK(w.done());
    CHECK_SAME(got, r.result);
    CHECK(sameBits(xB, x) && sameBits(yB, y));
    checkHostAfter(true);
}

void fuzzBetaFun(Input &in) {
    setUpHost(in, 2);
    int nGen = in.count(), nX = in.count(), nY = in.count();
    int genes = nGen > 0 ? nGen : 0;
    Rows xRows(in, nX > 0 ? genes : 0, nX > 0 ? nX : 0);
    Rows yRows(in, nY > 0 ? genes : 0, nY > 0 ? nY : 0);
    Doubles w = realsFrom(in, genes), alfa = realsFrom(in, genes),
            sgmX = realsFrom(in, genes), sgmY = realsFrom(in, genes);
    Doubles out = unwrittenVector(genes);
    auto xB = xRows.copy(), yB = yRows.copy();
    auto wB = w.copy(), aB = alfa.copy(), sxB = sgmX.copy(), syB = sgmY.copy();
    g_op = "BetaFunCS(nGen " + std::to_string(nGen) + ", nX " + std::to_string(nX) +
           ", nY " + std::to_string(nY) + ")";
    double *got = nullptr;
    std::string message;
    bool fail = failed([&] {
        got = BetaFunCS(nGen, nX, nY, genes && nX > 0 ? xRows.table() : nullptr,
                        genes && nY > 0 ? yRows.table() : nullptr,
                        genes ? w.get() : nullptr, genes ? alfa.get() : nullptr,
                        genes ? sgmX.get() : nullptr, genes ? sgmY.get() : nullptr,
                        out.get());
    }, &message);
    if (fail) {
        checkScratchFailure(message);
        for (int i = 0; i < genes; i++) CHECK(isUnwritten(out[i]));
    } else {
        CHECK(nX >= 0 && nY >= 0);
        CHECK(got == out.get());
        Walk walk;
        const Event &sx = walk.scratch(nX);
        const Event &sy = walk.scratch(nY);
        for (int i = 0; i < genes; i++) CHECK_SAME(out[i], walk.take(Op::Normal).result);
        walk.release(sx);
        walk.release(sy);
        CHECK(walk.done());
    }
    CHECK(xRows.unchanged(xB) && yRows.unchanged(yB));
    CHECK(sameBits(wB, w) && sameBits(aB, alfa) && sameBits(sxB, sgmX) && sameBits(syB, sgmY));
    checkHostAfter(true);
}

// One gene's effect from the walk: the densities, the uniform, and the
// normal draw when the slab was chosen. The slab needs an inclusion
// probability above the uniform; that probability is at most 1.
double walkEffect(Walk &walk, int densities) {
    for (int j = 0; j < densities; j++) walk.take(Op::Density);
    const Event &u = walk.take(Op::Uniform);
    CHECK(u.arg[0] == 0 && u.arg[1] == 1);
    if (!walk.at(Op::Normal)) return 0.0;
    CHECK_MSG(u.result < 1, "the slab was chosen over a uniform of " + num(u.result));
    return walk.take(Op::Normal).result;
}

void fuzzAlfaAux(Input &in) {
    setUpHost(in, 0);
    int nY = in.count();
    double wi = in.real(), betai = in.real(), sgmYi = in.real(), sgmAlfa = in.real(),
           rho = in.real(), muPi = in.real();
    Doubles y = realsFrom(in, nY);
    auto yB = y.copy();
    g_op = "AlfaAuxCS(nY " + std::to_string(nY) + ", wi " + num(wi) + ", betai " +
           num(betai) + ", sgmYi " + num(sgmYi) + ", sgmAlfa " + num(sgmAlfa) +
           ", rho " + num(rho) + ", muPi " + num(muPi) + ")";
    double got = AlfaAuxCS(nY, wi, nY > 0 ? y.get() : nullptr, betai, sgmYi, sgmAlfa,
                           rho, muPi);
    Walk walk;
    double want = walkEffect(walk, nY > 0 ? 2 * nY : 0);
    CHECK(walk.done());
    CHECK_SAME(got, want);
    CHECK(sameBits(yB, y));
    checkHostAfter(true);
}

void fuzzAlfaFun(Input &in) {
    setUpHost(in, 1);
    int nGen = in.count(), nY = in.count();
    int genes = nGen > 0 ? nGen : 0;
    Rows yRows(in, nY > 0 ? genes : 0, nY > 0 ? nY : 0);
    Doubles w = realsFrom(in, genes), beta = realsFrom(in, genes), sgmY = realsFrom(in, genes);
    double sgmAlfa = in.real(), rho = in.real(), muPi = in.real();
    Doubles out = unwrittenVector(genes);
    auto yB = yRows.copy();
    auto wB = w.copy(), bB = beta.copy(), sB = sgmY.copy();
    g_op = "AlfaFunCS(nGen " + std::to_string(nGen) + ", nY " + std::to_string(nY) +
           ", sgmAlfa " + num(sgmAlfa) + ", rho " + num(rho) + ", muPi " + num(muPi) + ")";
    double *got = nullptr;
    std::string message;
    bool fail = failed([&] {
        got = AlfaFunCS(nGen, nY, genes && nY > 0 ? yRows.table() : nullptr,
                        genes ? w.get() : nullptr, genes ? beta.get() : nullptr,
                        genes ? sgmY.get() : nullptr, sgmAlfa, rho, muPi, out.get());
    }, &message);
    if (fail) {
        checkScratchFailure(message);
        for (int i = 0; i < genes; i++) CHECK(isUnwritten(out[i]));
    } else {
        CHECK(nY >= 0);
        CHECK(got == out.get());
        Walk walk;
        const Event &s = walk.scratch(nY);
        for (int i = 0; i < genes; i++) CHECK_SAME(out[i], walkEffect(walk, 2 * nY));
        walk.release(s);
        CHECK(walk.done());
    }
    CHECK(yRows.unchanged(yB));
    CHECK(sameBits(wB, w) && sameBits(bB, beta) && sameBits(sB, sgmY));
    checkHostAfter(true);
}

// The inclusion draws of a sweep's effects: a gene with an effect (one
// that is not zero, or not a number) draws from Beta(s1 + 1, s2); one
// without takes a uniform and, when chosen, draws from Beta(s1, s2 + 1).
// Returns every gene's pi.
std::vector<double> walkInclusion(Walk &walk, const std::vector<double> &alfa,
                                  double phiPi, double muPi, bool checkShapes) {
    const double s1 = phiPi * muPi, s2 = phiPi * (1 - muPi);
    std::vector<double> pi(alfa.size(), 0.0);
    for (std::size_t i = 0; i < alfa.size(); i++) {
        if (alfa[i] != 0.0) {
            const Event &b = walk.take(Op::Beta);
            if (checkShapes) {
                CHECK_SAME(b.arg[0], s1 + 1);
                CHECK_SAME(b.arg[1], s2);
            }
            pi[i] = b.result;
            continue;
        }
        const Event &u = walk.take(Op::Uniform);
        CHECK(u.arg[0] == 0 && u.arg[1] == 1);
        // The Beta draws up to the next gene without an effect are those of
        // the genes with one, plus possibly this gene's own, first.
        std::size_t withEffect = 0;
        for (std::size_t k = i + 1; k < alfa.size() && alfa[k] != 0.0; k++) withEffect++;
        std::size_t betas = 0;
        // Count the Beta draws that follow, without consuming them.
        Walk probe = walk;
        while (probe.at(Op::Beta)) {
            probe.take(Op::Beta);
            betas++;
        }
        bool chosen = betas > withEffect;
        if (chosen) {
            CHECK_MSG(!std::isnan(u.result), "chosen over a uniform that is not a number");
            const Event &b = walk.take(Op::Beta);
            if (checkShapes) {
                CHECK_SAME(b.arg[0], s1);
                CHECK_SAME(b.arg[1], s2 + 1);
            }
            pi[i] = b.result;
        }
    }
    return pi;
}

void fuzzPi(Input &in) {
    setUpHost(in, 0);
    int nGen = in.count();
    Doubles alfa = realsFrom(in, nGen);
    double rho = in.real(), phiPi = in.real(), muPi = in.real();
    Doubles out = unwrittenVector(nGen);
    auto before = alfa.copy();
    g_op = "PiFunCS(nGen " + std::to_string(nGen) + ", rho " + num(rho) + ", phiPi " +
           num(phiPi) + ", muPi " + num(muPi) + ")";
    double *got = PiFunCS(nGen, nGen > 0 ? alfa.get() : nullptr, rho, phiPi, muPi, out.get());
    CHECK(got == out.get());
    Walk walk;
    std::vector<double> pi = walkInclusion(walk, alfa.copy(), phiPi, muPi, true);
    CHECK(walk.done());
    for (int i = 0; i < out.n; i++) CHECK_SAME(out[i], pi[i]);
    CHECK(sameBits(before, alfa));
    checkHostAfter(true);
}

void fuzzRho(Input &in) {
    setUpHost(in, 0);
    int nGen = in.count();
    Doubles pi = realsFrom(in, nGen);
    double phiRho = in.real(), muRho = in.real();
    auto before = pi.copy();
    g_op = "RhoFunCS(nGen " + std::to_string(nGen) + ", phiRho " + num(phiRho) +
           ", muRho " + num(muRho) + ")";
    double got = RhoFunCS(nGen, nGen > 0 ? pi.get() : nullptr, phiRho, muRho);
    Walk walk;
    const Event &b = walk.take(Op::Beta);
    CHECK(walk.done());
    CHECK_SAME(got, b.result);
    CHECK(sameBits(before, pi));
    checkHostAfter(true);
}

// ---- Sweeps --------------------------------------------------------------

struct Shape {
    int nGen, nX, nY;
    int densitiesPerGene;  // the pointwise model scores each measurement twice
    double phiPi, muPi;
};

// One sweep's host calls in their fixed order; returns the sweep's effects.
// sgmAlfaDraw and rhoDraw receive the gamma draw of the effect variance and
// the draw of rho.
std::vector<double> walkSweep(Walk &walk, const Shape &sh, double *sgmAlfaDraw,
                              double *rhoDraw) {
    const int g = sh.nGen;
    const Event &sx = walk.scratch(sh.nX);  // reference variances
    for (int i = 0; i < g; i++) walk.take(Op::Gamma);
    walk.release(sx);
    const Event &sy = walk.scratch(sh.nY);  // comparison variances
    for (int i = 0; i < g; i++) walk.take(Op::Gamma);
    walk.release(sy);
    const Event &bx = walk.scratch(sh.nX);  // baselines
    const Event &by = walk.scratch(sh.nY);
    for (int i = 0; i < g; i++) walk.take(Op::Normal);
    walk.release(bx);
    walk.release(by);
    const Event &ay = walk.scratch(sh.nY);  // effects
    std::vector<double> alfa;
    for (int i = 0; i < g; i++) alfa.push_back(walkEffect(walk, sh.densitiesPerGene));
    walk.release(ay);
    walkInclusion(walk, alfa, sh.phiPi, sh.muPi, true);
    *sgmAlfaDraw = walk.take(Op::Gamma).result;
    *rhoDraw = walk.take(Op::Beta).result;
    return alfa;
}

// ---- What the model takes --------------------------------------------------

bool positive(double x) { return x > 0; }
bool notNegative(double x) { return x >= 0; }
bool inUnitOpen(double x) { return x > 0 && x < 1; }
bool positiveFinite(double x) { return x > 0 && std::isfinite(x); }
bool aNumber(double x) { return !std::isnan(x); }

// A real from the input that, most of the time, the model takes: one
// outside it is kept one time in eight, else replaced by the fallback.
double modelReal(Input &in, bool (*inside)(double), double fallback) {
    double x = in.real();
    if (!inside(x) && in.pick(8) != 0) x = fallback;
    return x;
}

Doubles modelReals(Input &in, int n, bool (*inside)(double), double fallback) {
    Doubles d(n);
    for (int i = 0; i < d.n; i++) d[i] = modelReal(in, inside, fallback);
    return d;
}

// The arguments outside the model, in the order Gibbs looks at them.
std::vector<std::string> outsideModel(const double *s, const Doubles &w, const Doubles &X,
                                      const Doubles &Y, const Doubles &alfa,
                                      const Doubles &beta) {
    std::vector<std::string> out;
    if (!positive(s[0])) out.push_back("sgmAlfa");
    if (!notNegative(s[1])) out.push_back("aSgm");
    if (!positive(s[2])) out.push_back("bSgm");
    if (!inUnitOpen(s[3])) out.push_back("rho");
    if (!inUnitOpen(s[4])) out.push_back("muPi");
    if (!positive(s[5])) out.push_back("phiPi");
    if (!positive(s[6])) out.push_back("kRho");
    auto all = [](const Doubles &v, bool (*inside)(double)) {
        for (int i = 0; i < v.n; i++)
            if (!inside(v[i])) return false;
        return true;
    };
    if (!all(w, positiveFinite)) out.push_back("w");
    if (!all(X, aNumber)) out.push_back("X");
    if (!all(Y, aNumber)) out.push_back("Y");
    if (!all(alfa, aNumber)) out.push_back("alfa");
    if (!all(beta, aNumber)) out.push_back("beta");
    return out;
}

// Gibbs with counts it can run: small sizes and every kind of value the
// model takes, now and then one it does not (refused before the host is
// asked for anything, with the first such argument named).
void fuzzGibbs(Input &in) {
    setUpHost(in, 40);
    // Now and then the host unwinds out of a store, as R does on an
    // interrupt: nothing may stay held.
    const int unwindAt = in.pick(4) == 0 ? 1 + in.pick(60) : 0;
    host().unwindAtStore(unwindAt);
    int nGen = in.small(), nX = in.small(), nY = in.small(), nIter = in.pick(7);
    Doubles w = modelReals(in, nGen, positiveFinite, 1.0),
            X = modelReals(in, nGen * nX, aNumber, 0.0),
            Y = modelReals(in, nGen * nY, aNumber, 0.0),
            alfa = modelReals(in, nGen, aNumber, 0.0),
            beta = modelReals(in, nGen, aNumber, 0.0);
    double sgmAlfa = modelReal(in, positive, 1.0), aSgm = modelReal(in, notNegative, 2.0),
           bSgm = modelReal(in, positive, 1.0), rho = modelReal(in, inUnitOpen, 0.5),
           muPi = modelReal(in, inUnitOpen, 0.5), phiPi = modelReal(in, positive, 2.0),
           kRho = modelReal(in, positive, 1.0);
    const double around[] = {0.0, -0.0, 5e-324, 1e-300, 0.5, 2.5,
                             nIter - 1.0, nIter - 0.5, double(nIter), nIter + 0.5,
                             nIter + 1.0, 2147483647.0, 2147483646.5};
    double burnIn = around[in.pick(sizeof around / sizeof around[0])];
    if (burnIn < 0) burnIn = 0.0;
    Doubles probAlfa = unwrittenVector(nGen);
    const std::vector<double> scalars = {sgmAlfa, aSgm, bSgm, rho, muPi, phiPi, kRho, burnIn};
    Doubles scalarsAfter(8);
    auto wB = w.copy(), XB = X.copy(), YB = Y.copy(), aB = alfa.copy(), bB = beta.copy();
    const int counts[4] = {nGen, nX, nY, nIter};
    int c[4] = {nGen, nX, nY, nIter};
    char text[200];
    std::snprintf(text, sizeof text,
                  "Gibbs(nGen %d, nX %d, nY %d, nIter %d, burnIn %s)", nGen, nX, nY,
                  nIter, num(burnIn).c_str());
    g_op = text;
    g_op += " sgmAlfa " + num(sgmAlfa) + " aSgm " + num(aSgm) + " bSgm " + num(bSgm) +
            " rho " + num(rho) + " muPi " + num(muPi) + " phiPi " + num(phiPi) +
            " kRho " + num(kRho);
    void *const nowhere = reinterpret_cast<void *>(std::uintptr_t{0x10});
    double s[8] = {sgmAlfa, aSgm, bSgm, rho, muPi, phiPi, kRho, burnIn};
    std::string message;
    bool unwound = false;
    bool fail = false;
    try {
        fail = failed([&] {
            Gibbs(&c[0], &c[1], &c[2], &c[3], w.get(), X.get(), Y.get(), alfa.get(),
                  beta.get(), &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], nowhere,
                  &s[7], nowhere, probAlfa.get());
        }, &message);
    } catch (const fakehost::HostUnwind &u) {
        CHECK(u.at == unwindAt);
        unwound = true;
    }

    // The host's arguments are only read.
    for (int k = 0; k < 4; k++) CHECK(c[k] == counts[k]);
    for (int k = 0; k < 8; k++) scalarsAfter[k] = s[k];
    CHECK(sameBits(scalars, scalarsAfter));
    CHECK(sameBits(wB, w) && sameBits(XB, X) && sameBits(YB, Y) && sameBits(aB, alfa) &&
          sameBits(bB, beta));

    if (unwound) {
        // Cut short after the workspace: no share written, no row held.
        for (int i = 0; i < nGen; i++) CHECK(isUnwritten(probAlfa[i]));
        CHECK(host().liveHeapBlocks() == 0);
        return;
    }
    const std::vector<std::string> outside = outsideModel(s, w, X, Y, alfa, beta);
    if (!outside.empty()) {
        CHECK_MSG(fail, "accepted with '" + outside[0] + "' outside the model");
        const std::vector<Event> &log = host().log();
        CHECK_MSG(log.size() == 1 && log[0].op == Op::Fail,
                  "the refusal came after other host calls");
        CHECK_MSG(message.find("'" + outside[0] + "'") != std::string::npos,
                  "message \"" + message + "\" does not name '" + outside[0] + "'");
        for (int i = 0; i < nGen; i++) CHECK(isUnwritten(probAlfa[i]));
        checkHostAfter(true);
        return;
    }

    Walk walk;
    const std::size_t P = sizeof(double *);
    const std::size_t g = nGen;
    const std::size_t pool[15][2] = {
        {g, 8}, {g * nX, 8}, {g, P}, {g * nY, 8}, {g, P}, {g * nIter, 8}, {g, P},
        {g, 8}, {g, 8}, {g, 8}, {g, 8}, {g, 8}, {g, 8}, {g, 8}, {g, 8}};
    for (const auto &block : pool) {
        const Event &e = walk.take(Op::PoolTake);
        CHECK(e.count == block[0] && e.size == block[1]);
    }
    Shape sh{nGen, nX, nY, nY > 0 ? 2 * nY : 0, phiPi, muPi};
    std::vector<std::vector<double>> chain;
    bool ended = false;
    try {
        for (int sweep = 0; sweep < nIter; sweep++) {
            double sgmAlfaDraw, rhoDraw;
            chain.push_back(walkSweep(walk, sh, &sgmAlfaDraw, &rhoDraw));
        }
        CHECK(walk.done());
    } catch (const Ended &) {
        ended = true;
    }
    CHECK(fail == ended);
    if (fail) {
        CHECK_MSG(message == kOutOfMemory, "message: " + message);
        for (int i = 0; i < nGen; i++) CHECK(isUnwritten(probAlfa[i]));
        checkHostAfter(true);
        return;
    }

    // The shares: from burnIn truncated, the sweeps whose effect is not
    // zero, over the retained sweeps; not a number when none is retained.
    const int first = static_cast<int>(burnIn);
    for (int i = 0; i < nGen; i++) {
        double share = probAlfa[i];
        if (first >= nIter) {
            CHECK_MSG(std::isnan(share) && !isUnwritten(share),
                      "gene " + std::to_string(i) + ": " + num(share));
            continue;
        }
        int count = 0;
        for (int sweep = first; sweep < nIter; sweep++)
            if (chain[sweep][i] != 0.0) count++;
        CHECK(share >= 0 && share <= 1);
        CHECK_SAME(share, double(count) / double(nIter - first));
    }
    checkHostAfter(true);
}

// Gibbs with one argument it must refuse: the failure names it, and comes
// before any workspace is taken, any array is read or any draw is made
// (the arrays are null pointers).
void fuzzGibbsRefused(Input &in) {
    setUpHost(in, 0);
    int c[4] = {in.small(), in.small(), in.small(), in.pick(7)};
    double burnIn = 0;
    const char *names[4] = {"nGen", "nX", "nY", "nIter"};
    std::vector<std::string> named;
    int kind = in.pick(3);
    if (kind == 0) {  // a negative count
        static const int negative[] = {-1, -2, -4, INT_MIN};
        int k = in.pick(4);
        c[k] = negative[in.pick(4)];
        named = {names[k]};
    } else if (kind == 1) {  // nGen times one count past INT_MAX
        static const int genes[] = {2, 46341, 65536, 1073741824, INT_MAX};
        int G = genes[in.pick(5)];
        int k = 1 + in.pick(3);
        long long least = (static_cast<long long>(INT_MAX) + G) / G;  // G * least > INT_MAX
        long long room = INT_MAX - least;
        long long extra = room > 0 ? in.byte() % (room < 1000 ? room + 1 : 1000) : 0;
        c[0] = G;
        for (int j = 1; j < 4; j++) c[j] = in.pick(2);  // products that fit
        c[k] = static_cast<int>(least + extra);
        named = {"nGen", names[k]};
    } else {  // a burn-in that is no number of sweeps
        static const double bad[] = {-1.0, -0.5, -5e-324, -kInf, kInf, kNaN, -kNaN,
                                     2147483648.0, 2147483647.5, 1e300, -1e300};
        burnIn = bad[in.pick(sizeof bad / sizeof bad[0])];
        named = {"burnIn"};
    }
    double s[8] = {1, 1, 1, 0.5, 0.5, 2, 1, burnIn};
    char text[160];
    std::snprintf(text, sizeof text, "Gibbs refused (nGen %d, nX %d, nY %d, nIter %d, burnIn %s)",
                  c[0], c[1], c[2], c[3], num(burnIn).c_str());
    g_op = text;
    void *const nowhere = reinterpret_cast<void *>(std::uintptr_t{0x10});
    std::string message;
    bool fail = failed([&] {
        Gibbs(&c[0], &c[1], &c[2], &c[3], nullptr, nullptr, nullptr, nullptr, nullptr,
              &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], nowhere, &s[7], nowhere,
              nullptr);
    }, &message);
    CHECK(fail);
    const std::vector<Event> &log = host().log();
    CHECK_MSG(log.size() == 1 && log[0].op == Op::Fail, "the refusal came after other host calls");
    for (const std::string &name : named)
        CHECK_MSG(message.find("'" + name + "'") != std::string::npos,
                  "message \"" + message + "\" does not name '" + name + "'");
    checkHostAfter(true);
}

// A chunk of sweeps of the R interface: its workspace on the heap, one RNG
// bracket around the whole run, effects counted from burnIn on.
void fuzzChunk(Input &in) {
    setUpHost(in, 32);
    int nGen = in.small(), nX = in.small(), nY = in.small();
    int sweeps = in.pick(6), sweep0 = in.pick(4), burnIn = in.pick(8);
    int model = in.pick(2) ? mirelta::kMarginal : mirelta::kPointwise;
    Doubles X = realsFrom(in, nGen * nX), Y = realsFrom(in, nGen * nY);
    Doubles w = realsFrom(in, nGen), alfa = realsFrom(in, nGen), beta = realsFrom(in, nGen);
    std::vector<int> count(nGen);
    for (int &k : count) k = in.pick(4);
    const std::vector<int> count0 = count;
    mirelta::ChunkData data;
    data.w = w.get();
    data.aSgm = in.real();
    data.bSgm = in.real();
    data.muPi = in.real();
    data.phiPi = in.real();
    data.kRho = in.real();
    data.model = model;
    mirelta::ChunkState st;
    st.alfa = alfa.get();
    st.beta = beta.get();
    st.sgmAlfa = in.real();
    st.rho = in.real();
    st.sweep = sweep0;
    st.count = count.data();
    const mirelta::ChunkState st0 = st;
    auto wB = w.copy(), XB = X.copy(), YB = Y.copy(), aB = alfa.copy(), bB = beta.copy();
    char text[200];
    std::snprintf(text, sizeof text,
                  "chunk(nGen %d, nX %d, nY %d, sweeps %d from %d, burnIn %d, model %d)",
                  nGen, nX, nY, sweeps, sweep0, burnIn, model);
    g_op = text;

    mirelta::ChunkWork work;
    bool taken = mirelta::takeChunkWork(nGen, nX, nY, X.get(), Y.get(), &work);
    {
        Walk walk;
        const std::size_t g = nGen;
        const Event &cells = walk.take(Op::HeapTake);
        CHECK(cells.count == (g * (nX + nY + 6) + 1) * sizeof(double));
        const Event &rows = walk.take(Op::HeapTake);
        CHECK(rows.count == (2 * g + 1) * sizeof(double *));
        CHECK(taken == (!cells.refused && !rows.refused));
        if (!taken) {
            CHECK(host().liveHeapBlocks() == 0);
            return;
        }
        CHECK(walk.done());
        for (int i = 0; i < nGen; i++) {
            for (int j = 0; j < nX; j++) CHECK_SAME(work.rows[i][j], X[i + j * nGen]);
            for (int j = 0; j < nY; j++) CHECK_SAME(work.rows[nGen + i][j], Y[i + j * nGen]);
        }
    }
    const std::size_t from = host().log().size();
    std::string message;
    // Now and then the host unwinds out of the chunk's load or store.
    const int unwindKind = in.pick(6);
    if (unwindKind == 1) host().unwindAtLoad(1);
    if (unwindKind == 2) host().unwindAtStore(1);
    bool unwound = false;
    bool fail = false;
    try {
        fail = failed([&] { mirelta::runChunk(data, work, st, sweeps, burnIn); }, &message);
    } catch (const fakehost::HostUnwind &) {
        unwound = true;
    }
    CHECK(sameBits(wB, w) && sameBits(XB, X) && sameBits(YB, Y));
    if (unwound && !fail) {
        // Out of the load: the state as it was; out of the store (reached
        // only by a complete chunk): the state of the complete chunk, which
        // the run without an unwind gives on the same draws.
        const bool atLoad = unwindKind == 1;
        CHECK(st.sweep == (atLoad ? sweep0 : sweep0 + sweeps));
        CHECK(host().liveHeapBlocks() == 2);
        if (atLoad) {
            CHECK(sameBits(aB, alfa) && sameBits(bB, beta));
            CHECK(count == count0);
            CHECK_SAME(st.sgmAlfa, st0.sgmAlfa);
            CHECK_SAME(st.rho, st0.rho);
        } else {
            CHECK(host().log().back().op == Op::RngStore);
        }
        mirelta::releaseChunkWork(&work);
        CHECK(host().liveHeapBlocks() == 0);
        return;
    }

    // One bracket: loaded before the first draw, stored after the last.
    const std::vector<Event> &log = host().log();
    CHECK(from < log.size() && log[from].op == Op::RngLoad);
    for (std::size_t k = from + 1; k < log.size(); k++)
        CHECK(log[k].op != Op::RngLoad && (log[k].op != Op::RngStore || k + 1 == log.size()));
    CHECK(fail != (log.back().op == Op::RngStore));

    Walk walk(from);
    // A chunk asks the host for no densities: the pointwise model evaluates
    // them itself, the marginal one needs none.
    Shape sh{nGen, nX, nY, 0, data.phiPi, data.muPi};
    std::vector<std::vector<double>> effects;
    double sgmAlfaDraw = kNaN, rhoDraw = kNaN;
    bool ended = false;
    try {
        for (int k = 0; k < sweeps; k++)
            effects.push_back(walkSweep(walk, sh, &sgmAlfaDraw, &rhoDraw));
        CHECK(walk.done());
    } catch (const Ended &) {
        ended = true;
    }
    CHECK(fail == ended);
    if (fail) {
        CHECK_MSG(message == kOutOfMemory, "message: " + message);
        // The chain's start vectors are written only by a complete chunk.
        CHECK(sameBits(aB, alfa) && sameBits(bB, beta));
    } else {
        CHECK(st.sweep == sweep0 + sweeps);
        for (int i = 0; i < nGen; i++) {
            int nonzero = 0;
            for (int k = 0; k < sweeps; k++)
                if (sweep0 + k >= burnIn && effects[k][i] != 0.0) nonzero++;
            CHECK(count[i] == count0[i] + nonzero);
        }
        if (sweeps == 0) {
            CHECK(sameBits(aB, alfa) && sameBits(bB, beta));
            CHECK_SAME(st.sgmAlfa, st0.sgmAlfa);
            CHECK_SAME(st.rho, st0.rho);
        } else {
            for (int i = 0; i < nGen; i++) CHECK_SAME(alfa[i], effects.back()[i]);
            CHECK_SAME(st.sgmAlfa, 1 / sgmAlfaDraw);
            CHECK_SAME(st.rho, rhoDraw);
        }
    }
    CHECK(host().liveHeapBlocks() == 2);
    mirelta::releaseChunkWork(&work);
    mirelta::releaseChunkWork(&work);  // given back twice: no effect
    CHECK(host().liveHeapBlocks() == 0);
}

using Fuzz = void (*)(Input &);
const Fuzz kOperations[] = {
    fuzzVectors, fuzzTables,   fuzzProduct, fuzzRowCopy, fuzzFlatten,
    fuzzHeapVector, fuzzSgmYAux, fuzzSgmYFun, fuzzSgmAlfa, fuzzBetaAux,
    fuzzBetaFun, fuzzAlfaAux,  fuzzAlfaFun, fuzzPi,      fuzzRho,
    fuzzGibbs,   fuzzGibbs,    fuzzGibbsRefused, fuzzChunk, fuzzChunk,
};
constexpr int kOperationCount = sizeof kOperations / sizeof kOperations[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // MIRELTA_FUZZ_TRACE=1 prints every operation as it is checked (for
    // replaying a saved input).
    static const bool trace = std::getenv("MIRELTA_FUZZ_TRACE") != nullptr;
    Input in(data, size);
    // Up to eight operations, each from a clean host.
    for (int k = 0; k < 8 && !in.empty(); k++) {
        kOperations[in.pick(kOperationCount)](in);
        if (trace) std::fprintf(stderr, "checked: %s\n", g_op.c_str());
        host().reset();
    }
    return 0;
}
