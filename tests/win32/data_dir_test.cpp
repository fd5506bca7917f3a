// The data directory on Windows: the roaming application-data folder or the portable one,
// created when missing, in its extended-length canonical form; and its error texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>

#include "src/main/data_dir.h"
#include "src/os/win32/extended_path.h"
#include "tests/win32/support.h"

namespace lumorel::app {
namespace {
namespace fs = std::filesystem;
using PathResult = os::Result<fs::path>;

// Both helpers turn the result into plain text whichever alternative it holds, where a bare
// std::get would throw on the wrong one. A mismatch then shows as "<error>" or "<path>" in a
// failed comparison.
std::wstring path_of(const std::variant<fs::path, std::string>& r) {
    return std::holds_alternative<fs::path>(r) ? std::get<fs::path>(r).native() : L"<error>";
}
std::string error_of(const std::variant<fs::path, std::string>& r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "<path>";
}

TEST(DataDir, TheRoamingFolderOfTheIdentifierInExtendedForm) {
    const auto dir = resolve_data_dir(HostPaths::system());
    const std::wstring text = path_of(dir);
    // The "\\?\" prefix marks the extended-length form. An error becomes "<error>", which has no
    // such prefix, so the test stops here and prints the message before the text is used as a
    // path.
    ASSERT_TRUE(text.starts_with(L"\\\\?\\")) << error_of(dir);
    EXPECT_TRUE(text.ends_with(L"\\com.lumorel\\lumorel"));
    EXPECT_TRUE(fs::is_directory(text));
    // equivalent() compares the folders themselves, not their spelling, so a different letter case
    // or short name in %APPDATA% does no harm. The prefix is taken off first.
    EXPECT_TRUE(fs::equivalent(os::win32::shorten_extended_path(text),
                               fs::path(_wgetenv(L"APPDATA")) / L"com.lumorel" / L"lumorel"));
}

TEST(DataDir, APortableMarkerFileOrFolderMovesItBesideTheProgram) {
    // Each pass has its own scratch folder, so the marker file of the first pass cannot stand in
    // for the marker folder of the second.
    for (const bool as_folder : {false, true}) {
        testing::ScratchDir scratch;
        if (as_folder) fs::create_directory(scratch.path() / L".portable");
        else std::ofstream(scratch.path() / L".portable") << "";
        HostPaths paths = HostPaths::system();
        // The lambda refers to scratch, so paths must not be used after this pass. No lumorel.exe
        // is ever written there: just the folder part of the path matters.
        paths.executable_path = [&] { return PathResult::ok(scratch.path() / L"lumorel.exe"); };
        const auto dir = resolve_data_dir(paths);
        const std::wstring text = path_of(dir);
        ASSERT_TRUE(text.starts_with(L"\\\\?\\")) << error_of(dir);
        EXPECT_TRUE(fs::equivalent(os::win32::shorten_extended_path(text), scratch.path() / L"lumorel"));
    }
}

TEST(DataDir, ErrorTexts) {
    testing::ScratchDir scratch;
    HostPaths no_app_data;
    // The scratch folder has no .portable marker yet, so the resolution goes on to the
    // application-data folder and meets its failure.
    no_app_data.executable_path = [&] { return PathResult::ok(scratch.path() / L"lumorel.exe"); };
    no_app_data.app_data_dir = [] { return PathResult::fail("no roaming folder"); };
    EXPECT_EQ(error_of(resolve_data_dir(no_app_data)), "获取应用数据目录失败：no roaming folder");

    // A file where a parent folder should be: the folder cannot be made or canonicalised.
    std::ofstream(scratch.path() / L"taken") << "";
    HostPaths blocked = no_app_data;
    blocked.app_data_dir = [&] { return PathResult::ok(scratch.path() / L"taken" / L"com.lumorel"); };
    EXPECT_EQ(error_of(resolve_data_dir(blocked)), "数据目录不存在");

    // The marker stays for the rest of the test. The cases above must run before this line, since
    // their executable path lies in the same folder.
    std::ofstream(scratch.path() / L".portable") << "";
    int calls = 0;
    HostPaths exe_fails = no_app_data;
    exe_fails.executable_path = [&]() -> PathResult {
        // The executable path is asked for more than once. The first answer lets the marker be
        // found, and the failure comes with the second call, when the portable folder is worked
        // out.
        if (++calls == 1) return PathResult::ok(scratch.path() / L"lumorel.exe");
        return PathResult::fail("no module name");
    };
    EXPECT_EQ(error_of(resolve_data_dir(exe_fails)), "获取 exe 路径失败：no module name");

    // The counter is shared by reference with the lambda above and starts again, so that the first
    // call of this case succeeds too.
    calls = 0;
    HostPaths no_parent = no_app_data;
    no_parent.executable_path = [&]() -> PathResult {
        if (++calls == 1) return PathResult::ok(scratch.path() / L"lumorel.exe");
        // A bare file name has an empty parent path, so there is no folder to put the data in.
        return PathResult::ok(fs::path(L"lumorel.exe"));
    };
    EXPECT_EQ(error_of(resolve_data_dir(no_parent)), "无法确定 exe 目录");
}

}  // namespace
}  // namespace lumorel::app
