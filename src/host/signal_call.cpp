// Holding SIGINT back on the calling thread around one message on a socket
// or pipe. A read or write that a signal interrupts is cut there, and a
// message cut half-way breaks the connection for good; with the signal
// blocked, a SIGINT stays pending and reaches R's handler once let through,
// as an interrupt R holds back like any other. An interrupt already waiting
// in R, which a wait on a socket would take whatever the suspension, is
// the caller's: it takes it before the message and has it raised again
// after (`repost`).
#include <R.h>
#include <Rinternals.h>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

// Blocks SIGINT on this thread when `hold` is TRUE, lets it through when
// FALSE and then, with `repost` TRUE, raises one SIGINT on this thread
// (held back until let through, where the thread still blocks it); returns
// whether it was blocked before, to restore it with.
extern "C" SEXP mirelta_hold_sigint(SEXP hold, SEXP repost) {
    if (TYPEOF(hold) != LGLSXP || XLENGTH(hold) != 1 || LOGICAL(hold)[0] == NA_LOGICAL)
        Rf_error("mirelta hold signal: 'hold' must be TRUE or FALSE");
    if (TYPEOF(repost) != LGLSXP || XLENGTH(repost) != 1 ||
        LOGICAL(repost)[0] == NA_LOGICAL)
        Rf_error("mirelta hold signal: 'repost' must be TRUE or FALSE");
    bool was = false;
#if defined(__unix__) || defined(__APPLE__)
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(LOGICAL(hold)[0] ? SIG_BLOCK : SIG_UNBLOCK, &set, &old);
    was = sigismember(&old, SIGINT) == 1;
    if (!LOGICAL(hold)[0] && LOGICAL(repost)[0]) raise(SIGINT);
#endif
    return Rf_ScalarLogical(was ? TRUE : FALSE);
}
