/*
 * Checks that the runtime runs spawned tasks side by side, outlives a task that throws, and on
 * stop wakes sleepers and drops later tasks. Counter carries the signals from the tasks to the
 * test: a task adds under the mutex, and the waiting side sleeps on the condition variable until
 * the count is high enough.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "src/shell/runtime.h"

namespace lumorel::shell {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until a counter reaches a value.
class Counter {
 public:
  void add() {
    std::lock_guard lock(m_);
    ++n_;
    cv_.notify_all();
  }
  // A count above n also passes. False means that 20 seconds went by with the count still below n.
  bool wait_for(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return n_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

TEST(Runtime, RunsSpawnedTasks) {
  Runtime runtime;
  Counter done;
  for (int i = 0; i < 20; ++i) runtime.spawn([&] { done.add(); });
  EXPECT_TRUE(done.wait_for(20));
}

TEST(Runtime, BlockedTasksDoNotHoldUpOthers) {
  // Three tasks that each wait for all three to have started: they need three workers.
  Runtime runtime(3);
  Counter started;
  Counter finished;
  for (int i = 0; i < 3; ++i) {
    runtime.spawn([&] {
      started.add();
      // With two workers the third task could start only after one wait had run out, and finished
      // would stay below 3.
      if (started.wait_for(3)) finished.add();
    });
  }
  EXPECT_TRUE(finished.wait_for(3));
  EXPECT_LE(runtime.worker_count(), 3u);
}

TEST(Runtime, StopWakesSleepersAndTheirSleepReportsIt) {
  Runtime runtime;
  Counter asleep;
  std::atomic<int> result{-1};
  runtime.spawn([&] {
    asleep.add();
    result = runtime.sleep_for(24h) ? 1 : 0;
  });
  // The count rises just before the sleep begins, so stop may come first; the sleep has to report
  // false either way.
  ASSERT_TRUE(asleep.wait_for(1));
  runtime.stop();  // returns only once the sleeper has woken
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(runtime.stopping());
  EXPECT_FALSE(runtime.sleep_for(1h));
}

TEST(Runtime, ASleepThatRunsItsCourseReportsTrue) {
  Runtime runtime;
  const auto start = Runtime::now();
  EXPECT_TRUE(runtime.sleep_for(20ms));
  EXPECT_GE(Runtime::now() - start, 20ms);
}

TEST(Runtime, TasksAfterStopAreDropped) {
  Runtime runtime;
  runtime.stop();
  bool ran = false;
  runtime.spawn([&] { ran = true; });
  runtime.stop();
  EXPECT_FALSE(ran);
  EXPECT_EQ(runtime.worker_count(), 0u);
}

TEST(Runtime, AFailingTaskLeavesTheWorkerUsable) {
  Runtime runtime(1);
  Counter done;
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { done.add(); });
  EXPECT_TRUE(done.wait_for(1));
}

}  // namespace
}  // namespace lumorel::shell
