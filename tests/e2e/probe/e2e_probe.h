// The page observer of the program's end-to-end test build (never of the program itself):
// when LUMOREL_E2E_REPORT names a file, a script runs in the page once it has loaded and
// the text it returns is written there. The script is the body of an async function:
// LUMOREL_E2E_SCRIPT names a file holding one, otherwise the built-in one reports the
// page's facts (its address, title, the headers its own document is served with, whether
// the policy blocks inline scripts and eval, what the bridge answers, whether leaving the
// origin is refused). With LUMOREL_E2E_EVERY_LOAD set, the script runs again on every
// page the window loads (the last one's answer is the report). Without
// LUMOREL_E2E_REPORT nothing is installed.
#pragma once

#include <memory>

#include "src/shell/app.h"

namespace lumorel::testing {

inline constexpr const char* kE2eReportVariable = "LUMOREL_E2E_REPORT";
inline constexpr const char* kE2eScriptVariable = "LUMOREL_E2E_SCRIPT";
inline constexpr const char* kE2eEveryLoadVariable = "LUMOREL_E2E_EVERY_LOAD";

std::unique_ptr<shell::Plugin> e2e_probe_from_environment();

}  // namespace lumorel::testing
