// A recording stand-in for the host layer (host.h), linked into the unit
// tests in place of the R implementation.
//
// Every call the library makes on its host is appended to a log with all
// its arguments and what was handed back. Draws return scripted values
// (one queue per kind of draw) and fall back to a fixed default per kind
// when their queue is empty. The transient pool hands out real, distinct
// blocks (also for zero elements) filled with 0xFF bytes, so that a double
// read before it is written is a NaN. The heap can be told to refuse its
// n-th request. fail() throws HostFailure carrying the message.
#ifndef MIRELTA_TESTS_FAKE_HOST_H
#define MIRELTA_TESTS_FAKE_HOST_H

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fakehost {

enum class Op {
    PoolTake,
    RngLoad,
    RngStore,
    Gamma,
    Beta,
    Normal,
    Uniform,
    Density,
    HeapTake,
    HeapRelease,
    Fail,
};

bool isDraw(Op op);

// One host call.
struct Event {
    explicit Event(Op kind) : op(kind) {}

    Op op;
    // Draws and the density: their parameters in the order passed
    // (gamma: shape, scale; beta: shape1, shape2; normal: mean, sd;
    // uniform: a, b; density: x, mean, sd).
    double arg[3] = {0, 0, 0};
    double result = 0;         // what a draw or the density returned
    std::size_t count = 0;     // pool: element count; heap: bytes
    std::size_t size = 0;      // pool: element size
    void *ptr = nullptr;       // pool/heap: block returned; release: block given
    int heapId = 0;            // heap take/release: id of the block (1, 2, ...), 0 if none
    bool refused = false;      // heap take refused
    std::string message;       // fail

    // A compact text form with every double printed exactly (%.17g, so two
    // different doubles never print alike; every NaN prints as "nan").
    std::string str() const;
};

// What the host throws when it unwinds out of a call of its own, as R does
// on an interrupt that a collection inside PutRNGstate delivers.
struct HostUnwind {
    int at;  // the number of the load or store it came out of (1-based)
};

// What fail() throws.
struct HostFailure : std::runtime_error {
    explicit HostFailure(const std::string &message)
        : std::runtime_error(message) {}
};

// Exact text of a double, as Event::str prints it.
std::string num(double x);

class FakeHost {
public:
    FakeHost();
    ~FakeHost();

    // Forget the log, the scripts, the switches; free every block.
    void reset();

    // Values the next draws of one kind return, in order (appended).
    void script(Op op, const std::vector<double> &values);
    // Value a draw of this kind returns once its script is used up.
    void setDefault(Op op, double value);
    // Scripted values not yet consumed, for every kind together.
    std::size_t scriptLeft() const;

    // Refuse the n-th heap request counted from the last reset (1-based);
    // 0 refuses none.
    void refuseHeapRequest(int n) { refuseAt_ = n; }
    // Unwind (throw HostUnwind) out of the n-th rngStore, or rngLoad,
    // counted from the last reset (1-based), after recording it; 0 never.
    void unwindAtStore(int n) { unwindStoreAt_ = n; }
    void unwindAtLoad(int n) { unwindLoadAt_ = n; }
    // Let a request for zero bytes return a null pointer, as malloc may.
    void zeroBytesGiveNull(bool on) { zeroNull_ = on; }

    const std::vector<Event> &log() const { return log_; }
    std::vector<Event> events(Op op) const;
    // The log as text, with or without the bracket calls.
    std::vector<std::string> trace(bool withBrackets = true) const;
    // Every violation of the one-draw-per-bracket rule, one per line;
    // empty when each draw sits alone between rngLoad and rngStore and no
    // other host call stands inside a bracket.
    std::string bracketProblems() const;
    // Heap blocks taken and not released.
    std::size_t liveHeapBlocks() const { return live_.size(); }

    // Called by the host functions.
    void *poolTake(std::size_t count, std::size_t size);
    void rng(Op op);
    double draw(Op op, double a, double b, double c = 0);
    void *heapTake(std::size_t bytes);
    void heapRelease(void *block);
    void withRelease(void (*body)(void *), void *data, void (*release)(void *),
                     void *held);
    [[noreturn]] void fail(const char *message);

private:
    std::vector<Event> log_;
    std::map<Op, std::deque<double>> scripts_;
    std::map<Op, double> defaults_;
    std::vector<std::unique_ptr<unsigned char[]>> pool_;
    std::map<void *, int> live_;
    int heapRequests_ = 0;
    int refuseAt_ = 0;
    int loads_ = 0, stores_ = 0;
    int unwindLoadAt_ = 0, unwindStoreAt_ = 0;
    bool zeroNull_ = false;
};

// The one instance the host functions record into.
FakeHost &fake();

}  // namespace fakehost

#endif
