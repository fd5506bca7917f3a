// Folders on Windows: the user's profile folders carry an access list for the user
// already, which new folders inherit.
#include <system_error>

#include "src/os/os.h"

namespace lumorel::os {

bool create_private_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return !ec && std::filesystem::is_directory(folder, ec);
}

bool make_folder_private(const std::filesystem::path&) { return true; }

bool make_file_private(const std::filesystem::path&) { return true; }

}  // namespace lumorel::os
