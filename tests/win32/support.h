// Helpers of the Windows layer's tests: a scratch folder and the helper program.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace lumorel::testing {

// The folder of the running test program; the helper program lies beside it.
std::filesystem::path program_dir();

// A fresh empty folder under the temporary folder, removed with everything in it when the
// value goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The helper program running as a child process with its standard input and output on
// pipes. Closing its input ends a helper that waits for that.
class Helper {
public:
    explicit Helper(const std::wstring& arguments);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // One line of the helper's output, without its line end ("" at the end of output).
    std::string read_line();
    void close_input();
    // Waits for the helper to end and gives its exit code.
    DWORD wait();

private:
    PROCESS_INFORMATION process_{};
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
};

}  // namespace lumorel::testing
