/*
 * Pins down the built-in permission catalogue by its exact content: which manifests it holds, how
 * many permissions, sets and defaults each has, and how identifiers, commands and scopes relate.
 * The fixture builds one catalogue per suite, and its tests read that shared object, so none of
 * them may change it. Some tests go through expand_permission, which turns the identifier of a set
 * into the permissions behind it. The last three tests need no fixture: they give small inputs to
 * the splitting, naming and expanding functions.
 */
#include "manifest/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace lumorel::manifest {
namespace {

// GoogleTest makes a new fixture object for each test but calls SetUpTestSuite once, so the
// catalogue sits behind a static pointer. The pointer is null before that call and after
// TearDownTestSuite; manifest() and permission() may be used only in between.
class CatalogueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { catalogue_ = new PermissionCatalogue(build_permission_catalogue()); }
    static void TearDownTestSuite() {
        delete catalogue_;
        catalogue_ = nullptr;
    }
    static const PluginManifest& manifest(const std::string& key) { return catalogue_->at(key); }
    static const Permission& permission(const std::string& key, const std::string& id) {
        return manifest(key).permissions.at(id);
    }
    // An absent allow scope and a present but empty one both come out as an empty vector. Tests
    // for which the difference matters look at allow_scope itself. The order of the entries is
    // kept, since callers compare whole vectors.
    static std::vector<std::string> paths_of(const Permission& p) {
        std::vector<std::string> out;
        if (p.allow_scope)
            for (const auto& e : *p.allow_scope) out.push_back(e.path);
        return out;
    }
    static PermissionCatalogue* catalogue_;
};

PermissionCatalogue* CatalogueTest::catalogue_ = nullptr;

// Comparing the keys as a vector in iteration order checks the order as well as the membership:
// "core" precedes "core:app" because a prefix sorts first, and "fs" comes last.
TEST_F(CatalogueTest, HoldsTheElevenManifestsInByteOrderAndNoApplicationManifest) {
    std::vector<std::string> keys;
    for (const auto& [key, m] : *catalogue_) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                              "core:path", "core:resources", "core:tray", "core:webview",
                                              "core:window", "fs"}));
    EXPECT_EQ(catalogue_->count(std::string(kAppAclKey)), 0u);
}

// Expected counts for one manifest. The number of commands is stored nowhere in a manifest; the
// test derives it from the deny permissions.
struct ManifestSize {
    const char* key;
    size_t commands, permissions, sets, default_members;
};

TEST_F(CatalogueTest, SizesOfEveryManifest) {
    // In the "core:" rows each command has one allow and one deny permission, so permissions is
    // twice commands: 78 gives 156 for core:window. The fs row breaks the pattern, 140 for 27,
    // because its scopes and grouped permissions are permissions too.
    const ManifestSize table[] = {
        {"core", 0, 0, 0, 9},           {"core:app", 15, 30, 0, 8},      {"core:event", 4, 8, 0, 4},
        {"core:image", 5, 10, 0, 5},    {"core:menu", 22, 44, 0, 22},    {"core:path", 8, 16, 0, 8},
        {"core:resources", 1, 2, 0, 1}, {"core:tray", 12, 24, 0, 12},    {"core:webview", 18, 36, 0, 4},
        {"core:window", 78, 156, 0, 28}, {"fs", 27, 140, 151, 3},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        const auto& m = manifest(row.key);
        // Each command has exactly one deny permission, and nothing else denies a command.
        size_t commands = 0;
        for (const auto& [id, p] : m.permissions) commands += p.denied_commands.size();
        EXPECT_EQ(commands, row.commands);
        EXPECT_EQ(m.permissions.size(), row.permissions);
        EXPECT_EQ(m.permission_sets.size(), row.sets);
        // Has to be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(m.default_set.has_value());
        EXPECT_EQ(m.default_set->members.size(), row.default_members);
    }
}

TEST_F(CatalogueTest, TotalsAcrossTheCatalogue) {
    size_t permissions = 0, sets = 0, defaults = 0;
    for (const auto& [key, m] : *catalogue_) {
        permissions += m.permissions.size();
        sets += m.permission_sets.size();
        defaults += m.default_set.has_value() ? 1 : 0;
    }
    // The sum of the permissions column above: 30+8+10+44+16+2+24+36+156+140. All 151 sets belong
    // to fs, so a new manifest or permission means changing both this test and the table.
    EXPECT_EQ(permissions, 466u);
    EXPECT_EQ(sets, 151u);
    EXPECT_EQ(defaults, 11u);
}

