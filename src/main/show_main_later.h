#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "src/shell/app.h"

namespace lumorel::app {

inline constexpr std::chrono::seconds kShowMainDelay{3};

// The setup hook: the window "main" is created hidden, and the page may not show it
// itself, so a runtime task shows it after kShowMainDelay. Returns at once, never fails.
std::optional<std::string> setup_show_main_later(shell::App& app);

// The task itself, for a given delay: sleeps, then shows "main" if it still exists.
void show_window_later(const shell::AppHandle& app, std::string label, std::chrono::milliseconds delay);

}  // namespace lumorel::app
