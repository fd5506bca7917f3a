/*
 * Looks folders up in the environment first, then falls back: xdg_dir on home_dir, and home_dir on
 * the account database.
 */
#include "src/os/linux/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lumorel::os::linux_folders {
namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    // `pw_dir` will point into this buffer; an entry that does not fit makes the lookup fail,
    // which ends as nothing.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> xdg_dir(const char* variable, const char* below_home) {
    if (const char* v = std::getenv(variable); v && *v && fs::path(v).is_absolute()) return fs::path(v);
    // `below_home` must be relative: joining an absolute path would replace the home folder.
    if (auto home = home_dir()) return *home / below_home;
    return std::nullopt;
}

}  // namespace lumorel::os::linux_folders
