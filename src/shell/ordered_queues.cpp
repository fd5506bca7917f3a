/*
 * Under the mutex, run lets a task either claim its key or join the key's list; the claiming
 * worker later takes the list over in drain. Tasks run with the mutex released, so one may itself
 * call run.
 */
#include "src/shell/ordered_queues.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace lumorel::shell {
namespace {

// A task that throws must not stop the ones waiting after it.
void run_guarded(const OrderedQueues::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[ordered-queues] a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[ordered-queues] a task failed\n");
  }
}

}  // namespace

void OrderedQueues::run(const std::string& key, Task task, const Spawn& spawn) {
  {
    std::lock_guard lock(mutex_);
    auto [it, idle] = waiting_.try_emplace(key);
    if (!idle) {
      it->second.push_back(std::move(task));
      return;
    }
  }
  spawn([this, key, task = std::move(task)] {
    run_guarded(task);
    drain(key);
  });
}

void OrderedQueues::drain(const std::string& key) {
  for (;;) {
    Task next;
    {
      std::lock_guard lock(mutex_);
      auto it = waiting_.find(key);
      if (it == waiting_.end()) return;
      // The check and the erase share one lock: a task handed over meanwhile is either seen here
      // or finds its key idle.
      if (it->second.empty()) {
        waiting_.erase(it);
        return;
      }
      next = std::move(it->second.front());
      it->second.pop_front();
    }
    run_guarded(next);
  }
}

}  // namespace lumorel::shell
