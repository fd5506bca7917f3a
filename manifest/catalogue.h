// The permission catalogue: for every built-in plug-in of our framework layer and for the
// file plug-in, the permissions, permission sets and default set from which a grant of
// commands and file scopes is composed. Built once as constant data and handed, with the
// granted set, to the command authority.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumorel::manifest {

// One entry of an allow or deny scope: the JSON object {"path": pattern}, where the
// pattern is a base-directory variable ("$APPDATA"), alone or followed by "/*" (the
// folder's direct entries), "/**" (everything below it) or further path components.
struct ScopeEntry {
    std::string path;

    nlohmann::json to_json() const { return nlohmann::json{{"path", path}}; }
    bool operator==(const ScopeEntry&) const = default;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<ScopeEntry>> allow_scope;
    // Attributes the catalogue never fills; kept so a build can carry them if it wants.
    std::optional<std::string> description;
    std::optional<std::vector<ScopeEntry>> deny_scope;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;           // empty in every set of the catalogue
    std::vector<std::string> members;  // identifiers within the same manifest, in stored order
};

struct PluginManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;          // keyed by identifier
    std::map<std::string, PermissionSet> permission_sets;   // keyed by identifier
    std::optional<nlohmann::json> global_scope_schema;
};

// Ordered by plugin key in byte order (std::string compares as unsigned bytes).
using PermissionCatalogue = std::map<std::string, PluginManifest>;

// Key under which an application's own permission manifest would stand; ours has none.
inline constexpr std::string_view kAppAclKey = "__app-acl__";
// Identifier of every manifest's default permission set.
inline constexpr std::string_view kDefaultSetId = "default";
// Command name we give the query of the framework layer's own version.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

// The catalogue, built by rule from the plug-ins' command lists.
PermissionCatalogue build_permission_catalogue();

// "allow-" / "deny-" + the command with every "_" turned into "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The plug-in name used in full command names: "core:window" -> "window", "fs" -> "fs".
std::string plugin_name_of(std::string_view plugin_key);
// "plugin:" + plug-in name + "|" + command.
std::string full_command_name(std::string_view plugin_key, std::string_view command);

// A qualified identifier is the plugin key, a colon and the identifier; the plugin key
// may itself hold a colon ("core:path:default"), so the identifier follows the last one.
struct QualifiedId {
    std::string plugin_key;
    std::string identifier;
};
std::optional<QualifiedId> split_qualified_id(std::string_view qualified);

// A permission reached by expanding a catalogue entry, with the manifest it belongs to.
struct ResolvedPermission {
    std::string plugin_key;
    const Permission* permission;
};

// Expands an identifier of the manifest `plugin_key` ("default", a permission set or a
// permission; members of sets may be qualified and then name another manifest) into the
// permissions it stands for, depth first in member order. Unknown identifiers and cycles
// contribute nothing.
std::vector<ResolvedPermission> expand_permission(const PermissionCatalogue& catalogue,
                                                  std::string_view plugin_key,
                                                  std::string_view identifier);

}  // namespace lumorel::manifest
