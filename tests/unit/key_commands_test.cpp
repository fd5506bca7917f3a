/*
 * Runs answer_key_command_later against the default GLib main loop and checks both outcomes of a
 * command: the work finishes within its limit, or the limit passes first. The work runs on another
 * thread, while each test turns the loop itself through run_until and collects the answers in a
 * plain vector. Flags shared with the work are atomic for that reason.
 */
#include "src/main/key_commands.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lumorel::app {
namespace {

using std::chrono::milliseconds;

// Runs the main loop until `replies` holds `n` answers (or a generous number of rounds).
void run_until(const std::vector<nlohmann::json>& replies, std::size_t n) {
    // TRUE makes each round block until a source is ready, so 2000 bounds the number of wake-ups,
    // not the time spent.
    for (int i = 0; i < 2000 && replies.size() < n; ++i) g_main_context_iteration(nullptr, TRUE);
}

TEST(KeyCommandsTest, AnAnswerComesFromTheWorkOffTheMainThread) {
    std::vector<nlohmann::json> replies;
    const auto main_thread = std::this_thread::get_id();
    std::atomic<bool> off_main{false};
    answer_key_command_later(shell::Responder([&](const nlohmann::json& r) { replies.push_back(r); }),
                             [&] {
                                 off_main = std::this_thread::get_id() != main_thread;
                                 return KeyTextResult{true, "DP1:abc"};
                             },
                             milliseconds(60000));
    run_until(replies, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (nlohmann::json{{"ok", true}, {"value", "DP1:abc"}}));
    EXPECT_TRUE(off_main);
}

TEST(KeyCommandsTest, ASecretStoreThatHangsIsAnsweredWithTheTimeOutWhileTheMainLoopRuns) {
    std::vector<nlohmann::json> replies;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    answer_key_command_later(shell::Responder([&](const nlohmann::json& r) { replies.push_back(r); }),
                             [&] {
                                 while (!release) std::this_thread::sleep_for(milliseconds(5));
                                 finished = true;
                                 return KeyTextResult{true, "late"};
                             },
                             milliseconds(100));
    run_until(replies, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["ok"], false);
    EXPECT_EQ(replies[0]["error"], key_command_timeout_error(milliseconds(100)));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(replies[0]["error"].get<std::string>().rfind("系统密钥库无响应", 0), 0u);
    EXPECT_FALSE(finished) << "answered while the secret store still hangs";
    // The work holds references to this test's locals, so it must be let go and seen to finish
    // before they go out of scope.
    release = true;
    while (!finished) std::this_thread::sleep_for(milliseconds(5));
    // FALSE keeps these rounds from blocking, since no event is due if the late answer is dropped.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(replies.size(), 1u) << "the late answer is dropped";
}

}  // namespace
}  // namespace lumorel::app
