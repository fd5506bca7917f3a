// File work bound to the folders a judged path names. The judge resolves a path to one
// absolute path without links; the work then walks that path again from the root, one
// component at a time, opening each folder relative to the one before with O_NOFOLLOW
// and holding it open. A folder swapped for a link after the judging (by another call
// of the page, running on another worker) stops the walk with an error instead of
// leading elsewhere, and the operation itself is done relative to the held folder
// (openat, mkdirat, unlinkat, renameat), so no name is looked up a second time.
#pragma once

#include <filesystem>
#include <string>

namespace lumorel::shell {

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The folder that holds the last component of a path, held open, and that component.
struct HeldParent {
  Fd folder;         // opened for reading, so it can be listed and synced
  std::string name;  // the last component; "." for the root itself
};

// Opens the folder holding the last component of `path` (absolute, without "." or ".."
// components, as the judge gives it), following no link at any step. With
// `create_missing`, folders that do not exist yet are made on the way (owner-only).
// Gives the held folder, or sets errno and gives an empty one.
HeldParent hold_parent(const std::filesystem::path& path, bool create_missing = false);

// Opens the folder `name` inside `parent` for reading, never through a link; -1 and errno
// otherwise.
Fd open_folder_at(int parent, const std::string& name);

// Removes `name` in `parent` and, when it is a folder, everything below it, by a walk of
// held folders that never follows a link: a link met anywhere is removed itself. 0, or
// the errno of the first failure.
int remove_tree_at(int parent, const std::string& name);

// Writes the folder's entries to disk (after a rename or a new file in it): 0 or errno.
int sync_folder(int folder);

}  // namespace lumorel::shell
