// The host's half of the close handshake. A request to close the window is held back:
// the page is sent "flush-before-close", writes its data and answers with confirm_close,
// which destroys the window. When the page has not confirmed once more than four whole
// seconds have passed since the event, the host closes by force (lock files removed,
// instance released, window destroyed), unless the page is still writing: a large store
// takes longer than that to write, and forcing the close mid-write loses the change it
// carries. So past the four seconds the close waits for as long as the page's file
// writes keep coming, each within two seconds of the last (or one is under way), and never
// longer than a minute from the event. A silent or hung page is closed at the four
// seconds as before; a page that writes forever, at the minute. A page whose write works
// long between two file calls (sealing a large change) says that it moves on with
// close_progress, a heartbeat that counts as a file write here.
//
// The time limit is a main-loop timer, so no queue of other work (the page's file calls
// on the runtime's workers) can hold it up; the file plug-in records its writes in the
// application's FileWriteActivity, which the timer reads. A page whose close-time write
// failed may ask to keep the window open: that ends the limits of the requests held so
// far, and the next close request starts a new one. A close that the system asked for (a
// signal, the session's end) has nobody to answer, so it is never kept open; it waits by
// the same rule (the session manager's answer has a bound of its own, in the os layer).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "src/shell/app.h"
#include "src/shell/fs_plugin.h"

namespace lumorel::app {

// The close guard's shared record, one in the application's managed state.
class CloseRequests {
 public:
  // The close under way was asked for by the system: nobody is there to answer.
  void mark_unattended() { unattended_.store(true); }
  bool unattended() const { return unattended_.load(); }

  // Ends the time limits of the requests held so far (the window stays open).
  void keep_open() { generation_.fetch_add(1); }
  std::uint64_t generation() const { return generation_.load(); }

  // `done` runs once the close has been written, or its limit has passed.
  void when_closed(std::function<void()> done);
  void closed();

  // The page's heartbeat: its close-time write moved on at `at`.
  void note_progress(std::chrono::steady_clock::time_point at);
  // Whether a heartbeat came within `quiet` before `now`.
  bool progressed(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration quiet) const;

 private:
  std::atomic<std::chrono::steady_clock::rep> progress_{std::chrono::steady_clock::time_point::min().time_since_epoch().count()};
  std::atomic<bool> unattended_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::mutex mutex_;
  std::vector<std::function<void()>> waiting_;
};

inline constexpr const char* kFlushBeforeCloseEvent = "flush-before-close";
inline constexpr auto kCloseCheckInterval = std::chrono::milliseconds(50);
// The wait ends at the first check at which the whole seconds since the event exceed this,
inline constexpr std::chrono::seconds::rep kCloseWaitSeconds = 4;
// unless the page's file writes came within this before the check, or one is under way,
inline constexpr auto kCloseWriteQuiet = std::chrono::seconds(2);
// and it ends at the first check this long after the event, writes or not.
inline constexpr auto kCloseWaitCap = std::chrono::seconds(60);

// What the close task acts on; the application's own unless a test stands in.
struct CloseWait {
    using Clock = std::chrono::steady_clock;
    std::function<bool()> close_allowed;
    std::function<Clock::time_point()> now;
    // Whether the page's file writes (or its heartbeats) are under way, or came within
    // kCloseWriteQuiet before `now`; none counts as silent.
    std::function<bool(Clock::time_point now)> writing;
    // False when the runtime is stopping: the task then ends without acting.
    std::function<bool(Clock::duration)> sleep;
    std::function<void()> destroy_window;
    // Lock files removed, instance released, closes allowed.
    std::function<void()> force_close;
};

enum class CloseOutcome { confirmed, forced, abandoned };

// One check of a held-back close, `start` being the moment the event went out: nothing
// while it should wait longer, else what it did.
std::optional<CloseOutcome> check_close(const CloseWait& wait, CloseWait::Clock::time_point start);

// Checks every kCloseCheckInterval from `start`, sleeping between checks.
CloseOutcome wait_then_close(const CloseWait& wait, CloseWait::Clock::time_point start);

// Checks every kCloseCheckInterval from `start` on a timer of the default main context
// (`wait.sleep` is not used), until a check acts or `held` gives false. Main thread.
void start_close_timer(CloseWait wait, CloseWait::Clock::time_point start, std::function<bool()> held);

// The window-event handler: holds back close requests until closes are allowed.
void on_close_requested(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// Sends the close event for window `label` and starts its time limit on the main loop.
// Main thread.
void close_after_flush(const shell::AppHandle& app, const std::string& label);

// A close the system asks for: marked unattended, then asked of window `label` the
// ordinary way. `done` runs once the close has been written or its limit has passed (at
// once when there is no window to close). Main thread.
void close_unattended(const shell::AppHandle& app, const std::string& label, std::function<void()> done);

}  // namespace lumorel::app
