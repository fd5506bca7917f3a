/*
 * Rebuilds the granted set from the permission catalogue for each fixture test and compares it
 * with tables written out here. One table lists the command names by plug-in; the other gives, for
 * the file commands, the scope number of each grant in order. The tests check names first, then
 * the window and context of each grant, then the command scopes and the file plug-in's global
 * scope. A changed grant therefore has to be mirrored in the tables and in the totals 118 and 26.
 * The last test needs no granted set and checks label patterns alone.
 */
#include "manifest/granted.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorel::manifest {
namespace {

// The commands granted to the page, by plug-in, as the application's permission table lists them.
const std::map<std::string, std::vector<std::string>>& expected_commands() {
    // Built on the first call and then shared by reference, so no test may depend on changing it.
    static const std::map<std::string, std::vector<std::string>> table = {
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs", {"fstat", "lstat", "open", "read", "seek", "stat", "unwatch", "watch", "exists", "read_dir",
                "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "copy_file",
                "create", "ftruncate", "remove", "rename", "truncate", "write", "write_file", "write_text_file",
                "mkdir", "scope-app-index", "scope-app-recursive"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                  "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                  "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                    "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    };
    return table;
}

using ScopeList = std::vector<std::optional<ScopeId>>;

// The file plug-in's grants, as command scope numbers in grant order.
const std::map<std::string, ScopeList>& expected_file_grants() {
    // The lambda fills the table once, on first use, so that commands with the same grants can
    // share a line and the finished map can stay const.
    static const std::map<std::string, ScopeList> table = [] {
        std::map<std::string, ScopeList> t;
        for (const char* c : {"fstat", "lstat", "open", "read", "seek", "stat", "unwatch", "watch"}) t[c] = {1};
        // Two grants each: one without a scope, then one limited to scope 1. The lists are
        // compared as vectors, so swapping the two would fail the test.
        for (const char* c : {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                              "read_text_file_lines_next"})
            t[c] = {std::nullopt, 1};
        for (const char* c : {"copy_file", "create", "ftruncate", "remove", "rename", "truncate", "write",
                              "write_file", "write_text_file"})
            t[c] = {2};
        t["mkdir"] = {std::nullopt, 2};
        // A list of one empty optional, not an empty list: the command has a single grant, and
        // that grant carries no scope.
        t["scope-app-index"] = {std::nullopt};
        t["scope-app-recursive"] = {std::nullopt};
        return t;
    }();
    return table;
}

// Holds the catalogue beside the set built from it, because the global scope test looks up a
// permission in the catalogue itself. Each test gets a fresh fixture, so none sees another's
// changes.
class GrantedSetTest : public ::testing::Test {
protected:
    // The catalogue is ready here, since member initialisers run before SetUp.
    void SetUp() override { set_ = build_granted_set(catalogue_); }
    PermissionCatalogue catalogue_ = build_permission_catalogue();
    GrantedSet set_;
};

TEST_F(GrantedSetTest, AllowsExactlyTheListedCommands) {
    std::set<std::string> expected;
    // Joins plug-in and command into the full name used as key, so "fs" and "exists" give
    // "plugin:fs|exists".
    for (const auto& [plugin, commands] : expected_commands())
        for (const auto& c : commands) expected.insert("plugin:" + plugin + "|" + c);
    std::set<std::string> actual;
    for (const auto& [name, grants] : set_.allowed_commands) actual.insert(name);
    EXPECT_EQ(actual, expected);
    // The sum of the table's rows: 8 + 4 + 26 + 5 + 22 + 8 + 1 + 12 + 4 + 28. Comparing sets
    // ignores repeats, so the size is checked on its own.
    EXPECT_EQ(set_.allowed_commands.size(), 118u);
    EXPECT_TRUE(set_.denied_commands.empty());
    EXPECT_FALSE(set_.app_defines_permissions);
}

TEST_F(GrantedSetTest, EveryGrantIsLocalToWindowMain) {
    for (const auto& [name, grants] : set_.allowed_commands) {
        for (const auto& g : grants) {
            EXPECT_EQ(g.context, ExecutionContext::local) << name;
            // Stops the test when the count is wrong, because the next line reads the first
            // element.
            ASSERT_EQ(g.windows.size(), 1u) << name;
            EXPECT_EQ(g.windows[0].text(), "main");
            EXPECT_TRUE(g.webviews.empty()) << name;
        }
    }
}

TEST_F(GrantedSetTest, FrameworkCommandsHaveOneUnscopedGrant) {
    for (const auto& [name, grants] : set_.allowed_commands) {
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test. File commands are left to the next test, as they may have several grants.
        if (name.rfind("plugin:fs|", 0) == 0) continue;
        ASSERT_EQ(grants.size(), 1u) << name;
        EXPECT_FALSE(grants[0].scope.has_value()) << name;
    }
}

TEST_F(GrantedSetTest, FileCommandsCarryTheirScopesInGrantOrder) {
    size_t file_commands = 0;
    for (const auto& [name, grants] : set_.allowed_commands) {
        if (name.rfind("plugin:fs|", 0) != 0) continue;
        ++file_commands;
        const std::string command = name.substr(std::string("plugin:fs|").size());
        // A command absent from the table ends the test here with its name, before at() below
        // could throw.
        ASSERT_TRUE(expected_file_grants().count(command)) << command;
        ScopeList scopes;
        for (const auto& g : grants) scopes.push_back(g.scope);
        EXPECT_EQ(scopes, expected_file_grants().at(command)) << command;
    }
    // The loop visits only commands that are present, so a missing one would go unnoticed without
    // this count: 8 + 6 + 9 + 1 + 2 from the table.
    EXPECT_EQ(file_commands, 26u);
}

TEST_F(GrantedSetTest, CommandScopesAdmitOurFolder) {
    // With exactly two entries, finding the numbers 1 and 2 below proves there are no others.
    ASSERT_EQ(set_.command_scopes.size(), 2u);
    for (ScopeId id : {ScopeId{1}, ScopeId{2}}) {
        const Scope& s = set_.command_scopes.at(id);
        EXPECT_EQ(s.allow, std::vector<ScopeEntry>{ScopeEntry{"$APPDATA/lumorel/**"}}) << id;
        EXPECT_TRUE(s.deny.empty());
    }
}

TEST_F(GrantedSetTest, FileGlobalScopeRepeatsOurFolderAndTheDataFolderThreeTimes) {
    ASSERT_EQ(set_.global_scopes.size(), 1u);
    const Scope& fs = set_.global_scopes.at("fs");
    std::vector<std::string> paths;
    for (const auto& e : fs.allow) paths.push_back(e.path);
    const std::vector<std::string> once = {"$APPDATA/lumorel/**", "$APPDATA", "$APPDATA/**"};
    std::vector<std::string> expected;
    // Three rounds of three paths give nine entries, and repeats count: a list with duplicates
    // removed would fail.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(fs.deny.empty());
    // The data-folder paths are those of the recursive app-data scope permission.
    const auto& recursive = *catalogue_.at("fs").permissions.at("scope-appdata-recursive").allow_scope;
    EXPECT_EQ(std::vector<ScopeEntry>(fs.allow.begin() + 1, fs.allow.begin() + 3), recursive);
}

TEST(LabelPatternTest, WildcardsOverLabels) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    };
    // Matching covers the whole label and minds case. A star also matches nothing, while a
    // question mark takes exactly one character: in "m?in" it uses up the i of "min", leaving "in"
    // to match only "n".
    const Case cases[] = {
        {"main", "main", true},  {"main", "Main", false}, {"main", "main2", false}, {"main*", "main2", true},
        {"*", "", true},         {"m?in", "main", true},  {"m?in", "min", false},   {"*-view", "a-view", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.match) << c.pattern << " / " << c.label;
}

}  // namespace
}  // namespace lumorel::manifest
