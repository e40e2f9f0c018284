// Shared pieces of the unit tests: the fixture that resets the recording
// host, exact comparison of doubles, and the expected text of host calls.
#ifndef MIRELTA_TESTS_SUPPORT_H
#define MIRELTA_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fake_host.h"
#include "mirelta.h"

using fakehost::Event;
using fakehost::fake;
using fakehost::HostFailure;
using fakehost::num;
using fakehost::Op;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each test starts from a clean host and leaves no heap block behind.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { fake().reset(); }
    void TearDown() override { fake().reset(); }
};

// The same double bit for bit (so +0 and -0 differ), or both not a number.
inline ::testing::AssertionResult Same(double actual, double expected) {
    bool same = (std::isnan(actual) && std::isnan(expected)) ||
                std::memcmp(&actual, &expected, sizeof(double)) == 0;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << num(actual) << ", expected " << num(expected);
}

// A value the compiler cannot fold: the expected results that go through
// exp and log are then computed by the same libm the library calls.
inline double opaque(double x) {
    volatile double v = x;
    return v;
}

// Expected text of host calls, in the form of Event::str.
inline std::string gammaCall(double shape, double scale) {
    return "gamma(" + num(shape) + "," + num(scale) + ")";
}
inline std::string betaCall(double a, double b) {
    return "beta(" + num(a) + "," + num(b) + ")";
}
inline std::string normCall(double mean, double sd) {
    return "norm(" + num(mean) + "," + num(sd) + ")";
}
inline std::string unifCall() { return "unif(0,1)"; }
inline std::string densCall(double x, double sd) {
    return "dens(" + num(x) + ",0," + num(sd) + ")";
}
inline std::string heapCall(int id, std::size_t bytes) {
    return "heap#" + std::to_string(id) + "(" + std::to_string(bytes) + ")";
}
inline std::string freeCall(int id) { return "free#" + std::to_string(id); }
inline std::string poolCall(std::size_t count, std::size_t size) {
    return "pool(" + std::to_string(count) + "," + std::to_string(size) + ")";
}

// The host calls other than the bracket calls, as text.
inline std::vector<std::string> calls() { return fake().trace(false); }

// Expect the call to end in the host's error with exactly this message.
template <class F>
void expectFailure(F &&body, const std::string &message) {
    try {
        body();
        ADD_FAILURE() << "no host failure; expected \"" << message << "\"";
    } catch (const HostFailure &f) {
        EXPECT_EQ(message, f.what());
    }
}

inline const std::string kOutOfMemoryMessage =
    "Falla al asignar memoria a los renglones del arreglo";

#endif
