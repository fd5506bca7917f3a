#include "src/main/instance.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumorel::host {
namespace {

// Tests use names of their own, so they never meet a running program or each other.
std::string test_name(const char* what) {
    static std::atomic<int> counter{0};
    return "Global\\com.lumorel.instance.test." + std::to_string(::getpid()) + "." + what + "." +
           std::to_string(counter++);
}

// Whether some holder has the name right now, asked of the system directly.
bool name_is_held(const std::string& name) {
    const auto probe = os::create_instance_guard(name);
    if (probe.status == os::GuardStatus::created) os::close_instance_guard(probe.handle);
    return probe.status == os::GuardStatus::already_held;
}

TEST(InstanceMutexTest, ClaimTwiceHoldsOnceAndReleaseTwiceIsHarmless) {
    InstanceMutex m(test_name("twice"));
    EXPECT_FALSE(m.claimed());
    EXPECT_TRUE(m.claim());
    EXPECT_TRUE(m.claim());
    EXPECT_TRUE(m.claimed());
    EXPECT_TRUE(name_is_held(m.name()));
    m.release();
    EXPECT_FALSE(m.claimed());
    EXPECT_FALSE(name_is_held(m.name()));
    m.release();
    EXPECT_FALSE(m.claimed());
    // Claimed anew after the release.
    EXPECT_TRUE(m.claim());
    EXPECT_TRUE(name_is_held(m.name()));
}

TEST(InstanceMutexTest, ReleaseWithoutClaimDoesNothing) {
    InstanceMutex m(test_name("unclaimed"));
    m.release();
    EXPECT_FALSE(m.claimed());
    EXPECT_TRUE(m.claim());
}

TEST(InstanceMutexTest, AnotherHolderOfTheNameMakesTheClaimFail) {
    const std::string name = test_name("other");
    InstanceMutex first(name), second(name);
    ASSERT_TRUE(first.claim());
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.claimed());
    first.release();
    EXPECT_TRUE(second.claim());
}

// A claim refused because another user's process holds the name says whose it is; any
// later claim's outcome replaces that.
TEST(InstanceMutexTest, AClaimRefusedByAnotherUsersHolderNamesThatUser) {
    os::GuardStatus next = os::GuardStatus::other_user;
    GuardOps ops;
    ops.create = [&next](std::string_view) { return os::GuardResult{next, os::kNoGuard, 65534}; };
    ops.close = [](os::GuardHandle) {};
    InstanceMutex m("Global\\com.lumorel.instance", ops);
    EXPECT_FALSE(m.claim());
    EXPECT_EQ(m.other_user_holder(), 65534u);
    next = os::GuardStatus::already_held;
    EXPECT_FALSE(m.claim());
    EXPECT_EQ(m.other_user_holder(), std::nullopt) << "held by this user: a hand-over, not a refusal";
    InstanceMutex fresh(test_name("fresh"));
    EXPECT_EQ(fresh.other_user_holder(), std::nullopt);
}

TEST(InstanceMutexTest, AGuardThatCannotBeMadeIsNotAClaim) {
    InstanceMutex m(std::string(200, 'x'));  // longer than any address the system accepts
    EXPECT_FALSE(m.claim());
    EXPECT_FALSE(m.claimed());
}

TEST(InstanceMutexTest, ConcurrentClaimsCreateOneGuard) {
    InstanceMutex m(test_name("claims"));
    std::vector<std::thread> threads;
    std::atomic<int> answered_true{0};
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (m.claim()) ++answered_true;
        });
    go = true;
    for (auto& t : threads) t.join();
    // Had two threads made guards, the second would have found the name taken and failed.
    EXPECT_EQ(answered_true.load(), 8);
    EXPECT_TRUE(m.claimed());
    EXPECT_TRUE(name_is_held(m.name()));
}

TEST(InstanceMutexTest, ConcurrentReleasesCloseTheGuardOnce) {
    for (int round = 0; round < 200; ++round) {
        InstanceMutex m(test_name("releases"));
        ASSERT_TRUE(m.claim());
        std::atomic<bool> go{false};
        std::thread a([&] {
            while (!go.load()) std::this_thread::yield();
            m.release();
        });
        std::thread b([&] {
            while (!go.load()) std::this_thread::yield();
            m.release();
        });
        go = true;
        a.join();
        b.join();
        ASSERT_FALSE(m.claimed());
        ASSERT_FALSE(name_is_held(m.name()));
        ASSERT_TRUE(m.claim());
    }
}

// A claim racing a release: whatever order they take, afterwards the claimed flag must
// agree with what the system holds, and a claim that answered true must hold the name
// until the next release.
TEST(InstanceMutexTest, ClaimAndReleaseFromTwoThreadsStayConsistent) {
    InstanceMutex m(test_name("race"));
    for (int round = 0; round < 2000; ++round) {
        const bool start_claimed = round % 2 == 0;
        if (start_claimed) {
            ASSERT_TRUE(m.claim());
        } else {
            m.release();
        }
        std::atomic<int> ready{0};
        bool claim_answer = false;
        std::thread claimer([&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            claim_answer = m.claim();
        });
        std::thread releaser([&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            m.release();
        });
        claimer.join();
        releaser.join();
        ASSERT_TRUE(claim_answer) << "round " << round;
        ASSERT_EQ(m.claimed(), name_is_held(m.name())) << "round " << round;
        // Now single-threaded: a claim that answers true holds the name.
        ASSERT_TRUE(m.claim());
        ASSERT_TRUE(name_is_held(m.name())) << "round " << round;
    }
}

