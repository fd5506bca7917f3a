#include "src/main/close_guard.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <string>
#include <vector>

namespace lumorel::app {
namespace {

using Clock = CloseWait::Clock;
using std::chrono::milliseconds;

// The close task on a clock that moves only when the task sleeps. `confirm_at` is when
// the page's confirm_close lands (never, when unset).
struct FakeClose {
    Clock::time_point start{};
    Clock::time_point clock{};
    std::optional<milliseconds> confirm_at;
    std::optional<milliseconds> stop_at;  // the runtime stops
    bool allowed = false;
    std::vector<std::string> log;
    std::vector<milliseconds> checks;

    milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(clock - start); }

    CloseWait wait() {
        CloseWait w;
        w.close_allowed = [this] {
            checks.push_back(elapsed());
            if (confirm_at && elapsed() >= *confirm_at) allowed = true;
            return allowed;
        };
        w.now = [this] { return clock; };
        w.sleep = [this](Clock::duration d) {
            EXPECT_EQ(d, kCloseCheckInterval);
            if (stop_at && elapsed() + d >= *stop_at) return false;
            clock += d;
            return true;
        };
        w.destroy_window = [this] { log.push_back("destroy@" + std::to_string(elapsed().count())); };
        w.force_close = [this] {
            allowed = true;
            log.push_back("force@" + std::to_string(elapsed().count()));
        };
        return w;
    }
    CloseOutcome run() { return wait_then_close(wait(), start); }
};

TEST(CloseGuardTest, APageThatConfirmsIsClosedAtTheNextCheck) {
    FakeClose f;
    f.confirm_at = milliseconds(3);
    EXPECT_EQ(f.run(), CloseOutcome::confirmed);
    EXPECT_EQ(f.log, std::vector<std::string>{"destroy@50"});

    FakeClose already;
    already.allowed = true;  // confirm_close landed before the first check
    EXPECT_EQ(already.run(), CloseOutcome::confirmed);
    EXPECT_EQ(already.log, std::vector<std::string>{"destroy@0"});
}

TEST(CloseGuardTest, APageThatNeverConfirmsIsClosedByForceAtFiveSeconds) {
    FakeClose f;
    EXPECT_EQ(f.run(), CloseOutcome::forced);
    EXPECT_EQ(f.log, (std::vector<std::string>{"force@5000", "destroy@5000"}));
    // Every 50 ms from the event on; the check at 4950 ms (4 whole seconds) still sleeps.
    ASSERT_EQ(f.checks.size(), 101u);
    for (std::size_t i = 0; i < f.checks.size(); ++i) EXPECT_EQ(f.checks[i], milliseconds(50 * i));
}

TEST(CloseGuardTest, TheLimitCountsWholeSecondsFromTheEventNotFromTheFirstCheck) {
    // The task's first check comes 30 ms after the event left (a busy worker).
    FakeClose f;
    f.clock = f.start + milliseconds(30);
    EXPECT_EQ(f.run(), CloseOutcome::forced);
    EXPECT_EQ(f.log.front(), "force@5030");
    EXPECT_EQ(f.checks.back(), milliseconds(5030));
    EXPECT_EQ(f.checks[f.checks.size() - 2], milliseconds(4980)) << "4.98 s still waits once more";
}

TEST(CloseGuardTest, AConfirmationJustBeforeTheLimitWins) {
    FakeClose f;
    f.confirm_at = milliseconds(4990);
    EXPECT_EQ(f.run(), CloseOutcome::confirmed);
    EXPECT_EQ(f.log, std::vector<std::string>{"destroy@5000"});
}

TEST(CloseGuardTest, AStoppingRuntimeEndsTheTaskWithoutActing) {
    FakeClose f;
    f.stop_at = milliseconds(1000);
    EXPECT_EQ(f.run(), CloseOutcome::abandoned);
    EXPECT_TRUE(f.log.empty());
}

// The limit is timed on the main loop, so a runtime whose every worker is busy (a page's
// flood of file calls) does not hold it up.
TEST(CloseGuardTest, TheMainLoopTimerForcesTheCloseWhileEveryWorkerIsBusy) {
    shell::Runtime runtime(2);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    for (int i = 0; i < 1000; ++i) {
        runtime.spawn([&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        });
    }
    FakeClose f;
    f.clock = f.start + milliseconds(5001);  // the check after the limit
    start_close_timer(f.wait(), f.start, [&] { return true; });
    for (int i = 0; i < 200 && f.log.empty(); ++i) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(f.log, (std::vector<std::string>{"force@5001", "destroy@5001"}));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    runtime.stop();
}

TEST(CloseGuardTest, ATimerWhoseRequestIsNoLongerHeldEndsWithoutActing) {
    FakeClose f;
    f.clock = f.start + milliseconds(6000);
    bool held = false;
    bool asked = false;
    start_close_timer(f.wait(), f.start, [&] {
        asked = true;
        return held;
    });
    for (int i = 0; i < 200 && !asked; ++i) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(f.log.empty());
    EXPECT_FALSE(g_main_context_iteration(nullptr, FALSE)) << "the timer is gone";
}

}  // namespace
}  // namespace lumorel::app
