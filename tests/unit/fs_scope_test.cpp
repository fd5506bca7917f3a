/*
 * Tests how a path requested by a file command is resolved on disk and then admitted or refused
 * against the scopes granted to that command. The fixture builds a real folder tree, because the
 * results depend on actual symbolic links and on which entries exist. Most tests go through the
 * helper that asks the authority for a command's scopes and hands them to the path judge. Others
 * call the resolver, the pattern matcher or the scope-root check directly. Expected paths are
 * built on the canonical data folder, since an admitted path comes back with its links resolved.
 */
#include "src/shell/fs_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumorel::shell {
namespace {

namespace fs = std::filesystem;

// A temporary machine: <root>/data/com.lumorel is the application-data folder with our
// folder "lumorel" in it, and <root>/outside stands for everything else.
class FsScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lumorel-fs-scope-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = fs::path(tmpl);
        app_data_ = root_ / "data" / "com.lumorel";
        fs::create_directories(app_data_ / "lumorel");
        fs::create_directories(root_ / "outside");
        // The unnamed stream is destroyed at the end of the statement, which closes the file, so
        // its content is on disk before a test looks at it.
        std::ofstream(root_ / "outside" / "secret.txt") << "secret";
        std::ofstream(app_data_ / "lumorel" / "store.json") << "LM2:";
        // The judge needs the folder path, which is known only now; that is why the member is an
        // optional. It receives the path as built, not its canonical form.
        judge_.emplace(std::map<std::string, fs::path>{{"APPDATA", app_data_}});
    }
    void TearDown() override {
        std::error_code ec;
        // remove_all deletes symbolic links without following them, so links between the inside
        // and outside trees do no harm here. The error_code overload keeps a failed cleanup from
        // throwing.
        fs::remove_all(root_, ec);
    }

    PathJudgement judge(const char* command, const std::string& path,
                        std::optional<BaseDirectory> base = BaseDirectory::app_data) {
        const auto d = authority_.decide(command);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a judgement. A command that is not allowed is reported here, so a later
        // path failure is not mistaken for a scope problem.
        EXPECT_EQ(d.kind, CommandDecision::Kind::allowed) << command;
        return judge_->judge(d.scopes, path, base);
    }
    // The temporary directory may itself lie behind a link, so comparing with app_data_ directly
    // could fail on some systems. canonical throws if the folder does not exist.
    fs::path canonical_app_data() const { return fs::canonical(app_data_); }

    CommandAuthority authority_ = CommandAuthority::for_app();
    fs::path root_, app_data_;
    std::optional<PathJudge> judge_;
};

