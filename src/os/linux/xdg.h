// The user's home folder and the XDG base folders, looked up one way for the whole host
// (the data folder, the webview's storage and cache).
#pragma once

#include <filesystem>
#include <optional>

namespace lumorel::os::linux_folders {

// $HOME when set, else the account's home folder; nothing when neither is known.
std::optional<std::filesystem::path> home_dir();

// An XDG base folder: `variable` when it holds an absolute path (a relative one is
// invalid and ignored), otherwise `below_home` in the home folder; nothing without a home.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* below_home);

}  // namespace lumorel::os::linux_folders
