/*
 * Joins the one pthread it starts before returning, which is why the thread can borrow the
 * caller's function object by address instead of copying it.
 */
#include "src/main/context_thread.h"

#include <pthread.h>

#include <system_error>

namespace lumorel::app {
namespace {

void* trampoline(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) throw std::system_error(rc, std::generic_category(), "thread attributes");
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body));
  // The attributes are released before rc is checked, so neither failure leaks them.
  pthread_attr_destroy(&attr);
  if (rc) throw std::system_error(rc, std::generic_category(), "context thread");
  pthread_join(thread, nullptr);
}

}  // namespace lumorel::app
