#include <sys/stat.h>

#include "src/os/os.h"

namespace lumorel::os {

// The dot name keeps the file out of listings already; what matters on Linux is that no
// other account can read it.
bool make_key_file_private(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::chmod(file.c_str(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace lumorel::os
