// The asynchronous runtime: worker threads for tasks that sleep or block (the start-up
// show, the close guard, whole-file reads and writes), a monotonic clock, and sleeps
// that end early when the runtime stops, so shutting down never waits out a timer.
//
// Workers are started on demand, up to a limit, so a sleeping task never holds up the
// next one. Work that touches GTK goes back to the main loop with post_to_main_loop.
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

 private:
  void work();

  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable queue_cv_;  // new task or stop
  std::condition_variable sleep_cv_;  // stop only
  std::deque<Task> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace lumorel::shell
