// The asynchronous runtime: worker threads for tasks that sleep or block (the start-up
// show, the close guard, whole-file reads and writes), a monotonic clock, and sleeps
// that end early when the runtime stops, so shutting down never waits out a timer.
//
// Workers are started on demand, up to a limit, so a sleeping task never holds up the
// next one. Work that touches GTK goes back to the main loop with post_to_main_loop.
//
// Once every worker has been idle for a moment after some work, the last one to go idle
// hands the allocator's free memory back to the system: whole-file reads and writes pass
// large transient buffers through each worker's own allocation arena, which keeps the
// freed pages resident otherwise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumorel::shell {

class Runtime {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  // How long every worker stays idle after some work before free memory is handed back.
  static constexpr Clock::duration kReleaseAfterIdle = std::chrono::seconds(1);

  explicit Runtime(std::size_t max_workers = default_max_workers());
  ~Runtime();  // stop()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a task; it runs on a worker. After stop() the task is dropped.
  void spawn(Task task);

  // Blocks the calling task; false when the runtime stopped meanwhile (the task
  // should then return without doing its work).
  bool sleep_for(Clock::duration duration);
  bool sleep_until(Clock::time_point deadline);

  static Clock::time_point now() { return Clock::now(); }
  bool stopping() const;

  // Wakes every sleeper, drops queued tasks and joins the workers. Idempotent; must
  // not be called from a task.
  void stop();

  std::size_t worker_count() const;
  static std::size_t default_max_workers();

  // How many times free memory was handed back so far.
  std::size_t releases() const;

 private:
  void work();
  // Waits until every worker has been idle for kReleaseAfterIdle since the last task
  // ended, then hands free memory back (unless a task or stop came meanwhile).
  void release_when_idle(std::unique_lock<std::mutex>& lock);

  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable queue_cv_;  // new task or stop
  std::condition_variable sleep_cv_;  // stop only
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool release_due_ = false;  // a task ended since free memory was last handed back
  std::size_t releases_ = 0;
};

}  // namespace lumorel::shell
