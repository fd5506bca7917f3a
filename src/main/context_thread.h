// Runs a piece of start-up work on a short-lived thread with a stack of a chosen size
// while the calling thread waits. The work must not throw: it runs as a thread's body.
#pragma once

#include <cstddef>
#include <functional>

namespace lumorel::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Throws std::system_error when the thread cannot be started.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace lumorel::app
