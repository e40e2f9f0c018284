// The number of threads a parallel region may use.
//
// Compiles with and without OpenMP: without it every region runs on the
// calling thread alone.
#ifndef MIRELTA_THREADS_H
#define MIRELTA_THREADS_H

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#endif

namespace mirelta {

// Called first in every parallel region: a thread of the team other than
// the caller's blocks the process-directed signals, so that an interrupt
// (SIGINT) and the other signals the host handles go to the calling
// thread, whose handler the host installed. Left unblocked, a signal can
// be handed to an idle pool thread and, under a tool that routes signals
// itself (valgrind), wait there until that thread next runs. The mask
// stays with the pool's thread, for every later region too.
inline void leaveSignalsToCaller() {
#if defined(_OPENMP) && (defined(__unix__) || defined(__APPLE__))
    if (omp_get_thread_num() == 0) return;
    sigset_t set;
    sigemptyset(&set);
    const int process[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
                           SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH};
    for (int sig : process) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

// A pause inside a spin-wait loop, which tells the processor that the loop
// waits (it saves power and lets the other thread of the core run).
inline void relaxWhileSpinning() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// The requested count brought into [1, what OpenMP offers]: no more than
// the processors available to the process (omp_get_num_procs) and the
// thread limit (omp_get_thread_limit, OMP_THREAD_LIMIT). A request below 1
// gives 1; without OpenMP the answer is always 1.
inline int clampThreads(int requested) {
    if (requested < 1) return 1;
#ifdef _OPENMP
    int limit = omp_get_num_procs();
    int cap = omp_get_thread_limit();
    if (cap < limit) limit = cap;
    if (limit < 1) limit = 1;
    return requested < limit ? requested : limit;
#else
    return 1;
#endif
}

}  // namespace mirelta

#endif
