/*
 * Checks the command name, picks the target window, acts on it and answers the responder once;
 * false means an unknown name, with the responder untouched.
 */
#include "src/shell/window_plugin.h"

#include <array>
#include <algorithm>

namespace lumorel::shell {

bool WindowPlugin::on_command(PluginCall& call) {
  static constexpr std::array<std::string_view, 3> kCommands = {"show", "inner_size", "internal_toggle_maximize"};
  if (std::find(kCommands.begin(), kCommands.end(), call.command) == kCommands.end()) return false;
  Window* target = &call.window;
  // A missing or null label means the calling window; a label of another type is rejected, not
  // treated as absent.
  if (auto it = call.args.find("label"); it != call.args.end() && !it->is_null()) {
    target = it->is_string() ? call.app.window(it->get<std::string>()) : nullptr;
  }
  if (!target) {
    call.responder.reject("window not found");
    return true;
  }
  if (call.command == "inner_size") {
    const auto [width, height] = target->inner_size();
    call.responder.resolve(nlohmann::json{{"width", width}, {"height", height}});
    return true;
  }
  if (call.command == "internal_toggle_maximize") target->toggle_maximize();
  else target->show();
  call.responder.resolve();
  return true;
}

}  // namespace lumorel::shell
