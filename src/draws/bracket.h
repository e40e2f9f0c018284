// How a draw reaches the host's random-number state.
//
// PerDraw loads the state just before every single draw and stores it just
// after (the exported draws and Gibbs). PerRun leaves both to the caller,
// who loads the state once for a whole run of sweeps and stores it once at
// the end; the stream consumed is the same draw for draw.
#ifndef MIRELTA_BRACKET_H
#define MIRELTA_BRACKET_H

#include "host.h"

namespace mirelta {

struct PerDraw {
    static void open() { host::rngLoad(); }
    static void close() { host::rngStore(); }
};

struct PerRun {
    static void open() {}
    static void close() {}
};

}  // namespace mirelta

#endif
