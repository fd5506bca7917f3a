// Runs a piece of start-up work on a short-lived thread with a stack of a chosen size
// while the calling thread waits, and hands back its result (or its exception).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace lumorel::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Throws std::system_error when the thread cannot be started.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

template <class F>
auto run_with_stack(std::size_t stack_bytes, F&& work) {
  using Result = decltype(work());
  std::optional<Result> result;
  std::exception_ptr failure;
  run_on_thread_with_stack(stack_bytes, [&] {
    try {
      result.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace lumorel::app
