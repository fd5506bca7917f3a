// The Windows file-name rule is platform-neutral: the same answers on every build.
#include <gtest/gtest.h>

#include "src/os/file_names.h"

namespace lumorel::os {
namespace {

TEST(WindowsReservedNames, DevicesWithOrWithoutExtensionAndTrailingDotsOrBlanks) {
    for (const char* name : {"CON", "con", "Con.json", "PRN", "AUX.txt", "NUL", "nul.tar.gz", "NUL .txt", "COM1",
                             "com5.json", "COM9", "LPT1", "lpt9.log", "CONIN$", "conout$.txt", "a.", "a ", "x.json."})
        EXPECT_TRUE(is_windows_reserved_name(name)) << name;
    for (const char* name : {"", "CONSOLE", "CON-x.json", "COM0", "COM10", "LPT", "LPTA.txt", "nul-points.txt",
                             ".json", ".key", "export.json"})
        EXPECT_FALSE(is_windows_reserved_name(name)) << name;
}

}  // namespace
}  // namespace lumorel::os
