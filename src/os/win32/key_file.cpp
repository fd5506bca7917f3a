// The key file on Windows: hidden, and nothing else. Setting the attributes to exactly
// FILE_ATTRIBUTE_HIDDEN also clears read-only, archive and system.
#include "src/os/win32/key_file.h"

#include "src/os/os.h"

namespace lumorel::os {

namespace win32 {
bool make_key_file_private_with(const std::filesystem::path& file, const SetAttributesFn& set_attributes) {
    return set_attributes(file.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
}
}  // namespace win32

bool make_key_file_private(const std::filesystem::path& file) {
    return win32::make_key_file_private_with(file, ::SetFileAttributesW);
}

}  // namespace lumorel::os
