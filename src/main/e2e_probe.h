// A test observer for the end-to-end tests: when LUMOREL_E2E_REPORT names a file, the
// page's facts once it has loaded (its address, title, the headers its own document
// is served with, whether the policy blocks inline scripts and eval, whether leaving
// the origin is refused) are written there as JSON. It reads; it changes nothing the
// program does. Without the variable it is not installed.
#pragma once

#include <memory>

#include "src/shell/app.h"

namespace lumorel::app {

inline constexpr const char* kE2eReportVariable = "LUMOREL_E2E_REPORT";

std::unique_ptr<shell::Plugin> e2e_probe_from_environment();

}  // namespace lumorel::app
