#include "src/shell/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace lumorel::shell {
namespace fs = std::filesystem;

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {

// Folders on the way are only passed through (O_PATH needs no read right); the last one
// is opened for reading so that it can be listed and synced.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Deeper trees than a path of kMaxPathBytes can name are not the page's; the walk holds
// one descriptor per level, so it stops there.
constexpr int kMaxTreeDepth = 256;

Fd open_step(int at, const std::string& name, int flags, bool create_missing) {
  Fd next(::openat(at, name.c_str(), flags));
  if (next || !create_missing || errno != ENOENT) return next;
  if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
  return Fd(::openat(at, name.c_str(), flags));
}

// The names in a held folder, read through a descriptor of its own.
bool list_names(int folder, std::vector<std::string>& names) {
  const int dup = ::openat(folder, ".", kReadFlags);
  if (dup < 0) return false;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  errno = err;
  return err == 0;
}

int remove_tree(int parent, const std::string& name, int depth, bool top) {
  // A few rounds: what the page renames in meanwhile (a folder for a link, or new
  // entries) is met on the next round, never followed.
  for (int round = 0; round < 8; ++round) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return (errno == ENOENT && !top) ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(parent, name.c_str(), 0) == 0) return 0;
      if (errno == ENOENT && !top) return 0;
      if (errno == EISDIR) continue;
      return errno;
    }
    if (depth >= kMaxTreeDepth) return ENAMETOOLONG;
    Fd folder = open_folder_at(parent, name);
    if (!folder) {
      if (errno == ENOTDIR || errno == ELOOP) continue;  // no longer a folder
      return (errno == ENOENT && !top) ? 0 : errno;
    }
    std::vector<std::string> names;
    if (!list_names(folder.get(), names)) return errno;
    for (const auto& child : names)
      if (const int err = remove_tree(folder.get(), child, depth + 1, false)) return err;
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return 0;
    if (errno == ENOENT && !top) return 0;
    if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR) return errno;
  }
  return EBUSY;
}

}  // namespace

Fd open_folder_at(int parent, const std::string& name) { return Fd(::openat(parent, name.c_str(), kReadFlags)); }

HeldParent hold_parent(const fs::path& path, bool create_missing) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path())
    if (!part.empty()) parts.push_back(part.string());
  bool plain = path.is_absolute();
  for (const auto& part : parts) plain = plain && part != "." && part != "..";
  if (!plain) {
    errno = EINVAL;
    return {};
  }
  if (parts.empty()) return {Fd(::open("/", kReadFlags)), "."};
  Fd at(::open("/", kPassFlags));
  for (size_t i = 0; at && i + 1 < parts.size(); ++i) {
    at = open_step(at.get(), parts[i], i + 2 == parts.size() ? kReadFlags : kPassFlags, create_missing);
  }
  if (!at) return {};
  if (parts.size() == 1) at = Fd(::open("/", kReadFlags));
  if (!at) return {};
  return {std::move(at), parts.back()};
}

int remove_tree_at(int parent, const std::string& name) { return remove_tree(parent, name, 0, true); }

int sync_folder(int folder) {
  if (::fsync(folder) == 0) return 0;
  // A file system that cannot sync a folder has nothing more to write for it.
  return errno == EINVAL ? 0 : errno;
}

}  // namespace lumorel::shell
