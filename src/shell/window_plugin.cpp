#include "src/shell/window_plugin.h"

namespace lumorel::shell {

bool WindowPlugin::on_command(PluginCall& call) {
  if (call.command != "show") return false;
  Window* target = &call.window;
  if (auto it = call.args.find("label"); it != call.args.end() && !it->is_null()) {
    target = it->is_string() ? call.app.window(it->get<std::string>()) : nullptr;
  }
  if (!target) {
    call.responder.reject("window not found");
    return true;
  }
  target->show();
  call.responder.resolve();
  return true;
}

}  // namespace lumorel::shell
