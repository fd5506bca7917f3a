// The file plug-in's write queues: parts of one file handed over together land in the
// order they were handed over, whatever order the workers run in, while another file's
// parts go on beside them.
#include "src/shell/ordered_queues.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/shell/fs_plugin.h"

namespace lumorel::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kAppData = 1;  // the page's BaseDirectory.AppData

class OrderedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumorel-ordered-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    plugin_.emplace(root_ / "com.lumorel");
    fs::create_directories(root_ / "com.lumorel" / "lumorel");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // One part of `name` as the page sends it: the first replaces the file, the others append.
  json part_args(const std::string& name, const std::string& data, bool first) const {
    json options{{"baseDir", kAppData}};
    if (!first) options["append"] = true;
    return json{{"path", "lumorel/" + name}, {"data", data}, {"options", options}};
  }

  // Hands one part over to the queues the way the plug-in does: under its file's key, the
  // write itself run by whichever worker `spawn` gives it.
  void hand_over(const std::string& name, const std::string& data, bool first, const OrderedQueues::Spawn& spawn) {
    json args = part_args(name, data, first);
    const std::string key = write_queue_key(args);
    queues_.run(key, [this, args = std::move(args)] {
      const auto scopes = authority_.decide("plugin:fs|write_text_file").scopes;
      const auto result = run_fs_command(plugin_->judge(), scopes, "write_text_file", args);
      std::lock_guard lock(mutex_);
      if (!result || !result->ok) failures_.push_back(args["data"].get<std::string>());
    }, spawn);
  }

  std::string read(const std::string& name) const {
    std::ifstream in(root_ / "com.lumorel" / "lumorel" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  CommandAuthority authority_ = CommandAuthority::for_app();
  fs::path root_;
  std::optional<FsPlugin> plugin_;
  OrderedQueues queues_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

TEST_F(OrderedWritesTest, PartsRunByWorkersInReverseOrderStillLandInOrder) {
  // Workers that take their tasks last first: every task spawned is held, then all of
  // them are run at once, each on a thread of its own, started newest first.
  std::mutex spawned_mutex;
  std::vector<OrderedQueues::Task> spawned;
  const OrderedQueues::Spawn hold = [&](OrderedQueues::Task t) {
    std::lock_guard lock(spawned_mutex);
    spawned.push_back(std::move(t));
  };
  const auto run_held_newest_first = [&] {
    std::vector<OrderedQueues::Task> tasks;
    {
      std::lock_guard lock(spawned_mutex);
      tasks.swap(spawned);
    }
    std::vector<std::thread> workers;
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) workers.emplace_back(*it);
    for (auto& w : workers) w.join();
  };

  std::string a, b;
  for (int i = 0; i < 8; ++i) {
    const std::string pa = "a" + std::to_string(i) + ";", pb = "b" + std::to_string(i) + ";";
    hand_over("a.txt", pa, i == 0, hold);
    hand_over("b.txt", pb, i == 0, hold);
    a += pa;
    b += pb;
  }
  // Each file's later parts wait behind its first instead of going to a worker of their own.
  EXPECT_EQ(spawned.size(), 2u);
  run_held_newest_first();
  EXPECT_EQ(read("a.txt"), a);
  EXPECT_EQ(read("b.txt"), b);

  // A file whose parts have all run is idle again: its next part takes a worker anew.
  hand_over("a.txt", "tail;", false, hold);
  EXPECT_EQ(spawned.size(), 1u);
  run_held_newest_first();
  EXPECT_EQ(read("a.txt"), a + "tail;");
  EXPECT_TRUE(failures_.empty());
}

TEST_F(OrderedWritesTest, PartsHandedOverWhileEarlierOnesRunLandInOrderOnBusyWorkers) {
  // Real threads that start after a delay of their own, so a worker spawned later may
  // start first; parts come while others run, and some while the file is idle.
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  unsigned seed = 7;
  const OrderedQueues::Spawn late = [&](OrderedQueues::Task t) {
    std::lock_guard lock(threads_mutex);
    const int delay_us = static_cast<int>(::rand_r(&seed) % 3000);
    threads.emplace_back([t = std::move(t), delay_us] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      t();
    });
  };
  const std::vector<std::string> files = {"c.txt", "d.txt", "e.txt"};
  std::vector<std::string> expected(files.size());
  for (int i = 0; i < 60; ++i) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::string part = std::to_string(i) + "-" + std::string(static_cast<std::size_t>(i % 7) * 512, 'x') + ";";
      hand_over(files[f], part, i == 0, late);
      expected[f] += part;
      // The first part creates the file the others append to: the page waits for it.
      if (i == 0) {
        std::vector<std::thread> first;
        {
          std::lock_guard lock(threads_mutex);
          first.swap(threads);
        }
        for (auto& t : first) t.join();
      }
    }
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(threads_mutex);
      running.swap(threads);
    }
    if (running.empty()) break;
    for (auto& t : running) t.join();
  }
  for (std::size_t f = 0; f < files.size(); ++f) EXPECT_EQ(read(files[f]), expected[f]) << files[f];
  EXPECT_TRUE(failures_.empty());
}

TEST(OrderedQueuesTest, ATaskThatThrowsDoesNotStopTheOnesAfterIt) {
  OrderedQueues queues;
  std::vector<OrderedQueues::Task> spawned;
  const OrderedQueues::Spawn hold = [&](OrderedQueues::Task t) { spawned.push_back(std::move(t)); };
  std::vector<int> ran;
  queues.run("k", [&] { ran.push_back(1); throw std::runtime_error("disk gone"); }, hold);
  queues.run("k", [&] { ran.push_back(2); }, hold);
  ASSERT_EQ(spawned.size(), 1u);
  spawned.front()();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  queues.run("k", [&] { ran.push_back(3); }, hold);
  EXPECT_EQ(spawned.size(), 2u) << "the key is idle again once its tasks have run";
}

TEST(OrderedQueuesTest, AFileIsQueuedUnderItsBaseDirectoryAndPath) {
  const auto key = [](json args) { return write_queue_key(args); };
  EXPECT_EQ(key({{"path", "lumorel/a"}, {"options", {{"baseDir", 1}}}}), key({{"path", "lumorel/a"}, {"options", {{"baseDir", 1}, {"append", true}}}}));
  EXPECT_NE(key({{"path", "lumorel/a"}, {"options", {{"baseDir", 1}}}}), key({{"path", "lumorel/b"}, {"options", {{"baseDir", 1}}}}));
  EXPECT_NE(key({{"path", "lumorel/a"}, {"options", {{"baseDir", 1}}}}), key({{"path", "lumorel/a"}, {"options", {{"baseDir", 2}}}}));
  EXPECT_NE(key({{"path", "lumorel/a"}}), key({{"path", "lumorel/a"}, {"options", {{"baseDir", 1}}}}));
}

}  // namespace
}  // namespace lumorel::shell
