// The host's half of the close handshake. A request to close the window is held back:
// the page is sent "flush-before-close", writes its data and answers with confirm_close,
// which destroys the window. When the page has not confirmed within five seconds, the
// host closes by force (lock files removed, instance released, window destroyed).
//
// The time limit is a main-loop timer, so no queue of other work (the page's file calls
// on the runtime's workers) can hold it up. A page whose close-time write failed may ask
// to keep the window open: that ends the limits of the requests held so far, and the
// next close request starts a new one. A close that the system asked for (a signal, the
// session's end) has nobody to answer, so it is never kept open.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "src/shell/app.h"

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

 private:
  std::atomic<bool> unattended_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::mutex mutex_;
  std::vector<std::function<void()>> waiting_;
};

inline constexpr const char* kFlushBeforeCloseEvent = "flush-before-close";
inline constexpr auto kCloseCheckInterval = std::chrono::milliseconds(50);
// The wait ends at the first check at which the whole seconds since the event exceed this.
inline constexpr std::chrono::seconds::rep kCloseWaitSeconds = 4;

// What the close task acts on; the application's own unless a test stands in.
struct CloseWait {
    using Clock = std::chrono::steady_clock;
    std::function<bool()> close_allowed;
    std::function<Clock::time_point()> now;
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
