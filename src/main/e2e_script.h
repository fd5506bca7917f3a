// A test driver for the end-to-end tests: when LUMOREL_E2E_SCRIPT names a file, its text
// (the body of an async function) runs in the page once the page has loaded, and what it
// returns is written as text to the same name with ".out" added. Without the variable it
// is not installed.
#pragma once

#include <memory>

#include "src/shell/app.h"

namespace lumorel::app {

inline constexpr const char* kE2eScriptVariable = "LUMOREL_E2E_SCRIPT";

std::unique_ptr<shell::Plugin> e2e_script_from_environment();

}  // namespace lumorel::app
