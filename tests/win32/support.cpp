/*
 * Gives the tests throwaway folders and a child process they can talk to. A Helper starts the
 * program lying beside the test executable with two pipes as its standard input and output; a test
 * reads its answers line by line, then closes the input to let it end. Both classes clean up in
 * their destructors, so a test that stops early leaves no helper waiting for input.
 */
#include "tests/win32/support.h"

#include <stdexcept>
#include <system_error>

namespace lumorel::testing {
namespace fs = std::filesystem;

fs::path program_dir() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return fs::path(std::wstring(buffer, n)).parent_path();
}

ScratchDir::ScratchDir() {
    // The process id keeps parallel test programs apart and the counter separates folders within
    // one. Ids are reused, so a leftover folder of the same name is removed first.
    static int counter = 0;
    path_ = fs::temp_directory_path() /
            (L"lumorel-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::error_code ec;
    // Attributes such as read-only or hidden would stop the removal of a file.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path_, ec);
}

Helper::Helper(const std::wstring& arguments) {
    // Both ends of each pipe are created inheritable, then this process's ends are made private
    // again. Otherwise the child would hold a copy of its own input's write end and never see that
    // input close.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!::CreatePipe(&child_in, &input_, &inherit, 0) || !::CreatePipe(&output_, &child_out, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // This process closes its copies of the child's ends after the start, so that reading the
    // output fails once the child has ended instead of blocking.
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    const fs::path exe = program_dir() / LUMOREL_HELPER_EXE;
    // The program path is quoted because it may contain blanks; the arguments go in as given, so
    // the caller quotes them. CreateProcessW may write to this buffer, so it must not be constant.
    std::wstring command = L"\"" + exe.wstring() + L"\" " + arguments;
    const BOOL ok = ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                     &process_);
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    if (!ok) throw std::runtime_error("the helper program did not start");
}

Helper::~Helper() {
    // The input is closed before the wait, since a helper holding the mutex ends only then; the
    // other order would use up the whole time limit.
    close_input();
    if (process_.hProcess) {
        wait();
        ::CloseHandle(process_.hProcess);
        ::CloseHandle(process_.hThread);
    }
    if (output_) ::CloseHandle(output_);
}

std::string Helper::read_line() {
    std::string line;
    char c = 0;
    DWORD n = 0;
    // Reading single bytes leaves whatever follows the line in the pipe for the next call.
    while (::ReadFile(output_, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
        if (c != '\r') line += c;
    }
    return line;
}

void Helper::close_input() {
    if (input_) ::CloseHandle(input_);
    // The null makes a second call, such as the destructor's, do nothing.
    input_ = nullptr;
}

// The wait gives up after 30 seconds. A helper still running then yields STILL_ACTIVE (259)
// instead of an exit code of its own.
DWORD Helper::wait() {
    ::WaitForSingleObject(process_.hProcess, 30000);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

}  // namespace lumorel::testing
