#include "src/main/lock_files.h"

#include <chrono>
#include <fstream>
#include <system_error>

namespace lumorel::app {
namespace fs = std::filesystem;

std::string instance_lock_text(std::uint32_t pid, std::int64_t unix_ms) {
    return std::to_string(pid) + "|" + std::to_string(unix_ms < 0 ? 0 : unix_ms);
}

std::int64_t unix_time_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void write_instance_lock(const HostPaths& paths) {
    const auto folder = app_data_folder(paths);
    if (!folder) return;
    os::create_private_folders(*folder);
    std::ofstream out(*folder / kInstanceLockFile, std::ios::binary | std::ios::trunc);
    out << instance_lock_text(os::current_process_id(), unix_time_ms());
}

void remove_stale_lock_files(const HostPaths& paths) {
    const auto folder = app_data_folder(paths);
    if (!folder) return;
    std::error_code ignored;
    fs::remove(*folder / kInstanceLockFile, ignored);
    fs::remove(*folder / kLockFile, ignored);
}

}  // namespace lumorel::app
