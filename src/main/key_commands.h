// The machine-key commands run off the main thread: the secret store behind them answers
// over the session bus, and a keyring that hangs would otherwise freeze the window until
// the bus gave up. Each call runs on a thread of its own and is answered with its result,
// or with a time-out error once the limit has passed, whichever comes first; a call that
// comes back after its time-out is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "src/main/machine_key.h"
#include "src/shell/ipc.h"

namespace lumorel::app {

inline constexpr std::chrono::milliseconds kKeyCommandLimit{10000};

// The error text of a key command that the secret store did not answer in time.
std::string key_command_timeout_error(std::chrono::milliseconds limit);

// Runs `work` on a new thread and answers `responder` with what it gives, unless the
// limit, timed on the main loop, passes first. Call on the main thread.
void answer_key_command_later(shell::Responder responder, std::function<KeyTextResult()> work,
                              std::chrono::milliseconds limit = kKeyCommandLimit);

}  // namespace lumorel::app
