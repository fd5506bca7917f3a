// Starting another program without a shell and without waiting: the command line it
// receives, and the file explorer started on a folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/os/os.h"
#include "src/os/win32/process.h"
#include "src/os/win32/text.h"
#include "tests/win32/support.h"

namespace lumorel {
namespace {
namespace fs = std::filesystem;
using os::win32::quote_argument;

TEST(Process, ArgumentQuoting) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\data\\lumorel", L"C:\\data\\lumorel"},
        {L"C:\\Users\\A B\\lumorel", L"\"C:\\Users\\A B\\lumorel\""},
        {L"C:\\A B\\", L"\"C:\\A B\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b c", L"\"a\\\\\\\"b c\""},
        {L"", L"\"\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_argument(argument), quoted);
}

// The helper, started under the name "lumorel-write-args", writes what it received.
std::vector<std::string> arguments_received(const std::wstring& argument) {
    testing::ScratchDir scratch;
    const fs::path report = scratch.path() / L"args.txt";
    ::SetEnvironmentVariableW(L"LUMOREL_ARGS_FILE", report.c_str());
    const auto started =
        os::win32::start_detached(testing::program_dir() / LUMOREL_HELPER_EXE, L"lumorel-write-args", argument);
    ::SetEnvironmentVariableW(L"LUMOREL_ARGS_FILE", nullptr);
    if (!started) return {"<not started: " + started.error + ">"};
    // The call does not wait for the program, so the report comes some time later.
    for (int i = 0; i < 300 && !fs::exists(report); ++i) ::Sleep(100);
    std::vector<std::string> lines;
    std::ifstream in(report, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Process, TheProgramReceivesExactlyItsNameAndOneArgument) {
    for (const std::wstring argument : {L"C:\\data\\lumorel", L"C:\\Users\\A B\\青禾记词\\lumorel", L"C:\\A B\\",
                                        L"\\\\server\\share & echo x"}) {
        EXPECT_EQ(arguments_received(argument),
                  (std::vector<std::string>{"lumorel-write-args", os::win32::to_utf8(argument)}));
    }
}

TEST(Process, AProgramThatCannotStartIsReported) {
    testing::ScratchDir scratch;
    const auto started = os::win32::start_detached(scratch.path() / L"none.exe", L"none.exe", L"x");
    ASSERT_FALSE(started);
    EXPECT_NE(started.error.find("os error"), std::string::npos) << started.error;
}

TEST(FileManager, TheExplorerStartsOnACanonicalFolder) {
    testing::ScratchDir scratch;
    const auto canonical = os::canonical_path(scratch.path());
    ASSERT_TRUE(canonical) << canonical.error;
    const auto opened = os::open_in_file_manager(*canonical.value);
    EXPECT_TRUE(opened) << opened.error;
}

// A file where the folder was (a page written in its place) is never opened: the call
// can only explore a folder, not start a file's association.
TEST(FileManager, AFileInTheFoldersPlaceIsNotOpened) {
    testing::ScratchDir scratch;
    for (const wchar_t* name : {L"exports", L"page.html"}) {
        const fs::path file = scratch.path() / name;
        std::ofstream(file) << "<!doctype html><title>planted</title>";
        const auto canonical = os::canonical_path(file);
        ASSERT_TRUE(canonical) << canonical.error;
        const auto opened = os::open_in_file_manager(*canonical.value);
        EXPECT_FALSE(opened) << os::win32::to_utf8(name);
    }
}

}  // namespace
}  // namespace lumorel
