// Teams of threads for the library's parallel steps, the meetings of a
// team's members, and the number of threads a step may use.
//
// A team lives for one call: the calling thread is its first member, the
// others are threads started for the call and joined before it returns.
// No thread outlives a call, so a process forked between two calls (R's
// parallel::mclapply, BiocParallel's MulticoreParam) starts its own team
// and never waits for threads that do not exist.
#ifndef MIRELTA_THREADS_H
#define MIRELTA_THREADS_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#define MIRELTA_POSIX_THREADS 1
#include <pthread.h>
#include <signal.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace mirelta {

// The most threads a team may have.
constexpr int kMaxTeam = 256;

// A pause inside a spin-wait loop, which tells the processor that the loop
// waits (it saves power and lets the other thread of the core run).
inline void relaxWhileSpinning() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Waits until ready() holds: spins first (the others are microseconds
// behind at most), then gives up the processor between looks, so that a
// thread the system has set aside (more threads than processors, other
// programs) gets to run instead of being waited for at full speed.
template <class Ready>
inline void waitUntil(Ready ready) {
    for (int looks = 0; !ready(); looks++) {
        if (looks < 4096)
            relaxWhileSpinning();
        else
            std::this_thread::yield();
    }
}

// What the members of one team share: the team's size, published when
// every thread has started, a barrier, and a counter of work handed out.
struct TeamShared {
    std::atomic<int> size{0};  // 0 until the team is known
    std::atomic<int> arrived{0};
    std::atomic<int> generation{0};
    std::atomic<long> next{0};
};

// One member of a team: its number (0 is the calling thread) and the
// team's size.
struct TeamMember {
    int me;
    int team;
    TeamShared *shared;

    // This member's equal share first ... last - 1 of n items, in member order.
    long firstOf(long n) const { return n * me / team; }
    long lastOf(long n) const { return n * (me + 1) / team; }
    // Every member waits here until all have arrived.
    void barrier() const {
        if (team == 1) return;
        const int gen = shared->generation.load(std::memory_order_acquire);
        if (shared->arrived.fetch_add(1, std::memory_order_acq_rel) == team - 1) {
            shared->arrived.store(0, std::memory_order_relaxed);
            shared->generation.store(gen + 1, std::memory_order_release);
            return;
        }
        waitUntil([&] { return shared->generation.load(std::memory_order_acquire) != gen; });
    }
    // The first of the next `chunk` items of the team's work list, handed
    // out to whichever member asks first.
    long claim(long chunk) const {
        return shared->next.fetch_add(chunk, std::memory_order_relaxed);
    }
};

template <class Body>
struct TeamStart {
    Body *body;
    TeamShared *shared;
    int me;
};

#ifdef MIRELTA_POSIX_THREADS
template <class Body>
void *teamThreadMain(void *arg) {
    const TeamStart<Body> *start = static_cast<const TeamStart<Body> *>(arg);
    TeamShared *shared = start->shared;
    waitUntil([&] { return shared->size.load(std::memory_order_acquire) != 0; });
    (*start->body)(TeamMember{start->me, shared->size.load(std::memory_order_acquire), shared});
    return nullptr;
}

// The process-directed signals that the host handles on the calling
// thread: a team's other threads are started with them blocked, so that
// an interrupt (SIGINT) is never handed to a thread that ignores it.
inline void processSignals(sigset_t *set) {
    sigemptyset(set);
    const int process[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
                           SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH};
    for (int sig : process) sigaddset(set, sig);
}
#endif

// Runs body(member) on a team of up to `threads` members (1 ...
// kMaxTeam): the calling thread is member 0. Where the system refuses a
// thread, the team is the threads it did start. The body must not call the
// host's error paths: every member returns normally. Returns the team's
// size.
template <class Body>
int runTeam(int threads, Body body) {
    TeamShared shared;
    if (threads > kMaxTeam) threads = kMaxTeam;
    int started = 0;
#ifdef MIRELTA_POSIX_THREADS
    pthread_t ids[kMaxTeam];
    TeamStart<Body> starts[kMaxTeam];
    if (threads > 1) {
        sigset_t blocked, callers;
        processSignals(&blocked);
        pthread_sigmask(SIG_BLOCK, &blocked, &callers);
        for (int t = 1; t < threads; t++) {
            starts[started] = TeamStart<Body>{&body, &shared, t};
            if (pthread_create(&ids[started], nullptr, teamThreadMain<Body>,
                               &starts[started]) != 0)
                break;
            started++;
        }
        pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    }
#endif
    const int team = started + 1;
    shared.size.store(team, std::memory_order_release);
    body(TeamMember{0, team, &shared});
#ifdef MIRELTA_POSIX_THREADS
    for (int t = 0; t < started; t++) pthread_join(ids[t], nullptr);
#endif
    return team;
}

// Runs drive(next) on the calling thread with a team of up to `threads`
// members held for it: each call of next() runs step(member) on every
// member, with the team's work counter (claim) starting again at 0, and
// returns when all have finished. Between steps the others wait, spinning
// and then yielding the processor, so drive's own work between steps
// should be short. An iterative method whose every step is a pass over
// the genes (an optimiser's evaluations) so starts its threads once, not
// once a step. drive must return normally: the team is joined only then.
// Returns the team's size.
template <class Step, class Drive>
int runTeamSteps(int threads, Step step, Drive drive) {
    std::atomic<long> posted{0};
    std::atomic<bool> done{false};
    return runTeam(threads, [&](const TeamMember &member) {
        if (member.me == 0) {
            auto next = [&] {
                // Every other member waits for the post: none claims work now.
                member.shared->next.store(0, std::memory_order_relaxed);
                posted.fetch_add(1, std::memory_order_release);
                step(member);
                member.barrier();
            };
            drive(next);
            done.store(true, std::memory_order_relaxed);
            posted.fetch_add(1, std::memory_order_release);
            return;
        }
        for (long seen = 0;;) {
            long now = seen;
            waitUntil([&] { return (now = posted.load(std::memory_order_acquire)) != seen; });
            seen = now;
            if (done.load(std::memory_order_relaxed)) return;
            step(member);
            member.barrier();
        }
    });
}

// Meetings of the members of a team, one per step, through stamped slots:
// a member writes what it hands over for step s, stamps its slot of s's
// parity with s (release), then waits until every member's slot of that
// parity shows s (acquire) and reads what the others handed over. A slot
// is `stride` ints (a multiple of 16, so 64 bytes, on lines of its own),
// its stamp first and then whatever the caller keeps there. By parity: a
// member writes the slots (and what it hands over) of a parity again two
// steps on, when every member has read them, since each has stamped the
// step in between after reading.
struct Meeting {
    int *slots;  // 2 * team slots of stride ints, 64-byte aligned
    int stride;
    int team;
    int me;  // this member's number in the team

    int *slot(int step, int member) const {
        return slots + (static_cast<long>(step % 2) * team + member) * stride;
    }
    // This member's equal share first ... last - 1 of n items, in member order.
    int firstOf(int n) const { return static_cast<int>(static_cast<long>(n) * me / team); }
    int lastOf(int n) const { return static_cast<int>(static_cast<long>(n) * (me + 1) / team); }
    void arrive(int step) const {
        __atomic_store_n(slot(step, me), step, __ATOMIC_RELEASE);
    }
    // Each look reads every stamp, so their transfers between cores overlap.
    void waitForAll(int step) const {
        const int *first = slot(step, 0);
        waitUntil([&] {
            bool ready = true;
            for (int t = 0; t < team; t++)
                ready &= __atomic_load_n(first + t * stride, __ATOMIC_ACQUIRE) == step;
            return ready;
        });
    }
};

// The meeting of a member's team over `slots` (meetingSlots).
inline Meeting meetingOf(const TeamMember &member, int *slots, int stride) {
    return Meeting{slots, stride, member.team, member.me};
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

// The processors this process may run on: its affinity mask where the
// system has one (taskset, a container's cpuset), else every processor
// the machine has; at least 1.
inline int availableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// The members worth starting for `items` items of work, when a member
// pays for its start (tens of microseconds on some systems, more under
// load) only with at least `perMember` of them: no more than `threads`,
// at least 1. A team's results never depend on its size, so this decides
// only the time.
inline int teamForWork(int threads, double items, double perMember) {
    const double worth = perMember > 0 ? items / perMember : threads;
    if (!(worth >= 2)) return 1;
    return worth < threads ? static_cast<int>(worth) : (threads > 1 ? threads : 1);
}

// The members of a team for nBlocks blocks of work shared among them: the
// request, no more than the blocks, at least 1.
inline int teamForBlocks(int threads, int nBlocks) {
    const int n = threads < nBlocks ? threads : nBlocks;
    return n > 1 ? n : 1;
}

// The user's bound on a program's threads, OMP_THREAD_LIMIT, where it is
// set to a whole number from 1 (as OpenMP reads it, blanks around it
// allowed); 0 where it is unset or anything else.
inline int environmentThreadLimit() {
    const char *v = std::getenv("OMP_THREAD_LIMIT");
    if (v == nullptr) return 0;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v) return 0;
    while (*end == ' ' || *end == '\t') end++;
    if (*end != '\0' || n < 1) return 0;
    return n < kMaxTeam ? static_cast<int>(n) : kMaxTeam;
}

// The requested count brought into [1, the processors available to the
// process], no more than OMP_THREAD_LIMIT where it is set, and no more
// than kMaxTeam. A request below 1 gives 1.
inline int clampThreads(int requested) {
    if (requested < 1) return 1;
    int limit = availableProcessors();
    if (limit > kMaxTeam) limit = kMaxTeam;
    const int bound = environmentThreadLimit();
    if (bound > 0 && bound < limit) limit = bound;
    return requested < limit ? requested : limit;
}

}  // namespace mirelta

#endif