TEST_F(FsScopeTest, AdmitsTheStoreFilesAndTheKeyFile) {
    struct Case {
        const char* command;
        const char* path;
        const char* resolved;  // relative to the application-data folder
    };
    // Several of these files do not exist, nor does "exports", so resolving must not require
    // existence. The last three rows spell store.json with ".", ".." and a doubled slash, and all
    // must come back as the one plain path.
    const Case cases[] = {
        {"plugin:fs|mkdir", "lumorel", "lumorel"},
        {"plugin:fs|exists", "lumorel/store.json", "lumorel/store.json"},
        {"plugin:fs|read_text_file", "lumorel/store.json", "lumorel/store.json"},
        {"plugin:fs|write_text_file", "lumorel/store.json.tmp", "lumorel/store.json.tmp"},
        {"plugin:fs|rename", "lumorel/store.json.tmp", "lumorel/store.json.tmp"},
        {"plugin:fs|write_text_file", "lumorel/store.json.user.0", "lumorel/store.json.user.0"},
        {"plugin:fs|remove", "lumorel/store.json.user.12", "lumorel/store.json.user.12"},
        {"plugin:fs|write_text_file", "lumorel/store.json.corrupt", "lumorel/store.json.corrupt"},
        {"plugin:fs|exists", "lumorel/.key", "lumorel/.key"},
        {"plugin:fs|write_text_file", "lumorel/.key", "lumorel/.key"},
        {"plugin:fs|write_text_file", "lumorel/./store.json", "lumorel/store.json"},
        {"plugin:fs|write_text_file", "lumorel/exports/../store.json", "lumorel/store.json"},
        {"plugin:fs|write_text_file", "lumorel//store.json", "lumorel/store.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.path);
        const auto j = judge(c.command, c.path);
        ASSERT_TRUE(j) << j.error;
        EXPECT_EQ(*j.path, canonical_app_data() / c.resolved);
    }
}

TEST_F(FsScopeTest, AdmitsAnAbsolutePathInsideWithoutBase) {
    // With no base the path has to be absolute; the same file given as a relative path without a
    // base is among the refused cases below.
    const auto j = judge("plugin:fs|read_text_file", (app_data_ / "lumorel" / "store.json").string(), std::nullopt);
    ASSERT_TRUE(j) << j.error;
}

TEST_F(FsScopeTest, RefusesPathsOutsideTheGrantedFolders) {
    // This sibling's name begins with the full name of the data folder, so a plain string prefix
    // comparison would wrongly take it for the inside.
    fs::create_directories(root_ / "data" / "com.lumorel-other");
    fs::create_symlink(root_ / "outside", app_data_ / "lumorel" / "escape");
    fs::create_symlink(root_ / "outside" / "secret.txt", app_data_ / "lumorel" / "secret-link");
    // The target does not exist, but writing through the link would create it outside, so a
    // dangling link has to be judged by where it points.
    fs::create_symlink(root_ / "outside" / "not-yet.txt", app_data_ / "lumorel" / "dangling");
    // A relative target counts from the folder holding the link: three steps up from lumorel pass
    // com.lumorel and data and arrive at root_, so this leads to root_/outside.
    fs::create_symlink("../../../outside", app_data_ / "lumorel" / "relative-escape");
    // A chain: an inside link leading to a link that leads out.
    fs::create_symlink("secret-link", app_data_ / "lumorel" / "chain");

    struct Case {
        const char* command;
        std::string path;
        std::optional<BaseDirectory> base;
    };
    // The rows cover absolute paths, climbing with "..", links, and a relative path without a
    // base. The last one gives its length explicitly, because a string built from the bare literal
    // would stop at the embedded null byte.
    const Case cases[] = {
        {"plugin:fs|read_text_file", "/etc/passwd", BaseDirectory::app_data},
        {"plugin:fs|write_text_file", "/etc/passwd", std::nullopt},
        {"plugin:fs|write_text_file", "../outside.txt", BaseDirectory::app_data},
        {"plugin:fs|write_text_file", "lumorel/../../outside.txt", BaseDirectory::app_data},
        {"plugin:fs|read_text_file", "lumorel/../../../outside/secret.txt", BaseDirectory::app_data},
        {"plugin:fs|write_text_file", "../com.lumorel-other/x", BaseDirectory::app_data},
        {"plugin:fs|read_text_file", "lumorel/escape/secret.txt", BaseDirectory::app_data},
        {"plugin:fs|write_text_file", "lumorel/escape/new.txt", BaseDirectory::app_data},
        {"plugin:fs|read_text_file", "lumorel/secret-link", BaseDirectory::app_data},
        {"plugin:fs|write_text_file", "lumorel/dangling", BaseDirectory::app_data},
        {"plugin:fs|read_dir", "lumorel/relative-escape", BaseDirectory::app_data},
        {"plugin:fs|read_text_file", "lumorel/chain", BaseDirectory::app_data},
        {"plugin:fs|write_text_file", "lumorel/store.json", std::nullopt},
        {"plugin:fs|write_text_file", std::string("lumorel/x\0/../../../y", 22), BaseDirectory::app_data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.path);
        const auto j = judge(c.command, c.path, c.base);
        EXPECT_FALSE(j);
        // Joining with an absolute right-hand side discards the left, so "/etc/passwd" stays as it
        // is even with a base. The message shows the joined path before resolution, with ".." and
        // link names still in it.
        const fs::path shown = c.base ? app_data_ / c.path : fs::path(c.path);
        EXPECT_EQ(j.error, "forbidden path: " + shown.string());
    }
}

TEST_F(FsScopeTest, ErrorTextForAnAbsolutePathOutside) {
    EXPECT_EQ(judge("plugin:fs|write_text_file", "/etc/passwd", std::nullopt).error, "forbidden path: /etc/passwd");
}

TEST_F(FsScopeTest, FollowsLinksThatStayInside) {
    fs::create_directories(app_data_ / "lumorel" / "real");
    fs::create_symlink("real", app_data_ / "lumorel" / "alias");
    // The final store.json does not exist under "real"; the link in the middle of the path must
    // still be followed.
    const auto j = judge("plugin:fs|write_text_file", "lumorel/alias/store.json");
    ASSERT_TRUE(j) << j.error;
    EXPECT_EQ(*j.path, canonical_app_data() / "lumorel" / "real" / "store.json");
}

TEST_F(FsScopeTest, ADataFolderReachedThroughALinkStillAdmitsItsFiles) {
    const fs::path moved = root_ / "moved";
    fs::rename(app_data_, moved);
    // The judge was built in SetUp, before this move, so the granted folder has to be matched by
    // where it leads now and not by where it was at construction.
    fs::create_symlink(moved, app_data_);
    const auto j = judge("plugin:fs|write_text_file", "lumorel/store.json");
    ASSERT_TRUE(j) << j.error;
    EXPECT_EQ(*j.path, fs::canonical(moved) / "lumorel" / "store.json");
}

TEST_F(FsScopeTest, RefusesALinkLoop) {
    // The two links point at each other, so following them never reaches a file; resolution has to
    // give up and the path is refused.
    fs::create_symlink("b", app_data_ / "lumorel" / "a");
    fs::create_symlink("a", app_data_ / "lumorel" / "b");
    EXPECT_FALSE(judge("plugin:fs|read_text_file", "lumorel/a"));
}

TEST_F(FsScopeTest, UnknownBaseCodesAreNotDirectories) {
    EXPECT_EQ(base_directory_from_code(1), BaseDirectory::app_data);
    EXPECT_FALSE(base_directory_from_code(0));
    EXPECT_FALSE(base_directory_from_code(99));
    // With no folder known for the base there is nothing to join, so the error shows the path just
    // as it was requested.
    PathJudge without_folders({});
    const auto d = authority_.decide("plugin:fs|read_text_file");
    EXPECT_EQ(without_folders.judge(d.scopes, "lumorel/store.json", BaseDirectory::app_data).error,
              "forbidden path: lumorel/store.json");
}

// Pattern semantics, on scopes of our own.
TEST_F(FsScopeTest, PatternsAndDenyEntries) {
    // The first list of a scope holds the allowed patterns, the second the denied ones. A single
    // "*" covers one level only, "**" any depth below, and a denied entry wins over an allowed one
    // that also matches. This judge knows only APPDATA, so the $HOME pattern matches nothing.
    manifest::Scope recursive{{{"$APPDATA/lumorel/**"}}, {}};
    manifest::Scope direct{{{"$APPDATA/*"}}, {}};
    manifest::Scope denying{{{"$APPDATA/**"}}, {{"$APPDATA/lumorel/.key"}}};
    manifest::Scope unknown_var{{{"$HOME/**"}}, {}};
    const fs::path base = canonical_app_data();
    struct Case {
        const manifest::Scope* scope;
        fs::path path;
        bool admitted;
    };
    const Case cases[] = {
        {&recursive, base / "lumorel" / "a", true},
        {&recursive, base / "lumorel" / "a" / "b", true},
        {&recursive, base / "lumorel", false},  // "/**" is what lies below, not the folder
        {&recursive, base / "lumorelx" / "a", false},
        {&direct, base / "lumorel", true},
        {&direct, base / "lumorel" / "a", false},
        {&direct, base, false},
        {&denying, base / "lumorel" / "store.json", true},
        {&denying, base / "lumorel" / ".key", false},
        {&unknown_var, base / "lumorel", false},
    };
    for (const auto& c : cases) {
        CommandScopes scopes;
        scopes.command.push_back(c.scope);
        // admits is given a path directly, without the resolving that judge does, so the cases are
        // built on the canonical folder.
        EXPECT_EQ(judge_->admits(scopes, c.path), c.admitted) << c.path;
    }
}

TEST_F(FsScopeTest, ResolvesParentOfALinkPhysically) {
    fs::create_directories(root_ / "outside" / "deep");
    fs::create_symlink(root_ / "outside" / "deep", app_data_ / "lumorel" / "deep-link");
    // "deep-link/.." is the parent of the link's target, as the system sees it.
    const auto r = resolve_physical(app_data_ / "lumorel" / "deep-link" / ".." / "secret.txt");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fs::canonical(root_ / "outside") / "secret.txt");
    // A relative path yields no result, because the resolver has no folder to start from. Going up
    // from the root stays at the root.
    EXPECT_FALSE(resolve_physical("relative/path"));
    EXPECT_EQ(*resolve_physical("/.."), fs::path("/"));
}

