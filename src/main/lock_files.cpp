/*
 * Writes one small marker file in the application-data folder and removes two. Both operations do
 * nothing when app_data_folder gives no folder. Each write truncates the earlier text, and no
 * failure reaches the caller.
 */
#include "src/main/lock_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace lumorel::app {
namespace fs = std::filesystem;

std::string instance_lock_text(std::uint32_t pid, std::int64_t unix_ms) {
    // A negative time becomes 0: pid 4211 with -5 gives "4211|0".
    return std::to_string(pid) + "|" + std::to_string(unix_ms < 0 ? 0 : unix_ms);
}

std::int64_t unix_time_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Owner-only from its first byte, like every file in the folder; a link in its place is
// not followed.
void write_instance_lock(const HostPaths& paths) {
    const auto folder = app_data_folder(paths);
    if (!folder) return;
    os::create_private_folders(*folder);
    const fs::path file = *folder / kInstanceLockFile;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    struct stat info {};
    // The mode given to open counts only for a file it creates. An existing 0644 file gives 0644 &
    // 077 = 044, so it is narrowed to 0600 before the text goes in.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, S_IRUSR | S_IWUSR);
    const std::string text = instance_lock_text(os::current_process_id(), unix_time_ms());
    // A write may take only part of the text, so the next one starts at done; any error but an
    // interruption ends the loop.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(fd);
}

void remove_stale_lock_files(const HostPaths& paths) {
    const auto folder = app_data_folder(paths);
    if (!folder) return;
    std::error_code ignored;
    fs::remove(*folder / kInstanceLockFile, ignored);
    fs::remove(*folder / kLockFile, ignored);
}

}  // namespace lumorel::app
