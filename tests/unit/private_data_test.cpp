// The start-up repair of the data's modes: what an older build left readable by others
// is made owner-only, and nothing is changed through a link.
#include "src/main/private_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumorel::app {
namespace {
namespace fs = std::filesystem;

// lstat looks at the entry itself, so a link would show its own mode and not its target's. The
// mask drops the file type and keeps the setuid, setgid and sticky bits, so a comparison with 0700
// also fails when one of those is set.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// SetUp makes only the root, so each test decides which folders, files and links exist before the
// repair runs. The callback in paths_ holds this and works out the path when called, so it must
// not be used after the fixture is gone.
class PrivateDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lumorel-private-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        paths_.app_data_dir = [this] { return os::Result<fs::path>::ok(app_data()); };
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path app_data() const { return root_ / "com.lumorel"; }
    fs::path folder() const { return app_data() / kDataFolder; }

    fs::path root_;
    HostPaths paths_;
};

TEST_F(PrivateDataTest, WideFoldersAndKeyAreMadeOwnerOnly) {
    fs::create_directories(folder());
    std::ofstream(folder() / ".key") << "RAW:key";
    std::ofstream(folder() / "store.json") << "LM2:";
    // The modes are set outright because the process's umask decides what newly made folders and
    // files get.
    for (const auto& p : {app_data(), folder()}) fs::permissions(p, fs::perms(0755));
    fs::permissions(folder() / ".key", fs::perms(0644));
    EXPECT_TRUE(keep_data_private(paths_));
    EXPECT_EQ(mode_of(app_data()), 0700u);
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(folder() / ".key"), 0600u);
    // Nothing there yet, at a first start: nothing to do, and nothing made.
    fs::remove_all(app_data());
    EXPECT_TRUE(keep_data_private(paths_));
    EXPECT_FALSE(fs::exists(app_data()));
}

TEST_F(PrivateDataTest, TheStoresFilesLeftWiderAreMadeOwnerOnlyAtStart) {
    fs::create_directories(folder());
    // The plain name and four longer ones that begin with it, each opened to 0644 so that the
    // repair has something to narrow.
    const std::vector<std::string> store_files = {"store.json", "store.json.journal.3", "store.json.user.ab12.0",
                                                  "store.json.tmp", "store.json.corrupt-20251216-053200Z"};
    for (const auto& name : store_files) {
        std::ofstream(folder() / name) << "x";
        fs::permissions(folder() / name, fs::perms(0644));
    }
    std::ofstream(folder() / "notes.txt") << "not the store's";
    fs::permissions(folder() / "notes.txt", fs::perms(0644));
    fs::create_directories(folder() / "exports");
    fs::permissions(folder() / "exports", fs::perms(0755));
    EXPECT_TRUE(keep_data_private(paths_));
    for (const auto& name : store_files) EXPECT_EQ(mode_of(folder() / name), 0600u) << name;
    EXPECT_EQ(mode_of(folder() / "notes.txt"), 0644u) << "only the store's files";
    // A link named like a store file is reported, and what it leads to is left alone.
    const fs::path other_file = root_ / "other-file";
    std::ofstream(other_file) << "x";
    fs::permissions(other_file, fs::perms(0644));
    // The regular file has to go first, as create_symlink fails when the name is taken.
    fs::remove(folder() / "store.json");
    fs::create_symlink(other_file, folder() / "store.json");
    keep_data_private(paths_);
    EXPECT_EQ(mode_of(other_file), 0644u);
}

TEST_F(PrivateDataTest, LinksAreNeverFollowed) {
    const fs::path other_folder = root_ / "other-folder";
    const fs::path other_file = root_ / "other-file";
    fs::create_directories(other_folder);
    std::ofstream(other_file) << "not the key";
    fs::permissions(other_folder, fs::perms(0755));
    fs::permissions(other_file, fs::perms(0644));
    fs::create_directories(app_data());
    // The application folder is real and only its last step, the data folder, is a link, so this
    // call meets the link there.
    fs::create_directory_symlink(other_folder, folder());
    EXPECT_FALSE(keep_data_private(paths_)) << "a link in place of the folder is reported";
    // This removes the link and leaves other_folder in place for the mode check at the end.
    fs::remove(folder());
    fs::create_directories(folder());
    fs::create_symlink(other_file, folder() / ".key");
    EXPECT_FALSE(keep_data_private(paths_)) << "a link in place of the key is reported";
    // Both targets started with modes other than 0700 and 0600, so a mode change that went through
    // either link would show here.
    EXPECT_EQ(mode_of(other_folder), 0755u);
    EXPECT_EQ(mode_of(other_file), 0644u);
}

}  // namespace
}  // namespace lumorel::app
