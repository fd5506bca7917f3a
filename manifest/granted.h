// The granted set: the framework commands the page in window "main" may call, with the
// file scopes of the file plug-in. Derived from the application's capability (the entries
// of the permission catalogue it names) and fixed for the life of the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/catalogue.h"

namespace lumorel::manifest {

// A wildcard pattern over window or webview labels: "*" any run of characters, "?" one.
class LabelPattern {
public:
    explicit LabelPattern(std::string pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }
    bool operator==(const LabelPattern& o) const { return pattern_ == o.pattern_; }

private:
    std::string pattern_;
};

// Where the calling page comes from: the program's own files, or a remote address.
enum class ExecutionContext { local, remote };

using ScopeId = std::uint64_t;

struct Grant {
    ExecutionContext context = ExecutionContext::local;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<ScopeId> scope;  // command scope number, when the grant carries one
};

struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct GrantedSet {
    std::map<std::string, std::vector<Grant>> allowed_commands;  // full command name -> grants
    std::map<std::string, std::vector<Grant>> denied_commands;
    std::map<ScopeId, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // plug-in name -> scope
    bool app_defines_permissions = false;
};

// One entry of the capability: a qualified catalogue identifier, optionally with a scope
// of its own. An entry that allows commands turns its scope into the command scope of the
// grants it produces; an entry that allows no command adds its scope (and the scopes of
// its permissions) to the plug-in's global scope.
struct CapabilityEntry {
    std::string permission;
    std::optional<std::vector<ScopeEntry>> allow;
};

// The application's capability for window "main": the framework's core defaults and the
// file plug-in's default, read-all and write-all, the last two confined to our folder, and
// the file plug-in's global scope: our folder and the application-data folder recursively.
std::vector<CapabilityEntry> app_capability();

// Expands the capability against the catalogue: each entry's permissions give one grant
// per command (in entry order, so an unscoped default grant precedes a scoped one), scoped
// entries get command scopes numbered from 1 in entry order, and each plug-in's global
// scope receives the scope-only entries' paths once for every command entry of that
// plug-in (repeats are harmless: a path is admitted by any one of them).
GrantedSet build_granted_set(const PermissionCatalogue& catalogue);

// The folder pattern every file scope of the application starts with.
inline constexpr std::string_view kAppFolderPattern = "$APPDATA/lumorel/**";
// The one window the grants name.
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace lumorel::manifest
