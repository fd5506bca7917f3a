/*
 * One mutex guards the queue, the workers and the stop flag, and is released while a task runs, so
 * tasks may spawn and sleep. Workers take tasks in order until stop sets the flag and wakes both
 * condition variables.
 */
#include "src/shell/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace lumorel::shell {

std::size_t Runtime::default_max_workers() {
  return std::max<std::size_t>(4, 2 * std::max(1u, std::thread::hardware_concurrency()));
}

Runtime::Runtime(std::size_t max_workers) : max_workers_(std::max<std::size_t>(1, max_workers)) {}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(Task task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // A notified worker counts as idle until it wakes, so idle_ is compared with the queue length:
  // with one idle worker and one task already queued, a second task gives 1 < 2 and starts a
  // thread.
  if (idle_ < queue_.size() && workers_.size() < max_workers_) {
    workers_.emplace_back([this] { work(); });
  } else {
    queue_cv_.notify_one();
  }
}

void Runtime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] task failed\n");
    }
    task = nullptr;  // release what the task captured outside the lock
    lock.lock();
  }
}

bool Runtime::sleep_for(Clock::duration duration) { return sleep_until(Clock::now() + duration); }

bool Runtime::sleep_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // wait_until returns the predicate's last value, true when stopping, hence the negation.
  return !sleep_cv_.wait_until(lock, deadline, [this] { return stopping_; });
}

bool Runtime::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void Runtime::stop() {
  // Both are swapped out so that joining happens without the lock, which the workers need in order
  // to leave.
  std::vector<std::thread> workers;
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
    dropped.swap(queue_);
  }
  queue_cv_.notify_all();
  sleep_cv_.notify_all();
  for (auto& w : workers) w.join();
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

}  // namespace lumorel::shell
