// Driving the GTK main loop from inside a test, and evaluating script in a page.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumorel::testing {

inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void spin_for(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, time + std::chrono::seconds(1));
}

inline bool page_loaded(WebKitWebView* view) {
  return spin_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); },
                    std::chrono::seconds(30));
}

// Runs an async function body in the page and gives its result as text; fails the test
// when it takes longer than `limit` (a result that comes later is dropped).
inline std::string evaluate(WebKitWebView* view, const char* body,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  struct Result {
    bool done = false;
    std::string text;
  };
  auto result = std::make_shared<Result>();
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error)) {
          gchar* s = jsc_value_to_string(v);
          (*r)->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          (*r)->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        (*r)->done = true;
      },
      new std::shared_ptr<Result>(result));
  EXPECT_TRUE(spin_until([&] { return result->done; }, limit));
  return result->text;
}

}  // namespace lumorel::testing
