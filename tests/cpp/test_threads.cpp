// Teams of threads: who runs what, the barrier, the signal masks of the
// started threads, and a team in a forked child.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "threads.h"

namespace {

TEST(Team, EveryMemberRunsOnceAndTheSharesCoverTheItems) {
    for (int threads : {1, 2, 3, 7}) {
        const long n = 1001;
        std::vector<int> seen(threads, 0), owner(n, -1);
        const int team = mirelta::runTeam(threads, [&](const mirelta::TeamMember &m) {
            seen[m.me]++;
            EXPECT_EQ(m.team, threads);
            for (long i = m.firstOf(n); i < m.lastOf(n); i++) owner[i] = m.me;
        });
        EXPECT_EQ(team, threads);
        for (int t = 0; t < threads; t++) EXPECT_EQ(seen[t], 1) << threads;
        for (long i = 1; i < n; i++) ASSERT_LE(owner[i - 1], owner[i]);
        EXPECT_EQ(owner[0], 0);
        EXPECT_EQ(owner[n - 1], threads - 1);
    }
}

// Each round every member adds its number into the round's sum, meets
// the others, and checks that all of them added: a member that left the
// barrier early would see a partial sum.
TEST(Team, NoMemberPassesTheBarrierBeforeAllArrive) {
    const int threads = 6, rounds = 2000;
    std::vector<std::atomic<int>> sum(rounds);
    std::atomic<int> wrong{0};
    mirelta::runTeam(threads, [&](const mirelta::TeamMember &m) {
        for (int r = 0; r < rounds; r++) {
            sum[r].fetch_add(m.me + 1);
            m.barrier();
            if (sum[r].load() != threads * (threads + 1) / 2) wrong++;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// The started threads block the process signals, so that the host's
// handler on the calling thread gets them; the caller's mask stays as it
// was.
TEST(Team, SignalsAreLeftToTheCallingThread) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    ASSERT_FALSE(sigismember(&before, SIGINT));
    std::vector<int> blocked(4, -1);
    mirelta::runTeam(4, [&](const mirelta::TeamMember &m) {
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        blocked[m.me] = sigismember(&now, SIGINT) + sigismember(&now, SIGTERM);
    });
    EXPECT_EQ(blocked[0], 0);
    for (int t = 1; t < 4; t++) EXPECT_EQ(blocked[t], 2) << "thread " << t;
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_FALSE(sigismember(&after, SIGINT));
}

// A child forked after the parent ran teams runs a team of its own to the
// end: it never waits for threads of the parent's. The child has ten
// seconds (alarm) and reports by its exit status.
TEST(Team, AForkedChildRunsItsOwnTeam) {
    std::atomic<long> total{0};
    auto work = [&](const mirelta::TeamMember &m) {
        for (int r = 0; r < 100; r++) m.barrier();
        total += m.me + 1;
    };
    mirelta::runTeam(4, work);
    ASSERT_EQ(total.load(), 10);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);
        total = 0;
        const int team = mirelta::runTeam(4, work);
        _exit(team == 4 && total.load() == 10 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
