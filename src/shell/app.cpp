#include "src/shell/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>

#include "src/shell/asset_scheme.h"
#include "src/shell/bridge.h"
#include "src/shell/event_plugin.h"
#include "src/shell/path_plugin.h"
#include "src/shell/window_plugin.h"
#include "src/shell/main_loop.h"
#include "src/shell/paint_mode.h"
#include "src/shell/real_time.h"
#include "src/shell/webview_storage.h"
#include "src/shell/web_heap.h"

namespace lumorel::shell {

// What handles share with the App. `app` is set and cleared on the main thread and
// read there only; the label set is what other threads may look at.
struct AppShared {
  std::mutex mutex;
  App* app = nullptr;
  Runtime* runtime = nullptr;
  std::set<std::string, std::less<>> labels;
  ManagedState state;  // fixed before any handle exists
};

namespace {

// The webview keeps its storage (the page's local storage among it) outside the
// application-data folder that the page's file scopes admit (webview_storage.h); data an
// older build left inside it is moved out first.
WebKitWebContext* make_web_context(const Config& config) {
  const WebviewFolders folders = webview_folders(config.identifier);
  move_old_webview_data(old_webview_data_folder(config.identifier), folders.data);
  make_webview_folders_private(folders);
  auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                           folders.data.c_str(), "base-cache-directory",
                                                           folders.cache.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace

// ---- handles -------------------------------------------------------------------

Runtime& AppHandle::runtime() const { return *shared_->runtime; }

const ManagedState& AppHandle::state() const { return shared_->state; }

void AppHandle::post(std::function<void(App&)> work) const {
  post_to_main_loop([shared = shared_, work = std::move(work)] {
    App* app = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      app = shared->app;
    }
    if (app) work(*app);
  });
}

std::optional<WindowHandle> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->labels.contains(label)) return std::nullopt;
  return WindowHandle(shared_, std::string(label));
}

void WindowHandle::on_window(std::function<void(Window&)> work) const {
  AppHandle(shared_).post([label = label_, work = std::move(work)](App& app) {
    if (Window* w = app.window(label)) work(*w);
  });
}

void WindowHandle::show() const { on_window([](Window& w) { w.show(); }); }
void WindowHandle::hide() const { on_window([](Window& w) { w.hide(); }); }
void WindowHandle::close() const { on_window([](Window& w) { w.close(); }); }
void WindowHandle::destroy() const { on_window([](Window& w) { w.destroy(); }); }

// ---- app -----------------------------------------------------------------------

App::App(Context context, SetupHook setup, WindowEventHandler on_window_event,
         std::vector<std::unique_ptr<Plugin>> plugins, ManagedState state)
    : context_(std::move(context)),
      setup_(std::move(setup)),
      on_window_event_(std::move(on_window_event)),
      plugins_(std::move(plugins)),
      shared_(std::make_shared<AppShared>()),
      runtime_(std::make_unique<Runtime>()) {
  shared_->app = this;
  shared_->runtime = runtime_.get();
  shared_->state = std::move(state);
  web_context_ = make_web_context(context_.config);
  scheme_ = std::make_unique<AssetScheme>(context_.assets, context_.config.security.content_security_policy, *runtime_);
  scheme_->register_on(web_context_);
}

App::~App() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->app = nullptr;  // posted work that still arrives finds no app
  }
  runtime_->stop();
  drain_main_loop();  // lets posted work release what it holds
  windows_.clear();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->labels.clear();
  }
  g_object_unref(web_context_);
  drain_main_loop();
}

AppHandle App::handle() const { return AppHandle(shared_); }

const ManagedState& App::state() const { return shared_->state; }

Window* App::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Window* App::window_of(WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& entry : windows_) {
    if (entry.second->webview() == view) return entry.second.get();
  }
  return nullptr;
}

void App::set_transfer_handler(std::function<void(WebKitURISchemeRequest*)> handler) {
  scheme_->set_transfer_handler(std::move(handler));
}

Plugin* App::plugin(std::string_view name) {
  for (auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

Window& App::create_window(const WindowConfig& config) {
  if (windows_.contains(config.label)) throw std::invalid_argument("a window labelled " + config.label + " exists");
  const Icon* icon = context_.default_window_icon ? &*context_.default_window_icon : nullptr;
  auto window = std::make_unique<Window>(config, web_context_, icon,
                                         [this](Window& w, WindowEvent& e) { on_window_event(w, e); });
  Window& ref = *window;
  windows_.emplace(config.label, std::move(window));
  {
    std::lock_guard lock(shared_->mutex);
    shared_->labels.insert(config.label);
  }
  for (auto& plugin : plugins_) plugin->on_webview_created(*this, ref);
  ref.load_start_page();
  return ref;
}

void App::on_window_event(Window& window, WindowEvent& event) {
  // Called from GTK's signal handlers: a failing handler is reported, and the window's
  // bookkeeping below still happens.
  if (on_window_event_) {
    try {
      on_window_event_(*this, window, event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] window event handler failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[shell] window event handler failed\n");
    }
  }
  if (event.kind() != WindowEvent::Kind::Destroyed) return;
  const std::string label = window.label();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->labels.erase(label);
  }
  windows_.erase(label);  // `window` is gone from here on
  if (windows_.empty() && running_) gtk_main_quit();
}

void App::exit(int code) {
  exit_code_ = code;
  if (running_) gtk_main_quit();
}

int App::run() {
  for (auto& plugin : plugins_) plugin->on_app_created(*this);
  for (const auto& config : context_.config.windows) {
    if (config.create) create_window(config);
  }
  if (setup_) {
    if (auto error = setup_(*this)) {
      std::fprintf(stderr, "[shell] setup failed: %s\n", error->c_str());
      return 1;
    }
  }
  if (!windows_.empty()) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  for (auto& plugin : plugins_) plugin->on_exit(*this);
  return exit_code_;
}

// ---- builder -------------------------------------------------------------------

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  on_window_event_ = std::move(handler);
  return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(HostCommandHandler handler) {
  // The bridge comes first, so its user script precedes any other plug-in's.
  plugins_.insert(plugins_.begin(), std::make_unique<CommandBridge>(std::move(handler)));
  return *this;
}

std::unique_ptr<App> Builder::build() {
  // Process-wide names, settable once: the first application names the process.
  static std::once_flag named;
  std::call_once(named, [this] {
    if (!context_.package.package_name.empty()) g_set_prgname(context_.package.package_name.c_str());
    if (!context_.config.product_name.empty()) g_set_application_name(context_.config.product_name.c_str());
  });
  // Before GTK and the web process exist: the web process reads it once, at its start.
  choose_paint_mode();
  use_system_heap_for_web_content();
  // Before the webview's first thread: its real-time threads then never hold the main
  // thread off its processor for long.
  bound_real_time_runs();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display");
  // The framework's own plug-ins, unless the application brought its own of that name.
  auto has = [this](std::string_view name) {
    for (const auto& p : plugins_)
      if (p->name() == name) return true;
    return false;
  };
  if (!has("event")) plugins_.push_back(std::make_unique<EventPlugin>());
  if (!has("window")) plugins_.push_back(std::make_unique<WindowPlugin>());
  if (!has("path")) plugins_.push_back(std::make_unique<PathPlugin>());
  return std::unique_ptr<App>(new App(std::move(context_), std::move(setup_), std::move(on_window_event_),
                                      std::move(plugins_), std::move(state_)));
}

}  // namespace lumorel::shell