// Lookups go by map key while results of an expansion are read by identifier, so the two must
// agree for each permission and set.
TEST_F(CatalogueTest, KeysEqualIdentifiersAndNoDescriptionsOrSchemas) {
    for (const auto& [key, m] : *catalogue_) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(m.global_scope_schema.has_value());
        ASSERT_TRUE(m.default_set.has_value());
        EXPECT_EQ(m.default_set->identifier, kDefaultSetId);
        EXPECT_EQ(m.default_set->description, "");
        for (const auto& [id, p] : m.permissions) {
            EXPECT_EQ(id, p.identifier);
            // Tests whether the optional fields are present, so even an empty description on a
            // permission fails. A set's description is a plain string and is compared with ""
            // instead.
            EXPECT_FALSE(p.description || p.deny_scope || p.platforms || p.version) << id;
        }
        for (const auto& [id, s] : m.permission_sets) {
            EXPECT_EQ(id, s.identifier);
            EXPECT_EQ(s.description, "") << id;
        }
    }
}

TEST_F(CatalogueTest, CoreManifestOnlyGathersTheNineDefaultSets) {
    const auto& core = manifest("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_TRUE(core.permission_sets.empty());
    // The members are compared in their stored order, which is not alphabetical: path, event and
    // window come first.
    EXPECT_EQ(core.default_set->members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    // Only this set's members are qualified.
    for (const auto& [key, m] : *catalogue_) {
        // Members elsewhere carry no colon because they name entries of their own manifest; core
        // has no entries of its own and must spell out the plugin key.
        if (key == "core") continue;
        for (const auto& member : m.default_set->members) EXPECT_EQ(member.find(':'), std::string::npos) << key;
        for (const auto& [id, s] : m.permission_sets)
            for (const auto& member : s.members) EXPECT_EQ(member.find(':'), std::string::npos) << id;
    }
}

TEST_F(CatalogueTest, CommandPermissionsMapDashesBackToUnderscores) {
    for (const auto& [key, m] : *catalogue_) {
        // With a start position of 0, rfind can match only at the beginning, which makes it a
        // prefix test. It passes over both "core", which has no colon, and "fs", whose permissions
        // do not all follow the allow/deny pattern.
        if (key.rfind("core:", 0) != 0) continue;
        for (const auto& [id, p] : m.permissions) {
            SCOPED_TRACE(key + " " + id);
            const bool allow = id.rfind("allow-", 0) == 0;
            ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0);
            const auto& commands = allow ? p.allowed_commands : p.denied_commands;
            ASSERT_EQ(commands.size(), 1u);
            // The opposite list must be empty, so an allow permission cannot deny something on the
            // side, nor a deny permission allow it.
            EXPECT_TRUE((allow ? p.denied_commands : p.allowed_commands).empty());
            // Rebuilds the identifier from the command: "set_as_windows_menu_for_nsapp" must give
            // "allow-set-as-windows-menu-for-nsapp". The check that commands hold no dash, further
            // down, keeps this mapping reversible.
            EXPECT_EQ(id, allow ? allow_permission_id(commands[0]) : deny_permission_id(commands[0]));
            EXPECT_FALSE(p.allow_scope.has_value());
            EXPECT_EQ(commands[0].find('-'), std::string::npos);
        }
    }
    EXPECT_EQ(permission("core:menu", "allow-set-as-windows-menu-for-nsapp").allowed_commands,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
}

TEST_F(CatalogueTest, FrameworkVersionQueryHasOurNeutralName) {
    EXPECT_EQ(permission("core:app", "allow-shell-version").allowed_commands,
              std::vector<std::string>{"shell_version"});
    EXPECT_EQ(permission("core:app", "deny-shell-version").denied_commands,
              std::vector<std::string>{"shell_version"});
    // Eight of the fifteen core:app commands are in the default set, each by its allow identifier.
    EXPECT_EQ(manifest("core:app").default_set->members,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                                        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                        "allow-supports-multiple-windows"}));
}

