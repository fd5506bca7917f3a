#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/os/os.h"

namespace lumorel::os {
namespace {

// Opens `path` itself, never what a link there leads to, and never waits on a pipe.
int open_no_follow(const std::filesystem::path& path, int type_flag) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | type_flag);
}

// Sets the mode on the open file when it is of the kind `is_kind` accepts.
bool set_mode(int fd, bool (*is_kind)(mode_t), mode_t mode) {
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && is_kind(info.st_mode) &&
                    ((info.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0);
    ::close(fd);
    return ok;
}

bool is_regular(mode_t m) { return S_ISREG(m); }
bool is_folder(mode_t m) { return S_ISDIR(m); }

}  // namespace

// The dot name keeps the file out of listings already; what matters on Linux is that no
// other account can read it.
bool make_key_file_private(const std::filesystem::path& file) {
    const int fd = open_no_follow(file, 0);
    return fd >= 0 && set_mode(fd, is_regular, S_IRUSR | S_IWUSR);
}

bool make_folder_private(const std::filesystem::path& folder) {
    const int fd = open_no_follow(folder, O_DIRECTORY);
    if (fd < 0) return errno == ENOENT;
    return set_mode(fd, is_folder, S_IRWXU);
}

bool make_file_private(const std::filesystem::path& file) {
    const int fd = open_no_follow(file, 0);
    if (fd < 0) return errno == ENOENT;
    return set_mode(fd, is_regular, S_IRUSR | S_IWUSR);
}

bool create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path reached;
    for (const auto& part : folder) {
        reached /= part;
        if (::mkdir(reached.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace lumorel::os
