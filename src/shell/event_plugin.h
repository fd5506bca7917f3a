// The event plug-in: pages subscribe to named events and the host (or a page) emits them.
//
//   plugin:event|listen    {event, handler}          -> the listener's id
//   plugin:event|unlisten  {event, eventId}          -> null
//   plugin:event|emit      {event, payload?}         -> null (to every listening page)
//   plugin:event|emit_to   {target, event, payload?} -> null (to the pages of window `target`)
//
// `handler` is the page's callback id (__SHELL_IPC__.transformCallback). An event reaches
// a page as `__SHELL_IPC__.dispatch(handler, {event, id, payload})`, evaluated on the main
// thread in pages of our own origin only. A page's listeners end when it is replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/shell/app.h"

namespace lumorel::shell {

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool is_valid_event_name(std::string_view name);

// The script that hands one event to a page's callback.
std::string dispatch_script(std::uint64_t handler, std::string_view event, std::uint64_t listener_id,
                            const nlohmann::json& payload);

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  void on_webview_created(App& app, Window& window) override;
  bool on_command(PluginCall& call) override;

  // Sends `event` to the listening pages, of every window or only of `target`. Main thread.
  void emit(App& app, std::string_view event, const nlohmann::json& payload, const std::string* target = nullptr);

  // From any thread: emits on the main loop through the application's event plug-in.
  static void emit_from(const AppHandle& app, std::string event, nlohmann::json payload = nullptr);

  // Listeners now registered (for tests).
  std::size_t listener_count() const { return listeners_.size(); }

 private:
  struct Listener {
    std::string window;
    std::string event;
    std::uint64_t handler;
    std::uint64_t id;
  };
  void forget_window(const std::string& label);
  static void on_load_changed(void* view, int load_event, void* binding);

  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace lumorel::shell
