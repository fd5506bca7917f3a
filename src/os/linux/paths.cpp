/*
 * Answers where the program and its data live on Linux, and whether a path lies on a network
 * mount. Lookups return a Result carrying the path or an error text; none creates a folder.
 */
#include <sys/vfs.h>
#include <unistd.h>

#include <system_error>

#include "src/os/linux/xdg.h"
#include "src/os/os.h"

namespace lumorel::os {
namespace fs = std::filesystem;

Result<fs::path> executable_path() {
    std::error_code ec;
    // The kernel keeps this link pointing at the running binary, so neither argv[0] nor the
    // working directory matters.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Result<fs::path>::fail(ec.message());
    return Result<fs::path>::ok(std::move(exe));
}

Result<fs::path> user_data_dir() {
    if (auto dir = linux_folders::xdg_dir("XDG_DATA_HOME", ".local/share")) return Result<fs::path>::ok(*dir);
    return Result<fs::path>::fail("no home directory for the current user");
}

Result<fs::path> app_data_dir(std::string_view identifier) {
    auto base = user_data_dir();
    if (!base) return base;
    // `identifier` must be relative: joining one that starts with a slash would discard the base.
    return Result<fs::path>::ok(*base.value / std::string(identifier));
}

Result<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    // Resolves links and dot parts, and fails unless the whole path exists.
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return Result<fs::path>::fail(ec.message());
    return Result<fs::path>::ok(std::move(canonical));
}

bool is_network_path(const fs::path& canonical) {
    struct statfs info {};
    // A path that cannot be queried counts as local, so false does not prove a local disk.
    if (::statfs(canonical.c_str(), &info) != 0) return false;
    // File-system magic numbers of the kernel's network file systems.
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x564CUL:      // NCP
        case 0x73757245UL:  // Coda
        case 0x5346414FUL:  // AFS
        case 0x6B414653UL:  // kAFS
        case 0x00C36400UL:  // Ceph
            return true;
        default:
            return false;
    }
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace lumorel::os
