// Tests of the codec's process-wide pool of threads (pool.h): every index
// once, no more threads than asked or than the pool has, nested calls (a
// batch of jobs that each decode tiles) finishing, exceptions passed on, a
// child process after fork() that uses the pool and exits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hostlibs/fax/pool.h"

namespace {

// Counts the calls running at once and the most seen.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        int n = ++now;
        int seen = most.load();
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

// Long enough a call that the pool's threads overlap.
void briefWork() {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(PoolTest, EveryIndexRunsOnceOnNoMoreThreadsThanAsked) {
    struct Case {
        size_t count;
        int maxThreads;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {200, 1}, {200, 2}, {200, 3}, {200, 0}, {200, -5}};
    const int poolThreads = faxPoolThreads();
    ASSERT_GE(poolThreads, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " indices, at most " << c.maxThreads);
        std::vector<std::atomic<int>> calls(c.count);
        Concurrency concurrency;
        fax::parallelFor(c.count, c.maxThreads, [&](size_t i) {
            concurrency.enter();
            ++calls[i];
            briefWork();
            concurrency.leave();
        });
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(calls[i].load(), 1) << "index " << i;
        }
        int limit = c.maxThreads < 1 ? poolThreads : std::min(c.maxThreads, poolThreads);
        EXPECT_LE(concurrency.most.load(), limit);
    }
}

TEST(PoolTest, NestedCallsFinishWithinThePool) {
    // A batch of jobs, each of which runs work of its own on the pool, from
    // several threads of the host at once.
    constexpr size_t kJobs = 24, kInner = 40;
    std::vector<std::atomic<int>> calls(kJobs * kInner);
    Concurrency concurrency;
    auto batch = [&](size_t first, size_t count) {
        fax::parallelFor(count, 0, [&](size_t job) {
            fax::parallelFor(kInner, 0, [&](size_t i) {
                concurrency.enter();
                ++calls[(first + job) * kInner + i];
                briefWork();
                concurrency.leave();
            });
        });
    };
    std::thread other(batch, 0, kJobs / 2);
    batch(kJobs / 2, kJobs / 2);
    other.join();
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].load(), 1) << "index " << i;
    }
    // The pool's threads and the two callers.
    EXPECT_LE(concurrency.most.load(), faxPoolThreads() + 1);
}

TEST(PoolTest, AnExceptionReachesTheCallerOnceEveryCallHasEnded) {
    std::atomic<int> running{0};
    std::atomic<int> runningAtEnd{-1};
    try {
        fax::parallelFor(64, 0, [&](size_t i) {
            ++running;
            briefWork();
            --running;
            if (i == 3) {
                throw std::runtime_error("index 3");
            }
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        runningAtEnd = running.load();
        EXPECT_STREQ(e.what(), "index 3");
    }
    EXPECT_EQ(runningAtEnd.load(), 0);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CALSG4_POOL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CALSG4_POOL_TEST_SANITIZED 1
#endif

TEST(PoolTest, AChildAfterForkRunsWorkAndExits) {
#if defined(CALSG4_POOL_TEST_SANITIZED)
    // A sanitizer's runtime may hold its own locks in the threads the fork
    // leaves behind (and its leak check at the child's exit stops the
    // world): the child can hang for reasons of the runtime's, not ours.
    GTEST_SKIP() << "fork with busy threads is not reliable under a sanitizer runtime";
#endif
    // The parent's threads are started and busy around the fork.
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) {
            fax::parallelFor(64, 0, [](size_t) { briefWork(); });
        }
    });
    fax::parallelFor(64, 0, [](size_t) { briefWork(); });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Work on the child's own threads, then a normal exit, which stops
        // and joins them.
        std::vector<std::atomic<int>> calls(256);
        fax::parallelFor(calls.size(), 0, [&](size_t i) {
            ++calls[i];
            briefWork();
        });
        bool once = std::all_of(calls.begin(), calls.end(), [](auto &c) { return c == 1; });
        std::exit(once ? 0 : 1);
    }
    stop = true;
    busy.join();
    // At most 20 s, then the child counts as hung.
    int status = 0;
    pid_t done = 0;
    for (int tries = 0; tries < 2000 && done == 0; ++tries) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
