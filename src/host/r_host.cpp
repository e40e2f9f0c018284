// The host services over R's API.
#include "host.h"

#include <cstdlib>

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

namespace mirelta {
namespace host {

void *poolTake(std::size_t count, std::size_t size) {
    return R_alloc(count, static_cast<int>(size));
}

void rngLoad() { GetRNGstate(); }
void rngStore() { PutRNGstate(); }

double drawGamma(double shape, double scale) { return Rf_rgamma(shape, scale); }
double drawBeta(double shape1, double shape2) { return Rf_rbeta(shape1, shape2); }
double drawNormal(double mean, double sd) { return Rf_rnorm(mean, sd); }
double drawUniform(double a, double b) { return Rf_runif(a, b); }

double normalLogDensity(double x, double mean, double sd) {
    return Rf_dnorm4(x, mean, sd, 1);
}

void *heapTake(std::size_t bytes) { return std::malloc(bytes); }
void heapRelease(void *block) { std::free(block); }

namespace {
struct Body {
    void (*fn)(void *);
    void *data;
};
SEXP runBody(void *p) {
    Body *b = static_cast<Body *>(p);
    b->fn(b->data);
    return R_NilValue;
}
}  // namespace

// R runs release on the way out of the context it opens for body: after a
// normal return, and from its own unwinding on an error or interrupt.
void withRelease(void (*body)(void *), void *data, void (*release)(void *),
                 void *held) {
    Body b{body, data};
    R_ExecWithCleanup(runBody, &b, release, held);
}

void fail(const char *message) {
    Rf_error("%s", message);
}

}  // namespace host
}  // namespace mirelta
