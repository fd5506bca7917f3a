// The application: built once from the application context by a Builder, it creates
// the configured windows, serves the page from the asset table, runs the setup hook
// and then the GTK main loop until the last window is gone.
//
//   int code = shell::Builder(std::move(context))
//                  .setup(hook)
//                  .on_window_event(handler)
//                  .plugin(std::make_unique<MyPlugin>())
//                  .run();
//
// App and Window belong to the main thread. AppHandle and WindowHandle are small
// copyable values that any thread (a runtime task) may use: their operations are
// carried out on the main loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/config.h"
#include "src/shell/ipc.h"
#include "src/shell/runtime.h"
#include "src/shell/state.h"
#include "src/shell/window.h"
#include "src/shell/window_event.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace lumorel::shell {

class App;
class AssetScheme;
struct AppShared;

// Runs on the main thread; a returned text is a setup failure, which ends the program.
using SetupHook = std::function<std::optional<std::string>(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;

// The extension interface for what the framework carries beside windows and assets:
// the command bridge, the file, event and window plug-ins. Hooks run on the main thread.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Once, before any window exists (register state, schemes, message handlers).
  virtual void on_app_created(App&) {}
  // For every window, after its webview exists and before its page starts to load
  // (user scripts, script message handlers, load signals).
  virtual void on_webview_created(App&, Window&) {}
  // Once, after the main loop ended, while windows and runtime still exist.
  virtual void on_exit(App&) {}
  // A framework command "plugin:<name()>|<command>" that the authority allowed for the
  // calling page. Returns false when the plug-in has no such command; the call then
  // fails as unknown. Otherwise the plug-in answers through the call's responder.
  virtual bool on_command(PluginCall&) { return false; }
};

class WindowHandle {
 public:
  const std::string& label() const { return label_; }
  // Each is posted to the main loop; a window destroyed meanwhile is left alone.
  void show() const;
  void hide() const;
  void close() const;
  void destroy() const;

 private:
  friend class AppHandle;
  WindowHandle(std::shared_ptr<AppShared> shared, std::string label)
      : shared_(std::move(shared)), label_(std::move(label)) {}
  void on_window(std::function<void(Window&)> work) const;
  std::shared_ptr<AppShared> shared_;
  std::string label_;
};

class AppHandle {
 public:
  // The runtime lives as long as the App; tasks it runs may use it freely.
  Runtime& runtime() const;
  // The application's managed state (fixed once built, readable from any thread).
  const ManagedState& state() const;
  // Runs work on the main loop, unless the app is gone by then.
  void post(std::function<void(App&)> work) const;
  // A window that exists now (it may be destroyed before a posted operation runs).
  std::optional<WindowHandle> get_window(std::string_view label) const;

 private:
  friend class App;
  friend class WindowHandle;
  explicit AppHandle(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<AppShared> shared_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }
  const ManagedState& state() const;
  Runtime& runtime() { return *runtime_; }
  AppHandle handle() const;

  Window* window(std::string_view label);
  // The window that shows `view`, if any.
  Window* window_of(WebKitWebView* view);
  // Where the page's transfers go (scheme_call.h); the command bridge sets it. Main thread.
  void set_transfer_handler(std::function<void(WebKitURISchemeRequest*)> handler);
  // The plug-in of that name, if one was added.
  Plugin* plugin(std::string_view name);
  // Makes a window from its configuration (for windows with `create` false).
  Window& create_window(const WindowConfig& config);

  // Ends the main loop (windows are destroyed when the App is).
  void exit(int code);

  // Creates the windows marked `create`, runs the setup hook and the main loop until
  // the last window is destroyed or exit() is called. Returns the exit code.
  int run();

 private:
  friend class Builder;
  App(Context context, SetupHook setup, WindowEventHandler on_window_event,
      std::vector<std::unique_ptr<Plugin>> plugins, ManagedState state);
  void on_window_event(Window& window, WindowEvent& event);

  Context context_;
  SetupHook setup_;
  WindowEventHandler on_window_event_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<AppShared> shared_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<AssetScheme> scheme_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  bool running_ = false;
  int exit_code_ = 0;
};

class Builder {
 public:
  Builder() = default;
  explicit Builder(Context context) : context_(std::move(context)) {}
  // The application context to build from (when the builder was made without one).
  Builder& context(Context context) {
    context_ = std::move(context);
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Installs the command bridge in every window's page, with `handler` answering the
  // host's own (plain-named) commands; framework commands go to the plug-ins.
  Builder& invoke_handler(HostCommandHandler handler);
  // Registers one value per type with the managed state; a second value of the same
  // type throws std::logic_error.
  template <class T>
  Builder& manage(T value) {
    state_.manage(std::make_shared<T>(std::move(value)));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_.manage(std::move(value));
    return *this;
  }

  // Initialises GTK; throws std::runtime_error when there is no display.
  std::unique_ptr<App> build();
  int run() { return build()->run(); }

 private:
  Context context_;
  SetupHook setup_;
  WindowEventHandler on_window_event_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  ManagedState state_;
};

}  // namespace lumorel::shell
