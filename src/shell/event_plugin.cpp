/*
 * Keeps one list of listeners for the pages of every window and turns each emitted event into
 * scripts run in the pages that asked for it. A page's command enters through on_command, which
 * checks the arguments before it touches the list, and host code enters through emit or, by way of
 * the main loop, emit_from. A listener leaves the list when its page unlistens, when its window
 * commits a new page, or when an emit finds its window gone. The list has no lock, so it must be
 * used from the main thread only.
 */
#include "src/shell/event_plugin.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "src/shell/origin.h"

namespace lumorel::shell {
namespace {

// Ties a webview's load signal to the plug-in and the window's label. The signal connection owns
// it and frees it through destroy; the plug-in is only pointed to and must outlive the connection.
struct LoadBinding {
  EventPlugin* plugin;
  std::string label;
  static void destroy(gpointer data, GClosure*) { delete static_cast<LoadBinding*>(data); }
};

// Accepts whole numbers from 0 up. Unsigned values are read as such first, since one above the
// signed 64-bit maximum would not survive the signed read below; -1 and 1.0 both give nothing.
std::optional<std::uint64_t> id_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::string> event_arg(const nlohmann::json& args) {
  auto it = args.find("event");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  std::string name = it->get<std::string>();
  if (!is_valid_event_name(name)) return std::nullopt;
  return name;
}

// A missing payload becomes JSON null, so the page's callback finds the `payload` key in every
// message.
nlohmann::json payload_arg(const nlohmann::json& args) {
  auto it = args.find("payload");
  return it == args.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::string dispatch_script(std::uint64_t handler, std::string_view event, std::uint64_t listener_id,
                            const nlohmann::json& payload) {
  // With the replace handler, invalid UTF-8 in a payload becomes a replacement character; the
  // strict default would throw out of the emit.
  const nlohmann::json message{{"event", std::string(event)}, {"id", listener_id}, {"payload", payload}};
  // ASCII-only JSON is also a valid script literal, whatever the payload's characters.
  const std::string literal = message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // The leading test makes the script do nothing in a page that has no bridge object, where a bare
  // call would raise an error.
  return "window.__SHELL_IPC__ && window.__SHELL_IPC__.dispatch(" + std::to_string(handler) + ", " + literal + ");";
}

void EventPlugin::on_webview_created(App&, Window& window) {
  g_signal_connect_data(window.webview(), "load-changed", G_CALLBACK(on_load_changed),
                        new LoadBinding{this, window.label()}, LoadBinding::destroy, GConnectFlags(0));
}

void EventPlugin::on_load_changed(void*, int load_event, void* data) {
  // The page that registered the callbacks is gone once a new one is committed.
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  auto* binding = static_cast<LoadBinding*>(data);
  binding->plugin->forget_window(binding->label);
}

void EventPlugin::forget_window(const std::string& label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == label; });
}

bool EventPlugin::on_command(PluginCall& call) {
  const auto& args = call.args;
  if (call.command == "listen") {
    auto event = event_arg(args);
    auto handler = id_arg(args, "handler");
    if (!event) call.responder.reject("invalid event name");
    else if (!handler) call.responder.reject("invalid handler id");
    else {
      // Ids are shared by all windows and never handed out twice, so a late unlisten cannot hit a
      // newer listener.
      const std::uint64_t id = next_id_++;
      listeners_.push_back({call.window.label(), std::move(*event), *handler, id});
      call.responder.resolve(id);
    }
    return true;
  }
  if (call.command == "unlisten") {
    auto event = event_arg(args);
    auto id = id_arg(args, "eventId");
    if (!event) call.responder.reject("invalid event name");
    else if (!id) call.responder.reject("invalid listener id");
    else {
      const std::string& label = call.window.label();
      // Id, event and the caller's own window must all match, so a page cannot end another
      // window's listener. When nothing matches, the call still resolves.
      std::erase_if(listeners_,
                    [&](const Listener& l) { return l.id == *id && l.event == *event && l.window == label; });
      call.responder.resolve();
    }
    return true;
  }
  if (call.command == "emit" || call.command == "emit_to") {
    auto event = event_arg(args);
    if (!event) {
      call.responder.reject("invalid event name");
      return true;
    }
    std::optional<std::string> target;
    if (call.command == "emit_to") {
      auto it = args.find("target");
      if (it == args.end() || !it->is_string()) {
        call.responder.reject("invalid target");
        return true;
      }
      target = it->get<std::string>();
    }
    // Resolves once the scripts are handed to the webviews, without waiting for callbacks; an
    // event nobody listens to resolves too.
    emit(call.app, *event, payload_arg(args), target ? &*target : nullptr);
    call.responder.resolve();
    return true;
  }
  return false;
}

void EventPlugin::emit(App& app, std::string_view event, const nlohmann::json& payload, const std::string* target) {
  // Listeners of windows that are gone are dropped on the way.
  std::erase_if(listeners_, [&](const Listener& l) { return app.window(l.window) == nullptr; });
  const auto listeners = listeners_;  // a dispatch cannot change the list, but stay safe
  for (const auto& l : listeners) {
    if (l.event != event || (target && l.window != *target)) continue;
    Window* window = app.window(l.window);
    WebKitWebView* view = window ? window->webview() : nullptr;
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    // The address is checked at each emit, because a window may have moved to another origin since
    // its page subscribed; such a page gets no payload.
    if (!uri || !is_own_origin(uri)) continue;
    const std::string script = dispatch_script(l.handler, l.event, l.id, payload);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// Event and payload are moved into the posted task, so the caller need not keep them alive. If the
// application has no plug-in of this type under "event", the event is dropped.
void EventPlugin::emit_from(const AppHandle& app, std::string event, nlohmann::json payload) {
  app.post([event = std::move(event), payload = std::move(payload)](App& a) {
    if (auto* plugin = dynamic_cast<EventPlugin*>(a.plugin("event"))) plugin->emit(a, event, payload);
  });
}

}  // namespace lumorel::shell
