// The framework layer with real GTK windows and webviews (needs an X display; the
// tests skip without one). Each test drives the main loop from inside the setup hook.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/main/show_main_later.h"
#include "src/shell/app.h"
#include "tests/unit/support/app_fixture.h"
#include "tests/unit/support/gtk_loop.h"

namespace lumorel::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::evaluate;
using testing::fixture_context;
using testing::hidden_window;
using testing::page_loaded;
using testing::spin_for;
using testing::spin_until;

using AppTest = testing::AppFixture;

TEST_F(AppTest, HiddenWindowIsShownByTheStartUpTaskAfterItsDelay) {
  // Set as the last step of the hook. Without it, a run that never called the hook would also
  // return 0 and pass.
  bool checked = false;
  const int code = Builder(fixture_context({hidden_window("main")}))
                       .setup([&](App& app) -> std::optional<std::string> {
                         Window* w = app.window("main");
                         EXPECT_NE(w, nullptr);
                         EXPECT_FALSE(w->is_visible());
                         // A GTK widget has a GdkWindow only once it is realized, so a non-null
                         // result shows that the native window was made without being shown.
                         EXPECT_NE(gtk_widget_get_window(w->native_window()), nullptr) << "exists while hidden";
                         // Taken before the task is scheduled, so the measured span covers the
                         // whole delay; read afterwards, it could come out just under 300 ms.
                         const auto start = Clock::now();
                         app::show_window_later(app.handle(), "main", 300ms);
                         // The loop has to keep turning during the wait, because the delayed task
                         // runs on it.
                         EXPECT_TRUE(spin_until([&] { return w->is_visible(); }));
                         EXPECT_GE(Clock::now() - start, 300ms);
                         EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w->native_window())), "Lumorel test main");
                         w->destroy();
                         // The label is free as soon as destroy() returns, and w must not be used
                         // from here on.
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
  // Every kind other than Destroyed is logged as a close, so an unexpected extra event would show
  // up in the final comparison.
  builder.on_window_event([&](App&, Window& w, WindowEvent& e) {
    events.push_back(w.label() + (e.kind() == WindowEvent::Kind::Destroyed ? ":destroyed" : ":close"));
  });
  builder.setup([&](App& app) -> std::optional<std::string> {
    app::show_window_later(app.handle(), "main", 100ms);
    // The window goes while its show task is still pending. destroy() skips the close request,
    // which is why "main" logs a single event and "other", closed further down, logs two.
    app.window("main")->destroy();
    spin_for(400ms);  // the task has run and found nothing to show
    EXPECT_EQ(app.window("main"), nullptr);
    EXPECT_FALSE(app.handle().get_window("main").has_value());
    // The pending task must not fall back to another window when its own label is gone.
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
    // The count rises only for close requests, because && stops before ++requests on a Destroyed
    // event. The first request makes it 1 and is refused; the second makes it 2 and goes through,
    // which gives the total of 2 checked at the end.
    if (e.kind() == WindowEvent::Kind::CloseRequested && ++requests == 1) e.prevent_close();
  });
  builder.setup([&](App& app) -> std::optional<std::string> {
    app.window("main")->close();
    // Checked straight after close() without turning the loop, so the request and the answer to it
    // have to be handled inside the call.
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
    // The script below needs the finished document, so the load is awaited first.
    EXPECT_TRUE(page_loaded(view));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "lumorel://localhost/index.html");
    // Calling eval as (0, eval) runs it in the global scope. A policy without 'unsafe-eval' makes
    // it throw, so the false expected below shows that the policy is enforced and not merely sent.
    // The fetches cover an existing script, a missing one and a page route.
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
    // The fields follow the order of the returned array: the missing script gives 404, while the
    // unknown route gives 200 with HTML.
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
    // A refused navigation leaves nothing to wait for, so the loop turns for a fixed time and the
    // address must still be the old one.
    spin_for(500ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "lumorel://localhost/index.html");
    // Another page of our own origin is fine.
    webkit_web_view_load_uri(view, "lumorel://localhost/about");
    // The previous page is already loaded, so the new address is awaited first; otherwise the load
    // check could be met by the old page.
    EXPECT_TRUE(spin_until([&] { return std::string(webkit_web_view_get_uri(view)) == "lumorel://localhost/about"; }));
    EXPECT_TRUE(page_loaded(view));
    EXPECT_EQ(evaluate(view, "return document.title;"), "about");
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

// Before the page paints, what shows is the window's own background: the configured
// colour, not the toolkit's grey.
TEST_F(AppTest, TheWindowItselfHasTheConfiguredBackground) {
  WindowConfig plain = hidden_window("plain");
  // Without a configured colour this window serves as the control: it shows that the colour found
  // on "main" comes from the configuration and not from the theme.
  plain.background_color.reset();
  Builder builder(fixture_context({hidden_window("main"), plain}));
  builder.setup([&](App& app) -> std::optional<std::string> {
    const auto background = [&](const char* label) {
      GdkRGBA* rgba = nullptr;
      // The call hands back a newly allocated colour, which is freed below; the closing nullptr
      // ends the variable argument list.
      gtk_style_context_get(gtk_widget_get_style_context(app.window(label)->native_window()), GTK_STATE_FLAG_NORMAL,
                            "background-color", &rgba, nullptr);
      char text[32];
      // The channels are doubles from 0 to 1. Adding 0.5 rounds to the nearest byte: a stored 0xF4
      // that comes back as 243.9999 would print as F3 if it were only cut off. The result, such as
      // "#F4FAF8/1.00", takes 12 characters and fits the buffer.
      std::snprintf(text, sizeof text, "#%02X%02X%02X/%.2f", static_cast<unsigned>(rgba->red * 255 + 0.5),
                    static_cast<unsigned>(rgba->green * 255 + 0.5), static_cast<unsigned>(rgba->blue * 255 + 0.5),
                    rgba->alpha);
      gdk_rgba_free(rgba);
      return std::string(text);
    };
    EXPECT_EQ(background("main"), "#F4FAF8/1.00");
    EXPECT_NE(background("plain"), "#F4FAF8/1.00") << "a window without a colour keeps the theme's";
    app.window("main")->destroy();
    app.window("plain")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
}

// The page's file scopes admit the application-data folder; the webview's own storage is
// elsewhere, and what an older build left in the data folder is moved there.
TEST_F(AppTest, TheWebviewKeepsItsStorageOutsideTheDataFolder) {
  const auto inside = data_home() / "com.lumorel.test" / "webview";
  const auto outside = state_home() / "com.lumorel.test" / "webview";
  // The old layout has to exist before run(), so that the start of the program finds something to
  // move.
  std::filesystem::create_directories(inside / "localstorage");
  std::ofstream(inside / "localstorage" / "older") << "older";
  Builder builder(fixture_context({hidden_window("main")}));
  builder.setup([&](App& app) -> std::optional<std::string> {
    WebKitWebView* view = app.window("main")->webview();
    EXPECT_TRUE(page_loaded(view));
    EXPECT_EQ(evaluate(view, "localStorage.setItem('k', 'v'); return localStorage.getItem('k');"), "v");
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
    gchar* data_dir = nullptr;
    gchar* cache_dir = nullptr;
    // g_object_get returns copies of string properties, so both are released with g_free; the
    // final nullptr ends the list of properties.
    g_object_get(data, "base-data-directory", &data_dir, "base-cache-directory", &cache_dir, nullptr);
    EXPECT_STREQ(data_dir, outside.c_str());
    // The temporary path lives until the end of the full expression, so its c_str() stays valid
    // during the comparison.
    EXPECT_STREQ(cache_dir, (home_ / "cache" / "com.lumorel.test" / "webview").c_str());
    g_free(data_dir);
    g_free(cache_dir);
    app.window("main")->destroy();
    return std::nullopt;
  });
  EXPECT_EQ(builder.run(), 0);
  // The old folder must be gone and the file must turn up with its contents at the new place: a
  // move, not a copy.
  EXPECT_FALSE(std::filesystem::exists(inside));
  std::ifstream older(outside / "localstorage" / "older");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
}

TEST_F(AppTest, ASetupFailureEndsTheProgram) {
  Builder builder(fixture_context({hidden_window("main")}));
  // A returned string means failure, while nullopt means success. The run ends with 1 although the
  // window was never destroyed.
  builder.setup([](App&) -> std::optional<std::string> { return "no luck"; });
  EXPECT_EQ(builder.run(), 1);
}

}  // namespace
}  // namespace lumorel::shell
