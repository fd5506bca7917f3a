#include "src/main/commands.h"

namespace lumorel::app {

// The eight page commands join here as they are built; until then every name is
// reported as not handled.
std::optional<shell::CommandResult> invoke_app_command(shell::HostCall&) { return std::nullopt; }

}  // namespace lumorel::app
