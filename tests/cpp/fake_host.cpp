// The recording host: implements every function of host.h over FakeHost.
#include "fake_host.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace fakehost {

// Density also returns scripted values but is not a draw, so bracketProblems() reports it when it
// comes inside a bracket.
bool isDraw(Op op) {
    return op == Op::Gamma || op == Op::Beta || op == Op::Normal ||
           op == Op::Uniform;
}

// Seventeen significant digits tell any two different doubles apart, so 0.1 reads
// 0.10000000000000001. NaN is spelled out here because its printed sign and form vary between
// platforms.
std::string num(double x) {
    if (std::isnan(x)) return "nan";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

static const char *opName(Op op) {
    switch (op) {
        case Op::PoolTake: return "pool";
        case Op::RngLoad: return "load";
        case Op::RngStore: return "store";
        case Op::Gamma: return "gamma";
        case Op::Beta: return "beta";
        case Op::Normal: return "norm";
        case Op::Uniform: return "unif";
        case Op::Density: return "dens";
        case Op::HeapTake: return "heap";
        case Op::HeapRelease: return "free";
        case Op::Fail: return "fail";
    }
    return "?";
}

// One line of a trace, such as gamma(2,0.5) for a draw or heap#2(64)=refused for a heap request.
// The result of a draw is not shown, only its arguments.
std::string Event::str() const {
    std::string s = opName(op);
    switch (op) {
        case Op::PoolTake:
            return s + "(" + std::to_string(count) + "," + std::to_string(size) + ")";
        case Op::RngLoad:
        case Op::RngStore:
            return s;
        case Op::Gamma:
        case Op::Beta:
        case Op::Normal:
        case Op::Uniform:
            return s + "(" + num(arg[0]) + "," + num(arg[1]) + ")";
        case Op::Density:
            return s + "(" + num(arg[0]) + "," + num(arg[1]) + "," + num(arg[2]) + ")";
        case Op::HeapTake:
            return s + "#" + std::to_string(heapId) + "(" + std::to_string(count) +
                   ")" + (refused ? "=refused" : "");
        case Op::HeapRelease:
            if (ptr == nullptr) return s + "(null)";
            // Heap ids start at 1, so 0 marks a pointer that was not live when it was released.
            return heapId ? s + "#" + std::to_string(heapId) : s + "(unknown)";
        case Op::Fail:
            return s + "(" + message + ")";
    }
    return s;
}

// Scripted draws fall back to these when their queue is empty.
static void setBaseDefaults(std::map<Op, double> &d) {
    d[Op::Gamma] = 1.0;
    d[Op::Beta] = 0.5;
    d[Op::Normal] = 0.0;
    d[Op::Uniform] = 0.5;
    d[Op::Density] = 0.0;
}

FakeHost::FakeHost() { setBaseDefaults(defaults_); }

FakeHost::~FakeHost() { reset(); }

// Returns the host to its starting state. Pool blocks handed out earlier are freed, so pointers to
// them must not be used afterwards.
void FakeHost::reset() {
    log_.clear();
    scripts_.clear();
    defaults_.clear();
    setBaseDefaults(defaults_);
    pool_.clear();
    // Only blocks not yet given back are still in live_, since heapRelease() removes those it
    // frees; none is freed twice.
    for (auto &block : live_) std::free(block.first);
    live_.clear();
    heapRequests_ = 0;
    // Calls are numbered from 1, so 0 here and in the two unwind settings means no call is refused
    // or unwound.
    refuseAt_ = 0;
    loads_ = stores_ = 0;
    unwindLoadAt_ = unwindStoreAt_ = 0;
    zeroNull_ = false;
}

void FakeHost::script(Op op, const std::vector<double> &values) {
    // New values go behind those still queued, so successive calls for one op play out in order.
    auto &q = scripts_[op];
    q.insert(q.end(), values.begin(), values.end());
}

void FakeHost::setDefault(Op op, double value) { defaults_[op] = value; }

// Above 0 after a run, this tells that fewer values were drawn than were scripted.
std::size_t FakeHost::scriptLeft() const {
    std::size_t n = 0;
    for (const auto &q : scripts_) n += q.second.size();
    return n;
}

std::vector<Event> FakeHost::events(Op op) const {
    std::vector<Event> out;
    for (const Event &e : log_)
        if (e.op == op) out.push_back(e);
    return out;
}

std::vector<std::string> FakeHost::trace(bool withBrackets) const {
    std::vector<std::string> out;
    for (const Event &e : log_) {
        if (!withBrackets && (e.op == Op::RngLoad || e.op == Op::RngStore))
            continue;
        out.push_back(e.str());
    }
    return out;
}

// Walks the log with one flag and one count, expecting each load to be followed by exactly one
// draw and then a store. Load, gamma, gamma, store gives "bracket with 2 draws". The result is
// empty when the log keeps to the pattern.
std::string FakeHost::bracketProblems() const {
    std::string problems;
    bool open = false;
    int drawsInside = 0;
    for (std::size_t k = 0; k < log_.size(); k++) {
        const Event &e = log_[k];
        std::string at = " at call " + std::to_string(k) + " (" + e.str() + ")\n";
        if (e.op == Op::RngLoad) {
            if (open) problems += "nested load" + at;
            open = true;
            drawsInside = 0;
        } else if (e.op == Op::RngStore) {
            if (!open)
                problems += "store without load" + at;
            else if (drawsInside != 1)
                problems += "bracket with " + std::to_string(drawsInside) +
                            " draws" + at;
            open = false;
        } else if (isDraw(e.op)) {
            if (!open) problems += "draw outside a bracket" + at;
            // Draws outside a bracket are counted too, without effect, because the next load sets
            // the count back to 0.
            drawsInside++;
        } else if (open) {
            problems += "host call inside a bracket" + at;
        }
    }
    if (open) problems += "bracket left open at the end\n";
    return problems;
}

void *FakeHost::poolTake(std::size_t count, std::size_t size) {
    std::size_t bytes = count * size;
    // A real, distinct block even for no elements.
    std::unique_ptr<unsigned char[]> block(new unsigned char[bytes ? bytes : 1]);
    // Bytes of 0xFF read as NaN in a double and -1 in an int, so code that reads pool memory
    // before writing it shows up in its results.
    std::memset(block.get(), 0xFF, bytes ? bytes : 1);
    Event e(Op::PoolTake);
    e.count = count;
    e.size = size;
    e.ptr = block.get();
    // Moving the owner leaves the block where it is, so the pointer in the event stays good until
    // reset().
    pool_.push_back(std::move(block));
    log_.push_back(e);
    return e.ptr;
}

void FakeHost::rng(Op op) {
    // Logged before any throw, so the trace includes the call that unwound. With unwindLoadAt_ at
    // 3, two loads pass and the third throws.
    log_.push_back(Event(op));
    if (op == Op::RngLoad && ++loads_ == unwindLoadAt_) throw HostUnwind{loads_};
    if (op == Op::RngStore && ++stores_ == unwindStoreAt_) throw HostUnwind{stores_};
}

// As R does: release runs after body, and on the way out of an unwind or a
// failure, which then goes on.
void FakeHost::withRelease(void (*body)(void *), void *data,
                           void (*release)(void *), void *held) {
    try {
        body(data);
    } catch (...) {
        release(held);
        // Rethrows the same exception with its type kept, so a HostUnwind or HostFailure arrives
        // as it was thrown.
        throw;
    }
    release(held);
}

double FakeHost::draw(Op op, double a, double b, double c) {
    // An op never scripted gets an empty queue here and so falls through to its default.
    auto &q = scripts_[op];
    double value;
    if (!q.empty()) {
        value = q.front();
        q.pop_front();
    } else {
        value = defaults_[op];
    }
    Event e(op);
    e.arg[0] = a;
    e.arg[1] = b;
    e.arg[2] = c;
    e.result = value;
    log_.push_back(e);
    return value;
}

void *FakeHost::heapTake(std::size_t bytes) {
    Event e(Op::HeapTake);
    e.count = bytes;
    // Refused and null requests use up a number too: with refuseAt_ at 2, the second request
    // returns null and the third is served as number 3.
    e.heapId = ++heapRequests_;
    void *block = nullptr;
    if (heapRequests_ == refuseAt_) {
        e.refused = true;
    } else if (!(bytes == 0 && zeroNull_)) {
        // At least one byte is asked for, so the answer to an empty request depends on zeroNull_
        // and not on the platform's malloc(0).
        block = std::malloc(bytes ? bytes : 1);
        // Real exhaustion throws, which keeps it apart from a scripted refusal.
        if (block == nullptr) throw std::bad_alloc();
        live_[block] = e.heapId;
    }
    e.ptr = block;
    log_.push_back(e);
    return block;
}

void FakeHost::heapRelease(void *block) {
    Event e(Op::HeapRelease);
    e.ptr = block;
    // A pointer that is not live is logged but not freed, so a second release of a block is
    // recorded without harming the heap.
    auto it = live_.find(block);
    if (it != live_.end()) {
        e.heapId = it->second;
        live_.erase(it);
        std::free(block);
    }
    log_.push_back(e);
}

void FakeHost::fail(const char *message) {
    Event e(Op::Fail);
    e.message = message;
    log_.push_back(e);
    // Control never returns to the caller; the event is already in the log when the exception
    // leaves.
    throw HostFailure(message);
}

FakeHost &fake() {
    // Built on first use and shared by all the functions below, so logs and scripts carry over
    // from one test to the next until reset().
    static FakeHost instance;
    return instance;
}

}  // namespace fakehost

