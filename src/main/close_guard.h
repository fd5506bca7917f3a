// The host's half of the close handshake. A request to close the window is held back:
// the page is sent "flush-before-close", writes its data and answers with confirm_close,
// which destroys the window. When the page has not confirmed within five seconds, the
// host closes by force (lock files removed, instance released, window destroyed).
#pragma once

#include <chrono>
#include <functional>

#include "src/shell/app.h"

namespace lumorel::app {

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

// Checks every kCloseCheckInterval from `start` (the moment the event went out).
CloseOutcome wait_then_close(const CloseWait& wait, CloseWait::Clock::time_point start);

// The window-event handler: holds back close requests until closes are allowed.
void on_close_requested(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// The close task for window `label`; runs on a runtime worker.
void close_after_flush(const shell::AppHandle& app, const std::string& label);

}  // namespace lumorel::app
