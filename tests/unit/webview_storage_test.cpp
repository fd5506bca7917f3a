// Where the webview's own storage goes, from the environment, and the one-time move of
// an older build's storage out of the application-data folder.
#include "src/shell/webview_storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace lumorel::shell {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class EnvValue {
 public:
  // The old value is copied before setenv runs, since the pointer from getenv may not outlast a
  // change to the variable. A null value unsets the variable for the scope.
  EnvValue(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvValue() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, so the name must outlive this object; the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WebviewStorageTest, FoldersFollowTheStateAndCacheBaseFolders) {
  // Fixes the home folder, so the fallback paths in the table are known whoever runs the test.
  EnvValue home("HOME", "/home/u");
  struct Case {
    const char* state;
    const char* cache;
    const char* data;
    const char* cache_folder;
  };
  // Set, unset, empty and relative base folders. Unset and empty give the same result: the folders
  // under HOME.
  const Case cases[] = {
      {"/x/state", "/x/cache", "/x/state/com.lumorel/webview", "/x/cache/com.lumorel/webview"},
      {nullptr, nullptr, "/home/u/.local/state/com.lumorel/webview", "/home/u/.cache/com.lumorel/webview"},
      {"", "", "/home/u/.local/state/com.lumorel/webview", "/home/u/.cache/com.lumorel/webview"},
      // A relative base folder is invalid and ignored.
      {"rel/state", "rel/cache", "/home/u/.local/state/com.lumorel/webview", "/home/u/.cache/com.lumorel/webview"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "(unset)");
    // These three are undone at the end of each round, so no case sees the values of the one
    // before.
    EnvValue state("XDG_STATE_HOME", c.state);
    EnvValue cache("XDG_CACHE_HOME", c.cache);
    EnvValue data("XDG_DATA_HOME", "/x/data");
    const auto f = webview_folders("com.lumorel");
    EXPECT_EQ(f.data, c.data);
    EXPECT_EQ(f.cache, c.cache_folder);
    EXPECT_EQ(old_webview_data_folder("com.lumorel"), "/x/data/com.lumorel/webview");
    // rfind with position 0 matches only at the start: it gives 0 when the path begins with the
    // data folder and npos otherwise.
    EXPECT_NE(f.data.string().rfind("/x/data", 0), 0u) << "never inside the data folder";
  }
}

TEST(WebviewStorageTest, TheWebviewsFoldersAreMadeOwnerOnly) {
  char tmpl[] = "/tmp/lumorel-webview-modes-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  // Under this mask a plainly created folder would get 0755, so the 0700 expected below cannot
  // come from the mask. The mask is the process's own and is put back after the call.
  const mode_t mask = ::umask(022);
  const WebviewFolders folders{root / "state" / "com.lumorel" / "webview", root / "cache" / "com.lumorel" / "webview"};
  // One of them there already, left wider by an older build.
  fs::create_directories(folders.cache);
  fs::permissions(folders.cache, fs::perms(0755));
  fs::permissions(folders.cache.parent_path(), fs::perms(0755));
  EXPECT_TRUE(make_webview_folders_private(folders));
  ::umask(mask);
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; };
  // The data folders did not exist and the cache folders stood at 0755, so both making and
  // narrowing are covered, each with its com.lumorel parent.
  for (const fs::path& p : {folders.data, folders.data.parent_path(), folders.cache, folders.cache.parent_path()})
    EXPECT_EQ(mode(p), 0700u) << p;
  std::error_code ec;
  fs::remove_all(root, ec);
}

// from_ and to_ are only paths after SetUp. Each test makes the side it needs, because whether
// either one exists is what decides the move.
class WebviewMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumorel-webview-move-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    from_ = root_ / "data" / "com.lumorel" / "webview";
    to_ = root_ / "state" / "com.lumorel" / "webview";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A file that cannot be opened reads as empty text, so a missing file fails the comparison with
  // the expected words.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_, from_, to_;
};

TEST_F(WebviewMoveTest, MovesAnOlderBuildsStorageOnce) {
  fs::create_directories(from_ / "localstorage");
  std::ofstream(from_ / "localstorage" / "db") << "older";
  EXPECT_TRUE(move_old_webview_data(from_, to_));
  EXPECT_FALSE(fs::exists(from_));
  EXPECT_EQ(read(to_ / "localstorage" / "db"), "older");
  // The source is gone and the target is in place by now, and that counts as success, so the move
  // can be called at every start.
  EXPECT_TRUE(move_old_webview_data(from_, to_)) << "nothing left to move";
}

TEST_F(WebviewMoveTest, NeverReplacesStorageThatIsAlreadyInPlace) {
  fs::create_directories(from_);
  std::ofstream(from_ / "db") << "older";
  fs::create_directories(to_);
  std::ofstream(to_ / "db") << "current";
  // True does not mean that something was moved: with both folders present the call succeeds and
  // leaves each as it is.
  EXPECT_TRUE(move_old_webview_data(from_, to_));
  EXPECT_EQ(read(to_ / "db"), "current");
  EXPECT_EQ(read(from_ / "db"), "older") << "left where it was";
}

TEST_F(WebviewMoveTest, ALinkInTheDataFolderIsNotFollowed) {
  fs::create_directories(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere" / "db") << "not ours";
  fs::create_directories(from_.parent_path());
  // The old folder's own name is the link here; its parent is made first because create_symlink
  // does not create it.
  fs::create_symlink(root_ / "elsewhere", from_);
  EXPECT_TRUE(move_old_webview_data(from_, to_));
  // exists follows links, so this would also catch the link itself having been moved to the new
  // place, as its target is there.
  EXPECT_FALSE(fs::exists(to_));
  EXPECT_EQ(read(root_ / "elsewhere" / "db"), "not ours");
}

}  // namespace
}  // namespace lumorel::shell
