// Holding the interrupt signal back around a message on a socket or pipe.
// R holds an interrupt back while its interrupts are suspended, but a read
// or write on a connection that a SIGINT interrupts is cut there and then,
// and a message cut half-way breaks the connection for good. With the
// signal blocked on the calling thread for the length of one message, a
// SIGINT that comes meanwhile stays pending in the process and reaches R's
// handler when the signal is let through again, as an interrupt R then
// holds back like any other. An interrupt that reached R before the
// message and waits in R is another matter: R takes a waiting interrupt
// whenever a connection waits on its socket, suspended or not. The caller
// takes it before the message and has it posted again, as a new SIGINT to
// this thread, when the message is through and the signal let through.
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
