/*
 * The first finished page load reads the script from disk and starts it asynchronously; a second
 * callback turns its value or error into text and writes that out. Both callbacks receive the
 * plugin as a raw pointer, so it must outlive the signal connection and the pending call.
 */
#include "src/main/e2e_script.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace lumorel::app {
namespace {

class E2eScript final : public shell::Plugin {
 public:
  explicit E2eScript(std::string path) : path_(std::move(path)) {}
  std::string_view name() const override { return "e2e-script"; }

  void on_webview_created(shell::App&, shell::Window& window) override {
    g_signal_connect(window.webview(), "load-changed", G_CALLBACK(on_load_changed), this);
  }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* driver = static_cast<E2eScript*>(self);
    // The signal fires for several stages of a load and again on later navigations; started_ keeps
    // a script that reloads the page from being run again.
    if (event != WEBKIT_LOAD_FINISHED || driver->started_) return;
    driver->started_ = true;
    std::ifstream in(driver->path_, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, on_result, self);
  }

  static void on_result(GObject* view, GAsyncResult* result, gpointer self) {
    auto* driver = static_cast<E2eScript*>(self);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    std::string text;
    if (value) {
      gchar* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
      g_object_unref(value);
    } else {
      // An exception or rejected promise leaves no value, so its message goes to the same output
      // file as a result would.
      text = std::string("script error: ") + (error ? error->message : "unknown");
      g_clear_error(&error);
    }
    const std::string out = driver->path_ + ".out";
    const std::string tmp = out + ".tmp";
    {
      // The stream closes at the end of this scope, flushing its buffer before the rename gives
      // the file its final name.
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << text;
      if (!f) return;
    }
    std::rename(tmp.c_str(), out.c_str());
  }

  std::string path_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<shell::Plugin> e2e_script_from_environment() {
  const char* path = std::getenv(kE2eScriptVariable);
  if (!path || !*path) return nullptr;
  return std::make_unique<E2eScript>(path);
}

}  // namespace lumorel::app
