// The number of threads a parallel region may use.
//
// Compiles with and without OpenMP: without it every region runs on the
// calling thread alone.
#ifndef MIRELTA_THREADS_H
#define MIRELTA_THREADS_H

#include <cstdint>
#include <thread>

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

// Meetings of the threads of a team, one per step, through stamped slots:
// a thread writes what it hands over for step s, stamps its slot of s's
// parity with s (release), then waits until every thread's slot of that
// parity shows s (acquire) and reads what the others handed over. A slot
// is `stride` ints (a multiple of 16, so 64 bytes, on lines of its own),
// its stamp first and then whatever the caller keeps there. By parity: a
// thread writes the slots (and what it hands over) of a parity again two
// steps on, when every thread has read them, since each has stamped the
// step in between after reading. Waiting spins first (the others are
// microseconds behind at most) and then gives up the processor between
// looks, so that a thread the system has set aside (more threads than
// processors, other programs) gets to run instead of being waited for at
// full speed.
struct Meeting {
    int *slots;  // 2 * team slots of stride ints, 64-byte aligned
    int stride;
    int team;
    int me;  // this thread's number in the team

    int *slot(int step, int thread) const {
        return slots + (static_cast<long>(step % 2) * team + thread) * stride;
    }
    // This thread's equal share first ... last - 1 of n items, in thread order.
    int firstOf(int n) const { return static_cast<int>(static_cast<long>(n) * me / team); }
    int lastOf(int n) const { return static_cast<int>(static_cast<long>(n) * (me + 1) / team); }
    void arrive(int step) const {
        __atomic_store_n(slot(step, me), step, __ATOMIC_RELEASE);
    }
    // Each look reads every stamp, so their transfers between cores overlap.
    void waitForAll(int step) const {
        const int *first = slot(step, 0);
        for (int looks = 0;; looks++) {
            bool ready = true;
            for (int t = 0; t < team; t++)
                ready &= __atomic_load_n(first + t * stride, __ATOMIC_ACQUIRE) == step;
            if (ready) return;
            if (looks < 4096)
                relaxWhileSpinning();
            else
                std::this_thread::yield();
        }
    }
};

// The meeting of the calling thread's team, inside its parallel region.
inline Meeting meetingHere(int *slots, int stride) {
#ifdef _OPENMP
    return Meeting{slots, stride, omp_get_num_threads(), omp_get_thread_num()};
#else
    return Meeting{slots, stride, 1, 0};
#endif
}

// Ints of stride ints per slot for the meetings of up to `threads` threads,
// with room to align them.
inline long meetingInts(int threads, int stride) {
    return 2L * threads * stride + 16;
}

// The slots in `buffer` (meetingInts ints), aligned to 64 bytes, every
// stamp cleared for up to `threads` threads.
inline int *meetingSlots(int *buffer, int threads, int stride) {
    const std::uintptr_t misalign = reinterpret_cast<std::uintptr_t>(buffer) % 64;
    int *slots = buffer + (misalign ? (64 - misalign) / sizeof(int) : 0);
    for (int t = 0; t < 2 * threads; t++) slots[static_cast<long>(t) * stride] = -1;
    return slots;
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