// A stand-in guard whose making or closing can be held at a gate, to stop one thread
// inside a claim or a release while another thread acts.
class GatedGuard {
public:
    GuardOps ops() {
        return {[this](std::string_view) { return create(); }, [this](os::GuardHandle h) { close(h); }};
    }
    void hold_create() { set(hold_create_, true); }
    void hold_close() { set(hold_close_, true); }
    void open_gates() {
        set(hold_create_, false);
        set(hold_close_, false);
    }
    void wait_inside() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return inside_; });
    }
    int created() {
        std::lock_guard lock(mu_);
        return created_;
    }
    int closed() {
        std::lock_guard lock(mu_);
        return closed_;
    }
    bool held() {
        std::lock_guard lock(mu_);
        return held_;
    }

private:
    void set(bool& flag, bool value) {
        std::lock_guard lock(mu_);
        flag = value;
        cv_.notify_all();
    }
    os::GuardResult create() {
        std::unique_lock lock(mu_);
        inside_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !hold_create_; });
        inside_ = false;
        if (held_) return {os::GuardStatus::already_held, os::kNoGuard};
        held_ = true;
        return {os::GuardStatus::created, static_cast<os::GuardHandle>(++created_)};
    }
    void close(os::GuardHandle) {
        std::unique_lock lock(mu_);
        inside_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !hold_close_; });
        inside_ = false;
        held_ = false;
        ++closed_;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool hold_create_ = false, hold_close_ = false, inside_ = false, held_ = false;
    int created_ = 0, closed_ = 0;
};

// Gives the other thread a moment to (wrongly) finish before the gate opens.
void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(InstanceMutexTest, AClaimWaitsForAReleaseUnderWayAndThenClaimsAnew) {
    GatedGuard guard;
    InstanceMutex m("gated", guard.ops());
    ASSERT_TRUE(m.claim());
    guard.hold_close();
    std::thread releaser([&] { m.release(); });
    guard.wait_inside();

    std::atomic<bool> answered{false};
    bool answer = false;
    std::thread claimer([&] {
        answer = m.claim();
        answered = true;
    });
    pause_briefly();
    // Answering now would claim a guard that is being closed.
    EXPECT_FALSE(answered.load());
    guard.open_gates();
    releaser.join();
    claimer.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(guard.closed(), 1);
    EXPECT_EQ(guard.created(), 2);
    EXPECT_TRUE(guard.held());
    EXPECT_TRUE(m.claimed());
}

TEST(InstanceMutexTest, AReleaseDuringAClaimTakesEffectAfterIt) {
    GatedGuard guard;
    InstanceMutex m("gated", guard.ops());
    guard.hold_create();
    bool answer = false;
    std::thread claimer([&] { answer = m.claim(); });
    guard.wait_inside();

    std::atomic<bool> released{false};
    std::thread releaser([&] {
        m.release();
        released = true;
    });
    pause_briefly();
    EXPECT_FALSE(released.load());
    guard.open_gates();
    claimer.join();
    releaser.join();
    EXPECT_TRUE(answer);
    // The release came second, so nothing stays held and the flag says so.
    EXPECT_EQ(guard.closed(), 1);
    EXPECT_FALSE(guard.held());
    EXPECT_FALSE(m.claimed());
}

TEST(InstanceMutexTest, TheProcessRecordUsesTheMachineWideName) {
    EXPECT_EQ(instance_mutex().name(), "Global\\com.lumorel.instance");
    EXPECT_EQ(&instance_mutex(), &instance_mutex());
}

// ---- A second process ---------------------------------------------------------------

constexpr const char* kChildNameVar = "LUMOREL_TEST_INSTANCE_NAME";
constexpr const char* kChildExpectVar = "LUMOREL_TEST_INSTANCE_EXPECT";

// Runs this test program again as a separate process that claims `name` and checks the
// answer against `expect`; gives the child's exit status.
int run_child_claim(const std::string& name, bool expect) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(std::string(kChildNameVar) + "=" + name);
    env_strings.push_back(std::string(kChildExpectVar) + "=" + (expect ? "1" : "0"));
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=InstanceChildProcess.ClaimsAsExpected";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceMutexTest, ASecondProcessCannotClaimWhileTheFirstHolds) {
    InstanceMutex m(test_name("process"));
    ASSERT_TRUE(m.claim());
    EXPECT_EQ(run_child_claim(m.name(), false), 0);
    m.release();
    EXPECT_EQ(run_child_claim(m.name(), true), 0);
    // The child has ended, so its claim went with it.
    EXPECT_TRUE(m.claim());
}

// Only does something when started by run_child_claim.
TEST(InstanceChildProcess, ClaimsAsExpected) {
    const char* name = std::getenv(kChildNameVar);
    const char* expect = std::getenv(kChildExpectVar);
    if (!name || !expect) GTEST_SKIP() << "runs only as the child of a second-process test";
    InstanceMutex m(name);
    EXPECT_EQ(m.claim(), std::string(expect) == "1");
}

}  // namespace
}  // namespace lumorel::host
