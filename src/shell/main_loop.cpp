/*
 * Each posted function is moved to the heap and owned by a one-shot GLib source: run_once calls
 * it, and destroy frees it when GLib drops the source.
 */
#include "src/shell/main_loop.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace lumorel::shell {
namespace {

gboolean run_once(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {  // nothing may unwind into the loop
    std::fprintf(stderr, "[main-loop] posted work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[main-loop] posted work failed\n");
  }
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_loop(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy);
}

// FALSE keeps an iteration from blocking, so the loop ends early once nothing is ready to run.
void drain_main_loop(int max_rounds) {
  for (int i = 0; i < max_rounds && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace lumorel::shell
