// The command authority: decides every command the page invokes, from the granted set.
// Framework commands ("plugin:<name>|<command>") need a grant for the calling window;
// the host's own commands (plain names) carry no permission and go to the host's handler.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/catalogue.h"
#include "manifest/granted.h"

namespace lumorel::shell {

// The eight commands the host answers itself (beside them, run_app_command takes the
// close guard's heartbeat close_progress, which answers nothing).
inline constexpr std::array<std::string_view, 8> kHostCommands = {
    "set_hidden",          "save-export",         "get-data-dir",          "confirm_close",
    "reveal_in_explorer", "protect_machine_key", "unprotect_machine_key", "claim_single_instance"};

bool is_host_command(std::string_view command);

// The calling page: which window and webview it runs in, and whether it is our own page.
struct Caller {
    std::string window = std::string(manifest::kMainWindowLabel);
    std::string webview = std::string(manifest::kMainWindowLabel);
    bool local = true;
};

// The file scopes that apply to an allowed command: the command scopes of the grants that
// admitted the call, then the plug-in's global scope. They point into the authority's
// granted set, so they stay valid while that authority lives (and is not moved). A path is admitted when some allow
// entry of any of them admits it and no deny entry of any of them does.
struct CommandScopes {
    std::vector<const manifest::Scope*> command;
    const manifest::Scope* global = nullptr;

    bool empty() const { return command.empty() && global == nullptr; }
};

struct CommandDecision {
    enum class Kind {
        host,     // a plain name: the host's handler answers it (or reports it unhandled)
        allowed,  // a framework command granted to the caller
        refused,  // anything else; `error` holds the text the call fails with
    };
    Kind kind = Kind::refused;
    std::string error;
    CommandScopes scopes;  // for `allowed`
};

// "Command {} not allowed by ACL" with the full command name in place of {}.
std::string acl_refusal(std::string_view command);

// Immutable after construction, so it may be consulted from any thread without a lock.
class CommandAuthority {
public:
    CommandAuthority(manifest::PermissionCatalogue catalogue, manifest::GrantedSet granted);

    // The authority of this application: the catalogue and the granted set built from it.
    static CommandAuthority for_app();

    CommandDecision decide(std::string_view command, const Caller& caller = {}) const;

    const manifest::PermissionCatalogue& catalogue() const { return catalogue_; }
    const manifest::GrantedSet& granted() const { return granted_; }

private:
    manifest::PermissionCatalogue catalogue_;
    manifest::GrantedSet granted_;
};

}  // namespace lumorel::shell