TEST_F(CatalogueTest, FileAllowPermissionsThatCoverMoreThanTheirCommand) {
    EXPECT_EQ(permission("fs", "allow-write-file").allowed_commands,
              (std::vector<std::string>{"write_file", "open", "write"}));
    // The deny twin lists write_file alone. The open and write that come with allow-write-file are
    // not covered by denying write_file.
    EXPECT_EQ(permission("fs", "deny-write-file").denied_commands, std::vector<std::string>{"write_file"});
    EXPECT_TRUE(permission("fs", "deny-write-file").allowed_commands.empty());
    EXPECT_EQ(permission("fs", "allow-read-text-file-lines").allowed_commands,
              (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
}

TEST_F(CatalogueTest, DenyDefaultExpandsToTwoPermissionsThatDoNothing) {
    // "deny-default" names a set, so the expansion yields the set's two members, in the set's
    // order, and not an entry called "deny-default".
    const auto expanded = expand_permission(*catalogue_, "fs", "deny-default");
    ASSERT_EQ(expanded.size(), 2u);
    EXPECT_EQ(expanded[0].permission->identifier, "deny-webview-data-linux");
    EXPECT_EQ(expanded[1].permission->identifier, "deny-webview-data-windows");
    for (const auto& rp : expanded) {
        EXPECT_TRUE(rp.permission->allowed_commands.empty());
        EXPECT_TRUE(rp.permission->denied_commands.empty());
        EXPECT_FALSE(rp.permission->allow_scope.has_value());
        EXPECT_FALSE(rp.permission->deny_scope.has_value());
    }
    EXPECT_EQ(manifest("fs").default_set->members,
              (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive",
                                        "deny-default"}));
}

TEST_F(CatalogueTest, NoDefaultSetAllowsWindowChangingCommands) {
    const std::set<std::string> forbidden = {"show", "hide", "close", "destroy"};
    for (const auto& [key, m] : *catalogue_) {
        for (const auto& rp : expand_permission(*catalogue_, key, "default")) {
            for (const auto& c : rp.permission->allowed_commands) {
                SCOPED_TRACE(rp.plugin_key + " " + c);
                // Filters on the manifest a permission came from, not on the key being expanded:
                // core's default refers to sets of other manifests, so window permissions can turn
                // up under key "core" too.
                if (rp.plugin_key != "core:window") continue;
                EXPECT_EQ(forbidden.count(c), 0u);
                // rfind with position 0 returns 0 only when the command starts with "set_";
                // otherwise it returns npos, which passes.
                EXPECT_NE(c.rfind("set_", 0), 0u);
            }
        }
    }
    // The same 4 and 28 as the default_members column, so each member of these two default sets
    // stands for exactly one permission.
    EXPECT_EQ(expand_permission(*catalogue_, "core:webview", "default").size(), 4u);
    EXPECT_EQ(expand_permission(*catalogue_, "core:window", "default").size(), 28u);
}

TEST_F(CatalogueTest, ScopePermissionsOfOneFolder) {
    // The three variants differ in depth: the plain name covers the folder and its direct entries,
    // "-index" the folder alone, and "-recursive" the whole tree below it.
    EXPECT_EQ(paths_of(permission("fs", "scope-appdata")), (std::vector<std::string>{"$APPDATA", "$APPDATA/*"}));
    EXPECT_EQ(paths_of(permission("fs", "scope-appdata-index")), (std::vector<std::string>{"$APPDATA"}));
    EXPECT_EQ(paths_of(permission("fs", "scope-appdata-recursive")),
              (std::vector<std::string>{"$APPDATA", "$APPDATA/**"}));
    EXPECT_EQ(paths_of(permission("fs", "scope-applocaldata-index")), (std::vector<std::string>{"$APPLOCALDATA"}));
    EXPECT_TRUE(permission("fs", "scope-home").allowed_commands.empty());
}

TEST_F(CatalogueTest, AppScopeRepeatsThePatternsForTheFiveApplicationFolders) {
    const auto recursive = paths_of(permission("fs", "scope-app-recursive"));
    // Two patterns for each of five folders, folder by folder: entries 0 and 1 belong to
    // $APPCONFIG, entry 9 is the second pattern of the fifth folder.
    ASSERT_EQ(recursive.size(), 10u);
    EXPECT_EQ(recursive[0], "$APPCONFIG");
    EXPECT_EQ(recursive[1], "$APPCONFIG/**");
    EXPECT_EQ(recursive[9], "$APPLOG/**");
    EXPECT_EQ(paths_of(permission("fs", "scope-app-index")),
              (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    EXPECT_EQ(paths_of(permission("fs", "scope-app")).size(), 10u);
}

// A set joins one permission that brings the commands with one that brings the paths; neither
// member gives both.
TEST_F(CatalogueTest, FolderSetsPairAGroupedPermissionWithAScope) {
    const auto& sets = manifest("fs").permission_sets;
    EXPECT_EQ(sets.at("allow-appdata-write-recursive").members,
              (std::vector<std::string>{"write-all", "scope-appdata-recursive"}));
    EXPECT_EQ(sets.at("allow-app-meta").members, (std::vector<std::string>{"read-meta", "scope-app-index"}));
    EXPECT_EQ(sets.at("allow-video-read").members, (std::vector<std::string>{"read-all", "scope-video"}));
    // Every member of every set names an entry of the same manifest.
    for (const auto& [id, s] : sets)
        for (const auto& member : s.members)
            EXPECT_TRUE(manifest("fs").permissions.count(member) || sets.count(member)) << id << " " << member;
}

TEST_F(CatalogueTest, GroupedPermissionsKeepScopeIdentifiersAmongTheirCommands) {
    // "scope-app-index" stands here as a string in the command list, beside the real command
    // mkdir. Code that walks allowed_commands must expect such entries, and the sizes 14 and 10
    // below count list entries, not distinct commands.
    EXPECT_EQ(permission("fs", "create-app-specific-dirs").allowed_commands,
              (std::vector<std::string>{"mkdir", "scope-app-index"}));
    EXPECT_EQ(permission("fs", "read-app-specific-dirs-recursive").allowed_commands.back(), "scope-app-recursive");
    EXPECT_EQ(permission("fs", "read-all").allowed_commands.size(), 14u);
    EXPECT_EQ(permission("fs", "write-all").allowed_commands.size(), 10u);
    for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
        const auto& p = permission("fs", id);
        EXPECT_TRUE(p.allowed_commands.empty() && p.denied_commands.empty() && !p.allow_scope) << id;
    }
}

TEST(QualifiedIdTest, TheIdentifierFollowsTheLastColon) {
    auto q = split_qualified_id("core:path:default");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->plugin_key, "core:path");
    EXPECT_EQ(q->identifier, "default");
    q = split_qualified_id("fs:read-all");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->plugin_key, "fs");
    EXPECT_EQ(q->identifier, "read-all");
    // Refused are a text without a colon, an empty plugin key, an empty identifier and the empty
    // text, so a successful split has two non-empty parts.
    for (const char* bad : {"default", ":default", "fs:", ""}) EXPECT_FALSE(split_qualified_id(bad)) << bad;
}

