// A test driver of the end-to-end test build: when LUMOREL_E2E_PAGE_SCRIPT names a file, its text
// (the body of an async function) runs in the page once the page has loaded, and what it
// returns is written as text to the same name with ".out" added. Without the variable it
// is not installed.
#pragma once

#include <memory>

#include "src/shell/app.h"

namespace lumorel::testing {

inline constexpr const char* kE2ePageScriptVariable = "LUMOREL_E2E_PAGE_SCRIPT";

std::unique_ptr<shell::Plugin> e2e_script_from_environment();

}  // namespace lumorel::testing
