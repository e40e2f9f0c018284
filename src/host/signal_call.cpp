// Holding the interrupt signal back around a message on a socket or pipe.
// R holds an interrupt back while its interrupts are suspended, but a read
// or write on a connection that a SIGINT interrupts is cut there and then,
// and a message cut half-way breaks the connection for good. With the
// signal blocked on the calling thread for the length of one message, a
// SIGINT that comes meanwhile stays pending in the process and reaches R's
// handler when the signal is let through again, as an interrupt R then
// holds back like any other.
#include <R.h>
#include <Rinternals.h>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

// Blocks SIGINT on this thread when `hold` is TRUE, lets it through when
// FALSE; returns whether it was blocked before, to restore it with.
extern "C" SEXP mirelta_hold_sigint(SEXP hold) {
    if (TYPEOF(hold) != LGLSXP || XLENGTH(hold) != 1 || LOGICAL(hold)[0] == NA_LOGICAL)
        Rf_error("mirelta hold signal: 'hold' must be TRUE or FALSE");
    bool was = false;
#if defined(__unix__) || defined(__APPLE__)
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(LOGICAL(hold)[0] ? SIG_BLOCK : SIG_UNBLOCK, &set, &old);
    was = sigismember(&old, SIGINT) == 1;
#endif
    return Rf_ScalarLogical(was ? TRUE : FALSE);
}
