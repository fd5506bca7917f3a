// One top-level window with its webview, made from a WindowConfig. Main thread only;
// other threads reach a window through WindowHandle (app.h).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "src/shell/config.h"
#include "src/shell/window_event.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace lumorel::shell {

class Window {
 public:
  using EventSink = std::function<void(Window&, WindowEvent&)>;

  // Creates the window hidden; show() or the config's `visible` makes it appear.
  // `events` receives close requests and the destruction (after which `this` is gone).
  Window(const WindowConfig& config, WebKitWebContext* web_context, const Icon* icon, EventSink events);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }

  // Starts loading the configured page (done by the app once plug-ins have seen the webview).
  void load_start_page();

  void show();
  void hide();
  bool is_visible() const;
  void set_title(const std::string& title);
  // The size of the window's content area in physical pixels (logical size times the
  // display's scale), as the page's window module reports it.
  std::pair<int, int> inner_size() const;
  bool is_maximized() const;
  // Maximises or restores, as a double click on the title bar does; nothing for a window
  // configured not to be resized or maximised.
  void toggle_maximize();
  // Asks to close, as the title bar's button does (the event handler may refuse).
  void close();
  // Destroys at once, without a close request.
  void destroy();

  // For extensions (the command bridge, plug-ins): the native objects.
  GtkWidget* native_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  WebKitUserContentManager* user_content_manager() const;

 private:
  static int on_delete(GtkWidget*, void*, void* self);
  static void on_destroy(GtkWidget*, void* self);

  std::string label_;
  std::string start_url_;
  bool maximizable_ = true;
  EventSink events_;
  GtkWidget* window_ = nullptr;       // owned by GTK's toplevel list until destroyed
  WebKitWebView* webview_ = nullptr;  // child of window_
};

}  // namespace lumorel::shell
