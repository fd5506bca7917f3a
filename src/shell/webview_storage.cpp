#include "src/shell/webview_storage.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace lumorel::shell {
namespace fs = std::filesystem;
namespace {

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return fs::temp_directory_path();
}

// An XDG base folder: the variable when it holds an absolute path (a relative one is
// invalid and ignored), otherwise its default below the home folder.
fs::path xdg_folder(const char* variable, const char* below_home) {
  if (const char* v = std::getenv(variable); v && *v && fs::path(v).is_absolute()) return v;
  return home_folder() / below_home;
}

}  // namespace

WebviewFolders webview_folders(std::string_view identifier) {
  const std::string id(identifier.empty() ? std::string_view("lumorel") : identifier);
  return {xdg_folder("XDG_STATE_HOME", ".local/state") / id / "webview",
          xdg_folder("XDG_CACHE_HOME", ".cache") / id / "webview"};
}

fs::path old_webview_data_folder(std::string_view identifier) {
  const std::string id(identifier.empty() ? std::string_view("lumorel") : identifier);
  return xdg_folder("XDG_DATA_HOME", ".local/share") / id / "webview";
}

bool move_old_webview_data(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto old = fs::symlink_status(from, ec);
  if (ec || !fs::is_directory(old)) return true;  // nothing to move (a link is not ours)
  if (fs::exists(fs::symlink_status(to, ec))) return true;
  fs::create_directories(to.parent_path(), ec);
  if (!ec) fs::rename(from, to, ec);
  if (ec) {
    std::fprintf(stderr, "[shell] the webview's data could not be moved out of the application-data folder: %s\n",
                 ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace lumorel::shell
