// The sampler repeats its reference arithmetic bit for bit: every formula
// is evaluated in the order written, with no fused multiply-add and no
// reassociation, whatever flags the build passes.
#ifndef MIRELTA_FP_H
#define MIRELTA_FP_H

#if defined(__FAST_MATH__)
#error "Mirelta must not be built with -ffast-math: it changes the sampler's numbers"
#endif

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
