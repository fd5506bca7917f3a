#include "src/shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "src/shell/origin.h"

namespace lumorel::shell {
namespace {

// "scheme://host[:port]" of an address, or its scheme alone ("file:", "data:").
std::string origin_for_log(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return "(unknown)";
  if (uri.substr(colon, 3) != "://") return std::string(uri.substr(0, colon + 1));
  const auto end = uri.find_first_of("/?#", colon + 3);
  auto authority = uri.substr(colon + 3, end == std::string_view::npos ? std::string_view::npos : end - colon - 3);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(uri.substr(0, colon + 3)) + std::string(authority);
}

// Only our own pages may be shown: a clicked link to another site, a dropped file
// or a script's redirect leaves the page in place, and no second window is opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_own_origin(uri)) return FALSE;  // the default: go ahead
  // Only where it led: a path or query may carry a token.
  std::fprintf(stderr, "[shell] navigation refused: %s\n", uri ? origin_for_log(uri).c_str() : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A window that another program maps (a second start handing over to us maps our
// hidden window) arrives here while GTK still counts it as hidden, and GTK's own
// handler would unmap it again. Showing it through GTK instead makes it visible for
// real, with GTK's state in step.
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
  if (gtk_widget_get_mapped(widget)) return FALSE;  // our own show: the usual path
  gtk_window_present(GTK_WINDOW(widget));
  return TRUE;
}

void apply_geometry(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_default_size(window, static_cast<int>(c.width), static_cast<int>(c.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (c.min_width || c.min_height) {
    geometry.min_width = static_cast<int>(c.min_width.value_or(0));
    geometry.min_height = static_cast<int>(c.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_width || c.max_height) {
    geometry.max_width = static_cast<int>(c.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(c.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (c.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (c.x && c.y) gtk_window_move(window, static_cast<int>(*c.x), static_cast<int>(*c.y));
}

void apply_behaviour(GtkWindow* window, const WindowConfig& c) {
  gtk_window_set_resizable(window, c.resizable);
  gtk_window_set_decorated(window, c.decorations);
  gtk_window_set_deletable(window, c.closable);
  gtk_window_set_keep_above(window, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
  gtk_window_set_accept_focus(window, c.focus);
  gtk_window_set_focus_on_map(window, c.focus);
  if (c.maximized) gtk_window_maximize(window);
  if (c.fullscreen) gtk_window_fullscreen(window);
}

void apply_icon(GtkWindow* window, const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  // The pixels are static, so the picture borrows them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

// The window's own background is the configured colour, so that the window shows it,
// not the toolkit's grey, before the page has painted for the first time.
void apply_background(GtkWidget* window, const Rgba& b) {
  // The alpha as thousandths, printed by hand: a locale's decimal comma is no CSS.
  const unsigned alpha = (unsigned{b.a} * 1000 + 127) / 255;
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %u.%03u); }", unsigned{b.r},
                unsigned{b.g}, unsigned{b.b}, alpha / 1000, alpha % 1000);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  // On this window's own style only: the webview inside keeps its own background.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Hints that make the webview resolve names or open connections ahead of any request:
// they are not requests, so the content policy does not cover them, and a host name the
// page makes up (with data in it) would leave as a lookup or a connection. Off.
constexpr std::string_view kAheadOfRequestFeatures[] = {"LinkDNSPrefetch", "LinkPreconnect",
                                                        "LinkPreconnectEarlyHints", "LinkPrefetch"};

void turn_off_ahead_of_request_hints(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const auto name : kAheadOfRequestFeatures)
      if (id && name == id) webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

WebKitWebView* make_webview(const WindowConfig& c, WebKitWebContext* web_context) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, c.javascript_enabled);
  turn_off_ahead_of_request_hints(settings);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                               "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (c.background_color) {
    const auto& b = *c.background_color;
    const GdkRGBA rgba{b.r / 255.0, b.g / 255.0, b.b / 255.0, b.a / 255.0};
    webkit_web_view_set_background_color(webview, &rgba);
  }
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return webview;
}

}  // namespace

Window::Window(const WindowConfig& config, WebKitWebContext* web_context, const Icon* icon, EventSink events)
    : label_(config.label),
      start_url_(page_url(config.url)),
      maximizable_(config.maximizable && config.resizable),
      events_(std::move(events)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, config.title.c_str());
  apply_geometry(gtk_window, config);
  apply_behaviour(gtk_window, config);
  if (icon) apply_icon(gtk_window, *icon);
  if (config.background_color) apply_background(window_, *config.background_color);

  webview_ = make_webview(config, web_context);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
  gtk_widget_show(GTK_WIDGET(webview_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), nullptr);
  // The window exists (with its title) from the start even while hidden, so that a
  // second start of the program can find it.
  gtk_widget_realize(window_);
  if (config.visible) show();
}

Window::~Window() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void Window::load_start_page() {
  if (webview_) webkit_web_view_load_uri(webview_, start_url_.c_str());
}

void Window::show() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void Window::hide() {
  if (window_) gtk_widget_hide(window_);
}

bool Window::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

void Window::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

std::pair<int, int> Window::inner_size() const {
  if (!window_) return {0, 0};
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int scale = gtk_widget_get_scale_factor(window_);
  return {width * scale, height * scale};
}

bool Window::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }

void Window::toggle_maximize() {
  if (!window_ || !maximizable_) return;
  if (is_maximized()) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
}

void Window::close() {
  if (!window_) return;
  // The same path as the title bar's close button: a delete event, then destruction
  // unless a handler refused it.
  GdkWindow* native = gtk_widget_get_window(window_);
  if (!native) {  // never realized: nothing on screen to ask about
    if (!on_delete(window_, nullptr, this)) destroy();
    return;
  }
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(native));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void Window::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

WebKitUserContentManager* Window::user_content_manager() const {
  return webview_ ? webkit_web_view_get_user_content_manager(webview_) : nullptr;
}

int Window::on_delete(GtkWidget*, void*, void* self) {
  auto* window = static_cast<Window*>(self);
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  if (window->events_) window->events_(*window, event);
  return event.close_prevented() ? TRUE : FALSE;  // FALSE lets GTK destroy the window
}

void Window::on_destroy(GtkWidget*, void* self) {
  auto* window = static_cast<Window*>(self);
  window->window_ = nullptr;
  window->webview_ = nullptr;
  // The sink may delete this window: keep what the call needs on the stack.
  EventSink sink = window->events_;
  WindowEvent event(WindowEvent::Kind::Destroyed);
  if (sink) sink(*window, event);
}

}  // namespace lumorel::shell
