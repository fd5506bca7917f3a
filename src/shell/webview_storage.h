// Where the webview keeps its own storage (the page's local storage, its caches): never
// inside the application-data folder, which the page's file scopes admit, so no file
// call of the page can read, plant or delete the webview's databases.
//
//   data:  $XDG_STATE_HOME/<identifier>/webview  (default ~/.local/state/<identifier>/webview)
//   cache: $XDG_CACHE_HOME/<identifier>/webview  (default ~/.cache/<identifier>/webview)
#pragma once

#include <filesystem>
#include <string_view>

namespace lumorel::shell {

struct WebviewFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
};

// The folders for the application `identifier`, from the environment as it is now.
WebviewFolders webview_folders(std::string_view identifier);

// The folder older builds kept the webview's data in: $XDG_DATA_HOME/<identifier>/webview
// (default ~/.local/share/<identifier>/webview), inside the application-data folder.
std::filesystem::path old_webview_data_folder(std::string_view identifier);

// Makes the folders of `folders` and their application folder above them (<identifier>)
// owner-only, creating what is missing that way (and missing parents too, as the base
// directory specification asks): the webview keeps the page's local storage there, words
// among it, in clear. Gives false (after one line on standard error) when one could not be.
bool make_webview_folders_private(const WebviewFolders& folders);

// Moves the webview data of an older build from `from` to `to`, so the page's local
// storage survives the move; only when `to` does not exist yet. Gives false (after one
// line on standard error) when the data could not be moved and stays where it was.
bool move_old_webview_data(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumorel::shell
