#include "src/main/close_guard.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include <string>
#include <vector>

namespace lumorel::app {
namespace {

using Clock = CloseWait::Clock;
using std::chrono::milliseconds;

// The close task on a clock that moves only when the task sleeps. `confirm_at` is when
// the page's confirm_close lands (never, when unset); `page` runs each time the clock
// has moved, and makes the page's file calls in `writes`.
struct FakeClose {
    Clock::time_point start{};
    Clock::time_point clock{};
    std::optional<milliseconds> confirm_at;
    std::function<void(FakeClose&)> page;
    shell::FileWriteActivity writes;
    CloseRequests requests;  // where the page's heartbeats land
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
        w.writing = [this](Clock::time_point now) {
            return writes.busy(now, kCloseWriteQuiet) || requests.progressed(now, kCloseWriteQuiet);
        };
        w.sleep = [this](Clock::duration d) {
            EXPECT_EQ(d, kCloseCheckInterval);
            if (stop_at && elapsed() + d >= *stop_at) return false;
            clock += d;
            if (page) page(*this);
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

    // One write call, answered at once.
    void write() {
        writes.started(clock);
        writes.finished(clock);
    }
};

// A page writing one part every `every` from `from` up to `until` (on and on, when unset).
std::function<void(FakeClose&)> writes_every(milliseconds every, milliseconds from,
                                             std::optional<milliseconds> until = std::nullopt) {
    return [=](FakeClose& f) {
        const auto t = f.elapsed();
        if (t >= from && (!until || t <= *until) && (t - from) % every == milliseconds(0)) f.write();
    };
}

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

// Past the four seconds, the close waits for a page whose file writes keep coming (each
// within two seconds of the last, or one under way), and never past the cap.
TEST(CloseGuardTest, APageStillWritingGetsMoreTimeUpToTheCap) {
    struct Case {
        const char* what;
        std::function<void(FakeClose&)> page;
        std::optional<milliseconds> confirm_at;
        std::vector<std::string> log;
    };
    const auto never = std::optional<milliseconds>{};
    const std::vector<Case> cases = {
        {"writes that ended before the limit do not extend it", writes_every(milliseconds(200), milliseconds(100),
                                                                             milliseconds(3000)),
         never, {"force@5000", "destroy@5000"}},
        {"writes every 200 ms until the page confirms at 9 s", writes_every(milliseconds(200), milliseconds(100)),
         milliseconds(9000), {"destroy@9000"}},
        {"writes that stop at 6 s: forced once two seconds have passed without one",
         writes_every(milliseconds(200), milliseconds(0), milliseconds(6000)), never, {"force@8050", "destroy@8050"}},
        {"writes 2.5 s apart are too far apart", writes_every(milliseconds(2500), milliseconds(0)), never,
         {"force@7050", "destroy@7050"}},
        {"writes that never end: forced at the cap", writes_every(milliseconds(200), milliseconds(0)), never,
         {"force@60000", "destroy@60000"}},
        {"one call under way from 4.5 s (a long flush to disk), then the confirmation at 20 s",
         [](FakeClose& f) {
             if (f.elapsed() == milliseconds(4500)) f.writes.started(f.clock);
             if (f.elapsed() == milliseconds(19900)) f.writes.finished(f.clock);
         },
         milliseconds(20000), {"destroy@20000"}},
        {"a call that never returns: forced at the cap",
         [](FakeClose& f) {
             if (f.elapsed() == milliseconds(4500)) f.writes.started(f.clock);
         },
         never, {"force@60000", "destroy@60000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClose f;
        f.page = c.page;
        f.confirm_at = c.confirm_at;
        EXPECT_EQ(f.run(), c.confirm_at ? CloseOutcome::confirmed : CloseOutcome::forced);
        EXPECT_EQ(f.log, c.log);
    }
}

// A page that works long between two file calls (sealing a large change) says so with its
// heartbeat: past the four seconds the close waits while heartbeats come, up to the cap.
TEST(CloseGuardTest, APageWhoseWriteMovesOnBetweenFileCallsIsWaitedFor) {
    const auto beats_every = [](milliseconds every, milliseconds until) {
        return [=](FakeClose& f) {
            if (f.elapsed() <= until && f.elapsed() % every == milliseconds(0)) f.requests.note_progress(f.clock);
        };
    };
    FakeClose confirmed;
    confirmed.page = beats_every(milliseconds(500), milliseconds(12000));
    confirmed.confirm_at = milliseconds(12000);
    EXPECT_EQ(confirmed.run(), CloseOutcome::confirmed);
    EXPECT_EQ(confirmed.log, std::vector<std::string>{"destroy@12000"});

    FakeClose stopped;
    stopped.page = beats_every(milliseconds(500), milliseconds(7000));
    EXPECT_EQ(stopped.run(), CloseOutcome::forced);
    EXPECT_EQ(stopped.log, (std::vector<std::string>{"force@9050", "destroy@9050"}));

    FakeClose forever;
    forever.page = beats_every(milliseconds(500), milliseconds(3600000));
    EXPECT_EQ(forever.run(), CloseOutcome::forced);
    EXPECT_EQ(forever.log.front(), "force@60000");

    // Heartbeats that came before the event do not count for it.
    FakeClose stale;
    stale.requests.note_progress(stale.start - std::chrono::seconds(30));
    EXPECT_EQ(stale.run(), CloseOutcome::forced);
    EXPECT_EQ(stale.log.front(), "force@5000");
}

TEST(CloseGuardTest, TheCapCountsFromTheEvent) {
    // The task's first check comes 30 ms after the event left; the page writes throughout.
    FakeClose f;
    f.clock = f.start + milliseconds(30);
    f.page = writes_every(milliseconds(10), milliseconds(0));
    EXPECT_EQ(f.run(), CloseOutcome::forced);
    EXPECT_EQ(f.log.front(), "force@60030");
    EXPECT_EQ(f.checks[f.checks.size() - 2], milliseconds(59980));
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
