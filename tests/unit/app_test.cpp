// The framework layer with real GTK windows and webviews (needs an X display; the
// tests skip without one). Each test drives the main loop from inside the setup hook.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "src/main/show_main_later.h"
#include "src/shell/app.h"
#include "tests/unit/support/fixture.h"

namespace lumorel::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPolicy = "default-src 'self'; script-src 'self'; object-src 'none'";

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  const auto until = Clock::now() + time;
  spin_until([&] { return Clock::now() >= until; }, time + 1s);
}

WindowConfig hidden_window(std::string label) {
  WindowConfig w;
  w.label = std::move(label);
  w.title = "Lumorel test " + w.label;
  w.width = 640;
  w.height = 480;
  w.min_width = 360;
  w.min_height = 300;
  w.visible = false;
  w.background_color = Rgba{0xF4, 0xFA, 0xF8, 0xFF};
  return w;
}

Context fixture_context(std::vector<WindowConfig> windows) {
  Context c;
  c.config.product_name = "Lumorel";
  c.config.identifier = "com.lumorel.test";
  c.config.windows = std::move(windows);
  c.config.security.content_security_policy = kPolicy;
  c.assets = testing::fixture_assets();
  return c;
}

// Evaluates an async function body in the page and returns its result as text.
std::string evaluate(WebKitWebView* view, const char* body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error)) {
          gchar* s = jsc_value_to_string(v);
          r->text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          r->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        r->done = true;
      },
      &result);
  EXPECT_TRUE(spin_until([&] { return result.done; }));
  return result.text;
}

bool page_loaded(WebKitWebView* view) {
  return spin_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); });
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    home_ = std::filesystem::temp_directory_path() / ("lumorel-app-test-" + std::to_string(::getpid()));
    g_setenv("XDG_DATA_HOME", (home_ / "data").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), TRUE);
    std::filesystem::create_directories(home_ / "cache");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  std::filesystem::path home_;
};

TEST_F(AppTest, HiddenWindowIsShownByTheStartUpTaskAfterItsDelay) {
  bool checked = false;
  const int code = Builder(fixture_context({hidden_window("main")}))
                       .setup([&](App& app) -> std::optional<std::string> {
                         Window* w = app.window("main");
                         EXPECT_NE(w, nullptr);
                         EXPECT_FALSE(w->is_visible());
                         EXPECT_NE(gtk_widget_get_window(w->native_window()), nullptr) << "exists while hidden";
                         const auto start = Clock::now();
                         app::show_window_later(app.handle(), "main", 300ms);
                         EXPECT_TRUE(spin_until([&] { return w->is_visible(); }));
                         EXPECT_GE(Clock::now() - start, 300ms);
                         EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w->native_window())), "Lumorel test main");
                         w->destroy();
                         EXPECT_EQ(app.window("main"), nullptr);
                         checked = true;
                         return std::nullopt;
                       })
                       .run();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(checked);
}

TEST_F(AppTest, TheShowTaskLeavesAWindowDestroyedMeanwhileAlone) {
  std::vector<std::string> events;
  Builder builder(fixture_context({hidden_window("main"), hidden_window("other")}));
  builder.on_window_event([&](App&, Window& w, WindowEvent& e) {
    events.push_back(w.label() + (e.kind() == WindowEvent::Kind::Destroyed ? ":destroyed" : ":close"));
  });
  builder.setup([&](App& app) -> std::optional<std::string> {
    app::show_window_later(app.handle(), "main", 100ms);
    app.window("main")->destroy();
    spin_for(400ms);  // the task has run and found nothing to show
    EXPECT_EQ(app.window("main"), nullptr);
    EXPECT_FALSE(app.handle().get_window("main").has_value());
    EXPECT_FALSE(app.window("other")->is_visible());
    app.handle().get_window("other")->close();  // a close request, then destruction
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);  // the loop ends with the last window
  EXPECT_EQ(events, (std::vector<std::string>{"main:destroyed", "other:close", "other:destroyed"}));
}

TEST_F(AppTest, ACloseRequestCanBeRefused) {
  int requests = 0;
  Builder builder(fixture_context({hidden_window("main")}));
  builder.on_window_event([&](App&, Window&, WindowEvent& e) {
    if (e.kind() == WindowEvent::Kind::CloseRequested && ++requests == 1) e.prevent_close();
  });
  builder.setup([&](App& app) -> std::optional<std::string> {
    app.window("main")->close();
    EXPECT_NE(app.window("main"), nullptr) << "the first request was refused";
    app.window("main")->close();
    EXPECT_EQ(app.window("main"), nullptr);
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  EXPECT_EQ(requests, 2);
}

TEST_F(AppTest, ServesTheTableUnderThePolicy) {
  Builder builder(fixture_context({hidden_window("main")}));
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "lumorel://localhost/index.html");
    const auto facts = evaluate(view, R"JS(
      let evalAllowed = true;
      try { (0, eval)('1'); } catch (e) { evalAllowed = false; }
      const util = await fetch('/src/util.js');
      const missing = await fetch('/src/missing.js');
      const route = await fetch('/some/route');
      const page = await fetch('/');
      return [document.title, isSecureContext, evalAllowed, util.status, util.headers.get('content-type'),
              missing.status, route.status, route.headers.get('content-type'),
              page.headers.get('content-security-policy') !== null].join('|');
    )JS");
    EXPECT_EQ(facts, "Fixture 页面|true|false|200|text/javascript; charset=utf-8|404|200|text/html; charset=utf-8|true");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

TEST_F(AppTest, TheWebviewStaysOnItsOwnOrigin) {
  Builder builder(fixture_context({hidden_window("main")}));
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    // What a file dropped on the window does: load its file address.
    webkit_web_view_load_uri(view, "file:///etc/hostname");
    spin_for(500ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "lumorel://localhost/index.html");
    // Another page of our own origin is fine.
    webkit_web_view_load_uri(view, "lumorel://localhost/about");
    EXPECT_TRUE(spin_until([&] { return std::string(webkit_web_view_get_uri(view)) == "lumorel://localhost/about"; }));
    EXPECT_TRUE(page_loaded(view));
    EXPECT_EQ(evaluate(view, "return document.title;"), "about");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

TEST_F(AppTest, ASetupFailureEndsTheProgram) {
  Builder builder(fixture_context({hidden_window("main")}));
  builder.setup([](App&) -> std::optional<std::string> { return "no luck"; });
  EXPECT_EQ(builder.run(), 1);
}

}  // namespace
}  // namespace lumorel::shell
