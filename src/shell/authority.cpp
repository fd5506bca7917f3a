/*
 * Sorts each call by its name: one without the "plugin:" prefix goes to the host if the caller is
 * local and the application defines no permissions, and one with it needs a grant that fits the
 * caller. For the second sort, decide tries the denials first, then gathers scopes from the
 * allowing grants that fit, then adds the plug-in's global scope. Every refusal has the same
 * wording, so its text does not say which check failed.
 */
#include "src/shell/authority.h"

#include <algorithm>
#include <utility>

namespace lumorel::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool grant_admits(const manifest::Grant& grant, const Caller& caller) {
    const auto wanted = caller.local ? manifest::ExecutionContext::local : manifest::ExecutionContext::remote;
    if (grant.context != wanted) return false;
    auto matches = [](const std::vector<manifest::LabelPattern>& patterns, const std::string& label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const manifest::LabelPattern& p) { return p.matches(label); });
    };
    // One match on either label is enough, so a grant that names only a window covers any webview
    // label inside it. Two empty pattern lists match nothing.
    return matches(grant.windows, caller.window) || matches(grant.webviews, caller.webview);
}

const std::vector<manifest::Grant>* grants_for(const std::map<std::string, std::vector<manifest::Grant>>& map,
                                               std::string_view command) {
    auto it = map.find(std::string(command));
    return it == map.end() ? nullptr : &it->second;
}

// "plugin:fs|read_file" -> "fs"; empty when the name is not of that form.
std::string_view plugin_of(std::string_view command) {
    if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) return {};
    command.remove_prefix(kPluginPrefix.size());
    auto bar = command.find('|');
    // Both halves must have text: "plugin:|read" gives bar 0, and "plugin:fs|" leaves "fs|" with
    // bar 2 and size 3, so both yield an empty view.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return {};
    return command.substr(0, bar);
}

CommandDecision refuse(std::string_view command) {
    CommandDecision d;
    d.kind = CommandDecision::Kind::refused;
    d.error = acl_refusal(command);
    return d;
}

}  // namespace

bool is_host_command(std::string_view command) {
    return std::find(kHostCommands.begin(), kHostCommands.end(), command) != kHostCommands.end();
}

std::string acl_refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

CommandAuthority::CommandAuthority(manifest::PermissionCatalogue catalogue, manifest::GrantedSet granted)
    : catalogue_(std::move(catalogue)), granted_(std::move(granted)) {}

CommandAuthority CommandAuthority::for_app() {
    auto catalogue = manifest::build_permission_catalogue();
    // Must come before the catalogue is moved into the result, because the granted set is built
    // from it.
    auto granted = manifest::build_granted_set(catalogue);
    return CommandAuthority(std::move(catalogue), std::move(granted));
}

CommandDecision CommandAuthority::decide(std::string_view command, const Caller& caller) const {
    if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) {
        // The application defines no permissions of its own, so its commands carry no
        // check beyond coming from our own page; the host's handler rejects unknown names.
        if (!caller.local || granted_.app_defines_permissions) return refuse(command);
        CommandDecision d;
        d.kind = CommandDecision::Kind::host;
        return d;
    }
    const std::string_view plugin = plugin_of(command);
    if (plugin.empty()) return refuse(command);

    if (const auto* denied = grants_for(granted_.denied_commands, command)) {
        // A denial outranks any allowance, but only for callers it fits: one written for another
        // window or context does not block this call.
        for (const auto& g : *denied)
            if (grant_admits(g, caller)) return refuse(command);
    }
    const auto* allowed = grants_for(granted_.allowed_commands, command);
    if (!allowed) return refuse(command);

    CommandDecision d;
    bool admitted = false;
    for (const auto& g : *allowed) {
        if (!grant_admits(g, caller)) continue;
        admitted = true;
        // The grant has already admitted the call; without a scope it just contributes none, and
        // the loop goes on to collect those of later grants.
        if (!g.scope) continue;
        auto scope = granted_.command_scopes.find(*g.scope);
        if (scope != granted_.command_scopes.end()) d.scopes.command.push_back(&scope->second);
    }
    if (!admitted) return refuse(command);
    // Keyed by the plug-in's name alone, such as "fs", whereas the grants above are looked up by
    // the full command.
    if (auto global = granted_.global_scopes.find(std::string(plugin)); global != granted_.global_scopes.end())
        d.scopes.global = &global->second;
    d.kind = CommandDecision::Kind::allowed;
    return d;
}

}  // namespace lumorel::shell
