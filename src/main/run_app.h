// The host's main function: keeps one running instance, hands a second start over to the
// running window, and otherwise builds the application and runs its event loop.
#pragma once

namespace lumorel::app {

// Exit codes of the process.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 101;

// The process's exit code.
int run_app();

}  // namespace lumorel::app
