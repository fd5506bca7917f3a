#include "src/main/private_data.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace lumorel::app {
namespace fs = std::filesystem;

bool keep_data_private(const HostPaths& paths) {
    auto base = paths.app_data_dir();
    if (!base) return true;  // nothing of ours exists where no folder is known
    const fs::path folder = *base.value / kDataFolder;
    bool ok = true;
    for (const fs::path& dir : {*base.value, folder}) {
        if (os::make_folder_private(dir)) continue;
        std::fprintf(stderr, "lumorel: the data folder %s could not be made owner-only\n", dir.c_str());
        ok = false;
    }
    const fs::path key = folder / ".key";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(key, ec)) && !os::make_key_file_private(key)) {
        std::fprintf(stderr, "lumorel: the key file %s could not be made owner-only\n", key.c_str());
        ok = false;
    }
    // The store's files hold the words: a mode an older build or a copy left wider is
    // narrowed now, not only at the next write of each file.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("store.json")) continue;
        if (it->symlink_status(ec).type() != fs::file_type::regular || ec) continue;
        if (os::make_file_private(it->path())) continue;
        std::fprintf(stderr, "lumorel: the data file %s could not be made owner-only\n", it->path().c_str());
        ok = false;
    }
    return ok;
}

}  // namespace lumorel::app
