// The key file on Windows: hidden, and nothing else. Setting the attributes to exactly
// FILE_ATTRIBUTE_HIDDEN also clears read-only, archive and system.
#include <windows.h>

#include "src/os/os.h"

namespace lumorel::os {

bool make_key_file_private(const std::filesystem::path& file) {
    return ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
}

}  // namespace lumorel::os
