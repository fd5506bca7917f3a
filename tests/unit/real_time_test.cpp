// The bound on how long a real-time thread runs without blocking: the limits it sets,
// that it never raises a lower one, and that a real-time thread which only yields (as
// one waiting for the webview's allocator lock does) is signalled and can be made
// ordinary again. Each case runs in a child process, as the limits are the process's.
#include "src/shell/real_time.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace lumorel::shell {
namespace {

constexpr int kSkipped = 77;

// Runs `body` in a child process; its exit status, or -signal if a signal ended it.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(RealTimeRuns, SetsTheSoftAndHardLimits) {
  const int code = in_child([] {
    const rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_RTTIME, &open) != 0) return kSkipped;
    if (!bound_real_time_runs()) return 1;
    rlimit now{};
    if (::getrlimit(RLIMIT_RTTIME, &now) != 0) return 2;
    if (now.rlim_cur != kRealTimeRunSoftMicros) return 3;
    if (now.rlim_max != kRealTimeRunHardMicros) return 4;
    return 0;
  });
  if (code == kSkipped) GTEST_SKIP() << "RLIMIT_RTTIME cannot be opened here";
  EXPECT_EQ(code, 0);
}

TEST(RealTimeRuns, NeverRaisesALowerLimit) {
  const int code = in_child([] {
    const rlimit low{5'000, 50'000};
    if (::setrlimit(RLIMIT_RTTIME, &low) != 0) return 1;
    if (!bound_real_time_runs()) return 2;
    rlimit now{};
    if (::getrlimit(RLIMIT_RTTIME, &now) != 0) return 3;
    if (now.rlim_cur != 5'000 || now.rlim_max != 50'000) return 4;
    // A soft limit above the bound is lowered even where the hard one is already lower
    // than the bound's hard limit.
    const rlimit mixed{40'000, 50'000};
    if (::setrlimit(RLIMIT_RTTIME, &mixed) != 0) return 5;
    if (!bound_real_time_runs()) return 6;
    if (::getrlimit(RLIMIT_RTTIME, &now) != 0) return 7;
    if (now.rlim_cur != kRealTimeRunSoftMicros || now.rlim_max != 50'000) return 8;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

std::atomic<bool> g_signalled{false};

// What the webview does on SIGXCPU: makes its real-time threads ordinary.
void make_ordinary(int) {
  const sched_param none{};
  ::sched_setscheduler(0, SCHED_OTHER, &none);
  g_signalled.store(true);
}

TEST(RealTimeRuns, AYieldingRealTimeThreadIsSignalledAndMadeOrdinary) {
  const int code = in_child([] {
    if (!bound_real_time_runs()) return 1;
    struct sigaction action {};
    action.sa_handler = make_ordinary;
    ::sigemptyset(&action.sa_mask);
    if (::sigaction(SIGXCPU, &action, nullptr) != 0) return 2;
    const sched_param rr{5};
    if (::sched_setscheduler(0, SCHED_RR, &rr) != 0) return kSkipped;
    // Yields only, never blocks: without the bound it stays real-time for all of it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_signalled.load() && std::chrono::steady_clock::now() < end) ::sched_yield();
    if (!g_signalled.load()) return 3;
    if (::sched_getscheduler(0) != SCHED_OTHER) return 4;
    return 0;
  });
  if (code == kSkipped) GTEST_SKIP() << "this process may not make a thread real-time";
  // 3: never signalled; a negative code: a signal (SIGKILL at the hard limit) ended it.
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace lumorel::shell
