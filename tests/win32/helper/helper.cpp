// A second process for the Windows layer's tests.
//   helper hold-mutex NAME   creates the instance guard NAME, writes "created", "held" or
//                            "failed" and a line end to standard output, then keeps the
//                            guard until its standard input is closed
//   started with the name "lumorel-write-args" as its argument 0: writes its arguments,
//                            split the way the system's C runtime splits them, as UTF-8
//                            lines to the file named by LUMOREL_ARGS_FILE (written
//                            beside it and then moved into place)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "src/os/os.h"
#include "src/os/win32/text.h"

namespace {

int hold_mutex(const std::wstring& name) {
    using lumorel::os::GuardStatus;
    const auto made = lumorel::os::create_instance_guard(lumorel::os::win32::to_utf8(name));
    const char* word = made.status == GuardStatus::created ? "created"
                       : made.status == GuardStatus::already_held ? "held"
                                                                  : "failed";
    std::printf("%s\n", word);
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    lumorel::os::close_instance_guard(made.handle);
    return 0;
}

int write_args(int argc, wchar_t** argv) {
    const wchar_t* file = _wgetenv(L"LUMOREL_ARGS_FILE");
    if (!file) return 3;
    const std::wstring target = file, partial = target + L".part";
    {
        std::ofstream out(std::filesystem::path(partial), std::ios::binary);
        for (int i = 0; i < argc; ++i) out << lumorel::os::win32::to_utf8(argv[i]) << "\n";
        if (!out) return 4;
    }
    return ::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc < 1) return 2;
    int code = 2;
    if (std::wstring(argv[0]) == L"lumorel-write-args") code = write_args(argc, argv);
    else if (argc >= 3 && std::wstring(argv[1]) == L"hold-mutex") code = hold_mutex(argv[2]);
    ::LocalFree(argv);
    return code;
}
