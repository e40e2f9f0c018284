// The services the library takes from its host, and nothing else.
//
// The R build implements them in r_host.cpp over R's API; the C++ unit
// tests link a recording fake in their place. No other directory of the
// library includes an R header: everything it needs of R comes through here.
#ifndef MIRELTA_HOST_H
#define MIRELTA_HOST_H

#include <cstddef>

namespace mirelta {
namespace host {

// Transient pool (R_alloc): count elements of size bytes each, valid until
// the host's call into the library returns. Never tested, never released.
void *poolTake(std::size_t count, std::size_t size);

// Random-number state: load before a draw, store back after it.
void rngLoad();
void rngStore();

// Draws from the host's generator. The gamma takes a shape and a scale,
// the normal a mean and a standard deviation.
double drawGamma(double shape, double scale);
double drawBeta(double shape1, double shape2);
double drawNormal(double mean, double sd);
double drawUniform(double a, double b);

// Natural logarithm of the normal density at x (no draw).
double normalLogDensity(double x, double mean, double sd);

// Process heap, for the scratch rows of the all-gene draws: a refused
// request returns a null pointer.
void *heapTake(std::size_t bytes);
void heapRelease(void *block);

// Runs body(data), then release(held): when body returns, and also when
// the host unwinds out of it (in R, an error or an interrupt delivered by
// any allocation of the host, PutRNGstate's included). A caller that holds
// heap blocks while it calls the host gives them back in release, which
// must not call the host. body must leave no object with a destructor
// live across a host call.
void withRelease(void (*body)(void *), void *data, void (*release)(void *),
                 void *held);

// Raise an error in the host. Does not return: in R it unwinds the C stack,
// so the caller must hold no heap block and no object with a destructor.
[[noreturn]] void fail(const char *message);

}  // namespace host
}  // namespace mirelta

#endif