TEST(FullCommandNameTest, DropsTheCorePrefix) {
    // Only the leading "core:" goes, so core:window becomes window; a key without it, such as fs,
    // is used as it is.
    EXPECT_EQ(full_command_name("core:window", "title"), "plugin:window|title");
    EXPECT_EQ(full_command_name("fs", "read_text_file"), "plugin:fs|read_text_file");
}

TEST(ExpandPermissionTest, SetsThatContainThemselvesStop) {
    PermissionCatalogue c;
    PluginManifest m;
    Permission a;
    a.identifier = "allow-a";
    a.allowed_commands = {"a"};
    m.permissions["allow-a"] = a;
    // The set lists a real permission, itself and a name that does not exist. The result must hold
    // allow-a once: the repeated visit ends without another entry and the unknown name is skipped
    // without an error.
    m.permission_sets["loop"] = PermissionSet{"loop", "", {"allow-a", "loop", "missing"}};
    c["x"] = m;
    const auto out = expand_permission(c, "x", "loop");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].permission->identifier, "allow-a");
    // An unknown plugin key gives an empty result too, so a caller cannot tell it from a set that
    // expands to nothing.
    EXPECT_TRUE(expand_permission(c, "nope", "loop").empty());
}

}  // namespace
}  // namespace lumorel::manifest
