/*
 * Turns the application's capability into the grants and scopes used to judge commands. Each entry
 * is first expanded into full command names and scope paths; entries with commands then give one
 * grant per command, while entries without any are gathered as global paths. The global scopes are
 * filled last, because they depend on how many command entries each plug-in has.
 */
#include "manifest/granted.h"

#include <set>
#include <utility>

namespace lumorel::manifest {
namespace {

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Iterative glob with back-tracking to the last "*".
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes after it.
            // With "ma*n" and "main", n fails against i, the star absorbs i, and n then matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over stand for nothing, so "main*" matches "main"; any other remaining pattern
    // character means failure.
    return p == pattern.size();
}

struct Expanded {
    std::string plugin_key;                 // manifest of the entry's permissions
    std::vector<std::string> allowed;       // commands, first appearance order, no repeats
    std::vector<std::string> denied;
    std::vector<ScopeEntry> scope_entries;  // allow scopes of the entry and its permissions
};

// The set answers whether a name was seen; the list keeps the order of first appearance, which the
// set would lose.
void push_unique(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& v) {
    if (seen.insert(v).second) list.push_back(v);
}

// Expands one capability entry. Permissions of different manifests (the core default set
// spans nine) keep their own plug-in names, so commands are stored as full names.
Expanded expand_entry(const PermissionCatalogue& catalogue, const CapabilityEntry& entry) {
    Expanded out;
    auto q = split_qualified_id(entry.permission);
    if (!q) return out;
    out.plugin_key = q->plugin_key;
    // Tracked separately, so a command both allowed and denied is kept in both lists.
    std::set<std::string> seen_allowed, seen_denied;
    for (const auto& rp : expand_permission(catalogue, q->plugin_key, q->identifier)) {
        for (const auto& c : rp.permission->allowed_commands)
            push_unique(out.allowed, seen_allowed, full_command_name(rp.plugin_key, c));
        for (const auto& c : rp.permission->denied_commands)
            push_unique(out.denied, seen_denied, full_command_name(rp.plugin_key, c));
        if (rp.permission->allow_scope)
            out.scope_entries.insert(out.scope_entries.end(), rp.permission->allow_scope->begin(),
                                     rp.permission->allow_scope->end());
    }
    // The entry's own paths follow those of its permissions and are not checked for repeats.
    if (entry.allow) out.scope_entries.insert(out.scope_entries.end(), entry.allow->begin(), entry.allow->end());
    return out;
}

Grant main_window_grant(std::optional<ScopeId> scope) {
    Grant g;
    g.context = ExecutionContext::local;
    g.windows.emplace_back(std::string(kMainWindowLabel));
    g.scope = scope;
    return g;
}

}  // namespace

LabelPattern::LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}

bool LabelPattern::matches(std::string_view label) const { return wildcard_match(pattern_, label); }

std::vector<CapabilityEntry> app_capability() {
    const std::vector<ScopeEntry> folder{ScopeEntry{std::string(kAppFolderPattern)}};
    return {
        {"core:default", std::nullopt},
        {"fs:default", std::nullopt},
        {"fs:read-all", folder},
        {"fs:write-all", folder},
        {"fs:scope", folder},
        {"fs:scope-appdata-recursive", std::nullopt},
    };
}

GrantedSet build_granted_set(const PermissionCatalogue& catalogue) {
    GrantedSet set;
    std::vector<Expanded> entries;
    for (const auto& entry : app_capability()) entries.push_back(expand_entry(catalogue, entry));

    ScopeId next_scope = 1;
    std::map<std::string, std::vector<ScopeEntry>> global_paths;  // plug-in name -> entries
    std::map<std::string, int> command_entries;                    // plug-in name -> count
    for (const auto& e : entries) {
        // For "core:default" this is "core", although its commands carry names such as
        // "plugin:window|title".
        const std::string plugin = plugin_name_of(e.plugin_key);
        if (e.allowed.empty() && e.denied.empty()) {
            auto& paths = global_paths[plugin];
            paths.insert(paths.end(), e.scope_entries.begin(), e.scope_entries.end());
            continue;
        }
        ++command_entries[plugin];
        std::optional<ScopeId> scope;
        if (!e.scope_entries.empty()) {
            // With the present capability, "fs:read-all" gets scope 1 and "fs:write-all" scope 2;
            // "core:default" and "fs:default" have no paths and use no number.
            scope = next_scope++;
            set.command_scopes[*scope] = Scope{e.scope_entries, {}};
        }
        // Appending keeps earlier grants: mkdir gets an unscoped grant from "fs:default", then one
        // with scope 2.
        for (const auto& c : e.allowed) set.allowed_commands[c].push_back(main_window_grant(scope));
        for (const auto& c : e.denied) set.denied_commands[c].push_back(main_window_grant(scope));
    }
    for (const auto& [plugin, paths] : global_paths) {
        Scope& scope = set.global_scopes[plugin];
        // Three command entries and three gathered paths give "fs" nine global entries. A plug-in
        // without command entries counts as zero and keeps an empty global scope.
        for (int i = 0; i < command_entries[plugin]; ++i)
            scope.allow.insert(scope.allow.end(), paths.begin(), paths.end());
    }
    set.app_defines_permissions = false;
    return set;
}

}  // namespace lumorel::manifest
