#include "src/main/show_main_later.h"

namespace lumorel::app {

void show_window_later(const shell::AppHandle& app, std::string label, std::chrono::milliseconds delay) {
  app.runtime().spawn([app, label = std::move(label), delay] {
    if (!app.runtime().sleep_for(delay)) return;  // shutting down
    // Gone already (closed within the delay): nothing to show. Showing itself cannot
    // report a failure worth acting on; the window then appears on a second start.
    if (auto window = app.get_window(label)) window->show();
  });
}

std::optional<std::string> setup_show_main_later(shell::App& app) {
  show_window_later(app.handle(), "main", kShowMainDelay);
  return std::nullopt;
}

}  // namespace lumorel::app
