#include "src/main/export_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "src/shell/held_folder.h"

namespace lumorel::app {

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

std::string export_part_temp(const ExportPart& part) { return ".p" + part.upload + ".tmp"; }

std::optional<std::string> write_export_part(int folder, const std::string& name, const ExportPart& part,
                                             std::span<const std::uint8_t> bytes) {
    const std::string temp = export_part_temp(part);
    const auto drop_temp = [&] { ::unlinkat(folder, temp.c_str(), 0); };
    // Only the first part begins the file (a fresh one: a leftover of an earlier run goes
    // first); a later part whose file is gone fails.
    if (part.index == 0) drop_temp();
    const int flags = part.index == 0 ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY | O_APPEND;
    shell::Fd file(::openat(folder, temp.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) {
        const int code = errno;
        if (part.index != 0) drop_temp();
        return system_text(code);
    }
    int code = write_all(file.get(), bytes);
    if (!code && part.last && ::fsync(file.get()) != 0) code = errno;
    if (::close(file.release()) != 0 && !code && errno != EINTR) code = errno;
    if (!code && part.last && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) code = errno;
    if (code) {
        drop_temp();
        return system_text(code);
    }
    if (part.last) {
        if (const int err = shell::sync_folder(folder)) return system_text(err);
    }
    return std::nullopt;
}

}  // namespace lumorel::app
