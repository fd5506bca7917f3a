// Tasks that must run one after another, in the order they were handed over, for each
// key, while tasks of different keys run side by side. The file plug-in queues a file's
// writes under its name: the page may then send several parts of one long text at once,
// and however the workers are scheduled, each part lands after the one sent before it.
//
// The first task of an idle key is spawned; a task handed over while its key is busy
// waits, and runs on the same worker once those before it have run.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace lumorel::shell {

class OrderedQueues {
 public:
  using Task = std::function<void()>;
  // Starts a task on a worker (the runtime's spawn).
  using Spawn = std::function<void(Task)>;

  OrderedQueues() = default;
  OrderedQueues(const OrderedQueues&) = delete;
  OrderedQueues& operator=(const OrderedQueues&) = delete;

  // Runs `task` once every task handed over earlier under `key` has run; `spawn` starts
  // it when the key is idle. Any thread.
  void run(const std::string& key, Task task, const Spawn& spawn);

 private:
  // Runs the tasks waiting under `key`, in order, until none is left.
  void drain(const std::string& key);

  std::mutex mutex_;
  // A key is present while a task of it runs; its list holds the tasks waiting after it.
  std::map<std::string, std::deque<Task>> waiting_;
};

}  // namespace lumorel::shell