TEST_F(FsScopeTest, PathsOverTheSystemLimitAreRefusedBeforeAnyWork) {
    std::string components = "lumorel/";
    for (int i = 0; i < 100000; ++i) components += "a/";
    components += "x";
    // The length is 8 bytes for "lumorel/", 200000 for the repeated "a/" and 1 for "x", which
    // makes 200009.
    EXPECT_EQ(judge("plugin:fs|write_text_file", components).error, "path too long: 200009 bytes, at most 4095");

    // Short enough alone, too long once joined with the data folder.
    const std::string name = "lumorel/" + std::string(kMaxPathBytes - 8, 'n');
    const size_t joined = (app_data_ / name).native().size();
    EXPECT_EQ(judge("plugin:fs|write_text_file", name).error,
              "path too long: " + std::to_string(joined) + " bytes, at most 4095");

    // At the limit exactly it is judged as usual.
    const size_t room = kMaxPathBytes - (app_data_ / "lumorel").native().size() - 1;
    std::string fits;
    while (fits.size() + 2 <= room) fits += fits.empty() ? "d" : "/d";
    // The loop adds two bytes at a time after the first and so reaches only odd lengths. For an
    // even room it stops one byte short, and this adds the last "d". Many short components are
    // used because file systems limit the length of a single name.
    fits.resize(room, 'd');
    const auto j = judge("plugin:fs|write_text_file", "lumorel/" + fits);
    ASSERT_TRUE(j) << j.error.substr(0, 80);
    // The size is recomputed from the canonical folder, which may differ in length from app_data_;
    // 1 + 7 + 1 stands for "/lumorel/".
    EXPECT_EQ(j.path->native().size(), canonical_app_data().native().size() + 1 + 7 + 1 + room);
}

