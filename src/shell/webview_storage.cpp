/*
 * Works out the webview's folders from the XDG variables, makes them owner-only and moves data out
 * of the former place. Moving has to come before make_webview_folders_private: that call creates
 * the data folder, and a destination that exists makes the move do nothing and still return true.
 */
#include "src/shell/webview_storage.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "src/os/linux/xdg.h"
#include "src/os/os.h"

namespace lumorel::shell {
namespace fs = std::filesystem;
namespace {

// Without a home folder the webview keeps its storage in the temporary folder.
fs::path xdg_folder(const char* variable, const char* below_home) {
  if (auto dir = os::linux_folders::xdg_dir(variable, below_home)) return *dir;
  return fs::temp_directory_path() / below_home;
}

}  // namespace

WebviewFolders webview_folders(std::string_view identifier) {
  // An empty identifier would drop the application's own level from the path, so a fixed name
  // takes its place.
  const std::string id(identifier.empty() ? std::string_view("lumorel") : identifier);
  return {xdg_folder("XDG_STATE_HOME", ".local/state") / id / "webview",
          xdg_folder("XDG_CACHE_HOME", ".cache") / id / "webview"};
}

fs::path old_webview_data_folder(std::string_view identifier) {
  const std::string id(identifier.empty() ? std::string_view("lumorel") : identifier);
  return xdg_folder("XDG_DATA_HOME", ".local/share") / id / "webview";
}

bool make_webview_folders_private(const WebviewFolders& folders) {
  bool ok = true;
  for (const fs::path& folder : {folders.data, folders.cache}) {
    // Parent first, so the webview folder is created inside one that is already owner-only.
    for (const fs::path& dir : {folder.parent_path(), folder}) {
      if (os::create_private_folders(dir) && os::make_folder_private(dir)) continue;
      std::fprintf(stderr, "[shell] the webview's folder %s could not be made owner-only\n", dir.c_str());
      ok = false;
    }
  }
  return ok;
}

bool move_old_webview_data(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const auto old = fs::symlink_status(from, ec);
  if (ec || !fs::is_directory(old)) return true;  // nothing to move (a link is not ours)
  // The link itself is looked at, so even a dangling link at the destination counts as existing.
  if (fs::exists(fs::symlink_status(to, ec))) return true;
  fs::create_directories(to.parent_path(), ec);
  // A rename cannot cross file systems; it then fails and the data stays where it was.
  if (!ec) fs::rename(from, to, ec);
  if (ec) {
    std::fprintf(stderr, "[shell] the webview's data could not be moved out of the application-data folder: %s\n",
                 ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace lumorel::shell
