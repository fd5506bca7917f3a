// The host's main function: keeps one running instance, hands a second start over to the
// running window, and otherwise builds the application and runs its event loop.
#pragma once

#include <functional>

namespace lumorel::shell {
class Builder;
}

namespace lumorel::app {

// Exit codes of the process.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 101;

// Adds to the application being built; called once the instance is claimed. Only a
// test build of the program passes one (its page observer); the program itself does not.
using BuilderExtension = std::function<void(shell::Builder&)>;

// The process's exit code.
int run_app(const BuilderExtension& extend = {});

}  // namespace lumorel::app