// Deep trees, "..", "." and links on the way, resolved component by component.
TEST_F(FsScopeTest, ResolvesDeepPathsWithLinksAndParents) {
    fs::path deep = app_data_ / "lumorel";
    for (int i = 0; i < 300; ++i) deep /= "d";
    fs::create_directories(deep);
    fs::create_symlink("../..", deep / "up2");  // a relative link two folders up
    fs::create_symlink(app_data_ / "lumorel", deep / "home");

    std::string walk = "lumorel";
    for (int i = 0; i < 300; ++i) walk += "/d";
    struct Case {
        std::string path;
        fs::path resolved;  // relative to the canonical application-data folder
    };
    fs::path depth298 = "lumorel";
    for (int i = 0; i < 298; ++i) depth298 /= "d";
    // "up2" exists only at depth 300, where it leads to depth 298. In the third row the path has
    // already climbed to 298, so "up2" is a missing name there and the following ".." just cancels
    // it. In the fourth row the first ".." cancels "missing" and the second climbs to 299, which
    // is depth298 / "d".
    const Case cases[] = {
        {walk + "/up2/new.txt", depth298 / "new.txt"},
        {walk + "/home/store.json", "lumorel/store.json"},
        {walk + "/./../../up2/../d/x", depth298 / "d" / "x"},
        {walk + "/missing/../../store.json", depth298 / "d" / "store.json"},
        {walk + "/missing/more/../../home/.key", "lumorel/.key"},
    };
    for (const auto& c : cases) {
        // Only the tail is shown, as the rows differ there. Each path is over 600 bytes long, so
        // the subtraction cannot wrap around.
        SCOPED_TRACE(c.path.substr(c.path.size() - 30));
        const auto j = judge("plugin:fs|write_text_file", c.path);
        ASSERT_TRUE(j) << j.error.substr(0, 80);
        EXPECT_EQ(*j.path, canonical_app_data() / c.resolved);
    }
    // A file is not a folder: nothing below it is looked up.
    EXPECT_EQ(*resolve_physical(app_data_ / "lumorel" / "store.json" / "x" / ".." / "y"),
              canonical_app_data() / "lumorel" / "store.json" / "y");
}

TEST_F(FsScopeTest, TheGrantedFoldersThemselvesAreScopeRoots) {
    const auto d = authority_.decide("plugin:fs|remove");
    const fs::path base = canonical_app_data();
    struct Case {
        fs::path path;
        bool root;
    };
    const Case cases[] = {
        {base, true},                                // "$APPDATA", "$APPDATA/**"
        {base / "lumorel", true},                    // "$APPDATA/lumorel/**"
        {base.parent_path(), true},                  // holds them (never admitted anyway)
        {base / "lumorel" / "store.json", false},
        {base / "lumorel" / "sub", false},
        {base / "other", false},
        {base / "lumorelx", false},
    };
    // A folder counts as a root when a granted pattern starts at it or below it. Files and folders
    // further down do not, even though "**" covers them, and neither does "lumorelx", which only
    // shares leading letters.
    for (const auto& c : cases) EXPECT_EQ(judge_->holds_scope_root(d.scopes, c.path), c.root) << c.path;
}

}  // namespace
}  // namespace lumorel::shell
