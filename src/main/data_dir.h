// Where the host keeps its files: the data directory the commands work in (the
// application-data folder "lumorel", or "lumorel" beside the executable in portable
// mode) and the application-data folder "lumorel" that holds the page's store, its key
// file and the lock files in every mode.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "src/os/os.h"

namespace lumorel::app {

inline constexpr const char* kDataFolder = "lumorel";
inline constexpr const char* kPortableMarker = ".portable";
// The data directory's folder of export files.
inline constexpr const char* kExportsFolder = "exports";

// Where the paths come from: the system unless a test stands in.
struct HostPaths {
    std::function<os::Result<std::filesystem::path>()> executable_path = os::executable_path;
    // The framework's per-application data directory (the identifier's folder).
    std::function<os::Result<std::filesystem::path>()> app_data_dir;

    static HostPaths system();
};

// Resolved anew at every call: a ".portable" marker added or removed takes effect at once.
// The canonical data directory, created when missing, or the error text.
std::variant<std::filesystem::path, std::string> resolve_data_dir(const HostPaths& paths);

// The application-data folder "lumorel" (not created); nothing when the system gives no
// application-data directory.
std::optional<std::filesystem::path> app_data_folder(const HostPaths& paths);

}  // namespace lumorel::app