// The host seam of the library, recorded.
namespace mirelta {
namespace host {

using fakehost::fake;
using fakehost::Op;

void *poolTake(std::size_t count, std::size_t size) {
    return fake().poolTake(count, size);
}
void rngLoad() { fake().rng(Op::RngLoad); }
void rngStore() { fake().rng(Op::RngStore); }
double drawGamma(double shape, double scale) {
    return fake().draw(Op::Gamma, shape, scale);
}
double drawBeta(double shape1, double shape2) {
    return fake().draw(Op::Beta, shape1, shape2);
}
double drawNormal(double mean, double sd) {
    return fake().draw(Op::Normal, mean, sd);
}
double drawUniform(double a, double b) {
    return fake().draw(Op::Uniform, a, b);
}
double normalLogDensity(double x, double mean, double sd) {
    // The density is not computed: it comes from the script, or is the default 0 whatever the
    // arguments.
    return fake().draw(Op::Density, x, mean, sd);
}
void *heapTake(std::size_t bytes) { return fake().heapTake(bytes); }
void heapRelease(void *block) { fake().heapRelease(block); }
void withRelease(void (*body)(void *), void *data, void (*release)(void *),
                 void *held) {
    fake().withRelease(body, data, release, held);
}
void fail(const char *message) { fake().fail(message); }

}  // namespace host
}  // namespace mirelta
