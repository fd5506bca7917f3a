// Shared by the fuzz targets: a folder of their own for the file targets, and a stop with
// a message when a property does not hold (libFuzzer keeps the input that did it).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace lumorel::fuzz {

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                      \
    do {                                      \
        if (!(cond)) ::lumorel::fuzz::broken(#cond); \
    } while (0)

// A fresh temporary folder for this process, removed at exit.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumorel-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) broken("a scratch folder");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_folder(), ec);
        });
        return std::filesystem::path(tmpl);
    }();
    return folder;
}

}  // namespace lumorel::fuzz
