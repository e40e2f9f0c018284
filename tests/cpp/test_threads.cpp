// Teams of threads: who runs what, the barrier, a team held for the steps
// of one driver, the signal masks of the started threads, and a team in a
// forked child.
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

// A team held for a driver's steps: every step is run by every member,
// each claims work from a list that starts again at 0, and the driver
// reads a step's whole result as soon as next() returns. Each step's
// items are claimed exactly once; the driver chooses the next step from
// the last one's sum, as an optimiser does.
TEST(Team, HeldStepsRunOnEveryMemberAndFinishBeforeNextReturns) {
    for (int threads : {1, 2, 5}) {
        const long items = 97;
        std::vector<std::atomic<int>> claimed(items);
        std::vector<int> runs(threads, 0);
        long scale = 1;
        std::atomic<long> sum{0};
        std::vector<long> sums;
        const int team = mirelta::runTeamSteps(
            threads,
            [&](const mirelta::TeamMember &m) {
                runs[m.me]++;
                for (long i = m.claim(1); i < items; i = m.claim(1)) {
                    claimed[i]++;
                    sum += scale * (i + 1);
                }
            },
            [&](auto &next) {
                for (int step = 0; step < 50; step++) {
                    sum = 0;
                    for (auto &c : claimed) c = 0;
                    next();
                    for (long i = 0; i < items; i++) ASSERT_EQ(claimed[i].load(), 1) << step;
                    sums.push_back(sum.load());
                    scale = sum.load() % 7 + 1;
                }
            });
        EXPECT_EQ(team, threads);
        for (int t = 0; t < threads; t++) EXPECT_EQ(runs[t], 50) << threads;
        // The sums follow the chain of scales the driver chose.
        long expect = 1;
        for (long s : sums) {
            EXPECT_EQ(s, expect * items * (items + 1) / 2);
            expect = s % 7 + 1;
        }
    }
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
