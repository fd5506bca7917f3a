/*
 * Builds the permission data by rule from plain command lists and resolves identifiers in it on
 * request. Each command yields one allow and one deny permission; the file plug-in adds grouped
 * commands and folder scopes as further permissions. Sets refer to their members by identifier
 * text, which is looked up only when expand_permission runs. Sets may therefore be added before
 * their members exist, and a misspelt member is dropped silently instead of failing the build.
 * Expansion returns pointers into the catalogue, which must stay alive while they are used.
 */
#include "manifest/catalogue.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace lumorel::manifest {
namespace {

using Names = std::vector<std::string>;

// ---- Commands of each plug-in ---------------------------------------------------------

Names app_commands() {
    // The order within this and the other command lists has no effect, because the permissions
    // made from them are stored in maps keyed by identifier. The names must keep their
    // underscores: they are the command names themselves, and only the identifiers derived from
    // them use dashes.
    return {"app_hide", "app_show", "bundle_type", "default_window_icon",
            "fetch_data_store_identifiers", "identifier", "name", "register_listener",
            "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
            "supports_multiple_windows", "version", std::string(kShellVersionCommand)};
}

Names event_commands() { return {"emit", "emit_to", "listen", "unlisten"}; }

Names image_commands() { return {"from_bytes", "from_path", "new", "rgba", "size"}; }

Names menu_commands() {
    return {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
            "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
            "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
            "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
            "set_text", "text"};
}

Names path_commands() {
    return {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
            "resolve_directory"};
}

Names resources_commands() { return {"close"}; }

Names tray_commands() {
    return {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
            "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
            "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
}

Names webview_commands() {
    return {"clear_all_browsing_data", "create_webview", "create_webview_window",
            "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
            "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
            "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
            "webview_hide", "webview_position", "webview_show", "webview_size"};
}

Names window_commands() {
    return {"activity_name", "available_monitors", "center", "close", "create",
            "current_monitor", "cursor_position", "destroy", "get_all_windows", "hide",
            "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
            "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
            "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
            "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
            "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
            "scene_identifier", "set_always_on_bottom", "set_always_on_top",
            "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
            "set_content_protected", "set_cursor_grab", "set_cursor_icon",
            "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
            "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
            "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
            "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
            "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
            "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
            "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
            "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
            "unminimize"};
}

Names fs_commands() {
    return {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open",
            "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
            "read_text_file_lines_next", "remove", "rename", "seek", "size",
            "start_accessing_security_scoped_resource", "stat",
            "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write",
            "write_file", "write_text_file"};
}

// ---- Default sets, as the commands whose allow permissions they list -------------------

Names app_default() {
    // Order matters in the default lists, since it becomes the member order of the default set and
    // so the order of expansion. A name added here must also stand in app_commands; otherwise its
    // allow identifier finds no permission and the command is not granted. Commands such as
    // app_hide and set_app_theme are left out and need a grant of their own.
    return {"version", "name", std::string(kShellVersionCommand), "identifier", "bundle_type",
            "register_listener", "remove_listener", "supports_multiple_windows"};
}

Names event_default() { return {"listen", "unlisten", "emit", "emit_to"}; }

Names image_default() { return {"new", "from_bytes", "from_path", "rgba", "size"}; }

// Holds every command of menu_commands, in another order, so the default set covers the whole
// plug-in. A command added there stays outside the default until it is added here as well.
Names menu_default() {
    return {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
            "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
            "set_text", "is_enabled", "set_enabled", "set_accelerator",
            "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
            "set_checked", "set_icon"};
}

Names path_default() {
    return {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
            "basename", "is_absolute"};
}

Names resources_default() { return {"close"}; }

Names tray_default() {
    return {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
            "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
            "set_icon_with_as_template", "set_show_menu_on_left_click"};
}

Names webview_default() {
    // Creating, closing, moving and resizing webviews are not part of the default; of the eighteen
    // commands only these four are.
    return {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
}

// Queries only, and the internal maximise toggle of a drag region's double click.
Names window_default() {
    // Commands that change a window, such as set_size, close or start_dragging, have allow
    // permissions in the catalogue but are not reached through this default.
    return {"get_all_windows", "scale_factor", "inner_position", "outer_position",
            "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized",
            "is_focused", "is_decorated", "is_resizable", "is_maximizable", "is_minimizable",
            "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
            "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
            "theme", "is_always_on_top", "activity_name", "scene_identifier",
            "internal_toggle_maximize"};
}

// ---- File plug-in families -------------------------------------------------------------

Names base_directory_names() {
    // Each name serves twice: as it stands inside permission identifiers, and in upper case as the
    // scope variable. The 24 names give 72 scope permissions and 144 folder sets in fs_plugin,
    // before those of the "app" group.
    return {"appcache", "appconfig", "appdata", "applocaldata", "applog", "audio",
            "cache",    "config",    "data",    "desktop",      "document", "download",
            "exe",      "font",      "home",    "localdata",    "log",      "picture",
            "public",   "resource",  "runtime", "temp",         "template", "video"};
}

// The group name "app" stands for the five application folders, in this order.
Names app_folder_names() { return {"appconfig", "appdata", "applocaldata", "appcache", "applog"}; }

// Turns "appdata" into "$APPDATA". The cast to unsigned char is needed because toupper has
// undefined behaviour for negative values other than EOF, which a plain char can hold.
std::string variable_of(std::string_view name) {
    std::string var = "$";
    for (char c : name) var += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return var;
}

// Leaves the scope fields unset. A permission with both command lists empty is valid: it
// contributes a scope, or nothing but its identifier.
Permission make_permission(std::string id, Names allowed = {}, Names denied = {}) {
    Permission p;
    p.identifier = std::move(id);
    p.allowed_commands = std::move(allowed);
    p.denied_commands = std::move(denied);
    return p;
}

PermissionSet make_set(std::string id, Names members) {
    return PermissionSet{std::move(id), "", std::move(members)};
}

// Keeps the order of the input, so "version" followed by "name" gives "allow-version" followed by
// "allow-name".
Names allow_ids(const Names& commands) {
    Names ids;
    for (const auto& c : commands) ids.push_back(allow_permission_id(c));
    return ids;
}

// The key is copied first because the permission that holds it is moved into the map in the same
// call. emplace does not overwrite: if the identifier is already present, the earlier permission
// stays and the new one is dropped, which is why fs_plugin changes existing entries through at().
void add_permission(PluginManifest& m, Permission p) {
    auto id = p.identifier;
    m.permissions.emplace(std::move(id), std::move(p));
}

// The same rule holds for sets: the first one stored under an identifier stays.
void add_set(PluginManifest& m, PermissionSet s) {
    auto id = s.identifier;
    m.permission_sets.emplace(std::move(id), std::move(s));
}

// Every command gets an allow and a deny permission, each for exactly that command.
void add_command_permissions(PluginManifest& m, const Names& commands) {
    // For "read_dir" this stores "allow-read-dir", which allows read_dir, and "deny-read-dir",
    // which denies it. A command listed twice does no harm, as the second pair is not inserted.
    for (const auto& c : commands) {
        add_permission(m, make_permission(allow_permission_id(c), {c}));
        add_permission(m, make_permission(deny_permission_id(c), {}, {c}));
    }
}

// The full list decides which permissions exist; the default list only selects among them by
// identifier. No scopes or named sets are created for these plug-ins.
PluginManifest core_plugin(const Names& commands, const Names& default_commands) {
    PluginManifest m;
    add_command_permissions(m, commands);
    m.default_set = make_set(std::string(kDefaultSetId), allow_ids(default_commands));
    return m;
}

// Carries paths but no command. That matters to build_granted_set: a capability entry that expands
// to such permissions alone feeds the plug-in's global scope instead of producing grants.
Permission scope_permission(std::string id, std::vector<ScopeEntry> entries) {
    Permission p = make_permission(std::move(id));
    p.allow_scope = std::move(entries);
    return p;
}

// Scope entries of one folder variable: `suffixes` are appended to the variable in turn.
std::vector<ScopeEntry> entries_for(const Names& names, std::initializer_list<const char*> suffixes) {
    std::vector<ScopeEntry> out;
    for (const auto& n : names)
        for (const char* s : suffixes) out.push_back(ScopeEntry{variable_of(n) + s});
    return out;
}

// The three variants differ in depth. For "desktop", "scope-desktop" covers the folder and its
// direct entries, "scope-desktop-index" the folder alone, and "scope-desktop-recursive" the folder
// and everything below it.
void add_scope_family(PluginManifest& m, const std::string& name, const Names& folders) {
    add_permission(m, scope_permission("scope-" + name, entries_for(folders, {"", "/*"})));
    add_permission(m, scope_permission("scope-" + name + "-index", entries_for(folders, {""})));
    add_permission(m, scope_permission("scope-" + name + "-recursive", entries_for(folders, {"", "/**"})));
}

// Each set pairs one group of commands with one scope of the same folder. The groups "read-meta",
// "read-all" and "write-all" are added to the manifest only after these sets, which works because
// members are resolved during expansion. Renaming a group or scope means changing the text here
// too.
void add_folder_sets(PluginManifest& m, const std::string& name) {
    const std::string scope = "scope-" + name;
    // The plain meta set takes the "-index" scope, the folder alone, whereas the plain read and
    // write sets below take the scope that also covers direct entries.
    add_set(m, make_set("allow-" + name + "-meta", {"read-meta", scope + "-index"}));
    add_set(m, make_set("allow-" + name + "-meta-recursive", {"read-meta", scope + "-recursive"}));
    add_set(m, make_set("allow-" + name + "-read", {"read-all", scope}));
    add_set(m, make_set("allow-" + name + "-read-recursive", {"read-all", scope + "-recursive"}));
    add_set(m, make_set("allow-" + name + "-write", {"write-all", scope}));
    add_set(m, make_set("allow-" + name + "-write-recursive", {"write-all", scope + "-recursive"}));
}

PluginManifest fs_plugin() {
    PluginManifest m;
    // Must run before the two adjustments below: at() throws std::out_of_range when the permission
    // does not exist yet.
    add_command_permissions(m, fs_commands());
    // Two allow permissions cover more than their own command.
    m.permissions.at("allow-read-text-file-lines").allowed_commands = {
        "read_text_file_lines", "read_text_file_lines_next"};
    // Only the allow side is widened; "deny-write-file" still denies just write_file.
    m.permissions.at("allow-write-file").allowed_commands = {"write_file", "open", "write"};

    for (const auto& name : base_directory_names()) {
        add_scope_family(m, name, {name});
        add_folder_sets(m, name);
    }
    // "app" is not a base directory name, so identifiers such as "scope-app" do not collide with
    // "scope-appdata" from the loop above. Its scopes span all five application folders at once.
    add_scope_family(m, "app", app_folder_names());
    add_folder_sets(m, "app");

    // Grouped permissions. The last entries of the two app-specific lists are scope
    // permission identifiers kept among the command names as they stand.
    const std::pair<const char*, Names> grouped[] = {
        {"read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
                      "read_text_file_lines", "read_text_file_lines_next", "seek", "stat",
                      "lstat", "fstat", "exists", "watch", "unwatch"}},
        {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
        {"read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
        {"write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate",
                       "ftruncate", "write", "write_file", "write_text_file"}},
        {"write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                         "write", "write_file", "write_text_file"}},
        {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
        {"read-app-specific-dirs-recursive", {"read_dir", "read_file", "read_text_file",
                                              "read_text_file_lines",
                                              "read_text_file_lines_next", "exists",
                                              "scope-app-recursive"}},
    };
    // These identifiers do not start with "allow-" or "deny-", so they cannot clash with the
    // permissions generated per command, where emplace would drop the later one.
    for (const auto& [id, commands] : grouped)
        add_permission(m, make_permission(id, commands));

    // "scope" has neither commands nor paths. A capability entry naming it can bring its own
    // paths, as "fs:scope" does in app_capability, and those then reach the plug-in's global
    // scope.
    for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"})
        add_permission(m, make_permission(id));
    add_set(m, make_set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));

    // Members expand in this order, and the last one is itself a set, so expansion goes one level
    // deeper for it.
    m.default_set = make_set(std::string(kDefaultSetId),
                             {"create-app-specific-dirs", "read-app-specific-dirs-recursive",
                              "deny-default"});
    return m;
}

std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Resolves one identifier depth first and appends the permissions found to `out`. `open` holds the
// sets on the path from the starting identifier down to this call, as pairs of plugin key and
// identifier.
void expand_into(const PermissionCatalogue& catalogue, const std::string& plugin_key,
                 const std::string& identifier, std::set<std::pair<std::string, std::string>>& open,
                 std::vector<ResolvedPermission>& out) {
    // A member holding a colon names another manifest.
    if (identifier.find(':') != std::string::npos) {
        // "core:path:default" continues in manifest "core:path" with identifier "default". A text
        // that does not split, such as one ending in a colon, adds nothing.
        if (auto q = split_qualified_id(identifier))
            expand_into(catalogue, q->plugin_key, q->identifier, open, out);
        return;
    }
    auto manifest = catalogue.find(plugin_key);
    if (manifest == catalogue.end()) return;
    const PluginManifest& m = manifest->second;

    // Permissions are looked up before sets, so if both had the same identifier the permission
    // would win and the set could not be reached.
    if (auto p = m.permissions.find(identifier); p != m.permissions.end()) {
        // Points into the catalogue's map. Map nodes stay in place when other entries are
        // inserted, but the pointer dies with the catalogue or the entry.
        out.push_back(ResolvedPermission{plugin_key, &p->second});
        return;
    }
    const PermissionSet* set = nullptr;
    // The default set lives in its own field, not in permission_sets, so its identifier needs this
    // separate case.
    if (identifier == kDefaultSetId && m.default_set) {
        set = &*m.default_set;
    } else if (auto s = m.permission_sets.find(identifier); s != m.permission_sets.end()) {
        set = &s->second;
    }
    if (!set) return;
    // The plugin key has to be part of the pair, because every manifest calls its default set
    // "default". Without it, going from the default of "core" to that of "core:path" would look
    // like a cycle and stop.
    auto key = std::make_pair(plugin_key, identifier);
    if (!open.insert(key).second) return;  // a set that contains itself
    for (const auto& member : set->members) expand_into(catalogue, plugin_key, member, open, out);
    // Closing the set again limits the check to true cycles: two sibling members may both lead to
    // the same set, and it is then expanded twice. Repeated permissions can therefore appear in
    // the result.
    open.erase(key);
}

}  // namespace

std::string allow_permission_id(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + dashed(command); }

std::string plugin_name_of(std::string_view plugin_key) {
    constexpr std::string_view core = "core:";
    // Only the prefix with its colon is removed, so the key "core" itself stays "core". substr
    // shortens its range for keys shorter than the prefix, so they compare unequal without a
    // length check.
    if (plugin_key.substr(0, core.size()) == core) plugin_key.remove_prefix(core.size());
    return std::string(plugin_key);
}

// "core:window" and "title" give "plugin:window|title". Grants are stored under these names, so
// the form must match what the command authority looks up.
std::string full_command_name(std::string_view plugin_key, std::string_view command) {
    return "plugin:" + plugin_name_of(plugin_key) + "|" + std::string(command);
}

std::optional<QualifiedId> split_qualified_id(std::string_view qualified) {
    auto colon = qualified.rfind(':');
    // Both parts must be non-empty: ":default" and "fs:" are refused, as is a text without a
    // colon.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == qualified.size())
        return std::nullopt;
    return QualifiedId{std::string(qualified.substr(0, colon)),
                       std::string(qualified.substr(colon + 1))};
}

PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue c;
    c.emplace("core:app", core_plugin(app_commands(), app_default()));
    c.emplace("core:event", core_plugin(event_commands(), event_default()));
    c.emplace("core:image", core_plugin(image_commands(), image_default()));
    c.emplace("core:menu", core_plugin(menu_commands(), menu_default()));
    c.emplace("core:path", core_plugin(path_commands(), path_default()));
    c.emplace("core:resources", core_plugin(resources_commands(), resources_default()));
    c.emplace("core:tray", core_plugin(tray_commands(), tray_default()));
    c.emplace("core:webview", core_plugin(webview_commands(), webview_default()));
    c.emplace("core:window", core_plugin(window_commands(), window_default()));
    c.emplace("fs", fs_plugin());

    // The core manifest only gathers the nine default sets, in this order.
    PluginManifest core;
    // The members are qualified, as in "core:path:default", so that expansion leaves this
    // manifest, which has no permissions of its own, and enters the nine others. The order here
    // sets the order in which their permissions are returned.
    Names members;
    for (const char* key : {"core:path", "core:event", "core:window", "core:webview", "core:app",
                            "core:image", "core:resources", "core:menu", "core:tray"})
        members.push_back(std::string(key) + ":" + std::string(kDefaultSetId));
    core.default_set = make_set(std::string(kDefaultSetId), std::move(members));
    c.emplace("core", std::move(core));
    return c;
}

std::vector<ResolvedPermission> expand_permission(const PermissionCatalogue& catalogue,
                                                  std::string_view plugin_key,
                                                  std::string_view identifier) {
    std::vector<ResolvedPermission> out;
    // Starts empty for each call, so cycle detection carries nothing over from an earlier
    // expansion.
    std::set<std::pair<std::string, std::string>> open;
    expand_into(catalogue, std::string(plugin_key), std::string(identifier), open, out);
    return out;
}

}  // namespace lumorel::manifest
