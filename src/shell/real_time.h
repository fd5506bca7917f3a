#pragma once
// How long a real-time thread of this process may run without blocking.
//
// The webview makes some of its threads real-time (SCHED_RR) where the system lets it:
// its message receivers among them. Its memory allocator's lock waits by yielding, and a
// real-time thread that yields never gives its processor to an ordinary one: when such a
// receiver waits for that lock while the main thread holds it on the same processor, the
// main thread does not run again until the kernel's real-time budget is spent, about
// 0.95 s of every second. With RLIMIT_RTTIME set, the kernel signals (SIGXCPU) a
// real-time thread that ran that long without blocking, and the webview then makes all of
// its real-time threads ordinary again: the wait ends within the soft limit.

#include <sys/resource.h>

namespace lumorel::shell {

// A real-time thread that runs this long without blocking is signalled (SIGXCPU).
inline constexpr rlim_t kRealTimeRunSoftMicros = 20'000;
// The hard limit (SIGKILL past it); the webview keeps a limit no higher than the real-time
// service's largest one (200 ms by default) as it is, where a higher one it would lower
// to that service's value for both limits.
inline constexpr rlim_t kRealTimeRunHardMicros = 200'000;

// Lowers this process's RLIMIT_RTTIME to the limits above (never raises either), before
// any thread of the webview exists; its own processes inherit it. False if the limit
// could not be read or set.
bool bound_real_time_runs();

}  // namespace lumorel::shell
