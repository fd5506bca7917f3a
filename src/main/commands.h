// The host's command handler: answers the page's commands with plain names. A name it
// does not answer is reported as not handled, and the bridge fails the call with its
// unknown-command error.
#pragma once

#include <optional>

#include "src/shell/ipc.h"

namespace lumorel::app {

std::optional<shell::CommandResult> invoke_app_command(shell::HostCall& call);

}  // namespace lumorel::app
