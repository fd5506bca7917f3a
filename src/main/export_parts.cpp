#include "src/main/export_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "src/os/os.h"

namespace lumorel::app {
namespace fs = std::filesystem;

namespace {

std::string system_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Writes everything; 0 or the errno of the failure.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

bool is_upload_name(std::string_view upload) {
    if (upload.empty() || upload.size() > 32) return false;
    for (char c : upload)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

fs::path export_part_temp(const fs::path& target, const ExportPart& part) {
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(os::current_process_id()) +
                                   "." + part.upload + ".tmp");
}

std::optional<std::string> write_export_part(const fs::path& target, const ExportPart& part,
                                             std::span<const std::uint8_t> bytes) {
    const fs::path temp = export_part_temp(target, part);
    // Only the first part begins the file; a later one whose file is gone fails.
    const int flags = part.index == 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY | O_APPEND;
    const int fd = ::open(temp.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int code = errno;
        if (part.index != 0) {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
        return system_text(code);
    }
    int code = write_all(fd, bytes);
    if (!code && part.last && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && !code && errno != EINTR) code = errno;
    std::error_code ec;
    if (!code && part.last) fs::rename(temp, target, ec);
    if (code || ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return code ? system_text(code) : ec.message();
    }
    return std::nullopt;
}

}  // namespace lumorel::app
